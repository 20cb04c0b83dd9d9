#pragma once
// The fake service's meetings: the record the service keeps of each recording, whose it is, who else sees it,
// whether it was deleted, what a finished audio upload did to it, the audio it plays back, its timed transcript
// and its public link with the page behind it; with them the people each account met and the search over the
// meetings. The store is plain state
// with no lock of its own: the FakeService holds its mutex around every call and speaks HTTP for it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "upload/testing/fake_people.hpp"
#include "upload/testing/fake_query.hpp"

namespace ulvo::upload::testing {

// How the audio routes treat an id the store does not hold. Open: they take it as they did before there was a
// store, and a finished upload creates its meeting. Strict: as the service does, they refuse it.
enum class MeetingsMode { Open, Strict };

// What the store answers: a status and a body, JSON unless it says otherwise, empty with a 204.
struct MeetingAnswer {
  int status = 200;
  std::string body{};
  std::string content_type = "application/json";
};

// Who asks: the user the bearer names, that user's team, and the team of every seeded user, which decides who
// sees a meeting shared with the team.
struct Viewer {
  std::string user;                            // "" for a call without a bearer
  std::string team{};                          // "" outside a team
  std::map<std::string, std::string> teams{};  // team id by user id, for the users in a team
};

// One call on a route of the store, made once its bearer was accepted (the media route takes none).
struct MeetingCall {
  std::string route;       // a name route_meeting_request gave
  std::string id;          // decoded; empty on the routes of the whole collection
  Viewer viewer;
  std::string body;
  bool json_body = false;  // labelled exactly application/json
  std::optional<std::string> query{};  // raw, after "?"; none without one
  std::string origin{};                // the fake's own address, which a new link's address starts with
  std::size_t link_url_length = 0;     // the length of a new link's address; 0: the fake's own choice
};

// The store's own paths, /v1/recordings and /v1/recordings/{id}[/{action}], the audio it plays back,
// /media/{id}.wav, the page of a public link, /s/{slug}, and /v1/people[/{id}[/{action}]] and /v1/search; none
// for any other target, the upload routes under /v1/recordings/{id}/audio included.
// Fills `out` as route_request does.
std::optional<RouteOutcome> route_meeting_request(std::string_view method, std::string_view target, RouteMatch& out);
bool is_meeting_route(std::string_view route);
// The shortest address a link of the fake at `origin` can have: the origin, "/s/" and a slug of 8.
std::size_t shortest_link_url(std::string_view origin);
// The owner a user's meetings carry: the user's id when it is a text, else "".
std::string meeting_owner_of(const nlohmann::ordered_json& user);
// The team id of a /v1/me answer's members (`team.id`, a text); "" outside a team.
std::string team_of(const nlohmann::ordered_json& me);

// The playback file of a meeting with `seconds` of audio: a WAV of 8 kHz mono 16-bit PCM holding a quiet
// 440 Hz tone, and its size.
std::string tone_wav(double seconds);
std::uint64_t tone_wav_size(double seconds);

class FakeMeetings {
 public:
  MeetingAnswer serve(const MeetingCall& call);

  // The viewer's own meetings that have a public link, newest first, as the settings list them:
  // [{id, title, startedAt, createdAt, opens, token}], each null where the record or its link holds none.
  nlohmann::ordered_json links(const Viewer& viewer) const;

  // Asked before an audio, chunk, multipart or pieces route runs for `id`: none lets it run, else its refusal.
  std::optional<MeetingAnswer> admit_audio(const std::string& id, const Viewer& viewer, MeetingsMode mode) const;
  // A route stored the whole audio of `id`: `bytes` long. An id the store does not hold gets a bare meeting
  // of the caller's first.
  void audio_stored(const std::string& id, const std::string& caller, std::uint64_t bytes);

  // The control endpoints /_fake/recordings (GET lists, POST seeds) and /_fake/recordings/{id} (GET, PATCH);
  // `rest` is what follows "/_fake/recordings" in the path. A seed names no owner for `default_owner`. A
  // meeting given `audioSeconds` plays back from `origin` (the fake's own address).
  MeetingAnswer control(std::string_view method, std::string_view rest, const std::string& body,
                        const std::string& default_owner, const std::string& origin);
  // The control endpoint /_fake/people: POST {owner, people} seeds that owner's people in place of any held;
  // GET ?owner=… lists them as held, every member kept. `query` is raw, after "?".
  MeetingAnswer people_control(std::string_view method, const std::optional<std::string>& query,
                               const std::string& body);

