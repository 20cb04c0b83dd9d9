/*
 * Asks the server for its defaults or for one named device, blocking until the answer is in. A
 * query starts an introspection call and hands the operation to the link's finish; the callback
 * copies the fields into the caller's struct through an Answer on the query's stack. That Answer
 * must outlive any callback, so none may run once finish has returned. The copies are needed
 * because libpulse's info and its strings last only for the callback.
 */
#include "server_queries.hpp"

#include <pulse/error.h>
#include <pulse/introspect.h>

namespace capture::pulse {
namespace {

struct Answer {
  bool got = false;
  void* out = nullptr;
};

void on_server(pa_context*, const pa_server_info* info, void* userdata) {
  auto* answer = static_cast<Answer*>(userdata);
  auto* out = static_cast<ServerDefaults*>(answer->out);
  // libpulse reports failure with a null info; got then stays false and out keeps its old
  // contents.
  if (!info) return;
  out->sink = info->default_sink_name ? info->default_sink_name : "";
  out->source = info->default_source_name ? info->default_source_name : "";
  answer->got = true;
}

// What a source's and a sink's answers share.
template <typename Info>
DeviceInfo* take_device(const Info* info, int eol, void* userdata) {
  // A lookup by name calls back once with the device and eol 0, then again with eol positive and
  // no info; an error gives a negative eol. Only the first kind may write.
  if (eol || !info) return nullptr;
  auto* answer = static_cast<Answer*>(userdata);
  auto* out = static_cast<DeviceInfo*>(answer->out);
  out->index = info->index;
  out->name = info->name ? info->name : "";
  out->description = info->description ? info->description : "";
  out->map = info->channel_map;
  answer->got = true;
  return out;
}

void on_source(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  // An ordinary source, such as a microphone, carries PA_INVALID_INDEX here.
  if (auto* out = take_device(info, eol, userdata)) out->is_monitor = info->monitor_of_sink != PA_INVALID_INDEX;
}

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  if (auto* out = take_device(info, eol, userdata)) {
    out->monitor_source = info->monitor_source_name ? info->monitor_source_name : "";
  }
}

// An operation that ended without an answer failed on the server (no such device, say); the context's
// error then says why.
WaitEnd answered(WaitEnd end, const Answer& answer) {
  // Only Done is rewritten; other ends pass through even when an answer came.
  if (end == WaitEnd::Done && !answer.got) return WaitEnd::Failed;
  return end;
}

}  // namespace

WaitEnd query_defaults(ServerLink& link, ServerLink::Deadline deadline, const std::atomic<bool>* stop,
                       ServerDefaults& out) {
  Answer answer{false, &out};
  // answer goes in by reference, so got is read after finish has run the callback.
  return answered(link.finish(pa_context_get_server_info(link.context(), &on_server, &answer), deadline, stop), answer);
}

WaitEnd query_source(ServerLink& link, const std::string& name, ServerLink::Deadline deadline,
                     const std::atomic<bool>* stop, DeviceInfo& out) {
  Answer answer{false, &out};
  return answered(
      link.finish(pa_context_get_source_info_by_name(link.context(), name.c_str(), &on_source, &answer), deadline, stop),
      answer);
}

WaitEnd query_sink(ServerLink& link, const std::string& name, ServerLink::Deadline deadline,
                   const std::atomic<bool>* stop, DeviceInfo& out) {
  Answer answer{false, &out};
  return answered(
      link.finish(pa_context_get_sink_info_by_name(link.context(), name.c_str(), &on_sink, &answer), deadline, stop),
      answer);
}

}  // namespace capture::pulse
