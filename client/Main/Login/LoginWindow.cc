/*
 * Builds the login form in the constructor, then gives it colours, texts and pictures in initUI. A
 * toggled check box, a click on the button or Return in the password field goes to the controller
 * set with setController, and is ignored while that pointer is null. The controller reads the
 * typed texts back through the getters, so the fields themselves hold the only copy here. It
 * should be set before initUI runs, because ticking the boxes there already reports to it.
 */
#include "client/Main/Login/LoginWindow.h"

#include <QPixmap>

#include "client/Config/Config.h"
#include "client/Main/Login/MainWindowController.h"
#include "client/Main/View/SharedLook.h"

namespace lantrel {

namespace {

// With a resources directory of "/r", the name "logo" gives "/r/images/logo.png".
QString imagePathOf(const char* name) {
  return QString::fromStdString(resourcesDir() + "/images/" + name + ".png");
}

}  // namespace

LoginWindow::LoginWindow(platform::NotificationCenter& center)
    : QtWindowView<LoginView>(center, QSize(kWidth, kHeight), QRect(0, 0, kWidth, kHeight),
                              QRect(180, 130, 40, 40)) {
  QWidget* w = window_.get();
  // Qt draws later siblings over earlier ones, so the full-size panel has to be made first or it
  // would cover the fields. Every widget here gets the window as parent, which deletes it; the raw
  // pointers own nothing.
  backView = new QWidget(w);
  backView->setGeometry(0, 0, kWidth, kHeight);
  backView->setAttribute(Qt::WA_StyledBackground);
  backImageView = new QLabel(w);
  backImageView->setGeometry(0, 0, kWidth, 96);
  backImageView->setScaledContents(true);
  login_icon = new QLabel(w);
  login_icon->setGeometry(172, 16, 56, 56);
  login_icon->setScaledContents(true);
  usernameLbl = new QLabel(w);
  usernameLbl->setGeometry(50, 112, 70, 28);
  userNameTF = new QLineEdit(w);
  userNameTF->setGeometry(120, 112, 220, 28);
  passwordLbl = new QLabel(w);
  passwordLbl->setGeometry(50, 150, 70, 28);
  passwordTF = new QLineEdit(w);
  passwordTF->setGeometry(120, 150, 220, 28);
  passwordTF->setEchoMode(QLineEdit::Password);
  leftCheckBtn = new QCheckBox(w);
  leftCheckBtn->setGeometry(90, 190, 110, 24);
  rightCheckBtn = new QCheckBox(w);
  rightCheckBtn->setGeometry(210, 190, 110, 24);
  loginBtn = new MXButton(w);
  loginBtn->setGeometry(100, 232, 200, 40);

  // Passing w as the context object ends the connection together with the window. The controller
  // is looked up at each toggle, so one set or cleared later takes effect without reconnecting.
  QObject::connect(leftCheckBtn, &QCheckBox::toggled, w, [this](bool on) {
    if (controller_) controller_->changeSaveState(true, on);
  });
  QObject::connect(rightCheckBtn, &QCheckBox::toggled, w, [this](bool on) {
    if (controller_) controller_->changeSaveState(false, on);
  });
  QObject::connect(loginBtn, &QPushButton::clicked, w, [this] {
    if (controller_) controller_->loginAction();
  });
  // Return in the password field takes the same path as the button, so the controller's checks for
  // empty fields and a running sign-in apply to both.
  QObject::connect(passwordTF, &QLineEdit::returnPressed, w, [this] {
    if (controller_) controller_->loginAction();
  });
}

void LoginWindow::initUI() {
  QtWindow& w = *window_;
  w.setWindowTitle(QStringLiteral("Lantrel"));
  const QColor login = toQColor(Config::getLoginBackgroundColor());
  const QColor text = toQColor(Config::getTextColor());
  QPalette palette = w.palette();
  palette.setColor(QPalette::Window, login);
  w.setPalette(palette);
  w.setAutoFillBackground(true);
  backView->setStyleSheet(QStringLiteral("background-color: %1;").arg(colorCss(login)));
  const QString back = QString::fromStdString(Config::getLoginBackgroundImage());
  // Without a configured picture the label stays empty and the panel's colour shows in its place.
  if (!back.isEmpty()) backImageView->setPixmap(QPixmap(back));
  login_icon->setPixmap(QPixmap(imagePathOf("logo")));
  // The logo is decoration; mouse events over it pass through to the widget beneath.
  login_icon->setAttribute(Qt::WA_TransparentForMouseEvents);

  loginBtn->setCornerRadius(5);
  loginBtn->setBackgroundColor(toQColor(orangeColor()));
  loginBtn->setHighlightColor(toQColor(orangeColor()).darker(130));
  loginBtn->setHighlightTextColor(toQColor(Config::getBtnTextColor()));
  setBtnCFAWithText(*loginBtn, QStringLiteral("登录"), labelFont16(),
                    toQColor(Config::getBtnTextColor()), Qt::AlignCenter);

  const QString field =
      QStringLiteral(
          "QLineEdit { background: rgba(255, 255, 255, 0.12); border: none; color: %1; "
          "padding-left: 4px; }")
          .arg(colorCss(text));
  for (QLineEdit* tf : {userNameTF, passwordTF}) {
    tf->setStyleSheet(field);
    tf->setEnabled(true);
    tf->setReadOnly(false);
    tf->setAttribute(Qt::WA_MacShowFocusRect, false);
  }
  leftCheckBtn->setText(QStringLiteral("保存用户名"));
  rightCheckBtn->setText(QStringLiteral("保存密码"));
  for (QCheckBox* box : {leftCheckBtn, rightCheckBtn}) {
    box->setStyleSheet(QStringLiteral("QCheckBox { color: %1; }").arg(colorCss(text)));
    // A new check box starts unticked, so the first call emits toggled and sets the matching save
    // flag in the controller to true. Calling it on a box that is already ticked emits nothing.
    box->setChecked(true);
  }
  usernameLbl->setText(QStringLiteral("用户名"));
  passwordLbl->setText(QStringLiteral("密码"));
  for (QLabel* label : {usernameLbl, passwordLbl}) {
    label->setStyleSheet(QStringLiteral("color: %1;").arg(colorCss(text)));
  }
}

std::string LoginWindow::userNameText() const { return userNameTF->text().toStdString(); }
std::string LoginWindow::passwordText() const { return passwordTF->text().toStdString(); }
void LoginWindow::setUserNameText(const std::string& t) {
  userNameTF->setText(QString::fromStdString(t));
}
void LoginWindow::setPasswordText(const std::string& t) {
  passwordTF->setText(QString::fromStdString(t));
}

void LoginWindow::showSheet(const std::string& message, const std::string& button,
                            std::function<void()> done) {
  window_->showAlert(message, button, true, std::move(done));
}

}  // namespace lantrel
