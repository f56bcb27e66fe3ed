// The message road over real sockets, one process per case: a real login over the loopback
// messaging service with the core's own parts, a group text sent by the send task reaching the
// service's group send command, a picture uploaded to the transfer service before the message
// carrying its address goes out, and a class group joined with a long-polling key whose teacher
// message arrives by polling.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "imcore/src/callbacks.h"
#include "imcore/src/ctx.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/messages/msg.h"
#include "imcore/src/messages/msg_manager.h"
#include "imcore/src/messages/session.h"
#include "imcore/src/tests/support/fake_parts.h"
#include "imcore/third_party/falmo/config/FalmoSettings.h"
#include "orlet/VixClassRegistry.h"
#include "orlet/VixGroupManager.h"
#include "orlet/VixListeners.h"
#include "orlet/VixManager.h"
#include "orlet/tests/support/LoopbackLogin.h"
#include "orlet/tests/support/LoopbackRoad.h"
#include "orlet/tests/support/RemoveTree.h"
#include "platform/MainLoop.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "tests/peer/falmo/FalmoServer.h"
#include "tests/peer/sso/LoopbackSsoService.h"

namespace orlet {
namespace {

namespace fs = std::filesystem;

// Drives the real client and core against peers in the same process, and checks both what the
// client sees and which requests the service recorded. The fixture prepares an empty home
// directory, points the access layer at the service and logs in; each test then joins the class
// before a message moves. Outgoing messages pass through SendToClass, whose recorder leaves the
// answer in a shared RoadSendOutcome, while incoming ones reach RoadMessageListener. Callbacks are
// expected on the main loop, so waits run that loop with a time limit instead of blocking.
class RoadMessageListener final : public VixMessageListener {
 public:
  // One call off the main thread keeps on_main false for good, whatever follows. Messages are
  // counted, not calls, so a batch of two adds 2.
  void onNewMessage(const std::vector<VixMessagePtr>& msgs) override {
    on_main = on_main && platform::MainLoop::instance().isMainThread();
    count += static_cast<int>(msgs.size());
  }
  int count = 0;
  bool on_main = true;
};

// Shared with the test because the recorder is gone once it has answered. The fields are atomic
// since an answer could come on another thread, which is just what on_main is there to show.
struct RoadSendOutcome {
  std::atomic<int> calls{0};
  std::atomic<bool> on_main{true};
  std::atomic<int32_t> code{0};
};

// Has to be created with new and answered once, by Done or by Fail, because it deletes itself on
// that answer.
class RoadSendRecorder final : public imcore::ISendMsg {
 public:
  explicit RoadSendRecorder(std::shared_ptr<RoadSendOutcome> out) : out_(std::move(out)) {}
  void Done() override { Record(0); }
  void Fail(int32_t code, const std::string&) override { Record(code); }

 private:
  void Record(int32_t code) {
    // Code and thread flag are stored before the count rises: SendToClass waits for the count and
    // may read the others straight after.
    out_->code = code;
    if (!platform::MainLoop::instance().isMainThread()) out_->on_main = false;
    ++out_->calls;
    // Must stay last, as no member may be touched after it.
    delete this;
  }
  std::shared_ptr<RoadSendOutcome> out_;
};

class MsgRoadE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process ID keeps cases that run side by side apart; the removal clears what an earlier
    // process with the same ID may have left.
    home_ = fs::temp_directory_path() / ("orlet_msg_road_" + std::to_string(::getpid()));
    orlet::test::removeTree(home_);
    setenv("LANTREL_HOME", home_.c_str(), 1);
    // Makes the test's own thread the main one, against which the on_main checks are made.
    main().setMainThread();
    ASSERT_TRUE(service_.ok());
    testing::pointAccessLayerAt(service_.port());
    imcore::testing::InstallFakeParts(false);
    registerOrletStartup();  // the core's own parts after the fakes: real managers and tasks
    VixManager& m = VixManager::sharedInstance();
    m.initLogSettings(false, (home_ / "logs").string() + "/");
    ASSERT_EQ(m.initSdk(1400000001, "36862"), 0);
    // Added before the login, so that no message arriving with it can be missed.
    m.addMessageListener(listener_);
    testing::loginThrough(service_, "10086", service_.userSigOf("10086"));
  }
  void TearDown() override {
    // A poll can still be waiting at the service when a test ends, as in the polling case. Polling
    // is stopped first, and what that leaves on the main loop is run before the case is taken
    // down.
    service_.messaging().StopPolling();
    main().runPending();
    testing::endLoopbackCase(home_);
  }
  static platform::MainLoop& main() { return platform::MainLoop::instance(); }

