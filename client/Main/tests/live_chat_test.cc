// The chat and the panels: line forms, the bounded log, sending as typed, the answer and pen
// panels, and the student's strokes reaching the group.

#include <gtest/gtest.h>

#include "client/Main/tests/LiveTestRig.h"

namespace lantrel {
namespace {

using fakes::LiveRig;
using Conv = LiveMessage::Conversation;

// Names are looked up in order: the teachers named by ClassTeacher, then the student list, and a
// sender found in neither gets a bare line. A teacher who is known but has an empty name still
// gets the separator, so "hi" from t1 becomes ": hi", while "who?" from 99999 has no prefix.
TEST(LiveChatTest, LineForms) {
  LiveRig rig;
  rig.openJoined();
  // The classmate row needs the student list, which arrives some time after the join.
  ASSERT_TRUE(rig.h.runUntil([&] { return rig.live->studentInfoDic().has_value(); }));
  rig.fromTeacher("LiveCommand_ClassTeacher_t1||p|a1|李助教|q");
  struct Row {
    const char* sender;
    const char* text;
    const char* line;
  } rows[] = {
      {"a1", "a b  c", "李助教: a b  c"},      // teacher names first, typed text kept
      {"t1", "hi", ": hi"},                    // an empty teacher name
      {"20002", "hello", "Lucy: hello"},       // a classmate
      {"99999", "who?", "who?"},               // anyone else
      {"t1", "LiveCommand_Nothing", nullptr},  // commands never become lines
  };
  for (const Row& r : rows) {
    // Emptied from outside the window, so each row's exact comparison also shows that no newline
    // is put before a first line.
    rig.log->chat.clear();
    rig.deliver({LiveRig::message(r.sender, Conv::kGroup, *rig.port().groupId, r.text)});
    EXPECT_EQ(rig.log->chat, r.line ? r.line : "") << r.text;  // no blank line before it
  }
}

TEST(LiveChatTest, ReceivedLinesKeepTheTypedText) {
  LiveRig rig;
  rig.openJoined();
  rig.log->message = "half typed";
  rig.deliver({LiveRig::message("x", Conv::kGroup, *rig.port().groupId, "hi")});
  EXPECT_EQ(rig.log->message, "half typed");
}

// The typed text leaves the field only when it was sent or was nothing but spaces. A failed send
// keeps it there for another try and adds no line to the log.
TEST(LiveChatTest, SendingAsTyped) {
  LiveRig rig;
  rig.openJoined();
  rig.log->message = "hello world";
  rig.live->onSendMessage();
  rig.h.settle();
  EXPECT_EQ(rig.port().sentGroup.back(), "hello world");
  EXPECT_EQ(rig.log->chat, "我: hello world");
  EXPECT_EQ(rig.log->message, "");

  // Three spaces are cleared from the field without a call to the port, so the count of group
  // messages stays the same.
  const size_t sent = rig.port().sentGroup.size();
  rig.log->message = "   ";
  rig.live->onSendMessage();
  rig.h.settle();
  EXPECT_EQ(rig.port().sentGroup.size(), sent);
  EXPECT_EQ(rig.log->message, "");

  rig.log->message = "";
  rig.live->onSendMessage();
  EXPECT_EQ(rig.port().sentGroup.size(), sent);

  rig.port().failing.insert("sendGroup");
  rig.log->message = "lost";
  rig.live->onSendMessage();
  rig.h.settle();
  EXPECT_EQ(rig.log->message, "lost");
  EXPECT_EQ(rig.log->chat, "我: hello world");
}

// The log doesn't scroll: the 302nd line empties it and becomes its only line, and the count
// starts again at 1.
TEST(LiveChatTest, LogHoldsAtMost301Lines) {
  LiveRig rig;
  rig.openJoined();
  for (int i = 1; i <= 301; ++i) rig.live->insertMessageToUIWithMessage(std::to_string(i), false);
  EXPECT_EQ(rig.live->messageCount(), 301);
  EXPECT_EQ(rig.log->chat.rfind("\n301"), rig.log->chat.size() - 4);
  rig.live->insertMessageToUIWithMessage("302", false);
  EXPECT_EQ(rig.log->chat, "302");
  EXPECT_EQ(rig.live->messageCount(), 1);
}

// Tags 301 to 306 map to answers A to F, and a tag on either side of the range (299, 307) gives G.
// Each press goes one-to-one to the teacher first, then to the assistant if the room has one.
TEST(LiveChatTest, FunctionAndColourPanels) {
  struct Row {
    int tag;
    const char* text;
  } rows[] = {{300, "LiveCommand_RaiseHand"},
              {301, "LiveCommand_Answer_A"},
              {306, "LiveCommand_Answer_F"},
              {299, "LiveCommand_Answer_G"},
              {307, "LiveCommand_Answer_G"}};
  for (const char* assistant : {"", "a1"}) {
    for (const Row& r : rows) {
      LiveRig rig;
      rig.room.assistantID = assistant;
      rig.openJoined();
      // Drops whatever the join itself sent one-to-one, so that only the press is compared.
      rig.port().sentC2C.clear();
      rig.live->functionAction(r.tag);
      std::vector<std::pair<std::string, std::string>> expected = {{"t1", r.text}};
      if (*assistant) expected.push_back({"a1", r.text});
      EXPECT_EQ(rig.port().sentC2C, expected) << r.tag;
    }
  }
  // Each press shows: the hand or the answer as the student's own line, or that it did not go.
  {
    LiveRig rig;
    rig.openJoined();
    rig.live->functionAction(300);
    rig.live->functionAction(302);
    rig.h.settle();
    EXPECT_EQ(rig.log->chat, "我: 举手\n我: 答案 B");
    // A failed press is still logged, but with the "未能发出" prefix in place of the student's own
    // "我".
    rig.port().failing.insert("sendC2C");
    rig.live->functionAction(301);
    rig.h.settle();
    EXPECT_EQ(rig.log->chat, "我: 举手\n我: 答案 B\n未能发出: 答案 A");
  }
  LiveRig rig;
  rig.openJoined();
  DrawingView& board = *rig.live->coursewareView()->drawingView;
  // The rows share one board, so order matters: the unknown tag 7 comes after 402 and the colour
  // is still 0000FF.
  for (auto [tag, color] : std::vector<std::pair<int, std::string>>{
           {400, "FF0000"}, {401, "FFC000"}, {402, "0000FF"}, {7, "0000FF"}}) {
    rig.live->changeColorAction(tag);
    EXPECT_EQ(board.pointColor, color) << tag;
  }
}

TEST(LiveChatTest, FinishedStrokeReachesTheGroupByteForByte) {
  LiveRig rig;
  rig.openJoined();
  CoursewareView* first = rig.live->coursewareView();
  // A second init must keep the existing view, since a new one would lose the board and its
  // strokes.
  rig.live->initCoursewareView();
  EXPECT_EQ(rig.live->coursewareView(), first);
  DrawingView& board = *first->drawingView;
  board.configMouseWithWidth(640, 360, 0, 0);
  // Turns the pen on directly, as the teacher's OpenPen command would.
  board.orShow = true;
  board.mouseDown(80, 315);
  board.mouseDragged(160, 270);
  board.mouseDragged(240, 225);
  board.mouseDragged(320, 180);
  board.mouseUp(480, 90);
  rig.h.settle();
  // The mouse's y runs the opposite way to the message's, so each y is sent as the height minus y:
  // 360 - 315 = 45 for the press and 360 - 90 = 270 for the release, which adds the last point. x
  // is unchanged, and sizes and coordinates carry one decimal.
  EXPECT_EQ(rig.port().sentGroup.back(),
            "LiveCommand_Curve_0|640.0,360.0|0000ff,5.0|80.0,45.0|160.0,90.0|240.0,135.0|"
            "320.0,180.0|480.0,270.0");
}

}  // namespace
}  // namespace lantrel
