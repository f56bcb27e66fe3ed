// The network emulation inside a room network processor, against the loopback room server:
// pattern and random drops, the throttle, the delay with its due-time pass, the dynamic
// schedule, the rules file's acceptance and the setting that gates it. The process clock is
// manual; one process per case (the clock, the documents folder and the settings).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "av/engine/Include/AVGEnvParam.h"
#include "av/engine/Include/ICoreCsProcessor.h"
#include "av/engine/NetEmulation/NetEmulation.h"
#include "av/engine/RoomLogic/Network/PacketCoder.h"
#include "av/engine/RoomLogic/Network/PacketRecords.h"
#include "av/engine/RoomLogic/Network/multi_room_network_impl.h"
#include "av/engine/tests/support/LogCapture.h"
#include "av/engine/tests/support/TestFamilies.h"
#include "avbase/arch/xpnet.h"
#include "avbase/tests/support/TestMainThread.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "tests/peer/room/RoomServer.h"

namespace {

using namespace morvane::av;
using avbase_test::TestMainThread;
using peer::room::RoomServer;

// The SDK environment, the room record and the loopback server's target all use this pair, so both
// ends agree on the user and the room.
constexpr std::uint64_t kEmuUin = 0x0000000100000077ull;
constexpr std::uint32_t kEmuRoom = 0x00C0FFEE;

// Fixed injury of a rules file; `dir` is the direction, `extraRoot` more root children.
std::string Rules(int type, const std::string& injury, int dir = 0, bool change = true,
                  const std::string& steps = "") {
  std::string xml = "<config><injury_type>" + std::to_string(type) + "</injury_type>" +
                    "<injury_direction>" + std::to_string(dir) + "</injury_direction>" +
                    "<const_injury>" + injury + "</const_injury>";
  // Leaving the element out differs from writing it empty: a type 1 file without change_injury is
  // rejected, while one with an empty element is accepted.
  if (change) xml += "<change_injury>" + steps + "</change_injury>";
  return xml + "</config>";
}

// Drop is a percentage, delay is in milliseconds and a throttle of 8 passes 1024 bytes a second.
// The positions go in as raw text, which lets a case write "x" where a number is expected.
std::string Injury(int drop, int delay, int jitter, int throttle, int interval,
                   const std::string& positions) {
  return "<random_drop>" + std::to_string(drop) + "</random_drop><delay>" + std::to_string(delay) +
         "</delay><jitter>" + std::to_string(jitter) + "</jitter><throttle>" +
         std::to_string(throttle) + "</throttle><continuous_drop><interval_num>" +
         std::to_string(interval) + "</interval_num><drop_num>" + positions +
         "</drop_num></continuous_drop>";
}

// Stands in for the room logic above the processor: it passes the 0xF3 pushes to the handler that
// acknowledges them and keeps a copy of each stream payload. The mutex lets the test read the list
// while packets are being delivered.
class EmuSink final : public IAVGCsSink {
 public:
  void OnCsStateChanged(std::uint32_t, std::uint32_t) override {}
  void OnRecvScPush(tagScPushPacketRecv* push) override {
    // Barrier depends on this path: without a handler the push is ignored and no acknowledgement
    // goes back to the server.
    if (handler != nullptr && push->wSubCmd == Sc0xF3_0xF4::kPush) handler->ProcessScPush(push);
  }
  void OnRecvScPBPush(tagPBCmdPacket*) override {}
  void OnRecvStream(tagStreamPacket* packet, std::uint32_t, void*) override {
    std::lock_guard<std::mutex> lock(mu);
    streams.emplace_back(reinterpret_cast<const char*>(packet->bufPayload.m_pData),
                         packet->bufPayload.m_uLength);
  }
  void OnOCRequest(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                   std::uint32_t) override {}
  void OnConnectFail(std::uint32_t, std::uint32_t, const tagCsAddress&) override {}
  void OnStreamTimeOut(std::uint64_t, std::uint8_t) override {}
  void OnRecvCustomData(const std::uint64_t*) override {}
  size_t Count() {
    std::lock_guard<std::mutex> lock(mu);
    return streams.size();
  }
  std::vector<std::string> Streams() {
    std::lock_guard<std::mutex> lock(mu);
    return streams;
  }

