/*
 * Builds one list row from child widgets at fixed positions: the constructor places them, and
 * configView gives them colours, fonts and the button's title. The sizes are written out as 752 by
 * 35 and must agree with the column width and row height of the records window. Label texts and
 * the click action are left to the owner.
 */
#include "client/Main/View/ClassInfoCellView.h"

#include "client/Config/Config.h"
#include "client/Main/View/MXButton.h"
#include "client/Main/View/QtWindow.h"
#include "client/Main/View/SharedLook.h"

namespace lantrel {

// The children are parented to the row, so deleting the row frees them.
ClassInfoCellView::ClassInfoCellView(QWidget* parent)
    : QWidget(parent),
      indexLbl(new QLabel(this)),
      classNameLbl(new QLabel(this)),
      lineView1(new QWidget(this)),
      lineView2(new QWidget(this)),
      lineView3(new QWidget(this)),
      lineView4(new QWidget(this)),
      topLineView(new QWidget(this)),
      bottomLineView(new QWidget(this)),
      joinBtn(new QPushButton(this)) {
  // One row of the records list: its 752-wide column, 35 high.
  setFixedSize(752, 35);
  topLineView->setGeometry(0, 0, 752, 1);
  // Lines are one pixel thick, so the last ones sit at 34 of 35 and 751 of 752.
  bottomLineView->setGeometry(0, 34, 752, 1);
  // The lines at 0, 80, 620 and 751 part the row into three fields. The button covers 636 to 735
  // of the last one, leaving 15 pixels on each side.
  lineView1->setGeometry(0, 0, 1, 35);
  lineView2->setGeometry(80, 0, 1, 35);
  lineView3->setGeometry(620, 0, 1, 35);
  lineView4->setGeometry(751, 0, 1, 35);
  indexLbl->setGeometry(1, 1, 79, 33);
  classNameLbl->setGeometry(96, 1, 520, 33);
  joinBtn->setGeometry(636, 4, 100, 27);
}

void ClassInfoCellView::configView() {
  const QString lightGrey = colorCss(QColor(Qt::lightGray));
  for (QWidget* line : {lineView1, lineView2, lineView3, lineView4, topLineView, bottomLineView}) {
    // Makes Qt paint the style's background, which is all these widgets show.
    line->setAttribute(Qt::WA_StyledBackground);
    line->setStyleSheet(QStringLiteral("background-color: %1;").arg(lightGrey));
  }
  const QString text = colorCss(toQColor(Config::getTextColor()));
  for (QLabel* label : {indexLbl, classNameLbl}) {
    // A transparent label lets whatever lies behind the row show through.
    label->setStyleSheet(QStringLiteral("background: transparent; color: %1;").arg(text));
    label->setFont(labelFont14());
    label->setTextInteractionFlags(Qt::NoTextInteraction);
  }
  indexLbl->setAlignment(Qt::AlignCenter);
  classNameLbl->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  const QColor btnText = toQColor(Config::getBtnTextColor());
  setBtnCFAWithText(*joinBtn, QString::fromUtf8(kJoinTitle), labelFont14(), btnText,
                    Qt::AlignCenter);
  joinBtn->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 5px; "
                                        "color: %1; background-color: %2; }")
                             .arg(colorCss(btnText), colorCss(toQColor(orangeColor()))));
}

}  // namespace lantrel
