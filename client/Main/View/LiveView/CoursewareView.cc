/*
 * Turns the teacher's text commands into a board model: layout rectangles, the page picture's
 * address and text labels, in bottom-left coordinates. `initUIWithBackViewWithBackView` has to
 * come first, because the page and label handlers need the drawing view and frames it sets up. A
 * page command fits the board into the available space, then the page into the board; a label
 * command is scaled from the sender's board to this one. Commands are checked before the model is
 * touched, and `changed()` then tells the widget to read the model again.
 */
#include "client/Main/View/LiveView/CoursewareView.h"

#include <algorithm>

#include "client/Main/View/LiveView/LiveNumber.h"

namespace lantrel {

namespace {

constexpr const char* kCoursewareLead = "LiveCommand_Courseware_";
constexpr const char* kTextLead = "LiveCommand_Text_";
constexpr const char* kEraseLead = "LiveCommand_Erase_";

bool startsWith(const std::string& text, const std::string& lead) {
  // Searching backwards from position 0 can only match at the very start, so the rest of a long
  // text is not scanned.
  return text.rfind(lead, 0) == 0;
}

// Every piece of `field` as a number; nullopt when one is not.
std::optional<std::vector<float>> numbersOf(const std::string& field) {
  // One bad piece refuses the whole field: "800,x" gives nullopt, not {800}.
  std::vector<float> out;
  for (const std::string& piece : splitLiveText(field, ',')) {
    const auto n = readLiveNumber(piece);
    if (!n) return std::nullopt;
    out.push_back(*n);
  }
  return out;
}

}  // namespace

CoursewareView::CoursewareView() {
  measure = [](const std::string& text, double fontSize) {
    const double size = fontSize > 0 ? fontSize : 13.0;
    return Size{0.6 * size * static_cast<double>(String::characterCount(text)), 1.2 * size};
  };
}

void CoursewareView::changed() {
  if (onChanged) onChanged();
}

void CoursewareView::initUIWithBackViewWithBackView(double backWidth, double backHeight) {
  const double mW = backWidth - leftP - rightP;
  const double mH = backHeight - topP - bottomP;
  maxSize = Size{mW, mH};
  contentFrame = LiveRect{0, 0, mW, mH};
  coursewareFrame = LiveRect{0, 0, mW, mH};
  // CoursewareWidget binds to the drawing view it finds when it is constructed, so this must have
  // run before the widget is made.
  drawingView = std::make_unique<DrawingView>();
  drawingView->orShow = false;
  // The whiteboard gets the same size as `contentFrame`; label placement relies on the two
  // agreeing.
  drawingView->configMouseWithWidth(mW, mH, leftP, bottomP);
  drawingView->orShow = false;
  changed();
}

std::optional<CoursewareView::PageCommand> CoursewareView::pageCommandOf(const std::string& text) {
  if (!startsWith(text, kCoursewareLead)) return std::nullopt;
  const auto fields = splitLiveText(text.substr(std::string(kCoursewareLead).size()), '|');
  float num[4] = {0, 0, 0, 0};
  // Field 2 is the address and is skipped here. A number field that is absent leaves its 0 in
  // `num`, so the check for positive sizes below refuses a command that is cut short.
  const size_t numberField[4] = {0, 1, 3, 4};
  for (int i = 0; i < 4; ++i) {
    if (numberField[i] < fields.size()) {
      const auto n = readLiveNumber(fields[numberField[i]]);
      if (!n) return std::nullopt;
      num[i] = *n;
    }
  }
  for (float n : num) {
    if (!(n > 0)) return std::nullopt;
  }
  return PageCommand{num[0], num[1], fields.size() > 2 ? fields[2] : std::string(), num[2], num[3]};
}

void CoursewareView::updateFrameByCommandTextWithText(const std::string& text) {
  const auto page = pageCommandOf(text);
  if (!page || !drawingView) return;
  // The board goes first, because the page is fitted into the `contentFrame` this call sets.
  updateContentFrameWithWidth(page->boardWidth, page->boardHeight);
  updateCoursewareFrameWithUrl(page->url, page->pageWidth, page->pageHeight);
}

void CoursewareView::updateContentFrameByCommandTextWithText(const std::string& text) {
  const auto page = pageCommandOf(text);
  if (!page || !drawingView) return;
  updateContentFrameWithWidth(page->boardWidth, page->boardHeight);
}

void CoursewareView::updateContentFrameWithWidth(double width, double height) {
  if (!maxSize || !drawingView || !(width > 0) || !(height > 0)) return;
  const double mW = maxSize->width;
  const double mH = maxSize->height;
  const double a = width / height;
  // Compares shapes to find which side limits the fit. In a space of 800 by 600, a 16:9 board is
  // wider, so it becomes 800 by 450 at y = 150, which is against the top since y grows upwards. A
  // square board becomes 600 by 600 at x = 100, centred.
  if (a > mW / mH) {
    contentFrame = LiveRect{0, mH - mW / a, mW, mW / a};
  } else {
    contentFrame = LiveRect{(mW - a * mH) * 0.5, 0, a * mH, mH};
  }
  drawingView->configMouseWithWidth(contentFrame->width, contentFrame->height, contentFrame->x,
                                    contentFrame->y);
  changed();
}

std::string CoursewareView::loadableUrl(const std::string& url) {
  std::string lower;
  for (char c : url.substr(0, 8)) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  const bool http = startsWith(lower, "http://") || startsWith(lower, "https://");
  if (!http) return std::string();
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : url) {
    // Works byte by byte, so a space becomes "%20" and a two-byte UTF-8 character becomes two
    // escapes. "%" itself passes through, which keeps escapes already in the address as they are.
    if (c <= 0x20 || c >= 0x7f) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void CoursewareView::updateCoursewareFrameWithUrl(const std::string& url, double width,
                                                  double height) {
  if (!contentFrame || !(width > 0) || !(height > 0)) return;
  const double cW = contentFrame->width;
  const double cH = contentFrame->height;
  const double a = width / height;
  // The same fit as the board's, but relative to the board's own corner: the page touches the
  // board's top edge and is centred when it is narrower.
  if (a > cW / cH) {
    coursewareFrame = LiveRect{0, cH - cW / a, cW, cW / a};
  } else {
    coursewareFrame = LiveRect{(cW - a * cH) * 0.5, 0, a * cH, cH};
  }
  // Set before `changed()`, so the widget sees the new address together with its frame. A refused
  // address becomes empty, which makes the widget clear the old picture.
  pageUrl_ = loadableUrl(url);
  changed();
}

void CoursewareView::showTextFromTeacherWithText(const std::string& text) {
  if (!startsWith(text, kTextLead) || !drawingView || !contentFrame) return;
  const auto fields = splitLiveText(text, '|');
  // The split always gives a first field here, because the text holds at least the lead.
  const std::string key = fields[0].substr(std::string(kTextLead).size());
  float W = 0, H = 0, x = 0, y = 0, h = 0, size = 0;
  std::string color;
  if (fields.size() > 1 && !fields[1].empty()) {
    const auto n = numbersOf(fields[1]);
    if (!n) return;
    for (size_t i = 0; i < n->size(); ++i) (i == 0 ? W : H) = (*n)[i];
  }
  if (fields.size() > 2) {
    const auto pieces = splitLiveText(fields[2], ',');
    if (!pieces.empty()) {
      const std::string& c = pieces[0];
      // The colour is cut out by position: "#ff0000" and "ff0000" both give "ff0000". Anything
      // shorter leaves `color` empty, and the label is then black.
      const bool hash = c.find('#') != std::string::npos;
      if (hash && c.size() >= 7) color = c.substr(1, 6);
      if (!hash && c.size() >= 6) color = c.substr(0, 6);
    }
    for (size_t i = 1; i < pieces.size(); ++i) {
      const auto n = readLiveNumber(pieces[i]);
      if (!n) return;
      size = *n;
    }
  }
  if (fields.size() > 3 && !fields[3].empty()) {
    const auto n = numbersOf(fields[3]);
    if (!n) return;
    for (size_t i = 0; i < n->size(); ++i) {
      if (i == 0) x = (*n)[i];
      // Piece 2, the box's width, is parsed but not used, since the label's width comes from
      // measuring its text.
      if (i == 1) y = (*n)[i];
      if (i >= 3) h = (*n)[i];
    }
  }
  // Also catches a missing size field, where W and H are still 0, before they are used as
  // divisors.
  if (!(W > 0) || !(H > 0) || size < 0 || size > kMaxFontSize) return;
  const std::string body = fields.size() > 4 ? fields[4] : std::string();
  const double sx = drawingView->contentWidth / W;
  const double sy = drawingView->contentHeight / H;
  const double X = x * sx;
  // Turns the sender's y, measured down from the top, into this board's y. With a sender board 300
  // high, this one 600 high, y = 50 and h = 20: the scale is 2, `top` is 500 and the label's
  // bottom `Y` is 460.
  const double top = contentFrame->height - y * sy;
  const double Y = top - h * sy;
  const double fontSize = 0.8 * size;
  const Size fitted = measure ? measure(body, fontSize) : Size{};
  const double bw = contentFrame->width;
  const double bh = contentFrame->height;
  if (!withinBoardBound(X, bw) || !withinBoardBound(X + fitted.width, bw) ||
      !withinBoardBound(top, bh) || !withinBoardBound(Y, bh) ||
      !withinBoardBound(Y + fitted.height, bh)) {
    return;
  }

  // Looked up only after the last check, because `[]` inserts an entry for an unknown key. A known
  // key updates its label in place, so the label keeps its position in `labelOrder`.
  std::shared_ptr<TeacherLabel>& label = showTextDic[key];
  if (!label) {
    label = std::make_shared<TeacherLabel>();
    labelOrder.push_back(label);
  }
  label->text = body;
  label->fontSize = fontSize;
  label->color = color.empty() ? Color{0, 0, 0, 1} : colorWithHexString(color);
  label->frame = LiveRect{X, Y, fitted.width, fitted.height};
  // Added on every showing, so a key shown twice is listed twice.
  showKeys.push_back(key);
  changed();
}

void CoursewareView::removeTextFromTeacherWithText(const std::string& text) {
  if (!startsWith(text, kEraseLead)) return;
  const std::string key = text.substr(std::string(kEraseLead).size());
  const auto at = std::find(showKeys.begin(), showKeys.end(), key);
  if (at == showKeys.end()) return;
  const auto found = showTextDic.find(key);
  if (found != showTextDic.end()) {
    // Has to come before the map entry is erased, since `found->second` is the pointer being
    // searched for.
    labelOrder.erase(std::remove(labelOrder.begin(), labelOrder.end(), found->second),
                     labelOrder.end());
    showTextDic.erase(found);
  }
  // Removes every copy of the key, however many times the label was shown.
  showKeys.erase(std::remove(showKeys.begin(), showKeys.end(), key), showKeys.end());
  changed();
}

void CoursewareView::clearScreen() {
  // Clears strokes and labels only; the page address and the frames stay, so the page remains on
  // screen.
  if (drawingView) drawingView->clearView();
  showTextDic.clear();
  showKeys.clear();
  labelOrder.clear();
  changed();
}

void CoursewareView::hiddenDrawingView() {
  // Repeated keys do no harm, as the flag is simply set again. The labels stay in the model, so
  // `showDrawingView` can bring them back.
  for (const std::string& key : showKeys) {
    const auto found = showTextDic.find(key);
    if (found != showTextDic.end()) found->second->hidden = true;
  }
  if (drawingView) drawingView->hidden = true;
  changed();
}

void CoursewareView::showDrawingView() {
  for (const std::string& key : showKeys) {
    const auto found = showTextDic.find(key);
    if (found != showTextDic.end()) found->second->hidden = false;
  }
  if (drawingView) drawingView->hidden = false;
  changed();
}

}  // namespace lantrel
