// The facade's role change and room entry over the real audio/video SDK (its context proxy, its
// room and the room proxy; the relay double, the application peer and the room-engine doubles
// behind): the SDK refuses a second request of either kind while one is pending and carries out
// the first, so the facade refuses the newer one at once and the first caller hears the SDK's
// real result.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "av/client/Config/AVConfigValue.h"
#include "av/client/SorelContext.h"
#include "av/client/SorelParams.h"
#include "av/client/tests/support/ContextFixture.h"
#include "av/client/tests/support/RoomFixture.h"
#include "kivra/KivraRoomAVManager.h"
#include "kivra/KivraRoomOption.h"
#include "kivra/KivraSDK.h"
#include "kivra/tests/support/KivraTestKit.h"
#include "platform/MainLoop.h"

namespace kivra {
namespace {

using morvane::av::AVConfigValue;

class FacadeOverSdk : public avclient_test::RoomFixture {
 protected:
  void SetUp() override {
    // A role "student" of type 2 in scene 3.
    roles_ = [](avclient_test::FakeRoleCtrl& c) {
      AVConfigValue role = AVConfigValue(morvane::av::AVConfigValueType_Object);
      role["role"] = "student";
      role["type"] = 2;
      c.roles["student"] = role;
      c.defaultRole = "student";
      c.config["data"]["scheme"] = 3;
    };
    InstallDoubles();
    context_ = CreateSorelContext();
    ASSERT_NE(context_, nullptr);
    auto start = StudentStartParam();
    int starts = 0;
    context_->startWithParam(start, [&](std::int32_t r, const auto&) { starts += r == 0; });
    ASSERT_TRUE(Run([&] { return starts == 1; }));
    facadeLoop().setMainThread();
    KivraSDK::getInstance().setAVContext(context_);
    peer::avapp::AvAppAuthority::Script script;
    script.value = 0;
    app_->authority().SetScript(script);
  }
  void TearDown() override {
    testing::Answer out;
    av().exitAVRoom(out.succBlock(), out.failBlock());
    Run([&] { return out.answers() > 0; });
    KivraSDK::getInstance().setAVContext(nullptr);
    if (context_) {
      Settle();
      context_->stop();
      context_->destroy();
      context_.reset();
    }
    Settle();
    facadeLoop().runPending();
    relay_->Flush();
    delegate_->Release();
  }
  static KivraRoomAVManager& av() { return KivraRoomAVManager::getInstance(); }
  static platform::MainLoop& facadeLoop() { return platform::MainLoop::instance(); }
  // The SDK's main loop and the facade's, on this one thread, until `done` holds.
  bool Run(const std::function<bool()>& done) {
    return main_->runUntil([&] {
      relay_->Flush();
      facadeLoop().runPending();
      return done();
    });
  }
  // `second`, sent while `first` waited, refused at once with `text`; then `first` answered
  // once, with success (the room's own result).
  void ExpectRefusedThenFirstSucceeds(const testing::Answer& first, const testing::Answer& second,
                                      const std::string& text) {
    EXPECT_TRUE(second.failedOnceWith("ZURUV", 1002, text)) << "refused at once: " << second.said();
    ASSERT_TRUE(Run([&] { return first.answers() > 0; }));
    Settle();
    facadeLoop().runPending();
    EXPECT_TRUE(first.succeededOnce()) << first.said();
    EXPECT_EQ(second.answers(), 1);
  }
  static std::shared_ptr<KivraRoomOption> noCamera() {
    auto o = KivraRoomOption::defaultHostLiveOption();
    o->avOption->autoCamera = false;
    return o;
  }

  std::shared_ptr<morvane::av::SorelContext> context_;
};

TEST_F(FacadeOverSdk, ASecondEntryWhileOneIsPendingIsRefusedAndTheFirstEnters) {
  testing::Answer first;
  av().enterAvRoom(1234, noCamera(), first.succBlock(), first.failBlock());
  testing::Answer second;
  av().enterAvRoom(1235, noCamera(), second.succBlock(), second.failBlock());
  ASSERT_NO_FATAL_FAILURE(
      ExpectRefusedThenFirstSucceeds(first, second, "a room entry is already running"));
  ASSERT_NE(context_->room(), nullptr) << "the SDK is in the room";
  EXPECT_EQ(av().getRelationId(), 1234) << "the facade is in the room the SDK entered";
}

TEST_F(FacadeOverSdk, ASecondRoleChangeWhileOneIsPendingIsRefusedAndTheFirstIsAnswered) {
  testing::Answer entered;
  av().enterAvRoom(1234, noCamera(), entered.succBlock(), entered.failBlock());
  ASSERT_TRUE(Run([&] { return entered.answers() > 0; }));
  ASSERT_EQ(entered.succ, 1) << entered.module << " " << entered.code << " " << entered.text;

  testing::Answer first;
  av().changeRole(std::string("student"), first.succBlock(), first.failBlock());
  testing::Answer second;
  av().changeRole(std::string("student"), second.succBlock(), second.failBlock());
  ASSERT_NO_FATAL_FAILURE(
      ExpectRefusedThenFirstSucceeds(first, second, "a role change is already running"));
  EXPECT_EQ(app_->authority().records().size(), 1u) << "one change reached the room";

  // The next change, the first answered, goes to the SDK and hears its own result.
  testing::Answer third;
  av().changeRole(std::string("student"), third.succBlock(), third.failBlock());
  ASSERT_TRUE(Run([&] { return third.answers() > 0; }));
  EXPECT_EQ(third.succ, 1) << third.module << " " << third.code << " " << third.text;
  EXPECT_EQ(app_->authority().records().size(), 2u);
}

}  // namespace
}  // namespace kivra
