// The socket adapter: SSO route with its length prefix and read queue, the direct route to a
// test host, and its errors.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "login/PrintGantLog.h"
#include "login/Tessel64_SocketNetworkAdapterImpl.h"
#include "login/tests/GantTestSupport.h"
#include "platform/Clock.h"
#include "platform/SerialQueue.h"

namespace gant {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::PeerSsoSender;

// Records what the adapter reports.
class AdapterRecorder : public Tessel64_SocketNetworkAdapterProtocol {
 public:
  struct Event {
    bool error = false;
    Bytes data;
    long tag = 0;
    TesselSocketError err;
    std::thread::id thread;
  };
  void onSocket(Tessel64_SocketNetworkAdapter&, const Bytes& data, long tag) override {
    Event e;
    e.data = data;
    e.tag = tag;
    e.thread = std::this_thread::get_id();
    waiter_.notify([&] { events_.push_back(e); });
  }
  void onSocket(Tessel64_SocketNetworkAdapter&, const TesselSocketError& error) override {
    Event e;
    e.error = true;
    e.err = error;
    e.thread = std::this_thread::get_id();
    waiter_.notify([&] { events_.push_back(e); });
  }
  bool waitFor(std::size_t n) {
    return waiter_.waitUntil([&] { return events_.size() >= n; });
  }
  bool waitForError() {
    return waiter_.waitUntil([&] { return !events_.empty() && events_.back().error; });
  }
  std::vector<Event> events() {
    std::lock_guard<std::mutex> lock(waiter_.mutex());
    return events_;
  }

 private:
  testing::Waiter waiter_;
  std::vector<Event> events_;
};

// Answers every SSO command with a fixed reply body (after its own length prefix).
class CannedSender : public OmbraSDKProxyInterface {
 public:
  CannedSender() : queue_("canned-callback") {}
  ~CannedSender() override { queue_.shutdown(); }
  void sendMsgWithID(const std::string& identifier, const std::string& cmd, const Bytes& body,
                     std::uint32_t timeout,
                     std::shared_ptr<OmbraReqCallbackProtocol> callback) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      sent.push_back({identifier, cmd, body, timeout});
    }
    if (refuseInline) {
      insideSend = true;
      callback->onReqFail(-7);
      insideSend = false;
      return;
    }
    if (hold) {
      held = callback;
      return;
    }
    Bytes reply = replyBody;
    queue_.post([callback, reply] { callback->onReqSucc(reply); });
  }
  void log(int, const std::string&, const std::string& text) override {
    std::lock_guard<std::mutex> lock(mu_);
    logs.push_back(text);
  }
  void flush() {
    queue_.postAndWait([] {});
  }
  std::mutex mu_;
  std::vector<PeerSsoSender::Sent> sent;
  std::vector<std::string> logs;
  Bytes replyBody;
  bool refuseInline = false;
  bool hold = false;
  std::atomic<bool> insideSend{false};
  std::shared_ptr<OmbraReqCallbackProtocol> held;

 private:
  platform::SerialQueue queue_;
};

Bytes prefixed(const Bytes& payload) {
  Bytes out;
  std::uint32_t n = static_cast<std::uint32_t>(payload.size() + 4);
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes seq(std::size_t n, std::uint8_t start = 0) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(start + i);
  return b;
}

class LoginSocketAdapter : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    testing::makeTempHome("login_socket_adapter");
    installPrintGantLog();
  }
  void SetUp() override {
    sender_ = std::make_shared<CannedSender>();
    setOmbraSDKProxy(sender_);
    recorder_ = std::make_shared<AdapterRecorder>();
    adapter_ = Tessel64_SocketNetworkAdapterImpl::initWithDelegate(recorder_, &clock_);
  }
  void TearDown() override {
    // No task of the adapter's queue may still hold it: the socket thread runs on clock_.
    if (adapter_) {
      adapter_->flushForTesting();
      adapter_->flushSocketForTesting();
    }
    sender_->flush();
    adapter_.reset();
    setOmbraSDKProxy(nullptr);
  }
  const TesselAdapterParams kCmd{{"cmd", "tessel64.trans_emp"}};
  platform::ManualClock clock_;
  std::shared_ptr<CannedSender> sender_;
  std::shared_ptr<AdapterRecorder> recorder_;
  std::shared_ptr<Tessel64_SocketNetworkAdapterImpl> adapter_;
};

