// Two engines in two processes, each behind the fake media engine on loopback UDP, brought up in
// the media engine's category-0 order through the entry points.
//
// With the real nodes and the file sound backend, A's microphone reads recorded speech and B's
// speaker writes a WAV: the whole send chain (capture, echo canceller, pre-processing, encoder,
// packetiser, FEC encoder, network sink) and receive chain (network source, demultiplexer, FEC
// decoder, depacketiser, jitter buffer, decoder, mixer, render) run in real time, and the parent
// judges B's speaker against A's microphone by their 20-ms energy envelopes.
//
// With the stand-in nodes, the sender's talk packets are handed straight to its FEC encoder and
// the receiver's mixer records what reaches it: packet counts and repairs are exact there.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "libFormat/format.h"
#include "libSpeechEngine/include/VELMEntry.h"
#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/Topo.h"
#include "libVELM/VelmNodes.h"
#include "libVELM/tests/support/MediaLoop.h"
#include "libVELM/tests/support/SpeechTalk.h"
#include "libVELM/tests/support/TopoFakes.h"
#include "libVELM/tests/support/VelmFakes.h"
#include "platform/Settings.h"
#include "platform/tests/support/CpuWaits.h"
#include "platform/tests/support/RaceLane.h"
#include "tests/peer/audio/Corpus.h"
#include "tests/peer/audio/WavFile.h"
#include "tests/peer/velm/TalkCodec.h"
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

// How long a party waits for the other's sign (its bring-up, its sending) before it fails.
constexpr int kPeerWaitMs = 45000;

// Exit codes name the first check that failed.
struct PartyOptions {
  bool fec = false;       // the sender's FEC encoder protects groups of 3 with 2 repairs
  bool loss = false;      // one talk packet in ten is lost, never two in a group
  int expectHeard = 150;  // mixer inputs: every talk frame (the channel resets come on top)
};

// The media engine's category-0 bring-up through the entry points (16000 Hz mono, 20000 bit/s,
// the SILK slot, span 20, receive statistics on): 0, or the exit code of the step that failed.
int BringUpEngine(std::uint64_t own, FakeMediaEngine& media, CVELMInstance** instance,
                  CSpeechEngine** pn) {
  *instance = VELM_WinDLL_CreateInstanceConfigStr("", 0);
  if (*instance == nullptr) return 11;
  (*instance)->QueryInterface("velm_pn", reinterpret_cast<void**>(pn));
  CSpeechEngine* e = *pn;
  if (e == nullptr) return 12;
  CSpeakerControl* spk = nullptr;
  CMicControl* mic = nullptr;
  if (e->InitEngine() != 0 ||
      e->SetUserID(static_cast<std::uint32_t>(own), static_cast<std::uint32_t>(own >> 32)) != 0 ||
      e->SetPreferredAudioFormat(16000, 1) != 0 || e->SetBitRate(20000, false) != 0 ||
      e->SetCodec(0x1006, false) != 0 || e->SetPacketSpan(20) != 0 ||
      e->SetNetworkSink(&media) != 0 || e->SetSpeechNotify(&media) != 0 ||
      e->GetSpeakerControl(&spk) != 0 || e->GetMicControl(&mic) != 0 || e->StartEngine() != 0 ||
      e->EnableRecvStat(1) != 0) {
    return 13;
  }
  return 0;
}

// The media engine's teardown, then the last reference.
void TearDownEngine(FakeMediaEngine& media, CVELMInstance* instance, CSpeechEngine* pn) {
  media.Attach(nullptr);
  pn->Reserved27();
  pn->StopEngine();
  pn->SetNetworkSink(nullptr);
  pn->SetSpeechNotify(nullptr);
  pn->UninitEngine();
  VELM_WinDLL_DestroyInstance(instance);
}

