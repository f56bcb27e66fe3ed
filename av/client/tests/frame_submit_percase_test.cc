// Local frames through the room towards the encoder: the checks, the ten-second summary per
// source (also fed by two capture threads at once) and the copy handed to the video logic (its
// double reads every byte: ASan sees a short or freed block).

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/SorelLog.h"
#include "av/client/room_multi/AVRoomMultiImpl.h"
#include "av/client/tests/support/EngineLogLines.h"
#include "av/client/tests/support/RoomFixture.h"
#include "platform/ComponentRegistry.h"

namespace {

using avclient_test::RoomFixture;
using morvane::av::VideoFrame;

class FrameSubmit : public RoomFixture {
 protected:
  void SetUp() override {
    platform::ComponentRegistry::instance().put<morvane::av::AVEngineLogWriter>(
        morvane::av::kAVEngineLogWriterName, log_);
    RoomFixture::SetUp();
    morvane::av::OpenIdManager* ids = nullptr;
    ASSERT_TRUE(morvane::av::OpenIdManager::GetInstance(&ids));
    ids->AddIdList({{424242, "student"}});
    ids->Release();
    ASSERT_EQ(Enter(Param()), "enter 0");
    room_ = ctx_->GetRoomMultiForTesting();
    main_->advanceMs(1000);  // the tick counter is past its origin
  }
  void TearDown() override {
    RoomFixture::TearDown();
    platform::ComponentRegistry::instance().remove(morvane::av::kAVEngineLogWriterName);
  }
  // A frame over its own heap block of `bytes` (freed by the test after the call).
  bool Send(std::uint32_t w, std::uint32_t h, std::int32_t format, std::int32_t src,
            const std::string& id = "student", std::int64_t bytes = -1) {
    const std::uint32_t size =
        bytes >= 0 ? static_cast<std::uint32_t>(bytes) : w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[size == 0 ? 1 : size]());
    VideoFrame f;
    f.identifier = id;
    f.desc.color_format = format;
    f.desc.width = w;
    f.desc.height = h;
    f.desc.src_type = src;
    f.desc.rotate = 90;
    f.data_size = size;
    f.data = block.get();
    f.timestamp = 0x1'0000'0007ULL;
    return room_->SendFrameToEnc(f);
  }
  std::vector<std::string> Summaries() {
    std::vector<std::string> out;
    for (const std::string& l : log_->Take())
      if (l.rfind("AVENCODE in 10 secs.", 0) == 0) out.push_back(l);
    return out;
  }

  std::shared_ptr<avclient_test::EngineLogLines> log_ =
      std::make_shared<avclient_test::EngineLogLines>();
  morvane::av::AVRoomMultiImpl* room_ = nullptr;
};

TEST_F(FrameSubmit, TenCameraFramesOverTenSecondsGiveOneSummary) {
  for (int i = 0; i < 9; ++i) {
    EXPECT_TRUE(Send(640, 480, 0, 1));
    EXPECT_FALSE(Send(640, 480, 0, i % 2 == 0 ? 0 : 4));  // refused and not counted
    main_->advanceMs(1111);
  }
  EXPECT_TRUE(Summaries().empty());
  main_->advanceMs(10000 - 9 * 1111);
  EXPECT_TRUE(Send(640, 480, 0, 1));
  EXPECT_EQ(Summaries(),
            std::vector<std::string>{
                "AVENCODE in 10 secs. local video. id = student, tiny_id = 424242, "
                "cnt = 10, average_width = 640, average_height = 480, src_type = 1. ."});
  EXPECT_EQ(engine_.log->Starting("encode ").back(), "encode 2 640x480 src 1 marks 0");
  EXPECT_EQ(engine_.sessions->last->video->sentFrames.load(), 10);
}

TEST_F(FrameSubmit, SourcesAndUnknownIdentifiersInTheSummary) {
  EXPECT_TRUE(Send(320, 240, 0, 2));       // screen
  EXPECT_TRUE(Send(640, 480, 0, 1, "?"));  // unknown: tiny id 0
  EXPECT_TRUE(Send(642, 482, 0, 1, "?"));
  main_->advanceMs(10000);
  EXPECT_TRUE(Send(640, 480, 0, 1));
  EXPECT_EQ(Summaries(), std::vector<std::string>{
                             "AVENCODE in 10 secs. local video. id = student, tiny_id = 424242, "
                             "cnt = 1, average_width = 320, average_height = 240, src_type = 2. "
                             "id = ?, tiny_id = 0, cnt = 2, average_width = 641, average_height = "
                             "481, src_type = 1. id = student, tiny_id = 424242, cnt = 1, "
                             "average_width = 640, average_height = 480, src_type = 1. ."});
  // A source silent in the next period is left out.
  main_->advanceMs(10000);
  EXPECT_TRUE(Send(640, 480, 0, 1));
  EXPECT_EQ(Summaries(),
            std::vector<std::string>{
                "AVENCODE in 10 secs. local video. id = student, tiny_id = 424242, "
                "cnt = 1, average_width = 640, average_height = 480, src_type = 1. ."});
}

