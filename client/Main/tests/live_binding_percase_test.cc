// The port's binding to the live-room facade, over the facade's audio/video SDK fake, its
// group-API fake and (for push streams) the relay peer: each bound operation reaches the facade,
// and its answer reaches the client once, on the main loop, never inside the call. Each case
// touches the facade's process-wide objects, so each runs in a process of its own.

#include <gtest/gtest.h>

#include <QWidget>
#include <mutex>

#include "client/Main/Live/KivraLiveServices.h"
#include "client/Main/tests/QtTestApp.h"
#include "imcore/src/messages/msg.h"
#include "imcore/src/messages/session.h"
#include "kivra/KivraFrameDispatcher.h"
#include "kivra/KivraPorts.h"
#include "kivra/KivraRoomAVManager.h"
#include "kivra/KivraRoomManager.h"
#include "kivra/render/KivraRenderViewForMac.h"
#include "kivra/tests/support/KivraRoomFixture.h"
#include "orlet/VixElems.h"
#include "orlet/VixListeners.h"
#include "orlet/VixMessage.h"
#include "orlet/tests/support/AvRelayRoad.h"
#include "platform/Clock.h"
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
  EXPECT_EQ(live.signIns(), 0u);
  live.kivraLogin(
      identifier, "sig", [&answer] { ++answer.succ; },
      [&answer](const std::string& module, std::int32_t code, const std::string& message) {
        ++answer.failed;
        answer.module = module;
        answer.code = code;
        answer.message = message;
      });
  EXPECT_EQ(answer.succ + answer.failed, 0) << "answered inside the call";
  EXPECT_EQ(live.signIns(), 1u) << "a sign-in counts as it is asked, whatever its answer";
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

// ---- over the facade ----

// One port answer: counts, and whether every callback ran on the main loop.
struct BoundAnswer {
  int succ = 0;
  int failed = 0;
  bool offMain = false;
  std::string module;
  std::int32_t code = 0;
  std::int64_t channelID = 0;
  int answers() const { return succ + failed; }
  bool once() const { return answers() == 1 && !offMain; }
  LiveServices::Success succBlock() {
    return [this] {
      offMain = offMain || !platform::MainLoop::instance().isMainThread();
      ++succ;
    };
  }
  LiveServices::PushSuccess pushBlock() {
    return [this](std::int64_t id) {
      channelID = id;
      succBlock()();
    };
  }
  LiveServices::Failure failBlock() {
    return [this](const std::string& m, std::int32_t c, const std::string&) {
      offMain = offMain || !platform::MainLoop::instance().isMainThread();
      module = m;
      code = c;
      ++failed;
    };
  }
};

// A render view of the dispatcher that is no widget; it keeps what it was handed.
class BoundTestView final : public kivra::KivraRenderView {
 public:
  void renderData(const kivra::KivraRenderFrame& f) override {
    onMain = onMain && platform::MainLoop::instance().isMainThread();
    frames.push_back(f);
  }
  void setFrame(const kivra::KivraRect& r) override { rect = r; }
  kivra::KivraRect frame() const override { return rect; }
  kivra::KivraRect rect;
  bool onMain = true;
  std::vector<kivra::KivraRenderFrame> frames;
};

// The window's room listener: what it heard, and whether always on the main loop.
class BoundRoomListener final : public LiveRoomListener {
 public:
  bool onEndpointsUpdateInfo(int event, const std::vector<LiveEndpoint>& list) override {
    std::lock_guard<std::mutex> lock(mu);
    onMain = onMain && platform::MainLoop::instance().isMainThread();
    std::string line = std::to_string(event) + ":";
    for (const auto& e : list) line += e.identifier + ",";
    heard.push_back(line);
    return true;
  }
  void onFirstFrameRecved(std::int32_t w, std::int32_t h, const std::string& id,
                          int srcType) override {
    std::lock_guard<std::mutex> lock(mu);
    onMain = onMain && platform::MainLoop::instance().isMainThread();
    heard.push_back("first " + id + "/" + std::to_string(srcType) + "/" + std::to_string(w) + "x" +
                    std::to_string(h));
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mu);
    return std::exchange(heard, {});
  }
  std::mutex mu;
  bool onMain = true;
  std::vector<std::string> heard;
};

