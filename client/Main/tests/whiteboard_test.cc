// The whiteboard: own strokes from mouse points and their stroke text, received strokes scaled
// into the board, numbers in the C locale whatever the process locale, undo and clear.

#include <gtest/gtest.h>

#include <clocale>

#include "client/Main/View/LiveView/DrawingView.h"
#include "client/Main/View/LiveView/LiveNumber.h"

namespace lantrel {
namespace {

// Fields are split by "|": the command, the sender's board size, the pen's colour and width, then
// the points. Points are measured down from the top, so a mouse point (80, 315) on a board 360
// high is written as 80.0,45.0, because 360 - 315 = 45.
const char* kWhiteboardExample =
    "LiveCommand_Curve_0|640.0,360.0|0000ff,5.0|80.0,45.0|160.0,90.0|240.0,135.0|320.0,180.0|"
    "480.0,270.0";

// Feeds the mouse events that must produce kWhiteboardExample and returns what the board handed to
// finishBlock. The size and the pen switch are set before the press, since the size goes into the
// header and a press with the pen off starts no stroke.
std::vector<std::string> drawExampleStroke(DrawingView& board) {
  std::vector<std::string> sent;
  board.finishBlock = [&sent](const std::string& t) { sent.push_back(t); };
  board.configMouseWithWidth(640, 360, 0, 0);
  board.orShow = true;
  board.mouseDown(80, 315);
  board.mouseDragged(160, 270);
  board.mouseDragged(240, 225);
  board.mouseDragged(320, 180);
  // The release adds the last point and finishes the stroke, so finishBlock has already run when
  // the function returns.
  board.mouseUp(480, 90);
  return sent;
}

TEST(WhiteboardTest, OwnStrokeGivesTheExampleText) {
  DrawingView board;
  const auto sent = drawExampleStroke(board);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], kWhiteboardExample);
  ASSERT_EQ(board.lineArray.size(), 1u);
  // One press, three drags and one release give five points.
  EXPECT_EQ(board.lineArray[0].size(), 5u);
  EXPECT_EQ(board.colorArray, std::vector<std::string>{"0000ff"});
  // The points under construction are dropped once the stroke has moved to lineArray, so the next
  // stroke starts empty.
  EXPECT_TRUE(board.pointArray.empty());
}

TEST(WhiteboardTest, ReceivedExampleIsScaledIntoTheBoard) {
  DrawingView board;
  board.configMouseWithWidth(320, 180, 0, 0);
  board.addLinesWithMessage(kWhiteboardExample);
  ASSERT_EQ(board.lineArray.size(), 1u);
  // The board is half the sender's size and its y runs upward. The first point 80,45 becomes x =
  // 80 * 320 / 640 = 40 and y = 180 - 45 * 180 / 360 = 157.5. These values are exact in binary, so
  // comparing with equality is sound.
  const DrawingView::Stroke expected = {{40, 157.5}, {80, 135}, {120, 112.5}, {160, 90}, {240, 45}};
  EXPECT_EQ(board.lineArray[0], expected);
  EXPECT_EQ(board.colorArray[0], "0000ff");
  // The pen width is taken over unscaled: it stays 5 although the board is half as wide as the
  // sender's.
  EXPECT_EQ(board.lineWidthArray[0], 5.0);
}

// A press, two drags and a release make four points, which is too short: the stroke is neither
// sent nor kept. The five-point strokes in the other tests are accepted, so the limit lies between
// the two.
TEST(WhiteboardTest, ShortStrokesAndPenOffSendNothing) {
  DrawingView board;
  std::vector<std::string> sent;
  board.finishBlock = [&sent](const std::string& t) { sent.push_back(t); };
  board.configMouseWithWidth(640, 360, 0, 0);
  board.orShow = true;
  board.mouseDown(1, 1);
  board.mouseDragged(2, 2);
  board.mouseDragged(3, 3);
  board.mouseUp(4, 4);
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(board.lineArray.empty());
  board.orShow = false;
  board.mouseDown(1, 1);
  // Five drags would be enough points with the pen on, so here the pen switch alone accounts for
  // the missing stroke.
  for (int i = 0; i < 5; ++i) board.mouseDragged(i, i);
  board.mouseUp(9, 9);
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(board.lineArray.empty());
}

