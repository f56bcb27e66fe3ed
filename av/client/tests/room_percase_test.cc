// Endpoints and the room API over the fake engine.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "av/client/SorelEndpoint.h"
#include "av/client/SorelRoomMulti.h"
#include "av/client/tests/support/ContextFixture.h"

namespace {

using avclient_test::ContextFixture;
using avclient_test::FakeMember;
using morvane::av::SorelEndpointImpl;
using morvane::av::SorelRoomMultiImpl;

// Runs the room API and endpoint handles against a fake engine. A test enters with `Enter`, gets
// its handle from `Room`, changes members or preset answers through `engine_`, and calls
// `main_->drain()` so that posted answers run. Blocks and delegates write each answer as a short
// text, so one comparison covers the code, the message, the order and the number of answers.
// Several tests keep their room handle past `exitRoom` to pin what each call answers once the room
// is gone.
class RoomTest : public ContextFixture {
 protected:
  std::shared_ptr<SorelRoomMultiImpl> Room() {
    return std::static_pointer_cast<SorelRoomMultiImpl>(context_->room());
  }
};

// Both delegate kinds write into one list, so the order between role and authority answers can be
// checked too. An empty message adds no trailing space: code 0 gives "role 0", while 1004 with a
// text gives "role 1004 role is nil".
class RoomRoleRecorder : public morvane::av::SorelChangeRoleDelegate,
                         public morvane::av::SorelChangeDelegate {
 public:
  std::vector<std::string> got;
  void OnChangeRoleDelegate(std::int32_t c, const std::string& m) override {
    got.push_back("role " + std::to_string(c) + (m.empty() ? "" : " " + m));
  }
  void OnChangeAuthority(std::int32_t c, const std::string& m) override {
    got.push_back("auth " + std::to_string(c) + (m.empty() ? "" : " " + m));
  }
};

TEST_F(RoomTest, EndpointHandlesLookTheMemberUpEachTime) {
  auto early = SorelEndpointImpl::initWithContext(context_);
  // The id is set before the room is entered, so at this point the handle names nobody. The same
  // handle is used throughout the test, which shows that it stores no member state.
  early->setId("teacher");
  EXPECT_FALSE(early->isAudio() || early->isCameraVideo() || early->isScreenVideo() ||
               early->isMediaVideo());
  Enter();
  // The first four flags are, in order, audio, camera, screen and media video, as the four checks
  // below show.
  engine_->AddMember({"teacher", true, true, false, true, false});
  EXPECT_TRUE(early->isAudio());
  EXPECT_TRUE(early->isCameraVideo());
  EXPECT_FALSE(early->isScreenVideo());
  EXPECT_TRUE(early->isMediaVideo());
  EXPECT_EQ(early->muteAudio(true), 1002);  // the engine does not implement it
  engine_->RemoveMember("teacher");
  // Without the member the flags are false again, and the mute answer changes from 1002 to 1401:
  // the lookup fails before the engine operation is tried.
  EXPECT_FALSE(early->isAudio() || early->isCameraVideo() || early->isMediaVideo());
  EXPECT_EQ(early->muteAudio(true), 1401);

  // The context turned the engine's member update into handles.
  ASSERT_FALSE(delegate_->endpointLists.empty());
  // The list is read after the removal, and the last one delivered still begins with the teacher.
  EXPECT_EQ(delegate_->endpointLists.back()[0]->identifier(),
            std::optional<std::string>("teacher"));
}

TEST_F(RoomTest, MembersAndLookups) {
  Enter(1234);
  auto room = Room();
  ASSERT_NE(room, nullptr);
  EXPECT_EQ(room->roomId(), 1234u);
  engine_->AddMember({"a", true});
  engine_->AddMember({"b", false, true});
  EXPECT_EQ(room->getEndpointCount(), 2);
  auto list = room->GetEndpointList();
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1]->identifier(), std::optional<std::string>("b"));
  // Index 0 gives no endpoint even with two members present, although position 1 of the list above
  // is "b".
  EXPECT_EQ(room->GetEndpointByIndex(0), nullptr);
  EXPECT_NE(room->GetEndpointById(std::string("a")), nullptr);
  EXPECT_EQ(room->GetEndpointById(std::string("zz")), nullptr);
  // A missing id is treated like an unknown one: the result is null, not an error.
  EXPECT_EQ(room->GetEndpointById(std::nullopt), nullptr);
  EXPECT_EQ(room->getQualityTips(), std::optional<std::string>("room tips"));
  EXPECT_TRUE(room->fillCustomData({77}));
  EXPECT_EQ(engine_->roomProxy.customData, std::optional<std::uint64_t>(77));
  // A missing list is refused with 1004 by the return value. The recorded requests checked below
  // hold just the names of the second call.
  EXPECT_EQ(room->requestAudioList(std::nullopt), 1004);
  EXPECT_EQ(room->requestAudioList(std::vector<std::string>{"a", "b"}), 0);
  EXPECT_EQ(engine_->roomProxy.audioRequests, (std::vector<std::string>{"a", "b"}));

  // `room` still holds its reference here, so the object outlives the exit. The drain lets work
  // posted by the exit run before the handle is questioned.
  ASSERT_EQ(context_->exitRoom(), 0);
  main_->drain();
  EXPECT_EQ(room->roomId(), 0u);  // a handle kept past the exit finds no room
  EXPECT_EQ(room->requestAudioList(std::vector<std::string>{"a"}), 1201);
  EXPECT_EQ(room->cancelAudioList(), 1201);
  // After the exit the list is absent, which callers can tell from a list that is present but
  // empty.
  EXPECT_FALSE(room->GetEndpointList().has_value());
  EXPECT_FALSE(room->fillCustomData({1}));
}