class LiveBindingRoomTest : public kivra::testing::KivraRoomFixture {
 protected:
  void SetUp() override {
    KivraRoomFixture::SetUp();
    kivra::KivraFrameDispatcher::setRenderViewFactory([](const kivra::KivraRect& r) {
      auto v = std::make_shared<BoundTestView>();
      v->rect = r;
      return v;
    });
    live_ = std::make_unique<KivraLiveServices>(main());
  }
  void TearDown() override {
    live_.reset();
    kivra::KivraFrameDispatcher::setRenderViewFactory(nullptr);
    KivraRoomFixture::TearDown();
  }
  // Calls `op` and checks it answered not inside the call, then once on the loop.
  static void expectOnce(BoundAnswer& a, const std::function<void()>& op, const char* what) {
    op();
    EXPECT_EQ(a.answers(), 0) << what << " answered inside the call";
    EXPECT_TRUE(main().runUntil([&] { return a.answers() > 0; }, std::chrono::seconds(30))) << what;
    main().runPending();
    EXPECT_TRUE(a.once()) << what << " " << a.answers() << " answers";
  }
  void join(const std::shared_ptr<BoundRoomListener>& listener) {
    login();
    RoomOption option = RoomOption::defaultHostLiveOption();
    option.controlRole = "SDefault";
    option.authBits = 190;
    option.autoCamera = false;
    option.autoMic = false;
    option.memberStatusListener = listener;
    option.firstFrameListener = listener;
    BoundAnswer a;
    expectOnce(
        a, [&] { live_->joinRoom(4321, option, a.succBlock(), a.failBlock()); }, "join");
    ASSERT_EQ(a.succ, 1) << a.module << " " << a.code;
  }
  // Every text sent through the facade waits, its success kept in `held`.
  static void holdSends(std::vector<kivra::KivraPorts::Succ>& held) {
    kivra::kivraPorts().sendMessage =
        [&held](uint32_t, const std::string&, const std::shared_ptr<orlet::VixMessage>&, bool,
                kivra::KivraPorts::Succ succ, kivra::KivraPorts::Fail) -> int32_t {
      held.push_back(std::move(succ));
      return 0;
    };
  }
  std::unique_ptr<KivraLiveServices> live_;
};

TEST_F(LiveBindingRoomTest, DevicesAndViewListsReachTheFacade) {
  auto listener = std::make_shared<BoundRoomListener>();
  join(listener);
  EXPECT_EQ(sorel_->lastEnterParam ? 1 : 0, 1);
  sorel_->script.enableBeauty = true;
  EXPECT_FALSE(live_->setBeauty(9.0f)) << "the camera is off";

  struct Row {
    const char* what;
    const char* sdkCall;
    std::function<void(BoundAnswer&)> op;
  };
  const Row rows[] = {
      {"camera", "enableCamera",
       [this](BoundAnswer& a) { live_->enableCamera(0, true, a.succBlock(), a.failBlock()); }},
      {"microphone", "enableMic",
       [this](BoundAnswer& a) { live_->enableMic(true, a.succBlock(), a.failBlock()); }},
      {"screen", "enableScreen",
       [this](BoundAnswer& a) { live_->enableScreenShare(false, a.succBlock(), a.failBlock()); }},
  };
  for (const Row& r : rows) {
    const int before = sorel_->count(r.sdkCall);
    BoundAnswer a;
    expectOnce(
        a, [&] { r.op(a); }, r.what);
    EXPECT_EQ(a.succ, 1) << r.what << " " << a.module << " " << a.code;
    EXPECT_EQ(sorel_->count(r.sdkCall), before + 1) << r.what;
  }
  // With the camera on, beauty and white reach the video control.
  EXPECT_TRUE(live_->setBeauty(9.0f));
  EXPECT_TRUE(live_->setWhite(9.0f));
  EXPECT_EQ(sorel_->count("inputBeautyParam"), 1);
  EXPECT_EQ(sorel_->count("inputWhiteningParam"), 1);

  // A view list reaches the room; a bad one fails (inside the facade's call), on the loop.
  BoundAnswer views;
  expectOnce(
      views,
      [&] {
        live_->requestViewList({"bob", "carol"}, {kSrcTypeCamera, kSrcTypeScreen},
                               views.succBlock(), views.failBlock());
      },
      "views");
  EXPECT_EQ(views.succ, 1);
  EXPECT_EQ(sorel_->viewRequests(), (std::vector<std::string>{"bob,carol|1,2"}));
  BoundAnswer bad;
  expectOnce(
      bad, [&] { live_->requestViewList({"bob"}, {}, bad.succBlock(), bad.failBlock()); },
      "bad views");
  EXPECT_EQ(bad.failed, 1);
  EXPECT_EQ(bad.code, 8021);

  // A camera failure of the SDK reaches the client as a failure.
  sorel_->script.cameraImmediate = 1002;
  BoundAnswer refused;
  expectOnce(
      refused, [&] { live_->enableCamera(0, false, refused.succBlock(), refused.failBlock()); },
      "refused camera");
  EXPECT_EQ(refused.failed, 1);
  EXPECT_EQ(refused.code, 1002);
}

