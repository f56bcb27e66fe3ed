#pragma once
// Mixed into the fixture of a download test: callbacks that record how one download ended
// (and whether on the main loop), the report items handed to the core class it registers, and a
// downloaded file's bytes.

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "orlet/VixClassRegistry.h"
#include "orlet/VixRecords.h"
#include "platform/MainLoop.h"

namespace orlet::testing {

// What one download ended with.
struct DownloadOutcome {
  bool done = false;
  bool succ = false;
  int32_t code = -1;
  std::string text;
  std::string bytes;
  bool onMain = false;
};

class DownloadRecording {
 public:
  static std::function<void()> succ(DownloadOutcome& o) {
    return [&o] {
      o.onMain = platform::MainLoop::instance().isMainThread();
      o.done = o.succ = true;
    };
  }
  static std::function<void(const std::string&)> dataSucc(DownloadOutcome& o) {
    return [&o](const std::string& bytes) {
      o.onMain = platform::MainLoop::instance().isMainThread();
      o.bytes = bytes;
      o.done = o.succ = true;
    };
  }
  static std::function<void(int32_t, const std::string&)> fail(DownloadOutcome& o) {
    return [&o](int32_t code, const std::string& text) {
      o.onMain = platform::MainLoop::instance().isMainThread();
      o.code = code;
      o.text = text;
      o.done = true;
    };
  }

  static std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Registers a core class whose report events are recorded; the items so far, in order.
  void registerReportingCore() {
    auto log = reports_;
    auto cls = std::make_shared<VixIMCoreClass>();
    cls->reportEvent = [log](VixInnerReportItem* item) {
      std::lock_guard<std::mutex> lock(log->mu);
      log->items.push_back(*item);
    };
    VixClassRegistry::registerIMCore(cls);
  }
  std::vector<VixInnerReportItem> reports() {
    std::lock_guard<std::mutex> lock(reports_->mu);
    return reports_->items;
  }

 private:
  // Shared with the registered class, which may outlive the fixture.
  struct ReportLog {
    std::mutex mu;
    std::vector<VixInnerReportItem> items;
  };
  std::shared_ptr<ReportLog> reports_ = std::make_shared<ReportLog>();
};

}  // namespace orlet::testing
