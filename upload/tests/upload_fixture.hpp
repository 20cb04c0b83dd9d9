#pragma once
// What the upload flow tests share: the fronted fake service, fake time, recording files in a temp folder,
// and sinks that record what the flow emits and writes.

#include <mutex>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "upload/tests/loopback.hpp"
#include "upload/tests/temp_dir.hpp"
#include "upload/upload_recording.hpp"

namespace ulvo::upload::testing {

constexpr std::uint64_t MiB = 1024 * 1024;

// Each payload with the length of the fake's log at the moment it was emitted.
struct RecordedEvents final : EventSink {
  struct Event {
    std::string name;
    Json payload;
    std::size_t log_length;
  };
  FakeService* fake = nullptr;
  std::vector<Event> events;
  void emit(std::string_view event, const Json& payload) noexcept override {
    events.push_back({std::string(event), payload, fake ? fake->log().size() : 0});
  }
  std::vector<std::uint64_t> sent() const {
    std::vector<std::uint64_t> out;
    for (const Event& e : events) out.push_back(e.payload["sent"].get<std::uint64_t>());
    return out;
  }
};

struct RecordedLines final : LineSink {
  std::vector<std::string> lines;
  void line(std::string_view text) noexcept override { lines.emplace_back(text); }
};

// A live push that answers as the test says, and notes what it was asked.
struct ScriptedLive final : LiveLink {
  bool live = false;
  std::expected<Joined, std::string> road = std::unexpected(std::string("not scripted"));
  std::vector<std::string> calls;  // "is_live", "road", "forget"
  bool is_live(std::string_view) override {
    calls.push_back("is_live");
    return live;
  }
  void forget_live(std::string_view) override {
    calls.push_back("forget");
    live = false;
  }
  std::expected<Joined, std::string> finish_from_stretches(Call&, std::string_view,
                                                           std::span<const std::filesystem::path>) override {
    calls.push_back("road");
    return road;
  }
  std::size_t count(const std::string& call) const { return std::count(calls.begin(), calls.end(), call); }
};

// Public members: the fault tables' rows reach into the fixture.
class UploadFlow : public Loopback {
 public:
  using Loopback::fake;
  using Loopback::logged;
  using Loopback::time;

  void SetUp() override {
    Loopback::SetUp();
    if (!fake) return;
    events.fake = fake.get();
    settings = test_settings();
    settings.total_timeout = std::chrono::milliseconds(800);
  }

  std::filesystem::path file(const std::string& name, std::size_t size, unsigned seed = 11) {
    return dir.write(name, as_string(random_bytes(size, seed)));
  }
  static std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();  // whole blocks: a byte-wise read costs seconds for tens of MiB in a debug build
    return std::move(bytes).str();
  }

  UploadRequest request(const std::filesystem::path& path, std::string id = "r1") {
    UploadRequest req;
    req.api_base = fake->url() + "//";
    req.token = "T";
    req.recording_id = std::move(id);
    req.path = path.string();
    req.duration_sec = 61.5;
    req.interruptions = 2;
    req.mime = "audio/ogg";
    req.client = "c";
    req.lang = "de";
    return req;
  }

  std::expected<UploadResult, std::string> upload(const UploadRequest& req) {
    UploadEnv env{settings, time, events, lines, live, {}};
    return upload_recording_body(req, env);
  }

  // "METHOD route" of every logged service request, in order.
  std::vector<std::string> routes() const {
    std::vector<std::string> out;
    for (const LogEntry& e : fake->log()) out.push_back(e.method + " " + e.route);
    return out;
  }

  // True once a request whose head holds `part` reached the proxy (within 5 s).
  bool wait_for_head(const std::string& part) const {
    for (int i = 0; i < 500; ++i) {
      for (const std::string& head : fake->proxy()->heads()) {
        if (head.find(part) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // The fake's assembled copy of the whole recording.
  std::string stored(const std::string& id = "r1", std::uint32_t piece = 0) const {
    auto audio = fake->audio(id, piece);
    return audio ? audio->bytes : std::string("<nothing stored>");
  }

  TempDir dir;
  HttpSettings settings;
  RecordedEvents events;
  RecordedLines lines;
  ScriptedLive live;
};

inline std::string result_json(const std::expected<UploadResult, std::string>& result) {
  return result ? write_upload_result(*result) : "rejected: " + result.error();
}

}  // namespace ulvo::upload::testing
