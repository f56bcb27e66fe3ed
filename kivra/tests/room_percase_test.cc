// The room lifecycle: checks, the group id rule, group first and audio/video second with the
// undo, the stored room, quit and one request at a time. Over the group-API fake and the
// audio/video SDK fake; one process per case.
#include "kivra/KivraRoomIMManager.h"
#include "kivra/KivraRoomManager.h"
#include "kivra/KivraRoomOption.h"
#include "kivra/tests/support/KivraRoomFixture.h"

namespace kivra {
namespace {

using RoomAnswer = testing::Answer;

// Takes rooms through join, create, switch and quit and reads the effect from two records: the
// ordered group operations in groups_.ops() and the call counts of the audio/video fake. The
// helpers start a request, run it to its single answer and return that answer, so a test only
// looks at its contents. Rooms from imOnly() leave out the audio/video half, which isolates the
// group steps. Stored room, host flag and scripted codes last through a case, so its steps depend
// on their order.
class KivraRoomTest : public testing::KivraRoomFixture {
 protected:
  static KivraRoomManager& rm() { return KivraRoomManager::getInstance(); }
  // The blocks report into the local a, so the wait has to come before the return; the caller then
  // gets the finished answer.
  RoomAnswer join(int32_t room, std::shared_ptr<KivraRoomOption> o) {
    RoomAnswer a;
    rm().joinRoom(room, std::move(o), a.succBlock(), a.failBlock());
    EXPECT_TRUE(a.wait());
    EXPECT_TRUE(a.once());
    return a;
  }
  RoomAnswer create(int32_t room, std::shared_ptr<KivraRoomOption> o) {
    RoomAnswer a;
    rm().createRoom(room, std::move(o), a.succBlock(), a.failBlock());
    EXPECT_TRUE(a.wait());
    EXPECT_TRUE(a.once());
    return a;
  }
  RoomAnswer quit() {
    RoomAnswer a;
    rm().quitRoom(a.succBlock(), a.failBlock());
    EXPECT_TRUE(a.wait());
    EXPECT_TRUE(a.once());
    return a;
  }
  // Builds a new option on each call, so a test can change its copy, as the generator and support
  // flags are changed below, without touching another room's.
  static std::shared_ptr<KivraRoomOption> imOnly() {
    auto o = KivraRoomOption::defaultHostLiveOption();
    o->avOption->avSupport = false;
    return o;
  }
};

TEST_F(KivraRoomTest, GroupIdRule) {
  struct Row {
    std::string id;
    bool invalid;
  };
  // The rows fix the limits: 48 bytes pass and 49 do not; tab, 0x7f and bytes above ASCII are
  // refused while space and '~' pass; "@BRY#" is refused only at the start. An empty id counts as
  // valid, which a later case relies on.
  const Row rows[] = {
      {std::string(48, 'a'), false},
      {std::string(49, 'a'), true},
      {"@BRY#abc", true},
      {"x@BRY#", false},
      {"a\tb", true},
      {"caf\xc3\xa9", true},
      {"a b c", false},
      {"", false},
      {"a\x7f", true},
      {"~!{}", false},
  };
  for (const Row& r : rows) EXPECT_EQ(KivraRoomManager::isInvalidGroupId(r.id), r.invalid) << r.id;

  auto o = KivraRoomOption::defaultHostLiveOption();
  // Neither an id nor a generator is set, so the room number itself is used in decimal.
  EXPECT_EQ(rm().getGroupId(o, 1234), "1234");
  o->generateImGroupFunc = [](int32_t room) { return "gen-" + std::to_string(room); };
  EXPECT_EQ(rm().getGroupId(o, 1234), "gen-1234");
  // An empty id in the option counts as not given, so the generator still decides; a non-empty one
  // below overrides it.
  o->imOption->imGroupId = "";
  EXPECT_EQ(rm().getGroupId(o, 1234), "gen-1234");
  o->imOption->imGroupId = "fixed";
  EXPECT_EQ(rm().getGroupId(o, 1234), "fixed");
  EXPECT_EQ(rm().getGroupId(nullptr, 0), "");
}

TEST_F(KivraRoomTest, RefusalsBeforeAnythingIsCalled) {
  // Not logged in.
  RoomAnswer noLogin = join(1234, KivraRoomOption::defaultHostLiveOption());
  EXPECT_EQ(noLogin.module, "KivraSDK");
  EXPECT_EQ(noLogin.code, 8021);
  EXPECT_EQ(noLogin.text, "user not login");

  // From here on the login check passes, so the rows reach the checks on room, option and group
  // id.
  login();
  auto noRt = KivraRoomOption::defaultHostLiveOption();
  noRt->rtOption = nullptr;
  auto noIm = KivraRoomOption::defaultHostLiveOption();
  noIm->imOption = nullptr;
  auto reserved = KivraRoomOption::defaultHostLiveOption();
  reserved->imOption->imGroupId = "@BRY#1";
  auto badGen = KivraRoomOption::defaultHostLiveOption();
  // 49 bytes is one over the limit, and the id comes from the generator, so this row shows that
  // generated ids are checked too.
  badGen->generateImGroupFunc = [](int32_t) { return std::string(49, 'g'); };
  struct Row {
    const char* name;
    int32_t room;
    std::shared_ptr<KivraRoomOption> option;
    const char* text;
  };
  const Row rows[] = {
      {"room 0", 0, KivraRoomOption::defaultHostLiveOption(), "roomid or option invalid"},
      {"negative room", -5, KivraRoomOption::defaultHostLiveOption(), "roomid or option invalid"},
      {"nil option", 1, nullptr, "roomid or option invalid"},
      {"nil run-time part", 1, noRt, "roomid or option invalid"},
      {"nil IM part", 1, noIm, "roomid or option invalid"},
      {"reserved prefix", 1, reserved, "invalid group id"},
      {"generated too long", 1, badGen, "invalid group id"},
  };
  for (const Row& r : rows) {
    for (bool creating : {false, true}) {
      RoomAnswer a = creating ? create(r.room, r.option) : join(r.room, r.option);
      EXPECT_EQ(a.module, "KivraSDK") << r.name;
      EXPECT_EQ(a.code, 8021) << r.name;
      EXPECT_EQ(a.text, r.text) << r.name;
    }
    // The switch is called with the same row after join and create were refused, so a group
    // operation recorded in this loop can only be the switch's.
    RoomAnswer s;
    rm().switchRoom(r.room, r.option, s.succBlock(), s.failBlock());
    ASSERT_TRUE(s.wait());
    EXPECT_TRUE(s.once());
    // Wrapped in std::string to compare the characters; two plain char pointers would compare
    // addresses.
    if (std::string(r.text) == "invalid group id") {
      // A switch does not check the group id: the group is joined, and without an entered
      // room the audio/video switch is refused.
      EXPECT_EQ(s.text, "context or room is nil") << r.name;
    } else {
      EXPECT_EQ(s.text, "roomid or option invalid") << r.name;
    }
  }
  EXPECT_EQ(groups_.count("create"), 0);
  // Only the two rows with a bad group id get as far as the group, each through the switch. Each
  // join is followed by a quit of the same id, the undo after the audio/video switch was refused.
  EXPECT_EQ(groups_.ops(),
            (std::vector<std::string>{"join @BRY#1", "quit @BRY#1", "join " + std::string(49, 'g'),
                                      "quit " + std::string(49, 'g')}));
  EXPECT_EQ(sorel_->count("enterRoom"), 0);
}

TEST_F(KivraRoomTest, JoinCreateSwitchAndQuit) {
  login();
  // Default group id, group first, then the audio/video room.
  RoomAnswer joined = join(1234, KivraRoomOption::defaultHostLiveOption());
  EXPECT_EQ(joined.succ, 1) << joined.module << " " << joined.code << " " << joined.text;
  EXPECT_EQ(groups_.ops(), (std::vector<std::string>{"join 1234"}));
  EXPECT_EQ(sorel_->count("enterRoom"), 1);
  EXPECT_EQ(rm().getRoomId(), 1234);
  // Joining makes a member, not a host, and this flag decides whether the quit below leaves the
  // group or deletes it.
  EXPECT_FALSE(rm().getIsHost());
  EXPECT_EQ(KivraRoomIMManager::getInstance().getIMGroupId(), "1234");

  // A member's quit quits the group; the room is gone at once.
  groups_.calls.clear();
  RoomAnswer quitJoined = quit();
  EXPECT_EQ(quitJoined.succ, 1);
  EXPECT_EQ(groups_.ops(), (std::vector<std::string>{"quit 1234"}));
  EXPECT_EQ(rm().getRoomId(), 0);
  // The stored option goes together with the room id.
  EXPECT_EQ(rm().option(), nullptr);

  // The host's quit deletes it.
  groups_.calls.clear();
  RoomAnswer created = create(77, imOnly());
  EXPECT_EQ(created.succ, 1);
  EXPECT_TRUE(rm().getIsHost());
  RoomAnswer quitCreated = quit();
  EXPECT_EQ(quitCreated.succ, 1);
  // The same quit call now ends in a delete, because the room was created here.
  EXPECT_EQ(groups_.ops(), (std::vector<std::string>{"create 77", "delete 77"}));

  // A switch after a create: the old group is quit, the new one joined, member from now on.
  groups_.calls.clear();
  ASSERT_EQ(create(77, imOnly()).succ, 1);
  RoomAnswer switched;
  rm().switchRoom(78, imOnly(), switched.succBlock(), switched.failBlock());
  ASSERT_TRUE(switched.wait());
  EXPECT_EQ(switched.succ, 1);
  EXPECT_FALSE(rm().getIsHost());
  EXPECT_EQ(rm().getRoomId(), 78);
  ASSERT_EQ(quit().succ, 1);
  // The switch leaves 77 with a quit, not a delete, although this client created it. The last
  // entry is "quit 78" because the switch also cleared the host flag.
  EXPECT_EQ(groups_.ops(),
            (std::vector<std::string>{"create 77", "quit 77", "join 78", "quit 78"}));

  // Neither half: stored at once.
  auto none = imOnly();
  none->imOption->imSupport = false;
  groups_.calls.clear();
  // With both halves switched off there is nothing to call, and the join only stores the room.
  RoomAnswer bare = join(9, none);
  EXPECT_EQ(bare.succ, 1);
  EXPECT_EQ(rm().getRoomId(), 9);
  EXPECT_TRUE(groups_.calls.empty());
}

TEST_F(KivraRoomTest, FailingEntryUndoesTheGroupStep) {
  login();
  // Enters a room without audio/video first, so that there is a previous room for the failing join
  // to leave untouched.
  ASSERT_EQ(join(1234, imOnly()).succ, 1);
  // Makes the audio/video entry fail; the group step before it still succeeds and therefore has to
  // be undone.
  sorel_->script.enterCode = 1002;
  sorel_->script.enterText = "exclusive operation";
  groups_.calls.clear();
  RoomAnswer failed = join(1235, KivraRoomOption::defaultHostLiveOption());
  EXPECT_EQ(failed.module, "ZURUV");
  EXPECT_EQ(failed.code, 1002);
  EXPECT_EQ(failed.text, "exclusive operation");
  EXPECT_EQ(rm().getRoomId(), 1234) << "the previous room stays stored";
  // The answer does not wait for the undo, so the loop runs once more before the operations are
  // read.
  main().runPending();
  // Only the new group is left; the previous group 1234 gets no quit.
  EXPECT_EQ(groups_.ops(), (std::vector<std::string>{"join 1235", "quit 1235"}));

  // Creating: the created group is deleted.
  groups_.calls.clear();
  RoomAnswer createFailed = create(1236, KivraRoomOption::defaultHostLiveOption());
  EXPECT_EQ(createFailed.code, 1002);
  main().runPending();
  EXPECT_EQ(groups_.ops(), (std::vector<std::string>{"create 1236", "delete 1236"}));

  // A failing group step answers with the group's result and enters nothing.
  groups_.codes["join"] = 10010;
  // The failed entries above have already been counted, so the check is that this number does not
  // grow.
  const int entries = sorel_->count("enterRoom");
  RoomAnswer groupFailed = join(1237, KivraRoomOption::defaultHostLiveOption());
  EXPECT_EQ(groupFailed.module, "ORLET");
  // The entry is still scripted to fail with 1002, so getting 10010 shows that the group step
  // ended the join.
  EXPECT_EQ(groupFailed.code, 10010);
  EXPECT_EQ(sorel_->count("enterRoom"), entries);
}

TEST_F(KivraRoomTest, QuitWithoutRoomAndWithEmptyGroupId) {
  RoomAnswer nothing = quit();
  // Quitting with no room and no login is a success, not an error.
  EXPECT_EQ(nothing.succ, 1);
  EXPECT_EQ(sorel_->count("exitRoom"), 1) << "the audio/video exit is asked all the same";

  login();
  auto emptyGen = imOnly();
  emptyGen->generateImGroupFunc = [](int32_t) { return std::string(); };
  // The empty generated id passes the group id rule, so room 5 is stored with nothing usable to
  // quit later.
  ASSERT_EQ(join(5, emptyGen).succ, 1);
  RoomAnswer noGroup = quit();
  EXPECT_EQ(noGroup.module, "KivraSDK");
  // The quit answers with a failure, yet the room and the group id are cleared, as the checks
  // below show.
  EXPECT_EQ(noGroup.code, 8003);
  EXPECT_EQ(noGroup.text, "group id is nil");
  EXPECT_EQ(rm().getRoomId(), 0);
  EXPECT_EQ(KivraRoomIMManager::getInstance().getIMGroupId(), std::nullopt);
}

TEST_F(KivraRoomTest, RequestsRunOneAtATime) {
  login();
  RoomAnswer first, second, third;
  // All three requests are made before the loop gets a turn, so the later two have to be held back
  // by the manager.
  rm().joinRoom(1, imOnly(), first.succBlock(), first.failBlock());
  rm().joinRoom(2, imOnly(), second.succBlock(), second.failBlock());
  rm().quitRoom(third.succBlock(), third.failBlock());
  EXPECT_EQ(groups_.ops(), (std::vector<std::string>{"join 1"})) << "the second waits";
  ASSERT_TRUE(first.wait());
  // The third request answers last, so waiting for it covers the second as well.
  ASSERT_TRUE(main().runUntil([&] { return third.answers() == 1; }));
  EXPECT_TRUE(first.once() && second.once() && third.once());
  // "quit 2" shows that the quit looks up the room when its turn comes; when it was called, no
  // room was stored yet.
  EXPECT_EQ(groups_.ops(), (std::vector<std::string>{"join 1", "join 2", "quit 2"}));
}

TEST_F(KivraRoomTest, ForcedOfflineLeavesTheRoom) {
  login();
  ASSERT_EQ(join(1234, KivraRoomOption::defaultHostLiveOption()).succ, 1);
  KivraSDK::getInstance().onForceOffline();
  // Being forced offline has no answer to wait for, so the posted work is run directly.
  main().runPending();
  EXPECT_EQ(rm().getRoomId(), 0);
  EXPECT_EQ(sorel_->count("exitRoom"), 1);
  // The room was joined, not created, so leaving it quits the group once.
  EXPECT_EQ(groups_.count("quit"), 1);
  // No listener is set in this case, and the notice still leaves a log line saying so.
  EXPECT_NE(logText().find("[KivraSDK->onForceOffline:][no set listener]"), std::string::npos);
}

}  // namespace
}  // namespace kivra
