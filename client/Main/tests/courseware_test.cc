// The courseware board: fitting the board into its space and the page into the board, labels
// placed from their bottom-left origin, erase and clear, hidden overlays, refused commands.

#include <gtest/gtest.h>

#include "client/Main/View/LiveView/CoursewareView.h"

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
                           "LiveCommand_Text_k|400,300|ff0000,20|1,y,1,1|a"}) {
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

}  // namespace
}  // namespace lantrel
