// The field records: golden encodings, the decoders' edge cases, the factory table and the
// cross-check against the login peer's own codec in both directions.

#include <gtest/gtest.h>

#include <functional>

#include "login/tests/TlvTestSupport.h"
#include "login/tlv/Tessel64_OstrelTlvFactory.h"
#include "login/tlv/TlvDeviceFields.h"
#include "login/tlv/TlvPromptFields.h"
#include "login/tlv/TlvReplyFields.h"
#include "login/tlv/TlvRequestFields.h"
#include "tests/peer/login/TlvPeerCodec.h"

namespace gant {
namespace {

using testing::decodeValue;
using testing::encoded;
using testing::hexBytes;
using testing::ScopedFakePlatform;

TlvBytes cat(std::initializer_list<TlvBytes> parts) {
  TlvBytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct GoldenRow {
  const char* name;
  std::function<TlvPtr()> make;
  TlvBytes expected;
};

TEST(TlvFields, GoldenEncoders) {
  ScopedFakePlatform platform;
  const std::vector<GoldenRow> rows = {
      {"0x100 as the protocol makes it, public number 1",
       [] {
         auto t = std::make_shared<Tessel64_OstrelTlv_0x100>();
         t->setDwSSOVer(5);
         t->setDwSubAppID(1);
         t->setDwAppClientVer(1);
         t->setDwGetSig(0xC0);
         return t;
       },
       hexBytes("01 00 00 16 00 00 00 00 00 05 00 00 00 00 00 00 00 01 00 00 00 01 00 00 00 C0")},
      {"0x18 client version 8001, account 0",
       [] {
         auto t = std::make_shared<Tessel64_OstrelTlv_0x18>();
         t->setDwSSOVer(5);
         t->setDwAppClientVer(8001);
         return t;
       },
       cat({hexBytes("00 18 00 1A 00 00 00 00 00 05 00 00 00 00 00 00 1F 41"), TlvBytes(12, 0)})},
      {"0x107",
       [] {
         auto t = std::make_shared<Tessel64_OstrelTlv_0x107>();
         t->setWPicType(1);
         t->setCCapType(1);
         t->setCPicRetType(1);
         return t;
       },
       hexBytes("01 07 00 06 00 01 01 00 00 01")},
      {"0x8 lang 2052",
       [] {
         auto t = std::make_shared<Tessel64_OstrelTlv_0x8>();
         t->setDwLocaleID(2052);
         return t;
       },
       hexBytes("00 08 00 08 00 00 00 00 08 04 00 00")},
      {"0x502 type 0", [] { return std::make_shared<Tessel64_OstrelTlv_0x502>(); },
       hexBytes("05 02 00 04 00 00 00 00")},
      {"0x185",
       [] {
         auto t = std::make_shared<Tessel64_OstrelTlv_0x185>();
         t->setCVer(1);
         t->setCFlag(1);
         return t;
       },
       hexBytes("01 85 00 02 01 01")},
      {"0x166 type 1",
       [] {
         auto t = std::make_shared<Tessel64_OstrelTlv_0x166>();
         t->setCImgType(1);
         return t;
       },
       hexBytes("01 66 00 01 01")},
      {"0x116 no ids",
       [] {
         auto t = std::make_shared<Tessel64_OstrelTlv_0x116>();
         t->setDwMiscBitmap(0x3FFC);
         return t;
       },
       hexBytes("01 16 00 0A 00 00 00 3F FC 00 00 00 00 00")},
      {"0x116 three ids",
       [] {
         auto t = std::make_shared<Tessel64_OstrelTlv_0x116>();
         t->setDwMiscBitmap(0x3FFC);
         t->setDwGetAppSig(0x10);
         t->setCAppidNum(3);
         for (int i = 0; i < 3; ++i) t->setAdwAppidList(0x100 + i, i);
         return t;
       },
       hexBytes("01 16 00 16 00 00 00 3F FC 00 00 00 10 03 00 00 01 00 00 00 01 01 00 00 01 02")},
      {"0x141 no carrier, netState 1",
       [] {
         auto t = std::make_shared<Tessel64_OstrelTlv_0x141>();
         t->setWNetType(1);
         t->setWResvLen(9);  // always sent as 0
         return t;
       },
       cat({hexBytes("01 41 00 0F 00 00 00 07"), TlvBytes{'U', 'n', 'k', 'n', 'o', 'w', 'n'},
            hexBytes("00 01 00 00")})},
      {"0x147 40-byte version cut to 32",
       [] {
         auto t = std::make_shared<Tessel64_OstrelTlv_0x147>();
         t->setDwAppVerID(7);
         t->setSAppVer(std::string(32, 'v') + "12345678");
         t->setSAppSig("sigab");
         return t;
       },
       cat({hexBytes("01 47 00 2D 00 00 00 07 00 20"), TlvBytes(32, 'v'), hexBytes("00 05"),
            TlvBytes{'s', 'i', 'g', 'a', 'b'}})},
      {"0x509 bundle id abc", [] { return std::make_shared<Tessel64_OstrelTlv_0x509>(); },
       cat({hexBytes("05 09 00 15"), TlvBytes(16, 0), hexBytes("00 03 61 62 63")})},
      {"0x124 empty texts", [] { return std::make_shared<Tessel64_OstrelTlv_0x124>(); },
       cat({hexBytes("01 24 00 0C"), TlvBytes(12, 0)})},
      {"0x184 16 bytes, no inner length",
       [] {
         auto t = std::make_shared<Tessel64_OstrelTlv_0x184>();
         t->setSMS2(TlvBytes(16, 0x5A));
         return t;
       },
       cat({hexBytes("01 84 00 10"), TlvBytes(16, 0x5A)})},
      {"0x17a",
       [] {
         auto t = std::make_shared<Tessel64_OstrelTlv_0x17a>();
         t->setDwSmsAppId(0x01020304);
         return t;
       },
       hexBytes("01 7A 00 04 01 02 03 04")},
      {"0x153",
       [] {
         auto t = std::make_shared<Tessel64_OstrelTlv_0x153>();
         t->setWIsRoot(1);
         return t;
       },
       hexBytes("01 53 00 02 00 01")},
      {"0x168 skips GUIDs that are not 16 bytes",
       [] {
         auto t = std::make_shared<Tessel64_OstrelTlv_0x168>();
         t->setGuidArray({TlvBytes(16, 1), TlvBytes(15, 2), TlvBytes(16, 3)});
         return t;
       },
       cat({hexBytes("01 68 00 24 00 02 00 10"), TlvBytes(16, 1), TlvBytes(16, 3)})},
      {"0x123",
       [] {
         auto t = std::make_shared<Tessel64_OstrelTlv_0x123>();
         t->setG({1});
         t->setX({2, 3});
         t->setDwCalTime(9);
         return t;
       },
       hexBytes("01 23 00 11 00 01 01 00 00 00 00 00 02 02 03 00 00 00 09 00 00")},
      {"0x148",
       [] {
         auto t = std::make_shared<Tessel64_OstrelTlv_0x148>();
         t->setSAppName("a");
         t->setDwSSOVer(5);
         t->setDwAppId(6);
         t->setDwSubAppId(7);
         t->setSAppVer("b");
         t->setSAppSig("c");
         return t;
       },
       hexBytes("01 48 00 15 00 01 61 00 00 00 05 00 00 00 06 00 00 00 07 00 01 62 00 01 63")},
      {"0x17c",
       [] {
         auto t = std::make_shared<Tessel64_OstrelTlv_0x17c>();
         t->setSSmsCode("12");
         return t;
       },
       hexBytes("01 7C 00 04 00 02 31 32")},
      {"0x180",
       [] {
         auto t = std::make_shared<Tessel64_OstrelTlv_0x180>();
         t->setSCountryCode("86");
         t->setSPhone("1");
         return t;
       },
       hexBytes("01 80 00 07 00 02 38 36 00 01 31")},
      {"bytes record",
       [] {
         auto t = std::make_shared<Tessel64_OstrelTlv_Buff>(0x106);
         t->setAcSigBuff({9, 8});
         return t;
       },
       hexBytes("01 06 00 02 09 08")},
      {"text record",
       [] {
         auto t = std::make_shared<Tessel64_OstrelTlv_String>(0x112);
         t->setSString("ab");
         return t;
       },
       hexBytes("01 12 00 02 61 62")},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(encoded(*row.make()), row.expected) << row.name;
  }
}

TEST(TlvFields, DeviceRecordLengths) {
  ScopedFakePlatform platform;
  platform.fake.devTypeValue = "Desk01";
  auto t128 = std::static_pointer_cast<Tessel64_OstrelTlv_0x128>(
      Tessel64_OstrelTlvFactory::initTlvWithTag(0x128));
  TlvBytes b = encoded(*t128);
  ASSERT_EQ(b.size(), 4u + 37u);
  EXPECT_EQ(b[2] << 8 | b[3], 37);
  EXPECT_EQ(b[b.size() - 2], 0);
  EXPECT_EQ(b[b.size() - 1], 0);
  EXPECT_EQ(b[6], 1) << "cNewInstall from the platform";
  EXPECT_EQ(b[9], 17) << "cGUIDSrc from the platform";

  Tessel64_OstrelTlv_0x2 pic;
  pic.setWPicSigVer(2);
  pic.setSCode("abcd");
  pic.setAcEncryptKey(TlvBytes(32, 1));
  b = encoded(pic);
  EXPECT_EQ(b[2] << 8 | b[3], 42);

  // 0x127 carries 0x126's version and random data unchanged.
  Tessel64_OstrelTlv_0x126 asked;
  ASSERT_EQ(decodeValue(asked, hexBytes("00 07 00 03 AA BB CC")), 0);
  Tessel64_OstrelTlv_0x127 answer;
  answer.setWVer(asked.wVer());
  answer.setMsgCode("1234");
  answer.setRandData(asked.randData());
  EXPECT_EQ(encoded(answer), hexBytes("01 27 00 0D 00 07 00 04 31 32 33 34 00 03 AA BB CC"));
}

TEST(TlvFields, OverlongItemsRefuseToEncode) {
  const std::string big(70000, 'x');
  Tessel64_OstrelTlv_0x142 id;
  id.setSIdentifier(big);
  Tessel64_OstrelTlv_Buff buff(0x106);
  buff.setAcSigBuff(TlvBytes(65536, 1));
  Tessel64_OstrelTlv_0x2 pic;
  pic.setAcEncryptKey(TlvBytes(65530, 1));  // item fits, value does not
  Tessel64_OstrelTlv_0x177 build;           // no encoder
  Tessel64_OstrelTlv base(0x7fff);          // no encoder
  for (const Tessel64_OstrelTlv* t :
       std::initializer_list<const Tessel64_OstrelTlv*>{&id, &buff, &pic, &build, &base}) {
    TlvBytes out = {0xEE};
    EXPECT_EQ(t->encode(out), -1) << t->getTlvTagString();
    EXPECT_EQ(out, TlvBytes{0xEE}) << "nothing appended";
  }
  Tessel64_OstrelTlv_Buff edge(0x106);
  edge.setAcSigBuff(TlvBytes(65535, 1));
  TlvBytes out;
  EXPECT_EQ(edge.encode(out), 0);
  EXPECT_EQ(out.size(), 65539u);

  Tessel64_OstrelTlv_0x116 t;
  t.setCAppidNum(12);
  EXPECT_EQ(t.cAppidNum(), 10);
  t.setAdwAppidList(5, 10);
  EXPECT_EQ(t.adwAppidWithIndex(10), 0u);
  EXPECT_EQ(encoded(t).size(), 4u + 10u + 40u);
}

TEST(TlvFields, Decoders) {
  ScopedFakePlatform platform;
  {
    Tessel64_OstrelTlv_0x146 t;
    ASSERT_EQ(decodeValue(t, hexBytes("00 01 00 00 00 7B 00 02 6F 6B")), 0);
    EXPECT_EQ(t.wErrorVer(), 1);
    EXPECT_EQ(t.dwErrorCode(), 123u);
    EXPECT_EQ(t.sErrorMsg(), "ok");
    EXPECT_EQ(t.sErrorTitle(), "");
    EXPECT_EQ(t.sErrorInfo(), "");
  }
  {
    Tessel64_OstrelTlv_0x146 t;
    ASSERT_EQ(decodeValue(t, hexBytes("00 02 00 7B 00 01 54 00 02 6F 6B 00 05 00 01 49")), 0);
    EXPECT_EQ(t.dwErrorCode(), 123u);
    EXPECT_EQ(t.sErrorTitle(), "T");
    EXPECT_EQ(t.sErrorMsg(), "ok");
    EXPECT_EQ(t.wErrorInfoType(), 5);
    EXPECT_EQ(t.sErrorInfo(), "I");
  }
  {
    Tessel64_OstrelTlv_0x146 t;
    EXPECT_EQ(decodeValue(t, hexBytes("00 01 00 00 00 7B")), -1) << "version 1 stops after code";
  }
  {
    Tessel64_OstrelTlv_0x118 t;
    ASSERT_EQ(decodeValue(t, hexBytes("00 00 00 01 00")), 0);
    EXPECT_EQ(t.sName(), "");
    EXPECT_EQ(t.dwFlag(), 1u);
  }
  {
    Tessel64_OstrelTlv_0x173 t;
    t.setSBinHost("old");
    ASSERT_EQ(decodeValue(t, hexBytes("00 03 01 00 01 61 00 50 03 00 01 62 00 51 02 00 01 63 1F "
                                      "90")),
              0);
    EXPECT_EQ(t.sBinHost(), "a");
    EXPECT_EQ(t.wBinPort(), 80);
    EXPECT_EQ(t.sHttpHost(), "c");
    EXPECT_EQ(t.wHttpPort(), 8080);
    Tessel64_OstrelTlv_0x173 shortOne;
    EXPECT_EQ(decodeValue(shortOne, hexBytes("00 02 01 00 01 61 00 50")), -1);
    EXPECT_EQ(shortOne.sBinHost(), "a") << "entries read before the failure stay";
  }
  {
    platform.fake.sigTimes.clear();
    Tessel64_OstrelTlv_0x138 t;
    ASSERT_EQ(decodeValue(t, hexBytes("00 00 00 02 00 01 00 00 00 0A 00 00 00 00 00 40 00 00 00 "
                                      "14 00 00 00 00")),
              0);
    EXPECT_EQ(platform.fake.sigTimes,
              (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{10, 1}, {20, 0x40}}));
    platform.fake.sigTimes.clear();
    EXPECT_EQ(decodeValue(t, hexBytes("00 00 00 00")), 0);
    EXPECT_TRUE(platform.fake.sigTimes.empty());
    EXPECT_EQ(decodeValue(t, hexBytes("FF FF FF FF 00 01 00 00 00 0A 00 00 00 00")), -1);
    EXPECT_EQ(platform.fake.sigTimes.size(), 1u) << "entries before the short one applied";
  }
  {
    Tessel64_OstrelTlv_0x11f t;
    std::int32_t left = 0;
    ASSERT_EQ(decodeValue(t, hexBytes("00 00 00 05 00 00 00 06 00 00 AA BB CC DD"), &left,
                          hexBytes("01 02")),
              0);
    EXPECT_EQ(t.dwExchangeTime(), 5u);
    EXPECT_EQ(t.dwPriority(), 6u);
    EXPECT_EQ(left, 2) << "cursor at the next TLV";
  }
  {
    Tessel64_OstrelTlv_0x150 t;
    EXPECT_EQ(decodeValue(t, hexBytes("00 00 00 01")), -1);
    ASSERT_EQ(decodeValue(t, hexBytes("00 00 00 01 FF")), 0);
    EXPECT_EQ(t.cNet(), -1);
  }
  {
    Tessel64_OstrelTlv_0x504 t;
    TlvBytes text(600, 'w');
    std::int32_t left = 0;
    ASSERT_EQ(decodeValue(t, text, &left, hexBytes("00 09")), 0);
    EXPECT_EQ(t.picWordings().at("pic_reason"), std::string(512, 'w'));
    EXPECT_EQ(left, 2);
    ASSERT_EQ(decodeValue(t, hexBytes("68 69 00 41")), 0);
    EXPECT_EQ(t.picWordings().at("pic_reason"), "hi");
    EXPECT_EQ(decodeValue(t, hexBytes("68 C3 28")), -2);
  }
  {
    // Invalid UTF-8 elsewhere gives an empty text, not a failure.
    Tessel64_OstrelTlv_0x149 t;
    ASSERT_EQ(decodeValue(t, hexBytes("00 01 00 02 C3 28 00 01 43 00 00")), 0);
    EXPECT_EQ(t.sTipsTitle(), "");
    EXPECT_EQ(t.sTipsContent(), "C");
    Tessel64_OstrelTlv_String s(0x112);
    ASSERT_EQ(decodeValue(s, hexBytes("ED A0 80")), 0) << "a surrogate is not UTF-8";
    EXPECT_EQ(s.sString(), "");
  }
  {
    Tessel64_OstrelTlv_0x17a t;
    ASSERT_EQ(decodeValue(t, hexBytes("00 00 03 E9")), 0);
    EXPECT_EQ(t.dwSmsAppId(), 1001u) << "filed value goes back unchanged";
    EXPECT_EQ(encoded(t), hexBytes("01 7A 00 04 00 00 03 E9"));
  }
  {
    // Encoder-only records skip the value and keep their fields at zero.
    Tessel64_OstrelTlv_0x100 t;
    std::int32_t left = 0;
    ASSERT_EQ(decodeValue(t, TlvBytes(22, 0xFF), &left), 0);
    EXPECT_EQ(t.dwGetSig(), 0u);
    EXPECT_EQ(left, 0);
  }
}

TEST(TlvFields, LengthField) {
  struct Row {
    const char* name;
    TlvBytes wire;  // after the tag
    int rc;
    std::int32_t left;
  };
  const std::vector<Row> rows = {
      {"length 0", hexBytes("00 00"), 0, 0},
      {"length equal to what remains", hexBytes("00 02 61 62"), 0, 0},
      {"one byte more than remains", hexBytes("00 03 61 62"), -1, 4},
      {"no length", hexBytes("00"), -1, 1},
      {"nothing", {}, -1, 0},
      {"0xFFFF", hexBytes("FF FF 61"), -1, 3},
  };
  for (const auto& row : rows) {
    for (int kind = 0; kind < 3; ++kind) {
      TlvPtr t = kind == 0   ? TlvPtr(std::make_shared<Tessel64_OstrelTlv_Buff>(0x104))
                 : kind == 1 ? TlvPtr(std::make_shared<Tessel64_OstrelTlv_String>(0x112))
                             : Tessel64_OstrelTlv::initWithTag(0x7fff);
      if (kind == 0) static_cast<Tessel64_OstrelTlv_Buff&>(*t).setAcSigBuff({7});
      if (kind == 1) static_cast<Tessel64_OstrelTlv_String&>(*t).setSString("keep");
      const std::uint8_t* cur = row.wire.data();
      std::int32_t left = static_cast<std::int32_t>(row.wire.size());
      EXPECT_EQ(t->decode(&cur, &left), row.rc) << row.name << " kind " << kind;
      EXPECT_EQ(left, row.left) << row.name << " kind " << kind;
      EXPECT_EQ(cur, row.wire.data() + (row.wire.size() - left)) << row.name;
      if (row.rc == -1 && kind == 0) {
        EXPECT_EQ(static_cast<Tessel64_OstrelTlv_Buff&>(*t).acSigBuff(), TlvBytes{7})
            << "record unchanged: " << row.name;
      }
      if (row.rc == 0 && kind == 1 && row.wire.size() == 2) {
        EXPECT_EQ(static_cast<Tessel64_OstrelTlv_String&>(*t).sString(), "");
      }
    }
  }
  // A negative remaining count is never read from.
  Tessel64_OstrelTlv_Buff t(0x104);
  const TlvBytes wire = hexBytes("00 01 61");
  const std::uint8_t* cur = wire.data();
  std::int32_t left = -5;
  EXPECT_EQ(t.decode(&cur, &left), -1);
}

TEST(TlvFields, TagStringCopyAndFactory) {
  ScopedFakePlatform platform;
  EXPECT_EQ(Tessel64_OstrelTlv(0x11a).getTlvTagString(), "0x11a");
  EXPECT_EQ(Tessel64_OstrelTlv(0x8).getTlvTagString(), "0x8");

  Tessel64_OstrelTlv_Buff filled(0x10a);
  filled.setAcSigBuff({1, 2, 3});
  TlvPtr c = filled.copy();
  auto* cb = dynamic_cast<Tessel64_OstrelTlv_Buff*>(c.get());
  ASSERT_NE(cb, nullptr);
  EXPECT_EQ(cb->wTlvT(), 0x10a);
  EXPECT_TRUE(cb->acSigBuff().empty());
  Tessel64_OstrelTlv_0x146 err;
  err.setDwErrorCode(4);
  auto ec = std::dynamic_pointer_cast<Tessel64_OstrelTlv_0x146>(err.copy());
  ASSERT_TRUE(ec);
  EXPECT_EQ(ec->dwErrorCode(), 0u);

  using Kind = Tessel64_OstrelTlvFactory::Kind;
  const std::vector<std::uint16_t> concrete = {
      0x2,   0x8,   0xa,   0x17,  0x18,  0x100, 0x105, 0x107, 0x113, 0x116, 0x118, 0x11a,
      0x11d, 0x11f, 0x122, 0x123, 0x125, 0x126, 0x127, 0x129, 0x130, 0x132, 0x138, 0x140,
      0x141, 0x142, 0x146, 0x147, 0x148, 0x149, 0x150, 0x153, 0x166, 0x167, 0x168, 0x173,
      0x177, 0x17a, 0x17c, 0x180, 0x184, 0x185, 0x186, 0x502, 0x504, 0x505, 0x509};
  const std::vector<std::uint16_t> bytes = {
      0x101, 0x102, 0x103, 0x104, 0x106, 0x108, 0x10a, 0x10b, 0x10c, 0x10d, 0x10e,
      0x10f, 0x110, 0x111, 0x114, 0x115, 0x117, 0x119, 0x11c, 0x120, 0x121, 0x133,
      0x134, 0x135, 0x136, 0x143, 0x144, 0x161, 0x164, 0x169, 0x16a, 0x16d, 0x171,
      0x172, 0x174, 0x175, 0x176, 0x17e, 0x181, 0x183, 0x305, 0x503};
  for (std::uint16_t tag : concrete) {
    TlvPtr t = Tessel64_OstrelTlvFactory::initTlvWithTag(tag);
    EXPECT_EQ(t->wTlvT(), tag);
    EXPECT_EQ(Tessel64_OstrelTlvFactory::kindOfTag(tag), Kind::kConcrete) << std::hex << tag;
    EXPECT_EQ(typeid(*t).name(), typeid(*t->copy()).name());
    EXPECT_NE(typeid(*t), typeid(Tessel64_OstrelTlv)) << std::hex << tag;
    EXPECT_NE(typeid(*t), typeid(Tessel64_OstrelTlv_Buff)) << std::hex << tag;
  }
  for (std::uint16_t tag : bytes) {
    TlvPtr t = Tessel64_OstrelTlvFactory::initTlvWithTag(tag);
    EXPECT_EQ(typeid(*t), typeid(Tessel64_OstrelTlv_Buff)) << std::hex << tag;
    EXPECT_EQ(t->wTlvT(), tag);
  }
  for (std::uint16_t tag : {0x112, 0x189, 0x507}) {
    TlvPtr t = Tessel64_OstrelTlvFactory::initTlvWithTag(tag);
    EXPECT_EQ(typeid(*t), typeid(Tessel64_OstrelTlv_String)) << std::hex << tag;
  }
  for (std::uint16_t tag : {0x109, 0x16c, 0x7fff, 0xffff, 0x0}) {
    TlvPtr t = Tessel64_OstrelTlvFactory::initTlvWithTag(tag);
    EXPECT_EQ(typeid(*t), typeid(Tessel64_OstrelTlv)) << std::hex << tag;
    EXPECT_EQ(t->wTlvT(), tag);
  }
  auto guid = std::static_pointer_cast<Tessel64_OstrelTlv_Buff>(
      Tessel64_OstrelTlvFactory::initTlvWithTag(0x145));
  EXPECT_EQ(guid->acSigBuff(), platform.fake.guidValue);
  auto name = std::static_pointer_cast<Tessel64_OstrelTlv_Buff>(
      Tessel64_OstrelTlvFactory::initTlvWithTag(0x16e));
  EXPECT_EQ(name->acSigBuff(), (TlvBytes{'h', 'o', 's', 't'}));
  auto os = std::static_pointer_cast<Tessel64_OstrelTlv_0x124>(
      Tessel64_OstrelTlvFactory::initTlvWithTag(0x124));
  EXPECT_EQ(os->sOs(), "Mac OS X");
  EXPECT_EQ(os->sOsVer(), "12.0.0");
  EXPECT_EQ(os->wNetInfo(), 1);
  EXPECT_EQ(os->sNetDetail(), "Unknown");

  // ...andUser:
  EXPECT_EQ(Tessel64_OstrelTlvFactory::initTlvWithTag(0x108, "nobody"), nullptr);
  platform.fake.ksids["empty"] = {};
  EXPECT_EQ(Tessel64_OstrelTlvFactory::initTlvWithTag(0x108, "empty"), nullptr);
  platform.fake.ksids["42"] = {1, 2, 3};
  auto ksid = std::dynamic_pointer_cast<Tessel64_OstrelTlv_Buff>(
      Tessel64_OstrelTlvFactory::initTlvWithTag(0x108, "42"));
  ASSERT_TRUE(ksid);
  EXPECT_EQ(ksid->wTlvT(), 0x108);
  EXPECT_EQ(ksid->acSigBuff(), (TlvBytes{1, 2, 3}));
  TlvPtr plain = Tessel64_OstrelTlvFactory::initTlvWithTag(0x100, "42");
  EXPECT_EQ(typeid(*plain), typeid(Tessel64_OstrelTlv));
  EXPECT_EQ(plain->wTlvT(), 0x100);
}

// ---- cross-check with the peer's codec -------------------------------------------------------

peer::login::Bytes valueOf(const TlvBytes& tlv) { return {tlv.begin() + 4, tlv.end()}; }

TEST(TlvFields, RequestsRoundTripThroughPeer) {
  ScopedFakePlatform platform;
  namespace pl = peer::login;
  {
    Tessel64_OstrelTlv_0x100 t;
    t.setDwSSOVer(5);
    t.setDwAppID(1400);
    t.setDwSubAppID(1);
    t.setDwAppClientVer(3);
    t.setDwGetSig(0xF0);
    auto p = pl::decodeReq0x100(valueOf(encoded(t)));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->appId, 1400u);
    EXPECT_EQ(p->getSig, 0xF0u);
    EXPECT_EQ(pl::encodeTlv(pl::encodeReq0x100(*p)), encoded(t));
  }
  {
    Tessel64_OstrelTlv_0x18 t;
    t.setDdwUin(0x0102030405060708ull);
    t.setDwAppClientVer(8001);
    auto p = pl::decodeReq0x18(valueOf(encoded(t)));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->uin, 0x0102030405060708ull);
    EXPECT_EQ(pl::encodeTlv(pl::encodeReq0x18(*p)), encoded(t));
  }
  {
    Tessel64_OstrelTlv_0x116 t;
    t.setDwMiscBitmap(0x3FFC);
    t.setCAppidNum(2);
    t.setAdwAppidList(11, 0);
    t.setAdwAppidList(12, 1);
    auto p = pl::decodeReq0x116(valueOf(encoded(t)));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->appids, (std::vector<std::uint32_t>{11, 12}));
    EXPECT_EQ(pl::encodeTlv(pl::encodeReq0x116(*p)), encoded(t));
  }
  {
    Tessel64_OstrelTlv_0x141 t;
    t.setSOperator("Carrier");
    t.setWNetType(2);
    auto p = pl::decodeReq0x141(valueOf(encoded(t)));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->op, "Carrier");
    EXPECT_EQ(p->resvLen, 0);
    EXPECT_EQ(pl::encodeTlv(pl::encodeReq0x141(*p)), encoded(t));
  }
  {
    Tessel64_OstrelTlv_0x147 t;
    t.setSAppVer("1.2.0");
    t.setSAppSig("org.lantrel.client");
    auto p = pl::decodeReq0x147(valueOf(encoded(t)));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->appSig, "org.lantrel.client");
    EXPECT_EQ(pl::encodeTlv(pl::encodeReq0x147(*p)), encoded(t));
  }
  {
    auto t = Tessel64_OstrelTlvFactory::initTlvWithTag(0x128);
    auto p = pl::decodeReq0x128(valueOf(encoded(*t)));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->deviceType, "Desk01");
    EXPECT_EQ(p->guid, platform.fake.guidValue);
    EXPECT_EQ(p->guidSrc, 17);
    EXPECT_EQ(pl::encodeTlv(pl::encodeReq0x128(*p)), encoded(*t));
  }
  {
    auto t = Tessel64_OstrelTlvFactory::initTlvWithTag(0x124);
    auto p = pl::decodeReq0x124(valueOf(encoded(*t)));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->netInfo, 0) << "the slot is always 0";
    EXPECT_EQ(p->netDetail, "Unknown");
    EXPECT_EQ(pl::encodeTlv(pl::encodeReq0x124(*p)), encoded(*t));
  }
  {
    Tessel64_OstrelTlv_0x2 t;
    t.setWPicSigVer(2);
    t.setSCode("ab12");
    t.setAcEncryptKey({1, 2});
    auto p = pl::decodeReq0x2(valueOf(encoded(t)));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->code, "ab12");
    EXPECT_EQ(pl::encodeTlv(pl::encodeReq0x2(*p)), encoded(t));
  }
  {
    Tessel64_OstrelTlv_0x127 t;
    t.setWVer(3);
    t.setMsgCode("9876");
    t.setRandData({5});
    auto p = pl::decodeReq0x127(valueOf(encoded(t)));
    ASSERT_TRUE(p);
    EXPECT_EQ(pl::encodeTlv(pl::encodeReq0x127(*p)), encoded(t));
  }
  {
    Tessel64_OstrelTlv_0x142 t;
    t.setSIdentifier("id");
    EXPECT_EQ(pl::decodeReq0x142(valueOf(encoded(t)))->identifier, "id");
    Tessel64_OstrelTlv_0x107 pic;
    pic.setWPicType(1);
    EXPECT_EQ(pl::decodeReq0x107(valueOf(encoded(pic)))->picType, 1);
    Tessel64_OstrelTlv_0x8 lang;
    lang.setDwLocaleID(1033);
    EXPECT_EQ(pl::decodeReq0x8(valueOf(encoded(lang)))->localeId, 1033u);
    Tessel64_OstrelTlv_0x502 acc;
    acc.setDwAccountType(884);
    EXPECT_EQ(*pl::decodeReqU32(valueOf(encoded(acc))), 884u);
    Tessel64_OstrelTlv_0x509 pkg;
    EXPECT_EQ(pl::decodeReq0x509(valueOf(encoded(pkg)))->packageName, "abc");
    Tessel64_OstrelTlv_0x185 flag;
    flag.setCVer(1);
    flag.setCFlag(1);
    EXPECT_EQ(*pl::decodeReqU8Pair(valueOf(encoded(flag))),
              (std::pair<std::uint8_t, std::uint8_t>(1, 1)));
  }
}

