// The configuration, quality report and buffer upload requests over the signalling channel, the
// relay double (own thread) and the application peer: the configuration extension takes what
// the media engine's own protocol accepts and reports the rest; reports keep their types.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MediaEngine/ConfigSystem/ConfigPBProtocol.h"
#include "av/client/AVMediaConfig.h"
#include "av/client/IMChannel/IMChannel.h"
#include "av/client/IMChannel/SorelORLETChannel.h"
#include "av/client/SorelAppChannelMgr.h"
#include "av/client/context/AVConfigExtensionImpl.h"
#include "av/client/tests/support/FakeContextParts.h"
#include "avbase/common/MainThreadTask.h"
#include "avbase/tests/support/TestMainThread.h"
#include "platform/ComponentRegistry.h"
#include "tests/peer/avapp/AvAppPeer.h"
#include "tests/peer/detail/ProtoWire.h"

namespace {

using avbase_test::TestMainThread;
using peer::avapp::AvAppPeer;

// Answers come on the relay's thread.
class AprDone : public morvane::av::AVCallback {
 public:
  void OnComplete(std::int32_t code, const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::to_string(code) + " " + message);
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Hands the channel's replies to `target` on the main thread, as the context's request does:
// the configuration extension lives there.
class AprOnMain : public morvane::av::MultiVideoCsCmdCallback {
 public:
  explicit AprOnMain(morvane::av::MultiVideoCsCmdCallback* target) : target_(target) {
    target_->AddRef();
  }
  ~AprOnMain() override { target_->Release(); }
  void OnSuccess(const morvane::av::CBIBuffer& reply) override {
    Hop([reply](morvane::av::MultiVideoCsCmdCallback* t) { t->OnSuccess(reply); });
  }
  void OnError(std::int32_t code, const std::string& message) override {
    Hop([code, message](morvane::av::MultiVideoCsCmdCallback* t) { t->OnError(code, message); });
  }

 private:
  void Hop(std::function<void(morvane::av::MultiVideoCsCmdCallback*)> call) {
    morvane::av::MultiVideoCsCmdCallback* target = target_;
    target->AddRef();
    morvane::av::PostMainThreadTask([target, call] {
      call(target);
      target->Release();
    });
  }
  morvane::av::MultiVideoCsCmdCallback* target_;
};

morvane::av::CBIBuffer AprBuffer(const std::string& text) {
  morvane::av::CBIBuffer b;
  b.Append(reinterpret_cast<const std::uint8_t*>(text.data()),
           static_cast<std::uint32_t>(text.size()));
  return b;
}

class AppPeerRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    TestMainThread::get();
    relay_ = std::make_shared<avclient_test::FakeRelay>();
    relay_->tinyId = 424242;
    relay_->app = app_;
    avclient_test::UseRelayChannel(relay_);
    ASSERT_TRUE(morvane::av::CreateIMChannel(&channel_));
  }
  void TearDown() override {
    relay_->Flush();
    TestMainThread::get().drain();
    if (channel_ != nullptr) channel_->Release();
  }

  std::shared_ptr<AvAppPeer> app_ = std::make_shared<AvAppPeer>();
  std::shared_ptr<avclient_test::FakeRelay> relay_;
  morvane::av::IMChannel* channel_ = nullptr;
};

