#include "av/client/SorelParams.h"

#include <typeinfo>

namespace morvane::av {

namespace {
// Field addresses of the stamps, in record order.
constexpr std::uint64_t SorelTimeConsumeInfo::*kTimeConsumeFields[28] = {
    &SorelTimeConsumeInfo::enterroom_start,
    &SorelTimeConsumeInfo::enterroom_request_auth_key_and_int_svr_conn_info_start,
    &SorelTimeConsumeInfo::enterroom_net_channel_send_app_cmd_start,
    &SorelTimeConsumeInfo::enterroom_net_channel_send_app_cmd_end,
    &SorelTimeConsumeInfo::enterroom_request_auth_key_and_int_svr_conn_info_end,
    &SorelTimeConsumeInfo::enterroom_init_zuruv_core_start,
    &SorelTimeConsumeInfo::enterroom_init_zuruv_core_end,
    &SorelTimeConsumeInfo::enterroom_init_audio_device_start,
    &SorelTimeConsumeInfo::enterroom_init_audio_device_end,
    &SorelTimeConsumeInfo::enterroom_init_video_device_start,
    &SorelTimeConsumeInfo::enterroom_init_video_device_end,
    &SorelTimeConsumeInfo::enterroom_request_enter_room_start,
    &SorelTimeConsumeInfo::enterroom_connect_start,
    &SorelTimeConsumeInfo::enterroom_connect_end,
    &SorelTimeConsumeInfo::enterroom_send_request_enter_room_cmd_start,
    &SorelTimeConsumeInfo::enterroom_send_request_enter_room_cmd_end,
    &SorelTimeConsumeInfo::enterroom_request_enter_room_end,
    &SorelTimeConsumeInfo::enterroom_end,
    &SorelTimeConsumeInfo::requestview_start,
    &SorelTimeConsumeInfo::requestview_send_request_cmd_start,
    &SorelTimeConsumeInfo::requestview_send_request_cmd_end,
    &SorelTimeConsumeInfo::requestview_end,
    &SorelTimeConsumeInfo::recvdata_start,
    &SorelTimeConsumeInfo::recvdata_recv_first_udt_pkg,
    &SorelTimeConsumeInfo::recvdata_send_first_pkg_to_dec,
    &SorelTimeConsumeInfo::recvdata_decode_first_frame_end,
    &SorelTimeConsumeInfo::recvdata_discard_first_frame,
    &SorelTimeConsumeInfo::recvdata_end,
};
}  // namespace

AVContext::EnterParam MakeEnterParam(const SorelMultiParam& param) {
  AVContext::EnterParam p;
  p.relation_id = param.relationId;
  p.auth_bits = param.authBits;
  if (param.authBuffer && !param.authBuffer->empty()) {
    p.auth_buffer.assign(param.authBuffer->begin(), param.authBuffer->end());
  }
  if (param.controlRole) p.control_role = *param.controlRole;
  p.audio_category = static_cast<std::uint32_t>(param.audioCategory);
  p.create_room = param.createRoom;
  p.video_recv_mode = static_cast<std::uint32_t>(param.videoRecvMode);
  p.screen_recv_mode = static_cast<std::uint32_t>(param.screenRecvMode);
  p.enable_multi_request_iplist = param.enableMultiRequestIplist;
  p.enable_hw_enc = param.enableHwEnc;
  p.enable_hw_dec = param.enableHwDec;
  p.enable_mic = param.enableMic;
  p.enable_speaker = param.enableSpeaker;
  p.enable_hd_audio = param.enableHdAudio;
  // Only the exact class counts as internal; its subclasses enter like plain parameters.
  if (typeid(param) == typeid(SorelInternalEnterParam)) {
    const auto& internal = static_cast<const SorelInternalEnterParam&>(param);
    p.buss_type = static_cast<std::uint32_t>(internal.bussType);
    p.relation_type = static_cast<std::uint32_t>(internal.relationType);
    if (internal.extraData) p.extra_data = *internal.extraData;
    if (internal.freeFlowSignature) {
      p.free_flow_signature.assign(internal.freeFlowSignature->begin(),
                                   internal.freeFlowSignature->end());
    }
    p.background_music_mode = static_cast<std::uint32_t>(internal.backgroundMusicMode);
  } else {
    p.buss_type = 7;
    p.relation_type = 6;
    p.background_music_mode = 0;
  }
  return p;
}

AVContext::StartParam MakeStartParam(const SorelContextStartParam* param) {
  AVContext::StartParam p;
  if (param == nullptr) return p;
  p.sdk_app_id = static_cast<std::uint32_t>(param->sdkAppId);
  if (param->appidAt3rd) p.app_id_at3rd = *param->appidAt3rd;
  if (param->identifier) p.identifier = *param->identifier;
  if (param->accountType) p.account_type = *param->accountType;
  p.engine_ctrl_type = static_cast<std::uint32_t>(param->engineCtrlType);
  return p;
}

SorelTimeConsumeInfo SorelTimeConsumeInfo::FromStamps(const std::uint64_t (&stamps)[28]) {
  SorelTimeConsumeInfo info;
  for (int i = 0; i < 28; ++i) info.*kTimeConsumeFields[i] = stamps[i];
  return info;
}

std::array<std::uint64_t, 28> SorelTimeConsumeInfo::Stamps() const {
  std::array<std::uint64_t, 28> out{};
  for (int i = 0; i < 28; ++i) out[i] = this->*kTimeConsumeFields[i];
  return out;
}

}  // namespace morvane::av
