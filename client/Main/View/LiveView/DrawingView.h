#pragma once
// The whiteboard over the courseware page: the teacher's strokes from "LiveCommand_Curve_" texts
// and, while the pen is on, the student's own strokes, each finished one handed as a stroke text
// to `finishBlock`. Plain model in the board's coordinates (origin bottom-left, y up); its
// widget (CoursewareWidget) paints `lineArray` and `pointArray` and feeds mouse points.
//
// Stroke text, fields separated by "|":
//   0      "LiveCommand_Curve_0" (not read)
//   1      W "," H: the sender's drawing-area size (each further piece replaces H)
//   2      colour "," width, read by position: with "#" colour = chars 1..6 (7+ chars), width =
//          chars 8.. (more than 7); without, chars 0..5 and 7.. (6+ / more than 6)
//   3..n   x "," y per point; origin top-left of the sender's area, y down
// Numbers are C-locale floats (LiveNumber.h); a stroke with a field that is not a number, a size
// below 1, a width below 0 or above kMaxLineWidth, or a point that lands on this board beyond the
// board's bound (more than the board's own width or height off its edges, withinBoardBound) is
// dropped whole.
//
// Invariant: lineArray, colorArray and lineWidthArray always have the same length.
// Main thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lantrel {

struct LivePoint {
  double x = 0.0;
  double y = 0.0;
  bool operator==(const LivePoint&) const = default;
};

class DrawingView {
 public:
  using Stroke = std::vector<LivePoint>;

  void configMouseWithWidth(double width, double height, double pX, double pY);
  void configColorWithColor(const std::string& color);
  void addLinesWithMessage(const std::string& text);
  void undoAction();
  void clearView();

  // Pointer positions in the back view's coordinates (y up); the deviations are subtracted.
  void mouseDown(double windowX, double windowY);
  void mouseDragged(double windowX, double windowY);
  void mouseUp(double windowX, double windowY);

  // Asks the widget to repaint the whole board (counted for tests).
  void setNeedsDisplay();
  std::function<void()> onNeedsDisplay;
  int redrawsForTesting() const { return redraws_; }

  // The widest pen a received stroke may carry, in the sender's units (points of its board, so
  // of its screen). Every stroke is drawn 3.0 wide and its width only kept; a pen wider than the
  // tallest screen a client runs on (8K, 4,320 rows) is wider than any board it could draw on,
  // so such a stroke comes from a broken or hostile sender and is refused whole.
  static constexpr double kMaxLineWidth = 4320.0;

  double contentWidth = 0.0;
  double contentHeight = 0.0;
  double lineWidth = 5.0;
  std::int64_t studentIndex = 1;
  std::string pointColor = "0000ff";
  Stroke pointArray;
  std::vector<std::string> colorArray;
  std::vector<double> lineWidthArray;
  std::vector<Stroke> lineArray;
  std::string answerInfo;
  bool orShow = false;
  // A finished stroke while none is set stays on the board and is not sent.
  std::function<void(const std::string&)> finishBlock;
  double deviationX = 0.0;
  double deviationY = 0.0;
  bool hidden = false;

 private:
  std::string header() const;
  std::string pointText(const LivePoint& p) const;

  int redraws_ = 0;
};

}  // namespace lantrel
