// Two media engines back to back in one process: engine A's packets go, through a relay that
// numbers them and may drop some, into engine B's receive path, as the room engine would hand
// them over. The product's encoder, jitter buffer and decoder run on the moving pattern; the
// process clock is the real one (the packet timer paces A); the audio engine is the stand-in of
// tests/support. Each case runs in its own process.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MediaEngine/MediaEngine/CMultiMediaEngine.h"
#include "MediaEngine/MediaEngine/MEAudioEngineEntry.h"
#include "MediaEngine/tests/support/FakeAudioEngine.h"
#include "MediaEngine/tests/support/MainStreamParam.h"
#include "MediaEngine/tests/support/RecordingMediaSinks.h"
#include "MediaEngine/tests/support/VideoPattern.h"
#include "platform/ComponentRegistry.h"
#include "tests/peer/UdpEndpoint.h"
#include "tests/peer/media/MediaRelay.h"

namespace {

constexpr int kTeW = 320;
constexpr int kTeH = 240;

// The main stream at 320 × 240, 15 fps, 800 kbit/s, GOP type 1, FEC 20 % on every class.
morvane::av::MEVideoParam TeParam() { return lantrel_test::MainStreamParam(kTeW, kTeH, 15, 800); }

bool TeWait(const std::function<bool()>& done, int ms = 10000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A's sink: numbers every packet and hands it to B, unless its number is in the drop list.
class TeRelay : public lantrel_test::RecordingMediaSink {
 public:
  int OnMESendData(const uint8_t* packet, uint32_t length, uint32_t, uint32_t) override {
    uint32_t seq;
    {
      std::lock_guard<std::mutex> lock(relayMu);
      seq = next++;
      if (dropEvery && seq % dropEvery == dropEvery - 1) return 1;
    }
    // As the room engine hands packets over; the engine counts each packet once.
    target->UpdateRecvStatistics(7, seq, packet);
    target->ReceiveNetData(1, 7, seq, packet, length, nullptr);
    return 1;
  }
  std::mutex relayMu;
  CMultiMediaEngine* target = nullptr;
  uint32_t next = 1;       // guarded by relayMu
  uint32_t dropEvery = 0;  // guarded by relayMu: every n-th packet is lost
};

class TwoEnginesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    morvane::av::IMultiMediaEngine* a = nullptr;
    morvane::av::IMultiMediaEngine* b = nullptr;
    ASSERT_TRUE(::CreateMultiMediaEngine(u"", &a, 0, false, false, 0));
    ASSERT_TRUE(::CreateMultiMediaEngine(u"", &b, 0, false, false, 0));
    a_ = static_cast<CMultiMediaEngine*>(a);
    b_ = static_cast<CMultiMediaEngine*>(b);
    relay_.target = b_;
    a_->SetSink(&relay_);
    b_->SetSink(&sink_);
    ASSERT_TRUE(b_->StartStream(2, nullptr));
    b_->SetUdtSwitch(1);
    ASSERT_TRUE(a_->StartStream(1, nullptr));
    ASSERT_TRUE(a_->SetVidParam(TeParam()));
  }
  void TearDown() override {
    a_->Release();  // A first: its timer thread calls into B
    b_->Release();
    platform::ComponentRegistry::instance().clearForTesting();
  }
  // Sends pattern frames into A, each after B has shown the previous one (or, when
  // `waitEach` is false, after at most 100 ms), until `frames` were sent or `done` holds.
  void Run(int frames, bool waitEach, const std::function<bool()>& done = nullptr) {
    for (int i = 0; i < frames && !(done && done()); ++i) {
      const size_t before = sink_.FrameCount();
      std::vector<uint8_t> frame = lantrel_test::MakePatternFrame(kTeW, kTeH, i);
      ASSERT_TRUE(a_->SendFrameToEnc(nullptr, 0, 0, frame.data(), kTeW, kTeH, 0, 50000 + i * 67));
      if (waitEach) {
        ASSERT_TRUE(TeWait([&] { return sink_.FrameCount() > before; })) << "frame " << i;
      } else {
        TeWait([&] { return sink_.FrameCount() > before; }, 100);
      }
    }
  }

  TeRelay relay_;
  lantrel_test::RecordingMediaSink sink_;
  CMultiMediaEngine* a_ = nullptr;
  CMultiMediaEngine* b_ = nullptr;
};