  // Borrowed from the fixture, which owns the reference; null until Open sets it.
  Sc0xF3_0xF4::CScPushHandler* handler = nullptr;
  std::mutex mu;
  std::vector<std::string> streams;
};

// Each case writes a rules file, calls Open to build and connect a processor, sends numbered
// packets and compares what reached the server. The clock moves only when a case advances it, so
// due times can be checked to the millisecond. The injury-change case skips the file and the
// processor and drives the emulation directly.
class NetEmulationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/lantrel-netemu-XXXXXX";
    home_ = mkdtemp(tmpl);
    setenv("LANTREL_HOME", home_.c_str(), 1);
    std::filesystem::create_directories(platform::Paths::dataDir());
    // The emulation is gated by this setting, so it is on by default here; only the acceptance
    // case turns it off.
    platform::Settings::set("avengine.net_emulation", "true");
    tmt_ = &TestMainThread::get();
    AVGAPI_SetSDKEnv(kEmuUin, 7, 0x01020304, xp::strutf16(), 1);
    room_ = new tagRoomInfo;
    room_->dwRoomID = kEmuRoom;
    room_->dwRoomInstance = 1;
    sink_ = new EmuSink;
    server_->setTarget(kEmuUin, kEmuRoom);
  }
  void TearDown() override {
    if (handler_ != nullptr) handler_->Release();
    if (processor_ != nullptr) processor_->Release();
    // The processor may still be letting go of the sink on another thread, so the loop runs until
    // the fixture holds the last reference.
    tmt_->runUntil([&] { return sink_->GetRefCountForTesting() == 1; });
    sink_->Release();
    room_->Release();
    platform::Settings::clearOverrides();
    std::error_code ec;
    // The error_code overload keeps a failed clean-up from throwing out of TearDown.
    std::filesystem::remove_all(home_, ec);
  }

  void WriteRules(const std::string& xml) {
    // The temporary stream is closed at the end of this statement, so the whole file is on disk
    // before Open creates the processor that uses it.
    std::ofstream(platform::Paths::dataDir() + "/injury_config.xml") << xml;
  }
  void Open() {
    tagCsServerEntry entry;
    entry.dwIP = xpnet_inet_addr("127.0.0.1");
    entry.wPort = server_->tcpPort();
    entry.cTCP = 1;
    ASSERT_TRUE(multi::room::CreateNetworkImpl(room_, entry, sink_, &processor_));
    handler_ = new Sc0xF3_0xF4::CScPushHandler;
    handler_->SetCsProcessor(processor_);
    // Set before Connect, so that the first push to arrive already finds its handler.
    sink_->handler = handler_;
    ASSERT_TRUE(processor_->Connect());
    ASSERT_TRUE(tmt_->runUntil([&] { return processor_->GetCsState() == 2; }));
    ASSERT_TRUE(server_->waitForTcpClient());
  }
  void SendNumbered(int n) {
    const std::string payload = "pkt" + std::to_string(n);
    ASSERT_TRUE(processor_->SendStream(reinterpret_cast<const std::uint8_t*>(payload.data()),
                                       static_cast<std::uint32_t>(payload.size()), nullptr, 0));
  }
  // Everything the client sent before the push's acknowledgement has reached the server.
  void Barrier() {
    // Counted before the push goes out, so acknowledgements of earlier barriers do not satisfy the
    // wait. Packets the emulation still holds are not flushed by this, which is what lets the
    // delay case assert that nothing has left yet.
    const size_t acks = server_->acks().size();
    server_->sendPush(Sc0xF3_0xF4::kPush, std::string(4, '\0'));
    ASSERT_TRUE(server_->waitForAcks(acks + 1));
  }
  // Due time of the next queued packet, 0 when the queue is empty.
  std::uint64_t EmulationDue() {
    return static_cast<multi::room::NetworkImpl*>(processor_)->GetEmulationDueForTesting();
  }
  // Due time for which the release pass has been armed. It can lag behind EmulationDue, because
  // queueing and arming are separate steps on the network thread.
  std::uint64_t ArmedDue() {
    return static_cast<multi::room::NetworkImpl*>(processor_)->GetEmulationArmedDueForTesting();
  }

  std::string home_;
  TestMainThread* tmt_ = nullptr;
  avengine_test::LogCapture log_;
  std::unique_ptr<RoomServer> server_ = std::make_unique<RoomServer>();
  tagRoomInfo* room_ = nullptr;
  EmuSink* sink_ = nullptr;
  ICoreCsProcessor* processor_ = nullptr;
  Sc0xF3_0xF4::CScPushHandler* handler_ = nullptr;
};

