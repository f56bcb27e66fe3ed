// The engine with its real nodes (as start-up registers them) on the receive path: Opus talk
// packets of recorded speech enter through the engine's receive call, cross the network source's
// thread, the demultiplexer, the FEC decoder, the depacketiser, the jitter buffer and the decoder
// node, and the mixer hands speech to the playout pull. Only the sound devices and the data
// observer are the test's stand-ins.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "libSpeechEngine/GainControlPort.h"
#include "libSpeechEngine/include/VELMEntry.h"
#include "libSpeechEngine/mix.h"
#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/Topo.h"
#include "libVELM/NetSrc.h"
#include "libVELM/PNTopo.h"
#include "libVELM/VelmNodes.h"
#include "libVELM/engine.h"
#include "libVELM/tests/support/SpeechTalk.h"
#include "libVELM/tests/support/TopoFakes.h"
#include "libVELM/tests/support/VelmFakes.h"
#include "platform/Settings.h"
#include "tests/peer/audio/Corpus.h"

using namespace VELM_AACLIB_SDK;
using namespace velm_test;

namespace {

constexpr std::uint64_t kRealTalker = (std::uint64_t{7} << 32) | 3003;
constexpr std::uint64_t kRealListener = (std::uint64_t{7} << 32) | 4004;
constexpr int kRealRate = 16000;
constexpr int kRealFrame = kRealRate / 50;

double Rms(const std::int16_t* s, int n) {
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += static_cast<double>(s[i]) * s[i];
  return n > 0 ? std::sqrt(sum / n) : 0.0;
}

// The engine as the listener at the corpus rate, started with its speaker on and its devices
// ready: the devices and the observer stay stand-ins (`fakes`, `observer`); every node is real,
// the encoder's included.
void StartRealNodesEngine(TopoFakes* fakes, TopoObserver* observer, CVELMInstance** instance,
                          CSpeechEngine** pn) {
  platform::Settings::set("velm.audio_backend", "null");
  InstallTopoFakes(fakes, observer);
  RegisterVelmNodes();
  *instance = VELM_WinDLL_CreateInstanceConfigStr("", 0);
  ASSERT_NE(*instance, nullptr);
  (*instance)->QueryInterface("velm_pn", reinterpret_cast<void**>(pn));
  ASSERT_NE(*pn, nullptr);
  ASSERT_EQ((*pn)->InitEngine(), 0);
  ASSERT_EQ((*pn)->SetUserID(static_cast<std::uint32_t>(kRealListener),
                             static_cast<std::uint32_t>(kRealListener >> 32)),
            0);
  ASSERT_EQ((*pn)->SetPreferredAudioFormat(kRealRate, 1), 0);
  ASSERT_EQ((*pn)->StartEngine(), 0);
  (*pn)->EnableSpeaker(true);
  (*pn)->OnEngineEvent(1004, 0, 0);
  (*pn)->OnEngineEvent(1005, 0, 0);
}

TEST(E2eRealNodes, TalkPacketsReachTheSpeakerThroughTheRealReceiveChain) {
  peer::audio::Samples speech48;
  ASSERT_EQ(peer::audio::loadSpeechCorpus(&speech48), "");
  const peer::audio::Samples speech = peer::audio::resample(speech48, 48000, kRealRate);
  constexpr int kFrames = 150;  // 3 s
  ASSERT_GE(speech.size(), static_cast<std::size_t>(kFrames * kRealFrame));
  const std::vector<std::string> packets =
      SpeechTalkPackets(speech, kFrames, static_cast<std::uint32_t>(kRealTalker));
  ASSERT_EQ(packets.size(), static_cast<std::size_t>(kFrames));

  TopoFakes fakes;
  TopoObserver observer;
  CVELMInstance* instance = nullptr;
  CSpeechEngine* pn = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartRealNodesEngine(&fakes, &observer, &instance, &pn));

