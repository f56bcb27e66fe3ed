#pragma once
// The engine state and statistics as the engine's host reads them: the interface `QueryInterface`
// hands out as "velm_engine_stat_interface_id" and the two records it fills. The object behind it
// is the process-wide engine state (libVELM/VELMEngineStat.h), which outlives every engine.
//
// Thread safety: any thread.

#include <cstdint>

namespace VELM_AACLIB_SDK {

// The record `getAudioEngineInfo` hands out (192 bytes).
struct VelmAudioEngineInfo {
  std::int32_t switchBits = 0;  // bit 0 microphone on, bit 1 speaker on
  std::uint8_t loopback = 0;
  std::uint8_t reserved0[3] = {};
  std::int32_t devState = -1;
  std::int32_t scene = 0;
  std::uint8_t enginePaused = 1;
  std::uint8_t streamSwitch = 0;
  std::uint8_t reserved1[2] = {};
  std::int32_t reserved2[2] = {};
  std::int32_t outputRoute = 0;
  std::int32_t deviceErrCode = 0;
  std::int32_t plcKind = 0;
  std::int32_t encSampleRate = 0;
  std::int32_t encChannels = 0;
  std::int32_t codecType = -1;
  std::int32_t reserved3 = 0;
  std::int32_t reserved4[2] = {};
  std::int32_t playValue = 0;
  std::int32_t decCount = 0;
  std::int32_t decCodecType[6] = {-1, -1, -1, -1, -1, -1};
  std::int32_t decSampleRate[6] = {-1, -1, -1, -1, -1, -1};
  std::int32_t decChannels[6] = {-1, -1, -1, -1, -1, -1};
  std::int32_t decValue[6] = {};
  std::uint32_t decUinLow[6] = {};
};
static_assert(sizeof(VelmAudioEngineInfo) == 192);

// The device information `GetDeviceInfo` hands out (104 bytes).
struct VelmDeviceInfo {
  std::uint32_t audioUnit = 0;
  std::uint32_t mode = 0;
  std::uint32_t category = 0;
  std::uint32_t categoryOption = 0;
  std::uint32_t ioBufferMs = 0;
  std::uint32_t reserved0 = 0;
  std::uint64_t audioSessionErrorCode = 0;
  std::uint64_t audioUnitErrorCode = 0;
  std::uint64_t mediaServerErrorCode = 0;
  std::uint32_t maxCapMeter = 0;
  std::uint32_t reserved1[13] = {};
};
static_assert(sizeof(VelmDeviceInfo) == 104);

class CVELMEngieStatInterface {
 public:
  // Characters written into `text` (0 and an empty text when it does not fit).
  virtual int strcatAudioEngineStat(char* text, int size) = 0;
  // 0 when copied; -1 for a null destination.
  virtual int getAudioEngineInfo(VelmAudioEngineInfo* out) = 0;
  virtual int GetLastPlayTimeStamps(std::uint32_t uinLow, std::uint32_t uinHigh,
                                    std::int32_t* lastPlayCapTimeStamp,
                                    std::int32_t* lastPlaySysTimeStamp) = 0;
  virtual int GetDecodeChannelValue(std::uint32_t uinLow, std::uint32_t uinHigh) = 0;
  virtual int GetMicOnSeconds() = 0;
  virtual int GetDeviceInfo(VelmDeviceInfo* out) = 0;
  virtual ~CVELMEngieStatInterface() = default;
};

}  // namespace VELM_AACLIB_SDK
