// The transfer peer's frame cutter and request checks: they must refuse what a faulty engine
// would send, or the codec's tests against them prove nothing.

#include <gtest/gtest.h>

#include "tests/peer/detail/ProtoWire.h"
#include "platform/Crypto.h"
#include "tests/peer/falmo/FalmoPeer.h"

namespace peer::falmo {
namespace {

using detail::BytesField;
using detail::VarintField;

// 16 characters, as many as the other key in the refusal test, so that row differs in the key's
// content and not in its length.
const std::string kKey = "peer-session-key";

// The digest goes on the wire as its 16 raw bytes, not as hex text.
std::string md5Raw(const std::string& s) {
  const auto d = platform::crypto::md5(s);
  return std::string(reinterpret_cast<const char*>(d.data()), 16);
}

// An upload abstract: the whole file's MD5 and size, the session, the segment's MD5.
std::string segmentAbstract(const std::string& file, const std::string& segment,
                            uint64_t session) {
  return BytesField(4, md5Raw(file)) + VarintField(5, file.size()) + VarintField(6, session) +
         BytesField(7, md5Raw(segment));
}

// The offset and length travel in the clear beside the encrypted abstract. `segment` is what the
// head claims; the bytes really sent are given to buildFrame separately, so a test can make the
// two disagree.
std::string uploadHead(uint32_t seq, const std::string& file, uint64_t offset,
                       const std::string& segment, uint64_t session) {
  const std::string comm = VarintField(1, 7) + BytesField(2, "10001") +
                           BytesField(3, "IMFALMO.FileUp") + VarintField(4, seq) +
                           BytesField(6, "2.4") + BytesField(7, "lt");
  const std::string part = BytesField(2, "st") +
                           BytesField(3, encryptWith(segmentAbstract(file, segment, session), kKey)) +
                           VarintField(4, offset) + VarintField(5, segment.size());
  return BytesField(1, comm) + BytesField(5, part);
}

// The reply part of the one frame in `reply`.
Fields replyPart(const std::string& reply) {
  // A refused, missing or unparsable reply gives an empty result instead of a failure here, so the
  // caller's checks on the fields have to notice it.
  FrameCutter c;
  Fields head, part;
  if (!c.feed(reply)) return part;
  auto frames = c.take();
  if (frames.size() != 1 || !parseFields(frames[0].head, &head)) return part;
  // Field 1 is the common head; whatever other field is there is taken as the part, so the helper
  // need not know which number the command's reply uses.
  for (const auto& [n, b] : head.bytes) {
    if (n != 1) parseFields(b, &part);
  }
  return part;
}

// Defaults to a complete request. The two tickets sit in different places, the login ticket in the
// common head and the session ticket in the part, so each can be spoiled alone.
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
  // A frame costs 10 bytes besides head and body: the two brackets and two 4-byte lengths. A head
  // of kMaxFrame - 10 therefore fills the limit exactly.
  const std::string maxFrame = buildFrame(std::string(kMaxFrame - 10, 'h'));
  // In the wrapping row 0xFFFFFFF6 + 10 is 2^32, which is 0 in 32 bits and would pass a check done
  // in that width. The row one byte over declares kMaxFrame - 9 but sends only 10 bytes, so the
  // refusal has to come from the lengths, before the content arrives. Three bytes of a next frame
  // are no error: they wait for more.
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
      // feed stands on the left so that it runs for each piece even after a refusal; `ok &&
      // c.feed(p)` would skip it.
      ok = c.feed(p) && ok;
      // Taking after each piece adds up frames that complete at different times, as in the row fed
      // byte by byte.
      frames += c.take().size();
    }
    EXPECT_EQ(ok, r.ok) << r.what;
    EXPECT_EQ(frames, r.frames) << r.what;
  }
}

