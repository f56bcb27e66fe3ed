// The demo class on the stand-in: the teacher's script (parsing, the committed file, playback to
// a joining student) and what a joining student gets of the class's earlier messages.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "platform/Paths.h"
#include "tests/peer/detail/ProtoWire.h"
#include "tests/peer/live/TeacherScript.h"
#include "tests/peer/sso/SsoCommandRouter.h"

namespace {

// A line is sender, channel and text, separated by tabs. Comments and blank lines yield no entry,
// and both LF and CRLF endings are accepted.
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
      // The error must name the line, so that whoever edits a script can find the mistake.
      EXPECT_NE(error.find("line "), std::string::npos);
    }
  }
  std::vector<peer::live::ScriptLine> lines;
  std::string error;
  // The second argument replaces every {api} in the text, not just the first.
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
  // A placeholder left in a line would reach the students as plain text.
  for (const auto& line : lines) EXPECT_EQ(line.text.find("{api}"), std::string::npos);
}

TEST(TeacherScript, PlaysToEachStudentWhoJoins) {
  peer::sso::SsoPeerAccounts accounts;
  peer::sso::SsoCommandRouter router(accounts, [] { return std::int64_t{0}; });
  peer::group::GroupPeer groups(router);
  std::mutex mu;
  std::vector<std::string> delivered;
  // The callback runs while the test thread sleeps and polls, so the list of recipients needs the
  // lock.
  peer::im::MessagingPeer messaging(groups, [&](const std::string& account, const std::string&) {
    std::lock_guard<std::mutex> lock(mu);
    delivered.push_back(account);
  });
  groups.AddUser("t1", 5550001);
  groups.AddUser("stu", 1001);
  peer::group::GroupPeer::Group cls;
  cls.type = "AVChatRoom";
  // Members are keyed by the number given to AddUser, not by the account name. The student is a
  // known user but not yet a member.
  cls.members[5550001] = {};
  groups.PutGroup("1234", cls);
  // "nobody" was never added as a user, so its line is skipped and not counted: three lines give a
  // sent() of 2.
  std::vector<peer::live::ScriptLine> lines = {
      {"t1", true, "hello"}, {"t1", false, "psst"}, {"nobody", true, "skipped"}};
  // The group "absent" is never created; the player has to carry on with the other one.
  peer::live::TeacherScriptPlayer player(groups, messaging, lines, {"1234", "absent"},
                                         std::chrono::milliseconds(1));
  player.start();
  // Long against the 1 ms given to the player, so a script that did not wait for a student would
  // have been sent by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(player.sent(), 0) << "nobody joined yet";
  cls.members[1001] = {};
  // Putting the group again under the same id hands over the new membership, which is what sets
  // the script going.
  groups.PutGroup("1234", cls);
  // Waits up to 5 seconds, 500 rounds of 10 ms, but stops as soon as both lines are out.
  for (int i = 0; i < 500 && player.sent() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Leaves time for a surplus line to go out, which the exact count would then reveal.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(player.sent(), 2);
  std::lock_guard<std::mutex> lock(mu);
  // The group line to both members, the one-to-one line to the student.
  EXPECT_EQ(delivered, (std::vector<std::string>{"stu", "t1", "stu"}));
}

// A class whose teacher is a program of its own: the assistant's lines follow the teacher's line
// they follow in the script, in the class group only, and only after the teacher's group lines.
TEST(TeacherScript, TheAssistantSpeaksAfterTheTeachersLine) {
  peer::sso::SsoPeerAccounts accounts;
  peer::sso::SsoCommandRouter router(accounts, [] { return std::int64_t{0}; });
  peer::group::GroupPeer groups(router);
  peer::im::MessagingPeer messaging(groups, [](const std::string&, const std::string&) {});
  groups.AddUser("t1", 5550001);
  groups.AddUser("a1", 5550002);
  groups.AddUser("stu", 1001);
  peer::group::GroupPeer::Group cls;
  cls.type = "AVChatRoom";
  cls.members[5550001] = {};
  cls.members[5550002] = {};
  cls.members[1001] = {};
  groups.PutGroup("1000201", cls);
  // The second class has the same members, so a line wrongly said there would reach the student
  // and be counted.
  groups.PutGroup("1234", cls);
  // The first "page" is followed by two assistant lines, up to the teacher's "mic". The line after
  // "mic" follows a one-to-one line and is not said, "later" belongs to the second "page", and
  // nothing follows "read".
  const std::vector<peer::live::ScriptLine> lines = {{"t1", true, "page"},
                                                     {"a1", true, "open your microphones"},
                                                     {"a1", true, "now"},
                                                     {"t1", false, "mic"},
                                                     {"a1", true, "after a one-to-one line"},
                                                     {"t1", true, "page"},
                                                     {"a1", true, "later"},
                                                     {"t1", true, "read"}};
  peer::live::ScriptFollower follower(messaging, lines, "t1", "1000201");
  // The lines the student got.
  const auto said = [&] {
    // A group line is relayed once to each receiving member, so counting one student's copies
    // gives the number of lines.
    size_t n = 0;
    for (const auto& r : messaging.relayed()) n += r.account == "stu";
    return n;
  };
  struct Row {
    const char* what;
    std::string group, from, text;
    size_t lines;
  } rows[] = {
      {"the teacher's line with followers", "1000201", "t1", "page", 2},
      {"a line nobody follows", "1000201", "t1", "read", 0},
      {"another class", "1234", "t1", "page", 0},
      {"another sender", "1000201", "stu", "page", 0},
  };
  for (const Row& r : rows) {
    // relayed() keeps growing over the rows, so each row is judged by the difference. The count is
    // taken right after OnSent, so the lines must be out by the time it returns.
    const size_t before = said();
    follower.OnSent(r.group, r.from, {r.text});
    EXPECT_EQ(said() - before, r.lines) << r.what;
  }
  // Counts lines, not recipients, and just the first row produced any: two.
  EXPECT_EQ(follower.sent(), 2);
}

TEST(TeacherScript, TheOpeningIsMarkedOffFromTheTeaching) {
  std::vector<peer::live::ScriptLine> lines;
  std::string error;
  ASSERT_TRUE(peer::live::ParseTeacherScript(
      "t1\tgroup\thello\n# note\n[teaching]\r\nt1\tgroup\tpage\nt1\tc2c\tmic\n", "x", &lines,
      &error))
      << error;
  // Neither the comment nor the [teaching] mark becomes a line. The mark ends in CRLF while the
  // other lines end in LF, so it must be recognised with either ending.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].opening);
  EXPECT_FALSE(lines[1].opening);
  EXPECT_FALSE(lines[2].opening);
  // Starts from an empty list, so that lines[0] surely comes from this parse.
  lines.clear();
  ASSERT_TRUE(peer::live::ParseTeacherScript("t1\tgroup\ta\nt1\tgroup\tb\n", "x", &lines, &error));
  EXPECT_FALSE(lines[0].opening) << "without the mark everything is teaching";

  // The committed lesson opens once and never ends the class by itself.
  std::string content;
  ASSERT_TRUE(platform::Paths::readFile(peer::live::teacherScriptFile(), &content));
  lines.clear();
  ASSERT_TRUE(peer::live::ParseTeacherScript(content, "https://api", &lines, &error)) << error;
  ASSERT_TRUE(lines.front().opening);
  EXPECT_FALSE(lines.back().opening);
  for (const auto& line : lines) {
    EXPECT_EQ(line.text.find("LiveCommand_ClassIsOver"), std::string::npos);
  }
}

// A member's first poll of a long-polled class group brings the group's latest messages, not
// its whole past; later polls continue from their cursor; the group keeps a bounded queue.
TEST(TeacherScript, AJoiningStudentGetsTheClasssLatestMessagesOnly) {
  using peer::detail::BytesField;
  using peer::detail::VarintField;
  peer::sso::SsoPeerAccounts accounts;
  peer::sso::SsoCommandRouter router(accounts, [] { return std::int64_t{0}; });
  peer::group::GroupPeer groups(router);
  peer::im::MessagingPeer messaging(groups, [](const std::string&, const std::string&) {});
  groups.AddUser("t1", 5550001);
  peer::group::GroupPeer::Group cls;
  cls.type = "AVChatRoom";
  // Polls name the group by this key, not by its id; it is what field 1 of the request below
  // carries.
  cls.longPollingKey = "LPK";
  cls.members[5550001] = {};
  groups.PutGroup("1234", cls);
  const auto send = [&](int n) {
    // ASSERT leaves the lambda alone, so a failed send ends this batch and is reported, while the
    // test goes on.
    for (int i = 0; i < n; ++i) ASSERT_TRUE(messaging.SendGroupText("1234", "t1", "line"));
  };
  // (messages in the answer, next cursor)
  const auto poll = [&](std::uint32_t cursor) {
    const std::string body = BytesField(1, "LPK") + VarintField(2, cursor) + VarintField(3, 5);
    const auto reply = messaging.OnPoll("stu", body, {});
    peer::detail::ProtoReader reader(reply.body);
    std::pair<int, std::uint64_t> out{0, 0};
    std::uint32_t n = 0;
    int type = 0;
    std::uint64_t v = 0;
    std::string b;
    // In the answer each occurrence of field 2 is one message and field 5 is the next cursor.
    // Other fields are passed over, and the loop also ends if a field cannot be read.
    while (!reader.done() && reader.field(&n, &type, &v, &b)) {
      if (n == 2) ++out.first;
      if (n == 5) out.second = v;
    }
    return out;
  };
  send(12);
  EXPECT_EQ(poll(0), std::make_pair(12, std::uint64_t{12})) << "a short past comes whole";
  // 12 + 40 makes 52 messages. A poll from 0 now brings the latest kJoinHistory of them, yet its
  // cursor is 52, so the older ones are not offered again.
  send(40);
  EXPECT_EQ(poll(0), std::make_pair(static_cast<int>(peer::im::MessagingPeer::kJoinHistory),
                                    std::uint64_t{52}));
  // Cursor 50 means everything up to message 50 has been seen, which leaves 51 and 52.
  EXPECT_EQ(poll(50), std::make_pair(2, std::uint64_t{52}));
  // Numbering goes on when old messages leave the queue: 52 + 300 gives 352, however few are kept.
  // Cursor 3 points at messages long gone, and as it is not a first poll, the answer is the whole
  // kept queue and not the shorter join history.
  send(300);
  EXPECT_EQ(messaging.queuedForPolling("1234"), peer::im::MessagingPeer::kPollQueueKeep);
  EXPECT_EQ(poll(3), std::make_pair(static_cast<int>(peer::im::MessagingPeer::kPollQueueKeep),
                                    std::uint64_t{352}))
      << "a cursor behind the queue gets what is kept";
}

}  // namespace
