// The room network processor over real channels against the loopback room server: connect and
// its report points, command round trips with retries, time-outs, cancellation and duplicates,
// pushes with their acknowledgements, foreign frames, a refused port, media in and out and the
// silent-stream check. Time-outs run on the manual process clock; only socket events are awaited.
// One process per case: the clock, the main loop and the connection record are process-wide.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "av/engine/Include/AVGEnvParam.h"
#include "av/engine/Include/AVQualityServices.h"
#include "av/engine/Include/IAVGCsQualityStats.h"
#include "av/engine/Include/IAVNodeRecord.h"
#include "av/engine/Include/ICoreCsProcessor.h"
#include "av/engine/QualityStatistics/AVGQualityStatistics.h"
#include "av/engine/QualityStatistics/TwoSecondReport.h"
#include "av/engine/RoomLogic/Network/PacketRecords.h"
#include "av/engine/RoomLogic/Network/RoomFramer.h"
#include "av/engine/RoomLogic/Network/TLVCodec.h"
#include "av/engine/RoomLogic/Network/multi_room_network_impl.h"
#include "av/engine/UDT/udt/AVGUdtRecv.h"
#include "av/engine/UDT/udt/UDTSendTypes.h"
#include "av/engine/tests/support/LogCapture.h"
#include "av/engine/tests/support/TestFamilies.h"
#include "av/engine/tests/support/UdtRecvTestSupport.h"
#include "avbase/arch/xpnet.h"
#include "avbase/tests/support/TestMainThread.h"
#include "platform/ComponentRegistry.h"
#include "tests/peer/UdpEndpoint.h"
#include "tests/peer/room/RoomServer.h"

namespace {

using namespace morvane::av;
using avbase_test::TestMainThread;
using peer::room::RoomServer;

constexpr std::uint64_t kProcUin = 0x0000000100000042ull;
constexpr std::uint32_t kProcRoom = 0x0BADF00D;
constexpr std::uint32_t kProcInstance = 0x1234;

std::string U32(std::uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 8), static_cast<char>(v)};
}

class NodeRecorder final : public IAVNodeRecord {
 public:
  void RecordNodeInfo(std::uint32_t path, std::uint32_t point, std::uint64_t,
                      std::uint64_t) override {
    std::lock_guard<std::mutex> lock(mu);
    points.emplace_back(path, point);
  }
  void ResetNodeInfo(std::uint32_t) override {}
  bool Has(std::uint32_t path, std::uint32_t point) {
    std::lock_guard<std::mutex> lock(mu);
    return std::find(points.begin(), points.end(), std::make_pair(path, point)) != points.end();
  }
  std::mutex mu;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> points;
};

// Records what the processor reports; hands pushes of the test family to its handler, as the
// room logic's dispatch would.
class RecordingCsSink final : public IAVGCsSink {
 public:
  void OnCsStateChanged(std::uint32_t from, std::uint32_t to) override {
    std::lock_guard<std::mutex> lock(mu);
    states.emplace_back(from, to);
  }
  void OnRecvScPush(tagScPushPacketRecv* push) override {
    {
      std::lock_guard<std::mutex> lock(mu);
      pushSeqs.push_back(push->dwSeq);
    }
    if (handler != nullptr && push->wSubCmd == Sc0xF3_0xF4::kPush) handler->ProcessScPush(push);
  }
  // Acknowledged as a protobuf family without a codec would be: raw (empty) body, result 1.
  void OnRecvScPBPush(tagPBCmdPacket* push) override {
    {
      std::lock_guard<std::mutex> lock(mu);
      pbPushSeqs.push_back(push->dwSeq);
    }
    auto* ack = new tagScPushDataReply(static_cast<std::uint16_t>(push->dwSubCmd));
    if (processor != nullptr) processor->SendPBPushReply(push, ack, nullptr);
    ack->Release();
  }
  void OnRecvStream(tagStreamPacket* packet, std::uint32_t flag, void* context) override {
    std::lock_guard<std::mutex> lock(mu);
    streams.emplace_back(packet->ddwUin,
                         std::string(reinterpret_cast<const char*>(packet->bufPayload.m_pData),
                                     packet->bufPayload.m_uLength));
    contexts.push_back(context);
    events.push_back("stream");
    if (keep) kept.emplace_back(packet);
  }
  void OnOCRequest(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                   std::uint32_t) override {}
  void OnConnectFail(std::uint32_t kind, std::uint32_t detail,
                     const tagCsAddress& address) override {
    std::lock_guard<std::mutex> lock(mu);
    connectFails.push_back({kind, detail, address.dwIP, address.dwPort});
  }
  void OnStreamTimeOut(std::uint64_t uin, std::uint8_t type) override {
    std::lock_guard<std::mutex> lock(mu);
    timeouts.emplace_back(uin, type);
  }
  void OnRecvCustomData(const std::uint64_t* value) override {
    std::lock_guard<std::mutex> lock(mu);
    custom.push_back(*value);
    events.push_back("custom");
  }

  template <typename F>
  auto Read(F f) {
    std::lock_guard<std::mutex> lock(mu);
    return f();
  }

  Sc0xF3_0xF4::CScPushHandler* handler = nullptr;
  IAVGCsProcessor* processor = nullptr;  // borrowed for protobuf acknowledgements
  std::mutex mu;
  std::vector<std::uint32_t> pbPushSeqs;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> states;
  std::vector<std::uint32_t> pushSeqs;
  std::vector<std::pair<std::uint64_t, std::string>> streams;
  std::vector<std::vector<std::uint32_t>> connectFails;
  std::vector<std::pair<std::uint64_t, std::uint8_t>> timeouts;
  std::vector<void*> contexts;
  std::vector<std::uint64_t> custom;
  std::vector<std::string> events;
  bool keep = false;  // keeps a reference of every stream record past the call
  std::vector<TagObjPtr<tagStreamPacket>> kept;
};

class RecordingJobCallback final : public Cs0xF1_0xF2::ICallback {
 public:
  void OnResult(std::int32_t eResult, std::int32_t nRetCode, std::uint32_t value) override {
    std::lock_guard<std::mutex> lock(mu);
    outcomes.push_back({eResult, nRetCode, static_cast<std::int32_t>(value)});
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mu);
    return outcomes.size();
  }
  std::vector<std::int32_t> At(size_t i) {
    std::lock_guard<std::mutex> lock(mu);
    return outcomes.at(i);
  }
  std::mutex mu;
  std::vector<std::vector<std::int32_t>> outcomes;
};

// A channel in front of a real one. While held it keeps the network thread inside `SendData`,
// after the real channel took the frame and named its cookie, until the test lets it go; it
// notes every cookie the processor cancels.
class GateChannel final : public CBIIChannel {
 public:
  explicit GateChannel(CBIIChannel* inner) : m_inner(inner) {}  // takes the reference
  ~GateChannel() override { m_inner->Release(); }

  void SetSink(CBIIChannelSink* sink) override { m_inner->SetSink(sink); }
  void Connect(std::uint32_t ip, std::uint16_t port) override { m_inner->Connect(ip, port); }
  bool SendData(std::uint8_t* data, std::uint32_t len, std::uint32_t* sendId, std::uint32_t tries,
                std::uint32_t intervalMs, bool notifyTimeout) override {
    const bool sent = m_inner->SendData(data, len, sendId, tries, intervalMs, notifyTimeout);
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_hold) {
      m_heldCookie = sent ? *sendId : 0;
      m_inside = true;
      m_cv.notify_all();
      m_cv.wait(lock, [&] { return !m_hold; });
    }
    return sent;
  }
  bool CancelSend(std::uint32_t sendId) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_cancelled.push_back(sendId);
    }
    return m_inner->CancelSend(sendId);
  }
  void ForceAllTimeOut(int reason) override { m_inner->ForceAllTimeOut(reason); }
  std::int64_t GetSocket() override { return m_inner->GetSocket(); }

  void Hold() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hold = true;
  }
  // Waits (bounded) until a send is held inside the channel; answers its cookie, 0 if none.
  std::uint32_t WaitHeld() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return m_inside; });
    return m_inside ? m_heldCookie : 0;
  }
  void LetGo() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_hold = false;
    }
    m_cv.notify_all();
  }
  std::vector<std::uint32_t> Cancelled() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cancelled;
  }

 private:
  CBIIChannel* m_inner;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_hold = false;                     // guarded by m_mutex
  bool m_inside = false;                   // guarded by m_mutex
  std::uint32_t m_heldCookie = 0;          // guarded by m_mutex
  std::vector<std::uint32_t> m_cancelled;  // guarded by m_mutex
};

class RoomProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmt_ = &TestMainThread::get();
    node_ = std::make_shared<NodeRecorder>();
    platform::ComponentRegistry::instance().put<IAVNodeRecord>(kAVNodeRecordName, node_);
    AVGAPI_SetSDKEnv(kProcUin, 7, 0x01020304, xp::strutf16(), 1);
    room_ = new tagRoomInfo;
    room_->dwRoomID = kProcRoom;
    room_->dwRoomInstance = kProcInstance;
    room_->bufAuthKey.SetData(reinterpret_cast<const std::uint8_t*>("auth"), 4);
    sink_ = new RecordingCsSink;
    callback_ = new RecordingJobCallback;
    server_.setTarget(kProcUin, kProcRoom);
  }
  void TearDown() override {
    if (job_ != nullptr) job_->Release();
    if (processor_ != nullptr) processor_->Release();
    // The processor tears down on its own thread: let it finish before the sink goes. Until then
    // its network thread may still hand a push to the handler or acknowledge through the sink.
    tmt_->runUntil([&] { return sink_->GetRefCountForTesting() == 1; });
    sink_->handler = nullptr;
    sink_->processor = nullptr;
    if (handler_ != nullptr) handler_->Release();
    sink_->Release();
    callback_->Release();
    room_->Release();
    platform::ComponentRegistry::instance().remove(kAVNodeRecordName);
  }

  void Open(bool tcp, std::uint16_t port = 0) {
    tagCsServerEntry entry;
    entry.dwIP = xpnet_inet_addr("127.0.0.1");
    entry.wPort = port != 0 ? port : (tcp ? server_.tcpPort() : server_.udpPort());
    entry.cTCP = tcp ? 1 : 0;
    ASSERT_TRUE(multi::room::CreateNetworkImpl(room_, entry, sink_, &processor_));
    Attach();
  }
  // A processor over the loopback server's TCP port whose channel is `wrap(real channel)`.
  void OpenWrapped(const std::function<CBIIChannel*(CBIIChannel*)>& wrap) {
    CBIITCPChannel* tcp = nullptr;
    ASSERT_TRUE(bi_create_tcp_channel(&tcp));
    tcp->SetPacketLenParser(&RoomPacketLenParser);
    tcp->SetPacketHeadLen(kRoomFramerHeadLen);
    tcp->SetMaxPacketSize(kRoomMaxFrameLen);
    CBIIChannel* channel = wrap(tcp);
    tagCsServerEntry entry;
    entry.dwIP = xpnet_inet_addr("127.0.0.1");
    entry.wPort = server_.tcpPort();
    entry.cTCP = 1;
    processor_ = new multi::room::NetworkImpl(room_, entry, sink_, channel);
    channel->Release();  // the processor holds it
    Attach();
  }
  // The push handler and the command job over the processor, then the connect.
  void Attach() {
    handler_ = new Sc0xF3_0xF4::CScPushHandler;
    handler_->SetCsProcessor(processor_);
    sink_->handler = handler_;
    sink_->processor = processor_;
    job_ = new Cs0xF1_0xF2::CCsCmdJob;
    job_->SetCsProcessor(processor_);
    ASSERT_TRUE(processor_->Connect());
  }
  void OpenConnected(bool tcp) {
    Open(tcp);
    ASSERT_TRUE(tmt_->runUntil([&] { return processor_->GetCsState() == 2; }));
    if (tcp) ASSERT_TRUE(server_.waitForTcpClient());
  }
  // Advances the clock a second at a time until `done` holds, letting the channel's resends
  // reach the server; at most `steps` seconds. Once the server has seen `answeredAt` copies it
  // answers, and the clock stands still until the answer is in.
  bool AdvanceUntil(const std::function<bool()>& done, int steps, size_t answeredAt = SIZE_MAX) {
    for (int i = 0; i < steps && !done(); ++i) {
      if (server_.requests().size() >= answeredAt) return tmt_->runUntil(done);
      const size_t before = server_.requests().size();
      tmt_->advanceMs(1000);
      tmt_->runUntil([&] { return done() || server_.requests().size() > before; });
    }
    return done();
  }
  // A push of the test family, waited for until its acknowledgement arrives: everything the
  // server sent before it has been dispatched by then.
  void Barrier() {
    const size_t acks = server_.acks().size();
    server_.sendPush(Sc0xF3_0xF4::kPush, U32(1));
    ASSERT_TRUE(server_.waitForAcks(acks + 1));
  }

  TestMainThread* tmt_ = nullptr;
  std::shared_ptr<NodeRecorder> node_;
  avengine_test::LogCapture log_;
  RoomServer server_;
  tagRoomInfo* room_ = nullptr;
  RecordingCsSink* sink_ = nullptr;
  RecordingJobCallback* callback_ = nullptr;
  ICoreCsProcessor* processor_ = nullptr;
  Sc0xF3_0xF4::CScPushHandler* handler_ = nullptr;
  Cs0xF1_0xF2::CCsCmdJob* job_ = nullptr;
};

TEST_F(RoomProcessorTest, TcpRoundTripOnMainLoopAndPushAcknowledged) {
  OpenConnected(true);
  ASSERT_TRUE(
      tmt_->runUntil([&] { return sink_->Read([&] { return sink_->states.size(); }) == 2; }));
  EXPECT_EQ(sink_->Read([&] { return sink_->states; }),
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 1}, {1, 2}}));
  EXPECT_TRUE(node_->Has(10000, 10902));
  // Linux's default TCP receive buffer is below 512 KiB: it was raised, and the value kept logged.
  EXPECT_EQ(log_.Count("recv buffer size = "), 1);
  EXPECT_EQ(log_.Count("set recv buffer size failed"), 0);

  RoomServer::Script script;
  script.body = U32(99);
  script.message = "fine";
  server_.setScript(Cs0xF1_0xF2::kSend, script);
  ASSERT_TRUE(job_->Start(5, callback_, /*mainThread=*/true));
  ASSERT_TRUE(tmt_->runUntil([&] { return callback_->Count() == 1; }));
  EXPECT_EQ(callback_->At(0), (std::vector<std::int32_t>{0, 0, 99}));
  const RoomServer::Request request = server_.requests().at(0);
  EXPECT_EQ(request.uin, kProcUin);
  EXPECT_EQ(request.room, kProcRoom);
  EXPECT_EQ(request.instance, kProcInstance);
  EXPECT_EQ(request.key, "auth");
  EXPECT_EQ(request.body, U32(5));

  const std::uint32_t seq = server_.sendPush(Sc0xF3_0xF4::kPush, U32(17));
  ASSERT_TRUE(server_.waitForAcks(1));
  const RoomServer::Ack ack = server_.acks().at(0);
  EXPECT_EQ(ack.seq, seq);
  EXPECT_EQ(ack.sub, Sc0xF3_0xF4::kPush + 1);
  EXPECT_EQ(ack.result, 1u);
  EXPECT_EQ(ack.body, std::string(4, '\0'));

  // Foreign pushes reach nobody and are not acknowledged.
  server_.sendPush(Sc0xF3_0xF4::kPush, U32(2), /*uinXor=*/1);
  server_.sendPush(Sc0xF3_0xF4::kPush, U32(3), 0, /*roomXor=*/1);
  Barrier();
  EXPECT_EQ(sink_->Read([&] { return sink_->pushSeqs.size(); }), 2u);
  EXPECT_EQ(server_.acks().size(), 2u);

  // A reply for another uin completes the command with -1.
  script.wrongUin = true;
  server_.setScript(Cs0xF1_0xF2::kSend, script);
  ASSERT_TRUE(job_->Start(6, callback_, /*mainThread=*/true));
  ASSERT_TRUE(tmt_->runUntil([&] { return callback_->Count() == 2; }));
  EXPECT_EQ(callback_->At(1), (std::vector<std::int32_t>{-1, 1, 0}));
}

TEST_F(RoomProcessorTest, ProtobufCommandsAndPushes) {
  OpenConnected(true);
  AVObjectPtr<Cs0xF1_0xF2::CPBCsCmdJob> job;
  job.Adopt(new Cs0xF1_0xF2::CPBCsCmdJob);
  job->SetCsProcessor(processor_);
  RoomServer::Script script;
  script.body = U32(31);
  server_.setScript(Cs0xF1_0xF2::kSend, script);
  ASSERT_TRUE(job->Start(3, callback_));
  ASSERT_TRUE(tmt_->runUntil([&] { return callback_->Count() == 1; }));
  EXPECT_EQ(callback_->At(0), (std::vector<std::int32_t>{0, 0, 31}));
  const RoomServer::Request request = server_.requests().at(0);
  EXPECT_TRUE(request.protobuf);
  EXPECT_EQ(request.uin, kProcUin);
  EXPECT_EQ(request.room, kProcRoom);
  EXPECT_EQ(request.key, "auth");
  EXPECT_EQ(request.body, U32(3));

  // The server's result travels in the head: 5 is the family's failure.
  script.result = 5;
  script.message = "no";
  server_.setScript(Cs0xF1_0xF2::kSend, script);
  ASSERT_TRUE(job->Start(4, callback_));
  ASSERT_TRUE(tmt_->runUntil([&] { return callback_->Count() == 2; }));
  EXPECT_EQ(callback_->At(1), (std::vector<std::int32_t>{-1, 5, 31}));
  EXPECT_EQ(log_.Count("ERROR!!! CsCmd(SubCmdSend=0xF1) Fail, RetCode=5"), 1);
  job.Reset();

  // A protobuf push matching no command reaches the sink; its acknowledgement carries result 1.
  const std::uint32_t seq = server_.sendPBPush(0x31B, "");
  ASSERT_TRUE(server_.waitForAcks(1));
  EXPECT_EQ(sink_->Read([&] { return sink_->pbPushSeqs; }), std::vector<std::uint32_t>{seq});
  const RoomServer::Ack ack = server_.acks().at(0);
  EXPECT_EQ(ack.seq, seq);
  EXPECT_EQ(ack.sub, 0x31C);
  EXPECT_EQ(ack.result, 1u);
}

