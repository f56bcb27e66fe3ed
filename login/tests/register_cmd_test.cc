// Registration commands: frames, records, bodies, ciphers, digests and decoders.
#include <gtest/gtest.h>

#include "login/Tessel64_RegisterCmd.h"
#include "login/Tessel64_TesselPlatformInfo.h"
#include "login/TesselHelpers.h"
#include "login/tests/GantTestSupport.h"
#include "platform/Crypto.h"
#include "tests/peer/login/LoginPayloads.h"

namespace gant {
namespace {

using Bytes = std::vector<std::uint8_t>;
using peer::login::LoginPayloads;

Bytes md5b(const Bytes& b) {
  auto d = platform::crypto::md5(b.data(), b.size());
  return Bytes(d.begin(), d.end());
}
Bytes md5s(const std::string& s) { return md5b(Bytes(s.begin(), s.end())); }
Bytes be64(std::uint64_t v) {
  Bytes out;
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return out;
}
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes lv8(const Bytes& b) { return cat(Bytes{static_cast<std::uint8_t>(b.size())}, b); }
Bytes lv16(const std::string& s) {
  return cat(Bytes{static_cast<std::uint8_t>(s.size() >> 8), static_cast<std::uint8_t>(s.size())},
             Bytes(s.begin(), s.end()));
}
template <typename Cmd>
int decodeAll(Cmd& cmd, const Bytes& packet) {
  const std::uint8_t* cur = packet.data();
  std::int32_t left = static_cast<std::int32_t>(packet.size());
  return cmd.decode(&cur, &left);
}

class LoginRegisterCmd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::makeTempHome("login_register_cmd"); }
};

TEST_F(LoginRegisterCmd, ReAskWithATenByteTokenIsTwentyFourBytes) {
  for (std::uint16_t cmdWord : {0x24, 0x34, 0x41}) {
    Tessel64_RegisterCmd_ReAsk cmd(cmdWord);
    cmd.wVer = 1;
    cmd.tokenData = Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    Bytes out;
    ASSERT_EQ(cmd.encode(&out), 0);
    Bytes golden = {0x02, 0x00, 0x18, 0x00, 0x01, 0x00, static_cast<std::uint8_t>(cmdWord),
                    0x04, 0,    0,    0,    0,    0x0A, 1,
                    2,    3,    4,    5,    6,    7,    8,
                    9,    10,   0x03};
    EXPECT_EQ(out, golden) << "command 0x" << std::hex << cmdWord;
  }
}