std::vector<std::string> Numbered(const std::vector<int>& ns) {
  std::vector<std::string> out;
  for (int n : ns) out.push_back("pkt" + std::to_string(n));
  return out;
}

// With an interval of 5 and positions "2,5", the second and fifth packet of each run of five are
// dropped, counting from 1. Of 16 packets that removes 2, 5, 7, 10, 12 and 15; packet 16 opens the
// fourth run and passes.
TEST_F(NetEmulationTest, PatternDropOnSend) {
  WriteRules(Rules(1, Injury(0, 0, 0, 0, 5, "2,5")));
  Open();
  EXPECT_EQ(log_.Count("INFO. NetEmulation FixInjury Enable."), 1);
  for (int i = 1; i <= 16; ++i) SendNumbered(i);
  Barrier();
  EXPECT_EQ(server_->streams(), Numbered({1, 3, 4, 6, 8, 9, 11, 13, 14, 16}));
}

TEST_F(NetEmulationTest, RandomDropAboveHundredDropsEverythingButNotCommands) {
  WriteRules(Rules(1, Injury(150, 0, 0, 0, 0, "")));
  Open();
  for (int i = 1; i <= 10; ++i) SendNumbered(i);
  Barrier();  // the push's acknowledgement goes straight to the channel
  EXPECT_TRUE(server_->streams().empty());
}

TEST_F(NetEmulationTest, ThrottleEightPassesKibibytePerSecond) {
  WriteRules(Rules(1, Injury(0, 0, 0, 8, 0, "")));
  Open();
  // The throttle counts framed bytes.
  const std::string payload(100, 'x');
  // A coder for the same room encodes one sample packet to learn its size on the wire, framing
  // included.
  CPacketCoder coder(room_);
  CBIBuffer probe;
  ASSERT_TRUE(coder.EncodeStream(1, reinterpret_cast<const std::uint8_t*>(payload.data()),
                                 static_cast<std::uint32_t>(payload.size()), &probe));
  const size_t frame = probe.GetSize();
  // Twice the rate offered for 10 s.
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(processor_->SendStream(reinterpret_cast<const std::uint8_t*>(payload.data()),
                                       static_cast<std::uint32_t>(payload.size()), nullptr, 0));
    // 200 packets 50 ms apart cover 10 s, with 2000 payload bytes offered per second against the
    // 1024 let through.
    tmt_->advanceMs(50);
  }
  const size_t most = 10 * 1024 / frame;
  // Allows two frames less than the full budget. Were a frame 120 bytes, 10240 bytes would give at
  // most 85 packets and at least 83.
  const size_t least = (10 * 1024 - 2 * frame) / frame;
  ASSERT_TRUE(server_->waitForStreams(least));
  // Lets any surplus packets arrive before counting; otherwise the upper bound could be checked
  // too early.
  Barrier();
  EXPECT_GE(server_->streams().size(), least);
  EXPECT_LE(server_->streams().size(), most);
}

TEST_F(NetEmulationTest, DelayReleasesEachPacketOnTimeAlsoTheLastOne) {
  WriteRules(Rules(1, Injury(0, 100, 0, 0, 0, "")));
  Open();
  // Packet 1 is queued at 0 ms and due at 100; packet 2 is queued at 30 ms and due at 130. The
  // clock then stops at 99, 100, 129 and 130, one step either side of each due time.
  SendNumbered(1);
  tmt_->advanceMs(30);
  SendNumbered(2);
  tmt_->advanceMs(69);  // 99 ms after the first: nothing yet
  Barrier();
  EXPECT_TRUE(server_->streams().empty());
  tmt_->advanceMs(1);
  ASSERT_TRUE(server_->waitForStreams(1));
  tmt_->advanceMs(29);
  Barrier();
  EXPECT_EQ(server_->streams(), Numbered({1}));
  // No packet follows the second one: its own due time releases it.
  tmt_->advanceMs(1);
  ASSERT_TRUE(server_->waitForStreams(2));
  EXPECT_EQ(server_->streams(), Numbered({1, 2}));
  // Zero shows that the queue is empty after the last release.
  EXPECT_EQ(EmulationDue(), 0u);
}

