#pragma once
// The live classroom window's widgets (content 1200 × 750): the class label, the courseware
// area (book view) with the waiting panel over it, the large camera and screen-share containers
// over the book, the camera column with three small containers, the chat transcript and input
// bar, the answer panel (tags 300–306, then G) and the pen panel (400, 401, other). Render views
// are placed in containers with y flipped at this boundary. Main thread.

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <map>
#include <memory>
#include <vector>

#include "client/Main/Live/LiveView.h"
#include "client/Main/View/QtWindow.h"

namespace lantrel {

class CoursewareWidget;
class ImageLoader;

class LiveWindowWidget : public QtWindowView<LiveView> {
 public:
  static constexpr int kWidth = 1200;
  static constexpr int kHeight = 750;

  // `images` may be null (no courseware pictures); borrowed.
  LiveWindowWidget(platform::NotificationCenter& center, ImageLoader* images);
  ~LiveWindowWidget() override;

  void setController(LiveWindowController* controller) override { controller_ = controller; }
  void setTitle(const std::string& title) override;
  void initUI(const std::string& classLabel) override;
  void setVisible(LiveElement element, bool visible) override;
  void setCourseware(CoursewareView* courseware) override;
  LiveRect bookBounds() const override;
  std::string chatText() const override;
  void setChatText(const std::string& text) override;
  std::string messageText() const override;
  void setMessageText(const std::string& text) override;
  void showSheet(const std::string& message, const std::string& button, bool critical,
                 std::function<void()> done) override;
  void setNotice(const std::string& text) override;
  void markStillPicture(const std::string& identifier) override;

  LiveRect containerBounds(LiveContainer container) const override;
  void addRenderView(LiveContainer container, const std::shared_ptr<RenderView>& view) override;
  void removeFromSuperview(const std::shared_ptr<RenderView>& view) override;

  QWidget* container(LiveContainer c) const;

  QWidget* backView = nullptr;
  QWidget* smallBackView = nullptr;
  QLabel* roomIDLbl = nullptr;
  QLabel* noticeLbl = nullptr;  // right of the class label; hidden while empty
  QWidget* bookView = nullptr;
  QWidget* waitingView = nullptr;
  QLabel* iconImageView = nullptr;
  QWidget* cameraBackView = nullptr;
  QWidget* firstCameraView = nullptr;
  QWidget* secondCameraView = nullptr;
  QWidget* thirdCameraView = nullptr;
  QWidget* maxCameraView = nullptr;  // over the board: shown only while it holds a view
  // "画面已暂停" over the marked picture while it stands still: one over the camera column's
  // container that holds it, one over the large container.
  QLabel* frozenLbl = nullptr;
  QLabel* maxFrozenLbl = nullptr;
  QWidget* shareScreenView = nullptr;
  QPlainTextEdit* messageTextView = nullptr;
  QWidget* msgBtnView = nullptr;
  QLineEdit* messageTF = nullptr;
  QPushButton* sendBtn = nullptr;
  QWidget* functionView = nullptr;
  QWidget* colorSetView = nullptr;
  std::vector<QPushButton*> functionButtons;  // tags 300..307
  std::vector<QPushButton*> colorButtons;     // tags 400..402
  CoursewareWidget* coursewareWidget() const { return courseware_; }

 private:
  void placeStillMark();

  ImageLoader* images_;
  LiveWindowController* controller_ = nullptr;
  CoursewareWidget* courseware_ = nullptr;
  std::map<RenderView*, std::weak_ptr<RenderView>> placed_;
  std::string stillPicture_;  // whose picture is marked ("" none)
};

}  // namespace lantrel
