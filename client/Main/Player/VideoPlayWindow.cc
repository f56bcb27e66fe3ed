/*
 * Places the player view in a Qt window and passes that window's resizes and full-screen changes
 * to the controller. It sees them by filtering the window's events, and lays out the player view
 * before reporting a resize. Calls from the controller go the other way, to the player view or the
 * window.
 */
#include "client/Main/Player/VideoPlayWindow.h"

#include <QEvent>
#include <QResizeEvent>

#include "client/Config/Config.h"
#include "client/Main/Player/PlayerWidget.h"
#include "client/Main/Player/VideoPlayWindowController.h"
#include "client/Main/View/SharedLook.h"

namespace lantrel {

VideoPlayWindow::VideoPlayWindow(platform::NotificationCenter& center)
    : QtWindowView<VideoPlayView>(center, QSize(kWidth, kHeight), QRect(0, 0, kWidth, kHeight),
                                  QRect(580, 355, 40, 40)) {
  QtWindow& w = *window_;
  // Resizable, unlike the other windows.
  w.setMinimumSize(480, 300);
  w.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  w.resize(kWidth, kHeight);
  // A child of the window, which deletes it.
  avPlayer = new PlayerWidget(&w);
  avPlayer->setGeometry(0, 0, kWidth, kHeight);
  // Installed once avPlayer exists, as the resize branch uses it.
  w.installEventFilter(this);
}

VideoPlayWindow::~VideoPlayWindow() {
  // The window outlives this destructor body, so its later events must not reach a partly
  // destroyed object.
  window_->removeEventFilter(this);
  // The player view lives on until the window goes, so it gives up the borrowed item now.
  avPlayer->setItem(nullptr);
}

void VideoPlayWindow::initUI() {
  QtWindow& w = *window_;
  w.setWindowTitle(QString::fromUtf8(kTitle));
  QPalette palette = w.palette();
  palette.setColor(QPalette::Window, toQColor(Config::getDialogPanelColor()));
  w.setPalette(palette);
  w.setAutoFillBackground(true);
}

void VideoPlayWindow::setPlayerItem(MediaItem* item) { avPlayer->setItem(item); }

void VideoPlayWindow::showSheet(const std::string& message, const std::string& button,
                                std::function<void()> done) {
  window_->showAlert(message, button, true, std::move(done));
}

bool VideoPlayWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_.get()) return false;
  if (event->type() == QEvent::Resize) {
    avPlayer->setGeometry(QRect(QPoint(0, 0), window_->size()));
    if (controller_) controller_->windowDidResize();
  } else if (event->type() == QEvent::WindowStateChange) {
    const bool full = window_->isFullScreen();
    // Minimizing and maximizing also send this event; only a real change of full screen is passed
    // on.
    if (full != fullScreen_) {
      fullScreen_ = full;
      if (controller_) {
        if (full) {
          controller_->windowDidEnterFullScreen();
        } else {
          controller_->windowDidExitFullScreen();
        }
      }
    }
  }
  // Nothing is consumed: the window still handles each event itself.
  return false;
}

}  // namespace lantrel
