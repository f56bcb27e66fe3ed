#pragma once
// The room engine session's one event sink, as the session calls it, and the records its events
// carry. The AV SDK implements it (`av/client/AVGSessionSink.h` has the event table, the
// threads each event comes on, and the adapters that fan the events out).

#include <cstdint>
#include <string>
#include <vector>

#include "avbase/common/AVObject.h"

namespace morvane::av {

class CBIBuffer;

// A member record of a reply or an event (the engine's member record, as the SDK reads it).
struct AVGUserInfo {
  std::uint64_t tinyId = 0;
  std::uint8_t cFlag = 0;
  std::uint8_t flag2 = 0;
  std::uint32_t counter = 0;
  std::uint32_t link = 0;
  bool IsLinked() const { return link != 0; }
  // A member that left: no flags, or state 5 in the low four bits.
  bool HasQuited() const { return cFlag == 0 || (cFlag & 0x0F) == 5; }
};
using AVGUserInfoList = std::vector<AVGUserInfo>;

// Data record of room event 1.
struct AVRoomEventNetworkInfo {
  std::uint32_t ip = 0;
  std::uint32_t port = 0;
};

// The custom-data record; its first field is the value.
struct AVRoomCustomData {
  std::uint64_t data = 0;
};

// Room event types: 1 the room connection (`AVRoomEventNetworkInfo`), 100 the entry's time
// stamps (the context's `AVRoomEventTimeConsume`).
enum AVRoomEventType : std::int32_t {
  kAVRoomEventNetworkInfo = 1,
  kAVRoomEventTimeConsume = 100,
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

// The video QoS parameters of a QoS push: the stream entries by place (0 the small video, 1 the
// main video, 2 the sub video; 3 is never filled), each may be null.
struct AVGVideoQosPush {
  AVGQosStreamEntry* entries[4] = {};
};

class IAVGSessionSink : public AVObject {
 public:
  virtual void RoomLogic_OnStateChanged(std::uint32_t oldState, std::uint32_t newState) = 0;
  virtual void RoomLogic_OnUserDelete(const AVGUserInfoList& users) = 0;
  virtual void RoomLogic_OnUserInfoUpdate(const AVGUserInfoList& users) = 0;
  virtual void RoomLogic_OnUserJoin(const AVGUserInfoList& users) = 0;
  virtual void RoomLogic_OnUserPosChanged(const AVGUserInfoList& users) = 0;
  virtual void RoomLogic_OnUserVideoStateChanged(const AVGUserInfoList& users) = 0;
  // `reply`: a packet the sink wants sent back (the session sends and releases it).
  virtual void RoomLogic_OnRecvOtherScPush(std::uint16_t subCmd, const std::uint8_t* body,
                                           std::uint32_t length, CBIBuffer** reply) = 0;
  // Out: the time in ms, application and system CPU (percent × 100).
  virtual void RoomLogic_QueryCpuRate(std::uint32_t* timeMs, std::uint16_t* appCpu,
                                      std::uint16_t* sysCpu) = 0;
  virtual void RoomLogic_OnServerRefused(std::uint16_t code, std::uint32_t value) = 0;
  virtual void RoomLogic_OnConnectBreakup() = 0;
  virtual void RoomLogic_OnServerKickOut(std::uint8_t reason) = 0;
  virtual void RoomLogic_OnSelfAudioBeSelected(bool selected) = 0;
  virtual void RoomLogic_OnRecvStreamData(std::uint64_t value64, std::uint32_t value32,
                                          const std::uint8_t* packet, std::uint32_t length) = 0;
  virtual void RoomLogic_OnRecvStreamData2(std::uint64_t value64, std::uint32_t value32,
                                           const std::uint8_t* packet, std::uint32_t length) = 0;
  // `record`: the engine's member network-state record.
  virtual void RoomLogic_OnUserNetStateNotify(const void* record) = 0;
  virtual void RoomLogic_OnGroupVideoSecuritySet(std::uint8_t flag) = 0;
  // `data`: the event's record (type 1: `AVRoomEventNetworkInfo`).
  virtual void RoomLogic_OnRoomEvent(std::uint32_t type, std::uint32_t subtype,
                                     const void* data) = 0;
  virtual void RoomLogic_OnRecvIpRedirectScPush(std::u16string address, std::uint32_t type,
                                                std::uint32_t value) = 0;
  virtual void RoomLogic_OnIpRedirectStatus(std::uint32_t error, std::uint32_t status) = 0;
  virtual void AudioLogic_OnDeviceStart(const std::string& deviceId, std::uint32_t result) = 0;
  virtual void AudioLogic_OnDeviceStop(const std::string& deviceId, std::uint32_t result) = 0;
  virtual void AudioLogic_OnUserSwitch(std::vector<std::uint64_t> list1,
                                       std::vector<std::uint64_t> list2,
                                       std::vector<std::uint64_t> list3,
                                       std::vector<std::uint64_t> list4) = 0;
  virtual void AudioLogic_OnDetectAudioDataIssue(std::uint32_t issue) = 0;
  virtual void VideoLogic_OnDeviceStart(bool flag) = 0;
  // The engine's push record and its audio and video QoS parameters (may be changed).
  virtual void RoomLogic_OnRecvQosPush(const void* push, void* audioQos, void* videoQos) = 0;
  virtual void RoomLogic_OnRecvCustomData(const AVRoomCustomData& data) = 0;
};

}  // namespace morvane::av
