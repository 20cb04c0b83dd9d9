/*
 * Turns a JSON settings text into a PacedConfig, or into a message that says which key is wrong.
 * read_paced_config loads the whole file and passes it to parse_paced_config, which starts from a
 * default PacedConfig and lets the readers overwrite the values whose keys are present. Errors
 * travel up as std::expected strings: a reader puts the key's path in front, such as
 * "microphone.hz", and the file reader puts the file's path before that. The first error ends the
 * parse, so a caller gets a complete config or none.
 */
#include "capture/fake/paced_config.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include <nlohmann/json.hpp>

namespace capture::fake {
namespace {

using nlohmann::json;
using Failure = std::unexpected<std::string>;

// Joins a key to its parent's path: "microphone" and "hz" give "microphone.hz", while an empty
// parent gives the bare key.
std::string at(std::string_view where, std::string_view key) {
  return where.empty() ? std::string(key) : std::string(where) + "." + std::string(key);
}

// Refuses any key outside `known`.
std::expected<void, std::string> only_keys(const json& object, std::string_view where,
                                           std::initializer_list<std::string_view> known) {
  for (const auto& [key, value] : object.items()) {
    bool found = false;
    for (const auto k : known) found |= key == k;
    // The root passes an empty `where`, so its message has no prefix; an app's reads like
    // `apps[0]: unknown key "x"`.
    if (!found) return Failure((where.empty() ? "" : std::string(where) + ": ") + "unknown key \"" + key + "\"");
  }
  return {};
}

// Integers count as numbers here, so 440 and 440.0 read the same.
std::expected<double, std::string> number(const json& value, const std::string& where) {
  if (!value.is_number()) return Failure(where + ": must be a number");
  const double x = value.get<double>();
  // NaN would slip through range checks such as `*dbfs > 0`, since it compares false with
  // everything.
  if (!std::isfinite(x)) return Failure(where + ": must be a finite number");
  return x;
}

std::expected<std::string, std::string> text(const json& value, const std::string& where) {
  if (!value.is_string()) return Failure(where + ": must be a string");
  return value.get<std::string>();
}

// Writes straight into `channel`, and absent keys keep what it held. After a failure the earlier
// keys may already be stored, so the caller must drop the config, as parse_paced_config does.
std::expected<void, std::string> read_channel(const json& value, std::string_view where, PacedChannel& channel) {
  if (!value.is_object()) return Failure(std::string(where) + ": must be an object");
  if (auto r = only_keys(value, where, {"hz", "dbfs", "name", "failToOpen", "stopAfterSec"}); !r) return r;
  if (value.contains("hz")) {
    auto hz = number(value["hz"], at(where, "hz"));
    if (!hz) return Failure(hz.error());
    // Both ends are refused: 0 and 24000 fail, 23999.5 passes.
    if (!(*hz > 0 && *hz < 24000)) return Failure(at(where, "hz") + ": must be above 0 and below 24000");
    channel.hz = *hz;
  }
  if (value.contains("dbfs")) {
    auto dbfs = number(value["dbfs"], at(where, "dbfs"));
    if (!dbfs) return Failure(dbfs.error());
    // 0 dBFS is full scale, so a level above it could not be represented without clipping.
    if (*dbfs > 0) return Failure(at(where, "dbfs") + ": must be 0 or below");
    channel.dbfs = *dbfs;
  }
  if (value.contains("name")) {
    auto name = text(value["name"], at(where, "name"));
    if (!name) return Failure(name.error());
    channel.name = std::move(*name);
  }
  if (value.contains("failToOpen")) {
    auto error = text(value["failToOpen"], at(where, "failToOpen"));
    if (!error) return Failure(error.error());
    channel.fail_to_open = std::move(*error);
  }
  if (value.contains("stopAfterSec")) {
    auto secs = number(value["stopAfterSec"], at(where, "stopAfterSec"));
    if (!secs) return Failure(secs.error());
    if (*secs < 0) return Failure(at(where, "stopAfterSec") + ": must be 0 or more");
    channel.stop_after_sec = *secs;
  }
  return {};
}

// "pid" is the one required key; without the others the AppAudio defaults stay.
std::expected<AppAudio, std::string> read_app(const json& value, const std::string& where) {
  if (!value.is_object()) return Failure(where + ": must be an object");
  if (auto r = only_keys(value, where, {"pid", "image", "active"}); !r) return Failure(r.error());
  AppAudio app;
  if (!value.contains("pid")) return Failure(where + ": \"pid\" is missing");
  const json& pid = value["pid"];
  // The JSON parser stores only non-negative whole literals as unsigned, so -1 and 12.0 fail the
  // first test, which also keeps get() from throwing on a string. Comparing in 64 bits refuses
  // 4294967296, which the cast below would wrap to 0.
  if (!pid.is_number_unsigned() || pid.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return Failure(where + ".pid: must be a whole number from 0 to 4294967295");
  }
  app.pid = static_cast<std::uint32_t>(pid.get<std::uint64_t>());
  if (value.contains("image")) {
    auto image = text(value["image"], where + ".image");
    if (!image) return Failure(image.error());
    app.image_name = std::move(*image);
  }
  if (value.contains("active")) {
    if (!value["active"].is_boolean()) return Failure(where + ".active: must be true or false");
    app.active = value["active"].get<bool>();
  }
  return app;
}

// nlohmann's messages begin with "[json.exception.parse_error.101] "; the reader needs what follows.
std::string parse_reason(const std::exception& e) {
  std::string what = e.what();
  if (const auto close = what.find("] "); what.starts_with("[json.exception.") && close != std::string::npos) {
    what.erase(0, close + 2);
  }
  for (char& ch : what) {
    if (ch == '\n' || ch == '\r') ch = ' ';
  }
  return what;
}

}  // namespace

std::expected<PacedConfig, std::string> parse_paced_config(std::string_view json_text) {
  json root;
  // Only the parse needs the try: the readers check a value's type before calling get(). An empty
  // text is a parse error too.
  try {
    root = json::parse(json_text);
  } catch (const json::exception& e) {
    return Failure("not JSON: " + parse_reason(e));
  }
  if (!root.is_object()) return Failure("must be a JSON object");
  if (auto r = only_keys(root, "", {"microphone", "system", "apps"}); !r) return Failure(r.error());

  PacedConfig config;
  if (root.contains("microphone")) {
    if (auto r = read_channel(root["microphone"], "microphone", config.microphone); !r) return Failure(r.error());
  }
  if (root.contains("system")) {
    if (auto r = read_channel(root["system"], "system", config.system); !r) return Failure(r.error());
  }
  if (root.contains("apps")) {
    const json& apps = root["apps"];
    if (!apps.is_array()) return Failure("apps: must be an array");
    // The index goes into the path, so a bad pid in the second entry is reported as "apps[1].pid".
    for (std::size_t i = 0; i < apps.size(); ++i) {
      auto app = read_app(apps[i], "apps[" + std::to_string(i) + "]");
      if (!app) return Failure(app.error());
      config.apps.push_back(std::move(*app));
    }
  }
  return config;
}

std::expected<PacedConfig, std::string> read_paced_config(const std::filesystem::path& path) {
  if (path.empty()) return Failure("no file named");
  const std::string shown = path.string();
  // Closes the file on each return below; unique_ptr skips its deleter for null, so a failed open
  // never reaches fclose.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(shown.c_str(), "rb"), &std::fclose);
  if (!file) return Failure(shown + ": cannot read it: " + std::strerror(errno));
  std::string content;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get())) content.append(buffer, n);
  // fread returns 0 at the end of the file and on an error alike, so only ferror tells a complete
  // read from a broken one.
  if (std::ferror(file.get())) return Failure(shown + ": cannot read it: " + std::strerror(errno));
  auto config = parse_paced_config(content);
  if (!config) return Failure(shown + ": " + config.error());
  return config;
}

}  // namespace capture::fake
