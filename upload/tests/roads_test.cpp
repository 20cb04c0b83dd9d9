// Which road a recording takes, the exact texts a failing road gives the page, the progress it reports, and
// the bookkeeping around the completion from live stretches.

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "upload/single.hpp"
#include "upload/tests/upload_fixture.hpp"
#include "upload/upload_query.hpp"

namespace ulvo::upload::testing {
namespace {

// 307200 bytes, below the 1 MiB limit that f_service sets, so such a file fits into one PUT.
constexpr std::size_t S = 300 * 1024;
// 2.5 MiB: with parts of 1 MiB this makes two full parts and a last one of 524288 bytes, so the
// tests cover a short final part as well.
constexpr std::size_t F = 2'621'440;
// Ends a body that was cut. The limit depends on the road: 200 characters for a conflict on the
// PUT, 300 for a refused assembly of pieces.
const std::string ellipsis = "\xE2\x80\xA6";

// Adds short ways to set up the service, its faults and the recording. The fake, the events, the
// printed lines and the live link are shared through the base fixture, and the loops below reset
// whichever of them a case depends on.
class Roads : public UploadFlow {
 public:
  // Lowers both sizes to 1 MiB so that multipart uploads can be tested with small files. A file
  // above that gets a 413 on its PUT and then goes in parts. The config is taken by value, so
  // settings a case has made, such as the kind of part count, are kept.
  void f_service(FakeConfig config = {}) {
    config.part_size = MiB;
    config.single_put_limit = MiB;
    fake->configure(config);
  }
  // The pattern narrows a rule to certain targets. In "/multipart/2\\?" the question mark is
  // escaped so that it is matched as the character that ends the part number.
  void on(std::string method, std::string route, FaultAction action, Fire fire = Fire::Every, std::uint32_t n = 1,
          std::string pattern = {}) {
    fake->add_rule(FaultRule{std::move(method), std::move(route), std::move(pattern), fire, n, std::move(action)});
  }
  // The name is fixed because the pieces belong to it by its stem: those of rec.ogg lie in
  // recordings/segments/rec.
  std::filesystem::path recording(std::size_t size) { return file("recordings/rec.ogg", size); }
};

// Each failure is found before the network is used, and its text names the path as it was given,
// followed by the system's own wording.
TEST_F(Roads, FailuresBeforeAnyRequestNameThePath) {
  auto missing = (dir.path() / "recordings/gone.ogg").string();
  auto result = upload(request(missing));
  EXPECT_EQ(result_json(result), "rejected: no audio at " + missing + ": No such file or directory");

  auto path = recording(S);
  // A plain file where the folder of pieces should be makes the listing fail. That must end the
  // upload, not pass for a recording without pieces.
  dir.write("recordings/segments", "not a folder");
  result = upload(request(path));
  EXPECT_EQ(result_json(result), "rejected: cannot read the pieces of " + path.string() + ": Not a directory");

  // A refused id: no request, and a live recording stays noted for the next call.
  std::filesystem::remove(dir.path() / "recordings/segments");
  live = ScriptedLive{};
  live.live = true;
  result = upload(request(path, ".."));
  EXPECT_EQ(result_json(result), "rejected: upload failed: the recording id \"..\" cannot stand in a URL");
  EXPECT_TRUE(live.calls.empty());
  EXPECT_TRUE(fake->log().empty());
}

// In the last three rows the begin answer does not fit the file: 2621440 bytes in parts of 1048576
// need three parts. The upload has to end there, so no mp-part appears among the expected routes.
TEST_F(Roads, RejectedAnswersEndTheRoadWithTheirText) {
  struct Case {
    std::string name;
    std::size_t size;
    std::function<void(Roads&)> arrange;
    std::string text;
    std::vector<std::string> routes;
  };
  FakeConfig absent;
  absent.total_parts = FakeConfig::TotalParts::Absent;
  FakeConfig four;
  four.total_parts = FakeConfig::TotalParts::Number;
  four.total_parts_number = 4;
  // The PUT comes first because the client finds out through the service's 413 that the file is
  // too big for it.
  const std::vector<std::string> begun{"PUT audio-put", "POST mp-begin"};
  Case cases[] = {
      {"conflict on the PUT", S, [](Roads& t) { t.on("PUT", "audio-put", FakeStatus{409, std::string(250, 'x')}); },
       std::string(200, 'x') + ellipsis, {"PUT audio-put"}},
      {"not found on the PUT", S, [](Roads& t) { t.on("PUT", "audio-put", FakeStatus{404, "no such recording"}); },
       "upload rejected: HTTP 404 Not Found: no such recording", {"PUT audio-put"}},
      {"no part count", F, [absent](Roads& t) { t.f_service(absent); },
       "upload failed: the server wants None parts of 1048576 bytes for a 2621440-byte file", begun},
      {"a part count that does not fit the file", F, [four](Roads& t) { t.f_service(four); },
       "upload failed: the server wants 4 parts of 1048576 bytes for a 2621440-byte file", begun},
      {"part size 0", F,
       [](Roads& t) {
         // Needed so that the PUT is refused and the begin request, whose answer is scripted next,
         // is reached at all.
         t.f_service();
         t.on("POST", "mp-begin",
              FakeStatus{200, R"({"uploadId":"u","partSize":0,"totalParts":1,"have":[]})"});
       },
       "upload failed: the server wants 1 parts of 0 bytes for a 2621440-byte file", begun},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to come before arrange, since it would wipe the rules a case has just added.
    fake->reset();
    auto path = recording(c.size);
    c.arrange(*this);
    auto result = upload(request(path));
    EXPECT_EQ(result_json(result), "rejected: " + c.text);
    EXPECT_EQ(routes(), c.routes);
  }
}

// The recording itself is piece 1, and segment files 1 and 2 follow as pieces 2 and 3. The
// expected total is 307200 + 1001 + 1002 = 309203 bytes, and the stored result must be the three
// contents in that order.
TEST_F(Roads, PiecesGoOneByOneAndAreAssembled) {
  auto path = recording(S);
  std::string whole = contents(path);
  for (int n : {1, 2}) whole += contents(file("recordings/segments/rec/" + std::to_string(n) + ".m4a", 1000 + n, n));
  // The pieces request breaks off once before it reaches the service.
  fake->proxy()->add_rule({std::nullopt, [](std::string_view line) { return line.find("/audio/pieces?") != std::string_view::npos; },
                           Fire::Nth, 1, ProxyCut{20}});
  // Without a language the header is still sent, with an empty value; the type falls back to a
  // default that is checked at the end.
  auto req = request(path);
  req.mime = std::nullopt;
  req.lang = std::nullopt;
  auto result = upload(req);
  EXPECT_EQ(result_json(result), R"({"bytes":309203,"status":"uploaded"})");
  // The one wait belongs to the assembly request that was cut off. The three PUTs went through at
  // the first try.
  EXPECT_EQ(time.waits(), std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(4000)});

