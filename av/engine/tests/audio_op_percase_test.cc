// The audio engine operations against a recording audio engine instance: init and uninit
// orders, switches on the worker thread reported to the sink, the answers without an engine, an
// engine that calls back into the op, and uninit waiting for a switch still in the engine.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "av/engine/AudioLogic/AVGAudioOp.h"
#include "av/engine/Include/AVGEnvParam.h"
#include "av/engine/tests/support/AvLogicFakes.h"
#include "av/engine/tests/support/LogCapture.h"
#include "avbase/arch/xpthread.h"
#include "avbase/tests/support/TestMainThread.h"
#include "platform/ComponentRegistry.h"

namespace {

using namespace avengine_test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class OpSink : public IAudioOpSink {
 public:
  void AudioOp_OnMicOp(std::uint8_t state, std::uint32_t result) override {
    Add("mic " + std::to_string(state) + " " + std::to_string(result));
  }
  void AudioOp_OnSpeakerOp(std::uint8_t state, std::uint32_t result) override {
    Add("speaker " + std::to_string(state) + " " + std::to_string(result));
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> g(mutex_);
    return events_;
  }
  std::vector<std::uint32_t> Threads() {
    std::lock_guard<std::mutex> g(mutex_);
    return threads_;
  }

 private:
  void Add(std::string e) {
    std::lock_guard<std::mutex> g(mutex_);
    events_.push_back(std::move(e));
    threads_.push_back(xpthread_selfid());
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<std::uint32_t> threads_;
};

class AudioOpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    main_ = &avbase_test::TestMainThread::get();
    velm_ = std::make_shared<FakeVELM>();
    platform::ComponentRegistry::instance().put<IVELMEntry>(kVELMEntryName, velm_);
    AVGAPI_SetSDKEnv((std::uint64_t{3} << 32) | 7, 4, 0, xp::strutf16(), 1);
    sink_ = new OpSink;
    op_ = new CAVGAudioOp;
  }
  void TearDown() override {
    op_->uninit();
    op_->Release();
    SyncTaskThread();
    sink_->Release();
    platform::ComponentRegistry::instance().put<IVELMEntry>(kVELMEntryName, nullptr);
  }

  avbase_test::TestMainThread* main_ = nullptr;
  std::shared_ptr<FakeVELM> velm_;
  OpSink* sink_ = nullptr;
  CAVGAudioOp* op_ = nullptr;
};

TEST_F(AudioOpTest, InitStartsTheTalkGraphOnceAndASecondInitChangesNothing) {
  op_->init(2, sink_);
  EXPECT_TRUE(op_->isInited());
  EXPECT_THAT(velm_->Calls(), ElementsAre("SetLogCallback", "CreateInstance(,2)", "InitEngine",
                                          "SetUserID(7,3)", "StartEngine", "EnableUserDecoder(1)"));
  auto* other = new OpSink;
  op_->init(5, other);
  EXPECT_EQ(velm_->Calls().size(), 6u);
  op_->enableMic(1);
  SyncTaskThread();
  EXPECT_THAT(sink_->Events(), ElementsAre("mic 1 0"));  // the first sink still hears
  EXPECT_THAT(other->Events(), IsEmpty());
  other->Release();
  // The engine's log callback goes to the AV log.
  LogCapture log;
  ASSERT_NE(velm_->logCallback, nullptr);
  velm_->logCallback("graph up");
  EXPECT_EQ(log.Count("AudioEngineLog graph up"), 1);
}

TEST_F(AudioOpTest, SwitchesRunOnTheWorkerThreadAndReportToTheSink) {
  op_->init(1, sink_);
  op_->enableMic(1);
  op_->enableSpeaker(1);
  op_->enableMic(0);
  SyncTaskThread();
  EXPECT_THAT(sink_->Events(), ElementsAre("mic 1 0", "speaker 1 0", "mic 0 0"));
  const std::uint32_t worker = TaskThreadId();
  EXPECT_THAT(velm_->switchThreads, ElementsAre(worker, worker, worker));
  EXPECT_THAT(sink_->Threads(), ElementsAre(worker, worker, worker));
}

TEST_F(AudioOpTest, SwitchBeforeInitReportsStateZeroResultOne) {
  op_->SetSink(sink_);
  op_->enableMic(1);
  op_->enableSpeaker(1);
  SyncTaskThread();
  EXPECT_THAT(sink_->Events(), ElementsAre("mic 0 1", "speaker 0 1"));
  EXPECT_THAT(velm_->Calls(), IsEmpty());
}

TEST_F(AudioOpTest, UninitCallsTheTalkInterfaceInOrderAndReleasesTheInstance) {
  EXPECT_TRUE(op_->uninit());  // before init: nothing
  EXPECT_THAT(velm_->Calls(), IsEmpty());
  op_->init(1, sink_);
  ASSERT_EQ(velm_->instances, 1u);
  EXPECT_TRUE(op_->uninit());
  const auto calls = velm_->Calls();
  EXPECT_THAT(std::vector<std::string>(calls.begin() + 6, calls.end()),
              ElementsAre("StopAll", "StopEngine", "SetNetworkSink(null)", "SetNotifySink(null)",
                          "UninitEngine", "DestroyInstance"));
  EXPECT_EQ(velm_->instances, 0u);
  EXPECT_FALSE(op_->isInited());
  EXPECT_EQ(op_->setVoiceChangeType(3), 1u);  // no data interface any more
  op_->enableMic(1);                          // the sink was dropped
  SyncTaskThread();
  EXPECT_THAT(sink_->Events(), IsEmpty());
}

