// The real context behind its proxy: start and stop, the refusals, the start object's
// completions and the engine environment the start leaves.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "MediaEngine/include/CNetTrafficStatistics.h"
#include "av/client/AVContextImpl.h"
#include "av/client/AVSdkVersionInfo.h"
#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/Proxy/AVContextProxyImpl.h"
#include "av/client/SorelAppChannelMgr.h"
#include "av/client/tests/support/FakeContextParts.h"
#include "av/engine/Include/AVGEnvParam.h"
#include "avbase/tests/support/TestMainThread.h"
#include "platform/ComponentRegistry.h"

namespace {

using avbase_test::TestMainThread;
using avclient_test::UpdateAnswer;
using morvane::av::AVContext;
using morvane::av::AVContextProxy;

struct StartAnswer {
  std::int32_t code;
  std::string message;
  bool startReturned;
};

class StartRecorder : public morvane::av::AVCallback {
 public:
  void OnComplete(std::int32_t code, const std::string& message) override {
    answers.push_back({code, message, startReturned});
  }
  std::vector<StartAnswer> answers;
  bool startReturned = false;
};

class ContextStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    main_ = &TestMainThread::get();
    fakes_ = avclient_test::InstallContextPartsFakes();
    platform::ComponentRegistry::instance().put<morvane::av::AVContextProxyFactory>(
        morvane::av::kAVContextProxyFactoryName,
        std::make_shared<morvane::av::AVContextProxyImplFactory>());
    morvane::av::SorelAppChannelMgr::ResetForTesting();
    channel_ = std::make_shared<morvane::av::SorelAppChannel>();
    channel_->getTinyId = [this] { return tinyId_; };
    morvane::av::SorelAppChannelMgr::setExternalChannel(channel_);
    proxy_ = AVContextProxy::CreateInstance();
    ASSERT_NE(proxy_, nullptr);
  }
  void TearDown() override {
    if (proxy_ != nullptr) proxy_->Release();
    main_->drain();
  }

  static AVContext::StartParam Good() {
    AVContext::StartParam p;
    p.sdk_app_id = 1400000001;
    p.account_type = "884";
    p.app_id_at3rd = "1400000001";
    p.identifier = "student";
    p.engine_ctrl_type = 1;
    return p;
  }

  // Starts; the recorder notes whether each answer came after `Start` returned.
  StartRecorder* StartWith(const AVContext::StartParam& param) {
    auto* recorder = new StartRecorder;
    recorders_.emplace_back(recorder, [](StartRecorder* r) { r->Release(); });
    proxy_->Start(param, recorder);
    recorder->startReturned = true;
    return recorder;
  }
  bool Settle(StartRecorder* r) {
    return main_->runUntil([r] { return !r->answers.empty(); });
  }

  TestMainThread* main_ = nullptr;
  avclient_test::ContextPartsFakes fakes_;
  std::shared_ptr<morvane::av::SorelAppChannel> channel_;
  std::uint64_t tinyId_ = 424242;
  AVContextProxy* proxy_ = nullptr;
  std::vector<std::unique_ptr<StartRecorder, void (*)(StartRecorder*)>> recorders_;
};

