#pragma once
// The audio engine's data interface ("velm_do"): what a host registers to hear or feed the
// engine's audio at its thirteen data sources (0 eMic, 1 eMixToSend, 2 eSend, 3 eMixToPlay,
// 4 ePlay, 5 eNetStream, 6 eVoiceDispose, 7 eSyncMixtosend, 8 the raw AAC stream, 9 eLoopback,
// 10 sSrcExternalCap, 11 sSrcExternalRnd, 12 sSrcSpeakerLoopback). The engine's data observer
// (libVELM/VELMDataObserver.h) implements it and says what each operation does.
//
// Thread safety: configuration from any thread; callbacks come on the engine's threads.

#include <cstdint>

namespace VELM_AACLIB_SDK {

struct CallbackContext {
  void* userData = nullptr;
  std::uint32_t uinHigh = 0;
  std::uint32_t uinLow = 0;
};

class CVELMDataInterface {
 public:
  struct audio_param {
    std::int32_t sampleRate = 0;
    std::int32_t channels = 0;
    std::int32_t bits = 0;
  };
  // 0 for success. Push sources: read *len bytes at buf in format *ap. Pull sources: write one
  // frame (3840 bytes available) and set *len and *ap to what was written.
  using DataCallback = int (*)(int src, unsigned char* buf, int* len, audio_param* ap,
                               CallbackContext* ctx);

  virtual ~CVELMDataInterface() = default;
  virtual int RegisterDataCallback(int src, DataCallback fcb, void* userData) = 0;
  virtual int UnregisterDataCallback(int src, DataCallback fcb) = 0;
  virtual int UnregisterAll(int src) = 0;
  virtual int SetDataSrc(int src, bool on) = 0;
  virtual bool IsDataSrcOn(int src) = 0;
  virtual int AddUin(int src, std::uint32_t highid, std::uint32_t lowid) = 0;
  virtual int RemoveUin(int src, std::uint32_t highid, std::uint32_t lowid) = 0;
  virtual int ClearUin(int src) = 0;
  virtual int SetAudioDataFormat(int src, const audio_param* format) = 0;
  virtual int GetAudioDataFormat(int src, audio_param* out) = 0;
  virtual int SetAudioDataVolume(int src, DataCallback fcb, float volume) = 0;
  virtual int GetAudioDataVolume(int src, DataCallback fcb, float* out) = 0;
  virtual int SetAudioDataVolumeLevel(int src, DataCallback fcb, int level) = 0;
  virtual int GetAudioDataVolumeLevel(int src, DataCallback fcb, int* level) = 0;
  virtual int Reserved() { return 0; }
  virtual int GetSrcRingBufSize(int src) = 0;
  virtual int GetSrcRingBufDataSize(int src) = 0;
  virtual int EnableExternalCap(bool on) = 0;
  virtual bool IsEnableExternalCap() = 0;
  virtual int EnableExternalRnd(bool on) = 0;
  virtual bool IsEnableExternalRnd() = 0;
  // Application-captured PCM into source 10, and the render mix out to an application renderer
  // (16-bit; a null buffer, a length of 0 or less or another width: -1).
  virtual int ExternalFillCapBuffer(const void* buf, int len, int sampleRate, int channels,
                                    int bits) = 0;
  virtual int ExternalPullRndBuffer(const void* buf, int len, int sampleRate, int channels,
                                    int bits) = 0;
  // The voice changer of the captured voice by type: 0 off (frames pass untouched), 1..10 on
  // with the changer's pitch type of that number and no effect chain. 0, or -1 for another type
  // or when the changer cannot be had.
  virtual int SetVoiceChangeType(int type) = 0;
};

}  // namespace VELM_AACLIB_SDK
