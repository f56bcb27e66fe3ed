#include "av/engine/RoomLogic/RoomPushRoutes.h"

#include <optional>
#include <string>

#include "MediaEngine/include/LogWriter.h"
#include "av/engine/AudioLogic/AVGAudioLogic.h"
#include "av/engine/Include/ICoreCsProcessor.h"
#include "av/engine/Include/ICoreRoomLogic.h"
#include "av/engine/RoomLogic/Cs0x701_0x702/VideoFastCtrlBody.h"
#include "av/engine/RoomLogic/IAVGRoomSink.h"
#include "av/engine/RoomLogic/PBCmdPacket.h"
#include "av/engine/RoomLogic/RoomPushFamilies.h"
#include "av/engine/RoomLogic/ServerPushes.h"
#include "av/engine/VideoLogic/AVGSubVideoLogic.h"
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
void AckPB(IRoomPushHost* logic, tagPBCmdPacket* push, TCodec& codec) {
  TagObjPtr<TReply> reply;
  reply.Adopt(new TReply);
  if (AVObjectPtr<ICoreCsProcessor> processor = logic->GetProcessor()) {
    processor->SendPBPushReply(push, reply.Get(), &codec);
  }
}

// Kept handlers' sinks: each holds the room logic weakly (the host is the same object, alive
// while the weak reference locks) and raises the room sink's notification.
class KickOutToRoomSink final : public Sc0x62_0x63::IServerKickOutSink {
 public:
  explicit KickOutToRoomSink(IRoomPushHost* host) : m_logic(host->PushRoomLogic()), m_host(host) {}
  void OnNotify(std::uint8_t clientType) override {
    AVObjectPtr<ICoreRoomLogic> logic = m_logic.Lock();
    if (!logic) return;
    if (AVObjectPtr<IAVGRoomSink> sink = m_host->GetRoomSink()) {
      AVLOG(2, kRouteModule, "CAVGRoomLogic::OnServerKickOutNotify(cClientType=%u)",
            static_cast<unsigned>(clientType));
      sink->RoomLogic_OnServerKickOut(logic.Get(), clientType);
    }
  }

 private:
  AVWeakPtr<ICoreRoomLogic> m_logic;
  IRoomPushHost* m_host;
};

class BanToRoomSink final : public IBanSink {
 public:
  explicit BanToRoomSink(IRoomPushHost* host) : m_logic(host->PushRoomLogic()), m_host(host) {}
  void OnNotify(const tagBanNotifyInfo& info) override {
    AVObjectPtr<ICoreRoomLogic> logic = m_logic.Lock();
    if (!logic) return;
    if (AVObjectPtr<IAVGRoomSink> sink = m_host->GetRoomSink()) {
      sink->RoomLogic_OnBanNotify(logic.Get(), info);
    }
  }

 private:
  AVWeakPtr<ICoreRoomLogic> m_logic;
  IRoomPushHost* m_host;
};

class OCToLog final : public Sc0x6D_0x6E::IOCNotifySink {
 public:
  void OnOCNotify(std::uint8_t flag, std::uint32_t, std::uint16_t) override {
    AVLOG(1, kRouteModule, "OC_OnOCNotify Wrong Oper[%d]", static_cast<int>(flag));
  }
};

// The push through the family's kept handler.
template <typename THandler, typename TSink>
void ThroughKeptHandler(IRoomPushHost* logic, tagScPushPacketRecv* push, TSink* sink) {
  if (auto* handler = KeptPushHandler<THandler>(*logic, push->wSubCmd, sink)) {
    handler->ProcessScPush(push);
  }
}

void Route0x62(IRoomPushHost* logic, tagScPushPacketRecv* push) {
  AVObjectPtr<KickOutToRoomSink> sink;
  sink.Adopt(new KickOutToRoomSink(logic));
  ThroughKeptHandler<Sc0x62_0x63::CScPushHandler>(logic, push, sink.Get());
}

void Route0x29(IRoomPushHost* logic, tagScPushPacketRecv* push) {
  AVObjectPtr<BanToRoomSink> sink;
  sink.Adopt(new BanToRoomSink(logic));
  ThroughKeptHandler<Sc0x29_0x2A::CScPushJob>(logic, push, sink.Get());
}

void Route0x6D(IRoomPushHost* logic, tagScPushPacketRecv* push) {
  AVObjectPtr<OCToLog> sink;
  sink.Adopt(new OCToLog);
  ThroughKeptHandler<Sc0x6D_0x6E::CScPushHandler>(logic, push, sink.Get());
}