  std::vector<std::string> puts;
  const LogEntry* assemble = nullptr;
  // Kept in a variable because assemble points into it after the loop has ended.
  auto log = fake->log();
  for (const LogEntry& e : log) {
    if (e.route == "audio-put") puts.push_back(e.target.substr(e.target.find("/audio")));
    if (e.route == "pieces") assemble = &e;
  }
  EXPECT_EQ(puts, (std::vector<std::string>{"/audio?piece=1", "/audio?piece=2", "/audio?piece=3"}));
  ASSERT_NE(assemble, nullptr);
  // The full query goes with the assembly, while the single PUTs carry nothing but their piece
  // number.
  EXPECT_EQ(assemble->target.substr(assemble->target.find("/audio")), "/audio/pieces?" + upload_query(req));
  // The headers in their order, as they went on the wire.
  std::string head;
  // Keeps the last match, since the request goes out twice and the second one is the one that was
  // answered.
  for (const std::string& h : fake->proxy()->heads()) {
    if (h.find("/audio/pieces?") != std::string::npos) head = h;
  }
  // Each search text includes the line breaks on both sides, so it matches a complete header line.
  // Rising positions then prove the order.
  std::vector<std::size_t> at;
  for (const char* line : {"\r\nauthorization: Bearer T\r\n", "\r\nx-ulvo-lang:\r\n",
                           "\r\nx-ulvo-knows: 401,404,410,413,422\r\n", "\r\ncontent-type: application/json\r\n"}) {
    at.push_back(head.find(line));
    EXPECT_NE(at.back(), std::string::npos) << line << " in " << head;
  }
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << head;
  EXPECT_EQ(stored(), whole);
  ASSERT_TRUE(fake->audio("r1", 1));
  EXPECT_EQ(fake->audio("r1", 1)->content_type, "audio/mp4");  // no mime: the default, never lower-cased
}

// A 409 here gets its own wording with the number of pieces, which is the recording plus two
// segments. An empty body leaves the text ending in a colon and a space. Other refusals, such as
// 422, keep the usual text.
TEST_F(Roads, PiecesAssemblyRefusals) {
  struct Case {
    FakeStatus answer;
    std::string text;
  } cases[] = {
      {{409, ""}, "upload failed: the 3 pieces are not all in place yet: "},
      {{409, std::string(400, 'p')}, "upload failed: the 3 pieces are not all in place yet: " + std::string(300, 'p') + ellipsis},
      {{422, "bad count"}, "upload rejected: HTTP 422 Unprocessable Entity: bad count"},
  };
  auto path = recording(1000);
  for (int n : {1, 2}) file("recordings/segments/rec/" + std::to_string(n) + ".m4a", 10 * n, n);
  for (const Case& c : cases) {
    // Leaves the log alone, so the count after the loop covers all the cases: one assembly request
    // for each of the three.
    fake->clear_rules();
    on("POST", "pieces", c.answer);
    auto result = upload(request(path));
    EXPECT_EQ(result_json(result), "rejected: " + c.text);
  }
  EXPECT_EQ(logged("pieces"), 3u);  // a 409 is never tried again
}

// A file named merged replaces both the recording and the numbered segment, so the result counts
// its 2000 bytes alone. Its extension is recognised in upper case too.
TEST_F(Roads, AMergedPieceStandsAloneWithTheQuery) {
  auto path = recording(S);
  file("recordings/segments/rec/1.m4a", 10);
  auto merged = file("recordings/segments/rec/merged.M4A", 2000, 5);
  auto result = upload(request(path));
  EXPECT_EQ(result_json(result), R"({"bytes":2000,"status":"uploaded"})");
  EXPECT_EQ(routes(), (std::vector<std::string>{"PUT audio-put"}));
  EXPECT_EQ(stored(), contents(merged));
}

// The upload runs on another thread so that this one can shorten the file between two parts. It
// shrinks to 1572864 bytes, while part 3 would start at byte 2097152. Reading it fails, so two
// parts are logged and the upload is never completed.
TEST_F(Roads, AFileCutShortWhileAPartIsInFlight) {
  f_service();
  auto path = recording(F);
  on("PUT", "mp-part", FakeHold{"part2"}, Fire::Every, 1, "/multipart/2\\?");
  auto running = std::async(std::launch::async, [&] { return upload(request(path)); });
  // Part 2 reached the service: cut the file before it is answered.
  ASSERT_TRUE(wait_for_head("/audio/multipart/2?"));
  std::filesystem::resize_file(path, MiB + MiB / 2);
  fake->release("part2");
  auto result = running.get();
  EXPECT_EQ(result_json(result), "rejected: cannot read " + path.string() + ": early eof");
  EXPECT_EQ(logged("mp-part"), 2u);
  EXPECT_EQ(logged("mp-complete"), 0u);
}

// The limit itself still fits one PUT. One byte more goes straight to mp-begin: unlike with
// f_service, the client knows this limit and does not try a PUT first.
TEST_F(Roads, FilesAtTheSinglePutLimit) {
  settings.total_timeout = std::chrono::seconds(30);  // 48 MiB in a sanitizer build
  struct Case {
    std::uint64_t size;
    std::vector<std::string> routes;
  } cases[] = {
      {SINGLE_PUT_LIMIT, {"PUT audio-put"}},
      {SINGLE_PUT_LIMIT + 1,
       {"POST mp-begin", "PUT mp-part", "PUT mp-part", "PUT mp-part", "PUT mp-part", "PUT mp-part", "PUT mp-part",
        "PUT mp-part", "POST mp-complete"}},
  };
  for (const Case& c : cases) {
    fake->reset();
    auto path = recording(static_cast<std::size_t>(c.size));
    auto result = upload(request(path));
    EXPECT_EQ(result_json(result), R"({"bytes":)" + std::to_string(c.size) + R"(,"status":"uploaded"})");
    EXPECT_EQ(routes(), c.routes);
    EXPECT_EQ(stored(), contents(path));
  }
}

// Calls upload_single directly, with the piece number as the last argument. For 0, the whole
// recording, a live recording goes in parts even though its 300 KiB would fit one PUT.
TEST_F(Roads, ALiveRecordingGoesInPartsUnlessAPieceIsMeant) {
  auto path = recording(S);
  auto where = target();
  HttpClient c = client(settings);
  auto req = request(path);
  Call call{c, where, time, req, "audio/ogg"};
  ReachCounter counter{events, "r1", S};
  live.live = true;

  auto whole = upload_single(call, live, path, "interruptions=0&client=x", counter, 0);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->bytes, S);
  EXPECT_EQ(routes(), (std::vector<std::string>{"POST mp-begin", "PUT mp-part", "POST mp-complete"}));

