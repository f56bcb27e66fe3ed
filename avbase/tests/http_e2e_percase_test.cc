// The HTTP client against the loopback HTTP peer: notifications on the owner task, time-outs
// and the stop timer on a manual process clock, files in a temporary LANTREL_HOME.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "avbase/common/XPHttpClient.h"
#include "avbase/common/XPHttpClientImpl.h"
#include "avbase/common/XPProxy.h"
#include "avbase/common/xplog.h"
#include "avbase/common/xptask.h"
#include "avbase/tests/test_support.h"
#include "platform/Clock.h"
#include "tests/peer/HttpServer.h"
#include "tests/peer/proxy/ProxyPeers.h"

namespace morvane::av {
namespace {

namespace fs = std::filesystem;
using avbase_test::LogCapture;
using avbase_test::runOn;
using avbase_test::waitFor;

// Runs whole HTTP transfers through the client against a scripted loopback peer, then checks the
// completion code, the bytes delivered and the requests the peer recorded. The fixture builds a
// new peer, owner task, sink and client for each test; a test registers routes, starts a request,
// waits in waitCode and only then reads the result. Completions pile up in the sink over a test,
// so the expected number counts on from one request to the next. Client time-outs follow a manual
// clock that a test must advance itself. Steps that no callback reports are found by counting
// captured log lines, as here.
std::size_t logCount(const std::string& piece) {
  LogCapture& c = LogCapture::instance();
  std::lock_guard<std::mutex> g(c.mu);
  std::size_t n = 0;
  for (const auto& l : c.lines) n += l.find(piece) != std::string::npos ? 1 : 0;
  return n;
}

// The callbacks run on another thread while the test thread polls, so both sides go through mu_.
// With an owner given, each callback also checks that it runs on that task; a null owner turns the
// check off.
class HttpRecordingSink : public IHttpClientSink {
 public:
  explicit HttpRecordingSink(CXPTaskBase* owner) : owner_(owner) {}
  void OnConnecting(IHttpClient*, const xp::strutf16&) override { add("connecting"); }
  void OnConnected(IHttpClient*) override { add("connected"); }
  void OnDownloadStart(IHttpClient*, std::uint32_t, std::uint32_t) override { add("start"); }
  void OnProgress(IHttpClient*, std::uint64_t, std::uint64_t, std::uint32_t,
                  std::uint64_t) override {
    add("progress");
  }
  // Stores the full target URL in the event, so count() has to be given the absolute URL even when
  // the peer sent a relative Location.
  void OnRedirected(IHttpClient*, xp::strutf16& url) override {
    add("redirected " + std::string(xp::strutf8(url).c_str()));
  }
  void OnDownloadComplete(IHttpClient*, std::uint32_t code) override {
    // Code and event are stored under one lock, so a waiter that sees the code also finds the
    // event. Calling add() here would lock mu_ a second time and hang, since std::mutex is not
    // recursive.
    std::lock_guard<std::mutex> g(mu_);
    codes_.push_back(code);
    events_.push_back("complete " + std::to_string(code));
    // Sticky: one callback on the wrong thread keeps the flag set for the rest of the test.
    wrongThread_ |= owner_ != nullptr && xptask_current() != owner_;
  }
  std::size_t completions() {
    std::lock_guard<std::mutex> g(mu_);
    return codes_.size();
  }
  // Waits (bounded) for the n-th completion and answers its code (-1 on time-out).
  long waitCode(std::size_t n = 1) {
    // mu_ must not be held during the wait: completions() locks it for each poll, and the
    // callbacks need it to make progress. Codes are only appended, so the n-th is still there once
    // the lock is taken again.
    if (!waitFor([&] { return completions() >= n; })) return -1;
    std::lock_guard<std::mutex> g(mu_);
    // n counts from 1, so waitCode(1) reads codes_[0].
    return codes_[n - 1];
  }
  std::size_t count(const std::string& what) {
    std::lock_guard<std::mutex> g(mu_);
    std::size_t n = 0;
    // Compares the whole event text, so "complete 0" does not match "complete 07" and "redirected"
    // alone matches nothing.
    for (const auto& e : events_) n += e == what ? 1 : 0;
    return n;
  }
  bool wrongThread() {
    std::lock_guard<std::mutex> g(mu_);
    return wrongThread_;
  }

