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
  // Already where ClassTeacher placed it: left alone.
  EXPECT_EQ(effectOf("LiveCommand_NormalTeacherCamera").calls, kNone);
  // The student's camera is off: no dark box of it over the class.
  EXPECT_EQ(effectOf("LiveCommand_MaxStudentCamera").calls, kNone);
  EXPECT_EQ(effectOf("LiveCommand_NormalStudentCamera").calls, kNone);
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
    rig.live->onEndpointsUpdateInfo(kEventCameraOn, {{"a1", true, false}});  // the assistant is in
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
  EXPECT_EQ(rig.log->chat, "hi");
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
  EXPECT_EQ(rig.log->chat, "hello");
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
  EXPECT_TRUE(rig.log->sheets.empty()) << "the lesson goes on: its teaching loops";
}

// ---- joining a class in progress ----

// A message of the class's past (it came before the window listened; the class group's also
// marked as the group's history) or of now.
LiveMessage said(LiveRig& rig, const std::string& sender, Conv conv, const std::string& text,
                 bool past, const std::string& key = "") {
  LiveMessage m =
      LiveRig::message(sender, conv, conv == Conv::kGroup ? *rig.port().groupId : "10086", text);
  m.held = past;
  m.joinHistory = past && conv == Conv::kGroup;
  m.key = key;
  return m;
}

// The demo lesson's teaching as the class's latest messages hold them: from its last line (a
// chat line before any ClassTeacher), then `rounds` whole rounds, oldest first.
std::vector<LiveMessage> pastRounds(LiveRig& rig, int rounds) {
  auto script = fakes::loadTeacherScript();
  std::vector<LiveMessage> past;
  const auto add = [&](const fakes::ScriptLine& line) {
    std::string text = line.text;
    for (size_t at; (at = text.find("{api}")) != std::string::npos;)
      text.replace(at, 5, "https://h");
    past.push_back(said(rig, line.sender, line.channel == "group" ? Conv::kGroup : Conv::kC2C, text,
                        true, "k" + std::to_string(past.size())));
  };
  add(script.back());
  for (int r = 0; r < rounds; ++r) {
    for (const auto& line : script) add(line);
  }
  return past;
}

// Joining 23 minutes into a class: the class's latest messages, held until the join's success,
// leave the window in the class's state, without living the past again: no class-over box, no
// microphone or camera switched, no greeting answered, the teacher's view placed once (the
// assistant's only once its camera is seen in the room), the last page, the board as the class
// left it, every chat line with its sender's name.
TEST(LiveJoinTest, PastMessagesLeaveTheirStateNotTheirMoments) {
  LiveRig rig;
  rig.room.teacherID.clear();  // as the home window makes the record: named by ClassTeacher
  rig.room.classTeacherIDs = {"t1", "a1"};
  rig.openJoined();
  std::vector<LiveMessage> past = pastRounds(rig, 2);
  for (const char* text : {"LiveCommand_Courseware_1|1|https://h/last.png|1|1",
                           "LiveCommand_Curve_0|10,10|000000,5|1,1|2,2",
                           "LiveCommand_ShowShareScreen_t1", "LiveCommand_ClassIsOver"}) {
    past.push_back(said(rig, "t1", Conv::kGroup, text, true));
  }
  const size_t from = rig.port().calls.size();
  rig.deliver(past);
  const auto calls = rig.callsSince(from);
  const auto count = [&](const std::string& call) {
    return std::count(calls.begin(), calls.end(), call);
  };
  EXPECT_TRUE(rig.log->sheets.empty()) << "a past class-over ended the class";
  EXPECT_FALSE(rig.live->leaving());
  for (const char* moment :
       {"enableMic 1", "enableCamera 0 1", "sendC2C t1 LiveCommand_ImHere_3"}) {
    EXPECT_EQ(count(moment), 0) << moment;
  }
  EXPECT_EQ(count("addRenderAt t1 1"), 1);
  EXPECT_EQ(count("addRenderAt a1 1"), 0) << "the assistant is not in the room";
  EXPECT_EQ(count("removeRenderViewFor t1 1"), 1) << "placed once: taken out only before";
  EXPECT_EQ(count("addRenderAt 10086 1"), 0) << "the student's camera was never opened now";
  EXPECT_EQ(rig.log->containerOf(rig.port().getRenderView("t1", kSrcTypeCamera)),
            LiveContainer::kFirstCamera);
  CoursewareView& board = *rig.live->coursewareView();
  EXPECT_EQ(board.pageUrl(), "https://h/last.png");
  EXPECT_EQ(board.drawingView->lineArray.size(), 1u) << "cleared each round, then one stroke";
  EXPECT_TRUE(board.showTextDic.empty());
  EXPECT_EQ(board.drawingView->pointColor, "00aa00");
  EXPECT_TRUE(rig.live->roomInfo().is_open_screen) << "the last share command holds";
  EXPECT_EQ(rig.log->containerOf(rig.port().getRenderView("t1", kSrcTypeScreen)),
            LiveContainer::kShareScreen);
  EXPECT_EQ(rig.log->chat,
            "王老师: 请跟我读：Apple\n"
            "王老师: 同学们好\n李助教: 请大家打开麦克风\n王老师: 请跟我读：Apple\n"
            "王老师: 同学们好\n李助教: 请大家打开麦克风\n王老师: 请跟我读：Apple");

  // The assistant enters with its camera on: its view goes up in the second container.
  rig.live->onEndpointsUpdateInfo(kEventCameraOn, {{"a1", true, false}});
  EXPECT_EQ(rig.log->containerOf(rig.port().getRenderView("a1", kSrcTypeCamera)),
            LiveContainer::kSecondCamera);
  rig.live->onEndpointsUpdateInfo(kEventCameraOff, {{"a1", false, false}});
  EXPECT_FALSE(rig.log->containerOf(rig.port().getRenderView("a1", kSrcTypeCamera)))
      << "gone with its camera";

  // What happens from now on is acted on.
  rig.deliver({said(rig, "t1", Conv::kC2C, "LiveCommand_OpenMic", false)});
  EXPECT_EQ(rig.port().count("enableMic 1"), 1u);
  rig.deliver({said(rig, "t1", Conv::kGroup, "LiveCommand_ClassIsOver", false)});
  ASSERT_EQ(rig.log->sheets.size(), 1u);
}

