// Every road of upload_recording_body against the faults of real networks and of the service. The oracle of a
// success is the fake's assembled copy, byte for byte; counts come from the fake's log and the proxy's heads.

#include <gtest/gtest.h>

#include <functional>

#include "upload/testing/socket_util.hpp"
#include "upload/tests/upload_fixture.hpp"

namespace ulvo::upload::testing {
namespace {

// S is 307,200 bytes and fits one PUT. F is 2.5 MiB, so with parts of 1 MiB it splits into
// 1,048,576 + 1,048,576 + 524,288 bytes, which is where the rows for F get their three parts.
constexpr std::size_t S = 300 * 1024;
constexpr std::size_t F = 2'621'440;

// emplace_back and not push_back, because a duration's constructor from a plain number is
// explicit.
std::vector<std::chrono::milliseconds> ms(std::initializer_list<long> values) {
  std::vector<std::chrono::milliseconds> out;
  for (long v : values) out.emplace_back(v);
  return out;
}

// A proxy rule for the first request line that starts with `method` and holds `part`.
std::function<bool(std::string_view)> line_with(std::string method, std::string part) {
  // Both strings are captured by value, since the proxy keeps the matcher after this call has
  // returned.
  return [method, part](std::string_view line) {
    // The blank makes the method a whole word. The search covers the line's end too, so a `part`
    // that closes with " HTTP" picks a path that has nothing behind it, no query and no further
    // segment.
    return line.starts_with(method + " ") && line.find(part) != std::string_view::npos;
  };
}

// With Fire::Nth, n counts from 1. Rules that pick by method and route alone pass an empty
// pattern.
FaultRule fake_rule(std::string method, std::string route, std::string pattern, Fire fire, std::uint32_t n,
                    FaultAction action) {
  return FaultRule{std::move(method), std::move(route), std::move(pattern), fire, n, std::move(action)};
}

// Row's functions take a FaultMatrix& while FaultMatrix names Row as its parameter type, so one of
// them has to be declared ahead; the base class template accepts a type that is still incomplete.
struct Row;

// The row's arrange sets rules through this fixture before the upload, and its check reads the
// traces afterwards. There are two places to count: heads_with sees what came to the proxy,
// logged_target what the fake itself logged. A request that the proxy cuts or answers on its own
// appears in the first count and not in the second.
class FaultMatrix : public UploadFlow, public ::testing::WithParamInterface<Row> {
 public:
  // F's service: 1 MiB parts, and no whole-file PUT above 1 MiB, so F reaches multipart through a 413.
  void f_service() {
    FakeConfig config;
    config.part_size = MiB;
    config.single_put_limit = MiB;
    fake->configure(config);
  }
  // Only the first line of each head is matched, so header values cannot produce a hit. The
  // matcher's bool adds 0 or 1.
  std::size_t heads_with(const std::string& method, const std::string& part) const {
    auto match = line_with(method, part);
    std::size_t n = 0;
    for (const std::string& head : fake->proxy()->heads()) n += match(head.substr(0, head.find("\r\n")));
    return n;
  }
  std::size_t logged_target(const std::string& method, const std::string& part) const {
    std::size_t n = 0;
    for (const LogEntry& e : fake->log()) n += e.method == method && e.target.find(part) != std::string::npos;
    return n;
  }
  // Cutting the target at "/audio/multipart/" leaves the part number and the upload id, in the
  // order of arrival. It relies on that text being in each mp-part target: substr throws when find
  // returns npos.
  std::vector<std::string> part_targets() const {
    std::vector<std::string> out;
    for (const LogEntry& e : fake->log()) {
      if (e.route == "mp-part") out.push_back(e.target.substr(e.target.find("/audio/multipart/")));
    }
    return out;
  }
  // Kept in the fixture because arrange starts it and the upload runs only after arrange has
  // returned; it has to stay open through all the attempts.
  std::unique_ptr<BacklogFullListener> listener;
};

struct Row {
  std::string name;
  // googletest finds this through argument-dependent lookup. Without it, a failing row would be
  // printed as the raw bytes of the object.
  friend void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }
  std::size_t size;
  std::function<void(FaultMatrix&, UploadRequest&)> arrange;
  // `local` is the file as read back after the upload, so comparing it with the stored copy covers
  // each byte from disk to service.
  std::function<void(FaultMatrix&, const std::expected<UploadResult, std::string>&, const std::string& local)> check;
};

std::vector<Row> rows() {
  using R = const std::expected<UploadResult, std::string>&;
  return {
      {"small file, no fault, the client text survives the query", S,
       [](FaultMatrix&, UploadRequest& req) { req.client = R"({"a":"& = + % é"})"; },
       [](FaultMatrix& t, R result, const std::string& local) {
         EXPECT_EQ(result_json(result), R"({"bytes":307200,"status":"uploaded"})");
         EXPECT_EQ(t.routes(), (std::vector<std::string>{"PUT audio-put"}));
         auto audio = t.fake->audio("r1", 0);
         ASSERT_TRUE(audio);
         EXPECT_EQ(audio->bytes, local);
         EXPECT_EQ(audio->content_type, "audio/ogg");
         // The client text holds characters that mean something in a query. Unescaped, the & would
         // end the value early and the + could come back as a blank; the decoded pair must equal
         // what the request held.
         Pairs query{{"interruptions", "2"}, {"durationSec", "61.5"}, {"client", R"({"a":"& = + % é"})"}};
         EXPECT_EQ(audio->query, query);
       }},
      {"small file, the PUT is cut after 64 KiB once", S,
       [](FaultMatrix& t, UploadRequest&) {
         // The question mark in "/audio?" keeps the rule, and the count below, off the paths under
         // /audio/multipart.
         t.fake->proxy()->add_rule({std::nullopt, line_with("PUT", "/audio?"), Fire::Nth, 1, ProxyCut{64 * 1024}});
       },
       [](FaultMatrix& t, R result, const std::string& local) {
         EXPECT_EQ(result_json(result), R"({"bytes":307200,"status":"uploaded"})");
         EXPECT_EQ(t.time.waits(), ms({4000}));
         // Two PUTs came to the proxy, but the cut one did not get into the fake's log, so the
         // routes below show a single PUT.
         EXPECT_EQ(t.heads_with("PUT", "/audio?"), 2u);
         EXPECT_EQ(t.routes(), (std::vector<std::string>{"PUT audio-put"}));
         EXPECT_EQ(t.stored(), local);
       }},
      {"small file, 503 and then 201", S,
       [](FaultMatrix& t, UploadRequest&) {
         t.fake->add_rule(fake_rule("PUT", "audio-put", "", Fire::Nth, 1, FakeStatus{503, "busy"}));
         // This rule's count includes the request that the first rule answered: attempt 1 gets the
         // 503, attempt 2 is number 2 and gets the 201.
         t.fake->add_rule(
             fake_rule("PUT", "audio-put", "", Fire::Nth, 2, FakeStatus{201, R"({"status":"stored","error":"late"})"}));
       },
       [](FaultMatrix& t, R result, const std::string&) {
         // The status and even an error inside a 2xx body are passed on as part of a success. The
         // service's body names no byte count, so 307200 comes from the uploading side.
         EXPECT_EQ(result_json(result), R"({"bytes":307200,"status":"stored","error":"late"})");
         EXPECT_EQ(t.time.waits(), ms({4000}));
       }},
      {"small file, the PUT runs into the total time-out and goes on as parts", S,
       [](FaultMatrix& t, UploadRequest&) {
         t.fake->proxy()->add_rule(
             {std::nullopt, line_with("PUT", "/audio?"), Fire::Nth, 1, ProxyThrottle{64 * 1024, true}});
       },
       [](FaultMatrix& t, R result, const std::string& local) {
         EXPECT_EQ(result_json(result), R"({"bytes":307200,"status":"uploaded"})");
         // Running out of time is not treated like a cut connection: there is no wait and no
         // second whole-file PUT, the upload changes to parts at once.
         EXPECT_TRUE(t.time.waits().empty());
         EXPECT_EQ(t.heads_with("PUT", "/audio?"), 1u);
         // All 307,200 bytes fit in one part here, as this row leaves the fake's configuration
         // alone.
         EXPECT_EQ(t.routes(), (std::vector<std::string>{"POST mp-begin", "PUT mp-part", "POST mp-complete"}));
         EXPECT_EQ(t.stored(), local);
       }},
      {"large file, no fault: 413, then the parts", F, [](FaultMatrix& t, UploadRequest&) { t.f_service(); },
       [](FaultMatrix& t, R result, const std::string& local) {
         EXPECT_EQ(result_json(result), R"({"bytes":2621440,"status":"uploaded"})");
         EXPECT_EQ(t.routes(), (std::vector<std::string>{"PUT audio-put", "POST mp-begin", "PUT mp-part",
                                                         "PUT mp-part", "PUT mp-part", "POST mp-complete"}));
         EXPECT_EQ(t.fake->log()[0].status, 413);
         // The upload id holds a slash, a plus and a blank, and each has to be escaped in the
         // query: "mp/1+x y" becomes mp%2F1%2Bx%20y. The digit tells the uploads apart, and the
         // rows with a second upload look for mp%2F2.
         EXPECT_EQ(t.part_targets(), (std::vector<std::string>{"/audio/multipart/1?uploadId=mp%2F1%2Bx%20y",
                                                               "/audio/multipart/2?uploadId=mp%2F1%2Bx%20y",
                                                               "/audio/multipart/3?uploadId=mp%2F1%2Bx%20y"}));
         auto audio = t.fake->audio("r1", 0);
         ASSERT_TRUE(audio);
         EXPECT_EQ(audio->bytes, local);
         // These values must reach the stored audio on the multipart road as well, just as they do
         // with a single PUT.
         EXPECT_EQ(audio->query, (Pairs{{"interruptions", "2"}, {"durationSec", "61.5"}, {"client", "c"}}));
       }},
      {"large file, the begin gets an empty reply once", F,
       [](FaultMatrix& t, UploadRequest&) {
         t.f_service();
         // The " HTTP" behind the path singles out the begin: part and completion requests have
         // more text after /audio/multipart.
         t.fake->proxy()->add_rule(
             {std::nullopt, line_with("POST", "/audio/multipart HTTP"), Fire::Nth, 1, ProxyRawReply{""}});
       },
       [](FaultMatrix& t, R result, const std::string& local) {
         EXPECT_EQ(result_json(result), R"({"bytes":2621440,"status":"uploaded"})");
         EXPECT_EQ(t.time.waits(), ms({4000}));
         // The empty reply came from the proxy, so the first begin did not reach the fake and no
         // second upload was opened there.
         EXPECT_EQ(t.logged("mp-begin"), 1u);
         EXPECT_EQ(t.logged_target("PUT", "uploadId=mp%2F1%2B"), 3u);  // one upload on the fake
         EXPECT_EQ(t.stored(), local);
       }},
      {"large file, part 2 is cut mid-body once", F,
       [](FaultMatrix& t, UploadRequest&) {
         t.f_service();
         t.fake->proxy()->add_rule(
             {std::nullopt, line_with("PUT", "/audio/multipart/2?"), Fire::Nth, 1, ProxyCut{512 * 1024}});
       },
       [](FaultMatrix& t, R result, const std::string& local) {
         EXPECT_EQ(result_json(result), R"({"bytes":2621440,"status":"uploaded"})");
         EXPECT_EQ(t.heads_with("PUT", "/audio/multipart/2?"), 2u);
         // The cut part stayed at the proxy. Only the repeated part 2 was logged, one wait of 4
         // seconds later.
         EXPECT_EQ(t.logged_target("PUT", "/audio/multipart/2?"), 1u);
         EXPECT_EQ(t.time.waits(), ms({4000}));
         EXPECT_EQ(t.stored(), local);
       }},
      {"large file, part 2 stalls once", F,
       [](FaultMatrix& t, UploadRequest&) {
         t.f_service();
         t.fake->proxy()->add_rule({std::nullopt, line_with("PUT", "/audio/multipart/2?"), Fire::Nth, 1, ProxyStall{}});
       },
       [](FaultMatrix& t, R result, const std::string& local) {
         EXPECT_EQ(result_json(result), R"({"bytes":2621440,"status":"uploaded"})");
         // A stall ends like a cut: the attempt is given up and the same part is sent again after
         // the first wait.
         EXPECT_EQ(t.time.waits(), ms({4000}));
         EXPECT_EQ(t.heads_with("PUT", "/audio/multipart/2?"), 2u);
         EXPECT_EQ(t.stored(), local);
       }},
      {"large file, part 2 is stored and then answered 502", F,
       [](FaultMatrix& t, UploadRequest&) {
         t.f_service();
         // FakeAfter lets the route store the part before this answer replaces the route's own, so
         // the client sees a failure although the service has the bytes.
         auto bad_gateway = [](const LogEntry&, const std::string&) { return FakeStatus{502, "bad gateway"}; };
         t.fake->add_rule(fake_rule("PUT", "mp-part", "/multipart/2\\?", Fire::Nth, 1, FakeAfter{FakeCustom{bad_gateway}}));
       },
       [](FaultMatrix& t, R result, const std::string& local) {
         EXPECT_EQ(result_json(result), R"({"bytes":2621440,"status":"uploaded"})");
         std::vector<int> statuses;
         for (const LogEntry& e : t.fake->log()) {
           if (e.target.find("/audio/multipart/2?") != std::string::npos) statuses.push_back(e.status);
         }
         EXPECT_EQ(statuses, (std::vector<int>{502, 200}));  // sent again, and the stored part replaced
         EXPECT_EQ(t.time.waits(), ms({4000}));
         EXPECT_EQ(t.stored(), local);
       }},
      {"large file, the completion is done but its answer is lost", F,
       [](FaultMatrix& t, UploadRequest&) {
         t.f_service();
         // The fake assembles the copy and then stays silent, so the client cannot tell a
         // completion that was done from one that was not.
         t.fake->add_rule(fake_rule("POST", "mp-complete", "", Fire::Nth, 1, FakeAfter{FakeNoAnswer{}}));
       },
       [](FaultMatrix& t, R result, const std::string& local) {
         EXPECT_EQ(result_json(result), R"({"bytes":2621440,"status":"uploaded"})");
         std::vector<int> completions;
         for (const LogEntry& e : t.fake->log()) {
           if (e.route == "mp-complete") completions.push_back(e.status);
         }
         // No answer, then the retry finds the upload gone (409), then run 2's completion.
         EXPECT_EQ(completions, (std::vector<int>{0, 409, 200}));
         // The 409 opens a second run with a begin of its own. As upload 1 no longer exists, the
         // fake hands out upload 2 and all three parts go again.
         EXPECT_EQ(t.logged("mp-begin"), 2u);
         EXPECT_EQ(t.logged_target("PUT", "uploadId=mp%2F2%2B"), 3u);
         // The single wait lies between the two completions of run 1; the step from the 409 to run
         // 2 has none.
         EXPECT_EQ(t.time.waits(), ms({4000}));
         EXPECT_EQ(t.stored(), local);
       }},
      {"large file, 409 on part 3 with the upload kept: run 2 resumes", F,
       [](FaultMatrix& t, UploadRequest&) {
         t.f_service();
         // The question mark is escaped because the pattern is a regular expression, unlike the
         // plain text that line_with takes.
         t.fake->add_rule(fake_rule("PUT", "mp-part", "/multipart/3\\?", Fire::Nth, 1, FakeStatus{409, "later"}));
       },
       [](FaultMatrix& t, R result, const std::string& local) {
         EXPECT_EQ(result_json(result), R"({"bytes":2621440,"status":"uploaded"})");
         EXPECT_EQ(t.logged("mp-begin"), 2u);
         // The second begin leads back to upload 1, so run 2 sends only the part that is lacking:
         // four part PUTs in all, where starting from nothing would make six.
         EXPECT_EQ(t.part_targets(), (std::vector<std::string>{"/audio/multipart/1?uploadId=mp%2F1%2Bx%20y",
                                                               "/audio/multipart/2?uploadId=mp%2F1%2Bx%20y",
                                                               "/audio/multipart/3?uploadId=mp%2F1%2Bx%20y",
                                                               "/audio/multipart/3?uploadId=mp%2F1%2Bx%20y"}));
         EXPECT_EQ(t.stored(), local);
       }},
      {"large file, 409 on the completion after the upload was dropped", F,
       [](FaultMatrix& t, UploadRequest&) {
         t.f_service();
         t.fake->add_rule(fake_rule("POST", "mp-complete", "", Fire::Nth, 1, FakeDropUpload{}));
       },
       [](FaultMatrix& t, R result, const std::string& local) {
         EXPECT_EQ(result_json(result), R"({"bytes":2621440,"status":"uploaded"})");
         EXPECT_EQ(t.logged("mp-begin"), 2u);
         // Here nothing is left to resume, in contrast to the row above: three parts for upload 1
         // and three more for upload 2.
         EXPECT_EQ(t.logged_target("PUT", "uploadId=mp%2F1%2B"), 3u);
         EXPECT_EQ(t.logged_target("PUT", "uploadId=mp%2F2%2B"), 3u);
         EXPECT_EQ(t.stored(), local);
       }},
      {"large file, 409 in both runs", F,
       [](FaultMatrix& t, UploadRequest&) {
         t.f_service();
         t.fake->add_rule(fake_rule("POST", "mp-complete", "", Fire::Every, 1, FakeStatus{409, "busy"}));
       },
       [](FaultMatrix& t, R result, const std::string&) {
         EXPECT_EQ(result_json(result),
                   "rejected: upload failed: the upload had to start over and did not finish: busy");
         // Each run makes one begin and one completion. A 409 is not repeated inside a run, and
         // after the second run the upload gives up, with the service's last text in the error.
         EXPECT_EQ(t.logged("mp-begin"), 2u);
         EXPECT_EQ(t.logged("mp-complete"), 2u);
       }},
      {"large file, the begin's 2xx body breaks off", F,
       [](FaultMatrix& t, UploadRequest&) {
         t.f_service();
         t.fake->add_rule(fake_rule("POST", "mp-begin", "", Fire::Nth, 1, FakeBreakBody{200, 100, 10}));
       },
       [](FaultMatrix& t, R result, const std::string& local) {
         ASSERT_FALSE(result);
         // Only the beginning is compared, since the rest is the wording of whatever failed to
         // read the body.
         EXPECT_TRUE(result.error().starts_with("upload failed: the answer to begin was not readable: "))
             << result.error();
         EXPECT_EQ(t.logged("mp-part"), 0u);
         // The rule was for the first begin only, so a fresh call for the same file goes through
         // and shows that the failed one left nothing in its way.
         auto again = t.upload(t.request(t.dir.path() / "rec.ogg"));
         EXPECT_EQ(result_json(again), R"({"bytes":2621440,"status":"uploaded"})");
         EXPECT_EQ(t.stored(), local);
       }},
      {"large file, the completion's 2xx body is not JSON", F,
       [](FaultMatrix& t, UploadRequest&) {
         t.f_service();
         // FakeStatus answers in place of the route, so the fake assembles no copy and the row
         // compares the result alone. A 2xx counts as done even if its body cannot be parsed; the
         // result then carries just the byte count.
         t.fake->add_rule(fake_rule("POST", "mp-complete", "", Fire::Every, 1, FakeStatus{200, "fine, thanks"}));
       },
       [](FaultMatrix&, R result, const std::string&) { EXPECT_EQ(result_json(result), R"({"bytes":2621440})"); }},
      {"the service cannot be reached", S,
       [](FaultMatrix& t, UploadRequest& req) {
         t.listener = BacklogFullListener::start();
         ASSERT_TRUE(t.listener);
         // The request now goes to the listener and passes by both proxy and fake, which is why
         // the fake's log has to be empty at the end.
         req.api_base = t.listener->url();
       },
       [](FaultMatrix& t, R result, const std::string&) {
         ASSERT_FALSE(result);
         EXPECT_TRUE(result.error().starts_with("upload failed: could not connect: ")) << result.error();
         EXPECT_TRUE(result.error().ends_with(" (after 3 attempts)")) << result.error();
         // Three attempts have two waits between them, the second twice as long as the first.
         EXPECT_EQ(t.time.waits(), ms({4000, 8000}));
         EXPECT_TRUE(t.fake->log().empty());
       }},
  };
}

// The order matters: the file exists before the request is built, arrange may still change the
// request or the service, and check runs when the upload is over.
TEST_P(FaultMatrix, Row) {
  const Row& row = GetParam();
  // The size doubles as the seed, so a row gets the same bytes in each run and a failure can be
  // repeated.
  auto path = dir.write("rec.ogg", as_string(random_bytes(row.size, static_cast<unsigned>(row.size))));
  auto req = request(path);
  row.arrange(*this, req);
  auto result = upload(req);
  row.check(*this, result, contents(path));
}

// googletest takes only letters, digits and underscores in a parameter's name, and names must
// differ. Other characters are dropped and the next letter is raised: "small file, 503 and then
// 201" becomes SmallFile503AndThen201. Two rows that differ in punctuation alone would therefore
// clash.
std::string row_name(const ::testing::TestParamInfo<Row>& info) {
  std::string name;
  bool upper = true;
  for (char c : info.param.name) {
    // The cast is needed because isalnum and toupper are undefined for negative values, which a
    // plain char can have.
    if (std::isalnum(static_cast<unsigned char>(c))) {
      name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      upper = false;
    } else {
      upper = true;
    }
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Roads, FaultMatrix, ::testing::ValuesIn(rows()), row_name);

}  // namespace
}  // namespace ulvo::upload::testing
