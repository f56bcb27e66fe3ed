#pragma once
// The lesson records window's widgets (content 800 × 500): the background picture, the list of
// recordings in a 752-wide column of 35-high rows (ClassInfoCellView, no header, no selection,
// a vertical scroller only) and the "取消" button. Actions go to the controller. Main thread.

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <string>
#include <vector>

#include "client/Main/Records/LessonRecordView.h"
#include "client/Main/View/QtWindow.h"

namespace lantrel {

class ClassInfoCellView;

class LessonRecordWindow : public QtWindowView<LessonRecordView> {
 public:
  static constexpr int kWidth = 800;
  static constexpr int kHeight = 500;
  static constexpr int kColumnWidth = 752;
  static constexpr int kRowHeight = 35;
  static constexpr const char* kColumnIdentifier = "MainTableColumn";
  static constexpr const char* kCancelTitle = "取消";
  // The window's title: this, then " - " and the class's name when it is known (an empty list
  // shows nothing else, so the title says which class it is).
  static constexpr const char* kTitle = "课程录像";

  explicit LessonRecordWindow(platform::NotificationCenter& center, std::string className = {});

  void setController(LessonRecordWindowController* controller) override {
    controller_ = controller;
  }
  void initUI() override;
  void configTableView() override;
  void reloadTable(const std::vector<RecordRow>& rows) override;

  QLabel* backImageView = nullptr;
  QScrollArea* scrollView = nullptr;
  QWidget* tableView = nullptr;  // the column: one cell per row
  QPushButton* cancelBtn = nullptr;
  std::vector<ClassInfoCellView*> cells;

 private:
  LessonRecordWindowController* controller_ = nullptr;
  std::string className_;
};

}  // namespace lantrel