// A line of now can reach the window before the past that names its sender (the join's first
// poll answered after the join's success, or a line on its way as the window began to listen):
// it shows once, and takes its sender's name when the past gives it.
TEST(LiveJoinTest, ALineThatCameBeforeItsSendersNameTakesIt) {
  LiveRig rig;
  rig.room.teacherID.clear();
  rig.room.classTeacherIDs = {"t1", "a1"};
  rig.openJoined();
  rig.deliver({said(rig, "t1", Conv::kGroup, "请跟我读：Apple", false, "now")});
  EXPECT_EQ(rig.log->chat, "请跟我读：Apple") << "no name known yet";
  rig.deliver(pastRounds(rig, 1));
  EXPECT_EQ(rig.log->chat,
            "王老师: 请跟我读：Apple\n王老师: 请跟我读：Apple\n王老师: 同学们好\n"
            "李助教: 请大家打开麦克风\n王老师: 请跟我读：Apple");
  // The same on the port's own road: the past held before the join, the line arriving as the
  // window starts to listen.
  LiveRig late;
  late.room.teacherID.clear();
  late.room.classTeacherIDs = {"t1", "a1"};
  late.open();
  late.port().arrive(pastRounds(late, 1));
  ASSERT_TRUE(late.h.runUntil([&] { return late.port().messageListener.lock() != nullptr; }));
  late.port().arrive({said(late, "t1", Conv::kGroup, "请跟我读：Apple", false, "now")});
  late.h.settle();
  EXPECT_EQ(late.log->chat,
            "王老师: 请跟我读：Apple\n王老师: 同学们好\n李助教: 请大家打开麦克风\n"
            "王老师: 请跟我读：Apple\n王老师: 请跟我读：Apple");
}

// Once the class ends (its box up, the window on its way out), the teacher's later messages are
// neither acted on nor shown: they are not for a class being left.
TEST(LiveJoinTest, MessagesAfterTheClassEndsAreLeftAlone) {
  LiveRig rig;
  rig.openJoined();
  rig.fromTeacher("LiveCommand_ClassIsOver");
  ASSERT_EQ(rig.log->sheets.size(), 1u);
  const size_t from = rig.port().calls.size();
  const std::string chat = rig.log->chat;
  rig.deliver({LiveRig::message("t1", Conv::kC2C, "t1", "LiveCommand_OpenMic"),
               LiveRig::message("t1", Conv::kGroup, *rig.port().groupId, "再见")});
  const auto calls = rig.callsSince(from);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "enableMic 1"), 0);
  EXPECT_EQ(rig.log->chat, chat);
}

