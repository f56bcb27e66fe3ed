// The room's change-authority state table, the role's authority bits and audio schemes, the
// ability answer's codes, and full role changes (with and without an IP redirect) over the room
// doubles, the relay double and the application peer.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "av/client/Config/AVConfigValue.h"
#include "av/client/SorelLog.h"
#include "av/client/room_multi/AVRoomMultiImpl.h"
#include "av/client/tests/support/EngineLogLines.h"
#include "av/client/tests/support/RoomFixture.h"
#include "platform/ComponentRegistry.h"

namespace {

using avclient_test::FakeRoleCtrl;
using avclient_test::RoomFixture;
using morvane::av::AVConfigValue;
using morvane::av::AVGReplyRecord;
using morvane::av::AVRoomMultiImpl;

// Turns each completion into one line, the code and then any message, so a test can compare the
// whole list and catch a missing or repeated answer. Given a log, it also notes whether the frame
// settings were already logged when the completion arrived.
class AtDone : public morvane::av::AVCallback {
 public:
  explicit AtDone(std::shared_ptr<avclient_test::EngineLogLines> log = nullptr)
      : log_(std::move(log)) {}
  void OnComplete(std::int32_t code, const std::string& message) override {
    // Without a message there is no trailing space, so a plain success is exactly "0".
    lines.push_back(std::to_string(code) + (message.empty() ? "" : " " + message));
    if (log_) fpsLoggedBefore = log_->Count("ChangeFpsAndPresetInternal fps=15,width=640") > 0;
  }
  std::vector<std::string> lines;
  bool fpsLoggedBefore = false;

 private:
  std::shared_ptr<avclient_test::EngineLogLines> log_;
};

AVConfigValue AtObj(std::initializer_list<std::pair<const char*, std::int32_t>> members) {
  // The type is given up front, so an empty member list still makes an empty object.
  AVConfigValue v = AVConfigValue(morvane::av::AVConfigValueType_Object);
  for (const auto& [k, x] : members) v[k] = x;
  return v;
}

AVConfigValue AtRole(const char* name, std::int32_t type, std::int32_t auScheme,
                     AVConfigValue video = AtObj({})) {
  AVConfigValue role = AVConfigValue(morvane::av::AVConfigValueType_Object);
  role["role"] = name;
  role["type"] = type;
  role["audio"] = AtObj({{"au_scheme", auScheme}});
  role["video"] = video;
  role["net"] = AtObj({});
  return role;
}

TEST(AuthorityTables, RoleAuthorityBits) {
  struct Row {
    std::int32_t scheme, type;
    std::uint64_t bits;
  };
  // 0xAB is 0xFF without bits 2, 4 and 6. The type alone does not decide: type 2 gets 0xAB under
  // scheme 4 but 0xFF under scheme 3. Schemes -1, 5 and 7 show that values outside the handled
  // ones fall back to 0xAB.
  const Row rows[] = {
      {0, 2, 0xAB}, {1, 2, 0xAB}, {1, 1, 0xFF}, {-1, 2, 0xAB}, {4, 2, 0xAB}, {4, 3, 0xFF},
      {3, 4, 0xAB}, {3, 6, 0xAB}, {3, 5, 0xFF}, {3, 2, 0xFF}, {2, 1, 0xAB}, {5, 9, 0xAB},
      {7, 2, 0xAB},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.scheme) + "/" + std::to_string(r.type));
    EXPECT_EQ(AVRoomMultiImpl::AuthBitsOfRole(r.scheme, r.type), r.bits);
  }
}

TEST(AuthorityTables, AudioSchemesOfARole) {
  // -1: nothing set; -2: "would not set" (high quality kept).
  struct Row {
    std::int32_t scheme, type, current, roleScheme, set;
  };
  // Under schemes 0 and 1, type 2 gets 2, while type 1 takes the role's own scheme, such as 4 in
  // {0, 1, 0, 4}. A role scheme of 1 against a current 3 gives -2, but a role scheme of 2 is still
  // set. Under scheme 3 the type picks the value and the role's 9 is not used: types 1 and 3 give
  // 6, types 4 and 6 give 7, type 5 gives 5.
  const Row rows[] = {
      {1, 2, 0, 1, 2},   {0, 2, 0, 1, 2},  {1, 1, 3, 1, -2}, {0, 1, 3, 1, -2}, {0, 1, 0, 4, 4},
      {1, 1, 3, 2, 2},   {2, 1, 0, 5, -1}, {3, 1, 0, 9, 6},  {3, 3, 0, 9, 6},   {3, 4, 0, 9, 7},
      {3, 6, 0, 9, 7},   {3, 5, 0, 9, 5},  {3, 7, 0, 9, -1}, {4, 1, 2, 9, 0},   {5, 2, 0, 1, -1},
      {3, 5, 9, 9, -1},  // already the role's own scheme: nothing changes
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.scheme) + "/" + std::to_string(r.type) + "/" +
                 std::to_string(r.current));
    EXPECT_EQ(AVRoomMultiImpl::AudioSchemeOfRole(r.scheme, r.type, r.current, r.roleScheme), r.set);
  }
}

