#pragma once
// The upload of a stopped recording: from the pushed stretches when it was live, else as one file or as its
// pieces.

#include <expected>
#include <stop_token>
#include <string>
#include <string_view>

#include "upload/http_client.hpp"
#include "upload/live_link.hpp"
#include "upload/reach.hpp"
#include "upload/records.hpp"
#include "upload/time.hpp"

namespace ulvo::upload {

// Standard error, one whole line per call.
class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual void line(std::string_view text) noexcept = 0;
};

// Standard error itself, one write(2) per line.
class StderrLines final : public LineSink {
 public:
  void line(std::string_view text) noexcept override;
};

struct UploadEnv {
  HttpSettings http;
  Sleeper& sleeper;
  EventSink& events;
  LineSink& errors;
  LiveLink& live;
  std::stop_token stop;
};

// "ulvo: finishing {id} from stretches failed: {text}" with C0 controls and DEL as spaces, and a line end.
std::string stretches_failed_line(std::string_view recording_id, std::string_view text);

std::expected<UploadResult, std::string> upload_recording_body(const UploadRequest& request, UploadEnv& env);

}  // namespace ulvo::upload
