#pragma once
// The access codec: conversions between the room engine's records and the protobuf messages of
// morvane.im.groupvideo.access that several command families share.
//
// State reports (the protobuf hello's field 26 and 27): every field listed is always written;
// values outside their range are logged ("Check failed: %s %s %s\n" with the record field, the
// comparison it should satisfy and the bound) and sent unchanged. A null output (or, for the
// video report, a null input) fails; the first failing element of a repeated field fails the
// whole report.
//
// Thread safety: plain functions.

#include <cstdint>
#include <memory>
#include <string>

namespace morvane::im::groupvideo::access {
class SimpleBodyExt;
class AudioReportState;
class ChannelInfo;
class VideoEncState;
class VideoDecState;
class VideoReportState;
class InRoomUserInfo;
class MemberIdentity;
class VideoFastCtrlReq;
class S2CVideFastCtrlReq;
class AudioControl;
class VideoControl;
class UDTParam;
}  // namespace morvane::im::groupvideo::access

namespace morvane::av {

struct tagSimpleBodyExt;
struct tagAudioReportState;
struct tagChannelInfoState;
struct tagVideoEncState;
struct tagVideoDecState;
struct tagVideoReportState;
struct tagVideoFastCtrl;

// The audio control of a quality push: AudioControl fields 1-10, 11-16 (one byte each), 17-20
// and 21 (one byte); 22-24 are not read.
struct tagAudioControlParam {
  std::uint32_t dwValue1To10[10] = {};
  std::uint8_t cValue11To16[6] = {};
  std::uint32_t dwValue17To20[4] = {};
  std::uint8_t cValue21 = 0;
};

// One video entry of a quality push: ViewStruct fields 1-30, 33, 34, the UDT switch (left 0
// here, filled by the room logic) and field 37.
struct tagVideoControlEntry {
  static constexpr int kUDTSwitch = 32;
  std::uint32_t dwValue[34] = {};
};

struct tagVideoControl {
  virtual ~tagVideoControl() = default;
  std::unique_ptr<tagVideoControlEntry> pBigVideo, pSmallVideo, pSubVideo;
};

// The UDT parameters of a quality push's network control, in record order.
struct tagNetControlParam {
  std::uint32_t sendq = 0, min_resend = 0, max_resend = 0, RTTDelta = 0, reget1 = 0, reget2 = 0,
                get_timeout = 0, recvq = 0, NormalDelay = 0;
  std::uint8_t Enable = 0;
  std::uint32_t send_max_resend_cnt = 0, timer_resend_cnt = 0, bCongestion = 0,
                CwndLossRate = 0;
  std::uint16_t CwndDownFactor = 0;
  std::uint64_t CwndUpTable = 0;
  std::uint32_t CwndMin = 0, minCwndMax = 0;
  std::uint16_t RTOFactor = 0;
  std::uint32_t OutDelay = 0, MinDelay = 0, Mode = 0, PushGopN = 0, CongestinLen = 0,
                CwndLossRateAfterUDT = 0, recv_max_resend_cnt = 0, scan_time = 0,
                time_delta = 0, minLoss_resend = 0, resend_ctrl = 0, change_range = 0,
                change_val = 0, ext_big = 0, ext_small = 0, jitt_factor = 0, exWaitFactor = 0,
                step_factor = 0, reset_tl_val = 0;
};

namespace AVGAccessCodec {

namespace pb = morvane::im::groupvideo::access;

bool CodeAudioReportState(const tagAudioReportState& in, pb::AudioReportState* out);
bool CodeChannelInfo(const tagChannelInfoState& in, pb::ChannelInfo* out);
bool CodeVideoEncState(const tagVideoEncState& in, pb::VideoEncState* out);
bool CodeVideoDecState(const tagVideoDecState& in, pb::VideoDecState* out);
bool CodeVideoReportState(const tagVideoReportState* in, pb::VideoReportState* out);

// Values 1 to 3, each only when its presence bit (1, 2, 4) is set; null input or output fails.
bool CodeSimpleBodyExt(const tagSimpleBodyExt* in, pb::SimpleBodyExt* out);
// Network type index 0 to 13 to the access type (0, 1, 3 ×6, 2 ×3, 4 ×3); 0 for any other.
std::uint32_t NetTypeToAccessType(std::uint32_t netType);
// A room-accept member: user id, flag byte (field 2) and the third byte (field 3, only when
// present); fails unless fields 1 and 2 are present.
bool DecodeInRoomUserInfo(const pb::InRoomUserInfo& in, std::uint64_t* uin, std::uint8_t* flag,
                          std::uint8_t* third);
// Appends the identifier to `text` and stores the number; fails unless both are present.
bool DecodeMemberIdentity(const pb::MemberIdentity& in, std::string* text, std::uint32_t* value);
// The record's used entries as the request's repeated fields (kind 1 key-frame requests, kind 2
// reference slots). A count beyond the record's array is refused.
bool FillVideoFastCtrlReq(const tagVideoFastCtrl& in, pb::VideoFastCtrlReq* out);
// The pushed fast control into the record: entries beyond the record's arrays are dropped.
bool DecodeS2CVideoFastCtrl(const pb::S2CVideFastCtrlReq& in, tagVideoFastCtrl* out);
// Quality push conversions; values are copied whether present or not (absent reads as 0).
bool DecodeAudioControl(const pb::AudioControl& in, tagAudioControlParam* out);
// One new entry per present sub-message (big, small, sub video).
bool DecodeVideoControl(const pb::VideoControl& in, tagVideoControl* out);
// Fields 1-11 and 19-22 copied as they are, the others with their defaults when absent (12: 1,
// 13: 500, 14: 80, 15: 0x101040A14, 16: 5, 17: 20, 18: 4, 23: 4000, 25, 29, 35, 36: 0xFFFFFFFF,
// the rest 0). Fails without the sub-message.
bool DecodeUDTParam(const pb::UDTParam* in, tagNetControlParam* out);

}  // namespace AVGAccessCodec
}  // namespace morvane::av
