// The command overload checker: command and service entries, expiry at the boundary, case, and
// tips of entries no check has removed yet. Wall time on a manual clock.

#include <gtest/gtest.h>

#include "harl/net/OverLoadChecker.h"
#include "platform/Clock.h"

namespace harl {
namespace {

TEST(OverLoadCheckerTest, EntriesBlockTheirCommandOrServiceUntilTheyExpire) {
  platform::ManualClock clock;
  OverLoadChecker checker(&clock);
  const double now = clock.wallMs() / 1000.0;
  EXPECT_TRUE(checker.canSendCmd("im_open_msg.msg_send"));  // empty lists: everything goes

  checker.overLoadCmdList.emplace_back("IM_OPEN_MSG.msg_send", "busy, try later", now);
  checker.overLoadSvrList.emplace_back("im_open_status", "status busy", now + 10);
  struct Row {
    const char* command;
    bool can;
  } rows[] = {
      {"im_open_msg.msg_send", false},     // the entry's time equals now: still holds
      {"IM_OPEN_MSG.MSG_SEND", false},     // compared in lower case
      {"im_open_msg.msg_recall", true},    // a command entry blocks only that command
      {"im_open_status.stat_reg", false},  // a service entry blocks the whole service
      {"im_open_status", false},          {"other.cmd", true},
  };
  for (const auto& row : rows) EXPECT_EQ(checker.canSendCmd(row.command), row.can) << row.command;
  EXPECT_EQ(checker.getErrTipsForCmd("Im_Open_Status.x"), "status busy");
  EXPECT_EQ(checker.getErrTipsForCmd("nothing.here"), std::nullopt);

  clock.advanceMs(1);
  // Expired but not yet removed: the tip is still there.
  EXPECT_EQ(checker.getErrTipsForCmd("im_open_msg.msg_send"), "busy, try later");
  EXPECT_TRUE(checker.canSendCmd("im_open_msg.msg_send"));
  EXPECT_TRUE(checker.overLoadCmdList.empty());
  EXPECT_EQ(checker.getErrTipsForCmd("im_open_msg.msg_send"), std::nullopt);

  // A holding match removes only the expired entries walked before it.
  checker.overLoadCmdList.emplace_back("a.old", "", now - 5);
  checker.overLoadCmdList.emplace_back("a.hit", "", now + 5);
  checker.overLoadCmdList.emplace_back("a.later", "", now - 5);
  EXPECT_FALSE(checker.canSendCmd("a.hit"));
  ASSERT_EQ(checker.overLoadCmdList.size(), 2u);
  EXPECT_EQ(checker.overLoadCmdList[0].sCmd, "a.hit");
  clock.advanceMs(20'000);
  EXPECT_TRUE(checker.canSendCmd("im_open_status.stat_reg"));
  EXPECT_TRUE(checker.overLoadSvrList.empty());
}

}  // namespace
}  // namespace harl
