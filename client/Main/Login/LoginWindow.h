#pragma once
// The login window's widgets (content 400 × 300): background panel and picture, logo, the two
// labelled fields, the two check boxes, the login button. Actions go to the controller.
// Main thread.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

#include "client/Main/App/Views.h"
#include "client/Main/View/MXButton.h"
#include "client/Main/View/QtWindow.h"

namespace lantrel {

class LoginWindow : public QtWindowView<LoginView> {
 public:
  static constexpr int kWidth = 400;
  static constexpr int kHeight = 300;

  explicit LoginWindow(platform::NotificationCenter& center);

  void setController(MainWindowController* controller) override { controller_ = controller; }
  void initUI() override;
  std::string userNameText() const override;
  std::string passwordText() const override;
  void setUserNameText(const std::string& text) override;
  void setPasswordText(const std::string& text) override;
  void showSheet(const std::string& message, const std::string& button,
                 std::function<void()> done) override;

  QLineEdit* userNameTF = nullptr;
  QLineEdit* passwordTF = nullptr;
  QCheckBox* leftCheckBtn = nullptr;
  QCheckBox* rightCheckBtn = nullptr;
  MXButton* loginBtn = nullptr;
  QWidget* backView = nullptr;
  QLabel* backImageView = nullptr;
  QLabel* login_icon = nullptr;
  QLabel* usernameLbl = nullptr;
  QLabel* passwordLbl = nullptr;

 private:
  MainWindowController* controller_ = nullptr;
};

}  // namespace lantrel
