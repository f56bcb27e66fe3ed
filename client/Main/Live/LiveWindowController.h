#pragma once
// The live classroom window: joins the class's room (re-joining 5.0 s after each failure, a
// 3.0 s heartbeat after success), announces the student, places the videos, carries out the
// teacher's live commands, carries the chat and the answer and pen panels, and leaves in one of
// three sequences (close, force offline, class over), once per window.
//
// A room lost mid-class (the facade's room disconnection) is said in the window's notice and
// joined again 5.0 s later, then every 5.0 s while the joins fail; the join that succeeds asks
// for the teacher's camera again. The teacher's camera going off (the teacher gone, or the room
// lost) is said in the notice too, until it is seen on again, which places it anew. The
// teacher's picture is marked as standing still while the room is lost, while the teacher's
// camera is off, and while its view is up but no new frame came for two checks of a second (a
// stalled stream with the room up).
//
// Live commands are acted on only from the class's teachers (`classTeacherIDs`) or the teacher
// and assistant an accepted ClassTeacher command named, in the room's group or one-to-one; any
// other "LiveCommand_" text is dropped with its sender logged. Chat texts go out as typed.
//
// Joining brings the class's earlier messages along (the service hands a joining member the
// group's latest messages in the first answer of the group's polling). The window listens from
// the join's success on. What the messaging core marks as the class group's history
// (`joinHistory`: that first answer, also when it comes after the join's success, in pieces, or
// after a room lost before it came; and the same history a re-entry's polling hands over again),
// and what else came before the window listened (held by the port: one-to-one lines), is the
// class's past: the window takes the state it leaves and does not live it again. A line of the
// class's group that is not history was said after the join, also one the port held while the
// room was being entered: it is acted on. The teacher named, the courseware page and the shared
// screen take the last value the past gave them (applied once, after the past messages of a
// delivery); the board takes each page's size in order, and the whiteboard's strokes, texts,
// erasures, pen colour and pen switch build the board in order on it (drawn once, where they were
// drawn live); everything whose effect is a moment (class over, views placed or made large,
// microphone and camera switches, a teacher's greeting) is not acted on. The past's chat lines show
// after its state is taken, with the names its latest ClassTeacher gave. A line whose sender has no
// name yet (the ClassTeacher or the class's list of students still to come) shows without one and
// takes it in place when it comes, so each line shows once, with its sender once known. A message
// is taken once, by its key, however often it comes: a re-entry after a lost room brings the
// class's latest messages again, and only what is new among them (sent while the room was lost) is
// acted on and shown, at the re-entry's success. Held for that success (LiveMessageHold), the
// class's commands are never dropped; the board's strokes and the chat are capped.
//
// The teacher's view is placed once the teacher is known (the ClassTeacher command's teacher,
// else the room record's, else the class's first teacher) and its camera is seen on in the
// room; placing a view where it already is leaves it alone, so a repeated command never makes
// it flash. Another member's view (the assistant's) is placed only while its camera is seen on
// in the room: one asked for earlier goes up when it is.
//
// The application's quit (a quit signal) leaves as the close button does, or as the sheet's
// button when one is up, and is answered once the steps ran.
//
// Leave steps: T timers cancelled; C camera off; V the teacher's screen view and then every
// render view taken away; Q quit the room, then log the messaging SDK out on either answer;
// O stop observing window closes; N post the home hand-over; H bring the home window back;
// W close this window.
//   close           T C V Q O N H   (after "LiveCommand_QuitRoom" to the teacher)
//   force offline   a quit, the sheet, then T C V Q O N W H
//   class over      the sheet, then O T C V O N H Q W
//
// Main thread (asserted). Owned by the window factory as a shared object (the port holds it
// weakly as listener).
//
// The methods are defined by concern: LiveWindowController.cc (making, timers, joining, the room
// lost and entered again), LiveWindowControllerViews.cc (camera, microphone, video views),
// LiveWindowControllerMessages.cc (messages, the class's past, commands, chat and panels) and
// LiveWindowControllerLeave.cc (the three ways out).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "client/Live/LiveServices.h"
#include "client/Main/Live/LiveMessageHold.h"
#include "client/Main/Live/LiveRenderViewTool.h"
#include "client/Main/Live/LiveView.h"
#include "client/Main/View/LiveView/CoursewareView.h"
#include "client/RoomInfo.h"
#include "platform/NotificationCenter.h"
#include "platform/ThreadChecker.h"

