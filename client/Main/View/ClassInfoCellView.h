#pragma once
// The row view of the lesson records list: an index and a class name label, six grey lines and
// the "录像回放" button, styled in one call (`configView`); the records window sets texts and
// actions. Main thread.

#include <QLabel>
#include <QPushButton>
#include <QWidget>

namespace lantrel {

class ClassInfoCellView : public QWidget {
 public:
  static constexpr const char* kIdentifier = "ClassInfoCell";
  static constexpr const char* kJoinTitle = "录像回放";

  explicit ClassInfoCellView(QWidget* parent = nullptr);

  void configView();

  QLabel* indexLbl;
  QLabel* classNameLbl;
  QWidget* lineView1;
  QWidget* lineView2;
  QWidget* lineView3;
  QWidget* lineView4;
  QWidget* topLineView;
  QWidget* bottomLineView;
  QPushButton* joinBtn;
};

}  // namespace lantrel
