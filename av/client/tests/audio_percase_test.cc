// The audio control over the fake engine, with audio data from the engine's "audio" thread.

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <vector>

#include "av/client/SorelAudioCtrl.h"
#include "av/client/tests/support/ContextFixture.h"

namespace {

using avclient_test::ContextFixture;
using morvane::av::SorelAudioCtrlImpl;
using morvane::av::SorelAudioFrame;

class AudioTest : public ContextFixture {
 protected:
  // The cast is unchecked, so the context's audio control must really be a SorelAudioCtrlImpl. The
  // returned pointer shares ownership and keeps the control alive until the test drops it.
  std::shared_ptr<SorelAudioCtrlImpl> Audio() {
    return std::static_pointer_cast<SorelAudioCtrlImpl>(context_->audioCtrl());
  }
};

// The methods run on the audio thread and fill plain vectors without a lock. The test reads them
// after DeliverFromAudioThread has returned the delegate's code, when the callback is over.
class AudioDataRecorder : public morvane::av::SorelAudioDataDelegate {
 public:
  std::vector<std::string> calls;
  std::vector<std::string> threads;
  std::size_t lastLength = 0;
  std::string lastId;
  std::int32_t audioDataComes(SorelAudioFrame* f, std::int32_t type) override {
    Note("comes", f, type);
    return 0;
  }
  std::int32_t audioDataShouInput(SorelAudioFrame* f, std::int32_t type) override {
    Note("input", f, type);
    // Twice the 320 bytes the test sends and three times its 16000 Hz, so a change carried back to
    // the engine's frame cannot be mistaken for the original values.
    f->setBuffer(std::vector<std::uint8_t>(640, 3));
    f->desc.SampleRate = 48000;
    return 0;
  }
  std::int32_t audioDataDispose(SorelAudioFrame* f, std::int32_t type) override {
    Note("dispose", f, type);
    // A code other than 0 shows that the delegate's own answer travels back to the engine.
    return 7;
  }

