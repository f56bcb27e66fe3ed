#pragma once
// The Qt side shared by the client's windows: a top-level widget of a fixed content size whose
// close posts the window-will-close notification with its id, the busy overlay (a black layer at
// alpha 0.5 with a spinner), and critical one-button alerts answered through a callback.
// `QtWindowView<View>` implements the WindowView part of a view interface on it. Main thread.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "client/Main/App/Views.h"

class QMessageBox;

namespace platform {
class NotificationCenter;
}

namespace lantrel {

class Spinner : public QWidget {
 public:
  explicit Spinner(QWidget* parent);
  void start();
  void stop();
  bool isAnimating() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  int timer_ = 0;
  int angle_ = 0;
};

class QtWindow : public QWidget {
 public:
  QtWindow(platform::NotificationCenter& center, QSize contentSize, QRect hudFrame,
           QRect spinnerFrame);

  WindowId id() const { return id_; }
  void centerOnScreen();
  void showHUD();
  void hiddenHUD();
  QWidget* hudForTesting() const { return hud_; }
  // Modal for the application (an alert) or for this window (a sheet).
  // `critical`: the error icon; else the information icon (news that is no failure).
  void showAlert(const std::string& message, const std::string& button, bool sheet,
                 std::function<void()> done, bool critical = true);
  QMessageBox* openAlertForTesting() const;
  // Called at once when the window closes, before the notification goes out (which observers
  // get on a later turn of the main loop, behind whatever is queued there).
  void setWillClose(std::function<void()> willClose) { willClose_ = std::move(willClose); }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  platform::NotificationCenter& center_;
  WindowId id_;
  QRect hudFrame_;
  QRect spinnerFrame_;
  QPointer<QWidget> hud_;
  QPointer<Spinner> spinner_;
  QPointer<QMessageBox> alert_;
  std::function<void()> willClose_;
};

template <class View>
class QtWindowView : public View {
 public:
  QtWindowView(platform::NotificationCenter& center, QSize size, QRect hud, QRect spinner)
      : window_(std::make_unique<QtWindow>(center, size, hud, spinner)) {}

  WindowId windowId() const override { return window_->id(); }
  void center() override { window_->centerOnScreen(); }
  void orderFront() override {
    window_->show();
    window_->raise();
  }
  void makeKeyAndOrderFront() override {
    orderFront();
    window_->activateWindow();
  }
  void orderOut() override { window_->hide(); }
  void close() override { window_->close(); }
  void showHUD() override { window_->showHUD(); }
  void hiddenHUD() override { window_->hiddenHUD(); }
  void showAlert(const std::string& message, const std::string& button,
                 std::function<void()> done) override {
    window_->showAlert(message, button, false, std::move(done));
  }

  QtWindow& widget() { return *window_; }

 protected:
  std::unique_ptr<QtWindow> window_;
};

// "QLabel { color: #aarrggbb; }"-style helpers.
QString colorCss(const QColor& color);

}  // namespace lantrel
