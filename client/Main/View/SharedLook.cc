/*
 * Supplies the fonts, colours, screen size and scroll bar style that the windows share. The label
 * fonts and the screen size are function-local statics, computed at the first call and fixed from
 * then on. The remaining functions compute their result at each call, so scrollBarCss follows the
 * Config colours of the moment.
 */
#include "client/Main/View/SharedLook.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>

#include "client/Config/Config.h"
#include "client/Main/View/QtWindow.h"

namespace lantrel {

namespace {

constexpr const char* kLabelFamily = "WenQuanYi Micro Hei";

QFont applicationFontAt(int points) {
  QFont font = QGuiApplication::font();
  // Qt tries the families in order; the application's own is read before the list replaces it and
  // serves as the fallback.
  font.setFamilies({QString::fromLatin1(kLabelFamily), font.family()});
  font.setPixelSize(points);
  return font;
}

}  // namespace

const QFont& labelFont16() {
  static const QFont font = applicationFontAt(16);
  return font;
}

const QFont& labelFont14() {
  static const QFont font = applicationFontAt(14);
  return font;
}

QFont fontFittingWidth(const QFont& font, const QString& text, int width) {
  constexpr int kSmallestPixels = 8;
  QFont fitted = font;
  // QFontInfo gives the resolved pixel size even for a font set in points, where
  // QFont::pixelSize() would be -1.
  int pixels = QFontInfo(fitted).pixelSize();
  // Shrinks one pixel at a time and stops at 8 even if the text is still too wide, so the caller
  // may have to elide it. A font already at 8 or below comes back unchanged.
  while (pixels > kSmallestPixels && QFontMetrics(fitted).horizontalAdvance(text) > width) {
    fitted.setPixelSize(--pixels);
  }
  return fitted;
}

Color orangeColor() { return Color{222 / 255.0, 88 / 255.0, 0.0, 1.0}; }

QSizeF mainScreenSize() {
  static const QSizeF size = [] {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // The 1280 x 800 used when there is no screen is cached like a real size and stays for the
    // rest of the process.
    return screen ? QSizeF(screen->geometry().size()) : QSizeF(1280, 800);
  }();
  return size;
}

QColor toQColor(const Color& c) {
  QColor color;
  color.setRgbF(static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue),
                static_cast<float>(c.alpha));
  return color;
}

QString scrollBarCss() {
  QColor handle = toQColor(Config::getTextColor());
  // Only the handle is made translucent, so the track shows through it; under the pointer the
  // opaque accent colour takes over.
  handle.setAlphaF(0.45f);
  return QStringLiteral(
             "QScrollBar:vertical { background: %1; width: 8px; margin: 0; border-radius: 4px; }"
             "QScrollBar::handle:vertical { background: %2; min-height: 32px; border-radius: 4px; }"
             "QScrollBar::handle:vertical:hover, QScrollBar::handle:vertical:pressed "
             "{ background: %3; }"
             "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical "
             "{ height: 0; border: none; background: none; }"
             "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
      .arg(colorCss(toQColor(Config::getHomeColor())), colorCss(handle),
           colorCss(toQColor(orangeColor())));
}

}  // namespace lantrel
