/*
 * Decides whether a short block holds speech by bringing it down to 8000 Hz and running a WebRTC
 * voice detector over its 10-ms frames. Init must succeed before blocks are judged, and free
 * releases the detector it created. The half-band histories and the detector both persist between
 * calls, so blocks should arrive in stream order.
 */
#include "libSpeechEngine/dsp/BlockVad.h"

#include <algorithm>
#include <cstring>

#include "webrtc/modules/audio_processing/include/audio_processing.h"
#include "webrtc/modules/interface/module_common_types.h"

namespace VELM_AACLIB_SDK {

namespace {

// Half-band low-pass (15 taps, windowed sinc at a quarter of the input rate, gain 1 in Q15).
constexpr std::int32_t kHalfBand[kBlockVadHalfTaps] = {-83,  0, 546,   0, -2016, 0, 9937, 16000,
                                                       9937, 0, -2016, 0, 546,   0, -83};

// Filters and keeps every second sample: `count` in, count / 2 out.
int BlockVadHalve(BlockVadHalfFilter* f, const std::int16_t* in, int count, std::int16_t* out) {
  // Sized for the 14 history samples plus the longest accepted block, 30 ms at 32000 Hz.
  std::int16_t work[kBlockVadHalfTaps - 1 + 960];
  const int h = kBlockVadHalfTaps - 1;
  std::memcpy(work, f->history, sizeof f->history);
  std::memcpy(work + h, in, static_cast<std::size_t>(count) * 2);
  int n = 0;
  for (int i = 0; i + 1 < count; i += 2) {
    std::int64_t acc = 0;
    for (int k = 0; k < kBlockVadHalfTaps; ++k)
      acc += static_cast<std::int64_t>(kHalfBand[k]) * work[i + 1 + k];
    // Adds half a unit before the shift to round. The taps sum to 32768, so a constant 1000 stays
    // 1000, but their absolute values sum to 41164, so peaks can overshoot and need the clamp.
    acc = (acc + (1 << 14)) >> 15;
    out[n++] = static_cast<std::int16_t>(std::clamp<std::int64_t>(acc, -32768, 32767));
  }
  // The last 14 samples of history plus input start at index count, and they become the next
  // block's history.
  std::memcpy(f->history, work + count, sizeof f->history);
  return n;
}

}  // namespace

int BlockVadInit(BlockVadState* s) {
  if (s == nullptr) return -1;
  // Releases an earlier detector on a repeated init. The state must therefore hold its default
  // null pointer or a detector it owns.
  BlockVadFree(s);
  webrtc::AudioProcessing* apm = webrtc::AudioProcessing::Create();
  if (apm == nullptr) return -1;
  apm->voice_detection()->set_frame_size_ms(10);
  apm->voice_detection()->set_likelihood(webrtc::VoiceDetection::kLowLikelihood);
  apm->voice_detection()->Enable(true);
  s->detector = apm;
  s->from32000 = BlockVadHalfFilter{};
  s->from16000 = BlockVadHalfFilter{};
  // Stored last, so a failed creation leaves the state marked as not initialised.
  s->initCheck = kBlockVadInitCheck;
  return 0;
}

void BlockVadFree(BlockVadState* s) {
  if (s == nullptr) return;
  delete static_cast<webrtc::AudioProcessing*>(s->detector);
  s->detector = nullptr;
  s->initCheck = 0;
}

int BlockVadProcess(BlockVadState* s, int rate, const std::int16_t* samples, int count) {
  if (s == nullptr || samples == nullptr) return -1;
  if (s->initCheck != kBlockVadInitCheck || s->detector == nullptr) return 1;
  if (rate != 8000 && rate != 16000 && rate != 32000) return 1;
  const int tenMs = rate / 100;
  if (count != tenMs && count != 2 * tenMs && count != 3 * tenMs) return 1;
  std::int16_t a[960], b[480];
  const std::int16_t* at8k = samples;
  int n = count;
  if (rate == 32000) {
    // 640 samples become 320, then 160, which makes two frames. The second filter also serves
    // 16000 Hz input, so its history carries across a change of rate.
    n = BlockVadHalve(&s->from32000, samples, count, a);
    n = BlockVadHalve(&s->from16000, a, n, b);
    at8k = b;
  } else if (rate == 16000) {
    n = BlockVadHalve(&s->from16000, samples, count, a);
    at8k = a;
  }
  auto* apm = static_cast<webrtc::AudioProcessing*>(s->detector);
  webrtc::AudioFrame frame;
  frame.sample_rate_hz_ = 8000;
  frame.num_channels_ = 1;
  frame.samples_per_channel_ = 80;
  bool speech = false;
  for (int pos = 0; pos + 80 <= n; pos += 80) {
    std::memcpy(frame.data_, at8k + pos, 80 * sizeof(std::int16_t));
    apm->ProcessStream(&frame);
    // No early exit on speech: the detector keeps state and has to see every frame.
    if (apm->voice_detection()->stream_has_voice()) speech = true;
  }
  return speech ? 1 : 0;
}

}  // namespace VELM_AACLIB_SDK