TEST_F(RoomProcessorTest, DroppedCopiesThenAnswer) {
  OpenConnected(true);
  RoomServer::Script script;
  script.dropCopies = 3;
  script.body = U32(8);
  script.duplicate = true;  // the second copy of the reply is a duplicate
  server_.setScript(Cs0xF1_0xF2::kSend, script);
  ASSERT_TRUE(job_->Start(1, callback_));
  ASSERT_TRUE(server_.waitForRequests(1));
  ASSERT_TRUE(AdvanceUntil([&] { return callback_->Count() > 0; }, 8, /*answeredAt=*/4));
  EXPECT_EQ(server_.requests().size(), 4u);
  Barrier();
  ASSERT_EQ(callback_->Count(), 1u);
  EXPECT_EQ(callback_->At(0), (std::vector<std::int32_t>{0, 0, 8}));
}

TEST_F(RoomProcessorTest, NeverAnsweredTimesOutOnceAndLateReplyIsDropped) {
  OpenConnected(true);
  RoomServer::Script script;
  script.neverAnswer = true;
  server_.setScript(Cs0xF1_0xF2::kSend, script);
  ASSERT_TRUE(job_->Start(1, callback_));
  ASSERT_TRUE(server_.waitForRequests(1));
  ASSERT_TRUE(AdvanceUntil([&] { return callback_->Count() > 0; }, 15));
  EXPECT_EQ(server_.requests().size(), 10u);
  EXPECT_EQ(callback_->At(0), (std::vector<std::int32_t>{-2, 1, 0}));
  EXPECT_EQ(log_.Count("ERROR!!! CsCmd(SubCmdSend=0xF1) Timeout"), 1);

  RoomServer::Script answer;
  answer.body = U32(1);
  server_.sendRaw(server_.makeReply(server_.requests().at(0), answer));
  Barrier();
  EXPECT_EQ(callback_->Count(), 1u);
  EXPECT_EQ(sink_->Read([&] { return sink_->pushSeqs.size(); }), 1u);  // not taken as a push
}

TEST_F(RoomProcessorTest, CancelStopsCallbackAndCopies) {
  OpenConnected(true);
  RoomServer::Script script;
  script.neverAnswer = true;
  server_.setScript(Cs0xF1_0xF2::kSend, script);
  ASSERT_TRUE(job_->Start(1, callback_));
  ASSERT_TRUE(server_.waitForRequests(1));
  ASSERT_TRUE(job_->Cancel(nullptr));
  for (int i = 0; i < 12; ++i) tmt_->advanceMs(1000);
  Barrier();
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(callback_->Count(), 0u);
}

// A cancel on the main thread while the network thread is still handing the command to the
// channel (the channel has its cookie, the processor not yet): the send is cancelled at the
// channel as soon as the hand-off returns, before the channel wrote it, and nothing follows.
TEST_F(RoomProcessorTest, CancelDuringTheHandOffToTheChannelStopsTheCopies) {
  GateChannel* gate = nullptr;
  OpenWrapped([&](CBIIChannel* real) { return gate = new GateChannel(real); });
  ASSERT_TRUE(tmt_->runUntil([&] { return processor_->GetCsState() == 2; }));
  ASSERT_TRUE(server_.waitForTcpClient());
  RoomServer::Script script;
  script.neverAnswer = true;
  server_.setScript(Cs0xF1_0xF2::kSend, script);
  gate->Hold();
  ASSERT_TRUE(job_->Start(1, callback_));
  const std::uint32_t cookie = gate->WaitHeld();
  ASSERT_NE(cookie, 0u);
  ASSERT_TRUE(job_->Cancel(nullptr));
  gate->LetGo();
  Barrier();  // the network thread is past the hand-off
  EXPECT_EQ(gate->Cancelled(), std::vector<std::uint32_t>{cookie});
  for (int i = 0; i < 12; ++i) tmt_->advanceMs(1000);
  Barrier();
  EXPECT_EQ(server_.requests().size(), 0u);
  EXPECT_EQ(callback_->Count(), 0u);
}

TEST_F(RoomProcessorTest, RefusedPortReportsConnectFailure) {
  ResetCsConnectRecord();
  const std::uint16_t port = peer::room::RefusingTcpPort();
  Open(true, port);
  ASSERT_TRUE(
      tmt_->runUntil([&] { return sink_->Read([&] { return !sink_->connectFails.empty(); }); }));
  ASSERT_TRUE(tmt_->runUntil([&] { return processor_->GetCsState() == 0; }));
  EXPECT_EQ(sink_->Read([&] { return sink_->connectFails.at(0); }),
            (std::vector<std::uint32_t>{1, 1, xpnet_inet_addr("127.0.0.1"), port}));
  std::uint8_t record[4];
  GetCsConnectRecord(record);
  EXPECT_EQ(std::vector<std::uint8_t>(record, record + 4), (std::vector<std::uint8_t>{0, 1, 1, 0}));
  EXPECT_FALSE(job_->Start(1, callback_));  // not connected: refused at once
}

TEST_F(RoomProcessorTest, UdpRoundTripAndSpoofedDatagramIgnored) {
  OpenConnected(false);
  ASSERT_TRUE(
      tmt_->runUntil([&] { return sink_->Read([&] { return sink_->states.size(); }) == 2; }));
  EXPECT_EQ(sink_->Read([&] { return sink_->states.back(); }),
            (std::pair<std::uint32_t, std::uint32_t>{1, 2}));
  RoomServer::Script script;
  script.body = U32(4);
  server_.setScript(Cs0xF1_0xF2::kSend, script);
  ASSERT_TRUE(job_->Start(1, callback_));
  // A datagram lost on a busy machine is sent again a second later.
  ASSERT_TRUE(AdvanceUntil([&] { return callback_->Count() == 1; }, 5));
  EXPECT_EQ(callback_->At(0), (std::vector<std::int32_t>{0, 0, 4}));

  // A well-formed push from another port than the server's never reaches the processor.
  std::string push{0x02, 0x00, 26};
  push += U32(0x7777) + std::string{0x00, static_cast<char>(Sc0xF3_0xF4::kPush)};
  for (int i = 7; i >= 0; --i) push.push_back(static_cast<char>(kProcUin >> (8 * i)));
  push += U32(kProcRoom) + U32(1) + std::string{0x03};
  push[2] = static_cast<char>(push.size());
  server_.sendSpoofed(push);
  Barrier();
  EXPECT_EQ(sink_->Read([&] { return sink_->pushSeqs.size(); }), 1u);
}

TEST_F(RoomProcessorTest, StreamsInAndOutAndSilentStreamReported) {
  OpenConnected(true);
  ASSERT_TRUE(
      processor_->SendStream(reinterpret_cast<const std::uint8_t*>("media!!"), 7, nullptr, 0));
  ASSERT_TRUE(server_.waitForStreams(1));
  EXPECT_EQ(server_.streams().at(0), "media!!");

  // Payload byte 4 is the media type (2: camera video).
  const std::string payload{'t', 's', 't', 's', 2, 0, 'x', 'y'};
  server_.sendStream(0x99, kProcRoom, payload);
  server_.sendStream(0x98, kProcRoom ^ 1, payload);  // another room: dropped
  Barrier();
  auto streams = sink_->Read([&] { return sink_->streams; });
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0], (std::pair<std::uint64_t, std::string>{0x99, payload}));
  EXPECT_EQ(log_.Count("RecvStream Fail"), 1);

  tmt_->advanceMs(6000);  // the check runs, the stream is 6000 ms old: not yet silent
  Barrier();
  EXPECT_TRUE(sink_->Read([&] { return sink_->timeouts.empty(); }));
  tmt_->advanceMs(6000);
  ASSERT_TRUE(
      tmt_->runUntil([&] { return sink_->Read([&] { return !sink_->timeouts.empty(); }); }));
  EXPECT_EQ(sink_->Read([&] { return sink_->timeouts; }),
            (std::vector<std::pair<std::uint64_t, std::uint8_t>>{{0x99, 2}}));
}

TEST_F(RoomProcessorTest, StreamCheckRestartsAfterUdtStoppedItAndKeepsStreamsApart) {
  OpenConnected(true);
  auto payload = [](char type) { return std::string{'t', 's', 't', 's', type, 0, 'x'}; };
  server_.sendStream(0x99, kProcRoom, payload(2));
  Barrier();
  // Enabling UDT stops the check and forgets its streams; the next plain packet starts it again.
  EXPECT_FALSE(processor_->EnableUDT(true));
  Barrier();
  server_.sendStream(0x97, kProcRoom, payload(2));
  server_.sendStream(0x97, kProcRoom, payload(1));
  server_.sendStream(0x96, kProcRoom, payload(2));
  Barrier();
  // The check runs every 6000 ms from its restart; a stream is silent from 6001 ms on.
  tmt_->advanceMs(6000);
  server_.sendStream(0x96, kProcRoom, payload(2));  // this one stays alive longer
  Barrier();
  EXPECT_TRUE(sink_->Read([&] { return sink_->timeouts.empty(); }));
  tmt_->advanceMs(6000);
  ASSERT_TRUE(
      tmt_->runUntil([&] { return sink_->Read([&] { return sink_->timeouts.size(); }) == 2; }));
  auto timeouts = sink_->Read([&] { return sink_->timeouts; });
  std::sort(timeouts.begin(), timeouts.end());
  EXPECT_EQ(timeouts, (std::vector<std::pair<std::uint64_t, std::uint8_t>>{{0x97, 1}, {0x97, 2}}));
  tmt_->advanceMs(6000);
  ASSERT_TRUE(
      tmt_->runUntil([&] { return sink_->Read([&] { return sink_->timeouts.size(); }) == 3; }));
  EXPECT_EQ(sink_->Read([&] { return sink_->timeouts.back(); }),
            (std::pair<std::uint64_t, std::uint8_t>{0x96, 2}));
}