TEST_F(ContextStartTest, MainRoadStartsStopsAndStartsAgain) {
  StartRecorder* r = StartWith(Good());
  EXPECT_EQ(proxy_->GetState(), 1);
  ASSERT_TRUE(Settle(r));
  main_->drain();
  ASSERT_EQ(r->answers.size(), 1u);
  EXPECT_EQ(r->answers[0].code, 0);
  EXPECT_EQ(r->answers[0].message, "");
  EXPECT_TRUE(r->answers[0].startReturned);
  EXPECT_EQ(proxy_->GetState(), 2);
  EXPECT_EQ(fakes_.parts->last->updates.load(), 1);
  EXPECT_EQ(fakes_.recorder->ResultOf(1000, 1200), 0);  // update answered 257
  EXPECT_EQ(fakes_.recorder->ResultOf(1000, 1999), 0);

  morvane::av::OpenIdManager* ids = nullptr;
  ASSERT_TRUE(morvane::av::OpenIdManager::GetInstance(&ids));
  EXPECT_EQ(ids->IdentifierToTinyId("student"), 424242u);
  EXPECT_EQ(ids->TinyIdToIdentifier(424242), "student");
  EXPECT_EQ(morvane::av::GetSelfTinyId(), 424242u);
  EXPECT_EQ(morvane::av::AVGAPI_GetSDKUin(), 424242u);
  EXPECT_EQ(morvane::av::AVGAPI_GetSDKType(), 4u);  // avclient.client_type
  EXPECT_EQ(morvane::av::AVGAPI_GetSDKVer(), morvane::av::GetSDKVersionNumber());
  EXPECT_EQ(morvane::av::AVGAPI_GetSDKUselevel(), 1u);

  EXPECT_EQ(proxy_->Stop(), 0);
  EXPECT_EQ(proxy_->GetState(), 0);
  EXPECT_EQ(ids->IdentifierToTinyId("student"), 0u);  // stop clears the cache
  ids->Release();
  EXPECT_EQ(proxy_->Stop(), 0);  // stopped already: nothing to do

  StartRecorder* again = StartWith(Good());
  ASSERT_TRUE(Settle(again));
  EXPECT_EQ(again->answers[0].code, 0);
  EXPECT_EQ(proxy_->GetState(), 2);
}

TEST_F(ContextStartTest, VersionComesFromTheBuildDate) {
  auto v = morvane::av::SdkVersionFromBuildDate("Sep 14 2017");
  EXPECT_EQ(v.text, "1.9.5.914.Local");
  EXPECT_EQ(v.number, 0x01950392u);
  EXPECT_EQ(morvane::av::SdkVersionFromBuildDate("garbage").text, "1.9.5.0.Local");
  EXPECT_EQ(morvane::av::AVContextProxyImpl::GetVersion(), morvane::av::GetSDKVersionString());
}

TEST_F(ContextStartTest, RefusalsAnswerAfterTheCallWithTheFirstBadField) {
  const struct {
    const char* what;
    void (*change)(AVContext::StartParam&);
    const char* message;
  } rows[] = {
      {"app id", [](AVContext::StartParam& p) { p.sdk_app_id = 0; }, "invalid sdk_app_id"},
      {"account", [](AVContext::StartParam& p) { p.account_type.clear(); }, "invalid account_type"},
      {"3rd", [](AVContext::StartParam& p) { p.app_id_at3rd.clear(); }, "invalid app_id_at3rd"},
      {"identifier and type",
       [](AVContext::StartParam& p) {
         p.identifier.clear();
         p.engine_ctrl_type = 3;
       },
       "invalid identifier"},
      {"type 0", [](AVContext::StartParam& p) { p.engine_ctrl_type = 0; },
       "invalid engine_ctrl_type"},
      {"type 3", [](AVContext::StartParam& p) { p.engine_ctrl_type = 3; },
       "invalid engine_ctrl_type"},
  };
  for (const auto& row : rows) {
    AVContext::StartParam p = Good();
    row.change(p);
    StartRecorder* r = StartWith(p);
    EXPECT_TRUE(r->answers.empty()) << row.what;
    main_->drain();
    ASSERT_EQ(r->answers.size(), 1u) << row.what;
    EXPECT_EQ(r->answers[0].code, 1004) << row.what;
    EXPECT_EQ(r->answers[0].message, row.message) << row.what;
    EXPECT_EQ(proxy_->GetState(), 0) << row.what;
  }

  fakes_.parts->answer = UpdateAnswer::kNever;
  StartRecorder* first = StartWith(Good());
  StartRecorder* second = StartWith(Good());
  main_->drain();
  ASSERT_EQ(second->answers.size(), 1u);
  EXPECT_EQ(second->answers[0].code, 1001);
  EXPECT_EQ(second->answers[0].message, "AVContext starting");
  EXPECT_TRUE(first->answers.empty());
}

TEST_F(ContextStartTest, StartWhileStartedAnswers1003) {
  StartRecorder* r = StartWith(Good());
  ASSERT_TRUE(Settle(r));
  StartRecorder* again = StartWith(Good());
  main_->drain();
  ASSERT_EQ(again->answers.size(), 1u);
  EXPECT_EQ(again->answers[0].code, 1003);
  EXPECT_EQ(again->answers[0].message, "AVContext start already");
}

