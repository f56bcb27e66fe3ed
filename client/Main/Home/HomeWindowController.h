#pragma once
// The home window: the student's name, photo and the application's version, the classes of the
// current or finished tab, and the way into a live class or a class's recorded lessons; logout
// returns to the login window.
//
// Entering a class runs three steps, each only on the success of the one before: the user
// signature from the web API (the student id goes out scrambled), the live-room facade's login
// with it, then the live window with the clicked class's room record. The class is taken when
// the button is clicked, so a list reloaded meanwhile does not change which class is entered; a
// class whose room number is not a decimal 32-bit number of at least 1, or whose camera
// permission is not a decimal number, starts nothing.
//
// The join gate: an accepted click closes it; every click arms a 3.0 s one-shot on the main
// loop, and the first to fire opens it again. While it is closed, join clicks and logout do
// nothing.
//
// Main thread (asserted).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/ClassInfo.h"
#include "client/Main/App/AppWindowController.h"
#include "client/Main/App/Views.h"
#include "platform/NotificationCenter.h"

namespace platform {
class Value;
}

namespace lantrel {

struct AppContext;
class MainWindowController;
class RoomInfo;

class HomeWindowController : public AppWindowController {
 public:
  static constexpr const char* kNoNameText = "暂未设置";
  static constexpr const char* kLogoutTitle = "退出系统";
  static constexpr const char* kEmptyListText = "暂无相关课程!";
  static constexpr std::int64_t kJoinGateMs = 3000;

  HomeWindowController(AppContext& context, std::unique_ptr<HomeView> view,
                       MainWindowController& login);
  ~HomeWindowController() override;
  HomeWindowController(const HomeWindowController&) = delete;
  HomeWindowController& operator=(const HomeWindowController&) = delete;

  void windowDidLoad() override;
  void initUI();
  void initData();

  void requestDataWithIsEnd(int isEnd);
  void refreshData();
  // 0: the current-classes tab, 1: the finished-classes tab.
  void changeBookAction(int tab);
  void joinRoom(int row);
  void recordAction(int row);
  void returnAction();
  void changeClickState();
  void enterRoomWithRoomInfo(const RoomInfo& room, std::int64_t openCamera);
  // The window's own close, told by the window at once. One that comes while the window is
  // hidden for a class was sent while it still showed (as the class opened): the class is left
  // as for a quit, then the application ends.
  void windowWillClose();

  const std::vector<ClassInfo>& dataArray() const { return dataArray_; }
  int classType() const { return classType_; }
  bool isClick() const { return isClick_; }
  HomeView& window() { return *view_; }

 private:
  void classListReply(bool success, const platform::Value& reply);
  void signatureReply(bool success, const std::string& sig, const ClassInfo& chosen);
  void reload();

  AppContext& context_;
  std::unique_ptr<HomeView> view_;
  MainWindowController& login_;
  std::vector<ClassInfo> dataArray_;
  int classType_ = 0;
  bool isClick_ = true;
  bool recordOpen_ = false;
  bool hiddenForClass_ = false;  // from a class's entry until the window shows again
  platform::NotificationCenter::Token handOverObserver_ = 0;
};

}  // namespace lantrel
