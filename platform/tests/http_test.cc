// The HTTP client against the loopback HTTP(S) peer.
#include "platform/Http.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/SerialQueue.h"
#include "platform/Settings.h"
#include "tests/peer/HttpServer.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using peer::HttpFaults;
using peer::HttpReply;
using peer::HttpRequestRecord;
using peer::HttpServer;

// Collects completions posted to a serial queue of its own and checks where they ran.
class Completions {
 public:
  // The lambdas from here and from completion() keep a pointer to this object, so it has to
  // outlive every request they are given to.
  HttpClient::Poster poster() {
    return [this](std::function<void()> task) { queue_.post(std::move(task)); };
  }
  HttpClient::Completion completion() {
    return [this](HttpResult r) {
      std::lock_guard<std::mutex> lock(mu_);
      // A result on the wrong thread is counted but still stored, so the waiting test goes on and
      // can report it instead of running into the time limit.
      if (SerialQueue::current() != &queue_) ++offQueue_;
      results_.push_back(std::move(r));
      cv_.notify_all();
    };
  }
  // Waits for `n` completions, then lets the queue drain so that a second answer would show.
  std::vector<HttpResult> wait(size_t n) {
    {
      // Returns after ten seconds even with fewer than `n` results, so callers have to check the
      // size.
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait_for(lock, 10s, [&] { return results_.size() >= n; });
    }
    // The lock is released before this point because a completion still in the queue needs `mu_`
    // to finish; holding it here would deadlock.
    queue_.postAndWait([] {});
    std::lock_guard<std::mutex> lock(mu_);
    // A copy of everything collected so far. Nothing is removed, so a later wait(1) shows the
    // earlier results again together with any new ones.
    return results_;
  }
  int offQueue() {
    std::lock_guard<std::mutex> lock(mu_);
    return offQueue_;
  }
  void drain() {
    queue_.postAndWait([] {});
  }

 private:
  SerialQueue queue_{"http-test-completions"};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<HttpResult> results_;
  int offQueue_ = 0;
};

// Turns the asynchronous send into a blocking call. It fails the test unless exactly one answer
// came and it ran on the poster's queue. With no answer it returns a default result, so the caller
// has something to inspect.
HttpResult fetch(HttpClient& client, HttpRequest request) {
  Completions done;
  client.send(std::move(request), done.poster(), done.completion());
  auto results = done.wait(1);
  EXPECT_EQ(results.size(), 1u);
  EXPECT_EQ(done.offQueue(), 0);
  return results.empty() ? HttpResult{} : results[0];
}

// Leaves the method at its default, which reaches the peer as GET; tests that need a POST start
// from this and change the method.
HttpRequest get(const std::string& url) {
  HttpRequest r;
  r.url = url;
  return r;
}

TEST(HttpClient, GetAndPostReachThePeerAndReportTheResponse) {
  HttpServer server;
  server.route("GET", "/hello", [](const HttpRequestRecord&) {
    // The mixed case, the charset parameter and the blanks around the header value below are
    // deliberate: the client has to report "application/json" and "v1".
    HttpReply r = HttpReply::text("{\"a\":1}", "Application/JSON; charset=UTF-8");
    r.headers.emplace_back("X-Lantrel-Thing", " v1 ");
    return r;
  });
  server.route("POST", "/echo", [](const HttpRequestRecord& req) {
    return HttpReply::text(req.body, "text/plain", 201);
  });
  HttpClient client;

  HttpResult r = fetch(client, get(server.baseUrl() + "/hello?q=1"));
  ASSERT_EQ(r.error, HttpError::kNone) << r.errorText;
  EXPECT_EQ(r.response.status, 200);
  EXPECT_EQ(r.response.contentType, "application/json");
  EXPECT_EQ(r.response.body, "{\"a\":1}");
  bool found = false;
  for (const auto& [name, value] : r.response.headers) {
    // Names arrive in lower case. `found` stays false both when the header is missing and when its
    // value was not trimmed.
    if (name == "x-lantrel-thing") found = value == "v1";
  }
  EXPECT_TRUE(found);

  HttpRequest post = get(server.baseUrl() + "/echo");
  post.method = "POST";
  post.headers = {{"X-Custom", "yes"}, {"Content-Type", "application/octet-stream"}};
  // The explicit length keeps the bytes after the zero; built from the bare literal, the body
  // would end after "bin".
  post.body = std::string("bin\0ary", 7);
  r = fetch(client, post);
  ASSERT_EQ(r.error, HttpError::kNone) << r.errorText;
  EXPECT_EQ(r.response.status, 201);
  EXPECT_EQ(r.response.body, post.body);

  // A status outside 2xx is still a response, not a transport error.
  r = fetch(client, get(server.baseUrl() + "/missing"));
  EXPECT_EQ(r.error, HttpError::kNone);
  EXPECT_EQ(r.response.status, 404);

  auto reqs = server.requests();
  // The request for the unknown path counts too, hence three.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/hello?q=1");
  EXPECT_EQ(reqs[1].method, "POST");
  EXPECT_EQ(reqs[1].header("x-custom"), "yes");
  // A header that was not sent reads as empty text. An Expect header could make the client hold
  // the body back until the server answers with 100 Continue.
  EXPECT_EQ(reqs[1].header("expect"), "");
  EXPECT_EQ(reqs[1].body, post.body);
}

