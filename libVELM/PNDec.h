#pragma once
// The talk depacketiser "PN Dec", second node of every per-talker receive chain (FEC decoder ->
// PN Dec -> jitter buffer). It checks one engine audio packet per input buffer and turns each
// codec payload into one coded output buffer that shares the packet's payload block (no copy),
// with the stream type of the packet's codec, the sender's user id and media times 20 ms apart.
// It reports who is speaking to the graph's event sink (3000 / 3001 every 20 frames) and drops
// the packets of users whose playback is switched off.
//
// Holds at most one packet: from ProcessInput until its last payload went out, the next packet
// replaces it, or start / stop.
//
// Threads: ProcessInput and ProcessOutput on the receive graph's thread; the mute list also from
// the engine's control thread, under its own lock.

#include <cstdint>
#include <vector>

#include "libFormat/format.h"
#include "libOSCpp/SysLock.h"
#include "libStreamFramework/Parser.h"

namespace VELM_AACLIB_SDK {

class CDatBlk;

class CPnDec final : public CXFormParserBase {
 public:
  CPnDec();
  ~CPnDec() override;

  int EnumInputTypes(int index, CParStrmType** out) override;
  int CheckInputType(const CParStrmType*) override { return 0; }
  int EnumOutputTypes(int, CParStrmType**) override { return SP_ENG_NO_MORE_ITEMS; }
  int CheckOutputType(const CParStrmType*) override { return 0; }
  int GetInputStreamInfo(int pin, StrmInfo* info) override;
  int GetOutputStreamInfo(int pin, StrmInfo* info) override;
  int ProcessInput(int pin, CDatBuf* buffer) override;
  int ProcessOutput(int pin, CDatBuf* buffer) override;
  int StartParser() override;
  int StopParser() override;

  // Enabling removes the user from the mute list, disabling adds it. Any thread.
  void SetSpeakerEnabled(bool enable, std::uint32_t uidLow, std::uint32_t uidHigh);
  int GetErrorFlags() const { return m_nErrorFlags; }

 private:
  void ReleaseHeld();
  void ReleaseAll();

  CDatBuf* m_pHeld = nullptr;  // counted reference
  fmt_reader m_reader = {};
  CDatBlk* m_pBlock = nullptr;  // counted reference, shared with every output
  int m_nPayloadOffset = 0;
  int m_nPayloadLength = 0;
  CParStrmType* m_pOutType = nullptr;  // counted reference
  int m_nTypeCodec = -1;
  int m_nTypeChannels = -1;
  int m_nTypeMode = -1;
  std::int64_t m_llMediaTime = 0;
  std::int64_t m_llTimestamp = 0;
  std::int64_t m_llTick = 0;
  std::uint64_t m_uUid = 0;
  std::int16_t m_sLastSequence = 0;
  std::uint64_t m_speakers[kFmtMaxItems] = {};
  int m_nSpeakers = 0;
  int m_nReportCountdown = 20;
  bool m_bEosPending = false;
  std::int32_t m_nRecvBitRate = 0;
  std::int32_t m_nFecRedundancy = 0;
  std::int32_t m_nFecGroupSize = 1;
  CSysLock m_muteLock;
  std::vector<std::uint64_t> m_mute;  // guarded by m_muteLock
  int m_nErrorFlags = 0;
};

}  // namespace VELM_AACLIB_SDK
