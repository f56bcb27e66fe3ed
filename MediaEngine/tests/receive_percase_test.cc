// The media engine's receive path: packet checks, the skip-frame rule, one decode session per
// video index (made once also when two threads bring the first packets), the per-user decoder
// table, scene 4, the UDT switch, and StopDecoder racing the receive path. The decode pipeline
// is the fake one of tests/support. Each case runs in its own process.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "MediaEngine/MediaEngine/CMultiMediaEngine.h"
#include "MediaEngine/MediaEngine/Qos.h"
#include "MediaEngine/VideoCtrl/CVideoSession.h"
#include "MediaEngine/tests/support/EngineFixture.h"

namespace {

// A media packet: 6-byte header (time stamp LE, type, sub-type), then a fake frame.
std::vector<uint8_t> RvPacket(uint8_t type, uint8_t subType, size_t length = 0,
                              uint32_t stamp = 1000) {
  std::vector<uint8_t> p(6);
  std::memcpy(p.data(), &stamp, 4);
  p[4] = type;
  p[5] = subType;
  lantrel_test::FakeFrameSpec f;
  std::vector<uint8_t> body = lantrel_test::MakeFakePacket(f);
  p.insert(p.end(), body.begin(), body.end());
  if (length) p.resize(length, 0x11);
  return p;
}

class ReceiveTest : public lantrel_test::EngineFixture {
 protected:
  bool Send(uint32_t index, const std::vector<uint8_t>& p, uint64_t user = 42) {
    return engine_->ReceiveNetData(index, user, seq_++, p.data(), static_cast<uint32_t>(p.size()),
                                   nullptr);
  }