TEST(HttpClient, FormBodyIsPercentEscapedUtf8InFieldOrder) {
  HttpServer server;
  HttpClient client;
  HttpRequest req = get(server.baseUrl() + "/form");
  req.method = "POST";
  req.headers = {{"content-type", "text/plain"}};  // replaced by setForm
  req.setForm({{"info", "13800000000|p@ss w/rd|\xE4\xBD\xA0|+&="}, {"empty", ""}, {"~a-b._", "1"}});
  // A space becomes %20 rather than "+", each byte of a UTF-8 character is escaped on its own, and
  // "~", "-", "." and "_" stay as they are. A field without a value keeps its "=".
  EXPECT_EQ(req.body, "info=13800000000%7Cp%40ss%20w%2Frd%7C%E4%BD%A0%7C%2B%26%3D&empty=&~a-b._=1");
  // No route is set, so the peer answers 404; that is still kNone, and the request is recorded.
  ASSERT_EQ(fetch(client, req).error, HttpError::kNone);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, req.body);
  EXPECT_EQ(reqs[0].header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(reqs[0].formFields().at("info"), "13800000000|p@ss w/rd|\xE4\xBD\xA0|+&=");
}

TEST(HttpClient, MultipartBodyCarriesEveryPart) {
  HttpServer server;
  HttpClient client;
  HttpRequest req = get(server.baseUrl() + "/upload");
  req.method = "POST";
  // The file's content holds a zero byte, hence the explicit length of 5, and ends in a line break
  // of its own, which must survive next to the one that precedes the boundary.
  req.setMultipart({{"field", "", "", "value 1"},
                    {"file", "a\"b.jpg", "image/jpeg", std::string("\xFF\xD8\0\r\n", 5)}});
  ASSERT_EQ(fetch(client, req).error, HttpError::kNone);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  std::string type = reqs[0].header("content-type");
  const std::string prefix = "multipart/form-data; boundary=";
  ASSERT_EQ(type.rfind(prefix, 0), 0u) << type;
  // The client picks the boundary, so the expected body is built from the one announced in the
  // header.
  std::string b = type.substr(prefix.size());
  EXPECT_FALSE(b.empty());
  // A part with an empty file name and type gets neither a filename nor a Content-Type line. The
  // quote in the file name is sent as %22, since a bare one would end the quoted value early.
  EXPECT_EQ(reqs[0].body, "--" + b +
                              "\r\nContent-Disposition: form-data; name=\"field\"\r\n\r\n"
                              "value 1\r\n--" +
                              b +
                              "\r\nContent-Disposition: form-data; name=\"file\"; "
                              "filename=\"a%22b.jpg\"\r\nContent-Type: image/jpeg\r\n\r\n" +
                              std::string("\xFF\xD8\0\r\n", 5) + "\r\n--" + b + "--\r\n");
}

TEST(HttpClient, TransportErrorsAreClassified) {
  HttpServer slow;
  HttpFaults delay;
  delay.delay = 300ms;
  slow.setFaults(delay);
  HttpServer closing;
  HttpFaults close;
  close.closeWithoutReply = true;
  closing.setFaults(close);
  std::string deadUrl;
  {
    // Started only to obtain a port. Once the block ends nothing listens there, so a connection to
    // it is refused.
    HttpServer dead;
    deadUrl = dead.baseUrl() + "/";
  }
  HttpClient client;

  HttpRequest late = get(slow.baseUrl() + "/");
  // Well below the peer's delay of 300 ms, so the time-out comes first.
  late.timeout = 100ms;
  struct Case {
    const char* name;
    HttpRequest request;
    HttpError error;
  } cases[] = {
      {"time-out", late, HttpError::kTimeout},
      {"connection refused", get(deadUrl), HttpError::kConnect},
      {"closed without reply", get(closing.baseUrl() + "/"), HttpError::kOther},
      {"malformed URL", get("http://[::1/"), HttpError::kOther},
      {"other scheme", get("ftp://127.0.0.1/"), HttpError::kOther},
  };
  for (const Case& c : cases) {
    HttpResult r = fetch(client, c.request);
    EXPECT_EQ(r.error, c.error) << c.name << ": " << r.errorText;
    // Every failure must carry a text, including those where no connection is made, such as the
    // malformed URL.
    EXPECT_FALSE(r.errorText.empty()) << c.name;
  }
}

