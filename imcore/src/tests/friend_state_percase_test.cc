// The friendship manager's friend-list state: the merge rule of the cached list, removal, the
// clear and stale marks, the custom-tag predicates, and marks from other threads while the
// "Task" queue merges. One process per case.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "imcore/src/friendship/friendship_manager.h"
#include "imcore/src/friendship/friendship_tags.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/im_service_peer.h"
#include "platform/MainLoop.h"

namespace imcore {
namespace {

// With the default flags of 0, a merge into an existing entry still carries over the tiny id and a
// non-empty identifier, so rows about matching and keys need no flags.
FriendProfile FstProfile(uint64_t tiny, const std::string& id, uint64_t flags = 0) {
  FriendProfile p;
  p.tinyid = tiny;
  p.identifier = id;
  p.flags = flags;
  return p;
}

// Each row seeds a fresh manager through UpdateCachedFriend itself, applies one more update and
// inspects the resulting list. Seeds go through the same merge rule, so two seeds that share a key
// would collapse into one entry before the update under test runs.
TEST(FriendStateTest, MergeRule) {
  struct Row {
    const char* what;
    std::vector<FriendProfile> cached;
    FriendProfile update;
    std::function<void(const std::vector<FriendProfile>&)> check;
  };
  // All flag bits are set so that, used as an update, this profile would count as carrying every
  // field. The checks on untouched fields compare against the values set here.
  FriendProfile full = FstProfile(2002, "bob", ~0ull);
  full.nickname = "Bob";
  full.remark = "old remark";
  full.friend_groups = {"g1", "g2"};
  full.location = "here";
  full.birthday = 7;
  full.custom_info = {{"Tag_Profile_Custom_a", "1"}, {"Tag_SNS_Custom_b", "2"}};
  // Only the nickname bit is set, and the identifier is empty, so the match rests on tiny id 2002
  // alone. The "ignored" values would show up in the result if a field were copied without its
  // bit. The custom entries merge key by key: a stays "1", b goes from "2" to "3", c is added.
  FriendProfile nick_only = FstProfile(2002, "", kProfileFlagNick);
  nick_only.nickname = "Bobby";
  nick_only.remark = "ignored";
  nick_only.friend_groups = {"ignored"};
  nick_only.custom_info = {{"Tag_SNS_Custom_b", "3"}, {"Tag_Profile_Custom_c", "4"}};
  FriendProfile groups = FstProfile(2002, "", kProfileFlagGroup);
  groups.friend_groups = {"g3"};
  // The bit is set but the vector is empty, which tells "the friend is in no group" apart from
  // "groups were not sent".
  FriendProfile no_groups = FstProfile(2002, "", kProfileFlagGroup);
  Row rows[] = {
      {"no tiny id and no identifier appends every time",
       {FstProfile(0, "")},
       FstProfile(0, ""),
       [](const std::vector<FriendProfile>& l) { EXPECT_EQ(l.size(), 2u); }},
      {"no match appends the whole profile",
       {FstProfile(3003, "carol")},
       full,
       [](const std::vector<FriendProfile>& l) {
         ASSERT_EQ(l.size(), 2u);
         EXPECT_EQ(l[1].nickname, "Bob");
         EXPECT_EQ(l[1].friend_groups, (std::vector<std::string>{"g1", "g2"}));
       }},
      {"only the nickname bit: the rest stays, custom entries merge regardless",
       {full},
       nick_only,
       [](const std::vector<FriendProfile>& l) {
         ASSERT_EQ(l.size(), 1u);
         EXPECT_EQ(l[0].nickname, "Bobby");
         EXPECT_EQ(l[0].identifier, "bob");  // an empty identifier does not overwrite
         EXPECT_EQ(l[0].remark, "old remark");
         EXPECT_EQ(l[0].friend_groups, (std::vector<std::string>{"g1", "g2"}));
         EXPECT_EQ(l[0].location, "here");
         EXPECT_EQ(l[0].birthday, 7u);
         EXPECT_EQ(l[0].custom_info,
                   (std::map<std::string, std::string>{{"Tag_Profile_Custom_a", "1"},
                                                       {"Tag_Profile_Custom_c", "4"},
                                                       {"Tag_SNS_Custom_b", "3"}}));
       }},
      {"the group bit replaces the groups",
       {full},
       groups,
       [](const std::vector<FriendProfile>& l) {
         EXPECT_EQ(l.at(0).friend_groups, std::vector<std::string>{"g3"});
       }},
      {"the group bit with no groups empties them",
       {full},
       no_groups,
       [](const std::vector<FriendProfile>& l) { EXPECT_TRUE(l.at(0).friend_groups.empty()); }},
      {"a match by identifier adopts the tiny id",
       {FstProfile(0, "bob")},
       FstProfile(2002, "bob"),
       [](const std::vector<FriendProfile>& l) {
         ASSERT_EQ(l.size(), 1u);
         EXPECT_EQ(l[0].tinyid, 2002u);
       }},
      {"the first entry in list order wins, by identifier or by tiny id",
       {FstProfile(0, "bob"), FstProfile(2002, "robert")},
       FstProfile(2002, "bob", kProfileFlagNick),
       [](const std::vector<FriendProfile>& l) {
         ASSERT_EQ(l.size(), 2u);
         // The update's "bob" fits entry 0 and its 2002 fits entry 1. Entry 0 wins by position and
         // takes 2002, so both entries now hold that tiny id: a merge does not fold duplicates
         // together.
         EXPECT_EQ(l[0].tinyid, 2002u);
         EXPECT_EQ(l[1].identifier, "robert");
       }},
      {"an identifier given renames the matched entry",
       {FstProfile(2002, "")},
       FstProfile(2002, "bob"),
       [](const std::vector<FriendProfile>& l) { EXPECT_EQ(l.at(0).identifier, "bob"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FriendshipManager m("alice");
    for (const auto& p : row.cached) m.UpdateCachedFriend(p);
    m.UpdateCachedFriend(row.update);
    // A failed ASSERT inside a check returns only from that lambda, so the remaining rows still
    // run.
    row.check(m.GetCachedFriendList());
  }
}

TEST(FriendStateTest, RemoveTakesOnlyTheFirstMatch) {
  FriendshipManager m("alice");
  m.UpdateCachedFriend(FstProfile(0, "carol"));
  m.UpdateCachedFriend(FstProfile(0, ""));
  m.UpdateCachedFriend(FstProfile(0, ""));
  m.UpdateCachedFriend(FstProfile(2002, "bob"));
  m.RemoveCachedFriend(FstProfile(0, "nobody"));
  m.RemoveCachedFriend(FstProfile(0, ""));  // matches nothing: no key to match by
  EXPECT_EQ(m.GetCachedFriendList().size(), 4u);
  // Tiny id 2002 also fits bob at the end of the list, yet one call removes a single entry: four
  // become three.
  m.RemoveCachedFriend(FstProfile(2002, "carol"));  // carol comes first
  auto list = m.GetCachedFriendList();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2].identifier, "bob");
  // An empty identifier is not a key. Otherwise this would take one of the two keyless entries,
  // which stand ahead of bob.
  m.RemoveCachedFriend(FstProfile(2002, ""));
  EXPECT_EQ(m.GetCachedFriendList().size(), 2u);
}

// Lookups stay right after entries move up or change their keys.
TEST(FriendStateTest, MatchesAfterRemovalsAndRenames) {
  FriendshipManager m("alice");
  m.UpdateCachedFriend(FstProfile(1, "x"));
  m.UpdateCachedFriend(FstProfile(2, "x"));  // matched by "x": x takes tiny id 2
  ASSERT_EQ(m.GetCachedFriendList().size(), 1u);
  m.UpdateCachedFriend(FstProfile(0, "z"));
  m.UpdateCachedFriend(FstProfile(0, ""));
  m.UpdateCachedFriend(FstProfile(3, "w"));
  // The list was x, z, keyless, w and becomes z, keyless, w. The next update has only tiny id 3 to
  // go by and must still reach w at its new position, not append a second entry.
  m.RemoveCachedFriend(FstProfile(0, "x"));  // everything behind moves up
  m.UpdateCachedFriend(FstProfile(3, "", kProfileFlagNick));
  m.UpdateCachedFriend(FstProfile(9, "z"));  // z adopts 9
  m.UpdateCachedFriend(FstProfile(9, "v"));  // renames z to v
  m.UpdateCachedFriend(FstProfile(0, "z"));  // z is gone: appended
  m.UpdateCachedFriend(FstProfile(2, "q"));  // tiny id 2 left with x: appended
  auto l = m.GetCachedFriendList();
  // The order is now v (9), keyless, w (3), z (0), q (2).
  ASSERT_EQ(l.size(), 5u);
  EXPECT_EQ(l[0].identifier, "v");
  EXPECT_EQ(l[0].tinyid, 9u);
  EXPECT_EQ(l[2].tinyid, 3u);
  EXPECT_EQ(l[3].identifier, "z");
  EXPECT_EQ(l[4].identifier, "q");
  m.UpdateCachedFriend(FstProfile(3, "v"));  // v (first) wins over tiny id 3
  // v's tiny id goes from 9 to 3, which w holds as well, and 9 must stop leading to v.
  EXPECT_EQ(m.GetCachedFriendList()[0].tinyid, 3u);
  m.UpdateCachedFriend(FstProfile(9, ""));  // 9 is gone from v: appended
  EXPECT_EQ(m.GetCachedFriendList().size(), 6u);
}

TEST(FriendStateTest, ClearAndStaleMarks) {
  FriendshipManager m("alice");
  EXPECT_TRUE(m.IsFriendListStale());  // until a fetch says otherwise
  m.UpdateCachedFriend(FstProfile(2002, "bob"));
  m.SetFriendListTime(77);
  m.SetFriendListSeq(88);
  // The group sequence is kept apart from the list's marks: the clear resets the list time and
  // sequence to 0 but leaves this at 99.
  m.SetFriendGroupSeq(99);
  m.ClearFriendList();
  EXPECT_TRUE(m.GetCachedFriendList().empty());
  EXPECT_EQ(m.GetFriendListTime(), 0u);
  EXPECT_EQ(m.GetFriendListSeq(), 0u);
  EXPECT_EQ(m.GetFriendGroupSeq(), 99u);
  EXPECT_TRUE(m.IsFriendListStale());
  m.SetFriendListChanged();
  EXPECT_TRUE(m.IsFriendListStale());
}

// Both predicates are case-sensitive tests for a prefix at the very start of the tag. The bare
// prefix with nothing after it counts, while a prefix cut short or found further in does not.
TEST(FriendStateTest, CustomTagPredicates) {
  struct Row {
    const char* tag;
    bool profile;
    bool sns;
  } rows[] = {
      {"Tag_Profile_Custom_", true, false}, {"Tag_Profile_Custom_x", true, false},
      {"Tag_Profile_Custom", false, false}, {"tag_profile_custom_x", false, false},
      {"Tag_SNS_Custom_", false, true},     {"Tag_SNS_Custom_y", false, true},
      {"Tag_SNS_Custo", false, false},      {"Tag_Sns_Custom_y", false, false},
      {"x_Tag_SNS_Custom_y", false, false}, {"", false, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(FriendshipManager::IsProfileCustomTag(row.tag), row.profile) << row.tag;
    EXPECT_EQ(FriendshipManager::IsSnsCustomTag(row.tag), row.sns) << row.tag;
  }
}

// The "Task" queue merges friends 1..N in order while another thread clears and marks the list:
// whatever the interleaving, the list ends as the unbroken run of the friends merged after the
// last clear, each once, and stale.
TEST(FriendStateTest, MarksFromAnotherThreadKeepTheListConsistent) {
  platform::MainLoop::instance().setMainThread();
  testing::InstallFakeParts();
  // Login must build a real FriendshipManager, because the static_cast below relies on that
  // concrete type.
  UserParts::Update([](UserParts& p) {
    p.friendship_manager = [](const std::string& id) {
      return std::make_unique<FriendshipManager>(id);
    };
  });
  testing::ImServicePeer peer;
  peer.Serve(*testing::SharedEnv());
  testing::StartCore();
  ASSERT_TRUE(testing::LoginReady("alice", "1000"));
  auto* m = static_cast<FriendshipManager*>(
      IMCoreCtx::GetInstance().GetUserImp("alice")->GetFriendShipMgr());
  ASSERT_NE(m, nullptr);
  // A non-zero start value lets the final check for 0 show that a clear reset it.
  m->SetFriendListTime(5);  // a fetch had completed
  constexpr uint64_t kFriends = 3000;
  // The two flags form a handshake: `merging` tells the marker to stop, and `marker_done` tells
  // the task that no further clear can come. Without the second, a clear still under way could
  // wipe the last friend.
  std::atomic<bool> merging{true};
  std::atomic<bool> marker_done{false};
  std::atomic<int> clears{0};
  std::thread marker([&] {
    while (merging.load()) {
      m->MarkFriendListStale();
      m->ClearFriendList();
      ++clears;
      std::this_thread::yield();
    }
    marker_done = true;
  });
  ASSERT_TRUE(testing::OnTaskQueue("alice", [&] {
    auto merge = [&](uint64_t t) {
      FriendProfile p = FstProfile(t, "u" + std::to_string(t), kProfileFlagNick);
      p.nickname = "n" + std::to_string(t);
      m->UpdateCachedFriend(p);
      // If a clear lands between the two calls, this one appends instead, and the friend is still
      // listed once.
      m->UpdateCachedFriend(p);  // a second merge of the same friend updates in place
    };
    for (uint64_t t = 1; t < kFriends; ++t) merge(t);
    merging = false;
    while (!marker_done.load()) std::this_thread::yield();
    merge(kFriends);  // after the last clear: must be there
  }));
  marker.join();
  // With no clear at all, the run would say nothing about interleaving.
  EXPECT_GT(clears.load(), 0);
  std::vector<FriendProfile> list = m->GetCachedFriendList();
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.back().tinyid, kFriends);
  // Where the last clear fell is unknown, so the expected run is derived from the first survivor.
  // If that is 2501, the size must be 3000 - 2501 + 1 = 500; if only the final merge survived, it
  // is 1.
  const uint64_t first = list.front().tinyid;
  ASSERT_EQ(list.size(), kFriends - first + 1);
  for (size_t i = 0; i < list.size(); ++i) {
    ASSERT_EQ(list[i].tinyid, first + i);
    ASSERT_EQ(list[i].nickname, "n" + std::to_string(first + i));
  }
  EXPECT_TRUE(m->IsFriendListStale());
  EXPECT_EQ(m->GetFriendListTime(), 0u);
  // The core is shut down while `peer`, a local of this test, still exists.
  IMCoreCtx::GetInstance().Shutdown();
}

}  // namespace
}  // namespace imcore