TEST_F(LiveBindingRoomTest, MemberEventsAndForwardedFramesReachTheWindow) {
  auto listener = std::make_shared<BoundRoomListener>();
  join(listener);
  sorel_->memberEvent(kEventCameraOn, {"bob", "carol"});
  main().runPending();
  EXPECT_EQ(listener->take(), (std::vector<std::string>{"3:bob,carol,"}));

  // Until forwarding is installed the facade's room manager takes the frames.
  auto* facade = &kivra::KivraRoomAVManager::getInstance();
  ASSERT_TRUE(sorel_->remoteVideo);
  EXPECT_EQ(dynamic_cast<kivra::KivraRoomAVManager*>(sorel_->remoteVideo.get()), facade);
  live_->installVideoForwarding();
  ASSERT_TRUE(sorel_->remoteVideo && sorel_->screenVideo && sorel_->mediaVideo);
  EXPECT_EQ(dynamic_cast<kivra::KivraRoomAVManager*>(sorel_->remoteVideo.get()), nullptr);
  EXPECT_EQ(dynamic_cast<kivra::KivraRoomAVManager*>(sorel_->screenVideo.get()), nullptr);
  EXPECT_EQ(dynamic_cast<kivra::KivraRoomAVManager*>(sorel_->mediaVideo.get()), nullptr);

  auto camera = live_->addRenderAt(LiveRect{0, 0, 160, 120}, "bob", kSrcTypeCamera);
  auto screen = live_->addRenderAt(LiveRect{0, 0, 640, 360}, "bob", kSrcTypeScreen);
  auto media = live_->addRenderAt(LiveRect{0, 0, 320, 180}, "bob", 3);
  ASSERT_TRUE(camera && screen && media);
  auto cameraFrame = kivra::testing::makeI420Frame("bob", 4, 4, 1, 0, 128, 128, 128);
  auto screenFrame = kivra::testing::makeI420Frame("bob", 6, 4, 2, 0, 128, 128, 128);
  auto mediaFrame = kivra::testing::makeI420Frame("bob", 8, 4, 3, 0, 128, 128, 128);
  kivra::testing::onWorkerThread([&] {
    sorel_->remoteVideo->OnVideoPreview(&cameraFrame->frame);
    sorel_->remoteVideo->OnVideoPreview(&cameraFrame->frame);
    sorel_->screenVideo->OnVideoPreview(&screenFrame->frame);
    sorel_->mediaVideo->OnVideoPreview(&mediaFrame->frame);
  });
  EXPECT_TRUE(listener->take().empty()) << "first frames reach the window on the loop";
  main().runPending();
  auto& dispatcher = kivra::KivraRoomManager::getInstance().getFrameDispatcher();
  const auto framesOf = [&](int type) {
    auto v = std::dynamic_pointer_cast<BoundTestView>(dispatcher.getRenderView("bob", type));
    return v ? v->frames.size() : size_t{99};
  };
  // The second camera frame replaced the first while both waited for the loop.
  EXPECT_EQ(framesOf(1), 1u);
  EXPECT_EQ(dispatcher.droppedFrames(), 1u);
  EXPECT_EQ(framesOf(2), 1u);
  EXPECT_EQ(framesOf(3), 1u);
  EXPECT_EQ(dispatcher.conversionsForTesting(), 4u) << "each frame is converted once";
  EXPECT_EQ(listener->take(),
            (std::vector<std::string>{"first bob/1/4x4", "first bob/2/6x4", "first bob/3/8x4"}));
  EXPECT_TRUE(listener->onMain);

  // A listener that is gone is not called.
  listener.reset();
  sorel_->memberEvent(kEventCameraOff, {"bob"});
  main().runPending();
}