 private:
  void add(std::string e) {
    std::lock_guard<std::mutex> g(mu_);
    events_.push_back(std::move(e));
    wrongThread_ |= owner_ != nullptr && xptask_current() != owner_;
  }
  CXPTaskBase* owner_;
  std::mutex mu_;
  std::vector<std::uint32_t> codes_;
  std::vector<std::string> events_;
  bool wrongThread_ = false;
};

// Builds a body whose letters run a, h, o, v, c and so on. As 7 and 26 share no factor, all 26
// letters come up before the pattern repeats, so a piece lost, doubled or shifted by anything but
// a multiple of 26 bytes shows up in a comparison.
std::string entityOf(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
  return s;
}

class HttpE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed before the owner task and the client exist, so neither of them starts on real
    // time.
    platform::Clock::setProcessClockForTesting(&clock_);
    ASSERT_EQ(xplog_set_sink(&LogCapture::sink), 0);
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/lantrel-httpe2e-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(tmpl));
    home_ = tmpl;
    ::setenv("LANTREL_HOME", home_.c_str(), 1);
    owner_ = new CXPTaskIO("owner", 1, 1);
    ASSERT_TRUE(owner_->Start());
    sink_ = std::make_unique<HttpRecordingSink>(owner_);
    client_ = CreateHttpClient(owner_);
    client_->SetSink(sink_.get());
    ASSERT_TRUE(server_.ok());
  }
  void TearDown() override {
    // The client goes first, while its owner task and the peer are still there, and on the owner
    // task, where its callbacks are delivered. It is null when the test has already deleted it.
    if (client_ != nullptr) runOn(owner_, [&] { delete client_; });
    server_.stop();
    owner_->Stop();
    owner_->Release();
    // The proxy setting is global, so without this reset a test that sets one would send later
    // tests through a proxy that has gone.
    ResetGlobalProxyForTesting();
    // clock_ dies with the fixture, so the process-wide pointer to it has to be cleared before
    // that.
    platform::Clock::setProcessClockForTesting(nullptr);
    ::unsetenv("LANTREL_HOME");
    fs::remove_all(home_);
  }
  std::string url(const std::string& path) const { return server_.baseUrl() + path; }
  xp::strutf16 url16(const std::string& path) const { return xp::strutf16(url(path).c_str()); }
  // Uses the reported length, so zero bytes in a body survive. A client with no buffer to give
  // also yields an empty string; tests expecting an empty body therefore check the completion code
  // as well.
  std::string body() {
    const std::uint8_t* p = nullptr;
    std::uint32_t n = 0;
    if (!client_->GetDownloadedBuffer(&p, &n)) return std::string();
    return std::string(reinterpret_cast<const char*>(p), n);
  }
  // A file that cannot be opened reads as empty, which then fails the comparison with the expected
  // entity.
  std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Reaches the ForTesting members, which the tests call on the implementation class.
  CXPHttpClient* impl() { return static_cast<CXPHttpClient*>(client_); }
  // Moves the manual clock once the peer has seen `requests` requests.
  void advanceAfter(std::size_t requests, std::int64_t ms) {
    ASSERT_TRUE(server_.waitForRequests(requests));
    clock_.advanceMs(ms);
  }

  // Declared first and so destroyed last, after the sink and the server.
  platform::ManualClock clock_;
  std::string home_;
  CXPTaskIO* owner_ = nullptr;
  std::unique_ptr<HttpRecordingSink> sink_;
  // Owned by the fixture through TearDown. A test that deletes it must set it to null, or it is
  // deleted twice.
  IHttpClient* client_ = nullptr;
  peer::HttpServer server_;
};