  uint32_t seq_ = 1;
};

TEST_F(ReceiveTest, PacketLengthsAndTypes) {
  const LossWindowEstimator& qos = ProcessLossWindowEstimator();
  std::vector<uint8_t> five = RvPacket(2, 0);
  five.resize(5);
  EXPECT_FALSE(Send(1, five));
  EXPECT_FALSE(engine_->ReceiveNetData(1, 42, 9, nullptr, 10, nullptr));
  EXPECT_EQ(qos.windowPackets, 0u) << "refused before the statistics";
  EXPECT_FALSE(Send(1, RvPacket(2, 0, 1501)));
  EXPECT_EQ(log_.Count("nDataLen:not right 1501 "), 1);
  EXPECT_EQ(qos.windowPackets, 0u);

  std::vector<uint8_t> audio = RvPacket(1, 1);
  audio.resize(6);
  EXPECT_TRUE(Send(1, audio)) << "an empty audio payload is taken";
  EXPECT_EQ(qos.windowPackets, 1u);
  EXPECT_FALSE(Send(1, RvPacket(2, 0))) << "decoding not started";
  EXPECT_EQ(engine_->DecodeSessionCountForTesting(), 0u);
  ASSERT_TRUE(engine_->StartStream(2, nullptr));
  EXPECT_TRUE(Send(1, RvPacket(2, 0, 1500)));
  EXPECT_FALSE(Send(1, RvPacket(9, 0))) << "unknown media type";
  EXPECT_FALSE(Send(0, RvPacket(3, 0)));
  EXPECT_EQ(log_.Count("nIndex:not right 0 "), 1);
  EXPECT_EQ(engine_->DecodeSessionCountForTesting(), 1u);
}

// Until arrivals are reported, every packet ReceiveNetData takes is counted; from the first
// arrival on, only arrivals are, so a released packet is never counted twice.
TEST_F(ReceiveTest, OnceArrivalsAreReportedOnlyArrivalsAreCounted) {
  const LossWindowEstimator& qos = ProcessLossWindowEstimator();
  std::vector<uint8_t> audio = RvPacket(1, 1);
  ASSERT_TRUE(engine_->ReceiveNetData(0, 42, 1, audio.data(), 6, nullptr));
  EXPECT_EQ(qos.windowPackets, 1u);
  ASSERT_TRUE(engine_->UpdateRecvStatistics(42, 2, audio.data()));
  ASSERT_TRUE(engine_->ReceiveNetData(0, 42, 2, audio.data(), 6, nullptr));
  EXPECT_EQ(qos.windowPackets, 2u);
  ASSERT_TRUE(engine_->ReceiveNetData(0, 43, 3, audio.data(), 6, nullptr)) << "released only";
  EXPECT_EQ(qos.windowPackets, 2u);
  ASSERT_TRUE(engine_->UpdateRecvStatistics(43, 4, audio.data()));
  EXPECT_EQ(qos.windowPackets, 3u);
}

// The loss a decoder reports is its down link's, read from arrivals. Two teachers each send a
// 15-fps picture (five packets a frame) and their sound (a packet every 20 ms); the relay numbers
// everything it sends this client in one sequence. The receive buffers release the pictures
// 100 ms late, after the sound, with lost packets recovered. Four seconds without loss read 0 %;
// the next four, with every tenth packet lost on the way, about 10 %.
TEST_F(ReceiveTest, TheDecodersLossIsTheDownLinksLossOnArrival) {
  ASSERT_TRUE(engine_->StartStream(2, nullptr));
  const uint64_t teachers[] = {100, 200};
  struct Held {
    uint32_t due, index, seq;
    uint64_t sender;
    std::vector<uint8_t> packet;
  };
  std::vector<Held> held;
  uint32_t seq = 1, sent = 0, ms = 0;
  const auto run = [&](uint32_t until, uint32_t loseEvery) {
    for (; ms < until; ms += 20) {
      for (uint32_t t = 0; t < 2; ++t) {
        const auto send = [&](const std::vector<uint8_t>& p, uint32_t index) {
          const uint32_t s = seq++;
          const bool lost = loseEvery != 0 && ++sent % loseEvery == 0;
          if (!lost) EXPECT_TRUE(engine_->UpdateRecvStatistics(teachers[t], s, p.data()));
          held.push_back({ms + (index == 0 ? 0 : 100), index, s, teachers[t], p});
        };
        send(RvPacket(1, 1, 6, ms), 0);
        if (ms % 60 != 0) continue;  // a frame every 60 ms (about 15 a second)
        for (int k = 0; k < 5; ++k) send(RvPacket(2, 0, 0, ms), t + 1);
      }
      std::stable_sort(held.begin(), held.end(),
                       [](const Held& a, const Held& b) { return a.due < b.due; });
      while (!held.empty() && held.front().due <= ms) {
        const Held& h = held.front();
        EXPECT_TRUE(engine_->ReceiveNetData(h.index, h.sender, h.seq, h.packet.data(),
                                            static_cast<uint32_t>(h.packet.size()), nullptr));
        held.erase(held.begin());
      }
      log_.clock().advanceMs(20);
    }
  };
  const auto loss = [&](uint32_t index) {
    morvane::av::MEVideoRecvStat stat;
    EXPECT_TRUE(engine_->GetRecvVideoStat(index, &stat));
    return stat.loss;
  };
  run(4000, 0);
  EXPECT_EQ(loss(1), 0.0F);
  EXPECT_EQ(loss(2), 0.0F);
  run(8000, 10);
  for (uint32_t index : {1u, 2u}) {
    EXPECT_GE(loss(index), 8.0F) << index;
    EXPECT_LE(loss(index), 12.0F) << index;
  }
}

// A receive-only engine (no encode session) still has its fluency evaluators read and reset
// every 2 s, so their interval lists do not grow for the whole stay.
TEST_F(ReceiveTest, AReceiveOnlyEngineResetsItsFluencyEvaluators) {
  ASSERT_TRUE(engine_->StartStream(2, nullptr));
  morvane::av::MEVideoSendStat send;
  EXPECT_FALSE(engine_->GetVideoStat(&send)) << "nothing sent";
  ASSERT_TRUE(Send(1, RvPacket(2, 0)));
  log_.clock().advanceMs(1000);
  ASSERT_TRUE(Send(1, RvPacket(2, 0)));
  EXPECT_EQ(engine_->FluencyIntervalsForTesting(16384 + 1), 1u);
  log_.clock().advanceMs(1000);
  EXPECT_FALSE(engine_->GetVideoStat(&send));
  EXPECT_EQ(engine_->FluencyIntervalsForTesting(16384 + 1), 0u) << "read and reset after 2 s";
  ASSERT_TRUE(Send(1, RvPacket(2, 0)));
  EXPECT_EQ(engine_->FluencyIntervalsForTesting(16384 + 1), 1u);
  log_.clock().advanceMs(2000);
  morvane::av::MEVideoRecvStat recv;
  engine_->GetRecvVideoStat(1, &recv);
  EXPECT_EQ(engine_->FluencyIntervalsForTesting(16384 + 1), 0u);
}

TEST_F(ReceiveTest, SkipFrameDropsMainAndSmallSubTypesOneAndTwo) {
  ASSERT_TRUE(engine_->CallMethod(4, 1));
  // Decoding is stopped: skipped packets still answer true.
  for (uint8_t type : {2, 3}) {
    for (uint8_t sub : {1, 2}) {
      SCOPED_TRACE(testing::Message() << int(type) << "/" << int(sub));
      EXPECT_TRUE(Send(1, RvPacket(type, sub)));
    }
  }
  EXPECT_FALSE(Send(1, RvPacket(2, 0))) << "other sub-types go on (and find decoding stopped)";
  ASSERT_TRUE(engine_->StartStream(2, nullptr));
  EXPECT_TRUE(Send(1, RvPacket(2, 1)));
  EXPECT_EQ(engine_->DecodeSessionCountForTesting(), 0u);
  EXPECT_TRUE(Send(2, RvPacket(7, 1)));
  EXPECT_TRUE(Send(3, RvPacket(2, 3)));
  EXPECT_EQ(engine_->DecodeSessionCountForTesting(), 2u);
}

TEST_F(ReceiveTest, OneSessionPerIndexAndANewOneAfterStopDecoder) {
  ASSERT_TRUE(engine_->StartStream(2, nullptr));
  EXPECT_TRUE(Send(1, RvPacket(2, 0)));
  std::shared_ptr<CVideoSession> first = engine_->DecodeSessionForTesting(1);
  ASSERT_TRUE(first);
  EXPECT_TRUE(Send(1, RvPacket(2, 0)));
  EXPECT_EQ(engine_->DecodeSessionForTesting(1), first);
  EXPECT_TRUE(Send(2, RvPacket(3, 0)));
  EXPECT_EQ(engine_->DecodeSessionCountForTesting(), 2u);
  EXPECT_EQ(engine_->DecodeSessionForTesting(2)->StreamKindForTesting(), 2);
  EXPECT_FALSE(engine_->StopDecoderIndex(0));
  EXPECT_FALSE(engine_->StopDecoderIndex(5));
  EXPECT_TRUE(engine_->StopDecoderIndex(1));
  EXPECT_FALSE(first->IsInited());
  EXPECT_EQ(log_.Count("MultiMediaEngine::StopDecoder 1"), 1);
  first.reset();
  EXPECT_TRUE(Send(1, RvPacket(2, 0)));
  EXPECT_EQ(engine_->DecodeSessionCountForTesting(), 2u);
  EXPECT_EQ(log_.Count("CODEC_CONTROL. Video Decoder. Start."), 3);
}

TEST_F(ReceiveTest, TwoThreadsWithTheFirstPacketsMakeOneSession) {
  ASSERT_TRUE(engine_->StartStream(2, nullptr));
  constexpr uint32_t kIndexes = 30;
  for (uint32_t index = 1; index <= kIndexes; ++index) {
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&, index] {
        while (!go) std::this_thread::yield();
        std::vector<uint8_t> p = RvPacket(2, 0);
        engine_->ReceiveNetData(index, 42, 1, p.data(), static_cast<uint32_t>(p.size()), nullptr);
      });
    }
    go = true;
    for (auto& t : threads) t.join();
  }
  EXPECT_EQ(engine_->DecodeSessionCountForTesting(), kIndexes);
  EXPECT_EQ(log_.Count("CODEC_CONTROL. Video Decoder. Start."), static_cast<int>(kIndexes));
}