TEST_F(NetEmulationTest, DelayOnReceiveReleasesALonePacket) {
  WriteRules(Rules(1, Injury(0, 100, 0, 0, 0, ""), /*dir=*/1));
  Open();
  const std::string payload{'a', 'u', 'd', 'i', 1, 0, 'x', 'y'};
  server_->sendStream(0x99, kEmuRoom, payload);
  // Queued on the network thread, and the pass that releases it armed there (the clock may not
  // move in between: the timer counts its wait from when it is armed).
  ASSERT_TRUE(tmt_->runUntil([&] {
    const std::uint64_t due = EmulationDue();
    return due != 0 && ArmedDue() == due;
  }));
  tmt_->advanceMs(99);  // still queued, nothing delivered
  EXPECT_NE(EmulationDue(), 0u);
  EXPECT_EQ(sink_->Count(), 0u);
  tmt_->advanceMs(1);
  // Delivery to the sink follows the clock step asynchronously, so the loop runs until the packet
  // shows up instead of checking at once.
  ASSERT_TRUE(tmt_->runUntil([&] { return sink_->Count() == 1; }));
  EXPECT_EQ(sink_->Streams().at(0), payload);
}

// The emulation on its own, as the processor drives it: what the delegate got, in order.
class Collect final : public INetEmulationDelegate {
 public:
  // The delegate owns the block it is given: it copies the bytes, then frees them. Blocks
  // therefore have to come from malloc, as Block makes them.
  void NetEmulation_SendFrame(std::uint8_t* bytes, std::uint32_t len) override {
    got.emplace_back(reinterpret_cast<const char*>(bytes), len);
    std::free(bytes);
  }
  // Both directions end in the same list, so the order of arrival is kept across them.
  void NetEmulation_RecvFrame(std::uint8_t* bytes, std::uint32_t len) override {
    NetEmulation_SendFrame(bytes, len);
  }
  std::vector<std::string> got;
};

std::uint8_t* Block(const std::string& text) {
  auto* p = static_cast<std::uint8_t*>(std::malloc(text.size()));
  std::memcpy(p, text.data(), text.size());
  return p;
}

TEST_F(NetEmulationTest, InjuryChangeKeepsTheQueuedPacketsAndTheirTimes) {
  CNetEmulation emulation;
  Collect collect;
  emulation.SetDelegate(&collect);
  tagInjury delay;
  delay.dwDelay = 100;
  emulation.SetInjury(delay);
  // Queued at 0 ms with a due time of 100 ms, which the injury change below must not alter.
  emulation.Send(Block("pkt1"), 4);
  // Without delay now: a new packet leaves at once, the held one at its own due time, and
  // once the queue is empty packets leave in the order they came.
  emulation.SetInjury(tagInjury{});
  emulation.Send(Block("pkt2"), 4);
  EXPECT_EQ(collect.got, Numbered({2}));
  tmt_->advanceMs(99);
  emulation.Send(Block("pkt3"), 4);
  EXPECT_EQ(collect.got, Numbered({2, 3}));
  tmt_->advanceMs(1);
  // At 100 ms packet 1 is due, and it has to leave ahead of packet 4, which is only now handed in.
  emulation.Send(Block("pkt4"), 4);
  emulation.Send(Block("pkt5"), 4);
  EXPECT_EQ(collect.got, Numbered({2, 3, 1, 4, 5}));
  EXPECT_EQ(emulation.NextDueTick(), 0u);
  // Under the throttle, what the bucket lets through leaves in the same pass.
  tagInjury throttle;
  // At 1024 bytes a second, 100 ms is worth about 102 bytes and 10 ms about 10, so both four-byte
  // packets below fit without waiting.
  throttle.dwThrottle = 8;
  emulation.SetInjury(throttle);
  tmt_->advanceMs(100);
  emulation.Send(Block("pkt6"), 4);
  tmt_->advanceMs(10);
  emulation.Send(Block("pkt7"), 4);
  EXPECT_EQ(collect.got, Numbered({2, 3, 1, 4, 5, 6, 7}));
  // Locals are destroyed in reverse order, so collect goes before emulation; clearing the delegate
  // keeps emulation from holding a pointer to it.
  emulation.SetDelegate(nullptr);
}