  void clear() {
    meetings_.clear();
    people_.clear();
  }

 private:
  struct Meeting {
    nlohmann::ordered_json record{};  // the members the service answers with, in its order
    std::string owner{};
    bool deleted = false;
    nlohmann::ordered_json audio_seconds = nullptr;
    std::string media_sig{};  // the sig its playback address carries; made with its first audioSeconds
    nlohmann::ordered_json body_text = nullptr;  // the creation body as it arrived; null when not created by POST
    std::vector<std::string> patches{};          // the bodies of the PATCHes taken, in order
  };
  using OfId = MeetingAnswer (FakeMeetings::*)(const MeetingCall& call, Meeting& meeting);

  // The one rule of who sees a meeting: its owner, and the owner's team when it is shared with the team.
  static bool owns(const Meeting& meeting, const Viewer& viewer);
  static bool in_team_scope(const Meeting& meeting, const Viewer& viewer);
  static bool visible_to(const Meeting& meeting, const Viewer& viewer);
  // The record as `viewer` is answered it: with `mine`, and without the long texts in a list. The timed
  // transcript has its own route and is never part of it.
  static nlohmann::ordered_json answer_form(const Meeting& meeting, const Viewer& viewer, bool listed);
  // The meetings of a list's scope, not deleted, newest first; those whose time cannot be read last.
  std::vector<const Meeting*> in_scope(const Viewer& viewer, bool team) const;

  Meeting* find(std::string_view id);
  const Meeting* find(std::string_view id) const;
  Meeting& hold(Meeting meeting);  // a new id at the end, in creation order; a held one in its place

  MeetingAnswer create(const MeetingCall& call);
  MeetingAnswer list(const MeetingCall& call);
  MeetingAnswer media(const MeetingCall& call);
  MeetingAnswer read(const MeetingCall& call, Meeting& meeting);
  MeetingAnswer patch(const MeetingCall& call, Meeting& meeting);
  MeetingAnswer remove(const MeetingCall& call, Meeting& meeting);
  MeetingAnswer mark(const MeetingCall& call, Meeting& meeting);
  MeetingAnswer process(const MeetingCall& call, Meeting& meeting);
  MeetingAnswer lost(const MeetingCall& call, Meeting& meeting);
  MeetingAnswer segments(const MeetingCall& call, Meeting& meeting);
  MeetingAnswer speakers(const MeetingCall& call, Meeting& meeting);
  MeetingAnswer make_link(const MeetingCall& call, Meeting& meeting);
  MeetingAnswer set_link_level(const MeetingCall& call, Meeting& meeting);
  MeetingAnswer stop_link(const MeetingCall& call, Meeting& meeting);
  MeetingAnswer open_link(const MeetingCall& call);
  // A new link's address: the origin, "/s/" and a slug no held link has, `length` bytes long when it is given.
  std::string fresh_link_url(const std::string& origin, std::size_t length);
  MeetingAnswer person_route(const MeetingCall& call);
  MeetingAnswer people(const MeetingCall& call) const;
  MeetingAnswer search(const MeetingCall& call) const;

  MeetingAnswer seed(const std::string& body, const std::string& default_owner, const std::string& origin);
  MeetingAnswer control_patch(Meeting& meeting, const std::string& body, const std::string& origin);
  // Each member of `given` onto the meeting: the control's own to their fields, any other to the record, where
  // null leaves it out. New audioSeconds give the playback address and size the record does not give itself.
  void apply(Meeting& meeting, const nlohmann::ordered_json& given, const std::string& origin);
  static nlohmann::ordered_json control_form(const Meeting& meeting);

  std::vector<Meeting> meetings_;
  FakePeople people_;
  std::mt19937_64 random_{std::random_device{}()};  // for the playback addresses' sigs and the links
};

}  // namespace ulvo::upload::testing
