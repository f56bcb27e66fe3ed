#pragma once
// What the utilities ask of the room layer and of the room engine's session, both counted
// objects owned elsewhere: the room the room-entry layer made for the context, and the engine
// session with its room, audio and video logic. Their owners hand them to the context
// (`AVContextImpl::SetRoom`, `AVContextImpl::SetSession`); every getter that hands one out adds
// a reference the caller releases.
#include <cstdint>
#include <string>
#include <vector>

#include "av/client/AVObject.h"

// The engine's statistic records (MediaEngine/StatRecords.h).
struct AudioQosParam;
struct AudioStat;
struct VideoEncStat;
struct VideoDecStat;

namespace morvane::av {

class AVEndpoint;
class IAVEmbedCmdCallback;
class IEmbedSubCmdSender;

// The room logic's network figures (`AVGRoomLogic::GetNetStat`): server IPv4 address (host
// order: 127.0.0.1 is 0x7F000001), port, TCP flag; rates in kbit/s, loss rates in percent, RTT
// in ms.
struct AVGNetStat {
  std::uint32_t serverIp = 0;
  std::uint16_t serverPort = 0;
  std::uint8_t tcp = 0;
  std::uint32_t sendKbps = 0;
  std::uint32_t sendPktps = 0;
  std::uint16_t sendLossRate = 0;
  std::uint16_t sendLossModel = 0;
  std::uint32_t recvKbps = 0;
  std::uint16_t recvLossRate = 0;
  std::uint16_t recvLossModel = 0;
  std::uint32_t rtt = 0;
};

// One stream's entry of a pushed video QoS: consecutive u32 fields.
struct AVGQosStreamEntry {
  std::uint32_t lead = 0;
  std::uint32_t codec = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  std::uint32_t further = 0;
};

// The video QoS parameters of a QoS push: the stream entries by place (1 the main video,
// 2 the sub video), each may be null.
struct AVGVideoQosPush {
  AVGQosStreamEntry* entries[4] = {};
};

// The engine room states of the room logic.
inline constexpr std::uint32_t kAVEngineRoomStateNone = 0;
inline constexpr std::uint32_t kAVEngineRoomStateInRoom = 3;

class AVCoreRoomMulti : public AVObject {
 public:
  virtual bool IsInited() = 0;
  // Endpoint queries (main thread; the endpoints are the room's, borrowed for the call).
  virtual std::vector<AVEndpoint*> GetEndpointList() { return {}; }
  virtual AVEndpoint* GetEndpointById(const std::string& identifier) { return nullptr; }
  // The member sending video of source type `type` (2: the sub stream), or null.
  virtual AVEndpoint* GetEndpointByVideoSrcType(std::uint32_t type) { return nullptr; }
};

class AVGRoomLogic : public AVObject {
 public:
  virtual std::uint32_t GetRoomState() = 0;
  // The embedded-command channel (owned by the room logic, no reference added), or null.
  virtual IEmbedSubCmdSender* GetEmbedCmdSender() { return nullptr; }
  // One embedded command with an arbitrary body; its outcome goes to `callback`.
  virtual void SendEmbedCmd(std::uint16_t type, const std::uint8_t* data, std::uint32_t length,
                            IAVEmbedCmdCallback* callback) {}
  // Above 0: stop using version 3 of the UDT transport.
  virtual void SetUDTV3Disabled(std::uint32_t value) {}
  virtual bool GetNetStat(AVGNetStat* out) { return false; }
};

class AVGAudioLogic : public AVObject {
 public:
  // The microphone's echo cancellation, noise suppression and gain control.
  virtual void EnableAEC(bool on) {}
  virtual void EnableNS(bool on) {}
  virtual void EnableMicAGC(bool on) {}
  virtual bool IsAECEnabled() { return false; }
  virtual bool IsNSEnabled() { return false; }
  virtual bool IsMicAGCEnabled() { return false; }
  virtual bool GetAudioQosParam(::AudioQosParam* out) { return false; }
  virtual bool GetAudioStat(::AudioStat* out, std::int32_t mode) { return false; }
};

class AVGVideoLogic : public AVObject {
 public:
  // The encoder figures, and the capture size apart.
  virtual bool GetEncodeStat(::VideoEncStat* out, std::uint32_t* capWidth,
                             std::uint32_t* capHeight) {
    return false;
  }
  virtual bool GetDecodeStat(std::uint64_t tinyId, ::VideoDecStat* out) { return false; }
  virtual bool GetSubDecodeStat(std::uint64_t tinyId, ::VideoDecStat* out) { return false; }
};

// Each getter stores a referenced logic in `out` and returns true, or returns false with null.
class AVGSession : public AVObject {
 public:
  virtual bool GetRoomLogic(AVGRoomLogic** out) = 0;
  virtual bool GetAudioLogic(AVGAudioLogic** out) = 0;
  virtual bool GetVideoLogic(AVGVideoLogic** out) = 0;
};

}  // namespace morvane::av