TEST_F(LoginRegisterCmd, RecordsAndTheAskRequest) {
  std::string id20 = "org.lantrel.client.x";
  ASSERT_EQ(id20.size(), 20u);
  Bytes rec;
  ASSERT_EQ(Tessel64_RegTlv_0x1(id20).encode(&rec), 0);
  ASSERT_EQ(rec.size(), 40u);
  EXPECT_EQ(rec[0], 0x01);
  EXPECT_EQ(rec[1], 38);
  EXPECT_EQ(Bytes(rec.begin() + 2, rec.begin() + 18), Bytes(16, 0));
  EXPECT_EQ(rec[18], 0x00);
  EXPECT_EQ(rec[19], 0x14);
  EXPECT_EQ(std::string(rec.begin() + 20, rec.end()), id20);

  Bytes missing;
  EXPECT_EQ(Tessel64_RegTlv_Buff(3, nullptr).encode(&missing), -1);
  Bytes base;
  Tessel64_RegTlv(0x1234).encode(&base);
  EXPECT_EQ(base, (Bytes{0x12, 0x34, 0x00}));

  Tessel64_RegisterCmd_0x21 ask;
  ask.wVer = 1;
  ask.phoneNo = "8613800000000";
  ask.osVer = "10.15";
  ask.appName = "app";
  ask.appVer = "1.0";
  ask.dwCountry = 86;
  ask.dwLang = 2052;
  ask.dwSdkAppid = 1400000001;
  ask.guid = Bytes(16, 0xAB);
  ask.bundleIdentifierForTesting = id20;
  Bytes appid = {'a', 'p', 'p', 'i', 'd'}, openid = {'o'}, token = {'t', 'k'};
  ask.arrReqTlvs.push_back(std::make_shared<Tessel64_RegTlv_0x2>(7));
  ask.arrReqTlvs.push_back(std::make_shared<Tessel64_RegTlv_Buff>(3, &appid));
  ask.arrReqTlvs.push_back(std::make_shared<Tessel64_RegTlv_Buff>(4, &openid));
  ask.arrReqTlvs.push_back(std::make_shared<Tessel64_RegTlv_Buff>(5, &token));
  Bytes out;
  ASSERT_EQ(ask.encode(&out), 0);
  ASSERT_EQ((out[1] << 8 | out[2]), static_cast<int>(out.size()));
  EXPECT_EQ(out.front(), 0x02);
  EXPECT_EQ(out.back(), 0x03);
  // Body: u32, phone, 4, os, app, ver, 3 x u32, guid, then the count and record 0x01.
  std::size_t at = 12 + 4 + 1 + ask.phoneNo.size();
  EXPECT_EQ(out[at], 4);
  at += 1 + 1 + ask.osVer.size() + 1 + ask.appName.size() + 1 + ask.appVer.size() + 12 + 1 + 16;
  EXPECT_EQ(out[at], 5) << "record count";
  EXPECT_EQ(Bytes(out.begin() + at + 1, out.begin() + at + 41), rec) << "record 0x01 first";
  EXPECT_EQ(Bytes(out.begin() + at + 41, out.begin() + at + 47), (Bytes{0x02, 0x04, 0, 0, 0, 7}));

  Tessel64_RegisterCmd_0x40 reset;
  reset.bundleIdentifierForTesting = id20;
  reset.arrReqTlvs = ask.arrReqTlvs;  // ignored: 0x40 has no list
  Bytes resetOut;
  ASSERT_EQ(reset.encode(&resetOut), 0);
  EXPECT_EQ(resetOut[resetOut.size() - 1 - 40 - 1], 1);
}

TEST_F(LoginRegisterCmd, OverlongFieldsRefuseTheEncode) {
  Tessel64_RegisterCmd_ReAsk reask(0x24);
  reask.tokenData = Bytes(256, 1);
  Bytes out;
  EXPECT_EQ(reask.encode(&out), -1);
  EXPECT_TRUE(out.empty());
  Tessel64_RegisterCmd_0x21 ask;
  ask.phoneNo = std::string(256, '1');
  EXPECT_EQ(ask.encode(&out), -1);
  Bytes big(256, 1);
  Tessel64_RegisterCmd_0x31 withRecord;
  withRecord.arrReqTlvs.push_back(std::make_shared<Tessel64_RegTlv_Buff>(5, &big));
  EXPECT_EQ(withRecord.encode(&out), -1);
  EXPECT_TRUE(out.empty());
}