  // The recording is still live here; just the piece number has changed. That is enough to go back
  // to one PUT, and the query passed in gives way to piece=3.
  fake->reset();
  auto piece = upload_single(call, live, path, "ignored=1", counter, 3);
  ASSERT_TRUE(piece) << piece.error();
  ASSERT_EQ(fake->log().size(), 1u);
  EXPECT_TRUE(fake->log()[0].target.ends_with("/audio?piece=3")) << fake->log()[0].target;
  EXPECT_EQ(stored("r1", 3), contents(path));
}

// Progress: one figure for the whole recording, sent after begin and after each accepted part only.
TEST_F(Roads, ProgressFollowsTheAcceptedParts) {
  f_service();
  auto path = recording(F);
  auto result = upload(request(path));
  ASSERT_TRUE(result) << result.error();
  // The first figure, 0, follows the begin answer. The last step is half a MiB, the size of the
  // short third part.
  EXPECT_EQ(events.sent(), (std::vector<std::uint64_t>{0, MiB, 2 * MiB, F}));
  std::vector<std::size_t> log_lengths;
  for (const auto& e : events.events) {
    EXPECT_EQ(e.name, "ulvo://upload-reach");
    // Compares the complete payload text, so an added or renamed field would show. The sent figure
    // is read back from the event because its values were checked above.
    EXPECT_EQ(e.payload.dump(), R"({"recordingId":"r1","sent":)" + std::to_string(e.payload["sent"].get<std::uint64_t>()) +
                                    R"(,"total":2621440})");
    log_lengths.push_back(e.log_length);
  }
  // Log: PUT 413, begin, part 1, part 2, part 3, complete. Each event follows its answer, before the next.
  EXPECT_EQ(log_lengths, (std::vector<std::size_t>{2, 3, 4, 5}));
  EXPECT_EQ(fake->log().size(), 6u);
}

