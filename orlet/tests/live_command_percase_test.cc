// A classroom command end to end, one process per case: the student "stu_a" logs in through the
// client's manager over real sockets, joins the class group "1234" with the group manager, and
// the teacher "tch_b", logged in from a second program (orlet-test-sender), sends
// "LiveCommand_CloseCamera" to the class. Once by push (the join answer carries no long-polling
// key), once by long polling (it carries one). The core runs with its real parts: the login's
// own sync and group list are part of the road.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "imcore/src/ctx.h"
#include "orlet/VixClassRegistry.h"
#include "orlet/VixConversation.h"
#include "orlet/VixElems.h"
#include "orlet/VixFriendshipRecords.h"
#include "orlet/VixGroupManager.h"
#include "orlet/VixListeners.h"
#include "orlet/VixManager.h"
#include "orlet/VixMessage.h"
#include "orlet/tests/support/LoopbackLogin.h"
#include "orlet/tests/support/LoopbackRoad.h"
#include "orlet/tests/support/RemoveTree.h"
#include "platform/MainLoop.h"
#include "platform/Settings.h"
#include "tests/peer/sso/LoopbackSsoService.h"

#ifndef LANTREL_ORLET_TEST_SENDER
#error "the test program is built with the sender's path"
#endif

namespace orlet {
namespace {

namespace fs = std::filesystem;

constexpr const char* kClass = "1234";
constexpr const char* kCommand = "LiveCommand_CloseCamera";

class LiveCommandListener final : public VixMessageListener {
 public:
  void onNewMessage(const std::vector<VixMessagePtr>& msgs) override {
    on_main = on_main && platform::MainLoop::instance().isMainThread();
    batches.push_back(msgs);
  }
  std::vector<std::vector<VixMessagePtr>> batches;
  bool on_main = true;
};

// The second program's output and exit status, gathered on a thread of its own.
struct SenderRun {
  std::atomic<bool> done{false};
  std::string output;
  int status = -1;
};

class LiveCommandE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("orlet_live_command_" + std::to_string(::getpid()));
    orlet::test::removeTree(home_);
    fs::create_directories(home_ / "sender");
    setenv("LANTREL_HOME", home_.c_str(), 1);
    main().setMainThread();
    ASSERT_TRUE(service_.ok());
    service_.payloads().addSignature("stu_a", "sig-stu_a");
    service_.payloads().addSignature("tch_b", "sig-tch_b");
    testing::pointAccessLayerAt(service_.port());
    registerOrletStartup();
    VixManager& m = VixManager::sharedInstance();
    m.initLogSettings(false, (home_ / "logs").string() + "/");
    ASSERT_EQ(m.initSdk(1400000001, "36862"), 0);
    m.addMessageListener(listener_);
    testing::loginThrough(service_, "stu_a", "sig-stu_a");
  }
  void TearDown() override {
    if (sender_.joinable()) sender_.join();
    service_.messaging().StopPolling();
    main().runPending();
    testing::endLoopbackCase(home_);
  }
  static platform::MainLoop& main() { return platform::MainLoop::instance(); }

