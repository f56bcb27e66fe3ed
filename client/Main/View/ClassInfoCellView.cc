#include "client/Main/View/ClassInfoCellView.h"

#include "client/Config/Config.h"
#include "client/Main/View/MXButton.h"
#include "client/Main/View/QtWindow.h"
#include "client/Main/View/SharedLook.h"

namespace lantrel {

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
  setFixedSize(800, 50);
  topLineView->setGeometry(0, 0, 800, 1);
  bottomLineView->setGeometry(0, 49, 800, 1);
  lineView1->setGeometry(0, 0, 1, 50);
  lineView2->setGeometry(80, 0, 1, 50);
  lineView3->setGeometry(640, 0, 1, 50);
  lineView4->setGeometry(799, 0, 1, 50);
  indexLbl->setGeometry(1, 1, 79, 48);
  classNameLbl->setGeometry(96, 1, 540, 48);
  joinBtn->setGeometry(670, 10, 100, 30);
}

void ClassInfoCellView::configView() {
  const QString lightGrey = colorCss(QColor(Qt::lightGray));
  for (QWidget* line : {lineView1, lineView2, lineView3, lineView4, topLineView, bottomLineView}) {
    line->setAttribute(Qt::WA_StyledBackground);
    line->setStyleSheet(QStringLiteral("background-color: %1;").arg(lightGrey));
  }
  const QString text = colorCss(toQColor(Config::getTextColor()));
  for (QLabel* label : {indexLbl, classNameLbl}) {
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
