// The server's refusal, kick-out and connection loss, the own audio's selection and the IP
// redirects on the server's own initiative, over the room-engine double; a room without its app
// logic.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "av/client/AVGSessionSink.h"
#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/room_multi/AVRoomMultiImpl.h"
#include "av/client/tests/support/RoomFixture.h"

namespace {

using avclient_test::RoomFixture;
using morvane::av::IAVGSessionSink;

// Raises server events on the sink of an entered room, then checks the lines the delegate hears,
// the engine double's call log and the room's redirect state. An event travels from an engine
// thread to the main loop before a case looks at the outcome. Cases take a baseline first and
// compare only what came after it. The last case builds its room by hand, outside the fixture,
// with null for three of its parts.
class ServerEvents : public RoomFixture {
 protected:
  void SetUp() override {
    RoomFixture::SetUp();
    morvane::av::OpenIdManager* ids = nullptr;
    ASSERT_TRUE(morvane::av::OpenIdManager::GetInstance(&ids));
    ids->AddIdList({{424242, "student"}});
    ids->Release();
    ASSERT_EQ(Enter(Param()), "enter 0");
    room_ = ctx_->GetRoomMultiForTesting();
  }
  // Raises the event on an engine thread, then lets the main loop take it.
  void Raise(const std::function<void(IAVGSessionSink*)>& raise) {
    engine_.sessions->last->RaiseOnThread(raise);
    Settle();
  }
  // Counts from the start of the fixture, so a case reads it once beforehand and checks the
  // difference.
  std::size_t ListRequests() { return app_->serverList().records().size(); }

  morvane::av::AVRoomMultiImpl* room_ = nullptr;
};

// The arguments of the refusal and the kick-out do not show in the delegate's line: both give
// 10003, while the loss gives 1005.
TEST_F(ServerEvents, RefusalKickOutAndLossEndTheRoom) {
  struct Row {
    const char* name;
    std::function<void(IAVGSessionSink*)> raise;
    const char* line;
    const char* close;
  };
  const Row rows[] = {
      {"refusal", [](IAVGSessionSink* s) { s->RoomLogic_OnServerRefused(3, 4); },
       "disconnect 10003 server response error", "Close 2"},
      {"kick-out", [](IAVGSessionSink* s) { s->RoomLogic_OnServerKickOut(1); },
       "disconnect 10003 server response error", "Close 2"},
      {"loss", [](IAVGSessionSink* s) { s->RoomLogic_OnConnectBreakup(); },
       "disconnect 1005 waiting timeout, please check your network", "Close 2"},
  };
  bool first = true;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // gtest has already run SetUp for the first row. Later rows rebuild the fixture because the
    // event before them ended the room.
    if (!first) {
      TearDown();
      SetUp();
    }
    first = false;
    const std::size_t before = delegate_->calls.size();
    Raise(row.raise);
    ASSERT_TRUE(main_->runUntil([&] {
      relay_->Flush();
      for (const std::string& c : delegate_->From(before))
        if (c.rfind("disconnect", 0) == 0) return true;
      return false;
    }));
    std::vector<std::string> disconnects;
    for (const std::string& c : delegate_->From(before))
      if (c.rfind("disconnect", 0) == 0) disconnects.push_back(c);
    // Comparing the whole list checks the count too: a second disconnect line would fail it.
    EXPECT_EQ(disconnects, std::vector<std::string>{row.line});
    // Only the start of the last Close line is compared; what follows the 2 is left open.
    EXPECT_EQ(engine_.log->Starting("Close ").back().rfind(row.close, 0), 0u);
  }
}

// Three events give two lines: the first true gives 5, its repeat nothing, and false gives 6.
TEST_F(ServerEvents, OwnAudioSelectionAnnouncesFiveThenSix) {
  const std::size_t before = delegate_->calls.size();
  Raise([](IAVGSessionSink* s) { s->RoomLogic_OnSelfAudioBeSelected(true); });
  Raise([](IAVGSessionSink* s) { s->RoomLogic_OnSelfAudioBeSelected(true); });  // same: only logged
  Raise([](IAVGSessionSink* s) { s->RoomLogic_OnSelfAudioBeSelected(false); });
  EXPECT_EQ(delegate_->From(before),
            (std::vector<std::string>{"endpoints 5 student", "endpoints 6 student"}));
}

