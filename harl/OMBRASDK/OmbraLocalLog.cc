#include "harl/OMBRASDK/OmbraLocalLog.h"

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "harl/OMBRASDK/CGlobalLogger.h"
#include "harl/base/HarlLog.h"
#include "platform/ProcessEnd.h"
#include "platform/SerialQueue.h"

namespace harl {

using sdk_logger::impl::CGlobalLogger;

namespace {

constexpr std::time_t kKeepSeconds = 604800;
constexpr size_t kLogFileNameLength = 25;  // "sdk.log." + 17-character stamp
// How long the first line of a burst waits for the lines that follow it before the log thread
// writes them all. Warnings and errors do not wait (see `writeLocal`).
constexpr std::chrono::milliseconds kGatherLines{20};

bool isLogFileName(const std::string& name) {
  return name.size() == kLogFileNameLength &&
         (name.compare(0, 8, "sdk.log.") == 0 || name.compare(0, 8, "app.log.") == 0);
}

int32_t frameworkToAccessLevel(int level) {
  switch (level) {
    case 1:
      return 3;
    case 2:
      return 1;
    case 3:
      return 2;
    case 4:
      return 3;
    case 5:
      return 3;
    case 6:
      return 4;
    default:
      return 4;
  }
}

}  // namespace

struct OmbraLocalLog::State {
  mutable std::mutex mu;  // guards listener and cacheDir
  Listener listener;
  Listener sink;
  std::string cacheDir;
  std::atomic<bool> closed{false};
  // Lines for the "sdk" file not yet written, in call order, and whether a task that writes
  // them is on the log queue. The first line of a burst queues that task a little later and the
  // lines logged meanwhile join it: a request's lines, logged on several threads one hop apart,
  // cost the log thread one wake per burst instead of one per line, and the threads on the
  // request's road only append to a vector. A line keeps the time it was logged at.
  struct Line {
    std::time_t time;
    int32_t fileLevel;
    std::string tag;
    std::string message;
  };
  std::mutex pendingMu;  // guards pending and drainQueued
  std::vector<Line> pending;
  bool drainQueued = false;
  // Held while lines taken from `pending` are written, so that batches taken by different
  // threads reach the file in the order they were taken. Order: writeMu, then pendingMu.
  std::mutex writeMu;

  // Writes every pending line, oldest first, one write per hourly file: on the log queue, on
  // the thread that logged a warning or an error, and at exit.
  void drain() {
    std::lock_guard<std::mutex> writing(writeMu);
    std::vector<Line> lines;
    {
      std::lock_guard<std::mutex> lock(pendingMu);
      lines.swap(pending);
      drainQueued = false;
    }
    CGlobalLogger& logger = CGlobalLogger::instance();
    std::string text, path;
    std::time_t at = 0;
    for (const Line& l : lines) {
      std::string file = logger.fileName(CGlobalLogger::kSdk, l.time);
      if (file != path && !text.empty()) {
        logger.writeLine(CGlobalLogger::kSdk, text, at);
        text.clear();
      }
      path = std::move(file);
      at = l.time;
      // The channel threshold is not consulted on this path.
      text += CGlobalLogger::formatLine(l.time, l.fileLevel, l.tag, l.message);
    }
    logger.writeLine(CGlobalLogger::kSdk, text, at);
  }
};

OmbraLocalLog& OmbraLocalLog::instance() {
  // Never destroyed: framework threads may log during process exit.
  static OmbraLocalLog* log = new OmbraLocalLog();
  return *log;
}

OmbraLocalLog::OmbraLocalLog()
    : state_(std::make_unique<State>()), queue_(std::make_unique<platform::SerialQueue>("log")) {
  CGlobalLogger::instance();
  // The process's end (the last stage, after every other stop has logged): the queue is shut
  // down, dropping the gathering task not yet due, and the lines still gathering are written by
  // the stopping thread. Later lines are written by the thread that logs them (the queue refuses
  // the task).
  platform::SerialQueue* queue = queue_.get();
  State* state = state_.get();
  auto stop = [queue, state] {
    const bool joined = queue->shutdown();
    state->drain();
    return joined;
  };
  if (!platform::ProcessEnd::process().add(platform::EndStage::kLogs, "access layer log \"log\"",
                                           stop)) {
    stop();
  }
}

OmbraLocalLog::~OmbraLocalLog() = default;

void OmbraLocalLog::prepareChannels(const std::string& cacheDir) {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->cacheDir = cacheDir;
  }
  CGlobalLogger& logger = CGlobalLogger::instance();
  logger.configure(CGlobalLogger::kSdk, cacheDir + "/sdk.log", "DEBUG", 3600);
  logger.configure(CGlobalLogger::kApp, cacheDir + "/app.log", "DEBUG", 3600);
}