// The product's statistics (as start-up registers them) take the processor's connection figures.
TEST_F(RoomProcessorTest, QualityStatisticsGetServerLocalAddressAndServerResult) {
  RegisterAVQualityServices();
  AVGQualityStatistics* stats = nullptr;
  ASSERT_TRUE(AVGQualityStatistics::GetInstance(&stats));
  stats->Reset();
  OpenConnected(true);
  RoomServer::Script script;
  script.result = 5;
  script.body = U32(7);
  server_.setScript(Cs0xF1_0xF2::kSend, script);
  ASSERT_TRUE(job_->Start(1, callback_, /*mainThread=*/true));
  ASSERT_TRUE(tmt_->runUntil([&] { return callback_->Count() == 1; }));
  const tagQualityStatRecord record = stats->GetRecordForTesting();
  EXPECT_EQ(record.csLink.serverIp, xpnet_inet_addr("127.0.0.1"));
  EXPECT_EQ(record.csLink.serverPort, server_.tcpPort());
  EXPECT_EQ(record.connect.u32[tagQualityStatRecord::kConnInterfaceIP],
            xpnet_inet_addr("127.0.0.1"));
  EXPECT_EQ(record.csLink.sendMode, 1u);  // no UDT sender
  EXPECT_TRUE(record.csLink.hasLocal);
  EXPECT_EQ(record.csLink.localIp, xpnet_inet_addr("127.0.0.1"));
  EXPECT_NE(record.csLink.localPort, 0u);
  EXPECT_EQ(record.csLink.lastResult, 5);
  // A reset (the next room's entry) forgets them, the local address with them.
  stats->Reset();
  EXPECT_FALSE(stats->GetRecordForTesting().csLink.hasLocal);
  stats->Release();
  auto& registry = platform::ComponentRegistry::instance();
  registry.remove(kAVGCsQualityStatsName);
  registry.remove(kAVTwoSecondReportName);
}

TEST_F(RoomProcessorTest, DuplicatePushIsDispatchedAndAcknowledgedOnce) {
  OpenConnected(true);
  const std::uint32_t seq = server_.sendPush(Sc0xF3_0xF4::kPush, U32(9), 0, 0, /*copies=*/2);
  // A push behind them: once its acknowledgement is in, both copies have been dispatched.
  const std::uint32_t after = server_.sendPush(Sc0xF3_0xF4::kPush, U32(1));
  ASSERT_TRUE(tmt_->runUntil([&] {
    const auto acks = server_.acks();
    return std::any_of(acks.begin(), acks.end(),
                       [&](const RoomServer::Ack& a) { return a.seq == after; });
  }));
  EXPECT_EQ(sink_->Read([&] { return sink_->pushSeqs; }), (std::vector<std::uint32_t>{seq, after}));
  ASSERT_EQ(server_.acks().size(), 2u);
  EXPECT_EQ(server_.acks()[0].seq, seq);
  EXPECT_EQ(server_.acks()[1].seq, after);
}

TEST_F(RoomProcessorTest, LateDelayedAndClosingAnswers) {
  server_.setClock([&] { return tmt_->clock().nowMs(); });
  OpenConnected(true);
  // A late answer is held until released; the command is answered once.
  RoomServer::Script script;
  script.body = U32(1);
  script.late = true;
  server_.setScript(Cs0xF1_0xF2::kSend, script);
  ASSERT_TRUE(job_->Start(1, callback_));
  ASSERT_TRUE(server_.waitForRequests(1));
  Barrier();
  EXPECT_EQ(callback_->Count(), 0u);
  EXPECT_EQ(server_.releaseLate(), 1u);
  ASSERT_TRUE(tmt_->runUntil([&] { return callback_->Count() == 1; }));
  EXPECT_EQ(callback_->At(0), (std::vector<std::int32_t>{0, 0, 1}));

  // A delayed answer leaves once the test's clock has moved on by its delay.
  script.late = false;
  script.delayMs = 1500;
  script.body = U32(2);
  server_.setScript(Cs0xF1_0xF2::kSend, script);
  ASSERT_TRUE(job_->Start(2, callback_));
  ASSERT_TRUE(server_.waitForRequests(2));
  // The delay runs from the time the server made the answer.
  ASSERT_TRUE(tmt_->runUntil([&] { return server_.heldCount() == 1; }));
  tmt_->advanceMs(1499);
  EXPECT_EQ(server_.releaseDue(), 0u);
  tmt_->advanceMs(1);
  EXPECT_EQ(server_.releaseDue(), 1u);
  ASSERT_TRUE(tmt_->runUntil([&] { return callback_->Count() == 2; }));
  EXPECT_EQ(callback_->At(1), (std::vector<std::int32_t>{0, 0, 2}));

  // Closing the connection instead of answering: the channel goes back to state 0.
  script.delayMs = 0;
  script.closeTcp = true;
  server_.setScript(Cs0xF1_0xF2::kSend, script);
  ASSERT_TRUE(job_->Start(3, callback_));
  // The state changes before the sink hears of it: wait for both.
  ASSERT_TRUE(tmt_->runUntil([&] {
    return processor_->GetCsState() == 0 &&
           sink_->Read([&] { return !sink_->states.empty() && sink_->states.back().second == 0; });
  }));
  EXPECT_EQ(sink_->Read([&] { return sink_->states.back(); }),
            (std::pair<std::uint32_t, std::uint32_t>{2, 0}));
}

// A reply taken for the main thread while the processor goes: the answer is dropped with the
// processor, and so is the reply record (the sanitizer's leak check ends the process otherwise).
TEST_F(RoomProcessorTest, ReplyOfAProcessorGoneBeforeTheMainLoopRanIsReleased) {
  OpenConnected(true);
  RoomServer::Script script;
  script.body = U32(7);
  server_.setScript(Cs0xF1_0xF2::kSend, script);
  auto* network = dynamic_cast<multi::room::NetworkImpl*>(processor_);
  ASSERT_NE(network, nullptr);
  ASSERT_TRUE(job_->Start(4, callback_, /*mainThread=*/true));
  ASSERT_TRUE(server_.waitForRequests(1));
  // Only socket events are awaited: the main loop does not run until the processor is gone.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (network->GetPendingCountForTesting() != 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(network->GetPendingCountForTesting(), 0u) << "the reply was taken";
  job_->Release();
  job_ = nullptr;
  handler_->Release();
  handler_ = nullptr;
  sink_->processor = nullptr;
  processor_->Release();
  processor_ = nullptr;
  while (log_.Count("NetworkImpl::~NetworkImpl()") == 0 &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(log_.Count("NetworkImpl::~NetworkImpl()"), 1) << "the processor is gone";
  // Its destructor's last step, the detach of its calls, follows the log line.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  tmt_->drain();
  EXPECT_EQ(callback_->Count(), 0u);
}

TEST_F(RoomProcessorTest, RefusedConnectionEndsInStateZero) {
  server_.setRefuseConnections(true);
  Open(true);
  ASSERT_TRUE(tmt_->runUntil([&] {
    return sink_->Read([&] { return !sink_->states.empty() && sink_->states.back().second == 0; });
  }));
  EXPECT_EQ(processor_->GetCsState(), 0u);
}

TEST_F(RoomProcessorTest, UdpLossReorderingAndDuplicationAreSurvivedSilenceIsNot) {
  OpenConnected(false);
  peer::UdpFaults faults;
  faults.seed = 7;
  faults.loss = 0.3;
  faults.duplicate = 0.5;
  faults.reorder = 0.3;
  server_.setUdpFaults(faults);
  RoomServer::Script script;
  script.body = U32(6);
  server_.setScript(Cs0xF1_0xF2::kSend, script);
  // A copy lost on the way in is never seen by the server: each second of the clock waits only
  // briefly for the answer.
  for (std::uint32_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(job_->Start(i, callback_));
    auto done = [&] { return callback_->Count() == i + 1; };
    for (int step = 0; step < 10 && !tmt_->loop().runUntil(done, std::chrono::milliseconds(200));
         ++step) {
      tmt_->advanceMs(1000);
    }
    ASSERT_TRUE(done()) << i;
    EXPECT_EQ(callback_->At(i), (std::vector<std::int32_t>{0, 0, 6})) << i;
  }
  server_.setUdpFaults({});
  server_.setSilent(true);
  ASSERT_TRUE(job_->Start(9, callback_));
  ASSERT_TRUE(AdvanceUntil([&] { return callback_->Count() == 6; }, 15));
  EXPECT_EQ(callback_->At(5), (std::vector<std::int32_t>{-2, 1, 0}));
  // Duplicated replies arriving late are dropped: nothing more was called back.
  tmt_->drain();
  EXPECT_EQ(callback_->Count(), 6u);
}

}  // namespace

