// A conversation's history calls over the core's own conversation node, message manager and
// store: pages, local pages, the forward page's missing anchor and look-ups by locator, each
// answered once on the main loop. One process per case.
#include <gtest/gtest.h>

#include "imcore/src/ctx.h"
#include "imcore/src/messages/msg_builder.h"
#include "imcore/src/messages/msg_caches.h"
#include "imcore/src/messages/msg_manager.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/fake_parts.h"
#include "imcore/src/tests/support/test_util.h"
#include "orlet/VixConversation.h"
#include "orlet/VixMessage.h"
#include "orlet/tests/support/FakeVixServices.h"
#include "platform/MainLoop.h"

namespace orlet {
namespace {

struct ConvHistAnswer {
  int calls = 0;
  bool onMain = true;
  int32_t code = 0;
  std::string text;
  std::vector<VixMessagePtr> msgs;
};

class ConvHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::MainLoop::instance().setMainThread();
    imcore::testing::InstallFakeParts(false);
    imcore::InstallMsgManager();
    imcore::UserParts::Update([](imcore::UserParts& p) {
      p.msg_builder = [](const std::string& id) { return std::make_unique<imcore::MsgBuilder>(id); };
    });
    imcore::IMCoreCtx::GetInstance().InitTarsk("", dir_.path(), imcore::testing::SharedEnv(),
                                               "2.5.4", "10421.10420");
    services_ = std::make_shared<testing::FakeVixServices>();
    setVixSdkServices(services_);
    imcore::IMCoreCtx& ctx = imcore::IMCoreCtx::GetInstance();
    ASSERT_TRUE(ctx.InitUser(imcore::testing::kSdkAppId, imcore::testing::kAccountType,
                             imcore::testing::kAppIdAt3rd, "stu_a", "1001", "a2", "10.0.0.1", "",
                             imcore::UserConfig(), nullptr));
    // The store's load completes on the main loop.
    ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] {
      auto mm = ctx.GetUserImp("stu_a")->GetMsgManager();
      return mm && mm->IsStorageEnabled();
    }));
    std::lock_guard<std::mutex> lock(services_->mu);
    services_->currentIdentifier = "stu_a";
    services_->loginUser = "stu_a";
  }
  void TearDown() override {
    imcore::IMCoreCtx::GetInstance().Shutdown();
    setVixSdkServices(nullptr);
  }

  // Runs `call` with answer callbacks and waits for the one answer.
  std::shared_ptr<ConvHistAnswer> Ask(
      const std::function<void(VixConversation::MsgsSucc, VixConversation::Fail)>& call) {
    auto a = std::make_shared<ConvHistAnswer>();
    call(
        [a](const std::vector<VixMessagePtr>& msgs) {
          a->onMain = a->onMain && platform::MainLoop::instance().isMainThread();
          a->msgs = msgs;
          ++a->calls;
        },
        [a](int32_t code, const std::string& text) {
          a->onMain = a->onMain && platform::MainLoop::instance().isMainThread();
          a->code = code;
          a->text = text;
          ++a->calls;
        });
    EXPECT_TRUE(platform::MainLoop::instance().runUntil([&] { return a->calls > 0; }));
    platform::MainLoop::instance().runPending();
    EXPECT_EQ(a->calls, 1);
    EXPECT_TRUE(a->onMain);
    return a;
  }

  imcore::testing::TempDir dir_;
  std::shared_ptr<testing::FakeVixServices> services_;
};

TEST_F(ConvHistoryTest, HistoryCallsServeTheStoredConversation) {
  // The conversation is cached, as after a first message: a node outside the cache would keep
  // its saved messages (and they it) alive past the shutdown.
  auto mm = imcore::IMCoreCtx::GetInstance().GetUserImp("stu_a")->GetMsgManager();
  ASSERT_TRUE(mm->GetSessionCache().AddSession(mm->NewSession(1, "tch_b")));
  auto c = VixConversation::make(1, "tch_b", "stu_a");
  std::vector<VixMessagePtr> saved;
  for (int i = 0; i < 3; ++i) {
    auto msg = std::make_shared<VixMessage>();
    ASSERT_EQ(c->saveMessage(msg, std::string("tch_b"), true), 0);
    saved.push_back(msg);
  }
  auto page = Ask([&](auto succ, auto fail) { c->getMessage(2, nullptr, succ, fail); });
  EXPECT_EQ(page->code, 0) << page->text;
  ASSERT_EQ(page->msgs.size(), 2u);

  auto local = Ask([&](auto succ, auto fail) { c->getLocalMessage(10, nullptr, succ, fail); });
  EXPECT_EQ(local->code, 0) << local->text;
  EXPECT_EQ(local->msgs.size(), 3u);

  auto forward = Ask([&](auto succ, auto fail) { c->getMessageForward(10, nullptr, succ, fail); });
  EXPECT_EQ(forward->code, 6017);
  EXPECT_EQ(forward->text, "last msg nullptr");

  auto found = Ask(
      [&](auto succ, auto fail) { c->findMessages({saved[1]->locator()}, succ, fail); });
  EXPECT_EQ(found->code, 0) << found->text;
  ASSERT_EQ(found->msgs.size(), 1u);
  EXPECT_EQ(found->msgs[0]->rand(), saved[1]->rand());
}

}  // namespace
}  // namespace orlet
