// The per-user demultiplexer on the manual engine clock: channel binding, the reset buffer,
// eviction of the least recently heard user, end of stream and silence, returning users and the
// transport's user id.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/StrmCtx.h"
#include "libVELM/VELMEngineStat.h"
#include "libVELM/dmx.h"
#include "libVELM/tests/support/VelmFakes.h"
#include "platform/Clock.h"
#include "tests/peer/velm/TalkCodec.h"
#include "tests/peer/velm/TalkLink.h"

using namespace VELM_AACLIB_SDK;
using velm_test::RecordingSink;

namespace {

class DmxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Clock::setProcessClockForTesting(&clock_);
    CVELMEngineStat::GetInstance()->Reset();
    ctx_.m_pEventSink = &sink_;
    dmx_.AttachContext(&ctx_);
    dmx_.SetEventTarget(&listener_);
    dmx_.SetChannelCount(6);
    dmx_.StartParser();
  }
  void TearDown() override { platform::Clock::setProcessClockForTesting(nullptr); }

  // Packet buffer timestamps as the network source stamps them: wall-clock ms mod 2^32 x 10000.
  std::int64_t Now() const {
    return static_cast<std::int64_t>(static_cast<std::uint32_t>(clock_.wallMs())) * 10000;
  }
  int Push(const std::string& bytes, std::uint64_t transportUid = 0) {
    CDatBuf* in = velm_test::PacketBuffer(bytes, transportUid, Now());
    const int rc = dmx_.ProcessInput(0, in);
    in->Release();
    return rc;
  }
  int Talk(std::uint32_t uid, std::uint64_t transportUid = 0) {
    return Push(peer::velm::talkStream(uid, seq_++, 1, 0)[0].bytes, transportUid);
  }
  // Flags of what channel `pin` gives: 'E' for the reset buffer, 'P' for a packet.
  std::string Out(int pin) {
    auto out = velm_test::CollectAll(dmx_, pin);
    std::string s;
    for (CDatBuf* b : out) s += (b->m_uFlags & DATBUF_FLAG_EOS) ? 'E' : 'P';
    velm_test::ReleaseAll(&out);
    return s;
  }

  platform::ManualClock clock_;
  CStrmCtx ctx_;
  RecordingSink sink_;
  RecordingSink listener_;
  CDmx dmx_;
  std::uint16_t seq_ = 1;
};

TEST_F(DmxTest, AlternatingUsersKeepTheirChannels) {
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(Talk(101), SP_ENG_INPUT_DONE);
    EXPECT_EQ(dmx_.CurrentOutput(), 0);
    EXPECT_EQ(Out(0), round == 0 ? "EP" : "P") << "first output of a channel resets its chain";
    clock_.advanceMs(20);
    ASSERT_EQ(Talk(202), SP_ENG_INPUT_DONE);
    EXPECT_EQ(dmx_.CurrentOutput(), 1);
    EXPECT_EQ(Out(1), round == 0 ? "EP" : "P");
    clock_.advanceMs(20);
  }
  const std::vector<RecordingSink::Event> entered = {{3000, 101, 1}, {3000, 202, 1}};
  EXPECT_EQ(sink_.events, entered);
  EXPECT_TRUE(CVELMEngineStat::GetInstance()->IsDecChannelActive(1));
  EXPECT_EQ(CVELMEngineStat::GetInstance()->GetDecChannelUin(1), 202u);
  // A second packet before the first was taken replaces it.
  Talk(101);
  Talk(101);
  EXPECT_EQ(Out(0), "P");
}

TEST_F(DmxTest, SeventhUserWaitsForTheLeastRecentlyHeard) {
  for (std::uint32_t u = 1; u <= 6; ++u) {
    Talk(u);
    clock_.advanceMs(10);
  }
  sink_.events.clear();
  EXPECT_EQ(Talk(7), SP_ENG_INPUT_DONE);
  EXPECT_EQ(dmx_.CurrentOutput(), -1) << "refused while all six spoke within 1 s";
  EXPECT_TRUE(sink_.events.empty());
  // Users 2 to 6 keep talking; user 1 has been silent for more than a second.
  for (int step = 0; step < 10; ++step) {
    clock_.advanceMs(100);
    for (std::uint32_t u = 2; u <= 6; ++u) Talk(u);
  }
  for (int pin = 0; pin < 6; ++pin) Out(pin);
  sink_.events.clear();
  ASSERT_EQ(Talk(7), SP_ENG_INPUT_DONE);
  EXPECT_EQ(dmx_.CurrentOutput(), 0);
  const std::vector<RecordingSink::Event> swap = {{3000, 1, 0}, {3000, 7, 1}};
  EXPECT_EQ(sink_.events, swap);
  const std::vector<RecordingSink::Event> left = {{3002, 1, 0}};
  EXPECT_EQ(listener_.events, left);
  EXPECT_EQ(Out(0), "EP");
  EXPECT_EQ(dmx_.Channels()[0].uid, 7u);
}

