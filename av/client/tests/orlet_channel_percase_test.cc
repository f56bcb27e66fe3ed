// The messaging-relay channel over the relay double (answers on its own thread): what each
// request sends and answers, buffers, refusals and the logger side.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "av/client/IMChannel/SorelORLETChannel.h"
#include "av/client/tests/support/FakeContextParts.h"
#include "platform/ComponentRegistry.h"

namespace {

using avclient_test::FakeRelay;
using morvane::av::SorelBytes;

struct OcAnswer {
  // No test expects -100, so a callback that never ran can't pass for an answer.
  std::int32_t code = -100;
  std::optional<std::string> text;
  std::optional<SorelBytes> body;
};

// The callback shares ownership of the answer, so the answer outlives whichever side finishes
// first. It is written without a lock, on the relay's thread for accepted sends, so tests call
// Flush before they read it.
morvane::av::SorelCmdResult OcInto(std::shared_ptr<OcAnswer> a) {
  return
      [a](std::int32_t c, const std::optional<std::string>& t, const std::optional<SorelBytes>& b) {
        a->code = c;
        a->text = t;
        a->body = b;
      };
}

SorelBytes OcBytes(const std::string& s) { return SorelBytes(s.begin(), s.end()); }

class OrletChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registry is shared by the whole process. Putting in a new relay for each test keeps
    // recorded sends apart and restores the entry that one test removes. Both entries go in before
    // the channel is created, so it can find them from the start.
    auto& registry = platform::ComponentRegistry::instance();
    relay_ = std::make_shared<FakeRelay>();
    registry.put<morvane::av::AVRelayPorts>(morvane::av::kAVRelayPortsName, relay_);
    registry.put<morvane::av::AVRelayUserIdPresence>(
        morvane::av::kAVRelayUserIdName, std::make_shared<morvane::av::AVRelayUserIdPresence>());
    channel_ = morvane::av::CreateSorelORLETChannel();
  }
  std::shared_ptr<FakeRelay> relay_;
  std::shared_ptr<morvane::av::SorelChannelAndLogger> channel_;
};

TEST_F(OrletChannelTest, CommandsAnswerOnTheRelayThreadWithTheTableAnswers) {
  // relayError is what the relay double answers with, code what the caller must see. App commands
  // pass the relay's code on, 6012 staying 6012, while report and named requests turn a failure
  // into 1, as with 9 and 7000. A successful report brings no body, unlike the other successes.
  const struct {
    const char* what;
    std::int32_t relayError;
    std::function<bool(morvane::av::SorelChannelAndLogger&, morvane::av::SorelCmdResult)> send;
    const char* sent;
    std::int32_t code;
    std::optional<std::string> text;
    bool body;
  } rows[] = {
      {"app", 0, [](auto& c, auto r) { return c.requestAppCmd(OcBytes("a"), r); }, "app a", 0,
       std::nullopt, true},
      {"app with room", 6012,
       [](auto& c, auto r) { return c.requestAppCmdWithRoomId(OcBytes("a"), 77, r); }, "app a",
       6012, "tips", false},
      {"info", 0, [](auto& c, auto r) { return c.requestInfoCmd(OcBytes("i"), r); }, "info i", 0,
       std::nullopt, true},
      {"report ok", 0, [](auto& c, auto r) { return c.requestReportCmd(OcBytes("q"), 3, r); },
       "report 3 q", 0, std::nullopt, false},
      {"report failed", 9, [](auto& c, auto r) { return c.requestReportCmd(OcBytes("q"), 2, r); },
       "report 2 q", 1, std::nullopt, false},
      {"named", 0,
       [](auto& c, auto r) { return c.requestCmd(OcBytes("n"), "VideoCCSvc.brisa", r); },
       "request VideoCCSvc.brisa n", 0, std::nullopt, true},
      {"named failed", 7000,
       [](auto& c, auto r) { return c.requestCmd(OcBytes("n"), "VideoCCSvc.brisa", r); },
       "request VideoCCSvc.brisa n", 1, "failure text", false},
  };
  for (const auto& row : rows) {
    // Set before the send, because the relay's thread may answer at once.
    relay_->errorCode = row.relayError;
    auto answer = std::make_shared<OcAnswer>();
    EXPECT_TRUE(row.send(*channel_, OcInto(answer))) << row.what;
    // The answer comes from another thread; it must have arrived before the checks below read it.
    relay_->Flush();
    EXPECT_EQ(answer->code, row.code) << row.what;
    EXPECT_EQ(answer->text, row.text) << row.what;
    EXPECT_EQ(answer->body.has_value(), row.body) << row.what;
    // Guards the relay's records. The lock ends with this turn of the loop, before the next row
    // sends.
    std::lock_guard<std::mutex> g(relay_->mu);
    EXPECT_EQ(relay_->sent.back(), row.sent) << row.what;
    EXPECT_EQ(relay_->lastTimeout, 10) << row.what;
    EXPECT_NE(relay_->answerThread, std::this_thread::get_id()) << row.what;
  }
}

