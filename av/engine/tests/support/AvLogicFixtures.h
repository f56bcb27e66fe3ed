#pragma once
// Fixtures shared by the audio and video logic tests (percase files: the main thread's manual
// clock is the process clock).

#include <gtest/gtest.h>

#include <memory>

#include "av/engine/AudioLogic/AVGAudioLogic.h"
#include "av/engine/tests/support/AvLogicFakes.h"
#include "avbase/tests/support/TestMainThread.h"

namespace avengine_test {

// An audio logic on a recording engine (two microphones with an id, one nameless, and one
// speaker) and a recording sink. A test may release the engine (setting `engine_` to null) or
// replace the logic.
class AudioLogicFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  avbase_test::TestMainThread* main_ = nullptr;
  FakeMediaEngine* engine_ = nullptr;
  RecordingAudioSink* sink_ = nullptr;
  CAVGAudioLogic* logic_ = nullptr;
};

// The registered doubles the video logics reach by name (QoS strategies, media engines, node
// recorder) and a session behind its proxy; all removed again by TearDown.
class VideoFakesFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  avbase_test::TestMainThread* main_ = nullptr;
  std::shared_ptr<FakeVideoQosFactory> qos_;
  std::shared_ptr<FakeMediaEngineFactory> engines_;
  std::shared_ptr<AvNodeRecorder> nodes_;
  FakeSession* session_ = nullptr;
  SessionProxy* proxy_ = nullptr;
};

}  // namespace avengine_test
