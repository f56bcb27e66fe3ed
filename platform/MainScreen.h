#pragma once
// The main screen's geometry as the desktop reports it. The client installs a provider (from
// its windowing toolkit); without one the height is 0.
//
// Thread safety: both functions from any thread.

#include <functional>

namespace platform {

class MainScreen {
 public:
  // The main screen's frame height in points; 0 without a provider.
  static double height();
  static void setHeightProvider(std::function<double()> provider);
};

}  // namespace platform
