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
#include "libVELM/tests/support/TopoFakes.h"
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
int RunParty(bool sender, PartyPorts ports) {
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
  media.Attach(pn);
  fakes.netSrc->forward = true;
  // The device paths report ready (the stand-in devices do not run).
  pn->OnEngineEvent(1004, 0, 0);
  pn->OnEngineEvent(1005, 0, 0);

  int result = 0;
  if (sender) {
    // 3 s of packets, one per 20 ms, so the receiver hears them whenever it came up.
    const auto packets = peer::velm::talkStream(static_cast<std::uint32_t>(kUserA), 0, 150, 0);
    for (size_t i = 0; i < packets.size(); ++i) {
      fakes.netSink->Send(packets[i].bytes, static_cast<std::uint32_t>(i),
                          static_cast<std::uint32_t>(i * 20));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (media.SentCount() != 150) result = 20;
  } else {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int heard = 0;
    while (std::chrono::steady_clock::now() < deadline && heard < 20) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::lock_guard<std::mutex> g(fakes.mix->mu);
      heard = static_cast<int>(fakes.mix->inputPins.size());
    }
    if (heard < 20) result = 30;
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
