// The login protocol's replies from the login peer's ticket-login service: the reply codes, the
// filing of the TLVs, unusable replies, network errors and the statistics.
#include <gtest/gtest.h>

#include <cerrno>

#include "login/Tessel64_OstrelWording.h"
#include "login/tests/ProtocolTestSupport.h"
#include "login/tlv/TlvReplyFields.h"
#include "tests/peer/login/TlvPeerCodec.h"

namespace gant::testing {
namespace {

using peer::login::LoginService;
using peer::login::Tlv;

std::string wordOf(const char* key) { return Tessel64_OstrelWording::singleton().wording(key); }

class ProtocolReplies : public ProtocolFixture {
 protected:
  // Every request gets `code` with `tlvs`.
  void force(std::uint8_t code, std::vector<Tlv> tlvs = {}) {
    service_.setScript([code, tlvs](const peer::login::LoginRequest&) {
      return std::optional<LoginService::Forced>(LoginService::Forced{code, tlvs});
    });
  }
  std::int32_t run(const std::function<std::int32_t()>& step) {
    std::int32_t rc = -1;
    onQueue([&] { rc = step(); });
    drain();
    return rc;
  }
  std::int32_t lookup() {
    return run([&] { return proto_->getRandSalt(); });
  }
  void prepare104() {
    onQueue([&] { addBytes(0x104, Bytes{1}); });
  }
};

TEST_F(ProtocolReplies, ReplyCodeTable) {
  struct Case {
    std::uint8_t code;
    const char* call;
    std::int32_t result;
    std::uint32_t errCode;
    const char* wording;  // null: no text
    std::int32_t actionType;
  };
  const Case cases[] = {
      {0, "success", 0, 0, nullptr, 0},
      {1, "failed", 16, 18, "Tessel64_kWordingAccountOrPasswordError", 1},
      {5, "failed", 16, 18, "Tessel64_kWordingNeedCurrectAccount", 1},
      {6, "failed", 19, 18, "Tessel64_kWordingTryLater", 0},
      {9, "failed", 16, 18, "Tessel64_kWordingLoginFailedAndTry", 1},
      {12, "failed", 16, 18, "Tessel64_kWordingAccountOrPasswordError", 1},
      {15, "failed", 16, 18, "Tessel64_kWordingLongTimeNoSee", 1},
      {16, "failed", 16, 18, "Tessel64_kWordingLongTimeNoSee", 1},
      {18, "failed", 16, 18, "Tessel64_kWordingNeedCurrectAccount", 1},
      {43, "failed", 16, 18, "Tessel64_kWordingAccountOrPasswordError", 1},
      {44, "failed", 16, 18, "Tessel64_kWordingAccountOrPasswordError", 1},
      {154, "failed", 1, 18, "Tessel64_kWordingNetTimeOutAndTry", 0},
      {155, "failed", 16, 18, "Tessel64_kWordingLoginFailedAndTry", 1},
      {161, "error", 18, 18, "Tessel64_kWordingSmsLimitedAndTry", 0},
      {162, "error", 18, 18, "Tessel64_kWordingSmsGetErrAndTry", 0},
      {163, "error", 163, 163, "Tessel64_kWordingSmsErrAndTry", 0},
      {176, "failed", 16, 18, "Tessel64_kWordingAccountOrPasswordError", 1},
      {180, "failed", 256, 256, "Tessel64_kWordingTryLater", 0},
      {216, "error", 216, 81, "Tessel64_kWordingSmsErrAndTry", 0},
      {77, "failed", 19, 18, "Tessel64_kWordingLoginFailed", 0},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    onQueue([&] { proto_->resetProtocol(); });
    onQueue([&] {
      addText(0x112, "alice");
      proto_->addBasicTlv(std::make_shared<Tessel64_OstrelTlv_0x502>());
    });
    force(c.code);
    ASSERT_EQ(lookup(), 0);
    ASSERT_TRUE(process_.waitFor(++n));
    ProtoEvent ev = process_.snapshot().back();
    EXPECT_EQ(ev.call, c.call);
    EXPECT_EQ(ev.result, c.result);
    EXPECT_EQ(ev.err.dwErrorCode, c.errCode);
    EXPECT_EQ(ev.err.sErrorMsg, c.wording ? wordOf(c.wording) : "");
    if (c.wording) EXPECT_EQ(ev.err.sErrorTitle, wordOf("Tessel64_kWordingLoginFailed"));
    EXPECT_EQ(proto_->replyCodeActionType(), c.actionType);
    EXPECT_EQ(proto_->cReplyCode(), c.code);
    EXPECT_EQ(proto_->nowFunction(), 0);
  }
}

TEST_F(ProtocolReplies, ServerErrorTextOnlyForItsReply) {
  force(1,
        {peer::login::reply0x146Long(2, 4711, "Title", "Wrong password, 2 tries left", 3, "more")});
  ASSERT_EQ(lookup(), 0);
  ASSERT_TRUE(process_.waitFor(1));
  ProtoEvent ev = process_.snapshot().back();
  EXPECT_EQ(ev.result, 16);
  EXPECT_EQ(ev.err.dwErrorCode, 4711u);
  EXPECT_EQ(ev.err.sErrorTitle, "Title");
  EXPECT_EQ(ev.err.sErrorMsg, "Wrong password, 2 tries left");
  EXPECT_EQ(ev.err.wErrorAddType, 3);
  EXPECT_EQ(ev.err.sErrorAdd, "more");
  // The next failure without 0x146 carries the wording again.
  force(1);
  ASSERT_EQ(lookup(), 0);
  ASSERT_TRUE(process_.waitFor(2));
  ev = process_.snapshot().back();
  EXPECT_EQ(ev.err.dwErrorCode, 18u);
  EXPECT_EQ(ev.err.sErrorMsg, wordOf("Tessel64_kWordingAccountOrPasswordError"));
}

TEST_F(ProtocolReplies, PictureAndSmsPromptsFollowTheRequest) {
  struct Case {
    const char* name;
    std::uint8_t code;
    std::function<std::int32_t()> step;
    const char* call;
    std::int32_t flag;
  };
  prepare104();
  onQueue([&] {
    proto_->addBasicTlv(std::make_shared<Tessel64_OstrelTlv_0x2>());
    addBytes(0x127, Bytes{0, 0, 0, 0});
    addBytes(0x184, Bytes{1});
  });
  const Case cases[] = {
      {"2 after a new image", 2, [&] { return proto_->refreshPic(); }, "refreshPicture", 0},
      {"2 after an image answer", 2, [&] { return proto_->checkPic(); }, "showPicture", 0},
      {"2 after a lookup", 2, [&] { return proto_->getRandSalt(); }, "showPicture", 0},
      {"208 after 19", 208, [&] { return proto_->refreshSmsVerifyLoginCode(); }, "smsPrompt", 1},
      {"208 after 17", 208, [&] { return proto_->checkSmsVerifyLoginAccount(); }, "smsPrompt", 0},
      {"208 after 18", 208, [&] { return proto_->checkSmsVerifyLoginCode(); }, "smsPrompt", 0},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    force(c.code);
    ASSERT_EQ(run(c.step), 0);
    ASSERT_TRUE(process_.waitFor(++n));
    ProtoEvent ev = process_.snapshot().back();
    EXPECT_EQ(ev.call, c.call);
    EXPECT_EQ(ev.result, c.flag);
  }
}

TEST_F(ProtocolReplies, FilingTable) {
  clock_.setWallMs(1'800'000'000'000);
  std::uint32_t now = 1'800'000'000;
  force(0, {
               peer::login::replyBytes(0x104, Bytes{4}),
               peer::login::replyBytes(0x10a, Bytes{0xA}),
               peer::login::replyBytes(0x143, Bytes{0x43}),
               peer::login::replyBytes(0x305, Bytes{0x05}),
               peer::login::reply0x11d(77, Bytes(16, 1), Bytes{0x1D}),
               peer::login::reply0x113(kProtoUin, 0, "alice"),
               peer::login::replyTime(0x17, now + 30, 0x7F000002, 0),
           });
  ASSERT_EQ(lookup(), 0);
  ASSERT_TRUE(process_.waitFor(1));
  EXPECT_EQ(process_.snapshot().back().call, "success");
  struct Case {
    std::uint16_t tag;
    const char* where;  // "basic", "result", "result-own", "none"
  };
  const Case cases[] = {
      {0x104, "basic"},  {0x113, "basic"},  {0x17, "basic"},       {0x10a, "result"},
      {0x143, "result"}, {0x305, "result"}, {0x11d, "result-own"},
  };
  onQueue([&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.tag);
      bool basic = proto_->basicTlvByTag(c.tag) != nullptr;
      auto dict = proto_->sigTlvDictByTag(c.tag);
      std::string where = c.where;
      EXPECT_EQ(basic, where == "basic");
      if (where == "result") {
        ASSERT_EQ(dict.size(), 1u);
        EXPECT_EQ(dict.begin()->first, std::to_string(kProtoDstAppid));
      } else if (where == "result-own") {
        ASSERT_EQ(dict.size(), 1u);
        EXPECT_EQ(dict.begin()->first, "77");
      } else {
        EXPECT_TRUE(dict.empty());
      }
    }
  });
  EXPECT_EQ(platform_info_shared().dwDiffTime(), 30);
  EXPECT_EQ(platform_info_shared().dwClientIP(), 0x7F000002u);

