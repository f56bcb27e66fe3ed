// The context audio wrapper: its checks, the one-at-a-time rule of microphone and speaker
// switches, when the engine is opened and shut down, and the category kept for the next engine.

#include <gtest/gtest.h>

#include "av/client/AVAudioWrapper.h"
#include "av/client/AVCallbackSafe.h"
#include "av/client/tests/support/AvLogLines.h"
#include "av/client/tests/support/FakeAudioNeighbours.h"
#include "avbase/common/MainThreadTask.h"
#include "avbase/tests/support/TestMainThread.h"

namespace {

using avbase_test::TestMainThread;
using avclient_test::AudNeighbours;
using avclient_test::AvLogLines;
using morvane::av::AVAudioWrapper;

// Keeps each completion together with the thread it arrived on, so a test can tell an answer given
// inside the call from one posted to the main thread.
class AwtDone : public morvane::av::AVEnableCallbackSafe {
 public:
  void OnComplete(bool enabled, std::int32_t code, const std::string& message) override {
    calls.push_back({enabled, code, message, morvane::av::IsOnMainThread()});
  }
  struct Call {
    bool enabled;
    int code;
    std::string message;
    bool onMain;
  };
  std::vector<Call> calls;
};

class AwtFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    TestMainThread::get();
    // The tests run outside a room. That is what makes closing the speaker shut the engine down.
    n.context->entered = false;
    wrapper = new AVAudioWrapper();
    // The wrapper's constructor creates the op, so the factory's last one is its own and can be
    // fetched only after the wrapper exists.
    op = n.ops->last;
  }
  void TearDown() override {
    // Join comes first because a switch posts its completion when it ends. Draining before that
    // would leave the completion queued after the wrapper and the callbacks are released.
    op->Join();
    TestMainThread::get().drain();
    wrapper->Release();
    done->Release();
    done2->Release();
  }
  // Waits for the op's switches and the completions they posted.
  void Settle() {
    op->Join();
    TestMainThread::get().drain();
  }

  AvLogLines log;
  AudNeighbours n;
  AVAudioWrapper* wrapper = nullptr;
  avclient_test::AudFakeOp* op = nullptr;
  AwtDone* done = new AwtDone;
  AwtDone* done2 = new AwtDone;
};

TEST_F(AwtFixture, BeforeTheContextStartsEverythingIsRefused) {
  n.context->started = false;
  EXPECT_FALSE(wrapper->enableMic(true, done));
  EXPECT_EQ(wrapper->setVoiceChangeType(2), 1201);
  // One log line for each refused call. The callback stays silent, so the return value is all the
  // caller gets.
  EXPECT_EQ(log.Count("AV_ASSERT ERROR. AV_ERR_CONTEXT_NOT_START."), 2);
  Settle();
  EXPECT_TRUE(done->calls.empty());
  EXPECT_TRUE(op->Calls().empty());
}

TEST_F(AwtFixture, ASecondMicSwitchWhileOneIsPendingIsAnsweredAtOnce) {
  // Without an open engine the microphone request would end with code 1 instead of staying
  // pending.
  ASSERT_TRUE(wrapper->enableSpeaker(true, nullptr));  // opens the engine
  Settle();
  op->HoldSwitches();  // the first switch stays pending
  EXPECT_TRUE(wrapper->enableMic(true, done));
  EXPECT_FALSE(wrapper->enableMic(false, done2));
  ASSERT_EQ(done2->calls.size(), 1u);  // before the call returned
  EXPECT_FALSE(done2->calls[0].enabled);
  EXPECT_EQ(done2->calls[0].code, 1001);
  // The refusal names the pending operation and comes inside the second call. The first request is
  // not disturbed and still succeeds once Settle lets the held switch end.
  EXPECT_EQ(done2->calls[0].message, "enableMic is running...");
  Settle();
  ASSERT_EQ(done->calls.size(), 1u);
  EXPECT_TRUE(done->calls[0].enabled);
  EXPECT_EQ(done->calls[0].code, 0);
  EXPECT_TRUE(done->calls[0].onMain);
}