TEST_F(ServerEvents, AServerRedirectIsExclusiveUntilItsStatus) {
  const std::size_t lists = ListRequests();
  Raise([](IAVGSessionSink* s) { s->RoomLogic_OnRecvIpRedirectScPush(u"r1", 0, 0); });
  EXPECT_EQ(room_->GetRedirectStateForTesting(), 1);
  EXPECT_EQ(ListRequests(), lists + 1);
  EXPECT_EQ(engine_.log->Starting("redirect ").size(), 1u);
  // Another push while redirecting: dropped.
  Raise([](IAVGSessionSink* s) { s->RoomLogic_OnRecvIpRedirectScPush(u"r2", 0, 0); });
  EXPECT_EQ(ListRequests(), lists + 1);
  // Unknown types are ignored whatever the state.
  Raise([](IAVGSessionSink* s) { s->RoomLogic_OnRecvIpRedirectScPush(u"r3", 2, 0); });
  EXPECT_EQ(ListRequests(), lists + 1);
  Raise([](IAVGSessionSink* s) { s->RoomLogic_OnIpRedirectStatus(0, 0); });
  EXPECT_EQ(room_->GetRedirectStateForTesting(), 0);
  EXPECT_EQ(room_->GetChangeAuthorityStateForTesting(), 0);
  Raise([](IAVGSessionSink* s) { s->RoomLogic_OnRecvIpRedirectScPush(u"r4", 0, 0); });
  // Of the four pushes only r1 and r4 asked for a list, hence lists + 2. The second one shows that
  // the status really reopened the room to redirects.
  EXPECT_EQ(ListRequests(), lists + 2);
  EXPECT_EQ(engine_.log->Starting("redirect ").size(), 2u);
}

TEST_F(ServerEvents, AFailedServerListFreesTheRedirect) {
  // No status can follow a failed server-list answer.
  peer::avapp::AvAppServerList::Script script = app_->serverList().script();
  script.result = 5;
  // Set only after SetUp has entered the room, so the failing result meets the redirect's request
  // and not the entry's.
  app_->serverList().SetScript(script);
  Raise([](IAVGSessionSink* s) { s->RoomLogic_OnRecvIpRedirectScPush(u"r1", 0, 0); });
  ASSERT_TRUE(main_->runUntil([&] {
    relay_->Flush();
    return room_->GetRedirectStateForTesting() == 0;
  }));
  // The engine was never told to redirect, so the room has to return to state 0 by itself.
  EXPECT_TRUE(engine_.log->Starting("redirect ").empty());
}

TEST(ServerEventsBare, APushWithoutAppLogicLeavesNoRedirectBehind) {
  avbase_test::TestMainThread::get();
  auto log = std::make_shared<avclient_test::CallLog>();
  auto* mgr = new morvane::av::CAVGSessionSinkAdapterMgr;
  auto* session = new avclient_test::FakeCoreSession(mgr, log);
  morvane::av::AVContext::EnterParam p;
  auto* info = new morvane::av::AVRoomMultiInfoImpl(p);
  auto* room = new morvane::av::AVRoomMultiImpl(info, nullptr, nullptr, session, nullptr);
  // Called directly on this thread, without Raise, so the state can be read on the next line.
  room->RoomLogic_OnRecvIpRedirectScPush(u"r1", 0, 0);
  EXPECT_EQ(room->GetRedirectStateForTesting(), 0);
  room->RoomLogic_OnRecvIpRedirectScPush(u"r1", 1, 0);
  EXPECT_EQ(room->GetRedirectStateForTesting(), 0);
  EXPECT_EQ(room->GetChangeAuthorityStateForTesting(), 0);
  // Released in the reverse order of creation, so the case's references to the parts outlast its
  // reference to the room.
  room->Release();
  info->Release();
  session->Release();
  mgr->Release();
}

}  // namespace
