// The room manager's controls: forwarding to the audio/video and IM managers (over the
// audio/video SDK fake and a recording conversation port), the refusing link and switch calls,
// push streams and recordings with their state against the relay peer behind the real access
// layer. One process per case.
#include <gtest/gtest.h>

#include "av/client/SorelContext.h"
#include "kivra/KivraFrameDispatcher.h"
#include "kivra/KivraPorts.h"
#include "kivra/KivraRoomAVManager.h"
#include "kivra/KivraRoomIMManager.h"
#include "kivra/KivraRoomManager.h"
#include "kivra/KivraRoomOption.h"
#include "kivra/KivraSDK.h"
#include "kivra/tests/support/FakeSorel.h"
#include "kivra/tests/support/KivraTestKit.h"
#include "orlet/VixMessage.h"
#include "orlet/tests/support/AvRelayRoad.h"

namespace kivra {
namespace {

using peer::sso::CommOprPeer;

// Takes the room manager from login through forwarded calls, link calls, push streams and
// recordings, checking which block answers, with what code, and what state is left behind. SetUp
// puts in the fake SDK and the send port first and logs in last, so a case starts logged in but
// outside a room. Relay answers for pushes and recordings are scripted on relay_->commOpr() before
// the call that uses them. The managers are singletons, so a bound group id, an opened microphone
// or a scripted relay answer carries over to the later steps of the same case.
class KivraRoomControlsTest : public orlet::testing::AvRelayRoad {
 protected:
  void SetUp() override {
    AvRelayRoad::SetUp();
    KivraSDK::getInstance().setAppId(kSdkAppId);
    // Has to come before CreateContext below, so that the context is made through the fake;
    // TearDown takes the factory out again with setFactory(nullptr).
    sorel_ = testing::installFakeSorel();
    KivraSDK::getInstance().setAVContext(morvane::av::SorelContext::CreateContext());
    // Stands in for the real sender: it notes "type:receiver:mode", for example "1:bob:online",
    // and returns 0 for an accepted send. It has no failing path, so the failure block is left
    // unnamed. The lambda holds this and works only while the fixture lives.
    kivraPorts().sendMessage = [this](uint32_t type, const std::string& receiver,
                                      const std::shared_ptr<orlet::VixMessage>&, bool online,
                                      KivraPorts::Succ succ, KivraPorts::Fail) {
      sends_.push_back(std::to_string(type) + ":" + receiver + ":" +
                       (online ? "online" : "normal"));
      // Posted, not called here, so that the success arrives after the send has returned, on a
      // later turn of the main loop.
      platform::MainLoop::instance().post(succ);
      return 0;
    };
    login();
  }
  // Undoes SetUp in reverse: the context goes first, then the factory behind it, and the base
  // class with its relay last.
  void TearDown() override {
    KivraSDK::getInstance().setAVContext(nullptr);
    morvane::av::SorelContext::setFactory(nullptr);
    AvRelayRoad::TearDown();
  }
  static KivraRoomManager& rm() { return KivraRoomManager::getInstance(); }
  // Runs the loops until the answer came, then once more for anything late.
  void await(testing::Answer& a) {
    // The bound of 50 turns keeps a call that never answers from hanging the case; it returns with
    // answers() still 0 and the caller's once() check fails. Without the extra turn below, a
    // second answer could arrive too late for once() to notice it.
    for (int i = 0; i < 50 && a.answers() == 0; ++i) settle();
    settle();
  }
  std::shared_ptr<testing::FakeSorelState> sorel_;
  std::vector<std::string> sends_;
};

TEST_F(KivraRoomControlsTest, ForwardingReachesTheClientOnTheMainLoop) {
  // succ is the expected number of success answers, 1 or 0. module and code are compared only when
  // it is 0, so the rows that succeed leave them blank.
  struct Row {
    const char* name;
    std::function<void(testing::Answer&)> call;
    int succ;
    const char* module;
    int32_t code;
  };
  auto msg = std::make_shared<orlet::VixMessage>();
  // The group sends below take no receiver. They go to this bound id, which is why the port sees
  // "2:class-1:normal".
  ASSERT_EQ(rm().bindIMGroupId("class-1"), 0);
  // Row order matters: the sends are compared as one ordered list after the loop, and the device
  // rows leave the switches on for the state checks there.
  const Row rows[] = {
      {"mic", [](testing::Answer& a) { rm().enableMic(true, a.succBlock(), a.failBlock()); }, 1, "",
       0},
      {"speaker",
       [](testing::Answer& a) { rm().enableSpeaker(true, a.succBlock(), a.failBlock()); }, 1, "",
       0},
      {"camera",
       [](testing::Answer& a) { rm().enableCamera(0, true, a.succBlock(), a.failBlock()); }, 1, "",
       0},
      {"screen",
       [](testing::Answer& a) { rm().enableScreenShare(true, a.succBlock(), a.failBlock()); }, 1,
       "", 0},
      {"camera preview",
       [](testing::Answer& a) { rm().enableCameraPreview(0, true, a.succBlock(), a.failBlock()); },
       0, "KivraSDK", 8023},
      {"preview parameters (direct)",
       [](testing::Answer& a) {
         // The null parameter still gets 8023, the same code as the preview row above, so no
         // parameter content is being tested here.
         rm().setCameraPreviewParam(nullptr, a.succBlock(), a.failBlock());
       },
       0, "KivraSDK", 8023},
      {"video auth (direct)",
       [](testing::Answer& a) { rm().requestVideoAuth(true, a.succBlock(), a.failBlock()); }, 0,
       "KivraSDK", 8023},
      {"role", [](testing::Answer& a) { rm().changeRole("", a.succBlock(), a.failBlock()); }, 0,
       "ZURUV", 8021},
      {"views outside a room",
       [](testing::Answer& a) {
         // Both lists hold one entry and agree in length, which leaves the missing room as the
         // reason for 8005.
         rm().requestViewList(std::vector<std::string>{"bob"}, std::vector<int64_t>{1},
                              a.succBlock(), a.failBlock());
       },
       0, "KivraSDK", 8005},
      {"cancel outside a room",
       [](testing::Answer& a) {
         rm().cancelViewList(std::vector<std::string>{"bob"}, std::vector<int64_t>{1},
                             a.succBlock(), a.failBlock());
       },
       0, "KivraSDK", 8005},
      {"cancel all outside a room",
       [](testing::Answer& a) { rm().cancelAllView(a.succBlock(), a.failBlock()); }, 0, "KivraSDK",
       8005},
      {"switch camera", [](testing::Answer& a) { rm().switchCamera(a.succBlock(), a.failBlock()); },
       0, "KivraSDK", 8022},
      {"c2c",
       [msg](testing::Answer& a) { rm().sendC2CMessage("bob", msg, a.succBlock(), a.failBlock()); },
       1, "", 0},
      {"online c2c",
       [msg](testing::Answer& a) {
         rm().sendOnlineC2CMessage("bob", msg, a.succBlock(), a.failBlock());
       },
       1, "", 0},
      {"group",
       [msg](testing::Answer& a) { rm().sendGroupMessage(msg, a.succBlock(), a.failBlock()); }, 1,
       "", 0},
      {"online group",
       [msg](testing::Answer& a) {
         rm().sendOnlineGroupMessage(msg, a.succBlock(), a.failBlock());
       },
       1, "", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    testing::Answer a;
    r.call(a);
    // Waiting inside the loop finishes each call before the next row starts, so a late answer is
    // counted for its own row.
    await(a);
    EXPECT_TRUE(a.once());
    EXPECT_EQ(a.succ, r.succ) << a.module << " " << a.code << " " << a.text;
    if (r.succ == 0) {
      EXPECT_EQ(a.module, r.module);
      EXPECT_EQ(a.code, r.code);
    }
  }
  // Only the last four rows reach the port. Type 1 is a one-to-one send with the user as receiver,
  // type 2 a group send with the bound id.
  EXPECT_EQ(sends_, (std::vector<std::string>{"1:bob:normal", "1:bob:online", "2:class-1:normal",
                                              "2:class-1:online"}));
  // The four states come from the mic, speaker, camera and screen rows, which passed true; a
  // forwarded call that answered without switching anything would show up here.
  EXPECT_TRUE(rm().getCurMicState());
  EXPECT_TRUE(rm().getCurSpeakerState());
  EXPECT_TRUE(rm().getCurCameraState());
  EXPECT_TRUE(rm().getCurScreenState());
  EXPECT_EQ(rm().getCurCameraPos(), 0);
  rm().setAudioMode(0);
  EXPECT_EQ(rm().getCurAudioMode(), 0);
  EXPECT_FALSE(rm().setBeauty(1));
  EXPECT_FALSE(rm().getQualityData().has_value());
  // Compares addresses: the room manager must hand out the audio/video manager's own dispatcher,
  // not a second one.
  EXPECT_EQ(&rm().getFrameDispatcher(), &KivraRoomAVManager::getInstance().frameDispatcher());
  EXPECT_EQ(rm().getIMGroupId(), "class-1");
  // Binding a group and switching devices does not store a room, so the id is still 0.
  EXPECT_EQ(rm().getRoomId(), 0);
}

TEST_F(KivraRoomControlsTest, LinkCalls) {
  // id and auth are optional so that a missing value can be passed as well as an empty one.
  struct Row {
    int32_t room;
    std::optional<std::string> id, auth;
    int32_t code;
  };
  // There is no await here: once() is checked as soon as linkRoom returns, so these refusals must
  // answer during the call itself.
  auto check = [](const Row& r, const char* text) {
    testing::Answer a;
    rm().linkRoom(r.room, r.id, r.auth, a.succBlock(), a.failBlock());
    EXPECT_TRUE(a.once());
    EXPECT_EQ(a.module, "KivraSDK");
    EXPECT_EQ(a.code, r.code) << r.room;
    EXPECT_EQ(a.text, text);
  };
  // Each row breaks one argument: room 0, an empty identifier, a missing auth buffer. They get
  // 8021 although no room is entered either, which shows that the arguments are checked before the
  // room.
  for (const Row& r :
       {Row{0, "bob", "x", 8021}, Row{5, "", "x", 8021}, Row{5, "bob", std::nullopt, 8021}})
    check(r, "roomId or identifier or authbuf is invalid");
  // With good arguments the next check is reached, and being outside a room gives 8005.
  check({5, "bob", "x", 8005}, "avcontext or roomId or is invalid");
  testing::Answer un;
  rm().unLinkRoom(un.succBlock(), un.failBlock());
  EXPECT_EQ(un.code, 8005);
  // Inside an audio/video room.
  testing::Answer in;
  // Enters through the audio/video manager directly, so the case gets an entered room without any
  // group step.
  KivraRoomAVManager::getInstance().enterAvRoom(9, KivraRoomOption::defaultGuestLiveOption(),
                                                in.succBlock(), in.failBlock());
  await(in);
  ASSERT_EQ(in.succ, 1);
  // Same arguments as the 8005 call above; only the entered room differs, and the refusal moves on
  // to 8022. unLinkRoom changes in the same way.
  check({5, "bob", "x", 8022}, "current version does not support");
  testing::Answer un2;
  rm().unLinkRoom(un2.succBlock(), un2.failBlock());
  EXPECT_EQ(un2.code, 8022);
}

TEST_F(KivraRoomControlsTest, PushStreamsAndTheirState) {
  struct Row {
    int64_t encode;
    int64_t state;
  };
  // Encode types 1, 4, 5 and 6 map to states 2, 8, 4 and 6. The other two tried, 2 and 0, give -1,
  // which is also what pushState() reports when no push is running.
  for (const Row& r : {Row{1, 2}, Row{4, 8}, Row{5, 4}, Row{6, 6}, Row{2, -1}, Row{0, -1}})
    EXPECT_EQ(KivraRoomManager::getVailedPushState(r.encode), r.state) << r.encode;

  // Invalid options.
  auto bad = std::make_shared<KivraPushOption>();
  bad->channelInfo = std::make_shared<KivraChannelInfo>();
  bad->channelInfo->channelName = "";
  // A null option and an empty channel name are refused alike, during the call. The success block
  // is null because neither may reach it.
  for (const auto& o : {std::shared_ptr<KivraPushOption>(), bad}) {
    testing::Answer a;
    rm().startPushStream(o, nullptr, a.failBlock());
    EXPECT_TRUE(a.once());
    EXPECT_EQ(a.code, 8021);
    // The separator in this text is a multi-byte character, not an ASCII comma, so the match is
    // byte for byte.
    EXPECT_EQ(a.text,
              "option invalid\xEF\xBC\x8C"
              "please check option value");
  }
  // A missing list and an empty one get the same answer, so a stop without channel ids does not
  // mean "stop everything".
  for (const auto& ids :
       {std::optional<std::vector<uint64_t>>(), std::optional(std::vector<uint64_t>{})}) {
    testing::Answer a;
    rm().stopPushStreams(ids, a.succBlock(), a.failBlock());
    EXPECT_EQ(a.code, 8021);
    EXPECT_EQ(a.text, "channelIds invalid");
  }

  CommOprPeer::Answer answer;
  answer.liveUrls = {{1, "rtmp://a", 10}};
  answer.channelId = 77;
  // Must be set before the start, since the relay peer replies with it. Channel id 77 then comes
  // back to the client and is the id handed to the stop.
  relay_->commOpr().SetAnswer(answer);
  auto good = std::make_shared<KivraPushOption>();
  good->channelInfo = std::make_shared<KivraChannelInfo>();
  good->channelInfo->channelName = "class";
  good->encodeType = 4;
  testing::Answer started;
  std::optional<orlet::AVStreamerResp> got;
  rm().startPushStream(
      good,
      [&](const std::optional<orlet::AVStreamerResp>& r) {
        got = r;
        // succBlock() returns the block and the second pair of parentheses runs it, so this
        // wrapper's answer is still counted by started.
        started.succBlock()();
      },
      started.failBlock());
  await(started);
  EXPECT_TRUE(started.once());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->channelID, 77u);
  // Encode type 4 gives state 8, as in the table at the top of the case.
  EXPECT_EQ(rm().pushState(), 8);
  ASSERT_TRUE(rm().streamerResp().has_value());

  testing::Answer stopped;
  rm().stopPushStreams(std::vector<uint64_t>{77}, stopped.succBlock(), stopped.failBlock());
  await(stopped);
  EXPECT_TRUE(stopped.once());
  // A successful stop clears both the state and the kept response; neither may outlive the push.
  EXPECT_EQ(rm().pushState(), -1);
  EXPECT_FALSE(rm().streamerResp().has_value());

  // releaseSrc clears a running push.
  good->encodeType = 5;
  testing::Answer again;
  rm().startPushStream(
      good, [&](const auto&) { again.succBlock()(); }, again.failBlock());
  await(again);
  EXPECT_EQ(rm().pushState(), 4);
  // No stop request is made, and the state is read without running the loops, so the clearing has
  // to happen inside releaseSrc itself. Before it, encode type 5 had given state 4.
  rm().releaseSrc();
  EXPECT_EQ(rm().pushState(), -1);

  // A relay that does not send: the client hears it once.
  orlet::OrletInt::sharedInstance().setRelayRefusesForTesting(true);
  testing::Answer refused;
  rm().startPushStream(
      good, [&](const auto&) { refused.succBlock()(); }, refused.failBlock());
  await(refused);
  EXPECT_TRUE(refused.once());
  EXPECT_EQ(refused.module, "ORLET") << "the stream request's failure, under the relay's module";
  EXPECT_EQ(refused.code, 8053);
  EXPECT_EQ(refused.text, "allocate req buffer failed");
  // The switch sits on a shared instance and would otherwise stay on beyond this step.
  orlet::OrletInt::sharedInstance().setRelayRefusesForTesting(false);
}

TEST_F(KivraRoomControlsTest, RecordingsAndTheirState) {
  // A default option has no file name and is refused just like a null one, with 8021 but an empty
  // text.
  for (const auto& o :
       {std::shared_ptr<KivraRecordOption>(), std::make_shared<KivraRecordOption>()}) {
    testing::Answer a;
    rm().startRecordVideo(o, a.succBlock(), a.failBlock());
    EXPECT_TRUE(a.once());
    EXPECT_EQ(a.code, 8021);
    EXPECT_EQ(a.text, "");
  }
  auto audio = std::make_shared<KivraRecordOption>();
  audio->fileName = "lesson";
  audio->recordType = 1;
  testing::Answer micOff;
  // Record type 1 needs an open microphone. Nothing in this case has switched it on, so the
  // refusal comes during the call.
  rm().startRecordVideo(audio, micOff.succBlock(), micOff.failBlock());
  EXPECT_EQ(micOff.code, 8023);
  EXPECT_EQ(micOff.text, "mic is close,can't audio record");

  // Type 0 does not ask for the microphone: the same option object now starts although the
  // microphone is still off.
  audio->recordType = 0;
  testing::Answer started;
  rm().startRecordVideo(audio, started.succBlock(), started.failBlock());
  await(started);
  EXPECT_TRUE(started.once());
  EXPECT_EQ(started.succ, 1);
  EXPECT_EQ(rm().recordState(), 16);
  ASSERT_TRUE(rm().recordRoomInfo().has_value());

  CommOprPeer::Answer answer;
  // The file names travel in the reply to the stop, so they are scripted only now, after the start
  // has been answered.
  answer.names = {"a.mp4"};
  relay_->commOpr().SetAnswer(answer);
  testing::Answer stopped;
  std::optional<std::vector<std::string>> names;
  rm().stopRecordVideo(
      [&](const std::optional<std::vector<std::string>>& n) {
        names = n;
        stopped.succBlock()();
      },
      stopped.failBlock());
  await(stopped);
  EXPECT_TRUE(stopped.once());
  // Comparing the optional as a whole makes a missing list fail the check instead of being
  // dereferenced.
  EXPECT_EQ(names, (std::vector<std::string>{"a.mp4"}));
  EXPECT_EQ(rm().recordState(), -1);
  EXPECT_FALSE(rm().recordRoomInfo().has_value());

  // The stream class names "KivraSDK" for a refused head; the client hears "ORLET".
  CommOprPeer::Answer head;
  // A non-zero head result refuses the request. Neither 12 nor "room closed" reaches the client,
  // which gets 8052 and a fixed text.
  head.headResult = 12;
  head.headErr = "room closed";
  relay_->commOpr().SetAnswer(head);
  testing::Answer failed;
  rm().startRecordVideo(audio, failed.succBlock(), failed.failBlock());
  await(failed);
  EXPECT_TRUE(failed.once());
  EXPECT_EQ(failed.module, "ORLET");
  EXPECT_EQ(failed.code, 8052);
  EXPECT_EQ(failed.text, "parse response fail");
  // The stop above had put the state back to -1, and a start that fails must not move it.
  EXPECT_EQ(rm().recordState(), -1);
}

}  // namespace
}  // namespace kivra