// The press with the pen off leaves no header behind, so the first drag with the pen on has to
// write one. The pressed point (1, 1) does not appear in the text, and the drag to (10, 90) gives
// 10.0,10.0 because 100 - 90 = 10.
TEST(WhiteboardTest, DragAfterPenOffMouseDownStartsAFreshHeader) {
  DrawingView board;
  board.configMouseWithWidth(100, 100, 0, 0);
  board.mouseDown(1, 1);  // pen off
  board.orShow = true;
  board.mouseDragged(10, 90);
  EXPECT_EQ(board.answerInfo, "LiveCommand_Curve_0|100.0,100.0|0000ff,5.0|10.0,10.0|");
}

// finishBlock stays unset here. Calling an empty std::function throws, so the board has to finish
// the stroke without calling it and still add the stroke to lineArray.
TEST(WhiteboardTest, FinishedStrokeWithoutHandlerIsKept) {
  DrawingView board;
  board.configMouseWithWidth(640, 360, 0, 0);
  board.orShow = true;
  board.mouseDown(80, 315);
  for (int i = 0; i < 3; ++i) board.mouseDragged(100 + i, 200);
  board.mouseUp(300, 100);
  EXPECT_EQ(board.lineArray.size(), 1u);
}

// Whole numbers get a ".0", fractions stop at 15 significant digits, and exponent forms such as
// 1e-20 are left without an added ".0".
TEST(WhiteboardTest, NumbersAreWrittenInTheCLocale) {
  struct Row {
    double value;
    const char* text;
  } rows[] = {{640, "640.0"},   {62.5, "62.5"},   {1.0 / 3.0, "0.333333333333333"},
              {1e-20, "1e-20"}, {1e+20, "1e+20"}, {0, "0.0"}};
  for (const Row& r : rows) EXPECT_EQ(writeLiveNumber(r.value), r.text) << r.text;
}

// The whole field must be an ASCII number, without blanks or trailing characters. "1e99" is
// refused although a double could hold it, and the last row is a full-width digit, which takes
// several bytes in UTF-8.
TEST(WhiteboardTest, NumberFieldsMustBeWholeNumbers) {
  struct Row {
    const char* field;
    bool reads;
  } rows[] = {{"640", true},  {"62.5", true}, {"1e-20", true}, {"-3", true},
              {"", false},    {" 1", false},  {"1 ", false},   {"1x", false},
              {"inf", false}, {"nan", false}, {"1e99", false}, {"１", false}};
  for (const Row& r : rows) EXPECT_EQ(readLiveNumber(r.field).has_value(), r.reads) << r.field;
}

