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

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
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
#include "platform/tests/support/RaceLane.h"
#include "tests/peer/UdpEndpoint.h"
#include "tests/peer/audio/ToneLevels.h"
#include "tests/peer/audio/WavFile.h"
#include "tests/peer/media/MediaRelay.h"

namespace {

constexpr std::uint64_t kToneTalker = (std::uint64_t{9} << 32) | 5001;
constexpr std::uint64_t kToneListener = (std::uint64_t{9} << 32) | 5002;
constexpr int kToneRate = 48000;  // the sound device layer's rate
constexpr double kToneHz = 440.0;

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
  // How many packets 7 s bring depends on both engines keeping real time: judged outside the
  // race lane only.
  if (platform_test::kRealTimeJudged && delivered.load() < 100) return 22;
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
    const double power = peer::audio::TonePower(mono.data() + best, window, hz, kToneRate);
    if (power > peakPower) {
      peakPower = power;
      peakHz = hz;
    }
  }
  if (std::fabs(peakHz - kToneHz) > 5) return 33;
  return 0;
}

// ---- The room engine's audio operations on one real engine, in this test's own process. ----

using DataParam = VELM_AACLIB_SDK::CVELMDataInterface::audio_param;
using DataContext = VELM_AACLIB_SDK::CallbackContext;

// The play-mix function's tone: its frequency names the phase the test is in, so the speaker's
// file tells the phases apart whatever the playout latency.
struct PlayMixTone {
  std::atomic<double> hz{440.0};
  double phase = 0;  // the pump's thread only
};

int PlayMixToneFn(int, unsigned char* buf, int* len, DataParam* ap, DataContext* ctx) {
  auto* tone = static_cast<PlayMixTone*>(ctx->userData);
  constexpr int kSamples = kToneRate / 50;  // 20 ms mono
  auto* out = reinterpret_cast<std::int16_t*>(buf);
  const double step = 2.0 * M_PI * tone->hz.load() / kToneRate;
  for (int i = 0; i < kSamples; ++i) {
    out[i] = static_cast<std::int16_t>(8000.0 * std::sin(tone->phase));
    tone->phase = std::fmod(tone->phase + step, 2.0 * M_PI);
  }
  *len = kSamples * 2;
  ap->sampleRate = kToneRate;
  ap->channels = 1;
  ap->bits = 16;
  return 0;
}

// The first channel of a WAV file.
std::vector<std::int16_t> FirstChannel(const peer::audio::WavData& wav) {
  std::vector<std::int16_t> mono;
  for (std::size_t i = 0; i < wav.samples.size(); i += static_cast<std::size_t>(wav.channels)) {
    mono.push_back(wav.samples[i]);
  }
  return mono;
}

