#pragma once
// The speaker node "AudioUnitRender": the device object's playout delegate, in pull mode. Each
// render callback asks it for 16-bit PCM; it pulls buffers through the graph from the node
// before it and keeps the surplus of the last buffer for the next callback (leftover buffer,
// one second). Until render ready (the sixth callback, or the first one that comes 100 ms or
// more after the one before) it plays silence and pulls nothing; it then sends event 1005.
//
// Threads: `OnAudioUnitCallback` runs on the device's render thread and pulls the whole upstream
// graph synchronously; it only tries the node lock (busy: silence).

#include <cstdint>
#include <vector>

#include "libOSCpp/SysLock.h"
#include "libSpeechEngine/AudRndBase.h"
#include "libStreamFramework/AudioUnitGeneric.h"

namespace VELM_AACLIB_SDK {

class CAudioUnitRender final : public CAudRndBase, public AudioUnitCallbackDelegate {
 public:
  // Null (logged) when memory runs out.
  static CAudioUnitRender* Create();
  ~CAudioUnitRender() override;

  int GetInputAvailableType(int pin, int index, CParStrmType** out) override;
  int BeforeStartParser() override;
  int CheckInputType(const CParStrmType* type) override;

  int GetDevCnt(std::int32_t* count) override;
  int GetDevName(std::int32_t index, char* name, std::int32_t nameLen, char* uniqueId,
                 std::int32_t idLen) override;
  int SelDev(std::int32_t) override { return 0; }
  int GetSelDev(std::int32_t* index) override;
  int SetHwVolume(std::uint32_t level) override;
  int GetHwVolume(std::uint32_t* level) override;

  int SetInputFormat(std::int32_t, std::int32_t) override { return 0; }
  std::int32_t GetBufSizeToPlay() override;
  void ProcessRendered(CDatBuf* buffer) override;
  std::int32_t GetDevLatencyBytes() override { return m_nLeftoverSize / 2; }
  int OpenDevice() override;
  void CloseDevice() override;
  int StartDevice() override;
  int StopDevice() override;
  int WriteData(const std::uint8_t*, std::int32_t bytes, std::int32_t* written) override;
  bool CanWrite() override { return false; }
  std::int32_t GetBufferedBytes() override { return 0; }
  int PullData(std::uint8_t* data, std::int32_t bytes) override;

  int OnAudioUnitCallback(std::uint32_t* flags, std::int64_t timestamp, std::uint32_t bus,
                          std::uint32_t frameCount, AudioUnitBufferList* list,
                          bool formatChanged) override;

  std::int32_t PullsForTesting() const { return m_nPulls; }

 private:
  CAudioUnitRender();

  CSysLock m_nodeLock;
  std::vector<std::uint8_t> m_leftover;  // guarded by m_nodeLock; empty while closed
  std::int32_t m_nLeftoverSize = 0;
  std::int32_t m_nLeftoverBytes = 0, m_nLeftoverOffset = 0;
  float m_fRenderGain = 1.0f;
  bool m_bReady = false;
  std::int32_t m_nCallbacks = 0;
  std::int64_t m_llLastCallbackMs = 0;
  bool m_bFirstPull = true;
  std::int32_t m_nDevRate = 48000, m_nDevChannels = 2;
  std::int32_t m_nPulls = 0;  // graph pulls (tests)
};

}  // namespace VELM_AACLIB_SDK
