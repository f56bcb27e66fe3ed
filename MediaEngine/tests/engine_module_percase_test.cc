// The media engine module's entry points: the degree-fixed flag, the user's hardware-codec
// choice as the AV SDK finds it, the main thread the SDK installs, the configuration payload log
// and the audio engine's log callback. Each case runs in its own process (the values and the log
// writer are process-wide).

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "MediaEngine/MediaEngine/MediaEngineModule.h"
#include "MediaEngine/VideoCtrl/VideoPipelineFactory.h"
#include "MediaEngine/include/MEServices.h"
#include "MediaEngine/tests/support/AvLogCapture.h"
#include "platform/ComponentRegistry.h"

namespace {

TEST(EngineModule, DegreeFixedFlagIsKeptAndLogged) {
  lantrel_test::AvLogCapture log;
  EXPECT_FALSE(GetIsDegreeFixed());
  SetIsDegreeFixed(true);
  EXPECT_TRUE(GetIsDegreeFixed());
  SetIsDegreeFixed(false);
  EXPECT_EQ(log.Count("SetIsDegreeFixed m_bIsDegreeFixed=0 isDegreeFixed= 1"), 1);
  EXPECT_EQ(log.Count("SetIsDegreeFixed m_bIsDegreeFixed=1 isDegreeFixed= 0"), 1);
  EXPECT_EQ(log.Count("GetIsDegreeFixed m_bIsDegreeFixed=1"), 1);
}

TEST(EngineModule, TheHardwareChoiceIsFoundByTheSdk) {
  lantrel_test::AvLogCapture log;
  RegisterMediaEngineModule();
  auto choice = platform::ComponentRegistry::instance().get<morvane::av::AVHwCodecChoice>(
      morvane::av::kAVHwCodecChoiceName);
  ASSERT_TRUE(choice);
  EXPECT_TRUE(platform::ComponentRegistry::instance().get<IVideoPipelineFactory>(
      kVideoPipelineFactoryName));
  EXPECT_EQ(choice->set_mulhwcodec_ablity_flag_byuser(true, true), 1);
  EXPECT_TRUE(GetUserHwDecodeChoice());
  EXPECT_EQ(choice->set_mulhwcodec_ablity_flag_byuser(true, false), 1);
  EXPECT_FALSE(GetUserHwDecodeChoice());
  platform::ComponentRegistry::instance().clearForTesting();
}

// A main thread whose answer can be held until the test lets it go, and which keeps what it is
// given to post.
class HeldMainThread final : public morvane::av::MEMainThread {
 public:
  explicit HeldMainThread(bool answer) : answer_(answer) {}
  bool IsOnMainThread() override {
    std::unique_lock<std::mutex> lock(mu_);
    asked_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !held_; });
    return answer_;
  }
  bool PostMainThreadTask(std::function<void()> fn) override {
    std::lock_guard<std::mutex> lock(mu_);
    posted_.push_back(std::move(fn));
    return true;
  }
  // The next question waits in `IsOnMainThread` until `Release`.
  void Hold() {
    std::lock_guard<std::mutex> lock(mu_);
    held_ = true;
    asked_ = false;
  }
  void WaitAsked() {
    std::unique_lock<std::mutex> lock(mu_);
    changed_.wait(lock, [this] { return asked_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mu_);
    held_ = false;
    changed_.notify_all();
  }
  std::size_t Posted() {
    std::lock_guard<std::mutex> lock(mu_);
    return posted_.size();
  }

 private:
  const bool answer_;
  std::mutex mu_;
  std::condition_variable changed_;
  bool held_ = false;
  bool asked_ = false;
  std::vector<std::function<void()>> posted_;
};

// The main thread reaches the engine by installation, not by name: it answers with nothing in the
// registry, a newer one takes over at once, and one replaced while a question on another thread
// is still in it lives until that question is answered.
TEST(EngineModule, TheInstalledMainThreadAnswersAndOutlivesItsReplacement) {
  platform::ComponentRegistry::instance().clearForTesting();
  EXPECT_FALSE(morvane::av::MEIsOnMainThread()) << "none installed";
  EXPECT_FALSE(morvane::av::MEPostMainThreadTask([] {}));

  auto first = std::make_shared<HeldMainThread>(true);
  std::weak_ptr<HeldMainThread> firstGone = first;
  morvane::av::MEInstallMainThread(first);
  EXPECT_TRUE(morvane::av::MEIsOnMainThread());
  EXPECT_TRUE(morvane::av::MEPostMainThreadTask([] {}));
  EXPECT_EQ(first->Posted(), 1u);

  // A question held inside the first while the second is installed and the test lets go of the
  // first: the question still finishes on a live object.
  first->Hold();
  bool answer = false;
  std::thread asking([&answer] { answer = morvane::av::MEIsOnMainThread(); });
  first->WaitAsked();
  auto second = std::make_shared<HeldMainThread>(false);
  morvane::av::MEInstallMainThread(second);
  const bool kept = first.use_count() > 1;
  EXPECT_TRUE(kept) << "the engine keeps what it was given";
  HeldMainThread* held = first.get();
  if (kept) first.reset();  // not kept: the test holds it, so the question below can end
  EXPECT_FALSE(firstGone.expired());
  EXPECT_FALSE(morvane::av::MEIsOnMainThread()) << "the second answers now";
  held->Release();
  asking.join();
  EXPECT_TRUE(answer);

  morvane::av::MEInstallMainThread(nullptr);
  EXPECT_FALSE(morvane::av::MEIsOnMainThread());
  EXPECT_FALSE(morvane::av::MEPostMainThreadTask([] {}));
  EXPECT_EQ(second->Posted(), 0u);
}

TEST(EngineModule, PayloadAndAudioEngineLogs) {
  EXPECT_STREQ(MultiSpeechEngineLog("before any writer"), "before any writer");
  lantrel_test::AvLogCapture log;
  EXPECT_EQ(SetNelvoConfigPayloadForMulti("abc"), 1);
  EXPECT_EQ(SetNelvoConfigPayloadForMulti(nullptr), 1);
  EXPECT_EQ(log.Count("NelvoConfigPayload = [abc], len = 3"), 1);
  EXPECT_EQ(log.Count("NelvoConfigPayload = [], len = 0"), 1);
  EXPECT_EQ(MultiSpeechEngineLog("aec on"), nullptr);
  EXPECT_EQ(log.Count("AudioEngineLog aec on"), 1);
}

}  // namespace