// Names and types are paired by position before anything is dropped. Here x pairs with 1, t with
// 2, s with 1, and "extra" has no type. x is not a member, so t and s remain with types 2 and 1.
// Filtering the names first would wrongly give t the 1 that belongs to x.
TEST_F(RoomTest, OnlyMembersWithTheirPairedTypesAreRequested) {
  Enter();
  engine_->AddMember({"t"});
  engine_->AddMember({"s"});
  auto room = Room();
  std::vector<std::string> answers;
  room->requestViewList(
      std::vector<std::string>{"x", "t", "s", "extra"}, std::vector<std::int64_t>{1, 2, 1},
      [&](std::int32_t c, const std::string&) { answers.push_back(std::to_string(c)); });
  main_->drain();
  // The remaining members travel in a single engine request, which is why one answer is expected
  // and not one per member.
  ASSERT_EQ(engine_->roomProxy.viewRequests.size(), 1u);
  const auto& req = engine_->roomProxy.viewRequests[0];
  EXPECT_EQ(req.identifiers, (std::vector<std::string>{"t", "s"}));
  ASSERT_EQ(req.views.size(), 2u);
  EXPECT_EQ(req.views[0].video_src_type, 2);
  EXPECT_EQ(req.views[1].video_src_type, 1);
  EXPECT_EQ(req.views[0].size_type, 1);
  EXPECT_EQ(answers, (std::vector<std::string>{"0"}));
}

TEST_F(RoomTest, OverlappingViewRequestsAreEachAnsweredOnce) {
  Enter();
  engine_->AddMember({"t"});
  auto room = Room();
  // With answers held, both requests are pending at the same time. The result is set before each
  // call, so the first request keeps 0 although the setting is 1003 by the time the answers are
  // released.
  engine_->roomProxy.holdViewAnswers = true;
  std::vector<std::string> got;
  engine_->roomProxy.nextViewResult = 0;
  room->requestViewList(
      std::vector<std::string>{"t"}, std::vector<std::int64_t>{1},
      [&](std::int32_t c, const std::string&) { got.push_back("first " + std::to_string(c)); });
  engine_->roomProxy.nextViewResult = 1003;
  room->requestViewList(
      std::vector<std::string>{"t"}, std::vector<std::int64_t>{2},
      [&](std::int32_t c, const std::string&) { got.push_back("second " + std::to_string(c)); });
  engine_->roomProxy.AnswerHeldViews();
  main_->drain();
  EXPECT_EQ(got, (std::vector<std::string>{"first 0", "second 1003"}));

  // Pending blocks are answered 1201 when the room goes, after the caller's turn.
  room->requestViewList(std::vector<std::string>{"t"}, std::vector<std::int64_t>{1},
                        [&](std::int32_t c, const std::string& m) {
                          got.push_back("third " + std::to_string(c) + " " + m);
                        });
  room->cancelAllview(nullptr);  // no block: nothing to call
  // `nextViewResult` is still 1003 here, so a 1201 for the third request can only come from the
  // exit, not from the held engine answer.
  ASSERT_EQ(context_->exitRoom(), 0);
  // The caller's handle is dropped before the loop runs. The pending block must still be answered
  // without anyone outside keeping the room alive.
  room.reset();
  main_->drain();
  EXPECT_EQ(got.back(), "third 1201 room not exist");
  engine_->roomProxy.AnswerHeldViews();  // late engine answers reach nobody
  main_->drain();
  // Three requests with a block have given three answers. A fourth entry would mean that the late
  // engine answer reached a block already answered by the exit.
  EXPECT_EQ(got.size(), 3u);
}

