#pragma once
// The object API's value records: room-entry parameters, start parameters and the records room
// events and the signalling channel hand back. Plain values; nothing is validated here (the
// engine context checks).
//
// Nil-able texts and bytes are `std::optional`.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "av/client/Proxy/AVContext.h"

namespace morvane::av {

using SorelBytes = std::vector<std::uint8_t>;

// The parameters of one room entry.
class SorelMultiParam {
 public:
  virtual ~SorelMultiParam() = default;

  std::uint32_t relationId = 0;
  std::int64_t audioCategory = 0;  // passed on as its low 32 bits
  std::uint64_t authBits = ~std::uint64_t{0};
  std::optional<SorelBytes> authBuffer;
  std::optional<std::string> controlRole;
  bool createRoom = true;
  std::int64_t videoRecvMode = 0;
  std::int64_t screenRecvMode = 0;
  bool enableMic = false;
  bool enableSpeaker = false;
  bool enableMultiRequestIplist = false;
  bool enableHdAudio = false;
  bool enableHwEnc = true;
  bool enableHwDec = true;
};

// Internal entries: counts only when the object's class is exactly this one.
class SorelInternalEnterParam : public SorelMultiParam {
 public:
  std::int32_t bussType = 7;
  std::int32_t relationType = 6;
  std::int32_t backgroundMusicMode = 0;
  std::optional<std::string> extraData;
  std::optional<SorelBytes> freeFlowSignature;
};

// The engine's record of an entry, built from the parameters.
AVContext::EnterParam MakeEnterParam(const SorelMultiParam& param);

class SorelContextStartParam {
 public:
  std::int32_t sdkAppId = 0;
  std::optional<std::string> accountType = std::string();
  std::optional<std::string> appidAt3rd = std::string();
  std::optional<std::string> identifier = std::string();
  std::int64_t engineCtrlType = 1;  // passed on as u32
};

// The engine's record of a start; a missing parameter object leaves it at its defaults.
AVContext::StartParam MakeStartParam(const SorelContextStartParam* param);

// One user of the identifier and tiny-id conversions.
struct SorelUserID {
  std::optional<std::string> uidtype;
  std::uint32_t userappid = 0;
  std::optional<std::string> userid;
  std::uint64_t tinyid = 0;
  std::uint64_t uin = 0;
};

// Data of room event 1.
struct SorelNetworkInfo {
  std::uint32_t ip = 0;
  std::uint32_t port = 0;
};

// Data of room event 100: 28 time stamps, in this order.
struct SorelTimeConsumeInfo {
  std::uint64_t enterroom_start = 0;
  std::uint64_t enterroom_request_auth_key_and_int_svr_conn_info_start = 0;
  std::uint64_t enterroom_net_channel_send_app_cmd_start = 0;
  std::uint64_t enterroom_net_channel_send_app_cmd_end = 0;
  std::uint64_t enterroom_request_auth_key_and_int_svr_conn_info_end = 0;
  std::uint64_t enterroom_init_zuruv_core_start = 0;
  std::uint64_t enterroom_init_zuruv_core_end = 0;
  std::uint64_t enterroom_init_audio_device_start = 0;
  std::uint64_t enterroom_init_audio_device_end = 0;
  std::uint64_t enterroom_init_video_device_start = 0;
  std::uint64_t enterroom_init_video_device_end = 0;
  std::uint64_t enterroom_request_enter_room_start = 0;
  std::uint64_t enterroom_connect_start = 0;
  std::uint64_t enterroom_connect_end = 0;
  std::uint64_t enterroom_send_request_enter_room_cmd_start = 0;
  std::uint64_t enterroom_send_request_enter_room_cmd_end = 0;
  std::uint64_t enterroom_request_enter_room_end = 0;
  std::uint64_t enterroom_end = 0;
  std::uint64_t requestview_start = 0;
  std::uint64_t requestview_send_request_cmd_start = 0;
  std::uint64_t requestview_send_request_cmd_end = 0;
  std::uint64_t requestview_end = 0;
  std::uint64_t recvdata_start = 0;
  std::uint64_t recvdata_recv_first_udt_pkg = 0;
  std::uint64_t recvdata_send_first_pkg_to_dec = 0;
  std::uint64_t recvdata_decode_first_frame_end = 0;
  std::uint64_t recvdata_discard_first_frame = 0;
  std::uint64_t recvdata_end = 0;

  static SorelTimeConsumeInfo FromStamps(const std::uint64_t (&stamps)[28]);
  std::array<std::uint64_t, 28> Stamps() const;
};

// One interface server of the room.
struct SorelRoomIntServerInfo {
  std::uint32_t ip = 0;
  std::uint16_t port = 0;
  bool tcp = false;
};

// The value a room hands to the engine, and the data of a custom-data event.
struct SorelCustomData {
  std::uint64_t data = 0;
};

}  // namespace morvane::av
