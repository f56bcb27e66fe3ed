/*
 * Replaces lost audio calls by one of two engines, or by a selector that moves between them. Each
 * interleaved call goes either to waveform repetition, which splits it into two half blocks per
 * channel, or to reverberation, which works on a delayed copy of the sound. The selector first
 * averages the level of recent good calls, and while it changes over it runs both engines on the
 * same input. Both engines continue from state left by earlier calls, so calls must arrive in
 * stream order, lost ones included, after one initialisation that fixes rate, channels and call
 * length.
 */
#include "libSpeechEngine/dsp/AacConcealment.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace VELM_AACLIB_SDK {

namespace {

constexpr float kWaveAtten = 0.2f;  // gain lost per erased block from the second on
// Both lost-run counters saturate here. The gain has long reached zero by then, and the cap keeps
// (m_erased - 1) * m_overlapIncr well inside an int: at 48 kHz it peaks at 32322 * 192 = 6205824.
constexpr int kWaveMaxLostRun = 32323;
constexpr int kWaveStage2After = 7;
// The selector's peak meter falls 80 dB over this time (our choice; the level it feeds is the
// mean of 40 calls' means).
constexpr float kSelectorMeterFallMs = 500.0f;

// Clamping comes before rounding, so an overshoot from a cross-fade saturates instead of wrapping
// when it is narrowed to 16 bits.
std::int16_t WaveClamp(float v) {
  return static_cast<std::int16_t>(std::lrint(std::clamp(v, -32768.0f, 32767.0f)));
}

}  // namespace

// ---- engine A: one G.711 Appendix I instance ----

void WaveformConcealer::Init(int rate, int block) {
  // All lengths scale from their 8 kHz values; at 48 kHz f is 6, which gives pitch lags of 240 to
  // 720 samples and an overlap of up to 180.
  const double f = rate / 8000.0;
  m_block = block;
  m_pitchMin = static_cast<int>(40 * f);
  m_pitchMax = static_cast<int>(120 * f);
  m_pitchDiff = m_pitchMax - m_pitchMin;
  m_overlapMax = static_cast<int>(30 * f);
  // Room for three of the longest periods plus one overlap (3 * 120 + 30 = 390), the furthest back
  // that Process reads once the repetition has grown twice.
  m_historyLen = static_cast<int>(390 * f);
  m_corrLen = static_cast<int>(160 * f);
  // The correlation window plus the longest lag, 160 + 120, so the search stays inside the
  // history.
  m_corrBufLen = static_cast<int>(280 * f);
  m_corrMinPower = static_cast<float>(250 * f);
  m_overlapIncr = static_cast<int>(32 * f);
  m_history.assign(static_cast<size_t>(m_historyLen), 0);
  m_pitchBuf.assign(static_cast<size_t>(m_historyLen), 0.0f);
  m_lastq.assign(static_cast<size_t>(m_overlapMax), 0.0f);
  // The first half holds the block being built; Process uses the space from m_block on for the
  // tail that is blended into it.
  m_work.assign(static_cast<size_t>(std::max(block, m_overlapMax)) * 2, 0.0f);
  m_erased = 0;
  m_pitch = m_pitchMax;
  m_overlap = m_pitch >> 2;
  m_pitchBlockLen = m_pitch;
  m_offset = 0;
}

// Linear cross-fade from l to r. With count 4 the weights of r are 0.25, 0.5, 0.75 and 1, so the
// last sample is purely r. Each index is read before it is written, so o may be the same buffer as
// l or r.
void WaveformConcealer::OverlapAdd(const float* l, const float* r, float* o, int count) {
  if (count <= 0) return;
  const float incr = 1.0f / static_cast<float>(count);
  float lw = 1.0f - incr;
  float rw = incr;
  for (int i = 0; i < count; ++i) {
    o[i] = std::clamp(lw * l[i] + rw * r[i], -32768.0f, 32767.0f);
    lw -= incr;
    rw += incr;
  }
}