// Each row gives a received text, the number of strokes it must leave, and the colour and width of
// the kept one. A leading "#" on the colour is removed. A pen field without a comma, as in "0f0",
// still keeps the stroke, but with an empty colour and width 5.
TEST(WhiteboardTest, ReceivedTextEdgeCases) {
  struct Row {
    const char* text;
    size_t strokes;
    const char* color;
    double width;
  } rows[] = {
      {"LiveCommand_Curve_0|100,100|#00ff00,7|10,10|20,20", 1, "00ff00", 7},
      {"LiveCommand_Curve_0|100,100|00ff00,7|10,10|20,20", 1, "00ff00", 7},
      {"LiveCommand_Curve_0|100,100|0f0|10,10", 1, "", 5},
      {"LiveCommand_Curve_0||0000ff,5|10,10", 0, "", 0},
      {"LiveCommand_Curve_0|0,100|0000ff,5|10,10", 0, "", 0},
      {"LiveCommand_Curve_0|100,1x|0000ff,5|10,10", 0, "", 0},  // not a number: dropped
      {"LiveCommand_Curve_0|100,100|0000ff,five|10,10", 0, "", 0},
      {"LiveCommand_Curve_0|100,100|0000ff,5|10,1 0", 0, "", 0},
      {"", 0, "", 0},
      // Sizes below 1 are refused, whatever the points: a large coordinate over them passes
      // the float's range.
      {"LiveCommand_Curve_0|1e-40,1|0|1e9,0", 0, "", 0},
      {"LiveCommand_Curve_0|0.001,100|0000ff,5|4e35,10", 0, "", 0},
      {"LiveCommand_Curve_0|100,0.5|0000ff,5|10,10", 0, "", 0},
      {"LiveCommand_Curve_0|0.999|0000ff,5|10,10", 0, "", 0},
      {"LiveCommand_Curve_0|-100,100|0000ff,5|10,10", 0, "", 0},
      // Points on the board's bound (its own size off each edge: -100 to 200 of the sender's 100)
      // and the widest pen are taken; a point beyond, a wider or a negative pen drop the stroke.
      {"LiveCommand_Curve_0|100,100|0000ff,4320|-100,-100|200,200", 1, "0000ff", 4320},
      {"LiveCommand_Curve_0|100,100|0000ff,0|10,10", 1, "0000ff", 0},
      {"LiveCommand_Curve_0|100,100|0000ff,5|10,10|200.5,10", 0, "", 0},
      {"LiveCommand_Curve_0|100,100|0000ff,5|10,-100.5", 0, "", 0},
      {"LiveCommand_Curve_0|1,1|0000ff,5|3.4e38,-3.4e38", 0, "", 0},
      {"LiveCommand_Curve_0|100,100|0000ff,4321|10,10", 0, "", 0},
      {"LiveCommand_Curve_0|100,100|0000ff,-1|10,10", 0, "", 0},
      {"LiveCommand_Curve_0|100,100|#0000ff,3e38|10,10", 0, "", 0},
  };
  for (const Row& r : rows) {
    // A new board for each row keeps a stroke accepted by one row from being counted in the next.
    DrawingView board;
    board.configMouseWithWidth(200, 200, 0, 0);
    board.addLinesWithMessage(r.text);
    // This has to be an ASSERT, because the checks below index element 0 of the arrays.
    ASSERT_EQ(board.lineArray.size(), r.strokes) << r.text;
    if (r.strokes == 0) continue;
    EXPECT_EQ(board.colorArray[0], r.color) << r.text;
    EXPECT_EQ(board.lineWidthArray[0], r.width) << r.text;
  }
  // A trailing "|" adds the sender's (0, 0): the board's top-left corner, whatever the board's
  // offset in its back view.
  DrawingView board;
  board.configMouseWithWidth(200, 100, 7, 3);
  board.addLinesWithMessage("LiveCommand_Curve_0|100,100|0000ff,5|50,50|");
  ASSERT_EQ(board.lineArray.size(), 1u);
  // The sender's 50,50 on a 100 by 100 board becomes x = 50 * 200 / 100 = 100 and y = 100 - 50 =
  // 50. The offsets 7 and 3 do not enter the result.
  EXPECT_EQ(board.lineArray[0].front(), (LivePoint{100, 50}));
  EXPECT_EQ(board.lineArray[0].back(), (LivePoint{0, 100}));
}

