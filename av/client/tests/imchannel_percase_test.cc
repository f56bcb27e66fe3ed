// The signalling channel over a scripted platform channel: keys, answers and their codes, node
// records, the service's channel sharing and the refusals without a channel.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "av/client/IMChannel/IMChannel.h"
#include "av/client/SorelAppChannelMgr.h"
#include "av/client/tests/support/FakeContextParts.h"
#include "avbase/tests/support/TestMainThread.h"

namespace {

using avbase_test::TestMainThread;
using morvane::av::IdPair;
using morvane::av::IMChannelHelp;
using morvane::av::SorelUserID;

class ImcIdRecorder : public morvane::av::IdToIdCallback {
 public:
  void OnSuccess(std::uint32_t key, const std::vector<IdPair>& ids) override {
    lines.push_back("ok " + std::to_string(key) + " " + std::to_string(ids.size()));
    this->ids = ids;
  }
  void OnError(std::uint32_t key, std::int32_t code, const std::string& message) override {
    lines.push_back("err " + std::to_string(key) + " " + std::to_string(code) + " " + message);
  }
  std::vector<std::string> lines;
  std::vector<IdPair> ids;
};

class ImcCmdRecorder : public morvane::av::MultiVideoCsCmdCallback {
 public:
  void OnSuccess(const morvane::av::CBIBuffer& reply) override {
    lines.push_back(
        "ok " + std::string(reinterpret_cast<const char*>(reply.GetNativeBuf()), reply.GetSize()));
  }
  void OnError(std::int32_t code, const std::string& message) override {
    lines.push_back("err " + std::to_string(code) + " " + message);
  }
  std::vector<std::string> lines;
};

class ImChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestMainThread::get();
    fakes_ = avclient_test::InstallContextPartsFakes();
    morvane::av::SorelAppChannelMgr::ResetForTesting();
    platform_ = std::make_shared<morvane::av::SorelAppChannel>();
    platform_->getTinyId = [] { return std::uint64_t{99}; };
    platform_->identifierToTinyId = [this](const std::vector<SorelUserID>& users,
                                           morvane::av::SorelUserIDResult result) {
      sentUsers_ = users;
      idResult_ = std::move(result);
      return true;
    };
    platform_->tinyIDToIdentifier = platform_->identifierToTinyId;
    platform_->requestAppCmd = [this](const morvane::av::SorelBytes& body,
                                      morvane::av::SorelCmdResult result) {
      sentBody_ = std::string(body.begin(), body.end());
      cmdResult_ = std::move(result);
      return true;
    };
    morvane::av::SorelAppChannelMgr::setExternalChannel(platform_);
  }
  void TearDown() override { morvane::av::SorelAppChannelMgr::ResetForTesting(); }

  static morvane::av::CBIBuffer Packet(const std::string& text) {
    morvane::av::CBIBuffer b;
    b.Append(reinterpret_cast<const std::uint8_t*>(text.data()),
             static_cast<std::uint32_t>(text.size()));
    return b;
  }

  avclient_test::ContextPartsFakes fakes_;
  std::shared_ptr<morvane::av::SorelAppChannel> platform_;
  std::vector<SorelUserID> sentUsers_;
  morvane::av::SorelUserIDResult idResult_;
  std::string sentBody_;
  morvane::av::SorelCmdResult cmdResult_;
};

TEST_F(ImChannelTest, ConversionAnswersMapToTheCallback) {
  IMChannelHelp help;
  ASSERT_TRUE(help.IsValid());
  EXPECT_EQ(help->GetTinyId(), 99u);
  SorelUserID named, nameless;
  named.userid = "a";
  named.tinyid = 5;
  nameless.tinyid = 6;  // no identifier: dropped, not named "anonymous"
  const struct {
    std::int32_t code;
    std::vector<SorelUserID> users;
    const char* line;
  } rows[] = {
      {0, {}, "ok 1 0"},
      {0, {named, nameless}, "ok 2 1"},
      {6012, {}, "err 3 1005 ORLET unknown error(im_code=6012)"},
      {5, {}, "err 4 1 ORLET unknown error(im_code=5)"},
      {1005, {}, "err 5 1005 ORLET unknown error(im_code=1005)"},  // the HTTPS channel's own
  };
  for (const auto& row : rows) {
    auto* cb = new ImcIdRecorder;
    std::uint32_t key = 0;
    help->IdentifierToTinyId(1400, "884", "3rd", {"a", "b"}, cb, &key);
    ASSERT_TRUE(idResult_);
    EXPECT_EQ(sentUsers_.size(), 2u);
    EXPECT_EQ(sentUsers_[0].uidtype.value_or(""), "884");
    EXPECT_EQ(sentUsers_[0].userappid, 1400u);
    auto result = std::move(idResult_);
    idResult_ = nullptr;
    result(row.code, row.users);
    ASSERT_EQ(cb->lines.size(), 1u) << row.line;
    EXPECT_EQ(cb->lines[0], row.line);
    result(0, {});  // a second answer of the platform reaches nobody
    EXPECT_EQ(cb->lines.size(), 1u);
    cb->Release();
  }
}