TEST_F(OrletChannelTest, ARefusedSendIsAnsweredAtOnceWithOne) {
  relay_->refuse = true;
  auto answer = std::make_shared<OcAnswer>();
  // There is no Flush here on purpose: a refused send returns false and must have run its callback
  // by then, on the caller's side.
  EXPECT_FALSE(channel_->requestAppCmd(OcBytes("a"), OcInto(answer)));
  EXPECT_EQ(answer->code, 1);
  std::int32_t ids = -100;
  EXPECT_FALSE(channel_->identifierToTinyId({}, [&](std::int32_t c, const auto&) { ids = c; }));
  EXPECT_EQ(ids, 1);
}

TEST_F(OrletChannelTest, GavroBuffersAreCheckedAgainstTheirOwnSize) {
  // Builds a buffer of the given size whose first four bytes hold a length, high byte first:
  // 100000 becomes 00 01 86 A0. Length and size are separate so that rows can make them disagree.
  auto frame = [](std::uint32_t length, std::size_t size) {
    SorelBytes b(size, 'x');
    for (int i = 0; i < 4 && i < static_cast<int>(size); ++i)
      b[i] = (length >> (24 - 8 * i)) & 0xFF;
    return b;
  };
  // The length counts its own four bytes, so 4 means an empty body and 3 is impossible. The
  // largest accepted length is 100000. A length of 64 in a 10-byte buffer and a buffer too short
  // to hold a length are refused as well.
  const struct {
    const char* what;
    SorelBytes buffer;
    bool sent;
    std::int32_t code;
  } rows[] = {
      {"empty body", frame(4, 4), true, 0},
      {"100000", frame(100000, 100000), true, 0},
      {"100001", frame(100001, 100001), false, 1},
      {"length past the buffer", frame(64, 10), false, 1},
      {"length below 4", frame(3, 8), false, 1},
      {"no length", SorelBytes{0, 0}, false, 1},
  };
  for (const auto& row : rows) {
    std::int32_t code = -100;
    bool sent = channel_->SendGavroBufferBase(row.buffer, "cmd.x", nullptr,
                                              [&](std::int32_t c) { code = c; });
    // The callback writes to a local of this turn, so an accepted send has to be answered before
    // the turn ends.
    relay_->Flush();
    EXPECT_EQ(sent, row.sent) << row.what;
    EXPECT_EQ(code, row.code) << row.what;
  }
  std::lock_guard<std::mutex> g(relay_->mu);
  EXPECT_EQ(relay_->sent[0], "request cmd.x ");  // L = 4: the body is empty
}

TEST_F(OrletChannelTest, WithoutTheRelayEveryRequestIsRefused) {
  platform::ComponentRegistry::instance().remove(morvane::av::kAVRelayPortsName);
  // A second channel is made after the removal, because channel_ was created while the relay was
  // still registered.
  auto lonely = morvane::av::CreateSorelORLETChannel();
  auto answer = std::make_shared<OcAnswer>();
  EXPECT_FALSE(lonely->requestInfoCmd(OcBytes("i"), OcInto(answer)));
  EXPECT_EQ(answer->code, 1);
  EXPECT_EQ(answer->text, "orlet not found");
  std::int32_t code = -100;
  // The buffer is a valid one with an empty body, as in the table above, so the refusal comes from
  // the missing relay and not from the length check.
  EXPECT_FALSE(lonely->SendGavroBufferBase(SorelBytes{0, 0, 0, 4}, "c", nullptr,
                                           [&](std::int32_t c) { code = c; }));
  EXPECT_EQ(code, 1);
  // Plain queries still return without a relay, with fallback values; the file size is 50 * 1024 *
  // 1024.
  EXPECT_EQ(lonely->getTinyId(), 0u);
  EXPECT_EQ(lonely->getLogPath(), std::string());
  EXPECT_FALSE(lonely->isLogWrite());
  EXPECT_FALSE(lonely->isLogPrint());
  EXPECT_EQ(lonely->maxFileSize(), 52428800);
}

TEST_F(OrletChannelTest, ConversionsPassElementsThroughAndReportsGoToTheCrashLog) {
  relay_->users = {{"alice", 11}};
  relay_->addElementWithoutUserId = true;
  morvane::av::SorelUserID alice;
  alice.userid = "alice";
  alice.uidtype = "884";
  std::vector<morvane::av::SorelUserID> got;
  std::int32_t code = -100;
  EXPECT_TRUE(channel_->identifierToTinyId({alice}, [&](std::int32_t c, const auto& users) {
    code = c;
    got = users;
  }));
  relay_->Flush();
  EXPECT_EQ(code, 0);
  // One user was asked for and two come back, the second added by the double. The assertion stops
  // the test here because the lines below index both.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].tinyid, 11u);
  EXPECT_FALSE(got[1].userid.has_value());  // passed on unchanged; the channel layer drops it

  // The levels are translated on the way: 1 arrives as 3 and 2 as 1. No Flush follows, so the
  // lines must be recorded by the time logToReport returns.
  channel_->logToReport("line", 1);
  channel_->logToReport("line", 2);
  std::lock_guard<std::mutex> g(relay_->mu);
  EXPECT_EQ(relay_->fennick, (std::vector<std::string>{"3 zuruv line", "1 zuruv line"}));
}

}  // namespace
