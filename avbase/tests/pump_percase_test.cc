// The descriptor event table on socketpairs, driven pass by pass on the test thread. Time-outs
// run on a manual process clock.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "avbase/common/fevent.h"
#include "avbase/common/xptask.h"
#include "avbase/tests/test_support.h"
#include "platform/Clock.h"

namespace morvane::av {
namespace {

struct Seen {
  std::vector<std::pair<std::int64_t, std::int32_t>> fires;
  std::vector<std::int64_t> releases;
};

void onFire(fevent_table*, std::int64_t fd, std::int32_t bits, void* user) {
  static_cast<Seen*>(user)->fires.emplace_back(fd, bits);
}

void onRelease(fevent_table*, std::int64_t fd, void* user) {
  static_cast<Seen*>(user)->releases.push_back(fd);
}

class PumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Clock::setProcessClockForTesting(&clock_);
    table_ = fevent_table_create();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair_), 0);
  }
  void TearDown() override {
    fevent_table_destroy(table_);
    for (int fd : pair_) {
      if (fd >= 0) close(fd);
    }
    platform::Clock::setProcessClockForTesting(nullptr);
  }

  platform::ManualClock clock_;
  fevent_table* table_ = nullptr;
  int pair_[2] = {-1, -1};
  Seen seen_;
};

using Fires = std::vector<std::pair<std::int64_t, std::int32_t>>;

TEST_F(PumpTest, OneShotWritableFiresOnce) {
  ASSERT_EQ(fevent_add(table_, pair_[0], 4, 0, onFire, &seen_, onRelease), 0);
  EXPECT_EQ(fevent_dispatch(table_), 1);
  EXPECT_EQ(seen_.fires, (Fires{{pair_[0], 4}}));
  EXPECT_EQ(seen_.releases, (std::vector<std::int64_t>{pair_[0]}));
  EXPECT_FALSE(fevent_exists(table_, pair_[0]));
  EXPECT_EQ(fevent_dispatch(table_), 0);
}

TEST_F(PumpTest, PersistentReadableFiresWhileDataWaits) {
  ASSERT_EQ(fevent_add(table_, pair_[0], 2, 2, onFire, &seen_, onRelease), 0);
  EXPECT_EQ(fevent_dispatch(table_), 0);  // nothing to read yet
  ASSERT_EQ(write(pair_[1], "x", 1), 1);
  EXPECT_EQ(fevent_dispatch(table_), 1);
  EXPECT_EQ(fevent_dispatch(table_), 1);
  char c;
  ASSERT_EQ(read(pair_[0], &c, 1), 1);
  EXPECT_EQ(fevent_dispatch(table_), 0);
  EXPECT_EQ(seen_.fires, (Fires{{pair_[0], 2}, {pair_[0], 2}}));
  EXPECT_TRUE(seen_.releases.empty());
  EXPECT_EQ(fevent_remove_bits(table_, pair_[0], 2), 0);
  EXPECT_EQ(seen_.releases, (std::vector<std::int64_t>{pair_[0]}));
  EXPECT_EQ(fevent_remove_bits(table_, pair_[0], 2), EBADF);
  EXPECT_EQ(fevent_add_bits(table_, pair_[0], 2), EBADF);
}

TEST_F(PumpTest, AddOnceWithATimeoutFiresOneAndReleases) {
  ASSERT_EQ(fevent_add_once(table_, pair_[0], 2, onFire, &seen_, 500, onRelease), 0);
  EXPECT_EQ(fevent_dispatch(table_), 0);
  clock_.advanceMs(499);
  EXPECT_EQ(fevent_dispatch(table_), 0);
  clock_.advanceMs(1);
  EXPECT_EQ(fevent_dispatch(table_), 1);
  EXPECT_EQ(seen_.fires, (Fires{{pair_[0], 1}}));
  EXPECT_EQ(seen_.releases, (std::vector<std::int64_t>{pair_[0]}));
  EXPECT_FALSE(fevent_exists(table_, pair_[0]));
}

