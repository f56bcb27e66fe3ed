// The room's endpoint table following the engine's member events (raised on an engine thread):
// deletes, video-state snapshots, speaking lists, the queries on the table, a delegate that drops
// itself, events for a room that is gone, and the joined-member text.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "av/client/AVEndpointImpl.h"
#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/room_multi/AVRoomMultiImpl.h"
#include "av/client/tests/support/RoomFixture.h"
#include "platform/ComponentRegistry.h"

namespace {

using avclient_test::FakeCoreSession;
using avclient_test::RoomFixture;
using morvane::av::AVGUserInfo;
using morvane::av::IAVGSessionSink;

AVGUserInfo EpUser(std::uint64_t tinyId, std::uint8_t cFlag) {
  AVGUserInfo u;
  u.tinyId = tinyId;
  u.cFlag = cFlag;
  return u;
}

class EpJoined : public morvane::av::AVQualityStatistics {
 public:
  void SetReportMode(std::int32_t) override {}
  void GetJoinedMembers(std::uint32_t* c, std::string* t) override {
    *c = count;
    *t = text;
  }
  void SetJoinedMembers(std::uint32_t c, const std::string& t) override {
    count = c;
    text = t;
  }
  std::uint32_t count = 0;
  std::string text;
};

class Endpoints : public RoomFixture {
 protected:
  void SetUp() override {
    RoomFixture::SetUp();
    morvane::av::OpenIdManager* ids = nullptr;
    ASSERT_TRUE(morvane::av::OpenIdManager::GetInstance(&ids));
    ids->AddIdList({{11, "A"}, {12, "12"}, {13, "C"}, {424242, "me"}});
    ids->Release();
    ASSERT_EQ(Enter(Param()), "enter 0");
    room_ = ctx_->GetRoomMultiForTesting();
    session_ = engine_.sessions->last;
  }
  // Raises `raise` on an engine thread and takes what the main loop then does.
  std::vector<std::string> Raise(const std::function<void(IAVGSessionSink*)>& raise) {
    const std::size_t from = delegate_->calls.size();
    session_->RaiseOnThread(raise);
    Settle();
    return delegate_->From(from);
  }
  using Lines = std::vector<std::string>;

