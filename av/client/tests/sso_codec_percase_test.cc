// The HTTPS channel's SSO frame and voice frame against hand-built bytes and the gateway peer's
// own encoder; the cipher checked against platform::tea with the base library's random sequence.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "MediaEngine/include/LogWriter.h"
#include "av/client/IMChannel/http/SSoCoder.h"
#include "av/client/IMChannel/http/SSoPBCoder.h"
#include "av/client/tests/support/AvLogLines.h"
#include "avbase/common/xputil.h"
#include "platform/Crypto.h"
#include "platform/Tea.h"
#include "platform/tests/tea_vectors.h"
#include "tests/peer/avapp/AvGatewayPeer.h"
#include "tests/peer/detail/ProtoWire.h"

namespace {

using morvane::av::CBIBuffer;
using morvane::av::DecodeSSoPacket;
using morvane::av::DecodeSSoReply;
using morvane::av::EncodePttPacket;
using morvane::av::EncodeSSoPacket;
using morvane::av::SSoPacketInfo;
using peer::avapp::AvGatewayPeer;
using peer::detail::BytesField;
using peer::detail::VarintField;

// Neither EncodeSSoPacket nor DecodeSSoReply is passed a key in these tests, so every match below
// depends on the coder using these same key bytes.
const std::uint8_t* const kKey = platform::tea::testdata::kVectorKey;

// Big-endian, high byte first. The braces build the string from four separate chars, so zero bytes
// are kept: Be32(4) is 00 00 00 04, not an empty string.
std::string Be32(std::uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 8), static_cast<char>(v)};
}
// The length counts its own four bytes: "ok" becomes 00 00 00 06 followed by the text, and an
// empty value is still sent as 00 00 00 04. A length below 4 is therefore malformed.
std::string Lv32(const std::string& v) {
  return Be32(static_cast<std::uint32_t>(v.size() + 4)) + v;
}
// The size is passed explicitly because frames contain zero bytes, at which a C string would end.
std::string Str(const CBIBuffer& b) {
  return std::string(reinterpret_cast<const char*>(b.GetNativeBuf()), b.GetSize());
}
// Frames are compared as hex so that a mismatch prints readable text instead of raw binary.
std::string Hex(const std::string& s) { return platform::crypto::hexLower(s.data(), s.size()); }

// No random source is given here, so the result serves only for replies that are decoded, not for
// comparison with fixed bytes. The golden request passes XpRandReplica instead.
std::string Encipher(const std::string& plain, const std::uint8_t* key) {
  std::vector<std::uint8_t> out =
      platform::tea::encrypt(std::vector<std::uint8_t>(plain.begin(), plain.end()), key);
  return std::string(out.begin(), out.end());
}

// The inner request the channel builds for identifier "ab", app id 1400012345, body "xyz".
std::string GoldenInnerRequest() {
  // The app id goes in low byte first (39 7e 72 53), unlike the big-endian lengths around it, and
  // twelve zero bytes fill the block to 16.
  const std::string command = "tarsk.videoapp";
  std::string appBlock = std::string{'\x39', '\x7e', '\x72', '\x53'} + std::string(12, '\0');
  // The leading 64 is the head's size, itself included, up to the body's length: 12 + 16 + 4 + 18
  // + 12 + 2. The 18 is the 14-character command plus its own four bytes, and the 7 is "xyz" plus
  // four. In all 71 bytes are enciphered.
  return Be32(64) + Be32(0) + Be32(0) + appBlock + Be32(4) + Be32(18) + command + Be32(4) +
         Be32(4) + Be32(4) + std::string{'\x00', '\x02'} + Be32(7) + "xyz";
}

// The base library's random bytes after xp_rand_seedForTesting(seed).
platform::tea::RandomSource XpRandReplica(std::uint32_t seed) {
  // The generator's state lives in the lambda, hence mutable, and each call of XpRandReplica
  // starts a fresh sequence from its seed. One byte is drawn per call.
  return [x = seed]() mutable {
    // Unsigned arithmetic wraps at 32 bits, which the sequence needs. The byte returned is bits 16
    // to 23 of the new state: seed 0 gives 2531011, or 0x269EC3, so the first byte is 0x26.
    x = x * 214013u + 2531011u;
    return static_cast<std::uint8_t>((x >> 16) & 0x7FFF);
  };
}

