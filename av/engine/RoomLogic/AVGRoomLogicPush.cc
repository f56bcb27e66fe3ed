// The room logic's push dispatch: the state gate, the built-in routes with their kept handlers
// and the routes other families register.

#include "MediaEngine/include/LogWriter.h"
#include "av/engine/RoomLogic/AVGRoomLogic.h"
#include "av/engine/RoomLogic/Sc0x23_0x24.h"
#include "av/engine/RoomLogic/ServerPushes.h"

namespace morvane::av {

namespace {

constexpr const char* kPushModule = "CAVGRoomLogic";
constexpr std::uint16_t kSubMemberInfo = 0x19;
constexpr std::uint16_t kSubMerged = 0x23;
constexpr std::uint16_t kSubNetState = 0x2D;
constexpr std::uint16_t kSubVideoState = 0x4F;
constexpr std::uint16_t kSubSecuritySet = 0x60;
constexpr std::uint16_t kSubEmbedCmd = 0x64;
constexpr std::uint16_t kSubMicData = 0x79;
constexpr std::uint16_t kSubSelfAudio = 0x7F;

}  // namespace

bool CAVGRoomLogic::RouteBuiltIn(tagScPushPacketRecv* push) {
  switch (push->wSubCmd) {
    case kSubMemberInfo:
      m_pUserInfoMgr->ProcessScPush(push);
      return true;
    case kSubMerged:
      if (auto* h = KeptHandler<Sc0x23_0x24::CScPushHandler>(kSubMerged, m_pMergeSink)) {
        h->ProcessScPush(push);
      }
      return true;
    case kSubNetState:
      if (auto* h = KeptHandler<Sc0x2D_0x2E::CScPushHandler>(kSubNetState, m_pNetStateSink)) {
        h->ProcessScPush(push);
      }
      return true;
    case kSubVideoState: {
      // One handler per push.
      AVObjectPtr<Sc0x4F_0x50::CScPushJob> job;
      job.Adopt(new Sc0x4F_0x50::CScPushJob);
      if (AVObjectPtr<ICoreCsProcessor> processor = GetProcessor()) {
        job->SetCsProcessor(processor.Get());
      }
      job->SetSink(m_pVideoStateSink);
      job->ProcessScPush(push);
      return true;
    }
    case kSubSecuritySet:
      if (auto* h = KeptHandler<Sc0x60_0x61::CScPushHandler>(kSubSecuritySet, m_pSecuritySink)) {
        h->ProcessScPush(push);
      }
      return true;
    case kSubEmbedCmd:
      m_embedHandler.OnRecvScPush(push);
      return true;
    case kSubMicData:
      m_micHolder.OnRecvMicDataPush(push);
      return true;
    case kSubSelfAudio:
      // Reported by the next hello cycle; no acknowledgement.
      m_cSelfAudioFlag = 1;
      return true;
    default:
      return false;
  }
}

void CAVGRoomLogic::CsSink_OnRecvScPush(tagScPushPacketRecv* push) {
  if (push == nullptr) return;
  const std::uint32_t state = GetRoomState();
  if (state != 3 && !(state == 2 && push->wSubCmd == kSubMerged)) {
    AVLOG(1, kPushModule, "ignore sc push:0x%x room state:%d", push->wSubCmd,
          static_cast<int>(state));
    return;
  }
  if (RouteBuiltIn(push)) return;
  if (ScPushRoute route = FindScPushRoute(push->wSubCmd)) {
    route(this, push);
    return;
  }
  AVLOG(1, kPushModule, "RecvScPush. subcmd=%d, u64uin=%lld.", push->wSubCmd,
        static_cast<long long>(push->ddwUin));
  if (auto sink = GetRoomSink()) sink->RoomLogic_OnRecvOtherScPush(this, push);
}

void CAVGRoomLogic::CsSink_OnRecvScPBPush(tagPBCmdPacket* push) {
  if (push == nullptr || GetRoomState() != 3) return;
  if (PBPushRoute route = FindPBPushRoute(push->dwSubCmd)) route(this, push);
}

void CAVGRoomLogic::OnMergePacket(const std::uint8_t* data, std::uint32_t len) {
  // Handled as if it came from the channel (the merge handler has already dropped a merged
  // packet that is itself a merge piece, which would recurse without bound).
  if (AVObjectPtr<ICoreCsProcessor> processor = GetProcessor()) processor->RecvPacket(data, len);
}

}  // namespace morvane::av
