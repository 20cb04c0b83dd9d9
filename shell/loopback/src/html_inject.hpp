#pragma once
#include <string>
#include <string_view>

namespace shell::loopback {

// The init scripts as one <script> element. "</" is written "<\/" so nothing in them can end the element;
// the element removes itself once run, so that no later script (an iframe of our origin reading its parent,
// say) finds the load's secret in the document.
std::string init_script_element(std::string_view joined_scripts);

// Inserts element as the first child of <head>. A document without a <head> tag gets one: right after the
// <html> start tag, or else after the doctype, or else at the very start.
std::string insert_first_in_head(std::string_view html, std::string_view element);

}  // namespace shell::loopback