// A body over the request's bound fails the request as soon as the bound is passed: the
// server below sends a quarter of its body and then stalls, so only a client that stops at the
// bound answers (within `wait`'s ten seconds, long before the request's own time-out).
TEST(HttpClient, ABodyOverTheBoundFailsWithoutBeingReadWhole) {
  constexpr size_t kBound = 64 * 1024;
  constexpr size_t kBody = 1024 * 1024;
  HttpServer server;
  auto route = [&](const std::string& path, HttpReply::Framing framing, size_t size, bool stall) {
    // Captures by value because the server runs this handler after route() has returned and its
    // parameters are gone.
    server.route("GET", path, [=](const HttpRequestRecord&) {
      HttpReply r = HttpReply::text(std::string(size, 'x'), "application/octet-stream");
      r.framing = framing;
      r.chunkSize = 16 * 1024;
      if (stall) {
        // A quarter of 1 MiB is 256 KiB, four times the bound of 64 KiB, so the bound is passed
        // well before the stall.
        r.cutAfter = static_cast<long long>(size / 4);
        r.stallAtCut = true;
      }
      return r;
    });
  };
  route("/declared", HttpReply::Framing::kContentLength, kBody, true);
  route("/chunked", HttpReply::Framing::kChunked, kBody, true);
  route("/close-delimited", HttpReply::Framing::kClose, kBody, true);
  // Exactly 64 KiB, sent as four chunks of 16 KiB without a stall: the bound itself is still
  // allowed.
  route("/at-bound", HttpReply::Framing::kChunked, kBound, false);
  HttpClient client;
  struct Case {
    const char* path;
    HttpError error;
  } cases[] = {
      {"/declared", HttpError::kOther},
      {"/chunked", HttpError::kOther},
      {"/close-delimited", HttpError::kOther},
      {"/at-bound", HttpError::kNone},
  };
  for (const Case& c : cases) {
    HttpRequest request = get(server.baseUrl() + c.path);
    request.maxBodyBytes = kBound;
    request.timeout = 60s;
    HttpResult r = fetch(client, request);
    EXPECT_EQ(r.error, c.error) << c.path << ": " << r.errorText;
    if (c.error == HttpError::kNone) {
      EXPECT_EQ(r.response.body.size(), kBound) << c.path;
    } else {
      // kOther also stands for other failures, so the text is what shows that the bound was the
      // cause.
      EXPECT_EQ(r.errorText, "body too large") << c.path;
      EXPECT_LE(r.response.body.size(), kBound) << c.path;
    }
  }
  server.stop();
}

TEST(HttpClient, CancelAnswersOnceWithCancelled) {
  HttpServer server;
  HttpFaults delay;
  delay.delay = 30s;  // stop() cuts it short
  server.setFaults(delay);
  HttpClient client;
  Completions done;
  auto id = client.send(get(server.baseUrl() + "/"), done.poster(), done.completion());
  // Waits until the peer has the request, so that the cancel meets a transfer in flight and not
  // one still to be sent.
  ASSERT_TRUE(server.waitForRequests(1));
  client.cancel(id);
  client.cancel(id);      // a second cancel is ignored
  client.cancel(id + 1);  // so is an unknown id
  auto results = done.wait(1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].error, HttpError::kCancelled);

  // A completed request is not answered again by a late cancel.
  server.clearFaults();
  Completions done2;
  auto id2 = client.send(get(server.baseUrl() + "/"), done2.poster(), done2.completion());
  ASSERT_EQ(done2.wait(1).size(), 1u);
  client.cancel(id2);
  HttpResult ok = fetch(client, get(server.baseUrl() + "/"));  // lets the worker see the cancel
  EXPECT_EQ(ok.error, HttpError::kNone);
  // wait() returns all results since the start, so a size of one shows that the late cancel added
  // no second answer.
  EXPECT_EQ(done2.wait(1).size(), 1u);
  server.stop();
}

TEST(HttpClient, DestructionCancelsWhatIsPending) {
  HttpServer server;
  HttpFaults delay;
  delay.delay = 30s;
  server.setFaults(delay);
  // Declared outside the client's block because the client's destructor still delivers answers to
  // it.
  Completions done;
  {
    HttpClient client;
    client.send(get(server.baseUrl() + "/a"), done.poster(), done.completion());
    client.send(get(server.baseUrl() + "/b"), done.poster(), done.completion());
    // Both transfers must have reached the peer before the block ends and the client is destroyed.
    ASSERT_TRUE(server.waitForRequests(2));
  }
  auto results = done.wait(2);
  ASSERT_EQ(results.size(), 2u);
  for (const auto& r : results) EXPECT_EQ(r.error, HttpError::kCancelled);
  // Answers given during destruction must also go through the poster and not run directly on the
  // client's thread.
  EXPECT_EQ(done.offQueue(), 0);
  server.stop();
}