TEST(FalmoPeerTest, RefusesRequestsThatFailTheirChecks) {
  // Describes the segment "data", the same bytes sent as the frame's body below, so the good row
  // has a matching size and MD5.
  const std::string ukey = encryptWith(segmentAbstract("data", "data", 1), kKey);
  struct Row {
    const char* what;
    std::string head;
    const char* error;  // nullptr: answered
  };
  // Each bad row spoils one thing in the good request, so the error it expects can have only that
  // cause.
  const Row rows[] = {
      {"good", requestHead("lt", "st", ukey), nullptr},
      {"no common head", requestHead("lt", "st", ukey, false), "no comm head"},
      {"wrong login ticket", requestHead("xx", "st", ukey), "login ticket"},
      {"wrong session ticket", requestHead("lt", "xx", ukey), "session ticket"},
      {"abstract under another key", requestHead("lt", "st", encryptWith("x", "other-key-000000")),
       "ukey does not decrypt"},
  };
  for (const Row& r : rows) {
    // A new peer for each row: errors() and seen() accumulate, and the checks below count from
    // empty.
    FalmoPeer peer(kKey, "st", "lt");
    const std::string reply = peer.receive(buildFrame(r.head, "data"));
    if (r.error == nullptr) {
      EXPECT_TRUE(peer.errors().empty()) << r.what;
      FrameCutter c;
      ASSERT_TRUE(c.feed(reply)) << r.what;
      EXPECT_EQ(c.take().size(), 1u) << r.what;
      ASSERT_EQ(peer.seen().size(), 1u);
      // 9 is the sequence number that requestHead writes into the common head.
      EXPECT_EQ(peer.seen()[0].head.comm.seq, 9u);
      EXPECT_EQ(peer.seen()[0].body, "data");
    } else {
      // A refusal is silent on the wire; its reason shows only in errors(), once.
      EXPECT_EQ(reply, "") << r.what;
      EXPECT_EQ(peer.errors(), std::vector<std::string>{r.error}) << r.what;
    }
  }
}

TEST(FalmoPeerTest, UploadStateRangesChecksAndCompletion) {
  // 20 bytes, sent as two halves of 10, the second half first.
  const std::string file = "0123456789abcdefghij";
  FalmoPeer peer(kKey, "st", "lt");
  // UploadFileRsp: 2 ret, 4 flag, 5 next offset, 6 encrypted download info.
  Fields p = replyPart(peer.receive(buildFrame(uploadHead(1, file, 10, file.substr(10), 5),
                                               file.substr(10))));
  // A segment out of order is accepted: bytes 10 to 19 are stored while 0 to 9 are still missing.
  EXPECT_EQ(p.u(2), 0u);
  EXPECT_EQ(p.u(5), 0u);  // the first missing byte
  EXPECT_FALSE(p.has(4));
  // A segment whose bytes do not match its MD5 is refused.
  p = replyPart(peer.receive(buildFrame(uploadHead(2, file, 0, file.substr(0, 10), 5),
                                        "XXXXXXXXXX")));
  // The varint comes back unsigned; the cast keeps its low 32 bits, which read as -2.
  EXPECT_EQ(static_cast<int32_t>(p.u(2)), -2);
  EXPECT_EQ(peer.errors(), std::vector<std::string>{"segment md5"});
  // A fault answers "not complete" once after the last byte.
  PeerFaults f;
  // Set before the segment that fills the gap, because the fault acts on the answer that would
  // otherwise report completion.
  f.notCompleteTimes = 1;
  peer.setFaults(f);
  p = replyPart(peer.receive(buildFrame(uploadHead(3, file, 0, file.substr(0, 10), 5),
                                        file.substr(0, 10))));
  EXPECT_FALSE(p.has(4));
  // The peer asks for the file from the start again although the segment was good, so a client has
  // to resend.
  EXPECT_EQ(p.u(5), 0u);
  p = replyPart(peer.receive(buildFrame(uploadHead(4, file, 0, file.substr(0, 10), 5),
                                        file.substr(0, 10))));
  // Sending the same segment a second time does no harm: with the fault used up, the repeat gets
  // the completion flag and the next offset equals the file size, 20.
  EXPECT_EQ(p.u(4), 1u);
  EXPECT_EQ(p.u(5), file.size());
  std::string info;
  // The download info is encrypted with the session key, like the upload abstract, and holds
  // fields again once decrypted.
  ASSERT_TRUE(decryptWith(p.s(6), kKey, &info));
  Fields abs;
  ASSERT_TRUE(parseFields(info, &abs));
  // The file id is built from the upload's session number, 5 here.
  EXPECT_EQ(abs.s(1), "uuid-5");
  ASSERT_NE(peer.upload(5), nullptr);
  EXPECT_TRUE(peer.upload(5)->complete);

  // A preloaded resume: only the missing tail is needed.
  UploadState resumed;
  resumed.fileSize = file.size();
  // The buffer already has the full 20 bytes, with zeros standing in for the 4 missing ones; what
  // counts as received is told by `ranges`, here one that starts at 0 and covers 16 bytes.
  resumed.data = file.substr(0, 16) + std::string(4, 0);
  resumed.ranges[0] = 16;
  peer.preloadUpload(6, resumed);
  p = replyPart(peer.receive(buildFrame(uploadHead(5, file, 16, file.substr(16), 6),
                                        file.substr(16))));
  // Session 6 never sent bytes 0 to 15 to this peer, so completion after the 4-byte tail shows
  // that the preloaded range was counted.
  EXPECT_EQ(p.u(4), 1u);
}

}  // namespace
}  // namespace peer::falmo
