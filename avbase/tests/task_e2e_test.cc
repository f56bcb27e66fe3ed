// 10,000 asynchronous calls from "sdk_task_default" to an object on "sdk_task_network",
// answered back: every call and every answer arrives in order, on its owner's thread.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "avbase/arch/xpthread.h"
#include "avbase/common/AsynCall.h"
#include "avbase/common/fevent.h"
#include "avbase/common/xptask.h"
#include "avbase/tests/test_support.h"

namespace morvane::av {
namespace {

constexpr int kCalls = 10000;

class Server : public CAsynCall {
 public:
  explicit Server(CXPTaskBase* task) : task_(task) {}
  ~Server() override { DetachAsynCalls(); }
  // Called from any thread; runs on the network task and answers through `answer`.
  void Request(int n, std::function<void(int)> answer) {
    PostAsynCall(task_, "Request", [this, n, answer] {
      if (xpthread_selfid() != task_->GetThreadId()) wrongThread = true;
      if (n != expected++) outOfOrder = true;
      answer(n * 2);
    });
  }
  std::atomic<bool> wrongThread{false};
  std::atomic<bool> outOfOrder{false};

 private:
  CXPTaskBase* task_;
  int expected = 0;  // network task only
};

class Client : public CAsynCall {
 public:
  explicit Client(CXPTaskBase* task) : task_(task) {}
  ~Client() override { DetachAsynCalls(); }
  void OnAnswer(int value) {
    PostAsynCall(task_, "OnAnswer", [this, value] {
      if (xpthread_selfid() != task_->GetThreadId()) wrongThread = true;
      if (value != 2 * answers) outOfOrder = true;
      ++answers;
    });
  }
  std::atomic<int> answers{0};
  std::atomic<bool> wrongThread{false};
  std::atomic<bool> outOfOrder{false};

 private:
  CXPTaskBase* task_;
};

TEST(TaskEndToEnd, TenThousandCallsAnsweredInOrderOnTheirThreads) {
  auto* network = new CXPTaskIO("sdk_task_network", 1, 1);
  auto* defaultTask = new CXPTaskBase("sdk_task_default", 10, 1);
  ASSERT_TRUE(network->Start());
  ASSERT_TRUE(defaultTask->Start());
  {
    Server server(network);
    Client client(defaultTask);
    ASSERT_TRUE(avbase_test::runOn(defaultTask, [&] {
      for (int i = 0; i < kCalls; ++i) {
        server.Request(i, [&client](int v) { client.OnAnswer(v); });
      }
    }));
    ASSERT_TRUE(avbase_test::waitFor([&] { return client.answers.load() == kCalls; },
                                     std::chrono::seconds(60)));
    EXPECT_FALSE(server.wrongThread.load());
    EXPECT_FALSE(server.outOfOrder.load());
    EXPECT_FALSE(client.wrongThread.load());
    EXPECT_FALSE(client.outOfOrder.load());
    network->Stop();
    defaultTask->Stop();
  }
  network->Release();
  defaultTask->Release();
}

// An I/O task whose idle interval is ten minutes, watching one end of a socket pair: data on the
// socket and a post each end its idle wait at once (the wait is one poll over both), where a
// wait that only listened for posts would read the socket ten minutes late.
TEST(TaskEndToEnd, IdleIoTaskWakesForSocketDataAndPosts) {
  int fds[2];
  ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds));
  auto* io = new CXPTaskIO("sdk_task_idle_io", 600000, 1);
  ASSERT_TRUE(io->Start());
  static std::atomic<int> reads{0};
  reads = 0;
  auto onReadable = [](fevent_table*, std::int64_t fd, std::int32_t bits, void*) {
    char buf[16];
    if ((bits & 2) && ::read(static_cast<int>(fd), buf, sizeof buf) > 0) ++reads;
  };
  ASSERT_TRUE(avbase_test::runOn(io, [&] {
    ASSERT_EQ(0, fevent_add(xptask_current_event_table(), fds[0], 2, 2, onReadable, nullptr,
                            nullptr));
  }));
  for (int round = 1; round <= 3; ++round) {
    ASSERT_EQ(1, ::write(fds[1], "x", 1));
    ASSERT_TRUE(avbase_test::waitFor([&] { return reads.load() == round; },
                                     std::chrono::seconds(60)))
        << "round " << round;
    // A post while the loop waits on the socket.
    ASSERT_TRUE(avbase_test::runOn(io, [] {}));
  }
  ASSERT_TRUE(avbase_test::runOn(
      io, [&] { fevent_remove_bits(xptask_current_event_table(), fds[0], 2); }));
  io->Stop();
  io->Release();
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace morvane::av