TEST_F(DmxTest, EndOfStreamSilenceAndReturningUsers) {
  // End of stream of a user without a channel: dropped, nothing changes.
  Talk(1);
  const auto before = dmx_.Channels();
  EXPECT_EQ(Push(peer::velm::endOfStream(3, 99u, 5u)), SP_ENG_INPUT_DROPPED);
  EXPECT_EQ(dmx_.Channels()[0].uid, before[0].uid);
  EXPECT_EQ(dmx_.Channels()[0].state, 1);
  EXPECT_EQ(dmx_.Channels()[1].state, 0);
  Talk(2);
  Out(0);
  Out(1);
  // User 1 ends its stream (no target jitter): taken back 200 ms after its last packet.
  EXPECT_EQ(Push(peer::velm::endOfStream(3, 1u, 5u)), SP_ENG_INPUT_DONE);
  EXPECT_EQ(dmx_.CurrentOutput(), -1);
  EXPECT_EQ(dmx_.Channels()[0].eosDelayMs, 4800);
  clock_.advanceMs(200);
  dmx_.ProcessInput(0, nullptr);
  EXPECT_EQ(dmx_.Channels()[0].state, 1) << "200 ms is not yet more than 200 ms";
  clock_.advanceMs(1);
  dmx_.ProcessInput(0, nullptr);
  EXPECT_EQ(dmx_.Channels()[0].state, 2);
  EXPECT_EQ(listener_.events, (std::vector<RecordingSink::Event>{{3002, 1, 0}}));
  // A new user takes a free channel; the returning user gets its ended one back.
  Talk(3);
  EXPECT_EQ(dmx_.CurrentOutput(), 2);
  Talk(1);
  EXPECT_EQ(dmx_.CurrentOutput(), 0);
  EXPECT_EQ(Out(0), "EP");
  // With a target jitter of 100 ms the channel lasts 300 ms after the end of stream.
  CVELMEngineStat::GetInstance()->onReportTargetJitterMs(3, 100);
  Push(peer::velm::endOfStream(3, 3u, 5u));
  EXPECT_EQ(dmx_.Channels()[2].eosDelayMs, 4700);
  clock_.advanceMs(300);
  dmx_.ProcessInput(0, nullptr);
  EXPECT_EQ(dmx_.Channels()[2].state, 1);
  clock_.advanceMs(1);
  dmx_.ProcessInput(0, nullptr);
  EXPECT_EQ(dmx_.Channels()[2].state, 2);
  // Five seconds of silence without an end of stream also end a channel.
  clock_.advanceMs(5001);
  dmx_.ProcessInput(0, nullptr);
  EXPECT_EQ(dmx_.Channels()[0].state, 2);
  EXPECT_EQ(dmx_.Channels()[1].state, 2);
}

TEST_F(DmxTest, TheTransportUserIdRoutes) {
  const std::uint64_t transport = (5ull << 32) | 0x77;
  Talk(0x42, transport);
  EXPECT_EQ(dmx_.CurrentOutput(), 0);
  Talk(0x43, transport);
  EXPECT_EQ(dmx_.CurrentOutput(), 0) << "another header uid, same transport uid";
  Talk(0x42);
  EXPECT_EQ(dmx_.CurrentOutput(), 1) << "the header uid alone is another user";
  EXPECT_EQ(dmx_.Channels()[0].uid, transport);
  EXPECT_EQ(sink_.events.front(), (RecordingSink::Event{3000, 0x77, 1}));
  // An echo of one talker's packets under another transport id binds a channel of its own.
  auto trace = peer::velm::talkStream(0x42, 900, 3, 0);
  for (const auto& p : peer::velm::echoUnderAnotherUid(trace, 0x88)) Push(p.bytes, p.uid);
  EXPECT_EQ(dmx_.CurrentOutput(), 2);
  // Unparsable bytes are dropped.
  EXPECT_EQ(Push(std::string("\x00\x09\x00", 3)), SP_ENG_INPUT_DROPPED);
}

TEST_F(DmxTest, ScriptedTraces) {
  // Seven talkers in turn: the seventh is refused for as long as the other six keep talking.
  int refused = 0;
  for (const auto& p : peer::velm::sevenUserReplay(0, 30)) {
    clock_.advanceMs(p.dueMs % 20 == 0 ? 20 : 0);
    Push(p.bytes, p.uid);
    if (p.uid == 1007) refused += dmx_.CurrentOutput() == -1;
  }
  EXPECT_EQ(refused, 30);
  // End of stream, then silence: the channel comes back 200 ms after the last packet.
  dmx_.StartParser();
  for (const auto& p : peer::velm::eosThenSilence(55, 0)) Push(p.bytes, p.uid);
  EXPECT_EQ(dmx_.Channels()[0].state, 1);
  clock_.advanceMs(201);
  dmx_.ProcessInput(0, nullptr);
  EXPECT_EQ(dmx_.Channels()[0].state, 2);
  // A very late packet and a restart at sequence 0 stay on the talker's channel.
  dmx_.StartParser();
  for (const auto& p : peer::velm::lateAndRestart(66, 0)) {
    Push(p.bytes, p.uid);
    EXPECT_EQ(dmx_.CurrentOutput(), 0);
  }
}

}  // namespace
