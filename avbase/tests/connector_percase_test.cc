// The connector over several addresses, and reverse connections answered from other threads.
// One process per case: the resolver table is process-wide.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "avbase/arch/xpnet.h"
#include "avbase/arch/xpthread.h"
#include "avbase/common/HttpTCPConnector.h"
#include "avbase/common/xptask.h"
#include "avbase/tests/test_support.h"

namespace morvane::av {
namespace {

using avbase_test::runOn;
using avbase_test::settle;
using avbase_test::waitFor;

// Names resolve by a table; literals to themselves.
void installResolver() {
  XPNetSystem s;
  s.resolve = [](const std::string& host, int, std::vector<sockaddr_storage>* out,
                 std::string* error) {
    static const std::pair<const char*, const char*> kNames[] = {
        {"a.example", "127.0.0.1"}, {"b.example", "127.0.0.1"}, {"c.example", "127.0.0.3"}};
    std::string addr = host;
    for (const auto& [name, ip] : kNames) {
      if (host == name) addr = ip;
    }
    // The port is left at zero here. The cases pass it to Connect on its own, next to the
    // addresses.
    sockaddr_storage ss{};
    auto* sa = reinterpret_cast<sockaddr_in*>(&ss);
    sa->sin_family = AF_INET;
    if (inet_pton(AF_INET, addr.c_str(), &sa->sin_addr) != 1) {
      *error = "unknown";
      return -2;
    }
    out->push_back(ss);
    return 0;
  };
  // Only IPv4 counts as reachable, in line with the resolver, which produces AF_INET addresses and
  // nothing else.
  s.reachable = [](int family) { return family == AF_INET; };
  // Every file read through this hook fails, so the settings of the machine running the test
  // cannot change the outcome.
  s.readFile = [](const std::string&, std::string*) { return false; };
  xpnet_setSystemForTesting(&s);
}

// Keeps every OnConnect call instead of just the last one, so that a case can prove there was
// exactly one. The mutex is needed because the test thread polls get() while the callback may
// arrive on another thread.
struct Outcome : CHttpTCPConnectorSink {
  void OnConnect(bool success, std::int64_t fd) override {
    std::lock_guard<std::mutex> g(mu);
    results.emplace_back(success, fd);
  }
  // Returns a copy made under the lock, so the caller can inspect it while further results are
  // added.
  std::vector<std::pair<bool, std::int64_t>> get() {
    std::lock_guard<std::mutex> g(mu);
    return results;
  }
  std::mutex mu;
  std::vector<std::pair<bool, std::int64_t>> results;
};

class ConnectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    installResolver();
    task_ = new CXPTaskIO("sdk_task_network", 1, 1);
    ASSERT_TRUE(task_->Start());
    // The port in sa is zero, so the kernel picks a free one at bind. It is read back with
    // getsockname below, which keeps parallel runs from fighting over a fixed number.
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // 127.0.0.1 only: other 127.x refuse
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    // Nothing ever calls accept. The kernel completes the handshake for connections waiting in the
    // backlog, and that is enough for a connect to succeed.
    ASSERT_EQ(listen(listener_, 4), 0);
    socklen_t len = sizeof sa;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
  }
  void TearDown() override {
    // The connector is created, used and deleted on the task thread, so this must happen while the
    // task still runs, before Stop.
    if (connector_ != nullptr) runOn(task_, [&] { delete connector_; });
    close(listener_);
    task_->Stop();
    task_->Release();
    // Comes after the task has stopped, so no work on it can still be resolving names when the
    // hooks change.
    xpnet_setSystemForTesting(nullptr);
  }

  CXPTaskIO* task_ = nullptr;
  // Owned by the fixture. A case that replaces the connector has to delete the old one itself,
  // because TearDown sees just the last pointer.
  CHttpTCPConnector* connector_ = nullptr;
  Outcome outcome_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
};

TEST_F(ConnectorTest, TwoRefusingAddressesThenOneThatConnects) {
  bool started = false;
  ASSERT_TRUE(runOn(task_, [&] {
    connector_ = new CHttpTCPConnector(7, false, false);
    connector_->SetSink(&outcome_);
    started = connector_->Connect(
        {xp::strutf8("127.0.0.2"), xp::strutf8("c.example"), xp::strutf8("a.example")}, port_, 0);
  }));
  ASSERT_TRUE(started);
  ASSERT_TRUE(waitFor([&] { return !outcome_.get().empty(); }));
  // Lets work still queued on the task finish, so a surplus second callback would be in the list
  // before its size is checked.
  ASSERT_TRUE(settle(task_));
  auto results = outcome_.get();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].first);
  EXPECT_GE(results[0].second, 0);
  xp::strutf8 current;
  ASSERT_TRUE(runOn(task_, [&] { connector_->GetCurIP(&current); }));
  EXPECT_STREQ(current.c_str(), "127.0.0.1");  // the failed ones are gone for good
  // The descriptor handed to the sink is the receiver's to close.
  close(static_cast<int>(results[0].second));
}

