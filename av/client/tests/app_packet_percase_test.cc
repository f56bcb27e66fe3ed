// The app packet and the server-list command on the wire: golden bytes of a request, the reply
// decoders against cut and lying inputs, sequence numbers across resends and wrap-around, and the
// job frame's answer for a reply it cannot read.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "av/client/AVSdkVersionInfo.h"
#include "av/client/AppLogic/Multi/AVMultiAppCsCmd0x01_0x02.h"
#include "av/client/AppLogic/Multi/AVMultiAppNetworkImpl.h"
#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/SorelAppChannelMgr.h"
#include "av/client/SorelLog.h"
#include "av/client/tests/support/FakeContextParts.h"
#include "avbase/tests/support/TestMainThread.h"
#include "platform/ComponentRegistry.h"
#include "tests/peer/avapp/AvAppServerList.h"

namespace {

using avbase_test::TestMainThread;
using morvane::av::AVRoomMultiInfoImpl;
using morvane::av::CBIBuffer;
using namespace morvane::av::multi::app;  // test only

std::string ApHex(const std::uint8_t* p, std::size_t n) {
  std::string out;
  char b[3];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    out += b;
  }
  return out;
}
std::string ApHex(const std::string& s) {
  return ApHex(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}
std::string ApHex32(std::uint32_t v) {
  char b[9];
  std::snprintf(b, sizeof b, "%08x", v);
  return b;
}

class ApCallback : public EnterRoomCallback {
 public:
  void OnSuccess(std::uint32_t result, const std::vector<std::uint8_t>& buffer,
                 const morvane::av::AVServerEntry* servers, std::uint32_t count) override {
    lines.push_back("ok " + std::to_string(result) + " " + std::to_string(count) + " " +
                    ApHex(buffer.data(), buffer.size()));
  }
  void OnError(std::int32_t result, const std::string& text) override {
    lines.push_back("err " + std::to_string(result) + " " + text);
  }
  std::vector<std::string> lines;
};

// A platform channel that records each app packet and keeps its answer for the test.
class AppPacketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestMainThread::get();
    fakes_ = avclient_test::InstallContextPartsFakes();
    morvane::av::SorelAppChannelMgr::ResetForTesting();
    platform_ = std::make_shared<morvane::av::SorelAppChannel>();
    platform_->getTinyId = [] { return std::uint64_t{424242}; };
    platform_->requestAppCmd = [this](const morvane::av::SorelBytes& body,
                                      morvane::av::SorelCmdResult result) {
      sent_.emplace_back(body.begin(), body.end());
      results_.push_back(std::move(result));
      return true;
    };
    morvane::av::SorelAppChannelMgr::setExternalChannel(platform_);
    morvane::av::SetSelfTinyId(424242);
    morvane::av::AVContext::StartParam start;
    start.sdk_app_id = 1400012345;
    start.account_type = "20";
    start.app_id_at3rd = "1400012345";
    start.identifier = "student";
    morvane::av::SetStartParams(start);
  }
  void TearDown() override {
    TestMainThread::get().drain();
    morvane::av::SorelAppChannelMgr::ResetForTesting();
  }
  void Answer(std::size_t i, const std::string& reply) {
    results_.at(i)(0, std::nullopt, morvane::av::SorelBytes(reply.begin(), reply.end()));
  }

  avclient_test::ContextPartsFakes fakes_;
  std::shared_ptr<morvane::av::SorelAppChannel> platform_;
  std::vector<std::string> sent_;
  std::vector<morvane::av::SorelCmdResult> results_;
};

AVRoomMultiInfoImpl* ApInfo(std::int32_t buss) {
  morvane::av::AVContext::EnterParam p;
  p.relation_id = 1234;
  p.buss_type = static_cast<std::uint32_t>(buss);
  p.relation_type = 6;
  p.auth_bits = 0x0102030405060708ull;
  return new AVRoomMultiInfoImpl(p);
}