TEST_F(NetEmulationTest, DynamicScheduleStepsAndRestarts) {
  // Step times are in seconds and add up: step 0 runs for 1.5 s with every packet dropped, step 1
  // for 2 s with none, and the schedule starts over after 3.5 s.
  const std::string steps = "<injury_step><time>1.5</time>" + Injury(100, 0, 0, 0, 0, "") +
                            "</injury_step><injury_step><time>2</time>" +
                            Injury(0, 0, 0, 0, 0, "") + "</injury_step>";
  WriteRules(Rules(2, Injury(0, 0, 0, 0, 0, ""), 0, true, steps));
  Open();
  EXPECT_EQ(log_.Count("INFO. NetEmulation DynamicInjury Enable."), 1);
  // Offsets from the first packet; step 0 drops everything, step 1 nothing.
  const struct {
    int at;
    int n;
  } sends[] = {{0, 1}, {1500, 2}, {1501, 3}, {3500, 4}, {3501, 5}, {5001, 6}, {5002, 7}};
  int now = 0;
  // A step includes its last millisecond: packet 2 at 1500 is still dropped, and packet 4 at 3500
  // still passes. Packet 5 at 3501 starts a new round, counted from its own time, so packet 6 at
  // 5001 is again exactly 1500 in and dropped, while packet 7 at 5002 passes.
  for (const auto& s : sends) {
    tmt_->advanceMs(s.at - now);
    now = s.at;
    SendNumbered(s.n);
  }
  Barrier();
  EXPECT_EQ(server_->streams(), Numbered({3, 4, 7}));
}

TEST_F(NetEmulationTest, RulesAcceptanceAndTheSetting) {
  // Every row asks for a drop of 100 percent where its XML is complete, so four packets arriving
  // means the rules were rejected, switched off or do not touch sending. The row with an empty
  // result uses the same file as the one before it, which shows that the setting alone made the
  // difference.
  const struct {
    const char* name;
    std::string xml;
    bool setting;
    std::vector<int> expect;  // of packets 1..4
  } cases[] = {
      {"type 1 without change_injury is rejected",
       Rules(1, Injury(100, 0, 0, 0, 0, ""), 0, false),
       true,
       {1, 2, 3, 4}},
      {"type 3 passes in order", Rules(3, Injury(100, 0, 0, 0, 0, "")), true, {1, 2, 3, 4}},
      {"a missing drop_num rejects",
       "<c><injury_type>1</injury_type><const_injury><random_drop>100</random_drop><delay>0"
       "</delay><jitter>0</jitter><throttle>0</throttle><continuous_drop><interval_num>0"
       "</interval_num></continuous_drop></const_injury><change_injury/></c>",
       true,
       {1, 2, 3, 4}},
      {"a value that is not a number rejects",
       Rules(1, Injury(100, 0, 0, 0, 0, "x")),
       true,
       {1, 2, 3, 4}},
      {"not XML", "<config><injury_type>1", true, {1, 2, 3, 4}},
      {"setting off ignores the file", Rules(1, Injury(100, 0, 0, 0, 0, "")), false, {1, 2, 3, 4}},
      {"the same file applies with the setting on",
       Rules(1, Injury(100, 0, 0, 0, 0, "")),
       true,
       {}},
      {"receive direction leaves sending alone",
       Rules(1, Injury(100, 0, 0, 0, 0, ""), 1),
       true,
       {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteRules(c.xml);
    // Set together with the file before Open, since each row's new processor has to start from
    // that row's setting and rules.
    platform::Settings::set("avengine.net_emulation", c.setting ? "true" : "false");
    Open();
    for (int i = 1; i <= 4; ++i) SendNumbered(i);
    // Receive-direction rules hold back the push: its acknowledgement never comes.
    if (c.xml.find("<injury_direction>1") == std::string::npos) {
      Barrier();
    } else {
      // No barrier is possible here, so the wait is for the number of packets expected instead.
      ASSERT_TRUE(server_->waitForStreams(c.expect.size()));
    }
    EXPECT_EQ(server_->streams(), Numbered(c.expect));
    handler_->Release();
    // Cleared after the release so that TearDown does not release the same object again after the
    // last row.
    handler_ = nullptr;
    processor_->Release();
    processor_ = nullptr;
    // The old processor must have let go of the sink before the next row connects a new one to it.
    tmt_->runUntil([&] { return sink_->GetRefCountForTesting() == 1; });
    // A fresh server starts with empty stream and acknowledgement lists, so packets of one row are
    // not counted in the next. It needs the target set again.
    server_ = std::make_unique<RoomServer>();
    server_->setTarget(kEmuUin, kEmuRoom);
  }
}

}  // namespace