// Each moment of the past, alone, is left alone; the same text now is acted on.
TEST(LiveJoinTest, MomentsOfThePastAreNotLivedAgain) {
  struct Row {
    const char* text;
    Conv conv;
    const char* effect;  // a call it makes now
  };
  const Row rows[] = {
      {"LiveCommand_OpenMic", Conv::kC2C, "enableMic 1"},
      {"LiveCommand_CloseMic", Conv::kC2C, "enableMic 0"},
      {"LiveCommand_OpenCamera", Conv::kC2C, "enableCamera 0 1"},
      {"LiveCommand_CloseCamera", Conv::kC2C, "enableCamera 0 0"},
      {"LiveCommand_MaxTeacherCamera", Conv::kGroup, "addRenderAt t1 1"},
      {"LiveCommand_TeacherEnter_t1", Conv::kC2C, "sendC2C t1 LiveCommand_ImHere_3"},
  };
  for (const Row& row : rows) {
    for (const bool past : {true, false}) {
      LiveRig rig;
      rig.openJoined();
      const size_t from = rig.port().calls.size();
      rig.deliver({said(rig, "t1", row.conv, row.text, past)});
      const auto calls = rig.callsSince(from);
      const bool acted = std::find(calls.begin(), calls.end(), row.effect) != calls.end();
      EXPECT_EQ(acted, !past) << row.text << (past ? " of the past" : " now");
    }
  }
}

// A teacher who names the teachers again and again (as each round of the demo lesson does)
// leaves the views where they are: placed once, never taken out and in again.
TEST(LiveJoinTest, RepeatedClassTeacherPlacesTheViewsOnce) {
  LiveRig rig;
  rig.openJoined();
  rig.live->onEndpointsUpdateInfo(kEventCameraOn, {{"a1", true, false}});  // the assistant is in
  for (int i = 0; i < 3; ++i) {
    rig.fromTeacher("LiveCommand_ClassTeacher_t1|王老师|p|a1|李助教|q|0|0");
    rig.fromTeacher("LiveCommand_NormalTeacherCamera");
  }
  EXPECT_EQ(rig.port().count("addRenderAt t1 1"), 1u);
  EXPECT_EQ(rig.port().count("addRenderAt a1 1"), 1u);
  // Made large and back: moved, each time.
  rig.fromTeacher("LiveCommand_MaxTeacherCamera");
  EXPECT_EQ(rig.log->containerOf(rig.port().getRenderView("t1", kSrcTypeCamera)),
            LiveContainer::kMaxCamera);
  rig.fromTeacher("LiveCommand_NormalTeacherCamera");
  EXPECT_EQ(rig.log->containerOf(rig.port().getRenderView("t1", kSrcTypeCamera)),
            LiveContainer::kFirstCamera);
  EXPECT_EQ(rig.port().count("addRenderAt t1 1"), 3u);
}

// The teacher's view goes up as soon as the teacher's camera is seen on in the room (or its
// first frame comes), before any ClassTeacher command; the command that follows naming the same
// teacher leaves it be, one naming another teacher moves the picture to that one.
TEST(LiveJoinTest, TheTeachersPictureDoesNotWaitForClassTeacher) {
  for (const bool byFrame : {false, true}) {
    LiveRig rig;
    rig.room.teacherID.clear();
    rig.room.classTeacherIDs = {"t1", "a1"};
    rig.openJoined();
    EXPECT_EQ(rig.port().count("addRenderAt"), 0u);
    if (byFrame) {
      rig.live->onFirstFrameRecved(320, 240, "a1", kSrcTypeCamera);  // not the teacher
      rig.live->onFirstFrameRecved(320, 240, "t1", kSrcTypeScreen);  // not the camera
      EXPECT_EQ(rig.port().count("addRenderAt"), 0u);
      rig.live->onFirstFrameRecved(320, 240, "t1", kSrcTypeCamera);
    } else {
      rig.live->onEndpointsUpdateInfo(kEventCameraOn, {{"t1", true, false}});
    }
    rig.h.settle();
    EXPECT_EQ(rig.log->containerOf(rig.port().getRenderView("t1", kSrcTypeCamera)),
              LiveContainer::kFirstCamera)
        << byFrame;
    rig.fromTeacher("LiveCommand_ClassTeacher_t1|王老师|p||||0|0");
    EXPECT_EQ(rig.port().count("addRenderAt t1 1"), 1u) << byFrame;
    rig.fromTeacher("LiveCommand_ClassTeacher_t2|张老师|p||||0|0");
    EXPECT_FALSE(rig.port().getRenderView("t1", kSrcTypeCamera)) << byFrame;
    EXPECT_EQ(rig.log->containerOf(rig.port().getRenderView("t2", kSrcTypeCamera)),
              LiveContainer::kFirstCamera)
        << byFrame;
  }
}