TEST_F(AppPacketTest, RequestPacketAndServerListBodyMatchTheirGoldenBytes) {
  struct Row {
    const char* name;
    std::string auth, signature, extra;
    std::string tail;  // elements after 14 up to 22 (15 when present)
  };
  const std::string version = ApHex32(morvane::av::GetSDKVersionNumber());
  const Row rows[] = {
      {"plain", "", "", "", ""},
      {"auth buffer", "AB", "", "", "000f00024142"},
      {"signature and extra", "", "sig", std::string("\x00\x63\x00\x01\x09", 5), ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    morvane::av::AVContext::EnterParam p;
    p.relation_id = 1234;
    p.buss_type = 7;
    p.relation_type = 6;
    p.auth_bits = 0x0102030405060708ull;
    p.auth_buffer = row.auth;
    p.free_flow_signature = row.signature;
    p.extra_data = row.extra;
    auto* info = new AVRoomMultiInfoImpl(p);
    Network* network = nullptr;
    ASSERT_TRUE(Network::Create(info, &network));
    auto* job = new CsCmd0x01_0x02::Job;
    ASSERT_TRUE(job->Bind(info, network));
    auto* cb = new ApCallback;
    const std::size_t before = sent_.size();
    ASSERT_TRUE(job->EnterRoom(cb));
    ASSERT_EQ(sent_.size(), before + 1);
    const std::string& bytes = sent_.back();
    // Packet head: seq 1, command 1, tiny id 424242, no access bytes, room 0.
    EXPECT_EQ(ApHex(bytes.substr(0, 25)), "000001ce00010000000000010000000000067932" "00" "00000000");
    const std::string body = ApHex(bytes.substr(25));
    const int count = 9 + (row.auth.empty() ? 0 : 1) + (row.signature.empty() ? 0 : 1) +
                      (row.extra.empty() ? 0 : 1);
    std::string expected = "0006" + body.substr(4, 8) + ApHex32(count).substr(4) +
                           "0001000101" "00030004000004d2" "0004000107" "0005000101" "000b000453727e39" +
                           "000c00080102030405060708000e000100" + row.tail + "0015000100" +
                           "00160004" + version;
    if (!row.signature.empty()) expected += "001d0003" + ApHex(row.signature);
    expected += ApHex(row.extra) + "00000000";
    EXPECT_EQ(body, expected);
    job->DropCallback();
    job->Release();
    cb->Release();
    network->Release();
    info->Release();
  }
}

TEST_F(AppPacketTest, RepliesDecodeOnlyWhenEveryFieldIsThere) {
  peer::avapp::AppPacket request;
  request.seq = 1;
  request.cmd = 1;
  const std::string body = peer::avapp::ServerListBody("\x01\x02", {{9000, 1}, {9001, 0}});
  const std::string good = peer::avapp::AppReplyPacket(request, 0, "hi", body);
  const std::string zero = peer::avapp::AppReplyPacket(
      request, 0, "", peer::avapp::ServerListBody("", {}));
  std::string textPast = good;
  textPast[16] = 0x00;
  textPast[17] = static_cast<char>(0xFF);
  std::string serversPast = good;
  serversPast[18 + 2 + 1 + 2 + 6] = 3;  // the count byte claims three servers
  struct Row {
    std::string name, bytes;
    bool packetOk, bodyOk;
    std::size_t servers;
  };
  std::vector<Row> rows = {{"valid", good, true, true, 2},
                           {"zero servers", zero, true, true, 0},
                           {"text length past the end", textPast, false, false, 0},
                           {"server count past the end", serversPast, true, false, 0}};
  // Cut inside every fixed field of the packet and of the body.
  for (std::size_t cut : {0, 1, 3, 5, 9, 11, 13, 15, 17, 18, 19}) {
    rows.push_back({"cut at " + std::to_string(cut), good.substr(0, cut), false, false, 0});
  }
  for (std::size_t cut : {20, 21, 23, 25, 27, 28, 31, 34, 37}) {
    rows.push_back({"body cut at " + std::to_string(cut), good.substr(0, cut), true, false, 0});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CsCmdPacketCodec packetCodec;
    CsCmdPacketResponse* packet = nullptr;
    const bool packetOk = packetCodec.DecodeNew(
        reinterpret_cast<const std::uint8_t*>(row.bytes.data()),
        static_cast<std::uint32_t>(row.bytes.size()), &packet);
    EXPECT_EQ(packetOk, row.packetOk);
    if (!packetOk) continue;
    CsCmd0x01_0x02::Codec codec;
    CsCmd0x01_0x02::Response* reply = nullptr;
    const bool bodyOk = codec.DecodeNew(packet->body.data(),
                                        static_cast<std::uint32_t>(packet->body.size()), &reply);
    EXPECT_EQ(bodyOk, row.bodyOk);
    if (bodyOk) {
      ASSERT_EQ(reply->servers.size(), row.servers);
      if (row.servers > 0) {
        EXPECT_EQ(packet->text, "hi");
        EXPECT_EQ(ApHex(reply->replyBuffer.data(), reply->replyBuffer.size()), "0102");
        EXPECT_EQ(ApHex(reinterpret_cast<const std::uint8_t*>(&reply->servers[0].ip), 4),
                  "7f000001");
        EXPECT_EQ(reply->servers[0].port, 9000);
        EXPECT_EQ(reply->servers[0].isTcp, 1);
        EXPECT_EQ(reply->servers[1].isTcp, 0);
      }
      reply->Release();
    }
    packet->Release();
  }
}

TEST_F(AppPacketTest, SequenceWrapsToOneAndResendsKeepTheirNumber) {
  TestMainThread& main = TestMainThread::get();
  AVRoomMultiInfoImpl* info = ApInfo(7);
  Network* network = nullptr;
  ASSERT_TRUE(Network::Create(info, &network));
  static_cast<NetworkImpl*>(network)->SetSequenceForTesting(65534);
  auto seqOf = [&](std::size_t i) {
    peer::avapp::AppPacket p;
    EXPECT_TRUE(peer::avapp::ParseAppPacket(sent_.at(i), &p));
    return p.seq;
  };
  auto* cb = new ApCallback;
  std::vector<CsCmd0x01_0x02::Job*> jobs;
  for (int i = 0; i < 2; ++i) {
    jobs.push_back(new CsCmd0x01_0x02::Job);
    ASSERT_TRUE(jobs.back()->Bind(info, network));
    ASSERT_TRUE(jobs.back()->EnterRoom(cb));
  }
  EXPECT_EQ(seqOf(0), 65535);
  EXPECT_EQ(seqOf(1), 1);
  // The channel's time-out: the same record goes out again, twice, then the error is reported.
  for (int timeout = 0; timeout < 3; ++timeout) {
    results_.back()(6012, std::string("late"), std::nullopt);
    main.drain();
  }
  ASSERT_EQ(sent_.size(), 4u);
  EXPECT_EQ(seqOf(2), 1);
  EXPECT_EQ(seqOf(3), 1);
  ASSERT_EQ(cb->lines.size(), 1u);
  EXPECT_EQ(cb->lines[0], "err 1005 late(im_code=6012)");
  // An undecodable reply to the first job.
  Answer(0, "\x00\x01");
  main.drain();
  ASSERT_EQ(cb->lines.size(), 2u);
  EXPECT_EQ(cb->lines[1], "err 1 ORLET decode fail");
  for (auto* job : jobs) job->Release();
  cb->Release();
  network->Release();
  info->Release();
}

TEST_F(AppPacketTest, NoSignallingChannelAnswersTheJobOnTheMainThreadAfterTheCall) {
  TestMainThread& main = TestMainThread::get();
  morvane::av::SorelAppChannelMgr::ResetForTesting();
  platform_->requestAppCmd = nullptr;  // a channel that cannot send app commands
  morvane::av::SorelAppChannelMgr::setExternalChannel(platform_);
  AVRoomMultiInfoImpl* info = ApInfo(7);
  Network* network = nullptr;
  ASSERT_TRUE(Network::Create(info, &network));
  auto* job = new CsCmd0x01_0x02::Job;
  ASSERT_TRUE(job->Bind(info, network));
  auto* cb = new ApCallback;
  ASSERT_TRUE(job->EnterRoom(cb));
  EXPECT_TRUE(cb->lines.empty());
  main.drain();
  ASSERT_EQ(cb->lines.size(), 1u);
  EXPECT_EQ(cb->lines[0], "err 1 no signalling channel");
  job->Release();
  cb->Release();
  network->Release();
  info->Release();
}

class ApLogLines : public morvane::av::AVEngineLogWriter {
 public:
  void Write(std::int32_t, const char*, const char*, std::int32_t, const char*,
             const std::string& text) override {
    std::lock_guard<std::mutex> g(mu);
    lines.push_back(text);
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

TEST_F(AppPacketTest, TheFreeFlowSignatureIsSentButOnlyItsLengthIsLogged) {
  auto log = std::make_shared<ApLogLines>();
  platform::ComponentRegistry::instance().put<morvane::av::AVEngineLogWriter>(
      morvane::av::kAVEngineLogWriterName, log);
  morvane::av::AVContext::EnterParam p;
  p.buss_type = 7;
  p.free_flow_signature = "sig-secret-123";
  auto* info = new AVRoomMultiInfoImpl(p);
  Network* network = nullptr;
  ASSERT_TRUE(Network::Create(info, &network));
  auto* job = new CsCmd0x01_0x02::Job;
  ASSERT_TRUE(job->Bind(info, network));
  auto* cb = new ApCallback;
  ASSERT_TRUE(job->EnterRoom(cb));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_NE(sent_[0].find("sig-secret-123"), std::string::npos);
  {
    std::lock_guard<std::mutex> g(log->mu);
    bool lengthLine = false;
    for (const std::string& line : log->lines) {
      EXPECT_EQ(line.find("sig-secret"), std::string::npos) << line;
      lengthLine = lengthLine || line == "freeFlowSignature length = 14";
    }
    EXPECT_TRUE(lengthLine);
  }
  platform::ComponentRegistry::instance().remove(morvane::av::kAVEngineLogWriterName);
  job->DropCallback();
  job->Release();
  cb->Release();
  network->Release();
  info->Release();
}

}  // namespace
