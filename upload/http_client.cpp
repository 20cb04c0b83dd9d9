/*
 * Carries blocking HTTP requests over one reusable libcurl handle. HttpClient::send checks the
 * headers, resets the handle, sets its options anew and runs the transfer, while the callbacks
 * record what they see in a Transfer on send's stack. That record then decides between a whole
 * answer, an answer whose body failed, and an error whose kind depends on whether a connection was
 * up. The handle and its error buffer outlive a request; the header list and the Transfer do not.
 */
#include "upload/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <mutex>
#include <system_error>

#include "upload/texts.hpp"

namespace ulvo::upload {

void init_http() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // With CURLOPT_NOSIGNAL set, as send does, libcurl no longer ignores SIGPIPE itself, so a
    // write to a closed connection could otherwise end the process.
    std::signal(SIGPIPE, SIG_IGN);
  });
}

const char* method_name(Method method) {
  switch (method) {
    case Method::Get: return "GET";
    case Method::Post: return "POST";
    case Method::Put: return "PUT";
    case Method::Delete: return "DELETE";
  }
  // Reached only by a value outside the enum.
  return "GET";
}

namespace {

bool is_token_char(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// CR, LF and NUL fail here, so a value cannot end its line and begin another header.
bool is_value_char(unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E) || c >= 0x80; }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The sizes are compared first because this form of std::equal reads as many characters from b as
// a has. Only ASCII letters are folded, whatever the locale.
bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// The URL as our texts show it: no userinfo, query or fragment, which may carry secrets or page data.
std::string url_for_text(const std::string& url) {
  std::string shown;
  if (CURLU* handle = curl_url()) {
    if (curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
      for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_QUERY,
                             CURLUPART_FRAGMENT}) {
        // Setting a part to null removes it from the parsed URL.
        curl_url_set(handle, part, nullptr, 0);
      }
      char* out = nullptr;
      if (curl_url_get(handle, CURLUPART_URL, &out, 0) == CURLUE_OK && out) shown = out;
      curl_free(out);
    }
    curl_url_cleanup(handle);
  }
  if (!shown.empty()) return shown;
  // Not a URL libcurl can read: cut it by hand in the same places.
  shown = url.substr(0, url.find_first_of("?#"));
  std::size_t authority = shown.find("://");
  authority = authority == std::string::npos ? 0 : authority + 3;
  std::size_t path = shown.find('/', authority);
  std::size_t at = shown.rfind('@', path == std::string::npos ? std::string::npos : path);
  if (at != std::string::npos && at >= authority) shown.erase(authority, at + 1 - authority);
  return shown;
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

// What one transfer's callbacks share.
struct Transfer {
  std::stop_token stop;
  std::size_t body_limit = 0;
  // Borrowed from the request; on_read hands it out for a PUT and upload_pos marks how far it got.
  std::span<const std::byte> upload;
  std::size_t upload_pos = 0;

  std::string received;
  // Tells a refusal for size from other write failures, which libcurl reports with the same code.
  bool over_limit = false;

  bool connected = false;  // the current hop's connection (TLS included) is up
  bool any_block = false;  // a whole header block arrived
  // Status of the header block being read; 0 when its first line holds no three-digit number.
  std::uint16_t block_status = 0;
  bool block_has_location = false;
  bool block_is_redirect = false;
  // Set when a block that is not followed ends with a status of 200 or more. It lets send keep the
  // status when the body fails later.
  std::optional<std::uint16_t> final_status;
};

