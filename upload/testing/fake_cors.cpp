/*
 * Answers the browser's cross-origin questions: one function says what a preflight allows, another
 * grants the request's origin, but only when it is a loopback address with a port.
 */
#include "upload/testing/fake_cors.hpp"

#include <httplib.h>

#include "upload/testing/fake_query.hpp"

namespace ulvo::upload::testing {

bool is_loopback_origin(std::string_view origin) {
  for (std::string_view host : {"http://127.0.0.1:", "http://localhost:"}) {
    if (!origin.starts_with(host)) continue;
    auto port = plain_u32(origin.substr(host.size()));
    return port && *port >= 1 && *port <= 65535;
  }
  return false;
}

void answer_preflight(const httplib::Request&, httplib::Response& res) {
  res.status = 204;
  res.set_header("access-control-allow-methods", "GET, POST, PUT, PATCH, DELETE");
  res.set_header("access-control-allow-headers", "authorization, x-ulvo-lang, content-type");
  res.set_header("access-control-max-age", "600");
}

void grant_loopback_origin(const httplib::Request& req, httplib::Response& res) {
  if (!req.has_header("Origin")) return;
  std::string origin = req.get_header_value("Origin");
  if (!is_loopback_origin(origin)) return;
  // The origin is echoed instead of a wildcard, so the answer differs by origin and vary tells
  // caches to keep such answers apart.
  res.set_header("access-control-allow-origin", origin);
  res.set_header("vary", "Origin");
}

}  // namespace ulvo::upload::testing
