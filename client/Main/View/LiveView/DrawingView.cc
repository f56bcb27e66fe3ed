/*
 * Keeps the whiteboard's strokes and converts them to and from the stroke text. Mouse input
 * gathers points in `pointArray` and, alongside, their text in `answerInfo`; on release the stroke
 * joins the finished ones and its text goes to `finishBlock`. Received text is parsed, scaled to
 * this board and added to the same arrays. `configMouseWithWidth` must set the board's size first,
 * because both directions use it.
 */
#include "client/Main/View/LiveView/DrawingView.h"

#include "client/Main/View/LiveView/LiveNumber.h"

namespace lantrel {

namespace {
constexpr const char* kCurveLead = "LiveCommand_Curve_";
}

void DrawingView::setNeedsDisplay() {
  ++redraws_;
  if (onNeedsDisplay) onNeedsDisplay();
}

void DrawingView::configMouseWithWidth(double width, double height, double pX, double pY) {
  lineWidth = 5.0;
  // Text begun under the old size is dropped; if a drag is under way, its next point starts a new
  // header with the new size.
  answerInfo.clear();
  contentWidth = width;
  contentHeight = height;
  deviationX = pX;
  deviationY = pY;
  setNeedsDisplay();
}

void DrawingView::configColorWithColor(const std::string& color) {
  // Finished strokes keep their own entry in `colorArray`; this colour is for the current and
  // later ones.
  pointColor = color;
  if (!lineArray.empty()) setNeedsDisplay();
}

std::string DrawingView::header() const {
  // An 800 by 450 board gives "LiveCommand_Curve_0|800.0,450.0|0000ff,5.0|". The reader takes
  // colour and width by position, so a six-digit colour without "#" must be followed by exactly
  // one separator.
  return std::string(kCurveLead) + "0|" + writeLiveNumber(contentWidth) + "," +
         writeLiveNumber(contentHeight) + "|" + pointColor + "," + writeLiveNumber(lineWidth) + "|";
}

std::string DrawingView::pointText(const LivePoint& p) const {
  // The text counts y down from the top: on a board 450 high, y = 400 is written as "50.0".
  return writeLiveNumber(p.x) + "," + writeLiveNumber(contentHeight - p.y);
}

void DrawingView::mouseDown(double windowX, double windowY) {
  // Cleared even with the pen off, so no text of an earlier stroke is left over.
  answerInfo.clear();
  if (!orShow) return;
  const LivePoint p{windowX - deviationX, windowY - deviationY};
  pointArray.clear();
  pointArray.push_back(p);
  answerInfo = header() + pointText(p) + "|";
}

void DrawingView::mouseDragged(double windowX, double windowY) {
  if (!orShow) return;
  const LivePoint p{windowX - deviationX, windowY - deviationY};
  pointArray.push_back(p);
  setNeedsDisplay();
  if (answerInfo.rfind(kCurveLead, 0) == 0) {
    answerInfo += pointText(p) + "|";
  } else {
    answerInfo = header() + pointText(p) + "|";
  }
}

void DrawingView::mouseUp(double windowX, double windowY) {
  if (!orShow) return;
  // Counts the points before the release: a press with two drags is dropped as too short, while a
  // press with three is kept and ends with five points.
  if (pointArray.size() <= 3) {
    pointArray.clear();
    setNeedsDisplay();
    return;
  }
  const LivePoint p{windowX - deviationX, windowY - deviationY};
  pointArray.push_back(p);
  // The three arrays grow together, as painting and undo match them by position.
  lineArray.push_back(pointArray);
  colorArray.push_back(pointColor);
  lineWidthArray.push_back(lineWidth);
  pointArray.clear();
  setNeedsDisplay();
  // No "|" after the last point, because the reader would take the empty field that follows as one
  // more point, in the top-left corner.
  answerInfo += pointText(p);
  if (finishBlock) finishBlock(answerInfo);
}

void DrawingView::addLinesWithMessage(const std::string& text) {
  const std::vector<std::string> fields = splitLiveText(text, '|');
  if (fields.empty()) return;
  float W = 0.0f;
  float H = 0.0f;
  std::string color;
  double width = lineWidth;
  // Points are gathered here and reach the board only at the end, so a refusal halfway leaves it
  // unchanged.
  Stroke stroke;
  if (fields.size() > 1 && !fields[1].empty()) {
    const auto pieces = splitLiveText(fields[1], ',');
    for (size_t i = 0; i < pieces.size(); ++i) {
      const auto n = readLiveNumber(pieces[i]);
      if (!n) return;
      (i == 0 ? W : H) = *n;
    }
  }
  // No board is smaller than a point: a size of 0 or less would give no point, and one between
  // 0 and 1 lets a large coordinate divided by it pass the float's range (an infinite point for
  // the painter). Either way the stroke is refused.
  if (!(W >= 1) || !(H >= 1)) return;
  if (fields.size() > 2) {
    const std::string& f = fields[2];
    const bool hash = f.find('#') != std::string::npos;
    const size_t colorAt = hash ? 1 : 0;
    const size_t need = hash ? 7 : 6;
    if (f.size() >= need) color = f.substr(colorAt, 6);
    // In "#ff0000,5.0" the colour ends at character 6, character 7 is skipped unread and "5.0"
    // starts at 8. Without "#" it all moves one to the left.
    if (f.size() > need) {
      const auto n = readLiveNumber(std::string_view(f).substr(need + 1));
      if (!n) return;
      width = *n;
    }
  }
  if (!(width >= 0) || width > kMaxLineWidth) return;
  for (size_t i = 3; i < fields.size(); ++i) {
    float x = 0.0f;
    float y = 0.0f;
    bool first = true;
    for (const std::string& piece : splitLiveText(fields[i], ',')) {
      if (piece.empty()) continue;
      const auto n = readLiveNumber(piece);
      if (!n) return;
      (first ? x : y) = *n;
      first = false;
    }
    // On a sender board of 400 by 300, the point "100,75" is a quarter of the way along both axes;
    // on 800 by 600 here it lands at (200, 450).
    const float rx = x / W;
    const float ry = y / H;
    // In the board's own coordinates, like the student's strokes: the board's offset in its
    // back view is not subtracted again.
    const LivePoint p{static_cast<double>(rx) * contentWidth,
                      contentHeight - static_cast<double>(ry) * contentHeight};
    if (!withinBoardBound(p.x, contentWidth) || !withinBoardBound(p.y, contentHeight)) return;
    stroke.push_back(p);
  }
  if (stroke.empty()) return;
  lineArray.push_back(std::move(stroke));
  colorArray.push_back(color);
  lineWidthArray.push_back(width);
  setNeedsDisplay();
}

void DrawingView::undoAction() {
  // Takes back the newest stroke, whether received or drawn here.
  if (lineArray.empty()) return;
  lineArray.pop_back();
  colorArray.pop_back();
  lineWidthArray.pop_back();
  setNeedsDisplay();
}

void DrawingView::clearView() {
  pointArray.clear();
  lineArray.clear();
  colorArray.clear();
  lineWidthArray.clear();
  setNeedsDisplay();
}

}  // namespace lantrel
