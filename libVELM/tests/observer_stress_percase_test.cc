// The data observer under load: its pump thread, three engine threads writing push sources and
// reading pull sources, and an application thread registering and unregistering callbacks,
// switching sources and formats, pausing and resuming the pump, and starting, fading, pausing and
// stopping the accompaniment and sound effects (whose callbacks run under the source locks),
// for 2 s. No deadlock (a
// watchdog aborts after 60 s), clean under the sanitizers, and counted: every push frame that a
// writer got accepted reaches the callback registered throughout exactly once.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "libVELM/VELMAudioPlayers.h"
#include "libVELM/VELMDataObserver.h"
#include "tests/peer/audio/WavFile.h"

using namespace VELM_AACLIB_SDK;
using StressAP = CVELMDataInterface::audio_param;

namespace {

std::atomic<int> gStressDelivered[kDataSrcCount];
std::atomic<int> gStressPulls{0};

int StressPermanent(int src, unsigned char*, int* len, StressAP*, CallbackContext*) {
  if (*len == 3840) ++gStressDelivered[src];
  return 0;
}
int StressTransient(int, unsigned char*, int*, StressAP*, CallbackContext*) { return 0; }
int StressPull(int, unsigned char* buf, int* len, StressAP* ap, CallbackContext*) {
  ++gStressPulls;
  for (int i = 0; i < 1920; ++i) reinterpret_cast<std::int16_t*>(buf)[i] = static_cast<std::int16_t>(i);
  *len = 3840;
  *ap = StressAP{48000, 2, 16};
  return 0;
}

TEST(ObserverStress, EngineAndApplicationThreads) {
  CVELMDataObserver* obs = CVELMDataObserver::CreateInstance();
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 6000 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done.load()) {
      std::fprintf(stderr, "observer stress: no progress in 60 s (deadlock?)\n");
      std::abort();
    }
  });
  for (int src : {0, 2, 4}) ASSERT_EQ(obs->RegisterDataCallback(src, &StressPermanent, nullptr), 0);
  for (int src : {1, 3}) ASSERT_EQ(obs->RegisterDataCallback(src, &StressPull, nullptr), 0);
  ASSERT_EQ(obs->StartPump(), 0);
  char dir[] = "/tmp/velm_stress_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string wav = std::string(dir) + "/tone.wav";
  ASSERT_TRUE(peer::audio::writeWav(wav, 2, 48000, std::vector<std::int16_t>(9600 * 3, 2000)));
  CVELMAudioPlayers& players = obs->Players();
  ASSERT_EQ(players.SetEffectInterfaceType(1), 0);

  std::atomic<bool> stop{false};
  std::atomic<bool> pausing{false};
  std::atomic<int> accepted[kDataSrcCount] = {};
  const StressAP engine{48000, 2, 16};
  std::vector<std::thread> threads;
  for (int src : {0, 2, 4}) {
    threads.emplace_back([&, src] {
      std::vector<std::int16_t> frame(1920, 100);
      std::vector<std::int16_t> read(1920);
      while (!stop.load()) {
        if (obs->WriteSrcRingBuf(src, frame.data(), 3840, &engine) == 0) ++accepted[src];
        // Each writer also reads a pull source as the mixers do.
        const int pull = src == 0 ? 1 : 3;
        if (obs->ReadSrcRingBuf(pull, read.data(), 3840, &engine) != 0) obs->PullMixSrc(pull);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
  }
  threads.emplace_back([&] {
    int round = 0;
    while (!stop.load()) {
      const int src = round % 5;
      obs->RegisterDataCallback(src, &StressTransient, &round);
      obs->SetAudioDataVolume(src, &StressTransient, 0.5f + static_cast<float>(round % 3));
      const StressAP fmt{round % 2 == 0 ? 16000 : 48000, 1, 16};
      obs->SetAudioDataFormat(src == 0 ? 12 : 11, &fmt);
      obs->UnregisterDataCallback(src, &StressTransient);
      switch (round % 7) {
        case 0: players.StartAccompany(wav.c_str(), round % 2 == 0, round % 3 == 0 ? -1 : 1, 40); break;
        case 1: players.PauseAccompany(); break;
        case 2: players.ResumeAccompany(); break;
        case 3: players.StopAccompany(round % 2 == 0 ? 60 : 0); break;
        case 4: players.playEffect(round % 13, wav.c_str(), round % 2 == 0, 1, 0, 1); break;
        case 5: players.setVolumeOfEffect(round % 13, 0.5); break;
        default: players.stopEffect((round - 2) % 13); break;
      }
      if (round % 50 == 0) {
        pausing.store(true);
        obs->PausePump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        obs->ResumePump();
        pausing.store(false);
      }
      ++round;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(2));
  stop.store(true);
  for (auto& t : threads) t.join();
  // Let the pump drain what the writers left, bounded.
  for (int i = 0; i < 400; ++i) {
    if (obs->GetSrcRingBufDataSize(0) == 0 && obs->GetSrcRingBufDataSize(2) == 0 &&
        obs->GetSrcRingBufDataSize(4) == 0) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  obs->StopPump();
  for (int src : {0, 2, 4}) {
    SCOPED_TRACE(src);
    EXPECT_GT(accepted[src].load(), 50);
    EXPECT_EQ(gStressDelivered[src].load(), accepted[src].load());
  }
  EXPECT_GT(gStressPulls.load(), 0);
  players.stopAllEffects();
  players.StopAccompany(0);
  std::system((std::string("rm -rf ") + dir).c_str());
  done.store(true);
  watchdog.join();
  CVELMDataObserver::DestroyInstance();
}

}  // namespace