// Covers the three ways a body can end: a length, a last chunk, or the closing of the connection.
// One client serves all the requests, so each also starts from whatever state the previous framing
// left behind.
TEST_F(HttpE2E, BodiesIntoMemoryAndFilesByEveryFraming) {
  const std::string entity = entityOf(50000);
  server_.route("GET", "/cl",
                [&](const peer::HttpRequestRecord&) { return peer::HttpReply::text(entity); });
  server_.route("GET", "/chunked", [&](const peer::HttpRequestRecord&) {
    peer::HttpReply r = peer::HttpReply::text(entity);
    r.framing = peer::HttpReply::Framing::kChunked;
    // The size does not divide the entity: 50000 bytes make 12 chunks of 4099 and a last one of
    // 812, so the short final chunk is covered too.
    r.chunkSize = 4099;
    r.announceTrailer = true;
    // Sent after the last chunk, yet the test expects to find it in the response head, so the
    // client has to add trailer fields to the head it already holds.
    r.trailers = {{"X-Digest", "d1"}};
    return r;
  });
  server_.route("GET", "/bare", [&](const peer::HttpRequestRecord&) {
    peer::HttpReply r = peer::HttpReply::text("tiny");
    r.framing = peer::HttpReply::Framing::kChunked;
    r.announceTrailer = true;  // announced, but no field follows
    // Writes byte by byte, so chunk sizes and line ends can reach the client split over several
    // reads.
    r.bytePerWrite = true;
    return r;
  });
  server_.route("GET", "/close", [&](const peer::HttpRequestRecord&) {
    peer::HttpReply r = peer::HttpReply::text(entity);
    r.framing = peer::HttpReply::Framing::kClose;
    return r;
  });
  // Runs on through both loops: the memory downloads are completions 1 to 4, the file downloads 5
  // to 7.
  int n = 0;
  for (const char* path : {"/cl", "/chunked", "/bare", "/close"}) {
    ASSERT_TRUE(client_->Download(url16(path), nullptr)) << path;
    EXPECT_EQ(sink_->waitCode(++n), 0) << path;
    std::string got = body();
    // Compared inside EXPECT_TRUE so that a mismatch prints only the path and size and not 50000
    // bytes of text.
    EXPECT_TRUE(got == (std::string(path) == "/bare" ? "tiny" : entity))
        << path << ": " << got.size() << " bytes";
    EXPECT_EQ(client_->GetStatusCode(), 200u);
    if (std::string(path) == "/chunked") {
      xp::strutf16 head;
      ASSERT_TRUE(client_->GetResponseHead(&head));
      EXPECT_NE(std::string(xp::strutf8(head).c_str()).find("X-Digest: d1"), std::string::npos);
    }
  }
  for (const char* path : {"/cl", "/chunked", "/close"}) {
    // Dropping the slash gives each framing its own file, for example dlcl.bin for "/cl", so no
    // download can pass on the bytes of an earlier one.
    std::string file = home_ + "/dl" + std::string(path).substr(1) + ".bin";
    ASSERT_TRUE(client_->Download(xp::strutf8(url(path).c_str()), xp::strutf8(file.c_str()),
                                  nullptr, false));
    EXPECT_EQ(sink_->waitCode(++n), 0) << path;
    EXPECT_TRUE(readFile(file) == entity) << path << ": " << readFile(file).size() << " bytes";
  }
  EXPECT_FALSE(sink_->wrongThread());
}

TEST_F(HttpE2E, KeptConnectionIsReusedAndNotifiedByFlags) {
  server_.route("GET", "/a",
                [](const peer::HttpRequestRecord&) { return peer::HttpReply::text("A"); });
  ASSERT_TRUE(client_->Download(url16("/a"), nullptr));
  EXPECT_EQ(sink_->waitCode(1), 0);
  EXPECT_EQ(sink_->count("connecting"), 0u);  // default flags report neither
  // Set between the two requests, so the single "connecting" and "connected" events checked below
  // can come only from the second one.
  client_->SetNotifyFlags(kNotifyConnecting | kNotifyConnected);
  ASSERT_TRUE(client_->Download(url16("/a"), nullptr));
  EXPECT_EQ(sink_->waitCode(2), 0);
  // Still one accepted connection, although the second request reports both connection events:
  // with the flags on they are sent for a reused connection too.
  EXPECT_EQ(server_.acceptCount(), 1u);
  EXPECT_EQ(sink_->count("connecting"), 1u);
  EXPECT_EQ(sink_->count("connected"), 1u);
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].onConnection, 1u);
  // rfind with position 0 matches only at the start, so this pins the request line and the order
  // of the first headers without fixing the rest of the head.
  EXPECT_EQ(reqs[0].rawHead.rfind("GET /a HTTP/1.1\r\nAccept: */*\r\nConnection:Keep-Alive\r\n", 0),
            0u);

  // The peer closing the kept connection before answering: the request goes again.
  peer::HttpFaults f;
  f.closeKeptBeforeReply = true;
  server_.setFaults(f);
  ASSERT_TRUE(client_->Download(url16("/a"), nullptr));
  EXPECT_EQ(sink_->waitCode(3), 0);
  EXPECT_EQ(body(), "A");
  // The repeat needed a second connection, but the sink saw just one more completion: the lost
  // attempt is not reported.
  EXPECT_EQ(server_.acceptCount(), 2u);
}

// Maps response statuses to completion codes. All rows run on one client, so the row order
// matters: 304 directly follows 500 to show that the connection outlives an error reply with a
// body.
TEST_F(HttpE2E, StatusTable) {
  server_.route("GET", "/s", [](const peer::HttpRequestRecord& req) {
    // The wanted status travels in the query, so "/s?404" makes the peer answer 404.
    int status = std::stoi(req.query);
    peer::HttpReply r = peer::HttpReply::text(status == 500 ? "oops" : "", "text/plain", status);
    return r;
  });
  struct Row {
    int status;
    // A 500 counts as a completed transfer with its body readable, hence code 0. The 302 row
    // carries no Location, so there is nothing to follow and it ends with 7.
    long code;
  } rows[] = {{500, 0}, {304, 1}, {401, 3}, {402, 3}, {404, 7}, {503, 8}, {418, 2}, {302, 7}};
  int n = 0;
  for (const auto& r : rows) {
    // Taken before the request starts, so a connection opened for this row would raise the count.
    std::size_t accepts = server_.acceptCount();
    ASSERT_TRUE(client_->Download(url16("/s?" + std::to_string(r.status)), nullptr));
    EXPECT_EQ(sink_->waitCode(++n), r.code) << r.status;
    EXPECT_EQ(client_->GetStatusCode(), static_cast<std::uint32_t>(r.status));
    if (r.status == 500) {
      EXPECT_EQ(body(), "oops");
    }
    if (r.status == 304) {
      EXPECT_EQ(server_.acceptCount(), accepts);  // kept after the 500 and after the 304
    }
  }
}