// libcurl calls this once per header line. A block runs from its "HTTP/" line to an empty line,
// and one request can bring several: interim 1xx answers, redirects, then the final answer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t->block_status = 0;
    t->block_has_location = false;
    t->block_is_redirect = false;
    // A new block replaces the one before it, so neither the status nor the body bytes of an
    // earlier answer can be mixed into this one.
    t->final_status.reset();
    t->received.clear();
    std::size_t space = line.find(' ');
    // "HTTP/2 200" has its space at 6 and so needs at least 10 characters; the digits then build
    // 2, 20, 200.
    if (space != std::string_view::npos && line.size() >= space + 4) {
      unsigned value = 0;
      for (char c : line.substr(space + 1, 3)) {
        if (c < '0' || c > '9') { value = 0; break; }
        value = value * 10 + static_cast<unsigned>(c - '0');
      }
      t->block_status = static_cast<std::uint16_t>(value);
    }
  } else if (line.size() > 9 && ascii_iequals(line.substr(0, 9), "location:")) {
    // libcurl ignores an empty Location: that answer is final and keeps its body.
    if (line.substr(9).find_first_not_of(" \t\r\n") != std::string_view::npos) t->block_has_location = true;
  } else if (line == "\r\n" || line == "\n") {
    t->any_block = true;
    // A 302 with a Location is a hop, a 302 without one is final, and a 100 is neither, so an
    // interim answer alone never counts as the service's status.
    if (t->block_status >= 300 && t->block_status < 400 && t->block_has_location) {
      // libcurl follows it: the next hop connects anew.
      t->block_is_redirect = true;
      t->connected = false;
    } else if (t->block_status >= 200) {
      t->final_status = t->block_status;
    }
  }
  // Any other count would make libcurl abort the transfer.
  return size * count;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  // The body of a followed redirect is accepted but dropped, so it does not use up the limit.
  if (t->block_is_redirect) return n;
  // A body of exactly body_limit bytes still passes: with a limit of 10 and 8 received, 2 more fit
  // and 3 do not. Returning 0 for a non-empty block makes libcurl stop with a write error.
  if (t->received.size() + n > t->body_limit) {
    t->over_limit = true;
    return 0;
  }
  t->received.append(data, n);
  return n;
}

size_t on_read(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // Once all is handed out n is 0, which tells libcurl that the upload has ended. The test below
  // also keeps memcpy away from the null pointer of an empty span.
  std::size_t n = std::min(size * count, t->upload.size() - t->upload_pos);
  if (n > 0) std::memcpy(buffer, t->upload.data() + t->upload_pos, n);
  t->upload_pos += n;
  return n;
}

int on_seek(void* user, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(user);
  // An offset equal to the size is valid and leaves nothing to read. For the rest, CANTSEEK lets
  // libcurl look for another way to rewind, where a plain failure would end the transfer.
  if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > t->upload.size()) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  t->upload_pos = static_cast<std::size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// Runs when a new or reused connection is ready and before the request goes out, once for each
// hop. on_header clears the flag again at a redirect.
int on_prereq(void* user, char*, char*, int, int) {
  static_cast<Transfer*>(user)->connected = true;
  return CURL_PREREQFUNC_OK;
}

// A nonzero result aborts the transfer. libcurl calls this about once a second even when no data
// moves, so a stop also ends a stalled request.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

HttpError::Kind kind_of(CURLcode code, const Transfer& t, long os_errno) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      // Before any connection it is our URL's scheme; after one, the peer answered something that is not HTTP
      // or redirected us to a scheme we refuse.
      return t.any_block || t.connected ? HttpError::Kind::Other : HttpError::Kind::Build;
    case CURLE_FAILED_INIT:
    case CURLE_URL_MALFORMAT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_UNKNOWN_OPTION:
      return HttpError::Kind::Build;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_PROXY:
      return HttpError::Kind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      // libcurl uses one code for both time limits. As a redirect clears connected, running out of
      // time while reaching the next hop counts as Connect, not Timeout.
      return t.connected ? HttpError::Kind::Timeout : HttpError::Kind::Connect;
    default:
      // A timeout noticed by the system on an open connection arrives under another code, such as
      // a receive error, and only errno shows it.
      if (os_errno == ETIMEDOUT && t.connected) return HttpError::Kind::Timeout;
      return HttpError::Kind::Other;
  }
}

}  // namespace

