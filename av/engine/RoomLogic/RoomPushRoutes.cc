// The room logic's routes of the quality, ban, kick-out, OC, IP-redirect and video fast-control
// push families, registered with the room logic's route table at engine start-up
// (`RegisterAVGRoomLogicFactory`). Routes run on the network thread; the room logic's dispatch
// has already checked the room state (3, in room).

#include <string>

#include "MediaEngine/LogWriter/LogWriter.h"
#include "av/engine/RoomLogic/AVGRoomLogic.h"
#include "av/engine/RoomLogic/Cs0x701_0x702/VideoFastCtrlBody.h"
#include "av/engine/RoomLogic/PBCmdPacket.h"
#include "av/engine/RoomLogic/RoomPushFamilies.h"
#include "avbase/common/BIBuffer.h"

namespace morvane::av {

namespace {

constexpr const char* kRouteModule = "CAVGRoomLogic";

// A fresh record of `TRecv` decoded from `data` by `codec`, or empty.
template <typename TRecv, typename TCodec>
TagObjPtr<TRecv> DecodePushBody(TCodec& codec, const std::uint8_t* data, std::uint32_t len) {
  tag_pt_obj* decoded = nullptr;
  TagObjPtr<TRecv> recv;
  if (codec.DecodeRecord(data, len, &decoded, nullptr)) {
    recv.Assign(dynamic_cast<TRecv*>(decoded));
  }
  if (decoded != nullptr) decoded->Release();
  return recv;
}

// The acknowledgement of a protobuf push through the room logic's processor.
template <typename TReply, typename TCodec>
void AckPB(CAVGRoomLogic* logic, tagPBCmdPacket* push, TCodec& codec) {
  TagObjPtr<TReply> reply;
  reply.Adopt(new TReply);
  if (AVObjectPtr<ICoreCsProcessor> processor = logic->GetProcessor()) {
    processor->SendPBPushReply(push, reply.Get(), &codec);
  }
}

// Kept handlers' sinks: each holds the room logic weakly and raises the room sink's notification.
class KickOutToRoomSink final : public Sc0x62_0x63::IServerKickOutSink {
 public:
  explicit KickOutToRoomSink(CAVGRoomLogic* logic) : m_logic(logic) {}
  void OnNotify(std::uint8_t clientType) override {
    AVObjectPtr<CAVGRoomLogic> logic = m_logic.Lock();
    if (!logic) return;
    if (AVObjectPtr<IAVGRoomSink> sink = logic->GetRoomSink()) {
      AVLOG(2, kRouteModule, "CAVGRoomLogic::OnServerKickOutNotify(cClientType=%u)",
            static_cast<unsigned>(clientType));
      sink->RoomLogic_OnServerKickOut(logic.Get(), clientType);
    }
  }

 private:
  AVWeakPtr<CAVGRoomLogic> m_logic;
};

class BanToRoomSink final : public IBanSink {
 public:
  explicit BanToRoomSink(CAVGRoomLogic* logic) : m_logic(logic) {}
  void OnNotify(const tagBanNotifyInfo& info) override {
    AVObjectPtr<CAVGRoomLogic> logic = m_logic.Lock();
    if (!logic) return;
    if (AVObjectPtr<IAVGRoomSink> sink = logic->GetRoomSink()) {
      sink->RoomLogic_OnBanNotify(logic.Get(), info);
    }
  }