TEST_F(HttpE2E, RedirectsChainsAndTargets) {
  peer::HttpServer second;
  // Accepts any method, so a POST wrongly forwarded here would be answered and counted, and the
  // request and byte checks at the end would catch it.
  second.route("*", "/there",
               [](const peer::HttpRequestRecord&) { return peer::HttpReply::text("second"); });
  server_.route("GET", "/hop", [&](const peer::HttpRequestRecord& req) {
    int left = std::stoi(req.query);
    if (left == 0) return peer::HttpReply::text("end");
    // Odd counts answer 301 and even ones 307. "/hop?5" therefore goes to 4, 3, 2, 1 and 0, five
    // redirects in all, and ends with "end".
    return peer::HttpReply::redirect(left % 2 ? 301 : 307, "/hop?" + std::to_string(left - 1));
  });
  server_.route("GET", "/abs", [&](const peer::HttpRequestRecord&) {
    return peer::HttpReply::redirect(302, second.baseUrl() + "/there");
  });
  server_.route("GET", "/self", [&](const peer::HttpRequestRecord&) {
    // Points at the very URL just requested. The client refuses such a target with code 7 instead
    // of using up its redirect allowance.
    return peer::HttpReply::redirect(302, url("/self"));
  });
  server_.route("POST", "/p303", [](const peer::HttpRequestRecord&) {
    return peer::HttpReply::redirect(303, "/got");
  });
  server_.route("GET", "/got",
                [](const peer::HttpRequestRecord&) { return peer::HttpReply::text("got"); });
  server_.route("POST", "/away", [&](const peer::HttpRequestRecord&) {
    return peer::HttpReply::redirect(307, second.baseUrl() + "/there");
  });

  ASSERT_TRUE(client_->Download(url16("/hop?5"), nullptr));
  EXPECT_EQ(sink_->waitCode(1), 0);
  EXPECT_EQ(body(), "end");
  ASSERT_TRUE(client_->Download(url16("/hop?6"), nullptr));
  // "/hop?6" needs one redirect more than "/hop?5", which sets the limit at five.
  EXPECT_EQ(sink_->waitCode(2), 2);  // the sixth redirect
  ASSERT_TRUE(client_->Download(url16("/abs"), nullptr));
  EXPECT_EQ(sink_->waitCode(3), 0);
  EXPECT_EQ(body(), "second");
  ASSERT_TRUE(client_->Download(url16("/self"), nullptr));
  EXPECT_EQ(sink_->waitCode(4), 7);

  const std::string payload = "name=value";
  auto bytes = reinterpret_cast<const std::uint8_t*>(payload.data());
  ASSERT_TRUE(client_->HttpRequestToBuffer(url16("/p303"), HTTPMETHOD_POST, bytes, 10));
  EXPECT_EQ(sink_->waitCode(5), 0);
  EXPECT_EQ(body(), "got");
  auto reqs = server_.requests();
  ASSERT_GE(reqs.size(), 2u);
  // After a 303 the POST is repeated as a GET, and the body and its Content-Length must both be
  // gone.
  EXPECT_EQ(reqs.back().method, "GET");
  EXPECT_EQ(reqs.back().path, "/got");
  EXPECT_TRUE(reqs.back().body.empty());
  EXPECT_TRUE(reqs.back().header("content-length").empty());

  ASSERT_TRUE(client_->HttpRequestToBuffer(url16("/away"), HTTPMETHOD_POST, bytes, 10));
  // A 307 keeps the method and body. As the target is a different server, the client ends with
  // code 2 and sends nothing there.
  EXPECT_EQ(sink_->waitCode(6), 2);
  std::size_t secondRequests = second.requestCount();
  EXPECT_EQ(secondRequests, 1u);  // only the GET of /abs; the body never went there
  EXPECT_EQ(second.bodyBytesReceived(), 0u);
  // The peer sent only the path, so the match shows that the Location was resolved against the
  // current URL before being reported. Both hop chains pass through this URL, hence at least one.
  EXPECT_GE(sink_->count("redirected " + url("/hop?4")), 1u);
}