// A room lost mid-class: while the window enters again (the facade names no group meanwhile),
// the class's latest messages come again with what the teacher sent meanwhile, some of it twice
// (by push and by poll). At the re-entry's success what the window had taken is neither acted on
// nor shown again, and what is new is acted on and shown once (the microphone opened, the line,
// the class-over box).
TEST(LiveJoinTest, ReentryActsOnceOnWhatWasSentWhileTheRoomWasLost) {
  LiveRig rig;
  rig.openJoined();
  const LiveMessage lived[] = {
      said(rig, "t1", Conv::kGroup, "LiveCommand_ClassTeacher_t1|王老师|p||||0|0", false, "k1"),
      said(rig, "t1", Conv::kGroup, "同学们好", false, "k2"),
      said(rig, "t1", Conv::kC2C, "LiveCommand_CloseMic", false, "k3")};
  rig.deliver({lived[0], lived[1], lived[2]});
  const std::vector<LiveMessage> meanwhile = {
      said(rig, "t1", Conv::kC2C, "LiveCommand_OpenMic", false, "k4"),
      said(rig, "t1", Conv::kGroup, "请跟我读：Apple", false, "k5"),
      said(rig, "t1", Conv::kGroup, "LiveCommand_ClassIsOver", false, "k6")};

  rig.port().joinOutcomes = {false, true};
  rig.live->onRoomDisconnect(1001);
  rig.port().groupId.reset();
  rig.h.advanceMs(LiveWindowController::kReJoinMs);  // the first attempt fails
  rig.deliver({lived[0], lived[1], lived[2], meanwhile[0], meanwhile[1], meanwhile[0], meanwhile[1],
               meanwhile[2]});
  EXPECT_EQ(rig.port().count("enableMic 1"), 0u) << "not in the room yet";
  EXPECT_TRUE(rig.log->sheets.empty());

  rig.h.advanceMs(LiveWindowController::kReJoinMs);
  EXPECT_EQ(rig.live->isJoinRoom(), 2);
  EXPECT_FALSE(rig.live->roomLost());
  EXPECT_EQ(rig.port().count("enableMic 1"), 1u);
  EXPECT_EQ(rig.port().count("enableMic 0"), 3u) << "each join's own and the lived CloseMic";
  EXPECT_EQ(rig.log->chat, "王老师: 同学们好\n王老师: 请跟我读：Apple");
  ASSERT_EQ(rig.log->sheets.size(), 1u);
  EXPECT_EQ(rig.log->sheets[0].message, LiveWindowController::kClassOverText);
}

// A message of the class's group as a join's first poll brought it (its latest messages), or as
// a re-entry's polling hands the same history over again: marked as the group's history.
LiveMessage firstPolled(LiveRig& rig, const std::string& text, const std::string& key) {
  LiveMessage m = said(rig, "t1", Conv::kGroup, text, false, key);
  m.joinHistory = true;
  return m;
}