TEST_F(AppPeerRoad, ConfigurationIsTakenOnlyWhenTheProtocolAcceptsIt) {
  TestMainThread& main = TestMainThread::get();
  // The media engine's own protocol, as start-up registers it, without an earlier run's cache.
  morvane::av::RegisterAVMediaConfig();
  std::remove(ConfigPBProtocol::CachePath().c_str());
  auto* extension = new morvane::av::AVConfigExtensionImpl;

  struct Row {
    const char* name;
    void (*script)(AvAppPeer&);
    const char* line;
  };
  const Row rows[] = {
      {"accepted", [](AvAppPeer& p) { p.SetConfig(0, 2, AvAppPeer::ConfigBody(1ull << 31)); },
       "0 "},
      {"result 1", [](AvAppPeer& p) { p.SetConfig(1, 2, AvAppPeer::ConfigBody(1ull << 32)); },
       "1 config parse failed"},
      {"body type 3", [](AvAppPeer& p) { p.SetConfig(0, 3, AvAppPeer::ConfigBody(1ull << 32)); },
       "1 config parse failed"},
      {"no body",
       [](AvAppPeer& p) {
         p.SetConfigRaw(peer::detail::BytesField(
             1, peer::detail::VarintField(1, 2) + peer::detail::VarintField(5, 0)));
       },
       "1 config parse failed"},
      {"garbage", [](AvAppPeer& p) { p.SetConfigRaw("\xff\xff"); }, "1 config parse failed"},
      {"service error", [](AvAppPeer& p) { p.SetError(AvAppPeer::kConfigCmd, 70003, "no config"); },
       "1 no config(im_code=1)"},  // the channel reports relay failures as 1
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    app_->ClearSwitch(AvAppPeer::kConfigCmd);
    row.script(*app_);
    // One callback per request: a reply answers the callback once.
    auto* done = new AprDone;
    extension->SetCallback("", 0, done);
    auto* onMain = new AprOnMain(extension->GetReplyDelegate());
    channel_->MultiVideoConfigRequest(AprBuffer("ask"), onMain);
    onMain->Release();
    ASSERT_TRUE(main.runUntil([&] { return !done->Lines().empty(); }));
    EXPECT_EQ(done->Lines(), std::vector<std::string>{row.line});
    done->Release();
  }
  // Only the accepted reply counts, and it is the one cached.
  const ConfigSysSt* config = ConfigPBProtocol::GetInstance()->GetConfig();
  EXPECT_TRUE(config->m_SwitchInfo.bIsBeConfig);
  EXPECT_TRUE(config->m_SwitchInfo.LC());
  EXPECT_FALSE(config->m_SwitchInfo.StandardHEV2());
  std::vector<AvAppPeer::Received> asked = app_->receivedOf(AvAppPeer::kConfigCmd);
  ASSERT_EQ(asked.size(), 6u);
  EXPECT_EQ(asked[0].body, "ask");
  extension->Release();
}

TEST_F(AppPeerRoad, QualityReportsKeepTheirTypesAndUploadsTheirBodies) {
  TestMainThread& main = TestMainThread::get();
  auto* done = new AprDone;
  channel_->QualityReportRequest(2, AprBuffer("two"), done);
  channel_->QualityReportRequest(3, AprBuffer("three"), done);
  ASSERT_TRUE(main.runUntil([&] { return done->Lines().size() == 2; }));
  app_->SetError(AvAppPeer::kQualityCmd, 5, "busy");
  channel_->QualityReportRequest(3, AprBuffer("late"), done);
  ASSERT_TRUE(main.runUntil([&] { return done->Lines().size() == 3; }));
  EXPECT_EQ(done->Lines(), (std::vector<std::string>{"0 ", "0 ", "1 "}));
  std::vector<AvAppPeer::Received> reports = app_->receivedOf(AvAppPeer::kQualityCmd);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].qualityType, 2u);
  EXPECT_EQ(reports[0].qualityData, "two");
  EXPECT_EQ(reports[1].qualityType, 3u);
  EXPECT_EQ(reports[1].qualityData, "three");
  EXPECT_EQ(reports[2].qualityType, 3u);

  // A buffer upload carries the L - 4 bytes after its length, and no more.
  app_->AddUploadCommand("");
  channel_->SendGavroBuffer({0, 0, 0, 7, 'a', 'b', 'c', 'z', 'z'});
  relay_->Flush();
  std::vector<AvAppPeer::Received> uploads = app_->receivedOf("");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].body, "abc");
  done->Release();
}

}  // namespace