// Starting and stopping a peer yields a port that was just free. No SetTimeOut call is made, so
// the three attempts are the default, and they end in a single completion.
TEST_F(HttpE2E, ClosedPortIsTriedThreeTimes) {
  peer::HttpServer gone;
  std::string target = gone.baseUrl() + "/x";
  gone.stop();
  ASSERT_TRUE(client_->Download(xp::strutf16(target.c_str()), nullptr));
  EXPECT_EQ(sink_->waitCode(1), 5);
  EXPECT_EQ(logCount("Connect Fail ["), 3u);
}

TEST_F(HttpE2E, ResumesACutBodyAndRestartsAfter416) {
  const std::string entity = entityOf(300000);
  std::atomic<int> calls{0};
  server_.route("GET", "/f", [&](const peer::HttpRequestRecord& req) {
    peer::HttpReply r = peer::HttpReply::ranged(req, entity);
    // Only the first reply is cut. The counter is atomic because the handler runs outside the test
    // thread.
    if (calls++ == 0) r.cutAfter = 123457;
    return r;
  });
  std::string file = home_ + "/f.bin";
  ASSERT_TRUE(
      client_->Download(xp::strutf8(url("/f").c_str()), xp::strutf8(file.c_str()), nullptr, false));
  EXPECT_EQ(sink_->waitCode(1), 0);
  EXPECT_TRUE(readFile(file) == entity) << readFile(file).size() << " bytes";
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The next attempt asks for what is missing: 123457 bytes are held, so 176543 of the 300000
  // remain. The file can only match if they are appended at that point.
  EXPECT_EQ(reqs[1].header("range"), "bytes=123457-");

  // A file already longer than the entity: 416, then one fresh attempt from byte 0.
  server_.clearRequests();
  // The temporary stream closes at the end of this statement, so the ten extra bytes are on disk
  // before the download looks at the file length.
  std::ofstream(file, std::ios::binary | std::ios::app) << std::string(10, 'z');
  // With the last argument true the existing file is continued, so its 300010 bytes become the
  // start of the first Range.
  ASSERT_TRUE(
      client_->Download(xp::strutf8(url("/f").c_str()), xp::strutf8(file.c_str()), nullptr, true));
  EXPECT_EQ(sink_->waitCode(2), 0);
  EXPECT_TRUE(readFile(file) == entity) << readFile(file).size() << " bytes";
  reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header("range"), "bytes=300010-");
  EXPECT_EQ(reqs[1].header("range"), "");

  server_.route("GET", "/always416",
                [](const peer::HttpRequestRecord&) { return peer::HttpReply::text("", "", 416); });
  ASSERT_TRUE(client_->Download(xp::strutf8(url("/always416").c_str()), xp::strutf8(file.c_str()),
                                nullptr, true));
  // When the fresh attempt gets 416 as well, the request ends with code 2 and does not start over
  // again.
  EXPECT_EQ(sink_->waitCode(3), 2);
}

TEST_F(HttpE2E, CloseDelimitedBodyCutByTheReceiveTimeOutIsRetried) {
  server_.route("GET", "/slow", [](const peer::HttpRequestRecord&) {
    peer::HttpReply r = peer::HttpReply::text("partial body");
    r.framing = peer::HttpReply::Framing::kClose;
    // Sends "part" and then holds the connection open. Closing it would look like the normal end
    // of this framing, so only the receive time-out can show that the body is incomplete.
    r.cutAfter = 4;
    r.stallAtCut = true;
    return r;
  });
  // The third value is the number of attempts, which sets the three rounds below.
  client_->SetTimeOut(1000, 1000, 3);
  ASSERT_TRUE(client_->Download(url16("/slow"), nullptr));
  for (std::size_t i = 1; i <= 3; ++i) {
    ASSERT_TRUE(server_.waitForRequests(i));
    // The cut body has arrived (the receive timer was re-armed by the read) before time moves.
    ASSERT_TRUE(waitFor([&] { return logCount("Data Receive Time Out") == i - 1; }));
    // Each round logs one more status line, so waiting for the i-th shows that this attempt has
    // read its head. Advancing earlier could move the clock before the timer of this attempt is
    // set, and it would then not expire.
    ASSERT_TRUE(waitFor([&] { return logCount("dwResponseStatusCode[200]") >= i; }));
    clock_.advanceMs(1000);
    ASSERT_TRUE(waitFor([&] { return logCount("Data Receive Time Out") >= i; }));
  }
  // Code 5 arrives only after the third time-out.
  EXPECT_EQ(sink_->waitCode(1), 5);
}

