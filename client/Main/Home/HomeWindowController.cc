/*
 * Fetches the classes of the chosen tab, shows them as rows, and turns a clicked row into a live
 * class or a records window. Answers and timers arrive later on, so their callbacks hold a weak
 * alive_ and do nothing once the controller is gone. The close observation decides whether closing
 * this window ends the application: it is removed before a class opens and before logout closes
 * the window, and put back when no class opened. isClick_, recordOpen_ and hiddenForClass_ keep
 * joins, records and closes from overlapping.
 */
#include "client/Main/Home/HomeWindowController.h"

#include "client/DeviceInfo.h"
#include "client/Live/LiveServices.h"
#include "client/Main/App/AppContext.h"
#include "client/Main/App/Application.h"
#include "client/Main/App/WindowFactory.h"
#include "client/Main/Login/MainWindowController.h"
#include "client/Main/View/DayText.h"
#include "client/OrganizationModel.h"
#include "client/RoomInfo.h"
#include "client/Tool.h"
#include "client/UserModel.h"
#include "client/WebApi.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/MainLoop.h"

namespace lantrel {

// The base is built from *view before view_ takes the pointer over; moving a unique_ptr leaves the
// object where it is, so that reference stays valid.
HomeWindowController::HomeWindowController(AppContext& context, std::unique_ptr<HomeView> view,
                                           MainWindowController& login)
    : AppWindowController(context, *view),
      context_(context),
      view_(std::move(view)),
      login_(login) {
  view_->setController(this);
}

HomeWindowController::~HomeWindowController() {
  removeCloseWindowNotification();
  if (handOverObserver_ != 0) context_.center.removeObserver(handOverObserver_);
  // view_ is destroyed only after this body, and until then its handlers must find no controller.
  view_->setController(nullptr);
}

void HomeWindowController::windowDidLoad() {
  LANTREL_DCHECK_ON(mainChecker_);
  initUI();
  initData();
  requestDataWithIsEnd(0);
  view_->setLogoutTitle(kLogoutTitle);
  addCloseWindowNotification();
  // A token of 0 means not registered, so a repeated call adds no second observer. The
  // notification puts back the close observation that enterRoomWithRoomInfo removes.
  if (handOverObserver_ == 0) {
    std::weak_ptr<int> alive = alive_;
    handOverObserver_ = context_.center.addObserver(kHomeWindowControllerNotification,
                                                    [this, alive](const platform::Value&) {
                                                      if (alive.lock())
                                                        addCloseWindowNotification();
                                                    });
  }
}

void HomeWindowController::initUI() {
  LANTREL_DCHECK_ON(mainChecker_);
  view_->initUI();
  view_->setVersion(DeviceInfo::getAppName() + " v" + DeviceInfo::getAppVersion());
  view_->setPhotoUrl(Tool::getUserModel(context_.defaults).userPhotoUrl);
  view_->setSelectedTab(classType_);
}

void HomeWindowController::initData() {
  LANTREL_DCHECK_ON(mainChecker_);
  const UserModel user = Tool::getUserModel(context_.defaults);
  // The student name goes before the nickname; with both empty the fixed text is shown.
  view_->setUserName(!user.studentName.empty() ? user.studentName
                     : !user.nickName.empty()  ? user.nickName
                                               : kNoNameText);
}

// The HUD shown here is taken down by classListReply, whether the request succeeds or fails.
void HomeWindowController::requestDataWithIsEnd(int isEnd) {
  LANTREL_DCHECK_ON(mainChecker_);
  showHUD();
  const OrganizationModel org = Tool::getOrganizationModel(context_.defaults);
  const UserModel user = Tool::getUserModel(context_.defaults);
  std::weak_ptr<int> alive = alive_;
  context_.api.getClass(org.organizationID, user.studentID, isEnd != 0,
                        [this, alive](bool success, const platform::Value& reply) {
                          if (alive.lock()) classListReply(success, reply);
                        });
}

void HomeWindowController::classListReply(bool success, const platform::Value& reply) {
  hiddenHUD();
  // A failure, or a reply that is not a map, keeps the list already on screen.
  if (!success || !reply.asMap()) return;
  dataArray_ = WebApi::classesFromReply(reply);
  reload();
}

// Rows follow dataArray_ index for index, because the view reports a click by row number and
// joinRoom and recordAction look the class up by it.
void HomeWindowController::reload() {
  // Read once, so that all day texts refer to the same moment even when midnight passes during the
  // loop.
  const std::int64_t now = context_.loop.clock().wallMs();
  std::vector<ClassRow> rows;
  rows.reserve(dataArray_.size());
  for (const ClassInfo& c : dataArray_) {
    ClassRow row;
    row.timeText = c.classTime.empty()
                       ? Tool::kNoScheduleText
                       : dayTextWithDate(c.classTime, now) + " " + timeTextWithDate(c.classTime);
    row.name = c.classNameTxt;
    rows.push_back(std::move(row));
  }
  view_->reloadTable(rows);
}

void HomeWindowController::refreshData() {
  LANTREL_DCHECK_ON(mainChecker_);
  requestDataWithIsEnd(classType_);
}

void HomeWindowController::changeBookAction(int tab) {
  LANTREL_DCHECK_ON(mainChecker_);
  // Stored before the request, so that a later refresh asks for the same tab; any value but 0
  // counts as 1.
  classType_ = tab == 0 ? 0 : 1;
  requestDataWithIsEnd(classType_);
  view_->setSelectedTab(classType_);
}

void HomeWindowController::joinRoom(int row) {
  LANTREL_DCHECK_ON(mainChecker_);
  if (row < 0 || static_cast<size_t>(row) >= dataArray_.size()) return;
  // A copy, as a list reply may replace dataArray_ while the callbacks still need the class.
  const ClassInfo chosen = dataArray_[static_cast<size_t>(row)];
  const UserModel user = Tool::getUserModel(context_.defaults);
  // A trial record with an empty signature: it tests the room number and camera permission before
  // the gate closes or a request goes out.
  const auto probe = RoomInfo::fromClass(chosen, std::string(), user);
  if (!probe || probe->classRoomID < 1) {
    clientLog("class " + chosen.classID + " has no usable room number or camera permission");
    return;
  }
  std::weak_ptr<int> alive = alive_;
  if (isClick_) {
    showHUD();
    context_.api.getUserSig(user.studentID,
                            [this, alive, chosen](bool success, const std::string& sig) {
                              if (alive.lock()) signatureReply(success, sig, chosen);
                            });
    isClick_ = false;
  }
  // Clicks at 0 s and 2 s arm timers for 3 s and 5 s. The first reopens the gate; the second still
  // fires, so a click accepted at 4 s finds the gate open again at 5 s.
  context_.loop.postDelayed(std::chrono::milliseconds(kJoinGateMs), [this, alive] {
    if (alive.lock()) changeClickState();
  });
}

void HomeWindowController::signatureReply(bool success, const std::string& sig,
                                          const ClassInfo& chosen) {
  // A signature that came while the application ends signs nobody in.
  if (!success || context_.app.terminating()) {
    hiddenHUD();
    return;
  }
  const std::string studentID = Tool::getUserModel(context_.defaults).studentID;
  std::weak_ptr<int> alive = alive_;
  // The HUD from joinRoom stays up through both requests, so the success and the failure branch
  // each take it down.
  context_.live.kivraLogin(
      studentID, sig,
      [this, alive, sig, chosen] {
        if (!alive.lock()) return;
        hiddenHUD();
        // Built anew with the real signature and the user as stored now, so the conditions tried
        // in joinRoom are tested again.
        const auto room = RoomInfo::fromClass(chosen, sig, Tool::getUserModel(context_.defaults));
        if (!room || room->classRoomID < 1) return;
        enterRoomWithRoomInfo(*room, room->openCamera);
      },
      [this, alive](const std::string&, std::int32_t, const std::string&) {
        if (alive.lock()) hiddenHUD();
      });
}

void HomeWindowController::enterRoomWithRoomInfo(const RoomInfo& room, std::int64_t openCamera) {
  LANTREL_DCHECK_ON(mainChecker_);
  hiddenHUD();
  // The student closed the window while the join was answered: its notification, still on its
  // way, ends the application, which the observation must be there to hear. No class opens.
  if (closeCame() || context_.app.terminating()) return;
  // During a class this window's close must not end the application directly; windowWillClose
  // handles it by way of hiddenForClass_.
  removeCloseWindowNotification();
  std::weak_ptr<int> alive = alive_;
  // The way back clears the flag and shows the window; the close observation is restored by the
  // observer from windowDidLoad, not here.
  if (context_.windows.openLiveWindow(room, openCamera, [this, alive] {
        if (!alive.lock()) return;
        hiddenForClass_ = false;
        view_->makeKeyAndOrderFront();
      })) {
    hiddenForClass_ = true;
    view_->orderOut();
  } else {
    // Nothing opened: the home window stays and keeps the application's life.
    addCloseWindowNotification();
  }
}

void HomeWindowController::windowWillClose() {
  LANTREL_DCHECK_ON(mainChecker_);
  AppWindowController::windowWillClose();
  // Outside a class nothing more is done here: the observed close notification does the ending.
  if (!hiddenForClass_ || context_.app.terminating()) return;
  hiddenForClass_ = false;
  clientLog(kClientLogInfo,
            "the home window was closed as a class opened: the client leaves its class and ends");
  std::weak_ptr<int> alive = alive_;
  auto terminate = [this, alive] {
    if (alive.lock()) context_.app.terminate();
  };
  // Either the live window runs `terminate` after its leave, or, with none to leave, it runs here
  // at once.
  if (!context_.windows.leaveLiveWindowForQuit(terminate)) terminate();
}

void HomeWindowController::recordAction(int row) {
  LANTREL_DCHECK_ON(mainChecker_);
  if (row < 0 || static_cast<size_t>(row) >= dataArray_.size() || recordOpen_) return;
  std::weak_ptr<int> alive = alive_;
  // A reference is enough: it is read before the call returns, and the callback does not capture
  // it.
  const ClassInfo& chosen = dataArray_[static_cast<size_t>(row)];
  const bool opened =
      context_.windows.openRecordWindow(chosen.classID, chosen.classNameTxt, [this, alive] {
        if (!alive.lock()) return;
        recordOpen_ = false;
        view_->orderFront();
      });
  if (opened) {
    recordOpen_ = true;
    view_->orderOut();
  }
}

void HomeWindowController::returnAction() {
  LANTREL_DCHECK_ON(mainChecker_);
  if (!isClick_) return;
  // Has to come before view_->close(), or the logout's own close would be heard and end the
  // application.
  removeCloseWindowNotification();
  if (handOverObserver_ != 0) {
    context_.center.removeObserver(handOverObserver_);
    // Back to 0 so that a later windowDidLoad registers again. Left in place, the observer could
    // restore the close observation after the logout.
    handOverObserver_ = 0;
  }
  Tool::deleteUseModel(context_.defaults);
  view_->close();
  login_.window().makeKeyAndOrderFront();
  context_.center.post(kMainWindowControllerNotification, kAppCloseId);
}

// Runs once for each timer joinRoom armed; with the gate already open it changes nothing.
void HomeWindowController::changeClickState() {
  LANTREL_DCHECK_ON(mainChecker_);
  isClick_ = true;
}

}  // namespace lantrel