TEST(SsoCodec, RequestFrameForTwoByteIdentifier) {
  SSoPacketInfo info;
  info.appId = 1400012345;  // 0x53727e39
  info.identifier = "ab";
  info.cmdType = 0;
  const std::string body = "xyz";
  // Seeding must come directly before the encoding: any draw from the generator in between would
  // shift the sequence and change the cipher bytes compared below.
  morvane::av::xp_rand_seedForTesting(20261215);
  CBIBuffer out;
  ASSERT_TRUE(EncodeSSoPacket(CBIBuffer(), info, reinterpret_cast<const std::uint8_t*>(body.data()),
                              3, &out));
  const std::string frame = Str(out);

  // The enciphered inner request equals platform::tea under the test key with the same random
  // bytes, and the committed vector.
  const std::string inner = GoldenInnerRequest();
  std::vector<std::uint8_t> expected = platform::tea::encrypt(
      std::vector<std::uint8_t>(inner.begin(), inner.end()), kKey, XpRandReplica(20261215));
  const std::string cipher(expected.begin(), expected.end());
  // The 71 plain bytes grow to 88, a multiple of 8. Checking the size first stops the test before
  // the longer comparisons that build on it.
  ASSERT_EQ(cipher.size(), 88u);
  EXPECT_EQ(Hex(cipher),
            "bb6fa9a2b4ab801ca0d9db77769f19a93f8483ead04246cdff63bd76026f41a86287a48575e6affb"
            "27312f2f576b36d19267f5a807731b1359b8020580fcb1a734dc2946b8ef4697e3925dfe21e03774"
            "a6ddb39b43205347");

  // The first word counts the whole frame, itself included: 18 fixed bytes, 2 for the identifier
  // and 88 of cipher make 108. Be32(4) is an empty counted field, and Be32(6) covers "ab" plus its
  // own length.
  const std::string head = Be32(static_cast<std::uint32_t>(18 + 2 + cipher.size())) + Be32(2000) +
                           "\x02" + Be32(4) + "\x1e" + Be32(6) + "ab";
  EXPECT_EQ(Hex(frame), Hex(head + cipher));

  // The peer's decoder, written apart, reads the same fields back.
  AvGatewayPeer::Request r;
  ASSERT_TRUE(AvGatewayPeer::DecodeRequest(frame, kKey, &r));
  EXPECT_EQ(r.identifier, "ab");
  EXPECT_EQ(r.appId, 1400012345u);
  EXPECT_EQ(r.command, "tarsk.videoapp");
  EXPECT_EQ(r.headLength, 64u);
  EXPECT_EQ(r.body, "xyz");
}

// Each command type is encoded and read back through the peer to see which name went out. Types 7
// and 9 share the name of type 2.
TEST(SsoCodec, CommandNamesAndExtraText) {
  const struct {
    std::uint32_t type;
    const char* name;
  } kRows[] = {{0, "tarsk.videoapp"},           {1, "tarsk.videoinfo"},
               {2, "VideoCCSvc.brisahttp_emp"}, {3, "AVQualityReportSvc.C2S"},
               {4, "OpenPttTrans.PttTrans"},    {5, "OpenPttTrans.qualityReport"},
               {6, "CliLogSvc.UploadReq"},      {7, "VideoCCSvc.brisahttp_emp"},
               {9, "VideoCCSvc.brisahttp_emp"}};
  for (const auto& row : kRows) {
    SSoPacketInfo info;
    info.cmdType = row.type;
    info.identifier = "u";
    CBIBuffer out;
    // A null body with length 0 is a valid request, and the peer must read it back as an empty
    // body.
    ASSERT_TRUE(EncodeSSoPacket(CBIBuffer(), info, nullptr, 0, &out)) << row.type;
    AvGatewayPeer::Request r;
    ASSERT_TRUE(AvGatewayPeer::DecodeRequest(Str(out), kKey, &r)) << row.type;
    EXPECT_EQ(r.command, row.name) << row.type;
    EXPECT_EQ(r.body, "") << row.type;
    EXPECT_EQ(r.extra, "") << row.type;
  }
  // A short extra text is padded with zero bytes to 16; a long one cut to 16; the cookie kept.
  const struct {
    std::string extra;
    // Held as std::string, not a C string, so that the padding zeros take part in the comparison.
    std::string sent;
  } kExtras[] = {{"abc", std::string("abc") + std::string(13, '\0')},
                 {"0123456789abcdefXYZ", "0123456789abcdef"}};
  for (const auto& row : kExtras) {
    SSoPacketInfo info;
    info.extra = row.extra;
    CBIBuffer cookie;
    cookie.SetBuffer(reinterpret_cast<const std::uint8_t*>("ck"), 2);
    CBIBuffer out;
    ASSERT_TRUE(EncodeSSoPacket(cookie, info, nullptr, 0, &out));
    AvGatewayPeer::Request r;
    ASSERT_TRUE(AvGatewayPeer::DecodeRequest(Str(out), kKey, &r));
    EXPECT_EQ(r.extra, row.sent) << row.extra;
    EXPECT_EQ(r.cookie, "ck");
    // The sum is 34 fixed bytes, the 16-byte app block, 14 for the default command, 2 for the
    // cookie and 16 for the extra text, making 82. That is 18 more than the 64 of a request
    // without cookie and extra text.
    EXPECT_EQ(r.headLength, 34u + 16 + 14 + 2 + 16) << row.extra;
  }
}

