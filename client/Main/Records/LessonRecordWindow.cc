/*
 * Creates all its widgets once in the constructor, styles them in initUI and configTableView, and
 * rebuilds the rows in reloadTable. Clicks go to the controller through a raw pointer that is
 * tested at click time, so a detached window ignores them. The rows are children of the column
 * widget, and the height given to that column is what makes the list scroll.
 */
#include "client/Main/Records/LessonRecordWindow.h"

#include <QScrollBar>

#include "client/Config/Config.h"
#include "client/Main/Records/LessonRecordWindowController.h"
#include "client/Main/View/ClassInfoCellView.h"
#include "client/Main/View/MXButton.h"
#include "client/Main/View/SharedLook.h"

namespace lantrel {

LessonRecordWindow::LessonRecordWindow(platform::NotificationCenter& center, std::string className)
    : QtWindowView<LessonRecordView>(center, QSize(kWidth, kHeight), QRect(0, 0, kWidth, kHeight),
                                     QRect(380, 230, 40, 40)),
      className_(std::move(className)) {
  QWidget* w = window_.get();
  backImageView = new QLabel(w);
  backImageView->setGeometry(0, 0, kWidth, kHeight);
  backImageView->setScaledContents(true);
  scrollView = new QScrollArea(w);
  // The 16 beyond the column's width leaves room for the vertical scroller: 24 + 768 ends at 792,
  // inside the 800-wide content.
  scrollView->setGeometry(24, 40, kColumnWidth + 16, 380);
  scrollView->setFrameShape(QFrame::NoFrame);
  tableView = new QWidget();
  tableView->setObjectName(QString::fromLatin1(kColumnIdentifier));
  tableView->resize(kColumnWidth, 0);
  // The scroll area takes ownership of the column here, and the column owns its cells.
  scrollView->setWidget(tableView);
  cancelBtn = new QPushButton(w);
  cancelBtn->setGeometry(kWidth / 2 - 60, 440, 120, 36);
  QObject::connect(cancelBtn, &QPushButton::clicked, w, [this] {
    if (controller_) controller_->cancelAction();
  });
}

void LessonRecordWindow::initUI() {
  QtWindow& w = *window_;
  QString title = QString::fromUtf8(kTitle);
  if (!className_.empty()) title += QStringLiteral(" - ") + QString::fromStdString(className_);
  w.setWindowTitle(title);
  QPalette palette = w.palette();
  palette.setColor(QPalette::Window, toQColor(Config::getDialogPanelColor()));
  w.setPalette(palette);
  w.setAutoFillBackground(true);
  const QString back = QString::fromStdString(Config::getBackgroundImage());
  if (!back.isEmpty()) backImageView->setPixmap(QPixmap(back));
  // The picture covers the whole content, so mouse presses on it must pass through to the window
  // beneath.
  backImageView->setAttribute(Qt::WA_TransparentForMouseEvents);
  scrollView->setStyleSheet(
      QStringLiteral(
          "QScrollArea, QScrollArea > QWidget > QWidget { background: rgba(0, 0, 0, 0); }") +
      scrollBarCss());
  const QColor white(Qt::white);
  setBtnCFAWithText(*cancelBtn, QString::fromUtf8(kCancelTitle), labelFont14(), white,
                    Qt::AlignCenter);
  cancelBtn->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 5px; "
                                          "color: %1; background-color: %2; }")
                               .arg(colorCss(white), colorCss(toQColor(orangeColor()))));
}

void LessonRecordWindow::configTableView() {
  // The vertical scroller, in the skin, where the rows overflow the list.
  scrollView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void LessonRecordWindow::reloadTable(const std::vector<RecordRow>& rows) {
  // Deleting a cell also drops its button's connection, so no old row number can fire. The
  // deletion is immediate, so this must not be reached from a cell's own click.
  for (ClassInfoCellView* cell : cells) delete cell;
  cells.clear();
  // Ten rows make a column 350 high, which fits the 380-high list; eleven make 385 and bring up
  // the scroller.
  tableView->resize(kColumnWidth, static_cast<int>(rows.size()) * kRowHeight);
  for (size_t r = 0; r < rows.size(); ++r) {
    auto* cell = new ClassInfoCellView(tableView);
    cell->configView();
    cell->move(0, static_cast<int>(r) * kRowHeight);
    cell->indexLbl->setText(QString::fromStdString(rows[r].indexText));
    cell->classNameLbl->setText(QString::fromStdString(rows[r].classNameText));
    // The number indexes the controller's recordings, so rows must match that list in count and
    // order.
    const int row = static_cast<int>(r);
    QObject::connect(cell->joinBtn, &QPushButton::clicked, tableView, [this, row] {
      if (controller_) controller_->beginPlay(row);
    });
    // A child added to a parent that is already on screen stays hidden until it is shown.
    cell->show();
    cells.push_back(cell);
  }
}

}  // namespace lantrel