namespace {

// A UDT sender double: records what the processor hands it and lets the test drive the
// processor's sender callbacks.
class FakeUDTSend final : public udtns::IUDTSend {
 public:
  struct Saved {
    std::uint32_t seq;
    std::uint8_t subType;
    std::string frame;
  };
  explicit FakeUDTSend(udtns::IUDTSendEventCallBack* cb) : cb_(cb) {}
  bool Start() override { return true; }
  void Stop() override {}
  bool UDTSaveRawData(udtns::IUDTRawData* data, std::uint32_t, std::uint32_t seq,
                      std::uint8_t subType) override {
    std::string frame(reinterpret_cast<const char*>(data->GetData()), data->GetSize());
    {
      std::lock_guard<std::mutex> lock(mu);
      saved.push_back({seq, subType, frame});
    }
    if (sendNow) return true;
    // Kept: sent through the processor's send output, as a congestion-controlled sender does.
    auto* block = static_cast<std::uint8_t*>(std::malloc(frame.size()));
    std::memcpy(block, frame.data(), frame.size());
    cb_->SendData(block, static_cast<std::uint32_t>(frame.size()));
    return false;
  }
  bool UDTRecvACK(const std::uint32_t* seqs, std::uint16_t count) override {
    std::lock_guard<std::mutex> lock(mu);
    acked.insert(acked.end(), seqs, seqs + count);
    return true;
  }
  void UDTSetSendParams(const udtns::tagUDTSendParam& p) override {
    std::lock_guard<std::mutex> lock(mu);
    params.push_back(p.wMaxResendCnt);
    paramCongestion.push_back(p.Congestion);
  }
  void SetHelloRTT(std::uint32_t rtt) override { helloRtt = rtt; }
  void UDTGetSendLoss(std::uint32_t*, std::uint32_t*, std::uint32_t*, std::uint32_t*) override {}
  bool UDTEnableResend(bool) override { return true; }
  void UDTEnableCongestion(bool on) override { congestion = on; }
  bool UDTCheckSendData(std::uint32_t) override { return true; }
  bool IsSendQueueFull() override { return full.load(); }
  void UDTOnTimer(std::uint32_t id) override {
    std::lock_guard<std::mutex> lock(mu);
    fired.push_back(id);
  }

  template <typename F>
  auto Read(F f) {
    std::lock_guard<std::mutex> lock(mu);
    return f();
  }

  udtns::IUDTSendEventCallBack* cb_;
  std::atomic<bool> full{false};
  std::atomic<bool> congestion{true};
  std::atomic<std::uint32_t> helloRtt{0};
  bool sendNow = true;
  std::mutex mu;
  std::vector<Saved> saved;
  std::vector<std::uint32_t> acked;
  std::vector<std::uint32_t> fired;
  std::vector<std::uint16_t> params;  // wMaxResendCnt of each record given
  std::vector<std::uint8_t> paramCongestion;
};

class RoomProcessorUdtTest : public RoomProcessorTest {
 protected:
  void SetUp() override {
    RoomProcessorTest::SetUp();
    multi::room::NetworkImpl::SetUDTSendFactoryForTesting(
        [this](udtns::IUDTSendEventCallBack* cb) -> udtns::IUDTSend* {
          fake_ = new FakeUDTSend(cb);
          fake_->sendNow = sendNow_;
          return fake_;
        });
  }
  void TearDown() override {
    RoomProcessorTest::TearDown();
    multi::room::NetworkImpl::SetUDTSendFactoryForTesting({});
  }
  void StartUdt() {
    EXPECT_FALSE(processor_->EnableUDT(true));  // changed
    EXPECT_TRUE(processor_->EnableUDT(true));   // unchanged
    processor_->EnableUDTSend(true);
    ASSERT_TRUE(tmt_->runUntil([&] { return processor_->HasUDTSend(); }));
  }
  static std::uint32_t Be32(const std::string& f, size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(f[at + i]);
    return v;
  }

  multi::room::NetworkImpl* Impl() { return static_cast<multi::room::NetworkImpl*>(processor_); }

  FakeUDTSend* fake_ = nullptr;  // owned by the processor
  bool sendNow_ = true;
};

TEST_F(RoomProcessorUdtTest, MediaThroughTheSenderOverTcp) {
  OpenConnected(true);
  StartUdt();
  EXPECT_FALSE(fake_->congestion.load());  // over TCP the frames go out at once
  processor_->SetRTT(1000);                // smoothed from 0: 300
  processor_->SetRTT(0);                   // 210
  processor_->SetRTT(1000);                // (3000 + 1470) / 10 = 447
  EXPECT_EQ(fake_->helloRtt.load(), 447u);

  const std::string media{1, 2, 3, 4, 2, 0, 'v', 'v', 'v', 'v', 'v', 'v', 'v'};
  const auto* m = reinterpret_cast<const std::uint8_t*>(media.data());
  for (std::uint8_t subType : {2, 2, 1, 2}) {
    ASSERT_TRUE(
        processor_->SendStream(m, static_cast<std::uint32_t>(media.size()), nullptr, subType));
  }
  ASSERT_TRUE(server_.waitForUdtFrames(4));
  auto saved = fake_->Read([&] { return fake_->saved; });
  ASSERT_EQ(saved.size(), 4u);
  // Each sub-type counts on its own from a multiple of 1000; the head carries it at 35 and 36.
  const std::uint32_t first2 = Be32(saved[0].frame, 36);
  const std::uint32_t first1 = Be32(saved[2].frame, 36);
  EXPECT_EQ((first2 - 1) % 1000, 0u);
  EXPECT_EQ((first1 - 1) % 1000, 0u);
  EXPECT_EQ(Be32(saved[1].frame, 36), first2 + 1);
  EXPECT_EQ(Be32(saved[3].frame, 36), first2 + 2);
  EXPECT_EQ(saved[2].frame[35], 1);
  EXPECT_EQ(server_.udtFrames().at(0), saved[0].frame);
  // Stream sequences count up across sub-types.
  EXPECT_EQ(saved[3].seq, saved[0].seq + 3);

  // Every frame is acknowledged with 0x1A2; the sequences reach the sender.
  ASSERT_TRUE(
      tmt_->runUntil([&] { return fake_->Read([&] { return fake_->acked.size(); }) == 4; }));
  EXPECT_EQ(fake_->Read([&] { return fake_->acked; }),
            (std::vector<std::uint32_t>{saved[0].seq, saved[1].seq, saved[2].seq, saved[3].seq}));

  // A full send buffer drops the packet; the line is written at most once per 2001 ms.
  fake_->full = true;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(processor_->SendStream(m, 13, nullptr, 2));
  EXPECT_EQ(log_.Count("Buffer is Full Count"), 1);
  tmt_->advanceMs(2000);
  EXPECT_FALSE(processor_->SendStream(m, 13, nullptr, 2));
  EXPECT_EQ(log_.Count("Buffer is Full Count"), 1);
  tmt_->advanceMs(1);
  EXPECT_FALSE(processor_->SendStream(m, 13, nullptr, 2));
  EXPECT_EQ(log_.Count("Buffer is Full Count"), 2);
}

TEST_F(RoomProcessorUdtTest, SenderTimersAndItsKillAllSpareTheStreamCheck) {
  OpenConnected(true);
  StartUdt();
  // A plain stream starts the stream check (id 1).
  server_.sendStream(0x99, kProcRoom, std::string{'t', 's', 't', 's', 2, 0, 'x'});
  Barrier();
  fake_->cb_->SetTimer(500, 1003);
  tmt_->advanceMs(500);
  ASSERT_TRUE(tmt_->runUntil([&] { return !fake_->Read([&] { return fake_->fired.empty(); }); }));
  EXPECT_EQ(fake_->Read([&] { return fake_->fired.front(); }), 1003u);

  fake_->cb_->KillTimer(0xFFFFFFFF);
  const size_t firedBefore = fake_->Read([&] { return fake_->fired.size(); });
  tmt_->advanceMs(6000);
  tmt_->advanceMs(6000);
  ASSERT_TRUE(
      tmt_->runUntil([&] { return sink_->Read([&] { return !sink_->timeouts.empty(); }); }));
  EXPECT_EQ(fake_->Read([&] { return fake_->fired.size(); }), firedBefore);
}

TEST_F(RoomProcessorUdtTest, KeptFramesLeaveThroughTheSendOutputOverUdp) {
  sendNow_ = false;
  OpenConnected(false);
  StartUdt();
  const std::string media{1, 2, 3, 4, 1, 0, 'a'};
  ASSERT_TRUE(processor_->SendStream(reinterpret_cast<const std::uint8_t*>(media.data()),
                                     static_cast<std::uint32_t>(media.size()), nullptr, 1));
  ASSERT_TRUE(server_.waitForUdtFrames(1));
  EXPECT_EQ(server_.udtFrames().at(0), fake_->Read([&] { return fake_->saved.at(0).frame; }));
}

TEST_F(RoomProcessorUdtTest, ReGetRequestsAndTheMediaHeadParse) {
  room_->dwGroupID = 0x00ABCDEF;
  OpenConnected(true);
  // An empty request: a 6-byte payload (u16 0, u32 0) in a 0x1A5 head carrying the group id.
  ASSERT_TRUE(Impl()->SendReGetRequest(0, nullptr, 0, false));
  udtns::UDTReqEntry entry;
  entry.ddwUin = 0x0102030405060708ull;
  entry.cSubType = 2;
  entry.dwSeq = 0x99;
  ASSERT_TRUE(Impl()->SendReGetRequest(0, &entry, 1, false));
  EXPECT_FALSE(Impl()->SendReGetRequest(1, &entry, 1, false));  // only kind 0
  ASSERT_TRUE(server_.waitForUdtFrames(2));
  const std::string empty = server_.udtFrames().at(0);
  ASSERT_EQ(empty.size(), 43u + 6);
  EXPECT_EQ(Be32(empty, 31), 0x00ABCDEFu);
  EXPECT_EQ(empty.substr(42, 6), std::string(6, '\0'));
  const std::string one = server_.udtFrames().at(1);
  EXPECT_EQ(one.size(), 43u + 2 + 13 + 4);
  EXPECT_EQ(one.substr(42, 2), std::string("\0\1", 2));
  EXPECT_EQ(static_cast<unsigned char>(one[44]), 0x01);
  EXPECT_EQ(one[52], 2);
  EXPECT_EQ(Be32(one, 53), 0x99u);

  // The media-head parse: -1 below 12 payload bytes, the frame information otherwise.
  const std::uint8_t video[12] = {0x10, 0x20, 0x30, 0x40, 2, 9, 6, 7, 8, 0xEE, 10, 11};
  std::uint8_t info[12];
  EXPECT_EQ(multi::room::NetworkImpl::ParseMediaHead(video, 11, info), -1);
  ASSERT_EQ(multi::room::NetworkImpl::ParseMediaHead(video, 12, info), 1);
  const std::uint8_t want[12] = {12, 2, 9, 6, 7, 8, 10, 11, 0x10, 0x20, 0x30, 0x40};
  EXPECT_EQ(std::memcmp(info, want, 12), 0);
  std::uint8_t audio[12] = {1, 2, 3, 4, 1, 0, 6, 7, 8, 9, 10, 11};
  ASSERT_EQ(multi::room::NetworkImpl::ParseMediaHead(audio, 12, info), 1);
  EXPECT_EQ(info[3], 0);  // only video kinds carry the extra bytes
}

}  // namespace

