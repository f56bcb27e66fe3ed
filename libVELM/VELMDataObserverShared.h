#pragma once
// What the data observer's source files share: the sources' names in logs, the rings' sizes and
// the frame and ring arithmetic. Internal to the observer; included by its .cc files only.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "libVELM/VELMDataObserver.h"

namespace VELM_AACLIB_SDK::observer_detail {

inline constexpr const char* kSrcNames[kDataSrcCount] = {"eMic",
                                                         "eMixToSend",
                                                         "eSend",
                                                         "eMixToPlay",
                                                         "ePlay",
                                                         "eNetStream",
                                                         "eVoiceDispose",
                                                         "eSyncMixtosend",
                                                         "eSrcAACRawStraem",
                                                         "eLoopback",
                                                         "sSrcExternalCap",
                                                         "sSrcExternalRnd",
                                                         "sSrcSpeakerLoopback"};

inline constexpr int kObserverRingBytes = 46080;        // 240 ms of 48 kHz stereo
inline constexpr int kObserverLoopbackRunning = 38400;  // source 9 with the device in state 5
inline constexpr int kObserverLoopbackIdle = 7680;
inline constexpr int kObserverExternalCapBytes = 76800;
inline constexpr int kObserverScratchBytes = 7680;

inline void ObserverEmptyRing(CRingBufHolder* holder) {
  CRingBuf* r = holder->ring;
  if (r == nullptr) return;
  r->read = r->write = 0;
  r->wrapped = false;
  if (r->data != nullptr && r->size > 0) std::memset(r->data, 0, static_cast<std::size_t>(r->size));
}

// The observer's frame: 20 ms of 16-bit samples in the format, in bytes.
inline int ObserverFrameBytes(const CVELMDataInterface::audio_param& f) {
  return f.sampleRate * f.channels / 25;
}

inline bool ObserverFormatOk(const CVELMDataInterface::audio_param& f) {
  static constexpr int kRates[] = {8000, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
  return std::find(std::begin(kRates), std::end(kRates), f.sampleRate) != std::end(kRates) &&
         (f.channels == 1 || f.channels == 2);
}

inline int ObserverFree(const CRingBuf* r) {
  return r == nullptr ? 0 : r->size - CRingBuf::Held(r);
}

}  // namespace VELM_AACLIB_SDK::observer_detail
