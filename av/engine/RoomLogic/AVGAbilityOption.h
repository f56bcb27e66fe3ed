#pragma once
// The client's ability option (what the device can send and receive), sent with the room
// request and the ability commands and carried back by the server's QoS push, and the server's
// ability response with its two UDT frame-skip tables.
//
// `dwFlags` says which binary items are present: bits 0 to 9 items 1 to 10, bit 10 item 12,
// bit 12 item 16 (the bits the binary encoder tests); the decoder also sets bit 11 for item 15
// and bit 13 for item 25. Item 1 is `cClientType` and item 16 `cPeer`, each one byte on the wire.
//
// Values of the three special-parameter records use 0xFFFFFFFF for "absent".
//
// Records are counted (`tag_pt_obj`); the option is shared by reference between its filler, the
// send records and the codecs, and is not changed while a command carrying it is in flight.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "av/engine/Include/SpeciUDTParam.h"
#include "avbase/common/BIBuffer.h"

namespace morvane::av {

inline constexpr std::uint32_t kAbilityAbsent = 0xFFFFFFFF;

// Flag bits of the ability items the QoS strategies read.
enum : std::uint32_t {
  EAOF_VP8ENC = 0x02,
  EAOF_H264ENC = 0x04,
  EAOF_VP8DEC = 0x08,
  EAOF_H264DEC = 0x10,
};

struct tagCustomVideoParam {
  std::uint32_t dwProto, dwWidth, dwHeight, dwFps, dwBitrate, dwMinqp, dwMaxqp, dwGop,
      dwQClearswh, dwQCleargrade, dwFecswh, dwMaxwidth, dwMaxheight, dwMinbitrate, dwMaxbitrate,
      dwSmallVideSwh, dwAnchorType, dwValue18;
};
struct tagSpeciAudParam {
  std::uint32_t dwCodec, dwFs, dwCh, dwDuration, dwBitrate, dwAecFlag, dwAgcFlag, dwAnsFlag,
      dwVadFlag, dwFecFlag, dwSpJitterMinmaxDelayMs, dwSpJitterMaxmaxDelayMs,
      dwSpJitterDropScalefactor, dwSpJitterMinDelayMs;
};
static_assert(sizeof(tagCustomVideoParam) == 18 * 4);
static_assert(sizeof(tagSpeciAudParam) == 14 * 4);

// Every value 0.
void InitUDTSpeciParam(tagSpeciUDTParam* param);
void InitCustomVideoParam(tagCustomVideoParam* param);
void InitSpeciAudParam(tagSpeciAudParam* param);

struct tagVideoFormat {
  std::uint32_t dwValue[3] = {0, 0, 0};
};
struct tagCameraLimit {
  std::string strName;
  std::vector<tagVideoFormat> vecFormats;
  std::uint32_t dwSource = 0;
};
struct tagVideoCodecLimit {
  std::uint32_t dwValue[9] = {};
};
struct tagVideoPAC {
  std::uint32_t dwValue[4] = {};
};

struct tagVideoLimit {
  virtual ~tagVideoLimit() = default;
  std::unique_ptr<tagCameraLimit> pCameraLimit;
  std::uint32_t dwWidth = 0, dwHeight = 0, dwArq = 0, dwKalman = 0, dwQStar = 0, dwHwacc = 0,
                dwFECType = 0;
  std::array<tagVideoCodecLimit, 16> codecLimits{};
  std::vector<tagVideoPAC> vecPAC;
  tag_bi_buf bufValue[4];
};

struct tagCPULimit {
  std::uint32_t dwMHz = 0;
  std::uint64_t u64ID = 0;
  std::uint32_t dwCount = 0;
  std::uint64_t u64InstSet = 0;
  std::uint32_t dwCacheL2 = 0, dwCacheL3 = 0;
  std::string strName;
  std::string strText[5];
};

struct tagGeneralLimit {
  tagCPULimit stCPU;
  std::uint32_t cPeer = 0, cClientType = 0, dwDevice = 0;
  std::uint32_t dwGeneralRoleType = kAbilityAbsent;
  std::uint8_t bTCP = 0;  // non-zero when the room channel is TCP
  std::string strOS, strClientVersion;
};

struct tagAudioLimit {
  std::uint32_t dwCheckInfo = 0, dwVersion = 0, dwChannel = 0;
  tag_bi_buf bufEncode, bufDecode;
};

struct tagAVGAbilityOption : public tag_pt_obj {
  std::uint32_t dwFlags = 0;
  tagGeneralLimit stGeneral;
  tagAudioLimit stAudio;
  tagVideoLimit stVideo;
  std::unique_ptr<tagSpeciUDTParam> pSpeciUDT;
  std::unique_ptr<tagCustomVideoParam> pSpeciVideo;
  std::unique_ptr<tagSpeciAudParam> pSpeciAudio;

  // Binary items by their tag: byte items 2-9, 11, 13, 18, 19, 20, 25 in `bufItem[tag]`.
  tag_bi_buf bufItem[26];
  std::uint8_t cItem10 = 0;
  tag_bi_stru16 strItem12;
  std::uint32_t dwItem14 = 0;
  std::uint8_t cItem15 = 0;
  std::uint8_t cItem21 = 0, cItem22 = 0;

  // The buffers the QoS strategies read from a pushed option.
  const tag_bi_buf& bufQosParam() const { return bufItem[11]; }
  const tag_bi_buf& bufUDTParamSwitch() const { return bufItem[18]; }
  const tag_bi_buf& bufSubVideoQosParam() const { return bufItem[19]; }
  const tag_bi_buf& bufUDTQosParam() const { return bufItem[25]; }
};

// One UDT frame-skip entry as the server sends it.
struct tagUdtCodeTableEntry {
  std::uint32_t dwDataLen = 0, dwLeftFrm = 0, dwTotalFrm = 0;
};

struct tagAbilityOptionRes {
  virtual ~tagAbilityOptionRes() = default;
  std::unique_ptr<std::int32_t> pVideoLimit;  // present only when the response carries it
  std::vector<tagUdtCodeTableEntry> vecCodeTable;     // the general frame-skip table
  std::vector<tagUdtCodeTableEntry> vecMicCodeTable;  // the microphone frame-skip table
};

// Hands the response's non-empty tables to the UDT layer as its frame-skip tables (general:
// microphone flag 0; microphone: 1). An empty table leaves the layer's table as it is.
void ApplyUDTSkipTables(const tagAbilityOptionRes& res);

}  // namespace morvane::av
