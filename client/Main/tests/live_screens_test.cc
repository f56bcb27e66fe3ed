// The live classroom's real widgets, offscreen: coloured render views in their containers, a
// courseware page from the web stand-in, the example stroke, a label and chat lines; grabbed to
// screens/live.png (in the test's build folder) and checked at known points. Mouse input on the
// whiteboard comes back as the stroke text with y flipped at the widget.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMouseEvent>

#include "client/ClientSettings.h"
#include "client/Main/Live/LiveWindowController.h"
#include "client/Main/Live/LiveWindowWidget.h"
#include "client/Main/View/ImageLoader.h"
#include "client/Main/View/LiveView/CoursewareWidget.h"
#include "client/Main/tests/ClientMainFakes.h"
#include "client/Main/tests/QtTestApp.h"
#include "platform/Paths.h"

namespace lantrel {
namespace {

using fakes::Harness;
using Conv = LiveMessage::Conversation;

bool liveNear(const QColor& a, const QColor& b, int tolerance = 40) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

bool liveAreaHas(const QImage& image, const QRect& area, const QColor& colour) {
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (liveNear(image.pixelColor(x, y), colour)) return true;
    }
  }
  return false;
}

QColor liveViewColour(const std::string& id) {
  if (id == "t1") return QColor(200, 0, 200);
  if (id == "a1") return QColor(0, 200, 200);
  return QColor(255, 140, 0);
}

// A render view painted in its user's colour.
QWidget* colouredLiveView(const std::string& id, int) {
  auto* w = new QWidget();
  w->setAttribute(Qt::WA_StyledBackground);
  w->setStyleSheet(QString("background-color: %1;").arg(liveViewColour(id).name()));
  return w;
}