// An outer reply frame around an already enciphered inner part.
std::string OuterReply(const std::string& cipher, const std::string& field = std::string()) {
  // The total is added last because it covers everything including its own four bytes. With an
  // empty field the cipher starts at offset 14.
  std::string frame = Be32(2000) + "\x02\x1e" + Lv32(field) + cipher;
  return Be32(static_cast<std::uint32_t>(frame.size() + 4)) + frame;
}
// The body is the last counted value, so cutting the final byte of InnerReply("b") leaves a
// declared length of 5 with only 4 bytes present. One of the rows below relies on this.
std::string InnerReply(const std::string& body) {
  return Be32(40) + Be32(0) + Be32(0) + Lv32("ok") + Lv32("tarsk.videoapp") + Lv32("") + Be32(0) +
         Lv32(body);
}

TEST(SsoCodec, ReplyDecodingAndRefusals) {
  const std::string good = AvGatewayPeer::EncodeReply("tarsk.videoapp", "reply-body", kKey);
  CBIBuffer out;
  ASSERT_TRUE(DecodeSSoReply(reinterpret_cast<const std::uint8_t*>(good.data()),
                             static_cast<std::uint32_t>(good.size()), &out));
  EXPECT_EQ(Str(out), "reply-body");
  // A counted field in the outer reply is skipped.
  const std::string withField = OuterReply(Encipher(InnerReply("b"), kKey), "field");

  const std::string innerOk = InnerReply("b");
  // The rows work inwards: outer header and counted field, then cipher length, then key, then the
  // lengths inside the deciphered part. Inner faults are enciphered with the right key so that
  // they get past the cipher and reach the inner parsing.
  const struct {
    const char* what;
    std::string bytes;
    bool ok;
  } kRows[] = {
      {"outer field skipped", withField, true},
      {"short frame", good.substr(0, 8), false},
      {"outer cut before the field", good.substr(0, 12), false},
      {"outer field length past the end", Be32(100) + Be32(2000) + "\x02\x1e" + Be32(1000), false},
      {"outer field length below 4", Be32(100) + Be32(2000) + "\x02\x1e" + Be32(3) + "12345678",
       false},
      {"no enciphered part", OuterReply(""), false},
      {"cipher length 8", OuterReply(std::string(8, 'x')), false},
      {"cipher length not a multiple of 8", OuterReply(Encipher(innerOk, kKey) + "xyz"), false},
      {"wrong key",
       OuterReply(Encipher(innerOk, reinterpret_cast<const std::uint8_t*>("0123456789abcdef"))),
       false},
      {"empty body", OuterReply(Encipher(InnerReply(""), kKey)), false},
      {"inner text length past the end",
       OuterReply(Encipher(Be32(40) + Be32(0) + Be32(0) + Be32(1000) + "ok", kKey)), false},
      {"inner body length past the end",
       OuterReply(Encipher(innerOk.substr(0, innerOk.size() - 1), kKey)), false},
      {"inner length field below 4",
       OuterReply(Encipher(
           Be32(40) + Be32(0) + Be32(0) + Be32(2) + Lv32("c") + Lv32("") + Be32(0) + Lv32("b"),
           kKey)),
       false},
  };
  for (const auto& row : kRows) {
    CBIBuffer body;
    // The buffer starts out filled so that a refusal must actively empty it. With an empty buffer
    // the size check below would pass even if the decoder left its output alone.
    body.SetBuffer(reinterpret_cast<const std::uint8_t*>("stale"), 5);
    EXPECT_EQ(DecodeSSoReply(reinterpret_cast<const std::uint8_t*>(row.bytes.data()),
                             static_cast<std::uint32_t>(row.bytes.size()), &body),
              row.ok)
        << row.what;
    if (!row.ok) EXPECT_EQ(body.GetSize(), 0u) << row.what;
  }
}