std::expected<void, HttpError> validate_headers(const std::vector<Header>& headers) {
  for (const Header& header : headers) {
    if (header.name.empty() ||
        !std::all_of(header.name.begin(), header.name.end(), [](char c) { return is_token_char(c); })) {
      return std::unexpected(HttpError{HttpError::Kind::Build, {"a header name is not an HTTP token"}});
    }
    // Comes after the name check, so the text below can quote a name already known to hold only
    // token characters. An empty value passes.
    if (!std::all_of(header.value.begin(), header.value.end(),
                     [](char c) { return is_value_char(static_cast<unsigned char>(c)); })) {
      return std::unexpected(HttpError{
          HttpError::Kind::Build, {"the value of the header " + header.name + " cannot stand in a header"}});
    }
  }
  return {};
}

struct HttpClient::Impl {
  HttpSettings settings;
  std::stop_token stop;
  std::unique_ptr<CURL, CurlDeleter> handle;
  // libcurl keeps this address in the handle. Impl lives on the heap, so moving the HttpClient
  // does not move the buffer.
  char error_buffer[CURL_ERROR_SIZE] = {};
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defined here because unique_ptr can delete Impl only where the
// type is complete.
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

// Only makes the handle; no connection is opened before the first send.
std::expected<HttpClient, HttpError> HttpClient::open(const HttpSettings& settings, std::stop_token stop) {
  auto impl = std::make_unique<Impl>();
  impl->settings = settings;
  impl->stop = std::move(stop);
  impl->handle.reset(curl_easy_init());
  if (!impl->handle) {
    return std::unexpected(HttpError{HttpError::Kind::Build, {"the HTTP client could not be made"}});
  }
  return HttpClient(std::move(impl));
}

// Every final status is an answer, 4xx and 5xx included. An error means that no final status
// arrived.
std::expected<HttpAnswer, HttpError> HttpClient::send(const HttpRequest& request) {
  const char* method = method_name(request.method);
  std::string lead = std::string("error sending request (") + method + " " + url_for_text(request.url) + ")";
  auto build_error = [&](std::string cause) {
    return std::unexpected(HttpError{HttpError::Kind::Build, {lead, std::move(cause)}});
  };

  if (auto valid = validate_headers(request.headers); !valid) return build_error(valid.error().causes.front());

  // Header forms libcurl understands: "name;" sends an empty value; "name:" would remove the header.
  SlistPtr list;
  // On failure curl_slist_append leaves the old list as it was, still owned by list. On success it
  // may return the same head, so ownership is released first; reset alone would free the list just
  // extended.
  auto append = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) return false;
    (void)list.release();
    list.reset(grown);
    return true;
  };
  bool has_content_type = false;
  for (const Header& header : request.headers) {
    if (ascii_iequals(header.name, "content-type")) has_content_type = true;
    // True for an empty value as well as for blanks alone; libcurl would take either after "name:"
    // as a request to remove the header.
    bool blank = std::all_of(header.value.begin(), header.value.end(), is_blank);
    if (!append(blank ? header.name + ";" : header.name + ": " + header.value)) {
      return build_error("the header list could not be made");
    }
  }
  // Never "Expect: 100-continue", which waits up to a second before bodies over 1 MiB.
  if (!append("Expect:")) return build_error("the header list could not be made");
  // libcurl gives each POST a form Content-Type by default. The bare name removes it when there is
  // no body to describe.
  if (request.method == Method::Post && !request.body && !has_content_type) {
    if (!append("Content-Type:")) return build_error("the header list could not be made");
  }

  CURL* h = impl_->handle.get();
  // Clears the options but keeps open connections, which is how successive requests share one.
  curl_easy_reset(h);
  impl_->error_buffer[0] = '\0';

  Transfer t;
  t.stop = impl_->stop;
  t.body_limit = impl_->settings.answer_body_limit;
  if (request.body) t.upload = *request.body;

  const HttpSettings& s = impl_->settings;
  bool ok = true;
  // After the first refusal nothing more is set, and the check below stops before any transfer.
  // curl_easy_setopt is variadic and converts nothing, so each value must already have the type
  // its option expects, hence the casts and L suffixes.
  auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(h, option, value) == CURLE_OK; };
  set(CURLOPT_ERRORBUFFER, impl_->error_buffer);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, s.max_redirects);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_timeout.count()));
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(s.total_timeout.count()));
  set(CURLOPT_HTTPHEADER, list.get());
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, &t);
  set(CURLOPT_WRITEFUNCTION, &on_write);
  set(CURLOPT_WRITEDATA, &t);
  // A proxy's "200 Connection established" is only the tunnel's: kept from on_header, it can never stand as the
  // service's status when the tunnel breaks before the service could answer.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_PREREQFUNCTION, &on_prereq);
  set(CURLOPT_PREREQDATA, &t);
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &on_progress);
  set(CURLOPT_XFERINFODATA, &t);
  if (s.trust_ca) set(CURLOPT_CAINFO, s.trust_ca->c_str());
  // A set proxy wins; otherwise "*" exempts every host from proxies. With neither, libcurl reads
  // the proxy variables of the environment itself.
  if (s.proxy) {
    set(CURLOPT_PROXY, s.proxy->c_str());
    set(CURLOPT_NOPROXY, "");  // "": no host is exempt, not even one that no_proxy names
  } else if (!s.environment_proxy) {
    set(CURLOPT_NOPROXY, "*");
  }

  // Only POST and PUT send request.body; for GET and DELETE it is ignored.
  switch (request.method) {
    case Method::Get:
      set(CURLOPT_HTTPGET, 1L);
      break;
    case Method::Post:
      // The bytes are not copied and need no terminator, as the size is given. Without a body a
      // size and a pointer are still set, or libcurl would ask its read callback for the data.
      if (request.body) {
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        set(CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(request.body->data()));
      } else {
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        set(CURLOPT_POSTFIELDS, "");
      }
      break;
    case Method::Put:
      // UPLOAD keeps the method and the body across 301, 302, 307 and 308; the seek callback rewinds.
      set(CURLOPT_UPLOAD, 1L);
      set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(t.upload.size()));
      set(CURLOPT_READFUNCTION, &on_read);
      set(CURLOPT_READDATA, &t);
      set(CURLOPT_SEEKFUNCTION, &on_seek);
      set(CURLOPT_SEEKDATA, &t);
      set(CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024L);
      break;
    // Replaces only the method word of what is otherwise a GET, and libcurl keeps that word on
    // redirects.
    case Method::Delete:
      set(CURLOPT_CUSTOMREQUEST, "DELETE");
      break;
  }
  if (!ok) return build_error("the HTTP client refused an option");

  CURLcode code = curl_easy_perform(h);
  long os_errno = 0;
  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
  // The options point into this call's header list and transfer: leave nothing dangling in the handle.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);

  if (code == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // The clamp keeps the narrowing to 16 bits from wrapping.
    return HttpAnswer{static_cast<std::uint16_t>(std::clamp(status, 0L, 65535L)), std::move(t.received), {}};
  }

  HttpError error;
  error.causes.push_back(lead);
  if (t.over_limit) {
    error.causes.push_back("the answer's body is larger than " + std::to_string(t.body_limit) + " bytes");
  }
  // May be empty or repeat the text of the next line; describe_http_error skips such causes.
  error.causes.push_back(impl_->error_buffer);
  error.causes.push_back(curl_easy_strerror(code));
  if (os_errno != 0) error.causes.push_back(std::error_code(static_cast<int>(os_errno), std::system_category()).message());
  for (std::string& cause : error.causes) cause = controls_to_spaces(std::move(cause));

  // A 413 whose body breaks off is still returned as 413, with an empty body and the reason in
  // body_error. The same holds for a body over the limit; bytes already received are dropped.
  if (t.final_status) {
    // The final answer had arrived; only its body failed. The status still decides.
    error.kind = HttpError::Kind::Other;
    return HttpAnswer{*t.final_status, {}, std::move(error)};
  }
  error.kind = kind_of(code, t, os_errno);
  return std::unexpected(std::move(error));
}

std::expected<HttpClient, std::string> build_http_client(const HttpSettings& settings, std::stop_token stop) {
  auto client = HttpClient::open(settings, std::move(stop));
  // Reads "upload failed: could not be built: the HTTP client could not be made" when no handle
  // could be had.
  if (!client) return std::unexpected("upload failed: " + describe_http_error(client.error()));
  return std::move(*client);
}

}  // namespace ulvo::upload