// Argument errors and a missing room are both reported through the block, and on the main loop, so
// `got` stays empty until the drain.
TEST_F(RoomTest, ViewErrorsArePostedToTheBlock) {
  Enter();
  auto room = Room();
  std::vector<std::string> got;
  auto record = [&](std::int32_t c, const std::string& m) {
    got.push_back(std::to_string(c) + " " + m);
  };
  room->requestViewList(std::nullopt, std::vector<std::int64_t>{1}, record);
  EXPECT_TRUE(got.empty());
  main_->drain();
  EXPECT_EQ(got.back(), "1004 identifierList/srcTypeList is null");
  ASSERT_EQ(context_->exitRoom(), 0);
  main_->drain();
  // Both lists are present but empty, so the null-list error does not apply and the missing proxy
  // decides the answer. View calls report this as code 1, unlike the audio list calls, which
  // return 1201.
  room->requestViewList(std::vector<std::string>{}, std::vector<std::int64_t>{}, record);
  room->cancelAllview(record);
  main_->drain();
  EXPECT_EQ(got, (std::vector<std::string>{"1004 identifierList/srcTypeList is null",
                                           "1 room proxy is null", "1 room proxy is null"}));
}

TEST_F(RoomTest, RoleAndAuthorityChanges) {
  Enter();
  auto room = Room();
  auto recorder = std::make_shared<RoomRoleRecorder>();
  // `call` defers the operation so that the loop can clear the recorder first and look at it both
  // before and after the drain.
  struct Row {
    const char* what;
    std::function<void()> call;
    std::string expected;
  };
  // A role of one space is refused just like an empty one. The lambdas hold `room` and `recorder`
  // by reference, which is fine because they run inside this test.
  const Row rows[] = {
      {"control role of one space", [&] { room->ChangeAVControlRole(std::string(" "), recorder); },
       "role 1004 role is nil"},
      {"control role", [&] { room->ChangeAVControlRole(std::string("SDefault"), recorder); },
       "role 0"},
      {"whole role empty", [&] { room->ChangeRoleTotally(std::string(), recorder); },
       "role 1004 role is nil"},
      {"whole role", [&] { room->ChangeRoleTotally(std::string("S1"), recorder); }, "role 0"},
      {"authority", [&] { room->ChangeAuthoritybyBit(190, std::nullopt, recorder); }, "auth 0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Clearing before each call makes the comparison after the drain mean exactly one answer for
    // this row.
    recorder->got.clear();
    row.call();
    EXPECT_TRUE(recorder->got.empty());  // never before the call returned
    main_->drain();
    EXPECT_EQ(recorder->got, (std::vector<std::string>{row.expected}));
  }
  // The refused roles never reached the engine. Both kinds of role change end up in the same list,
  // in call order.
  EXPECT_EQ(engine_->roomProxy.roleChanges, (std::vector<std::string>{"SDefault", "S1"}));

  ASSERT_EQ(context_->exitRoom(), 0);
  main_->drain();
  recorder->got.clear();
  // The authority call comes first and its answer is expected first, so posted refusals keep the
  // order of the calls.
  room->ChangeAuthoritybyBit(1, morvane::av::SorelBytes{1}, recorder);
  room->ChangeAVControlRole(std::string("R"), recorder);
  main_->drain();
  EXPECT_EQ(recorder->got,
            (std::vector<std::string>{"auth 1201 room not exist", "role 1201 room not exist"}));
}

// Two calls of each kind are pending together, each with its own delegate. If the room kept one
// delegate per kind, the second call would replace the first, and one recorder would get two
// answers while the other got none.
TEST_F(RoomTest, OverlappingChangesAnswerTheirOwnDelegates) {
  Enter();
  auto room = Room();
  auto first = std::make_shared<RoomRoleRecorder>();
  auto second = std::make_shared<RoomRoleRecorder>();
  room->ChangeAuthoritybyBit(1, std::nullopt, first);
  room->ChangeAuthoritybyBit(2, std::nullopt, second);
  room->ChangeRoleTotally(std::string("A"), first);
  room->ChangeRoleTotally(std::string("B"), second);
  main_->drain();
  EXPECT_EQ(first->got, (std::vector<std::string>{"auth 0", "role 0"}));
  EXPECT_EQ(second->got, (std::vector<std::string>{"auth 0", "role 0"}));
}

TEST_F(RoomTest, LinkAndUnlink) {
  Enter();
  auto room = Room();
  std::vector<std::string> got;
  // This recorder adds the space even when the message is empty, hence the "0 " with a trailing
  // space expected below.
  auto record = [&](std::int32_t c, const std::string& m) {
    got.push_back(std::to_string(c) + " " + m);
  };
  room->linkRoom(5, std::string("other"), std::nullopt, record);
  room->unlinkRoom(record);
  main_->drain();
  EXPECT_EQ(got, (std::vector<std::string>{"0 ", "1 not linked"}));
  ASSERT_EQ(context_->exitRoom(), 0);
  main_->drain();
  // There is no drain between this call and the check. Without a room, linking answers inside the
  // call, so a caller must be ready for its block to run before `linkRoom` returns, unlike with
  // the view requests.
  room->linkRoom(5, std::nullopt, std::nullopt, record);
  EXPECT_EQ(got.back(), "1201 room not exist");  // before the call returns
  room->unlinkRoom(nullptr);                     // no block: nothing to call
  // Two answers came from the calls in the room and one from the link after the exit, so the
  // unlink without a block added nothing.
  EXPECT_EQ(got.size(), 3u);
}

}  // namespace
