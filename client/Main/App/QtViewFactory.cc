/*
 * Builds the Qt login and home windows, passing on the borrowed notification centre; each caller
 * owns the returned view.
 */
#include "client/Main/App/QtViewFactory.h"

#include "client/Main/Home/HomeWindow.h"
#include "client/Main/Login/LoginWindow.h"

namespace lantrel {

std::unique_ptr<LoginView> QtViewFactory::makeLoginView() {
  return std::make_unique<LoginWindow>(center_);
}

std::unique_ptr<HomeView> QtViewFactory::makeHomeView() {
  return std::make_unique<HomeWindow>(center_, images_);
}

}  // namespace lantrel
