// A teacher's classroom command end to end, one process per case: a real login over the
// loopback messaging service with the core's own message manager and store, the class's group
// joined, then the messaging peer relays the teacher's group message as a push over the link;
// the client's message listener gets it on the main loop, the push is acknowledged and the
// message is kept in the class's conversation.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "imcore/src/ctx.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/messages/msg.h"
#include "imcore/src/messages/msg_caches.h"
#include "imcore/src/messages/msg_manager.h"
#include "imcore/src/messages/session.h"
#include "imcore/src/tests/support/fake_parts.h"
#include "orlet/VixClassRegistry.h"
#include "orlet/VixConversation.h"
#include "orlet/VixGroupManager.h"
#include "orlet/VixListeners.h"
#include "orlet/VixManager.h"
#include "orlet/tests/support/LoopbackLogin.h"
#include "orlet/tests/support/LoopbackRoad.h"
#include "orlet/tests/support/RemoveTree.h"
#include "platform/MainLoop.h"
#include "platform/Settings.h"
#include "tests/peer/sso/LoopbackSsoService.h"

namespace orlet {
namespace {

namespace fs = std::filesystem;

class CountingMessageListener final : public VixMessageListener {
 public:
  void onNewMessage(const std::vector<VixMessagePtr>& msgs) override {
    on_main = on_main && platform::MainLoop::instance().isMainThread();
    count += static_cast<int>(msgs.size());
    if (!msgs.empty()) last = msgs.back();
  }
  VixMessagePtr last;
  int count = 0;
  bool on_main = true;
};

class MessagingE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("orlet_messaging_e2e_" + std::to_string(::getpid()));
    orlet::test::removeTree(home_);
    setenv("LANTREL_HOME", home_.c_str(), 1);
    main().setMainThread();
    ASSERT_TRUE(service_.ok());
    testing::pointAccessLayerAt(service_.port());
    imcore::testing::InstallFakeParts(false);
    registerOrletStartup();  // the core's own parts: the real message manager and group manager
    VixManager& m = VixManager::sharedInstance();
    m.initLogSettings(false, (home_ / "logs").string() + "/");
    ASSERT_EQ(m.initSdk(1400000001, "36862"), 0);
    m.addMessageListener(listener_);
    testing::loginThrough(service_, "10086", service_.userSigOf("10086"));
  }
  void TearDown() override {
    testing::endLoopbackCase(home_);
  }
  static platform::MainLoop& main() { return platform::MainLoop::instance(); }

  fs::path home_;
  peer::sso::LoopbackSsoService service_;
  std::shared_ptr<CountingMessageListener> listener_ = std::make_shared<CountingMessageListener>();
};

TEST_F(MessagingE2E, TeacherCommandArrivesOnce) {
  std::shared_ptr<VixGroupManager> groups = VixGroupManager::sharedInstance();
  std::atomic<int> answers{0};
  groups->CreateGroup(
      std::string("AVChatRoom"), std::nullopt, std::string("1234"), std::string("1234"),
      [&](const std::string&) { ++answers; }, [&](int32_t, const std::string&) { ++answers; });
  ASSERT_TRUE(main().runUntil([&] { return answers == 1; }, std::chrono::seconds(30)));
  groups->JoinGroup(
      std::string("1234"), std::nullopt, [&] { ++answers; },
      [&](int32_t, const std::string&) { ++answers; });
  ASSERT_TRUE(main().runUntil([&] { return answers == 2; }, std::chrono::seconds(30)));

  peer::group::GroupPeer& peer = service_.groups();
  peer.AddUser("teacher", 5550001);
  auto cls = peer.group("1234");
  ASSERT_TRUE(cls);
  cls->members[5550001] = {};
  peer.PutGroup("1234", *cls);
  service_.messaging().SetTime(static_cast<uint32_t>(imcore::IMCoreCtx::GetInstance().GetTime()));

  ASSERT_TRUE(service_.messaging().SendGroupText("1234", "teacher", "LiveCommand_CloseCamera"));
  ASSERT_TRUE(main().runUntil([&] { return listener_->count >= 1; }, std::chrono::seconds(30)));
  ASSERT_TRUE(main().runUntil([&] { return service_.messaging().acks().size() == 1; },
                              std::chrono::seconds(30)));
  main().runPending();
  EXPECT_EQ(listener_->count, 1);
  EXPECT_TRUE(listener_->on_main);

  auto mm = std::dynamic_pointer_cast<imcore::MsgManager>(
      imcore::IMCoreCtx::GetInstance().GetUserImp("10086")->GetMsgManager());
  ASSERT_TRUE(mm);
  imcore::SessionPtr session = mm->GetSession(2, "1234");
  ASSERT_TRUE(session);
  std::vector<imcore::MsgPtr> cached = session->GetCachedMsgs(5, nullptr);
  ASSERT_EQ(cached.size(), 1u);
  EXPECT_EQ(cached[0]->record().sender(), "teacher");
  EXPECT_EQ(cached[0]->record().elems(0).text_elem().text(), "LiveCommand_CloseCamera");

  // The student reads the class up to the command: one group read report at its seq, answered
  // on the main loop.
  const uint64_t seq = cached[0]->record().seq();
  std::shared_ptr<VixConversation> conv = VixManager::sharedInstance().getConversation(2, "1234");
  ASSERT_TRUE(conv && listener_->last);
  int read = 0;
  bool read_on_main = false;
  conv->setReadMessage(
      listener_->last,
      [&] {
        read = 1;
        read_on_main = main().isMainThread();
      },
      [&](int32_t code, const std::string&) { read = code; });
  ASSERT_TRUE(main().runUntil([&] { return read != 0; }, std::chrono::seconds(30)));
  EXPECT_EQ(read, 1);
  EXPECT_TRUE(read_on_main);
  const std::vector<std::string> reports = service_.messaging().readReports();
  ASSERT_EQ(reports.size(), 1u);
  const std::string tail = ":1234@" + std::to_string(seq);
  EXPECT_EQ(reports[0].rfind("group:", 0), 0u) << reports[0];
  EXPECT_EQ(reports[0].substr(reports[0].size() - tail.size()), tail);
  EXPECT_EQ(mm->GetGroupSeqCache().Get("1234") >> 32, seq);
}

}  // namespace
}  // namespace orlet