TEST_F(ImChannelTest, KeysSkipZeroAndTinyIdTypeFourRecordsNodes) {
  auto* channel = new morvane::av::IMChannelImpl;
  channel->SetNextKeyForTesting(0xFFFFFFFFu);
  auto* cb = new ImcIdRecorder;
  std::uint32_t key = 0;
  channel->TinyIdToIdentifier({7}, cb, &key, 4);
  EXPECT_EQ(key, 1u);
  EXPECT_EQ(sentUsers_.at(0).userid.value_or(""), "7");
  idResult_(0, {});
  channel->TinyIdToIdentifier({8}, cb, &key, 1);
  EXPECT_EQ(key, 2u);
  idResult_(3, {});
  EXPECT_EQ(fakes_.recorder->ResultOf(21000, 21100), 0);
  EXPECT_EQ(fakes_.recorder->ResultOf(21000, 21200), 0);
  EXPECT_EQ(fakes_.recorder->Entries().size(), 2u);  // type 1 records nothing
  cb->Release();
  channel->Release();
}

TEST_F(ImChannelTest, CommandErrorsKeepThePlatformCodeInTheText) {
  IMChannelHelp help;
  const struct {
    std::int32_t code;
    std::optional<std::string> message;
    const char* line;
  } rows[] = {
      {0, std::nullopt, "ok reply"},
      {6012, std::nullopt, "err 1005 ORLET unknown error(im_code=6012)"},
      // The HTTPS channel's own time-out stays the time-out callers re-send on.
      {1005, std::string(), "err 1005 ORLET unknown error(im_code=1005)"},
      {5, std::string("busy"), "err 1 busy(im_code=5)"},
      {5, std::string(), "err 1 ORLET unknown error(im_code=5)"},
  };
  for (const auto& row : rows) {
    auto* cb = new ImcCmdRecorder;
    help->MultiVideoAppRequest(Packet("body"), cb);
    EXPECT_EQ(sentBody_, "body");
    cmdResult_(row.code, row.message, morvane::av::SorelBytes{'r', 'e', 'p', 'l', 'y'});
    ASSERT_EQ(cb->lines.size(), 1u);
    EXPECT_EQ(cb->lines[0], row.line);
    cb->Release();
  }
  EXPECT_EQ(fakes_.recorder->ResultOf(10000, 10101), 0);
  EXPECT_EQ(fakes_.recorder->ResultOf(10000, 10102), 5);
}

TEST_F(ImChannelTest, RequestsWithoutAnAnsweringChannelAreAnsweredAtOnce) {
  platform_->requestInfoCmd = nullptr;
  platform_->requestReportCmd = nullptr;
  IMChannelHelp help;
  auto* cmd = new ImcCmdRecorder;
  help->MultiVideoInfoRequest(Packet("x"), cmd);
  help->MultiVideoConfigRequest(Packet("x"), cmd);
  EXPECT_EQ(cmd->lines, (std::vector<std::string>{"err 1 no signalling channel",
                                                  "err 1 no signalling channel"}));
  struct Done : morvane::av::AVCallback {
    void OnComplete(std::int32_t c, const std::string& m) override {
      line = std::to_string(c) + " " + m;
    }
    std::string line;
  };
  auto* done = new Done;
  help->QualityReportRequest(2, Packet("r"), done);
  EXPECT_EQ(done->line, "1 no signalling channel");
  morvane::av::SorelAppChannelMgr::setExternalChannel(nullptr);
  morvane::av::SorelAppChannelMgr::setIMChannelType(2);
  auto* ids = new ImcIdRecorder;
  help->TinyIdToIdentifier({1}, ids, nullptr, 0);
  EXPECT_EQ(ids->lines.size(), 1u);
  EXPECT_EQ(ids->lines[0].rfind("err ", 0), 0u);
  EXPECT_EQ(help->GetTinyId(), 0u);
  ids->Release();
  done->Release();
  cmd->Release();
}