namespace {

// What a UDT receiver double saw; shared with the test, since the processor owns the double.
struct RecvLog {
  struct Data {
    std::uint32_t senderSeq;
    std::uint64_t uin;
    std::uint32_t seq;
    std::uint16_t dataTime;
    std::uint8_t subType;
    udtns::VRefPtr<udtns::IUDTRawData> unit;
    std::uint32_t totalLen;
  };
  std::mutex mu;
  bool started = false, stopped = false;
  bool reGet = true;
  std::uint32_t rtt = 0;
  std::vector<std::uint32_t> roomStates;
  std::vector<std::uint16_t> modes;  // wMode of each parameter record given
  std::vector<Data> data;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> clears;

  template <typename F>
  auto Read(F f) {
    std::lock_guard<std::mutex> lock(mu);
    return f();
  }
};

class FakeUDTRecv final : public udtns::testing::UdtNullRecv {
 public:
  explicit FakeUDTRecv(std::shared_ptr<RecvLog> log) : log_(std::move(log)) {}
  void Start() override {
    log_->Read([&] { return log_->started = true; });
  }
  void Stop() override {
    log_->Read([&] { return log_->stopped = true; });
  }
  void UDTSetRecvRTT(std::uint32_t rtt) override {
    log_->Read([&] { return log_->rtt = rtt; });
  }
  void UDTSetRecvParams(const udtns::tagUDTRecvParam& p) override {
    log_->Read([&] {
      log_->modes.push_back(p.wMode);
      return 0;
    });
  }
  void GetRecvLossInfo(std::uint32_t* a, std::uint32_t* b, std::uint32_t* c,
                       std::uint32_t* d) override {
    *a = 11;
    *b = 12;
    *c = 13;
    *d = 14;
  }
  void UDTEnableReGetPkg(bool on) override {
    log_->Read([&] { return log_->reGet = on; });
  }
  void SetRoomState(std::uint32_t state) override {
    log_->Read([&] {
      log_->roomStates.push_back(state);
      return 0;
    });
  }
  bool UDTReceiveNetData(std::uint32_t senderSeq, std::uint64_t uin, std::uint32_t seq,
                         std::uint16_t dataTime, std::uint8_t subType, udtns::IUDTRawData* unit,
                         std::uint32_t totalLen) override {
    unit->AddRef();
    log_->Read([&] {
      log_->data.push_back({senderSeq, uin, seq, dataTime, subType,
                            udtns::VRefPtr<udtns::IUDTRawData>(unit), totalLen});
      return 0;
    });
    return true;
  }
  void ClearRecvChn(std::uint64_t uin, std::uint32_t selector) override {
    log_->Read([&] {
      log_->clears.emplace_back(uin, selector);
      return 0;
    });
  }

 private:
  std::shared_ptr<RecvLog> log_;
};

class RoomProcessorUdtRecvTest : public RoomProcessorUdtTest {
 protected:
  void SetUp() override {
    RoomProcessorUdtTest::SetUp();
    multi::room::NetworkImpl::SetUDTRecvFactoryForTesting(
        [this](udtns::IUDTRecvEventCallBack*) -> udtns::IUDTRecv* {
          return new FakeUDTRecv(recv_);
        });
  }
  void TearDown() override {
    RoomProcessorUdtTest::TearDown();
    multi::room::NetworkImpl::SetUDTRecvFactoryForTesting({});
  }
  size_t Received() {
    return recv_->Read([&] { return recv_->data.size(); });
  }

