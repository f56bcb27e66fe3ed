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

#include "libSpeechEngine/include/VELMEntry.h"
#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/Topo.h"
#include "libSpeechEngine/GainControlPort.h"
#include "libSpeechEngine/mix.h"
#include "libVELM/VelmNodes.h"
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

TEST(E2eRealNodes, TalkPacketsReachTheSpeakerThroughTheRealReceiveChain) {
  peer::audio::Samples speech48;
  ASSERT_EQ(peer::audio::loadSpeechCorpus(&speech48), "");
  const peer::audio::Samples speech = peer::audio::resample(speech48, 48000, kRealRate);
  constexpr int kFrames = 150;  // 3 s
  ASSERT_GE(speech.size(), static_cast<std::size_t>(kFrames * kRealFrame));
  const std::vector<std::string> packets = SpeechTalkPackets(speech, kFrames, static_cast<std::uint32_t>(kRealTalker));
  ASSERT_EQ(packets.size(), static_cast<std::size_t>(kFrames));

  platform::Settings::set("velm.audio_backend", "null");
  TopoFakes fakes;
  TopoObserver observer;
  InstallTopoFakes(&fakes, &observer);
  // The devices and the observer stay stand-ins; every node is real, the encoder's included.
  RegisterVelmNodes();

  CVELMInstance* instance = VELM_WinDLL_CreateInstanceConfigStr("", 0);
  ASSERT_NE(instance, nullptr);
  CSpeechEngine* pn = nullptr;
  instance->QueryInterface("velm_pn", reinterpret_cast<void**>(&pn));
  ASSERT_NE(pn, nullptr);
  ASSERT_EQ(pn->InitEngine(), 0);
  ASSERT_EQ(pn->SetUserID(static_cast<std::uint32_t>(kRealListener),
                          static_cast<std::uint32_t>(kRealListener >> 32)),
            0);
  ASSERT_EQ(pn->SetPreferredAudioFormat(kRealRate, 1), 0);
  ASSERT_EQ(pn->StartEngine(), 0);
  pn->EnableSpeaker(true);
  pn->OnEngineEvent(1004, 0, 0);
  pn->OnEngineEvent(1005, 0, 0);

  CTopoNode* render = fakes.render != nullptr ? dynamic_cast<CTopoNode*>(fakes.render->GetNotify())
                                              : nullptr;
  ASSERT_NE(render, nullptr);
  // Packets arrive one per 20 ms; the playout pulls one 20-ms frame per packet, as the render
  // thread would.
  std::vector<double> levels;
  for (int i = 0; i < kFrames + 25; ++i) {
    if (i < kFrames) {
      const std::string& p = packets[static_cast<std::size_t>(i)];
      std::int32_t delay = 0;
      EXPECT_EQ(pn->ReceiveNetPacket(reinterpret_cast<const std::uint8_t*>(p.data()),
                                     static_cast<int>(p.size()),
                                     static_cast<std::uint32_t>(kRealTalker),
                                     static_cast<std::uint32_t>(kRealTalker >> 32), &delay, 0),
                0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    CDatBuf* out = NewBuffer(CMix::kOutConvBytes);
    const int rc = render->PullInput(0, out, 0);
    if (rc == 0 && out->m_nLength > 0) {
      levels.push_back(Rms(reinterpret_cast<const std::int16_t*>(out->GetData()),
                           out->m_nLength / 2));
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

}  // namespace