// The join's first poll answered after the join's success (the window already listens): what
// it brought is the class's past all the same. Its state is taken (the teacher named and placed
// once, the page, the chat line with its sender) and its moments are not lived again (no
// microphone opened, no class-over box); what is said after it is acted on.
TEST(LiveJoinTest, TheFirstPollIsThePastAlsoWhenItAnswersAfterTheJoin) {
  LiveRig rig;
  rig.room.teacherID.clear();
  rig.room.classTeacherIDs = {"t1", "a1"};
  rig.openJoined();
  const size_t from = rig.port().calls.size();
  rig.deliver({firstPolled(rig, "LiveCommand_ClassTeacher_t1|王老师|p||||0|0", "k1"),
               firstPolled(rig, "LiveCommand_Courseware_1|1|https://h/p.png|1|1", "k2"),
               firstPolled(rig, "同学们好", "k3"), firstPolled(rig, "LiveCommand_OpenMic", "k4"),
               firstPolled(rig, "LiveCommand_ClassIsOver", "k5")});
  const auto calls = rig.callsSince(from);
  EXPECT_TRUE(rig.log->sheets.empty()) << "a past class-over ended the class";
  EXPECT_FALSE(rig.live->leaving());
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "enableMic 1"), 0);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "addRenderAt t1 1"), 1);
  EXPECT_EQ(rig.live->coursewareView()->pageUrl(), "https://h/p.png");
  EXPECT_EQ(rig.log->chat, "王老师: 同学们好");

  rig.deliver({said(rig, "t1", Conv::kGroup, "LiveCommand_OpenMic", false, "k6")});
  EXPECT_EQ(rig.port().count("enableMic 1"), 1u);
  rig.deliver({said(rig, "t1", Conv::kGroup, "LiveCommand_ClassIsOver", false, "k7")});
  ASSERT_EQ(rig.log->sheets.size(), 1u);
  EXPECT_EQ(rig.log->sheets[0].message, LiveWindowController::kClassOverText);
}

// After a lost room the re-entry's first poll brings the class's latest messages again (the
// history marked, what was said since not): what the window took is left alone, and what was
// said while the room was lost is acted on once, also when that answer comes after the
// re-entry's success.
TEST(LiveJoinTest, AReentrysFirstPollActsOnWhatWasSaidWhileTheRoomWasLost) {
  LiveRig rig;
  rig.openJoined();
  rig.deliver({firstPolled(rig, "LiveCommand_ClassTeacher_t1|王老师|p||||0|0", "k1"),
               firstPolled(rig, "同学们好", "k2")});
  rig.live->onRoomDisconnect(1001);
  rig.h.advanceMs(LiveWindowController::kReJoinMs);
  ASSERT_EQ(rig.live->isJoinRoom(), 2);
  EXPECT_EQ(rig.port().count("enableMic 1"), 0u);
  rig.deliver({firstPolled(rig, "LiveCommand_ClassTeacher_t1|王老师|p||||0|0", "k1"),
               firstPolled(rig, "同学们好", "k2"),
               said(rig, "t1", Conv::kGroup, "LiveCommand_OpenMic", false, "k3"),
               said(rig, "t1", Conv::kGroup, "请跟我读：Apple", false, "k4"),
               said(rig, "t1", Conv::kGroup, "LiveCommand_ClassIsOver", false, "k5")});
  EXPECT_EQ(rig.port().count("enableMic 1"), 1u);
  EXPECT_EQ(rig.log->chat, "王老师: 同学们好\n王老师: 请跟我读：Apple");
  ASSERT_EQ(rig.log->sheets.size(), 1u);
  EXPECT_EQ(rig.log->sheets[0].message, LiveWindowController::kClassOverText);
}

// The class's latest messages come with the group's join, before the room is entered (and
// before a failed first attempt is retried): the port holds them until the window listens, at the
// join's success, and the window takes their state then.
TEST(LiveJoinTest, MessagesBeforeTheRoomIsEnteredWaitForIt) {
  LiveRig rig;
  rig.port().joinOutcomes = {false, true};
  rig.open();
  rig.port().arrive({firstPolled(rig, "LiveCommand_ClassTeacher_t1|王老师|p||||0|0", "k1"),
                     firstPolled(rig, "LiveCommand_Courseware_1|1|https://h/p.png|1|1", "k2"),
                     firstPolled(rig, "同学们好", "k3"),
                     firstPolled(rig, "LiveCommand_ClassIsOver", "k4")});
  rig.h.settle();
  EXPECT_EQ(rig.port().count("setMessageListener"), 0u) << "the first attempt failed";
  EXPECT_EQ(rig.port().count("addRenderAt"), 0u);
  EXPECT_TRUE(rig.log->chat.empty());
  rig.h.advanceMs(LiveWindowController::kReJoinMs);
  EXPECT_EQ(rig.live->isJoinRoom(), 2);
  EXPECT_EQ(rig.port().count("addRenderAt t1 1"), 1u);
  EXPECT_EQ(rig.live->coursewareView()->pageUrl(), "https://h/p.png");
  EXPECT_EQ(rig.log->chat, "王老师: 同学们好");
  EXPECT_TRUE(rig.log->sheets.empty());
}