TEST_F(LoginSocketAdapter, SsoBodyCarriesTheLengthPrefixEmptyIdentifierAndCommand) {
  sender_->hold = true;
  Bytes packet = seq(100);
  adapter_->writeData(packet, 10, kCmd, 1);
  ASSERT_EQ(sender_->sent.size(), 1u);
  const auto& s = sender_->sent[0];
  EXPECT_EQ(s.identifier, "");
  EXPECT_EQ(s.cmd, "tessel64.trans_emp");
  EXPECT_EQ(s.timeout, 10u);
  ASSERT_EQ(s.body.size(), 104u);
  EXPECT_EQ(Bytes(s.body.begin(), s.body.begin() + 4), (Bytes{0x00, 0x00, 0x00, 0x68}));
  EXPECT_EQ(Bytes(s.body.begin() + 4, s.body.end()), packet);
  for (const auto& line : sender_->logs) {
    EXPECT_EQ(line.find("\x01\x02\x03"), std::string::npos) << "no packet bytes in " << line;
  }
}

TEST_F(LoginSocketAdapter, ReadsAreServedInOrderFromOneReply) {
  Bytes payload = seq(60);
  sender_->hold = true;
  adapter_->writeData(seq(10), 10, kCmd, 1);
  adapter_->readDataToLength(20, 10, 1);
  adapter_->flushForTesting();
  sender_->held->onReqSucc(prefixed(payload));
  ASSERT_TRUE(recorder_->waitFor(1));
  EXPECT_EQ(recorder_->events()[0].data, Bytes(payload.begin(), payload.begin() + 20));
  EXPECT_EQ(recorder_->events()[0].tag, 1);
  EXPECT_EQ(adapter_->rspDataSizeForTesting(), 40u);
  adapter_->readDataToLength(40, 10, 2);
  ASSERT_TRUE(recorder_->waitFor(2));
  EXPECT_FALSE(recorder_->events()[1].error);
  EXPECT_EQ(recorder_->events()[1].data, Bytes(payload.begin() + 20, payload.end()));
  EXPECT_EQ(recorder_->events()[1].tag, 2);
}

TEST_F(LoginSocketAdapter, AReplyFasterThanTheFirstReadIsKeptForIt) {
  sender_->replyBody = prefixed(seq(30));
  adapter_->writeData(seq(10), 10, kCmd, 1);
  sender_->flush();
  adapter_->flushForTesting();
  adapter_->readDataToLength(30, 10, 1);
  ASSERT_TRUE(recorder_->waitFor(1));
  EXPECT_FALSE(recorder_->events()[0].error);
  EXPECT_EQ(recorder_->events()[0].data, seq(30));
}

TEST_F(LoginSocketAdapter, ErrorTable) {
  struct Case {
    const char* name;
    std::function<void(LoginSocketAdapter&)> run;
    int code;
    std::size_t kept;
  };
  std::vector<Case> cases = {
      {"reply while no read waits: -146, bytes kept",
       [](LoginSocketAdapter& t) { t.adapter_->onReqSucc(prefixed(seq(12))); }, -146, 12},
      {"reply shorter than the waiting read: -162",
       [](LoginSocketAdapter& t) {
         t.sender_->hold = true;
         t.adapter_->writeData(seq(5), 10, t.kCmd, 1);
         t.adapter_->readDataToLength(20, 10, 1);
         t.adapter_->flushForTesting();
         t.sender_->held->onReqSucc(prefixed(seq(8)));
       },
       -162, 8},
      {"access-layer failure: -105",
       [](LoginSocketAdapter& t) {
         t.sender_->hold = true;
         t.adapter_->writeData(seq(5), 10, t.kCmd, 1);
         t.adapter_->readDataToLength(20, 10, 1);
         t.sender_->held->onReqFail(-3);
       },
       -105, 0},
      {"reply under 4 bytes: the waiting read ends at once with -162",
       [](LoginSocketAdapter& t) {
         t.sender_->hold = true;
         t.adapter_->writeData(seq(5), 10, t.kCmd, 1);
         t.adapter_->readDataToLength(20, 10, 1);
         t.adapter_->flushForTesting();
         t.sender_->held->onReqSucc(Bytes{0, 0, 0});
       },
       -162, 0},
      {"reply under 4 bytes before the read: the read ends at once with -162",
       [](LoginSocketAdapter& t) {
         t.sender_->replyBody = Bytes{0, 1};
         t.adapter_->writeData(seq(5), 10, t.kCmd, 1);
         t.sender_->flush();
         t.adapter_->flushForTesting();
         t.adapter_->readDataToLength(20, 10, 1);
       },
       -162, 0},
      {"reply shorter than its length word: the body read ends with -162",
       [](LoginSocketAdapter& t) {
         Bytes cut = prefixed(seq(40));
         cut.resize(cut.size() - 15);
         t.sender_->replyBody = cut;
         t.adapter_->writeData(seq(5), 10, t.kCmd, 1);
         t.adapter_->readDataToLength(20, 10, 1);
         t.adapter_->readDataToLength(20, 10, 2);
       },
       -162, 5},
  };
  for (const Case& c : cases) {
    SetUp();
    c.run(*this);
    ASSERT_TRUE(recorder_->waitForError()) << c.name;
    auto events = recorder_->events();
    const auto& last = events.back();
    ASSERT_TRUE(last.error) << c.name;
    EXPECT_EQ(last.err.code, c.code) << c.name;
    EXPECT_EQ(last.err.domain, "com.morvane.tesselsdk") << c.name;
    adapter_->flushForTesting();
    EXPECT_EQ(adapter_->rspDataSizeForTesting(), c.kept) << c.name;
    TearDown();
  }
}

