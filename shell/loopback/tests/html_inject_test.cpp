/*
 * Checks that an element is put ahead of everything else in a page's head, with a head made where
 * there is none, and that a script is wrapped so that its own text cannot close it. The marker [S]
 * takes the place of the element, so each expected page shows just where it lands.
 */
#include "html_inject.hpp"

#include <gtest/gtest.h>

namespace shell::loopback {
namespace {

struct InjectCase {
  const char* name;
  const char* html;
  const char* expected;
};

TEST(InsertFirstInHead, PutsTheElementFirstInHead) {
  const InjectCase cases[] = {
      {"plain", "<!doctype html><html><head><title>t</title></head></html>",
       "<!doctype html><html><head>[S]<title>t</title></head></html>"},
      {"attributes and case", "<HTML><HEAD data-x=\"a>b\"><meta></HEAD>", "<HTML><HEAD data-x=\"a>b\">[S]<meta></HEAD>"},
      {"header is not head", "<html><body><header>h</header></body>", "<html><head>[S]</head><body><header>h</header></body>"},
      {"head inside a comment", "<!-- <head> --><html><head></head>", "<!-- <head> --><html><head>[S]</head>"},
      {"no head", "<!doctype html><html lang=\"en\"><body>x</body></html>",
       "<!doctype html><html lang=\"en\"><head>[S]</head><body>x</body></html>"},
      {"doctype only", "<!DOCTYPE html><p>x", "<!DOCTYPE html><head>[S]</head><p>x"},
      {"bare text", "hello", "<head>[S]</head>hello"},
      {"empty", "", "<head>[S]</head>"},
  };
  for (const auto& c : cases) EXPECT_EQ(insert_first_in_head(c.html, "[S]"), c.expected) << c.name;
}

TEST(InitScriptElement, NothingInsideCanEndTheElement) {
  std::string element = init_script_element("var a = \"</script><b>\"; // </SCRIPT\n");
  // Each "</" in the script becomes "<\/". In a JavaScript string the backslash changes nothing,
  // but the HTML parser no longer sees an end tag. It ignores case and knows nothing of JavaScript
  // comments, so the capital form after // needs it too.
  ASSERT_TRUE(element.starts_with("<script>var a = \"<\\/script><b>\"; // <\\/SCRIPT\n"));
  ASSERT_TRUE(element.ends_with("</script>"));
  // The only "</" left is the element's own end tag.
  EXPECT_EQ(element.find("</"), element.size() - 9);
  // It removes itself once run, so the document keeps no copy of the load's secret.
  EXPECT_NE(element.find("removeChild(s)"), std::string::npos);
}

}  // namespace
}  // namespace shell::loopback