  // The class group as the service keeps it, with the forger "stu_c" a member.
  void OpenClass(const std::string& key) {
    peer::group::GroupPeer& groups = service_.groups();
    groups.AddUser("stu_c", 7770003);
    peer::group::GroupPeer::Group cls;
    cls.type = "AVChatRoom";
    cls.name = "class";
    cls.longPollingKey = key;
    cls.members[7770003] = {};
    groups.PutGroup(kClass, cls);
    service_.messaging().SetTime(static_cast<uint32_t>(imcore::IMCoreCtx::GetInstance().GetTime()));
  }
  // `member`: the service already counts the student in (10013 is the answer).
  void JoinClass(bool member = false) {
    std::atomic<int> answers{0};
    int32_t code = -1;
    VixGroupManager::sharedInstance()->JoinGroup(
        std::string(kClass), std::nullopt, [&] { ++answers, code = 0; },
        [&](int32_t c, const std::string&) { ++answers, code = c; });
    ASSERT_TRUE(main().runUntil([&] { return answers == 1; }, std::chrono::seconds(30)));
    ASSERT_EQ(code, member ? 10013 : 0);
  }
  void Relogin() {
    VixManager& m = VixManager::sharedInstance();
    std::atomic<int> answers{0};
    int32_t code = -1;
    m.logout([&] { ++answers, code = 0; },
             [&](int32_t c, const std::string&) { ++answers, code = c; });
    ASSERT_TRUE(main().runUntil([&] { return answers == 1; }, std::chrono::seconds(30)));
    ASSERT_EQ(code, 0);
    m.login(
        "stu_a", "sig-stu_a", [&] { ++answers, code = 0; },
        [&](int32_t c, const std::string&) { ++answers, code = c; });
    ASSERT_TRUE(main().runUntil([&] { return answers == 2; }, std::chrono::seconds(60)));
    ASSERT_EQ(code, 0);
  }
  // Runs orlet-test-sender as "tch_b"; the main loop keeps running meanwhile.
  std::shared_ptr<SenderRun> StartSender(const std::string& text) {
    auto run = std::make_shared<SenderRun>();
    int fds[2];
    if (::pipe(fds) != 0) return nullptr;
    const std::string port = std::to_string(service_.port());
    const std::string home = (home_ / "sender").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(fds[1], STDOUT_FILENO);
      ::close(fds[0]);
      ::close(fds[1]);
      ::execl(LANTREL_ORLET_TEST_SENDER, "orlet-test-sender", port.c_str(), home.c_str(), "tch_b",
              "sig-tch_b", kClass, text.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
      ::close(fds[0]);
      return nullptr;
    }
    sender_ = std::thread([run, pid, fd = fds[0]] {
      char buf[256];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) run->output.append(buf, static_cast<size_t>(n));
      ::close(fd);
      int status = 0;
      ::waitpid(pid, &status, 0);
      run->status = status;
      run->done = true;
    });
    return run;
  }
  std::string Relayed() {
    std::string out;
    for (const auto& r : service_.messaging().relayed()) {
      out += r.account + ":" + std::to_string(r.msgType) + "/" + std::to_string(r.seq) + " ";
    }
    for (const auto& a : service_.messaging().acks()) out += "ack " + a + " ";
    return out;
  }
  std::vector<VixMessagePtr> Delivered() {
    std::vector<VixMessagePtr> out;
    for (const auto& b : listener_->batches) out.insert(out.end(), b.begin(), b.end());
    return out;
  }
  // Lets whatever else would arrive arrive.
  void Settle() {
    for (int i = 0; i < 5; ++i) {
      main().runUntil([] { return false; }, std::chrono::milliseconds(100));
    }
  }

  void ClassCommandRoad(bool polling) {
    OpenClass(polling ? "LPK-1234" : "");
    JoinClass();
    if (polling) {
      ASSERT_TRUE(main().runUntil([&] { return service_.messaging().parkedPolls() >= 1; },
                                  std::chrono::seconds(30)));
    } else {
      // Pushed twice: the copy is dropped by the client.
      service_.messaging().DuplicateNext();
    }

    // Set-up: the teacher's program sends and says so.
    std::shared_ptr<SenderRun> run = StartSender(kCommand);
    ASSERT_TRUE(run);
    ASSERT_TRUE(main().runUntil([&] { return run->done.load(); }, std::chrono::seconds(120)));
    sender_.join();
    EXPECT_EQ(run->output.substr(0, 5), "succ\n") << run->output;
    EXPECT_TRUE(WIFEXITED(run->status) && WEXITSTATUS(run->status) == 0);

    // Delivery: one call with one message, on the main loop.
    ASSERT_TRUE(
        main().runUntil([&] { return !listener_->batches.empty(); }, std::chrono::seconds(30)))
        << Relayed();
    Settle();
    ASSERT_EQ(listener_->batches.size(), 1u);
    ASSERT_EQ(listener_->batches[0].size(), 1u);
    EXPECT_TRUE(listener_->on_main);
    VixMessagePtr msg = listener_->batches[0][0];
    auto text = std::dynamic_pointer_cast<VixTextElem>(msg->getElem(0));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text, kCommand);
    EXPECT_EQ(msg->sender(), "tch_b");
    std::optional<VixUserProfile> profile = msg->GetSenderProfile();
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->identifier, "tch_b");
    EXPECT_EQ(profile->nickname, "tch_b");
    if (polling) {
      EXPECT_TRUE(service_.messaging().acks().empty()) << "the class is polled, not pushed";
      // The service pushes the polled command as well: still one call.
      ASSERT_TRUE(service_.messaging().PushLastPolled(kClass, "stu_a"));
      ASSERT_TRUE(main().runUntil([&] { return service_.messaging().acks().size() == 1; },
                                  std::chrono::seconds(30)));
      Settle();
      EXPECT_EQ(Delivered().size(), 1u) << "the pushed copy of a polled command was delivered";
    }

    // No repeats: logged out, in again and rejoined, the student gets the command once more
    // and no listener hears of it.
    const size_t pollsBefore = service_.messaging().polls().size();
    ASSERT_NO_FATAL_FAILURE(Relogin());
    ASSERT_NO_FATAL_FAILURE(JoinClass(true));
    if (polling) {
      // The login's group list hands the class's key to the core again: the loop starts over at
      // cursor 0 and gets the stored command again.
      ASSERT_TRUE(main().runUntil(
          [&] {
            auto polls = service_.messaging().polls();
            return polls.size() >= pollsBefore + 2 && polls[pollsBefore].cursor == 0 &&
                   polls.back().cursor == 1;
          },
          std::chrono::seconds(30)));
    } else {
      const size_t acks = service_.messaging().acks().size();
      ASSERT_TRUE(service_.messaging().RedeliverLast("stu_a"));
      ASSERT_TRUE(main().runUntil([&] { return service_.messaging().acks().size() > acks; },
                                  std::chrono::seconds(30)));
    }
    Settle();
    EXPECT_EQ(Delivered().size(), 1u) << "the repeated command reached the listener";

    // Forgery: the identifier text says "tch_b", the relaying member is "stu_c"; then a relay
    // from a tiny id nobody in the directory has.
    service_.messaging().ForgeNextIdentifier("tch_b");
    ASSERT_TRUE(service_.messaging().SendGroupText(kClass, "stu_c", "forged"));
    ASSERT_TRUE(main().runUntil([&] { return Delivered().size() >= 2; }, std::chrono::seconds(30)));
    service_.messaging().ForgeNextIdentifier("tch_b");
    ASSERT_TRUE(service_.messaging().SendGroupTextFromTinyId(kClass, 7779999, "forged again"));
    ASSERT_TRUE(main().runUntil([&] { return Delivered().size() >= 3; }, std::chrono::seconds(30)));
    const struct {
      size_t index;
      const char* text;
      const char* sender;
    } forgeries[] = {{1, "forged", "stu_c"}, {2, "forged again", ""}};
    for (const auto& row : forgeries) {
      SCOPED_TRACE(row.text);
      VixMessagePtr forged = Delivered()[row.index];
      auto forgedText = std::dynamic_pointer_cast<VixTextElem>(forged->getElem(0));
      ASSERT_TRUE(forgedText);
      EXPECT_EQ(forgedText->text, row.text);
      EXPECT_EQ(forged->sender(), row.sender);
      if (auto p = forged->GetSenderProfile()) {
        EXPECT_EQ(p->identifier, row.sender);
        EXPECT_NE(p->nickname, "tch_b");
      }
      if (auto p = forged->GetSenderGroupMemberProfile()) {
        EXPECT_NE(p->member, "tch_b");
        EXPECT_NE(p->nameCard, "tch_b");
      }
    }

    // The student's reply reaches the class with the next seq.
    const uint32_t next = service_.groups().group(kClass)->latestMsgSeq;
    std::shared_ptr<VixConversation> conversation =
        VixManager::sharedInstance().getConversation(2, std::string(kClass));
    ASSERT_TRUE(conversation);
    auto reply = std::make_shared<VixMessage>();
    VixTextElem elem;
    elem.text = "LiveCommand_ImReady__3";
    ASSERT_EQ(reply->addElem(&elem), 0);
    std::atomic<int> answers{0};
    int32_t code = -1;
    ASSERT_EQ(conversation->sendMessage(
                  reply, [&] { ++answers, code = 0; },
                  [&](int32_t c, const std::string&) { ++answers, code = c; }),
              0);
    ASSERT_TRUE(main().runUntil([&] { return answers == 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(reply->seq(), next);
    EXPECT_EQ(service_.groups().group(kClass)->latestMsgSeq, next + 1);
    if (polling) {
      EXPECT_EQ(service_.messaging().queuedForPolling(kClass), 4u);
    }
    Settle();
    for (const VixMessagePtr& m : Delivered()) {
      auto t = std::dynamic_pointer_cast<VixTextElem>(m->getElem(0));
      EXPECT_FALSE(t && t->text == kCommand && m != msg) << "the command came twice";
    }
  }

  fs::path home_;
  peer::sso::LoopbackSsoService service_;
  std::shared_ptr<LiveCommandListener> listener_ = std::make_shared<LiveCommandListener>();
  std::thread sender_;
};

TEST_F(LiveCommandE2E, ByPush) { ClassCommandRoad(false); }

TEST_F(LiveCommandE2E, ByLongPolling) { ClassCommandRoad(true); }

// What the class said before the join reaches the listener marked as the join's history (the
// first poll's answer); what is said after the join comes unmarked.
TEST_F(LiveCommandE2E, TheClassesPastComesMarkedAsTheJoinsHistory) {
  OpenClass("LPK-1234");
  ASSERT_TRUE(service_.messaging().SendGroupText(kClass, "stu_c", "LiveCommand_ClassIsOver"));
  JoinClass();
  ASSERT_TRUE(
      main().runUntil([&] { return !listener_->batches.empty(); }, std::chrono::seconds(30)))
      << Relayed();
  ASSERT_TRUE(main().runUntil([&] { return service_.messaging().parkedPolls() >= 1; },
                              std::chrono::seconds(30)));
  ASSERT_TRUE(service_.messaging().SendGroupText(kClass, "stu_c", "LiveCommand_OpenMic"));
  ASSERT_TRUE(main().runUntil([&] { return Delivered().size() >= 2; }, std::chrono::seconds(30)))
      << Relayed();
  Settle();
  std::vector<std::pair<std::string, bool>> got;
  for (const VixMessagePtr& m : Delivered()) {
    auto t = std::dynamic_pointer_cast<VixTextElem>(m->getElem(0));
    got.emplace_back(t ? t->text : "", m->isJoinHistory());
  }
  EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{{"LiveCommand_ClassIsOver", true},
                                                            {"LiveCommand_OpenMic", false}}));
}

