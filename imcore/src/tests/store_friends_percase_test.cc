/*
 * Checks how the store keeps friends, their profiles, friend groups and the related options. The
 * tests write through `store_` and read back either through it or with plain SQL on `db_`, which
 * also serves to damage rows and to install triggers. Membership in the friend list and the
 * profile are separate rows in separate tables, so several cases look at what happens when one
 * exists without the other. Others pin down which writes replace earlier data and what remains
 * when a statement fails halfway.
 */
#include <sqlite3.h>

#include "imcore/src/friendship/friend_profile.h"
#include "imcore/src/tests/support/store_fixture.h"

namespace imcore {
namespace {

using testing::OpenedStoreTest;

// Profile also fills two fields that the store does not keep, and the comparison requires exactly
// those to come back empty.
class StoreFriends : public OpenedStoreTest {
 protected:
  static FriendProfile Profile(const std::string& id) {
    FriendProfile p;
    p.identifier = id;
    p.nickname = "nick-" + id;
    p.allow_type = "AllowType_Type_NeedConfirm";
    p.face_url = "https://face/" + id;
    // The length is given explicitly so that the NUL byte belongs to the value; code that treats
    // it as a C string would return three bytes.
    p.self_signature = std::string("sig\0", 4);
    p.remark = "remark";
    p.gender = 1;
    p.birthday = 19990101;
    p.language = 2;
    p.location = "loc";
    // One entry has an empty value, which has to come back as an entry and not disappear.
    p.custom_info = {{"Tag_Profile_Custom_b", "2"}, {"Tag_Profile_Custom_a", ""}};
    p.friend_groups = {"not stored"};
    p.add_source = "not stored";
    return p;
  }
  static void ExpectStoredFieldsEqual(const FriendProfile& got, const FriendProfile& want) {
    EXPECT_EQ(got.identifier, want.identifier);
    EXPECT_EQ(got.nickname, want.nickname);
    EXPECT_EQ(got.allow_type, want.allow_type);
    EXPECT_EQ(got.face_url, want.face_url);
    EXPECT_EQ(got.self_signature, want.self_signature);
    EXPECT_EQ(got.remark, want.remark);
    EXPECT_EQ(got.gender, want.gender);
    EXPECT_EQ(got.birthday, want.birthday);
    EXPECT_EQ(got.language, want.language);
    EXPECT_EQ(got.location, want.location);
    EXPECT_EQ(got.custom_info, want.custom_info);
    EXPECT_TRUE(got.friend_groups.empty());
    EXPECT_TRUE(got.add_source.empty());
  }
};

TEST_F(StoreFriends, OptionValuesAndCustomKeys) {
  // The 5 is a marker: a read that finds nothing returns false and leaves the caller's variable
  // alone.
  uint64_t v = 5;
  EXPECT_FALSE(store_->ReadFriendListLatestTime(v)) << "not stored";
  EXPECT_EQ(v, 5u);
  // The largest uint64 value; a conversion that stops at the signed maximum of 2^63 - 1 would
  // change it.
  EXPECT_TRUE(store_->WriteFriendListLatesTime(18446744073709551615ull));
  EXPECT_TRUE(store_->ReadFriendListLatestTime(v));
  EXPECT_EQ(v, 18446744073709551615ull);
  ASSERT_TRUE(store_->WriteOption("GFriend_List_Latest_Seq", "abc"));
  // Text that is not a number still counts as stored: the read succeeds and overwrites the
  // previous value with 0.
  EXPECT_TRUE(store_->ReadFriendListLatestSeq(v));
  EXPECT_EQ(v, 0u);
  EXPECT_TRUE(store_->WriteFriendGroupLatestSeq(7));
  EXPECT_TRUE(store_->ReadFriendGroupLatestSeq(v));
  EXPECT_EQ(v, 7u);
  EXPECT_TRUE(store_->WriteFriendProfileFlags(0x3FF));
  EXPECT_TRUE(store_->ReadFriendProfileFlags(v));
  EXPECT_EQ(v, 0x3FFu);

  // Starts as true so that an untouched flag can be told from one that was read as false.
  bool flag = true;
  EXPECT_FALSE(store_->ReadFriendConsistency(flag));
  EXPECT_TRUE(flag);
  ASSERT_TRUE(store_->WriteOption("GFriend_Profile_Consistency", "TRUE"));
  // The upper-case "TRUE" is found but not taken as true, so the read succeeds and yields false.
  EXPECT_TRUE(store_->ReadFriendConsistency(flag));
  EXPECT_FALSE(flag);
  EXPECT_TRUE(store_->WriteFriendConsistency(true));
  EXPECT_TRUE(store_->ReadFriendConsistency(flag));
  EXPECT_TRUE(flag);

  // Each write has to replace the keys of the one before, down to the last set with one key. The
  // third set holds the LIKE wildcards % and _, a slash and a NUL byte, which would show up
  // pattern matching or cutting where exact keys are needed.
  const struct {
    std::vector<std::string> keys;
  } kWrites[] = {
      {{}},
      {{"a", "b", "c"}},
      {{"Tag_Profile_Custom_%", "Tag_SNS_Custom__", "a/b", "%", "_", std::string("z\0y", 3)}},
      {{"only"}},
  };
  for (const auto& w : kWrites) {
    EXPECT_TRUE(store_->WriteFriendCustom(w.keys));
    std::set<std::string> got;
    EXPECT_TRUE(store_->ReadFriendCustom(got));
    EXPECT_EQ(got, std::set<std::string>(w.keys.begin(), w.keys.end()));
  }
  // The keys sit beside other options without disturbing them.
  std::string cookie;
  ASSERT_TRUE(store_->WriteOption("GFriend_Custom", "plain option"));
  // Writing an empty list removes the custom keys, so this is the call that would take the plain
  // option with it if its delete matched too much.
  EXPECT_TRUE(store_->WriteFriendCustom({}));
  EXPECT_TRUE(store_->ReadOption("GFriend_Custom", cookie));
  EXPECT_EQ(cookie, "plain option");
}

TEST_F(StoreFriends, FriendsAndProfiles) {
  FriendProfile a = Profile("a"), b = Profile("b"), c = Profile("c");
  // An empty nickname has to come back empty and must not make the profile unreadable.
  b.nickname.clear();
  ASSERT_TRUE(store_->WriteFriendList({a, b}));
  std::map<std::string, FriendProfile> friends;
  ASSERT_TRUE(store_->ReadFriendList(friends));
  ASSERT_EQ(friends.size(), 2u);
  ExpectStoredFieldsEqual(friends["a"], a);
  ExpectStoredFieldsEqual(friends["b"], b);

  // AddFriend writes the profile, then the mark; a rewrite replaces the list.
  ASSERT_TRUE(store_->AddFriend(c));
  // The list holds a, b and c at this point. Writing just c leaves one friend, not three.
  ASSERT_TRUE(store_->WriteFriendList({c}));
  friends.clear();
  ASSERT_TRUE(store_->ReadFriendList(friends));
  EXPECT_EQ(friends.size(), 1u);

  // DeleteFriend and ClearFriendList leave the profiles readable, in request order.
  ASSERT_TRUE(store_->DeleteFriend("c"));
  ASSERT_TRUE(store_->ClearFriendList());
  std::vector<FriendProfile> profiles;
  // The unknown id is passed over without failing the read, and the result follows the request, c
  // before a, not the key order.
  ASSERT_TRUE(store_->ReadUserProfiles({"c", "nobody", "a"}, profiles));
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(profiles[0].identifier, "c");
  EXPECT_EQ(profiles[1].identifier, "a");
  ASSERT_TRUE(store_->DeleteUserProfiles({"c"}));
  profiles.clear();
  ASSERT_TRUE(store_->ReadUserProfiles({"c"}, profiles));
  EXPECT_TRUE(profiles.empty());
  // A profile that does not parse is skipped; an empty one fails the read.
  ASSERT_EQ(Exec(db_, "update userprofile set profile=x'ff' where identifier='a'"), SQLITE_OK);
  // `profiles` is still empty from the read before, so the single entry is b.
  EXPECT_TRUE(store_->ReadUserProfiles({"a", "b"}, profiles));
  EXPECT_EQ(profiles.size(), 1u);
  ASSERT_EQ(Exec(db_, "update userprofile set profile=x'' where identifier='b'"), SQLITE_OK);
  EXPECT_FALSE(store_->ReadUserProfiles({"b"}, profiles));
  ASSERT_TRUE(store_->ClearUserProfiles());
  EXPECT_EQ(Scalar(db_, "select count(*) from userprofile"), 0);

  // A friend without a profile row ends the read; friends read before it stay.
  ASSERT_TRUE(store_->WriteFriendList({a, b}));
  // WriteFriendList has just restored both profiles. Removing b's leaves a mark in the friend
  // table that points to no profile.
  ASSERT_EQ(Exec(db_, "delete from userprofile where identifier='b'"), SQLITE_OK);
  friends.clear();
  // a is read before b, so it is already in the map when the read gives up.
  EXPECT_FALSE(store_->ReadFriendList(friends));
  EXPECT_EQ(friends.size(), 1u);
  EXPECT_EQ(friends.count("a"), 1u);
  EXPECT_TRUE(log_->WaitContains("ReadFriendList failed: lack userprofile|b"));
}

TEST_F(StoreFriends, FriendGroups) {
  using Groups = std::map<std::string, std::set<std::string>>;
  // Reduces the items to group name and members so that whole states can be compared, and checks
  // on the way that every item carries the name it is filed under.
  auto read = [&] {
    std::map<std::string, FriendGroupItem> items;
    EXPECT_TRUE(store_->ReadFriendGroupList(items));
    Groups out;
    for (const auto& [name, item] : items) {
      EXPECT_EQ(item.name, name);
      out[name] = item.friends;
    }
    return out;
  };
  ASSERT_TRUE(store_->WriteFriendGroupList({{"old", {"q"}}}));
  // Writing the whole list drops "old". B has no members and still has to be listed, so a group
  // exists independently of its links to friends.
  ASSERT_TRUE(store_->WriteFriendGroupList({{"A", {"x", "y"}}, {"B", {}}}));
  EXPECT_EQ(read(), (Groups{{"A", {"x", "y"}}, {"B", {}}}));
  ASSERT_TRUE(store_->WriteFriendGroupList({{"A", {"x"}}, {"B", {"y"}}}));
  // Unlike the whole-list write, this replaces the members of the named group only: A changes from
  // x to z and B keeps y.
  ASSERT_TRUE(store_->WriteFriendGroups({{"A", {"z"}}}));
  EXPECT_EQ(read(), (Groups{{"A", {"z"}}, {"B", {"y"}}}));
  ASSERT_TRUE(store_->WriteFriendGroups({{"C", {"z"}}}));
  // One link in A and one in C: a friend may belong to several groups.
  EXPECT_EQ(Scalar(db_, "select count(*) from friend2friendgroup where friend='z'"), 2);
  EXPECT_TRUE(store_->DeleteFriendGroups({"nothing"}));
  ASSERT_TRUE(store_->DeleteFriendGroups({"A"}));
  EXPECT_EQ(read(), (Groups{{"B", {"y"}}, {"C", {"z"}}}));
  ASSERT_TRUE(store_->ClearFriendGroupList());
  EXPECT_EQ(read(), Groups{});
  // Reading the groups would not reveal links left behind without a group, so the link table is
  // counted directly.
  EXPECT_EQ(Scalar(db_, "select count(*) from friend2friendgroup"), 0);
}

// Triggers make chosen inserts fail: multi-statement writes stop at the first failure, keep
// what came before, and option writes answer the write's own result.
TEST_F(StoreFriends, FailedStatementsStopTheOperation) {
  // RAISE(ABORT) fails the insert with a constraint error. The backslash escapes the underscore,
  // which LIKE would otherwise match against any character. The option trigger refuses by value
  // for the custom keys and tags, and by name for the sequence, time and flag options.
  ASSERT_EQ(Exec(db_,
                 "CREATE TRIGGER no_bad_friend BEFORE INSERT ON friend WHEN "
                 "NEW.identifier='bad' BEGIN SELECT RAISE(ABORT, 'refused'); END;"
                 "CREATE TRIGGER no_bad_option BEFORE INSERT ON option WHEN "
                 "NEW.value='bad' OR NEW.name LIKE 'GFriend\\_List%' ESCAPE '\\' OR "
                 "NEW.name='GGroupInfoFlags' OR NEW.name='GMemberInfoFlags' "
                 "BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
            SQLITE_OK);
  EXPECT_FALSE(store_->WriteFriendList({Profile("ok1"), Profile("bad"), Profile("ok2")}));
  // ok1 is in, bad fails and ok2 is not tried.
  EXPECT_EQ(Scalar(db_, "select count(*) from friend"), 1);
  EXPECT_EQ(Scalar(db_, "select count(*) from userprofile"), 0) << "profiles come after";
  EXPECT_FALSE(store_->AddFriend(Profile("bad")));
  // AddFriend works in the opposite order from WriteFriendList, profile first, so the refused
  // friend leaves its profile behind.
  EXPECT_EQ(Scalar(db_, "select count(*) from userprofile where identifier='bad'"), 1);

  EXPECT_FALSE(store_->WriteFriendListLatesTime(1));
  EXPECT_FALSE(store_->WriteFriendListLatestSeq(1));
  EXPECT_FALSE(store_->WriteGroupInfoFlags(1));
  EXPECT_FALSE(store_->WriteMemberInfoFlags(1));
  // The counterpart to the four refusals: the name of this option matches none of the trigger's
  // conditions.
  EXPECT_TRUE(store_->WriteFriendGroupLatestSeq(1));

  // a is stored before the refusal and c is not reached. The member tags further down start with
  // the refused one, so nothing of them is stored.
  EXPECT_FALSE(store_->WriteFriendCustom({"a", "bad", "c"}));
  std::set<std::string> keys;
  EXPECT_TRUE(store_->ReadFriendCustom(keys));
  EXPECT_EQ(keys, (std::set<std::string>{"a"}));
  EXPECT_FALSE(store_->WriteGroupInfoCustomTags({"a", "bad", "c"}));
  EXPECT_FALSE(store_->WriteMemberInfoCustomTags({"bad", "c"}));
  std::vector<std::string> tags;
  EXPECT_TRUE(store_->ReadGroupInfoCustomTags(tags));
  EXPECT_EQ(tags, (std::vector<std::string>{"a"}));
  tags.clear();
  EXPECT_TRUE(store_->ReadMemberInfoCustomTags(tags));
  EXPECT_TRUE(tags.empty());
  // 19 is SQLITE_CONSTRAINT, the result of the trigger's RAISE(ABORT).
  EXPECT_TRUE(log_->WaitContains("ERROR: SQL step failed: rc=19"));
}

}  // namespace
}  // namespace imcore
