#pragma once
// Shared pieces of the media engine's tests: a bounded wait for another thread's work, and a
// fixture with one engine on the fake pipeline (tests/support/FakeVideoPipeline.h), its sink
// recording, the AV log captured on the manual clock. For `*_percase_test.cc` files.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "MediaEngine/MediaEngine/CMultiMediaEngine.h"
#include "MediaEngine/tests/support/AvLogCapture.h"
#include "MediaEngine/tests/support/FakeVideoPipeline.h"
#include "MediaEngine/tests/support/RecordingMediaSinks.h"
#include "platform/ComponentRegistry.h"

namespace lantrel_test {

// True once `done` holds; false after `ms` of real time.
inline bool WaitUntil(const std::function<bool()>& done, int ms = 5000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    factory_ = std::make_shared<FakePipelineFactory>();
    platform::ComponentRegistry::instance().put<IVideoPipelineFactory>(kVideoPipelineFactoryName,
                                                                       factory_);
    morvane::av::IMultiMediaEngine* e = nullptr;
    ASSERT_TRUE(::CreateMultiMediaEngine(u"", &e, 0, false, false, 0));
    engine_ = static_cast<CMultiMediaEngine*>(e);
    engine_->SetSink(&sink_);
  }
  void TearDown() override {
    if (engine_) engine_->Release();
    platform::ComponentRegistry::instance().clearForTesting();
  }

  AvLogCapture log_;
  std::shared_ptr<FakePipelineFactory> factory_;
  RecordingMediaSink sink_;
  CMultiMediaEngine* engine_ = nullptr;
};

}  // namespace lantrel_test
