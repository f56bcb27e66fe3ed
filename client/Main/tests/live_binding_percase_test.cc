// The port's binding to the live-room facade: the facade's answers reach the client once, on the
// main loop, never inside the call. Each case touches the facade's process-wide objects, so each
// runs in a process of its own.

#include <gtest/gtest.h>

#include "client/Main/Live/KivraLiveServices.h"
#include "platform/MainLoop.h"

namespace lantrel {
namespace {

struct BindingAnswer {
  int succ = 0;
  int failed = 0;
  std::string module;
  std::int32_t code = 0;
  std::string message;
};

void loginAndAwait(const std::string& identifier, BindingAnswer& answer) {
  platform::MainLoop& loop = platform::MainLoop::instance();
  loop.setMainThread();
  KivraLiveServices live(loop);
  live.kivraLogin(
      identifier, "sig", [&answer] { ++answer.succ; },
      [&answer](const std::string& module, std::int32_t code, const std::string& message) {
        ++answer.failed;
        answer.module = module;
        answer.code = code;
        answer.message = message;
      });
  EXPECT_EQ(answer.succ + answer.failed, 0) << "answered inside the call";
  ASSERT_TRUE(loop.runUntil([&] { return answer.succ + answer.failed > 0; }));
  loop.runPending();
  EXPECT_EQ(answer.succ + answer.failed, 1);
}

TEST(LiveBindingTest, AnEmptyIdentifierFailsOnTheLoop) {
  BindingAnswer answer;
  loginAndAwait("", answer);
  EXPECT_EQ(answer.failed, 1);
  EXPECT_EQ(answer.module, "KivraSDK");
  EXPECT_EQ(answer.code, 8021);
  EXPECT_EQ(answer.message, "uid can not be nil");
}

TEST(LiveBindingTest, ALoginBeforeInitialisationFailsOnTheLoop) {
  BindingAnswer answer;
  loginAndAwait("10086", answer);
  EXPECT_EQ(answer.failed, 1);
  EXPECT_EQ(answer.module, "ORLET");
  EXPECT_NE(answer.code, 0);
}

// Operations the facade cannot serve yet answer their failure once, on the loop.
TEST(LiveBindingTest, UnboundOperationsFailOnTheLoop) {
  platform::MainLoop& loop = platform::MainLoop::instance();
  loop.setMainThread();
  KivraLiveServices live(loop);
  int failures = 0;
  auto failed = [&failures](const std::string& module, std::int32_t code, const std::string&) {
    EXPECT_EQ(module, KivraLiveServices::kUnboundModule);
    EXPECT_EQ(code, -1);
    ++failures;
  };
  live.enableCamera(
      0, true, [] { ADD_FAILURE(); }, failed);
  live.enableMic(
      true, [] { ADD_FAILURE(); }, failed);
  live.sendGroupMessage(
      "hi", [] { ADD_FAILURE(); }, failed);
  live.startPushStream(
      PushOption(), [](std::int64_t) { ADD_FAILURE(); }, failed);
  EXPECT_EQ(failures, 0) << "answered inside the call";
  ASSERT_TRUE(loop.runUntil([&] { return failures == 4; }));
  EXPECT_FALSE(live.addRenderAt(LiveRect{0, 0, 10, 10}, "u", kSrcTypeCamera));
  EXPECT_TRUE(live.removeAllRenderViews().empty());
  EXPECT_FALSE(live.setBeauty(9.0f));
}

// Quitting with no room answers once, on the loop.
TEST(LiveBindingTest, QuitWithoutARoomAnswersOnTheLoop) {
  platform::MainLoop& loop = platform::MainLoop::instance();
  loop.setMainThread();
  KivraLiveServices live(loop);
  int answers = 0;
  live.quitRoom([&answers] { ++answers; },
                [&answers](const std::string&, std::int32_t, const std::string&) { ++answers; });
  EXPECT_EQ(answers, 0) << "answered inside the call";
  ASSERT_TRUE(loop.runUntil([&] { return answers > 0; }));
  loop.runPending();
  EXPECT_EQ(answers, 1);
  EXPECT_FALSE(live.getIMGroupId());
}

}  // namespace
}  // namespace lantrel
