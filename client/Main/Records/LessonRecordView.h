#pragma once
// What the lesson records window controller asks of its window beyond any window's part: its
// list and the "取消" button. The Qt window is the program's view; tests drive the controller
// through a fake. A view decides nothing. Main thread.

#include <string>
#include <vector>

#include "client/Main/App/Views.h"

namespace lantrel {

class LessonRecordWindowController;

// One recording's row: `indexLbl` and `classNameLbl` of a ClassInfoCellView.
struct RecordRow {
  std::string indexText;
  std::string classNameText;
};

class LessonRecordView : public WindowView {
 public:
  // Row r's "录像回放" button calls the controller's beginPlay(r); "取消" calls cancelAction().
  virtual void setController(LessonRecordWindowController* controller) = 0;
  // The window (movable by its background, transparent title bar, hidden title, full-size
  // content, titled, miniaturizable, closable; skin colour "DialogPanel"), the background
  // picture "bk", the clear list backgrounds and the "取消" button in the accent colour.
  virtual void initUI() = 0;
  // The one 752-wide column "MainTableColumn", rows of 35 that cannot be selected, a vertical
  // scroller only, a zero-height header.
  virtual void configTableView() = 0;
  // One ClassInfoCellView per row, in order; an empty list shows nothing at all.
  virtual void reloadTable(const std::vector<RecordRow>& rows) = 0;
};

}  // namespace lantrel