namespace platform {
class Value;
}

namespace lantrel {

struct AppContext;

class LiveWindowController : public LiveRoomListener,
                             public LiveMessageListener,
                             public LiveUserStatusListener,
                             public LiveRoomDisconnectListener,
                             public std::enable_shared_from_this<LiveWindowController> {
 public:
  static constexpr const char* kTitle = "学生上课直播";
  static constexpr const char* kForceOfflineText = "您的账户在其他终端上登录，您的连接中断！";
  static constexpr const char* kForceOfflineButton = "确定";
  static constexpr const char* kClassOverText = "课程已结束！";
  static constexpr const char* kClassOverButton = "好的";
  static constexpr const char* kOwnLinePrefix = "我: ";
  static constexpr const char* kNotSentPrefix = "未能发出: ";
  static constexpr const char* kRoomLostNotice = "与教室的连接中断，正在重新进入教室…";
  static constexpr const char* kTeacherAwayNotice = "老师暂时离开了教室，请稍候…";
  static constexpr const char* kFrozenMark = "画面已暂停";
  static constexpr const char* kWaitingSign = "正在进入教室…";
  static constexpr std::int64_t kReJoinMs = 5000;
  static constexpr std::int64_t kHeartBeatMs = 3000;
  // The teacher's picture is looked at once a check; after kStillChecks checks without a new
  // frame it is marked as standing still.
  static constexpr std::int64_t kPictureCheckMs = 1000;
  static constexpr int kStillChecks = 2;
  static constexpr std::int64_t kMaxChatLines = 301;
  static constexpr float kOpenCameraBeauty = 9.0f;
  // How long the views taken out on leaving outlive the leave: the home window is shown and
  // painted well within it.
  static constexpr std::int64_t kReleaseLeftViewsMs = 1000;

  // `backHome` brings the home window back (the H step).
  static std::shared_ptr<LiveWindowController> create(AppContext& context,
                                                      std::unique_ptr<LiveView> view, RoomInfo room,
                                                      std::int64_t openCamera,
                                                      std::function<void()> backHome);
  LiveWindowController(AppContext& context, std::unique_ptr<LiveView> view, RoomInfo room,
                       std::int64_t openCamera, std::function<void()> backHome);
  ~LiveWindowController() override;
  LiveWindowController(const LiveWindowController&) = delete;
  LiveWindowController& operator=(const LiveWindowController&) = delete;

  // Loads the window (windowDidLoad), centres it and orders it front.
  void showWindow();
  void windowDidLoad();
  void initUI();
  void showHUD();
  void hiddenHUD();
  void requestStudentInfo();
  void joinRoom();
  void reConnectSDK();
  void onPostHeartBeat();
  void setMorvaneDelegate();

  // LiveRoomListener
  bool onEndpointsUpdateInfo(int event, const std::vector<LiveEndpoint>& list) override;
  void onFirstFrameRecved(std::int32_t width, std::int32_t height, const std::string& identifier,
                          int srcType) override;
  // LiveUserStatusListener
  void onForceOffline() override;
  void onReConnFailed(std::int32_t, const std::string&) override {}
  void onUserSigExpired() override {}
  // LiveRoomDisconnectListener
  void onRoomDisconnect(std::int32_t code) override;
  // LiveMessageListener
  void onNewMessage(const std::vector<LiveMessage>& messages) override;

  void closeWindowWithNotification(const platform::Value& windowId);
  // The application quits (a quit signal): the class is left as the window's close button
  // leaves it or, with the class-over or force-offline sheet up, as that sheet's button does;
  // `left` runs on the main loop once the leave's steps ran (at once when they ran before).
  void leaveForQuit(std::function<void()> left);
  void destroy();
  void destroy1();
  void destroySDK();
  void windowDidEnterFullScreen() { updateTitleBarOfWindow(true); }
  void windowDidExitFullScreen() { updateTitleBarOfWindow(false); }
  void windowDidResize() { updateTitleBarOfWindow(false); }
  void updateTitleBarOfWindow(bool fullScreen) { isFullScreen_ = fullScreen; }

  // Camera, microphone and video views.
  void openCameraWithIsOpen(bool open);
  void openMicWithIsOpen(bool open);
  void startPushStream();
  void stopPushStream();
  void showStudentCameraWithIsMaxCamera(bool max);
  void removeStudentCamera();
  void showTeacherCameraWithTeacherID(const std::string& id, bool max);
  void showScreenRenderViewWithIdentifier(const std::string& id);
  void removeScreenRenderViewWithIdentifier(const std::string& id);
  void downCameraVideoWithEndpoints(const std::vector<LiveEndpoint>& list);

  // Live commands.
  void acceptCommandWithText(const std::string& text);
  void classTeacherWithText(const std::string& text);
  // The ClassTeacher command's fields and names kept (false: an empty payload, nothing kept),
  // and the views it asks for placed.
  bool takeClassTeacherWithText(const std::string& text);
  void showClassTeachers();
  // Sends `text` as typed; a text of spaces only is not sent (the input field is emptied and
  // `block` is not called).
  void sendC2CTextMessageWithUserID(const std::string& user, const std::string& text,
                                    std::function<void(bool)> block);
  void sendGroupTextMessageWithText(const std::string& text, std::function<void(bool)> block);
  static bool refuseMessageWithText(const std::string& text);

  // Chat and panels.
  void onNewTextMessageWithText(const std::string& text, const std::string& identifier);
  // Only the student's own line empties the input field.
  void insertMessageToUIWithMessage(const std::string& line, bool ownLine);
  void onSendMessage();
  void functionAction(int tag);
  void changeColorAction(int tag);
  void initCoursewareView();

  RoomInfo& roomInfo() { return roomInfo_; }
  LiveView& window() { return *view_; }
  CoursewareView* coursewareView() { return coursewareView_.get(); }
  LiveRenderViewTool& liveRenderViewTool() { return tool_; }
  int isJoinRoom() const { return isJoinRoom_; }
  bool isFirst() const { return isFirst_; }
  bool isFullScreen() const { return isFullScreen_; }
  std::int64_t channelID() const { return channelID_; }
  std::int64_t messageCount() const { return messageCount_; }
  const std::optional<PersonDictionary>& studentInfoDic() const { return studentInfoDic_; }
  const std::optional<PersonDictionary>& teacherInfoDic() const { return teacherInfoDic_; }
  bool leaving() const { return leaving_; }
  bool roomLost() const { return roomLost_; }
  // The leave steps run so far ("T", "C", ...), in order.
  const std::vector<std::string>& leaveStepsForTesting() const { return leaveSteps_; }

 private:
  using Timer = std::shared_ptr<bool>;
  Timer arm(Timer& slot, std::int64_t ms, void (LiveWindowController::*action)());
  static void cancel(Timer& slot);
  void studentInfoReply(bool success, const platform::Value& reply);
  void joinRoomSucceeded();
  void joinRoomFailed();
  void updateNotice();
  void watchPicture();
  bool acceptsCommandFrom(const LiveMessage& message) const;
  // A message of the class's group (the room's, else the one the last entry named).
  bool isClassGroup(const LiveMessage& message) const;
  // A command the window acts on from a member who may command, other than the board's strokes
  // and labels: never dropped from the hold.
  bool isClassCommand(const LiveMessage& message) const;
  // A command from the class's past (see the header comment), and the state it left, applied.
  void takePastCommand(const std::string& text);
  void applyPastState();
  // The teacher whose camera the window shows: named, else the room record's, else the class's
  // first teacher; empty when none is known.
  std::string knownTeacher() const;
  // Places the member's camera in `container` unless it is there already.
  void placeCamera(const std::string& id, LiveContainer container);
  void forgetCamera(const std::string& id);
  // A member's camera seen on in the room: a view asked for it goes up now.
  void cameraSeen(const std::string& id);
  DrawingView* whiteboard();
  // The name the class gives a member (teacher or assistant first, then classmate), if any.
  std::optional<std::string> nameOf(const std::string& identifier) const;
  // Appends a chat line; `unnamedSender` names the member of a line shown without the name it
  // has not been given yet (`text` is the line's own text then).
  void insertChatLine(const std::string& line, const std::string& unnamedSender,
                      const std::string& text, bool ownLine);
  // Lines shown before their sender had a name take it, in place.
  void nameUnnamedLines();
  void stepT();
  void stepC();
  void stepV();
  void releaseLeftViews();
  void stepQ();
  void stepO();
  void stepN();
  void stepH();
  void stepW();
  // Sends a line through `send` (which takes the send's success and failure callbacks) unless
  // it is only spaces; `block` hears whether it went.
  template <typename Send>
  void sendText(const std::string& text, std::function<void(bool)> block, Send send);
  // Runs the leave steps in the order their letters give (T, C, V, Q, O, N, H, W).
  void runSteps(std::string_view order);
  // A sheet whose button leaves with `steps`; `answerLeaveSheet` runs them once.
  void showLeaveSheet(const char* text, const char* button, bool critical, std::string steps);
  void answerLeaveSheet();

  AppContext& context_;
  std::unique_ptr<LiveView> view_;
  RoomInfo roomInfo_;
  [[maybe_unused]] std::int64_t openCamera_;
  std::function<void()> backHome_;
  LiveRenderViewTool tool_;
  std::unique_ptr<CoursewareView> coursewareView_;
  std::optional<PersonDictionary> studentInfoDic_;
  std::optional<PersonDictionary> teacherInfoDic_;
  // Senders a ClassTeacher command named (teacher and assistant).
  std::set<std::string> namedTeachers_;
  Timer heartTimer_;
  Timer reConnectTimer_;
  Timer pictureTimer_;
  // The teacher's camera frames at the last check, the checks since they last moved, and
  // whether the picture is marked as standing still for it.
  std::uint64_t lastFrames_ = 0;
  int stillChecks_ = 0;
  bool stalled_ = false;
  // The views taken out of the window on leaving, hidden; they are destroyed once the home window
  // is back (releaseViewsTimer_) or with this controller, whichever comes first.
  std::vector<std::shared_ptr<RenderView>> leftViews_;
  Timer releaseViewsTimer_;
  platform::NotificationCenter::Token closeObserver_ = 0;
  bool loaded_ = false;
  bool isFirst_ = true;
  bool isFullScreen_ = false;
  bool hud_ = false;
  int isJoinRoom_ = 0;
  std::int64_t channelID_ = -1;
  // The one push stream: starting, live, and whether the microphone still wants it.
  bool pushStarting_ = false;
  bool pushLive_ = false;
  bool micOpen_ = false;
  std::int64_t messageCount_ = 0;
  // The chat's lines as shown, in order (as many as the chat holds).
  struct ChatLine {
    std::string shown;
    std::string unnamedSender;  // empty: shown as it stays
    std::string text;
  };
  std::vector<ChatLine> chatLines_;
  bool leaving_ = false;
  // The steps of the leave sheet on screen, until its button (or the quit) runs them.
  std::string sheetSteps_;
  // The room was lost and not joined again yet; the teacher's camera went off (teacher gone).
  bool roomLost_ = false;
  bool teacherAway_ = false;
  std::vector<std::string> leaveSteps_;
  // Whether a join succeeded before (the class's group and what it said are known then).
  bool enteredBefore_ = false;
  // The class's group as the last successful join named it.
  std::string classGroup_;
  // Keys of the messages taken (acted on, shown or taken as the past).
  std::set<std::string> takenKeys_;
  // The last state-setting commands of the past not applied yet.
  bool pastTeachers_ = false;  // a past ClassTeacher named them; their views are not placed yet
  std::optional<std::string> pastCourseware_;
  std::optional<std::string> pastShare_;
  // The student's own camera is on (its view is placed only then); screens whose first frame
  // came (their panel shows at once).
  bool studentCameraOn_ = false;
  std::set<std::string> screensSeen_;
  // Messages that came while the window was entering the room again, for the join's success.
  LiveMessageHold held_;
  // Members whose camera is seen on in the room (cleared with a lost room), and the members
  // other than the teacher whose view a command asked for (large or not).
  std::set<std::string> camerasOn_;
  std::map<std::string, bool> wantedCameras_;
  // The camera views the window placed and where.
  std::map<std::string, LiveContainer> placedCameras_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  platform::ThreadChecker mainChecker_;
};

}  // namespace lantrel
