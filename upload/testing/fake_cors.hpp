#pragma once
// Cross-origin answers for the pages: they are served from one loopback port and call the fake on another, so
// the browser preflights every call that carries a token or a JSON body and reads no answer without an origin grant.

#include <string_view>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace ulvo::upload::testing {

// http://127.0.0.1:N or http://localhost:N with a port from 1 to 65535, nothing more.
bool is_loopback_origin(std::string_view origin);

// 204 with the methods, headers and cache time the pages need; no token is asked for.
void answer_preflight(const httplib::Request& req, httplib::Response& res);

// Grants a loopback origin on any answer: errors too, or the page could not read why it was refused.
void grant_loopback_origin(const httplib::Request& req, httplib::Response& res);

}  // namespace ulvo::upload::testing