// The camera's reader thread and the screen share's queue feed the counts at once while the
// periods turn over: every frame is counted in exactly one summary line, and sources join the
// table while the other thread walks it (ASan sees a walk over a table that moved).
TEST_F(FrameSubmit, TwoCaptureThreadsCountEveryFrameOnce) {
  constexpr int kSourcesPerThread = 40;
  constexpr int kFramesPerSource = 50;
  constexpr int kFrames = kSourcesPerThread * kFramesPerSource;  // per thread
  constexpr int kPeriod = 100;  // frames of both threads between two turns of the tick counter
  constexpr int kRounds = 3;    // each with sources of its own, so the table grows in each
  {
    morvane::av::OpenIdManager* ids = nullptr;
    ASSERT_TRUE(morvane::av::OpenIdManager::GetInstance(&ids));
    std::vector<morvane::av::IdPair> list;
    for (int i = 0; i < kRounds * 2 * kSourcesPerThread; ++i)
      list.emplace_back(5000 + i, "u" + std::to_string(i));
    ids->AddIdList(list);
    ids->Release();
  }
  for (int round = 0; round < kRounds; ++round) {
    // Each frame takes a ticket; a thread waits while its ticket is beyond what the main thread
    // has let through, so a period holds at most a few sources of each thread (the summary line
    // is cut at 1023 characters).
    std::atomic<int> tickets{0};
    std::atomic<int> sent{0};
    std::atomic<int> allowed{kPeriod};
    std::atomic<bool> go{false};
    auto feed = [&](std::int32_t srcType, int firstSource) {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kFrames; ++i) {
        const int ticket = tickets.fetch_add(1);
        while (ticket >= allowed.load()) std::this_thread::yield();
        EXPECT_TRUE(
            Send(16, 16, 0, srcType, "u" + std::to_string(firstSource + i / kFramesPerSource)));
        sent.fetch_add(1);
      }
    };
    std::thread camera(feed, 1, round * 2 * kSourcesPerThread);
    std::thread screen(feed, 3, round * 2 * kSourcesPerThread + kSourcesPerThread);
    go.store(true);
    // The tick counter turns half-way through each allowance, while both threads still send.
    while (sent.load() < 2 * kFrames) {
      if (sent.load() >= allowed.load() - kPeriod / 2) {
        main_->advanceMs(10000);
        allowed.fetch_add(kPeriod);
      } else {
        std::this_thread::yield();
      }
    }
    camera.join();
    screen.join();
  }
  main_->advanceMs(10000);
  EXPECT_TRUE(Send(16, 16, 0, 1));

  const std::regex count("cnt = ([0-9]+),");
  long counted = 0;
  int lines = 0;
  for (const std::string& line : Summaries()) {
    ++lines;
    ASSERT_LT(line.size(), 1000u) << "a period held more sources than the test allows";
    for (std::sregex_iterator it(line.begin(), line.end(), count), end; it != end; ++it)
      counted += std::stol((*it)[1].str());
  }
  EXPECT_EQ(counted, kRounds * 2 * kFrames + 1);
  EXPECT_GT(lines, kRounds * 2 * kFrames / kPeriod / 2);
}

TEST_F(FrameSubmit, ChecksAndFormats) {
  EXPECT_FALSE(Send(640, 480, 1, 1));
  EXPECT_EQ(log_->Count("ERROR. frame->desc.color_format != COLOR_FORMAT_I420."), 1);
  EXPECT_TRUE(Send(640, 480, 3, 3));
  EXPECT_EQ(engine_.log->Starting("encode ").back(), "encode 9 640x480 src 3 marks 0");
  EXPECT_FALSE(Send(640, 480, 0, 4));
  EXPECT_EQ(log_->Count("SendFrameToEnc Failed. src_type = 4."), 1);
  EXPECT_FALSE(Send(640, 480, 0, 1, "student", 0));  // no data
  // Fewer bytes than the picture holds never reach the encoder (odd sizes round up).
  EXPECT_FALSE(Send(5, 3, 0, 1, "student", 5 * 3 + 2 * 3 * 2 - 1));
  EXPECT_TRUE(Send(5, 3, 0, 1, "student", 5 * 3 + 2 * 3 * 2));
  EXPECT_EQ(engine_.sessions->last->video->sentFrames.load(), 2);
  // The video logic's refusal is passed on (the block is freed all the same).
  engine_.sessions->last->video->encodeAnswer = false;
  EXPECT_FALSE(Send(640, 480, 0, 1));
  EXPECT_EQ(log_->Count("SendFrameToEnc Failed. ret == false."), 1);
}

TEST_F(FrameSubmit, WithoutASessionNothingIsCounted) {
  ctx_->ExitRoom();
  Settle();
  morvane::av::AVRoomMultiInfoImpl* info =
      new morvane::av::AVRoomMultiInfoImpl(morvane::av::AVContext::EnterParam{});
  auto* bare = new morvane::av::AVRoomMultiImpl(info, nullptr, nullptr, nullptr, nullptr);
  VideoFrame f;
  std::uint8_t byte = 0;
  f.desc.src_type = 1;
  f.data = &byte;
  f.data_size = 1;
  EXPECT_FALSE(bare->SendFrameToEnc(f));
  EXPECT_EQ(log_->Count("ERROR. session == null"), 1);
  bare->Release();
  info->Release();
}

}  // namespace
