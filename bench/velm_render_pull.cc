// One render pull of the receive path with six talkers: six jitter buffers decoding and
// time-scaling, six automatic decoders, the mixer with its limiter and the tee. Good: under
// 2 ms per 20-ms frame. Anchor: six bare opus_decode calls on the same 16-kHz payloads plus a
// saturating sum of the six frames (goal: at most 2× the anchor).

#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/BenchSupport.h"
#include "libSpeechEngine/AutoDecNode.h"
#include "libSpeechEngine/jitter.h"
#include "libSpeechEngine/mix.h"
#include "libSpeechEngine/tests/support/TestBuffers.h"
#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/StrmType.h"
#include "libStreamFramework/Tee.h"

namespace {

using namespace VELM_AACLIB_SDK;

// Sizes the payload sets, the chains' arrays and the mixer's input count together. A mixer pin is
// used directly as a talker index, so these must stay equal.
constexpr int kTalkers = 6;
constexpr int kPayloads = 50;

// One second of 20-ms Opus packets per talker (a different tone each).
std::vector<std::vector<std::vector<std::uint8_t>>> RenderPayloads() {
  std::vector<std::vector<std::vector<std::uint8_t>>> all(kTalkers);
  for (int t = 0; t < kTalkers; ++t) {
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &err);
    for (int p = 0; p < kPayloads; ++p) {
      std::int16_t pcm[320];
      for (int i = 0; i < 320; ++i) {
        // The phase runs on from packet to packet through p * 320 + i. Talker 0 gets 150 Hz and
        // talker 5 gets 350 Hz; whole hertz over exactly one second means payload 49 joins payload
        // 0 without a jump when the callers loop the set.
        pcm[i] = static_cast<std::int16_t>(
            5000 * std::sin(2 * M_PI * (150 + 40 * t) * (p * 320 + i) / 16000.0));
      }
      std::uint8_t bytes[400];
      const int n = opus_encode(enc, pcm, 320, bytes, sizeof bytes);
      // A negative result from the encoder becomes an empty payload instead of a backwards
      // iterator range.
      all[static_cast<std::size_t>(t)].emplace_back(bytes, bytes + std::max(n, 0));
    }
    opus_encoder_destroy(enc);
  }
  return all;
}

// The mixer's inputs: each pull runs a talker's jitter buffer and automatic decoder.
class RenderChains final : public CParserNotify {
 public:
  RenderChains() {
    for (int t = 0; t < kTalkers; ++t) {
      jitter[t].StartParser();
      scratch[t] = VELM_AACLIB_SDK::testing::NewPayloadBuffer(3840);
    }
  }
  ~RenderChains() override {
    for (int t = 0; t < kTalkers; ++t) {
      jitter[t].StopParser();
      scratch[t]->Release();
    }
  }
  int DeliverOutput(int, CDatBuf*) override { return -1; }
  // No pointer is kept here, so the new buffer belongs to whoever asked for it.
  int GetOutputBuffer(int, CDatBuf** out) override {
    *out = VELM_AACLIB_SDK::testing::NewPayloadBuffer(3840);
    return 0;
  }
  int GetInputBuffer(int, CDatBuf** out) override {
    *out = VELM_AACLIB_SDK::testing::NewPayloadBuffer(19200);
    return 0;
  }
  // Runs on the mixer's demand: jitter buffer into scratch, scratch into the decoder, decoder into
  // the mixer's buffer b. A nonzero result from the jitter buffer ends the pull with -1 before the
  // decoder is touched.
  int PullInput(int pin, CDatBuf* b, int) override {
    CDatBuf* s = scratch[pin];
    // The scratch buffer is reused on each pull, so the last frame's flags and length must not
    // reach the jitter buffer.
    s->m_uFlags = 0;
    s->m_nLength = 0;
    if (jitter[pin].ProcessOutput(0, s) != 0) return -1;
    dec[pin].ProcessInput(0, s);
    return dec[pin].ProcessOutput(0, b) == 0 ? 0 : -1;
  }
  int SendUpstreamEvent(int, int, std::intptr_t, std::intptr_t) override { return 0; }
  int SendDownstreamEvent(int, int, std::intptr_t, std::intptr_t) override { return 0; }
  int GetDownstreamAvailableType(int, int, CParStrmType**) override { return -1; }

  CJitter jitter[kTalkers];
  CAutoDec dec[kTalkers];
  // One per talker, held from constructor to destructor.
  CDatBuf* scratch[kTalkers];
};

