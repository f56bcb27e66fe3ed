// The statistics notifier and the receive statistics store.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "libVELM/RRStatNotify.h"
#include "libVELM/RecvStatStore.h"
#include "libVELM/StatServ.h"

using namespace VELM_AACLIB_SDK;

namespace {

struct StatNotifySeen {
  int event = 0;
  std::int64_t a = 0, b = 0;
};

int StatNotifyHandler(void* user, int event, std::int64_t* a, std::int64_t* b) {
  auto* seen = static_cast<StatNotifySeen*>(user);
  seen->event = event;
  seen->a = *a;
  seen->b = *b;
  return 7;
}

RecvJitterStat StatRecord(std::uint32_t low, std::int32_t target) {
  RecvJitterStat r;
  r.uinLow = low;
  r.targetMs = target;
  return r;
}

class StatServFiller final : public CStatServHandler {
 public:
  int FillStat(std::uint8_t* record) override {
    std::memset(record, 0x5A, kStatServRecordBytes);
    ++calls;
    return 0;
  }
  std::atomic<int> calls{0};
};

// A UDP socket bound to a free port of 127.0.0.1, its address in `addr`; -1 on failure.
int boundLoopbackUdp(sockaddr_in* addr) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  *addr = sockaddr_in{};
  addr->sin_family = AF_INET;
  addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof *addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(addr), sizeof *addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(addr), &len) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TEST(StatServ, StoppedServerStartsNothingAndAnsweringServerReplies) {
  { CStatServ idle; }  // built and destroyed without a thread, as the engine does

  sockaddr_in addr{};
  const int fd = boundLoopbackUdp(&addr);
  ASSERT_GE(fd, 0);

  StatServFiller filler;
  const int client = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(client, 0);
  timeval tv{10, 0};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  {
    CStatServ server;
    server.SetHandlerForTesting(&filler);
    server.SetSocketForTesting(new std::int32_t(fd));
    server.SetStopped(false);
    ASSERT_EQ(server.CreateThread(), 0);
    const char request[4] = {1, 2, 3, 4};
    ASSERT_EQ(
        sendto(client, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr),
        4);
    std::vector<std::uint8_t> reply(4096);
    const ssize_t got = recv(client, reply.data(), reply.size(), 0);
    EXPECT_EQ(got, kStatServRecordBytes);
    EXPECT_EQ(reply[0], 0x5A);
  }  // the destructor shuts the socket down, which ends the waiting receive
  EXPECT_EQ(filler.calls.load(), 1);
  close(client);
}

// The destroying thread used to clear the socket cell and close the descriptor while the worker
// still read the cell and waited in a receive on that number. Each round destroys a server whose
// worker has just answered and gone back to its receive; the worker must end on its own socket,
// which closes only after the join.
TEST(StatServ, DestroyingAServerWhoseWorkerWaitsInAReceiveEndsItCleanlyEveryTime) {
  StatServFiller filler;
  const int client = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(client, 0);
  timeval tv{10, 0};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  constexpr int kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    sockaddr_in addr{};
    const int fd = boundLoopbackUdp(&addr);
    ASSERT_GE(fd, 0);
    {
      CStatServ server;
      server.SetHandlerForTesting(&filler);
      server.SetSocketForTesting(new std::int32_t(fd));
      server.SetStopped(false);
      ASSERT_EQ(server.CreateThread(), 0);
      const char request[1] = {7};
      ASSERT_EQ(sendto(client, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&addr),
                       sizeof addr),
                1);
      std::vector<std::uint8_t> reply(4096);
      ASSERT_EQ(recv(client, reply.data(), reply.size(), 0), kStatServRecordBytes);
      // The worker is on its way back into recvfrom (or already there) when the server goes.
    }
    // The server closed its descriptor once the worker had ended.
    errno = 0;
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
  }
  EXPECT_EQ(filler.calls.load(), kRounds);
  close(client);
}

TEST(StatNotify, AnswersMinusOneUntilBothHandlerPartsAreSetThenPassesTheArguments) {
  CRRStatNotify notify;
  EXPECT_EQ(notify.Notify(3004, 1, 2), -1);
  StatNotifySeen seen;
  notify.SetHandler(&seen, nullptr);
  EXPECT_EQ(notify.Notify(3004, 1, 2), -1);
  notify.SetHandler(nullptr, &StatNotifyHandler);
  EXPECT_EQ(notify.Notify(3004, 1, 2), -1);
  notify.SetHandler(&seen, &StatNotifyHandler);
  EXPECT_EQ(notify.Notify(3004, 0x123456789LL, -5), 7);
  EXPECT_EQ(seen.event, 3004);
  EXPECT_EQ(seen.a, 0x123456789LL);
  EXPECT_EQ(seen.b, -5);
}

TEST(RecvStatStore, CopyListBoundsTheCopyAndReportsHowManyWereCopied) {
  CRecvStatStore store;
  store.Update(StatRecord(1, 100));
  store.Update(StatRecord(2, 200));
  store.Update(StatRecord(3, 300));
  store.Update(StatRecord(2, 250));  // the same user replaces its record
  std::int32_t count = 0;
  store.GetCount(&count);
  EXPECT_EQ(count, 3);

  std::vector<RecvJitterStat> out(10);
  std::int32_t n = 10;
  store.CopyList(out.data(), &n);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(out[0].uinLow, 1u);
  EXPECT_EQ(out[1].targetMs, 250);
  EXPECT_EQ(out[2].uinLow, 3u);

  n = 2;
  RecvJitterStat two[2];
  store.CopyList(two, &n);
  EXPECT_EQ(n, 2);
  n = -1;
  store.CopyList(out.data(), &n);
  EXPECT_EQ(n, 0);

  store.Remove(1, 0);
  store.GetCount(&count);
  EXPECT_EQ(count, 2);
  store.Clear();
  store.GetCount(&count);
  EXPECT_EQ(count, 0);
}
