#pragma once
// The program's views: the Qt login and home windows. Main thread.

#include "client/Main/App/Views.h"

namespace platform {
class NotificationCenter;
}

namespace lantrel {

class ImageLoader;

class QtViewFactory : public ViewFactory {
 public:
  // Both borrowed; they outlive every view made here.
  QtViewFactory(platform::NotificationCenter& center, ImageLoader& images)
      : center_(center), images_(images) {}

  std::unique_ptr<LoginView> makeLoginView() override;
  std::unique_ptr<HomeView> makeHomeView() override;

 private:
  platform::NotificationCenter& center_;
  ImageLoader& images_;
};

}  // namespace lantrel
