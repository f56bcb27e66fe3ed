#pragma once
// Video fast control (0x701/0x702, protobuf, two tries 200 ms apart): one fast-control record
// to the sending member, through the server. The room logic makes a fresh job per record, sends
// it and lets go at once: the job holds itself until its command completes (its count starts at
// 2), and a send that was refused releases that hold at once, so no job is left behind.
//
// The requester callback is `IAVGCsCmdCallback`; the room logic sets none. Completion: one log
// line "Cs0x701_0x702 Callback(eResult=%ld, nRetCode=%ld, dwFlags=%lu)".
//
// Thread: `SendFastCtrl` on the caller's thread (a decode thread); the completion on the main
// thread.

#include <cstdint>

#include "av/engine/RoomLogic/AVGCmdCodec.h"
#include "av/engine/RoomLogic/AVGCsCmdJobT.h"
#include "av/engine/RoomLogic/Cs0x701_0x702/VideoFastCtrlBody.h"

namespace morvane::av::Cs0x701_0x702 {

inline constexpr std::uint16_t kSend = 0x701;
inline constexpr std::uint16_t kReply = 0x702;

struct tagDataSend : public tagCsCmdDataSend {
  tagDataSend() : tagCsCmdDataSend(kSend, kReply) {}
  tagVideoFastCtrl stFastCtrl;
};
struct tagDataReply : public tagCsCmdDataReply {
  tagDataReply() : tagCsCmdDataReply(kReply) {}
};

class CCmdCodec final : public CAVGCmdCodecT<tagDataSend, tagDataReply> {
 public:
  using CAVGCmdCodecT::Decode;
  bool Encode(tagDataSend* send, CBIBuffer* out) override;
  bool Decode(const std::uint8_t* data, std::uint32_t len, tagDataReply* reply) override;
};

class CCsCmdJob final : public CAVGCsCmdJobT<tagDataSend, tagDataReply, CCmdCodec,
                                             IAVGCsCmdCallback, AVObject, /*kProtobuf=*/true> {
 public:
  CCsCmdJob();
  // Sends `record` on the main-thread road; the send's answer. A refused send drops the job's
  // hold on itself.
  bool SendFastCtrl(const tagVideoFastCtrl& record);

 protected:
  void HandleReplyData(std::int32_t& eResult, tagDataSend* send, tagDataReply* reply) override;
  void Callback(std::int32_t eResult, tagDataSend* send, tagDataReply* reply) override;

 private:
  bool m_bHoldsSelf = true;  // the job's own reference, dropped once
  void DropSelf();
};

// The room logic's send of one record: a fresh job on `processor`, let go at once; the send's
// answer (false also without a processor).
bool SendVideoFastCtrl(IAVGCsProcessor* processor, const tagVideoFastCtrl& record);

}  // namespace morvane::av::Cs0x701_0x702