std::string OmbraLocalLog::cacheDir() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->cacheDir;
}

void OmbraLocalLog::setListener(Listener listener) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->listener = std::move(listener);
}

void OmbraLocalLog::setSink(Listener sink) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->sink = std::move(sink);
}

void OmbraLocalLog::emit(int32_t level, const std::string& tag, const std::string& message) {
  Listener sink;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    sink = state_->sink;
  }
  if (sink) {
    sink(level, tag, message);
  } else {
    log(level, tag, message);
  }
}

void OmbraLocalLog::applog(int32_t level, const std::string& tag, const std::string& message) {
  Listener listener;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    listener = state_->listener;
  }
  if (listener) listener(level, tag, message);
}

void OmbraLocalLog::log(int32_t level, const std::string& tag, const std::string& message) {
  applog(level, tag, message);
  writeLocal(level, tag, message);
}

void OmbraLocalLog::writeLocal(int32_t level, const std::string& tag, const std::string& message) {
  if (state_->closed.load() || level == 4) return;
  const int32_t fileLevel = level == 2 ? 4 : level == 1 ? 3 : 6;
  State* state = state_.get();
  const std::time_t now = CGlobalLogger::instance().now();
  const bool urgent = level == 1 || level == 2;
  {
    std::lock_guard<std::mutex> lock(state->pendingMu);
    state->pending.push_back({now, fileLevel, tag, message});
    if (!urgent) {
      if (state->drainQueued) return;
      state->drainQueued = true;
    }
  }
  // A warning or an error is in the file before the call returns, with the lines gathered
  // before it: the lines a fault report needs most survive a crash right after them.
  if (urgent) {
    state->drain();
    return;
  }
  // The state lives as long as the process (the instance is never destroyed).
  if (!queue_->postDelayed(kGatherLines, [state] { state->drain(); })) {
    // The queue is shut down: the line is written now rather than never.
    state->drain();
  }
}

void OmbraLocalLog::closeLocalLog() { state_->closed.store(true); }

bool OmbraLocalLog::isLocalClosed() const { return state_->closed.load(); }

void OmbraLocalLog::clearLog() { clearLog(CGlobalLogger::instance().now()); }

void OmbraLocalLog::clearLog(std::time_t now) {
  if (now < kKeepSeconds) return;
  std::time_t cut = now - kKeepSeconds;
  cut -= cut % 3600;
  const std::string cutStamp = CGlobalLogger::stamp(cut);
  const std::string dir = cacheDir();
  std::vector<std::string> doomed;
  if (DIR* d = dir.empty() ? nullptr : ::opendir(dir.c_str())) {
    while (struct dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (isLogFileName(name) && name.substr(8) < cutStamp) doomed.push_back(name);
    }
    ::closedir(d);
  }
  for (const std::string& name : doomed) {
    if (::unlink((dir + "/" + name).c_str()) != 0)
      emit(3, "ombra", "clean log fail,filename:" + name);
  }
  emit(3, "ombra", "clean log finished");
}

void OmbraLocalLog::installFrameworkHook() {
  SetFrameworkLogHook(
      [](int level, const char* tag, const char* file, const char* function, int line,
         const char* message) {
        OmbraLocalLog::instance().onFrameworkLine(level, tag, file, function, line, message);
      },
      6);
  SetFrameworkFileHook([](int level, const char* tag, const char* file, const char* function,
                          int line, const char* message) {
    OmbraLocalLog::instance().onFrameworkFileLine(level, tag, file, function, line, message);
  });
}

namespace {
int32_t accessLevelOfFrameworkLine(int level, const std::string& tag) {
  if (tag == "@PK" || tag == "@SL" || tag == "@NN") return frameworkToAccessLevel(level);
  return 4;
}
}  // namespace

void OmbraLocalLog::onFrameworkLine(int level, const char* tag, const char* file,
                                    const char* function, int line, const char* message) {
  const std::string t = tag ? tag : "";
  emit(accessLevelOfFrameworkLine(level, t), "harl", t + "|" + (message ? message : ""));
}

void OmbraLocalLog::onFrameworkFileLine(int level, const char* tag, const char*, const char*, int,
                                        const char* message) {
  const std::string t = tag ? tag : "";
  writeLocal(accessLevelOfFrameworkLine(level, t), "harl", t + "|" + (message ? message : ""));
}

void OmbraLocalLog::flushForTesting() {
  State* state = state_.get();
  queue_->postAndWait([state] { state->drain(); });
}

void OmbraLocalLog::resetForTesting() {
  flushForTesting();
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->listener = nullptr;
  state_->sink = nullptr;
  state_->closed.store(false);
}

}  // namespace harl
