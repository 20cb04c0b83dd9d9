#pragma once
// What the live push tests share: the upload fixture, one process's live state, and readers of the chunks the
// fake was sent.

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "upload/chunk_stream.hpp"
#include "upload/live_push.hpp"
#include "upload/stretches.hpp"
#include "upload/tests/bounded_wait.hpp"
#include "upload/tests/upload_fixture.hpp"

namespace ulvo::upload::testing {

inline std::string live_json(const std::expected<LiveResult, std::string>& result) {
  return result ? write_live_result(*result) : "rejected: " + result.error();
}

// Equal bytes, or where they part: a failure never prints megabytes.
inline ::testing::AssertionResult same_bytes(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return ::testing::AssertionFailure() << got.size() << " bytes where " << want.size() << " were wanted, parting at "
                                       << at << (got.size() < 64 ? ": " + got : std::string());
}

class LiveFlow : public UploadFlow {
 public:
  void SetUp() override {
    UploadFlow::SetUp();
    // Chunks of 8 MiB and more through the proxy, in a sanitizer build too. No test here waits on a time-out.
    settings.total_timeout = std::chrono::seconds(30);
  }

  LiveRequest live_request(const std::filesystem::path& path, std::string id = "r1") {
    return LiveRequest{fake->url() + "//", "T", std::move(id), path.string(), "de"};
  }

  std::expected<LiveResult, std::string> push(const LiveRequest& req) {
    LiveEnv env{settings, time, time, {}};
    return push_live(req, *state, env);
  }
  std::expected<LiveResult, std::string> push(const std::filesystem::path& path) { return push(live_request(path)); }

  std::expected<void, std::string> abandon(const LiveRequest& req) {
    LiveEnv env{settings, time, time, {}};
    return abandon_live(req, *state, env);
  }

  // upload_recording with this process's live road.
  std::expected<UploadResult, std::string> complete(const UploadRequest& req) {
    LiveRoad road(state);
    UploadEnv env{settings, time, events, lines, road, {}};
    return upload_recording_body(req, env);
  }

  bool is_live(const std::string& id = "r1") const { return state->recordings.is_live(id); }

  struct Chunk {
    std::uint32_t stream = 0;
    std::uint32_t number = 0;
    std::size_t length = 0;
    int status = 0;
    friend bool operator==(const Chunk&, const Chunk&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Chunk& c) {
      return out << c.stream << "/" << c.number << ":" << c.length << "=" << c.status;
    }
  };
  // The chunk PUTs the fake logged after `from` entries of its log, in order.
  std::vector<Chunk> chunks(std::size_t from = 0) const {
    std::vector<Chunk> out;
    auto log = fake->log();
    for (std::size_t i = from; i < log.size(); ++i) {
      const LogEntry& e = log[i];
      if (e.route != "chunk-put") continue;
      std::string tail = e.target.substr(e.target.find("/audio/chunks/") + 14);
      auto slash = tail.find('/');
      out.push_back({static_cast<std::uint32_t>(std::stoul(tail.substr(0, slash))),
                     static_cast<std::uint32_t>(std::stoul(tail.substr(slash + 1))), e.body_length, e.status});
    }
    return out;
  }
  static std::vector<Chunk> accepted(std::vector<Chunk> all) {
    std::erase_if(all, [](const Chunk& c) { return c.status != 200; });
    return all;
  }

  std::string held_stream(std::uint32_t stream = 0, const std::string& id = "r1") const {
    return fake->stream(id, stream).value_or("<no stream>");
  }

  void append(const std::filesystem::path& path, std::size_t size, unsigned seed = 23) {
    std::ofstream(path, std::ios::binary | std::ios::app) << as_string(random_bytes(size, seed));
  }
  // New bytes over the start of the file, which keeps its length: an MP4 writer's head at the finish.
  void overwrite_head(const std::filesystem::path& path, std::size_t size, unsigned seed = 31) {
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out << as_string(random_bytes(size, seed));
  }

  // The routes logged from entry `from` on.
  std::vector<std::string> routes_from(std::size_t from) const {
    auto all = routes();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
  }

  // Chunks the service holds before the test begins, of these sizes, cut from `bytes`.
  void seed_stream(const std::string& bytes, const std::vector<std::size_t>& sizes, std::uint32_t stream = 0,
                   const std::string& id = "r1") {
    ServiceTarget where = target(id);
    HttpClient c = client();
    Wire wire{c, where, time};
    std::size_t offset = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      auto part = as_bytes(bytes).subspan(offset, sizes[i]);
      auto put = put_stretch_chunk(wire, stream, static_cast<std::uint32_t>(i + 1), part, 1);
      ASSERT_TRUE(put) << put.error();
      offset += sizes[i];
    }
  }

  // The largest chunk the fake takes and names in its holdings (0: no figure).
  void take_chunks_up_to(std::uint64_t max) {
    FakeConfig config;
    config.max_chunk = max;
    fake->configure(config);
  }

  void on(std::string method, std::string route, FaultAction action, Fire fire = Fire::Every, std::uint32_t n = 1,
          std::string pattern = {}) {
    fake->add_rule(FaultRule{std::move(method), std::move(route), std::move(pattern), fire, n, std::move(action)});
  }

  std::shared_ptr<Live> state = std::make_shared<Live>();
};

}  // namespace ulvo::upload::testing