// The service keeps the parts it has accepted, and the next call asks for them when it begins.
// Progress therefore starts at 2 MiB in the second call instead of 0.
TEST_F(Roads, AFailedCallResumesWhereTheServiceStands) {
  f_service();
  auto path = recording(F);
  on("PUT", "mp-part", FakeStatus{503, "busy"}, Fire::Every, 1, "/multipart/3\\?");
  auto first = upload(request(path));
  EXPECT_EQ(result_json(first), "rejected: upload failed: HTTP 503 Service Unavailable: busy (after 3 attempts)");
  EXPECT_EQ(events.sent(), (std::vector<std::uint64_t>{0, MiB, 2 * MiB}));  // nothing after the failing part

  // A reset would not do here: the upload begun by the first call has to stay known to the
  // service.
  fake->clear_rules();
  events.events.clear();
  auto second = upload(request(path));
  EXPECT_EQ(result_json(second), R"({"bytes":2621440,"status":"uploaded"})");
  EXPECT_EQ(events.sent(), (std::vector<std::uint64_t>{2 * MiB, F}));
  std::size_t first_parts = 0;
  // Leaves out part 3, which was logged for its failed attempts as well as for the final one.
  for (const LogEntry& e : fake->log()) first_parts += e.route == "mp-part" && e.target.find("/multipart/3?") == std::string::npos;
  EXPECT_EQ(first_parts, 2u);  // parts 1 and 2 were sent once over both calls
  EXPECT_EQ(stored(), contents(path));
}

