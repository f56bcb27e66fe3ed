// Two engines in two processes, each behind the fake media engine on loopback UDP, brought up in
// the media engine's category-0 order through the entry points. Until the audio nodes join the
// topology the nodes are the test's stand-ins: the sender's packets are talk packets handed to
// its network sink, and the receiver's network source passes what arrives to the demultiplexer,
// the FEC decoder and the depacketiser on to its mixer. What crosses: the media framing, the
// relay envelope with the sender's id, the engine's packet gate, the receiver's talker event,
// and a clean teardown in both processes.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "libSpeechEngine/include/VELMEntry.h"
#include "libVELM/tests/support/MediaLoop.h"
#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/Topo.h"
#include "libVELM/tests/support/TopoFakes.h"
#include "libVELM/tests/support/VelmFakes.h"
#include "platform/Settings.h"
#include "tests/peer/velm/TalkLink.h"

using namespace VELM_AACLIB_SDK;
using namespace velm_test;

namespace {

constexpr std::uint64_t kUserA = (std::uint64_t{7} << 32) | 1001;
constexpr std::uint64_t kUserB = (std::uint64_t{7} << 32) | 2002;

int E2eTaskCount() {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

// Exit codes name the first check that failed.
struct PartyOptions {
  bool fec = false;   // the sender's FEC encoder protects groups of 3 with 2 repairs
  bool loss = false;  // one talk packet in ten is lost, never two in a group
  int expectHeard = 150;  // mixer inputs: every talk frame (the channel resets come on top)
};

int RunParty(bool sender, PartyPorts ports, PartyOptions options = {}) {
  platform::Settings::set("velm.audio_backend", "null");
  TopoFakes fakes;
  TopoObserver observer;
  InstallTopoFakes(&fakes, &observer);
  FakeMediaEngine media(sender ? kUserA : kUserB, ports.own);
  if (!media.ok()) return 10;
  media.SetPeer(ports.peer);
  const int threadsBefore = E2eTaskCount();

  CVELMInstance* instance = VELM_WinDLL_CreateInstanceConfigStr("", 0);
  if (instance == nullptr) return 11;
  CSpeechEngine* pn = nullptr;
  instance->QueryInterface("velm_pn", reinterpret_cast<void**>(&pn));
  if (pn == nullptr) return 12;
  const std::uint64_t own = sender ? kUserA : kUserB;
  CSpeakerControl* spk = nullptr;
  CMicControl* mic = nullptr;
  if (pn->InitEngine() != 0 ||
      pn->SetUserID(static_cast<std::uint32_t>(own), static_cast<std::uint32_t>(own >> 32)) != 0 ||
      pn->SetPreferredAudioFormat(16000, 1) != 0 || pn->SetBitRate(20000, false) != 0 ||
      pn->SetCodec(0x1006, false) != 0 || pn->SetPacketSpan(20) != 0 ||
      pn->SetNetworkSink(&media) != 0 || pn->SetSpeechNotify(&media) != 0 ||
      pn->GetSpeakerControl(&spk) != 0 || pn->GetMicControl(&mic) != 0 ||
      pn->StartEngine() != 0 || pn->EnableRecvStat(1) != 0) {
    return 13;
  }
  pn->EnableMic(true);
  pn->EnableSpeaker(true);
  if (options.fec && pn->SetRsFecParam(3, 2, false) != 0) return 14;
  if (options.loss) media.SetTalkLoss([](int count) { return count % 10 == 5; });
  media.Attach(pn);
  fakes.netSrc->forward = true;
  fakes.netSink->forward = true;
  // The device paths report ready (the stand-in devices do not run).
  pn->OnEngineEvent(1004, 0, 0);
  pn->OnEngineEvent(1005, 0, 0);

  int result = 0;
  if (sender) {
    // 3 s of packets, one per 20 ms, so the receiver hears them whenever it came up.
    // The receiver comes up meanwhile. Talk packets enter the FEC encoder as the packetiser
    // hands them on.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const auto packets = peer::velm::talkStream(static_cast<std::uint32_t>(kUserA), 0, 150, 0);
    CTopoNode* netSink = dynamic_cast<CTopoNode*>(fakes.netSink->GetNotify());
    CTopoNode* fecEnc = netSink != nullptr ? netSink->InputPinForTesting(0).peer : nullptr;
    if (fecEnc == nullptr) return 21;
    for (size_t i = 0; i < packets.size(); ++i) {
      CDatBuf* buffer = PacketBuffer(packets[i].bytes);
      buffer->m_llMediaTime = static_cast<std::int64_t>(i);  // the packetiser's sequence number
      fecEnc->Deliver(0, buffer);
      buffer->Release();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const int expected = options.fec ? 150 + 100 : 150;  // 50 groups with 2 repairs each
    if (media.SentCount() != expected) result = 20;
  } else {
    // Wait for every datagram the sender hands over (150 talk packets, and 100 repairs with
    // FEC), then let the chain settle.
    const int datagrams = (options.fec ? 250 : 150) - (options.loss ? 15 : 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline && media.ReceivedCount() < datagrams) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int heard = 0;
    {
      std::lock_guard<std::mutex> g(fakes.mix->mu);
      heard = static_cast<int>(fakes.mix->inputPins.size());
    }
    if (heard < options.expectHeard) result = 30;
    if (options.fec) {
      // The receiver's FEC readers see the sender's groups.
      std::int32_t list[9 * 4] = {};
      int n = 4;
      std::uint32_t broken = 0;
      if (pn->GetRsFecStatList(list, &n, &broken) != 0 || n < 1) result = 33;
      // With losses the repairs were used (repair-use rate), and no group stayed broken.
      if (result == 0 && options.loss && (list[3] <= 0 || list[7] != 0)) result = 34;
    }
    const auto events = media.Events();
    bool entered = false;
    for (const auto& e : events) {
      if (e == FakeMediaEngine::Event{1, static_cast<int>(static_cast<std::uint32_t>(kUserA)), 1}) {
        entered = true;
      }
    }
    if (result == 0 && !entered) result = 31;
    if (result == 0 && (events.size() < 2 || events[0].event != 7 || events[1].event != 6)) {
      result = 32;
    }
  }
  // The media engine's teardown.
  media.Attach(nullptr);
  pn->Reserved27();
  pn->StopEngine();
  pn->SetNetworkSink(nullptr);
  pn->SetSpeechNotify(nullptr);
  pn->UninitEngine();
  VELM_WinDLL_DestroyInstance(instance);
  if (result == 0 && E2eTaskCount() != threadsBefore) result = 40;
  RemoveTopoFakes();
  return result;
}

TEST(E2eTwoParty, PacketsCrossBetweenTwoEngineProcesses) {
  const std::vector<int> codes = RunTwoParties([](PartyPorts p) { return RunParty(true, p); },
                                               [](PartyPorts p) { return RunParty(false, p); });
  EXPECT_EQ(codes[0], 0) << "sender";
  EXPECT_EQ(codes[1], 0) << "receiver";
}

// With Reed-Solomon groups of 3 and 2 repairs the repair packets cross too (250 datagrams), and
// every talk frame still reaches the receiver's mixer; its FEC readers list the sender.
TEST(E2eTwoParty, TalkFramesCrossWithReedSolomonRepairs) {
  PartyOptions options;
  options.fec = true;
  options.expectHeard = 150;
  const std::vector<int> codes =
      RunTwoParties([options](PartyPorts p) { return RunParty(true, p, options); },
                    [options](PartyPorts p) { return RunParty(false, p, options); });
  EXPECT_EQ(codes[0], 0) << "sender";
  EXPECT_EQ(codes[1], 0) << "receiver";
}

// One talk packet in ten lost: the receiver's FEC decoder rebuilds each from the repairs and
// every talk frame still reaches its mixer.
TEST(E2eTwoParty, LostTalkPacketsAreRebuiltFromRepairs) {
  PartyOptions options;
  options.fec = true;
  options.loss = true;
  const std::vector<int> codes =
      RunTwoParties([options](PartyPorts p) { return RunParty(true, p, options); },
                    [options](PartyPorts p) { return RunParty(false, p, options); });
  EXPECT_EQ(codes[0], 0) << "sender";
  EXPECT_EQ(codes[1], 0) << "receiver";
}

TEST(E2eTwoParty, MediaEngineFraming) {
  FakeMediaEngine a(kUserA);
  FakeMediaEngine b(kUserB);
  ASSERT_TRUE(a.ok() && b.ok());
  a.SetPeer(b.port());
  const std::string big(2043, 'x');
  EXPECT_EQ(a.SendAudioPacket(reinterpret_cast<const std::uint8_t*>(big.data()), 2043, 0, 0), -1);
  EXPECT_EQ(a.RefusedCount(), 1) << "2043 + 6 exceeds 2048";
  EXPECT_EQ(a.SendAudioPacket(reinterpret_cast<const std::uint8_t*>(big.data()), 2042, 0, 0), 0);
  a.SetRoomChannel(false);
  EXPECT_EQ(a.SendAudioPacket(reinterpret_cast<const std::uint8_t*>(big.data()), 10, 0, 0), -1);
  EXPECT_EQ(a.Notify(7, 0, 0), -1) << "no room channel";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (b.ReceivedCount() < 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(b.ReceivedCount(), 1);
}

}  // namespace