  CTopoNode* render =
      fakes.render != nullptr ? dynamic_cast<CTopoNode*>(fakes.render->GetNotify()) : nullptr;
  ASSERT_NE(render, nullptr);
  // Packets arrive one per 20 ms; the playout pulls one 20-ms frame per packet, as the render
  // thread would.
  std::vector<double> levels;
  for (int i = 0; i < kFrames + 25; ++i) {
    if (i < kFrames) {
      const std::string& p = packets[static_cast<std::size_t>(i)];
      std::int32_t delay = 0;
      EXPECT_EQ(
          pn->ReceiveNetPacket(reinterpret_cast<const std::uint8_t*>(p.data()),
                               static_cast<int>(p.size()), static_cast<std::uint32_t>(kRealTalker),
                               static_cast<std::uint32_t>(kRealTalker >> 32), &delay, 0),
          0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    CDatBuf* out = NewBuffer(CMix::kOutConvBytes);
    const int rc = render->PullInput(0, out, 0);
    if (rc == 0 && out->m_nLength > 0) {
      levels.push_back(
          Rms(reinterpret_cast<const std::int16_t*>(out->GetData()), out->m_nLength / 2));
    }
    out->Release();
  }
  const auto loud = std::count_if(levels.begin(), levels.end(), [](double r) { return r > 100; });
  // About half of the 3 s is speech above the pauses.
  EXPECT_GE(loud, 50) << "speech frames at the speaker out of " << levels.size() << " pulled";

  pn->StopEngine();
  pn->UninitEngine();
  VELM_WinDLL_DestroyInstance(instance);
  RemoveTopoFakes();
  SetGainControlFactory(nullptr);
  CMix::SetFingerprintFactory(nullptr);
}

// Blocks of the network source's receive pool that exist (in use or idle on its free list):
// each is a 100-kB receive block.
int NetSrcBlocks(CTopoNode* node) {
  const CTopoNode::Pin& pin = node->OutputPinForTesting(0);
  return pin.blkAlloc != nullptr ? pin.blkAlloc->GetPool()->RefCountForTesting() - 1 : -1;
}

// A class's audio as the student's engine meets it when nobody pulls the speaker: talkers send
// for longer than the jitter buffers hold (400 packets), one in ten lost, then leave and others
// come. Every packet crosses the network source's 100-kB receive block; what the chain keeps for
// later must not hold those blocks, or the source's pool grows by one per queued packet.
TEST(E2eRealNodes, QueuedTalkPacketsDoNotHoldTheNetworkSourcesReceiveBlocks) {
  peer::audio::Samples speech48;
  ASSERT_EQ(peer::audio::loadSpeechCorpus(&speech48), "");
  peer::audio::Samples speech = peer::audio::resample(speech48, 48000, kRealRate);
  constexpr int kFrames = 600;  // 12 s, more than a jitter buffer queues
  while (speech.size() < static_cast<std::size_t>(kFrames * kRealFrame)) {
    speech.insert(speech.end(), speech.begin(), speech.begin() + kRealFrame * 50);
  }

  TopoFakes fakes;
  TopoObserver observer;
  CVELMInstance* instance = nullptr;
  CSpeechEngine* pn = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartRealNodesEngine(&fakes, &observer, &instance, &pn));

  auto* engine = dynamic_cast<CEngine*>(pn);
  ASSERT_NE(engine, nullptr);
  auto* netSrc = dynamic_cast<CNetSrc*>(engine->TopoForTesting()->NetSrc()->Node());
  ASSERT_NE(netSrc, nullptr);
  auto* netSrcNode = dynamic_cast<CTopoNode*>(netSrc->GetNotify());
  ASSERT_NE(netSrcNode, nullptr);

  // Each packet is handed on by the source's thread before the next one comes, as packets 20 ms
  // apart are, so the source's own queue never holds more than one.
  std::int64_t handed = netSrc->GetReceiveCount();
  auto handedOn = [&] {
    ++handed;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (netSrc->GetReceiveCount() < handed && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    ASSERT_EQ(netSrc->GetReceiveCount(), handed);
  };
  auto receive = [&](const std::string& p, std::uint64_t uid) {
    std::int32_t delay = 0;
    ASSERT_EQ(pn->ReceiveNetPacket(reinterpret_cast<const std::uint8_t*>(p.data()),
                                   static_cast<int>(p.size()), static_cast<std::uint32_t>(uid),
                                   static_cast<std::uint32_t>(uid >> 32), &delay, 0),
              0);
    handedOn();
  };

  int most = 0;
  for (int talker = 0; talker < 4; ++talker) {
    const std::uint64_t uid = kRealTalker + static_cast<std::uint64_t>(talker);
    const std::vector<std::string> packets = SpeechTalkPackets(
        speech, talker == 0 ? kFrames : kFrames / 3, static_cast<std::uint32_t>(uid));
    ASSERT_FALSE(packets.empty());
    for (std::size_t i = 0; i < packets.size(); ++i) {
      if (i % 10 == 9) continue;
      receive(packets[i], uid);
      if (HasFatalFailure()) return;
    }
    most = std::max(most, NetSrcBlocks(netSrcNode));
    ASSERT_EQ(
        pn->ReceiveEOS(static_cast<std::uint32_t>(uid), static_cast<std::uint32_t>(uid >> 32)), 0);
    handedOn();
    if (HasFatalFailure()) return;
  }
  most = std::max(most, NetSrcBlocks(netSrcNode));
  // Packets in flight between the source and the jitter buffers, not one per queued packet.
  EXPECT_LE(most, 8) << "100-kB receive blocks alive after " << handed
                     << " packets from four talkers";

  pn->StopEngine();
  pn->UninitEngine();
  VELM_WinDLL_DestroyInstance(instance);
  RemoveTopoFakes();
  SetGainControlFactory(nullptr);
  CMix::SetFingerprintFactory(nullptr);
}

}  // namespace
