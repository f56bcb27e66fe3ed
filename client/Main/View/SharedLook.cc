#include "client/Main/View/SharedLook.h"

#include <QGuiApplication>
#include <QScreen>

namespace lantrel {

namespace {

QFont applicationFontAt(int points) {
  QFont font = QGuiApplication::font();
  font.setPointSize(points);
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

Color orangeColor() { return Color{222 / 255.0, 88 / 255.0, 0.0, 1.0}; }

QSizeF mainScreenSize() {
  static const QSizeF size = [] {
    const QScreen* screen = QGuiApplication::primaryScreen();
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

}  // namespace lantrel