// Unlike Lv32, these two lengths count only the head and the body, not themselves. A whole frame
// is thus head plus body plus 10: two brackets and two four-byte lengths.
std::string VoiceFrame(const std::string& head, const std::string& body) {
  return "(" + Be32(static_cast<std::uint32_t>(head.size())) +
         Be32(static_cast<std::uint32_t>(body.size())) + head + body + ")";
}

TEST(SsoCodec, VoiceRequestGoldenBytes) {
  CBIBuffer out;
  ASSERT_TRUE(EncodePttPacket({1400012345, "h.test", "sig", "/ptt"}, &out));
  // Head: fields 1-4 present (0, 1, 0, ""); body: ReqBody {1 PttTransReq}.
  const std::string head =
      VarintField(1, 0) + VarintField(2, 1) + VarintField(3, 0) + BytesField(4, "");
  // The app id fills both field 1 and field 2. The rate and the two format names are not in the
  // caller's arguments, so the encoder has to supply them itself.
  const std::string req = VarintField(1, 1400012345) + VarintField(2, 1400012345) +
                          BytesField(3, "h.test") + BytesField(4, "sig") + BytesField(5, "/ptt") +
                          VarintField(6, 16000) + BytesField(7, "silk") + BytesField(8, "raw");
  EXPECT_EQ(Hex(Str(out)), Hex(VoiceFrame(head, BytesField(1, req))));
}

TEST(SsoCodec, VoiceReplyDecodingAndRefusals) {
  avclient_test::AvLogLines lines;
  // Inside the outer field 1, field 1 is the code and field 3 the text.
  const std::string res = BytesField(1, VarintField(1, 7) + BytesField(3, "translated"));
  const std::string good = VoiceFrame("hd", res);
  std::string text;
  std::uint32_t code = 0;
  ASSERT_TRUE(DecodeSSoPacket(reinterpret_cast<const std::uint8_t*>(good.data()),
                              static_cast<std::uint32_t>(good.size()), &text, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(text, "translated");

  // The extra byte goes in before the closing bracket, so both brackets are still right and only
  // the total disagrees with the two lengths.
  const std::string longer = good.substr(0, good.size() - 1) + "x)";
  // Only a missing bracket, which includes the empty input, logs a line; other refusals are
  // silent. In the row with lengths past the end, 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits, so a
  // plain 32-bit sum would look small.
  const struct {
    const char* what;
    std::string bytes;
    bool ok;
    int logged;  // "ssoPack decode failed:" lines
  } kRows[] = {
      {"no opening bracket", "x" + good.substr(1), false, 1},
      {"no closing bracket", good.substr(0, good.size() - 1) + "x", false, 1},
      {"empty", "", false, 1},
      {"short frame", std::string("(\0\0)", 4), false, 0},
      {"total one more", longer, false, 0},
      {"total one less",
       "(" + Be32(2) + Be32(static_cast<std::uint32_t>(res.size())) + "h" + res + ")", false, 0},
      {"lengths past the end", "(" + Be32(0xFFFFFFF0u) + Be32(0x20) + ")", false, 0},
      {"no field 1", VoiceFrame("", BytesField(2, "")), false, 0},
      {"body not a record", VoiceFrame("", "\xff\xff\xff"), false, 0},
      {"field 1 without values", VoiceFrame("", BytesField(1, "")), true, 0},
  };
  for (const auto& row : kRows) {
    // The captured lines add up over the rows, so each row is judged by the difference from this
    // count.
    const int before = lines.Count("ssoPack decode failed:");
    std::string t = "kept";
    std::uint32_t c = 99;
    EXPECT_EQ(DecodeSSoPacket(reinterpret_cast<const std::uint8_t*>(row.bytes.data()),
                              static_cast<std::uint32_t>(row.bytes.size()), &t, &c),
              row.ok)
        << row.what;
    EXPECT_EQ(lines.Count("ssoPack decode failed:") - before, row.logged) << row.what;
    // The code keeps its 99 even in the last row, which decodes successfully: its record holds no
    // code, so there is nothing to store.
    EXPECT_EQ(c, 99u) << row.what;
  }
}

}  // namespace
