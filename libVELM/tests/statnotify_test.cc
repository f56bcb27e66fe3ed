// The statistics notifier and the receive statistics store.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "libVELM/RRStatNotify.h"
#include "libVELM/RecvStatStore.h"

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

}  // namespace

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
