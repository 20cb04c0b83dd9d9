#pragma once
// What the upload of a finished recording needs of the live push: whether chunks of the recording were
// pushed in this process, forgetting that, and the completion from the pushed stretches.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "upload/call.hpp"

namespace ulvo::upload {

class LiveLink {
 public:
  struct Joined {
    std::string body;      // the 2xx answer of the join
    std::uint32_t count = 0;  // the number of local pieces the join covered
  };

  virtual ~LiveLink() = default;
  virtual bool is_live(std::string_view recording_id) = 0;
  virtual void forget_live(std::string_view recording_id) = 0;
  virtual std::expected<Joined, std::string> finish_from_stretches(Call& call, std::string_view query,
                                                                   std::span<const std::filesystem::path> pieces) = 0;
};

// Before the live push exists: nothing is ever live, so the stretches road is never taken.
class NotLive final : public LiveLink {
 public:
  bool is_live(std::string_view) override { return false; }
  void forget_live(std::string_view) override {}
  std::expected<Joined, std::string> finish_from_stretches(Call&, std::string_view,
                                                           std::span<const std::filesystem::path>) override {
    return std::unexpected(std::string("nothing of this recording was pushed live"));
  }
};

}  // namespace ulvo::upload
