#pragma once
// The shared look of the windows: the label fonts, the accent colour, the main screen's size,
// and the conversion of the core's colours. Made on first use; main thread, after the
// QApplication exists.

#include <QColor>
#include <QFont>
#include <QSizeF>

#include "client/StringHelpers.h"

namespace lantrel {

// The application font at 16 and 14 points.
const QFont& labelFont16();
const QFont& labelFont14();
// Red 222, green 88, blue 0.
Color orangeColor();
// The main screen's size, read once.
QSizeF mainScreenSize();

QColor toQColor(const Color& color);

}  // namespace lantrel