// Text sends reach the facade's conversation send as one text element and answer once, on the
// loop, as the conversation answers; a group send before a group is bound fails on the loop.
TEST_F(LiveBindingRoomTest, TextSendsReachTheFacadeAndAnswerOnTheLoop) {
  std::vector<std::string> sent;
  int32_t sendCode = 0;
  kivra::kivraPorts().sendMessage =
      [&](uint32_t type, const std::string& receiver, const std::shared_ptr<orlet::VixMessage>& msg,
          bool online, kivra::KivraPorts::Succ succ, kivra::KivraPorts::Fail fail) -> int32_t {
    std::string line = std::to_string(type) + " " + receiver + (online ? " online" : "");
    line += " [" + std::to_string(msg ? msg->elemCount() : -1) + "]";
    auto text = msg ? std::dynamic_pointer_cast<orlet::VixTextElem>(msg->getElem(0)) : nullptr;
    if (text) line += " " + text->text;
    sent.push_back(line);
    const int32_t code = sendCode;
    main().post([succ, fail, code] { code == 0 ? succ() : fail(code, "send failed"); });
    return 0;
  };

  BoundAnswer early;
  expectOnce(
      early, [&] { live_->sendGroupMessage("hi", early.succBlock(), early.failBlock()); },
      "group send without a group");
  EXPECT_EQ(early.failed, 1);
  EXPECT_EQ(early.code, 8021);
  EXPECT_TRUE(sent.empty());

  auto listener = std::make_shared<BoundRoomListener>();
  join(listener);
  const std::string group = live_->getIMGroupId().value_or("");
  ASSERT_FALSE(group.empty());

  struct Row {
    const char* what;
    int32_t code;
    std::function<void(BoundAnswer&)> op;
    std::string expected;
  };
  const Row rows[] = {
      {"one-to-one", 0,
       [this](BoundAnswer& a) {
         live_->sendC2CMessage("bob", "LiveCommand_QuitRoom", a.succBlock(), a.failBlock());
       },
       "1 bob [1] LiveCommand_QuitRoom"},
      {"group", 0,
       [this](BoundAnswer& a) {
         live_->sendGroupMessage("hello world", a.succBlock(), a.failBlock());
       },
       "2 " + group + " [1] hello world"},
      {"refused one-to-one", 6013,
       [this](BoundAnswer& a) { live_->sendC2CMessage("bob", "x", a.succBlock(), a.failBlock()); },
       "1 bob [1] x"},
      {"refused group", 6013,
       [this](BoundAnswer& a) { live_->sendGroupMessage("y", a.succBlock(), a.failBlock()); },
       "2 " + group + " [1] y"},
  };
  for (const Row& r : rows) {
    sent.clear();
    sendCode = r.code;
    BoundAnswer a;
    expectOnce(
        a, [&] { r.op(a); }, r.what);
    EXPECT_EQ(sent, (std::vector<std::string>{r.expected})) << r.what;
    if (r.code == 0) {
      EXPECT_EQ(a.succ, 1) << r.what << " " << a.module << " " << a.code;
    } else {
      EXPECT_EQ(a.failed, 1) << r.what;
      EXPECT_EQ(a.code, r.code) << r.what;
    }
  }
}

// The application's end awaits what was asked of the port: it returns once the last answer came,
// and names what is still unanswered when its time is up; callbacks the facade dropped are
// awaited no more.
TEST_F(LiveBindingRoomTest, TheEndAwaitsTheAnswersAskedAndNamesThoseLeft) {
  std::vector<kivra::KivraPorts::Succ> held;
  holdSends(held);
  auto listener = std::make_shared<BoundRoomListener>();
  join(listener);
  EXPECT_TRUE(live_->awaitAnswers(std::chrono::milliseconds(0)).empty()) << "the join answered";

  BoundAnswer text, quit;
  live_->sendC2CMessage("t1", "LiveCommand_QuitRoom", text.succBlock(), text.failBlock());
  EXPECT_EQ(live_->awaitAnswers(std::chrono::milliseconds(0)),
            (std::vector<std::string>{"sendC2CMessage to t1"}));
  ASSERT_EQ(held.size(), 1u);
  // The text's answer comes while the end waits; the room's quit answers of itself.
  main().postDelayed(std::chrono::milliseconds(20), [&held] { held.front()(); });
  live_->quitRoom(quit.succBlock(), quit.failBlock());
  EXPECT_TRUE(live_->awaitAnswers(std::chrono::seconds(30)).empty());
  EXPECT_TRUE(text.once());
  EXPECT_TRUE(quit.once());

  // A send the facade lets go of unanswered is no longer awaited.
  held.clear();
  BoundAnswer lost;
  live_->sendC2CMessage("t1", "x", lost.succBlock(), lost.failBlock());
  EXPECT_EQ(live_->awaitAnswers(std::chrono::milliseconds(0)).size(), 1u);
  held.clear();
  EXPECT_TRUE(live_->awaitAnswers(std::chrono::milliseconds(0)).empty());
  EXPECT_EQ(lost.answers(), 0);
}

