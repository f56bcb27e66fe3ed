#pragma once
// Helpers of the role-configuration tests: a recording completion, a temporary documents folder
// (LANTREL_HOME) and a node recorder registered for the test's life.

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "av/client/Proxy/AVContextParts.h"
#include "av/client/tests/support/FakeContextParts.h"
#include "avbase/arch/xpthread.h"
#include "avbase/common/AVObject.h"
#include "avbase/common/MainThreadTask.h"
#include "platform/ComponentRegistry.h"

namespace avclient_test {

// Records each answer (code and the thread it came on). `inCall` is set by the test around a
// call, so an answer inside it shows.
class RecordingCallback : public morvane::av::AVCallback {
 public:
  struct Answer {
    std::int32_t code;
    std::uint32_t thread;
    bool insideCall;
  };
  void OnComplete(std::int32_t code, const std::string&) override {
    std::lock_guard<std::mutex> g(mu_);
    answers_.push_back({code, morvane::av::xpthread_selfid(), inCall.load()});
    count.fetch_add(1);
  }
  std::vector<Answer> Answers() {
    std::lock_guard<std::mutex> g(mu_);
    return answers_;
  }
  std::vector<std::int32_t> Codes() {
    std::vector<std::int32_t> out;
    for (const Answer& a : Answers()) out.push_back(a.code);
    return out;
  }
  std::atomic<int> count{0};
  std::atomic<bool> inCall{false};

 private:
  std::mutex mu_;
  std::vector<Answer> answers_;
};

// A fresh LANTREL_HOME for the test; its data folder is the documents folder.
class TempHome {
 public:
  TempHome() {
    char tmpl[] = "/tmp/lantrel-roleconf-XXXXXX";
    dir_ = mkdtemp(tmpl);
    setenv("LANTREL_HOME", dir_.c_str(), 1);
  }
  ~TempHome() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

class RegisteredRecorder {
 public:
  RegisteredRecorder() : recorder(std::make_shared<FakeNodeRecorder>()) {
    platform::ComponentRegistry::instance().put<morvane::av::AVNodeRecorder>(
        morvane::av::kAVNodeRecordName, recorder);
  }
  ~RegisteredRecorder() {
    platform::ComponentRegistry::instance().remove(morvane::av::kAVNodeRecordName);
  }
  // The nodes of path 1000 in order, with their results.
  std::vector<std::pair<std::uint32_t, std::int32_t>> StartNodes() {
    std::vector<std::pair<std::uint32_t, std::int32_t>> out;
    for (const NodeRecordEntry& e : recorder->Entries())
      if (e.path == 1000) out.emplace_back(e.node, e.result);
    return out;
  }
  std::shared_ptr<FakeNodeRecorder> recorder;
};

}  // namespace avclient_test
