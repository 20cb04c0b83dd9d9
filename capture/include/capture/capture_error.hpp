#pragma once
// The capture plug-in's one error type: a kind and a message. Its text is what a failed capture command
// rejects the page's call with, so the wording is part of the interface.
#include <string>
#include <string_view>

namespace capture {

struct CaptureError {
  enum class Kind { Io, Encoder, PermissionDenied, AccessDenied, Device, Unsupported, Command };

  Kind kind = Kind::Io;
  std::string message;

  // The message alone, except that PermissionDenied reads "permission denied: " + message.
  std::string text() const;

  static CaptureError io(std::string message) { return {Kind::Io, std::move(message)}; }
  static CaptureError encoder(std::string message) { return {Kind::Encoder, std::move(message)}; }

  // The commands' own refusals, with their fixed texts.
  static CaptureError already_open() { return {Kind::Command, "a recording is already open"}; }
  static CaptureError both_channels_off() { return {Kind::Command, "nothing to record: both channels are off"}; }
  static CaptureError nothing_recording() { return {Kind::Command, "nothing is recording"}; }
  static CaptureError mixer_poisoned() { return {Kind::Command, "mixer lock was poisoned"}; }
  static CaptureError no_such_device(std::string_view asked_for) {
    return {Kind::Command, "no such device to choose: " + std::string(asked_for)};
  }
};

// One JSON string holding the error's text (made valid UTF-8 first).
std::string serialize_capture_error(const CaptureError& error);

}  // namespace capture