void render_pull_six_talkers(benchmark::State& state) {
  const auto payloads = RenderPayloads();
  RenderChains chains;
  CMix mix;
  // The mixer is given a raw pointer; chains is declared first, so it is destroyed after mix.
  mix.SetNotify(&chains);
  mix.SetInputCount(kTalkers);
  mix.SetSpeakerMute(false);
  mix.StartParser();
  CTee tee;
  tee.StartParser();
  CDatBuf* out = VELM_AACLIB_SDK::testing::NewPayloadBuffer(CMix::kOutConvBytes);
  CDatBuf* teeOut = VELM_AACLIB_SDK::testing::NewPayloadBuffer(CMix::kOutConvBytes);
  std::uint32_t seq = 0;
  // Gives each talker one packet, then advances seq once, so all six share the same numbering.
  auto feed = [&] {
    for (int t = 0; t < kTalkers; ++t) {
      const auto& bytes = payloads[static_cast<std::size_t>(t)][seq % kPayloads];
      CDatBuf* b = VELM_AACLIB_SDK::testing::NewPayloadBuffer(static_cast<int>(bytes.size()));
      std::memcpy(b->GetData(), bytes.data(), bytes.size());
      b->m_nLength = static_cast<std::int32_t>(bytes.size());
      CParStrmType* type = nullptr;
      CParStrmType::CreateWithFormat(&type, 0x1021, 16000, 1, 16, 200000, 0);
      b->SetStrmType(type);
      type->Release();
      // Only the first packet of each talker carries the type flag, though a type is set on every
      // buffer.
      b->m_uFlags = DATBUF_FLAG_USERID | (seq == 0 ? DATBUF_FLAG_TYPE : 0u);
      b->m_uUserIdLow = static_cast<std::uint32_t>(100 + t);
      // Numbers and times keep rising while the payloads repeat: at seq 50 payload 0 returns as
      // number 51 with time 16000. The number wraps at 16 bits.
      b->m_uAttrShort = static_cast<std::uint16_t>(seq + 1);
      b->m_llExtraTime = 320LL * seq;
      chains.jitter[t].ProcessInput(0, b);
      b->Release();
    }
    ++seq;
  };
  for (int i = 0; i < 10; ++i) feed();  // past the initial fill
  for (auto _ : state) {
    // One 20-ms packet per talker for each 20-ms pull keeps supply and demand level; its
    // allocation and copying are part of the measured time.
    feed();
    out->m_nLength = 0;
    out->m_uFlags = 0;
    mix.ProcessOutput(0, out);
    tee.ProcessInput(0, out);
    // Both outputs are drained before the next frame goes in.
    for (int pin = 0; pin < 2; ++pin) {
      teeOut->m_nLength = 0;
      tee.ProcessOutput(pin, teeOut);
    }
    benchmark::DoNotOptimize(out->GetData());
  }
  out->Release();
  teeOut->Release();
  mix.StopParser();
  tee.StopParser();
  bench::Versus(state, "opus_decode_six_and_sum", false);
}
BENCHMARK(render_pull_six_talkers)->Unit(benchmark::kMicrosecond);

void opus_decode_six_and_sum(benchmark::State& state) {
  const auto payloads = RenderPayloads();
  OpusDecoder* decoders[kTalkers];
  // Opus decoders carry state between packets, so each talker needs its own.
  for (auto& d : decoders) {
    int err = 0;
    d = opus_decoder_create(16000, 1, &err);
  }
  std::int16_t frames[kTalkers][320];
  std::int16_t sum[320];
  std::uint32_t seq = 0;
  for (auto _ : state) {
    bool undecoded = false;
    for (int t = 0; t < kTalkers; ++t) {
      const auto& bytes = payloads[static_cast<std::size_t>(t)][seq % kPayloads];
      // The |= does not short-circuit, so all six decodes run even after one fails.
      undecoded |= opus_decode(decoders[t], bytes.data(), static_cast<opus_int32>(bytes.size()),
                               frames[t], 320, 0) < 0;
    }
    if (undecoded) {
      state.SkipWithError("a talker's packet did not decode");
      // The benchmark library requires leaving a range-for loop after SkipWithError.
      break;
    }
    for (int i = 0; i < 320; ++i) {
      // Summed in int and clamped once at the end: six samples of 6000 make 36000, stored as 32767
      // rather than wrapping negative.
      int s = 0;
      for (int t = 0; t < kTalkers; ++t) s += frames[t][i];
      sum[i] = static_cast<std::int16_t>(std::clamp(s, -32768, 32767));
    }
    benchmark::DoNotOptimize(sum);
    ++seq;
  }
  for (auto& d : decoders) opus_decoder_destroy(d);
}
BENCHMARK(opus_decode_six_and_sum)->Unit(benchmark::kMicrosecond);

}  // namespace