TEST_F(PumpTest, DescriptorClosedBehindThePumpFiresErrorAndGoes) {
  ASSERT_EQ(fevent_add(table_, pair_[0], 2, 2, onFire, &seen_, onRelease), 0);
  ASSERT_EQ(fevent_add(table_, pair_[1], 2, 2, onFire, &seen_, onRelease), 0);
  const int closed = pair_[0];
  close(pair_[0]);
  pair_[0] = -1;
  EXPECT_GE(fevent_dispatch(table_), 1);
  ASSERT_FALSE(seen_.fires.empty());
  EXPECT_EQ(seen_.fires[0], (std::pair<std::int64_t, std::int32_t>{closed, 8}));
  EXPECT_FALSE(fevent_exists(table_, closed));
  EXPECT_TRUE(fevent_exists(table_, pair_[1]));
}

TEST_F(PumpTest, RegistrationErrors) {
  EXPECT_EQ(fevent_add(table_, pair_[0], 0, 0, onFire, &seen_, onRelease), EINVAL);
  EXPECT_EQ(fevent_add_once(table_, pair_[0], 0, onFire, &seen_, 0, onRelease), EINVAL);
  EXPECT_EQ(fevent_add(table_, -3, 2, 0, onFire, &seen_, onRelease), EINVAL);
  ASSERT_EQ(fevent_add(table_, pair_[0], 2, 0, onFire, &seen_, onRelease), 0);
  EXPECT_EQ(fevent_add(table_, pair_[0], 4, 0, onFire, &seen_, onRelease), EEXIST);
  std::vector<int> dups;
  for (int i = 1; i < kFEventMaxEntries; ++i) {
    dups.push_back(dup(pair_[1]));
    ASSERT_EQ(fevent_add(table_, dups.back(), 2, 0, onFire, &seen_, onRelease), 0) << i;
  }
  dups.push_back(dup(pair_[1]));
  EXPECT_EQ(fevent_add(table_, dups.back(), 2, 0, onFire, &seen_, onRelease), ENOMEM);
  for (int fd : dups) close(fd);
}

TEST_F(PumpTest, HighDescriptorIsWatched) {
  rlimit lim{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (lim.rlim_cur <= 1500) {
    if (lim.rlim_max <= 1500) GTEST_SKIP() << "descriptor limit below 1501";
    lim.rlim_cur = 1501;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
  }
  ASSERT_EQ(dup2(pair_[0], 1500), 1500);
  ASSERT_EQ(fevent_add(table_, 1500, 2, 0, onFire, &seen_, onRelease), 0);
  ASSERT_EQ(write(pair_[1], "y", 1), 1);
  EXPECT_EQ(fevent_dispatch(table_), 1);
  EXPECT_EQ(seen_.fires, (Fires{{1500, 2}}));
  close(1500);
}

// The class form: member handlers on counted targets, released with their registration.
struct PumpTarget : CRefCountSafe {
  void OnEvent(fevent_table*, std::int64_t, std::int32_t bits) { last = bits; }
  std::int32_t last = 0;
};

TEST_F(PumpTest, ClassFormHoldsItsTargetsWhileRegistered) {
  auto* target = new PumpTarget;
  {
    CFEventPump pump;
    ASSERT_TRUE(pump.Add(pair_[0], 4, 0, target, &PumpTarget::OnEvent));
    ASSERT_TRUE(pump.AddOnce(pair_[1], 2, target, &PumpTarget::OnEvent, 100));
    EXPECT_EQ(target->GetRefCountForTesting(), 3);
    EXPECT_EQ(pump.Dispatch(), 1);
    EXPECT_EQ(target->last, 4);
    EXPECT_EQ(target->GetRefCountForTesting(), 2);
    EXPECT_FALSE(pump.Add(pair_[1], 2, 0, target, &PumpTarget::OnEvent));  // already there
    EXPECT_EQ(target->GetRefCountForTesting(), 2);
  }
  EXPECT_EQ(target->GetRefCountForTesting(), 1);  // the pump released what it still held
  target->Release();
}

}  // namespace
}  // namespace morvane::av