// The lag (pitchMin..pitchMax) whose segment best matches the last corrLen samples: a search
// on every second lag and sample, then every lag around the best.
int WaveformConcealer::FindPitch() {
  const float* end = m_pitchBuf.data() + m_historyLen;
  const float* l = end - m_corrLen;
  const float* r = end - m_corrBufLen;  // offset j stands for lag pitchMax - j
  // Correlation divided by the root of the candidate's energy, so a loud segment does not win by
  // loudness alone. The power floor keeps near silence from producing huge scores.
  auto score = [&](int j, int step) {
    double energy = 0;
    double corr = 0;
    for (int i = 0; i < m_corrLen; i += step) {
      energy += static_cast<double>(r[j + i]) * r[j + i];
      corr += static_cast<double>(r[j + i]) * l[i];
    }
    return corr / std::sqrt(std::max(energy, static_cast<double>(m_corrMinPower)));
  };
  int best = 0;
  double bestScore = score(0, 2);
  for (int j = 2; j <= m_pitchDiff; j += 2) {
    const double s = score(j, 2);
    // On a tie the later offset wins, which is the shorter lag. The fine pass below uses a strict
    // comparison, so there the longer lag wins.
    if (s >= bestScore) {
      bestScore = s;
      best = j;
    }
  }
  const int from = std::max(0, best - 1);
  const int to = std::min(m_pitchDiff, best + 1);
  int fine = from;
  double fineScore = score(from, 1);
  for (int j = from + 1; j <= to; ++j) {
    const double s = score(j, 1);
    if (s > fineScore) {
      fineScore = s;
      fine = j;
    }
  }
  return m_pitchMax - fine;
}

// Reads the last m_pitchBlockLen samples of m_pitchBuf as a loop. m_offset survives between calls,
// so consecutive blocks join without a jump in phase.
void WaveformConcealer::Synthesize(float* out, int count) {
  const float* start = m_pitchBuf.data() + m_historyLen - m_pitchBlockLen;
  while (count > 0) {
    const int cnt = std::min(m_pitchBlockLen - m_offset, count);
    std::memcpy(out, start + m_offset, sizeof(float) * static_cast<size_t>(cnt));
    m_offset += cnt;
    if (m_offset >= m_pitchBlockLen) m_offset = 0;
    out += cnt;
    count -= cnt;
  }
}

void WaveformConcealer::ScaleSpeech(float* out) {
  // m_erased still counts the blocks before this one: the second lost block has m_erased 1 and
  // fades from 1.0 to 0.8, the sixth has 5 and fades from 0.2 to 0.
  float g = 1.0f - static_cast<float>(m_erased - 1) * kWaveAtten;
  const float step = kWaveAtten / static_cast<float>(m_block);
  for (int i = 0; i < m_block; ++i) {
    out[i] *= std::max(g, 0.0f);
    g -= step;
  }
}

// History shifts by one block; the block returned is the one overlapMax samples older.
void WaveformConcealer::SaveSpeech(std::int16_t* s) {
  std::int16_t* h = m_history.data();
  std::memmove(h, h + m_block, sizeof(std::int16_t) * static_cast<size_t>(m_historyLen - m_block));
  std::memcpy(h + m_historyLen - m_block, s, sizeof(std::int16_t) * static_cast<size_t>(m_block));
  std::memcpy(s, h + m_historyLen - m_block - m_overlapMax,
              sizeof(std::int16_t) * static_cast<size_t>(m_block));
}

