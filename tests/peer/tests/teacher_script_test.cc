// The demo teacher's script: parsing, the committed file, and playback to a joining student.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "platform/Paths.h"
#include "tests/peer/live/TeacherScript.h"
#include "tests/peer/sso/SsoCommandRouter.h"

namespace {

TEST(TeacherScript, ParsesLinesAndRefusesMalformedOnes) {
  struct Row {
    const char* what;
    std::string content;
    bool ok;
    size_t lines;
  };
  const std::vector<Row> rows = {
      {"comment and blank", "# lesson\n\nt1\tgroup\thello\n", true, 1},
      {"both channels, CRLF", "t1\tgroup\ta\r\nt1\tc2c\tb\r\n", true, 2},
      {"missing text", "t1\tgroup\n", false, 0},
      {"unknown channel", "t1\tbroadcast\thi\n", false, 0},
      {"empty sender", "\tgroup\thi\n", false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<peer::live::ScriptLine> lines;
    std::string error;
    EXPECT_EQ(peer::live::ParseTeacherScript(row.content, "https://api", &lines, &error), row.ok);
    if (row.ok) {
      EXPECT_EQ(lines.size(), row.lines);
    } else {
      EXPECT_NE(error.find("line "), std::string::npos);
    }
  }
  std::vector<peer::live::ScriptLine> lines;
  std::string error;
  ASSERT_TRUE(peer::live::ParseTeacherScript("t1\tc2c\t{api}/a.png|{api}/b.png\n", "https://x",
                                             &lines, &error));
  EXPECT_EQ(lines[0].text, "https://x/a.png|https://x/b.png");
  EXPECT_FALSE(lines[0].group);
}

TEST(TeacherScript, TheCommittedLessonParses) {
  std::string content, error;
  ASSERT_TRUE(platform::Paths::readFile(peer::live::teacherScriptFile(), &content));
  std::vector<peer::live::ScriptLine> lines;
  ASSERT_TRUE(peer::live::ParseTeacherScript(content, "https://api", &lines, &error)) << error;
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) EXPECT_EQ(line.text.find("{api}"), std::string::npos);
}

TEST(TeacherScript, PlaysToEachStudentWhoJoins) {
  peer::sso::SsoPeerAccounts accounts;
  peer::sso::SsoCommandRouter router(accounts, [] { return std::int64_t{0}; });
  peer::group::GroupPeer groups(router);
  std::mutex mu;
  std::vector<std::string> delivered;
  peer::im::MessagingPeer messaging(groups, [&](const std::string& account, const std::string&) {
    std::lock_guard<std::mutex> lock(mu);
    delivered.push_back(account);
  });
  groups.AddUser("t1", 5550001);
  groups.AddUser("stu", 1001);
  peer::group::GroupPeer::Group cls;
  cls.type = "AVChatRoom";
  cls.members[5550001] = {};
  groups.PutGroup("1234", cls);
  std::vector<peer::live::ScriptLine> lines = {{"t1", true, "hello"}, {"t1", false, "psst"},
                                               {"nobody", true, "skipped"}};
  peer::live::TeacherScriptPlayer player(groups, messaging, lines, {"1234", "absent"},
                                         std::chrono::milliseconds(1));
  player.start();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(player.sent(), 0) << "nobody joined yet";
  cls.members[1001] = {};
  groups.PutGroup("1234", cls);
  for (int i = 0; i < 500 && player.sent() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(player.sent(), 2);
  std::lock_guard<std::mutex> lock(mu);
  // The group line to both members, the one-to-one line to the student.
  EXPECT_EQ(delivered, (std::vector<std::string>{"stu", "t1", "stu"}));
}

}  // namespace
