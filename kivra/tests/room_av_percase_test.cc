// The audio/video half of a room over the audio/video SDK fake: the entry parameters, entry
// results and the automatic camera, switch, exit, role change, member events and a dropped
// room, and one answer per request when requests overlap. One process per case.
#include "av/client/SorelParams.h"
#include "kivra/KivraFrameDispatcher.h"
#include "kivra/KivraRoomAVManager.h"
#include "kivra/KivraRoomManager.h"
#include "kivra/KivraRoomOption.h"
#include "kivra/tests/support/KivraRoomFixture.h"

namespace kivra {
namespace {

class AvMembers final : public KivraMemStatusListener {
 public:
  void onEndpointsUpdateInfo(
      int64_t eventId,
      const std::vector<std::shared_ptr<morvane::av::SorelEndpoint>>& list) override {
    std::string ids;
    for (const auto& e : list) ids += e->identifier().value_or("") + ",";
    events.push_back(std::to_string(eventId) + ":" + ids);
  }
  std::vector<std::string> events;
};

class AvDisconnects final : public KivraRoomDisconnectListener {
 public:
  void onRoomDisconnect(int32_t code) override { codes.push_back(code); }
  std::vector<int32_t> codes;
};

class KivraRoomAVTest : public testing::KivraRoomFixture {
 protected:
  static KivraRoomAVManager& av() { return KivraRoomAVManager::getInstance(); }
  testing::Answer enter(int32_t room, std::shared_ptr<KivraRoomOption> o) {
    testing::Answer a;
    av().enterAvRoom(room, std::move(o), a.succBlock(), a.failBlock());
    EXPECT_EQ(a.answers(), 0) << "answered before the call returned";
    EXPECT_TRUE(a.wait());
    EXPECT_TRUE(a.once());
    return a;
  }
  // `second`, sent while `first` waited, refused at once with `text`; then `first` answered
  // once, with success (the SDK's result for it).
  void ExpectRefusedThenFirstSucceeds(testing::Answer& first, const testing::Answer& second,
                                      const std::string& text) {
    ASSERT_TRUE(second.failedOnceWith("ZURUV", 1002, text)) << "refused at once: " << second.said();
    EXPECT_EQ(first.answers(), 0);
    ASSERT_TRUE(first.wait());
    main().runPending();
    EXPECT_TRUE(first.succeededOnce()) << first.said();
    EXPECT_EQ(second.answers(), 1);
  }
  static std::shared_ptr<KivraRoomOption> noCamera() {
    auto o = KivraRoomOption::defaultHostLiveOption();
    o->avOption->autoCamera = false;
    return o;
  }
  // The calls that are not delegate registrations.
  std::vector<std::string> deviceAndRoomCalls() const {
    std::vector<std::string> out;
    for (const auto& name : sorel_->callNames())
      if (name.rfind("set", 0) != 0) out.push_back(name);
    return out;
  }
  std::string lastCameraArgs() const {
    std::string args;
    for (const auto& c : sorel_->calls())
      if (c.name == "enableCamera") args = c.args;
    return args;
  }
  bool released() {
    return av().option() == nullptr && av().getRelationId() == 0 && !av().hasMapsForTesting() &&
           !av().hasFrameDispatcherForTesting() && !av().getCurCameraState() &&
           sorel_->localVideo == nullptr && sorel_->remoteVideo == nullptr;
  }
};

TEST_F(KivraRoomAVTest, EnterParameters) {
  auto o = KivraRoomOption::defaultHostLiveOption();
  o->controlRole = "SDefault";
  o->avOption->authBits = 190;
  o->avOption->authBuffer = std::vector<uint8_t>{1, 2, 3};
  o->avOption->autoHdAudio = true;
  struct Row {
    std::optional<std::string> hostID;
    bool createRoom;
  };
  for (const Row& r : {Row{std::nullopt, false}, Row{"", false}, Row{"x", true}}) {
    o->rtOption->hostID = r.hostID;
    auto p = KivraRoomAVManager::createRoomParam(1234, o);
    EXPECT_EQ(p->createRoom, r.createRoom) << r.hostID.value_or("(nil)");
    EXPECT_EQ(p->relationId, 1234u);
    EXPECT_EQ(p->audioCategory, 1);
    EXPECT_EQ(p->authBits, 190u);
    EXPECT_EQ(p->controlRole, "SDefault");
    EXPECT_EQ(p->videoRecvMode, 1);
    EXPECT_EQ(p->screenRecvMode, 1);
    EXPECT_TRUE(p->enableMic);
    EXPECT_TRUE(p->enableSpeaker);
    EXPECT_TRUE(p->enableHdAudio);
    EXPECT_FALSE(p->authBuffer.has_value()) << "the option's buffer is not passed on";
    EXPECT_FALSE(p->enableMultiRequestIplist);
    EXPECT_TRUE(p->enableHwEnc);
    EXPECT_TRUE(p->enableHwDec);
  }
}

TEST_F(KivraRoomAVTest, RefusedEntriesAnswerAndCleanUp) {
  struct Row {
    int32_t code;
    const char* text;
  };
  const Row rows[] = {
      {1101, "AVContext did not start"}, {1003, "just in the state"}, {1004, "invalid argument"}};
  for (const Row& r : rows) {
    sorel_->script.enterCode = r.code;
    sorel_->script.enterText = r.text;
    testing::Answer a = enter(1234, noCamera());
    EXPECT_EQ(a.module, "ZURUV") << r.code;
    EXPECT_EQ(a.code, r.code);
    EXPECT_EQ(a.text, r.text);
    EXPECT_EQ(reports_.eventsOf(10014).back(), (testing::ReportedEvent{10014, r.code, r.text}));
    ASSERT_FALSE(reports_.dausOf(1101).empty());
    EXPECT_EQ(reports_.dausOf(1101).back().errCode, r.code);
    EXPECT_EQ(reports_.dausOf(1101).back().errInfo, r.text);
    EXPECT_TRUE(released()) << r.code;
  }
}

TEST_F(KivraRoomAVTest, EntryWithoutAutomaticCamera) {
  auto o = noCamera();
  o->avOption->autoMic = false;
  testing::Answer a = enter(1234, o);
  EXPECT_EQ(a.succ, 1);
  EXPECT_EQ(sorel_->count("enableCamera"), 0);
  EXPECT_FALSE(av().getCurCameraState());
  EXPECT_FALSE(av().getCurMicState());
  EXPECT_TRUE(av().getCurSpeakerState());
  EXPECT_EQ(av().getRelationId(), 1234);
  EXPECT_TRUE(av().frameDispatcher().isStartRender());
  EXPECT_NE(sorel_->localVideo, nullptr);
  EXPECT_NE(sorel_->remoteVideo, nullptr);
  EXPECT_NE(sorel_->screenVideo, nullptr);
  EXPECT_NE(sorel_->mediaVideo, nullptr);
  EXPECT_NE(sorel_->localScreenVideo, nullptr);
  EXPECT_EQ(reports_.eventsOf(10014), (std::vector<testing::ReportedEvent>{{10014, 0, ""}}));
  EXPECT_EQ(reports_.dausOf(1101).size(), 1u);

  // A switch keeps the maps and the devices.
  testing::Answer s;
  av().switchAvRoom(1300, nullptr, s.succBlock(), s.failBlock());
  ASSERT_TRUE(s.wait());
  EXPECT_TRUE(s.once());
  EXPECT_EQ(s.succ, 1);
  EXPECT_TRUE(av().hasMapsForTesting());
  EXPECT_EQ(av().getRelationId(), 1300);
  EXPECT_TRUE(av().getCurSpeakerState());
  sorel_->script.switchCode = 1002;
  sorel_->script.switchText = "exclusive operation";
  testing::Answer f;
  av().switchAvRoom(1301, nullptr, f.succBlock(), f.failBlock());
  ASSERT_TRUE(f.wait());
  EXPECT_EQ(f.module, "ZURUV");
  EXPECT_EQ(f.code, 1002);
  EXPECT_TRUE(av().hasMapsForTesting());
}

TEST_F(KivraRoomAVTest, AutomaticCamera) {
  // 1003 from the camera counts as success.
  sorel_->script.cameraResult = 1003;
  testing::Answer ok = enter(1234, KivraRoomOption::defaultHostLiveOption());
  EXPECT_EQ(ok.succ, 1);
  EXPECT_TRUE(av().getCurCameraState());
  EXPECT_EQ(reports_.dausOf(1102).size(), 1u);

  // Exit always succeeds, closes the camera and leaves the SDK room even when it complains.
  sorel_->script.exitResult = 1101;
  testing::Answer out;
  av().exitAVRoom(out.succBlock(), out.failBlock());
  EXPECT_TRUE(out.once());
  EXPECT_EQ(out.succ, 1);
  EXPECT_TRUE(released());
  EXPECT_EQ(deviceAndRoomCalls().back(), "exitRoom");
  EXPECT_EQ(sorel_->count("enableCamera"), 2);

  // The camera failing after a successful entry: the SDK room is left before the camera's
  // failure is delivered, and the manager is released.
  sorel_->script.cameraResult = 1201;
  std::vector<std::string> namesAtFailure;
  testing::Answer failed;
  av().enterAvRoom(1234, KivraRoomOption::defaultHostLiveOption(), failed.succBlock(),
                   [&](const std::string& m, int32_t c, const std::string& t) {
                     namesAtFailure = deviceAndRoomCalls();
                     failed.failBlock()(m, c, t);
                   });
  ASSERT_TRUE(failed.wait());
  EXPECT_TRUE(failed.once());
  EXPECT_EQ(failed.module, "ZURUV");
  EXPECT_EQ(failed.code, 1201);
  EXPECT_EQ(failed.text, "");
  ASSERT_GE(namesAtFailure.size(), 2u);
  EXPECT_EQ(namesAtFailure[namesAtFailure.size() - 2], "enableCamera");
  EXPECT_EQ(namesAtFailure.back(), "exitRoom");
  EXPECT_TRUE(released());
  EXPECT_EQ(reports_.dausOf(1102).back().errInfo, "enable camera fail|enable:1");

  // An immediate refusal of the camera is its result.
  sorel_->script.cameraImmediate = 1002;
  testing::Answer refused = enter(1234, KivraRoomOption::defaultHostLiveOption());
  EXPECT_EQ(refused.code, 1002);
  EXPECT_TRUE(released());

  // Without a video controller the camera's own 8005.
  sorel_->script.cameraImmediate = 0;
  sorel_->script.noVideoCtrl = true;
  testing::Answer noVideo = enter(1234, KivraRoomOption::defaultHostLiveOption());
  EXPECT_EQ(noVideo.module, "KivraSDK");
  EXPECT_EQ(noVideo.code, 8005);
  EXPECT_EQ(noVideo.text, "context or videoCtl is nil");
  EXPECT_TRUE(released());
}

TEST_F(KivraRoomAVTest, MemberEventsAndRoles) {
  auto o = noCamera();
  auto members = std::make_shared<AvMembers>();
  o->memberStatusListener = members;
  ASSERT_EQ(enter(1234, o).succ, 1);
  sorel_->memberEvent(3, {"bob", "carol"});
  sorel_->memberEvent(4, {"bob"});
  EXPECT_EQ(members->events, (std::vector<std::string>{"3:bob,carol,", "4:bob,"}));
  EXPECT_NE(logText().find("[DEV][D][KivraRoomAVManager->OnEndpointsUpdateInfo:][endpoints]"
                           "[evenId:3|identifier:carol]"),
            std::string::npos);

  // An empty role is refused at once.
  testing::Answer none;
  av().changeRole(std::string(), none.succBlock(), none.failBlock());
  EXPECT_TRUE(none.once());
  EXPECT_EQ(none.module, "ZURUV");
  EXPECT_EQ(none.code, 8021);
  EXPECT_EQ(none.text, "role is nil");
  testing::Answer nil;
  av().changeRole(std::nullopt, nil.succBlock(), nil.failBlock());
  EXPECT_EQ(nil.text, "role is nil");

  testing::Answer changed;
  av().changeRole(std::string("LiveGuest"), changed.succBlock(), changed.failBlock());
  ASSERT_TRUE(changed.wait());
  EXPECT_TRUE(changed.once());
  EXPECT_EQ(changed.succ, 1);
  sorel_->script.roleResult = 1201;
  sorel_->script.roleText = "role failed";
  testing::Answer refused;
  av().changeRole(std::string("LiveGuest"), refused.succBlock(), refused.failBlock());
  ASSERT_TRUE(refused.wait());
  EXPECT_EQ(refused.module, "ZURUV");
  EXPECT_EQ(refused.code, 1201);
  EXPECT_EQ(refused.text, "role failed");
}

TEST_F(KivraRoomAVTest, DisconnectWithAndWithoutListener) {
  login();
  testing::Answer joined;
  KivraRoomManager::getInstance().joinRoom(1234, noCamera(), joined.succBlock(),
                                           joined.failBlock());
  ASSERT_TRUE(joined.wait());
  ASSERT_EQ(joined.succ, 1);
  sorel_->disconnect(1201, "network lost");
  EXPECT_NE(
      logText().find("[KivraRoomAVManager->OnRoomDisconnect:][not set roomDisconnectListener]"),
      std::string::npos);
  EXPECT_NE(logText().find("[KivraRoomManager->roomDiscconnect][start exit im group]"),
            std::string::npos);
  EXPECT_TRUE(released());
  EXPECT_EQ(KivraRoomManager::getInstance().getRoomId(), 0);
  main().runPending();
  EXPECT_EQ(groups_.ops(), (std::vector<std::string>{"join 1234", "quit 1234"}));

  // With a listener, and the camera on: closed without waiting, listener told the code.
  auto o = KivraRoomOption::defaultHostLiveOption();
  auto listener = std::make_shared<AvDisconnects>();
  o->roomDisconnectListener = listener;
  ASSERT_EQ(enter(1234, o).succ, 1);
  const int cameraCalls = sorel_->count("enableCamera");
  sorel_->disconnect(1202, "kicked");
  EXPECT_EQ(listener->codes, (std::vector<int32_t>{1202}));
  EXPECT_EQ(sorel_->count("enableCamera"), cameraCalls + 1);
  EXPECT_EQ(lastCameraArgs(), "0,0");
  EXPECT_TRUE(released());
}

TEST_F(KivraRoomAVTest, RoomLostWhileTheEntrysCameraStarts) {
  // The room drops after the SDK entered it and before the automatic camera answered. The join
  // is answered once with the loss, the join queued behind it is served, and the camera's late
  // answer (whatever it is) changes nothing of the room that join entered.
  login();
  KivraRoomManager& rooms = KivraRoomManager::getInstance();
  struct Row {
    const char* name;
    int32_t lateCamera;
  };
  for (const Row& r : {Row{"late success", 0}, Row{"late failure", 1201}}) {
    SCOPED_TRACE(r.name);
    sorel_->script.holdCamera = true;
    auto o = KivraRoomOption::defaultHostLiveOption();
    auto listener = std::make_shared<AvDisconnects>();
    o->roomDisconnectListener = listener;
    testing::Answer first;
    rooms.joinRoom(1234, o, first.succBlock(), first.failBlock());
    ASSERT_TRUE(
        main().runUntil([&] { return !sorel_->heldCamera.empty(); }, std::chrono::seconds(30)));
    testing::Answer second;
    rooms.joinRoom(1235, noCamera(), second.succBlock(), second.failBlock());
    const int exits = sorel_->count("exitRoom");

    sorel_->disconnect(1005, "waiting timeout, please check your network");
    ASSERT_TRUE(first.wait());
    EXPECT_TRUE(first.once());
    EXPECT_EQ(first.module, "ZURUV");
    EXPECT_EQ(first.code, 1005);
    EXPECT_EQ(first.text, "waiting timeout, please check your network");
    EXPECT_EQ(listener->codes, (std::vector<int32_t>{1005}));
    ASSERT_TRUE(second.wait());
    EXPECT_TRUE(second.succeededOnce()) << second.said();

    sorel_->script.holdCamera = false;
    sorel_->releaseCamera(r.lateCamera);
    main().runPending();
    EXPECT_EQ(first.answers(), 1);
    EXPECT_EQ(second.answers(), 1);
    EXPECT_EQ(sorel_->count("exitRoom"), exits);
    EXPECT_EQ(rooms.getRoomId(), 1235);
    EXPECT_EQ(av().getRelationId(), 1235);
    EXPECT_FALSE(av().getCurCameraState());
    EXPECT_NE(sorel_->remoteVideo, nullptr);
    EXPECT_TRUE(av().hasMapsForTesting());

    testing::Answer out;
    rooms.quitRoom(out.succBlock(), out.failBlock());
    ASSERT_TRUE(out.wait());
  }
}

TEST_F(KivraRoomAVTest, ReleaseAnswersWhatTheRoomStillOwes) {
  // A role change waiting for the room when the room is left: it is answered by the exit, once,
  // and the room's late answer is not delivered a second time.
  ASSERT_EQ(enter(1234, noCamera()).succ, 1);
  testing::Answer role;
  av().changeRole(std::string("LiveGuest"), role.succBlock(), role.failBlock());
  testing::Answer out;
  av().exitAVRoom(out.succBlock(), out.failBlock());
  EXPECT_TRUE(role.once());
  EXPECT_EQ(role.module, "ZURUV");
  EXPECT_EQ(role.code, 1201);
  EXPECT_EQ(role.text, "room not exist");
  main().runPending();
  EXPECT_EQ(role.answers(), 1);
  EXPECT_EQ(out.succ, 1);

  // A lost room answers it with the loss.
  ASSERT_EQ(enter(1234, noCamera()).succ, 1);
  testing::Answer lost;
  av().changeRole(std::string("LiveGuest"), lost.succBlock(), lost.failBlock());
  sorel_->disconnect(10003, "server response error");
  EXPECT_TRUE(lost.once());
  EXPECT_EQ(lost.code, 10003);
  EXPECT_EQ(lost.text, "server response error");
  main().runPending();
  EXPECT_EQ(lost.answers(), 1);
}

TEST_F(KivraRoomAVTest, ARoleChangeAnswersItsOwnCallerOnce) {
  // A second change while the first waits: the SDK's room would refuse it and carry out the
  // first, so the facade refuses it at once and the first caller hears the first's real result.
  ASSERT_EQ(enter(1234, noCamera()).succ, 1);
  testing::Answer first;
  av().changeRole(std::string("LiveGuest"), first.succBlock(), first.failBlock());
  testing::Answer second;
  av().changeRole(std::string("LiveMaster"), second.succBlock(), second.failBlock());
  ASSERT_NO_FATAL_FAILURE(
      ExpectRefusedThenFirstSucceeds(first, second, "a role change is already running"));
  EXPECT_EQ(sorel_->count("ChangeAVControlRole"), 1) << "the refused change never reached the SDK";

  // Each SDK result reaches only the change that asked for it: a change after the first was
  // answered gets its own result.
  sorel_->script.roleResult = 1201;
  sorel_->script.roleText = "role failed";
  testing::Answer third;
  av().changeRole(std::string("LiveMaster"), third.succBlock(), third.failBlock());
  ASSERT_TRUE(third.wait());
  main().runPending();
  EXPECT_TRUE(third.once());
  EXPECT_EQ(third.code, 1201);
  EXPECT_EQ(third.text, "role failed");
  EXPECT_EQ(first.answers(), 1);
}

TEST_F(KivraRoomAVTest, AnEntrysResultReachesOnlyThatEntry) {
  // A newer entry while one waits is refused at once, and the waiting one hears its own result
  // (a success), the SDK in the room it entered. After a lost room the first entry's late result
  // (a success) is dropped, and a newer entry gets its own result (a refusal).
  struct Row {
    const char* name;
    bool roomLostFirst;  // else the newer entry comes while the first waits
  };
  for (const Row& r : {Row{"after a lost room", true}, Row{"while a first entry waits", false}}) {
    SCOPED_TRACE(r.name);
    sorel_->script.enterCode = 0;
    const int entries = sorel_->count("enterRoom");
    testing::Answer first;
    av().enterAvRoom(1234, noCamera(), first.succBlock(), first.failBlock());
    if (r.roomLostFirst) {
      sorel_->disconnect(1005, "waiting timeout, please check your network");
      ASSERT_TRUE(first.once());
      EXPECT_EQ(first.code, 1005);
    }
    sorel_->script.enterCode = 1101;
    sorel_->script.enterText = "AVContext did not start";
    testing::Answer second;
    av().enterAvRoom(1235, noCamera(), second.succBlock(), second.failBlock());
    if (!r.roomLostFirst) {
      ASSERT_NO_FATAL_FAILURE(
          ExpectRefusedThenFirstSucceeds(first, second, "a room entry is already running"));
      EXPECT_EQ(sorel_->count("enterRoom"), entries + 1)
          << "the refused entry never reached the SDK";
      EXPECT_EQ(av().getRelationId(), 1234);
      EXPECT_TRUE(av().hasMapsForTesting()) << "the facade is in the room the SDK entered";
      testing::Answer out;
      av().exitAVRoom(out.succBlock(), out.failBlock());
      ASSERT_TRUE(out.wait());
      main().runPending();
      continue;
    }
    ASSERT_TRUE(second.wait());
    main().runPending();
    EXPECT_EQ(first.answers(), 1);
    EXPECT_TRUE(second.once());
    EXPECT_EQ(second.code, 1101);
    EXPECT_EQ(second.text, "AVContext did not start");
    EXPECT_TRUE(released());
    EXPECT_NE(logText().find("OnEnterRoomComplete:][entry not waiting, ignored]"),
              std::string::npos);
    sorel_->inRoom = false;
  }
}

TEST_F(KivraRoomAVTest, ASecondSwitchWhileOneWaitsIsRefused) {
  ASSERT_EQ(enter(1234, noCamera()).succ, 1);
  testing::Answer first;
  av().switchAvRoom(1235, nullptr, first.succBlock(), first.failBlock());
  testing::Answer second;
  av().switchAvRoom(1236, nullptr, second.succBlock(), second.failBlock());
  EXPECT_TRUE(second.once());
  EXPECT_EQ(second.module, "ZURUV");
  EXPECT_EQ(second.code, 1002);
  EXPECT_EQ(second.text, "a room switch is already running");
  ASSERT_TRUE(first.wait());
  main().runPending();
  EXPECT_TRUE(first.once());
  EXPECT_EQ(first.succ, 1);
  EXPECT_EQ(second.answers(), 1);
  EXPECT_EQ(sorel_->count("switchRoom"), 1);
  EXPECT_EQ(av().getRelationId(), 1235);
}

}  // namespace
}  // namespace kivra
