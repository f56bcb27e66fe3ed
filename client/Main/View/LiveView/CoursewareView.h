#pragma once
// The teacher's board: the courseware page (an image from an http(s) address), the whiteboard
// (DrawingView) exactly over the board area, and the teacher's text labels. Plain model in the
// book view's coordinates (origin bottom-left, y up); CoursewareWidget paints it.
//
// "LiveCommand_Courseware_" payload, "|"-separated: W | H | page URL | w | h (the board's and the
// page's sizes; only their ratios matter). "LiveCommand_Text_" text, "|"-separated:
//   0  "LiveCommand_Text_" key      the label's key is the text after the lead
//   1  W "," H                      the sender's board size (each further piece replaces H)
//   2  colour "," size              colour by position (see DrawingView), each further piece
//                                   replaces the font size
//   3  x "," y "," w "," h          the label's box on the sender's board, top-left origin
//   4  text
// "LiveCommand_Erase_" names the key after its lead. A page or label command with a number field
// that is not a number, or a size <= 0, is ignored whole; a page address other than http(s)
// loads nothing. Fields after the fifth are ignored.
//
// A label is ignored whole, too, when its font size is above kMaxFontSize, or when its place on
// this board lies beyond the board's bound (more than the board's own width or height off its
// edges, withinBoardBound): the sent top-left corner, the bottom of the sent box, and the frame
// it is shown in (its text measured at its font). The box's width is read but places nothing. A
// page command needs no such bound: the board is fitted into its space and the page into the
// board, whatever their sizes.
//
// Main thread.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/Live/LiveServices.h"
#include "client/Main/View/LiveView/DrawingView.h"
#include "client/StringHelpers.h"

namespace lantrel {

struct TeacherLabel {
  std::string text;
  Color color;
  double fontSize = 0.0;  // asked size (0.8 x the sent size); 0: the default size
  LiveRect frame;         // origin = bottom-left; size fitted to the text
  bool hidden = false;
};

class CoursewareView {
 public:
  struct Size {
    double width = 0.0;
    double height = 0.0;
  };
  // Measures a label's text in "Marion" at a size (0: default); the widget gives the real one.
  using Measure = std::function<Size(const std::string& text, double fontSize)>;

  // The largest font size a label command may carry (the label asks 0.8 of it, in points). A
  // line at 3,277 points is about 4,370 pixels tall at 96 dpi, taller than the tallest screen a
  // client runs on (8K, 4,320 rows): no label a class could read, so such a command comes from a
  // broken or hostile sender, and the font engine never gets larger sizes to measure.
  static constexpr double kMaxFontSize = 4096.0;

  CoursewareView();

  void initUIWithBackViewWithBackView(double backWidth, double backHeight);
  void updateFrameByCommandTextWithText(const std::string& text);
  // Lays the board out as a page command asks, without opening its page: the strokes and labels
  // that follow the command are placed on the board it sized (a join's past opens only its last
  // page, once, but draws its strokes in order).
  void updateContentFrameByCommandTextWithText(const std::string& text);
  void updateContentFrameWithWidth(double width, double height);
  void updateCoursewareFrameWithUrl(const std::string& url, double width, double height);
  void showTextFromTeacherWithText(const std::string& text);
  void removeTextFromTeacherWithText(const std::string& text);
  void clearScreen();
  void hiddenDrawingView();
  void showDrawingView();

  // The address to load (empty: nothing), set by the last page command.
  const std::string& pageUrl() const { return pageUrl_; }
  // http(s) addresses only; blanks and non-ASCII bytes percent-encoded. Empty: refused.
  static std::string loadableUrl(const std::string& url);

  std::optional<Size> maxSize;
  std::optional<LiveRect> contentFrame;
  std::optional<LiveRect> coursewareFrame;
  std::unique_ptr<DrawingView> drawingView;
  double leftP = 0.0;
  double rightP = 0.0;
  double topP = 0.0;
  double bottomP = 0.0;
  std::map<std::string, std::shared_ptr<TeacherLabel>> showTextDic;
  std::vector<std::string> showKeys;
  // Labels in the order they were first shown (the widget stacks them so).
  std::vector<std::shared_ptr<TeacherLabel>> labelOrder;

  Measure measure;
  // Called after every change the widget must show (layout, page, labels).
  std::function<void()> onChanged;

 private:
  // A page command's sizes and address; nullopt when the command is to be ignored.
  struct PageCommand {
    float boardWidth = 0;
    float boardHeight = 0;
    std::string url;
    float pageWidth = 0;
    float pageHeight = 0;
  };
  static std::optional<PageCommand> pageCommandOf(const std::string& text);
  void changed();
  std::string pageUrl_;
};

}  // namespace lantrel
