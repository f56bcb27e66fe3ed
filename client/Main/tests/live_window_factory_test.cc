// The live window as the factory opens it: closed by the student, the class's leave brings the
// home window back and, two seconds later, lets go of what only the left window drew with.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPixmap>
#include <QPixmapCache>
#include <QWidget>

#include "client/Main/Live/LiveWindowFactory.h"
#include "client/Main/View/ImageLoader.h"
#include "client/Main/tests/ClientMainFakes.h"
#include "client/Main/tests/QtTestApp.h"
#include "platform/Paths.h"

namespace lantrel {
namespace {

TEST(LiveWindowFactoryTest, TheLeftWindowsCachedDrawingsGoTwoSecondsAfterTheLeave) {
  fakes::qtTestApp();
  fakes::Harness h;
  ImageLoader images(*h.http, *h.loop, platform::Paths::join(platform::Paths::cacheDir(), "images"),
                     1 << 20);
  LiveWindowFactory factory(&images);
  factory.setContext(h.context.get());
  const RoomInfo room = fakes::liveRoom("c-factory");
  int home = 0;
  const QList<QWidget*> before = QApplication::topLevelWidgets();
  ASSERT_TRUE(factory.openLiveWindow(room, 1, [&] { ++home; }));
  h.settle();
  QWidget* window = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!before.contains(w) && w->isVisible()) window = w;
  }
  ASSERT_NE(window, nullptr);

  // What the style draws a button with is cached under the drawing window's palette.
  QPixmap drawing(16, 16);
  drawing.fill(Qt::gray);
  const QString key = QStringLiteral("live-window-factory-button");
  ASSERT_TRUE(QPixmapCache::insert(key, drawing));
  window->close();
  h.settle();
  EXPECT_EQ(home, 1);
  QPixmap found;
  EXPECT_TRUE(QPixmapCache::find(key, &found)) << "kept while the leave goes on";
  h.advanceMs(2000);
  EXPECT_FALSE(QPixmapCache::find(key, &found)) << "let go two seconds after the leave";
}

}  // namespace
}  // namespace lantrel
