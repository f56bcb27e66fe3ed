/*
 * Changes captured voice frames in place. The frame handler checks the format, derives all stage
 * settings again when the format or the words have changed, then runs suppression, the pitch
 * stage, the FIFO and the effect chain in that order. The FIFO lets a pitch stage yield more or
 * fewer samples than it took while each frame keeps its size. Setting new words just stores them
 * and raises a flag, so the stages are rebuilt by the next frame that is processed. One lock
 * covers both sides, which means a settings call can wait for a frame to finish.
 */
#include "libVELM/VoiceChanger.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "libOSCpp/SysLog.h"
#include "libSpeechEngine/dsp/BandFilter.h"
#include "libSpeechEngine/dsp/LevelMeter.h"

namespace VELM_AACLIB_SDK {

namespace {

// Rates the suppressor runs at directly. Other rates, such as 44100 or 48000, are converted to
// 32000 and back around it.
bool VoiceChangeNsNative(int rate) { return rate == 8000 || rate == 16000 || rate == 32000; }

// Types whose pitch is driven by PitchTrackerStep. The list must agree with the types that
// VoiceChangeReconfigure gives a tracker mode other than -1.
bool VoiceChangeTracked(int type) {
  return (type >= 1 && type <= 6) || type == 9 || type == 10 || type == 13 || type == 14 ||
         type == 15 || type == 1111;
}

// Stage letters of an effect type's chain.
const char* VoiceChangeChain(int effect) {
  // Letters are applied from left to right, so 10 (RE) and 11 (ER) use the same units in opposite
  // order. VoiceChangeEffects handles the F and G types before it looks up a chain.
  switch (effect) {
    case 0: case 1: return "R";
    case 2: case 3: case 5: case 7: case 20: case 49: case 53: case 54: return "E";
    case 4: case 6: return "M";
    case 8: case 21: return "EM";
    case 9: case 22: return "ME";
    case 10: case 23: case 31: case 41: return "RE";
    case 11: case 24: case 32: case 42: return "ER";
    case 12: case 33: return "MR";
    case 13: case 34: return "RM";
    case 14: case 25: case 35: case 43: return "RME";
    case 15: case 26: case 36: case 44: return "REM";
    case 16: case 27: case 37: case 45: return "EMR";
    case 17: case 28: case 38: case 46: return "ERM";
    case 18: case 29: case 39: case 47: return "MRE";
    case 19: case 30: case 40: case 48: return "MER";
    case 50: case 52: case 55: return "F";
    case 51: return "G";
    default: return "";
  }
}

// The caller stores the unit's channels and rate first, so ReverbInit sees the complete format
// along with these parameters.
void VoiceChangeSetReverb(VoiceChangeState* s, float dry, float wet, float ap1, float ap2,
                          int timeMs, int form) {
  Reverberator& r = s->reverb;
  r.dry = dry;
  r.wet = wet;
  r.allpassMs1 = ap1;
  r.allpassMs2 = ap2;
  r.reverbTimeMs = timeMs;
  r.combForm = form;
  ReverbInit(&r);
}

void VoiceChangeSetEcho(VoiceChangeState* s, float delayMs, float depthMs, float lfoHz, float wet,
                        float feedback, float dry) {
  EchoUnit& e = s->echo;
  e.delayMs = delayMs;
  e.depthMs = depthMs;
  e.lfoHz = lfoHz;
  e.wet = wet;
  e.feedback = feedback;
  e.dry = dry;
  // Clearing the oscillator state makes the modulation start afresh at each reconfiguration
  // instead of carrying on from the previous effect.
  e.lfo.phase = 0.0f;
  e.lfo.toneStarted = 0;
  EchoInit(&e);
}

void VoiceChangeSetRing(VoiceChangeState* s) {
  ModeEffectState& m = s->ring;
  m.mode = 8;
  m.levelDb = -90.309f;
  m.toneHz = 16.689342f;
  m.startOrDuration = 0.0f;
  m.sampleRate = s->rate;
  m.channels = s->channels;
  m.combine = 1;
  GainCurveSetMode(&m);
}

void VoiceChangeSetResampler(Resampler* r, int in, int out, int channels, int quality) {
  r->inputRate = in;
  r->outputRate = out;
  r->channels = channels;
  r->order = 12;
  r->plainDecimation = 0;
  r->quality = quality;
  ResamplerInit(r);
  ResamplerReset(r);
}

// Step one: noise suppression in place.
void VoiceChangeSuppress(VoiceChangeState* s, std::int16_t* data, int n) {
  const int ch = s->channels;
  // Duration of the frame from its interleaved sample count: 960 samples of 48000-Hz stereo give
  // 960 * 1000 / 2 / 48000 = 10 ms.
  const int ms = n * 1000 / ch / s->rate;
  // The suppressors restart just when their rate or frame duration changes, so new words alone
  // leave their running state intact. nsInitRate begins at 0, which forces the first
  // initialisation.
  if (ms != s->nsFrameMs || s->nsRate != s->nsInitRate) {
    s->nsFrameMs = ms;
    s->nsInitRate = s->nsRate;
    FftFrameProcInit(&s->ns[0], s->nsRate, ms);
    FftFrameProcInit(&s->ns[1], s->nsRate, ms);
  }
  const bool resample = !VoiceChangeNsNative(s->rate);
  std::int16_t* work = data;
  int count = n;
  if (resample) {
    ResamplerProcess(&s->nsWayIn, data, n, s->nsWork, &count);
    work = s->nsWork;
  }
  // The suppressor takes exactly one frame per channel; a converter that yielded another count
  // leaves the frame unsuppressed rather than read past it.
  const int frame = s->nsRate * ms / 1000;
  // At 32000 Hz a 10-ms frame is 320 samples per channel, so stereo must arrive as 640. The 2048
  // limit is the length of nsLeft and nsRight.
  if (count == frame * ch && frame <= 2048) {
    if (ch == 2) {
      PcmSplitChannels(0, 1, count, work, nullptr, s->nsLeft, s->nsRight);
      FftFrameProcess(&s->ns[0], s->nsLeft, nullptr, s->nsLeft);
      FftFrameProcess(&s->ns[1], s->nsRight, nullptr, s->nsRight);
      // The split above is given the interleaved total, while the merge is given the count per
      // channel: 640 and 320 in the 10-ms example.
      PcmSplitChannels(1, 0, frame, s->nsLeft, s->nsRight, work, nullptr);
    } else {
      FftFrameProcess(&s->ns[0], work, nullptr, work);
    }
  }
  // This runs even when the count check skipped the suppressor, so such a frame still goes through
  // both converters.
  if (resample) {
    int back = 0;
    ResamplerProcess(&s->nsWayBack, s->nsWork, count, s->nsBack, &back);
    // The converter may yield a few samples more or less than went in. Extra ones are cut so the
    // copy stays inside the caller's frame, and a short result is padded with silence.
    back = std::min(back, n);
    std::memcpy(data, s->nsBack, sizeof(std::int16_t) * static_cast<std::size_t>(back));
    std::fill(data + back, data + n, 0);
  }
}

// One block through the effect chain into out (n samples).
void VoiceChangeEffects(VoiceChangeState* s, const std::int16_t* in, int n, std::int16_t* out) {
  const int effect = s->effectWord;
  if (effect == 51) {
    SpeechLevelBlockStats(&s->gate, in, n);
    if (s->gate.decision == 1) {
      std::memcpy(out, in, sizeof(std::int16_t) * static_cast<std::size_t>(n));
    } else {
      std::fill(out, out + n, 0);  // a held block is silence, never stale samples
    }
    return;
  }
  // The suppression buffers serve as scratch space here. VoiceChangeProcess has finished
  // suppressing the frame by now, so nothing in them is still needed.
  if (effect == 50 || effect == 52 || effect == 55) {
    if (s->channels == 2) {
      std::int16_t* left = s->nsLeft;
      std::int16_t* right = s->nsRight;
      PcmSplitChannels(0, 1, n, in, nullptr, left, right);
      FormantShifterProcess(&s->formant[0], left, n / 2, left);
      FormantShifterProcess(&s->formant[1], right, n / 2, right);
      PcmSplitChannels(1, 0, n / 2, left, right, out, nullptr);
    } else {
      FormantShifterProcess(&s->formant[0], in, n, out);
    }
    return;
  }
  const char* chain = VoiceChangeChain(effect);
  const std::int16_t* src = in;
  std::int16_t* buffers[2] = {s->stageA, s->stageB};
  const int stages = static_cast<int>(std::strlen(chain));
  // A type without stages still has to fill out, because the caller's frame holds the input from
  // before the pitch stage.
  if (stages == 0) {
    std::memcpy(out, in, sizeof(std::int16_t) * static_cast<std::size_t>(n));
    return;
  }
  for (int i = 0; i < stages; ++i) {
    // Stages alternate between two buffers so that none reads and writes the same one. For RME, R
    // goes from in to stageA, M from stageA to stageB, and E from stageB to out.
    std::int16_t* dst = i == stages - 1 ? out : buffers[i % 2];
    switch (chain[i]) {
      case 'R':
        ReverbProcess(&s->reverb, src, n, dst);
        break;
      case 'E':
        EchoProcess(&s->echo, src, n, dst);
        break;
      // The letter left for this case is M, the ring modulator.
      default:
        ModeEffectProcess(&s->ring, src, n, dst);
        break;
    }
    src = dst;
  }
}

}  // namespace

PitchWordFields DecodePitchWord(std::int32_t word) {
  PitchWordFields f;
  const auto u = static_cast<std::uint32_t>(word);
  const std::uint32_t bit29 = (u >> 29) & 1u, bit30 = (u >> 30) & 1u, bit31 = (u >> 31) & 1u;
  // Plain types such as 12, and the unset word -1, have equal bits here and come back unchanged
  // with zero offset and tempo.
  if (bit29 == bit30) {
    f.type = word;
    return f;
  }
  // Bits 29 and 30 carry the flag, so bit 31 is copied over them to restore the sign of the tempo.
  // For example 0x400A0019 becomes 0x000A0019: offset 25 / 10 = 2.5 semitones, tempo 10 percent,
  // type 1111. With bit 29 set instead of bit 30, as in 0x200A0019, the type is 0.
  const std::uint32_t packed = (u & ~(3u << 29)) | (bit31 != 0 ? (3u << 29) : 0u);
  const auto v = static_cast<std::int32_t>(packed);
  f.offset = static_cast<float>(static_cast<std::int16_t>(packed & 0xffffu)) / 10.0f;
  f.tempo = static_cast<float>(v >> 16);
  f.type = bit30 != 0 ? 1111 : 0;
  return f;
}

void VoiceChangeReconfigure(VoiceChangeState* s, int rate, int channels, std::int32_t pitchWord,
                            std::int32_t effectWord) {
  // The format and the words are stored before anything else because the setup helpers below read
  // them from the state.
  s->channels = channels;
  s->rate = rate;
  s->rawPitchWord = pitchWord;
  s->effectWord = effectWord;
  const PitchWordFields fields = DecodePitchWord(pitchWord);
  s->pitchType = fields.type;
  s->customOffset = fields.offset;
  s->customTempo = fields.tempo;

  PitchShifterBank& bank = s->bank;
  bank.channels = channels;
  bank.rate = rate;
  bank.settingsOn = 1;
  // Types 11 and 12 raise this to 3 further down. Without the reset here the value would stay at 3
  // after a change to another type.
  bank.cascade = 1;
  s->nsRate = VoiceChangeNsNative(rate) ? rate : 32000;

  PitchTracker& tracker = s->tracker;
  // Each call replaces all three shifter values and the tracker mode, so nothing of the previous
  // type remains. A type with no branch below makes no call, and VoiceChangeProcess skips the
  // pitch stage for it.
  auto pitch = [&](float semitones, float tempo, float ratePercent, int mode) {
    bank.semitones = semitones;
    bank.tempoPercent = tempo;
    bank.ratePercent = ratePercent;
    tracker.mode = mode;
    PitchTrackerSetMode(&tracker);
  };
  const int type = s->pitchType;
  if (type == 0) {
    pitch(s->customOffset, s->customTempo, 0.0f, -1);
  } else if ((type >= 1 && type <= 6) || type == 10 || type == 13 || type == 14 || type == 15 ||
             type == -1) {
    pitch(0.0f, 0.0f, 0.0f, type);
  } else if (type == 7) {
    pitch(2.5f, 70.0f, 0.0f, -1);
  } else if (type == 8) {
    pitch(0.0f, -40.0f, 0.0f, -1);
  } else if (type == 9) {
    pitch(0.0f, 70.0f, 0.0f, 9);
  } else if (type == 11) {
    pitch(0.0f, -27.0f, 0.0f, -1);
    bank.cascade = 3;
  } else if (type == 12) {
    pitch(0.0f, 0.0f, 0.0f, -1);
    bank.cascade = 3;
    PitchDrawlInit(&s->drawl);
  } else if (type == 40) {
    pitch(0.0f, 0.0f, 0.0f, -1);
    PitchMelodyInit(&s->melody);
  } else if (type == 1111) {
    // The custom offset is left out of the bank here; VoiceChangeProcess hands it to
    // PitchTrackerStep with each frame.
    pitch(0.0f, s->customTempo, 0.0f, 1111);
  }
  // Must follow the type's branch, since types 11 and 12 change the cascade after their pitch
  // call.
  PitchShifterConfigure(&bank);
  PitchTrackerConfigure(&tracker, rate);
  // Quality 0 is used for reduction by a whole factor, and 2 for everything else. A rate of 48000
  // gets 2 both ways, while 4000 gets 2 on the way in and 0 on the way back.
  if (!VoiceChangeNsNative(rate)) {
    VoiceChangeSetResampler(&s->nsWayIn, rate, 32000, channels,
                            (rate < 32000 || rate % 32000 != 0) ? 2 : 0);
    VoiceChangeSetResampler(&s->nsWayBack, 32000, rate, channels,
                            (rate > 32000 || 32000 % rate != 0) ? 2 : 0);
  }

  s->reverb.channels = s->echo.channels = channels;
  s->reverb.rate = s->echo.rate = rate;
  // Samples still queued belong to the previous format or words, so they are discarded. Output may
  // be silent until the FIFO holds a full block again.
  s->fifo.count = 0;
  s->fifoOverflowing = false;
  const int e = effectWord;
  if (e == 1) {
    VoiceChangeSetReverb(s, 0.38f, 0.09f, 2.3f, 1.2f, 1300, 0);
  } else if (e == 2) {
    VoiceChangeSetEcho(s, 230.0f, 0.0f, 0.0f, 0.6f, 0.4f, 1.0f);
  } else if (e == 3) {
    VoiceChangeSetEcho(s, 7.5f, 3.0f, 7.0f, 1.0f, 0.0f, 0.0f);
  } else if (e == 4) {
    VoiceChangeSetRing(s);
  } else if (e == 5) {
    VoiceChangeSetEcho(s, 13.0f, 11.0f, 2.46f, 1.0f, 0.0f, 0.0f);
  } else if ((e >= 6 && e <= 48) || e == 53 || e == 54) {
    // All three units are set up for these types, and the chain decides which of them run. Types
    // 14, 25, 35 and 43 all use RME: 14 and 25 have comb form 0, 35 and 43 form 1, while 14 and 35
    // get the 17-ms echo and 25 and 43 the 60-ms one.
    VoiceChangeSetReverb(s, 0.0f, 0.4f, 5.0f, 1.7f, 600, (e >= 31 && e <= 48) ? 1 : 0);
    if (e == 53) {
      VoiceChangeSetEcho(s, 60.0f, 10.0f, 0.0f, 1.0f, 0.2f, 0.0f);
    } else if (e == 54) {
      VoiceChangeSetEcho(s, 80.0f, 10.0f, 0.0f, 1.0f, 0.6f, 0.0f);
    } else if ((e >= 6 && e <= 19) || (e >= 31 && e <= 40)) {
      VoiceChangeSetEcho(s, 17.0f, 10.0f, 0.01f, 1.0f, 0.78f, 0.0f);
    } else {
      VoiceChangeSetEcho(s, 60.0f, 10.0f, 0.0f, 1.0f, 0.5f, 0.0f);
    }
    VoiceChangeSetRing(s);
  } else if (e == 49) {
    VoiceChangeSetEcho(s, 130.0f, 0.0f, 0.0f, 0.7f, 0.3f, 1.0f);
  } else if (e == 50 || e == 52 || e == 55) {
    for (FormantShifter& f : s->formant) {
      f.rate = rate;
      // Analysis frame of 40 ms, for example 640 samples at 16000 Hz.
      f.frameLength = static_cast<std::int32_t>(static_cast<float>(rate) * 0.04f);
      f.order = 12;
      f.mode = e == 50 ? 1 : (e == 52 ? 3 : 6);
      FormantShifterInit(&f);
    }
  } else if (e == 51) {
    s->gate.meter.channels = channels;
    s->gate.meter.sampleRate = rate;
    s->gate.meter.fallTimeMs = 300.0f;
    LevelMeterInit(&s->gate.meter);
  }
}

void VoiceChangeProcess(VoiceChangeState* s, std::int16_t* data, int n) {
  // The raw pitch word is tested, not the decoded type, so either word being set is enough to turn
  // suppression on.
  if (s->rawPitchWord != -1 || s->effectWord != -1) VoiceChangeSuppress(s, data, n);

  const int type = s->pitchType;
  bool runStage = true;
  if (VoiceChangeTracked(type)) {
    PitchTrackerStep(&s->tracker, &s->bank, data, n, s->channels, s->customOffset);
  } else if (type == 12) {
    PitchDrawlStep(&s->drawl, &s->tracker, &s->bank, data, n, s->channels);
  } else if (type == 40) {
    PitchMelodyStep(&s->melody, &s->bank);
  } else if (type != 0 && type != 7 && type != 8 && type != 11) {
    runStage = false;
  }
  int produced = n;
  if (runStage) {
    VoiceChangePitchStage(&s->bank, data, n, s->pitchOut, kPitchStageCapacity, &produced);
  } else {
    std::memcpy(s->pitchOut, data, sizeof(std::int16_t) * static_cast<std::size_t>(n));
  }

  const int room = kPcmFifoLength - s->fifo.count;
  // The flag stays set while frames keep overflowing, which limits the log to one line per
  // episode. The first frame that fits clears it.
  if (produced > room) {
    if (!s->fifoOverflowing) {
      VELM_LOG(2, "[DataObserver] %s, voice change FIFO full, %d samples dropped\n",
               "VoiceChangeFunc", produced - room);
    }
    s->fifoOverflowing = true;
  } else {
    s->fifoOverflowing = false;
  }
  PcmFifoAppend(&s->fifo, s->pitchOut, produced);
  // Suppose n is 960 and the pitch stage yields 500 samples, then 1000. The first call writes
  // silence, and the second sends one block and leaves 540 queued. Silence is written because data
  // still holds the voice without its pitch change.
  if (PcmFifoRead(&s->fifo, s->block, n) == 1) {
    VoiceChangeEffects(s, s->block, n, data);
  } else {
    std::fill(data, data + n, 0);
    VELM_LOG(2, "[DataObserver] Notify %s, wrong changeVoice Len: %d,%d\n", "VoiceChangeFunc", n,
             0);
  }
}

CVoiceChanger::CVoiceChanger() = default;
CVoiceChanger::~CVoiceChanger() = default;

// The lock is held for the whole frame, so the state cannot be replaced or freed while the stages
// use it. The samples are taken as 16-bit; bits is just logged.
void CVoiceChanger::VoiceChangeFunc(void* data, int byteLength, int rate, int channels, int bits) {
  CSysAutoLock guard(&m_lock);
  if (!m_on || (m_pitchWord == -1 && m_effectWord == -1)) return;
  if (!m_state) {
    VELM_LOG(2, "[Error]!! [Error]!! %s, pVoiceChange == NULL\n", "VoiceChangeFunc");
    return;
  }
  if (data == nullptr || rate <= 0 || rate > 48000 || (channels != 1 && channels != 2)) return;
  const int tenMs = rate * channels / 50;  // bytes of a 10-ms frame
  // For 48000-Hz stereo, 1920 bytes is a 10-ms frame of 960 samples. Any other length is taken as
  // 20 ms, 1920 samples, and needs at least 3840 bytes.
  const int n = byteLength == tenMs ? rate * channels / 100 : rate * channels / 50;
  // A buffer shorter than the frame it claims to be is left alone rather than overrun.
  if (n <= 0 || n > kVoiceChangeMaxFrame || byteLength < 2 * n) return;
  // The flag matters even when the format matches: the stored format starts as 48000-Hz stereo, so
  // a new state fed with such frames would otherwise run without being configured.
  if (rate != m_lastRate || channels != m_lastChannels || m_reconfigure) {
    if (rate != m_lastRate || channels != m_lastChannels) {
      VELM_LOG(2, "%s, apVoiceChange (%d,%d,%d) -> (%d,%d,%d)\n", "VoiceChangeFunc", m_lastRate,
               m_lastChannels, m_lastBits, rate, channels, bits);
    }
    m_lastRate = rate;
    m_lastChannels = channels;
    m_lastBits = bits;
    m_reconfigure = false;
    VoiceChangeReconfigure(m_state.get(), rate, channels, m_pitchWord, m_effectWord);
  }
  VoiceChangeProcess(m_state.get(), static_cast<std::int16_t*>(data), n);
}

int CVoiceChanger::SetVoiceChange(bool on, std::int32_t pitchWord, std::int32_t effectWord) {
  // The state is several megabytes: allocated outside the lock the capture thread takes (and a
  // spare one freed after it is released).
  std::unique_ptr<VoiceChangeState> fresh;
  bool need;
  {
    CSysAutoLock guard(&m_lock);
    need = on && !m_state;
  }
  if (need) fresh.reset(new (std::nothrow) VoiceChangeState());
  CSysAutoLock guard(&m_lock);
  // The state is tested again because another caller may have installed one while the lock was
  // free. In that case fresh keeps the spare, and since it is declared before guard it is
  // destroyed after the unlock.
  if (on && !m_state) m_state = std::move(fresh);
  // A failure returns before the words and the switch are touched, so the earlier settings stay in
  // force.
  if (on && !m_state) {
    VELM_LOG(2, "[Error]!! %s, voice change state not allocated\n", "SetVoiceChange");
    return -1;
  }
  m_pitchWord = pitchWord;
  m_effectWord = effectWord;
  // Switching off keeps the state allocated, so switching on again needs no new allocation.
  m_on = on;
  m_reconfigure = true;
  return 0;
}

bool CVoiceChanger::IsOn() {
  CSysAutoLock guard(&m_lock);
  return m_on;
}

void CVoiceChanger::Stop() {
  std::unique_ptr<VoiceChangeState> gone;  // freed after the lock is released
  CSysAutoLock guard(&m_lock);
  // With the switch already off nothing is freed, and the state stays for the next switch-on.
  if (m_on && m_state) {
    m_on = false;
    VELM_LOG(2, "%s libVoiceChangerFree_API\n", "Stop");
    gone = std::move(m_state);
  }
}

void CVoiceChanger::DropStateForTesting() {
  CSysAutoLock guard(&m_lock);
  m_state.reset();
}

bool CVoiceChanger::HasStateForTesting() {
  CSysAutoLock guard(&m_lock);
  return m_state != nullptr;
}

}  // namespace VELM_AACLIB_SDK
