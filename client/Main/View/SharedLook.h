#pragma once
// The shared look of the windows: the label fonts, the accent colour, the main screen's size,
// and the conversion of the core's colours. Made on first use; main thread, after the
// QApplication exists.

#include <QColor>
#include <QFont>
#include <QSizeF>
#include <QString>

#include "client/StringHelpers.h"

namespace lantrel {

// The label fonts at 16 and 14 points. A point of the layouts is one logical pixel (every frame
// is given in the same unit), so the sizes are pixel sizes; the face is the CJK sans that
// scripts/install-deps installs ("WenQuanYi Micro Hei"), else the application's.
const QFont& labelFont16();
const QFont& labelFont14();
// `font`, made smaller (down to 8 pixels) until `text` fits `width` pixels on one line.
QFont fontFittingWidth(const QFont& font, const QString& text, int width);
// Red 222, green 88, blue 0.
Color orangeColor();
// The main screen's size, read once.
QSizeF mainScreenSize();

QColor toQColor(const Color& color);

// Style sheet of a list's vertical scroll bar in the skin: a slim handle in the skin's text
// colour on the dark track of its "Home" colour, the accent colour under the pointer; no arrows.
QString scrollBarCss();

}  // namespace lantrel
