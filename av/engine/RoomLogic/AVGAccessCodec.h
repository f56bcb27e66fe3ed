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
}  // namespace morvane::im::groupvideo::access

namespace morvane::av {

struct tagSimpleBodyExt;
struct tagAudioReportState;
struct tagChannelInfoState;
struct tagVideoEncState;
struct tagVideoDecState;
struct tagVideoReportState;
struct tagVideoFastCtrl;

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

}  // namespace AVGAccessCodec
}  // namespace morvane::av