class AuthorityRoom : public RoomFixture {
 protected:
  void SetUp() override {
    // The log writer and the roles are in place before the base SetUp and Enter, so they are there
    // while the room is being built.
    platform::ComponentRegistry::instance().put<morvane::av::AVEngineLogWriter>(
        morvane::av::kAVEngineLogWriterName, log_);
    roles_ = [](FakeRoleCtrl& c) {
      // With scheme 3 a role of type 5 gets the bits 0xFF and audio scheme 5 by the two tables
      // above, although its own au_scheme is 2.
      c.config["data"]["scheme"] = 3;
      c.roles["student"] = AtRole("student", 5, 2);
      c.roles["bad"] = AtRole("bad", -1, 0);
      c.roles["fast"] = AtRole("fast", 5, 2, AtObj({{"fps", 15}, {"format_fix_width", 640}}));
      // Differs from "fast" only in its fps of 0, which shows that the width alone does not cause
      // frame settings to be logged.
      c.roles["still"] = AtRole("still", 5, 2, AtObj({{"fps", 0}, {"format_fix_width", 640}}));
      c.defaultRole = "student";
    };
    RoomFixture::SetUp();
    peer::avapp::AvAppServerList::Script script = app_->serverList().script();
    script.redirectServers = {{9100, 0}};
    app_->serverList().SetScript(script);
    ASSERT_EQ(Enter(Param()), "enter 0");
    // Both pointers are borrowed and exist only once the room is entered, so they are fetched
    // after Enter.
    room_ = ctx_->GetRoomMultiForTesting();
    logic_ = engine_.sessions->last->room;
  }
  void TearDown() override {
    // The base goes first, so the log writer is still registered while the room closes.
    RoomFixture::TearDown();
    platform::ComponentRegistry::instance().remove(morvane::av::kAVEngineLogWriterName);
  }
  void AnswerValue(std::uint32_t value) {
    peer::avapp::AvAppAuthority::Script s;
    s.value = value;
    app_->authority().SetScript(s);
  }
  // The authority's answer comes through the relay, so the relay is flushed on every round of the
  // wait. The Settle at the end gives an unwanted extra completion the chance to show up.
  void WaitLines(AtDone* done, std::size_t n) {
    ASSERT_TRUE(main_->runUntil([&] {
      relay_->Flush();
      return done->lines.size() >= n;
    }));
    Settle();
  }
  // Brings the state machine from 0 to `state` (0..4).
  void Reach(std::int32_t state) {
    room_->SetChangeAuthorityState(0);
    // Each path uses transitions that the table below allows. A failed ASSERT leaves Reach but not
    // the calling test, which would go on from the wrong state.
    const std::vector<std::vector<std::int32_t>> paths = {{}, {1}, {1, 2}, {1, 3}, {1, 3, 4}};
    for (std::int32_t s : paths[state]) ASSERT_TRUE(room_->SetChangeAuthorityState(s));
    ASSERT_EQ(room_->GetChangeAuthorityStateForTesting(), state);
  }

  std::shared_ptr<avclient_test::EngineLogLines> log_ =
      std::make_shared<avclient_test::EngineLogLines>();
  AVRoomMultiImpl* room_ = nullptr;
  avclient_test::FakeRoomLogic* logic_ = nullptr;
};

TEST_F(AuthorityRoom, EveryTransitionOfTheStateMachine) {
  // allowed[from][to]; a completion (5) or failure (6) ends back at 0; 2 asked in 3 stays 3.
  const bool allowed[5][7] = {
      {true, true, false, false, false, false, false},
      {true, false, true, true, false, true, true},
      {true, false, false, true, false, false, true},
      {true, false, true, false, true, false, true},
      {true, false, false, false, false, true, true},
  };
  for (std::int32_t from = 0; from <= 4; ++from) {
    for (std::int32_t to = 0; to <= 6; ++to) {
      SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
      // Every pair starts from a fresh path, so the result of one case cannot leak into the next.
      Reach(from);
      const bool ok = room_->SetChangeAuthorityState(to);
      EXPECT_EQ(ok, allowed[from][to]);
      std::int32_t expect = ok ? to : from;
      // Example: 1 to 5 is allowed and ends at 0, while 2 to 5 is refused and stays at 2.
      if (ok && (to == 5 || to == 6)) expect = 0;
      if (ok && from == 3 && to == 2) expect = 3;
      EXPECT_EQ(room_->GetChangeAuthorityStateForTesting(), expect);
      // The timer belongs to state 2 alone. A refused step out of 2 leaves it running, and asking
      // for 2 in state 3 does not start it.
      EXPECT_EQ(room_->HasRedirectTimerForTesting(), expect == 2);
    }
  }
  room_->SetChangeAuthorityState(0);
}