TEST_F(ReceiveTest, TheLaterTableEntryOfAUserWinsAndTwelveKeepTen) {
  ASSERT_TRUE(engine_->StartStream(2, nullptr));
  std::vector<morvane::av::MEDecodeOption> table(12);
  for (size_t i = 0; i < table.size(); ++i) {
    table[i].tinyId = 100 + i;
    table[i].option = static_cast<int32_t>(10 + i);
    table[i].flag = static_cast<uint8_t>(i);
  }
  table[3].tinyId = 100;  // a second entry for user 100
  engine_->SetDecodeOptions(table.data(), static_cast<uint32_t>(table.size()));
  struct Row {
    uint64_t user;
    int option, flag;
  } rows[] = {{100, 13, 3}, {101, 11, 1}, {109, 19, 9}, {111, 1, 1}, {7, 1, 1}};
  uint32_t index = 1;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.user);
    EXPECT_TRUE(Send(index, RvPacket(2, 0), r.user));
    CVideoDecoder* d = engine_->DecodeSessionForTesting(index)->DecoderForTesting();
    EXPECT_EQ(d->GetVideoSrcType(), r.option);
    EXPECT_EQ(d->UserDecodeFlagForTesting(), r.flag);
    ++index;
  }
  engine_->SetDecodeOptions(table.data(), static_cast<uint32_t>(-1));  // a negative count: none
  EXPECT_TRUE(Send(1, RvPacket(2, 0), 100));
  EXPECT_EQ(engine_->DecodeSessionForTesting(1)->DecoderForTesting()->GetVideoSrcType(), 1);
}