 private:
  void Note(const char* what, SorelAudioFrame* f, std::int32_t type) {
    // Sixteen bytes hold the longest Linux thread name with its terminating null.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    threads.push_back(name);
    calls.push_back(std::string(what) + " " + std::to_string(type));
    lastLength = f->bufferLength();
    // The "?" marks an absent identifier and keeps it apart from an empty one, which the empty
    // frame below is expected to give.
    lastId = f->identifier.value_or("?");
  }
};

TEST_F(AudioTest, DataTypesReachTheirDelegateMethodsOnTheAudioThread) {
  Enter();
  auto audio = Audio();
  auto recorder = std::make_shared<AudioDataRecorder>();
  audio->setAudioDataEventDelegate(recorder);
  for (int type : {1, 5, 6}) ASSERT_EQ(audio->registerAudioDataCallback(type), 0) << type;
  // Both types are refused, but with different codes: 9 gives 1 and 8 gives 1004.
  EXPECT_EQ(audio->registerAudioDataCallback(9), 1);
  EXPECT_EQ(audio->registerAudioDataCallback(8), 1004);

  std::vector<std::uint8_t> pcm(320, 1);
  morvane::av::AudioFrame frame;
  frame.identifier = "teacher";
  frame.desc = {16000, 1, 16, 0};
  // The frame borrows the vector's bytes, so pcm must outlive the deliveries. 320 bytes of 16-bit
  // mono are 160 samples, or 10 ms at 16000 Hz.
  frame.data = pcm.data();
  frame.data_size = 320;

  EXPECT_EQ(engine_->audioProxy.DeliverFromAudioThread(5, &frame), 0);
  EXPECT_EQ(recorder->calls.back(), "comes 5");
  EXPECT_EQ(recorder->lastLength, 320u);
  EXPECT_EQ(recorder->lastId, "teacher");
  EXPECT_EQ(engine_->audioProxy.DeliverFromAudioThread(6, &frame), 7);
  EXPECT_EQ(recorder->calls.back(), "dispose 6");

  // An input type: the delegate's replacement sets the engine frame's size and rate.
  EXPECT_EQ(engine_->audioProxy.DeliverFromAudioThread(1, &frame), 0);
  EXPECT_EQ(recorder->calls.back(), "input 1");
  EXPECT_EQ(frame.data_size, 640u);
  EXPECT_EQ(frame.desc.sample_rate, 48000u);
  for (const auto& t : recorder->threads) EXPECT_EQ(t, "audio");

  // An empty frame is wrapped as an empty buffer.
  morvane::av::AudioFrame empty;
  EXPECT_EQ(engine_->audioProxy.DeliverFromAudioThread(5, &empty), 0);
  EXPECT_EQ(recorder->lastLength, 0u);
  EXPECT_EQ(recorder->lastId, "");

  // No delegate: 1. Control gone: the receiver answers 0 and reaches nobody.
  audio->setAudioDataEventDelegate({});
  EXPECT_EQ(engine_->audioProxy.DeliverFromAudioThread(5, &frame), 1);
  audio->setAudioDataEventDelegate(recorder);
  // Counted before the teardown, so that any later call to the recorder would show as a
  // difference.
  std::size_t calls = recorder->calls.size();
  ASSERT_EQ(context_->exitRoom(), 0);
  main_->drain();
  ASSERT_EQ(context_->stop(), 0);
  // The test's own reference has to go as well, after the context has stopped. While it was held
  // the control would live on, and the next delivery would not meet a control that is gone.
  audio.reset();
  EXPECT_EQ(engine_->audioProxy.DeliverFromAudioThread(5, &frame), 0);
  EXPECT_EQ(recorder->calls.size(), calls);
}

TEST_F(AudioTest, SpeakerVolumes) {
  Enter();
  auto audio = Audio();
  std::vector<std::int32_t> results;
  auto block = [&](std::int32_t r) { results.push_back(r); };
  using Floats = std::vector<float>;
  using Ids = std::vector<std::string>;
  // One id needs one value in each list. The second list is empty here, so the call is refused
  // with 1004 before a completion is stored.
  EXPECT_EQ(audio->setSpeakerAudioVolume(Ids{"a"}, Floats{0.5f}, Floats{}, Floats{0}, block), 1004);
  EXPECT_FALSE(audio->HasSpeakerVolumeCompletionForTesting());
  // The lists match in length this time, but 1.5 is out of range for the first value. The 100 in
  // the second list of the next call is accepted.
  EXPECT_EQ(audio->setSpeakerAudioVolume(Ids{"a"}, Floats{1.5f}, Floats{0}, Floats{0}, block),
            1004);
  EXPECT_EQ(audio->setSpeakerAudioVolume(Ids{"a"}, Floats{0.5f}, Floats{100}, Floats{0}, block), 0);
  main_->drain();
  // Exactly one 0 also shows that the two refused calls did not reach the block; their return code
  // was the whole answer.
  EXPECT_EQ(results, (std::vector<std::int32_t>{0}));

  // Without the engine's control: refused, and no completion is kept that nobody would answer.
  ASSERT_EQ(context_->exitRoom(), 0);
  main_->drain();
  // Kept so that the context can be given its native side back at the end, before the fixture's
  // teardown.
  morvane::av::AVContextProxy* proxy = context_->nativeContext();
  context_->setNativeContext(nullptr);
  EXPECT_EQ(audio->setSpeakerAudioVolume(Ids{"a"}, Floats{0.5f}, Floats{0}, Floats{0}, block), 1);
  EXPECT_FALSE(audio->HasSpeakerVolumeCompletionForTesting());
  // Each getter has its own answer for a missing engine: the text "nil" for the tips and -1 for
  // the volume and the category.
  EXPECT_EQ(audio->getQualityTips(), "nil");
  EXPECT_EQ(audio->getDynamicVolumeById(std::string("a")), -1);
  EXPECT_EQ(audio->getAudioCategory(), -1);
  EXPECT_FALSE(audio->enableMic(true, block));
  context_->setNativeContext(proxy);
}

TEST_F(AudioTest, OverlappingRequestsEachHearTheirOwnAnswerOnce) {
  // The engine takes a second microphone, speaker or volume request while one waits; every
  // caller hears once, and what still waits at the teardown hears 1201.
  Enter();
  auto audio = Audio();
  using Floats = std::vector<float>;
  using Ids = std::vector<std::string>;
  std::vector<std::vector<std::int32_t>> heard(6);
  // Captures the index by value and the table by reference, so each request writes to its own
  // slot. An answer sent to the wrong caller would leave one slot empty and another with two
  // entries.
  auto into = [&](std::size_t i) { return [&heard, i](std::int32_t r) { heard[i].push_back(r); }; };
  ASSERT_TRUE(audio->enableMic(true, into(0)));
  ASSERT_TRUE(audio->enableMic(false, into(1)));
  ASSERT_TRUE(audio->enableSpeaker(true, into(2)));
  ASSERT_EQ(audio->setSpeakerAudioVolume(Ids{"a"}, Floats{0.5f}, Floats{0}, Floats{0}, into(3)), 0);
  ASSERT_EQ(audio->setSpeakerAudioVolume(Ids{"b"}, Floats{0.5f}, Floats{0}, Floats{0}, into(4)), 0);
  main_->drain();
  // Comparing with the exact list {0} catches a missing answer as well as a doubled one.
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(heard[i], (std::vector<std::int32_t>{0})) << i;

  // The main thread is not drained after this request, so its answer is still outstanding when the
  // context goes.
  ASSERT_TRUE(audio->enableSpeaker(false, into(5)));
  context_->destroy();
  context_.reset();  // the context's end tears the control down
  main_->drain();
  // The test still holds the control here, so the 1201 comes from the teardown and not from the
  // object's deletion.
  EXPECT_EQ(heard[5], (std::vector<std::int32_t>{1201}));
}

TEST_F(AudioTest, ControlsForwardToTheEngine) {
  Enter();
  auto audio = Audio();
  std::vector<std::int32_t> results;
  EXPECT_TRUE(audio->enableMic(true, [&](std::int32_t r) { results.push_back(r); }));
  // The 10 added to the speaker's result tells the two answers apart: {0, 10} means the microphone
  // answered first and both succeeded.
  EXPECT_TRUE(audio->enableSpeaker(true, [&](std::int32_t r) { results.push_back(10 + r); }));
  main_->drain();
  EXPECT_EQ(results, (std::vector<std::int32_t>{0, 10}));
  EXPECT_EQ(audio->getMicState(), 1);

  // The format asks for 8 bits, but 16 are set in the engine and read back, while the rate of
  // 44100 goes through unchanged.
  EXPECT_EQ(audio->setAudioDataFormat(1, {44100, 2, 8}), 0);
  EXPECT_EQ(engine_->audioProxy.formats[1].bits, 16u);
  EXPECT_EQ(engine_->audioProxy.formats[1].sample_rate, 44100u);
  EXPECT_EQ(audio->getAudioDataFormat(1).Bits, 16);

  EXPECT_EQ(audio->outputMode(), 1);
  // The setter's result is not looked at, so a refusal shows in the mode read back: it stays 1
  // until the engine accepts, then becomes 0.
  engine_->audioProxy.acceptOutputMode = false;
  audio->setOutputMode(0);
  EXPECT_EQ(audio->outputMode(), 1);
  engine_->audioProxy.acceptOutputMode = true;
  audio->setOutputMode(0);
  EXPECT_EQ(audio->outputMode(), 0);

  EXPECT_EQ(audio->getAudioEngineParam("param_loopbackbuffer"), std::optional<std::string>("40"));
  EXPECT_EQ(audio->getAudioEngineParam("unknown"), std::nullopt);
  EXPECT_EQ(audio->getAudioCategory(), 2);
  // A missing id gives -1, the same answer as a missing engine.
  EXPECT_EQ(audio->getDynamicVolumeById(std::nullopt), -1);
  EXPECT_EQ(audio->getAudioDataDBVolume(1), -3);
  EXPECT_FLOAT_EQ(audio->getAudioDataVolume(1), 0.5f);
  EXPECT_EQ(audio->volume(), 30u);
}

}  // namespace