int RunParty(bool sender, PartyPorts ports, PartyOptions options = {}) {
  platform::Settings::set("velm.audio_backend", "null");
  TopoFakes fakes;
  TopoObserver observer;
  InstallTopoFakes(&fakes, &observer);
  FakeMediaEngine media(sender ? kUserA : kUserB, ports.own);
  if (!media.ok()) return 10;
  media.SetPeer(ports.peer);
  const int threadsBefore = E2eTaskCount();

  CVELMInstance* instance = nullptr;
  CSpeechEngine* pn = nullptr;
  if (const int up = BringUpEngine(sender ? kUserA : kUserB, media, &instance, &pn); up != 0) {
    return up;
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
    // 3 s of packets, one per 20 ms, once the receiver is up (a loaded machine may take long
    // to bring either engine up). Talk packets enter the FEC encoder as the packetiser hands
    // them on.
    if (!AwaitPeer(ports, kPeerWaitMs)) return 19;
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
    TellPeer(ports);  // all sent
  } else {
    // Wait for every datagram the sender hands over (150 talk packets, and 100 repairs with
    // FEC), from when it has sent them all, then let the chain settle.
    TellPeer(ports);  // up
    if (!AwaitPeer(ports, kPeerWaitMs)) result = 29;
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
    if (result == 0 && heard < options.expectHeard) result = 30;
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
  TearDownEngine(media, instance, pn);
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

// ---- Real nodes, recorded speech ------------------------------------------------------------

constexpr int kSpeechRate = 48000;  // the corpus's and the file devices' rate
constexpr int kLeadInMs = 1000;     // A's microphone hears only its noise first
constexpr int kSpeechMs = 4000;

struct SpeechRun {
  std::string dir;
  bool fec = false;   // A protects groups of 3 with 2 repairs
  bool loss = false;  // one talk packet in ten lost, never two in a group
  std::string micFile() const { return dir + "/a_mic.wav"; }
  std::string speakerFile() const { return dir + "/b_speaker.wav"; }
  std::string eventFile() const { return dir + "/b_events.txt"; }
  std::string clockFile(bool sender) const {
    return dir + (sender ? "/a_clock.txt" : "/b_clock.txt");
  }
  std::string ownSpeakerFile(bool sender) const {
    return sender ? dir + "/a_speaker.wav" : speakerFile();
  }
};

std::int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A's microphone: a second of a microphone's own noise (about -53 dBFS), then 4 s of the spoken
// corpus. The noise suppressor learns the noise floor from its first frames; with a lead-in of
// digital zeros its learning would still run when the speech begins (sooner by its frame count
// when a loaded machine makes the capture device skip periods) and take the first words for
// noise.
bool WriteMicFile(const SpeechRun& run) {
  peer::audio::Samples speech;
  if (!peer::audio::loadSpeechCorpus(&speech).empty()) return false;
  const std::size_t lead = kSpeechRate / 1000 * kLeadInMs;
  const std::size_t n = kSpeechRate / 1000 * kSpeechMs;
  if (speech.size() < n) return false;
  peer::audio::Samples mic = peer::audio::whiteNoise(lead, 7, 73.0);
  mic.insert(mic.end(), speech.begin(), speech.begin() + static_cast<long>(n));
  return peer::audio::writeWav(run.micFile(), 1, kSpeechRate, mic);
}

// One party of the speech run; its exit code names the first check that failed.
int RunSpeechParty(bool sender, PartyPorts ports, const SpeechRun& run) {
  platform::Settings::set("velm.audio_backend", "file");
  platform::Settings::set("velm.audio_in_file", sender ? run.micFile() : "");
  platform::Settings::set("velm.audio_out_file",
                          sender ? run.dir + "/a_speaker.wav" : run.speakerFile());
  RegisterVelmNodes();
  FakeMediaEngine media(sender ? kUserA : kUserB, ports.own);
  if (!media.ok()) return 10;
  media.SetPeer(ports.peer);
  if (run.loss) media.SetTalkLoss([](int count) { return count % 10 == 5; });
  const int threadsBefore = E2eTaskCount();
  // A's microphone starts with its engine: A comes up once B listens.
  if (sender && !AwaitPeer(ports, kPeerWaitMs)) return 15;
  const std::int64_t upFrom = SteadyNs();

  CVELMInstance* instance = nullptr;
  CSpeechEngine* pn = nullptr;
  if (const int up = BringUpEngine(sender ? kUserA : kUserB, media, &instance, &pn); up != 0) {
    return up;
  }
  media.Attach(pn);
  if (run.fec && pn->SetRsFecParam(3, 2, false) != 0) return 14;
  pn->EnableMic(sender);
  pn->EnableSpeaker(!sender);
  const std::int64_t upTo = SteadyNs();

  int result = 0;
  // B listens from when A is up, and outlives A's speech by its jitter buffer's delay.
  TellPeer(ports);
  if (!sender && !AwaitPeer(ports, kPeerWaitMs)) result = 15;
  std::this_thread::sleep_for(
      std::chrono::milliseconds(kLeadInMs + kSpeechMs + (sender ? 300 : 1200)));
  if (sender) {
    // 20-ms packets of the SILK slot went out (VAD may leave pauses out).
    if (media.SentCount() < (kSpeechMs / 20) / 2) result = 20;
    // Talk packets of the SILK slot, 16 kHz mono.
    const auto talk = peer::velm::decodeTalk(media.FirstTalkPacket());
    if (result == 0 && (!talk || talk->codec != fmt_codec_number(0x1006) ||
                        fmt_mode_rate(talk->mode) != 16000 || talk->channels != 1)) {
      result = 22;
    }
    // The pre-processing node's record reaches the readers: frames were counted (9: none).
    std::int32_t vad[2] = {};
    if (result == 0 && (pn->GetDspInfo("VADinfo", vad, 8) != 0 || vad[1] == 9)) result = 21;
  } else {
    if (media.ReceivedCount() < (kSpeechMs / 20) / 2) result = 30;
    const auto events = media.Events();
    std::ofstream log(run.eventFile());
    int ready = 0, speaking = 0;
    bool entered = false;
    std::vector<int> order;  // the engine's own events (B's voice activity, 3, left out)
    for (const auto& e : events) {
      log << e.event << " " << e.a << " " << e.b << "\n";
      if (e.event != 3) order.push_back(e.event);
      if (e.event == 6) ++ready;
      if (e.event == 2) ++speaking;
      if (e.event == 1 && e.a == static_cast<int>(static_cast<std::uint32_t>(kUserA)) && e.b == 1) {
        entered = true;
      }
    }
    // Started (7) and ready (6) once each, before A's talker enters; a start that finds both
    // devices ready already sends 6 before 7.
    const auto firstTalker = std::find(order.begin(), order.end(), 1);
    if (result == 0 && (std::count(order.begin(), firstTalker, 7) != 1 ||
                        std::count(order.begin(), order.end(), 7) != 1)) {
      result = 31;
    }
    if (result == 0 && (ready != 1 || std::count(order.begin(), firstTalker, 6) != 1)) result = 32;
    if (result == 0 && !entered) result = 33;
    // A speaking report every 20 frames of A's speech.
    if (result == 0 && speaking < (kSpeechMs / 20) / 20 / 2) result = 34;
    if (result == 0 && run.fec) {
      std::int32_t list[9 * 4] = {};
      int n = 4;
      std::uint32_t broken = 0;
      if (pn->GetRsFecStatList(list, &n, &broken) != 0 || n < 1) result = 35;
      // With losses the repairs were used (repair-use rate).
      if (result == 0 && run.loss && list[3] <= 0) result = 36;
    }
  }
  const std::int64_t downFrom = SteadyNs();
  TearDownEngine(media, instance, pn);
  const std::int64_t downTo = SteadyNs();
  {
    std::ofstream clock(run.clockFile(sender));
    clock << upFrom << " " << upTo << " " << downFrom << " " << downTo << "\n";
  }
  if (result == 0 && E2eTaskCount() != threadsBefore) result = 40;
  return result;
}

using platform_test::CpuWaits;
using Group = CpuWaits::Group;
using TimePoint = CpuWaits::TimePoint;
using std::chrono::milliseconds;

// A party's threads that carry its sound: the device's period thread on its own, and the
// capture and render nodes, the engine's network source and sink and the media engine's receive
// thread, which the messages call "network". While any of them gets no CPU, the sound stops.
Group PartyThreadGroup(const char* name, bool main) {
  if (main) return Group::kMain;
  if (std::strncmp(name, "audio-device", 12) == 0) return Group::kAudio;
  static const char* const kPath[] = {"AudioUnit", "VELM_AACLIB_SDK", "media-receive"};
  for (const char* p : kPath) {
    if (std::strncmp(name, p, std::strlen(p)) == 0) return Group::kNetwork;
  }
  return Group::kOther;
}

// The receive path holds the jitter buffer's minimum delay (80 ms): a party whose sound threads
// get no CPU for longer loses sound that no fault of the engine explains (B's buffer runs dry),
// and B's speaker is off until the buffer has refilled. The device itself holds nothing: a
// period thread that wakes a period late passes that period over (the microphone's sound is
// not heard, the speaker plays silence), so a sampling interval in which it waited for a CPU
// most of the time counts at once. The sampler looks twice a period.
constexpr milliseconds kReceiveBuffer{80};
constexpr milliseconds kFrame{20};
constexpr milliseconds kSampling{10};

// When a party's sound device ran: its speaker's file holds one 20-ms frame per period from the
// device's start to its stop (silence for periods a late device passed over; the microphone's
// file moves on alike), the device started while the engine came up and stopped while it went
// down.
struct DeviceClock {
  bool known = false;
  TimePoint start;                   // of frame 0
  std::chrono::nanoseconds slack{};  // how far `start` may be off either way
};

DeviceClock ReadDeviceClock(const SpeechRun& run, bool sender) {
  DeviceClock clock;
  std::ifstream in(run.clockFile(sender));
  std::int64_t c[4] = {};  // up from, up to, down from, down to (ns)
  if (!(in >> c[0] >> c[1] >> c[2] >> c[3])) return clock;
  peer::audio::WavData speaker;
  if (!peer::audio::readWav(run.ownSpeakerFile(sender), &speaker).empty() ||
      speaker.channels <= 0 || speaker.sampleRate < 50) {
    return clock;
  }
  const auto frames = static_cast<std::int64_t>(speaker.samples.size()) / speaker.channels /
                      (speaker.sampleRate / 50);
  const std::int64_t played = frames * 20'000'000;
  // The device started while the engine came up. Its file ends where it stopped, while the
  // engine went down, but may lack the periods a late device thread had not written yet
  // when it stopped: the end bounds the start from above only, and from below (a device that
  // stops writes no frame for the period it stops in) where that agrees with the rest.
  std::int64_t lo = c[0], hi = std::min(c[1], c[3] - played);
  if (hi < lo) hi = c[1];
  if (c[2] - played - 20'000'000 <= hi) lo = std::max(lo, c[2] - played - 20'000'000);
  clock.known = true;
  clock.start = TimePoint(std::chrono::nanoseconds((lo + hi) / 2));
  clock.slack = std::chrono::nanoseconds((hi - lo) / 2 + 1);
  return clock;
}

// A party's device frames that fall in a stretch in which its sound path got no CPU for longer
// than the receive buffer holds, or its device thread for most of a sampling interval, or
// within the buffer's depth after either.
struct Starved {
  std::vector<bool> frames;
  milliseconds total{0};  // of the path's stretches
  int stretches = 0;
  milliseconds device{0};  // of the device thread's
  int deviceStretches = 0;
  long masked = 0;
  std::string Describe(char party, std::size_t of) const {
    return std::string(1, party) + "'s sound path got no CPU for " +
           std::to_string(total.count()) + " ms in " + std::to_string(stretches) +
           " stretches longer than " + std::to_string(kReceiveBuffer.count()) +
           " ms, its device thread for " + std::to_string(device.count()) + " ms in " +
           std::to_string(deviceStretches) + " (" + std::to_string(masked) + " of " +
           std::to_string(of) + " frames left out)";
  }
};

Starved StarvedFrames(const CpuWaits& waits, const DeviceClock& clock, std::size_t frames,
                      TimePoint from, TimePoint to) {
  Starved out;
  out.frames.assign(frames, false);
  const auto mask = [&](const CpuWaits::Stretch& s) {
    if (!clock.known) return;
    for (std::size_t f = 0; f < frames; ++f) {
      const TimePoint a = clock.start + kFrame * static_cast<long>(f) - clock.slack;
      const TimePoint b = clock.start + kFrame * static_cast<long>(f + 1) + clock.slack;
      if (b >= s.from && a <= s.to + kReceiveBuffer) out.frames[f] = true;
    }
  };
  for (const CpuWaits::Stretch& s : waits.starvedStretches(
           {Group::kAudio, Group::kNetwork}, kReceiveBuffer, from, to)) {
    out.total += std::chrono::duration_cast<milliseconds>(s.to - s.from);
    ++out.stretches;
    mask(s);
  }
  for (const CpuWaits::Stretch& s :
       waits.starvedStretches({Group::kAudio}, milliseconds(0), from, to)) {
    out.device += std::chrono::duration_cast<milliseconds>(s.to - s.from);
    ++out.deviceStretches;
    mask(s);
  }
  out.masked = std::count(out.frames.begin(), out.frames.end(), true);
  return out;
}

// B's speaker from 1.5 s after A's device started on against A's microphone: the best-lag
// correlation of the envelopes, leaving out the frames either party's starvation explains.
double SpeakerCorrelation(const SpeechRun& run, const CpuWaits* const waits[2], TimePoint from,
                          TimePoint to, std::string* detail) {
  peer::audio::WavData mic, speaker;
  if (!peer::audio::readWav(run.micFile(), &mic).empty()) return -2;
  const std::string error = peer::audio::readWav(run.speakerFile(), &speaker);
  if (!error.empty()) {
    *detail = error;
    return -2;
  }
  peer::audio::Samples first;
  for (std::size_t i = 0; speaker.channels > 0 && i < speaker.samples.size();
       i += static_cast<std::size_t>(speaker.channels)) {
    first.push_back(speaker.samples[i]);
  }
  const auto reference = Envelope20ms(mic.samples, mic.sampleRate);
  auto heard = Envelope20ms(first, speaker.sampleRate);
  const DeviceClock clockA = ReadDeviceClock(run, true), clockB = ReadDeviceClock(run, false);
  // B comes up first and waits for A: its speaker's frames from A's device's start on.
  int startOfA = 0;
  if (clockA.known && clockB.known && clockA.start > clockB.start) {
    startOfA = static_cast<int>((clockA.start - clockB.start) / kFrame);
  }
  const int skip = startOfA + 75;  // 1.5 s
  if (heard.size() <= static_cast<std::size_t>(skip)) return -2;
  const Starved a = StarvedFrames(*waits[0], clockA, reference.size(), from, to);
  Starved b = StarvedFrames(*waits[1], clockB, heard.size(), from, to);
  heard.erase(heard.begin(), heard.begin() + skip);
  b.frames.erase(b.frames.begin(), b.frames.begin() + skip);
  // The lags the path's delay may take, widened by how far the two starts may be off.
  const int unsure = static_cast<int>((clockA.slack + clockB.slack) / kFrame);
  int lag = 0, wholeLag = 0;
  const double whole =
      BestLagCorrelation(reference, heard, -75 - 100 - unsure, 100 + unsure, &wholeLag);
  const double r = BestLagCorrelation(reference, heard, -75 - 100 - unsure, 100 + unsure, &lag,
                                      &a.frames, &b.frames);
  *detail = "lag " + std::to_string(lag + 75) + " frames, " + std::to_string(heard.size()) +
            " frames heard from 1.5 s after A's start (B's frame " + std::to_string(skip) +
            "), r " + std::to_string(r) + " (" + std::to_string(whole) + " with every frame); " +
            a.Describe('A', reference.size()) + "; " + b.Describe('B', heard.size() + skip) +
            (clockA.known && clockB.known ? "" : "; a device's timeline unknown") +
            " | A: " + waits[0]->describe(from, to) + " | B: " + waits[1]->describe(from, to);
  return r;
}

double RunSpeech(SpeechRun& run, const char* name, std::vector<int>* codes, std::string* detail) {
  run.dir = (std::filesystem::temp_directory_path() /
             ("velm_e2e_" + std::string(name) + "_" + std::to_string(::getpid())))
                .string();
  std::filesystem::remove_all(run.dir);
  std::filesystem::create_directories(run.dir);
  if (!WriteMicFile(run)) {
    ADD_FAILURE() << "no speech corpus";
    return -2;
  }
  // Each party's threads, watched while it runs.
  std::unique_ptr<CpuWaits> waits[2];
  const TimePoint from = std::chrono::steady_clock::now();
  *codes = RunTwoParties([&run](PartyPorts p) { return RunSpeechParty(true, p, run); },
                         [&run](PartyPorts p) { return RunSpeechParty(false, p, run); }, 60000,
                         [&waits](int a, int b) {
                           waits[0] = std::make_unique<CpuWaits>(a, &PartyThreadGroup, kSampling);
                           waits[1] = std::make_unique<CpuWaits>(b, &PartyThreadGroup, kSampling);
                         });
  const TimePoint to = std::chrono::steady_clock::now();
  if (!waits[0] || !waits[1]) {
    ADD_FAILURE() << "the parties did not start";
    return -2;
  }
  const CpuWaits* const watched[2] = {waits[0].get(), waits[1].get()};
  const double r = SpeakerCorrelation(run, watched, from, to, detail);
  std::ifstream events(run.eventFile());
  std::string line, log;
  for (int i = 0; i < 12 && std::getline(events, line); ++i) log += line + "; ";
  ::testing::Test::RecordProperty(std::string(name) + "_correlation", *detail);
  std::cout << name << ": " << *detail << " | B's first events: " << log << std::endl;
  std::filesystem::remove_all(run.dir);
  return r;
}

// A speaks 4 s of recorded speech; B hears it: its speaker follows A's microphone. Then with
// groups of 3 and 2 repairs and one talk packet in ten lost, B's FEC decoder rebuilds the
// losses and its speaker follows A as closely as without loss.
TEST(E2eTwoParty, SpeechCrossesTwoRealEnginesAlsoWithLossesRebuilt) {
  SpeechRun clean;
  std::vector<int> codes;
  std::string detail;
  const double lossless = RunSpeech(clean, "lossless", &codes, &detail);
  EXPECT_EQ(codes[0], 0) << "sender";
  EXPECT_EQ(codes[1], 0) << "receiver";
  // Speech correlation depends on the device threads keeping real time: judged outside the race
  // lane, where the sanitizer's slowdown starves them (the runs still go to the end there).
  if (platform_test::kRealTimeJudged) EXPECT_GE(lossless, 0.9) << detail;
  SpeechRun lossy;
  lossy.fec = true;
  lossy.loss = true;
  const double r = RunSpeech(lossy, "fec", &codes, &detail);
  EXPECT_EQ(codes[0], 0) << "sender";
  EXPECT_EQ(codes[1], 0) << "receiver";
  if (platform_test::kRealTimeJudged) EXPECT_GE(r, lossless - 0.05) << detail;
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