// What waits for the answers (a leave's logout) runs once the class's text is answered, not
// before; at its bound when the text never answers; and at the end's wait when that stops first.
TEST_F(LiveBindingRoomTest, WhatWaitsForTheAnswersRunsAfterTheLastOrAtItsBound) {
  std::vector<kivra::KivraPorts::Succ> held;
  holdSends(held);
  auto listener = std::make_shared<BoundRoomListener>();
  join(listener);
  // The port on a loop of its own, on a manual clock; the facade answers through the main one.
  platform::ManualClock clock;
  platform::MainLoop loop(clock);
  loop.setMainThread();
  KivraLiveServices live(loop);
  const auto pump = [&] {
    for (int i = 0; i < 5; ++i) {
      main().runPending();
      loop.runPending();
    }
  };
  enum class Then { kTextAnswers, kBound, kEndStops };
  for (const Then row : {Then::kTextAnswers, Then::kBound, Then::kEndStops}) {
    SCOPED_TRACE(static_cast<int>(row));
    held.clear();
    BoundAnswer text;
    live.sendC2CMessage("t1", "LiveCommand_QuitRoom", text.succBlock(), text.failBlock());
    pump();
    ASSERT_EQ(held.size(), 1u);
    int ran = 0;
    live.afterAnswers(std::chrono::milliseconds(2000), [&] {
      EXPECT_TRUE(loop.isMainThread());
      ++ran;
    });
    EXPECT_EQ(ran, 0) << "ran inside the call";
    pump();
    EXPECT_EQ(ran, 0) << "ran before the text's answer";
    switch (row) {
      case Then::kTextAnswers:
        held.front()();
        pump();
        EXPECT_TRUE(text.once());
        break;
      case Then::kBound:
        clock.advance(std::chrono::milliseconds(1999));
        pump();
        EXPECT_EQ(ran, 0);
        clock.advance(std::chrono::milliseconds(1));
        pump();
        break;
      case Then::kEndStops:
        EXPECT_EQ(live.awaitAnswers(std::chrono::milliseconds(0)),
                  (std::vector<std::string>{"sendC2CMessage to t1"}));
        break;
    }
    EXPECT_EQ(ran, 1);
    clock.advance(std::chrono::seconds(5));
    pump();
    EXPECT_EQ(ran, 1) << "ran twice";
    if (row != Then::kTextAnswers) {
      held.front()();
      pump();
    }
  }
  // Nothing out: it runs on the loop's next turn.
  int ran = 0;
  live.afterAnswers(std::chrono::seconds(10), [&] { ++ran; });
  EXPECT_EQ(ran, 0);
  pump();
  EXPECT_EQ(ran, 1);
}

// The window's message listener: what it was handed, and whether on the main loop.
class BoundMessageListener final : public LiveMessageListener {
 public:
  void onNewMessage(const std::vector<LiveMessage>& messages) override {
    onMain = onMain && platform::MainLoop::instance().isMainThread();
    batches.push_back(messages);
  }
  bool onMain = true;
  std::vector<std::vector<LiveMessage>> batches;
};

std::shared_ptr<orlet::VixMessage> boundReceived(const std::string& sender, int32_t sessionType,
                                                 const std::string& sid,
                                                 const orlet::VixElemPtr& elem) {
  imcore::pb::Msg record;
  record.set_sender(sender);
  imcore::SessionPtr session;
  if (sessionType != 0) {
    imcore::pb::Session s;
    s.set_type(sessionType);
    s.set_sid(sid);
    session = std::make_shared<imcore::SessionNode>("alice", s);
  }
  auto msg =
      std::make_shared<orlet::VixMessage>(std::make_shared<imcore::MsgNode>(record, session));
  if (elem) {
    EXPECT_EQ(msg->addElem(elem), 0);
  }
  return msg;
}