  // Creates and joins the class group "1234" through the client's group manager.
  void JoinClass() {
    std::shared_ptr<VixGroupManager> groups = VixGroupManager::sharedInstance();
    std::atomic<int> answers{0};
    // A failure also raises answers, so the wait ends at once and not after 30 seconds; this
    // second count then tells failure from success.
    std::atomic<int> failures{0};
    groups->CreateGroup(
        std::string("AVChatRoom"), std::nullopt, std::string("1234"), std::string("1234"),
        [&](const std::string&) { ++answers; },
        [&](int32_t, const std::string&) { ++answers, ++failures; });
    ASSERT_TRUE(main().runUntil([&] { return answers == 1; }, std::chrono::seconds(30)));
    groups->JoinGroup(
        std::string("1234"), std::nullopt, [&] { ++answers; },
        [&](int32_t, const std::string&) { ++answers, ++failures; });
    ASSERT_TRUE(main().runUntil([&] { return answers == 2; }, std::chrono::seconds(30)));
    ASSERT_EQ(failures, 0);
  }
  std::shared_ptr<imcore::MsgManager> Manager() {
    // Gives null when the installed manager is of another class, so callers check the result.
    return std::dynamic_pointer_cast<imcore::MsgManager>(
        imcore::IMCoreCtx::GetInstance().GetUserImp("10086")->GetMsgManager());
  }
  // Sends `msg` to the class group through the send task and waits (60 s at most) for its
  // answer.
  std::shared_ptr<RoadSendOutcome> SendToClass(const std::shared_ptr<imcore::MsgNode>& msg) {
    auto out = std::make_shared<RoadSendOutcome>();
    auto mm = Manager();
    EXPECT_TRUE(mm);
    // ASSERT cannot be used in a function that returns a value. The untouched outcome has calls at
    // 0, which fails the caller's check for 1.
    if (!mm) return out;
    imcore::SessionPtr s = mm->GetSession(2, "1234");
    // Joining does not have to have made a conversation, so one is created when none is found.
    if (!s) s = mm->NewSession(2, "1234");
    imcore::Session::SendMsg(s, msg, new RoadSendRecorder(out));
    EXPECT_TRUE(main().runUntil([&] { return out->calls.load() > 0; }, std::chrono::seconds(60)));
    // Runs work queued behind the answer before the test looks at the results.
    main().runPending();
    return out;
  }
  size_t Requests(const std::string& cmd) { return testing::of(service_.requests(), cmd).size(); }

  fs::path home_;
  peer::sso::LoopbackSsoService service_;
  std::shared_ptr<RoadMessageListener> listener_ = std::make_shared<RoadMessageListener>();
};

TEST_F(MsgRoadE2E, GroupTextSentByTheSendTaskGetsItsSeq) {
  JoinClass();
  auto cls = service_.groups().group("1234");
  ASSERT_TRUE(cls);
  // Read before the send, because it is the number the next message will get: if it is 1, the
  // message must get seq 1 and the group must then stand at 2.
  const uint32_t expected_seq = cls->latestMsgSeq;
  service_.messaging().SetTime(static_cast<uint32_t>(imcore::IMCoreCtx::GetInstance().GetTime()));

  auto msg = std::make_shared<imcore::MsgNode>();
  auto* e = msg->record().add_elems();
  e->set_type(1);
  e->mutable_text_elem()->set_text("LiveCommand_ImReady__3");
  std::shared_ptr<RoadSendOutcome> out = SendToClass(msg);
  EXPECT_EQ(out->calls, 1);
  EXPECT_EQ(out->code, 0);
  EXPECT_TRUE(out->on_main);
  EXPECT_EQ(Requests("group_open_svc.group_msg_send"), 1u);
  // The answer is written back to the node the caller still holds, so seq and status can be read
  // from msg itself.
  EXPECT_EQ(msg->record().seq(), expected_seq);
  EXPECT_EQ(msg->record().status(), 2);
  EXPECT_EQ(service_.groups().group("1234")->latestMsgSeq, expected_seq + 1);
}

