/*
 * Changes the pitch and speed of 16-bit voice frames through a bank of SoundTouch instances and
 * works out, frame by frame, which shift or tempo the bank should have. Until the bank is
 * configured with a usable format, its stage only copies samples. The tracker path takes a period
 * at 8000 Hz, checks it against its neighbours, averages it and maps the mean through a mode's
 * smoothed curve to semitones. The drawl uses the same analysis to switch tempo, while the melody
 * ignores the voice and walks a fixed table. The controllers compare with the values stored in the
 * bank and touch SoundTouch only on a change.
 */
#include "libSpeechEngine/dsp/VoicePitch.h"

#include <SoundTouch.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "libSpeechEngine/dsp/BandFilter.h"

namespace VELM_AACLIB_SDK {

namespace {

// The analyser's two filter stages at 8000 Hz (a fifth-order low-pass).
constexpr float kPitchFilterNum[6] = {0.008233f, -0.004879f, 0.007632f,
                                      0.007632f, -0.004879f, 0.008233f};
// Both coefficient rows add up to about 0.022, which gives a gain close to 1 at 0 Hz. Changing one
// row alone alters the level the analyser sees.
constexpr float kPitchFilterDen[6] = {1.0f, -3.6868f, 5.8926f, -5.0085f, 2.2518f, -0.4271f};
constexpr std::int32_t kPitchAnalyserSettings[5] = {0, 1, 2, 1, 9};

// A row needs a length of at least 2, because PitchMelodyInit divides by length - 1. Start equals
// end in all eight rows, so the slopes are 0 and a row is one steady step.
struct PitchMelodyRow {
  float start, end;
  int length;
};
// Tenths of a semitone, held for `length` frames.
constexpr PitchMelodyRow kPitchMelody[8] = {{20, 20, 30},   {50, 50, 30},   {70, 70, 20},
                                            {10, 10, 30},   {-30, -30, 20}, {-50, -50, 30},
                                            {-60, -60, 30}, {60, 60, 20}};

// Receives everything instance `st` yields into out + *count (at most capacity in all).
void PitchDrain(soundtouch::SoundTouch* st, int channels, int chunkFrames, float* scratch,
                std::int16_t* out, int capacity, int* count) {
  for (;;) {
    // Counts whole frames, so a stereo pair is never split: 5 values of room take 2 frames. What
    // does not fit stays in the instance.
    const int room = (capacity - *count) / channels;
    if (room <= 0) return;
    const int want = std::min(chunkFrames, room);
    const unsigned got = st->receiveSamples(scratch, static_cast<unsigned>(want));
    if (got == 0) return;
    const int values = static_cast<int>(got) * channels;
    // receiveSamples counts frames, while out and *count go by single values. Full scale 1.0
    // becomes 32768, one above the 16-bit maximum, hence the saturation.
    for (int i = 0; i < values; ++i) out[*count + i] = PcmSaturate16(scratch[i] * 32768.0f);
    *count += values;
  }
}

float PitchClamp(float v, double lo, double hi) {
  if (static_cast<double>(v) < lo) return static_cast<float>(lo);
  if (static_cast<double>(v) > hi) return static_cast<float>(hi);
  return v;
}

// Modes 2 and 3 set their holds from the period first.
void PitchHoldsFromPeriod(PitchTracker* t, float i) {
  // Short periods arm hold2 and long ones arm hold, clearing the other. From 37 to 58 neither is
  // touched, so a hold armed by an extreme frame runs down over the middle frames that follow.
  if (i < 30.0f) {
    t->hold = 0;
    t->hold2 = 12;
  } else if (i < 37.0f) {
    t->hold = 0;
    t->hold2 = 8;
  } else if (i > 65.0f) {
    t->hold = 12;
    t->hold2 = 0;
  } else if (i > 58.0f) {
    t->hold = 6;
    t->hold2 = 0;
  }
}

float PitchCurve(PitchTracker* t, float i) {
  // A mean period of 0 means no settled voice: the smoothed value stays as it is, so the last
  // shift lasts through pauses. A recurrence s = a * s + c settles at c / (1 - a), which is how
  // the curves encode their end values.
  const bool voiced = i != 0.0f;
  switch (t->mode) {
    case 1:
      if (voiced) {
        // After a period above 65, the next six frames from 42 up to 60 still take the upper
        // branch.
        if (i > 65.0f) {
          t->hold = 6;
          t->hold2 = 0;
        }
        // Above 52 the value settles at 4.36 / 0.4 = 10.9, below 42 at 2.16 / 0.3 = 7.2. The ramp
        // between meets both: (42 - 52) * 0.37 + 10.9 = 7.2, so these constants must change
        // together.
        if (i >= 42.0f) {
          if (i > 52.0f || t->hold > 0) {
            t->smooth1 = 0.6f * t->smooth1 + 4.36f;
            if (t->hold > 0 && i < 60.0f) --t->hold;
          } else {
            t->smooth1 = 0.1f * ((i - 52.0f) * 0.37f + 10.9f) + 0.9f * t->smooth1;
          }
        } else {
          t->smooth1 = 0.7f * t->smooth1 + 2.16f;
        }
      }
      return t->smooth1;
    case 2:
      if (voiced) {
        PitchHoldsFromPeriod(t, i);
        if (i >= 37.0f) {
          // Settles at -1.96 / 0.4 = -4.9. Example: period 29 arms hold2 with 12. At period 50
          // this branch then runs for nine frames until hold2 is 3, the next three frames almost
          // freeze the value with weight 0.0001, and only then does the ramp pull it.
          if (i < 48.0f || t->hold2 > 3) {
            t->smooth2 = 0.6f * t->smooth2 - 1.96f;
            t->hold2 = std::max(t->hold2 - 1, 3);
            t->hold = 0;
          } else if (i > 56.0f || t->hold > 4) {
            t->smooth2 = 0.9f * t->smooth2 - 0.12f;
            if (i < 60.0f) --t->hold;
            t->hold = std::max(t->hold, 3);
            t->hold2 = 0;
          } else {
            float wt = 0.2f, wp = 0.8f;
            if (t->hold2 >= 1) {
              --t->hold2;
              wt = 0.0001f;
              wp = 0.9999f;
            }
            if (t->hold > 0) {
              --t->hold;
              wt = 0.2f;
              wp = 0.8f;
            }
            t->smooth2 = wt * ((i - 56.0f) * 0.4625f - 1.2f) + wp * t->smooth2;
          }
        } else {
          // This ramp goes from -6.0 at 28 to about -4.9 at 37, where the branch above takes over.
          // A fall is followed more slowly than a rise: from -1.0 towards -6.0 one frame gives
          // -2.5.
          const float target = i <= 28.0f ? -6.0f : (i - 28.0f) * 0.12222222f - 6.0f;
          t->smooth2 = target < t->smooth2 ? 0.3f * target + 0.7f * t->smooth2
                                           : 0.7f * target + 0.3f * t->smooth2;
          t->hold = 0;
        }
      }
      return t->smooth2;
    case 3:
      if (voiced) {
        PitchHoldsFromPeriod(t, i);
        if (i <= 68.0f) {
          // Mode 3 tests the long-period side first, so a hold above 3 wins even over a period
          // just below 42. This side settles at 1.16 / 0.2 = 5.8, the short side at 0.18 / 0.1 =
          // 1.8, and the ramp joins them from 54 down to 42.
          if (i > 54.0f || t->hold > 3) {
            t->smooth3 = 0.8f * t->smooth3 + 1.16f;
            if (i < 56.0f) --t->hold;
            t->hold = std::max(t->hold, 3);
            t->hold2 = 0;
          } else if (i < 42.0f || t->hold2 > 4) {
            t->smooth3 = 0.9f * t->smooth3 + 0.18f;
            if (i > 33.0f) --t->hold2;
            t->hold2 = std::max(t->hold2, 3);
            t->hold = 0;
          } else {
            if (t->hold2 > 0) --t->hold2;
            if (t->hold > 0) --t->hold;
            const float target = (i - 54.0f) * 0.33333334f + 5.8f;
            t->smooth3 = t->smooth3 < target ? 0.1f * target + 0.9f * t->smooth3
                                             : 0.6f * target + 0.4f * t->smooth3;
          }
        } else {
          // Carries the curve on from 5.8 at 68 to 6.5 at 81, then stays flat.
          const float target = i >= 81.0f ? 6.5f : (i - 68.0f) * 0.053846154f + 5.8f;
          t->smooth3 = t->smooth3 < target ? 0.3f * target + 0.7f * t->smooth3
                                           : 0.2f * target + 0.8f * t->smooth3;
          t->hold2 = 0;
        }
      }
      return t->smooth3;
    case 4:
    case 9:
    case 10:
    case 13:
    case 14:
    case 15:
    case 1111: {
      // A period of 55 aims at 80 / 8 = 10.0. The whole group shares smooth4 and keeps it
      // unclamped; limits and offsets apply only to the returned value. While it is still 0, mode
      // 13 returns 7.2 - 15 = -7.8.
      if (voiced) t->smooth4 = 0.1f * ((i + 25.0f) * 0.125f) + 0.9f * t->smooth4;
      const float s = t->smooth4;
      switch (t->mode) {
        case 9:
          return PitchClamp(s, 7.2, 10.9) - 1.5f;
        case 13:
          return PitchClamp(s, 7.2, 10.9) - 15.0f;
        case 10:
          return PitchClamp(s, 6.8, 11.9) - 15.6f;
        case 14:
          return PitchClamp(s, 6.8, 11.9) - 16.6f;
        // The drop of 0.8 below 8.2 makes a step: 8.2 gives 5.95 but 8.1 gives 5.05. Results range
        // from 2.5 to 8.65.
        case 15: {
          const float x = s < 8.2f ? s - 0.8f : s;
          return std::max(std::min(x, 10.9f) - 2.25f, 2.5f);
        }
        default:
          return PitchClamp(s, 7.2, 10.9);
      }
    }
    case 5:
      if (voiced) {
        // The clamp limits -6.0 and -1.2 correspond to steady periods of 27 and 65.4.
        const float target = (i - 75.0f) * 0.125f;
        t->smooth5 = t->smooth5 < target ? 0.07f * target + 0.93f * t->smooth5
                                         : 0.1f * target + 0.9f * t->smooth5;
      }
      return PitchClamp(t->smooth5, -6.0, -1.2);
    case 6:
      if (voiced) t->smooth6 = 0.1f * ((i - 18.0f) * 0.125f) + 0.9f * t->smooth6;
      return PitchClamp(t->smooth6, 1.8, 6.5);
    default:
      return 0.0f;
  }
}

}  // namespace

PitchShifterBank::PitchShifterBank() : work(new float[kPitchStageCapacity]) {
  for (auto& st : instances) st = std::make_unique<soundtouch::SoundTouch>();
}

// Defined here because the header only forward-declares SoundTouch, and unique_ptr needs the
// complete type to destroy it.
PitchShifterBank::~PitchShifterBank() = default;

// 12 semitones give about 2.0, -12 about 0.5, and 0 gives 1.
float PitchFactor(float semitones) { return std::exp(semitones / 12.0f * 0.6931472f); }

void PitchShifterConfigure(PitchShifterBank* bank) {
  if (bank == nullptr) return;
  bank->fifo.count = 0;
  bank->ready = (bank->channels == 1 || bank->channels == 2) && bank->rate > 0;
  if (!bank->ready) return;
  for (auto& st : bank->instances) {
    st->clear();
    st->setSampleRate(static_cast<unsigned>(bank->rate));
    st->setChannels(static_cast<unsigned>(bank->channels));
    st->setTempo(1.0 + 0.01 * bank->tempoPercent);
    st->setPitch(PitchFactor(bank->semitones));
    st->setRate(1.0 + 0.01 * bank->ratePercent);
    st->setSetting(SETTING_USE_QUICKSEEK, 0);
    st->setSetting(SETTING_USE_AA_FILTER, 1);
    if (bank->settingsOn != 0) {
      st->setSetting(SETTING_SEQUENCE_MS, 40);
      st->setSetting(SETTING_SEEKWINDOW_MS, 15);
      st->setSetting(SETTING_OVERLAP_MS, 8);
    }
  }
}

void PitchShifterSetPitch(PitchShifterBank* bank, float semitones) {
  if (bank == nullptr) return;
  // Stored even before the bank is ready, so that the next PitchShifterConfigure applies it.
  bank->semitones = semitones;
  if (bank->ready) bank->instances[0]->setPitch(PitchFactor(semitones));
}

void PitchShifterSetTempo(PitchShifterBank* bank, float tempoPercent) {
  if (bank == nullptr) return;
  bank->tempoPercent = tempoPercent;
  if (!bank->ready) return;
  for (auto& st : bank->instances) st->setTempo(1.0 + 0.01 * tempoPercent);
}

void VoiceChangePitchStage(PitchShifterBank* bank, const std::int16_t* data, int n,
                           std::int16_t* out, int capacity, int* produced) {
  *produced = 0;
  if (bank == nullptr || data == nullptr || out == nullptr || n <= 0) return;
  capacity = std::min(capacity, kPitchStageCapacity);
  if (!bank->ready || n > capacity) {
    if (out != data) std::memmove(out, data, sizeof(std::int16_t) * static_cast<std::size_t>(n));
    *produced = n;
    return;
  }
  const int channels = bank->channels;
  const int frames = n / channels;
  float* f = bank->work.get();
  // All input is converted before out is written, which is why out may equal data. An odd last
  // value of a stereo frame is not passed on.
  for (int i = 0; i < frames * channels; ++i) f[i] = static_cast<float>(data[i]) * (1.0f / 32768.0f);
  bank->instances[0]->putSamples(f, static_cast<unsigned>(frames));

  int count = 0;
  if (bank->tempoPercent != 0.0f || bank->ratePercent != 0.0f) {
    PitchDrain(bank->instances[0].get(), channels, frames, f, out, capacity, &count);
    // A further stage reads the previous one's 16-bit output from out and then overwrites it. A
    // cascade of 1 uses instance 0 alone; 3 or more uses instances 0 to 2.
    for (int stage = 1; stage < std::min(bank->cascade, 3); ++stage) {
      const int cascaded = count / channels;
      for (int i = 0; i < cascaded * channels; ++i) f[i] = static_cast<float>(out[i]) * (1.0f / 32768.0f);
      bank->instances[stage]->putSamples(f, static_cast<unsigned>(cascaded));
      count = 0;
      PitchDrain(bank->instances[stage].get(), channels, frames, f, out, capacity, &count);
    }
    *produced = count;
    return;
  }
  // Pure pitch shift: re-block through the FIFO so every call yields exactly n samples.
  std::int16_t chunk[1920];
  const int chunkFrames = std::min(frames, 1920 / channels);
  for (;;) {
    int got = 0;
    PitchDrain(bank->instances[0].get(), channels, chunkFrames, f, chunk, chunkFrames * channels,
               &got);
    if (got == 0) break;
    PcmFifoAppend(&bank->fifo, chunk, got);
  }
  // With n = 960 and 700 samples queued, 260 zeros follow them. A surplus moves to the front of
  // the FIFO for the next call.
  const int take = std::min(n, static_cast<int>(bank->fifo.count));
  std::memcpy(out, bank->fifo.data, sizeof(std::int16_t) * static_cast<std::size_t>(take));
  std::fill(out + take, out + n, 0);
  std::memmove(bank->fifo.data, bank->fifo.data + take,
               sizeof(std::int16_t) * static_cast<std::size_t>(bank->fifo.count - take));
  bank->fifo.count -= take;
  *produced = n;
}

void PitchTrackerSetMode(PitchTracker* t) {
  if (t == nullptr) return;
  switch (t->mode) {
    case 1:
      // In each set runNeeded is window + 1, so the mean starts only after the window has filled
      // with accepted periods.
      t->lookAhead = 1, t->lookBack = 1, t->window = 6, t->runNeeded = 7;
      t->p1 = 20, t->p2 = 22, t->p3 = 20, t->p4 = 22;
      break;
    case 2:
    case 3:
      t->lookAhead = 1, t->lookBack = 1, t->window = 8, t->runNeeded = 9;
      t->p1 = 20, t->p2 = 20, t->p3 = 20, t->p4 = 22;
      break;
    case 4:
    case 5:
    case 6:
    case 9:
    case 10:
    case 13:
    case 14:
    case 15:
    case 1111:
      t->lookAhead = 1, t->lookBack = 1, t->window = 2, t->runNeeded = 3;
      t->p1 = 10, t->p2 = 10, t->p3 = 10, t->p4 = 11;
      break;
    default:
      break;
  }
}

void PitchTrackerConfigure(PitchTracker* t, int rate) {
  if (t == nullptr) return;
  FrameEnergyConfigure(&t->analyser, kPitchFilterNum, kPitchFilterDen, 6, 30.0f, 0.62f,
                       kPitchAnalyserSettings);
  t->resampler.inputRate = rate;
  t->resampler.channels = 1;
  t->resampler.outputRate = 8000;
  t->resampler.order = 12;
  t->resampler.plainDecimation = 0;
  t->resampler.quality = (rate < 8000 || rate % 8000 != 0) ? 2 : 0;
  // At 8000 Hz the resampler is not initialised, and PitchTrackerAnalyse bypasses it by the same
  // test on inputRate. The two tests must stay alike.
  if (rate != 8000) {
    ResamplerInit(&t->resampler);
    ResamplerReset(&t->resampler);
  }
}

int PitchTrackerAnalyse(PitchTracker* t, const std::int16_t* data, int n, int channels) {
  if (t == nullptr || data == nullptr || n <= 0 || (channels != 1 && channels != 2)) return 0;
  const int frames = std::min(n / channels, 960);
  std::int16_t mono[960];
  if (channels == 2) {
    std::int16_t right[960];
    PcmSplitChannels(0, 1, 2 * frames, data, nullptr, mono, right);
  } else {
    std::memcpy(mono, data, sizeof(std::int16_t) * static_cast<std::size_t>(frames));
  }
  std::int16_t low[1024];
  int got = frames;
  const std::int16_t* fresh = mono;
  if (t->resampler.inputRate != 8000) {
    ResamplerProcess(&t->resampler, mono, frames, low, &got);
    fresh = low;
  }
  // The block is always the newest 160 samples at 8000 Hz: a 10-ms frame completes the
  // previous frame's second half.
  got = std::clamp(got, 0, kFrameEnergyFrame);
  std::memmove(t->recent, t->recent + got,
               sizeof(std::int16_t) * static_cast<std::size_t>(kFrameEnergyFrame - got));
  std::memcpy(t->recent + kFrameEnergyFrame - got, fresh, sizeof(std::int16_t) * static_cast<std::size_t>(got));
  return FrameEnergyAnalyze(&t->analyser, t->recent);
}

float PitchTrackerDecide(PitchTracker* t, int p) {
  std::memmove(t->period, t->period + 1, sizeof(t->period) - sizeof(t->period[0]));
  t->period[5] = p;
  const int a = std::clamp(t->lookAhead, 0, 4);
  const int b = std::clamp(t->lookBack, 0, 4);
  // The frame judged lies lookAhead behind the newest, so with 1 the answer comes one frame late.
  // A zero from lookBack before it up to the newest drops it, so a lone voiced frame does not
  // count.
  const int k = 5 - a;
  int v = t->period[k];
  for (int j = std::max(k - b, 0); j <= 5; ++j) {
    if (j != k && t->period[j] == 0) v = 0;
  }
  if (v == 0 || k < 1) {
    t->jumpFlag = 0;
  } else {
    const int prev = t->period[k - 1];
    const int next = k + 1 <= 5 ? t->period[k + 1] : 0;
    if (prev == 0 || next == 0) {
      t->jumpFlag = 0;
    } else {
      const int d1 = v - prev;
      const int d2 = v - next;
      // With mode 1, 40 followed by 80 gives d2 = -40, below -22, and is dropped. After a drop the
      // previous period may be the outlier, so only the next one is compared until a zero period
      // nearby clears the flag.
      if ((t->jumpFlag == 0 && (d1 > t->p1 || d1 < -t->p2)) || d2 < -t->p4 || d2 > t->p3) {
        v = 0;
        t->jumpFlag = 1;
      }
    }
  }
  const int w = std::clamp(t->window, 1, 49);
  std::memmove(t->valid, t->valid + 1, sizeof(t->valid) - sizeof(t->valid[0]));
  t->valid[49] = v;
  // Adds the new value and removes the one that has just left the window, so the sum covers the
  // last w entries as long as w stays the same.
  t->sum = t->sum + v - t->valid[49 - w];
  t->run = v != 0 ? t->run + 1 : 0;
  // With window 2 and runNeeded 3, the fourth accepted period in a row gives the first mean, such
  // as (50 + 54) / 2 = 52. One dropped period brings it back to 0.
  t->meanPeriod = t->run > t->runNeeded ? static_cast<float>(t->sum) / static_cast<float>(w) : 0.0f;
  return PitchCurve(t, t->meanPeriod);
}

void PitchTrackerStep(PitchTracker* t, PitchShifterBank* bank, const std::int16_t* data, int n,
                      int channels, float offset) {
  const int p = PitchTrackerAnalyse(t, data, n, channels);
  // The offset comes after the curve's clamps and so moves the whole range.
  const float shift = PitchTrackerDecide(t, p) + offset;
  if (shift != bank->semitones) PitchShifterSetPitch(bank, shift);
}

void PitchDrawlInit(PitchDrawl* d) {
  d->noise.mode = 1;
  d->noise.levelDb = -34.0f;
  d->noise.channels = 1;
  GainCurveSetMode(&d->noise);
  d->noise.amplitude = 5000.0f;
  d->counter = 0;
}

void PitchDrawlStep(PitchDrawl* d, PitchTracker* t, PitchShifterBank* bank,
                    const std::int16_t* data, int n, int channels) {
  std::int16_t u = 0;
  ModeEffectProcess(&d->noise, nullptr, 1, &u);
  // Maps -5000..5000 onto 0..1, so r below 0.1 means u below -4000.
  const float r = static_cast<float>(u) / 10000.0f + 0.5f;
  const int p = PitchTrackerAnalyse(t, data, n, channels);
  // The counter starts at 0 and must sink to -12 first, so the first twelve frames cannot start a
  // drawl. Frames at 7 down to 1 are the slowed ones.
  if (d->counter <= -12 && r < 0.1f && p != 0) {
    d->counter = 7;
  } else if (d->counter > -12) {
    --d->counter;
  }
  // An unvoiced frame within a drawl gets 0.2 while the counter runs on. Because the resting value
  // is not 0, VoiceChangePitchStage stays on its variable-length path between drawls.
  const float target = (p != 0 && d->counter > 0) ? -27.0f : 0.2f;
  if (target != bank->tempoPercent) PitchShifterSetTempo(bank, target);
}

void PitchMelodyInit(PitchMelody* m) {
  for (int i = 0; i < 8; ++i) {
    const PitchMelodyRow& row = kPitchMelody[i];
    m->slope[i] = (row.end - row.start) / static_cast<float>(row.length - 1);
  }
  m->row = 0;
  m->position = 0;
}

float PitchMelodyStep(PitchMelody* m, PitchShifterBank* bank) {
  const PitchMelodyRow& row = kPitchMelody[m->row];
  // Row 0 gives 20 * 0.1 = 2.0 semitones. The position advances after the shift is read, and after
  // 210 frames the table starts again.
  const float shift = (row.start + static_cast<float>(m->position) * m->slope[m->row]) * 0.1f;
  if (++m->position >= row.length) {
    m->position = 0;
    if (++m->row >= 8) m->row = 0;
  }
  if (shift != bank->semitones) PitchShifterSetPitch(bank, shift);
  return shift;
}

}  // namespace VELM_AACLIB_SDK