TEST_F(LoginRegisterCmd, AskRepliesTable) {
  struct Case {
    const char* name;
    Bytes body;
    int result;
    std::uint16_t next, total;
    std::size_t tokenLen;
    std::string notice;
  };
  Bytes token200(200, 7);
  std::vector<Case> cases = {
      {"resend word 0", cat(cat(Bytes{0, 0, 0}, lv8(Bytes{1, 2})), lv16("ok")), 0, 0, 0, 2, "ok"},
      {"resend word set", cat(cat(Bytes{3, 0, 1, 0, 60, 1, 44}, lv8(Bytes{9})), lv16("")), 0, 60,
       300, 1, ""},
      {"token count 200", cat(cat(Bytes{0, 0, 0}, lv8(token200)), lv16("n")), 0, 0, 0, 200, "n"},
      {"notice longer than rest", cat(cat(Bytes{0, 0, 0}, lv8(Bytes{})), Bytes{0, 9, 'x'}), -1, 0,
       0, 0, ""},
      {"token past end", Bytes{0, 0, 0, 5, 1}, -1, 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    Tessel64_RegisterCmd_0x21 cmd;
    int rc = decodeAll(cmd, LoginPayloads::registrationFrame(0x21, c.body));
    EXPECT_EQ(rc, c.result) << c.name;
    if (rc != 0) continue;
    EXPECT_EQ(cmd.wNextResendTime, c.next) << c.name;
    EXPECT_EQ(cmd.wTotalTimeOver, c.total) << c.name;
    EXPECT_EQ(cmd.tokenData.size(), c.tokenLen) << c.name;
    EXPECT_EQ(cmd.noticeInfo, c.notice) << c.name;
    EXPECT_EQ(cmd.wCmd, 0x21) << c.name;
  }
}

TEST_F(LoginRegisterCmd, BaseDecoderFrameChecks) {
  Bytes body = cat(cat(Bytes{0, 0, 0}, lv8(Bytes{1})), lv16("x"));
  Bytes good = LoginPayloads::registrationFrame(0x31, body);
  struct Case {
    const char* name;
    std::function<void(Bytes&)> mutate;
    int result;
  };
  std::vector<Case> cases = {
      {"intact", [](Bytes&) {}, 0},
      {"bad start byte", [](Bytes& p) { p[0] = 0x05; }, -1},
      {"length word one more", [](Bytes& p) { p[2] += 1; }, -1},
      {"length word one less", [](Bytes& p) { p[2] -= 1; }, -1},
      {"bad end byte", [](Bytes& p) { p.back() = 0x04; }, -2},
      {"extension past end", [](Bytes& p) { p[7] = 0xF0; }, -1},
  };
  for (const Case& c : cases) {
    Bytes p = good;
    c.mutate(p);
    Tessel64_RegisterCmd_0x31 cmd;
    EXPECT_EQ(decodeAll(cmd, p), c.result) << c.name;
  }
}

TEST_F(LoginRegisterCmd, VerifyBlockAndReplyStoreTheSalt) {
  Tessel64_RegisterCmd_0x25 cmd;
  cmd.wVer = 1;
  cmd.tokenData = Bytes{1, 2, 3};
  cmd.msgCode = "123456";
  Bytes out;
  ASSERT_EQ(cmd.encode(&out), 0);
  EXPECT_EQ(cmd.msgCodeMd5, md5s("123456"));
  // Body: token, u16 E, block.
  ASSERT_EQ(Bytes(out.begin() + 12, out.begin() + 16), (Bytes{3, 1, 2, 3}));
  std::size_t e = (out[16] << 8) | out[17];
  ASSERT_EQ(out.size(), 12 + 4 + 2 + e + 1);
  Bytes plain;
  ASSERT_TRUE(
      tea_decrypt(Bytes(out.begin() + 18, out.begin() + 18 + e), cmd.msgCodeMd5.data(), &plain));
  EXPECT_EQ(plain, (Bytes{3, 1, 2, 3}));

  Tessel64_RegisterCmd_0x35 reply;
  Bytes body = cat(cat(cat(Bytes{0}, be64(0xA1B2C3D4E5F60718ull)), lv8(Bytes{4, 4})), lv16("v"));
  ASSERT_EQ(decodeAll(reply, LoginPayloads::registrationFrame(0x35, body)), 0);
  EXPECT_EQ(reply.ddwSalt, 0xA1B2C3D4E5F60718ull);
  EXPECT_EQ(platform_info_shared().ddwSmsVerifyLoginMUin(), 0xA1B2C3D4E5F60718ull);
  // Without the salt the reply does not decode.
  Tessel64_RegisterCmd_0x35 shortReply;
  EXPECT_EQ(decodeAll(shortReply, LoginPayloads::registrationFrame(0x35, Bytes{1, 0, 0})), -1);
}

TEST_F(LoginRegisterCmd, CommitBlocksKeysAndDigests) {
  platform_info_shared().setDdwSmsVerifyLoginMUin(0x0102030405060708ull);
  // 0x36 with a token: the block is under MD5(code); D = MD5(MD5(pwd) ‖ salt).
  Tessel64_RegisterCmd_0x36 commit;
  commit.wVer = 1;
  commit.tokenData = Bytes{5, 5};
  commit.msgCode = "7788";
  commit.userPwd = "secret";
  Bytes out;
  ASSERT_EQ(commit.encode(&out), 0);
  std::size_t e = (out[15] << 8) | out[16];
  Bytes plain;
  ASSERT_TRUE(
      tea_decrypt(Bytes(out.begin() + 17, out.begin() + 17 + e), md5s("7788").data(), &plain));
  Bytes d = md5b(cat(md5s("secret"), be64(0x0102030405060708ull)));
  EXPECT_EQ(plain, cat(cat(cat(Bytes{2, 5, 5}, Bytes{16}), d), Bytes{0}));

  // 0x26 with an empty token: under the fallback key; remembers the password digest.
  Tessel64_RegisterCmd_0x26 sms;
  sms.msgCode = "1";
  sms.mPassWord = Bytes(16, 'p');
  Bytes smsOut;
  ASSERT_EQ(sms.encode(&smsOut), 0);
  std::size_t se = (smsOut[13] << 8) | smsOut[14];
  Bytes smsPlain;
  ASSERT_TRUE(tea_decrypt(Bytes(smsOut.begin() + 15, smsOut.begin() + 15 + se),
                          regFallbackKey().data(), &smsPlain));
  EXPECT_EQ(smsPlain[0], 0);
  EXPECT_EQ(platform_info_shared().cSmsVerifyLoginFlag(), 1);
  EXPECT_EQ(platform_info_shared().mVerifyLoginPassWordMd5(), md5b(Bytes(16, 'p')));
}

TEST_F(LoginRegisterCmd, CommitRepliesTable) {
  // Block plaintext: token, u16-counted free signature, u8 count + records.
  Bytes blockPlain = cat(cat(lv8(Bytes{8, 8}), Bytes{0, 3, 'f', 's', 'd'}), Bytes{1, 9, 1, 0xEE});
  Bytes cipherCode, cipherFallback;
  ASSERT_TRUE(tea_encrypt(blockPlain, md5s("4321").data(), &cipherCode));
  ASSERT_TRUE(tea_encrypt(blockPlain, regFallbackKey().data(), &cipherFallback));
  auto body = [](const Bytes& block) {
    Bytes b = {0, static_cast<std::uint8_t>(block.size() >> 8),
               static_cast<std::uint8_t>(block.size())};
    return cat(cat(cat(b, block), lv8(Bytes{6})), lv16("done"));
  };
  struct Case {
    const char* name;
    std::string code;
    Bytes body;
    int result;
    std::size_t freeSig;
  };
  std::vector<Case> cases = {
      {"E = 0: token and notice follow", "4321", body({}), 0, 0},
      {"block under MD5(code)", "4321", body(cipherCode), 0, 3},
      {"no code: fallback key", "", body(cipherFallback), 0, 3},
      {"wrong code", "9999", body(cipherCode), -1, 0},
      {"block length past end", "4321", Bytes{0, 0x10, 0x00, 1}, -1, 0},
  };
  for (const Case& c : cases) {
    Tessel64_RegisterCmd_0x43 cmd;
    cmd.msgCode = c.code;
    EXPECT_EQ(decodeAll(cmd, LoginPayloads::registrationFrame(0x43, c.body)), c.result) << c.name;
    if (c.result != 0) continue;
    EXPECT_EQ(cmd.freeSigData.size(), c.freeSig) << c.name;
    EXPECT_EQ(cmd.tokenData, Bytes{6}) << c.name << ": the packet's token replaces the block's";
    EXPECT_EQ(cmd.noticeInfo, "done") << c.name;
  }
}

TEST_F(LoginRegisterCmd, StringAccountDigestAndReplies) {
  Tessel64_RegisterCmd_0x66 commit;
  commit.wVer = 1;
  commit.tokenData = Bytes{1, 2, 3, 4};
  commit.userPassword = "pässword";
  commit.ddwSalt = 0x1122334455667788ull;
  Bytes out;
  ASSERT_EQ(commit.encode(&out), 0);
  EXPECT_EQ(out.size(), 32u + 4u);
  Bytes d = md5b(cat(md5s("pässword"), be64(0x1122334455667788ull)));
  EXPECT_EQ(Tessel64_RegisterCmd_0x66::passwordDigest("pässword", 0x1122334455667788ull), d);
  EXPECT_EQ(Bytes(out.begin() + 12, out.end() - 1),
            cat(cat(cat(lv8(Bytes{1, 2, 3, 4}), Bytes{16}), d), Bytes{0}));

  Tessel64_RegisterCmd_0x66 reply;
  ASSERT_EQ(
      decodeAll(reply, LoginPayloads::registrationFrame(
                           0x66, cat(cat(Bytes{0, 1, 2, 1, 0xAA}, lv8(Bytes{3})), lv16("k")))),
      0);
  EXPECT_EQ(reply.tokenData, Bytes{3});

  Tessel64_RegisterCmd_0x61 ask;
  Bytes body = cat(cat(cat(cat(Bytes{0}, be64(77)), Bytes{0, 2, 9, 9}), lv8(Bytes{1})), lv16("s"));
  ASSERT_EQ(decodeAll(ask, LoginPayloads::registrationFrame(0x61, body)), 0);
  EXPECT_EQ(ask.ddwSalt, 77u);
  EXPECT_EQ(ask.noticeInfo, "s");
}

TEST_F(LoginRegisterCmd, GuestRegistration) {
  Tessel64_RegisterCmd_0x76 cmd;
  cmd.wVer = 1;
  cmd.bundleIdentifierForTesting = "org.lantrel.client.x";
  ASSERT_EQ(cmd.pwd.size(), 16u);
  EXPECT_EQ(cmd.reqBody.aPwdMd5, md5s(cmd.pwd));
  EXPECT_EQ(cmd.reqBody.cDevType, 4);
  Bytes out;
  ASSERT_EQ(cmd.encode(&out), 0);
  EXPECT_EQ(out[out.size() - 1 - 40 - 1], 1) << "one record";

  auto reply = [](std::uint8_t code, const std::string& user, const std::string& prompt) {
    Bytes b = cat(cat(Bytes{code}, be64(5)), be64(1700000000));
    b = cat(b, lv8(Bytes(user.begin(), user.end())));
    b = cat(b, Bytes{1, 2, 1, 0});
    return LoginPayloads::registrationFrame(0x76, cat(b, lv16(prompt)));
  };
  Tessel64_RegisterCmd_0x76 ok;
  ASSERT_EQ(decodeAll(ok, reply(0, "guest_9", "")), 0);
  EXPECT_EQ(ok.rspBody.aUserId, "guest_9");
  EXPECT_EQ(ok.rspBody.ddwSalt, 5u);
  EXPECT_EQ(ok.rspBody.ddwRegTime, 1700000000u);
  Tessel64_RegisterCmd_0x76 refused;
  ASSERT_EQ(decodeAll(refused, reply(3, "", "no")), 0) << "a refusal still decodes";
  EXPECT_EQ(refused.cReplayCode, 3);
  EXPECT_EQ(refused.rspBody.sPromptInfo, "no");
  Bytes cut = reply(0, "guest_9", "");
  cut[29] = 50;  // user id count past the end
  Tessel64_RegisterCmd_0x76 bad;
  EXPECT_EQ(decodeAll(bad, cut), -1);
}

}  // namespace
}  // namespace gant