TEST(HttpClient, ASendFromACompletionDuringShutdownIsAnsweredToo) {
  HttpServer server;
  HttpFaults delay;
  delay.delay = 30s;
  server.setFaults(delay);
  Completions done;
  {
    HttpClient client;
    // No poster: the first completion runs on the client's own thread while it shuts down,
    // and sends again from there.
    client.send(get(server.baseUrl() + "/a"), nullptr, [&](HttpResult r) {
      // Called directly on the client's thread, so this result counts as off the queue; that is
      // why the test does not check offQueue().
      done.completion()(std::move(r));
      // `client` is still usable here: its destructor is running and has not returned while this
      // completion executes. The new request must be answered as cancelled, not dropped.
      client.send(get(server.baseUrl() + "/b"), done.poster(), done.completion());
    });
    ASSERT_TRUE(server.waitForRequests(1));
  }
  // One result comes from the direct call and the other through the queue, so waiting for two
  // covers both requests.
  auto results = done.wait(2);
  ASSERT_EQ(results.size(), 2u);
  for (const auto& r : results) EXPECT_EQ(r.error, HttpError::kCancelled);
  server.stop();
}

TEST(HttpClient, HttpsTrustsTheExtraCaAndVerifiesTheHost) {
  HttpServer server(HttpServer::Transport::kTls);
  server.route("GET", "/s", [](const HttpRequestRecord&) { return HttpReply::json("{}"); });

  HttpClient::Options trusting;
  trusting.extraCaFile = peer::testCaFile();
  // The capitals in the first name check that the lookup ignores case, since the URL uses lower
  // case. The second name is mapped as well, so that its connection reaches the server and can
  // fail only at the certificate.
  trusting.hostMap = {{"API.lantrel.test", "127.0.0.1"}, {"wrong.example", "127.0.0.1"}};
  HttpClient withCa(trusting);
  for (const char* host : {"127.0.0.1", "localhost", "api.lantrel.test"}) {
    HttpResult r = fetch(withCa, get(server.baseUrlFor(host) + "/s"));
    EXPECT_EQ(r.error, HttpError::kNone) << host << ": " << r.errorText;
    EXPECT_EQ(r.response.status, 200) << host;
  }
  // The certificate does not name this host.
  EXPECT_EQ(fetch(withCa, get(server.baseUrlFor("wrong.example") + "/s")).error, HttpError::kTls);

  // The system store alone does not know the test CA.
  HttpClient plain;
  HttpResult refused = fetch(plain, get(server.baseUrl() + "/s"));
  EXPECT_EQ(refused.error, HttpError::kTls) << refused.errorText;

  // An unusable CA file fails every request rather than trusting less or more.
  HttpClient::Options broken;
  broken.extraCaFile = "/nonexistent/ca.pem";
  HttpClient brokenClient(broken);
  EXPECT_EQ(fetch(brokenClient, get(server.baseUrl() + "/s")).error, HttpError::kTls);
  // Only the three accepted hosts got as far as an HTTP request; the failed handshakes sent none.
  EXPECT_EQ(server.requestCount(), 3u);
}

TEST(HttpClient, HostMapSendsANameTo127001) {
  HttpServer server;
  HttpClient::Options options;
  options.hostMap = {{"api.lantrel.test", "127.0.0.1"}};
  HttpClient client(options);
  HttpResult r = fetch(client, get(server.baseUrlFor("api.lantrel.test") + "/x"));
  ASSERT_EQ(r.error, HttpError::kNone) << r.errorText;
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The map changes only where the connection goes: the Host header keeps the name from the URL,
  // with the port.
  EXPECT_EQ(reqs[0].header("host"), "api.lantrel.test:" + std::to_string(server.port()));
}

TEST(HttpClient, SharedClientTakesCaFileAndHostMapFromSettings) {
  HttpServer server(HttpServer::Transport::kTls);
  Settings::set("platform.http_ca_file", peer::testCaFile());
  // The blanks, the capitals and the unrelated first entry test the parsing: the second entry must
  // still match the lower-case host in the URL.
  Settings::set("platform.http_host_map", " other.test = 10.0.0.1 , Shared.Lantrel.Test=127.0.0.1");
  HttpResult r = fetch(HttpClient::shared(), get(server.baseUrlFor("shared.lantrel.test") + "/"));
  // Clears the overrides as soon as the answer is in, so they do not carry over into other tests
  // in this process.
  Settings::clearOverrides();
  EXPECT_EQ(r.error, HttpError::kNone) << r.errorText;
  // No route is set, so a 404 shows that the name was mapped, the certificate accepted and a full
  // exchange made.
  EXPECT_EQ(r.response.status, 404);
}

}  // namespace
}  // namespace platform