void WaveformConcealer::Process(std::int16_t* s, bool good) {
  if (m_block <= 0 || s == nullptr) return;
  if (good) {
    // Longer losses get a longer fade, at most one block: at 48 kHz with m_overlap 60 and three
    // lost blocks it is 60 + 2 * 192 = 444 samples.
    if (m_erased > 0) {
      // Cross-fade from the synthetic signal into the good block.
      const int olen = std::min(m_overlap + (m_erased - 1) * m_overlapIncr, m_block);
      Synthesize(m_work.data(), olen);
      // The gain at which ScaleSpeech ended the last lost block, for example 0.6 after three, so
      // the synthetic side starts the fade without a step.
      const float gain = std::max(1.0f - static_cast<float>(m_erased - 1) * kWaveAtten, 0.0f);
      const float incrg = gain / static_cast<float>(olen);
      const float incr = 1.0f / static_cast<float>(olen);
      float lw = (1.0f - incr) * gain;
      float rw = incr;
      for (int i = 0; i < olen; ++i) {
        s[i] = WaveClamp(lw * m_work[static_cast<size_t>(i)] + rw * s[i]);
        lw -= incrg;
        rw += incr;
      }
      m_erased = 0;
    }
    SaveSpeech(s);
    return;
  }
  float* out = m_work.data();
  const int end = m_historyLen;
  if (m_erased == 0) {
    // The repetition reads this copy, because SaveSpeech keeps shifting synthetic blocks into
    // m_history during the loss.
    for (int i = 0; i < m_historyLen; ++i)
      m_pitchBuf[static_cast<size_t>(i)] = m_history[static_cast<size_t>(i)];
    m_pitch = FindPitch();
    m_overlap = m_pitch >> 2;
    // The untouched end of the signal is kept, since it must be blended anew each time the
    // repeated section grows.
    std::memcpy(m_lastq.data(), m_pitchBuf.data() + end - m_overlap,
                sizeof(float) * static_cast<size_t>(m_overlap));
    m_offset = 0;
    m_pitchBlockLen = m_pitch;
    // The end of the signal fades into what precedes one period back, so the repetition loops
    // without a step.
    OverlapAdd(m_lastq.data(), m_pitchBuf.data() + end - m_pitchBlockLen - m_overlap,
               m_pitchBuf.data() + end - m_overlap, m_overlap);
    // The blended end goes back into the history. m_overlap is at most m_overlapMax, so these
    // samples have not been output yet and the listener hears the faded version.
    for (int i = 0; i < m_overlap; ++i) {
      m_history[static_cast<size_t>(end - m_overlap + i)] =
          WaveClamp(m_pitchBuf[static_cast<size_t>(end - m_overlap + i)]);
    }
    Synthesize(out, m_block);
  } else if (m_erased == 1 || m_erased == 2) {
    // One more period of the history joins the repetition.
    float* tail = m_work.data() + m_block;
    // The tail continues the old, shorter loop and must be made before m_pitchBlockLen changes.
    // Restoring the offset lets the new loop start at the same moment, so the two can be
    // cross-faded below.
    const int saved = m_offset;
    Synthesize(tail, m_overlap);
    m_offset = saved;
    while (m_offset > m_pitch) m_offset -= m_pitch;
    // Reached on the second and third lost block, so the loop grows to two and then three periods,
    // which sounds less like a buzz than one short period.
    m_pitchBlockLen += m_pitch;
    OverlapAdd(m_lastq.data(), m_pitchBuf.data() + end - m_pitchBlockLen - m_overlap,
               m_pitchBuf.data() + end - m_overlap, m_overlap);
    Synthesize(out, m_block);
    OverlapAdd(tail, out, out, m_overlap);
    ScaleSpeech(out);
  } else if (m_erased > 5) {
    std::fill(out, out + m_block, 0.0f);
  } else {
    Synthesize(out, m_block);
    ScaleSpeech(out);
  }
  m_erased = std::min(m_erased + 1, kWaveMaxLostRun);
  for (int i = 0; i < m_block; ++i) s[i] = WaveClamp(out[i]);
  SaveSpeech(s);
}

// ---- the routine ----

void AacConcealment::Init(int channels, int rate, int mode, int frameLength) {
  m_channels = channels == 2 ? 2 : 1;
  m_rate = rate;
  m_mode = mode;
  m_frame = frameLength;
  for (int c = 0; c < 2; ++c) {
    m_stage1[c].Init(rate, frameLength / 2);
    m_stage2[c].Init(rate, frameLength / 2);
  }
  m_lostRun = 0;
  m_channel.assign(static_cast<size_t>(frameLength), 0);
  // Truncation happens per channel before multiplying, so the line holds whole interleaved frames;
  // 48 kHz stereo gives 480 samples.
  m_delay5ms.assign(static_cast<size_t>(m_channels * static_cast<int>(rate * 0.005)), 0);
  m_delay2p5ms.assign(static_cast<size_t>(m_channels * static_cast<int>(rate * 0.0025)), 0);
  m_reverb = std::make_unique<Reverberator[]>(2);
  m_windows = std::make_unique<ConcealmentWindowBlock[]>(2);
  std::fill(std::begin(m_marks), std::end(m_marks), true);
  m_ring.assign(200, 1);
  m_ringAt = 0;
  // Must equal the sum of m_ring, because RunEngineB updates it by differences only.
  m_ringSum = 200;
  m_lossRate = 0.0f;
  m_band = 0;
  m_bank = m_bankSelector != 1.0f ? 1 : 0;
  m_scratch.assign(static_cast<size_t>(m_frame * m_channels), 0);
  m_copy.assign(static_cast<size_t>(m_frame * m_channels), 0);
  m_gains[0].assign(static_cast<size_t>(m_frame), 1.0f);
  m_gains[1].assign(static_cast<size_t>(m_frame), 0.0f);
  m_levels.assign(static_cast<size_t>(m_frame * m_channels), 0.0f);
  m_levelAt = m_levelCount = 0;
  m_state = -1;
  m_good = 0;
  // Comes last because it needs the banks, the rate, the channels and the frame length set above.
  LoadPreset(0);
}

