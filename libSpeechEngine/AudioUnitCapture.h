#pragma once
// The microphone node "AudioUnitCapture": the device object's recording delegate. Input
// callbacks append their 16-bit PCM to a staging buffer and move it into the capture ring (in
// 10-ms chunks while the observer's voice source or voice change is on, else a callback at a
// time), feeding the observer's loopback source on the way; the capture thread takes 20-ms
// frames out of the ring (`FillBuffer`), dropping any backlog at the node's first frame.
//
// Threads: `OnAudioUnitCallback` on the device's input thread only tries the node lock (busy:
// the data is dropped). The capture ring is shared by that thread and the capture thread; every
// access to it holds the ring's spin lock, for at most one callback's copy.
// Overruns: a full staging buffer or ring drops its oldest bytes, counted and logged.

#include <cstdint>
#include <vector>

#include "libOSCpp/SysLock.h"
#include "libSpeechEngine/AudCapBase.h"
#include "libSpeechEngine/ByteRingBuf.h"
#include "libStreamFramework/AudioUnitGeneric.h"

namespace VELM_AACLIB_SDK {

class CAudioUnitCapture final : public CAudCapBase, public AudioUnitCallbackDelegate {
 public:
  // Null (logged) when memory runs out.
  static CAudioUnitCapture* Create();
  ~CAudioUnitCapture() override;

  int GetOutputAvailableType(int pin, int index, CParStrmType** out) override;
  int BeforeStartParser() override;

  int GetDevCnt(std::int32_t* count) override;
  int GetDevName(std::int32_t index, char* name, std::int32_t nameLen, char* uniqueId,
                 std::int32_t idLen) override;
  int SelDev(std::int32_t index) override;
  int GetSelDev(std::int32_t* index) override;
  int SetHwVolume(std::uint32_t level) override;
  int GetHwVolume(std::uint32_t* level) override;

  int ReloadDeviceFormat() override;
  int GetMicBoost(bool* on) override;
  int SetMicBoost(bool) override { return 0; }
  std::int32_t GetBufferedBytes() override;
  void ProcessCaptured(CDatBuf* buffer) override;
  int OpenCapture() override;
  void CloseCapture() override;
  int StartCapture() override;
  int StopCapture() override;
  std::int32_t FillBuffer(std::uint8_t* dst, std::int32_t bytes, std::int32_t* aux,
                          std::int32_t* remain) override;
  int CheckOutputType(const CParStrmType* type) override;

  int OnAudioUnitCallback(std::uint32_t* flags, std::int64_t timestamp, std::uint32_t bus,
                          std::uint32_t frameCount, AudioUnitBufferList* list,
                          bool formatChanged) override;

  // Bytes dropped by the staging buffer's and the ring's overruns.
  std::int64_t StagingDroppedBytesForTesting() const { return m_llStagingDropped; }
  std::int64_t RingDroppedBytesForTesting() const { return m_llRingDropped; }

 private:
  CAudioUnitCapture();
  bool TakeFromStaging(std::int32_t bytes);
  void WriteRing(const void* data, std::int32_t bytes);
  void LoopbackHook(std::int32_t bytes);

  CSysLock m_nodeLock;
  std::vector<std::uint8_t> m_staging;  // guarded by m_nodeLock; empty while closed
  std::int32_t m_nStagingRead = 0, m_nStagingWrite = 0, m_nStagingHeld = 0;
  float m_fCapGain = 1.0f;
  CSysSpinLock m_ringLock;
  CByteRingBuf* m_pRing = nullptr;  // guarded by m_ringLock
  std::vector<std::int16_t> m_chunk;
  std::int64_t m_llDelivered = 0;
  std::int64_t m_llStagingDropped = 0;
  std::int64_t m_llRingDropped = 0;
};

}  // namespace VELM_AACLIB_SDK
