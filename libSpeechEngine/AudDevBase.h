#pragma once
// The device-control face of a capture or render node: the device list (supplied by the node),
// the user volume and its mapping onto a hardware level, a decibel pair, a software gain and the
// decayed signal level shown to the user.
//
// Volume mapping (single-precision float; "round" adds 0.5 and truncates):
//   SetDevVol(v): v <= ceiling; f = (v - volMin) / (volMax - volMin); hardware level =
//     round(hwMin + (hwMax - hwMin) * min(f, 1)), 0 for an empty hardware range; software gain
//     = max(f, 1) (so a volume above the maximum keeps the hardware at full level and amplifies).
//   GetDevVol: the inverse, capped at the ceiling.
//   SetHwVolume / GetHwVolume in the base go through the dB pair (level <-> 20 log10 of the
//   fraction, floored at the decibel floor); device nodes override them with their own gain.
//
// Thread safety: the owner's (the topology's control thread; the meter is written by the node's
// data thread and read as a plain float).

#include <cstdint>

namespace VELM_AACLIB_SDK {

class CDatBuf;

class CAudDevBase {
 public:
  CAudDevBase() = default;
  virtual ~CAudDevBase() = default;

  virtual int GetDevCnt(std::int32_t* count) = 0;
  virtual int GetDevName(std::int32_t index, char* name, std::int32_t nameLen, char* uniqueId,
                         std::int32_t idLen) = 0;
  virtual int SelDev(std::int32_t index) = 0;
  virtual int GetSelDev(std::int32_t* index) = 0;
  virtual bool IsDevStarted() = 0;
  virtual int GetDevVol(std::uint32_t* volume);
  virtual int SetDevVol(std::uint32_t volume);
  virtual int GetDevLvl(std::int32_t* level);
  virtual int SetDevFlag(bool flag) {
    m_bDevFlag = flag;
    return 0;
  }
  virtual int SetHwVolumeDb(float) { return 0; }
  virtual int SetHwVolume(std::uint32_t level);
  virtual int GetHwVolumeDb(float*) { return 0; }
  virtual int GetHwVolume(std::uint32_t* level);
  virtual int SetSoftGain(float gain) {
    m_fSoftGain = gain;
    return 0;
  }
  virtual float GetSoftGain() { return m_fSoftGain; }

 protected:
  // Every 16-bit sample of the buffer times `gain`, saturated to -32768..32767 (nothing at
  // exactly 1.0).
  static void ApplyGain(CDatBuf* buffer, float gain);
  // Copies `text` into a buffer of `len` bytes, cut and terminated (nothing for null or len < 1).
  static void CopyName(const char* text, char* out, std::int32_t len);

  bool m_bDevFlag = true;
  std::int32_t m_nLevelScale = 32768;
  float m_fSoftGain = 1.0f;
  float m_fVolFraction = 1.0f;
  float m_fSignalMeter = 0.0f;
  std::uint32_t m_uVolMin = 0;
  std::uint32_t m_uVolMax = 65535;
  std::uint32_t m_uVolCeiling = 65535;
  std::uint32_t m_uHwMin = 0;
  std::uint32_t m_uHwMax = 65535;
  float m_fDbFloor = -100.0f;
  float m_fMeterDecay = 0.94f;
  std::uint32_t m_uLevelOutScale = 65535;
  bool m_bTrackFraction = false;
  bool m_bKeepHwRange = false;
};

}  // namespace VELM_AACLIB_SDK