TEST_F(AudioOpTest, UninitSimpleForgetsWithoutCalling) {
  op_->init(1, sink_);
  const std::size_t before = velm_->Calls().size();
  EXPECT_TRUE(op_->uninit_simple());
  EXPECT_EQ(velm_->Calls().size(), before);
  EXPECT_FALSE(op_->isInited());
  op_->init(1, sink_);  // ready again: a new instance reference
  EXPECT_EQ(velm_->instances, 2u);
  op_->uninit();
  velm_->instances = 0;
}

TEST_F(AudioOpTest, DataAndLoopbackInterfacesAndTheirAbsence) {
  LogCapture log;
  EXPECT_FALSE(op_->enableLoopback(1));  // no instance yet
  op_->init(1, sink_);
  EXPECT_EQ(op_->setVoiceChangeType(3), 5u);
  EXPECT_TRUE(op_->enableLoopback(1));
  velm_->hasLoopback = false;
  EXPECT_FALSE(op_->enableLoopback(1));
  EXPECT_EQ(log.Count("GetEngineInterface failed "), 2);
  EXPECT_EQ(op_->changeAudioCategory(7), 1u);
  EXPECT_EQ(op_->getAudioCategory(), 1u);
}

TEST_F(AudioOpTest, WithoutTheTalkInterfaceInitFailsAndSwitchesReportFailure) {
  LogCapture log;
  velm_->hasTalk = false;
  op_->init(1, sink_);
  EXPECT_FALSE(op_->isInited());
  EXPECT_EQ(log.Count("CAVGAudioOp::init Failed to create velm_pn interface!"), 1);
  op_->enableMic(1);
  SyncTaskThread();
  EXPECT_THAT(sink_->Events(), ElementsAre("mic 0 1"));
  // The instance the failed init opened goes back with the op.
  EXPECT_EQ(velm_->instances, 1u);
  op_->Release();
  SyncTaskThread();
  EXPECT_EQ(velm_->instances, 0u);
  op_ = new CAVGAudioOp;
}

// Waits, in real time and bounded, until `done` holds.
bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// The engine is called outside the op's lock: an engine whose own thread asks the op something
// while a call into it is running (at init, in a switch on the worker thread, at uninit) is
// answered at once instead of waiting for that call to end.
TEST_F(AudioOpTest, TheEngineMayCallBackIntoTheOpFromItsOwnThread) {
  std::mutex mutex;
  std::vector<std::string> heldUp;
  std::vector<std::thread> probes;
  velm_->onCall = [&](const std::string& call) {
    if (call != "StartEngine" && call != "EnableMic(1)" && call != "UninitEngine") return;
    auto answered = std::make_shared<std::atomic<bool>>(false);
    std::thread probe([this, answered] {
      op_->isInited();
      *answered = true;
    });
    if (!WaitUntil([&] { return answered->load(); })) {
      std::lock_guard<std::mutex> g(mutex);
      heldUp.push_back(call);
    }
    std::lock_guard<std::mutex> g(mutex);
    probes.push_back(std::move(probe));
  };
  op_->init(1, sink_);
  op_->enableMic(1);
  SyncTaskThread();
  op_->uninit();
  velm_->onCall = nullptr;
  for (std::thread& t : probes) t.join();
  EXPECT_EQ(probes.size(), 3u);
  EXPECT_THAT(heldUp, IsEmpty());
  EXPECT_THAT(sink_->Events(), ElementsAre("mic 1 0"));
}

// Uninit takes the engine away at once but stops and destroys it only after a switch still in it
// on the worker thread has returned.
TEST_F(AudioOpTest, UninitWaitsForASwitchStillInTheEngine) {
  op_->init(1, sink_);
  std::atomic<bool> inMic{false};
  velm_->onCall = [&](const std::string& call) {
    if (call != "EnableMic(1)") return;
    inMic = true;
    // Until uninit has begun (the op no longer says it is inited), then the switch returns.
    WaitUntil([&] { return !op_->isInited(); });
    velm_->Record("EnableMic returns");
  };
  op_->enableMic(1);
  ASSERT_TRUE(WaitUntil([&] { return inMic.load(); }));
  op_->uninit();
  SyncTaskThread();
  velm_->onCall = nullptr;
  const auto calls = velm_->Calls();
  const auto at = [&](const std::string& c) {
    return std::find(calls.begin(), calls.end(), c) - calls.begin();
  };
  ASSERT_LT(at("EnableMic returns"), static_cast<long>(calls.size()));
  EXPECT_LT(at("EnableMic returns"), at("StopAll"));
  EXPECT_LT(at("UninitEngine"), at("DestroyInstance"));
  EXPECT_EQ(velm_->instances, 0u);
}

}  // namespace