void sendLiveMouse(QWidget* w, QEvent::Type type, QPointF p) {
  QMouseEvent event(type, p, w->mapToGlobal(p), Qt::LeftButton,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(w, &event);
}

TEST(LiveScreensTest, TheClassroomOnScreen) {
  fakes::qtTestApp();
  Harness h;
  ImageLoader images(*h.http, *h.loop, platform::Paths::join(platform::Paths::cacheDir(), "images"),
                     1 << 20);
  h.live->makeWidget = colouredLiveView;
  RoomInfo room = fakes::liveRoom("c-live");
  room.classNameTxt = "三年级英语";
  auto widget = std::make_unique<LiveWindowWidget>(h.center, &images);
  LiveWindowWidget* window = widget.get();
  auto live = LiveWindowController::create(*h.context, std::move(widget), room, 1, nullptr);
  live->showWindow();
  h.settle();
  ASSERT_EQ(live->isJoinRoom(), 2);
  auto listener = h.live->messageListener.lock();
  ASSERT_TRUE(listener);
  const std::string api = h.standIn->apiServer().baseUrl();
  const std::string group = *h.live->groupId;
  for (const std::string& text :
       {std::string("LiveCommand_ClassTeacher_t1|王老师|p|a1|李助教|q"),
        "LiveCommand_Courseware_4|3|" + api + "/photos/page-4x3.png|4|3",
        std::string("LiveCommand_Curve_0|640.0,360.0|0000ff,5.0|80.0,45.0|160.0,90.0|240.0,"
                    "135.0|320.0,180.0|480.0,270.0"),
        std::string("LiveCommand_Text_k1|640,480|ff0000,20|100,100,200,40|Apple"),
        std::string("同学们好")}) {
    LiveMessage m;
    m.sender = "t1";
    m.conversation = Conv::kGroup;
    m.peer = group;
    m.elem0 = LiveMessage::Elem::kText;
    m.text = text;
    listener->onNewMessage({m});
    h.settle();
  }
  // The assistant is in the room with its camera on: its view goes up.
  live->onEndpointsUpdateInfo(kEventCameraOn, {{"a1", true, false}});
  live->openCameraWithIsOpen(true);  // the student's own view shows while the camera is on
  h.settle();
  CoursewareWidget* board = window->coursewareWidget();
  ASSERT_NE(board, nullptr);
  ASSERT_TRUE(h.runUntil([&] { return !board->pageView()->pixmap().isNull(); }));
  window->messageTF->setText("hello world");
  live->onSendMessage();
  h.settle();

  QDir().mkpath(QStringLiteral("screens"));
  const QImage image = window->widget().grab().toImage();
  EXPECT_TRUE(image.save(QStringLiteral("screens/live.png")));

  // The 4:3 page fills a 4:3 board centred in the 820 x 560 book view at (20, 50): red left
  // half, green right half.
  const QPoint bookAt = window->bookView->mapTo(&window->widget(), QPoint(0, 0));
  const QRect page(board->mapTo(&window->widget(), board->pageView()->geometry().topLeft()),
                   board->pageView()->size());
  EXPECT_TRUE(QRect(bookAt, window->bookView->size()).contains(page)) << "page inside the board";
  EXPECT_TRUE(liveNear(image.pixelColor(page.left() + page.width() / 4, page.bottom() - 20),
                       QColor(220, 0, 0), 30));
  EXPECT_TRUE(liveNear(image.pixelColor(page.left() + 3 * page.width() / 4, page.bottom() - 20),
                       QColor(0, 180, 0), 30));
  // The stroke's first segment, (80, 45) to (160, 90) of a 640 x 360 board, scaled to the page.
  const double sx = page.width() / 640.0;
  const double sy = page.height() / 360.0;
  const QPoint mid(page.left() + static_cast<int>(120 * sx),
                   page.top() + static_cast<int>(67.5 * sy));
  EXPECT_TRUE(liveAreaHas(image, QRect(mid - QPoint(3, 3), QSize(7, 7)), QColor(0, 0, 255)))
      << "stroke at " << mid.x() << "," << mid.y();
  // Each render view inside its container.
  for (auto [id, container] :
       std::vector<std::pair<std::string, QWidget*>>{{"t1", window->firstCameraView},
                                                     {"a1", window->secondCameraView},
                                                     {"10086", window->thirdCameraView}}) {
    const QPoint centre = container->mapTo(&window->widget(), container->rect().center());
    EXPECT_TRUE(liveNear(image.pixelColor(centre), liveViewColour(id), 10)) << id;
  }
  QLabel* label = board->labelForTesting("k1");
  ASSERT_NE(label, nullptr);
  EXPECT_TRUE(label->isVisible());
  EXPECT_EQ(label->text(), "Apple");
  const std::string chat = window->messageTextView->toPlainText().toStdString();
  EXPECT_NE(chat.find("王老师: 同学们好"), std::string::npos);
  EXPECT_NE(chat.find("我: hello world"), std::string::npos);

  // The student's own stroke through the widget: y flipped back into the text's top-left origin.
  live->acceptCommandWithText("LiveCommand_OpenPen");
  DrawingWidget* pen = board->drawingWidget();
  sendLiveMouse(pen, QEvent::MouseButtonPress, QPointF(10, 20));
  sendLiveMouse(pen, QEvent::MouseMove, QPointF(20, 30));
  sendLiveMouse(pen, QEvent::MouseMove, QPointF(30, 40));
  sendLiveMouse(pen, QEvent::MouseMove, QPointF(40, 50));
  sendLiveMouse(pen, QEvent::MouseButtonRelease, QPointF(50, 60));
  h.settle();
  const std::string sent = h.live->sentGroup.back();
  EXPECT_NE(sent.find("|10.0,20.0|20.0,30.0|30.0,40.0|40.0,50.0|50.0,60.0"), std::string::npos)
      << sent;

  live.reset();
  h.settle();
}

// During an outage the teacher's picture keeps its last frame under one "paused" mark, on the
// container the picture is in (the column's or the large one), and none where no picture of the
// teacher is placed.
TEST(LiveScreensTest, ThePausedMarkShowsOnceOnTheTeachersPicture) {
  fakes::qtTestApp();
  struct Row {
    const char* what;
    bool cameraOn;
    std::vector<const char*> commands;
    bool maximised;  // where the mark belongs, when the camera is on
  } rows[] = {
      {"in the camera column", true, {}, false},
      {"maximised", true, {"LiveCommand_MaxTeacherCamera"}, true},
      {"maximised and back",
       true,
       {"LiveCommand_MaxTeacherCamera", "LiveCommand_NormalTeacherCamera"},
       false},
      {"never placed", false, {}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Harness h;
    h.live->makeWidget = colouredLiveView;
    RoomInfo room = fakes::liveRoom("c-live");
    auto widget = std::make_unique<LiveWindowWidget>(h.center, nullptr);
    LiveWindowWidget* window = widget.get();
    auto live = LiveWindowController::create(*h.context, std::move(widget), room, 1, nullptr);
    live->showWindow();
    h.settle();
    ASSERT_EQ(live->isJoinRoom(), 2);
    if (row.cameraOn) live->onEndpointsUpdateInfo(kEventCameraOn, {{"t1", true, false}});
    for (const char* command : row.commands) live->acceptCommandWithText(command);
    h.settle();
    const auto marks = [&] {
      std::vector<QLabel*> shown;
      for (QLabel* l : window->widget().findChildren<QLabel*>()) {
        if (l->text() == LiveWindowController::kFrozenMark && l->isVisible()) shown.push_back(l);
      }
      return shown;
    };
    EXPECT_TRUE(marks().empty()) << "the room is up and the picture moves";

    live->onRoomDisconnect(10005);
    h.settle();
    ASSERT_TRUE(live->roomLost());
    const std::vector<QLabel*> shown = marks();
    if (!row.cameraOn) {
      EXPECT_TRUE(shown.empty()) << "a mark alone in the empty camera column";
    } else {
      ASSERT_EQ(shown.size(), 1u);
      QWidget* holder = row.maximised ? window->maxCameraView : window->firstCameraView;
      const QRect at(shown[0]->mapTo(&window->widget(), QPoint(0, 0)), shown[0]->size());
      const QRect over(holder->mapTo(&window->widget(), QPoint(0, 0)), holder->size());
      EXPECT_TRUE(over.contains(at)) << "the mark lies over the teacher's picture";
    }
    live.reset();
    h.settle();
  }
}

// Closing the window leaves the class at once, before the main loop turns again (there the
// leave would wait behind whatever is queued, such as a new camera view's first drawing).
TEST(LiveScreensTest, ClosingLeavesAtOnce) {
  fakes::qtTestApp();
  Harness h;
  h.live->makeWidget = [](const std::string&, int) { return new QWidget(); };
  RoomInfo room = fakes::liveRoom("c-live");
  auto widget = std::make_unique<LiveWindowWidget>(h.center, nullptr);
  LiveWindowWidget* window = widget.get();
  int homeBacks = 0;
  auto live = LiveWindowController::create(*h.context, std::move(widget), room, 1,
                                           [&homeBacks] { ++homeBacks; });
  live->showWindow();
  h.settle();
  ASSERT_EQ(live->isJoinRoom(), 2);
  window->close();
  EXPECT_EQ(homeBacks, 1) << "the leave waited for a later turn";
  EXPECT_TRUE(live->leaving());
  h.settle();
  EXPECT_EQ(homeBacks, 1) << "the notification that follows leaves again";
  live.reset();
  h.settle();
}

}  // namespace
}  // namespace lantrel
