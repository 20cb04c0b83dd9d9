#pragma once
// The fake service's meetings: the record the service keeps of each recording, whose it is, whether it was
// deleted, and what a finished audio upload did to it. The store is plain state with no lock of its own: the
// FakeService holds its mutex around every call and speaks HTTP for it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "upload/testing/fake_query.hpp"

namespace ulvo::upload::testing {

// How the audio routes treat an id the store does not hold. Open: they take it as they did before there was a
// store, and a finished upload creates its meeting. Strict: as the service does, they refuse it.
enum class MeetingsMode { Open, Strict };

// What the store answers: a status and a JSON body, empty with a 204.
struct MeetingAnswer {
  int status = 200;
  std::string body{};
};

// One call on a route of the store, made once its bearer was accepted.
struct MeetingCall {
  std::string route;       // a name route_meeting_request gave
  std::string id;          // decoded; empty on the routes of the whole collection
  std::string caller;      // the user id the bearer names
  std::string body;
  bool json_body = false;  // labelled exactly application/json
};

// The store's own paths, /v1/recordings and /v1/recordings/{id}[/{action}]; none for any other target, the
// audio routes under /v1/recordings/{id}/audio included. Fills `out` as route_request does.
std::optional<RouteOutcome> route_meeting_request(std::string_view method, std::string_view target, RouteMatch& out);
bool is_meeting_route(std::string_view route);
// The owner a user's meetings carry: the user's id when it is a text, else "".
std::string meeting_owner_of(const nlohmann::ordered_json& user);

class FakeMeetings {
 public:
  MeetingAnswer serve(const MeetingCall& call);

  // Asked before an audio, chunk, multipart or pieces route runs for `id`: none lets it run, else its refusal.
  std::optional<MeetingAnswer> admit_audio(const std::string& id, const std::string& caller, MeetingsMode mode) const;
  // A route stored the whole audio of `id`: `bytes` long. An id the store does not hold gets a bare meeting
  // of the caller's first.
  void audio_stored(const std::string& id, const std::string& caller, std::uint64_t bytes);

  // The control endpoints /_fake/recordings (GET lists, POST seeds) and /_fake/recordings/{id} (GET, PATCH);
  // `rest` is what follows "/_fake/recordings" in the path. A seed names no owner for `default_owner`.
  MeetingAnswer control(std::string_view method, std::string_view rest, const std::string& body,
                        const std::string& default_owner);

  void clear() { meetings_.clear(); }

 private:
  struct Meeting {
    nlohmann::ordered_json record{};  // the members the service answers with, in its order
    std::string owner{};
    bool deleted = false;
    nlohmann::ordered_json audio_seconds = nullptr;
    nlohmann::ordered_json body_text = nullptr;  // the creation body as it arrived; null when not created by POST
    std::vector<std::string> patches{};          // the bodies of the PATCHes taken, in order
  };
  using OfId = MeetingAnswer (FakeMeetings::*)(const MeetingCall& call, Meeting& meeting);

  Meeting* find(std::string_view id);
  const Meeting* find(std::string_view id) const;
  Meeting& hold(Meeting meeting);  // a new id at the end, in creation order; a held one in its place

  MeetingAnswer create(const MeetingCall& call);
  MeetingAnswer read(const MeetingCall& call, Meeting& meeting);
  MeetingAnswer patch(const MeetingCall& call, Meeting& meeting);
  MeetingAnswer remove(const MeetingCall& call, Meeting& meeting);
  MeetingAnswer mark(const MeetingCall& call, Meeting& meeting);

  MeetingAnswer seed(const std::string& body, const std::string& default_owner);
  MeetingAnswer control_patch(Meeting& meeting, const std::string& body);
  // Each member of `given` onto the meeting: the control's own to their fields, any other to the record.
  static void apply(Meeting& meeting, const nlohmann::ordered_json& given);
  static nlohmann::ordered_json control_form(const Meeting& meeting);

  std::vector<Meeting> meetings_;
};

}  // namespace ulvo::upload::testing