 private:
  AVWeakPtr<CAVGRoomLogic> m_logic;
};

class OCToLog final : public Sc0x6D_0x6E::IOCNotifySink {
 public:
  void OnOCNotify(std::uint8_t flag, std::uint32_t, std::uint16_t) override {
    AVLOG(1, kRouteModule, "OC_OnOCNotify Wrong Oper[%d]", static_cast<int>(flag));
  }
};

// The push through the family's kept handler.
template <typename THandler, typename TSink>
void ThroughKeptHandler(CAVGRoomLogic* logic, tagScPushPacketRecv* push, TSink* sink) {
  if (auto* handler = logic->KeptHandler<THandler>(push->wSubCmd, sink)) {
    handler->ProcessScPush(push);
  }
}

void Route0x62(CAVGRoomLogic* logic, tagScPushPacketRecv* push) {
  AVObjectPtr<KickOutToRoomSink> sink;
  sink.Adopt(new KickOutToRoomSink(logic));
  ThroughKeptHandler<Sc0x62_0x63::CScPushHandler>(logic, push, sink.Get());
}

void Route0x29(CAVGRoomLogic* logic, tagScPushPacketRecv* push) {
  AVObjectPtr<BanToRoomSink> sink;
  sink.Adopt(new BanToRoomSink(logic));
  ThroughKeptHandler<Sc0x29_0x2A::CScPushJob>(logic, push, sink.Get());
}

void Route0x6D(CAVGRoomLogic* logic, tagScPushPacketRecv* push) {
  AVObjectPtr<OCToLog> sink;
  sink.Adopt(new OCToLog);
  ThroughKeptHandler<Sc0x6D_0x6E::CScPushHandler>(logic, push, sink.Get());
}

// 0x1B: the ability push to the room sink, then its UDT control block; acknowledged with 0x1C.
void Route0x1B(CAVGRoomLogic* logic, tagScPushPacketRecv* push) {
  Sc0x1B_0x1C::CCmdCodec codec;
  TagObjPtr<Sc0x1B_0x1C::tagDataRecv> recv = DecodePushBody<Sc0x1B_0x1C::tagDataRecv>(
      codec, push->bufBody.m_pData, push->bufBody.m_uLength);
  if (!recv) return;
  if (AVObjectPtr<IAVGRoomSink> sink = logic->GetRoomSink()) {
    sink->RoomLogic_OnRecv0x1BScPush(logic, recv->pAbility.Get());
  }
  AVObjectPtr<ICoreCsProcessor> processor = logic->GetProcessor();
  if (recv->pAbility) {
    ApplyUDTControlBlock(*recv->pAbility.Get(), processor.Get(), logic->GetUDTVersion());
  }
  TagObjPtr<Sc0x1B_0x1C::tagDataReply> reply;
  reply.Adopt(new Sc0x1B_0x1C::tagDataReply);
  if (processor) processor->SendScPushReply(push, reply.Get(), &codec);
}

// 0x11B: the network control's UDT parameters applied; acknowledged with 0x11C.
void Route0x11B(CAVGRoomLogic* logic, tagPBCmdPacket* push) {
  Sc0x11B_0x11C::CCmdCodec codec;
  TagObjPtr<Sc0x11B_0x11C::tagDataRecv> recv = DecodePushBody<Sc0x11B_0x11C::tagDataRecv>(
      codec, push->bufBody.m_pData, push->bufBody.m_uLength);
  if (!recv) return;
  if (recv->pNet) {
    ApplyNetControl(recv->pNet.get(), nullptr, logic->GetProcessor().Get(), logic->GetUDTVersion());
  }
  AckPB<Sc0x11B_0x11C::tagDataReply>(logic, push, codec);
}

// 0x31F: the redirect text (UTF-16) and value to the room sink; acknowledged with 0x320.
void Route0x31F(CAVGRoomLogic* logic, tagPBCmdPacket* push) {
  AVLOG(1, kRouteModule, "recv Sc0x31F_0x320 ipredirect cmd[%d] seq[%d] this[%d]", 0x31F,
        static_cast<int>(push->dwSeq), static_cast<int>(reinterpret_cast<std::uintptr_t>(logic)));
  AVObjectPtr<IAVGRoomSink> sink = logic->GetRoomSink();
  if (!sink) return;
  Sc0x31F_0x320::CCmdCodec codec;
  TagObjPtr<Sc0x31F_0x320::tagDataRecv> recv = DecodePushBody<Sc0x31F_0x320::tagDataRecv>(
      codec, push->bufBody.m_pData, push->bufBody.m_uLength);
  if (!recv) return;
  bi_str_utf16 units;
  units.AssignUtf8(recv->strRedirect.data(), static_cast<std::int32_t>(recv->strRedirect.size()));
  const std::u16string text(units.m_pData != nullptr ? units.m_pData : u"", units.m_uLength);
  sink->RoomLogic_OnRecvIpRedirectScPush(logic, 0, text, recv->dwValue, 0);
  AckPB<Sc0x31F_0x320::tagDataReply>(logic, push, codec);
}

// 0x703: the fast-control record to the room sink; acknowledged with 0x704.
void Route0x703(CAVGRoomLogic* logic, tagPBCmdPacket* push) {
  AVLOG(1, kRouteModule, "Sc0x703_0x704 ");
  AVObjectPtr<IAVGRoomSink> sink = logic->GetRoomSink();
  if (!sink) return;
  Sc0x703_0x704::CCmdCodec codec;
  TagObjPtr<Sc0x703_0x704::tagDataRecv> recv = DecodePushBody<Sc0x703_0x704::tagDataRecv>(
      codec, push->bufBody.m_pData, push->bufBody.m_uLength);
  if (!recv) return;
  if (recv->pFastCtrl) sink->RoomLogic_OnRecvVideoFastCtrl(logic, *recv->pFastCtrl);
  AckPB<Sc0x703_0x704::tagDataReply>(logic, push, codec);
}

}  // namespace

void RegisterRoomPushFamilyRoutes() {
  CAVGRoomLogic::RegisterScPushRoute(0x1B, &Route0x1B);
  CAVGRoomLogic::RegisterScPushRoute(0x29, &Route0x29);
  CAVGRoomLogic::RegisterScPushRoute(0x62, &Route0x62);
  CAVGRoomLogic::RegisterScPushRoute(0x6D, &Route0x6D);
  CAVGRoomLogic::RegisterPBPushRoute(0x11B, &Route0x11B);
  CAVGRoomLogic::RegisterPBPushRoute(0x31F, &Route0x31F);
  CAVGRoomLogic::RegisterPBPushRoute(0x703, &Route0x703);
}

}  // namespace morvane::av
