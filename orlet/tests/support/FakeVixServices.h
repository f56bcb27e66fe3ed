#pragma once
// Test doubles of the SDK's manager, global configuration, inner request class and logger, and
// of the access layer, doing what the bridge relies on: requests are recorded and answered by
// the test on the main loop, log lines are recorded with the thread they came from.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "imcore/src/env.h"
#include "orlet/IOSEnv.h"
#include "orlet/VixSdkServices.h"
#include "platform/MainLoop.h"

namespace orlet::testing {

class FakeVixServices final : public VixSdkServices {
 public:
  struct Request {
    std::string identifier, cmd, body;
    int32_t timeout = 0;
    Success succ;
    Failure fail;
  };
  struct Upload {
    std::string identifier, path, tag, logId;
    uint32_t sizeM = 0;
  };
  struct LogLine {
    int32_t level;
    std::string tag, text, threadLabel;
  };

  std::string getLogPath() override { return logPath; }
  std::string getVideoCachePath() override { return videoPath; }
  bool getIsLogPrintEnabled() override { return printLog; }
  void uploadLogFile(const std::string& identifier, const std::string& path, const std::string& tag,
                     const std::string& logId, uint32_t logSizeM) override {
    std::lock_guard<std::mutex> lock(mu);
    uploads.push_back({identifier, path, tag, logId, logSizeM});
  }
  std::optional<std::string> getCurrentIdentifier() override {
    std::lock_guard<std::mutex> lock(mu);
    return currentIdentifier;
  }
  std::optional<std::string> getLoginUser() override {
    std::lock_guard<std::mutex> lock(mu);
    return loginUser;
  }
  std::string dbPath() override { return db; }
  std::string logLevel() override { return level; }
  void request(const std::string& identifier, const std::string& cmd, const std::string& body,
               int32_t timeoutS, Success succ, Failure fail) override {
    std::lock_guard<std::mutex> lock(mu);
    requests.push_back({identifier, cmd, body, timeoutS, std::move(succ), std::move(fail)});
  }
  void log(int32_t lvl, const std::string& tag, const std::string& text) override {
    std::lock_guard<std::mutex> lock(mu);
    lines.push_back({lvl, tag, text, IOSEnv::currentThreadLabel()});
  }
  bool hasExtLogger() override { return extLogger.load(); }
  void callback(int32_t lvl, const std::string& line) override {
    std::lock_guard<std::mutex> lock(mu);
    callbacks.push_back({lvl, "", line, IOSEnv::currentThreadLabel()});
  }

  // Answers request `i` on the calling thread, as the access layer answers on its own.
  void answer(size_t i, const std::string& reply) {
    Success s;
    {
      std::lock_guard<std::mutex> lock(mu);
      s = requests.at(i).succ;
    }
    s(reply);
  }
  void fail(size_t i, int32_t code, const std::string& text) {
    Failure f;
    {
      std::lock_guard<std::mutex> lock(mu);
      f = requests.at(i).fail;
    }
    f(code, text);
  }
  size_t requestCount() {
    std::lock_guard<std::mutex> lock(mu);
    return requests.size();
  }
  bool sawLine(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mu);
    for (const auto& l : lines)
      if (l.text.rfind(prefix, 0) == 0) return true;
    return false;
  }

  std::mutex mu;
  std::vector<Request> requests;
  std::vector<Upload> uploads;
  std::vector<LogLine> lines;
  std::vector<LogLine> callbacks;
  std::string logPath = "/tmp/";
  std::string videoPath;
  std::string db;
  std::optional<std::string> currentIdentifier;  // guarded by mu
  std::optional<std::string> loginUser;          // guarded by mu
  std::string level = "DEBUG";
  bool printLog = false;
  std::atomic<bool> extLogger{false};
};

class FakeAccessLayer final : public OrletAccessLayer {
 public:
  struct Sent {
    std::string identifier, cmd, body;
    int32_t timeout;
  };
  bool isConnected() override { return connected.load(); }
  void sendMsgWithID(const std::string& identifier, const std::string& cmd, const std::string& body,
                     int32_t timeoutS) override {
    std::lock_guard<std::mutex> lock(mu);
    sent.push_back({identifier, cmd, body, timeoutS});
  }
  std::string getHarlAppid() override { return appid; }
  int32_t getServerTimeDiff() override { return timeDiff; }

  std::atomic<bool> connected{true};
  std::mutex mu;
  std::vector<Sent> sent;
  std::string appid = "537049206";
  int32_t timeDiff = 0;
};

// A request closure that records its answers.
struct ClosureRecord {
  std::atomic<int> successes{0}, failures{0}, releases{0};
  std::mutex mu;
  std::string body;
  int32_t code = 0;
  std::string text;
};

class RecordingClosure final : public imcore::EnvRequestClosure {
 public:
  explicit RecordingClosure(ClosureRecord* r) : r_(r) {}
  // Built in `storage` (sizeof and alignof a RecordingClosure), which its release leaves for the
  // next one: a later request's closure at the address of one that is gone.
  static RecordingClosure* placeAt(void* storage, ClosureRecord* r) {
    auto* c = new (storage) RecordingClosure(r);
    c->placed_ = true;
    return c;
  }
  void OnSuccess(const std::string& body) override {
    std::lock_guard<std::mutex> lock(r_->mu);
    r_->body = body;
    ++r_->successes;
  }
  void OnFailure(int32_t code, const std::string& text) override {
    std::lock_guard<std::mutex> lock(r_->mu);
    r_->code = code;
    r_->text = text;
    ++r_->failures;
  }
  void Release() override {
    ++r_->releases;
    if (placed_) {
      this->~RecordingClosure();
    } else {
      delete this;
    }
  }

 private:
  ClosureRecord* r_;
  bool placed_ = false;
};

}  // namespace orlet::testing
