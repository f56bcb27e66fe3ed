// The object API over the real context proxy and context: start, room entry (server list over
// the relay double and the application peer, room engine and devices as doubles), exit and stop,
// each answered on the main loop as the API promises.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "av/client/AVUtil.h"
#include "av/client/SorelContext.h"
#include "av/client/tests/support/ContextFixture.h"
#include "av/client/tests/support/RoomFixture.h"

namespace {

class ApiOverContext : public avclient_test::RoomFixture {
 protected:
  void SetUp() override {
    InstallDoubles();
    context_ = CreateSorelContext();
    ASSERT_NE(context_, nullptr);
  }
  void TearDown() override {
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

  std::shared_ptr<morvane::av::SorelContext> context_;
  std::shared_ptr<avclient_test::RecordingRoomDelegate> api_ =
      std::make_shared<avclient_test::RecordingRoomDelegate>();
};

TEST_F(ApiOverContext, StartEnterExitAndStop) {
  auto start = StudentStartParam();
  std::vector<std::int32_t> starts;
  context_->startWithParam(start, [&](std::int32_t r, const auto&) { starts.push_back(r); });
  ASSERT_TRUE(main_->runUntil([&] { return !starts.empty(); }));
  EXPECT_EQ(starts, std::vector<std::int32_t>{0});
  EXPECT_EQ(context_->state(), 2);

  auto param = std::make_shared<morvane::av::SorelMultiParam>();
  param->relationId = 1234;
  context_->enterRoom(param, api_);
  EXPECT_TRUE(api_->calls.empty());  // never inside the call
  ASSERT_TRUE(main_->runUntil([&] {
    relay_->Flush();
    return !api_->calls.empty();
  }));
  EXPECT_EQ(api_->calls[0], "enter 0");
  ASSERT_EQ(app_->serverList().records().size(), 1u);
  EXPECT_EQ(app_->serverList().records()[0].request.Element(3),
            std::string("\x00\x00\x04\xd2", 4));  // business type 7: the relation id
  EXPECT_EQ(context_->stop(), morvane::av::AV_ERR_ROOM_NOT_EXITED);

  EXPECT_EQ(context_->exitRoom(), 0);
  ASSERT_TRUE(main_->runUntil([&] { return api_->calls.size() >= 3; }));
  EXPECT_EQ(api_->calls[1], "event 100");
  EXPECT_EQ(api_->calls[2], "exit");
  EXPECT_EQ(context_->stop(), 0);
  EXPECT_EQ(context_->state(), 0);
}

}  // namespace