// Each of the three files is larger than 1 MiB and so has a multipart upload of its own. The
// figure must not fall back to 0 when the next one begins. The total is 3 MiB + 100 + 300 + 600 =
// 3146728 bytes.
TEST_F(Roads, ProgressOverPiecesIsOneRisingFigure) {
  f_service();
  auto path = recording(MiB + 100);
  for (int n : {1, 2}) file("recordings/segments/rec/" + std::to_string(n) + ".m4a", MiB + 300 * n, n);
  auto result = upload(request(path));
  const std::uint64_t total = 3 * MiB + 1000;
  EXPECT_EQ(result_json(result), R"({"bytes":)" + std::to_string(total) + R"(,"status":"uploaded"})");
  auto sent = events.sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end())) << ::testing::PrintToString(sent);
  EXPECT_EQ(sent.back(), total);
  for (const auto& e : events.events) EXPECT_EQ(e.payload["total"], total);
}

// A multipart upload needs a part even when there is nothing to send, so one with no bytes goes
// out; it is the third log entry. With a total of 0 no progress is reported, not even after the
// begin.
TEST_F(Roads, AnEmptyFileThroughA413SendsAnEmptyPartAndNoEvents) {
  auto path = recording(0);
  on("PUT", "audio-put", FakeStatus{413, "too big"});
  auto result = upload(request(path));
  EXPECT_EQ(result_json(result), R"({"bytes":0,"status":"uploaded"})");
  EXPECT_EQ(routes(), (std::vector<std::string>{"PUT audio-put", "POST mp-begin", "PUT mp-part", "POST mp-complete"}));
  EXPECT_EQ(fake->log()[2].body_length, 0u);
  EXPECT_TRUE(events.events.empty());
}

