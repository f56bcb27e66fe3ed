// One 20-ms captured frame (48 kHz stereo, recorded speech) through the engine's send chain as
// the talk topology links it with its real nodes: the echo canceller, pre-processing,
// auxiliary-input mix, the automatic encoder (SILK slot, 16 kHz mono, 20000 bit/s), the
// packetiser, the FEC encoder (groups of 3 with 2 repairs) and the network sink's queue; only
// the devices and the data observer are stand-ins. Good: under 1 ms per frame. Anchor: the same
// frame through webrtc-audio-processing (echo canceller, noise suppression and gain control on,
// two 10-ms calls with the far end) and one bare opus_encode of the 16-kHz frame (goal: at most
// 2x the anchor). Counters: packets the network sink handed on per frame.

#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "libSpeechEngine/include/VELMEntry.h"
#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/StrmType.h"
#include "libStreamFramework/Topo.h"
#include "libVELM/VelmNodes.h"
#include "libVELM/tests/support/TopoFakes.h"
#include "platform/Settings.h"
#include "tests/peer/audio/Corpus.h"
#include "webrtc/modules/audio_processing/include/audio_processing.h"
#include "webrtc/modules/interface/module_common_types.h"

namespace {

using namespace VELM_AACLIB_SDK;

constexpr int kSendRate = 48000;
constexpr int kSendFrame = kSendRate / 50;  // samples per channel in 20 ms

struct SendClip {
  std::string error;
  peer::audio::Samples speech;  // five seconds of the corpus, 48 kHz mono
};

const SendClip& SendSpeech() {
  static const SendClip* clip = [] {
    auto* c = new SendClip;
    c->error = peer::audio::loadSpeechCorpus(&c->speech);
    if (c->error.empty()) c->speech.resize(kSendRate * 5);
    return c;
  }();
  return *clip;
}

class CountingSink final : public CNetworkSink {
 public:
  int SendAudioPacket(const std::uint8_t*, int, std::uint32_t, std::uint32_t) override {
    packets.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
  int SinkReserved() override { return 0; }
  std::atomic<std::int64_t> packets{0};
};

void send_chain_one_frame(benchmark::State& state) {
  const SendClip& clip = SendSpeech();
  if (!clip.error.empty()) {
    state.SkipWithError(clip.error.c_str());
    return;
  }
  const peer::audio::Samples& speech = clip.speech;
  platform::Settings::set("velm.audio_backend", "null");
  velm_test::TopoFakes fakes;
  velm_test::TopoObserver observer;
  velm_test::InstallTopoFakes(&fakes, &observer);
  RegisterVelmNodes();
  CVELMInstance* instance = VELM_WinDLL_CreateInstanceConfigStr("", 0);
  CSpeechEngine* pn = nullptr;
  if (instance != nullptr) instance->QueryInterface("velm_pn", reinterpret_cast<void**>(&pn));
  CountingSink sink;
  if (pn == nullptr || pn->InitEngine() != 0 || pn->SetUserID(1001, 7) != 0 ||
      pn->SetPreferredAudioFormat(16000, 1) != 0 || pn->SetBitRate(20000, false) != 0 ||
      pn->SetCodec(0x1006, false) != 0 || pn->SetPacketSpan(20) != 0 ||
      pn->SetRsFecParam(3, 2, false) != 0 || pn->SetNetworkSink(&sink) != 0 ||
      pn->StartEngine() != 0) {
    state.SkipWithError("engine did not start");
    return;
  }
  pn->EnableMic(true);
  pn->OnEngineEvent(1004, 0, 0);
  pn->OnEngineEvent(1005, 0, 0);
  CTopoNode* capture =
      fakes.capture != nullptr ? dynamic_cast<CTopoNode*>(fakes.capture->GetNotify()) : nullptr;
  if (capture == nullptr) {
    state.SkipWithError("no capture node in the graph");
    return;
  }
  CPCMStrmType* type = nullptr;
  CPCMStrmType::CreateWithFormat(&type, kSendRate, 2, 16, 200000);
  const std::size_t frames = speech.size() / kSendFrame;
  std::size_t at = 0;
  bool first = true;
  std::int64_t delivered = 0;
  for (auto _ : state) {
    CDatBuf* buf = nullptr;
    if (capture->GetOutputBuffer(0, &buf) != 0 || buf == nullptr) {
      state.SkipWithError("no graph buffer");
      break;
    }
    auto* out = reinterpret_cast<std::int16_t*>(buf->GetData());
    const std::int16_t* in = speech.data() + (at % frames) * kSendFrame;
    for (int i = 0; i < kSendFrame; ++i) out[2 * i] = out[2 * i + 1] = in[i];
    buf->m_nLength = kSendFrame * 4;
    buf->m_uFlags = DATBUF_FLAG_CAPTURE | DATBUF_FLAG_TIMESTAMP | DATBUF_FLAG_MEDIATIME;
    buf->m_llMediaTime = static_cast<std::int64_t>(at) * 200000;  // 100-ns units
    buf->m_llTimestamp = buf->m_llMediaTime;
    if (first) {
      buf->m_uFlags |= DATBUF_FLAG_TYPE;
      buf->SetStrmType(type);
      first = false;
    }
    capture->DeliverOutput(0, buf);
    buf->Release();
    ++at;
    ++delivered;
  }
  type->Release();
  pn->StopEngine();
  pn->SetNetworkSink(nullptr);
  pn->UninitEngine();
  VELM_WinDLL_DestroyInstance(instance);
  velm_test::RemoveTopoFakes();
  state.counters["packets_per_frame"] =
      delivered > 0 ? static_cast<double>(sink.packets.load()) / static_cast<double>(delivered) : 0;
  bench::Versus(state, "apm_and_opus_encode", false);
}
BENCHMARK(send_chain_one_frame)->Unit(benchmark::kMicrosecond);

void apm_and_opus_encode(benchmark::State& state) {
  const SendClip& clip = SendSpeech();
  if (!clip.error.empty()) {
    state.SkipWithError(clip.error.c_str());
    return;
  }
  const peer::audio::Samples& speech = clip.speech;
  const peer::audio::Samples speech16 = peer::audio::resample(speech, kSendRate, 16000);
  std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
  apm->echo_cancellation()->Enable(true);
  apm->noise_suppression()->Enable(true);
  apm->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital);
  apm->gain_control()->Enable(true);
  webrtc::AudioFrame nearFrame, farFrame;
  for (webrtc::AudioFrame* f : {&nearFrame, &farFrame}) {
    f->sample_rate_hz_ = kSendRate;
    f->num_channels_ = 2;
    f->samples_per_channel_ = kSendRate / 100;
  }
  std::memset(farFrame.data_, 0, sizeof farFrame.data_);
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &err);
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(20000));
  const std::size_t frames = speech.size() / kSendFrame;
  std::size_t at = 0;
  std::uint8_t packet[1500];
  for (auto _ : state) {
    const std::int16_t* in = speech.data() + (at % frames) * kSendFrame;
    for (int half = 0; half < 2; ++half) {
      apm->AnalyzeReverseStream(&farFrame);
      for (int i = 0; i < kSendRate / 100; ++i) {
        nearFrame.data_[2 * i] = nearFrame.data_[2 * i + 1] = in[half * (kSendRate / 100) + i];
      }
      apm->set_stream_delay_ms(40);
      apm->ProcessStream(&nearFrame);
    }
    const int n = opus_encode(enc, speech16.data() + (at % frames) * 320, 320, packet,
                              sizeof packet);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(nearFrame.data_);
    ++at;
  }
  opus_encoder_destroy(enc);
}
BENCHMARK(apm_and_opus_encode)->Unit(benchmark::kMicrosecond);

}  // namespace
