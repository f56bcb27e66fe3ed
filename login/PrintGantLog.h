#pragma once
// The login SDK's log printer: every line (already prefixed "[file][line]function ") goes to the
// access layer's log with its level and the tag "Gant", and is echoed to the console (stderr)
// when its level is at most the SDK log level. The SDK log level is 0 at start: no echo.
//
// Thread safety: any thread.

#include <cstdio>
#include <memory>
#include <string>

#include "login/TesselLog.h"

namespace gant {

class PrintGantLogSink : public TesselLogSink {
 public:
  // `console` null: stderr. Tests pass a file of their own.
  explicit PrintGantLogSink(std::FILE* console = nullptr) : console_(console) {}
  void write(int level, const char* tag, const std::string& line) override;

 private:
  std::FILE* console_;
};

// Installs PrintGantLogSink as the log sink (once; later calls change nothing).
void installPrintGantLog();

void setGantLogLevel(int level);
int gantLogLevel();

}  // namespace gant

// The printer under the name the SDK's sources use.
#define PrintGantLog(level, ...) TESSEL_LOG((level), __VA_ARGS__)
