// The reply-list reader with its two inner lists, against replies the login peer's codec builds,
// and the enciphered device block.

#include <gtest/gtest.h>

#include "login/TesselHelpers.h"
#include "login/TesselLog.h"
#include "login/tests/TlvTestSupport.h"
#include "login/tlv/Tessel64_OstrelTlvFactory.h"
#include "login/tlv/TlvDeviceFields.h"
#include "login/tlv/TlvListReader.h"
#include "login/tlv/TlvPromptFields.h"
#include "platform/MainLoop.h"
#include "tests/peer/login/TlvPeerCodec.h"

namespace gant {
namespace {

namespace pl = peer::login;
using testing::RecordingSink;
using testing::ScopedFakePlatform;

const std::uint8_t kLoginKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const TlvBytes kBackSig = {0xEC, 0xD4, 0x01, 0x02, 0x03};

class TlvListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::MainLoop::instance().setMainThread();
    platform::MainLoop::instance().runPending();
    setTlvTipsAlertHook([this](const TlvTipsAlert& a) { alerts.push_back(a); });
  }
  void TearDown() override { setTlvTipsAlertHook({}); }

  bool read(const TlvBytes& list) {
    const std::uint8_t* cur = list.data();
    std::int32_t left = static_cast<std::int32_t>(list.size());
    bool ok = decodeTlvList(&cur, &left, kLoginKey, sink);
    if (ok) { EXPECT_EQ(cur, list.data() + (list.size() - left)); }
    return ok;
  }
  int runMainLoop() { return platform::MainLoop::instance().runPending(); }

  std::vector<pl::Tlv> goldenEntries() {
    return {
        pl::reply0x146v1(123, "ok"),
        pl::replyTime(0x17, 1100, 0x0A000001, 4000),
        pl::replyTime(0x130, 1200, 0x0B000001, 4001),
        pl::reply0x173({{1, "a", 80}, {2, "c", 8080}}),
        pl::reply0x138({{1, 10}, {0x40, 20}}),
        pl::replyBytes(0x109, {1, 2, 3}),
        pl::replyBytes(0x10a, {0xA1}),
        pl::reply0x11d(99, TlvBytes(16, 1), {0xA2}),
        pl::reply0x119({pl::reply0x186(1, 1), pl::reply0x149(1, "Title", "Content", "")},
                       kLoginKey),
        pl::reply0x161({pl::replyBytes(0x172, kBackSig)}),
    };
  }

  ScopedFakePlatform platform;
  RecordingSink sink;
  std::vector<TlvTipsAlert> alerts;
};

std::vector<std::string> keys(const std::map<std::string, TlvPtr>& m) {
  std::vector<std::string> out;
  for (const auto& [k, v] : m) out.push_back(k);
  return out;
}

TEST_F(TlvListTest, GoldenReplyList) {
  platform.fake.lang = 1033;
  ASSERT_TRUE(read(pl::encodeList(goldenEntries())));

  EXPECT_EQ(keys(sink.basic), (std::vector<std::string>{"0x109", "0x138", "0x146", "0x149", "0x17",
                                                        "0x172", "0x173", "0x186"}));
  ASSERT_EQ(sink.result.size(), 2u);
  EXPECT_EQ(keys(sink.result.at("0x10a")), std::vector<std::string>{"1400"});
  EXPECT_EQ(keys(sink.result.at("0x11d")), std::vector<std::string>{"99"});
  EXPECT_EQ(sink.basic.count("0x119") + sink.basic.count("0x161") + sink.basic.count("0x130"), 0u);

  EXPECT_EQ(sink.offsets, (std::vector<std::int32_t>{100, 200})) << "0x17 then 0x130";
  EXPECT_EQ(sink.clientIp, 0x0A000001u) << "only 0x17 sets the address";
  EXPECT_EQ(platform.fake.sigTimes,
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{10, 1}, {20, 0x40}}));
  EXPECT_EQ(sink.pwdFlags, std::vector<std::int8_t>{1});
  EXPECT_EQ(sink.ecdhSigs, std::vector<TlvBytes>{kBackSig});

  EXPECT_TRUE(alerts.empty()) << "the alert runs on the main loop, not inline";
  runMainLoop();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].title, "Title");
  EXPECT_EQ(alerts[0].content, "Content");
  EXPECT_EQ(alerts[0].okTitle, "OK");

  auto err = std::dynamic_pointer_cast<Tessel64_OstrelTlv_0x146>(sink.basic.at("0x146"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->dwErrorCode(), 123u);
}