  // 0x130 changes the offset only and is not filed.
  force(0, {peer::login::replyTime(0x130, now - 12, 0x01010101, 0)});
  ASSERT_EQ(lookup(), 0);
  ASSERT_TRUE(process_.waitFor(2));
  EXPECT_EQ(platform_info_shared().dwDiffTime(), -12);
  EXPECT_EQ(platform_info_shared().dwClientIP(), 0x7F000002u);
  onQueue([&] { EXPECT_EQ(proto_->basicTlvByTag(0x130), nullptr); });
  platform_info_shared().setDwDiffTime(0);
}

TEST_F(ProtocolReplies, LoginSuccessOpensUnderTheTgtgtKey) {
  Tessel64_MemSig tgtgt = tgtgtFor("secret1");
  ASSERT_EQ(run([&] { return proto_->loginWithPasswd(tgtgt, std::nullopt, 1); }), 0);
  ASSERT_TRUE(process_.waitFor(1));
  EXPECT_EQ(process_.snapshot().back().call, "success");
  EXPECT_EQ(process_.snapshot().back().thread, [&] {
    std::thread::id id;
    onQueue([&] { id = std::this_thread::get_id(); });
    return id;
  }());
  auto issued = service_.issued();
  ASSERT_EQ(issued.size(), 1u);
  onQueue([&] {
    auto d2 = proto_->sigTlvDictByTag(0x143);
    ASSERT_EQ(d2.size(), 1u);
    auto buff = std::dynamic_pointer_cast<Tessel64_OstrelTlv_Buff>(d2.begin()->second);
    ASSERT_TRUE(buff);
    EXPECT_EQ(buff->acSigBuff(), issued[0].d2);
    EXPECT_NE(proto_->basicTlvByTag(0x113), nullptr);
    EXPECT_EQ(process_.pwdFlags, (std::vector<std::int8_t>{0}));
  });
  // Wrong password: code 1.
  Tessel64_MemSig wrong = tgtgtFor("nope");
  ASSERT_EQ(run([&] { return proto_->loginWithPasswd(wrong, std::nullopt, 1); }), 0);
  ASSERT_TRUE(process_.waitFor(2));
  EXPECT_EQ(process_.snapshot().back().result, 16);
}