TEST_F(LiveBindingRoomTest, IncomingMessagesReachTheWindowOnTheLoop) {
  login();
  auto listener = std::make_shared<BoundMessageListener>();
  live_->setMessageListener(listener);
  auto sdkListener = live_->messageListenerForTesting();
  ASSERT_TRUE(sdkListener);

  auto text = [](const std::string& t) {
    auto e = std::make_shared<orlet::VixTextElem>();
    e->text = t;
    return e;
  };
  auto custom = std::make_shared<orlet::VixCustomElem>();
  custom->data = "bytes";
  const std::vector<orlet::VixMessagePtr> msgs = {
      boundReceived("teacher", 2, "4321", text("LiveCommand_ImReady__3")),
      boundReceived("bob", 1, "bob", custom),
      boundReceived("carol", 1, "carol", nullptr),
      boundReceived("", 0, "", text("")),
  };
  kivra::testing::onWorkerThread([&] { sdkListener->onNewMessage(msgs); });
  EXPECT_TRUE(listener->batches.empty()) << "messages reach the window on the loop";
  main().runPending();
  ASSERT_EQ(listener->batches.size(), 1u);
  EXPECT_TRUE(listener->onMain);
  const auto& got = listener->batches[0];
  ASSERT_EQ(got.size(), 4u);
  using C = LiveMessage::Conversation;
  using E = LiveMessage::Elem;
  struct Expected {
    std::string sender;
    C conversation;
    std::string peer;
    E elem0;
    std::optional<std::string> text;
  };
  const Expected expected[] = {
      {"teacher", C::kGroup, "4321", E::kText, "LiveCommand_ImReady__3"},
      {"bob", C::kC2C, "bob", E::kOther, std::nullopt},
      {"carol", C::kC2C, "carol", E::kNone, std::nullopt},
      {"", C::kNone, "", E::kText, ""},
  };
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].sender, expected[i].sender);
    EXPECT_EQ(got[i].conversation, expected[i].conversation);
    EXPECT_EQ(got[i].peer, expected[i].peer);
    EXPECT_EQ(got[i].elem0, expected[i].elem0);
    EXPECT_EQ(got[i].text, expected[i].text);
    ASSERT_TRUE(got[i].markRead);
  }
  got[3].markRead();  // no conversation: nothing to mark
  for (const LiveMessage& m : got) EXPECT_FALSE(m.held);

  // A message's key: the same for each of its deliveries, another for another message; none
  // when the message names nothing to tell it by.
  const auto keyed = [](std::uint64_t seq) {
    imcore::pb::Msg record;
    record.set_sender("t1");
    record.set_seq(seq);
    record.set_rand(77);
    imcore::pb::Session s;
    s.set_type(2);
    s.set_sid("4321");
    return std::make_shared<orlet::VixMessage>(std::make_shared<imcore::MsgNode>(
        record, std::make_shared<imcore::SessionNode>("alice", s)));
  };
  const std::string key = KivraLiveServices::liveMessageOf(keyed(5)).key;
  EXPECT_FALSE(key.empty());
  EXPECT_EQ(KivraLiveServices::liveMessageOf(keyed(5)).key, key);
  EXPECT_NE(KivraLiveServices::liveMessageOf(keyed(6)).key, key);
  EXPECT_TRUE(got[0].key.empty());
  // Whether its group's first poll brought it comes along.
  auto polled = keyed(7);
  polled->getMessage()->SetJoinHistory();
  EXPECT_TRUE(KivraLiveServices::liveMessageOf(polled).joinHistory);
  EXPECT_FALSE(KivraLiveServices::liveMessageOf(keyed(7)).joinHistory);

  // A listener that is gone is not called: what comes meanwhile is held and handed to the next
  // listener, on the loop, marked as held.
  listener.reset();
  kivra::testing::onWorkerThread([&] { sdkListener->onNewMessage(msgs); });
  main().runPending();
  auto next = std::make_shared<BoundMessageListener>();
  live_->setMessageListener(next);
  EXPECT_TRUE(next->batches.empty()) << "handed over inside the call";
  main().runPending();
  ASSERT_EQ(next->batches.size(), 1u);
  ASSERT_EQ(next->batches[0].size(), 4u);
  for (const LiveMessage& m : next->batches[0]) EXPECT_TRUE(m.held);
  EXPECT_EQ(next->batches[0][0].text, "LiveCommand_ImReady__3");
  // Handed over once; later messages come as they are.
  sdkListener->onNewMessage({msgs[0]});
  main().runPending();
  ASSERT_EQ(next->batches.size(), 2u);
  EXPECT_FALSE(next->batches[1][0].held);
}

