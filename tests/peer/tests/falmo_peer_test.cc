// The transfer peer's frame cutter and request checks: they must refuse what a faulty engine
// would send, or the codec's tests against them prove nothing.

#include <gtest/gtest.h>

#include "tests/peer/detail/ProtoWire.h"
#include "tests/peer/falmo/FalmoPeer.h"

namespace peer::falmo {
namespace {

using detail::BytesField;
using detail::VarintField;

const std::string kKey = "peer-session-key";

std::string requestHead(const std::string& loginTicket, const std::string& ticket,
                        const std::string& ukey, bool withComm = true) {
  std::string comm = VarintField(1, 7) + BytesField(2, "10001") + BytesField(3, "IMFALMO.PicUp") +
                     VarintField(4, 9) + VarintField(5, 0) + BytesField(6, "2.4") +
                     BytesField(7, loginTicket);
  std::string part = VarintField(1, 1) + BytesField(2, ticket) + BytesField(3, ukey) +
                     VarintField(4, 0) + VarintField(5, 4) + VarintField(6, 1) + VarintField(7, 2);
  return (withComm ? BytesField(1, comm) : std::string()) + BytesField(2, part);
}

TEST(FalmoPeerTest, CutterBoundsAndTails) {
  struct Row {
    const char* what;
    std::vector<std::string> pieces;
    size_t frames;
    bool ok;
  };
  const std::string f = buildFrame("head", "body");
  const std::string maxFrame = buildFrame(std::string(kMaxFrame - 10, 'h'));
  const Row rows[] = {
      {"whole", {f}, 1, true},
      {"one byte at a time", splitBytes(f + f), 2, true},
      {"a frame and a tail", {f + f.substr(0, 3)}, 1, true},
      {"exactly 1 MiB", {maxFrame}, 1, true},
      {"a total that wraps in 32 bits", {rawFrame('(', 0xFFFFFFF6u, 0, "", "", ')')}, 0, false},
      {"one byte over 1 MiB",
       {rawFrame('(', kMaxFrame - 9, 0, "", "", ')').substr(0, 10)},
       0,
       false},
      {"bad start", {"[" + f.substr(1)}, 0, false},
      {"bad end", {f.substr(0, f.size() - 1) + "]"}, 0, false},
  };
  for (const Row& r : rows) {
    FrameCutter c;
    bool ok = true;
    size_t frames = 0;
    for (const auto& p : r.pieces) {
      ok = c.feed(p) && ok;
      frames += c.take().size();
    }
    EXPECT_EQ(ok, r.ok) << r.what;
    EXPECT_EQ(frames, r.frames) << r.what;
  }
}

TEST(FalmoPeerTest, RefusesRequestsThatFailTheirChecks) {
  const std::string ukey = encryptWith(VarintField(5, 4), kKey);
  struct Row {
    const char* what;
    std::string head;
    const char* error;  // nullptr: answered
  };
  const Row rows[] = {
      {"good", requestHead("lt", "st", ukey), nullptr},
      {"no common head", requestHead("lt", "st", ukey, false), "no comm head"},
      {"wrong login ticket", requestHead("xx", "st", ukey), "login ticket"},
      {"wrong session ticket", requestHead("lt", "xx", ukey), "session ticket"},
      {"abstract under another key", requestHead("lt", "st", encryptWith("x", "other-key-000000")),
       "ukey does not decrypt"},
  };
  for (const Row& r : rows) {
    FalmoPeer peer(kKey, "st", "lt");
    const std::string reply = peer.receive(buildFrame(r.head, "data"));
    if (r.error == nullptr) {
      EXPECT_TRUE(peer.errors().empty()) << r.what;
      FrameCutter c;
      ASSERT_TRUE(c.feed(reply)) << r.what;
      EXPECT_EQ(c.take().size(), 1u) << r.what;
      ASSERT_EQ(peer.seen().size(), 1u);
      EXPECT_EQ(peer.seen()[0].head.comm.seq, 9u);
      EXPECT_EQ(peer.seen()[0].body, "data");
    } else {
      EXPECT_EQ(reply, "") << r.what;
      EXPECT_EQ(peer.errors(), std::vector<std::string>{r.error}) << r.what;
    }
  }
}

}  // namespace
}  // namespace peer::falmo