TEST_F(ReceiveTest, SceneFourAndTheUdtSwitchReachEverySession) {
  ASSERT_TRUE(engine_->StartStream(2, nullptr));
  EXPECT_TRUE(Send(1, RvPacket(2, 0)));
  auto* d = static_cast<lantrel_test::FakeDecoder*>(
      engine_->DecodeSessionForTesting(1)->DecoderForTesting());
  EXPECT_EQ(d->scene.load(), 1);
  engine_->SetTorvelScene(4);
  EXPECT_TRUE(Send(1, RvPacket(2, 0)));
  EXPECT_EQ(d->scene.load(), 4);
  EXPECT_FALSE(d->hw.load());

  engine_->SetUdtSwitch(0);
  EXPECT_EQ(log_.Count("MultiME: SetUdtSwitch"), 0) << "the stored value: nothing";
  engine_->SetUdtSwitch(1);
  EXPECT_EQ(log_.Count("MultiME: SetUdtSwitch 1"), 1);
  EXPECT_EQ(factory_->lastJitter->udt.load(), 1);
  EXPECT_TRUE(Send(2, RvPacket(2, 0)));
  EXPECT_EQ(factory_->lastJitter->udt.load(), 1) << "a new session starts with the switch";
}

TEST_F(ReceiveTest, ASessionWhoseInitFailsIsNotKept) {
  ASSERT_TRUE(engine_->StartStream(2, nullptr));
  factory_->decoderHook = [](lantrel_test::FakeDecoder* d) { d->failInit = true; };
  EXPECT_FALSE(Send(1, RvPacket(2, 0)));
  EXPECT_EQ(engine_->DecodeSessionCountForTesting(), 0u);
  factory_->decoderHook = nullptr;
  EXPECT_TRUE(Send(1, RvPacket(2, 0))) << "the next packet tries again";
  EXPECT_EQ(engine_->DecodeSessionCountForTesting(), 1u);
}

TEST_F(ReceiveTest, StatisticsOfASession) {
  ASSERT_TRUE(engine_->StartStream(2, nullptr));
  morvane::av::MEVideoRecvStat stat;
  EXPECT_FALSE(engine_->GetRecvVideoStat(1, &stat));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Send(1, RvPacket(2, 0)));
  ASSERT_TRUE(engine_->GetRecvVideoStat(1, &stat));
  EXPECT_EQ(stat.counterB, 3u) << "received packets";
  EXPECT_EQ(stat.counterA, 5u) << "codec type";
  EXPECT_LE(stat.level1, 50u);
  morvane::av::MEDecStat dec;
  EXPECT_FALSE(engine_->GetDecVideoStat(1, nullptr));
  EXPECT_TRUE(engine_->GetDecVideoStat(1, &dec));
}

// StopDecoder, the receive path and the statistics reads on one index at once: sessions stay
// alive while in use (AddressSanitizer).
TEST_F(ReceiveTest, StopDecoderRacingReceiveAndStatistics) {
  ASSERT_TRUE(engine_->StartStream(2, nullptr));
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    std::vector<uint8_t> p = RvPacket(2, 0);
    uint32_t seq = 0;
    while (!stop) engine_->ReceiveNetData(1, 42, seq++, p.data(), uint32_t(p.size()), nullptr);
  });
  threads.emplace_back([&] {
    morvane::av::MEDecStat dec;
    morvane::av::MEVideoRecvStat recv;
    while (!stop) {
      engine_->GetDecVideoStat(1, &dec);
      engine_->GetRecvVideoStat(1, &recv);
    }
  });
  int stopped = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (stopped < 100 && std::chrono::steady_clock::now() < until) {
    stopped += engine_->StopDecoderIndex(1) ? 1 : 0;
    std::this_thread::yield();
  }
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(stopped, 100) << "sessions were made and stopped while packets flowed";
}

}  // namespace
