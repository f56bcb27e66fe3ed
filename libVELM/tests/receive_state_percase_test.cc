// The talk topology's per-user receive state over fake nodes: statistics smoothing, departures,
// the white list, the receive-quality judgement and summary, and the module report. One process
// per case: the node factories and the log callback are process-wide.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libOSCpp/SysLog.h"
#include "libStreamFramework/DatBuf.h"
#include "libVELM/FECDec.h"
#include "libVELM/PNTopo.h"
#include "libVELM/dmx.h"
#include "libVELM/tests/support/TopoFakes.h"
#include "libVELM/tests/support/VelmFakes.h"
#include "tests/peer/velm/TalkLink.h"

using namespace VELM_AACLIB_SDK;

namespace {

// Exercises the topology's bookkeeping about the users it receives, with fake nodes standing in
// for the real ones. Most tests push statistics events straight into the static event handler and
// read the result back through the public readers or the test accessors; others start the graph
// and act through a fake jitter buffer or network source. Log lines are collected in a
// process-wide list under this mutex, since the callback is a plain function with no context
// pointer. The fixture installs the fakes before it builds the topology and destroys the topology
// before it removes them.
std::mutex gRecvLinesMu;
std::vector<std::string> gRecvLines;
void RecvCapture(const char* line) {
  std::lock_guard<std::mutex> g(gRecvLinesMu);
  gRecvLines.emplace_back(line);
}
// Counts lines that contain the text, not occurrences: a match adds 1 however often the text
// appears in that line.
int RecvLogged(const std::string& text) {
  std::lock_guard<std::mutex> g(gRecvLinesMu);
  int n = 0;
  for (const auto& l : gRecvLines) n += l.find(text) != std::string::npos;
  return n;
}

class ReceiveStateTest : public ::testing::Test {
 protected:
  // The list is emptied before the callback is set, so lines of an earlier test cannot be counted
  // here.
  void SetUp() override {
    {
      std::lock_guard<std::mutex> g(gRecvLinesMu);
      gRecvLines.clear();
    }
    CVELMExtLog::SetCallback(&RecvCapture);
    velm_test::InstallTopoFakes(&fakes, &observer);
    topo = std::make_unique<CPnTopo>();
  }
  // The topology goes first, while the fake factories and the log callback are still in place for
  // whatever its destructor does.
  void TearDown() override {
    topo.reset();
    velm_test::RemoveTopoFakes();
    CVELMExtLog::SetCallback(nullptr);
  }
  // A FEC decoder statistics record for `uid` as event 3001 carries it.
  int SendFec(std::uint32_t uid, std::int32_t loss, std::int32_t burst) {
    // Word 1 holds the user id, word 7 the loss rate and word 8 the burst factor. The array lives
    // on this stack frame, so the topology has to copy what it wants to keep before the call
    // returns.
    std::int32_t words[25] = {};
    words[1] = static_cast<std::int32_t>(uid);
    words[7] = loss;
    words[8] = burst;
    FecEventRecord record;
    record.kind = 0;
    record.pointer = words;
    // The handler takes the address of a word that holds the record's address, hence the extra
    // pointer. SendJitter builds the same thing with an integer wide enough for a pointer.
    FecEventRecord* slot = &record;
    std::int32_t zero = 0;
    return CPnTopo::OnRecvStatEvent(topo.get(), 3001, &slot, &zero);
  }
  void SendJitter(std::uint32_t uid) {
    JitterStatRecord r;
    r.uin = uid;
    r.targetMs = 60;
    std::intptr_t a = reinterpret_cast<std::intptr_t>(&r);
    std::intptr_t b = 0;
    CPnTopo::OnRecvStatEvent(topo.get(), 3004, &a, &b);
  }
  void Leave(std::uint32_t uid) {
    // For a departure the word is the user id itself, not an address.
    std::intptr_t a = uid;
    std::intptr_t b = 0;
    CPnTopo::OnRecvStatEvent(topo.get(), 3002, &a, &b);
  }
  velm_test::TopoFakes fakes;
  velm_test::TopoObserver observer;
  std::unique_ptr<CPnTopo> topo;
};

TEST_F(ReceiveStateTest, LossRateAndBurstFactorAreSmoothed) {
  ASSERT_EQ(SendFec(5, 2000, 50), 0);
  EXPECT_EQ(topo->RecvUserForTesting(5, 0).fec[7], 2000);
  EXPECT_EQ(topo->RecvUserForTesting(5, 0).fec[8], 50) << "the first record is stored as it is";
  // Loss is in hundredths of a percent, so 8000 is 80 % and lies over the 75 % bound. The burst
  // factor of the same record is still used: 60 is above the stored 50.
  SendFec(5, 8000, 60);
  EXPECT_EQ(topo->RecvUserForTesting(5, 0).fec[7], 2000) << "a loss of 75 % or more is ignored";
  EXPECT_EQ(topo->RecvUserForTesting(5, 0).fec[8], 100) << "the burst factor rises to 100";
  // Both values now become the mean of old and new: (2000 + 4000) / 2 = 3000 and (100 + 60) / 2 =
  // 80.
  SendFec(5, 4000, 60);
  EXPECT_EQ(topo->RecvUserForTesting(5, 0).fec[7], 3000);
  EXPECT_EQ(topo->RecvUserForTesting(5, 0).fec[8], 80);

  // The count goes in as the room in the list, in rows of 8 words, and comes back as the number of
  // rows filled, so it must be set again before another call.
  int count = 4;
  std::int32_t list[4 * 8] = {};
  EXPECT_EQ(topo->GetRecvUserList(list, &count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(list[0], 5);
  EXPECT_EQ(list[6], 3000);
  // Switched off: readers see nothing, the records are emptied.
  topo->EnableRecvStat(0);
  count = 4;
  EXPECT_EQ(topo->GetRecvUserList(list, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(topo->RecvUserCountForTesting(), 0);
  EXPECT_FALSE(fakes.netSink->statOn);
  // No room at all is an error, unlike an empty result, which returns 0 with a count of 0.
  int zero = 0;
  EXPECT_EQ(topo->GetRecvUserList(list, &zero), -1);
}

TEST_F(ReceiveStateTest, DeparturesTrimTheListOnlyWhenItIsLong) {
  for (std::uint32_t u = 1; u <= 5; ++u) SendJitter(u);
  // User 3 is noted first; this decides who goes later.
  Leave(3);
  EXPECT_EQ(topo->RecvUserCountForTesting(), 5) << "with five records a departure is noted";
  for (std::uint32_t u = 6; u <= 12; ++u) SendJitter(u);
  ASSERT_EQ(topo->RecvUserCountForTesting(), 12);
  // One departure removes one record, 12 to 11, and it is the record of the user noted earliest.
  // User 9, whose departure triggered the trimming, stays.
  Leave(9);
  EXPECT_EQ(topo->RecvUserCountForTesting(), 11);
  EXPECT_FALSE(topo->HasRecvUserForTesting(3, 0)) << "the earliest departed user goes";
  EXPECT_TRUE(topo->HasRecvUserForTesting(9, 0));
}

// A talker who falls silent is reported gone and comes back; over a long class that happens
// again and again, and other talkers come and go: the departure notes stay one per user and
// bounded (the user records themselves are trimmed as before, once there are ten).
TEST_F(ReceiveStateTest, DepartureNotesStayOnePerUserAndBounded) {
  // Five records are too few for trimming, so the counts below come from the departure notes
  // alone.
  for (std::uint32_t u = 1; u <= 5; ++u) SendJitter(u);
  for (int i = 0; i < 1000; ++i) {
    Leave(3);
    Leave(4);
  }
  EXPECT_EQ(topo->DepartedCountForTesting(), 2);
  // These 500 users have no record. Their departures fill the notes up to the bound of 64 but
  // neither create nor remove a user record.
  for (std::uint32_t u = 1000; u < 1500; ++u) Leave(u);
  EXPECT_EQ(topo->DepartedCountForTesting(), 64);
  EXPECT_EQ(topo->RecvUserCountForTesting(), 5);
}

// Each jitter buffer's statistics record reaches the topology's receive state through the
// notifier the built graph gave it; a topology stopped hears no more.
TEST_F(ReceiveStateTest, JitterBufferReportsReachTheReceiveState) {
  ASSERT_EQ(topo->Init(), 0);
  ASSERT_EQ(topo->Start(), 0);
  for (velm_test::FakeJitter* j : fakes.jitters) ASSERT_NE(j->statNotify, nullptr);
  JitterStatRecord r;
  r.uin = 77;
  r.targetMs = 60;
  EXPECT_EQ(fakes.jitters[1]->statNotify->Notify(3004, reinterpret_cast<std::intptr_t>(&r), 0), 0);
  EXPECT_TRUE(topo->HasRecvUserForTesting(77, 0));
  ASSERT_EQ(topo->Stop(), 0);
  // A new id is needed: user 77 already has a record, which would hide whether the late report was
  // taken.
  r.uin = 78;
  EXPECT_EQ(fakes.jitters[1]->statNotify->Notify(3004, reinterpret_cast<std::intptr_t>(&r), 0), -1);
  EXPECT_FALSE(topo->HasRecvUserForTesting(78, 0));
}

TEST_F(ReceiveStateTest, WhiteListClearsTheUsersNotOnIt) {
  ASSERT_EQ(topo->Init(), 0);
  ASSERT_EQ(topo->Start(), 0);
  // Packets of two users occupy two of the six streams, so there are two candidates for clearing.
  for (std::uint32_t user : {101u, 102u}) {
    for (const auto& p : peer::velm::talkStream(user, 0, 2, 0)) fakes.netSrc->Push(p.bytes, p.uid);
  }
  // Seven entries exceed the six streams. The call still returns 0, but it logs one line and
  // clears nobody, not even user 102, who is on no entry.
  std::uint32_t lo[7] = {101, 1, 2, 3, 4, 5, 6};
  // User ids are passed as separate low and high halves; all high halves are zero here.
  std::uint32_t hi[7] = {};
  EXPECT_EQ(topo->WhiteListClearAudioRecvState(lo, hi, 7), 0);
  EXPECT_EQ(RecvLogged("WhiteListClearAudioRecvState, nListNum: 7 > nStrmCnt: 6"), 1);
  EXPECT_TRUE(fakes.netSrc->eos.empty());
  // With a count of 1 just the first entry, 101, is on the list, so 102 is cleared.
  EXPECT_EQ(topo->WhiteListClearAudioRecvState(lo, hi, 1), 0);
  EXPECT_EQ(fakes.netSrc->eos, std::vector<std::uint64_t>{102});
  fakes.netSrc->eos.clear();
  // An empty list protects nobody: both users are cleared.
  EXPECT_EQ(topo->WhiteListClearAudioRecvState(lo, hi, 0), 0);
  EXPECT_EQ(fakes.netSrc->eos, (std::vector<std::uint64_t>{101, 102}));
  fakes.netSrc->eos.clear();
  // The by-name method clears every active channel's user too.
  EXPECT_EQ(topo->ClearAudioRecvState(), 0);
  EXPECT_EQ(fakes.netSrc->eos, (std::vector<std::uint64_t>{101, 102}));
  EXPECT_EQ(topo->Stop(), 0);
  fakes.netSrc->eos.clear();
  EXPECT_EQ(topo->ClearAudioRecvState(), 0);
  EXPECT_TRUE(fakes.netSrc->eos.empty()) << "only while started";
}

struct PassInput {
  int miss;
  int concealed;
};

TEST_F(ReceiveStateTest, QualityPassesAndTheirSummary) {
  velm_test::FakeJitter* j = fakes.jitters[0];
  // Sets the complete quality record under the fake's lock and then runs one judgement pass, so no
  // value carries over from the pass before. The user id is 2 in the high half and 42 in the low
  // half.
  auto pass = [&](PassInput in) {
    {
      std::lock_guard<std::mutex> g(j->qualityMu);
      j->quality.uid = (std::uint64_t{2} << 32) | 42;
      j->quality.missCount = in.miss;
      j->quality.concealed = in.concealed;
      j->quality.peak = 1000;
      j->quality.recvBitRate = 20000;
      j->quality.sampleRate = 16000;
    }
    topo->QualityPass();
  };
  // Miss count 30 counts as 10: bad. Two passes at 8: warning, then bad.
  pass({30, 0});
  pass({0, 8});
  pass({0, 8});
  // Sixteen clean passes, i from 3 to 18, bring the total to 19, one short of a summary.
  for (int i = 3; i < 19; ++i) pass({0, 0});
  std::uint8_t summary[360] = {};
  // Starts at -1 so that the expected 0 proves the call wrote it.
  int count = -1;
  topo->GetQualityReport(summary, &count);
  EXPECT_EQ(count, 0) << "no summary before 20 passes";
  pass({0, 0});
  topo->GetQualityReport(summary, &count);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(summary[9], 2) << "two bad passes of 20";
  EXPECT_EQ(summary[10], 1) << "one warning pass of 20";
  std::uint32_t v = 0;
  // The summary is a plain byte array, so the 32-bit fields are copied out rather than read
  // through a cast pointer. The user id comes as its low half at offset 20 and its high half at
  // 24.
  std::memcpy(&v, summary + 12, 4);
  EXPECT_EQ(v, 1000u);
  std::memcpy(&v, summary + 20, 4);
  EXPECT_EQ(v, 42u);
  std::memcpy(&v, summary + 24, 4);
  EXPECT_EQ(v, 2u);
  std::memcpy(&v, summary + 28, 4);
  EXPECT_EQ(v, 20000u);
  std::memcpy(&v, summary + 32, 4);
  EXPECT_EQ(v, 16000u);
  EXPECT_EQ(topo->QualityListCountForTesting(), 0) << "the list starts over";
}

TEST_F(ReceiveStateTest, ModuleReportBits) {
  // Each fake gets a small value so that its place in the report words can be told from the shift
  // in the expected value.
  fakes.prep->q1 = 0x1;
  fakes.prep->q2 = 0x2;
  fakes.enc->errorFlags = 0x1;
  fakes.enc->status = 0x5;
  fakes.netSrc->errorFlags = 0x1;
  fakes.netSink->errorFlags = 0x1;
  fakes.mix->errorBits = 0x1;
  fakes.aec->status = 0x3;
  fakes.decoders[0]->errorFlags = 0x1;
  fakes.decoders[0]->status = 0x1;
  // The report hands out a pointer to words the test does not own and must not free.
  const std::uint32_t* words = nullptr;
  EXPECT_EQ(topo->GetModuleReport(&words), 0);
  ASSERT_NE(words, nullptr);
  // Shifts bind tighter than the bitwise or, so the sum of these terms is 0x48800201; the next
  // word comes to 0x0A030205.
  EXPECT_EQ(words[1], 0x1u | 0x2u << 8 | 0x1u << 23 | 0x1u << 27 | 0x1u << 30);
  EXPECT_EQ(words[2], (0x1u << 9 | 0x5u) | 0x3u << 16 | 0x1u << 25 | 0x1u << 27);
  // The low bits of W2 collect; its upper bits follow the nodes.
  fakes.aec->status = 0;
  // Status 5 followed by 2 reads as 7 in the low bits, because earlier bits are kept. The echo
  // canceller's bits, from bit 16 on, drop back to 0 with its status.
  fakes.enc->status = 0x2;
  topo->GetModuleReport(&words);
  EXPECT_EQ(words[2] & 0x7FFF, 0x1u << 9 | 0x7u);
  EXPECT_EQ(words[2] >> 16 & 0x1FF, 0u);
}

TEST_F(ReceiveStateTest, FecStatisticsReaders) {
  std::int32_t words[25] = {};
  words[1] = 8;
  words[9] = 90;
  words[14] = 1;
  words[15] = 4;
  // The record points at the array, so the changes to the array below alter what the second event
  // delivers; user 8's values must have been copied by then.
  FecEventRecord record{0, words};
  FecEventRecord* slot = &record;
  std::int32_t zero = 0;
  CPnTopo::OnRecvStatEvent(topo.get(), 3001, &slot, &zero);
  words[1] = 9;
  words[14] = 1;
  words[15] = 6;
  CPnTopo::OnRecvStatEvent(topo.get(), 3001, &slot, &zero);
  std::int32_t list[9 * 4] = {};
  int n = 4;
  std::uint32_t percent = 77;
  EXPECT_EQ(topo->GetRsFecStatList(list, &n, &percent), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(list[2], 90);
  // The percentage is taken over both users together: words 14 add up to 1 + 1 = 2, words 15 to 4
  // + 6 = 10.
  EXPECT_EQ(percent, 20u) << "2 broken of 10 groups";
  std::int32_t one[9] = {};
  n = 2;
  EXPECT_EQ(topo->GetRsFecStatByUid(9, 0, one, &n), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(one[8], 6);
  // An unknown user is no error: the call returns 0 and sets the count to 0.
  n = 2;
  EXPECT_EQ(topo->GetRsFecStatByUid(10, 0, one, &n), 0);
  EXPECT_EQ(n, 0);
  int count = -1;
  EXPECT_EQ(topo->GetRecvUserCount(nullptr), -1);
  EXPECT_EQ(topo->GetRecvUserCount(&count), 0);
  EXPECT_EQ(count, 2);
}

TEST_F(ReceiveStateTest, SendTimeInTheExtensionAreaGivesTheDelay) {
  // Layout 3 with an extension area of 24 bytes (length bytes 15 + 9), then one payload.
  const std::string area = std::string("\x10\x01\x00\x01", 4) +
                           std::string("\x30\x04\x00\x00\x00\x02\x00\x00\x00\x2A", 10) +
                           std::string("\x30\x06\x00\x00\x00\x00\x00\x00\x12\x34", 10);
  // The area's second item holds the user id, high half 2 and low half 42; its third holds the
  // send time 0x1234.
  const std::string packet = std::string("\x00\x03\x80\xFF\x13", 5) + area + "abc";
  struct Case {
    std::uint32_t flags;
    std::int64_t recvTime;
    int expectedDelay;  // -1: no record
  } cases[] = {{0x800, 0x1234 + 120, 120}, {0x0, 0x1234 + 120, -1}, {0x800, 0x1000, -1}};
  // The delay is receive time minus send time, here 120. Without flag 0x800 no record is made, nor
  // when the receive time 0x1000 lies before the send time 0x1234. The event itself returns 0 in
  // each case.
  for (const Case& c : cases) {
    // Switching off empties the records, so a record from the case before cannot satisfy this one.
    topo->EnableRecvStat(0);
    topo->EnableRecvStat(1);
    CDatBuf* buffer = velm_test::PacketBuffer(packet);
    buffer->m_uFlags |= c.flags;
    buffer->m_llRecvTime = c.recvTime;
    std::intptr_t a = reinterpret_cast<std::intptr_t>(buffer);
    std::intptr_t b = 0;
    EXPECT_EQ(CPnTopo::OnRecvStatEvent(topo.get(), 3003, &a, &b), 0);
    buffer->Release();
    if (c.expectedDelay < 0) {
      EXPECT_FALSE(topo->HasRecvUserForTesting(42, 2));
    } else {
      EXPECT_EQ(topo->RecvUserForTesting(42, 2).delay, c.expectedDelay);
    }
  }
}

}  // namespace
