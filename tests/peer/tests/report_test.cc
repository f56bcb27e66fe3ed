// The statistics service's decoding, checks and answers against hand-written requests.

#include <gtest/gtest.h>

#include <string>

#include "tests/peer/detail/ProtoWire.h"
#include "tests/peer/sso/ReportPeer.h"
#include "tests/peer/sso/SsoCommandRouter.h"

namespace peer::sso {
namespace {

using peer::detail::BytesField;
using peer::detail::Frame;
using peer::detail::VarintField;

// Builds one report entry by hand, with values the test later looks for. Field 4 nests a code and
// a text, field 6 nests three counters, and field 7 sets the first and fourth device ids, the
// first to an empty string.
std::string Item(const std::string& uid, std::uint32_t event) {
  return BytesField(1, uid) + VarintField(2, event) + VarintField(3, 1700000000) +
         BytesField(4, VarintField(1, 7) + BytesField(2, "desc")) + VarintField(5, 250) +
         BytesField(6, VarintField(1, 1) + VarintField(2, 2) + VarintField(3, 3)) +
         BytesField(7, BytesField(1, "") + BytesField(4, "idfa"));
}

// Wraps a body as an encryptType 0 request, which the router takes although the test binds no
// account.
std::string Request(const std::string& body) {
  SsoRequestFrame f;
  f.encryptType = 0;
  f.command = "imopenstat.report";
  f.account = "10086";
  f.body = body;
  return EncodeRequest(f, kZeroKey);
}

TEST(ReportPeer, DecodesChecksAndAnswersAsSwitched) {
  SsoPeerAccounts accounts;
  SsoCommandRouter router(accounts, [] { return std::int64_t{0}; });
  ReportPeer peer(router);
  const std::string uidA(12, 'a'), uidB(12, 'b');
  // The repeated field 2 comes before field 1 on purpose, so the decoder must not depend on
  // ascending field order.
  const std::string req = BytesField(2, Item(uidA, 9)) + BytesField(2, Item(uidB, 21)) +
                          BytesField(1, "m") + BytesField(3, "2.5.4") + BytesField(4, "b");
  EXPECT_EQ(router.Handle(Request(Frame(req))).frames.size(), 1u);
  auto reports = peer.reports();
  ASSERT_EQ(reports.size(), 1u);
  const auto& r = reports[0];
  ASSERT_EQ(r.items.size(), 2u);
  EXPECT_EQ(r.msgItems, std::vector<std::string>{"m"});
  EXPECT_TRUE(r.hasSdkVersion);
  EXPECT_EQ(r.buildVersion, "b");
  const auto& item = r.items[0];
  EXPECT_EQ(item.uid, uidA);
  EXPECT_EQ(item.eventId, 9u);
  EXPECT_EQ(item.reportTime, 1700000000u);
  EXPECT_EQ(item.code, 7u);
  EXPECT_EQ(item.text, "desc");
  EXPECT_EQ(item.cost, 250u);
  ASSERT_EQ(item.stats.size(), 1u);
  EXPECT_EQ(item.stats[0].count, 3u);
  EXPECT_TRUE(item.hasDeviceId);
  // Field 4 of the device message lands at index 3, since the array counts from zero.
  EXPECT_EQ(item.deviceIds[3], "idfa");
  EXPECT_TRUE(peer.errors().empty());

  // A uid seen before, a short uid, and bodies that do not decode are recorded as errors.
  const struct {
    // The peer remembers uids across requests, so uidA, already reported above, now counts as a
    // duplicate. In the third body tag 0x12 opens field 2 with 5 bytes announced and one present;
    // the 4-byte length word and 3 payload bytes give the 7 in the error. The last body announces
    // 9 bytes after the length word or in total, yet holds 5.
    std::string body;
    const char* error;
  } kBad[] = {
      {Frame(BytesField(2, Item(uidA, 1))), "uid sent twice"},
      {Frame(BytesField(2, Item("short", 1))), "uid of 5 bytes"},
      {Frame(std::string("\x12\x05\x0a", 3)), "undecodable request of 7 bytes"},
      {std::string("\x00\x00\x00\x09\x12", 5), "undecodable request of 5 bytes"},
  };
  for (const auto& b : kBad) {
    router.Handle(Request(b.body));
    ASSERT_FALSE(peer.errors().empty());
    EXPECT_EQ(peer.errors().back(), b.error);
  }

  peer.SetAnswer(ReportPeer::Answer::kNone);
  EXPECT_TRUE(router.Handle(Request(Frame(""))).frames.empty());
  peer.SetAnswer(ReportPeer::Answer::kLate);
  EXPECT_TRUE(router.Handle(Request(Frame(""))).frames.empty());
  // A late answer is withheld from Handle and kept until TakeLate, which hands it over once and
  // leaves nothing behind.
  EXPECT_EQ(peer.TakeLate().size(), 1u);
  EXPECT_TRUE(peer.TakeLate().empty());
  peer.SetAnswer(ReportPeer::Answer::kFailure, 500, "busy");
  EXPECT_EQ(router.Handle(Request(Frame(""))).frames.size(), 1u);
}

}  // namespace
}  // namespace peer::sso
