// The manager's listener setters and its status requests against the loopback router behind the
// real access layer; the device token's resend after login. One process per case.
#include <gtest/gtest.h>

#include "orlet/VixGlobalConfig.h"
#include "orlet/tests/support/AvRelayRoad.h"
#include "platform/Crypto.h"
#include "proto/orlet/stat_foreground.pb.h"
#include "proto/orlet/stat_pushsound.pb.h"
#include "proto/orlet/stat_settoken.pb.h"
#include "tests/peer/detail/ProtoWire.h"

namespace orlet {
namespace {

using peer::detail::BytesField;
using peer::detail::Frame;
using peer::detail::VarintField;
namespace st = morvane::im::im_service::stat_settoken;
namespace ps = morvane::im::im_service::stat_pushsound;

constexpr const char* kTokenCmd = "im_open_status.stat_settoken";
constexpr const char* kSetSoundCmd = "im_open_status.stat_set_pushsound";
constexpr const char* kGetSoundCmd = "im_open_status.stat_get_pushsound";
constexpr const char* kBackCmd = "im_open_status.stat_background";
constexpr const char* kForeCmd = "im_open_status.stat_foreground";

// Does nothing with messages. The setter test only compares which pointers the user configuration
// holds.
class StatusMsgListener final : public VixMessageListener {
 public:
  void onNewMessage(const std::vector<VixMessagePtr>&) override {}
};

class StatusRequestsTest : public testing::AvRelayRoad {
 protected:
  // The base SetUp has to run first, since it creates the router that `script` writes to. Each of
  // the five commands then gets an empty framed reply, so a request succeeds unless a case scripts
  // another answer.
  void SetUp() override {
    AvRelayRoad::SetUp();
    VixGlobalConfig::sharedInstance().setEnableIM(false);  // SDK lines on stderr
    for (const char* c : {kTokenCmd, kSetSoundCmd, kGetSoundCmd, kBackCmd, kForeCmd})
      script(c, Frame(""));
  }
  VixManager& m() { return VixManager::sharedInstance(); }
  // Sets the reply for later requests of `cmd`. Cases call it again mid-test to replace the reply
  // set in SetUp.
  void script(const char* cmd, const std::string& body) {
    peer::sso::SsoScript s;
    s.body = body;
    router_->Script(cmd, s);
  }
  // Bodies of each `cmd` request the router has recorded so far, oldest first. Nothing is cleared
  // between steps, so counts and indexes add up over a whole case. Each body still has its
  // four-byte length prefix, which callers drop with `substr(4)` before parsing.
  std::vector<std::string> bodiesOf(const char* cmd) {
    std::vector<std::string> out;
    for (const auto& f : testing::framesOf(router_->requests(), cmd)) out.push_back(f.body);
    return out;
  }
  // The block holds the slot by shared pointer, so a late answer still has somewhere to write.
  // Success is noted as "succ" and failure as "fail:code:text", which lets a case compare the
  // whole outcome as one string.
  VixManager::Succ succOf(const std::shared_ptr<testing::AnswerSlot>& s) {
    return [s] { s->note("succ"); };
  }
  VixManager::Fail failOf(const std::shared_ptr<testing::AnswerSlot>& s) {
    return [s](int32_t c, const std::string& t) { s->note("fail:" + std::to_string(c) + ":" + t); };
  }
};

TEST_F(StatusRequestsTest, ListenerSetters) {
  auto a = std::make_shared<StatusMsgListener>();
  auto b = std::make_shared<StatusMsgListener>();
  EXPECT_EQ(m().setMessageListener(a), 0);
  // Returns 0 although nothing is added: `a` already is the single listener, and the list stays
  // empty.
  EXPECT_EQ(m().addMessageListener(a), 0);
  EXPECT_TRUE(m().getUserConfig().msgListeners.empty()) << "the single listener is not added";
  EXPECT_EQ(m().addMessageListener(b), 0);
  // Adding the same listener twice also returns 0 but keeps one entry.
  EXPECT_EQ(m().addMessageListener(b), 0);
  EXPECT_EQ(m().getUserConfig().msgListeners.size(), 1u);
  EXPECT_EQ(m().addMessageListener(nullptr), 1);
  EXPECT_EQ(m().removeMessageListener(nullptr), 1);
  // Removing `a` clears the single listener and leaves `b` in the list, so one remove call serves
  // both places.
  EXPECT_EQ(m().removeMessageListener(a), 0);
  EXPECT_EQ(m().getUserConfig().msgListener, nullptr);
  EXPECT_EQ(m().getUserConfig().msgListeners.size(), 1u);
  EXPECT_EQ(m().removeMessageListener(b), 0);
  EXPECT_TRUE(m().getUserConfig().msgListeners.empty());

  auto refresh = std::make_shared<VixRefreshListener>();
  auto receipt = std::make_shared<VixMessageReceiptListener>();
  auto members = std::make_shared<VixGroupMemberListener>();
  auto events = std::make_shared<VixGroupEventListener>();
  EXPECT_EQ(m().setRefreshListener(refresh), 0);
  EXPECT_EQ(m().setMessageReceiptListener(receipt), 0);
  EXPECT_EQ(m().setGroupMemberListener(members), 0);
  EXPECT_EQ(m().setGroupEventListener(events), 0);
  const VixUserConfig c = m().getUserConfig();
  EXPECT_EQ(c.refreshListener, refresh);
  EXPECT_EQ(c.receiptListener, receipt);
  EXPECT_EQ(c.groupMemberListener, members);
  EXPECT_EQ(c.groupEventListener, events);
  // Null is accepted here and clears the listener, whereas add and remove refuse it with 1.
  EXPECT_EQ(m().setRefreshListener(nullptr), 0);
  EXPECT_EQ(m().getUserConfig().refreshListener, nullptr);
}

TEST_F(StatusRequestsTest, TokenBeforeLoginThenResentOnceAfter) {
  std::vector<std::string> early;
  // Four non-text bytes plus the 13 characters of "-device-token" give the 17 that the log line
  // must report.
  VixTokenParam token{std::string("\xde\xad\xbe\xef-device-token", 17), 7};
  // A zero business id is refused with 1, even before login.
  EXPECT_EQ(m().setToken(VixTokenParam{"zero", 0}, nullptr, nullptr), 1);
  // Before login the call returns 0 yet runs the fail block with 6014. Nothing is sent, but the
  // token is kept for the resend checked below.
  EXPECT_EQ(m().setToken(token, [&] { early.push_back("succ"); },
                         [&](int32_t c, const std::string& t) {
                           early.push_back(std::to_string(c) + ":" + t);
                         }),
            0);
  EXPECT_EQ(early, (std::vector<std::string>{"6014:please set token after login"}));
  EXPECT_TRUE(bodiesOf(kTokenCmd).empty());

  ::testing::internal::CaptureStderr();
  login();
  // `login` returns as soon as its success block has run, so the resend may still be on its way.
  // Settling before the capture ends brings its log line into `logged`.
  settle();
  const std::string logged = ::testing::internal::GetCapturedStderr();
  auto bodies = bodiesOf(kTokenCmd);
  ASSERT_EQ(bodies.size(), 1u) << "resent once after login";
  EXPECT_EQ(early.size(), 1u) << "no callbacks for the resend";
  st::ReqBody req;
  ASSERT_TRUE(req.ParseFromString(bodies[0].substr(4)));
  // Field 1 is present but empty, while field 2 further down must be absent altogether.
  EXPECT_TRUE(req.has_field1());
  EXPECT_EQ(req.field1(), "");
  EXPECT_EQ(req.field3(), 1u);
  EXPECT_EQ(req.sdk_app_id(), static_cast<uint32_t>(kSdkAppId));
  EXPECT_EQ(req.busi_id(), 7u);
  EXPECT_EQ(req.field13(), 1000u);
  EXPECT_EQ(req.token(), token.token);
  EXPECT_FALSE(req.has_field2());
  // The token never reaches the log: only its length and a short digest.
  const std::string hex = platform::crypto::hexLower(token.token.data(), token.token.size());
  EXPECT_EQ(logged.find(hex), std::string::npos);
  EXPECT_EQ(logged.find("device-token"), std::string::npos);
  const auto digest = platform::crypto::sha1(token.token);
  // The digest in the log is the first 4 bytes of the SHA-1, written as 8 hex digits.
  EXPECT_NE(logged.find("SetToken tokenId:len=17 sha1=" +
                        platform::crypto::hexLower(digest.data(), 4)),
            std::string::npos);

  // Logged in: sent at once with its callbacks; a nil record clears and sends empty values.
  auto s = slot();
  EXPECT_EQ(m().setToken(token, succOf(s), failOf(s)), 0);
  // Must follow the call directly. Until the flag is set, an answer on this thread counts as given
  // inside the call, and TearDown fails the case.
  returned(s);
  settle();
  EXPECT_EQ(s->all(), (std::vector<std::string>{"succ"}));
  EXPECT_EQ(m().setToken(std::nullopt), 0);
  settle();
  bodies = bodiesOf(kTokenCmd);
  // The three are the resend after login, the token sent with callbacks, and the clearing request.
  ASSERT_EQ(bodies.size(), 3u);
  ASSERT_TRUE(req.ParseFromString(bodies[2].substr(4)));
  EXPECT_EQ(req.busi_id(), 0u);
  EXPECT_EQ(req.token(), "");
}

TEST_F(StatusRequestsTest, RequestFieldsAndReplyMapping) {
  login();
  // Push sound: an empty configuration still carries the record.
  auto set = slot();
  EXPECT_EQ(m().setAPNS(VixAPNSConfig{}, succOf(set), failOf(set)), 0);
  returned(set);
  VixAPNSConfig full{1, "c2c.caf", "", "video.caf"};
  auto setFull = slot();
  EXPECT_EQ(m().setAPNS(full, succOf(setFull), failOf(setFull)), 0);
  returned(setFull);
  std::vector<std::string> nilConfig;
  // No configuration at all is refused with 1 and never sent, so only two bodies are recorded
  // below. The fail block's answer is checked before anything settles, hence a plain vector and
  // not a slot.
  EXPECT_EQ(m().setAPNS(std::nullopt, nullptr,
                        [&](int32_t c, const std::string& t) {
                          nilConfig.push_back(std::to_string(c) + ":" + t);
                        }),
            1);
  EXPECT_EQ(nilConfig, (std::vector<std::string>{"6017:invalid config"}));
  settle();
  auto sets = bodiesOf(kSetSoundCmd);
  ASSERT_EQ(sets.size(), 2u);
  ps::SetReqBody sr;
  ASSERT_TRUE(sr.ParseFromString(sets[0].substr(4)));
  EXPECT_EQ(sr.field1(), 1u);
  EXPECT_TRUE(sr.has_config());
  EXPECT_EQ(sr.config().ByteSizeLong(), 0u);
  ASSERT_TRUE(sr.ParseFromString(sets[1].substr(4)));
  EXPECT_EQ(sr.config().open_push(), 1u);
  EXPECT_EQ(sr.config().c2c_sound(), "c2c.caf");
  // The empty group sound in `full` is left out of the message, not sent as an empty string.
  EXPECT_FALSE(sr.config().has_group_sound());
  EXPECT_EQ(sr.config().video_sound(), "video.caf");

  // Get push sound: with and without the configuration in the reply.
  std::vector<std::string> got;
  // Sends one request and returns its notes, written as "cfg:openPush/c2c/group/video".
  auto getConfig = [&] {
    auto s = slot();
    EXPECT_EQ(m().getAPNSConfig(
                  [s](const VixAPNSConfig& c) {
                    s->note("cfg:" + std::to_string(c.openPush) + "/" + c.c2cSound + "/" +
                            c.groupSound + "/" + c.videoSound);
                  },
                  failOf(s)),
              0);
    returned(s);
    settle();
    return s->all();
  };
  // The default empty reply has no configuration, which still succeeds, with zero and three empty
  // sounds.
  EXPECT_EQ(getConfig(), (std::vector<std::string>{"cfg:0///"}));
  // Field 3 of the reply is the configuration. Inside it, field 1 is 1 and field 3 is "grp", hence
  // "cfg:1//grp/".
  script(kGetSoundCmd, Frame(BytesField(3, VarintField(1, 1) + BytesField(3, "grp"))));
  EXPECT_EQ(getConfig(), (std::vector<std::string>{"cfg:1//grp/"}));
  ps::GetReqBody gr;
  ASSERT_TRUE(gr.ParseFromString(bodiesOf(kGetSoundCmd).at(0).substr(4)));
  // 1001 is the tiny id that the fixture's `login` puts in the ticket.
  EXPECT_EQ(gr.tiny_id(), 1001u);
  EXPECT_EQ(gr.field2(), 1u);

  // Background fields; foreground is the length alone.
  auto back = slot();
  EXPECT_EQ(m().doBackground(VixBackgroundParam{3, 4}, succOf(back), failOf(back)), 0);
  returned(back);
  EXPECT_EQ(m().doForeground(), 0);
  settle();
  EXPECT_EQ(back->all(), (std::vector<std::string>{"succ"}));
  // The prefix counts its own four bytes: 4 for an empty message, and 8 for the background request
  // with its two fields of two bytes each.
  EXPECT_EQ(bodiesOf(kForeCmd).at(0), std::string("\x00\x00\x00\x04", 4));
  EXPECT_EQ(bodiesOf(kBackCmd).at(0),
            std::string("\x00\x00\x00\x08", 4) + VarintField(1, 3) + VarintField(2, 4));

  // Replies per family: unparsable, refused.
  struct Row {
    const char* cmd;
    std::string reply;
    const char* want;
  };
  // Carries two messages: code 33 with "inner" nested in field 1, and "outer" in field 2 at the
  // top. The expected text shows which one each request family reports.
  const std::string refusedTop = BytesField(1, VarintField(1, 33) + BytesField(2, "inner")) +
                                 BytesField(2, "outer");
  // Three bytes are too short for the length prefix, and "\x0a\x7f" announces 127 bytes that do
  // not follow. Cutting 7 bytes removes the whole outer field (tag, length, five letters), leaving
  // only "inner".
  const Row rows[] = {
      {kTokenCmd, std::string("\x00\x00\x00", 3), "fail:6001:parse rsp failed"},
      {kTokenCmd, Frame(refusedTop), "fail:33:outer"},
      {kSetSoundCmd, std::string("\x00\x00\x00", 3), "fail:6001:setAPNS : parse failed"},
      {kSetSoundCmd, Frame(refusedTop.substr(0, refusedTop.size() - 7)), "fail:33:inner"},
      {kBackCmd, Frame("\x0a\x7f"), "fail:6001:setAPNS : parse failed"},
      {kBackCmd, Frame(refusedTop), "fail:33:inner"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.cmd) + " " + row.want);
    script(row.cmd, row.reply);
    auto s = slot();
    // Compares pointers, not text. This works because each row stores one of the constants above;
    // a row with its own literal could take the wrong branch.
    if (row.cmd == kTokenCmd) {
      m().setToken(VixTokenParam{"t", 1}, succOf(s), failOf(s));
    } else if (row.cmd == kSetSoundCmd) {
      m().setAPNS(VixAPNSConfig{}, succOf(s), failOf(s));
    } else {
      m().doBackground(VixBackgroundParam{}, succOf(s), failOf(s));
    }
    returned(s);
    settle();
    EXPECT_EQ(s->all(), (std::vector<std::string>{row.want}));
  }
  // A refused foreground is only logged.
  script(kForeCmd, Frame(refusedTop));
  ::testing::internal::CaptureStderr();
  // No blocks are passed, so the log line is the only sign of the refusal. It quotes the outer
  // message, as the token request does.
  m().doForeground();
  settle();
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                "Foreground: response code error, code=33, msg=outer"),
            std::string::npos);

  // A failed request passes the request layer's code and text.
  module_->SetLinkClosed(true);
  auto down = slot();
  m().doBackground(VixBackgroundParam{}, succOf(down), failOf(down));
  returned(down);
  settle();
  EXPECT_EQ(down->all(),
            (std::vector<std::string>{"fail:6201:packet failed: no net on response"}));
  // Reopens the link before TearDown settles and resets the fixture.
  module_->SetLinkClosed(false);
}

}  // namespace
}  // namespace orlet
