#pragma once
// The loss of the X display, as a Qt application on the xcb platform meets it (the X server died,
// the desktop session ended). Qt's xcb platform ends the process itself with `exit(1)` once it
// finds its connection to the server broken, right after a warning that says so; the quit road
// would never run, and the static destructors would run beneath the threads the program still
// runs.
//
// `QtDisplayLoss` installs Qt's message handler. A message on the main thread while the
// application's X connection has an error is that last word: `lost` is called with the display's
// name instead of the message going out, once, inside Qt's event processing, before Qt's own exit.
// `lost` must not return: the process ends from it (Qt's event loop would only find the broken
// connection again and exit). Every other message goes to the handler installed before (Qt's
// default one when none was). While `lost` runs, that holds for the other threads' messages only:
// `lost` runs inside the handler, and Qt's guard against a handler's own messages, kept per
// thread, writes each message the main thread gives meanwhile straight to standard error, its
// bare text alone, through no handler.
//
// Main thread: construct once the QGuiApplication exists (on any other platform than xcb it
// watches nothing), destroy before it. One at a time.

#include <functional>
#include <string>

namespace platform {

class QtDisplayLoss {
 public:
  using Lost = std::function<void(const std::string& display)>;

  explicit QtDisplayLoss(Lost lost);
  ~QtDisplayLoss();
  QtDisplayLoss(const QtDisplayLoss&) = delete;
  QtDisplayLoss& operator=(const QtDisplayLoss&) = delete;

  // The display's name ("" when the application is on no X display).
  static std::string displayName();
};

}  // namespace platform
