// The object API's room over the real context proxy and its room proxy: identity, the change of
// authority and of role, custom data and the quality tips, each delegate answered once on the
// main loop; the relay double and the application peer behind, the room engine as a double.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "av/client/SorelContext.h"
#include "av/client/SorelRoomMulti.h"
#include "av/client/tests/support/ContextFixture.h"
#include "av/client/tests/support/RoomFixture.h"

namespace {

class ArChange : public morvane::av::SorelChangeDelegate,
                 public morvane::av::SorelChangeRoleDelegate {
 public:
  void OnChangeAuthority(std::int32_t code, const std::string& text) override {
    lines.push_back("authority " + std::to_string(code) + (text.empty() ? "" : " " + text));
  }
  void OnChangeRoleDelegate(std::int32_t code, const std::string& text) override {
    lines.push_back("role " + std::to_string(code) + (text.empty() ? "" : " " + text));
  }
  std::vector<std::string> lines;
};

class ApiRoom : public avclient_test::RoomFixture {
 protected:
  void SetUp() override {
    InstallDoubles();
    context_ = CreateSorelContext();
    ASSERT_NE(context_, nullptr);
    auto start = StudentStartParam();
    std::vector<std::int32_t> starts;
    context_->startWithParam(start, [&](std::int32_t r, const auto&) { starts.push_back(r); });
    ASSERT_TRUE(main_->runUntil([&] { return !starts.empty(); }));
    auto param = std::make_shared<morvane::av::SorelMultiParam>();
    param->relationId = 1234;
    context_->enterRoom(param, api_);
    ASSERT_TRUE(main_->runUntil([&] {
      relay_->Flush();
      return !api_->calls.empty();
    }));
    ASSERT_EQ(api_->calls[0], "enter 0");
    room_ = std::dynamic_pointer_cast<morvane::av::SorelRoomMultiImpl>(context_->room());
    ASSERT_NE(room_, nullptr);
  }
  void TearDown() override {
    room_.reset();
    if (context_) {
      context_->exitRoom();
      Settle();
      context_->stop();
      context_->destroy();
      context_.reset();
    }
    Settle();
    relay_->Flush();
    delegate_->Release();
  }
  void WaitLines(std::size_t n) {
    ASSERT_TRUE(main_->runUntil([&] {
      relay_->Flush();
      return change_->lines.size() >= n;
    }));
    Settle();
  }

  std::shared_ptr<morvane::av::SorelContext> context_;
  std::shared_ptr<avclient_test::RecordingRoomDelegate> api_ =
      std::make_shared<avclient_test::RecordingRoomDelegate>();
  std::shared_ptr<morvane::av::SorelRoomMultiImpl> room_;
  std::shared_ptr<ArChange> change_ = std::make_shared<ArChange>();
};

TEST_F(ApiRoom, TheRoomAnswersThroughTheRealProxy) {
  EXPECT_EQ(room_->roomId(), 5678u);
  EXPECT_EQ(room_->getEndpointCount(), 0);
  EXPECT_TRUE(room_->fillCustomData(morvane::av::SorelCustomData{7}));
  EXPECT_EQ(engine_.sessions->last->room->avCalls, std::vector<std::string>{"custom 7"});
  const std::optional<std::string> tips = room_->getQualityTips();
  ASSERT_TRUE(tips.has_value());
  EXPECT_EQ(tips->rfind("基本信息:\n[tips_count_begin=", 0), 0u);
}

TEST_F(ApiRoom, AuthorityAndRoleChangesAnswerTheirDelegatesOnce) {
  peer::avapp::AvAppAuthority::Script script;
  script.value = 0;
  app_->authority().SetScript(script);
  room_->ChangeAuthoritybyBit(0xAB, morvane::av::SorelBytes{1, 2, 3}, change_);
  EXPECT_TRUE(change_->lines.empty());  // never inside the call
  WaitLines(1);
  EXPECT_EQ(change_->lines, std::vector<std::string>{"authority 0"});
  ASSERT_EQ(app_->authority().records().size(), 1u);
  EXPECT_EQ(app_->authority().records()[0].authBuffer.value_or("?"), std::string("\x01\x02\x03", 3));

  room_->ChangeRoleTotally("student", change_);
  WaitLines(2);
  EXPECT_EQ(change_->lines, (std::vector<std::string>{"authority 0", "role 0"}));

  // A server that refuses the authority: the delegate hears the failure.
  script.value = 7;
  app_->authority().SetScript(script);
  room_->ChangeAuthoritybyBit(0xFF, std::nullopt, change_);
  WaitLines(3);
  EXPECT_EQ(change_->lines.back(), "authority 1 unknown error");
  Settle();
  EXPECT_EQ(change_->lines.size(), 3u);
}

}  // namespace