TEST_F(TlvListTest, TopLevelPromptRecordsAreOnlyFiled) {
  ASSERT_TRUE(read(pl::encodeList({pl::reply0x186(1, 1), pl::reply0x149(1, "T", "C", "")})));
  EXPECT_TRUE(sink.basic.count("0x186"));
  EXPECT_TRUE(sink.basic.count("0x149"));
  EXPECT_TRUE(sink.pwdFlags.empty());
  runMainLoop();
  EXPECT_TRUE(alerts.empty());
}

TEST_F(TlvListTest, InnerListCountsAndKeys) {
  // A 0x119 whose count says 3 but holds 2 entries succeeds with both filed.
  ASSERT_TRUE(read(pl::encodeList(
      {pl::reply0x119({pl::reply0x186(1, 0), pl::replyBytes(0x10a, {1})}, kLoginKey, 3)})));
  EXPECT_TRUE(sink.basic.count("0x186"));
  EXPECT_TRUE(sink.result.count("0x10a"));
  EXPECT_EQ(sink.pwdFlags, std::vector<std::int8_t>{0});

  // An empty inner list is a successful one.
  RecordingSink empty;
  const TlvBytes emptyLists = pl::encodeList({pl::reply0x119({}, kLoginKey), pl::reply0x161({})});
  const std::uint8_t* cur = emptyLists.data();
  std::int32_t left = static_cast<std::int32_t>(emptyLists.size());
  EXPECT_TRUE(decodeTlvList(&cur, &left, kLoginKey, empty));
  EXPECT_EQ(left, 0);

  // A wrong key fails the list.
  std::uint8_t wrong[16] = {};
  RecordingSink other;
  const TlvBytes list = pl::encodeList({pl::reply0x119({pl::reply0x186(1, 1)}, wrong)});
  cur = list.data();
  left = static_cast<std::int32_t>(list.size());
  EXPECT_FALSE(decodeTlvList(&cur, &left, kLoginKey, other));
  EXPECT_TRUE(other.pwdFlags.empty());

  // 0x161 reads exactly its count.
  EXPECT_FALSE(read(pl::encodeList({pl::reply0x161({pl::replyBytes(0x172, {1})}, 2)})));

  // The return signature is passed on only while the delegate is a user login process.
  RecordingSink notUser;
  notUser.delegateIsUserLoginProcess = false;
  const TlvBytes back = pl::encodeList({pl::reply0x161({pl::replyBytes(0x172, kBackSig)})});
  cur = back.data();
  left = static_cast<std::int32_t>(back.size());
  EXPECT_TRUE(decodeTlvList(&cur, &left, kLoginKey, notUser));
  EXPECT_TRUE(notUser.ecdhSigs.empty());
  EXPECT_TRUE(notUser.basic.count("0x172"));
}

TEST_F(TlvListTest, FailuresKeepWhatWasFiled) {
  auto shortOne = pl::reply0x150(1, 1);
  shortOne.value.resize(4);
  EXPECT_FALSE(read(pl::encodeList({pl::reply0x146v1(5, "x"), shortOne, pl::reply0x186(1, 1)})));
  EXPECT_TRUE(sink.basic.count("0x146"));
  EXPECT_FALSE(sink.basic.count("0x186"));

  RecordingSink inner;
  auto bad = pl::reply0x150(1, 1);
  bad.value.resize(2);
  const TlvBytes list = pl::encodeList({pl::reply0x119({pl::reply0x186(1, 1), bad}, kLoginKey)});
  const std::uint8_t* cur = list.data();
  std::int32_t left = static_cast<std::int32_t>(list.size());
  EXPECT_FALSE(decodeTlvList(&cur, &left, kLoginKey, inner));
  EXPECT_TRUE(inner.basic.count("0x186")) << "entries filed before the failing one stay";

  // Undecodable text in 0x504 fails the list.
  EXPECT_FALSE(read(pl::encodeList({pl::reply0x504({0x68, 0xC3, 0x28})})));
}

