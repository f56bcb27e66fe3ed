/*
 * Models an echo path block by block: each far sample goes into a ring, is read back after the
 * bulk delay through a decaying response, and is mixed with near talk and noise. process() also
 * remembers the block's signals and whether only one side was active, and measure() adds energies
 * according to that memory. So measure() has to follow the process() call whose output it judges,
 * once per block. The ring, its write position and the noise state carry over between blocks,
 * which keeps echo tails continuous across block borders.
 */
#include "tests/peer/audio/EchoPath.h"

#include <algorithm>
#include <cmath>

namespace peer::audio {

namespace {

double EchoPathRmsDbfs(const Samples& x) {
  if (x.empty()) return -200.0;
  double e = 0;
  for (std::int16_t v : x) e += double(v) * v;
  // The tiny addend keeps the logarithm finite: a block of zeros gives about -290 dB, below the
  // -200 returned for an empty one.
  return 10.0 * std::log10(e / x.size() + 1e-20) - 20.0 * std::log10(32768.0);
}

}  // namespace

EchoPath::EchoPath(const EchoPathSettings& settings) : s_(settings), noiseSeed_(settings.seed * 7919u + 1u) {
  const int taps = std::max(1, s_.rate * s_.responseMs / 1000);
  response_.resize(taps);
  std::uint32_t seed = s_.seed;
  double energy = 0;
  for (int k = 0; k < taps; ++k) {
    seed = seed * 1664525u + 1013904223u;
    response_[k] = ((seed >> 8) / double(1 << 24) - 0.5) * std::exp(-6.0 * k / taps);
    energy += response_[k] * response_[k];
  }
  // Scales the response to a fixed total energy, so the echo gain for white input is
  // responseGainDb whatever the seed or length; -6 dB gives a root energy of about 0.5.
  const double gain = std::pow(10.0, s_.responseGainDb / 20.0) / std::sqrt(energy);
  for (double& v : response_) v *= gain;
  // Must come after response_ has its final size, because the first call sizes the ring from it.
  setDelayMs(s_.delayMs);
}

void EchoPath::setDelayMs(int ms) {
  ms = std::clamp(ms, 0, 1800);
  delay_ = static_cast<int>(static_cast<std::int64_t>(s_.rate) * ms / 1000);
  // Allocated once for the longest delay, so a later change keeps the far history. At 16 kHz with
  // a 20-ms response this is 28800 + 320 + 1 slots.
  if (ring_.empty()) ring_.assign(static_cast<std::size_t>(s_.rate) * 1800 / 1000 + response_.size() + 1, 0.0);
}

Samples EchoPath::process(const Samples& far, const Samples& nearTalk) {
  const int ch = s_.channels == 2 ? 2 : 1;
  // Uniform noise between -A and A has an RMS of A / sqrt(3), hence the factor; -65 dBFS gives an
  // RMS of about 18 and peaks of about 32.
  const double noiseAmp = s_.noiseDbfs > -150.0 ? 32768.0 * std::pow(10.0, s_.noiseDbfs / 20.0) * std::sqrt(3.0) : 0.0;
  Samples mic(far.size() * ch);
  const std::size_t taps = response_.size();
  const std::size_t size = ring_.size();
  for (std::size_t i = 0; i < far.size(); ++i) {
    ring_[write_] = far[i];
    // Tap k reads the far sample delay + k before the newest.
    std::size_t at = (write_ + size - static_cast<std::size_t>(delay_)) % size;
    double acc = 0;
    for (std::size_t k = 0; k < taps; ++k) {
      acc += response_[k] * ring_[at];
      at = at == 0 ? size - 1 : at - 1;
    }
    write_ = (write_ + 1) % size;
    if (i < nearTalk.size()) acc += nearTalk[i];
    if (noiseAmp > 0) {
      noiseSeed_ = noiseSeed_ * 1664525u + 1013904223u;
      acc += ((noiseSeed_ >> 8) / double(1 << 24) * 2.0 - 1.0) * noiseAmp;
    }
    const auto v = static_cast<std::int16_t>(std::clamp(std::lround(acc), -32768L, 32767L));
    mic[i * ch] = v;
    if (ch == 2) mic[i * ch + 1] = s_.antiPhase ? static_cast<std::int16_t>(std::max(-32767, -int(v))) : v;
  }
  const bool farActive = EchoPathRmsDbfs(far) > s_.farActiveDbfs;
  const bool nearActive = EchoPathRmsDbfs(nearTalk) > s_.farActiveDbfs;
  // Blocks where both sides or neither are active set no flag, and measure() then ignores them.
  lastFarOnly_ = farActive && !nearActive;
  lastNearOnly_ = nearActive && !farActive;
  lastMic_ = mic;
  lastNear_ = nearTalk;
  return mic;
}

void EchoPath::measure(const Samples& out) {
  double e = 0;
  for (std::int16_t v : out) e += double(v) * v;
  if (lastFarOnly_) {
    for (std::int16_t v : lastMic_) micEnergy_ += double(v) * v;
    outEnergyFar_ += e;
  } else if (lastNearOnly_) {
    const int ch = s_.channels == 2 ? 2 : 1;
    // The near talker is mono while the output holds ch channels, so its energy counts once per
    // channel.
    for (std::int16_t v : lastNear_) nearEnergy_ += double(v) * v * ch;
    outEnergyNear_ += e;
  }
}

// Adding 1 to both sums gives 0 dB before any far-only block and avoids a division by zero.
double EchoPath::erleDb() const { return 10.0 * std::log10((micEnergy_ + 1) / (outEnergyFar_ + 1)); }

double EchoPath::nearLevelChangeDb() const {
  return 10.0 * std::log10((outEnergyNear_ + 1) / (nearEnergy_ + 1));
}

void EchoPath::resetMeasures() { micEnergy_ = outEnergyFar_ = nearEnergy_ = outEnergyNear_ = 0; }

}  // namespace peer::audio