// The completion from live stretches goes through the live push's link; here a scripted one.
TEST_F(Roads, StretchesBookkeeping) {
  using Joined = LiveLink::Joined;
  // The number in Joined is how many pieces the live link has put in place. With 1 its answer is
  // the result; with 3 the pieces still have to be assembled by a POST, whose answer then counts.
  // In both cases the bytes are the sizes of the files on disk.
  struct Case {
    std::string name;
    bool pieces;
    std::expected<Joined, std::string> road;
    std::function<void(Roads&)> arrange;
    std::string result;
    std::vector<std::string> calls;
    std::vector<std::string> routes;
    std::vector<std::string> lines;
  };
  const std::string total = std::to_string(S + 10 + 20);
  // The recording is forgotten after a success or a failed road, but not when the assembly is
  // refused. After a failed road the normal upload asks is_live again and, the recording being
  // forgotten, sends one PUT. In the last row the string is split after \x7f because the c would
  // otherwise be read as another hex digit.
  Case cases[] = {
      {"one stream joined", false, Joined{R"({"status":"joined"})", 1}, nullptr,
       R"({"bytes":307200,"status":"joined"})", {"is_live", "road", "forget"}, {}, {}},
      {"three pieces joined, then assembled", true, Joined{"{}", 3}, [](Roads& t) {
         t.on("POST", "pieces", FakeStatus{200, R"({"status":"assembled"})"});
       },
       R"({"bytes":)" + total + R"(,"status":"assembled"})", {"is_live", "road", "forget"}, {"POST pieces"}, {}},
      {"three pieces joined, the assembly refused", true, Joined{"{}", 3},
       [](Roads& t) { t.on("POST", "pieces", FakeStatus{409, "wait"}); },
       "rejected: upload failed: the 3 pieces are not all in place yet: wait", {"is_live", "road"}, {"POST pieces"}, {}},
      {"the road fails: forgotten, then one PUT", false, std::unexpected(std::string("upload failed: r1 has no stretch stream")),
       nullptr, R"({"bytes":307200,"status":"uploaded"})", {"is_live", "road", "forget", "is_live", "forget"},
       {"PUT audio-put"}, {"ulvo: finishing r1 from stretches failed: upload failed: r1 has no stretch stream\n"}},
      {"a failure text with a line break stays one line", false, std::unexpected(std::string("a\nb\r\x7f" "c")), nullptr,
       R"({"bytes":307200,"status":"uploaded"})", {"is_live", "road", "forget", "is_live", "forget"},
       {"PUT audio-put"}, {"ulvo: finishing r1 from stretches failed: a b  c\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake->reset();
    // A directory for each case, so that the pieces written for one are not found by the next.
    TempDir own;
    auto path = own.write("recordings/rec.ogg", as_string(random_bytes(S)));
    if (c.pieces) {
      own.write("recordings/segments/rec/1.m4a", std::string(10, 'a'));
      own.write("recordings/segments/rec/2.m4a", std::string(20, 'b'));
    }
    if (c.arrange) c.arrange(*this);
    // Starts with an empty list of calls, and makes the recording live again after an earlier case
    // has forgotten it.
    live = ScriptedLive{};
    live.live = true;
    live.road = c.road;
    lines.lines.clear();
    auto result = upload(request(path));
    EXPECT_EQ(result_json(result), c.result);
    EXPECT_EQ(live.calls, c.calls);
    EXPECT_EQ(routes(), c.routes);
    EXPECT_EQ(lines.lines, c.lines);
    // The assembly is the sole request this service sees on that road, so it has to carry the
    // query for the whole recording.
    if (c.name.starts_with("three pieces joined, then")) {
      ASSERT_EQ(fake->log().size(), 1u);
      EXPECT_EQ(fake->log()[0].query, (Pairs{{"interruptions", "2"}, {"durationSec", "61.5"}, {"client", "c"}}));
    }
  }
}

// The listing comes before the live link, so its failure ends the upload without even an is_live
// call, although a road was ready.
TEST_F(Roads, StretchesAreNotTriedWhenTheListingFails) {
  auto path = recording(S);
  dir.write("recordings/segments", "a file");
  live.live = true;
  live.road = LiveLink::Joined{"{}", 1};
  auto result = upload(request(path));
  EXPECT_FALSE(result);
  EXPECT_TRUE(live.calls.empty());
}

// One stop source feeds both the sleeper and the environment, so a stop reaches a wait as well as
// a running transfer. The 60 s limit is longer than the 10 s allowed below, which rules out the
// time limit as the cause of the end.
TEST_F(Roads, AStopEndsTheTransferAndTheWaits) {
  f_service();
  auto path = recording(F);
  on("PUT", "mp-part", FakeHold{"never"}, Fire::Every, 1, "/multipart/2\\?");
  std::stop_source stop;
  StopSleeper sleeper(stop.get_token());
  settings.total_timeout = std::chrono::seconds(60);
  UploadEnv env{settings, sleeper, events, lines, live, stop.get_token()};
  auto running = std::async(std::launch::async, [&] { return upload_recording_body(request(path), env); });
  // Makes sure that part 2 is under way, so that the stop hits a transfer and not the time before
  // it.
  ASSERT_TRUE(wait_for_head("/audio/multipart/2?"));
  stop.request_stop();
  ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto result = running.get();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().ends_with("(stopped after 1 attempts)")) << result.error();
  fake->release("never");
}

// Each control character becomes one space and none is dropped, so the line break at the end of
// the id leaves two spaces before "from". The one real line break is the one that ends the line.
TEST(StretchesLine, ControlsInTheIdBecomeSpaces) {
  EXPECT_EQ(stretches_failed_line("r\r1\n", "T"), "ulvo: finishing r 1  from stretches failed: T\n");
}

}  // namespace
}  // namespace ulvo::upload::testing