TEST(TlvFields, RepliesRoundTripFromPeer) {
  ScopedFakePlatform platform;
  namespace pl = peer::login;
  auto decodeFromPeer = [](const pl::Tlv& tlv) {
    const auto wire = pl::encodeTlv(tlv);
    TlvPtr t = Tessel64_OstrelTlvFactory::initTlvWithTag(tlv.tag);
    const std::uint8_t* cur = wire.data() + 2;
    std::int32_t left = static_cast<std::int32_t>(wire.size() - 2);
    EXPECT_EQ(t->decode(&cur, &left), 0) << std::hex << tlv.tag;
    EXPECT_EQ(left, 0);
    return t;
  };
  auto e =
      std::static_pointer_cast<Tessel64_OstrelTlv_0xa>(decodeFromPeer(pl::reply0xa(1, 2, "x")));
  EXPECT_EQ(e->wErrorCode(), 2);
  EXPECT_EQ(e->sErrorInfo(), "x");
  auto t17 = std::static_pointer_cast<Tessel64_OstrelTlv_0x17>(
      decodeFromPeer(pl::replyTime(0x17, 1100, 0x7F000001, 9, {1, 2, 3})));
  EXPECT_EQ(t17->dwTime(), 1100u);
  EXPECT_EQ(t17->dwClientIP(), 0x7F000001u);
  EXPECT_EQ(t17->wResvLen(), 3);
  auto t113 = std::static_pointer_cast<Tessel64_OstrelTlv_0x113>(
      decodeFromPeer(pl::reply0x113(77, 1, "name")));
  EXPECT_EQ(t113->ddwUin(), 77u);
  EXPECT_EQ(t113->sName(), "name");
  auto t11a = std::static_pointer_cast<Tessel64_OstrelTlv_0x11a>(
      decodeFromPeer(pl::reply0x11a(3, 20, 1, "nick")));
  EXPECT_EQ(t11a->cAge(), 20);
  EXPECT_EQ(t11a->sNickName(), "nick");
  auto t167 = std::static_pointer_cast<Tessel64_OstrelTlv_0x167>(
      decodeFromPeer(pl::reply0x167(1, 2, "http://f")));
  EXPECT_EQ(t167->sImgUrl(), "http://f");
  auto t11d = std::static_pointer_cast<Tessel64_OstrelTlv_0x11d>(
      decodeFromPeer(pl::reply0x11d(1400, TlvBytes(16, 7), {1, 2})));
  EXPECT_EQ(t11d->dwAppid(), 1400u);
  EXPECT_EQ(t11d->acSigKey(), TlvBytes(16, 7));
  EXPECT_EQ(t11d->acSig(), (TlvBytes{1, 2}));
  auto t125 = std::static_pointer_cast<Tessel64_OstrelTlv_0x125>(
      decodeFromPeer(pl::reply0x125({1}, {2, 3})));
  EXPECT_EQ(t125->openId(), TlvBytes{1});
  EXPECT_EQ(t125->acSigBuff(), (TlvBytes{2, 3}));
  auto t132 = std::static_pointer_cast<Tessel64_OstrelTlv_0x132>(
      decodeFromPeer(pl::reply0x132({4}, 60, {5})));
  EXPECT_EQ(t132->dwExpireTime(), 60u);
  EXPECT_EQ(t132->openId(), TlvBytes{5});
  auto t122 = std::static_pointer_cast<Tessel64_OstrelTlv_0x122>(
      decodeFromPeer(pl::reply0x122({1}, {2}, {3}, {4}, {5})));
  EXPECT_EQ(t122->S(), TlvBytes{4});
  auto t140 = std::static_pointer_cast<Tessel64_OstrelTlv_0x140>(
      decodeFromPeer(pl::reply0x140(1, "h", 80, {9})));
  EXPECT_EQ(t140->sLoginHost(), "h");
  EXPECT_EQ(t140->wLoginPort(), 80);
  auto t105 = std::static_pointer_cast<Tessel64_OstrelTlv_0x105>(
      decodeFromPeer(pl::reply0x105({1}, {2, 2})));
  EXPECT_EQ(t105->acPicData(), (TlvBytes{2, 2}));
  auto t129 = std::static_pointer_cast<Tessel64_OstrelTlv_0x129>(
      decodeFromPeer(pl::reply0x129(60, 30, "138")));
  EXPECT_EQ(t129->dwHoldTime(), 30u);
  EXPECT_EQ(t129->phoneNo(), "138");
  auto t505 =
      std::static_pointer_cast<Tessel64_OstrelTlv_0x505>(decodeFromPeer(pl::reply0x505(60, 300)));
  EXPECT_EQ(t505->wExpiration(), 300);
  auto t186 =
      std::static_pointer_cast<Tessel64_OstrelTlv_0x186>(decodeFromPeer(pl::reply0x186(1, 1)));
  EXPECT_EQ(t186->cFlag(), 1);
  auto t150 =
      std::static_pointer_cast<Tessel64_OstrelTlv_0x150>(decodeFromPeer(pl::reply0x150(3, -2)));
  EXPECT_EQ(t150->cNet(), -2);
  auto t189 = std::static_pointer_cast<Tessel64_OstrelTlv_String>(
      decodeFromPeer(pl::replyText(0x189, "13800")));
  EXPECT_EQ(t189->sString(), "13800");
}

}  // namespace
}  // namespace gant