// A source's gain (linear and as a volume level) and the play volume scale what the speaker
// plays: a function on the play-mix source (3) plays a tone whose frequency names the phase,
// and each phase's level in the speaker's file is compared with the first phase's.
TEST(AudioToneE2e, DataGainsAndPlayVolumeScaleWhatTheSpeakerPlays) {
  char tmpl[] = "/tmp/lantrel_gain_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string outPath = dir + "/speaker.wav";
  lantrel_test::RecordingMediaSink room;
  CMultiMediaEngine* engine = ToneEngine("", outPath, kToneListener, &room);
  ASSERT_NE(engine, nullptr);
  morvane::av::IMultiMediaEngine* e = engine;  // the room engine's view
  PlayMixTone tone;
  ASSERT_EQ(e->RegistAudioDataCallback(3, &PlayMixToneFn, &tone), 0u);

  struct Phase {
    const char* what;
    double hz;
    std::function<void()> set;
    double expectedRatio;  // level against the first phase
  };
  const std::vector<Phase> phases = {
      {"unity", 440, [] {}, 1.0},
      {"gain 0.25", 660, [&] { EXPECT_EQ(e->SetAudioDataVolume(3, &PlayMixToneFn, 0.25f), 0u); },
       0.25},
      // Level 61 is unity, each step half a decibel: 41 is -10 dB.
      {"level 41", 880,
       [&] {
         EXPECT_EQ(e->SetAudioDataVolume(3, &PlayMixToneFn, 1.0f), 0u);
         EXPECT_EQ(e->SetAudioDataDBVolume(3, &PlayMixToneFn, 41), 0u);
       },
       0.316},
      {"play volume 50", 1100,
       [&] {
         EXPECT_EQ(e->SetAudioDataDBVolume(3, &PlayMixToneFn, 61), 0u);
         EXPECT_TRUE(e->SetPlayVolume(50));
       },
       0.5},
  };
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (const Phase& p : phases) {
    p.set();
    tone.hz = p.hz;
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  }
  // What the engine answers back.
  float gain = 0;
  std::int32_t level = 0;
  std::uint32_t play = 0;
  EXPECT_EQ(e->GetAudioDataVolume(3, &PlayMixToneFn, &gain), 0u);
  EXPECT_FLOAT_EQ(gain, 1.0f);
  EXPECT_EQ(e->GetAudioDataDBVolume(3, &PlayMixToneFn, &level), 0u);
  EXPECT_EQ(level, 61);
  EXPECT_TRUE(e->GetPlayVolume(&play));
  EXPECT_EQ(play, 50u);
  // A source above 7 and a function never registered are refused.
  EXPECT_EQ(e->SetAudioDataVolume(8, &PlayMixToneFn, 0.5f), 0xFFFFFFFFu);
  EXPECT_NE(e->SetAudioDataVolume(2, &PlayMixToneFn, 0.5f), 0u);
  // The engine's statistics text, as the quality tips show it.
  char text[2048] = {};
  EXPECT_EQ(e->GetEngineStat(text, sizeof text), 1u);
  EXPECT_GT(std::strlen(text), 0u);
  EXPECT_EQ(e->UnregistAudioDataCallback(3, &PlayMixToneFn), 0u);
  engine->Release();  // the speaker stops: the file is complete

  peer::audio::WavData heard;
  ASSERT_EQ(peer::audio::readWav(outPath, &heard), "");
  ASSERT_EQ(heard.sampleRate, kToneRate);
  const std::vector<std::int16_t> mono = FirstChannel(heard);
  std::vector<double> hz;
  for (const Phase& p : phases) hz.push_back(p.hz);
  std::vector<std::size_t> blocks;
  const std::vector<double> levels = peer::audio::PhaseLevels(mono, kToneRate, hz, &blocks);
  ASSERT_GT(levels[0], 1000.0) << "the unity tone was not played";
  for (std::size_t k = 1; k < phases.size(); ++k) {
    // A phase's length in blocks follows the playout's real time: judged outside the race lane;
    // there a phase too short to measure is passed over.
    if (!platform_test::kRealTimeJudged && blocks[k] < 20u) continue;
    ASSERT_GE(blocks[k], 20u) << phases[k].what;
    const double ratio = levels[k] / levels[0];
    EXPECT_NEAR(ratio, phases[k].expectedRatio, phases[k].expectedRatio * 0.2) << phases[k].what;
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

// What the data functions of the microphone (source 0, the frame entering pre-processing) and
// of the send path (source 2, the frame leaving it for the encoder) were handed.
struct MicAndSend {
  std::mutex mu;
  std::vector<std::int16_t> mic, send;  // guarded by mu
  DataParam micFormat, sendFormat;      // guarded by mu
};
MicAndSend* g_micAndSend = nullptr;

int RecordPushFn(int src, unsigned char* buf, int* len, DataParam* ap, DataContext*) {
  if (g_micAndSend == nullptr || buf == nullptr || len == nullptr || *len <= 0) return 0;
  std::lock_guard<std::mutex> lock(g_micAndSend->mu);
  auto& to = src == 0 ? g_micAndSend->mic : g_micAndSend->send;
  const auto* samples = reinterpret_cast<const std::int16_t*>(buf);
  to.insert(to.end(), samples, samples + *len / 2);
  (src == 0 ? g_micAndSend->micFormat : g_micAndSend->sendFormat) = *ap;
  return 0;
}

// The largest normalised correlation of `x` from `xAt` with `y` from `yAt` - lag, for lags
// minLag..maxLag samples (positive: `x` comes later).
double BestCorrelation(const std::vector<std::int16_t>& x, std::size_t xAt,
                       const std::vector<std::int16_t>& y, std::size_t yAt, std::size_t n,
                       long minLag, long maxLag) {
  double best = 0;
  for (long back = minLag; back <= maxLag; ++back) {
    const long lag = -back;
    const long from = static_cast<long>(yAt) + lag;
    if (from < 0 || static_cast<std::size_t>(from) + n > y.size() || xAt + n > x.size()) continue;
    double xy = 0, xx = 0, yy = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double a = x[xAt + i];
      const double b = y[static_cast<std::size_t>(from) + i];
      xy += a * b;
      xx += a * a;
      yy += b * b;
    }
    if (xx > 0 && yy > 0) best = std::max(best, xy / std::sqrt(xx * yy));
  }
  return best;
}

// The room engine's voice change on the captured voice: the microphone reads a voiced sound
// (a sawtooth gliding around 200 Hz, its loudness moving like syllables); with type 0 the send
// path hands on exactly what the microphone gave, with each of types 1..10 something else (not
// silence, and at no delay close to the source), and type 0 again restores the exact copy.
TEST(AudioToneE2e, VoiceChangeTypesChangeTheSentVoiceAndZeroRestoresIt) {
  char tmpl[] = "/tmp/lantrel_voice_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  // The pitch glides around 200 Hz like intonation, the loudness moves like syllables: a tempo
  // change moves both against the source even where the pitch stays.
  std::vector<std::int16_t> voice(static_cast<std::size_t>(kToneRate) * 30);
  double cycle = 0;
  for (std::size_t i = 0; i < voice.size(); ++i) {
    const double t = static_cast<double>(i) / kToneRate;
    cycle += (200.0 + 30.0 * std::sin(2.0 * M_PI * 1.3 * t)) / kToneRate;
    const double saw = 2.0 * (cycle - std::floor(cycle)) - 1.0;
    const double syllable = 0.525 + 0.475 * std::sin(2.0 * M_PI * 4.7 * t);
    voice[i] = static_cast<std::int16_t>(9000.0 * syllable * saw);
  }
  const std::string voicePath = dir + "/voice.wav";
  ASSERT_TRUE(peer::audio::writeWav(voicePath, 1, kToneRate, voice));
  MicAndSend recorded;
  g_micAndSend = &recorded;
  lantrel_test::RecordingMediaSink room;
  CMultiMediaEngine* engine = ToneEngine(voicePath, "", kToneTalker, &room);
  ASSERT_NE(engine, nullptr);
  morvane::av::IMultiMediaEngine* e = engine;
  // Nothing else touches the frame between the two taps.
  e->EnableMicAGC(false);
  e->EnableVAD(false);
  morvane::av::MEAudioFormat native;
  native.sampleRate = 16000;
  native.channels = 1;
  native.bits = 16;
  for (std::uint32_t src : {0u, 2u}) {
    ASSERT_EQ(e->SetAudioDataFormat(src, native), 0u);
    ASSERT_EQ(e->RegistAudioDataCallback(src, &RecordPushFn, nullptr), 0u);
  }
  auto sizes = [&] {
    std::lock_guard<std::mutex> lock(recorded.mu);
    return std::make_pair(recorded.mic.size(), recorded.send.size());
  };
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  struct Step {
    std::uint32_t type;
    std::pair<std::size_t, std::size_t> from, to;  // recorded sizes (mic, send)
  };
  constexpr std::size_t kWindow = 16000 * 4 / 10;  // 400 ms
  std::vector<Step> steps;
  for (std::uint32_t type : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 0u}) {
    EXPECT_EQ(e->SetVoiceChangeType(type), 0u) << type;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));  // the changer settles
    const auto from = sizes();
    // A loaded machine's capture may run late: wait for the window, not for the clock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (sizes().second < from.second + kWindow + 1600 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    steps.push_back({type, from, sizes()});
  }
  EXPECT_EQ(e->SetVoiceChangeType(11), 0xFFFFFFFFu);
  for (std::uint32_t src : {0u, 2u}) e->UnregistAudioDataCallback(src, &RecordPushFn);
  engine->Release();
  g_micAndSend = nullptr;

  ASSERT_EQ(recorded.micFormat.sampleRate, 16000);
  ASSERT_EQ(recorded.sendFormat.sampleRate, 16000);
  ASSERT_EQ(recorded.sendFormat.channels, 1);
  for (const Step& step : steps) {
    const std::size_t sendAt = step.from.second;
    // What a 5-s wait gathers follows real time: judged outside the race lane; there a step
    // with too little recorded is passed over.
    if (!platform_test::kRealTimeJudged &&
        (step.to.second < sendAt + kWindow || step.to.first < step.from.first + kWindow)) {
      continue;
    }
    ASSERT_GE(step.to.second, sendAt + kWindow) << "type " << step.type << ": too little sent";
    ASSERT_GE(step.to.first, step.from.first + kWindow) << "type " << step.type;
    double sendEnergy = 0, micEnergy = 0;
    for (std::size_t i = 0; i < kWindow; ++i) {
      sendEnergy += double(recorded.send[sendAt + i]) * recorded.send[sendAt + i];
    }
    for (std::size_t i = step.from.first; i < step.from.first + kWindow; ++i) {
      micEnergy += double(recorded.mic[i]) * recorded.mic[i];
    }
    ASSERT_GT(micEnergy, 0.0);
    if (step.type == 0) {
      // The sent window is the microphone's, sample for sample, at some delay.
      const auto first = recorded.send.begin() + static_cast<long>(sendAt);
      const auto found = std::search(recorded.mic.begin(), recorded.mic.end(), first,
                                     first + static_cast<long>(kWindow));
      EXPECT_NE(found, recorded.mic.end()) << "type 0 at " << sendAt;
    } else {
      EXPECT_GT(sendEnergy, 0.05 * micEnergy) << "type " << step.type << " sent silence";
      // Up to 500 ms later than the microphone: the changer's own delay included.
      const double r = BestCorrelation(recorded.send, sendAt, recorded.mic, step.from.first,
                                       kWindow, -1600, 8000);
      EXPECT_LT(r, 0.9) << "type " << step.type << " sent the source";
    }
  }
  std::system(("rm -rf '" + dir + "'").c_str());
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