TEST_F(ProtocolReplies, ReplyUnderTheRandomKeyIsAccepted) {
  service_.setReplyUnderRandomKey(true);
  force(0);
  ASSERT_EQ(lookup(), 0);
  ASSERT_TRUE(process_.waitFor(1));
  EXPECT_EQ(process_.snapshot().back().call, "success");
}

TEST_F(ProtocolReplies, EcdhBackSignatureFrom180) {
  force(180, {peer::login::reply0x161({peer::login::replyBytes(0x172, Bytes{0xEC, 0xB1})})});
  ASSERT_EQ(lookup(), 0);
  ASSERT_TRUE(process_.waitFor(1));
  EXPECT_EQ(process_.snapshot().back().result, 256);
  onQueue([&] {
    EXPECT_EQ(process_.backSigs, (std::vector<Bytes>{{0xEC, 0xB1}}));
    EXPECT_NE(proto_->basicTlvByTag(0x172), nullptr);
    EXPECT_EQ(proto_->basicTlvByTag(0x161), nullptr);
  });
}

TEST_F(ProtocolReplies, UnusableRepliesReportSixOnce) {
  const LoginService::Fault faults[] = {LoginService::Fault::kBadStx, LoginService::Fault::kNoEtx,
                                        LoginService::Fault::kUndecryptable,
                                        LoginService::Fault::kShortBody};
  std::size_t n = 0;
  for (auto fault : faults) {
    SCOPED_TRACE(static_cast<int>(fault));
    service_.setFault(fault, 1);
    force(0);
    ASSERT_EQ(lookup(), 0);
    ASSERT_TRUE(process_.waitFor(++n));
    clock_.advanceMs(20'000);  // no late second report
    drain();
    auto events = process_.snapshot();
    ASSERT_EQ(events.size(), n);
    EXPECT_EQ(events.back().call, "failed");
    EXPECT_EQ(events.back().result, 6);
    EXPECT_EQ(events.back().err.dwErrorCode, 6u);
    EXPECT_EQ(events.back().err.sErrorMsg, wordOf("Tessel64_kWordingReturnPkgErr"));
    onQueue([&] {
      EXPECT_EQ(process_.infos.back().wRst, -2006);
      EXPECT_STREQ(process_.infos.back().acErrorStr, "return pkg error");
    });
  }
  // A reply whose TLV list does not decode.
  service_.setScript([](const peer::login::LoginRequest&) {
    Tlv bad = peer::login::replyBytes(0x104, Bytes{1, 2, 3});
    bad.lengthOverride = 40;
    return std::optional<LoginService::Forced>(LoginService::Forced{0, {bad}});
  });
  ASSERT_EQ(lookup(), 0);
  ASSERT_TRUE(process_.waitFor(++n));
  EXPECT_EQ(process_.snapshot().back().result, 6);
}

TEST_F(ProtocolReplies, NetworkErrors) {
  struct Case {
    const char* name;
    bool login;
    std::vector<int> failCodes;
    std::size_t packets;  // requests handed to the adapter
    std::int32_t result;  // reported once
    const char* wording;
  };
  const Case cases[] = {
      {"login: one resend, then 1", true, {-105, -105}, 2, 1, "Tessel64_kWordingNetTimeOutAndTry"},
      {"lookup: one resend, then 1",
       false,
       {-105, -105},
       2,
       1,
       "Tessel64_kWordingNetTimeOutAndTry"},
      {"login: a resend that succeeds", true, {-105}, 2, 0, nullptr},
      {"host unreachable: no resend", true, {EHOSTUNREACH}, 1, 5, "Tessel64_kWordingNetNotConnect"},
      {"network unreachable: no resend",
       false,
       {ENETUNREACH},
       1,
       5,
       "Tessel64_kWordingNetNotConnect"},
  };
  Tessel64_MemSig tgtgt = tgtgtFor("secret1");
  std::size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> lock(log_.mu);
      log_.failCodes.assign(c.failCodes.begin(), c.failCodes.end());
    }
    std::size_t before = packetCount();
    if (c.login) {
      ASSERT_EQ(run([&] { return proto_->loginWithPasswd(tgtgt, std::nullopt, 1); }), 0);
    } else {
      ASSERT_EQ(lookup(), 0);
    }
    ASSERT_TRUE(process_.waitFor(++n));
    drain();
    auto events = process_.snapshot();
    ASSERT_EQ(events.size(), n);
    EXPECT_EQ(packetCount() - before, c.packets);
    EXPECT_EQ(events.back().result, c.result);
    if (c.wording) {
      EXPECT_EQ(events.back().err.sErrorMsg, wordOf(c.wording));
    } else {
      EXPECT_EQ(events.back().call, "success");
    }
    if (c.packets == 2) {
      // The resend carries the same TGTGT and flag.
      auto reqs = service_.requests();
      if (c.login && reqs.size() >= 1) {
        EXPECT_EQ(reqs.back().find(0x106)->value, tgtgt.sig);
      }
    }
    EXPECT_EQ(proto_->retryTimesForTesting(), 0);
  }
}

