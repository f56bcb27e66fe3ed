/*
 * Lays out the fixed-size classroom window and puts into it what the controller asks for. The
 * constructor builds the widget tree once; later calls only fill, show, hide or raise parts of it.
 * Clicks, the return key and the closing of the window go back through controller_, which is null
 * until setController, so each handler tests it first. Render views are only borrowed:
 * addRenderView notes them in placed_ as weak pointers, and removeFromSuperview and the destructor
 * take their widgets out again. Both placing and removing end in placeStillMark, which keeps the
 * still-picture mark on the container that holds the marked camera.
 */
#include "client/Main/Live/LiveWindowWidget.h"

#include <QScrollBar>

#include "client/Main/Live/LiveWindowController.h"
#include "client/Main/View/LiveView/CoursewareWidget.h"
#include "client/Main/View/SharedLook.h"

namespace lantrel {

namespace {

// One arg() call fills all three %1 places, so grey(64) gives rgb(64,64,64). The closing semicolon
// lets callers append further properties.
QString grey(int level) { return QString("background-color: rgb(%1,%1,%1);").arg(level); }

// A mark over a picture that stands still, hidden until asked for.
QLabel* frozenMark(QWidget* parent) {
  auto* l = new QLabel(LiveWindowController::kFrozenMark, parent);
  l->setAlignment(Qt::AlignCenter);
  l->setStyleSheet("background-color: rgba(0,0,0,150); color: white; padding: 4px;");
  // The size is fixed here because the centring sums read the mark's width and height while it is
  // still hidden.
  l->adjustSize();
  // The pictures are native windows; only a native mark can lie above one.
  l->setAttribute(Qt::WA_DontCreateNativeAncestors);
  l->setAttribute(Qt::WA_NativeWindow);
  l->hide();
  return l;
}

// The sheet has no selector, so the grey also reaches the panel's children unless they set a
// background of their own.
QWidget* panel(QWidget* parent, QRect frame, int level) {
  auto* w = new QWidget(parent);
  w->setGeometry(frame);
  w->setAttribute(Qt::WA_StyledBackground);
  w->setStyleSheet(grey(level));
  return w;
}

}  // namespace

LiveWindowWidget::LiveWindowWidget(platform::NotificationCenter& center, ImageLoader* images)
    : QtWindowView<LiveView>(center, QSize(kWidth, kHeight), QRect(0, 0, kWidth, kHeight),
                             QRect(580, 355, 40, 40)),
      images_(images) {
  QtWindow& w = *window_;
  // The window itself holds no OpenGL widget: the video views draw on native surfaces of their
  // own, so the window stays a raster window (never remade when the first view is placed, never
  // recomposed per frame).
  // Leaving is done the moment the student closes the window: on a later turn it would wait
  // behind the drawing queued there (a view's first frames take seconds with a software
  // renderer). The notification that follows finds the class left already.
  w.setWillClose([this] {
    if (controller_) controller_->closeWindowWithNotification(platform::Value(windowId()));
  });
  // Siblings made later lie above earlier ones, so the order here is the first stacking: the
  // backdrop at the bottom, then the book, and over it the large camera, the screen share and the
  // waiting panel. Moving a line changes what covers what until something is raised.
  backView = panel(&w, QRect(0, 0, kWidth, kHeight), 48);
  smallBackView = panel(&w, QRect(20, 10, 820, 32), 40);
  roomIDLbl = new QLabel(smallBackView);
  roomIDLbl->setGeometry(10, 0, 800, 32);
  noticeLbl = new QLabel(smallBackView);
  noticeLbl->setGeometry(300, 0, 510, 32);
  noticeLbl->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  noticeLbl->setStyleSheet("color: rgb(255,170,0);");
  noticeLbl->hide();
  bookView = panel(&w, QRect(20, 50, 820, 560), 255);
  // Spans x 440 to 840, so its right edge meets the book's (20 + 820) and it covers the board's
  // top right corner.
  maxCameraView = new QWidget(&w);
  maxCameraView->setGeometry(440, 50, 400, 300);
  maxCameraView->hide();
  shareScreenView = panel(&w, QRect(20, 50, 820, 560), 0);
  shareScreenView->hide();
  waitingView = panel(&w, QRect(20, 50, 820, 560), 25);
  iconImageView = new QLabel(waitingView);
  iconImageView->setGeometry(310, 180, 200, 200);
  iconImageView->setAlignment(Qt::AlignCenter);
  // Text every CJK font draws (the hourglass sign is missing from the default fonts).
  iconImageView->setText(LiveWindowController::kWaitingSign);
  iconImageView->setStyleSheet("color: white;");
  functionView = panel(&w, QRect(20, 625, 560, 110), 112);
  // The order fixes the tags the controller receives: the first entry is 300, "A" is 301 and "G"
  // is 307.
  static const char* const kAnswers[] = {"举手", "A", "B", "C", "D", "E", "F", "G"};
  for (int i = 0; i < 8; ++i) {
    auto* b = new QPushButton(kAnswers[i], functionView);
    // Steps of 68 leave 8 pixels between buttons; the last starts at 10 + 7 * 68 = 486 and ends at
    // 546, inside the panel's 560.
    b->setGeometry(10 + i * 68, 35, 60, 40);
    const int tag = 300 + i;
    QObject::connect(b, &QPushButton::clicked, [this, tag] {
      if (controller_) controller_->functionAction(tag);
    });
    functionButtons.push_back(b);
  }
  colorSetView = panel(&w, QRect(600, 625, 240, 110), 112);
  // Tags follow this order too: 400 for #FF0000, 401 for #FFC000, 402 for #0000FF.
  static const char* const kColors[] = {"#FF0000", "#FFC000", "#0000FF"};
  for (int i = 0; i < 3; ++i) {
    auto* b = new QPushButton(colorSetView);
    b->setGeometry(15 + i * 75, 35, 60, 40);
    b->setStyleSheet(QString("background-color: %1;").arg(kColors[i]));
    const int tag = 400 + i;
    QObject::connect(b, &QPushButton::clicked, [this, tag] {
      if (controller_) controller_->changeColorAction(tag);
    });
    colorButtons.push_back(b);
  }
  cameraBackView = panel(&w, QRect(860, 10, 330, 560), 64);
  firstCameraView = panel(cameraBackView, QRect(5, 5, 320, 180), 64);
  secondCameraView = panel(cameraBackView, QRect(5, 190, 320, 180), 64);
  thirdCameraView = panel(cameraBackView, QRect(5, 375, 320, 180), 64);
  // A child of the column, not of one small container, so that a single mark can move among the
  // three.
  frozenLbl = frozenMark(cameraBackView);
  maxFrozenLbl = frozenMark(maxCameraView);
  // Placed once, since the large container keeps its 400 by 300 size; the column's mark is moved
  // each time instead.
  maxFrozenLbl->move((400 - maxFrozenLbl->width()) / 2, (300 - maxFrozenLbl->height()) / 2);
  messageTextView = new QPlainTextEdit(&w);
  messageTextView->setGeometry(860, 580, 330, 110);
  messageTextView->setReadOnly(true);
  messageTextView->setTextInteractionFlags(Qt::NoTextInteraction);
  messageTextView->setStyleSheet(grey(64) + " color: white; border: 0;");
  msgBtnView = panel(&w, QRect(860, 695, 330, 40), 64);
  messageTF = new QLineEdit(msgBtnView);
  messageTF->setGeometry(5, 5, 250, 30);
  messageTF->setFrame(false);
  messageTF->setStyleSheet(grey(64) + " color: white;");
  sendBtn = new QPushButton("发送", msgBtnView);
  sendBtn->setGeometry(260, 5, 65, 30);
  sendBtn->setStyleSheet(grey(40) + " color: white; border-radius: 5px;");
  QObject::connect(sendBtn, &QPushButton::clicked, [this] {
    if (controller_) controller_->onSendMessage();
  });
  QObject::connect(messageTF, &QLineEdit::returnPressed, [this] {
    if (controller_) controller_->onSendMessage();
  });
}

LiveWindowWidget::~LiveWindowWidget() {
  // Render views belong to the dispatcher: they leave the window before it goes.
  for (auto& [key, weak] : placed_) {
    // A view that has died already is skipped. The others are unparented because Qt deletes a
    // widget's children along with it, and these widgets are not the window's to delete.
    if (auto view = weak.lock()) {
      if (QWidget* w = view->widget()) w->setParent(nullptr);
    }
  }
  delete courseware_;
}

void LiveWindowWidget::setNotice(const std::string& text) {
  noticeLbl->setText(QString::fromStdString(text));
  noticeLbl->setVisible(!text.empty());
}

void LiveWindowWidget::setTitle(const std::string& title) {
  window_->setWindowTitle(QString::fromStdString(title));
}

void LiveWindowWidget::initUI(const std::string& classLabel) {
  window_->setStyleSheet(QString());
  roomIDLbl->setStyleSheet("color: white;");
  roomIDLbl->setText(QString::fromStdString(classLabel));
  sendBtn->setFont(labelFont14());
}

void LiveWindowWidget::setVisible(LiveElement element, bool visible) {
  switch (element) {
    case LiveElement::kIconImage:
      iconImageView->setVisible(visible);
      break;
    case LiveElement::kWaiting:
      waitingView->setVisible(visible);
      // The waiting panel and the screen share fill the same rectangle, so whichever was shown
      // last has to come to the top.
      if (visible) waitingView->raise();
      break;
    case LiveElement::kMessage:
      messageTextView->setVisible(visible);
      msgBtnView->setVisible(visible);
      break;
    case LiveElement::kFunction:
      functionView->setVisible(visible);
      break;
    case LiveElement::kColorSet:
      colorSetView->setVisible(visible);
      break;
    case LiveElement::kShareScreen:
      shareScreenView->setVisible(visible);
      if (visible) shareScreenView->raise();
      break;
  }
}

void LiveWindowWidget::markStillPicture(const std::string& identifier) {
  // Kept, so that the mark follows the picture when it is placed later or moved; an empty
  // identifier clears it.
  stillPicture_ = identifier;
  placeStillMark();
}

// One mark at most: on the container that holds the marked picture (the column's mark moves to
// the small container it is in), none while the picture is not placed.
void LiveWindowWidget::placeStillMark() {
  QWidget* holder = nullptr;
  if (!stillPicture_.empty()) {
    for (auto& [key, weak] : placed_) {
      auto view = weak.lock();
      QWidget* w = view ? view->widget() : nullptr;
      // The source type is tested as well, so a screen view under the same identifier gets no
      // mark.
      if (w != nullptr && view->identifier() == stillPicture_ &&
          view->srcType() == kSrcTypeCamera) {
        holder = w->parentWidget();
      }
    }
  }
  const bool inColumn = holder != nullptr && holder->parentWidget() == cameraBackView;
  if (inColumn) {
    // Column coordinates: for the third container at (5, 375), 320 by 180, a mark of 100 by 30
    // goes to x = 5 + 110 = 115 and y = 375 + 75 = 450.
    frozenLbl->move(holder->x() + (holder->width() - frozenLbl->width()) / 2,
                    holder->y() + (holder->height() - frozenLbl->height()) / 2);
  }
  frozenLbl->setVisible(inColumn);
  maxFrozenLbl->setVisible(holder != nullptr && holder == maxCameraView);
  // The marks stay above the pictures.
  if (!frozenLbl->isHidden()) frozenLbl->raise();
  // isHidden() reads the mark's own state, so a mark is raised even while the window itself is not
  // shown yet.
  if (!maxFrozenLbl->isHidden()) maxFrozenLbl->raise();
}

void LiveWindowWidget::setCourseware(CoursewareView* courseware) {
  // The old widget goes before the new one is built, and null leaves the book empty.
  delete courseware_;
  courseware_ = nullptr;
  if (courseware) courseware_ = new CoursewareWidget(bookView, *courseware, images_);
}

LiveRect LiveWindowWidget::bookBounds() const {
  return LiveRect{0, 0, static_cast<double>(bookView->width()),
                  static_cast<double>(bookView->height())};
}

std::string LiveWindowWidget::chatText() const {
  return messageTextView->toPlainText().toStdString();
}

void LiveWindowWidget::setChatText(const std::string& text) {
  messageTextView->setPlainText(QString::fromStdString(text));
  // Scrolls to the newest line; the maximum is read after the text is set because it depends on
  // it.
  messageTextView->verticalScrollBar()->setValue(messageTextView->verticalScrollBar()->maximum());
}

std::string LiveWindowWidget::messageText() const { return messageTF->text().toStdString(); }

void LiveWindowWidget::setMessageText(const std::string& text) {
  messageTF->setText(QString::fromStdString(text));
}

void LiveWindowWidget::showSheet(const std::string& message, const std::string& button,
                                 bool critical, std::function<void()> done) {
  window_->showAlert(message, button, true, std::move(done), critical);
}

// containerBounds and addRenderView use the result unchecked, so a new LiveContainer value needs
// its case here.
QWidget* LiveWindowWidget::container(LiveContainer c) const {
  switch (c) {
    case LiveContainer::kFirstCamera:
      return firstCameraView;
    case LiveContainer::kSecondCamera:
      return secondCameraView;
    case LiveContainer::kThirdCamera:
      return thirdCameraView;
    case LiveContainer::kMaxCamera:
      return maxCameraView;
    case LiveContainer::kShareScreen:
      return shareScreenView;
  }
  return nullptr;
}

LiveRect LiveWindowWidget::containerBounds(LiveContainer c) const {
  const QWidget* w = container(c);
  return LiveRect{0, 0, static_cast<double>(w->width()), static_cast<double>(w->height())};
}

void LiveWindowWidget::addRenderView(LiveContainer c, const std::shared_ptr<RenderView>& view) {
  QWidget* parent = container(c);
  // Recorded even when the view has no widget; the scans of placed_ pass over such entries.
  placed_[view.get()] = view;
  QWidget* w = view->widget();
  if (!w) return;
  const LiveRect f = view->frame();
  w->setParent(parent);
  // The frame counts y from the bottom, Qt from the top: in a container 300 high, y 20 and height
  // 100 give a top of 300 - 20 - 100 = 180.
  w->setGeometry(QRectF(f.x, parent->height() - f.y - f.height, f.width, f.height).toRect());
  w->setStyleSheet(w->styleSheet());
  // Needed after setParent, which leaves a widget hidden.
  w->show();
  if (parent == maxCameraView) maxCameraView->show();
  parent->raise();
  // Has to come last: raising the container put it over the column's mark, and this lifts the mark
  // back above the picture.
  placeStillMark();
}

void LiveWindowWidget::removeFromSuperview(const std::shared_ptr<RenderView>& view) {
  // Erased before the scan below, so the leaving view does not count as still held by the large
  // container.
  placed_.erase(view.get());
  if (QWidget* w = view->widget()) {
    // Hidden first, since a widget without a parent is a window of its own.
    w->hide();
    w->setParent(nullptr);
  }
  // An empty large container must not lie over the board (it would take the pen's clicks).
  bool maxHolds = false;
  for (auto& [key, weak] : placed_) {
    auto held = weak.lock();
    QWidget* w = held ? held->widget() : nullptr;
    maxHolds = maxHolds || (w != nullptr && w->parentWidget() == maxCameraView);
  }
  if (!maxHolds) maxCameraView->hide();
  // If the marked picture has just left, its mark goes too, but stillPicture_ stays and the mark
  // returns when the view is placed again.
  placeStillMark();
}

}  // namespace lantrel
