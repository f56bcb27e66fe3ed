#include "libSpeechEngine/dsp/LevelMeter.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>

namespace VELM_AACLIB_SDK {

namespace {

float gLevelDbTable[kLevelDbTableSize];
std::once_flag gLevelDbTableOnce;

void LevelDbTableBuild() {
  gLevelDbTable[0] = -std::numeric_limits<float>::infinity();
  for (int i = 1; i < kLevelDbTableSize; ++i) {
    float q = static_cast<float>(i) * (1.0f / 32768.0f);
    gLevelDbTable[i] = static_cast<float>(20.0 * std::log10(static_cast<double>(q)));
  }
}

template <class Sample>
void LevelMeterRun(LevelMeter* meter, const Sample* samples, int count, float* levels) {
  if (meter == nullptr || samples == nullptr || levels == nullptr) return;
  if (meter->channels != 1 && meter->channels != 2) return;
  const float* table = LevelDbTable();
  const int n = meter->channels == 2 ? count / 2 : count;
  float level = meter->level;
  for (int k = 0; k < n; ++k) {
    std::int64_t m = 0;
    if (meter->channels == 1) {
      m = std::llabs(static_cast<std::int64_t>(samples[k]));
    } else {
      std::int64_t left = std::llabs(static_cast<std::int64_t>(samples[2 * k]));
      std::int64_t right = std::llabs(static_cast<std::int64_t>(samples[2 * k + 1]));
      m = left > right ? left : right;  // equal magnitudes: the right sample
    }
    float d = 0.0f;
    if (m > 32768) {
      d = static_cast<float>(20.0 * std::log10(static_cast<double>(m) / 32768.0));
    } else {
      d = table[m];
    }
    float fallen = level - meter->decay;
    level = d > fallen ? d : fallen;
    levels[k] = level;
  }
  if (n > 0) meter->level = level;
}

}  // namespace

const float* LevelDbTable() {
  std::call_once(gLevelDbTableOnce, LevelDbTableBuild);
  return gLevelDbTable;
}

void LevelMeterInit(LevelMeter* meter) {
  if (meter == nullptr) return;
  meter->decay = 80000.0f / (static_cast<float>(meter->sampleRate) * meter->fallTimeMs);
  LevelDbTable();
}

void LevelMeterPeakDb(LevelMeter* meter, const std::int16_t* samples, int count, float* levels) {
  LevelMeterRun(meter, samples, count, levels);
}

void LevelMeterPeakDbWide(LevelMeter* meter, const std::int32_t* samples, int count,
                          float* levels) {
  LevelMeterRun(meter, samples, count, levels);
}

}  // namespace VELM_AACLIB_SDK
