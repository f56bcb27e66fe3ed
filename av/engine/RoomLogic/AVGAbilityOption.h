#pragma once
// The client's ability option (`tagAVGAbilityOption`): what the room request, the accept and
// the ability change tell the server about this client, and, in the same shape, the server's
// quality parameters of push 0x1B. Reference counted (`tag_pt_obj`); a new option has every
// member empty. The binary and protobuf codecs of the option live with the ability commands.
//
// Binary items: `dwFlags` bits 0..9 stand for items 1..10, bit 10 for item 12, bit 11 for item
// 15, bit 12 for item 16, bit 13 for item 25. The audio items of the quality masks: item 6
// (bit 0x20) the stereo encoder mask, item 7 (0x40) the mono encoder mask, items 8 and 9 their
// decoder twins, item 10 one byte; item 13 the FEC bytes, item 14 the frame duration (ms) and
// item 15 (bit 0x800) the processing switch word of a quality push.
//
// Thread safety: a record belongs to one thread at a time; the count is atomic.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "avbase/common/BIBuffer.h"

namespace morvane::av {

using AbilityBytes = std::vector<std::uint8_t>;

inline constexpr std::uint32_t kAbilityAbsent = 0xFFFFFFFFu;

struct tagSpeciUDTParam {
  std::uint32_t values[14] = {};
};

// The room protocol's special video parameters (the custom codec record of the video logic
// has the first seventeen, in this order).
struct tagSpeciVidParam {
  std::uint32_t dwProto = 0, dwWidth = 0, dwHeight = 0, dwFps = 0, dwBitrate = 0, dwMinqp = 0,
                dwMaxqp = 0, dwGop = 0, dwQClearswh = 0, dwQCleargrade = 0, dwFecswh = 0,
                dwMaxwidth = 0, dwMaxheight = 0, dwMinbitrate = 0, dwMaxbitrate = 0,
                dwSmallVideSwh = 0, dwAnchorType = 0, dwValue18 = 0;
};

struct tagSpeciAudParam {
  std::uint32_t dwCodec = 0, dwFs = 0, dwCh = 0, dwDuration = 0, dwBitrate = 0, dwAecFlag = 0,
                dwAgcFlag = 0, dwAnsFlag = 0, dwVadFlag = 0, dwFecFlag = 0,
                dwSpJitterMinmaxDelayMs = 0, dwSpJitterMaxmaxDelayMs = 0,
                dwSpJitterDropScalefactor = 0, dwSpJitterMinDelayMs = 0;
};

struct tagVideoFormat {
  std::int32_t values[3] = {};
};

struct tagCameraLimit {
  std::string strName;
  std::vector<tagVideoFormat> formats;
  std::uint32_t dwSource = 0;
};

struct tagVideoLimit {
  virtual ~tagVideoLimit() = default;
  std::unique_ptr<tagCameraLimit> pCamera;
  std::uint32_t dwWidth = 0, dwHeight = 0, dwArq = 0, dwKalman = 0, dwQStar = 0, dwHwacc = 0,
                dwFECType = 0;
  std::uint32_t codecLimits[16][9] = {};
  std::vector<std::array<std::uint32_t, 4>> pac;
  AbilityBytes buffers[4];
};

class tagAVGAbilityOption : public tag_pt_obj {
 public:
  std::uint32_t dwFlags = 0;

  // General limit.
  std::uint32_t dwMHz = 0;
  std::uint64_t u64ID = 0;
  std::uint32_t dwCount = 0;
  std::uint64_t u64InstSet = 0;
  std::uint32_t dwCacheL2 = 0;
  std::uint32_t dwCacheL3 = 0;
  std::string strName;
  std::string cpuTexts[5];
  std::uint32_t cPeer = 0;
  std::uint32_t cClientType = 0;
  std::uint32_t dwDevice = 0;
  std::uint32_t dwGeneralRoleType = kAbilityAbsent;
  std::uint8_t bTCP = 0;
  std::string strOS;
  std::string strClientVersion;

  // Audio limit.
  std::uint32_t dwCheckInfo = 0;
  std::uint32_t dwVersion = 0;
  std::uint32_t dwChannel = 0;
  AbilityBytes bufEncode;
  AbilityBytes bufDecode;

  tagVideoLimit videoLimit;

  std::unique_ptr<tagSpeciUDTParam> pSpeciUDTParam;
  std::unique_ptr<tagSpeciVidParam> pSpeciVidParam;
  std::unique_ptr<tagSpeciAudParam> pSpeciAudParam;

  // Byte items by tag (2..9, 11, 13, 18..20, 25 are used).
  AbilityBytes items[26];
  std::uint8_t cItem10 = 0;
  std::u16string strItem12;
  std::uint32_t dwItem14 = 0;
  std::uint8_t cItem15 = 0;
  std::uint8_t cItem21 = 0;
  std::uint8_t cItem22 = 0;
};

}  // namespace morvane::av
