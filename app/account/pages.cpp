#include "account/receiver.hpp"

namespace ulvo::account {

namespace {

// No Content-Length: the page ends where the connection does, which "Connection: close" announces.
constexpr std::string_view kPageHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n\r\n";
// Dark like the application's window, so the tab the browser leaves open does not flash white.
constexpr std::string_view kPageBodyStart =
    "<!doctype html><html lang=en><meta charset=utf-8><title>Ulvo</title><body style=\"background:#0e0f13;"
    "color:#e8e6e1;font:16px/1.6 -apple-system,system-ui,sans-serif;display:grid;place-items:center;"
    "height:100vh;margin:0\"><p>";
constexpr std::string_view kPageBodyEnd = "</p>";

}  // namespace

std::string page_response(std::string_view sentence) {
  std::string page;
  page.reserve(kPageHead.size() + kPageBodyStart.size() + sentence.size() + kPageBodyEnd.size());
  page.append(kPageHead).append(kPageBodyStart).append(sentence).append(kPageBodyEnd);
  return page;
}

const PageSet& sign_in_pages() {
  static const PageSet pages{
      "/callback",
      page_response("Ulvo is finishing signing you in. You can close this tab."),
      page_response("Signing in did not work. Ulvo says why \xE2\x80\x94 you can close this tab."),
  };
  return pages;
}

const PageSet& calendar_pages() {
  static const PageSet pages{
      "/callback",
      page_response("Ulvo is connecting your calendar. You can close this tab."),
      page_response("The calendar was not connected. Ulvo says why \xE2\x80\x94 you can close this tab."),
  };
  return pages;
}

}  // namespace ulvo::account