TEST_F(AuthorityRoom, ARoleOfTypeMinusOneIsRefused) {
  auto* done = new AtDone;
  room_->ChangeAVControlRole("bad", 0, "", done);
  EXPECT_EQ(done->lines, std::vector<std::string>{"1 请输入正确的流控角色"});
  // The refusal happened before anything was sent, so the authority peer has no record of it.
  EXPECT_TRUE(app_->authority().records().empty());
  // Nothing stays pending: the next change is accepted.
  AnswerValue(0);
  room_->ChangeAVControlRole("student", 0, "", done);
  // The same callback serves both changes, so the second answer is its line number two.
  WaitLines(done, 2);
  EXPECT_EQ(done->lines.back(), "0");
  done->Release();
}

TEST_F(AuthorityRoom, AFullRoleChangeWithoutRedirectEndsWithTheAbility) {
  // The value 0 means no redirect here, so the change goes straight on to the ability request.
  AnswerValue(0);
  auto* done = new AtDone;
  room_->ChangeAVControlRole("student", 0, "", done);
  WaitLines(done, 1);
  EXPECT_EQ(done->lines, std::vector<std::string>{"0"});
  // Scheme 3, type 5: bits 0xFF; the ability went out; audio scheme 5 set.
  ASSERT_EQ(app_->authority().records().size(), 1u);
  EXPECT_EQ(app_->authority().records()[0].sub.at(2), 0xFFu);
  EXPECT_EQ(logic_->avCalls.size(), 1u);
  // rfind from position 0 compares only the start, because the rest of the text is not checked
  // here.
  EXPECT_EQ(logic_->avCalls[0].rfind("ability ", 0), 0u);
  // Entering the room may have set a scheme too, so the last one logged is the one compared.
  EXPECT_EQ(engine_.log->Starting("scheme ").back(), "scheme 5");
  done->Release();
}

TEST_F(AuthorityRoom, AFullRoleChangeThroughARedirectCompletesOnceWithoutAbility) {
  // As a signed 32-bit number this is -100. It is the answer that makes the room wait in state 2
  // for the redirect push.
  AnswerValue(4294967196u);
  auto* done = new AtDone;
  room_->ChangeAVControlRole("student", 0xAB, "", done);
  Settle();
  ASSERT_EQ(room_->GetChangeAuthorityStateForTesting(), 2);
  engine_.sessions->last->sink()->RoomLogic_OnRecvIpRedirectScPush(u"ab", 1, 0);
  Settle();
  // By the transition table 2 cannot go to 4 directly, so the push takes the machine through 3
  // before it waits in 4 for the redirect's status.
  ASSERT_EQ(room_->GetChangeAuthorityStateForTesting(), 4);
  engine_.sessions->last->sink()->RoomLogic_OnIpRedirectStatus(0, 0);
  Settle();
  EXPECT_EQ(done->lines, std::vector<std::string>{"0"});
  EXPECT_TRUE(logic_->avCalls.empty());  // no ability change
  // A second round on the main thread would bring out a late duplicate completion.
  Settle();
  EXPECT_EQ(done->lines.size(), 1u);
  done->Release();
}

TEST_F(AuthorityRoom, AnAbilityTimeOutInAFullRoleChange) {
  AnswerValue(0);
  logic_->holdAbility = true;
  auto* done = new AtDone;
  room_->ChangeAVControlRole("fast", 0, "", done);
  // Waits for the ability request to go out and not for a completion, which cannot come while the
  // ability answer is held.
  ASSERT_TRUE(main_->runUntil([&] {
    relay_->Flush();
    return !logic_->avCalls.empty();
  }));
  logic_->AnswerAbility(5, std::nullopt);  // any other result: a time-out
  Settle();
  EXPECT_EQ(done->lines, std::vector<std::string>{"1005 waiting timeout, please check your network"});
  // The role has an fps of 15, but a change that failed must not apply its frame settings.
  EXPECT_EQ(log_->Count("ChangeFpsAndPresetInternal"), 0);
  // The role-only slot was released uncalled: a new role-only change is accepted.
  logic_->holdAbility = false;
  auto* again = new AtDone;
  // If the first change still held the slot, this would be refused with 1001.
  room_->ChangeAVControlRoleOnly("student", again);
  Settle();
  EXPECT_EQ(again->lines, std::vector<std::string>{"0"});
  EXPECT_EQ(done->lines.size(), 1u);
  again->Release();
  done->Release();
}

