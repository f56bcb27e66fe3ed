// The login protocol's requests, decoded field by field by the login peer's ticket-login service.
#include <gtest/gtest.h>

#include "login/tests/ProtocolTestSupport.h"
#include "login/tlv/TlvRequestFields.h"
#include "platform/Settings.h"
#include "platform/Tea.h"

namespace gant::testing {
namespace {

using peer::login::LoginRequest;
using Tags = std::vector<std::uint16_t>;

class ProtocolRequests : public ProtocolFixture {
 protected:
  // The last request the service parsed (with every check passed).
  LoginRequest lastRequest() {
    auto reqs = service_.requests();
    EXPECT_FALSE(reqs.empty());
    if (reqs.empty()) return {};
    EXPECT_EQ(reqs.back().error, "");
    return reqs.back();
  }
  std::int32_t run(const std::function<std::int32_t()>& step) {
    std::int32_t rc = -1;
    onQueue([&] { rc = step(); });
    drain();
    return rc;
  }
  // A fixed random source: every byte counts up from `seed`.
  void fixRandom(std::uint8_t seed) {
    auto next = std::make_shared<std::uint8_t>(seed);
    onQueue([&] {
      proto_->setRandomSourceForTesting([next](std::uint8_t* out, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) out[i] = (*next)++;
      });
    });
  }
};

TEST_F(ProtocolRequests, LoginListsInWireOrder) {
  platform_info_shared().setKsidToConfig(Bytes{1, 2, 3, 4}, std::to_string(kProtoUin));
  struct Case {
    const char* name;
    bool with104;
    std::int8_t flag;
    bool noPic;
    Tags expected;
  };
  const Case cases[] = {
      {"first login",
       false,
       1,
       false,
       {0x509, 0x108, 0x100, 0x107, 0x116, 0x112, 0x142, 0x16e, 0x147, 0x144, 0x145, 0x18, 0x141,
        0x106, 0x502}},
      {"first login with a no-picture signature",
       false,
       1,
       true,
       {0x509, 0x108, 0x100, 0x107, 0x116, 0x112, 0x142, 0x16e, 0x147, 0x144, 0x145, 0x18, 0x141,
        0x106, 0x16a, 0x502}},
      {"0x104 stored, flag 1",
       true,
       1,
       false,
       {0x509, 0x104, 0x112, 0x142, 0x16e, 0x147, 0x144, 0x145, 0x18, 0x141, 0x106, 0x502}},
      {"0x104 stored, flag 0x20",
       true,
       0x20,
       false,
       {0x509, 0x104, 0x100, 0x107, 0x116, 0x112, 0x142, 0x16e, 0x147, 0x144, 0x145, 0x18, 0x185,
        0x141, 0x106, 0x502}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tessel64_MemSig tgtgt = tgtgtFor("secret1");
    onQueue([&] {
      proto_->resetProtocol();
      addText(0x112, "alice");
      auto t502 = std::make_shared<Tessel64_OstrelTlv_0x502>();
      proto_->addBasicTlv(t502);
      if (c.with104) addBytes(0x104, Bytes{9, 9});
    });
    std::optional<Bytes> noPic;
    if (c.noPic) noPic = Bytes{7, 7, 7};
    EXPECT_EQ(run([&] { return proto_->loginWithPasswd(tgtgt, noPic, c.flag); }), 0);
    LoginRequest r = lastRequest();
    EXPECT_EQ(r.subCmd, 9);
    EXPECT_EQ(r.tags(), c.expected);
    EXPECT_EQ(r.wCommand, 0x837);
    // The count field equals the TLVs written (the service parsed exactly that many).
    if (c.with104) EXPECT_EQ(r.find(0x104)->value, (Bytes{9, 9}));
    if (c.flag == 0x20) {
      auto f = peer::login::decodeReqU8Pair(r.find(0x185)->value);
      ASSERT_TRUE(f);
      EXPECT_EQ(f->first, 1);
      EXPECT_EQ(f->second, 1);
    }
    EXPECT_EQ(r.find(0x106)->value, tgtgt.sig);
    if (!c.with104) EXPECT_EQ(r.find(0x108)->value, (Bytes{1, 2, 3, 4}));
  }
}

TEST_F(ProtocolRequests, EveryOtherRequestListInOrder) {
  platform_info_shared().setKsidToConfig(Bytes{1, 2, 3, 4}, std::to_string(kProtoUin));
  onQueue([&] {
    addBytes(0x104, Bytes{1});
    auto t2 = std::make_shared<Tessel64_OstrelTlv_Buff>(0x2);
    addBytes(0x17a, Bytes{0, 0, 0, 9});
    addBytes(0x174, Bytes{2});
    addBytes(0x127, Bytes{0, 0, 0, 0});
    addBytes(0x184, Bytes{3});
    auto t8 = std::make_shared<Tessel64_OstrelTlv_0x8>();
    proto_->addBasicTlv(t8);
  });
  auto t2 = std::make_shared<Tessel64_OstrelTlv_0x2>();
  onQueue([&] { proto_->addBasicTlv(t2); });
  Tessel64_MemSig tgtgt = tgtgtFor("secret1");
  struct Case {
    const char* name;
    std::function<std::int32_t()> step;
    std::uint16_t subCmd;
    Tags expected;
  };
  const Case cases[] = {
      {"account-name lookup",
       [&] { return proto_->getRandSalt(); },
       25,
       {0x509, 0x100, 0x107, 0x116, 0x112, 0x8, 0x502}},
      {"image-code answer", [&] { return proto_->checkPic(); }, 2, {0x104, 0x2, 0x8, 0x116}},
      {"new image", [&] { return proto_->refreshPic(); }, 3, {0x104, 0x8, 0x116}},
      {"SMS code resend",
       [&] { return proto_->refreshSmsCode(); },
       8,
       {0x104, 0x17a, 0x174, 0x8, 0x116}},
      {"SMS login account check",
       [&] { return proto_->checkSmsVerifyLoginAccount(); },
       17,
       {0x100, 0x509, 0x112, 0x8, 0x116, 0x142, 0x145, 0x502}},
      {"SMS login code check",
       [&] { return proto_->checkSmsVerifyLoginCode(); },
       18,
       {0x104, 0x127, 0x184, 0x8, 0x116, 0x142}},
      {"SMS login code resend",
       [&] { return proto_->refreshSmsVerifyLoginCode(); },
       19,
       {0x104, 0x8, 0x116}},
      {"signature exchange",
       [&] { return proto_->exchangeSig(tgtgt, Bytes{5}); },
       15,
       {0x509, 0x108, 0x100, 0x142, 0x16e, 0x147, 0x144, 0x107, 0x145, 0x116, 0x18, 0x141, 0x106,
        0x16a, 0x8, 0x112, 0x502}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.step), 0);
    LoginRequest r = lastRequest();
    EXPECT_EQ(r.subCmd, c.subCmd);
    EXPECT_EQ(r.tags(), c.expected);
  }
}

TEST_F(ProtocolRequests, FramingKeysAndLength) {
  fixRandom(0x40);
  Tessel64_MemSig tgtgt = tgtgtFor("secret1");
  // Key mode 1: body under the share key, the client point sent.
  ASSERT_EQ(run([&] { return proto_->checkSmsVerifyLoginAccount(); }), 0);
  Bytes p1 = packet(packetCount() - 1);
  LoginRequest r1 = lastRequest();
  EXPECT_EQ(r1.mode, 1);
  EXPECT_EQ(r1.clientPub, keys_.compressedPub);
  EXPECT_EQ(r1.bodyKey, keys_.shareKey);
  EXPECT_EQ(r1.total, p1.size());
  EXPECT_EQ(p1.size(), 55 + r1.clientPub.size() + r1.cipher.size());
  auto sKey = proto_->sKeyForTesting();
  EXPECT_EQ(r1.randomKey, Bytes(sKey.begin(), sKey.end()));
  EXPECT_EQ(r1.cCmdVer, 7);  // the key-agreement head

  // Key mode 2 (ECDH-back): no public key, 0x172 carried, the body under the packet's key.
  process_.ecdhBack = true;
  onQueue([&] { addBytes(0x172, Bytes{0xEC, 0xD8}); });
  ASSERT_EQ(run([&] { return proto_->loginWithPasswd(tgtgt, std::nullopt, 1); }), 0);
  Bytes p2 = packet(packetCount() - 1);
  LoginRequest r2 = lastRequest();
  EXPECT_EQ(r2.mode, 2);
  EXPECT_TRUE(r2.clientPub.empty());
  EXPECT_EQ(r2.bodyKey, r2.randomKey);
  EXPECT_EQ(r2.find(0x172)->value, (Bytes{0xEC, 0xD8}));
  EXPECT_EQ(p2.size(), 55 + r2.cipher.size());
  process_.ecdhBack = false;
}

TEST_F(ProtocolRequests, TgtgtBlockFieldByField) {
  fixRandom(0x10);
  platform_info_shared().setDwClientIP(0x0A000001);
  Tessel64_MemSig tgtgt;
  Bytes md5 = protoMd5("secret1");
  onQueue([&] {
    EXPECT_TRUE(proto_->genTGTGTbyPasswd(md5.data(), 1, &tgtgt, 7, kProtoSalt, "alice", 42));
  });
  EXPECT_EQ(tgtgt.sigName, "TGTGT");
  EXPECT_EQ(tgtgt.dwAppid, kProtoDstAppid);
  auto block =
      peer::login::decodeTgtgt(tgtgt.sig, peer::login::LoginService::keyD(md5, kProtoSalt));
  ASSERT_TRUE(block);
  EXPECT_EQ(block->version, 4);
  EXPECT_EQ(block->dbBufVer, 0u);
  EXPECT_EQ(block->appid, kProtoDstAppid);
  EXPECT_EQ(block->clientVer, 1u);  // the publisher number given at creation
  EXPECT_EQ(block->clientIp, 0x0A000001u);
  EXPECT_EQ(block->flag, 1);
  EXPECT_EQ(block->pwdMd5, md5);
  EXPECT_EQ(block->a1Key, tgtgt.sigKey);
  auto a1 = proto_->a1KeyForTesting();
  EXPECT_EQ(block->a1Key, Bytes(a1.begin(), a1.end()));
  auto guid = platform_info_shared().guid();
  EXPECT_EQ(block->guid, Bytes(guid.begin(), guid.end()));
  EXPECT_EQ(block->guidRead, platform_info_shared().cIsGetGuid());
  EXPECT_EQ(block->subAppid, 1u);
  EXPECT_EQ(block->sigSrc, 7u);
  EXPECT_EQ(block->userId, "alice");
  EXPECT_EQ(block->last, 42u);
  EXPECT_EQ(block->time, static_cast<std::uint32_t>(clock_.wallMs() / 1000 +
                                                    platform_info_shared().dwDiffTime()));

  // A registration time in the future: that time plus 1, then cleared.
  std::uint64_t future = clock_.wallMs() / 1000 + 5000;
  platform_info_shared().setDdwRegTime(future);
  onQueue([&] {
    EXPECT_TRUE(proto_->genTGTGTbyPasswd(md5.data(), 1, &tgtgt, 0, kProtoSalt, "alice", 0));
  });
  block = peer::login::decodeTgtgt(tgtgt.sig, peer::login::LoginService::keyD(md5, kProtoSalt));
  ASSERT_TRUE(block);
  EXPECT_EQ(block->time, future + 1);
  EXPECT_EQ(platform_info_shared().ddwRegTime(), 0u);

  // No output, or no 0x100: nothing made.
  onQueue([&] {
    EXPECT_FALSE(proto_->genTGTGTbyPasswd(md5.data(), 1, nullptr, 0, 0, "", 0));
    proto_->resetProtocol();
  });
}

TEST_F(ProtocolRequests, DeviceBlockReusedUntilReset) {
  Tessel64_MemSig tgtgt = tgtgtFor("secret1");
  ASSERT_EQ(run([&] { return proto_->loginWithPasswd(tgtgt, std::nullopt, 1); }), 0);
  Bytes first = lastRequest().find(0x144)->value;
  auto inner = peer::login::decodeReq0x144(first, tgtgt.sigKey.data());
  ASSERT_TRUE(inner);
  ASSERT_EQ(inner->size(), 2u);
  EXPECT_EQ((*inner)[0].tag, 0x128);
  EXPECT_EQ((*inner)[1].tag, 0x124);
  // A second login of the process reuses it, even under a new TGTGT.
  Tessel64_MemSig other = tgtgtFor("secret1");
  ASSERT_EQ(run([&] { return proto_->loginWithPasswd(other, std::nullopt, 1); }), 0);
  EXPECT_EQ(lastRequest().find(0x144)->value, first);
  // After a reset it is built again under the TGTGT in use.
  onQueue([&] {
    proto_->resetProtocol();
    addText(0x112, "alice");
    proto_->addBasicTlv(std::make_shared<Tessel64_OstrelTlv_0x502>());
  });
  ASSERT_EQ(run([&] { return proto_->loginWithPasswd(other, std::nullopt, 1); }), 0);
  Bytes rebuilt = lastRequest().find(0x144)->value;
  EXPECT_NE(rebuilt, first);
  EXPECT_TRUE(peer::login::decodeReq0x144(rebuilt, other.sigKey.data()));
}

TEST_F(ProtocolRequests, RefusedRequestsSendNothing) {
  Tessel64_MemSig tgtgt = tgtgtFor("secret1");
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::function<std::int32_t()> step;
  };
  const Case cases[] = {
      {"lookup without 0x112", [&] { proto_->resetProtocol(); },
       [&] { return proto_->getRandSalt(); }},
      {"image answer without 0x104", [] {}, [&] { return proto_->checkPic(); }},
      {"login without 0x502",
       [&] {
         proto_->resetProtocol();
         addText(0x112, "alice");
       },
       [&] { return proto_->loginWithPasswd(tgtgt, std::nullopt, 1); }},
      {"ECDH-back login without 0x172",
       [&] {
         proto_->addBasicTlv(std::make_shared<Tessel64_OstrelTlv_0x502>());
         process_.ecdhBack = true;
       },
       [&] { return proto_->loginWithPasswd(tgtgt, std::nullopt, 1); }},
      // A body whose ciphertext would not fit the 10,240-byte area.
      {"oversized body",
       [&] {
         process_.ecdhBack = false;
         addText(0x112, std::string(11000, 'a'));
       },
       [&] { return proto_->checkSmsVerifyLoginAccount(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t before = packetCount();
    onQueue(c.prepare);
    EXPECT_EQ(run(c.step), Tessel64_OstrelProtocol::kCannotBuild);
    EXPECT_EQ(packetCount(), before);
  }
  EXPECT_TRUE(process_.snapshot().empty());
}

TEST_F(ProtocolRequests, SendParameters) {
  EXPECT_EQ(proto_->paramDict(), (TesselAdapterParams{{"cmd", "tessel64.login"}}));
  platform_info_shared().setBIsTest(true);
  EXPECT_EQ(proto_->paramDict(), (TesselAdapterParams{{"cmd", "tessel64.login_test"}}));
  platform_info_shared().setTestHost("127.0.0.1");
  EXPECT_EQ(proto_->paramDict(), (TesselAdapterParams{{"host", "127.0.0.1"}, {"port", "443"}}));
  platform::Settings::set("login.direct_port", "5443");
  EXPECT_EQ(proto_->paramDict(), (TesselAdapterParams{{"host", "127.0.0.1"}, {"port", "5443"}}));
  platform::Settings::set("login.direct_port", "443");
  platform_info_shared().setTestHost("");
  platform_info_shared().setBIsTest(false);
}

}  // namespace
}  // namespace gant::testing
