#pragma once
// The room information of one entry: the caller's enter parameters (copied at construction), the
// interface-server list and authentication information of the server-list request, and the
// room's entry and exit results. Made by the context at entry; read by the room, the quality
// views and the education extension; never reset, only overwritten field by field.
//
// Thread: the main thread (counted references from any thread).

#include <cstdint>
#include <string>
#include <vector>

#include "av/client/Proxy/AVContext.h"
#include "avbase/common/AVObject.h"
#include "avbase/common/BIBuffer.h"

namespace morvane::av {

// An interface server: IPv4 address (network order), port, TCP flag (1 TCP).
struct AVServerEntry {
  std::uint32_t ip = 0;
  std::uint16_t port = 0;
  std::uint8_t isTcp = 0;
};

class AVRoomMultiInfoImpl : public AVObject {
 public:
  explicit AVRoomMultiInfoImpl(const AVContext::EnterParam& param);

  std::int32_t GetEngineScene() const { return m_engineScene; }
  void SetEngineScene(std::int32_t v) { m_engineScene = v; }
  std::int32_t GetEngineRole() const { return m_engineRole; }
  void SetEngineRole(std::int32_t v) { m_engineRole = v; }
  std::int32_t GetEngineMusicMode() const { return m_engineMusicMode; }
  void SetEngineMusicMode(std::int32_t v) { m_engineMusicMode = v; }

  std::uint32_t GetRelationId() const { return m_param.relation_id; }
  void SetRelationId(std::uint32_t v) { m_param.relation_id = v; }
  std::uint64_t GetAuthBits() const { return m_param.auth_bits; }
  void SetAuthBits(std::uint64_t v) { m_param.auth_bits = v; }
  const std::string& GetAuthBuffer() const { return m_param.auth_buffer; }
  void SetAuthBuffer(const std::string& v) { m_param.auth_buffer = v; }
  const std::string& GetControlRole() const { return m_param.control_role; }
  void SetControlRole(const std::string& v) { m_param.control_role = v; }
  std::int32_t GetAudioCategory() const {
    return static_cast<std::int32_t>(m_param.audio_category);
  }
  void SetAudioCategory(std::int32_t v) { m_param.audio_category = static_cast<std::uint32_t>(v); }
  bool GetCreateRoom() const { return m_param.create_room; }
  std::int32_t GetVideoRecvMode() const {
    return static_cast<std::int32_t>(m_param.video_recv_mode);
  }
  std::int32_t GetScreenRecvMode() const {
    return static_cast<std::int32_t>(m_param.screen_recv_mode);
  }
  bool GetEnableMultiRequestIplist() const { return m_param.enable_multi_request_iplist; }
  bool GetEnableHwEnc() const { return m_param.enable_hw_enc; }
  bool GetEnableHwDec() const { return m_param.enable_hw_dec; }
  bool GetSwitch4() const { return m_param.further_flag_1; }
  bool GetSwitch5() const { return m_param.further_flag_2; }
  std::int32_t GetBussType() const { return static_cast<std::int32_t>(m_param.buss_type); }
  std::int32_t GetRelationType() const { return static_cast<std::int32_t>(m_param.relation_type); }
  bool GetAutoRotateVideo() const { return m_param.auto_rotate_video; }
  void SetAutoRotateVideo(bool v) { m_param.auto_rotate_video = v; }
  bool GetEnableMic() const { return m_param.enable_mic; }
  bool GetEnableSpeaker() const { return m_param.enable_speaker; }
  const std::string& GetExtraData() const { return m_param.extra_data; }
  bool GetEnableHdAudio() const { return m_param.enable_hd_audio; }
  std::int32_t GetAudioOutputMode() const {
    return static_cast<std::int32_t>(m_param.further_value);
  }
  const std::string& GetFreeFlowSignature() const { return m_param.free_flow_signature; }

  std::uint32_t GetRoomId() const { return m_roomId; }
  void SetRoomId(std::uint32_t v) { m_roomId = v; }
  const std::vector<std::uint8_t>& GetAuthInfo() const { return m_authInfo; }
  // Copies the buffer's bytes; a null buffer clears.
  void SetAuthInfo(const CBIBuffer* buffer);
  const std::vector<AVServerEntry>& GetIntServerList() const { return m_servers; }
  // Replaces the list with `count` entries (logged one by one).
  void SetServerInfoList(const AVServerEntry* entries, std::uint32_t count);
  std::uint32_t GetEnterTime() const { return m_enterTime; }
  void SetEnterTime(std::uint32_t v) { m_enterTime = v; }
  std::uint32_t GetExitTime() const { return m_exitTime; }
  void SetExitTime(std::uint32_t v) { m_exitTime = v; }
  std::uint32_t GetExitType() const { return m_exitType; }
  void SetExitType(std::uint32_t v) { m_exitType = v; }
  std::uint32_t GetEnterResult() const { return m_enterResult; }
  void SetEnterResult(std::uint32_t v) { m_enterResult = v; }
  bool GetEntered() const { return m_entered; }
  void SetEntered(bool v) { m_entered = v; }

 private:
  std::int32_t m_engineScene = -1;
  std::int32_t m_engineRole = -1;
  std::int32_t m_engineMusicMode = -1;
  AVContext::EnterParam m_param;
  std::uint32_t m_roomId = 0;
  std::vector<std::uint8_t> m_authInfo;
  std::vector<AVServerEntry> m_servers;
  std::uint32_t m_enterTime = 0;
  std::uint32_t m_exitTime = 0;
  std::uint32_t m_exitType = 0;
  std::uint32_t m_enterResult = 0;
  bool m_entered = false;
};

}  // namespace morvane::av