// Strokes made from the bytes another user's client may send: sizes and coordinates at the
// float's limits, each alone and mixed into the example's fields. Whatever is kept lies within
// the board's bound, which the painter can draw.
TEST(WhiteboardTest, ReceivedNumbersNeverGiveAPointBeyondTheBoard) {
  const char* const sizes[] = {"1e-40", "1e-45", "0.001", "0.5", "1", "1.5", "640", "3.4e38", "0"};
  const char* const coords[] = {"0", "1e9", "4e35", "3.4e38", "-3.4e38", "1e-45", "-1e9", "80"};
  size_t kept = 0;
  for (const char* w : sizes) {
    for (const char* h : sizes) {
      for (const char* x : coords) {
        for (const char* y : coords) {
          // The second point swaps x and y, so both axes see the same extreme values within one
          // stroke.
          const std::string text = std::string("LiveCommand_Curve_0|") + w + "," + h +
                                   "|0000ff,5|" + x + "," + y + "|" + y + "," + x;
          DrawingView board;
          board.configMouseWithWidth(820, 560, 0, 0);
          board.addLinesWithMessage(text);
          for (const DrawingView::Stroke& stroke : board.lineArray) {
            ++kept;
            for (const LivePoint& p : stroke) {
              // The bound is one board size beyond each edge: -820 to 820 + 820 = 1640 across and
              // -560 to 1120 up. A NaN would fail too, since its comparisons are false.
              ASSERT_TRUE(p.x >= -820 && p.x <= 1640 && p.y >= -560 && p.y <= 1120) << text;
            }
          }
        }
      }
    }
  }
  // Without this count the test would also pass if every stroke were refused, as the loop over the
  // points would then never run.
  EXPECT_GT(kept, 0u) << "boards of a point or more still take strokes";
}

TEST(WhiteboardTest, UndoAndClear) {
  DrawingView board;
  // Undo on an empty board must do nothing.
  board.undoAction();
  EXPECT_TRUE(board.lineArray.empty());
  board.configMouseWithWidth(320, 180, 0, 0);
  for (int i = 0; i < 3; ++i) board.addLinesWithMessage(kWhiteboardExample);
  board.undoAction();
  // lineArray, colorArray and lineWidthArray share one index per stroke, so undo has to shorten
  // all three together; otherwise later strokes would be paired with the wrong pen.
  EXPECT_EQ(board.lineArray.size(), 2u);
  EXPECT_EQ(board.colorArray.size(), 2u);
  EXPECT_EQ(board.lineWidthArray.size(), 2u);
  board.orShow = true;
  board.pointColor = "ff0000";
  // Clearing removes the strokes but leaves the pen's state, so the user can go on drawing with
  // the chosen colour.
  board.clearView();
  EXPECT_TRUE(board.lineArray.empty());
  EXPECT_TRUE(board.orShow);
  EXPECT_EQ(board.pointColor, "ff0000");
}

TEST(WhiteboardTest, CommaDecimalLocaleChangesNothing) {
  const char* previous = std::setlocale(LC_ALL, nullptr);
  // The text setlocale returns may be overwritten by a later setlocale call, so it is copied
  // before the loop changes the locale.
  const std::string saved = previous ? previous : "C";
  bool found = false;
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE.utf8", "ru_RU.UTF-8"}) {
    if (std::setlocale(LC_ALL, name)) {
      found = true;
      break;
    }
  }
  // Skipping here needs no restore, because a setlocale call that fails leaves the locale as it
  // was.
  if (!found) GTEST_SKIP() << "no comma-decimal locale on this machine";
  DrawingView board;
  const auto sent = drawExampleStroke(board);
  DrawingView received;
  received.configMouseWithWidth(320, 180, 0, 0);
  received.addLinesWithMessage("LiveCommand_Curve_0|320.5,180|0000ff,2.5|40.25,90");
  // The locale is restored before the assertions, since a failing ASSERT returns from the test at
  // once and would leave the changed locale to the tests that follow.
  std::setlocale(LC_ALL, saved.c_str());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], kWhiteboardExample);
  ASSERT_EQ(received.lineArray.size(), 1u);
  EXPECT_EQ(received.lineWidthArray[0], 2.5);
}

}  // namespace
}  // namespace lantrel
