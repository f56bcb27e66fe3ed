// Two media engines with the real audio engine, each in its own process (the audio engine is
// one per process), exchange audio over the loopback media relay: the talker's microphone is a
// WAV file of a 440 Hz tone (the sound device layer's file backend), its media engine frames the
// encoded packets and sends them to the relay; the listener's harness hands every datagram to
// its media engine as the room engine would (UpdateRecvStatistics, then ReceiveNetData), and its
// speaker is written to a WAV file. The tone must be the strongest frequency of what was played.
// Real time, real sockets, real threads.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MediaEngine/MediaEngine/CMultiMediaEngine.h"
#include "MediaEngine/MediaEngine/MEAudioEngineEntry.h"
#include "MediaEngine/tests/support/RecordingMediaSinks.h"
#include "libSpeechEngine/include/VELMEntry.h"
#include "libVELM/VelmNodes.h"
#include "platform/ComponentRegistry.h"
#include "platform/Settings.h"
#include "tests/peer/UdpEndpoint.h"
#include "tests/peer/audio/WavFile.h"
#include "tests/peer/media/MediaRelay.h"

namespace {

constexpr std::uint64_t kToneTalker = (std::uint64_t{9} << 32) | 5001;
constexpr std::uint64_t kToneListener = (std::uint64_t{9} << 32) | 5002;
constexpr int kToneRate = 48000;  // the sound device layer's rate
constexpr double kToneHz = 440.0;

// Power of `x` at `hz` (Goertzel).
double TonePower(const std::int16_t* x, std::size_t n, double hz, int rate) {
  const double w = 2.0 * M_PI * hz / rate;
  const double c = 2.0 * std::cos(w);
  double s1 = 0;
  double s2 = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double s0 = x[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// The talker's packets leave as datagrams to the relay, with its id and a sequence number.
class ToneUdpSink : public lantrel_test::RecordingMediaSink {
 public:
  ToneUdpSink(peer::UdpEndpoint* socket, peer::UdpAddress relay) : socket_(socket), relay_(relay) {}
  int OnMESendData(const uint8_t* packet, uint32_t length, uint32_t, uint32_t) override {
    const auto seq = static_cast<std::uint16_t>(next_.fetch_add(1));
    return socket_->sendTo(relay_, peer::WrapMediaPacket({0, kToneTalker, seq}, packet, length))
               ? 1
               : 0;
  }
  std::uint32_t Sent() const { return next_.load() - 1; }

 private:
  peer::UdpEndpoint* socket_;
  peer::UdpAddress relay_;
  std::atomic<std::uint32_t> next_{1};
};

// What start-up registers for the media engine's audio: the audio engine's nodes, its entry
// points and the media engine's view of them.
CMultiMediaEngine* ToneEngine(const std::string& inFile, const std::string& outFile,
                              std::uint64_t self, IMediaEngineSink* sink) {
  platform::Settings::set("velm.audio_backend", "file");
  platform::Settings::set("velm.audio_in_file", inFile);
  platform::Settings::set("velm.audio_out_file", outFile);
  VELM_AACLIB_SDK::RegisterVelmNodes();
  VELM_AACLIB_SDK::RegisterVelmEntryPoints();
  platform::ComponentRegistry::instance().put<IMEAudioEngineEntry>(
      kMEAudioEngineEntryName, std::make_shared<MEAudioEngineEntryOverTable>());
  morvane::av::IMultiMediaEngine* e = nullptr;
  if (!::CreateMultiMediaEngine(u"", &e, 0, false, false, 0) || !e) return nullptr;
  auto* engine = static_cast<CMultiMediaEngine*>(e);
  engine->SetSink(sink);
  engine->SetSelfUin(self);
  morvane::av::MEStreamSelect select;
  select.micIndex = -1;
  select.speakerIndex = -1;
  engine->StartStream(4, &select);
  engine->StartStream(3, &select);
  return engine;
}

// Exit codes name the first check that failed.
int RunTalker(const peer::UdpAddress& relay, const std::string& dir) {
  std::vector<std::int16_t> tone(static_cast<std::size_t>(kToneRate) * 8);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<std::int16_t>(8000.0 * std::sin(2.0 * M_PI * kToneHz * i / kToneRate));
  }
  const std::string tonePath = dir + "/tone.wav";
  if (!peer::audio::writeWav(tonePath, 1, kToneRate, tone)) return 10;
  peer::UdpEndpoint socket;
  if (!socket.ok()) return 11;
  ToneUdpSink sink(&socket, relay);
  CMultiMediaEngine* engine = ToneEngine(tonePath, "", kToneTalker, &sink);
  if (!engine) return 12;
  if (!engine->IsStreamStarted(3)) return 13;
  // The room's audio parameters: category 0's format, the processing a steady tone survives
  // (noise suppression would take it for noise).
  morvane::av::MEAudioParam param;
  param.dwSampleRate = 16000;
  param.dwCodecType = 0x1006;
  param.dwChannels = 1;
  param.dwBitrate = 20000;
  param.dwDuration = 20;
  if (!engine->SetAudParam(param)) return 14;
  std::this_thread::sleep_for(std::chrono::seconds(6));
  const std::uint32_t sent = sink.Sent();
  engine->Release();
  return sent >= 100 ? 0 : 20;  // one packet per 20 ms
}

int RunListener(const peer::UdpAddress& relay, const std::string& dir) {
  const std::string outPath = dir + "/heard.wav";
  lantrel_test::RecordingMediaSink room;
  CMultiMediaEngine* engine = ToneEngine("", outPath, kToneListener, &room);
  if (!engine) return 12;
  std::atomic<int> delivered{0};
  std::atomic<bool> wrongSender{false};
  peer::UdpEndpoint socket([&](peer::UdpEndpoint&, const peer::Datagram& d) {
    peer::MediaEnvelope e;
    std::string packet;
    if (!peer::UnwrapMediaPacket(d.data, &e, &packet)) return;
    if (e.sender != kToneTalker) wrongSender = true;
    const auto* p = reinterpret_cast<const std::uint8_t*>(packet.data());
    engine->UpdateRecvStatistics(e.sender, e.sequence, p);
    if (engine->ReceiveNetData(e.videoIndex, e.sender, e.sequence, p,
                               static_cast<std::uint32_t>(packet.size()), nullptr)) {
      ++delivered;
    }
  });
  if (!socket.ok()) return 11;
  socket.sendTo(relay, "hello");  // the relay learns where to send
  std::this_thread::sleep_for(std::chrono::seconds(7));
  socket.stop();
  engine->Release();  // the speaker stops: the WAV file is complete
  if (wrongSender) return 21;
  if (delivered.load() < 100) return 22;
  peer::audio::WavData heard;
  if (!peer::audio::readWav(outPath, &heard).empty()) return 30;
  if (heard.sampleRate != kToneRate || heard.channels < 1) return 31;
  // The first channel, in one-second windows: the loudest window must have its spectral peak
  // at the tone.
  std::vector<std::int16_t> mono;
  for (std::size_t i = 0; i < heard.samples.size(); i += static_cast<std::size_t>(heard.channels)) {
    mono.push_back(heard.samples[i]);
  }
  const std::size_t window = kToneRate;
  std::size_t best = 0;
  double bestEnergy = 0;
  for (std::size_t at = 0; at + window <= mono.size(); at += window / 2) {
    double energy = 0;
    for (std::size_t i = at; i < at + window; ++i) energy += double(mono[i]) * mono[i];
    if (energy > bestEnergy) {
      bestEnergy = energy;
      best = at;
    }
  }
  const double rms = std::sqrt(bestEnergy / window);
  if (rms < 2000) return 32;  // the tone (RMS 5,657 at the microphone) was not heard
  double peakHz = 0;
  double peakPower = 0;
  for (double hz = 100; hz <= 4000; hz += 5) {
    const double power = TonePower(mono.data() + best, window, hz, kToneRate);
    if (power > peakPower) {
      peakPower = power;
      peakHz = hz;
    }
  }
  if (std::fabs(peakHz - kToneHz) > 5) return 33;
  return 0;
}

// Forks one child per role before any thread exists; the relay starts afterwards and its port
// reaches the children through a pipe each.
TEST(AudioToneE2e, TheListenerHearsTheTalkersToneThroughTheRelay) {
  char tmpl[] = "/tmp/lantrel_tone_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  int pipes[2][2];
  ASSERT_EQ(pipe(pipes[0]), 0);
  ASSERT_EQ(pipe(pipes[1]), 0);
  pid_t pids[2];
  for (int role = 0; role < 2; ++role) {
    pids[role] = fork();
    ASSERT_GE(pids[role], 0);
    if (pids[role] == 0) {
      std::uint16_t port = 0;
      if (read(pipes[role][0], &port, sizeof port) != sizeof port) _exit(2);
      const peer::UdpAddress relay{"127.0.0.1", port};
      _exit(role == 0 ? RunTalker(relay, dir) : RunListener(relay, dir));
    }
  }
  peer::MediaRelay relay;
  const std::uint16_t port = relay.port();
  // The listener first, so the relay knows it before the talker's first packet.
  ASSERT_EQ(write(pipes[1][1], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(write(pipes[0][1], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  int codes[2] = {-1, -1};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int role = 0; role < 2; ++role) {
    int status = 0;
    while (waitpid(pids[role], &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pids[role], SIGKILL);
        waitpid(pids[role], &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (WIFEXITED(status)) codes[role] = WEXITSTATUS(status);
  }
  EXPECT_EQ(codes[0], 0) << "talker";
  EXPECT_EQ(codes[1], 0) << "listener";
  EXPECT_GE(relay.counts().relayed, 100u);
  EXPECT_EQ(relay.indexOf(kToneTalker, 1), 1u);
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