// What the teacher says in the class's group after the group's join, while the room is still
// being entered, reaches the port before the window listens and is held with the class's past:
// at the join's success the past is taken as the past, and what was said meanwhile is acted on
// (the microphone opened, the class-over box); a one-to-one line held before the window listened
// stays the past.
TEST(LiveJoinTest, WhatIsSaidWhileTheRoomIsEnteredIsActedOn) {
  LiveRig rig;
  rig.open();
  rig.port().arrive({said(rig, "t1", Conv::kC2C, "LiveCommand_OpenCamera", true, "k1"),
                     firstPolled(rig, "LiveCommand_ClassTeacher_t1|王老师|p||||0|0", "k2"),
                     firstPolled(rig, "LiveCommand_ClassIsOver", "k3"),
                     said(rig, "t1", Conv::kGroup, "LiveCommand_OpenMic", false, "k4"),
                     said(rig, "t1", Conv::kGroup, "请跟我读：Apple", false, "k5"),
                     said(rig, "t1", Conv::kGroup, "LiveCommand_ClassIsOver", false, "k6")});
  EXPECT_EQ(rig.port().count("setMessageListener"), 0u) << "the room is still being entered";
  rig.h.settle();
  ASSERT_EQ(rig.live->isJoinRoom(), 2);
  EXPECT_EQ(rig.port().count("enableCamera 0 1"), 0u) << "a moment of the past lived again";
  EXPECT_EQ(rig.port().count("enableMic 1"), 1u);
  EXPECT_EQ(rig.log->chat, "王老师: 请跟我读：Apple");
  ASSERT_EQ(rig.log->sheets.size(), 1u);
  EXPECT_EQ(rig.log->sheets[0].message, LiveWindowController::kClassOverText);
}

// The board a join's past leaves is the board the same commands drew live: each page's size
// reaches the board before the strokes and labels that follow it (a page of another shape than
// the window's board moves and scales them), also when a later page replaces it.
TEST(LiveJoinTest, ThePastsStrokesAndLabelsLandWhereTheyWereDrawnLive) {
  const std::string curve =
      "LiveCommand_Curve_0|640.0,360.0|0000ff,5.0|80.0,45.0|160.0,90.0|240.0,135.0|320.0,180.0|"
      "480.0,270.0";
  const std::string label = "LiveCommand_Text_k1|640,480|ff0000,20|100,100,200,40|Apple";
  const struct {
    const char* name;
    std::vector<std::string> texts;
  } rows[] = {
      {"a square page", {"LiveCommand_Courseware_1|1|https://h/sq.png|1|1", curve, label}},
      {"a wide page, then a square one",
       {"LiveCommand_Courseware_16|9|https://h/wide.png|16|9", curve,
        "LiveCommand_Courseware_1|1|https://h/sq.png|1|1", curve, label}},
  };
  struct Board {
    std::vector<DrawingView::Stroke> strokes;
    double deviationX = 0, deviationY = 0;
    LiveRect content, label;
    std::string page;
  };
  for (const auto& row : rows) {
    const auto drawn = [&](bool past) {
      LiveRig rig;
      rig.openJoined();
      std::vector<LiveMessage> messages;
      for (const std::string& text : row.texts) {
        messages.push_back(
            said(rig, "t1", Conv::kGroup, text, past, "k" + std::to_string(messages.size())));
      }
      rig.deliver(messages);
      const CoursewareView& view = *rig.live->coursewareView();
      Board b{view.drawingView->lineArray, view.drawingView->deviationX,
              view.drawingView->deviationY, *view.contentFrame};
      if (const auto found = view.showTextDic.find("k1"); found != view.showTextDic.end()) {
        b.label = found->second->frame;
      }
      b.page = view.pageUrl();
      return b;
    };
    const Board live = drawn(false);
    const Board past = drawn(true);
    const auto curves = std::count_if(row.texts.begin(), row.texts.end(),
                                      [&](const std::string& t) { return t == curve; });
    ASSERT_EQ(live.strokes.size(), static_cast<size_t>(curves)) << row.name;
    ASSERT_EQ(past.strokes.size(), live.strokes.size()) << row.name;
    for (size_t i = 0; i < live.strokes.size(); ++i) {
      EXPECT_EQ(past.strokes[i], live.strokes[i]) << row.name << ", stroke " << i;
    }
    EXPECT_EQ(past.deviationX, live.deviationX) << row.name;
    EXPECT_EQ(past.deviationY, live.deviationY) << row.name;
    EXPECT_EQ(past.content, live.content) << row.name;
    EXPECT_EQ(past.label, live.label) << row.name;
    EXPECT_EQ(past.page, "https://h/sq.png") << row.name;
  }
}

