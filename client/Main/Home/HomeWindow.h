#pragma once
// The home window's widgets (content 941 × 650): background picture, the student's photo, name
// and the version, the logout button, the tab bar with the refresh button, and the class list
// on the content panel; each class row a card with its day and time, its name, the join button
// and the recordings button. Actions go to the controller. Main thread.

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <vector>

#include "client/Main/App/Views.h"
#include "client/Main/View/MXButton.h"
#include "client/Main/View/QtWindow.h"

namespace lantrel {

class ImageLoader;

class HomeWindow : public QtWindowView<HomeView> {
 public:
  static constexpr int kWidth = 941;
  static constexpr int kHeight = 650;
  static constexpr int kRowHeight = 130;

  // `images` loads the photo; borrowed, it outlives the window.
  HomeWindow(platform::NotificationCenter& center, ImageLoader& images);
  ~HomeWindow() override;

  void setController(HomeWindowController* controller) override { controller_ = controller; }
  void initUI() override;
  void setUserName(const std::string& text) override;
  void setVersion(const std::string& text) override;
  void setPhotoUrl(const std::string& url) override;
  void setLogoutTitle(const std::string& text) override;
  void setSelectedTab(int classType) override;
  void reloadTable(const std::vector<ClassRow>& rows) override;

  QLabel* backImageView = nullptr;
  QLabel* userImageView = nullptr;
  QLabel* userNameLbl = nullptr;
  QLabel* versionLbl = nullptr;
  MXButton* logotBtn = nullptr;
  QWidget* functionView = nullptr;
  QPushButton* learningBtn = nullptr;
  QPushButton* learnedBtn = nullptr;
  QPushButton* refreshBtn = nullptr;
  QWidget* contentBackView = nullptr;
  QScrollArea* scrollView = nullptr;
  // The rows' join and recordings buttons, by row (tests click them).
  std::vector<QPushButton*> joinButtons;
  std::vector<QPushButton*> recordButtons;
  std::vector<QLabel*> timeLabels;
  QLabel* emptyRow = nullptr;

 private:
  void setPhoto(const QImage& image);

  ImageLoader& images_;
  HomeWindowController* controller_ = nullptr;
  int selectedTab_ = 0;
};

}  // namespace lantrel