TEST_F(TwoEnginesTest, ThirtyFramesArriveIntactOnTheOtherEngine) {
  Run(30, true);
  {
    // Released before the engine is asked anything: the engine calls this sink under none of
    // its locks, and the sink's lock is not held into the engine either.
    std::lock_guard<std::mutex> lock(sink_.mu);
    ASSERT_EQ(sink_.frames.size(), 30u);
    for (size_t i = 0; i < sink_.frames.size(); ++i) {
      const auto& f = sink_.frames[i];
      ASSERT_EQ(f.width, static_cast<uint32_t>(kTeW));
      ASSERT_EQ(f.height, static_cast<uint32_t>(kTeH));
      EXPECT_EQ(f.index, 1u);
      const std::vector<uint8_t> source = lantrel_test::MakePatternFrame(kTeW, kTeH, int(i));
      EXPECT_GE(lantrel_test::LumaPsnr(f.data.data(), source.data(), kTeW, kTeH), 30.0) << i;
    }
    EXPECT_EQ(sink_.firstPackets, std::vector<int32_t>{2});
    EXPECT_EQ(sink_.firstDecodes, std::vector<int32_t>{0});
  }
  morvane::av::MEVideoRecvStat stat;
  ASSERT_TRUE(b_->GetRecvVideoStat(1, &stat));
  EXPECT_EQ(stat.size1, static_cast<uint32_t>(kTeW));
}

// The room's sink may ask the engine for its receive figures from inside a frame or first-decode
// callback, on the decode thread: the decoder calls out holding none of its locks, so the
// question is answered instead of waiting on a lock its own thread holds.
class TeAskingSink : public lantrel_test::RecordingMediaSink {
 public:
  int OnMERecvVideoFrame(uint32_t index, int32_t format, const uint8_t* data, uint32_t width,
                         uint32_t height, uint32_t angle, uint32_t timeStamp,
                         uint32_t quality) override {
    Ask();
    return RecordingMediaSink::OnMERecvVideoFrame(index, format, data, width, height, angle,
                                                  timeStamp, quality);
  }
  void OnDecodeFirstVideoFrame(int32_t index, int32_t result) override {
    Ask();
    RecordingMediaSink::OnDecodeFirstVideoFrame(index, result);
  }
  void Ask() {
    morvane::av::MEVideoRecvStat stat;
    if (engine->GetRecvVideoStat(1, &stat)) ++answered;
  }
  CMultiMediaEngine* engine = nullptr;
  std::atomic<int> answered{0};
};

TEST_F(TwoEnginesTest, TheSinkMayAskTheEngineFromInsideItsCallbacks) {
  TeAskingSink asking;
  asking.engine = b_;
  b_->SetSink(&asking);  // before the first packet: B's decode session takes it
  for (int i = 0; i < 10; ++i) {
    const size_t before = asking.FrameCount();
    std::vector<uint8_t> frame = lantrel_test::MakePatternFrame(kTeW, kTeH, i);
    ASSERT_TRUE(a_->SendFrameToEnc(nullptr, 0, 0, frame.data(), kTeW, kTeH, 0, 50000 + i * 67));
    ASSERT_TRUE(TeWait([&] { return asking.FrameCount() > before; })) << "frame " << i;
  }
  EXPECT_GE(asking.answered.load(), 10);
  a_->StopStream(1);  // no more packets into B before the sink goes
}

TEST_F(TwoEnginesTest, ALossyRelayRaisesTheLossFigure) {
  {
    std::lock_guard<std::mutex> lock(relay_.relayMu);
    relay_.dropEvery = 4;
  }
  // The loss figure is computed over five rounds of at least 200 ms of received packets.
  Run(300, false, [&] { return b_->RecvLossPercentForTesting() > 10.0F; });
  EXPECT_GT(b_->RecvLossPercentForTesting(), 10.0F) << "a quarter of the packets is lost";
  EXPECT_GT(sink_.FrameCount(), 0u) << "FEC and later key frames still bring pictures";
}

// A's packets leave as UDP datagrams to the loopback relay, which numbers the stream and hands
// it to B's socket; B's harness takes the relay's index, sender and sequence.
class TeUdpSink : public lantrel_test::RecordingMediaSink {
 public:
  TeUdpSink(peer::UdpEndpoint* socket, peer::UdpAddress relay, uint64_t sender = 7)
      : socket_(socket), relay_(relay), sender_(sender) {}
  int OnMESendData(const uint8_t* packet, uint32_t length, uint32_t, uint32_t) override {
    const uint16_t seq = static_cast<uint16_t>(next_.fetch_add(1));
    return socket_->sendTo(relay_, peer::WrapMediaPacket({0, sender_, seq}, packet, length)) ? 1
                                                                                             : 0;
  }

 private:
  peer::UdpEndpoint* socket_;
  peer::UdpAddress relay_;
  uint64_t sender_;
  std::atomic<uint32_t> next_{1};
};

