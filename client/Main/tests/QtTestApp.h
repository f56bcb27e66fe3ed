#pragma once
// The one QApplication of a test program (offscreen under the test command), made on first use.

#include <QApplication>

// Fontconfig keeps its caches for the process; the leak checker is told so.
extern "C" __attribute__((weak, used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\n";
}

namespace lantrel::fakes {

inline QApplication& qtTestApp() {
  static int argc = 1;
  static char name[] = "client_main_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);  // lives for the process
  return *app;
}

}  // namespace lantrel::fakes
