// The live command protocol: every command's effect and its near misses, ClassTeacher, the pen
// colour, read marks, who may command, and the demo lesson script.

#include <gtest/gtest.h>

#include "client/Main/Live/kivraCommand.h"
#include "client/Main/tests/LiveTestRig.h"

namespace lantrel {
namespace {

using fakes::LiveRig;
using Conv = LiveMessage::Conversation;

// The port calls and board state a text leads to, from a fresh joined window whose teacher
// "t1" announced assistant "a1" and whose board holds one received stroke.
struct CommandEffect {
  std::vector<std::string> calls;
  bool micOn = false;
  size_t strokes = 0;
  bool pen = false;
  std::string penColor;
  size_t labels = 0;
  bool sheet = false;
  bool openScreen = false;
  std::string pageUrl;
};

CommandEffect effectOf(const std::string& text, bool penOn = false) {
  LiveRig rig;
  rig.openJoined();
  rig.fromTeacher("LiveCommand_ClassTeacher_t1|王老师|p|a1|李助教|q|0|0");
  CoursewareView& board = *rig.live->coursewareView();
  board.drawingView->addLinesWithMessage("LiveCommand_Curve_0|10,10|000000,5|1,1|2,2");
  board.showTextFromTeacherWithText("LiveCommand_Text_k1|10,10|ff0000,10|1,1,1,1|x");
  board.drawingView->orShow = penOn;
  const size_t from = rig.port().calls.size();
  rig.fromTeacher(text);
  CommandEffect e;
  e.calls = rig.callsSince(from);
  e.strokes = board.drawingView->lineArray.size();
  e.pen = board.drawingView->orShow;
  e.penColor = board.drawingView->pointColor;
  e.labels = board.showTextDic.size();
  e.sheet = !rig.log->sheets.empty();
  e.openScreen = rig.live->roomInfo().is_open_screen;
  e.pageUrl = board.pageUrl();
  return e;
}

using Calls = std::vector<std::string>;
const Calls kNone;

TEST(LiveCommandsTest, EveryCommandAndItsNearMisses) {
  EXPECT_EQ(effectOf("LiveCommand_OpenMic").calls,
            (Calls{"enableMic 1", "startPushStream 10086 1 1 0"}));
  for (const char* miss :
       {"LiveCommand_OpenMic_3", "LiveCommand_OpenMic ", "LiveCommand_Open", "liveCommand_OpenMic",
        "LiveCommand_Unknown", "LiveCommand_Redo", "LiveCommand_NormalTeacherCamera_x",
        "LiveCommand_ClassIsOver!", "LiveCommand_PenColor_00GG00", "LiveCommand_PenColor_12"}) {
    const CommandEffect e = effectOf(miss);
    EXPECT_EQ(e.calls, kNone) << miss;
    EXPECT_EQ(e.strokes, 1u) << miss;
    EXPECT_EQ(e.labels, 1u) << miss;
    EXPECT_EQ(e.penColor, "0000ff") << miss;
    EXPECT_FALSE(e.sheet) << miss;
  }
  EXPECT_EQ(effectOf("LiveCommand_CloseMic").calls, Calls{"enableMic 0"});
  EXPECT_EQ(effectOf("LiveCommand_PenColor_00aa00").penColor, "00aa00");
  EXPECT_EQ(effectOf("LiveCommand_PenColorFFC000").penColor, "FFC000");
  EXPECT_EQ(effectOf("LiveCommand_OpenCamera").calls.front(), "enableCamera 0 1");
  EXPECT_EQ(effectOf("LiveCommand_CloseCamera").calls.front(), "enableCamera 0 0");
  const CommandEffect clear = effectOf("LiveCommand_ClearScreen");
  EXPECT_EQ(clear.strokes, 0u);
  EXPECT_EQ(clear.labels, 0u);
  EXPECT_EQ(effectOf("LiveCommand_Undo").strokes, 0u);
  EXPECT_TRUE(effectOf("LiveCommand_OpenPen").pen);
  EXPECT_FALSE(effectOf("LiveCommand_ClosePen", true).pen);
  EXPECT_EQ(effectOf("LiveCommand_Curve_0|10,10|000000,5|3,3|4,4").strokes, 2u);
  EXPECT_TRUE(effectOf("LiveCommand_ClassIsOver").sheet);
  EXPECT_EQ(effectOf("LiveCommand_Text_k2|10,10|ff0000,10|1,1,1,1|y").labels, 2u);
  EXPECT_EQ(effectOf("LiveCommand_MaxTeacherCamera").calls,
            (Calls{"removeRenderViewFor t1 1", "setWhite 3.0", "setBeauty 3.0",
                   "requestViewList t1:1", "addRenderAt t1 1"}));
  EXPECT_EQ(effectOf("LiveCommand_MaxTeacherCamera_anything").calls.size(), 5u);
  EXPECT_EQ(effectOf("LiveCommand_NormalTeacherCamera").calls.size(), 5u);
  EXPECT_EQ(effectOf("LiveCommand_MaxStudentCamera").calls.back(), "addRenderAt 10086 1");
  EXPECT_EQ(effectOf("LiveCommand_NormalStudentCamera").calls.back(), "addRenderAt 10086 1");
  const CommandEffect share = effectOf("LiveCommand_ShowShareScreen_t1_screen", true);
  EXPECT_TRUE(share.openScreen);
  EXPECT_FALSE(share.pen);
  EXPECT_EQ(share.calls.back(), "addRenderAt t1_screen 2");  // the identifier kept whole
  EXPECT_EQ(effectOf("LiveCommand_HideShareScreen").calls,
            (Calls{"removeRenderViewFor t1 2", "removeRenderViewFor a1 2"}));
  EXPECT_EQ(effectOf("LiveCommand_TeacherEnter_t1_b").calls,
            Calls{"sendC2C t1_b LiveCommand_ImHere_3"});
  EXPECT_EQ(effectOf("LiveCommand_Courseware_4|3|https://h/p_1.png|4|3").pageUrl,
            "https://h/p_1.png");
  EXPECT_EQ(effectOf("LiveCommand_Erase_k1").labels, 0u);
  EXPECT_EQ(effectOf("LiveCommand_Erase_k").labels, 1u);
}

TEST(LiveCommandsTest, PenStaysOffWhileSharing) {
  LiveRig rig;
  rig.openJoined();
  DrawingView& board = *rig.live->coursewareView()->drawingView;
  rig.fromTeacher("LiveCommand_ShowShareScreen_t1");
  EXPECT_TRUE(board.hidden);
  rig.fromTeacher("LiveCommand_OpenPen");
  EXPECT_FALSE(board.orShow);
  rig.fromTeacher("LiveCommand_HideShareScreen");
  EXPECT_FALSE(board.hidden);
  EXPECT_FALSE(board.orShow);
  EXPECT_EQ(rig.live->roomInfo().shareTeacherID, "");
  rig.fromTeacher("LiveCommand_OpenPen");
  EXPECT_TRUE(board.orShow);
}

TEST(LiveCommandsTest, ClassTeacherPayloads) {
  {
    LiveRig rig;
    rig.room.assistantID = "old";
    rig.openJoined();
    const size_t from = rig.port().calls.size();
    rig.fromTeacher("LiveCommand_ClassTeacher_t1|王老师|https://h/t_1.png||||x|y");
    const RoomInfo& room = rig.live->roomInfo();
    EXPECT_EQ(room.teacherID, "t1");
    EXPECT_EQ(room.teacherName, "王老师");
    EXPECT_EQ(room.teacherImageUrl, "https://h/t_1.png");  // "_" kept whole
    EXPECT_EQ(room.assistantID, "");
    EXPECT_FALSE(room.is_open_screen);
    EXPECT_EQ(rig.callsSince(from),
              (Calls{"removeRenderViewFor t1 1", "setWhite 3.0", "setBeauty 3.0",
                     "requestViewList t1:1", "addRenderAt t1 1"}));
    ASSERT_TRUE(rig.live->teacherInfoDic());
    EXPECT_EQ(rig.live->teacherInfoDic()->at("t1").at("teacherName"), "王老师");
  }
  {
    LiveRig rig;
    rig.openJoined();
    rig.fromTeacher("LiveCommand_ClassTeacher_t1|T|p|a1|A|q|t1|t1|9|10");
    const RoomInfo& room = rig.live->roomInfo();
    EXPECT_EQ(room.maxTeacherID, "t1");
    EXPECT_EQ(room.shareTeacherID, "t1");
    EXPECT_TRUE(room.is_open_screen);
    EXPECT_EQ(rig.log->containerOf(rig.port().getRenderView("t1", kSrcTypeCamera)),
              LiveContainer::kMaxCamera);
    EXPECT_EQ(rig.log->containerOf(rig.port().getRenderView("a1", kSrcTypeCamera)),
              LiveContainer::kSecondCamera);
    EXPECT_EQ(rig.log->containerOf(rig.port().getRenderView("t1", kSrcTypeScreen)),
              LiveContainer::kShareScreen);
  }
  for (const char* empty : {"LiveCommand_ClassTeacher_", "LiveCommand_ClassTeacher"}) {
    LiveRig rig;
    rig.openJoined();
    const size_t from = rig.port().calls.size();
    rig.fromTeacher(empty);
    EXPECT_EQ(rig.callsSince(from), kNone) << empty;
    EXPECT_EQ(rig.live->roomInfo().teacherID, "t1");
    EXPECT_FALSE(rig.live->teacherInfoDic());
  }
  LiveRig rig;
  rig.openJoined();
  rig.fromTeacher("LiveCommand_ClassTeacher_t1|T|p");
  EXPECT_EQ(rig.live->roomInfo().teacherImageUrl, "p");
  EXPECT_EQ(rig.live->roomInfo().assistantID, "");
}

TEST(LiveCommandsTest, ReadMarksComeFirstInOrder) {
  LiveRig rig;
  rig.openJoined();
  std::vector<std::string> reads;
  const std::string group = *rig.port().groupId;
  LiveMessage none;
  none.markRead = [&reads] { reads.push_back("empty"); };
  LiveMessage image = LiveRig::message("t1", Conv::kGroup, group, "", &reads);
  image.elem0 = LiveMessage::Elem::kOther;
  image.text.reset();
  rig.deliver({LiveRig::message("t1", Conv::kGroup, group, "LiveCommand_OpenPen", &reads), none,
               image, LiveRig::message("t1", Conv::kC2C, "10086", "hi", &reads)});
  EXPECT_EQ(reads, (std::vector<std::string>{"LiveCommand_OpenPen", "empty", "", "hi"}));
  EXPECT_TRUE(rig.live->coursewareView()->drawingView->orShow);
  EXPECT_EQ(rig.log->chat, "\nhi");
}

TEST(LiveCommandsTest, OnlyTheClassTeachersCommand) {
  struct Row {
    const char* name;
    const char* sender;
    Conv conv;
    const char* peer;
    bool acted;
  } rows[] = {
      {"teacher in the group", "t1", Conv::kGroup, "@TGS#class-group", true},
      {"teacher one-to-one", "t1", Conv::kC2C, "t1", true},
      {"named assistant", "a2", Conv::kGroup, "@TGS#class-group", true},
      {"classmate", "20001", Conv::kGroup, "@TGS#class-group", false},
      {"teacher in another group", "t1", Conv::kGroup, "@TGS#other", false},
      {"own echoed stroke", "10086", Conv::kGroup, "@TGS#class-group", false},
      {"no sender", "", Conv::kGroup, "@TGS#class-group", false},
      {"no conversation", "t1", Conv::kNone, "", false},
  };
  for (const Row& r : rows) {
    LiveRig rig;
    rig.openJoined();
    rig.fromTeacher("LiveCommand_ClassTeacher_t1|T|p|a2|A|q");
    rig.deliver({LiveRig::message(r.sender, r.conv, r.peer, "LiveCommand_OpenPen")});
    EXPECT_EQ(rig.live->coursewareView()->drawingView->orShow, r.acted) << r.name;
    EXPECT_EQ(rig.log->chat, "") << r.name;
  }
  // A ClassTeacher from someone who may not command names nobody.
  LiveRig rig;
  rig.openJoined();
  rig.deliver({LiveRig::message("20001", Conv::kGroup, "@TGS#class-group",
                                "LiveCommand_ClassTeacher_20001|me")});
  EXPECT_EQ(rig.live->roomInfo().teacherID, "t1");
  // Without a sender, a chat line shows without a name.
  rig.deliver({LiveRig::message("", Conv::kGroup, "@TGS#class-group", "hello")});
  EXPECT_EQ(rig.log->chat, "\nhello");
}

TEST(LiveCommandsTest, ParseAndRefuse) {
  EXPECT_EQ(kivraCommand::parseLiveCommandWithCommand("x", "a|b||c"),
            (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_TRUE(kivraCommand::parseLiveCommandWithCommand("x", "").empty());
  EXPECT_TRUE(LiveWindowController::refuseMessageWithText("LiveCommand_Anything"));
  EXPECT_FALSE(LiveWindowController::refuseMessageWithText("Live command"));
}

TEST(LiveCommandsTest, DemoLessonScript) {
  LiveRig rig;
  rig.room.classTeacherIDs = {"t1"};
  rig.openJoined();
  const auto script = fakes::loadTeacherScript();
  ASSERT_GT(script.size(), 20u);
  const std::string api = rig.h.standIn->apiServer().baseUrl();
  for (const auto& line : script) {
    std::string text = line.text;
    for (size_t at; (at = text.find("{api}")) != std::string::npos;) text.replace(at, 5, api);
    const Conv conv = line.channel == "group" ? Conv::kGroup : Conv::kC2C;
    const std::string peer = conv == Conv::kGroup ? *rig.port().groupId : "10086";
    rig.deliver({LiveRig::message(line.sender, conv, peer, text)});
  }
  EXPECT_EQ(rig.live->roomInfo().assistantID, "a1");
  EXPECT_EQ(rig.port().count("sendC2C t1 LiveCommand_ImHere_3"), 1u);
  EXPECT_EQ(rig.port().count("enableMic 1"), 1u);
  EXPECT_EQ(rig.port().count("stopPushStreams"), 1u);
  EXPECT_EQ(rig.live->coursewareView()->pageUrl(), api + "/photos/page-4x3.png");
  EXPECT_TRUE(rig.live->coursewareView()->showTextDic.empty());
  EXPECT_NE(rig.log->chat.find("王老师: 同学们好"), std::string::npos);
  EXPECT_NE(rig.log->chat.find("李助教: 请大家打开麦克风"), std::string::npos);
  ASSERT_EQ(rig.log->sheets.size(), 1u);
  EXPECT_EQ(rig.log->sheets[0].message, "课程已结束！");
}

}  // namespace
}  // namespace lantrel
