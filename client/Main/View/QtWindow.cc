/*
 * Gives the client's windows their common behaviour: placing, a busy overlay, alerts and the news
 * of their closing. The overlay is built on demand by showHUD and destroyed by hiddenHUD, with
 * QPointers telling whether it exists. Alerts open without blocking and answer through a callback.
 * Closing runs the owner's callback first and then posts the notification with the window's id.
 */
#include "client/Main/View/QtWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>

#include "client/BundleInfo.h"
#include "platform/NotificationCenter.h"

namespace lantrel {

namespace {

WindowId nextWindowId() {
  static WindowId next = 1;
  return next++;
}

}  // namespace

QString colorCss(const QColor& color) {
  return QStringLiteral("rgba(%1, %2, %3, %4)")
      .arg(color.red())
      .arg(color.green())
      .arg(color.blue())
      .arg(color.alphaF());
}

Spinner::Spinner(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TranslucentBackground); }

void Spinner::start() {
  // A nonzero id means the timer is running, so a second start doesn't add another one that stop
  // could no longer kill.
  if (timer_ == 0) timer_ = startTimer(50);
}

void Spinner::stop() {
  if (timer_ != 0) killTimer(timer_);
  timer_ = 0;
}

bool Spinner::isAnimating() const { return timer_ != 0; }

void Spinner::timerEvent(QTimerEvent*) {
  // 30 degrees every 50 ms makes a full turn in 12 ticks, about 0.6 s.
  angle_ = (angle_ + 30) % 360;
  update();
}

void Spinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap);
  painter.setPen(pen);
  const QRectF r = QRectF(rect()).adjusted(4, 4, -4, -4);
  // drawArc counts in sixteenths of a degree, anticlockwise, so the minus sign turns the arc
  // clockwise. At angle 30 it starts at -480 and spans 4320, three quarters of a circle.
  painter.drawArc(r, -angle_ * 16, 270 * 16);
}

QtWindow::QtWindow(platform::NotificationCenter& center, QSize contentSize, QRect hudFrame,
                   QRect spinnerFrame)
    : center_(center), id_(nextWindowId()), hudFrame_(hudFrame), spinnerFrame_(spinnerFrame) {
  setFixedSize(contentSize);
  // Closing just hides the widget: QtWindowView owns it through a unique_ptr, and a deletion by Qt
  // would free it twice.
  setAttribute(Qt::WA_DeleteOnClose, false);
}

void QtWindow::centerOnScreen() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  move(area.center() - QPoint(width() / 2, height() / 2));
}

void QtWindow::showHUD() {
  if (!hud_) {
    hud_ = new QWidget(this);
    hud_->setGeometry(hudFrame_);
    hud_->setAttribute(Qt::WA_StyledBackground);
    hud_->setStyleSheet(QStringLiteral("background-color: rgba(0, 0, 0, 0.5);"));
  }
  if (!spinner_) {
    spinner_ = new Spinner(hud_);
    // The spinner is a child of the overlay, so its frame is relative to the overlay, not to the
    // window.
    spinner_->setGeometry(spinnerFrame_);
  }
  hud_->show();
  hud_->raise();
  spinner_->show();
  spinner_->start();
}

void QtWindow::hiddenHUD() {
  // Deleting clears the QPointers, so a repeated call does nothing and the next showHUD builds
  // both anew. The spinner goes first, since deleting the overlay would take its child along.
  if (spinner_) {
    spinner_->stop();
    delete spinner_.data();
  }
  if (hud_) delete hud_.data();
}

void QtWindow::showAlert(const std::string& message, const std::string& button, bool sheet,
                         std::function<void()> done, bool critical) {
  auto* box =
      new QMessageBox(critical ? QMessageBox::Critical : QMessageBox::Information, QString(),
                      QString::fromStdString(message), QMessageBox::NoButton, this);
  box->addButton(QString::fromStdString(button), QMessageBox::AcceptRole);
  box->setWindowTitle(QString::fromLatin1(bundle::kName));
  box->setWindowModality(sheet ? Qt::WindowModal : Qt::ApplicationModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // Shared with the handler so that `done` runs at most once, even if the box reports its end
  // again.
  auto answered = std::make_shared<bool>(false);
  QObject::connect(box, &QDialog::finished, box, [done = std::move(done), answered](int) {
    if (*answered) return;
    *answered = true;
    if (done) done();
  });
  alert_ = box;
  box->open();
}

QMessageBox* QtWindow::openAlertForTesting() const { return alert_.data(); }

void QtWindow::closeEvent(QCloseEvent* event) {
  if (willClose_) willClose_();
  center_.post(kWindowWillCloseNotification, platform::Value(static_cast<std::int64_t>(id_)));
  QWidget::closeEvent(event);
}

}  // namespace lantrel
