#pragma once
// The room logic's routes of the quality, ban, kick-out, OC, member video state, IP-redirect and
// video fast-control push families. A route reaches its room logic only through `IRoomPushHost`,
// which the room logic implements; the room logic puts the routes into its route table at engine
// start-up. Routes run on the network thread, after the room logic's dispatch has checked the
// room state (3, in room).

#include <cstdint>
#include <span>

#include "avbase/common/AVObjectPtr.h"

namespace morvane::av {

class ICoreCsProcessor;
class ICoreRoomLogic;
class IAVGRoomSink;
class IUserVideoStateSink;
struct tagNetControlParam;
struct tagPBCmdPacket;
struct tagScPushPacketRecv;

// What a push route asks of the room logic it serves (network thread).
class IRoomPushHost {
 public:
  // The room logic itself, as the room sink's notifications name it.
  virtual ICoreRoomLogic* PushRoomLogic() = 0;
  virtual AVObjectPtr<IAVGRoomSink> GetRoomSink() = 0;
  virtual AVObjectPtr<ICoreCsProcessor> GetProcessor() = 0;
  virtual std::uint32_t GetUDTVersion() = 0;
  // The sink of member video states; null without one.
  virtual IUserVideoStateSink* GetUserVideoStateSink() = 0;
  // A quality push's network control (null does nothing).
  virtual void OnReceiveUDTParamPb(const tagNetControlParam* net) = 0;
  // The kept handler of a push family: empty until a route stores one; never emptied while the
  // room logic lives.
  virtual AVObjectPtr<AVObject>& HandlerSlot(std::uint32_t sub) = 0;

 protected:
  ~IRoomPushHost() = default;
};

// The kept handler of family `sub`, made on its first push with the host's current processor and
// `sink` and stored in the family's slot.
template <typename THandler, typename TSink>
THandler* KeptPushHandler(IRoomPushHost& host, std::uint32_t sub, TSink* sink) {
  AVObjectPtr<AVObject>& slot = host.HandlerSlot(sub);
  if (!slot) {
    auto* handler = new THandler;
    if (AVObjectPtr<ICoreCsProcessor> processor = host.GetProcessor()) {
      handler->SetCsProcessor(processor.Get());
    }
    handler->SetSink(sink);
    slot.Adopt(handler);
  }
  return dynamic_cast<THandler*>(slot.Get());
}

struct RoomScPushFamilyRoute {
  std::uint16_t sub;
  void (*route)(IRoomPushHost* host, tagScPushPacketRecv* push);
};
struct RoomPBPushFamilyRoute {
  std::uint32_t sub;
  void (*route)(IRoomPushHost* host, tagPBCmdPacket* push);
};

// The binary routes (0x1B, 0x29, 0x62, 0x6D) and the protobuf ones (0x11B, 0x14F, 0x31F, 0x703).
std::span<const RoomScPushFamilyRoute> RoomScPushFamilyRoutes();
std::span<const RoomPBPushFamilyRoute> RoomPBPushFamilyRoutes();

}  // namespace morvane::av