TEST_F(HttpE2E, HeadTooLongAndRefusedStarts) {
  server_.route("GET", "/big", [](const peer::HttpRequestRecord&) {
    peer::HttpReply r = peer::HttpReply::text("x");
    r.headers.emplace_back("X-Filler", std::string(10300, 'f'));
    return r;
  });
  // The 10300-byte filler makes the response head longer than the client accepts, which ends the
  // request with 2 although the status is 200.
  ASSERT_TRUE(client_->Download(url16("/big"), nullptr));
  EXPECT_FALSE(client_->Download(url16("/big"), nullptr));  // running
  EXPECT_EQ(sink_->waitCode(1), 2);

  // From here two kinds of failure are told apart. This URL passes the call and fails later
  // through a completion with code 10; the calls that return false further down add no completion,
  // so the numbering skips them.
  ASSERT_TRUE(client_->Download(xp::strutf16("https://127.0.0.1:1/x"), nullptr));
  EXPECT_EQ(sink_->waitCode(2), 10);
  std::string empty = home_ + "/empty.bin";
  // Leaves a file of zero bytes. An empty file and a missing one both end with 10.
  std::ofstream(empty, std::ios::binary);
  ASSERT_TRUE(client_->Upload(url16("/up"), xp::strutf16(empty.c_str())));
  EXPECT_EQ(sink_->waitCode(3), 10);
  ASSERT_TRUE(client_->Upload(url16("/up"), xp::strutf16((home_ + "/none").c_str())));
  EXPECT_EQ(sink_->waitCode(4), 10);
  EXPECT_FALSE(client_->Download(xp::strutf16(""), nullptr));
  EXPECT_FALSE(client_->HttpRequestToBuffer(url16("/x"), 2, nullptr, 0));
  EXPECT_FALSE(client_->Download(xp::strutf8(url("/x").c_str()), xp::strutf8(""), nullptr, false));
  // The client does not create missing directories; a target that cannot be opened ends with 4.
  std::string missing = home_ + "/no/such/dir/f.bin";
  ASSERT_TRUE(client_->Download(xp::strutf8(url("/x").c_str()), xp::strutf8(missing.c_str()),
                                nullptr, false));
  EXPECT_EQ(sink_->waitCode(5), 4);
}

TEST_F(HttpE2E, MultipartLengthMatchesTheBytesSent) {
  server_.route("POST", "/form",
                [](const peer::HttpRequestRecord&) { return peer::HttpReply::text("ok"); });
  client_->AddFormData(xp::strutf16("course"), xp::strutf16("42"));
  const std::string data = entityOf(70000);
  // The given name has a directory part, but the form is expected to carry "a.bin" only.
  ASSERT_TRUE(client_->UploadFormData(url16("/form"), u"file",
                                      reinterpret_cast<const std::uint8_t*>(data.data()),
                                      static_cast<std::uint32_t>(data.size()), u"dir/a.bin"));
  EXPECT_EQ(sink_->waitCode(1), 0);
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const peer::HttpRequestRecord r = reqs[0];
  EXPECT_EQ(std::to_string(r.body.size()), r.header("content-length"));
  // The peer counts body bytes over all its requests, so bytes sent beyond the declared length
  // would make the two figures differ.
  EXPECT_EQ(server_.bodyBytesReceived(), r.body.size());
  std::string type = r.header("content-type");
  // Skips the 9 characters of "boundary=" to reach the value itself.
  std::string boundary = type.substr(type.find("boundary=") + 9);
  EXPECT_EQ(
      r.body.rfind("--" + boundary + "\r\nContent-Disposition: form-data; name=\"course\"", 0), 0u);
  EXPECT_NE(r.body.find("filename=\"a.bin\""), std::string::npos);
  EXPECT_NE(r.body.find(data), std::string::npos);
  // The closing line adds 4 characters before the boundary and 6 after it, hence size plus 10:
  // with a boundary of 6, the last 16 bytes.
  EXPECT_EQ(r.body.substr(r.body.size() - boundary.size() - 10),
            "\r\n--" + boundary + "--\r\n\r\n");

  // Form fields only: the form text, then the closing line.
  client_->AddFormData(xp::strutf16("k"), xp::strutf16("v"));
  ASSERT_TRUE(client_->UploadFormData(url16("/form"), nullptr, nullptr));
  EXPECT_EQ(sink_->waitCode(2), 0);
  reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(std::to_string(reqs[1].body.size()), reqs[1].header("content-length"));
  EXPECT_EQ(server_.bodyBytesReceived(), r.body.size() + reqs[1].body.size());

  // The kept connection closes before the answer: the whole form goes again, body included.
  peer::HttpFaults f;
  f.closeKeptBeforeReply = true;
  server_.setFaults(f);
  ASSERT_TRUE(client_->UploadFormData(url16("/form"), u"file",
                                      reinterpret_cast<const std::uint8_t*>(data.data()),
                                      static_cast<std::uint32_t>(data.size()), u"b.bin"));
  EXPECT_EQ(sink_->waitCode(3), 0);
  reqs = server_.requests();
  // Two requests from before, the attempt lost with the connection, and its repeat. Indexes 2 and
  // 3 must each carry the full file.
  ASSERT_EQ(reqs.size(), 4u);
  for (std::size_t i : {2u, 3u}) {
    EXPECT_EQ(std::to_string(reqs[i].body.size()), reqs[i].header("content-length")) << i;
    EXPECT_NE(reqs[i].body.find(data), std::string::npos) << i;
  }
}