TEST_F(ProtocolReplies, StatisticsOnTheManualClock) {
  service_.setFault(LoginService::Fault::kSilence, 1);
  force(0);
  onQueue([&] { prepare104(); });
  ASSERT_EQ(run([&] { return proto_->refreshPic(); }), 0);
  clock_.advanceMs(9'999);
  drain();
  EXPECT_TRUE(process_.snapshot().empty());
  clock_.advanceMs(1);  // the 10-second read time-out
  ASSERT_TRUE(process_.waitFor(1));
  EXPECT_EQ(process_.snapshot().back().result, 1);
  onQueue([&] {
    ASSERT_EQ(process_.infos.size(), 1u);
    const TesselStepInfo& info = process_.infos[0];
    EXPECT_EQ(info.wCmd, 0x837);
    EXPECT_EQ(info.wSubCmd, 3);
    EXPECT_EQ(info.wRst, -2001);
    EXPECT_EQ(info.dwUsed, 10'000u);
    EXPECT_EQ(info.wTry, 0);
    EXPECT_STREQ(info.acErrorStr, "time out");
    EXPECT_GT(info.wSendDataLen, 55);
  });
  // A reply: the reply code as the result, the bytes received counted.
  clock_.advanceMs(250);
  ASSERT_EQ(run([&] { return proto_->refreshPic(); }), 0);
  ASSERT_TRUE(process_.waitFor(2));
  onQueue([&] {
    ASSERT_EQ(process_.infos.size(), 2u);
    EXPECT_EQ(process_.infos[1].wRst, 0);
    EXPECT_EQ(process_.infos[1].dwUsed, 0u);
    EXPECT_GT(process_.infos[1].wResvDataLen, 21);
  });
}

}  // namespace
}  // namespace gant::testing