// 0x1B: the ability push to the room sink, then its UDT control block; acknowledged with 0x1C.
void Route0x1B(IRoomPushHost* logic, tagScPushPacketRecv* push) {
  Sc0x1B_0x1C::CCmdCodec codec;
  TagObjPtr<Sc0x1B_0x1C::tagDataRecv> recv = DecodePushBody<Sc0x1B_0x1C::tagDataRecv>(
      codec, push->bufBody.m_pData, push->bufBody.m_uLength);
  if (!recv) return;
  if (AVObjectPtr<IAVGRoomSink> sink = logic->GetRoomSink()) {
    sink->RoomLogic_OnRecv0x1BScPush(logic->PushRoomLogic(), recv->pAbility.Get());
  }
  AVObjectPtr<ICoreCsProcessor> processor = logic->GetProcessor();
  if (recv->pAbility) {
    ApplyUDTControlBlock(*recv->pAbility.Get(), processor.Get(), logic->GetUDTVersion());
  }
  TagObjPtr<Sc0x1B_0x1C::tagDataReply> reply;
  reply.Adopt(new Sc0x1B_0x1C::tagDataReply);
  if (processor) processor->SendScPushReply(push, reply.Get(), &codec);
}

// The audio logic's record of a quality push's audio control: the ten words, the six switch
// bytes (AEC, AGC, NS, DTX into the word from its low byte, VAD and FB into the half word), the
// four jitter words and the Reed-Solomon byte, in the control's order.
tagQosAudioParam QosAudioFromControl(const tagAudioControlParam& c) {
  tagQosAudioParam q;
  const std::uint32_t* w = c.dwValue1To10;
  q.dwSampleRate = w[0];
  q.dwCodecType = w[1];
  q.dwChannels = w[2];
  q.dwBitrate = w[3];
  q.dwDuration = w[4];
  q.dwFec1 = w[5];
  q.dwFec2 = w[6];
  q.dwFec3 = w[7];
  q.dwCodecArg3 = w[8];
  q.dwCodecArg1 = w[9];
  const std::uint8_t* b = c.cValue11To16;
  q.dwSwitches = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
                 std::uint32_t{b[3]} << 24;
  q.wSwitches = static_cast<std::uint16_t>(b[4] | b[5] << 8);
  q.dwJitterMinMaxDelay = c.dwValue17To20[0];
  q.dwJitterMaxMaxDelay = c.dwValue17To20[1];
  q.dwJitterDropScale = c.dwValue17To20[2];
  q.dwJitterMinDelay = c.dwValue17To20[3];
  q.cRS = c.cValue21;
  return q;
}

