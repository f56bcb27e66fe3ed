/*
 * Builds and dismantles the surroundings of the logic tests. The audio fixture wires a logic to a
 * fake engine and sink; the video one registers fakes by name in the shared component registry,
 * then makes a session and its proxy.
 */
#include "av/engine/tests/support/AvLogicFixtures.h"

#include "platform/ComponentRegistry.h"

namespace avengine_test {

void AudioLogicFixture::SetUp() {
  main_ = &avbase_test::TestMainThread::get();
  engine_ = new FakeMediaEngine;
  engine_->SetDevices(0, {{u"mic-1", u"Built-in"}, {u"", u"nameless"}, {u"mic-3", u"USB"}});
  engine_->SetDevices(1, {{u"spk-1", u"Speakers"}});
  sink_ = new RecordingAudioSink;
  logic_ = new CAVGAudioLogic;
  logic_->Init(engine_, nullptr, sink_);
}

// The first sync lets work queued by Destroy run while the logic is still referenced; the second
// does the same for Release before sink and engine go.
void AudioLogicFixture::TearDown() {
  logic_->Destroy();
  SyncTaskThread();
  logic_->Release();
  SyncTaskThread();
  sink_->Release();
  // Skipped when a test has set engine_ to null.
  if (engine_ != nullptr) engine_->Release();
  main_->drain();
}

void VideoFakesFixture::SetUp() {
  main_ = &avbase_test::TestMainThread::get();
  auto& registry = platform::ComponentRegistry::instance();
  qos_ = std::make_shared<FakeVideoQosFactory>();
  registry.put<IVideoQosStrategyFactory>(kVideoQosStrategyFactoryName, qos_);
  engines_ = std::make_shared<FakeMediaEngineFactory>();
  registry.put<IMultiMediaEngineFactory>(kMultiMediaEngineFactoryName, engines_);
  nodes_ = std::make_shared<AvNodeRecorder>();
  registry.put<IAVNodeRecord>(kAVNodeRecordName, nodes_);
  session_ = new FakeSession;
  proxy_ = new SessionProxy(session_);
}

void VideoFakesFixture::TearDown() {
  proxy_->Clear();
  proxy_->Release();
  session_->Release();
  auto& registry = platform::ComponentRegistry::instance();
  // The registry outlives the fixture, so entries left here would reach the next test.
  registry.put<IVideoQosStrategyFactory>(kVideoQosStrategyFactoryName, nullptr);
  registry.put<IMultiMediaEngineFactory>(kMultiMediaEngineFactoryName, nullptr);
  registry.put<IAVNodeRecord>(kAVNodeRecordName, nullptr);
  main_->drain();
}

}  // namespace avengine_test
