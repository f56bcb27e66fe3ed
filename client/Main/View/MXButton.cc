/*
 * Paints one kind of button entirely by hand and sets titles on any kind. paintEvent doesn't call
 * the base class, so a style sheet has no say in an MXButton's look, which comes from its own
 * fields. The free functions set text and font on the button itself; those that also take a colour
 * go through applyTitleLook, which picks between an MXButton's field and another button's style
 * sheet. BaseButton turns input off by overriding the event handlers with empty bodies.
 */
#include "client/Main/View/MXButton.h"

#include <QPainter>
#include <QPainterPath>

namespace lantrel {

namespace {

// The platform's orange.
const QColor kOrange = QColor::fromRgbF(1.0f, 0.5f, 0.0f);

// Colour, alignment and background of a plain button's title live in its style sheet, so one
// call replaces all of them.
void applyTitleLook(QAbstractButton& button, const std::optional<QColor>& color,
                    const std::optional<QColor>& background, Qt::Alignment alignment) {
  if (auto* mx = dynamic_cast<MXButton*>(&button)) {
    // An MXButton paints its own title in its own colours.
    if (color) mx->setTextColor(*color);
    return;
  }
  QString sheet;
  // HexArgb keeps the alpha: opaque red gives "color: #ffff0000;". A colour that isn't given adds
  // no rule, and setStyleSheet replaces the whole sheet, so a background from an earlier call goes
  // when this call names none.
  if (color) sheet += QStringLiteral("color: %1;").arg(color->name(QColor::HexArgb));
  if (background) {
    sheet += QStringLiteral("background-color: %1;").arg(background->name(QColor::HexArgb));
  }
  // Just the left and right bits are read. Qt::AlignCenter holds neither, so it adds no rule and
  // the button's default alignment stands.
  if (alignment & Qt::AlignLeft) sheet += QStringLiteral("text-align: left;");
  if (alignment & Qt::AlignRight) sheet += QStringLiteral("text-align: right;");
  button.setStyleSheet(sheet);
}

}  // namespace

MXButton::MXButton(QWidget* parent)
    : QPushButton(parent), textColor_(kOrange), highlightText_(kOrange) {
  QFont font = this->font();
  font.setPointSize(13);
  setFont(font);
  setFlat(true);
}

MXButton::MXButton(const QColor& highlight, QWidget* parent) : MXButton(parent) {
  // The delegated constructor has already made the highlight text orange, so both assignments have
  // to come after it.
  highlight_ = highlight;
  highlightText_ = highlight;
}

QRectF MXButton::titleRectForBounds(const QRectF& bounds) const {
  // A 100 x 30 bounds at the origin with left 10, right 6, top 2 and bottom 4 gives (10, 2, 84,
  // 24). Nothing is clamped: padding wider than the bounds gives a negative width.
  return QRectF(bounds.x() + padding_.left, bounds.y() + padding_.top,
                bounds.width() - (padding_.left + padding_.right),
                bounds.height() - (padding_.top + padding_.bottom));
}

QSize MXButton::sizeHint() const {
  const QSize base = QPushButton::sizeHint();
  // The two paddings are added before the cast drops the fraction: 1.5 and 1.7 widen the hint by
  // 3, not 2.
  return QSize(base.width() + static_cast<int>(padding_.left + padding_.right),
               base.height() + static_cast<int>(padding_.top + padding_.bottom));
}

void MXButton::drawTitle(QPainter& painter, const QColor& color) {
  painter.setPen(color);
  painter.setFont(font());
  painter.drawText(titleRectForBounds(QRectF(rect())), Qt::AlignCenter, text());
}

void MXButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.save();
  painter.setRenderHint(QPainter::TextAntialiasing, subpixel_);
  painter.setRenderHint(QPainter::Antialiasing, true);
  QPainterPath rounded;
  rounded.addRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
  // The bezel.
  painter.save();
  // The clip lives within its own save and restore, so the normal title drawn later is not cut at
  // the rounded corners.
  painter.setClipPath(rounded);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter.fillRect(rect(), background_);
  painter.restore();
  const bool highlighted = isDown();
  // The interior: the normal title, or the highlight and its title.
  if (!highlighted) {
    if (textColor_) drawTitle(painter, *textColor_);
  } else {
    painter.save();
    painter.setClipPath(rounded);
    painter.fillRect(rect(), highlight_);
    drawTitle(painter, highlightText_);
    painter.restore();
  }
  painter.restore();
}

BaseButton::BaseButton(QWidget* parent) : QPushButton(parent) {
  setMouseTracking(true);
  setFocus();
}

// Qt delivers these events already accepted. An empty body neither runs the button's own handling
// nor ignores the event, so it isn't passed on to the parent widget either.
void BaseButton::mousePressEvent(QMouseEvent*) {}
void BaseButton::mouseReleaseEvent(QMouseEvent*) {}
void BaseButton::mouseDoubleClickEvent(QMouseEvent*) {}
void BaseButton::mouseMoveEvent(QMouseEvent*) {}
void BaseButton::enterEvent(QEnterEvent*) {}
void BaseButton::leaveEvent(QEvent*) {}
void BaseButton::keyPressEvent(QKeyEvent*) {}
void BaseButton::keyReleaseEvent(QKeyEvent*) {}

void setBtnCFAWithText(QAbstractButton& button, const QString& text, const QFont& font,
                       const QColor& color, Qt::Alignment alignment) {
  button.setText(text);
  button.setFont(font);
  applyTitleLook(button, color, std::nullopt, alignment);
}

void setBtnRedCFAWithText(QAbstractButton& button, const QString& text, const QFont& font,
                          const QColor& backColor, const QColor& color, Qt::Alignment alignment) {
  button.setText(text);
  button.setFont(font);
  applyTitleLook(button, color, backColor, alignment);
}

void setTextColorWithText(QAbstractButton& button, const QString& text, const QColor& color) {
  button.setText(text);
  applyTitleLook(button, color, std::nullopt, Qt::AlignCenter);
}

void setTextFontWithText(QAbstractButton& button, const QString& text, const QFont& font) {
  button.setText(text);
  // The style sheet is left alone, so colours and alignment set earlier stay.
  button.setFont(font);
}

}  // namespace lantrel