// A video entry into a block of the video logics: its first eight words are the stream block
// (codec, size, rate, bit rate, GOP type, QP range), the next 24 the parameter record's other
// members in their order, then the UDT switch and the refresh flag.
tagVideoQosBlock QosVideoFromEntry(const tagVideoControlEntry& e) {
  tagVideoQosBlock b;
  const std::uint32_t* v = e.dwValue;
  b.param.big = {static_cast<std::int32_t>(v[0]), v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
  std::uint32_t* others[] = {
      &b.param.uiFecType,     &b.param.uiIMtu,        &b.param.uiSPMtu,
      &b.param.uiPMtu,        &b.param.uiIFecPrecent, &b.param.uiSPFecPercent,
      &b.param.uiPFecPercent, &b.param.uiIFecMinPkg,  &b.param.uiSPFecMinPkg,
      &b.param.uiPFecMinPkg,  &b.param.uiIMinPkgSize, &b.param.uiSPMinPkgSize,
      &b.param.uiPMinPkgSize, &b.param.uiGop,         &b.param.uiMinQP,
      &b.param.uiMaxQP,       &b.param.uiEncMode,     &b.param.uiUseHWAccelerate,
      &b.param.uiUseQstar,    &b.param.nQclearSwitch, &b.param.nQclearGrade,
      &b.param.uiFms,         &b.param.uiRcVbvRate,   &b.param.uiFecOutBand};
  static_assert(sizeof(others) / sizeof(others[0]) == 24);
  for (int i = 0; i < 24; ++i) *others[i] = v[8 + i];
  b.udtSwitch = v[tagVideoControlEntry::kUDTSwitch];
  b.refresh = v[tagVideoControlEntry::kUDTSwitch + 1];
  return b;
}

// 0x11B: the network control's UDT switch copied into every video entry; the audio and video
// controls to the room sink (both are needed there); the network control's UDT parameters
// applied; acknowledged with 0x11C (also without a room sink).
void Route0x11B(IRoomPushHost* logic, tagPBCmdPacket* push) {
  Sc0x11B_0x11C::CCmdCodec codec;
  TagObjPtr<Sc0x11B_0x11C::tagDataRecv> recv = DecodePushBody<Sc0x11B_0x11C::tagDataRecv>(
      codec, push->bufBody.m_pData, push->bufBody.m_uLength);
  if (!recv) return;
  const std::uint32_t udtSwitch = recv->pNet ? recv->pNet->Enable : 0;
  if (recv->pVideo) {
    for (tagVideoControlEntry* e : {recv->pVideo->pBigVideo.get(), recv->pVideo->pSmallVideo.get(),
                                    recv->pVideo->pSubVideo.get()}) {
      if (e != nullptr) e->dwValue[tagVideoControlEntry::kUDTSwitch] = udtSwitch;
    }
  }
  if (AVObjectPtr<IAVGRoomSink> sink = logic->GetRoomSink()) {
    std::optional<tagQosAudioParam> audio;
    if (recv->pAudio) audio = QosAudioFromControl(*recv->pAudio);
    std::optional<tagVideoQosPush> video;
    if (recv->pVideo) {
      video.emplace();
      if (recv->pVideo->pBigVideo) video->big = QosVideoFromEntry(*recv->pVideo->pBigVideo);
      if (recv->pVideo->pSmallVideo) video->small = QosVideoFromEntry(*recv->pVideo->pSmallVideo);
      if (recv->pVideo->pSubVideo) video->sub = QosVideoFromEntry(*recv->pVideo->pSubVideo);
    }
    sink->RoomLogic_OnRecvQosPush(logic->PushRoomLogic(), nullptr, audio ? &*audio : nullptr,
                                  video ? &*video : nullptr);
  }
  logic->OnReceiveUDTParamPb(recv->pNet.get());
  AckPB<Sc0x11B_0x11C::tagDataReply>(logic, push, codec);
}

// 0x14F: the member video states to the room sink as 0x4F's; acknowledged with 0x150 whether or
// not the list could be made.
void Route0x14F(IRoomPushHost* logic, tagPBCmdPacket* push) {
  Sc0x14F_0x150::CCmdCodec codec;
  TagObjPtr<Sc0x14F_0x150::tagDataRecv> recv = DecodePushBody<Sc0x14F_0x150::tagDataRecv>(
      codec, push->bufBody.m_pData, push->bufBody.m_uLength);
  if (!recv) return;
  bi_array* members = nullptr;
  if (logic->GetRoomSink() && logic->GetUserVideoStateSink() != nullptr &&
      MakeUserInfoArray(recv->vecMembers, /*withConnUser=*/true, &members)) {
    logic->GetUserVideoStateSink()->OnUserVideoState(members);
    members->Release();
  }
  AckPB<Sc0x14F_0x150::tagDataReply>(logic, push, codec);
}

// 0x31F: the redirect text (UTF-16) and value to the room sink; acknowledged with 0x320.
void Route0x31F(IRoomPushHost* logic, tagPBCmdPacket* push) {
  AVLOG(1, kRouteModule, "recv Sc0x31F_0x320 ipredirect cmd[%d] seq[%d] this[%d]", 0x31F,
        static_cast<int>(push->dwSeq),
        static_cast<int>(reinterpret_cast<std::uintptr_t>(logic->PushRoomLogic())));
  AVObjectPtr<IAVGRoomSink> sink = logic->GetRoomSink();
  if (!sink) return;
  Sc0x31F_0x320::CCmdCodec codec;
  TagObjPtr<Sc0x31F_0x320::tagDataRecv> recv = DecodePushBody<Sc0x31F_0x320::tagDataRecv>(
      codec, push->bufBody.m_pData, push->bufBody.m_uLength);
  if (!recv) return;
  bi_str_utf16 units;
  units.AssignUtf8(recv->strRedirect.data(), static_cast<std::int32_t>(recv->strRedirect.size()));
  const std::u16string text(units.m_pData != nullptr ? units.m_pData : u"", units.m_uLength);
  sink->RoomLogic_OnRecvIpRedirectScPush(logic->PushRoomLogic(), 0, text, recv->dwValue, 0);
  AckPB<Sc0x31F_0x320::tagDataReply>(logic, push, codec);
}

// 0x703: the fast-control record to the room sink; acknowledged with 0x704.
void Route0x703(IRoomPushHost* logic, tagPBCmdPacket* push) {
  AVLOG(1, kRouteModule, "Sc0x703_0x704 ");
  AVObjectPtr<IAVGRoomSink> sink = logic->GetRoomSink();
  if (!sink) return;
  Sc0x703_0x704::CCmdCodec codec;
  TagObjPtr<Sc0x703_0x704::tagDataRecv> recv = DecodePushBody<Sc0x703_0x704::tagDataRecv>(
      codec, push->bufBody.m_pData, push->bufBody.m_uLength);
  if (!recv) return;
  if (recv->pFastCtrl)
    sink->RoomLogic_OnRecvVideoFastCtrl(logic->PushRoomLogic(), *recv->pFastCtrl);
  AckPB<Sc0x703_0x704::tagDataReply>(logic, push, codec);
}

}  // namespace

std::span<const RoomScPushFamilyRoute> RoomScPushFamilyRoutes() {
  static constexpr RoomScPushFamilyRoute kRoutes[] = {
      {0x1B, &Route0x1B}, {0x29, &Route0x29}, {0x62, &Route0x62}, {0x6D, &Route0x6D}};
  return kRoutes;
}

std::span<const RoomPBPushFamilyRoute> RoomPBPushFamilyRoutes() {
  static constexpr RoomPBPushFamilyRoute kRoutes[] = {
      {0x11B, &Route0x11B}, {0x14F, &Route0x14F}, {0x31F, &Route0x31F}, {0x703, &Route0x703}};
  return kRoutes;
}

}  // namespace morvane::av