// Rebuilds both banks and restarts the selector's meter. Preset must be 0 to 2, as it indexes
// kBank1; bank 0 keeps one reverberation triple for all presets.
void AacConcealment::LoadPreset(int preset) {
  struct Triple {
    int timeMs;
    float ap1, ap2;
  };
  static constexpr Triple kBank0 = {130, 1.3f, 0.7f};
  static constexpr Triple kBank1[3] = {{370, 1.5f, 0.7f}, {470, 1.5f, 0.7f}, {530, 1.7f, 0.7f}};
  m_preset = preset;
  for (int b = 0; b < 2; ++b) {
    ConcealmentPresetValues(b, preset, m_windows[b].values);
    BuildConcealmentWindows(&m_windows[b], m_frame, m_rate, 0.005f, b == 0 ? 0.003f : 0.004f);
    const Triple& t = b == 0 ? kBank0 : kBank1[preset];
    Reverberator& r = m_reverb[b];
    r.reverbTimeMs = t.timeMs;
    r.allpassMs1 = t.ap1;
    r.allpassMs2 = t.ap2;
    r.combForm = 0;
    r.channels = m_channels;
    r.rate = m_rate;
    ReverbInit(&r);
  }
  m_meter = LevelMeter();
  m_meter.channels = m_channels;
  m_meter.sampleRate = m_rate;
  m_meter.fallTimeMs = kSelectorMeterFallMs;
  LevelMeterInit(&m_meter);
}

// Delays interleaved samples in place by the line's length. With a line of 480 and a count of
// 1920, the output is the 480 stored samples and then the first 1440 of the block, whose last 480
// are stored. The else branch serves blocks no longer than the line.
void AacConcealment::DelayLine(std::vector<std::int16_t>& line, std::int16_t* samples, int count) {
  const int len = static_cast<int>(line.size());
  if (len == 0) return;
  // Out: the line, then the block's head; the line keeps the block's tail.
  std::vector<std::int16_t>& tmp = m_scratch;
  if (static_cast<int>(tmp.size()) < count) tmp.resize(static_cast<size_t>(count));
  std::memcpy(tmp.data(), samples, sizeof(std::int16_t) * static_cast<size_t>(count));
  const int fromLine = std::min(len, count);
  std::memcpy(samples, line.data(), sizeof(std::int16_t) * static_cast<size_t>(fromLine));
  if (count > len) {
    std::memcpy(samples + len, tmp.data(), sizeof(std::int16_t) * static_cast<size_t>(count - len));
    std::memcpy(line.data(), tmp.data() + count - len,
                sizeof(std::int16_t) * static_cast<size_t>(len));
  } else {
    std::memmove(line.data(), line.data() + count,
                 sizeof(std::int16_t) * static_cast<size_t>(len - count));
    std::memcpy(line.data() + len - count, tmp.data(),
                sizeof(std::int16_t) * static_cast<size_t>(count));
  }
}

void AacConcealment::RunEngineA(std::int16_t* samples, bool good) {
  const int half = m_frame / 2;
  for (int part = 0; part < 2; ++part) {
    // Counts half blocks, so a lost call adds two. Stage 2 is first told of a loss at the seventh,
    // the first half of the fourth lost call, which is when stage 1 falls silent.
    m_lostRun = good ? 0 : std::min(m_lostRun + 1, kWaveMaxLostRun);
    const bool stage2Good = good || m_lostRun < kWaveStage2After;
    for (int c = 0; c < m_channels; ++c) {
      std::int16_t* block = m_channel.data();
      for (int i = 0; i < half; ++i) block[i] = samples[(part * half + i) * m_channels + c];
      m_stage1[c].Process(block, good);
      m_stage2[c].Process(block, stage2Good);
      for (int i = 0; i < half; ++i) samples[(part * half + i) * m_channels + c] = block[i];
    }
  }
}