// After a completion the client keeps its thread and connection for an idle period of 120 seconds.
// The clock is moved to 119 seconds, where both must remain, and then to 120, where both must go.
TEST_F(HttpE2E, RoleConfigurationSettingsAndTheStopTimer) {
  server_.route("GET", "/role.json", [](const peer::HttpRequestRecord&) {
    return peer::HttpReply::json(R"({"role":"student","video":{"fps":15}})");
  });
  client_->SetTimeOut(1000, 1000, 2);
  ASSERT_TRUE(client_->Download(url16("/role.json"), nullptr));
  EXPECT_EQ(sink_->waitCode(1), 0);
  EXPECT_EQ(body(), R"({"role":"student","video":{"fps":15}})");
  xp::strutf8 type;
  ASSERT_TRUE(client_->QueryInfo(xp::strutf8("content-type"), &type, true));
  EXPECT_STREQ(type.c_str(), "application/json");
  // IsRunning is about the request and not the thread, which is still alive here.
  EXPECT_FALSE(client_->IsRunning());
  ASSERT_TRUE(impl()->IsTaskRunningForTesting());
  EXPECT_GE(client_->GetSocket(), 0);
  clock_.advanceMs(119000);
  // Gives queued work a chance to run first; otherwise a wrong early stop might not be visible
  // yet.
  ASSERT_TRUE(avbase_test::settle(owner_));
  EXPECT_TRUE(impl()->IsTaskRunningForTesting());
  clock_.advanceMs(1000);
  ASSERT_TRUE(waitFor([&] { return !impl()->IsTaskRunningForTesting(); }));
  EXPECT_EQ(client_->GetSocket(), -1);
  // The next request starts a new thread and a new connection.
  ASSERT_TRUE(client_->Download(url16("/role.json"), nullptr));
  EXPECT_EQ(sink_->waitCode(2), 0);
  EXPECT_EQ(server_.acceptCount(), 2u);
}

TEST_F(HttpE2E, IdleBytesCloseTheKeptConnection) {
  server_.route("GET", "/chatty", [](const peer::HttpRequestRecord&) {
    peer::HttpReply r = peer::HttpReply::text("hello");
    // A complete extra response. If the connection stayed in use, the next request would take
    // "stale" for its own answer.
    r.afterReply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nstale";
    // The delay lets the real reply complete first, so the extra bytes find the connection idle.
    r.afterReplyDelay = std::chrono::milliseconds(50);
    return r;
  });
  server_.route("GET", "/plain",
                [](const peer::HttpRequestRecord&) { return peer::HttpReply::text("fresh"); });
  ASSERT_TRUE(client_->Download(url16("/chatty"), nullptr));
  EXPECT_EQ(sink_->waitCode(1), 0);
  // The next request must not start before the client has dropped the connection, or the test
  // would depend on timing.
  ASSERT_TRUE(waitFor([&] { return client_->GetSocket() == -1; }));
  ASSERT_TRUE(client_->Download(url16("/plain"), nullptr));
  EXPECT_EQ(sink_->waitCode(2), 0);
  EXPECT_EQ(body(), "fresh");
  EXPECT_EQ(server_.acceptCount(), 2u);
}

TEST_F(HttpE2E, StopSilencesAndPostCompletes) {
  server_.route("GET", "/stall", [](const peer::HttpRequestRecord&) {
    peer::HttpReply r = peer::HttpReply::text("abcdef");
    r.cutAfter = 2;
    r.stallAtCut = true;
    return r;
  });
  ASSERT_TRUE(client_->Download(url16("/stall"), nullptr));
  // Makes sure that the transfer is under way; stopping earlier would test little more than a
  // request that had not begun.
  ASSERT_TRUE(server_.waitForRequests(1));
  client_->Stop();
  EXPECT_FALSE(client_->IsRunning());
  // Lets the owner task drain, so that a notification already queued when Stop was called would
  // have been counted by now.
  ASSERT_TRUE(avbase_test::settle(owner_));
  EXPECT_EQ(sink_->completions(), 0u);

  server_.route("POST", "/raw", [](const peer::HttpRequestRecord& req) {
    return peer::HttpReply::text("echo:" + req.body);
  });
  // Post sends a head made by the caller, so the Content-Length here has to match the three bytes
  // of "abc" by hand.
  std::string head = "POST /raw HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\n";
  std::string host = "127.0.0.1";
  ASSERT_TRUE(
      client_->Post(host.c_str(), server_.port(), xp::strutf8(head.c_str()), xp::strutf8("abc")));
  host = "clobbered";  // the client keeps its own copy
  EXPECT_EQ(sink_->waitCode(1), 0);
  EXPECT_EQ(body(), "echo:abc");
}