  std::shared_ptr<RecvLog> recv_ = std::make_shared<RecvLog>();
};

// A 13-byte media packet: time stamp 0x04030201 (as stored), media type, flag, frame head.
std::string RecvMedia(std::uint8_t type) {
  return std::string{1, 2, 3, 4, static_cast<char>(type), 0, 7, 1, 0, 0, 3, 4, 'p'};
}

TEST_F(RoomProcessorUdtRecvTest, ReceivedUdtPacketsReachTheReceiverAndTheSink) {
  OpenConnected(true);
  const std::string media = RecvMedia(2);

  // A v1 data-in while UDT is off: no receiver, straight to the sink without a context.
  server_.sendDataIn(0x77, 2, 5, 100, media, {}, /*v1=*/true);
  Barrier();
  EXPECT_FALSE(processor_->HasUDTRecv());
  ASSERT_EQ(sink_->Read([&] { return sink_->streams.size(); }), 1u);
  EXPECT_EQ(sink_->Read([&] { return sink_->streams[0]; }),
            (std::pair<std::uint64_t, std::string>{0x77, media}));
  EXPECT_EQ(sink_->Read([&] { return sink_->contexts[0]; }), nullptr);
  EXPECT_FALSE(node_->Has(20000, 20000));  // a v1 head has sub-type 0
  EXPECT_FALSE(node_->Has(20000, 20100));

  // Parameters, room state and RTT given before the receiver exists wait for it.
  udtns::tagUDTRecvParam params;
  params.wMode = 8;
  processor_->SetUDTParam(nullptr, &params);
  processor_->SetUDTRoomState(3);
  EXPECT_EQ(log_.Count("SetUDTRoomState_fail: m_pUDTRecv is NULL!"), 1);
  processor_->SetRTT(100);  // smoothed 30

  // A v2 data-in enables UDT and makes the receiver, configured before the packet reaches it.
  CTLVCodec ext;
  ext.PutTLVUInt64(kTLVTypeMelvarStamp, 0x1122334455667788ull);
  CBIBuffer extBytes;
  ext.GetBuffer(&extBytes);
  const std::string extension(reinterpret_cast<const char*>(extBytes.GetNativeBuf()),
                              extBytes.GetSize());
  server_.sendDataIn(0x78, 2, 9, 200, media, extension);
  ASSERT_TRUE(tmt_->runUntil([&] { return Received() == 1; }));
  EXPECT_TRUE(processor_->HasUDTRecv());
  EXPECT_TRUE(processor_->EnableUDT(true));  // already enabled by the packet
  recv_->Read([&] {
    EXPECT_TRUE(recv_->started);
    EXPECT_FALSE(recv_->reGet);  // over TCP nothing is asked again
    EXPECT_EQ(recv_->roomStates, std::vector<std::uint32_t>{3});
    EXPECT_EQ(recv_->modes, std::vector<std::uint16_t>{8});
    EXPECT_EQ(recv_->rtt, 30u);
    const RecvLog::Data& d = recv_->data[0];
    EXPECT_EQ(d.uin, 0x78u);
    EXPECT_EQ(d.senderSeq, 9u);
    EXPECT_EQ(d.dataTime, 200u);
    EXPECT_EQ(d.subType, 2u);
    EXPECT_EQ(d.totalLen, 43u + extension.size() + media.size());
    return 0;
  });
  EXPECT_TRUE(node_->Has(20000, 20000));

  // The receiver's callbacks: the media head, the release (custom data first), a silent stream.
  udtns::IUDTRawData* unit = recv_->Read([&] { return recv_->data[0].unit.Get(); });
  udtns::UDTMediaHead head;
  ASSERT_EQ(Impl()->GetUDTRecvPkgInfo(unit, &head), 1);
  EXPECT_EQ(head.cSubType, 2);
  EXPECT_EQ(head.cPkgIdx, 7);
  EXPECT_EQ(head.cDataPkgs, 1);
  EXPECT_EQ(head.cFrameIdx, 3);
  EXPECT_EQ(head.cGopIdx, 4);
  EXPECT_EQ(head.dwTimeStamp, 0x04030201u);
  std::uint32_t playDelay = 0;
  Impl()->OnUDTRecvOutData(unit, &playDelay);
  sink_->Read([&] {
    EXPECT_EQ(sink_->events, (std::vector<std::string>{"stream", "custom", "stream"}));
    EXPECT_EQ(sink_->custom, std::vector<std::uint64_t>{0x1122334455667788ull});
    EXPECT_EQ(sink_->streams.back(), (std::pair<std::uint64_t, std::string>{0x78, media}));
    EXPECT_EQ(sink_->contexts.back(), &playDelay);
    return 0;
  });
  EXPECT_TRUE(node_->Has(20000, 20100));
  // The record and its payload are the sink's for the call; one the sink keeps becomes its own,
  // bytes included, and the next release gets another record.
  sink_->Read([&] { return sink_->keep = true; });
  Impl()->OnUDTRecvOutData(unit, &playDelay);
  Impl()->OnUDTRecvOutData(unit, &playDelay);
  sink_->Read([&] {
    EXPECT_EQ(sink_->kept.size(), 2u);
    if (sink_->kept.size() != 2) return 0;
    const std::uint8_t* unitBytes = static_cast<udtns::UDTCodecBaseDecode_V2*>(
                                        static_cast<udtns::UDTRecvRawData*>(unit)->GetPacket())
                                        ->body.GetNativeBuf();
    EXPECT_NE(sink_->kept[0].Get(), sink_->kept[1].Get());
    for (const TagObjPtr<tagStreamPacket>& packet : sink_->kept) {
      const tag_bi_buf& payload = packet->bufPayload;
      EXPECT_NE(payload.m_pData, unitBytes);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(payload.m_pData), payload.m_uLength),
                media);
      EXPECT_EQ(packet->ddwUin, 0x78u);
    }
    sink_->keep = false;
    return 0;
  });
  Impl()->OnUDTRecvNoPacket(0x78, 2);
  EXPECT_EQ(sink_->Read([&] { return sink_->timeouts; }),
            (std::vector<std::pair<std::uint64_t, std::uint8_t>>{{0x78, 2}}));

  // Without a sender of ours a data-out-empty is media; a re-get reply is read and dropped.
  server_.sendDataOutEmpty();
  RoomServer::UdtRules rules;
  rules.reGetStatus = true;
  server_.setUdtRules(rules);
  udtns::UDTReqEntry entry;
  entry.ddwUin = 0x78;
  entry.cSubType = 2;
  entry.dwSeq = 8;
  ASSERT_TRUE(Impl()->SendReGetRequest(0, &entry, 1, false));
  ASSERT_TRUE(tmt_->runUntil([&] { return server_.regets().size() == 1; }));
  Barrier();
  EXPECT_EQ(Received(), 2u);

  // Read-outs and controls reach the receiver; the send side answers false without a sender.
  tagUDTCounters counters;
  ASSERT_TRUE(processor_->GetUDTRecvInfo(&counters));
  EXPECT_EQ(std::vector<std::uint32_t>(counters.dwValue, counters.dwValue + 4),
            (std::vector<std::uint32_t>{11, 12, 13, 14}));
  EXPECT_FALSE(processor_->GetUDTSendInfo(&counters));
  EXPECT_EQ(processor_->GetUDTRecvChnInfo(nullptr, 4), 0u);
  processor_->ClearRecvChn(0x78, 255);
  processor_->SetUDTRoomState(1);
  recv_->Read([&] {
    EXPECT_EQ(recv_->clears, (std::vector<std::pair<std::uint64_t, std::uint32_t>>{{0x78, 255}}));
    EXPECT_EQ(recv_->roomStates, (std::vector<std::uint32_t>{3, 0}));
    return 0;
  });
  tagCsQualityReport report;
  EXPECT_FALSE(processor_->FillQualityReport(nullptr));
  ASSERT_TRUE(processor_->FillQualityReport(&report));
  EXPECT_EQ(report.dwSendMode, 1u);
  EXPECT_EQ(report.strServerAddr, "127.0.0.1:" + std::to_string(server_.tcpPort()));

  // With a sender of ours a data-out-empty is about our own media: ignored.
  processor_->EnableUDTSend(true);
  ASSERT_TRUE(tmt_->runUntil([&] { return processor_->HasUDTSend(); }));
  ASSERT_TRUE(processor_->FillQualityReport(&report));
  EXPECT_EQ(report.dwSendMode, 3u);
  server_.sendDataOutEmpty();
  Barrier();
  EXPECT_EQ(Received(), 2u);

  // Disabling UDT stops the receiver.
  EXPECT_FALSE(processor_->EnableUDT(false));
  EXPECT_FALSE(processor_->HasUDTRecv());
  EXPECT_TRUE(recv_->Read([&] { return recv_->stopped; }));

  // With UDT enabled again, a v1 data-in makes a receiver too (as sub-type 0).
  EXPECT_FALSE(processor_->EnableUDT(true));
  server_.sendDataIn(0x79, 2, 6, 300, media, {}, /*v1=*/true);
  ASSERT_TRUE(tmt_->runUntil([&] { return Received() == 3; }));
  EXPECT_TRUE(processor_->HasUDTRecv());
  EXPECT_EQ(recv_->Read([&] { return recv_->data.back().subType; }), 0);
}

// What a broken relay may send over UDP: frames whose lengths, extension or end mark do not hold
// and media shorter than its head are dropped before the receiver and counted, each once; a
// packet whose head reads (garbage after it) goes on, as does a sound packet after them all.
// (Under ASan, a read past any datagram fails the case.)
TEST_F(RoomProcessorUdtRecvTest, MalformedMediaFromTheRelayIsDroppedAndCounted) {
  using peer::room::MalformedMedia;
  OpenConnected(false);
  // The client speaks once, so that the server knows where to send.
  ASSERT_TRUE(Impl()->SendReGetRequest(0, nullptr, 0, false));
  ASSERT_TRUE(server_.waitForUdtFrames(1));
  server_.sendDataIn(0x78, 2, 1, 100, RecvMedia(2));
  ASSERT_TRUE(tmt_->runUntil([&] { return Received() == 1; }));

  const struct {
    MalformedMedia kind;
    bool dropped;
  } cases[] = {
      {MalformedMedia::kTruncated, true},
      {MalformedMedia::kTotalTooShort, true},
      {MalformedMedia::kNoEndMark, true},
      {MalformedMedia::kExtensionPastEnd, true},
      {MalformedMedia::kMediaShorterThanHead, true},
      {MalformedMedia::kGarbageMedia, false},
  };
  std::uint32_t dropped = 0;
  size_t received = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
      server_.sendMalformedDataIn(c.kind, 0x78, 1 + seed, seed);
    }
    Barrier();
    dropped += c.dropped ? 3 : 0;
    received += c.dropped ? 0 : 3;
    EXPECT_EQ(Impl()->MalformedMediaDropped(), dropped);
    EXPECT_EQ(Received(), received);
  }
  EXPECT_EQ(log_.Count("malformed media packet dropped"), 1) << "the first only";

  server_.sendDataIn(0x78, 2, 9, 200, RecvMedia(2));
  ASSERT_TRUE(tmt_->runUntil([&] { return Received() == received + 1; }));
  EXPECT_EQ(Impl()->MalformedMediaDropped(), dropped);
  // A data-out-empty carries no media head and is not taken for a malformed one.
  server_.sendDataOutEmpty();
  ASSERT_TRUE(tmt_->runUntil([&] { return Received() == received + 2; }));
  EXPECT_EQ(Impl()->MalformedMediaDropped(), dropped);
}

TEST_F(RoomProcessorUdtRecvTest, SendParametersWaitForTheSenderAndLoseTheResendFlagOverTcp) {
  OpenConnected(true);
  udtns::tagUDTSendParam send;
  send.Congestion = 1;
  send.wMaxResendCnt = 3;
  processor_->SetUDTParam(&send, nullptr);
  EXPECT_EQ(send.Congestion, 0);  // the caller's record too
  EXPECT_FALSE(processor_->EnableUDT(true));
  processor_->EnableUDTSend(true);
  ASSERT_TRUE(tmt_->runUntil([&] { return processor_->HasUDTSend(); }));
  EXPECT_EQ(log_.Count("Set UDTEnableResend False"), 1);
  EXPECT_EQ(fake_->Read([&] { return fake_->params; }), std::vector<std::uint16_t>{3});
  EXPECT_EQ(fake_->Read([&] { return fake_->paramCongestion; }), std::vector<std::uint8_t>{0});
  // A sender present gets new parameters at once.
  send.wMaxResendCnt = 4;
  processor_->SetUDTParam(&send, nullptr);
  EXPECT_EQ(fake_->Read([&] { return fake_->params; }), (std::vector<std::uint16_t>{3, 4}));
}

