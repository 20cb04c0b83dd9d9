// The page side of the test host: documents with their init scripts, the invoke POST and the event streams.
#include <httplib.h>

#include <cstdio>

#include "fixture_table.hpp"
#include "html_inject.hpp"
#include "loopback_backend.hpp"

namespace shell::loopback {

namespace {

constexpr std::string_view fixture_prefix = "/__fixture/";
constexpr std::string_view shell_prefix = "/__shell/";

void refuse(httplib::Response& res, int status, std::string_view text) {
  res.status = status;
  res.set_content(std::string(text), "text/plain; charset=utf-8");
}

// One SSE message: the id, then the text as data lines (a JSON text has no line breaks, but stay correct).
void append_event(std::string& out, std::uint64_t id, std::string_view text) {
  out += "id: " + std::to_string(id) + "\n";
  std::size_t start = 0;
  while (true) {
    auto nl = text.find('\n', start);
    out += "data: ";
    out += text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    out += "\n";
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  out += "\n";
}

std::uint64_t parse_event_id(const std::string& text) {
  if (text.empty() || text.size() > 19) return 0;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

}  // namespace

bool LoopbackBackend::request_allowed(const httplib::Request& req) const {
  // Only the address the ready line names: a page reached as "localhost" or through another name would be
  // a different origin, and a request naming another host is not meant for us (DNS rebinding).
  if (req.get_header_value("Host") != "127.0.0.1:" + std::to_string(port_)) return false;
  if (req.has_header("Origin") && req.get_header_value("Origin") != origin()) return false;
  return true;
}

void LoopbackBackend::add_page_routes() {
  server_->Post("/__shell/invoke", [this](const httplib::Request& req, httplib::Response& res) { serve_invoke(req, res); });
  server_->Get("/__shell/stream", [this](const httplib::Request& req, httplib::Response& res) { serve_stream(req, res); });
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) { serve_page(req, res); });
}

void LoopbackBackend::serve_page(const httplib::Request& req, httplib::Response& res) {
  std::string_view target = req.target;
  if (target.starts_with(shell_prefix)) return refuse(res, 404, "no such shell address");
  Result<AssetHit> hit = target.starts_with(fixture_prefix)
                             ? lookup_asset(fixture_assets(), target.substr(fixture_prefix.size() - 1))
                             : host_->asset(target);
  if (!hit) return refuse(res, 404, hit.error().text);
  std::string body = std::move(hit->body);
  std::string mime(hit->asset->mime);
  bool html = mime.starts_with("text/html");
  // Only a top-level document load gets the bridge: an iframe (Sec-Fetch-Dest: iframe) or a fetch of the
  // same page gets the plain file. The window comes from the address's token.
  if (html && req.method == "GET" && req.get_header_value("Sec-Fetch-Dest") == "document") {
    if (auto label = desktop_.label_for_token(req.get_param_value("w"))) {
      if (auto scripts = start_load(*label))
        body = insert_first_in_head(body, init_script_element(*scripts));
      else
        std::fprintf(stderr, "ulvo-loopback: no page load for window %s: %s\n", label->c_str(),
                     scripts.error().text.c_str());
    }
  }
  // Every document load mints a new secret, so no copy of a page may be reused.
  res.set_header("Cache-Control", html ? "no-store" : "no-cache");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(std::move(body), mime);
}

void LoopbackBackend::serve_invoke(const httplib::Request& req, httplib::Response& res) {
  // A call must come from a page of this origin (the pre-routing check refused any other Origin) and name a
  // current load's secret; the core checks the secret.
  if (!req.has_header("Origin")) return refuse(res, 403, not_our_page_text);
  std::string secret = req.get_header_value("x-ulvo-secret");
  if (secret.empty()) return refuse(res, 403, not_our_page_text);
  std::string site = req.get_header_value("Sec-Fetch-Site");

  Json body = Json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return refuse(res, 400, "malformed call: the body is not a JSON object");
  auto call = body.find("call");
  auto cmd = body.find("cmd");
  auto args = body.find("args");
  if (call == body.end() || !call->is_number_unsigned())
    return refuse(res, 400, "malformed call: `call` must be a non-negative integer");
  if (cmd == body.end() || !cmd->is_string()) return refuse(res, 400, "malformed call: `cmd` must be a string");
  if (args == body.end() || !args->is_string())
    return refuse(res, 400, "malformed call: `args` must be the arguments' JSON text");

  InvokeRequest request;
  request.secret = std::move(secret);
  request.own_document = site.empty() || site == "same-origin";
  request.call = call->get<std::uint64_t>();
  request.cmd = cmd->get<std::string>();
  request.args_text = args->get<std::string>();
  auto sent = host_->invoke(std::move(request));
  if (!sent) return refuse(res, 403, sent.error().text);
  res.status = 202;
  res.set_header("Cache-Control", "no-store");
}

void LoopbackBackend::serve_stream(const httplib::Request& req, httplib::Response& res) {
  auto ch = channel(req.get_param_value("load"));
  if (!ch) return refuse(res, 404, "no such page load");
  std::uint64_t last = parse_event_id(req.get_header_value("Last-Event-ID"));
  res.set_header("Cache-Control", "no-store");
  ch->stream_opened();
  res.set_chunked_content_provider(
      "text/event-stream",
      [this, ch, last, first = true, idle = 0](std::size_t, httplib::DataSink& sink) mutable {
        if (first) {
          first = false;
          // Reconnect quickly after a dropped connection; the host resends from Last-Event-ID.
          static constexpr std::string_view hello = "retry: 1000\n\n";
          if (!sink.write(hello.data(), hello.size())) return false;
        }
        if (stopping_) {
          sink.done();
          return true;
        }
        auto batch = ch->wait_after(last, std::chrono::milliseconds(1000));
        if (batch.closed) {
          sink.done();
          return true;
        }
        if (batch.messages.empty()) {
          // A comment now and then finds a connection the browser has dropped.
          if (++idle < 15) return true;
          idle = 0;
          static constexpr std::string_view ping = ": keep-alive\n\n";
          return sink.write(ping.data(), ping.size());
        }
        idle = 0;
        std::string out;
        for (const auto& [id, text] : batch.messages) {
          append_event(out, id, text);
          last = id;
        }
        if (!sink.write(out.data(), out.size())) return false;
        ch->note_sent(last);
        return true;
      },
      [ch](bool) { ch->stream_closed(); });
}

}  // namespace shell::loopback
