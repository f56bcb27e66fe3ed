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

// One value: the level in dB of magnitude `m`, or the last level fallen by `decay`, whichever
// is higher.
inline float LevelMeterStep(const float* table, std::int64_t m, float decay, float level) {
  float d = 0.0f;
  if (m > 32768) {
    d = static_cast<float>(20.0 * std::log10(static_cast<double>(m) / 32768.0));
  } else {
    d = table[m];
  }
  const float fallen = level - decay;
  return d > fallen ? d : fallen;
}

// The meter's fields are read once into locals: the stores into `levels` could otherwise alias
// them and force a reload on every sample.
template <class Sample>
void LevelMeterRun(LevelMeter* meter, const Sample* samples, int count, float* levels) {
  if (meter == nullptr || samples == nullptr || levels == nullptr) return;
  const std::int32_t channels = meter->channels;
  if (channels != 1 && channels != 2) return;
  const float* table = LevelDbTable();
  const float decay = meter->decay;
  float level = meter->level;
  if (channels == 1) {
    for (int k = 0; k < count; ++k) {
      level =
          LevelMeterStep(table, std::llabs(static_cast<std::int64_t>(samples[k])), decay, level);
      levels[k] = level;
    }
    if (count > 0) meter->level = level;
    return;
  }
  const int n = count / 2;
  for (int k = 0; k < n; ++k) {
    const std::int64_t left = std::llabs(static_cast<std::int64_t>(samples[2 * k]));
    const std::int64_t right = std::llabs(static_cast<std::int64_t>(samples[2 * k + 1]));
    // Equal magnitudes: the right sample.
    level = LevelMeterStep(table, left > right ? left : right, decay, level);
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