TEST_F(AuthorityRoom, AbilityAnswerCodes) {
  struct Row {
    const char* name;
    std::int32_t result;
    std::optional<AVGReplyRecord> record;
    const char* line;
  };
  // A non-zero code in the record makes a failure even when the exchange succeeded. The outer code
  // depends on it: 7 and 9 become 10001, -14 becomes 10003. A failed exchange without a record is
  // reported as -4, and an empty text becomes "unknown error".
  const Row rows[] = {
      {"ok", 0, std::nullopt, "0"},
      {"ok, code 0", 0, AVGReplyRecord{0, ""}, "0"},
      {"ok, code 7", 0, AVGReplyRecord{7, "busy"},
       "10001 server response error error = 7 cmd = (0x1B9_0x1BA) message = busy"},
      {"ok, code 7 no text", 0, AVGReplyRecord{7, ""},
       "10001 server response error error = 7 cmd = (0x1B9_0x1BA) message = unknown error"},
      {"ok, code -14", 0, AVGReplyRecord{-14, "no"},
       "10003 server response error error = -14 cmd = (0x1B9_0x1BA) message = no"},
      {"failed, no record", -1, std::nullopt,
       "10001 server response error error = -4 cmd = (0x1B9_0x1BA) message = unknown error"},
      {"failed, code 9", -1, AVGReplyRecord{9, "x"},
       "10001 server response error error = 9 cmd = (0x1B9_0x1BA) message = x"},
      // A failed exchange whose code maps to 0 is not a success.
      {"failed, code 0", -1, AVGReplyRecord{0, "x"}, "1 unknown error"},
      {"time-out", 2, std::nullopt, "1005 waiting timeout, please check your network"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    logic_->abilityResult = row.result;
    logic_->abilityRecord = row.record;
    // A new callback for each row, so its list must hold exactly that row's one line.
    auto* done = new AtDone;
    room_->ChangeAVControlRoleOnly("student", done);
    Settle();
    EXPECT_EQ(done->lines, std::vector<std::string>{row.line});
    done->Release();
  }
}

TEST_F(AuthorityRoom, FrameSettingsOfTheRoleAreLoggedBeforeTheCompletion) {
  // Gets the log so that the order can be checked from inside the completion; looking at the log
  // afterwards would not show which came first.
  auto* done = new AtDone(log_);
  room_->ChangeAVControlRoleOnly("fast", done);
  Settle();
  ASSERT_EQ(done->lines, std::vector<std::string>{"0"});
  EXPECT_TRUE(done->fpsLoggedBefore);
  auto* still = new AtDone;
  room_->ChangeAVControlRoleOnly("still", still);
  Settle();
  EXPECT_EQ(still->lines, std::vector<std::string>{"0"});
  // The one line is the earlier one from "fast", so this compares the total over both changes.
  EXPECT_EQ(log_->Count("ChangeFpsAndPresetInternal"), 1);  // fps 0: no line
  still->Release();
  done->Release();
}

TEST_F(AuthorityRoom, RoleOperationRefusals) {
  // Keeps the first change pending, so that the second meets an occupied slot and is refused
  // inside the call.
  logic_->holdAbility = true;
  auto* first = new AtDone;
  room_->ChangeAVControlRoleOnly("student", first);
  auto* second = new AtDone;
  room_->ChangeAVControlRoleOnly("student", second);
  EXPECT_EQ(second->lines, std::vector<std::string>{"1001 repetitive operation"});
  // Affects the next request only, as the first is already out. The first must be answered before
  // the third call, which would otherwise be refused with 1001 before it reached the room logic.
  logic_->abilitySend = false;
  logic_->AnswerAbility(0, std::nullopt);
  Settle();
  auto* refused = new AtDone;
  room_->ChangeAVControlRoleOnly("student", refused);  // the room logic refuses
  // Checked without a Settle in between: a refusal by the room logic is answered before the call
  // returns, and the first change keeps its single success.
  EXPECT_EQ(refused->lines, std::vector<std::string>{"1 unknown error"});
  EXPECT_EQ(first->lines, std::vector<std::string>{"0"});
  refused->Release();
  second->Release();
  first->Release();
}

}  // namespace