  morvane::av::AVRoomMultiImpl* room_ = nullptr;
  FakeCoreSession* session_ = nullptr;
};

TEST_F(Endpoints, MemberEventsBecomeEndpointEvents) {
  struct Row {
    const char* name;
    std::function<void(IAVGSessionSink*)> raise;
    Lines want;
  };
  const Row rows[] = {
      {"join: camera A, screen C",
       [](IAVGSessionSink* s) { s->RoomLogic_OnUserJoin({EpUser(11, 0x01), EpUser(13, 0x10)}); },
       {"endpoints 3 A", "endpoints 7 C"}},
      {"the own tiny id speaks, not selected",
       [](IAVGSessionSink* s) { s->AudioLogic_OnUserSwitch({424242, 11}, {}, {}, {}); },
       {"endpoints 5 A"}},
      {"A speaks again: nothing", [](IAVGSessionSink* s) { s->AudioLogic_OnUserSwitch({11}, {}, {}, {}); },
       {}},
      {"an unknown speaker is parked",
       [](IAVGSessionSink* s) { s->AudioLogic_OnUserSwitch({99}, {}, {}, {}); }, {}},
      {"a snapshot naming an unknown member is parked",
       [](IAVGSessionSink* s) {
         s->RoomLogic_OnUserVideoStateChanged({EpUser(11, 0x01), EpUser(98, 0x01)});
       },
       {"endpoints 8 C"}},
      {"delete of camera-and-audio A",
       [](IAVGSessionSink* s) { s->RoomLogic_OnUserDelete({EpUser(11, 0x01)}); },
       {"endpoints 4 A", "endpoints 6 A"}},
      {"join camera C again (kept), update: C leaves",
       [](IAVGSessionSink* s) {
         s->RoomLogic_OnUserVideoStateChanged({EpUser(13, 0x01)});
         s->RoomLogic_OnUserInfoUpdate({EpUser(13, 0x00)});
       },
       {"endpoints 3 C", "endpoints 4 C"}},
      {"empty snapshot stops every camera",
       [](IAVGSessionSink* s) {
         s->RoomLogic_OnUserJoin({EpUser(11, 0x01), EpUser(12, 0x01)});
         s->RoomLogic_OnUserVideoStateChanged({});
       },
       {"endpoints 3 A,12", "endpoints 4 A,12"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Raise(row.raise), row.want);
  }
  EXPECT_EQ(room_->ParkedForTesting(3), 1u);
  EXPECT_EQ(room_->ParkedForTesting(2), 1u);
  // The own tiny id once the server selected this client's audio; the silent list always.
  room_->SetSelfAudioSelectedForTesting(true);
  EXPECT_EQ(Raise([](IAVGSessionSink* s) { s->AudioLogic_OnUserSwitch({424242}, {}, {}, {}); }),
            Lines{"endpoints 5 me"});
  EXPECT_EQ(Raise([](IAVGSessionSink* s) { s->AudioLogic_OnUserSwitch({}, {424242}, {}, {}); }),
            Lines{"endpoints 6 me"});
}

// Snapshots in tiny-id order and out of it, each with a repeated record: every change is
// announced once, in the snapshot's order, and members left out stop their video.
TEST_F(Endpoints, SnapshotsInAnyOrderWithRepeatedRecords) {
  Raise([](IAVGSessionSink* s) {
    s->RoomLogic_OnUserJoin({EpUser(11, 0x01), EpUser(12, 0x01), EpUser(13, 0x10)});
  });
  morvane::av::OpenIdManager* ids = nullptr;
  ASSERT_TRUE(morvane::av::OpenIdManager::GetInstance(&ids));
  ids->AddIdList({{14, "D"}});  // new to the table with the first snapshot
  ids->Release();
  struct Row {
    const char* name;
    morvane::av::AVGUserInfoList snapshot;
    Lines want;
  };
  const Row rows[] = {
      {"ascending: A to screen, C to camera, D new, 12 left out",
       {EpUser(11, 0x10), EpUser(13, 0x01), EpUser(13, 0x01), EpUser(14, 0x01),
        EpUser(14, 0x01)},
       {"endpoints 3 C,D", "endpoints 7 A", "endpoints 4 A,12", "endpoints 8 C"}},
      {"descending: back again, D left out",
       {EpUser(13, 0x10), EpUser(12, 0x01), EpUser(11, 0x01), EpUser(11, 0x01)},
       {"endpoints 3 12,A", "endpoints 7 C", "endpoints 4 C,D", "endpoints 8 A"}},
      {"ascending: the members after the last record left out",
       {EpUser(11, 0x01)},
       {"endpoints 4 12", "endpoints 8 C"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const morvane::av::AVGUserInfoList snapshot = row.snapshot;
    EXPECT_EQ(Raise([snapshot](IAVGSessionSink* s) {
                s->RoomLogic_OnUserVideoStateChanged(snapshot);
              }),
              row.want);
  }
  EXPECT_EQ(room_->GetEndpointCount(), 4);
  // Members the identifier table no longer names are parked although their endpoints are still
  // there, and count as left out of the snapshot.
  ASSERT_TRUE(morvane::av::OpenIdManager::GetInstance(&ids));
  ids->ClearIdList();
  ids->Release();
  relay_->users.clear();
  EXPECT_EQ(Raise([](IAVGSessionSink* s) {
              s->RoomLogic_OnUserVideoStateChanged({EpUser(11, 0x01), EpUser(12, 0x01)});
            }),
            (Lines{"endpoints 4 A"}));
  EXPECT_EQ(room_->GetEndpointCount(), 4);
}

TEST_F(Endpoints, QueriesFollowTheTableInTinyIdOrder) {
  Raise([](IAVGSessionSink* s) {
    s->RoomLogic_OnUserJoin({EpUser(13, 0x10), EpUser(11, 0x01), EpUser(12, 0x30)});
  });
  ASSERT_EQ(room_->GetEndpointCount(), 3);
  EXPECT_EQ(room_->GetEndpointByIndex(0)->GetId(), "A");
  EXPECT_EQ(room_->GetEndpointByIndex(3), nullptr);
  EXPECT_EQ(room_->GetEndpointByIndex(-1), nullptr);
  EXPECT_EQ(room_->GetEndpointByVideoSrcType(1), nullptr);
  EXPECT_EQ(room_->GetEndpointByVideoSrcType(2)->GetId(), "C");
  EXPECT_EQ(room_->GetEndpointByVideoSrcType(3)->GetId(), "12");
  EXPECT_EQ(room_->GetEndpointById("A")->GetTinyId(), 11u);
  EXPECT_EQ(room_->GetEndpointById("nobody"), nullptr);
  EXPECT_FALSE(room_->GetEndpointById("A")->MuteAudio(true));
  EXPECT_FALSE(room_->GetEndpointById("A")->MuteAudio(false));
  // An endpoint made for an identifier the table does not hold keeps tiny id 0.
  morvane::av::AVEndpoint::Info info;
  info.identifier = "ghost";
  auto* ghost = new morvane::av::AVEndpointImpl(55, info);
  EXPECT_EQ(ghost->GetTinyId(), 0u);
  EXPECT_EQ(ghost->GetId(), "ghost");
  ghost->Release();
}

TEST_F(Endpoints, ADelegateThatDropsItselfEndsTheSequence) {
  Raise([](IAVGSessionSink* s) { s->RoomLogic_OnUserJoin({EpUser(11, 0x01)}); });
  Raise([](IAVGSessionSink* s) { s->AudioLogic_OnUserSwitch({11}, {}, {}, {}); });
  delegate_->onCall = [this](const std::string& line) {
    if (line == "endpoints 4 A") room_->Destroy();  // the room lets its delegate go
  };
  EXPECT_EQ(Raise([](IAVGSessionSink* s) { s->RoomLogic_OnUserDelete({EpUser(11, 0x01)}); }),
            Lines{"endpoints 4 A"});
  delegate_->onCall = nullptr;
}

TEST_F(Endpoints, EventsQueuedForARoomThatWentAreDropped) {
  EXPECT_EQ(ctx_->ExitRoom(), 0);
  // Raised before the exit's completion runs: queued behind it, for a room that then goes.
  session_->RaiseOnThread([](IAVGSessionSink* s) {
    s->RoomLogic_OnUserJoin({EpUser(11, 0x01)});
    s->AudioLogic_OnUserSwitch({11}, {}, {}, {});
  });
  Settle();
  EXPECT_EQ(delegate_->calls.back(), "exit");
  EXPECT_EQ(ctx_->GetRoomMultiForTesting(), nullptr);
}

TEST_F(Endpoints, ALeavingMemberLeavesOnlyItsOwnJoinedEntry) {
  auto joined = std::make_shared<EpJoined>();
  joined->count = 2;
  joined->text = "112|12|";
  platform::ComponentRegistry::instance().put<morvane::av::AVQualityStatistics>(
      morvane::av::kAVQualityStatisticsName, joined);
  Raise([](IAVGSessionSink* s) { s->RoomLogic_OnUserDelete({EpUser(12, 0x01)}); });
  EXPECT_EQ(joined->text, "112|");
  EXPECT_EQ(joined->count, 1u);
  platform::ComponentRegistry::instance().remove(morvane::av::kAVQualityStatisticsName);
}

}  // namespace
