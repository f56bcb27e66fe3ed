#include "libSpeechEngine/DspPorts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "libSpeechEngine/aecmaec/Fingerprint.h"
#include "libSpeechEngine/dsp/Agc.h"

namespace VELM_AACLIB_SDK {
namespace {

// AgcProcess takes at most this many samples per block.
constexpr int kAgcBlockMax = 2112;

class CAgcGainControl final : public CGainControl {
 public:
  CAgcGainControl() : m_state(std::make_unique<AgcState>()) {}

  // The mixer passes zero volume settings: its target (dB) then bounds the gain instead.
  void Init(float targetDb, int sampleRate, int channels, float volMin, float volMax,
            float volFast) override {
    *m_state = AgcState{};
    m_state->sampleRate = sampleRate > 0 ? sampleRate : 16000;
    m_state->channels = channels == 2 ? 2 : 1;
    m_state->minGainDb = std::max(volMin, 0.0f);
    m_state->maxGainDb = volMax > 0.0f ? volMax : std::min(std::fabs(targetDb), 36.0f);
    AgcInit(m_state.get());
    // Speed 15 is the default rise and fall (mode -5); 0 keeps the default.
    m_settings.gainMode =
        volFast > 0.0f ? -std::max(1, static_cast<int>(std::lround(volFast / 3.0f))) : -5;
    m_settings.levelDb = 0.0f;
    m_settings.factor = 1.0f;
  }

  void Process(std::int16_t* frame, int samples, AgcGainRecord* record) override {
    if (frame == nullptr || samples <= 0 || record == nullptr) return;
    m_out.resize(static_cast<std::size_t>(kAgcBlockMax));
    // Whole frames per block, so stereo pairs never split.
    const int step = kAgcBlockMax - kAgcBlockMax % m_state->channels;
    // A negative mode handed in is the owner's gain mode for this frame (the pre-processing
    // node's factor); the record's mode otherwise is the curve mode of the last frame.
    AgcSettings settings = m_settings;
    if (record->mode < 0) settings.gainMode = record->mode;
    for (int done = 0; done < samples; done += step) {
      const int n = std::min(step, samples - done);
      AgcProcess(m_state.get(), frame + done, n, m_out.data(), &settings, record);
      std::memcpy(frame + done, m_out.data(), static_cast<std::size_t>(n) * sizeof(std::int16_t));
    }
  }

 private:
  std::unique_ptr<AgcState> m_state;  // large: on the heap
  AgcSettings m_settings;
  std::vector<std::int16_t> m_out;
};

class CBandLoopFingerprint final : public CLoopFingerprint {
 public:
  explicit CBandLoopFingerprint(int sampleRate) : m_analyser(std::make_unique<FingerprintAnalyser>()) {
    FingerprintAnalyserInit(m_analyser.get(), 0, sampleRate, 1);
  }
  // A hop of the analysis rate in input samples.
  int HopSamples() const override {
    const int analysis = m_analyser->analysisRate > 0 ? m_analyser->analysisRate : 1;
    return std::max(1, kFingerprintHop * m_analyser->inputRate / analysis);
  }
  int Process(const std::int16_t* samples, int count, std::uint32_t* words, float* levels,
              int capacity) override {
    int wordCount = 0;
    int levelCount = 0;
    // The analyser writes a level for every hop but a word only from the fourth on: the levels
    // go to a scratch and the ones that pair with words are handed out.
    m_levels.assign(static_cast<std::size_t>(std::max(capacity, 0)) + 4, 0.0f);
    FingerprintAnalyse(m_analyser.get(), samples, count, words, &wordCount, m_levels.data(),
                       &levelCount, capacity);
    const int skip = std::max(levelCount - wordCount, 0);
    for (int i = 0; i < wordCount; ++i) levels[i] = m_levels[static_cast<std::size_t>(skip + i)];
    return wordCount;
  }

 private:
  std::unique_ptr<FingerprintAnalyser> m_analyser;  // large: on the heap
  std::vector<float> m_levels;
};

}  // namespace

std::unique_ptr<CGainControl> MakeAgcGainControl() { return std::make_unique<CAgcGainControl>(); }

std::unique_ptr<CLoopFingerprint> MakeBandLoopFingerprint(int sampleRate) {
  return std::make_unique<CBandLoopFingerprint>(sampleRate);
}

}  // namespace VELM_AACLIB_SDK