// Listeners set after the login (a live window's, set when it joins its class) hear the class's
// next polled message, whichever setter installed them, and one removed hears no more.
TEST_F(LiveCommandE2E, ListenersSetAfterLoginHearThePolledClass) {
  OpenClass("LPK-1234");
  JoinClass();
  ASSERT_TRUE(main().runUntil([&] { return service_.messaging().parkedPolls() >= 1; },
                              std::chrono::seconds(30)));
  auto set = std::make_shared<LiveCommandListener>();
  auto added = std::make_shared<LiveCommandListener>();
  VixManager::sharedInstance().setMessageListener(set);
  VixManager::sharedInstance().addMessageListener(added);
  ASSERT_TRUE(service_.messaging().SendGroupText(kClass, "stu_c", "LiveCommand_OpenMic"));
  ASSERT_TRUE(
      main().runUntil([&] { return !listener_->batches.empty(); }, std::chrono::seconds(30)))
      << Relayed();
  Settle();
  EXPECT_EQ(set->batches.size(), 1u);
  EXPECT_EQ(added->batches.size(), 1u);

  VixManager::sharedInstance().removeMessageListener(added);
  ASSERT_TRUE(service_.messaging().SendGroupText(kClass, "stu_c", "LiveCommand_CloseMic"));
  ASSERT_TRUE(
      main().runUntil([&] { return listener_->batches.size() >= 2; }, std::chrono::seconds(30)))
      << Relayed();
  Settle();
  EXPECT_EQ(set->batches.size(), 2u);
  EXPECT_EQ(added->batches.size(), 1u);
}

}  // namespace
}  // namespace orlet