TEST_F(LoginSocketAdapter, ARefusalInsideWriteDataArrivesAfterItReturns) {
  sender_->refuseInline = true;
  std::thread::id caller = std::this_thread::get_id();
  adapter_->writeData(seq(5), 10, kCmd, 1);
  adapter_->readDataToLength(20, 10, 1);
  ASSERT_TRUE(recorder_->waitFor(1));
  auto e = recorder_->events()[0];
  EXPECT_TRUE(e.error);
  EXPECT_EQ(e.err.code, -105);
  EXPECT_EQ(e.err.text, "net work fail, reson=-7");
  EXPECT_NE(e.thread, caller);
}

TEST_F(LoginSocketAdapter, ResultsRunOnTheLoginQueueWhenOneIsSet) {
  platform::SerialQueue loginQueue("Tessel64_com.morvane.tessel_run_queue");
  adapter_->setSocketDispatchQueue(&loginQueue);
  std::thread::id queueThread;
  loginQueue.postAndWait([&] { queueThread = std::this_thread::get_id(); });
  sender_->replyBody = prefixed(seq(20));
  // The login protocol sends and reads on its queue.
  loginQueue.postAndWait([&] {
    adapter_->writeData(seq(5), 10, kCmd, 1);
    adapter_->readDataToLength(20, 10, 1);
  });
  ASSERT_TRUE(recorder_->waitFor(1));
  EXPECT_EQ(recorder_->events()[0].thread, queueThread);
  adapter_.reset();
  loginQueue.shutdown();
}

TEST_F(LoginSocketAdapter, DirectRouteReachesTheTestHostWithoutSso) {
  std::mt19937 gen(std::random_device{}());
  std::string host = "127." + std::to_string(1 + gen() % 250) + "." +
                     std::to_string(1 + gen() % 250) + "." + std::to_string(2 + gen() % 250);
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(8080);
  ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << host;
  ASSERT_EQ(::listen(listener, 4), 0);
  std::thread server([listener] {
    int fd = ::accept(listener, nullptr, nullptr);
    std::uint8_t buf[16];
    std::size_t got = 0;
    while (got < sizeof buf) {
      ssize_t n = ::recv(fd, buf + got, sizeof buf - got, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    for (std::uint8_t& b : buf) b ^= 0xFF;
    ::send(fd, buf, got, MSG_NOSIGNAL);
    std::uint8_t extra;
    ::recv(fd, &extra, 1, 0);  // holds the connection until the client closes it
    ::close(fd);
  });
  Bytes packet = seq(16);
  adapter_->writeData(packet, 10, {{"host", host}, {"port", "8080"}}, 1);
  adapter_->readDataToLength(10, 10, 1);
  adapter_->readDataToLength(6, 10, 2);
  ASSERT_TRUE(recorder_->waitFor(2));
  auto events = recorder_->events();
  ASSERT_FALSE(events[0].error) << events[0].err.text;
  EXPECT_EQ(events[0].data.size(), 10u);
  EXPECT_EQ(events[0].data[0], 0xFF);
  EXPECT_EQ(events[1].tag, 2);
  EXPECT_EQ(events[1].data[5], static_cast<std::uint8_t>(15 ^ 0xFF));
  EXPECT_TRUE(sender_->sent.empty()) << "no SSO command on the direct route";

  // A read nobody answers times out on the socket's clock.
  adapter_->readDataToLength(4, 3, 3);
  adapter_->flushSocketForTesting();
  clock_.advance(std::chrono::seconds(2));
  adapter_->flushSocketForTesting();
  EXPECT_EQ(recorder_->events().size(), 2u);
  clock_.advance(std::chrono::seconds(2));
  ASSERT_TRUE(recorder_->waitFor(3));
  auto timeout = recorder_->events()[2];
  EXPECT_TRUE(timeout.error);
  EXPECT_EQ(timeout.err.code, -5);
  EXPECT_EQ(timeout.err.domain, "");
  adapter_->flushSocketForTesting();  // the socket thread lets go of the adapter
  adapter_.reset();
  server.join();
  ::close(listener);
}

}  // namespace
}  // namespace gant
