// 10,000 asynchronous calls from "sdk_task_default" to an object on "sdk_task_network",
// answered back: every call and every answer arrives in order, on its owner's thread.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "avbase/arch/xpthread.h"
#include "avbase/common/AsynCall.h"
#include "avbase/common/fevent.h"
#include "avbase/common/xptask.h"
#include "avbase/common/xputil.h"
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
    ASSERT_EQ(0,
              fevent_add(xptask_current_event_table(), fds[0], 2, 2, onReadable, nullptr, nullptr));
  }));
  for (int round = 1; round <= 3; ++round) {
    ASSERT_EQ(1, ::write(fds[1], "x", 1));
    ASSERT_TRUE(
        avbase_test::waitFor([&] { return reads.load() == round; }, std::chrono::seconds(60)))
        << "round " << round;
    // A post while the loop waits on the socket.
    ASSERT_TRUE(avbase_test::runOn(io, [] {}));
  }
  ASSERT_TRUE(
      avbase_test::runOn(io, [&] { fevent_remove_bits(xptask_current_event_table(), fds[0], 2); }));
  io->Stop();
  io->Release();
  ::close(fds[0]);
  ::close(fds[1]);
}

// The times a thread of this process went to sleep (each is one wake-up when it ran again).
long SleepsOf(int tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  }
  return -1;
}

// A task thread with a 1 ms interval and a task due in 400 ms, on the real clock: it sleeps
// until the task is due (a thread that looked every interval would wake some 400 times), runs
// it not early and on time, and an I/O task serves a socket's data the moment it arrives in the
// middle of that sleep, then sleeps on until the task is due.
TEST(TaskEndToEnd, IdleTaskSleepsUntilItsNextDueTaskOrData) {
  for (const bool io : {false, true}) {
    SCOPED_TRACE(io ? "CXPTaskIO with a socket" : "CXPTaskBase");
    int fds[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0, fds));
    CXPTaskBase* task = io ? new CXPTaskIO("sleepy_io", 1, 1) : new CXPTaskBase("sleepy", 1, 1);
    ASSERT_TRUE(task->Start());
    static std::atomic<std::uint64_t> readAt{0};
    readAt = 0;
    auto onReadable = [](fevent_table*, std::int64_t fd, std::int32_t bits, void*) {
      char buf[16];
      if ((bits & 2) && ::read(static_cast<int>(fd), buf, sizeof buf) > 0) {
        readAt = xp_gettickcount();
      }
    };
    int tid = 0;
    std::atomic<std::uint64_t> firedAt{0};
    std::uint64_t due = 0;
    ASSERT_TRUE(avbase_test::runOn(task, [&] {
      tid = static_cast<int>(::gettid());
      if (io) {
        ASSERT_EQ(0, fevent_add(xptask_current_event_table(), fds[0], 2, 2, onReadable, nullptr,
                                nullptr));
      }
      due = xp_gettickcount() + 400;
      xptask_push_delay(avbase_test::MakeCall([&] {
                          firedAt = xp_gettickcount();
                          return 0;
                        }),
                        400, 0);
    }));
    // Let the post's own wake-up pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const long before = SleepsOf(tid);
    if (io) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const std::uint64_t sent = xp_gettickcount();
      ASSERT_EQ(1, ::send(fds[1], "x", 1, 0));
      ASSERT_TRUE(avbase_test::waitFor([&] { return readAt.load() != 0; }));
      EXPECT_LT(readAt.load() - sent, 100u);
    }
    ASSERT_TRUE(avbase_test::waitFor([&] { return firedAt.load() != 0; }));
    const long sleeps = SleepsOf(tid) - before;
    EXPECT_GE(firedAt.load(), due);
    EXPECT_LT(firedAt.load() - due, 100u);
    // The task's fire, the datagram, and a little slack for a loaded machine.
    EXPECT_LE(sleeps, 10) << "the thread woke without work to do";
    if (io) {
      ASSERT_TRUE(avbase_test::runOn(
          task, [&] { fevent_remove_bits(xptask_current_event_table(), fds[0], 2); }));
    }
    task->Stop();
    task->Release();
    ::close(fds[0]);
    ::close(fds[1]);
  }
}

}  // namespace
}  // namespace morvane::av
