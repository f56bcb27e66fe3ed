#pragma once
// The access layer's own log: every line goes to the upper layer's log listener and, unless
// the local log is closed or the line is per-packet detail (level 4), to the hourly "sdk"
// file of `CGlobalLogger`, written in call order: warnings and errors before the call returns,
// the other lines gathered for a moment and written on the serial "log" queue, and what is
// still gathering at the process's end written by its last stage (kLogs), which joins the
// queue; lines logged after that are written by the thread that logs them. Also the receiver
// of the connection framework's lines, the seven-day clean-up of the log files, and the set-up
// of the two channels under the cache folder.
//
// Access-layer levels: 1 failures of the login SDK, 2 warnings, 3 events, 4 per-packet detail.
// File levels used: 1 → ERROR, 2 → WARN, others → INFO.
//
// Thread safety: any thread. The listener is called on the logging thread.

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

namespace platform {
class SerialQueue;
}

namespace harl {

class OmbraLocalLog {
 public:
  using Listener =
      std::function<void(int32_t level, const std::string& tag, const std::string& message)>;

  static OmbraLocalLog& instance();

  // Points both channels at `cacheDir` ("/sdk.log", "/app.log", level DEBUG, 3600 s) and
  // remembers the folder for clean-up and upload. The proxy calls it once at creation.
  void prepareChannels(const std::string& cacheDir);
  std::string cacheDir() const;

  void setListener(Listener listener);
  // Where the access layer's own lines and the framework's lines go once the proxy exists (its
  // log operation: listener, then the local file). Without a sink they go to `log`.
  void setSink(Listener sink);
  void emit(int32_t level, const std::string& tag, const std::string& message);
  // The local half of `log`: writes the line to the "sdk" file unless the local log is closed
  // or the level is 4; a line of level 1 or 2 at once, with the lines gathered before it.
  void writeLocal(int32_t level, const std::string& tag, const std::string& message);

  void log(int32_t level, const std::string& tag, const std::string& message);
  // Forwards to the listener only.
  void applog(int32_t level, const std::string& tag, const std::string& message);
  // Stops local writing for the rest of the process.
  void closeLocalLog();
  bool isLocalClosed() const;

  // Deletes "sdk.log.<stamp>"/"app.log.<stamp>" files of the cache folder whose stamp lies
  // before the hour seven days before `now`.
  void clearLog(std::time_t now);
  void clearLog();

  // Installs `onFrameworkLine` as the framework's log hook with threshold 6, and
  // `onFrameworkFileLine` as its hook of lines for the file only.
  void installFrameworkHook();
  void onFrameworkLine(int level, const char* tag, const char* file, const char* function, int line,
                       const char* message);
  // The same line for the local file only: the listener does not get it.
  void onFrameworkFileLine(int level, const char* tag, const char* file, const char* function,
                           int line, const char* message);

  // Waits until every line queued so far is written.
  void flushForTesting();
  void resetForTesting();

 private:
  OmbraLocalLog();
  ~OmbraLocalLog();

  struct State;
  std::unique_ptr<State> state_;
  std::unique_ptr<platform::SerialQueue> queue_;
};

// Shortcut for the access layer's own lines (tag "ombra").
inline void OmbraLog(int32_t level, const std::string& message) {
  OmbraLocalLog::instance().emit(level, "ombra", message);
}

}  // namespace harl