TEST_F(TwoEnginesTest, FramesCrossTheLoopbackRelay) {
  peer::MediaRelay relay;
  peer::UdpEndpoint socketA;
  peer::UdpEndpoint socketB([this](peer::UdpEndpoint&, const peer::Datagram& d) {
    peer::MediaEnvelope e;
    std::string packet;
    if (!peer::UnwrapMediaPacket(d.data, &e, &packet)) return;
    b_->UpdateRecvStatistics(e.sender, e.sequence, reinterpret_cast<const uint8_t*>(packet.data()));
    b_->ReceiveNetData(e.videoIndex, e.sender, e.sequence,
                       reinterpret_cast<const uint8_t*>(packet.data()),
                       static_cast<uint32_t>(packet.size()), nullptr);
  });
  ASSERT_TRUE(socketA.ok() && socketB.ok());
  ASSERT_TRUE(socketB.sendTo(relay.address(), "hello"));
  ASSERT_TRUE(TeWait([&] { return relay.counts().malformed == 1; }));
  TeUdpSink udpSink(&socketA, relay.address());
  // A new encode session takes the sink it finds: restart A's video with the UDP sink.
  a_->StopStream(1);
  a_->SetSink(&udpSink);
  ASSERT_TRUE(a_->StartStream(1, nullptr));
  ASSERT_TRUE(a_->SetVidParam(TeParam()));
  Run(30, true);
  EXPECT_EQ(relay.indexOf(7, 2), 1u);
  EXPECT_GT(relay.counts().relayed, 30u);
  std::lock_guard<std::mutex> lock(sink_.mu);
  ASSERT_EQ(sink_.frames.size(), 30u);
  const std::vector<uint8_t> last = lantrel_test::MakePatternFrame(kTeW, kTeH, 29);
  EXPECT_GE(lantrel_test::LumaPsnr(sink_.frames.back().data.data(), last.data(), kTeW, kTeH), 30.0);
  socketB.stop();  // no more calls into B
  a_->StopStream(1);
}

// Audio: the audio engine is one per process, so both engines share the stand-in; B is brought
// up first and A last, so the stand-in's packets leave through A's sink. They cross the relay
// and B's harness (UpdateRecvStatistics, then ReceiveNetData) hands them to B, which passes
// each payload to the audio engine with A's id.
TEST(TwoEnginesAudio, TheAudioEnginesPacketsFromAReachBWithTheSendersId) {
  auto audio = std::make_shared<lantrel_test::FakeAudioEngine>();
  platform::ComponentRegistry::instance().put<IMEAudioEngineEntry>(kMEAudioEngineEntryName, audio);
  constexpr uint64_t kA = (uint64_t{7} << 32) | 31;
  morvane::av::IMultiMediaEngine* a = nullptr;
  morvane::av::IMultiMediaEngine* b = nullptr;
  ASSERT_TRUE(::CreateMultiMediaEngine(u"", &a, 0, false, false, 0));
  ASSERT_TRUE(::CreateMultiMediaEngine(u"", &b, 0, false, false, 0));
  auto* engineA = static_cast<CMultiMediaEngine*>(a);
  auto* engineB = static_cast<CMultiMediaEngine*>(b);
  peer::MediaRelay relay;
  peer::UdpEndpoint socketA;
  peer::UdpEndpoint socketB([&](peer::UdpEndpoint&, const peer::Datagram& d) {
    peer::MediaEnvelope e;
    std::string packet;
    if (!peer::UnwrapMediaPacket(d.data, &e, &packet)) return;
    const auto* p = reinterpret_cast<const uint8_t*>(packet.data());
    engineB->UpdateRecvStatistics(e.sender, e.sequence, p);
    engineB->ReceiveNetData(e.videoIndex, e.sender, e.sequence, p,
                            static_cast<uint32_t>(packet.size()), nullptr);
  });
  ASSERT_TRUE(socketA.ok() && socketB.ok());
  ASSERT_TRUE(socketB.sendTo(relay.address(), "hello"));
  ASSERT_TRUE(TeWait([&] { return relay.counts().malformed == 1; }));
  TeUdpSink udpSink(&socketA, relay.address(), kA);
  lantrel_test::RecordingMediaSink roomB;
  engineB->SetSink(&roomB);
  engineA->SetSink(&udpSink);
  engineA->SetSelfUin(kA);
  ASSERT_TRUE(engineB->InitAudEngine());
  ASSERT_TRUE(engineA->InitAudEngine());
  ASSERT_TRUE(TeWait([&] { return audio->ReceivedPackets().size() >= 5; }));
  engineA->UnInitAudEngine();  // no more packets from A
  socketB.stop();              // no more calls into B
  for (const auto& r : audio->ReceivedPackets()) {
    EXPECT_EQ(r.payload, std::vector<uint8_t>(40, 0x5A));
    EXPECT_EQ(r.uidLo, 31u);
    EXPECT_EQ(r.uidHi, 7u);
  }
  EXPECT_EQ(relay.indexOf(kA, 1), 1u);
  engineA->Release();
  engineB->Release();
  EXPECT_EQ(audio->Refs(), 0);
  platform::ComponentRegistry::instance().clearForTesting();
}

}  // namespace