// Failure is reported once for the whole list, not once per address, and equal addresses are tried
// as one.
TEST_F(ConnectorTest, AllRefusingGivesOneFailureAndDuplicatesCollapse) {
  ASSERT_TRUE(runOn(task_, [&] {
    connector_ = new CHttpTCPConnector(8, false, false);
    connector_->SetSink(&outcome_);
    EXPECT_TRUE(connector_->Connect({xp::strutf8("127.0.0.2"), xp::strutf8("127.0.0.2"),
                                     xp::strutf8("c.example"), xp::strutf8("127.0.0.4")},
                                    port_, 1000));
    EXPECT_EQ(connector_->AddressCountForTesting(), 3u);
  }));
  ASSERT_TRUE(waitFor([&] { return !outcome_.get().empty(); }));
  ASSERT_TRUE(settle(task_));
  EXPECT_EQ(outcome_.get(), (std::vector<std::pair<bool, std::int64_t>>{{false, -1}}));
  bool again = true;
  ASSERT_TRUE(runOn(task_, [&] { again = connector_->ReConnect(); }));
  EXPECT_FALSE(again);  // exhausted
  ASSERT_TRUE(runOn(task_, [&] {
    // The used-up connector is replaced on the task thread. TearDown later deletes the new one.
    delete connector_;
    connector_ = new CHttpTCPConnector(9, false, false);
    connector_->SetSink(&outcome_);
    EXPECT_TRUE(
        connector_->Connect({xp::strutf8("a.example"), xp::strutf8("b.example")}, port_, 0));
    EXPECT_EQ(connector_->AddressCountForTesting(), 1u);  // both names are 127.0.0.1
    // An empty list leaves nothing to connect to, and "nowhere" is neither in the table nor an
    // IPv4 literal, so the resolver rejects it.
    EXPECT_FALSE(connector_->Connect({}, port_, 0));
    EXPECT_FALSE(connector_->Connect("nowhere", port_, 0));
  }));
}

// A creator that answers from a thread of its own.
class ThreadCreater : public CXPIReverseTcpSocketCreater {
 public:
  // Records the request and returns without connecting. The case decides later when to answer,
  // with which id and from which thread.
  void CreateReverseTcpSocket(std::uint64_t address, int requestId,
                              CXPIReverseTcpSocketCreaterSink* sink, std::uint32_t) override {
    lastAddress = address;
    lastId = requestId;
    lastSink = sink;
  }
  void CancelReverseTcpSocket(int requestId) override { cancelled.push_back(requestId); }
  // The join means the sink has been called by the time this returns. What the sink posted to the
  // task may still be waiting.
  void answerFromThread(int id, std::int64_t fd) {
    std::thread([this, id, fd] { lastSink->OnCreatReverseTcpSocket(true, fd, 0, 0, id); }).join();
  }
  std::uint64_t lastAddress = 0;
  int lastId = 0;
  CXPIReverseTcpSocketCreaterSink* lastSink = nullptr;
  std::vector<int> cancelled;
};

struct ReverseEvents : CXPITCPCnnSocketSink {
  // The thread id is stored with the result, so the case can check where the callback ran as well
  // as what it said.
  void OnConnect(bool success, CXPITCPCnnSocket*, int) override {
    std::lock_guard<std::mutex> g(mu);
    results.push_back(success);
    threads.push_back(xpthread_selfid());
  }
  std::mutex mu;
  std::vector<bool> results;
  std::vector<std::uint32_t> threads;
};

TEST_F(ConnectorTest, ReverseAnswersRunOnTheTaskThread) {
  ThreadCreater creater;
  ReverseEvents events;
  CXPReverseTCPCnnSocket* socket = nullptr;
  ASSERT_TRUE(runOn(task_, [&] {
    socket = new CXPReverseTCPCnnSocket(&creater, task_);
    socket->SetSink(&events);
    EXPECT_TRUE(socket->Connect("10.1.2.3", 8080, 5000));
  }));
  // The 64-bit address packs the IPv4 address into the low 32 bits and the port, 8080 here, into
  // the bits above them.
  EXPECT_EQ(creater.lastAddress & 0xFFFFFFFFu, xpnet_inet_addr("10.1.2.3"));
  EXPECT_EQ(creater.lastAddress >> 32, 8080u);
  creater.answerFromThread(creater.lastId + 1, 77);  // another id: ignored
  // 77, 78 and 79 are plain marker numbers, not descriptors this test opened. They show which
  // answer got through.
  creater.answerFromThread(creater.lastId, 78);
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard<std::mutex> g(events.mu);
    return !events.results.empty();
  }));
  ASSERT_TRUE(settle(task_));
  {
    // The inner scope drops the lock before the next runOn. Holding it while waiting for the task
    // could block a callback that needs the same mutex.
    std::lock_guard<std::mutex> g(events.mu);
    EXPECT_EQ(events.results, (std::vector<bool>{true}));
    EXPECT_EQ(events.threads, (std::vector<std::uint32_t>{task_->GetThreadId()}));
  }
  std::int64_t fd = -1;
  // Getting 78 back shows that the answer with the wrong id left no trace in the socket.
  ASSERT_TRUE(runOn(task_, [&] { fd = socket->Detach(); }));
  EXPECT_EQ(fd, 78);
  // An answer posted while the socket lived but run after it was destroyed does nothing: the
  // task is busy while the answer is posted, then the socket goes, then the answer runs.
  ASSERT_TRUE(runOn(task_, [&] {
    ASSERT_TRUE(socket->Connect("10.1.2.3", 8080, 5000));
    // This runs inside a task function, so the posted answer cannot run before the function
    // returns, after the delete. The join does not deadlock because the answer is merely posted
    // and does not wait for the task.
    creater.answerFromThread(creater.lastId, 79);
    delete socket;
  }));
  // Destroying the socket cancels the request still open. The first request had been answered, so
  // it adds no entry and the count is one.
  EXPECT_EQ(creater.cancelled.size(), 1u);
  EXPECT_EQ(creater.cancelled[0], creater.lastId);
  ASSERT_TRUE(settle(task_));
  std::lock_guard<std::mutex> g(events.mu);
  // The stale answer has had its turn by now, and the single result is still the one from the
  // first Connect.
  EXPECT_EQ(events.results.size(), 1u);
}

}  // namespace
}  // namespace morvane::av
