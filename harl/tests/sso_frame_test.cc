#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "harl/base/HarlCCrypt.h"
#include "harl/net/NetworkRecords.h"
#include "harl/net/ResponseMsg.h"
#include "tests/peer/sso/SsoPeerCodec.h"

namespace harl {
namespace {

namespace ps = peer::sso;

std::string FrameBytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

const std::string kGoldenPlainEnvelope =
    FrameBytes({0x00, 0x00, 0x00, 0x13, 0x00, 0x00, 0x07, 0xD0, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00,
           0x00, 0x00, 0x05, 0x30});

TEST(SsoFrameTest, GoldenPlainEnvelopeAndEmptyHead) {
  CRequestBase base(8, 77);  // any version argument writes 2000
  base.encryptType = kSsoEncPlain;
  base.uin = CVoUin(0, "0");
  EXPECT_EQ(base.SerializedSize(), 19u);
  EXPECT_EQ(SerializeToString(base), kGoldenPlainEnvelope);

  CRequestContent content;
  EXPECT_EQ(content.HeadLength(), 50u);
  std::string block = SerializeToString(content);
  ASSERT_EQ(block.size(), 50u);
  EXPECT_EQ(block.substr(0, 4), FrameBytes({0, 0, 0, 50}));
  EXPECT_EQ(block.substr(17, 11), std::string(11, '\0'));
  EXPECT_EQ(block.substr(28),
            FrameBytes({0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 4, 0, 2}));
}

std::string EncipherBlock(const std::string& block, const std::string& key) {
  HarlCCrypt crypt;
  crypt.SetMode(0, 0);
  crypt.SetKey(key.data(), key.size());
  int n = crypt.EncryptedLength(static_cast<int>(block.size()));
  std::string out(static_cast<size_t>(n), '\0');
  crypt.Encrypt(block.data(), static_cast<int>(block.size()), out.data(), n);
  return out;
}

TEST(SsoFrameTest, KeyedRequestsDecodeAtThePeerFieldByField) {
  const std::string sessionKey = "0123456789abcdef";
  struct Case {
    std::uint8_t type;
    std::string key;
    std::string ticket;
    std::string a2;
  };
  const Case cases[] = {
      {kSsoEncSessionKey, sessionKey, "D2-ticket", "A2-ticket"},
      {kSsoEncZeroKey, std::string(16, '\0'), "", ""},
  };
  for (const auto& c : cases) {
    CRequestContent content;
    content.seq = 10000123;
    content.appId = 1400000001;
    content.openAppId = 7;
    content.networkType = 2;
    content.a2 = c.a2;
    content.command = "im_open_msg.msg_send";
    content.cookie = "cookie!";
    content.imei = "DEVICE-ID";
    content.ksid = "ksid";
    content.extra = "|00000|I1.0";
    content.body = FrameBytes({0, 0, 0, 7, 'x', 'y', 'z'});
    CRequestBase base(2000, content.seq);
    base.encryptType = c.type;
    base.ticket = c.ticket;
    base.uin = CVoUin(20, "10001");
    base.block = EncipherBlock(SerializeToString(content), c.key);
    std::string frame = SerializeToString(base);

    std::string error;
    auto envelope = ps::DecodeRequestEnvelope(frame, &error);
    ASSERT_TRUE(envelope) << error;
    auto r = ps::DecodeRequest(*envelope, sessionKey, &error);
    ASSERT_TRUE(r) << error;
    EXPECT_EQ(r->totalLength, frame.size());
    EXPECT_EQ(r->version, 2000u);
    EXPECT_EQ(r->encryptType, c.type);
    EXPECT_EQ(r->ticket, c.ticket);
    EXPECT_EQ(r->accountType, 20);
    EXPECT_EQ(r->account, "10001");
    EXPECT_EQ(r->headLength, content.HeadLength());
    EXPECT_EQ(r->seq, 10000123u);
    EXPECT_EQ(r->appId, 1400000001u);
    EXPECT_EQ(r->openAppId, 7u);
    EXPECT_EQ(r->networkType, 2);
    EXPECT_TRUE(r->reservedZero);
    EXPECT_EQ(r->a2, c.a2);
    EXPECT_EQ(r->command, "im_open_msg.msg_send");
    EXPECT_EQ(r->cookie, "cookie!");
    EXPECT_EQ(r->deviceId, "DEVICE-ID");
    EXPECT_EQ(r->ksid, "ksid");
    EXPECT_EQ(r->extra, "|00000|I1.0");
    EXPECT_EQ(r->body, content.body);

    // The peer's own encoder writes the same frame (but for the cipher's random padding).
    ps::SsoRequestFrame again = *r;
    again.encryptType = 0;
    std::string plainFrame = ps::EncodeRequest(again, "");
    auto replain = ps::DecodeRequestEnvelope(plainFrame);
    ASSERT_TRUE(replain);
    EXPECT_EQ(replain->block, SerializeToString(content));
  }
}

// Pseudo-random filler: compresses a little.
std::string Noise(size_t n, std::uint32_t seed) {
  std::string s(n, '\0');
  for (auto& ch : s) {
    seed = seed * 1103515245u + 12345u;
    ch = static_cast<char>(seed >> 24);
  }
  return s;
}

// A payload whose zlib form inflates by a factor within (low, high].
std::string PayloadWithRatio(double low, double high) {
  for (size_t zeros = 1; zeros < 400; ++zeros) {
    std::string payload;
    std::uint32_t seed = 1;
    for (int i = 0; i < 400; ++i) {
      payload += Noise(1, seed++);
      payload += std::string(zeros, '\0');
    }
    double ratio = static_cast<double>(payload.size()) / ps::Deflate(payload).size();
    if (ratio > low && ratio <= high) return payload;
  }
  ADD_FAILURE() << "no payload with a ratio in (" << low << ", " << high << "]";
  return std::string();
}

TEST(SsoFrameTest, ResponseBlockTable) {
  const std::string ratio30 = PayloadWithRatio(21, 39);
  const std::string zeros(200000, '\0');  // inflates by far more than 80x
  struct Case {
    const char* name;
    ps::SsoResponseSpec spec;
    bool ok;
    std::string body;
  };
  auto spec = [](auto edit) {
    ps::SsoResponseSpec s;
    s.seq = 42;
    s.retCode = -10000;
    s.errMsg = "err";
    s.command = "im_open_msg.msg_send";
    s.cookie = "c";
    s.body = FrameBytes({0, 0, 0, 6, 'o', 'k'});
    edit(s);
    return s;
  };
  auto prefixed = [](const std::string& payload) { return ps::BE32(payload.size() + 4) + payload; };
  const Case cases[] = {
      {"plain", spec([](auto&) {}), true, FrameBytes({0, 0, 0, 6, 'o', 'k'})},
      {"empty plain body", spec([](auto& s) { s.body.clear(); }), true, ""},
      {"longer head skipped", spec([](auto& s) { s.extraHead = "future-head-fields"; }), true,
       FrameBytes({0, 0, 0, 6, 'o', 'k'})},
      {"head length inside the fields", spec([](auto& s) { s.headLength = 12; }), false, ""},
      {"head length past the data", spec([](auto& s) { s.headLength = 4000; }), false, ""},
      {"compressed small", spec([](auto& s) { s.compress = true; }), true,
       FrameBytes({0, 0, 0, 6, 'o', 'k'})},
      {"compressed 20x-40x after retries", spec([&](auto& s) {
         s.compress = true;
         s.body = prefixed(ratio30);
       }),
       true, prefixed(ratio30)},
      {"compressed beyond 80x", spec([&](auto& s) {
         s.compress = true;
         s.body = prefixed(zeros);
       }),
       false, ""},
      {"compressed body under 4 bytes", spec([](auto& s) {
         s.flags = 1;
         s.rawBody = FrameBytes({0, 0, 7});
       }),
       false, ""},
      {"compressed length word past the data", spec([](auto& s) {
         s.compress = true;
         s.compressedLengthWord = 4000;
       }),
       false, ""},
      {"compressed garbage", spec([](auto& s) {
         s.flags = 1;
         s.rawBody = FrameBytes({0, 0, 0, 8, 1, 2, 3, 4});
       }),
       false, ""},
  };
  for (const auto& c : cases) {
    std::string block = ps::EncodeResponseBlock(c.spec);
    CResponseContent content;
    CHarlBufStream stream(block);
    ASSERT_EQ(content.DeSerializeL(stream), c.ok) << c.name;
    if (!c.ok) continue;
    EXPECT_EQ(content.seq, 42) << c.name;
    EXPECT_EQ(content.retCode, -10000) << c.name;
    EXPECT_EQ(content.errMsg, "err") << c.name;
    EXPECT_EQ(content.command, "im_open_msg.msg_send") << c.name;
    EXPECT_EQ(content.cookie, "c") << c.name;
    EXPECT_TRUE(content.body == c.body) << c.name << ": body of " << content.body.size();
  }
}

TEST(SsoFrameTest, ResponseEnvelopeTable) {
  ps::SsoResponseSpec spec;
  spec.command = "Heartbeat.Alive";
  spec.encryptType = 0;
  spec.account = "10001";
  const std::string good = ps::EncodeResponse(spec);
  struct Case {
    const char* name;
    std::string frame;
    bool ok;
  };
  auto withTotal = [&](std::uint32_t total) {
    ps::SsoResponseSpec s = spec;
    s.totalLength = total;
    return ps::EncodeResponse(s);
  };
  const Case cases[] = {
      {"good", good, true},
      {"total length past the data", withTotal(good.size() + 1), false},
      {"total length below the envelope", withTotal(10), false},
      {"cut account", good.substr(0, 12), false},
  };
  for (const auto& c : cases) {
    std::string bytes = c.frame;
    CResponseBase base;
    CHarlBufStream stream(bytes);
    EXPECT_EQ(base.DeSerializeL(stream), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(base.uin.uin, "10001");
      EXPECT_EQ(base.uin.type, 20);
      EXPECT_EQ(base.encryptType, 0);
      EXPECT_EQ(base.block, ps::EncodeResponseBlock(spec));
    }
  }
}

}  // namespace
}  // namespace harl