TEST_F(TlvListTest, PlatformValuesAndSkippedTags) {
  ASSERT_TRUE(read(pl::encodeList({
      pl::replyBytes(0x183, {0, 0, 0, 0, 0, 0, 0x30, 0x39, 0xFF}),
      pl::replyText(0x189, "13800138000"),
      pl::replyBytes(0x109, {1}),
      pl::replyBytes(0x16c, {}),
      pl::replyBytes(0x7fff, {1, 2}),
      pl::replyBytes(0xffff, {3}),
      pl::reply0x504(TlvBytes(600, 'p')),
      pl::reply0x505(60, 300),
  })));
  EXPECT_EQ(platform.fake.muin, 12345u);
  EXPECT_TRUE(sink.basic.count("0x183"));
  EXPECT_EQ(platform.fake.phone, "13800138000");
  EXPECT_TRUE(sink.basic.count("0x189"));
  EXPECT_TRUE(sink.basic.count("0x505")) << "read from the byte after the 600";
  auto words = std::dynamic_pointer_cast<Tessel64_OstrelTlv_0x504>(sink.basic.at("0x504"));
  EXPECT_EQ(words->picWordings().at("pic_reason").size(), 512u);

  // A short 0x183 sets nothing and is still filed.
  RecordingSink s2;
  platform.fake.muin.reset();
  const TlvBytes list = pl::encodeList({pl::replyBytes(0x183, {0, 0, 0x30, 0x39})});
  const std::uint8_t* cur = list.data();
  std::int32_t left = static_cast<std::int32_t>(list.size());
  EXPECT_TRUE(decodeTlvList(&cur, &left, kLoginKey, s2));
  EXPECT_FALSE(platform.fake.muin.has_value());
  EXPECT_TRUE(s2.basic.count("0x183"));
}

TEST_F(TlvListTest, DeviceBlock) {
  TlvPtr block = genEncryptBody_0x144(kLoginKey, sink);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->wTlvT(), 0x144);
  ASSERT_TRUE(sink.basic.count("0x128") && sink.basic.count("0x124"));
  EXPECT_EQ(sink.basic.at("0x144"), block);

  const auto& cipher = static_cast<Tessel64_OstrelTlv_Buff&>(*block).acSigBuff();
  auto inner = pl::decodeReq0x144(cipher, kLoginKey);
  ASSERT_TRUE(inner);
  ASSERT_EQ(inner->size(), 2u);
  EXPECT_EQ((*inner)[0].tag, 0x128);
  EXPECT_EQ((*inner)[1].tag, 0x124);
  TlvBytes filed128, filed124;
  ASSERT_EQ(sink.basic.at("0x128")->encode(filed128), 0);
  ASSERT_EQ(sink.basic.at("0x124")->encode(filed124), 0);
  EXPECT_EQ(pl::encodeTlv((*inner)[0]), filed128);
  EXPECT_EQ(pl::encodeTlv((*inner)[1]), filed124);
  auto dev = pl::decodeReq0x128((*inner)[0].value);
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->guid, platform.fake.guidValue);

  // The second build reuses the filed block.
  const std::size_t filedCount = sink.filedOrder.size();
  EXPECT_EQ(genEncryptBody_0x144(kLoginKey, sink), block);
  EXPECT_EQ(sink.filedOrder.size(), filedCount);

  // A block whose ciphertext would pass 1024 bytes is refused.
  RecordingSink big;
  platform.fake.devTypeValue = std::string(1100, 'd');
  EXPECT_EQ(genEncryptBody_0x144(kLoginKey, big), nullptr);
  EXPECT_FALSE(big.basic.count("0x144"));
}

class RecordingLog : public TesselLogSink {
 public:
  void write(int level, const char* tag, const std::string& line) override {
    lines.push_back(line);
  }
  std::vector<std::string> lines;
};

TEST_F(TlvListTest, NoSecretInTheLog) {
  auto log = std::make_shared<RecordingLog>();
  setTesselLogSink(log);
  const TlvBytes ticket = {0xDE, 0xAD, 0xBE, 0xEF, 0x5E, 0xC2};
  platform.fake.ksids["7"] = ticket;
  ASSERT_TRUE(Tessel64_OstrelTlvFactory::initTlvWithTag(0x108, "7"));
  auto broken = pl::reply0x150(1, 1);
  broken.value.resize(3);
  EXPECT_FALSE(read(pl::encodeList({
      pl::replyBytes(0x104, ticket),
      pl::reply0x119({pl::replyBytes(0x10a, ticket), pl::replyBytes(0x10d, ticket), broken},
                     kLoginKey),
  })));
  EXPECT_FALSE(read(pl::encodeList({pl::replyBytes(0x10a, ticket), broken})));
  ASSERT_TRUE(genEncryptBody_0x144(kLoginKey, sink));
  setTesselLogSink(nullptr);

  ASSERT_FALSE(log->lines.empty());
  const std::string secret(ticket.begin(), ticket.end());
  for (const std::string& line : log->lines) {
    for (const char* hex : {"DEADBEEF", "deadbeef", "DE AD BE EF", "de ad be ef", "0102030405"}) {
      EXPECT_EQ(line.find(hex), std::string::npos) << line;
    }
    EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace gant
