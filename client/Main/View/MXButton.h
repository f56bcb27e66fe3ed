#pragma once
// The client's flat, rounded button: a rounded bezel filled with its background colour, the
// title in its text colour; while pressed, the highlight colour over the bezel and the title in
// the highlight text colour. Without a text colour no title is drawn in the normal state.
// `sizeHint` is the base size widened by the padding. Setters do not ask for a repaint.
//
// BaseButton: a button that takes no mouse or key input: it neither highlights nor emits
// `clicked`.
//
// Title setters: each replaces the button's title and its look (font, colours, alignment) in
// one call. Main thread.

#include <QPushButton>
#include <optional>

namespace lantrel {

struct EdgeInsets {
  double top = 0;
  double left = 0;
  double bottom = 0;
  double right = 0;
};

class MXButton : public QPushButton {
 public:
  // Corner radius 4, clear background and highlight, orange titles, the 13-point system font,
  // subpixel antialiasing on.
  explicit MXButton(QWidget* parent = nullptr);
  // The same, with the highlight and highlight text colour `highlight`.
  explicit MXButton(const QColor& highlight, QWidget* parent = nullptr);

  double cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(double radius) { cornerRadius_ = radius; }
  QColor backgroundColor() const { return background_; }
  void setBackgroundColor(const QColor& color) { background_ = color; }
  QColor highlightColor() const { return highlight_; }
  void setHighlightColor(const QColor& color) { highlight_ = color; }
  std::optional<QColor> textColor() const { return textColor_; }
  void setTextColor(std::optional<QColor> color) { textColor_ = color; }
  QColor highlightTextColor() const { return highlightText_; }
  void setHighlightTextColor(const QColor& color) { highlightText_ = color; }
  EdgeInsets padding() const { return padding_; }
  void setPadding(const EdgeInsets& padding) { padding_ = padding; }
  bool subpixelAntialiasing() const { return subpixel_; }
  void setSubpixelAntialiasing(bool on) { subpixel_ = on; }

  // The title's rectangle inside `bounds`: `bounds` less the padding.
  QRectF titleRectForBounds(const QRectF& bounds) const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void drawTitle(QPainter& painter, const QColor& color);

  double cornerRadius_ = 4;
  QColor background_ = Qt::transparent;
  QColor highlight_ = Qt::transparent;
  std::optional<QColor> textColor_;
  QColor highlightText_;
  EdgeInsets padding_;
  bool subpixel_ = true;
};

class BaseButton : public QPushButton {
 public:
  explicit BaseButton(QWidget* parent = nullptr);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
};

// Title, font, colour and alignment (the windows always centre).
void setBtnCFAWithText(QAbstractButton& button, const QString& text, const QFont& font,
                       const QColor& color, Qt::Alignment alignment);
// The same, with a background colour behind the title.
void setBtnRedCFAWithText(QAbstractButton& button, const QString& text, const QFont& font,
                          const QColor& backColor, const QColor& color, Qt::Alignment alignment);
void setTextColorWithText(QAbstractButton& button, const QString& text, const QColor& color);
void setTextFontWithText(QAbstractButton& button, const QString& text, const QFont& font);

}  // namespace lantrel
