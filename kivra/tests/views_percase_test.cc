// The member memo map and view requests over the audio/video SDK fake: member events, the
// automatic request with its one-at-a-time wait (on a manual process clock), explicit requests,
// cancels and cancel-all. One process per case.
#include "kivra/KivraRoomAVManager.h"
#include "kivra/KivraRoomOption.h"
#include "kivra/tests/support/KivraRoomFixture.h"
#include "platform/Clock.h"

namespace kivra {
namespace {

using Ids = std::optional<std::vector<std::string>>;
using Types = std::optional<std::vector<int64_t>>;

class KivraViewsTest : public testing::KivraRoomFixture {
 protected:
  void SetUp() override {
    // Installed before the base SetUp, so the facade's start and the login already run on the
    // manual clock. TearDown goes the other way round: the clock is a member of the fixture and
    // must stay registered until the base has finished.
    platform::Clock::setProcessClockForTesting(&clock_);
    KivraRoomFixture::SetUp();
    login();
  }
  void TearDown() override {
    KivraRoomFixture::TearDown();
    platform::Clock::setProcessClockForTesting(nullptr);
  }
  static KivraRoomAVManager& av() { return KivraRoomAVManager::getInstance(); }
  void enter(bool autoRequest) {
    auto o = KivraRoomOption::defaultGuestLiveOption();
    o->rtOption->autoRequestView = autoRequest;
    testing::Answer a;
    av().enterAvRoom(1234, o, a.succBlock(), a.failBlock());
    ASSERT_TRUE(a.wait());
    ASSERT_EQ(a.succ, 1);
  }
  // Each key is the identifier, "$#$" and the source type, so one member can hold several keys.
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    for (const auto& [k, item] : av().memoMapForTesting()) out.push_back(k);
    return out;
  }
  // Bad arguments are answered inside the call, accepted requests later, so the loop is driven
  // only when nothing has come yet. The blocks point at the local `a`; the caller gets a copy made
  // after the answer.
  testing::Answer request(const Ids& ids, const Types& types) {
    testing::Answer a;
    av().requestViewList(ids, types, a.succBlock(), a.failBlock());
    if (a.answers() == 0) a.wait();
    EXPECT_TRUE(a.once());
    return a;
  }
  testing::Answer cancel(const Ids& ids, const Types& types) {
    testing::Answer a;
    av().cancelViewList(ids, types, a.succBlock(), a.failBlock());
    if (a.answers() == 0) a.wait();
    EXPECT_TRUE(a.once());
    return a;
  }
  platform::ManualClock clock_;
};

TEST_F(KivraViewsTest, MemberEventsFeedTheMemoMap) {
  enter(false);
  sorel_->memberEvent(3, {"bob"});
  sorel_->memberEvent(7, {"bob"});
  main().runPending();
  EXPECT_TRUE(keys().empty()) << "without autoRequestView nothing is remembered";
  EXPECT_TRUE(sorel_->viewRequests().empty());
  testing::Answer out;
  av().exitAVRoom(out.succBlock(), out.failBlock());

  enter(true);
  // With the answers held, the automatic request stays open, which is why `hasRequestedView` is
  // still 0 in the description below.
  sorel_->script.holdViewResults = true;
  sorel_->memberEvent(3, {"bob"});
  // A repeated event adds no second key.
  sorel_->memberEvent(3, {"bob"});
  sorel_->memberEvent(7, {"bob", "carol"});
  sorel_->memberEvent(9, {"dave"});
  sorel_->memberEvent(5, {"erin"});  // not a video event
  // Event 3 adds type 1 (camera), 7 adds type 2 (screen) and 9 adds type 3 (media).
  EXPECT_EQ(keys(), (std::vector<std::string>{"bob$#$1", "bob$#$2", "carol$#$2", "dave$#$3"}));
  auto memo = av().memoMapForTesting();
  EXPECT_TRUE(memo["bob$#$1"].isCameraVideo);
  EXPECT_FALSE(memo["bob$#$1"].isScreenVideo);
  EXPECT_TRUE(memo["bob$#$2"].isScreenVideo);
  EXPECT_TRUE(memo["dave$#$3"].isMediaVideo);
  EXPECT_EQ(memo["bob$#$1"].description(),
            "{ identifier : bob, isAudio : 0, isCameraVideo : 1, isScreenVideo : 0, "
            "hasRequestedView : 0}");

  // Camera off removes only the camera key; its frame counter starts again.
  av().onFrameCallback(4, 4, "bob", 1);
  av().onFrameCallback(4, 4, "bob", 1);
  sorel_->memberEvent(4, {"bob"});
  // An event for a member without a key leaves the map as it was.
  sorel_->memberEvent(10, {"nobody"});
  EXPECT_EQ(keys(), (std::vector<std::string>{"bob$#$2", "carol$#$2", "dave$#$3"}));
  // Only the text logged after this point is searched, so the lines of the first two frames cannot
  // match.
  const std::string before = logText();
  av().onFrameCallback(4, 4, "bob", 1);
  EXPECT_NE(logText().substr(before.size()).find("id:bob$#$1|index:1"), std::string::npos);
  sorel_->releaseViews();
  main().runPending();
}

TEST_F(KivraViewsTest, AutomaticRequestOneAtATime) {
  enter(true);
  sorel_->script.holdViewResults = true;
  sorel_->memberEvent(3, {"bob"});
  // Sent from within the event, before the loop runs again.
  EXPECT_EQ(sorel_->viewRequests(), (std::vector<std::string>{"bob|1"}));
  sorel_->memberEvent(7, {"carol"});
  main().runPending();
  EXPECT_EQ(sorel_->viewRequests().size(), 1u) << "waits for the first result";
  // The first result hands the turn to the waiting request.
  sorel_->releaseViews();
  // The first pass delivers the released answer; the second catches whatever that answer queued.
  main().runPending();
  main().runPending();
  // An automatic request names the whole memo map, not only the newcomer. The two lists pair up by
  // position: bob with 1, carol with 2.
  EXPECT_EQ(sorel_->viewRequests(), (std::vector<std::string>{"bob|1", "bob,carol|1,2"}));
  auto memo = av().memoMapForTesting();
  EXPECT_TRUE(memo["bob$#$1"].hasRequestedView);
  // An answer marks only the members its own request named; carol's request is still held.
  EXPECT_FALSE(memo["carol$#$2"].hasRequestedView);
  sorel_->releaseViews();
  main().runPending();
  EXPECT_TRUE(av().memoMapForTesting()["carol$#$2"].hasRequestedView);

  // A result that never comes holds the next request for 5 seconds.
  sorel_->memberEvent(9, {"dave"});
  sorel_->memberEvent(9, {"erin"});
  // dave's request went out as the third and stays unanswered; erin is in the map already but has
  // to wait her turn.
  EXPECT_EQ(sorel_->viewRequests().size(), 3u);
  clock_.advanceMs(4999);
  main().runPending();
  EXPECT_EQ(sorel_->viewRequests().size(), 3u);
  // 4999 ms were not enough; this one makes it 5000.
  clock_.advanceMs(1);
  main().runPending();
  main().runPending();
  ASSERT_EQ(sorel_->viewRequests().size(), 4u) << "a wait of 5 seconds, then it goes on";
  EXPECT_EQ(sorel_->viewRequests().back(), "bob,carol,dave,erin|1,2,3,3");
  // dave's overdue answer is still held too, so both it and the fourth one are posted now.
  sorel_->releaseViews();
  main().runPending();

  // The logged-in user and empty identifiers are never requested; with nothing else, nothing
  // is sent.
  testing::Answer all;
  sorel_->script.holdViewResults = false;
  // Also empties the memo map, so bob, carol, dave and erin do not show up in the requests below.
  av().cancelAllView(all.succBlock(), all.failBlock());
  ASSERT_TRUE(all.wait());
  const size_t sent = sorel_->viewRequests().size();
  sorel_->memberEvent(3, {"alice", ""});
  main().runPending();
  EXPECT_EQ(sorel_->viewRequests().size(), sent);
  EXPECT_NE(logText().find("idCount:0|tdCount:0"), std::string::npos);
  sorel_->memberEvent(3, {"frank"});
  main().runPending();
  // The manual clock has not moved, so a turn still taken by the empty attempt would have kept
  // this request waiting.
  EXPECT_EQ(sorel_->viewRequests().back(), "frank|1") << "the count was given back";
}

TEST_F(KivraViewsTest, ExplicitRequests) {
  // No room has been entered yet; that is refused before anything is sent.
  testing::Answer none = request(Ids{{"bob"}}, Types{{1}});
  EXPECT_EQ(none.code, 8005);
  EXPECT_EQ(none.text, "context or room is nil");
  enter(false);
  struct Bad {
    Ids ids;
    Types types;
  };
  // In order: no identifiers, no types, two empty lists, lists of different length, and the
  // logged-in user alone while the memo map is empty.
  for (const Bad& b : {Bad{std::nullopt, Types{{1}}}, Bad{Ids{{"bob"}}, std::nullopt},
                       Bad{Ids{std::vector<std::string>{}}, Types{std::vector<int64_t>{}}},
                       Bad{Ids{{"bob", "carol"}}, Types{{1}}}, Bad{Ids{{"alice"}}, Types{{1}}}}) {
    testing::Answer a;
    av().requestViewList(b.ids, b.types, a.succBlock(), a.failBlock());
    // Checked without running the loop, so the refusal must come inside the call.
    EXPECT_TRUE(a.once()) << "at once";
    EXPECT_EQ(a.module, "KivraSDK");
    EXPECT_EQ(a.code, 8021);
    EXPECT_EQ(a.text, "identifierList or srcTypeList error");
  }
  EXPECT_TRUE(sorel_->viewRequests().empty());

  // Two types of one member are two views; an unknown member joins the memo map.
  testing::Answer two = request(Ids{{"dave", "dave", "alice"}}, Types{{1, 2, 1}});
  EXPECT_EQ(two.succ, 1);
  // The third pair, alice with 1, is dropped together with its type, so the lists stay aligned.
  EXPECT_EQ(sorel_->viewRequests().back(), "dave,dave|1,2");
  auto memo = av().memoMapForTesting();
  EXPECT_TRUE(memo["dave$#$1"].hasRequestedView);
  EXPECT_TRUE(memo["dave$#$1"].isCameraVideo);
  EXPECT_TRUE(memo["dave$#$2"].isScreenVideo);
  EXPECT_FALSE(memo.count("alice$#$1"));

  // Naming only the logged-in user re-requests the memo map's members.
  testing::Answer own = request(Ids{{"alice"}}, Types{{1}});
  // The same arguments failed with 8021 above; they succeed now because the map holds dave's two
  // views.
  EXPECT_EQ(own.succ, 1);
  EXPECT_EQ(sorel_->viewRequests().back(), "dave,dave|1,2");

  // The room refusing.
  sorel_->script.viewResults = {{1004, "invalid argument"}};
  testing::Answer refused = request(Ids{{"erin"}}, Types{{3}});
  // A refusal by the room passes on its code and text under this module, whereas the argument
  // errors above come from "KivraSDK".
  EXPECT_EQ(refused.module, "ZURUV");
  EXPECT_EQ(refused.code, 1004);
  EXPECT_EQ(refused.text, "invalid argument");
  // A key joins the map only if the room accepted the request.
  EXPECT_FALSE(av().memoMapForTesting().count("erin$#$3"));
}

TEST_F(KivraViewsTest, CancelsAndCancelAll) {
  enter(false);
  // Explicit requests fill the memo map even without `autoRequestView`.
  ASSERT_EQ(request(Ids{{"bob", "dave"}}, Types{{1, 2}}).succ, 1);
  // Unknown and own keys are not cancelled.
  testing::Answer unknown = cancel(Ids{{"erin", "alice"}}, Types{{1, 1}});
  // With both names filtered out nothing is left to cancel, which counts as an argument error.
  EXPECT_EQ(unknown.code, 8021);
  // A refused cancel keeps the keys.
  sorel_->script.viewResults = {{1201, "room not exist"}};
  testing::Answer refused = cancel(Ids{{"bob"}}, Types{{1}});
  EXPECT_EQ(refused.module, "ZURUV");
  EXPECT_EQ(refused.code, 1201);
  EXPECT_EQ(keys(), (std::vector<std::string>{"bob$#$1", "dave$#$2"}));
  // A cancel is sent as a view request for what should remain: bob and dave without bob leaves
  // "dave|2". That is why its refusal is scripted in `viewResults`.
  EXPECT_EQ(sorel_->viewRequests().back(), "dave|2") << "the rest of the wanted set";
  // The scripted refusal is used up, so the same cancel now gets the default success and the key
  // goes.
  testing::Answer one = cancel(Ids{{"bob"}}, Types{{1}});
  EXPECT_EQ(one.succ, 1);
  EXPECT_EQ(keys(), (std::vector<std::string>{"dave$#$2"}));
  // The last view: nothing remains, so every view is cancelled.
  testing::Answer last = cancel(Ids{{"dave"}}, Types{{2}});
  EXPECT_EQ(last.succ, 1);
  // Removing the last key leaves nothing to request, so the room's cancel-all is called instead of
  // sending an empty list.
  EXPECT_EQ(sorel_->count("cancelAllview"), 1);
  EXPECT_TRUE(keys().empty());

  // Cancel-all empties the memo map even when the room refuses.
  ASSERT_EQ(request(Ids{{"bob"}}, Types{{1}}).succ, 1);
  sorel_->script.cancelAllResults = {{1201, "room not exist"}};
  testing::Answer all;
  av().cancelAllView(all.succBlock(), all.failBlock());
  ASSERT_TRUE(all.wait());
  EXPECT_TRUE(all.once());
  EXPECT_EQ(all.module, "ZURUV");
  EXPECT_EQ(all.code, 1201);
  // Unlike a refused cancel of single views, which kept its keys above.
  EXPECT_TRUE(keys().empty());
  testing::Answer exitA;
  av().exitAVRoom(exitA.succBlock(), exitA.failBlock());
  testing::Answer outside;
  av().cancelAllView(outside.succBlock(), outside.failBlock());
  // Answered inside the call, as no room is left after the exit.
  EXPECT_EQ(outside.code, 8005);
}

}  // namespace
}  // namespace kivra