TEST_F(MsgRoadE2E, PictureIsUploadedBeforeTheMessageCarryingItsAddress) {
  // The transfer service the key answer names; the engine holds no session before it.
  peer::im::MessagingPeer::TransferConfig transfer;
  // Key and ticket come from the same configuration that the service will hand out, so that both
  // sides agree. The port is known only once this server is up, which is why the server lists are
  // filled in afterwards.
  peer::falmo::FalmoServer falmo(transfer.key, transfer.ticket,
                                 openfalmo::FalmoSettings::Get().login_ticket);
  ASSERT_TRUE(falmo.ok());
  transfer.servers = {{"127.0.0.1", falmo.port()}};
  transfer.fileServers = transfer.servers;
  service_.messaging().SetTransferConfig(transfer);
  JoinClass();
  service_.messaging().SetTime(static_cast<uint32_t>(imcore::IMCoreCtx::GetInstance().GetTime()));

  const std::string picture = (home_ / "board.jpg").string();
  ASSERT_TRUE(platform::Paths::writeFileAtomically(picture, std::string(20000, 'b'), 0600));
  auto msg = std::make_shared<imcore::MsgNode>();
  auto* e = msg->record().add_elems();
  e->set_type(4);
  // Before the upload the element's data is the local path; the address appears later in
  // image_elem.
  e->set_data(picture);
  std::shared_ptr<RoadSendOutcome> out = SendToClass(msg);
  EXPECT_EQ(out->calls, 1);
  ASSERT_EQ(out->code, 0);

  // Keys first, the send last, the upload's address in the sent body.
  std::vector<std::string> order;
  // Login and group requests are recorded too, so they are filtered out. Comparing the whole list
  // also proves that each of the two commands was sent just once.
  for (const auto& r : service_.requests()) {
    if (r.command == "IMFALMO.GetKeyAndIp" || r.command == "group_open_svc.group_msg_send") {
      order.push_back(r.command);
    }
  }
  EXPECT_EQ(order,
            (std::vector<std::string>{"IMFALMO.GetKeyAndIp", "group_open_svc.group_msg_send"}));
  size_t picture_requests = 0;
  for (const auto& seen : falmo.seen())
    picture_requests += seen.head.comm.command == "IMFALMO.PicUp";
  EXPECT_GE(picture_requests, 1u);
  std::string url;
  {
    // The send path works on the same record, so the address is copied out under the node's lock.
    std::lock_guard<std::mutex> lock(msg->mutex());
    url = msg->record().elems(0).image_elem().orig_url();
  }
  EXPECT_EQ(url.rfind("http://127.0.0.1/falmo/", 0), 0u) << url;
  auto sends = testing::of(service_.requests(), "group_open_svc.group_msg_send");
  ASSERT_EQ(sends.size(), 1u);
  // Ties the two ends together: the address kept in the local record is the one that went out.
  EXPECT_NE(sends[0].body.find(url), std::string::npos);
  EXPECT_TRUE(falmo.errors().empty());
}

TEST_F(MsgRoadE2E, TeacherMessageOfAKeyedClassArrivesByPolling) {
  // Has to come before the join, whose answer carries the key.
  service_.groups().SetLongPollingKey("LPK-1234");
  JoinClass();
  // The join answer's key starts the loop, whose first poll waits at the service.
  ASSERT_TRUE(main().runUntil([&] { return service_.messaging().parkedPolls() == 1; },
                              std::chrono::seconds(30)));

  peer::group::GroupPeer& peer = service_.groups();
  peer.AddUser("teacher", 5550001);
  auto cls = peer.group("1234");
  ASSERT_TRUE(cls);
  cls->members[5550001] = {};
  // The edited group is stored back before the send, so that the teacher is a member by then.
  peer.PutGroup("1234", *cls);
  service_.messaging().SetTime(static_cast<uint32_t>(imcore::IMCoreCtx::GetInstance().GetTime()));
  ASSERT_TRUE(service_.messaging().SendGroupText("1234", "teacher", "LiveCommand_CloseCamera"));
  ASSERT_TRUE(main().runUntil([&] { return listener_->count >= 1; }, std::chrono::seconds(30)));
  // The next poll carries the answer's cursor and waits again.
  ASSERT_TRUE(main().runUntil(
      [&] {
        // A waiting poll alone could be the first one; the cursor of 1 shows that it was made
        // after the message was answered.
        auto polls = service_.messaging().polls();
        return service_.messaging().parkedPolls() == 1 && polls.back().cursor == 1;
      },
      std::chrono::seconds(30)));
  // Lets a second delivery that is already queued arrive, so that the count of 1 means something.
  main().runPending();
  EXPECT_EQ(listener_->count, 1);
  EXPECT_TRUE(listener_->on_main);
  // At least the poll that brought the message and the one now waiting.
  EXPECT_GE(Requests("group_open_long_polling_svc.get_msg"), 2u);
  EXPECT_TRUE(service_.messaging().acks().empty()) << "nothing was pushed";
  EXPECT_EQ(service_.messaging().polls().front().key, "LPK-1234");

  auto mm = Manager();
  ASSERT_TRUE(mm);
  imcore::SessionPtr session = mm->GetSession(2, "1234");
  ASSERT_TRUE(session);
  std::vector<imcore::MsgPtr> cached = session->GetCachedMsgs(5, nullptr);
  ASSERT_EQ(cached.size(), 1u);
  EXPECT_EQ(cached[0]->record().sender(), "teacher");
  EXPECT_EQ(cached[0]->record().elems(0).text_elem().text(), "LiveCommand_CloseCamera");
}

}  // namespace
}  // namespace orlet