// A join's success sets the window as listener while the SDK goes on handing over messages: what
// it handed over before (held, or still on its way to the loop) reaches the window as the class's
// past and before anything later, and setting the same window again at a re-entry changes
// nothing.
TEST_F(LiveBindingRoomTest, WhatCameBeforeTheListenerReachesItFirstAsThePast) {
  login();
  auto sdkListener = live_->messageListenerForTesting();
  ASSERT_TRUE(sdkListener);
  const auto line = [](const std::string& t) {
    auto e = std::make_shared<orlet::VixTextElem>();
    e->text = t;
    return boundReceived("t1", 2, "1000201", e);
  };
  const auto texts = [](const std::vector<LiveMessage>& batch) {
    std::vector<std::pair<std::string, bool>> out;
    for (const LiveMessage& m : batch) out.emplace_back(m.text.value_or(""), m.held);
    return out;
  };
  using Seen = std::vector<std::pair<std::string, bool>>;
  // The join's first poll, held on the loop; a live line handed over before the window listens
  // and reaching the loop after.
  sdkListener->onNewMessage({line("LiveCommand_ClassTeacher_t1|王老师")});
  main().runPending();
  kivra::testing::onWorkerThread([&] { sdkListener->onNewMessage({line("请跟我读：Apple")}); });
  auto window = std::make_shared<BoundMessageListener>();
  live_->setMessageListener(window);
  sdkListener->onNewMessage({line("同学们好")});
  main().runPending();
  Seen all;
  for (const auto& batch : window->batches) {
    const Seen got = texts(batch);
    all.insert(all.end(), got.begin(), got.end());
  }
  EXPECT_EQ(all, (Seen{{"LiveCommand_ClassTeacher_t1|王老师", true},
                       {"请跟我读：Apple", true},
                       {"同学们好", false}}));

  // Entering the room again sets the same window: a line handed over just before is news.
  window->batches.clear();
  kivra::testing::onWorkerThread([&] { sdkListener->onNewMessage({line("LiveCommand_OpenMic")}); });
  live_->setMessageListener(window);
  main().runPending();
  ASSERT_EQ(window->batches.size(), 1u);
  EXPECT_EQ(texts(window->batches[0]), (Seen{{"LiveCommand_OpenMic", false}}));
}

TEST_F(LiveBindingRoomTest, RenderViewHandles) {
  EXPECT_FALSE(live_->getRenderView("bob", kSrcTypeCamera));
  auto bob = live_->addRenderAt(LiveRect{1, 2, 160, 120}, "bob", kSrcTypeCamera);
  ASSERT_TRUE(bob);
  EXPECT_EQ(bob->identifier(), "bob");
  EXPECT_EQ(bob->srcType(), kSrcTypeCamera);
  EXPECT_EQ(bob->frame(), (LiveRect{1, 2, 160, 120}));
  EXPECT_EQ(bob->widget(), nullptr) << "the test's views are no widgets";
  // The registered pair comes back as the same handle, its frame unchanged.
  EXPECT_EQ(live_->addRenderAt(LiveRect{0, 0, 10, 10}, "bob", kSrcTypeCamera), bob);
  EXPECT_EQ(live_->getRenderView("bob", kSrcTypeCamera), bob);
  EXPECT_EQ(bob->frame(), (LiveRect{1, 2, 160, 120}));
  auto bobScreen = live_->addRenderAt(LiveRect{0, 0, 640, 360}, "bob", kSrcTypeScreen);
  ASSERT_TRUE(bobScreen);
  EXPECT_NE(bobScreen, bob);

  for (int i = 0; i < 8; ++i)
    ASSERT_TRUE(live_->addRenderAt(LiveRect{}, "m" + std::to_string(i), kSrcTypeCamera));
  EXPECT_FALSE(live_->addRenderAt(LiveRect{}, "eleventh", kSrcTypeCamera)) << "10 at most";

  EXPECT_EQ(live_->removeRenderViewFor("bob", kSrcTypeCamera), bob);
  EXPECT_FALSE(live_->getRenderView("bob", kSrcTypeCamera));
  EXPECT_FALSE(live_->removeRenderViewFor("bob", kSrcTypeCamera));
  // A removed pair gets a new view.
  auto again = live_->addRenderAt(LiveRect{}, "bob", kSrcTypeCamera);
  ASSERT_TRUE(again);
  EXPECT_NE(again, bob);

  auto all = live_->removeAllRenderViews();
  EXPECT_EQ(all.size(), 10u);
  EXPECT_NE(std::find(all.begin(), all.end(), bobScreen), all.end());
  EXPECT_NE(std::find(all.begin(), all.end(), again), all.end());
  EXPECT_TRUE(live_->removeAllRenderViews().empty());
  EXPECT_FALSE(live_->getRenderView("bob", kSrcTypeScreen));
}