void AacConcealment::RunEngineB(std::int16_t* samples, bool good) {
  // The marks of the previous three calls, newest first. Lost calls give 1 to 4 for the first,
  // second, third and any later loss in a row. Good calls give 5, 6 or 7 after one, two or more
  // losses, 8 for the second good call, and 0 otherwise.
  const bool m1 = m_marks[0], m2 = m_marks[1], m3 = m_marks[2];
  int kase;
  if (good) {
    kase = m1 ? (m2 ? 0 : 8) : (m2 ? 5 : (m3 ? 6 : 7));
  } else {
    kase = m1 ? 1 : (m2 ? 2 : (m3 ? 3 : 4));
  }
  m_marks[2] = m2;
  m_marks[1] = m1;
  m_marks[0] = good;
  m_ringSum += (good ? 1 : 0) - m_ring[static_cast<size_t>(m_ringAt)];
  m_ring[static_cast<size_t>(m_ringAt)] = good ? 1 : 0;
  m_ringAt = (m_ringAt + 1) % 200;
  // Presets change only with the current and last two calls good, so a loss and its recovery keep
  // one set of windows.
  if (kase == 0) {
    m_lossRate = m_bankSelector == 1.0f ? 0.01f : 1.0f - static_cast<float>(m_ringSum) / 200.0f;
    int preset = m_preset;
    if (m_lossRate > 0.2f) {
      preset = 2;
      m_band = 2;
    } else if (m_lossRate > 0.16f) {
      preset = m_band == 2 ? 2 : 1;
    } else if (m_lossRate > 0.07f) {
      preset = 1;
      m_band = 1;
    } else if (m_lossRate <= 0.02f) {
      preset = 0;
      m_band = 0;
    } else {
      preset = m_band != 0 ? 1 : 0;
    }
    if (preset != m_preset) LoadPreset(preset);
  }
  // The bank is settled at the first lost call at the latest and then held until recovery is
  // complete.
  if (kase == 0 || kase == 1) m_bank = m_bankSelector != 1.0f ? 1 : 0;
  m_lastCase = kase;
  const int n = m_frame * m_channels;
  // Silence enters the delay line, so the first 5 ms of a loss still carry the preceding good
  // samples.
  if (!good) std::fill(samples, samples + n, 0);
  DelayLine(m_delay5ms, samples, n);
  // Looked up after the preset step, since LoadPreset rebuilds the windows.
  const float* dry = m_windows[m_bank].tables[2 * kase];
  const float* wet = m_windows[m_bank].tables[2 * kase + 1];
  if (kase != 0) {
    for (int i = 0; i < m_frame; ++i) {
      for (int c = 0; c < m_channels; ++c) {
        std::int16_t& v = samples[i * m_channels + c];
        v = static_cast<std::int16_t>(static_cast<float>(v) * dry[i]);
      }
    }
  }
  ReverbProcessRamped(&m_reverb[m_bank], samples, n, samples, dry, wet);
}

void AacConcealment::Process(std::int16_t* samples, bool good) {
  if (samples == nullptr || !m_reverb) return;
  if (m_mode == kEngineA) {
    RunEngineA(samples, good);
    return;
  }
  if (m_mode == kEngineB) {
    RunEngineB(samples, good);
    return;
  }
  const int n = m_frame * m_channels;
  // Lost calls carry no usable level, so the average stands still during a loss.
  if (good) {
    LevelMeterPeakDb(&m_meter, samples, n, m_levels.data());
    double sum = 0;
    for (int i = 0; i < m_frame; ++i) sum += std::max(m_levels[static_cast<size_t>(i)], -150.0f);
    m_levelHistory[m_levelAt] = static_cast<float>(sum / m_frame);
    m_levelAt = (m_levelAt + 1) % 40;
    m_levelCount = std::min(m_levelCount + 1, 40);
  }
  float level = -150.0f;
  if (m_levelCount > 0) {
    double sum = 0;
    for (int i = 0; i < m_levelCount; ++i) sum += m_levelHistory[i];
    level = static_cast<float>(sum / m_levelCount);
  }
  // m_good still excludes this call, so steady means at least the second good call in a row.
  const bool steady = good && m_good > 0;
  std::int16_t* copy = m_copy.data();  // the other engine's input
  std::memcpy(copy, samples, sizeof(std::int16_t) * static_cast<size_t>(n));
  auto engineBInto = [&](std::int16_t* target) {
    RunEngineB(target, good);
    // Engine A's two stages lag 3.75 ms each, 7.5 ms in all. With this line engine B lags 5 + 2.5
    // ms, so both engines stay aligned when the selector changes over.
    DelayLine(m_delay2p5ms, target, n);
  };
  int state = m_state;
  if (state == -1 && level < -27.0f) state = 0;
  switch (state) {
    // Engine B is heard. When the level has dropped, engine A also runs on the copy, so its
    // history is filled before it is heard from the next call on.
    case -2:
      if (level < -27.0f) {
        RunEngineA(copy, good);
        engineBInto(samples);
        m_state = steady ? -1 : 0;
      } else {
        engineBInto(samples);
        m_state = steady ? -2 : 1;
      }
      break;
    // The mirror case, reached only at -27 dB or above: engine A is heard for one more call while
    // engine B takes in the same input.
    case -1:
      engineBInto(copy);
      RunEngineA(samples, good);
      m_state = steady ? -2 : 1;
      break;
    case 0:
      RunEngineA(samples, good);
      m_state = steady ? -1 : 0;
      break;
    default:
      engineBInto(samples);
      m_state = steady ? -2 : 1;
      break;
  }
  m_good = good ? std::min(m_good + 1, 100) : 0;
}

}  // namespace VELM_AACLIB_SDK
