// The courseware board: fitting the board into its space and the page into the board, labels
// placed from their bottom-left origin, erase and clear, hidden overlays, refused commands; and
// the teacher's numbers as the live window's real widgets take them, offscreen.

#include <gtest/gtest.h>

#include <QWidget>

#include "client/Main/Live/LiveWindowController.h"
#include "client/Main/Live/LiveWindowWidget.h"
#include "client/Main/View/LiveView/CoursewareView.h"
#include "client/Main/View/LiveView/CoursewareWidget.h"
#include "client/Main/tests/ClientMainFakes.h"
#include "client/Main/tests/QtTestApp.h"

namespace lantrel {
namespace {

std::unique_ptr<CoursewareView> makeCoursewareBoard(double w = 800, double h = 600) {
  auto view = std::make_unique<CoursewareView>();
  view->measure = [](const std::string& text, double) {
    return CoursewareView::Size{10.0 * static_cast<double>(text.size()), 20};
  };
  view->initUIWithBackViewWithBackView(w, h);
  return view;
}

TEST(CoursewareTest, LayoutExamples) {
  struct Row {
    const char* text;
    LiveRect content;
    LiveRect page;
  } rows[] = {
      {"LiveCommand_Courseware_16|9|https://h/p.png|4|3", {0, 150, 800, 450}, {100, 0, 600, 450}},
      {"LiveCommand_Courseware_4|3|https://h/p.png|4|3", {0, 0, 800, 600}, {0, 0, 800, 600}},
      {"LiveCommand_Courseware_1|1|https://h/p.png|2|1", {100, 0, 600, 600}, {0, 300, 600, 300}},
      {"LiveCommand_Courseware_16|9|https://h/p.png|4|3|extra|fields",
       {0, 150, 800, 450},
       {100, 0, 600, 450}},
  };
  for (const Row& r : rows) {
    auto view = makeCoursewareBoard();
    view->updateFrameByCommandTextWithText(r.text);
    EXPECT_EQ(*view->contentFrame, r.content) << r.text;
    EXPECT_EQ(*view->coursewareFrame, r.page) << r.text;
    EXPECT_EQ(view->drawingView->contentWidth, r.content.width);
    EXPECT_EQ(view->drawingView->deviationX, r.content.x);
    EXPECT_EQ(view->drawingView->deviationY, r.content.y);
    EXPECT_EQ(view->pageUrl(), "https://h/p.png");
  }
}

TEST(CoursewareTest, RefusedPagesChangeNothing) {
  for (const char* text :
       {"LiveCommand_Courseware_0|9|https://h/p.png|4|3", "LiveCommand_Courseware_16|-9|u|4|3",
        "LiveCommand_Courseware_16|9|https://h/p.png|x|3", "LiveCommand_Courseware_16|9",
        "LiveCommand_Courseware_", "LiveCommand_Courseware_16| 9|https://h/p.png|4|3"}) {
    auto view = makeCoursewareBoard();
    view->updateFrameByCommandTextWithText(text);
    EXPECT_EQ(*view->contentFrame, (LiveRect{0, 0, 800, 600})) << text;
    EXPECT_EQ(view->pageUrl(), "") << text;
  }
}

TEST(CoursewareTest, OnlyHttpAddressesLoad) {
  struct Row {
    const char* url;
    const char* loads;
  } rows[] = {{"https://h/p.png", "https://h/p.png"},
              {"HTTP://h/p.png", "HTTP://h/p.png"},
              {"http://h/a b.png", "http://h/a%20b.png"},
              {"file:///etc/passwd", ""},
              {"ftp://h/p.png", ""},
              {"", ""}};
  for (const Row& r : rows) {
    auto view = makeCoursewareBoard();
    view->updateFrameByCommandTextWithText(std::string("LiveCommand_Courseware_4|3|") + r.url +
                                           "|4|3");
    EXPECT_EQ(view->pageUrl(), r.loads) << r.url;
  }
}

TEST(CoursewareTest, LabelPositions) {
  struct Row {
    const char* text;
    LiveRect frame;
    double fontSize;
    Color color;
    const char* body;
  } rows[] = {
      // Board 800 x 600 (whole space); sender 400 x 300: scale 2.
      {"LiveCommand_Text_k1|400,300|ff0000,20|10,20,100,30|Hi",
       {20, 500, 20, 20},
       16,
       {1, 0, 0, 1},
       "Hi"},
      {"LiveCommand_Text_k1|400,300|#00ff00,10|0,0,0,0|Hey",
       {0, 600, 30, 20},
       8,
       {0, 1, 0, 1},
       "Hey"},
      {"LiveCommand_Text_k1|400,300||0,280,10,20", {0, 0, 0, 20}, 0, {0, 0, 0, 1}, ""},
      // On the board's bound (its own size off the left and top edges), at the largest font.
      {"LiveCommand_Text_k1|400,300|ff0000,4096|-400,-290,0,0|",
       {-800, 1180, 0, 20},
       0.8 * 4096,
       {1, 0, 0, 1},
       ""},
  };
  for (const Row& r : rows) {
    auto view = makeCoursewareBoard();
    view->showTextFromTeacherWithText(r.text);
    ASSERT_EQ(view->showTextDic.count("k1"), 1u) << r.text;
    const TeacherLabel& label = *view->showTextDic["k1"];
    EXPECT_EQ(label.frame, r.frame) << r.text;
    EXPECT_EQ(label.fontSize, r.fontSize) << r.text;
    EXPECT_EQ(label.color.red, r.color.red) << r.text;
    EXPECT_EQ(label.color.green, r.color.green) << r.text;
    EXPECT_EQ(label.text, r.body) << r.text;
  }
}

TEST(CoursewareTest, RefusedLabels) {
  for (const char* text : {"LiveCommand_Text_k|0,300|ff0000,20|1,1,1,1|a",
                           "LiveCommand_Text_k|400|ff0000,20|1,1,1,1|a",
                           "LiveCommand_Text_k|400,300|ff0000,big|1,1,1,1|a",
                           "LiveCommand_Text_k|400,300|ff0000,-2|1,1,1,1|a",
                           "LiveCommand_Text_k|400,300|ff0000,20|1,y,1,1|a",
                           // Beyond the board's bound (-800 to 1600, -600 to 1200 on this board):
                           // the left edge, the text's right edge, the sent top corner, the
                           // sent box's bottom; and a font above the largest.
                           "LiveCommand_Text_k|400,300|ff0000,20|-400.5,0|a",
                           "LiveCommand_Text_k|400,300|ff0000,20|796,0|a",
                           "LiveCommand_Text_k|400,300|ff0000,20|0,-350,0,100|a",
                           "LiveCommand_Text_k|400,300|ff0000,20|0,500,0,100.5|a",
                           "LiveCommand_Text_k|400,300|ff0000,4097|1,1,1,1|a"}) {
    auto view = makeCoursewareBoard();
    view->showTextFromTeacherWithText(text);
    EXPECT_TRUE(view->showTextDic.empty()) << text;
    EXPECT_TRUE(view->showKeys.empty()) << text;
  }
}

TEST(CoursewareTest, SameKeyUpdatesEraseRemovesClearKeepsPage) {
  auto view = makeCoursewareBoard();
  view->updateFrameByCommandTextWithText("LiveCommand_Courseware_4|3|https://h/p.png|4|3");
  view->showTextFromTeacherWithText("LiveCommand_Text_k1|400,300|ff0000,20|10,20,100,30|Hi");
  view->showTextFromTeacherWithText("LiveCommand_Text_k1|400,300|ff0000,20|50,20,100,30|Moved");
  view->showTextFromTeacherWithText("LiveCommand_Text_k2|400,300|ff0000,20|0,0,1,1|Two");
  EXPECT_EQ(view->showTextDic.size(), 2u);
  EXPECT_EQ(view->labelOrder.size(), 2u);
  EXPECT_EQ(view->showKeys, (std::vector<std::string>{"k1", "k1", "k2"}));
  EXPECT_EQ(view->showTextDic["k1"]->text, "Moved");
  EXPECT_EQ(view->showTextDic["k1"]->frame.x, 100);

  view->removeTextFromTeacherWithText("LiveCommand_Erase_nope");
  EXPECT_EQ(view->showTextDic.size(), 2u);
  view->removeTextFromTeacherWithText("LiveCommand_Erase_k1");
  EXPECT_EQ(view->showTextDic.count("k1"), 0u);
  EXPECT_EQ(view->showKeys, std::vector<std::string>{"k2"});

  view->drawingView->addLinesWithMessage("LiveCommand_Curve_0|10,10|000000,5|1,1|2,2");
  view->hiddenDrawingView();
  EXPECT_TRUE(view->showTextDic["k2"]->hidden);
  EXPECT_TRUE(view->drawingView->hidden);
  view->showDrawingView();
  EXPECT_FALSE(view->showTextDic["k2"]->hidden);
  EXPECT_FALSE(view->drawingView->hidden);
  EXPECT_EQ(view->drawingView->lineArray.size(), 1u);

  view->clearScreen();
  EXPECT_TRUE(view->showTextDic.empty());
  EXPECT_TRUE(view->showKeys.empty());
  EXPECT_TRUE(view->drawingView->lineArray.empty());
  EXPECT_EQ(view->pageUrl(), "https://h/p.png");
}

// `inner` lies within the bound of an area of `size`: the area with its own size on every side.
// (Read from its edges: an empty rectangle is never "contained" by QRect.)
::testing::AssertionResult withinBoundOf(const QRect& inner, const QSize& size) {
  const long long w = size.width();
  const long long h = size.height();
  if (inner.left() >= -w && inner.right() + 1LL <= 2 * w && inner.top() >= -h &&
      inner.bottom() + 1LL <= 2 * h) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "left " << inner.left() << ", top " << inner.top() << ", right " << inner.right()
         << ", bottom " << inner.bottom() << " beyond " << w << " x " << h;
}

// Commands from the class's teacher, through the live window's dispatcher into the real board
// widgets: a label, stroke or page beyond the board by more than the board's size, a font or pen
// the client cannot draw, is refused whole; what is taken lies within that bound on screen (the
// widgets' integer rectangles included, which a label far off the board would overflow).
TEST(CoursewareTest, TeachersNumbersOnTheRealBoard) {
  fakes::qtTestApp();
  fakes::Harness h;
  h.live->makeWidget = [](const std::string&, int) { return new QWidget(); };
  auto widget = std::make_unique<LiveWindowWidget>(h.center, nullptr);
  LiveWindowWidget* window = widget.get();
  auto live = LiveWindowController::create(*h.context, std::move(widget),
                                           fakes::liveRoom("c-board"), 1, nullptr);
  live->showWindow();
  h.settle();
  ASSERT_EQ(live->isJoinRoom(), 2);
  auto listener = h.live->messageListener.lock();
  ASSERT_TRUE(listener);
  const auto fromTeacher = [&](const std::string& text) {
    LiveMessage m;
    m.sender = "t1";
    m.conversation = LiveMessage::Conversation::kGroup;
    m.peer = *h.live->groupId;
    m.elem0 = LiveMessage::Elem::kText;
    m.text = text;
    listener->onNewMessage({m});
    h.settle();
  };
  CoursewareWidget* board = window->coursewareWidget();
  ASSERT_NE(board, nullptr);

  // Every row starts on a clear 4:3 board of 746.7 x 560 in the 820 x 560 book view, which the
  // teacher's 1024 x 768 board maps to at 0.729 a unit: its bound is x -1024 to 2048 and y -768
  // to 1536 in the teacher's units.
  const std::string basePage = "LiveCommand_Courseware_1024|768||4|3";
  struct Row {
    const char* what;
    std::vector<std::string> commands;
    size_t labels;  // label commands taken
    size_t strokes;
    const char* page = "";
  } rows[] = {
      {"a label far right of the board",
       {"LiveCommand_Text_k|1024,768|000000,12|3000000000,0|x"},
       0,
       0},
      {"a label just inside the left bound",
       {"LiveCommand_Text_k|1024,768|000000,12|-1020,0,10,10|x"},
       1,
       0},
      {"a label just beyond the left bound",
       {"LiveCommand_Text_k|1024,768|000000,12|-1030,0,10,10|x"},
       0,
       0},
      {"a label just inside the bottom bound",
       {"LiveCommand_Text_k|1024,768|000000,12|0,1530|x"},
       1,
       0},
      {"a label whose box reaches far below",
       {"LiveCommand_Text_k|1024,768|000000,12|10,10,10,3000000000|x"},
       0,
       0},
      {"a label on a sender's board a hair wide",
       {"LiveCommand_Text_k|1e-30,768|000000,12|1,0|x"},
       0,
       0},
      {"a huge font", {"LiveCommand_Text_k|1024,768|000000,3e38|10,10,10,10|x"}, 0, 0},
      {"infinity and NaN in a label",
       {"LiveCommand_Text_k|1024,768|000000,12|inf,0|x",
        "LiveCommand_Text_k|1024,768|000000,nan|0,0|x",
        "LiveCommand_Text_k|1024,768|000000,12|1e39,0|x"},
       0,
       0},
      {"a stroke with a point beyond",
       {"LiveCommand_Curve_0|1024,768|0000ff,5|10,10|3000000000,10"},
       0,
       0},
      {"a stroke just inside the bound",
       {"LiveCommand_Curve_0|1024,768|0000ff,5|-1020,10|2040,1530|10,-760"},
       0,
       1},
      {"a stroke at the float's limit",
       {"LiveCommand_Curve_0|1,1|0000ff,5|3.4e38,-3.4e38|1,1"},
       0,
       0},
      {"a huge pen width", {"LiveCommand_Curve_0|1024,768|0000ff,3e38|10,10|20,20"}, 0, 0},
      {"infinity and NaN in a stroke",
       {"LiveCommand_Curve_0|1024,768|0000ff,5|nan,1|2,2",
        "LiveCommand_Curve_0|1024,768|0000ff,inf|1,1|2,2",
        "LiveCommand_Curve_0|inf,768|0000ff,5|1,1|2,2"},
       0,
       0},
      // Sizes far apart only change the ratios: the board and the page are fitted into the space.
      {"a page of sizes far apart",
       {"LiveCommand_Courseware_3e38|1e-30|https://h/wide.png|1e-30|3e38"},
       0,
       0,
       "https://h/wide.png"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fromTeacher("LiveCommand_ClearScreen");
    fromTeacher(basePage);
    for (const std::string& text : row.commands) fromTeacher(text);
    CoursewareView& model = *live->coursewareView();
    EXPECT_EQ(model.showKeys.size(), row.labels);
    EXPECT_EQ(model.drawingView->lineArray.size(), row.strokes);
    EXPECT_EQ(model.pageUrl(), row.page);
    board->grab();  // the strokes through the painter
    EXPECT_TRUE(withinBoundOf(board->geometry(), window->bookView->size()));
    for (QWidget* child : board->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      EXPECT_TRUE(withinBoundOf(child->geometry(), board->size()))
          << child->metaObject()->className();
    }
  }
  // A label refused whole leaves the one of its key as it was.
  fromTeacher("LiveCommand_ClearScreen");
  fromTeacher(basePage);
  fromTeacher("LiveCommand_Text_k|1024,768|000000,12|10,10,10,10|kept");
  QLabel* label = board->labelForTesting("k");
  ASSERT_NE(label, nullptr);
  const QRect before = label->geometry();
  fromTeacher("LiveCommand_Text_k|1024,768|000000,3e38|10,10,10,10|huge");
  fromTeacher("LiveCommand_Text_k|1024,768|000000,12|10,3000000000,10,10|far");
  EXPECT_EQ(label->text(), "kept");
  EXPECT_EQ(label->geometry(), before);

  live.reset();
  h.settle();
}

}  // namespace
}  // namespace lantrel