TEST_F(LiveBindingRoomTest, BadPushRequestsFailOnTheLoop) {
  BoundAnswer start;
  PushOption empty;  // no channel name
  expectOnce(
      start, [&] { live_->startPushStream(empty, start.pushBlock(), start.failBlock()); }, "start");
  EXPECT_EQ(start.failed, 1);
  EXPECT_EQ(start.code, 8021);
  BoundAnswer stop;
  expectOnce(
      stop, [&] { live_->stopPushStreams({}, stop.succBlock(), stop.failBlock()); }, "stop");
  EXPECT_EQ(stop.failed, 1);
  EXPECT_EQ(stop.code, 8021);
}

// A push through the relay peer behind the real access layer answers its channel id.
class LiveBindingPushTest : public orlet::testing::AvRelayRoad {
 protected:
  void SetUp() override {
    AvRelayRoad::SetUp();
    kivra::KivraSDK::getInstance().setAppId(kSdkAppId);
    login();
    live_ = std::make_unique<KivraLiveServices>(platform::MainLoop::instance());
  }
  void TearDown() override {
    live_.reset();
    AvRelayRoad::TearDown();
  }
  void await(BoundAnswer& a) {
    for (int i = 0; i < 50 && a.answers() == 0; ++i) settle();
    settle();
  }
  std::unique_ptr<KivraLiveServices> live_;
};

TEST_F(LiveBindingPushTest, PushStartAnswersTheChannelAndStops) {
  peer::sso::CommOprPeer::Answer answer;
  answer.liveUrls = {{1, "rtmp://a", 10}};
  answer.channelId = 77;
  relay_->commOpr().SetAnswer(answer);
  PushOption option;
  option.channelName = "alice";
  option.encodeType = 1;
  option.isAudioPush = true;
  BoundAnswer started;
  live_->startPushStream(option, started.pushBlock(), started.failBlock());
  EXPECT_EQ(started.answers(), 0) << "answered inside the call";
  await(started);
  EXPECT_TRUE(started.once());
  EXPECT_EQ(started.channelID, 77);
  EXPECT_EQ(kivra::KivraRoomManager::getInstance().pushState(), 2);

  BoundAnswer stopped;
  live_->stopPushStreams({77}, stopped.succBlock(), stopped.failBlock());
  EXPECT_EQ(stopped.answers(), 0) << "answered inside the call";
  await(stopped);
  EXPECT_TRUE(stopped.once());
  EXPECT_EQ(stopped.succ, 1);
  EXPECT_EQ(kivra::KivraRoomManager::getInstance().pushState(), -1);
}

// The program's views are the facade's OpenGL widgets: the handle exposes the view itself (not
// shown here, so no GL context is made).
TEST(LiveBindingGlTest, TheProgramsViewsAreTheirOwnWidgets) {
  fakes::qtTestApp();
  platform::MainLoop& loop = platform::MainLoop::instance();
  loop.setMainThread();
  kivra::registerKivraRenderViews();
  {
    KivraLiveServices live(loop);
    auto view = live.addRenderAt(LiveRect{10, 20, 160, 120}, "bob", kSrcTypeCamera);
    ASSERT_TRUE(view);
    QWidget* w = view->widget();
    ASSERT_NE(w, nullptr);
    auto gl = std::dynamic_pointer_cast<kivra::KivraRenderViewForMac>(
        kivra::KivraRoomManager::getInstance().getFrameDispatcher().getRenderView("bob", 1));
    EXPECT_EQ(w, static_cast<QWidget*>(gl.get()));
    EXPECT_EQ(view->frame(), (LiveRect{10, 20, 160, 120}));
    EXPECT_EQ(live.removeAllRenderViews(), (std::vector<std::shared_ptr<RenderView>>{view}));
  }
  kivra::KivraFrameDispatcher::setRenderViewFactory(nullptr);
  loop.runPending();
}

}  // namespace
}  // namespace lantrel