TEST_F(AwtFixture, SpeakerOpensTheEngineAndAClosingOutsideARoomShutsItDown) {
  // The speaker is already off, so asking for off is answered at once with 1003 and the op is not
  // touched.
  EXPECT_FALSE(wrapper->enableSpeaker(false, done));
  ASSERT_EQ(done->calls.size(), 1u);
  EXPECT_EQ(done->calls[0].code, 1003);
  EXPECT_EQ(done->calls[0].message, "enableSpeaker has in the state");
  EXPECT_TRUE(op->Calls().empty());

  EXPECT_TRUE(wrapper->enableSpeaker(true, done2));
  EXPECT_EQ(op->Calls(), (std::vector<std::string>{"init 1", "speaker 1"}));
  Settle();
  ASSERT_EQ(done2->calls.size(), 1u);
  EXPECT_TRUE(done2->calls[0].enabled);

  // The close: the engine is shut down on the worker thread before the completion arrives.
  EXPECT_TRUE(wrapper->enableSpeaker(false, done));
  op->Join();
  EXPECT_EQ(op->Calls().back(), "uninit");
  EXPECT_FALSE(op->IsInited());
  // Still the one answer from the first refusal: the close has finished on the worker, but its
  // completion waits in the main thread's queue until the drain.
  EXPECT_EQ(done->calls.size(), 1u);
  TestMainThread::get().drain();
  ASSERT_EQ(done->calls.size(), 2u);
  EXPECT_FALSE(done->calls[1].enabled);
  EXPECT_EQ(done->calls[1].code, 0);
}

TEST_F(AwtFixture, MicWithoutAnEngineIsAnsweredAlsoAfterAShutDown) {
  // True means that the request was taken, not that it worked. The failure arrives through the
  // callback as code 1 with an empty message.
  EXPECT_TRUE(wrapper->enableMic(true, done));
  Settle();
  ASSERT_EQ(done->calls.size(), 1u);
  EXPECT_FALSE(done->calls[0].enabled);
  EXPECT_EQ(done->calls[0].code, 1);
  EXPECT_EQ(done->calls[0].message, "");

  // Open and close the speaker: the engine goes and the op drops its sink.
  ASSERT_TRUE(wrapper->enableSpeaker(true, nullptr));
  Settle();
  ASSERT_TRUE(wrapper->enableSpeaker(false, nullptr));
  Settle();
  ASSERT_FALSE(op->IsInited());
  EXPECT_TRUE(wrapper->enableMic(true, done2));
  Settle();
  ASSERT_EQ(done2->calls.size(), 1u);
  EXPECT_EQ(done2->calls[0].code, 1);
  // Asks again to show that the failed request cleared its pending mark; otherwise each later
  // microphone switch would be refused.
  EXPECT_TRUE(wrapper->enableMic(true, done2));  // not refused with 1001
  Settle();
  EXPECT_EQ(done2->calls.size(), 2u);
}

TEST_F(AwtFixture, TheCategoryIsKeptForTheNextEngine) {
  // Category 1 is already current, so it gives 1003. 8 is out of range and leaves 1 in place. 3
  // returns 1 because no engine is open, but it is kept, and the next engine opens with "init 3".
  EXPECT_EQ(wrapper->changeAudioCategory(1), 1003);
  EXPECT_EQ(wrapper->changeAudioCategory(8), 1004);
  EXPECT_EQ(wrapper->GetCategoryForTesting(), 1u);
  EXPECT_EQ(wrapper->changeAudioCategory(3), 1);
  EXPECT_EQ(wrapper->setVoiceChangeType(11), 1004);
  ASSERT_TRUE(wrapper->enableSpeaker(true, nullptr));
  EXPECT_EQ(op->Calls().front(), "init 3");
  // Starts at -1 to show that the getter writes it. The answer is 1 although the engine was opened
  // with 3, so it is not the value handed to init.
  std::int32_t category = -1;
  EXPECT_EQ(wrapper->getAudioCategory(&category), 0);
  EXPECT_EQ(category, 1);
}

}  // namespace
