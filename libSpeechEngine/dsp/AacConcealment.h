#pragma once
// Concealment of lost AAC frames, run in place over every decoded or missing call of N samples
// per channel (960 at 48 kHz):
// - engine A, waveform substitution after ITU-T G.711 Appendix I at any rate (its constants
//   scaled by rate / 8000) on blocks of N / 2: the pitch period found in the history is
//   repeated, fading by 0.2 per block from the second lost block, silent from the seventh; the
//   output lags by the maximum overlap (30 x rate / 8000 samples). Per channel a stage-1
//   instance, and a stage-2 instance over its output that is told "good" until seven blocks in a
//   row were lost, so it conceals only long losses.
// - engine B, reverberation: a 5-ms delay line and the reverberator, shaped by the case's dry
//   and wet gain windows (cases 0..8 from the last three marks), with the preset (0..2) chosen
//   from the loss rate over the last 200 calls.
// - the selector (mode 2): engine A below a mean level of -27 dB, engine B at or above it, a
//   change only between steady good calls (states -1 / -2), the engine of the moment kept
//   through a loss and its first good call (states 0 / 1). Under the selector engine B's output
//   is delayed a further 2.5 ms.
//
// Threads: one decoder thread; allocates only at Init.

#include <cstdint>
#include <memory>
#include <vector>

#include "libSpeechEngine/dsp/ConcealmentWindows.h"
#include "libSpeechEngine/dsp/LevelMeter.h"
#include "libSpeechEngine/dsp/Reverberator.h"

namespace VELM_AACLIB_SDK {

// One G.711 Appendix I instance for one channel.
class WaveformConcealer {
 public:
  // `block` samples per call at `rate` Hz.
  void Init(int rate, int block);
  // In place; `good` false conceals the block.
  void Process(std::int16_t* samples, bool good);
  int Delay() const { return m_overlapMax; }
  int ErasedBlocks() const { return m_erased; }

 private:
  int FindPitch();
  void Synthesize(float* out, int count);
  void ScaleSpeech(float* out);
  void SaveSpeech(std::int16_t* samples);
  static void OverlapAdd(const float* l, const float* r, float* o, int count);

  int m_block = 0;
  int m_pitchMin = 0, m_pitchMax = 0, m_pitchDiff = 0, m_overlapMax = 0, m_historyLen = 0;
  int m_corrLen = 0, m_corrBufLen = 0, m_overlapIncr = 0;
  float m_corrMinPower = 0;
  std::vector<std::int16_t> m_history;
  std::vector<float> m_pitchBuf;
  std::vector<float> m_lastq;
  std::vector<float> m_work;
  int m_erased = 0;
  int m_pitch = 0;
  int m_overlap = 0;
  int m_pitchBlockLen = 0;
  int m_offset = 0;
};

class AacConcealment {
 public:
  enum Mode { kEngineA = 0, kEngineB = 1, kSelector = 2 };

  void Init(int channels, int rate, int mode, int frameLength);
  // One call of frameLength samples per channel, interleaved, in place.
  void Process(std::int16_t* samples, bool good);

  int Preset() const { return m_preset; }
  int SelectorState() const { return m_state; }
  float LossRate() const { return m_lossRate; }
  // Where bank 1 is picked: a value other than 1.0 (the default 0.5) picks bank 1.
  void SetBankSelector(float value) { m_bankSelector = value; }
  int LastCase() const { return m_lastCase; }
  int ReverbTimeMsForTesting() const { return m_reverb[m_bank].reverbTimeMs; }

 private:
  void RunEngineA(std::int16_t* samples, bool good);
  void RunEngineB(std::int16_t* samples, bool good);
  void LoadPreset(int preset);
  void DelayLine(std::vector<std::int16_t>& line, std::int16_t* samples, int count);

  int m_channels = 1;
  int m_rate = 48000;
  int m_mode = kSelector;
  int m_frame = 960;
  // Engine A: stage 1 and stage 2 per channel.
  WaveformConcealer m_stage1[2];
  WaveformConcealer m_stage2[2];
  int m_lostRun = 0;
  std::vector<std::int16_t> m_channel;
  // Engine B.
  std::vector<std::int16_t> m_delay5ms;
  std::vector<std::int16_t> m_delay2p5ms;
  std::unique_ptr<Reverberator[]> m_reverb;             // two banks
  std::unique_ptr<ConcealmentWindowBlock[]> m_windows;  // two banks
  bool m_marks[3] = {true, true, true};
  std::vector<std::uint8_t> m_ring;  // last 200 marks (1 good)
  int m_ringAt = 0;
  int m_ringSum = 200;
  float m_lossRate = 0.0f;
  int m_band = 0;
  int m_preset = 0;
  float m_bankSelector = 0.5f;
  int m_bank = 1;
  int m_lastCase = 0;
  std::vector<std::int16_t> m_scratch;
  std::vector<std::int16_t> m_copy;
  std::vector<float> m_gains[2];
  // Selector.
  LevelMeter m_meter;
  std::vector<float> m_levels;
  float m_levelHistory[40] = {};
  int m_levelAt = 0;
  int m_levelCount = 0;
  int m_state = -1;
  int m_good = 0;
};

}  // namespace VELM_AACLIB_SDK
