// The end of a program that holds the SDK's task thread: a configuration write still queued there
// when the program ends runs to its end before any static object goes, and leaves a whole file.
// The child program is this one, run again with only the switched-off case selected.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "av/client/Config/AVConfigValue.h"
#include "av/client/Config/AVControlConfig.h"
#include "av/client/tests/support/RoleConfigSupport.h"
#include "avbase/common/RefCount.h"
#include "avbase/common/XPTaskManager.h"
#include "avbase/common/xptask.h"
#include "avbase/tests/support/TestMainThread.h"
#include "platform/tests/support/RerunSelf.h"

namespace {

using morvane::av::AVConfigValue;
using morvane::av::AVControlConfig;

constexpr const char* kPeValidDoc =
    R"({"data":{"sequence":7,"scheme":1,"conf":[{"role":"S","is_default":1,"audio":{"kbps":24}}]}})";
constexpr const char* kPeHomeVariable = "LANTREL_TEST_END_HOME";

std::string PeCacheFile(const std::string& home) {
  return home + "/data/av_control_config_app1.config";
}

// Holds the task thread until released or until `limit` has passed.
class PeHold {
 public:
  void release() {
    std::lock_guard<std::mutex> g(mu_);
    released_ = true;
    cv_.notify_all();
  }
  void wait(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> g(mu_);
    cv_.wait_for(g, limit, [this] { return released_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

class PeClosure : public morvane::av::CRefCountSafe {
 public:
  explicit PeClosure(std::function<void()> fn) : fn_(std::move(fn)) {}
  std::int32_t Run(morvane::av::CRefCountSafe*) {
    fn_();
    return 0;
  }

 private:
  std::function<void()> fn_;
};

// The hold and the answer, never destroyed: the watch below reads them last of all.
struct PeHeld {
  PeHold hold;
  std::atomic<bool> written{false};
};

class PeWritten : public morvane::av::AVCallback {
 public:
  explicit PeWritten(PeHeld& held) : held_(held) {}
  void OnComplete(std::int32_t code, const std::string&) override {
    if (code == 0) held_.written = true;
  }

 private:
  PeHeld& held_;
};

// The child: stores a document, then holds the task thread and queues the cache write behind the
// hold, and ends. The hold lasts a second unless released: a program that ends in order waits for
// the write; one that does not reaches its static destructors first.
TEST(AvEndChild, DISABLED_AConfigurationWriteHeldOnTheTaskThreadWhenTheProgramEnds) {
  static PeHeld* held = new PeHeld;
  // When the static destructors reach it while the write is still held, it lets the write go and
  // waits for it, as a task thread left running would go on beneath them.
  static platform_test::StaticsEndWatch watch([] {
    held->hold.release();
    for (int i = 0; i < 500 && !held->written.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const char* home = std::getenv(kPeHomeVariable);
  ASSERT_NE(home, nullptr);
  setenv("LANTREL_HOME", home, 1);
  avbase_test::TestMainThread::get();
  morvane::av::AVContext::StartParam p;
  p.sdk_app_id = 123;
  p.app_id_at3rd = "app1";
  p.identifier = "stu01";
  auto* config = new AVControlConfig(p);
  auto* read = new avclient_test::RecordingCallback;
  config->Read(read);  // the cache the parent wrote
  avbase_test::WorkerSync();
  ASSERT_EQ(read->Codes(), std::vector<std::int32_t>{0});
  read->Release();

  morvane::av::CXPTaskShared task(0);
  ASSERT_TRUE(task);
  auto* hold = new PeClosure([] { held->hold.wait(std::chrono::seconds(1)); });
  task->PushTask(morvane::av::CScopeCall(hold, hold, &PeClosure::Run,
                                         static_cast<morvane::av::CRefCountSafe*>(nullptr)));
  hold->Release();
  auto* written = new PeWritten(*held);
  config->Write(written);  // queued behind the hold
  written->Release();
  config->Release();
}

TEST(AvEnd, AConfigurationWriteHeldOnTheTaskThreadWhenTheProgramEndsFinishesWhole) {
  avclient_test::TempHome home;
  std::filesystem::create_directories(home.dir() + "/data");
  {
    std::string bytes = kPeValidDoc;
    AVControlConfig::Scramble(&bytes);
    std::ofstream(PeCacheFile(home.dir()), std::ios::binary) << bytes;
  }
  const platform_test::ChildRun child = platform_test::rerunSelf(
      "AvEndChild.DISABLED_AConfigurationWriteHeldOnTheTaskThreadWhenTheProgramEnds",
      {std::string(kPeHomeVariable) + "=" + home.dir()});
  EXPECT_TRUE(child.exitedZero()) << child.describe() << "\n" << child.output;
  EXPECT_EQ(child.output.find("still running at the end of main"), std::string::npos)
      << child.output;

  // The cache is whole: the document written back, scrambled, with nothing beside it.
  std::ifstream in(PeCacheFile(home.dir()), std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  std::string plain = bytes.str();
  AVControlConfig::Scramble(&plain);
  EXPECT_NE(plain.find(R"("index0":{)"), std::string::npos) << plain;
  EXPECT_EQ(plain.back(), '\n');
  for (const auto& entry : std::filesystem::directory_iterator(home.dir() + "/data")) {
    EXPECT_EQ(entry.path().filename(), "av_control_config_app1.config")
        << "left beside the cache: " << entry.path();
  }
}

}  // namespace