// A platform channel that turns a request down (returns false) may or may not have answered it:
// either way every kind of request reaches its callback exactly once.
TEST_F(ImChannelTest, RequestsTheChannelTurnsDownAreAnsweredOnce) {
  struct Done : morvane::av::AVCallback {
    void OnComplete(std::int32_t c, const std::string& m) override {
      lines.push_back(std::to_string(c) + " " + m);
    }
    std::vector<std::string> lines;
  };
  for (const bool answersFirst : {false, true}) {
    SCOPED_TRACE(answersFirst ? "answered, then false" : "false alone");
    auto cmdRefusal = [answersFirst](morvane::av::SorelCmdResult result) {
      if (answersFirst) result(1, std::string("orlet not found"), std::nullopt);
      return false;
    };
    auto idRefusal = [answersFirst](const std::vector<SorelUserID>&,
                                    morvane::av::SorelUserIDResult result) {
      if (answersFirst) result(1, {});
      return false;
    };
    platform_->requestAppCmd = [cmdRefusal](const morvane::av::SorelBytes&,
                                            morvane::av::SorelCmdResult r) {
      return cmdRefusal(std::move(r));
    };
    platform_->requestAppCmdWithRoomId = [cmdRefusal](const morvane::av::SorelBytes&, std::uint32_t,
                                                      morvane::av::SorelCmdResult r) {
      return cmdRefusal(std::move(r));
    };
    platform_->requestInfoCmd = platform_->requestAppCmd;
    platform_->requestCmd = [cmdRefusal](const morvane::av::SorelBytes&, const std::string&,
                                         morvane::av::SorelCmdResult r) {
      return cmdRefusal(std::move(r));
    };
    platform_->requestReportCmd = [cmdRefusal](const morvane::av::SorelBytes&, std::uint32_t,
                                               morvane::av::SorelCmdResult r) {
      return cmdRefusal(std::move(r));
    };
    platform_->identifierToTinyId = idRefusal;
    platform_->tinyIDToIdentifier = idRefusal;
    IMChannelHelp help;
    const std::string refusal =
        answersFirst ? "err 1 orlet not found(im_code=1)" : "err 1 no signalling channel";
    auto* cmd = new ImcCmdRecorder;
    help->MultiVideoAppRequest(Packet("x"), cmd);
    help->MultiVideoAppRequest(Packet("x"), 1234u, cmd);
    help->MultiVideoInfoRequest(Packet("x"), cmd);
    help->MultiVideoConfigRequest(Packet("x"), cmd);
    EXPECT_EQ(cmd->lines, std::vector<std::string>(4, refusal));
    auto* ids = new ImcIdRecorder;
    help->IdentifierToTinyId(1400, "884", "3rd", {"a"}, ids, nullptr);
    help->TinyIdToIdentifier({1}, ids, nullptr, 4);
    ASSERT_EQ(ids->lines.size(), 2u);
    for (const std::string& line : ids->lines) {
      EXPECT_EQ(line.rfind("err ", 0), 0u) << line;
      EXPECT_NE(line.find(" 1 "), std::string::npos) << line;
    }
    auto* done = new Done;
    help->QualityReportRequest(2, Packet("r"), done);
    EXPECT_EQ(done->lines, std::vector<std::string>{answersFirst ? "1 orlet not found"
                                                                 : "1 no signalling channel"});
    done->Release();
    ids->Release();
    cmd->Release();
  }
}

TEST_F(ImChannelTest, HoldersShareOneChannelAndTheNextHolderGetsAFreshOne) {
  morvane::av::IMChannel* first = nullptr;
  {
    IMChannelHelp a;
    IMChannelHelp b;
    EXPECT_EQ(a.get(), b.get());
    first = a.get();
    std::uint32_t key = 0;
    auto* cb = new ImcIdRecorder;
    a->IdentifierToTinyId(1, "t", "3", {"x"}, cb, &key);
    EXPECT_EQ(key, 1u);
    cb->Release();
  }
  IMChannelHelp c;
  std::uint32_t key = 0;
  auto* cb = new ImcIdRecorder;
  c->IdentifierToTinyId(1, "t", "3", {"x"}, cb, &key);
  EXPECT_EQ(key, 1u);  // a new channel: its keys start again
  (void)first;
  cb->Release();
}

#ifndef NDEBUG
TEST_F(ImChannelTest, CustomChannelAfterUseStopsDebugBuilds) {
  IMChannelHelp help;
  morvane::av::IMChannelService* service = nullptr;
  ASSERT_TRUE(morvane::av::IMChannelService::GetInstance(&service));
  auto* custom = new morvane::av::IMChannelImpl;
  EXPECT_DEATH(service->SetCustomIMChannel(custom), "SetCustomIMChannel");
  custom->Release();
  service->Release();
}
#endif

}  // namespace