TEST_F(RoomProcessorUdtTest, RelayedMediaReachesAnotherClientThroughTheRealReceiver) {
  OpenConnected(false);
  StartUdt();
  // Client B: a second processor with the real UDT receiver.
  auto* sinkB = new RecordingCsSink;
  tagCsServerEntry entry;
  entry.dwIP = xpnet_inet_addr("127.0.0.1");
  entry.wPort = server_.udpPort();
  ICoreCsProcessor* b = nullptr;
  ASSERT_TRUE(multi::room::CreateNetworkImpl(room_, entry, sinkB, &b));
  ASSERT_TRUE(b->Connect());
  ASSERT_TRUE(tmt_->runUntil([&] { return b->GetCsState() == 2; }));
  udtns::tagUDTRecvParam params;
  params.wMode = 8;  // audio handed straight out
  b->SetUDTParam(nullptr, &params);
  b->SetUDTRoomState(3);
  // B speaks once, so that the server relays to it.
  ASSERT_TRUE(static_cast<multi::room::NetworkImpl*>(b)->SendReGetRequest(0, nullptr, 0, false));
  ASSERT_TRUE(server_.waitForUdtFrames(1));

  CTLVCodec ext;
  ext.PutTLVUInt64(kTLVTypeMelvarStamp, 42);
  const std::string audio = RecvMedia(1);
  ASSERT_TRUE(processor_->SendStream(reinterpret_cast<const std::uint8_t*>(audio.data()),
                                     static_cast<std::uint32_t>(audio.size()), &ext, 1));
  ASSERT_TRUE(tmt_->runUntil([&] { return b->HasUDTRecv(); }));
  auto got = [&] { return sinkB->Read([&] { return !sinkB->streams.empty(); }); };
  for (int i = 0; i < 200 && !got(); ++i) {
    tmt_->advanceMs(10);
    tmt_->loop().runUntil(got, std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(got());
  sinkB->Read([&] {
    EXPECT_EQ(sinkB->events.front(), "custom");
    EXPECT_EQ(sinkB->custom, std::vector<std::uint64_t>{42});
    EXPECT_EQ(sinkB->streams[0], (std::pair<std::uint64_t, std::string>{kProcUin, audio}));
    return 0;
  });
  // The sender's own copy was acknowledged, and it never came back to it.
  ASSERT_TRUE(
      tmt_->runUntil([&] { return fake_->Read([&] { return fake_->acked.size(); }) == 1; }));
  EXPECT_TRUE(sink_->Read([&] { return sink_->streams.empty(); }));

  b->Release();
  tmt_->runUntil([&] { return sinkB->GetRefCountForTesting() == 1; });
  sinkB->Release();
}

// The real receiver behind the processor, its passes run by the test on the manual clock (the
// receiver's thread would take packets in at whatever step it wakes on).
class SteppedUdtRecv final : public udtns::IUDTRecv {
 public:
  explicit SteppedUdtRecv(udtns::IUDTRecvEventCallBack* callback) : inner_(callback) {}
  void Stop() override { inner_.StopWithoutThreadForTesting(); }
  void Start() override { inner_.StartWithoutThreadForTesting(); }
  void UDTSetRecvRTT(std::uint32_t rtt) override { inner_.UDTSetRecvRTT(rtt); }
  void UDTSetRecvParams(const udtns::tagUDTRecvParam& p) override { inner_.UDTSetRecvParams(p); }
  void GetRecvLossInfo(std::uint32_t* a, std::uint32_t* b, std::uint32_t* c,
                       std::uint32_t* d) override {
    inner_.GetRecvLossInfo(a, b, c, d);
  }
  void GetDownPacketRecvInfo(std::uint32_t* a, std::uint32_t* b, std::uint32_t* c,
                             std::uint32_t* d) override {
    inner_.GetDownPacketRecvInfo(a, b, c, d);
  }
  void UDTEnableReGetPkg(bool on) override { inner_.UDTEnableReGetPkg(on); }
  void SetRoomState(std::uint32_t state) override { inner_.SetRoomState(state); }
  bool UDTReceiveNetData(std::uint32_t senderSeq, std::uint64_t uin, std::uint32_t seq,
                         std::uint16_t dataTime, std::uint8_t subType, udtns::IUDTRawData* data,
                         std::uint32_t totalLen) override {
    return inner_.UDTReceiveNetData(senderSeq, uin, seq, dataTime, subType, data, totalLen);
  }
  void ClearRecvChn(std::uint64_t uin, std::uint32_t selector) override {
    inner_.ClearRecvChn(uin, selector);
  }
  void GetRecvStatInfo(udtns::UDTRecvStatInfo* info) override { inner_.GetRecvStatInfo(info); }
  std::uint32_t GetStreamStatInfo(udtns::UDTStreamStatInfo* items, std::uint32_t n) override {
    return inner_.GetStreamStatInfo(items, n);
  }
  void SetSyncDiff(std::uint64_t id, std::int32_t a, std::int32_t b, std::int32_t c) override {
    inner_.SetSyncDiff(id, a, b, c);
  }
  void SetRecvObject(std::uint64_t uin) override { inner_.SetRecvObject(uin); }
  void Pass() { inner_.RunPass(); }

 private:
  udtns::CAVGUdtRecv inner_;
};

// A lost packet is asked for again as 0x1A5 on the channel, re-sent from the server's history as
// 0x1A8, and every packet reaches the sink in order.
TEST_F(RoomProcessorUdtTest, LostMediaIsReGotThroughTheChannelAndReleasedInOrder) {
  // The receiver lives with the processor; the factory goes with this test.
  static std::atomic<SteppedUdtRecv*> recv{nullptr};
  struct FactoryReset {
    ~FactoryReset() { multi::room::NetworkImpl::SetUDTRecvFactoryForTesting({}); }
  } factoryReset;
  multi::room::NetworkImpl::SetUDTRecvFactoryForTesting(
      [](udtns::IUDTRecvEventCallBack* cb) -> udtns::IUDTRecv* {
        auto* made = new SteppedUdtRecv(cb);
        recv.store(made);
        return made;
      });
  OpenConnected(false);
  processor_->SetUDTRoomState(3);
  RoomServer::UdtRules rules;
  // The second packet of frame 199 is lost on the way (kept in the history): 8 s in, once the
  // output clock has built up its delay (it grows by an eighth of the time after the member's
  // reset), and inside a frame, where the next packet reveals it.
  constexpr std::uint32_t kLost = 400;
  rules.dropSenderSeqs = {kLost};
  server_.setUdtRules(rules);
  // The processor speaks first, so that the server knows where to send.
  ASSERT_TRUE(Impl()->SendReGetRequest(0, nullptr, 0, false));
  ASSERT_TRUE(server_.waitForUdtFrames(1));

  constexpr std::uint64_t kMember = 0x5001;
  auto media = [](std::uint32_t i) {
    // Two-packet video frames 40 ms apart, a key frame first, GOPs of 10 frames; the sender
    // sequence at 12.
    const std::uint32_t frame = (i - 1) / 2;
    const std::uint32_t ts = 1000 + 40 * frame;
    std::string m(16, '\0');
    for (int b = 0; b < 4; ++b) m[b] = static_cast<char>(ts >> (8 * b));
    m[4] = 2;
    m[5] = static_cast<char>(frame == 0 ? 0 : 3);
    m[6] = static_cast<char>((i - 1) % 2);
    m[7] = 2;
    m[10] = static_cast<char>(frame % 10);
    m[11] = static_cast<char>(1 + frame / 10);
    for (int b = 0; b < 4; ++b) m[12 + b] = static_cast<char>(i >> (8 * b));
    return m;
  };
  std::uint32_t arrived = 0;  // the receiver's period counts, summed
  auto countArrived = [&] {
    std::uint32_t total = 0, real = 0;
    processor_->GetDownPacketRecvInfo(&total, &real, nullptr, nullptr);
    arrived += real;
    return arrived;
  };
  auto released = [&] { return sink_->Read([&] { return sink_->streams.size(); }); };
  // Both packets of a frame are taken in by one pass 20 ms after they were sent: the member's
  // transit is constant, so its output clock keeps its delay, time enough for the re-get.
  constexpr std::uint32_t kCount = 480;
  std::uint32_t sent = 0;
  for (std::uint32_t i = 1; i <= kCount; i += 2) {
    for (std::uint32_t j = i; j < i + 2; ++j) {
      server_.sendDataIn(kMember, 2, j, static_cast<std::uint16_t>(20 * j), media(j));
      if (j != kLost) ++sent;
    }
    // The re-sent packet counts among the arrivals once it is in.
    const std::uint32_t want = sent + (server_.regets().empty() ? 0 : 1);
    ASSERT_TRUE(tmt_->runUntil([&] { return recv.load() != nullptr && countArrived() >= want; }))
        << i;
    tmt_->advanceMs(20);
    recv.load()->Pass();
    tmt_->advanceMs(20);
    recv.load()->Pass();
  }
  for (int i = 0; i < 300 && released() < kCount; ++i) {
    tmt_->advanceMs(10);
    recv.load()->Pass();
    tmt_->loop().runUntil([&] { return released() >= kCount; }, std::chrono::milliseconds(1));
  }

  // Exactly the lost packet was asked for, and answered.
  const auto regets = server_.regets();
  ASSERT_FALSE(regets.empty());
  for (const RoomServer::ReGet& r : regets) {
    EXPECT_EQ(r.uin, kMember);
    EXPECT_EQ(r.subType, 2);
    EXPECT_EQ(r.senderSeq, kLost);
    EXPECT_TRUE(r.answered);
  }
  ASSERT_EQ(released(), kCount);
  sink_->Read([&] {
    for (std::uint32_t i = 0; i < kCount; ++i) {
      EXPECT_EQ(sink_->streams[i], (std::pair<std::uint64_t, std::string>{kMember, media(i + 1)}))
          << i;
    }
    return 0;
  });
}

}  // namespace