TEST_F(HttpE2E, DestroyedWithNotificationsQueued) {
  server_.route("GET", "/q",
                [](const peer::HttpRequestRecord&) { return peer::HttpReply::text("q"); });
  client_->SetNotifyFlags(kNotifyConnecting | kNotifyConnected | kNotifyDownloadStart |
                          kNotifyProgress);
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  // Block the owner task so every notification queues behind this call.
  owner_->PushTask(avbase_test::MakeCall([&] {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return release; });
    return 0;
  }));
  ASSERT_TRUE(client_->Download(url16("/q"), nullptr));
  // This log line marks the point where the client has finished and its completion is waiting
  // behind the blocked call.
  ASSERT_TRUE(waitFor([&] { return logCount("Success NotifyComplete") >= 1; }));
  // Deleted on the test thread, because the owner task is blocked and runOn would wait for it
  // without end.
  delete client_;
  client_ = nullptr;
  {
    std::lock_guard<std::mutex> g(mu);
    release = true;
  }
  cv.notify_all();
  // Lets the queued notifications run against the deleted client; they must be dropped. It also
  // sees the blocking call finished before the locals it refers to go out of scope.
  ASSERT_TRUE(avbase_test::settle(owner_, 10));
  EXPECT_EQ(sink_->completions(), 0u);
}

// The sink is given no owner because there is no task to compare with. It is declared before the
// client is created and outlives it, so no callback can reach a dead sink.
TEST_F(HttpE2E, WithoutAnOwnerNotificationsArriveOnTheClientThread) {
  HttpRecordingSink direct(nullptr);
  IHttpClient* c = CreateHttpClient(nullptr);
  c->SetSink(&direct);
  server_.route("GET", "/d",
                [](const peer::HttpRequestRecord&) { return peer::HttpReply::text("d"); });
  ASSERT_TRUE(c->Download(url16("/d"), nullptr));
  EXPECT_EQ(direct.waitCode(1), 0);
  delete c;
}

TEST_F(HttpE2E, ThroughTheProxyAndDirectlyWhenItFails) {
  server_.route("GET", "/p",
                [](const peer::HttpRequestRecord&) { return peer::HttpReply::text("via"); });
  server_.route("GET", "/empty",
                [](const peer::HttpRequestRecord&) { return peer::HttpReply::text(""); });
  peer::proxy::HttpConnectProxy proxy(peer::proxy::HttpConnectProxy::Mode::kOk);
  SetGlobalProxy(XP_PROXY_HTTP, "127.0.0.1", proxy.port(), nullptr, nullptr);
  client_->SetUseProxy(true);
  ASSERT_TRUE(client_->Download(url16("/p"), nullptr));
  EXPECT_EQ(sink_->waitCode(1), 0);
  EXPECT_EQ(body(), "via");
  ASSERT_EQ(proxy.heads().size(), 1u);
  // Even a plain http URL is tunnelled: the proxy sees a CONNECT to the peer's address, and the
  // GET goes through the tunnel.
  EXPECT_EQ(proxy.heads()[0].rfind("CONNECT 127.0.0.1:" + std::to_string(server_.port()), 0), 0u);
  // Content-Length 0 completes right after the head, on the kept connection.
  ASSERT_TRUE(client_->Download(url16("/empty"), nullptr));
  EXPECT_EQ(sink_->waitCode(2), 0);
  EXPECT_EQ(body(), "");

  // A proxy that cannot be reached: one direct attempt, not counted among the retries.
  peer::HttpServer gone;
  std::uint16_t deadPort = gone.port();
  gone.stop();
  SetGlobalProxy(XP_PROXY_HTTP, "127.0.0.1", deadPort, nullptr, nullptr);
  // The first client still holds a working connection through the old proxy, so a new one is
  // needed to force a connection attempt.
  IHttpClient* fresh = CreateHttpClient(owner_);
  HttpRecordingSink freshSink(owner_);
  fresh->SetSink(&freshSink);
  fresh->SetUseProxy(true);
  // With one attempt allowed, success is possible only if the direct try after the proxy failure
  // is not counted.
  fresh->SetTimeOut(1000, 1000, 1);  // a single counted attempt
  ASSERT_TRUE(fresh->Download(url16("/p"), nullptr));
  EXPECT_EQ(freshSink.waitCode(1), 0);
  EXPECT_EQ(logCount("RetryConnect had used proxy, try no proxy"), 1u);
  // Deleted while freshSink is still alive, and on the owner task as in TearDown.
  runOn(owner_, [&] { delete fresh; });
}

}  // namespace
}  // namespace morvane::av