// The room is lost before the join's first poll answered: that answer, whenever it comes (while
// the room is entered again, or after that), is the class's past all the same, its class-over
// and microphone switch included; what is said after it is acted on, and after a later lost room
// what a re-entry's first answer brings anew is acted on again.
TEST(LiveJoinTest, TheFirstPollIsThePastAlsoWhenTheRoomWasLostBeforeItCame) {
  for (const bool whileLost : {true, false}) {
    LiveRig rig;
    rig.room.teacherID.clear();
    rig.room.classTeacherIDs = {"t1", "a1"};
    rig.openJoined();
    rig.port().joinOutcomes = {false, true};
    rig.live->onRoomDisconnect(1001);
    rig.h.advanceMs(LiveWindowController::kReJoinMs);  // the first attempt fails
    const std::vector<LiveMessage> firstAnswer = {
        firstPolled(rig, "LiveCommand_ClassTeacher_t1|王老师|p||||0|0", "k1"),
        firstPolled(rig, "LiveCommand_Courseware_1|1|https://h/p.png|1|1", "k2"),
        firstPolled(rig, "同学们好", "k3"), firstPolled(rig, "LiveCommand_OpenMic", "k4"),
        firstPolled(rig, "LiveCommand_ClassIsOver", "k5")};
    if (whileLost) rig.deliver(firstAnswer);
    rig.h.advanceMs(LiveWindowController::kReJoinMs);
    ASSERT_EQ(rig.live->isJoinRoom(), 2) << whileLost;
    if (!whileLost) rig.deliver(firstAnswer);
    EXPECT_TRUE(rig.log->sheets.empty()) << "a past class-over ended the class; " << whileLost;
    EXPECT_FALSE(rig.live->leaving()) << whileLost;
    EXPECT_EQ(rig.port().count("enableMic 1"), 0u) << whileLost;
    EXPECT_EQ(rig.live->coursewareView()->pageUrl(), "https://h/p.png") << whileLost;
    EXPECT_EQ(rig.log->chat, "王老师: 同学们好") << whileLost;

    rig.deliver({said(rig, "t1", Conv::kC2C, "LiveCommand_OpenMic", false, "k6")});
    EXPECT_EQ(rig.port().count("enableMic 1"), 1u) << whileLost;
    rig.live->onRoomDisconnect(1001);
    rig.h.advanceMs(LiveWindowController::kReJoinMs);
    ASSERT_EQ(rig.live->isJoinRoom(), 2) << whileLost;
    std::vector<LiveMessage> again = firstAnswer;
    again.push_back(said(rig, "t1", Conv::kGroup, "请跟我读：Apple", false, "k7"));
    again.push_back(said(rig, "t1", Conv::kGroup, "LiveCommand_ClassIsOver", false, "k8"));
    rig.deliver(again);
    EXPECT_EQ(rig.log->chat, "王老师: 同学们好\n王老师: 请跟我读：Apple") << whileLost;
    ASSERT_EQ(rig.log->sheets.size(), 1u) << whileLost;
    EXPECT_EQ(rig.log->sheets[0].message, LiveWindowController::kClassOverText) << whileLost;
  }
}