TEST_F(ContextStartTest, StopDuringTheStartAnswersItOnceAfterStopReturned) {
  fakes_.parts->answer = UpdateAnswer::kForeignThread;
  StartRecorder* r = StartWith(Good());
  EXPECT_EQ(proxy_->Stop(), 0);
  EXPECT_TRUE(r->answers.empty());
  EXPECT_EQ(proxy_->GetState(), 0);
  main_->drain();
  ASSERT_EQ(r->answers.size(), 1u);
  EXPECT_EQ(r->answers[0].code, 1);
  EXPECT_EQ(r->answers[0].message, "AVContext stopped");
  // The start object's later answer changes nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  main_->drain();
  EXPECT_EQ(r->answers.size(), 1u);
  EXPECT_EQ(proxy_->GetState(), 0);
}

TEST_F(ContextStartTest, TinyIdZeroRefusesByChannelTypeWithoutTouchingTheEngineControl) {
  tinyId_ = 0;
  const struct {
    std::int64_t type;
    std::int32_t code;
    const char* message;
  } rows[] = {{1, 1004, "HTTPS invalid identifier"}, {0, 1, "ORLET not init"}};
  for (const auto& row : rows) {
    morvane::av::SorelAppChannelMgr::setIMChannelType(row.type);
    StartRecorder* r = StartWith(Good());
    ASSERT_TRUE(Settle(r)) << row.type;
    main_->drain();
    EXPECT_EQ(r->answers[0].code, row.code) << row.type;
    EXPECT_EQ(r->answers[0].message, row.message) << row.type;
    EXPECT_EQ(fakes_.parts->updates->load(), 0) << row.type;
    EXPECT_EQ(proxy_->GetState(), 0) << row.type;
  }
}

TEST_F(ContextStartTest, UpdateAnswersAndTheCustomControlAllComplete) {
  const struct {
    UpdateAnswer answer;
    std::int32_t result;
    std::int32_t node;
  } rows[] = {{UpdateAnswer::kInsideCall, 0x10101, 0},
              {UpdateAnswer::kInsideCall, 0, 1},
              {UpdateAnswer::kForeignThread, 0x101, 0}};
  for (const auto& row : rows) {
    fakes_.parts->answer = row.answer;
    fakes_.parts->updateResult = row.result;
    StartRecorder* r = StartWith(Good());
    EXPECT_TRUE(r->answers.empty());  // never inside the call
    ASSERT_TRUE(Settle(r));
    EXPECT_EQ(r->answers[0].code, 0);
    EXPECT_EQ(fakes_.recorder->ResultOf(1000, 1200), row.node) << row.result;
    EXPECT_EQ(proxy_->Stop(), 0);
  }
  AVContext::StartParam custom = Good();
  custom.engine_ctrl_type = 2;
  StartRecorder* r = StartWith(custom);
  EXPECT_TRUE(r->answers.empty());
  ASSERT_TRUE(Settle(r));
  EXPECT_EQ(r->answers[0].code, 0);
  EXPECT_EQ(proxy_->GetState(), 2);
}

TEST_F(ContextStartTest, InitNetTypeMapsToTheAccessType) {
  const std::pair<std::int32_t, std::int32_t> rows[] = {{2, 1}, {3, 10}, {4, 5}, {5, 12}, {7, 0}};
  for (auto [net, access] : rows) {
    proxy_->InitNetType(net);
    EXPECT_EQ(CNetTrafficStatistics::Instance()->GetApnType(), access) << net;
  }
}

TEST_F(ContextStartTest, OneProxyAtATimeAndAFreshOneDrivesTheSameContext) {
  EXPECT_EQ(AVContextProxy::CreateInstance(), nullptr);
  StartRecorder* r = StartWith(Good());
  ASSERT_TRUE(Settle(r));
  morvane::av::AVContextImpl* context = morvane::av::AVContextProxyImpl::GetCurrentContext();
  proxy_->Release();
  EXPECT_EQ(morvane::av::AVContextProxyImpl::GetCurrentContext(), nullptr);
  proxy_ = AVContextProxy::CreateInstance();
  ASSERT_NE(proxy_, nullptr);
  EXPECT_EQ(morvane::av::AVContextProxyImpl::GetCurrentContext(), context);
  EXPECT_EQ(proxy_->GetState(), 2);
  EXPECT_EQ(proxy_->Stop(), 0);
}

}  // namespace
