#pragma once
// A raw-socket proxy that breaks connections the way networks do, and records request heads exactly as sent.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace ulvo::upload::testing {

// When a rule whose condition matched fires: at the nth match only, at every match, or from the nth on.
enum class Fire { Nth, Every, FromNth };

struct ProxyPass {};
struct ProxyCut {
  std::size_t after_bytes = 0;  // client-to-server bytes forwarded before the cut, request head included
  bool reset = true;            // RST (SO_LINGER 0); false: FIN
};
struct ProxyStall {};           // keep the connection open and forward nothing
struct ProxyThrottle {
  std::size_t bytes_per_s = 0;
  bool client_to_server = true;
};
// A link that looks like a real one: each direction adds a fixed latency (a relayed block reaches the other
// side that long after the proxy read it, without holding back the blocks behind it) and may keep to a
// bandwidth cap (0: none). A block is delayed first, then paced. A connection's set-up costs nothing extra.
struct ProxyLink {
  std::chrono::milliseconds up_delay{0};    // client to server
  std::chrono::milliseconds down_delay{0};  // server to client
  std::size_t up_bytes_per_s = 0;
  std::size_t down_bytes_per_s = 0;
};
struct ProxyRawReply {
  std::string bytes;  // sent instead of the upstream's answer; empty: an empty reply
};
// A CONNECT's answer: the proxy itself says "HTTP/1.1 200 Connection established", then the tunnel relays to
// the proxy's upstream (whatever host the CONNECT named), closes at once (FIN), or relays `after_bytes` client
// bytes (TLS records from the handshake on) and is then reset. To any other request it is ProxyPass.
struct ProxyTunnel {
  enum class Then { Relay, Drop, Cut };
  Then then = Then::Relay;
  std::size_t after_bytes = 0;  // Cut only
};
using ProxyAction =
    std::variant<ProxyPass, ProxyCut, ProxyStall, ProxyThrottle, ProxyLink, ProxyRawReply, ProxyTunnel>;

// A connection whose first request is a CONNECT is a tunnel: no rule, or ProxyPass, relays it as ProxyTunnel{}
// does; ProxyCut, ProxyThrottle and ProxyLink shape the relayed tunnel, its CONNECT head not counted;
// ProxyRawReply and ProxyStall answer or hold the CONNECT itself.
struct ProxyRule {
  std::optional<std::size_t> connection = std::nullopt;               // the nth accepted connection (from 1)
  std::function<bool(std::string_view request_line)> request = {};  // or the first request line
  Fire fire = Fire::Every;
  std::uint32_t n = 1;
  ProxyAction action;
};

class FaultProxy {
 public:
  // Listens on 127.0.0.1:0 and forwards each connection to 127.0.0.1:upstream_port.
  static std::unique_ptr<FaultProxy> start(std::uint16_t upstream_port);
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  // Closes every connection and joins every thread.
  void stop();

  std::uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void add_rule(ProxyRule rule);
  void clear_rules();
  // The raw bytes of each connection's first request head (a CONNECT's included), up to and including the
  // blank line, in arrival order.
  std::vector<std::string> heads() const;
  std::size_t connections() const { return accepted_.load(); }

 private:
  FaultProxy() = default;
  void accept_loop();
  void serve(int client, std::size_t index);
  ProxyAction choose(std::size_t index, std::string_view request_line);

  std::uint16_t port_ = 0;
  std::uint16_t upstream_ = 0;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> accepted_{0};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> workers_;
  struct Armed {
    ProxyRule rule;
    std::uint32_t matches = 0;
  };
  std::vector<Armed> rules_;
  std::vector<std::string> heads_;
};

// A listener with backlog 0 whose queue is already full and which never accepts: connecting to it times out.
class BacklogFullListener {
 public:
  static std::unique_ptr<BacklogFullListener> start();
  ~BacklogFullListener();
  std::uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  BacklogFullListener() = default;
  std::uint16_t port_ = 0;
  int listener_ = -1;
  std::vector<int> fillers_;
};

}  // namespace ulvo::upload::testing