// The first answer may reach the window in pieces (a delivery a message): each piece is the
// class's past. The first answer after a lost room hands that history over again (marked) with
// what was said since (not marked): what it brings anew is acted on. Also when the first answer
// was empty (nothing reached the window) and a line came after it, also one the port held.
TEST(LiveJoinTest, AFirstAnswerInPiecesIsThePastAndAReentrysIsNews) {
  enum Answer { kInPieces, kEmptyThenALine, kEmptyThenALineThePortHeld };
  for (const Answer answer : {kInPieces, kEmptyThenALine, kEmptyThenALineThePortHeld}) {
    LiveRig rig;
    rig.openJoined();
    if (answer != kInPieces) {
      LiveMessage line = said(rig, "t1", Conv::kGroup, "同学们好", false, "k1");
      line.held = answer == kEmptyThenALineThePortHeld;
      rig.deliver({line});
    } else {
      for (const auto& [text, key] : {std::pair{"同学们好", "k1"},
                                      {"LiveCommand_OpenMic", "k2"},
                                      {"LiveCommand_ClassIsOver", "k3"}}) {
        rig.deliver({firstPolled(rig, text, key)});
      }
    }
    EXPECT_TRUE(rig.log->sheets.empty()) << "row " << answer;
    EXPECT_EQ(rig.port().count("enableMic 1"), 0u) << "row " << answer;
    rig.live->onRoomDisconnect(1001);
    rig.h.advanceMs(LiveWindowController::kReJoinMs);
    ASSERT_EQ(rig.live->isJoinRoom(), 2) << "row " << answer;
    rig.deliver({answer == kInPieces ? firstPolled(rig, "同学们好", "k1")
                                     : said(rig, "t1", Conv::kGroup, "同学们好", false, "k1"),
                 said(rig, "t1", Conv::kGroup, "LiveCommand_OpenMic", false, "k4"),
                 said(rig, "t1", Conv::kGroup, "LiveCommand_ClassIsOver", false, "k5")});
    EXPECT_EQ(rig.port().count("enableMic 1"), 1u) << "row " << answer;
    ASSERT_EQ(rig.log->sheets.size(), 1u) << "row " << answer;
    EXPECT_EQ(rig.log->chat, "同学们好") << "shown once; row " << answer;
  }
}

// A long outage: the teacher's commands sent while the room is lost are acted on at the
// re-entry however much board traffic and chat came meanwhile (and however often the class's
// latest messages came again); the board's strokes and the chat held are capped, the newest kept.
TEST(LiveJoinTest, ALongOutageDropsNoneOfTheTeachersCommands) {
  LiveRig rig;
  rig.openJoined();
  std::vector<LiveMessage> lived;
  for (int i = 0; i < 30; ++i) {
    const std::string n = std::to_string(i);
    lived.push_back(said(rig, "t1", Conv::kGroup, "第" + n + "句", false, "old" + n));
  }
  rig.deliver(lived);
  const std::string chatBefore = rig.log->chat;
  // Said while the room is lost: a microphone switch, then more board traffic than the hold
  // keeps lines for, a chat line, the class's latest messages again with each attempt, the end.
  std::vector<LiveMessage> meanwhile = {
      said(rig, "t1", Conv::kC2C, "LiveCommand_OpenMic", false, "mic")};
  const size_t kStrokes = 250;
  for (size_t i = 0; i < kStrokes; ++i) {
    meanwhile.push_back(
        said(rig, "t1", Conv::kGroup,
             "LiveCommand_Curve_0|10,10|000000,5|1,1|" + std::to_string(i % 10) + ",2", false,
             "s" + std::to_string(i)));
  }
  meanwhile.push_back(said(rig, "t1", Conv::kGroup, "请跟我读：Apple", false, "line"));
  for (int attempt = 0; attempt < 3; ++attempt) {
    meanwhile.insert(meanwhile.end(), lived.begin(), lived.end());
  }
  meanwhile.push_back(said(rig, "t1", Conv::kGroup, "LiveCommand_ClassIsOver", false, "over"));

  rig.port().joinOutcomes = {false, true};
  rig.live->onRoomDisconnect(1001);
  rig.port().groupId.reset();
  rig.h.advanceMs(LiveWindowController::kReJoinMs);  // the first attempt fails
  rig.deliver(meanwhile);
  EXPECT_EQ(rig.port().count("enableMic 1"), 0u) << "not in the room yet";

  rig.h.advanceMs(LiveWindowController::kReJoinMs);
  ASSERT_EQ(rig.live->isJoinRoom(), 2);
  EXPECT_EQ(rig.port().count("enableMic 1"), 1u) << "the microphone command was dropped";
  ASSERT_EQ(rig.log->sheets.size(), 1u) << "the class-over was dropped";
  EXPECT_EQ(rig.log->sheets[0].message, LiveWindowController::kClassOverText);
  // The newest lines are kept: the chat line and all the strokes but the oldest.
  EXPECT_EQ(rig.live->coursewareView()->drawingView->lineArray.size(),
            LiveMessageHold::kMaxLines - 1);
  EXPECT_EQ(rig.log->chat, chatBefore + "\n请跟我读：Apple");
}

}  // namespace
}  // namespace lantrel
