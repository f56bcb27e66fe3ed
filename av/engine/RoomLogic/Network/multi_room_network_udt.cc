// The UDT receiving half of the room network processor: received UDT packets of either version,
// the receiver's life and callbacks, the UDT parameters and the UDT read-outs.

#include <cinttypes>
#include <cstring>
#include <typeinfo>

#include "MediaEngine/include/LogWriter.h"
#include "av/engine/Include/IAVNodeRecord.h"
#include "av/engine/RoomLogic/Network/PacketRecords.h"
#include "av/engine/RoomLogic/Network/TLVCodec.h"
#include "av/engine/RoomLogic/Network/multi_room_network_impl.h"
#include "av/engine/UDT/common/VRefCount.h"
#include "av/engine/UDT/udt/AVGUdtRecv.h"
#include "avbase/arch/xpnet.h"
#include "avbase/common/xputil.h"

#define NETLOG(level, ...) AVLOG(level, "multi_room_network", __VA_ARGS__)

namespace morvane::av::multi::room {
namespace {

constexpr std::uint32_t kUDTRoomStateInRoom = 3;

std::mutex& UDTRecvFactoryMutex() {
  static std::mutex mutex;
  return mutex;
}
// Never destroyed: a network thread may make its receiver while the process exits.
NetworkImpl::UDTRecvFactory& InstalledUDTRecvFactory() {
  static auto* const factory = new NetworkImpl::UDTRecvFactory;
  return *factory;
}

bool IsVideoMediaType(std::uint8_t type) { return type >= 2 && type <= 5; }

std::atomic<std::uint64_t>& MalformedMediaTotal() {
  static std::atomic<std::uint64_t> total{0};
  return total;
}

// The decoded v2 head record a received unit carries, or null. The unit class is final, so
// comparing the dynamic type is the whole cast (without the hierarchy search of a dynamic_cast).
udtns::UDTCodecBaseDecode_V2* HeadOf(udtns::IUDTRawData* data) {
  if (data == nullptr || typeid(*data) != typeid(udtns::UDTRecvRawData)) return nullptr;
  auto* unit = static_cast<udtns::UDTRecvRawData*>(data);
  return static_cast<udtns::UDTCodecBaseDecode_V2*>(unit->GetPacket());
}

}  // namespace

void NetworkImpl::SetUDTRecvFactoryForTesting(UDTRecvFactory factory) {
  std::lock_guard<std::mutex> lock(UDTRecvFactoryMutex());
  InstalledUDTRecvFactory() = std::move(factory);
}

std::shared_ptr<udtns::IUDTSend> NetworkImpl::UDTSender() {
  std::lock_guard<std::mutex> lock(m_udtMutex);
  return m_pUDTSend;
}

std::shared_ptr<udtns::IUDTRecv> NetworkImpl::UDTReceiver() {
  std::lock_guard<std::mutex> lock(m_udtMutex);
  return m_pUDTRecv;
}

// ---- received UDT packets (network thread) ----

void NetworkImpl::RecvUDTPacket(const std::uint8_t* data, std::uint32_t len, std::uint16_t sub) {
  const bool v2 = sub >= udtns::kUDTCmdV2Offset;
  switch (sub & 0xFF) {
    case udtns::kUDTCmdDataOutAck:
      RecvUDTAck(data, len, v2);
      return;
    case udtns::kUDTCmdDataInRequestReply: {
      // The server's answer to a re-get request: read and otherwise ignored.
      if (v2) {
        udtns::UDTDataInRequestC2SCodec_V2 codec;
        udtns::UDTCodecBaseDecode_V2 head;
        codec.Decode(data, len, &head);
      } else {
        udtns::UDTDataInRequestC2SCodec codec;
        udtns::UDTCodecBaseDecode head;
        codec.Decode(data, len, &head);
      }
      return;
    }
    case udtns::kUDTCmdDataOutEmpty:
      // With a sender of our own the server is telling it about our media: nothing to receive.
      if (HasUDTSend()) return;
      RecvUDTData(data, len, v2, /*media=*/false);
      return;
    default:  // data-in and resend
      RecvUDTData(data, len, v2, /*media=*/true);
      return;
  }
}

std::uint64_t NetworkImpl::MalformedMediaDroppedInProcess() { return MalformedMediaTotal().load(); }

void NetworkImpl::DropMalformedMedia(const char* why, std::uint32_t len) {
  ++MalformedMediaTotal();
  const std::uint32_t count = ++m_dwMalformedMedia;
  // A hostile or broken relay can send many: the first and then every 100th are logged.
  if (count == 1 || count % 100 == 0) {
    NETLOG(1, "RecvUDTData: malformed media packet dropped (%s, %u bytes), %u so far", why, len,
           count);
  }
}

void NetworkImpl::RecvUDTData(const std::uint8_t* data, std::uint32_t len, bool v2, bool media) {
  TagObjPtr<udtns::UDTCodecBaseDecode_V2> head;
  head.Adopt(new udtns::UDTCodecBaseDecode_V2);
  if (v2) {
    udtns::UDTCodecBase_V2 codec;
    if (!codec.Decode(data, len, head.Get())) return DropMalformedMedia("frame", len);
  } else {
    udtns::UDTCodecBase codec;
    udtns::UDTCodecBaseDecode v1;
    if (!codec.Decode(data, len, &v1)) return DropMalformedMedia("frame", len);
    udtns::UDTConvertToV2(v1, head.Get());
  }
  // The codec reads the body up to the datagram's end; a frame whose own length or end mark
  // disagrees with it was cut or padded on the way.
  if (head->wTotalLen != len || head->cEnd != 0x03) return DropMalformedMedia("frame length", len);
  // Every reader after this one (the receiver's ordering, the session's media switch, the media
  // engine) takes the 12-byte media head as read.
  std::uint8_t mediaHead[12];
  if (media && ParseMediaHead(head->body.GetNativeBuf(), head->body.GetSize(), mediaHead) != 1) {
    return DropMalformedMedia("media head", len);
  }
  if (!HasUDTRecv()) {
    if (v2) EnableUDT(true);
    StartUDTRecv();
  }
  if (v2 && IsVideoMediaType(head->cSubType) && m_bFirstStreamVideo.exchange(false)) {
    if (auto record = GetAVNodeRecord()) {
      record->ResetNodeInfo(20000);
      record->RecordNodeInfo(20000, 20000, 0, 0);
    }
  }
  if (media) {
    // The link's loss is read from arrivals: the receive buffers release later, reordered, and
    // without what they give up on.
    if (AVObjectPtr<IAVGCsSink> sink = GetSink()) {
      sink->OnRecvStreamArrival(head->ddwUin, head->dwSeq, head->body.GetNativeBuf(),
                                head->body.GetSize());
    }
  }
  udtns::VRefPtr<udtns::UDTRecvRawData> unit(new udtns::UDTRecvRawData);
  unit->SetPacket(head.Get());
  if (auto receiver = UDTReceiver()) {
    receiver->UDTReceiveNetData(head->dwSenderSeq, head->ddwUin, head->dwSeq, head->wDataTime,
                                head->cSubType, unit.Get(), len);
  } else {
    OnUDTRecvOutData(unit.Get(), nullptr);
  }
}

// ---- the receiver's life ----

void NetworkImpl::StartUDTRecv() {
  if (!m_bUDTEnabled.load()) return;
  std::shared_ptr<udtns::IUDTRecv> receiver;
  bool applyRecv = false;
  udtns::tagUDTRecvParam params;
  std::uint32_t rtt = 0;
  {
    std::lock_guard<std::mutex> lock(m_udtMutex);
    if (m_pUDTRecv) return;
    udtns::IUDTRecv* made = nullptr;
    {
      std::lock_guard<std::mutex> factoryLock(UDTRecvFactoryMutex());
      if (InstalledUDTRecvFactory()) made = InstalledUDTRecvFactory()(this);
    }
    if (made == nullptr) made = new udtns::CAVGUdtRecv(this);
    receiver.reset(made);
    applyRecv = (m_dwParamPending & kRecvParamPending) != 0;
    m_dwParamPending &= ~kRecvParamPending;
    params = m_recvParam;
    rtt = m_dwSmoothedRTT;
    m_pUDTRecv = receiver;
  }
  // Configured outside the lock: the receiver's thread may call back into us at once.
  receiver->Start();
  // Over TCP nothing is lost on the way: asking again would only bring duplicates.
  if (m_entry.cTCP != 0) receiver->UDTEnableReGetPkg(false);
  if (m_dwUDTRoomState.load() == kUDTRoomStateInRoom) {
    receiver->SetRoomState(kUDTRoomStateInRoom);
  } else {
    NETLOG(2, "InStartUDTR, m_enRoomState %u isn't connected.", m_dwUDTRoomState.load());
  }
  if (rtt != 0) receiver->UDTSetRecvRTT(rtt);
  if (applyRecv) receiver->UDTSetRecvParams(params);
  NETLOG(2, "StartUDTRecv: UDT receiver started (%s)", m_entry.cTCP != 0 ? "TCP" : "UDP");
}

void NetworkImpl::StopUDTRecv() {
  std::shared_ptr<udtns::IUDTRecv> receiver;
  {
    std::lock_guard<std::mutex> lock(m_udtMutex);
    receiver.swap(m_pUDTRecv);
    m_dwParamPending &= ~kRecvParamPending;
  }
  // Stopping joins the receiver's thread, which may be calling back: never under the lock.
  if (receiver) receiver->Stop();
}

bool NetworkImpl::HasUDTRecv() { return UDTReceiver() != nullptr; }

void NetworkImpl::SetUDTRoomState(std::uint32_t state) {
  m_dwUDTRoomState.store(state);
  if (auto receiver = UDTReceiver()) {
    receiver->SetRoomState(state == kUDTRoomStateInRoom ? kUDTRoomStateInRoom : 0);
  } else {
    NETLOG(3, "SetUDTRoomState_fail: m_pUDTRecv is NULL!");
  }
}

void NetworkImpl::SetUDTParam(udtns::tagUDTSendParam* send, const udtns::tagUDTRecvParam* recv) {
  std::shared_ptr<udtns::IUDTSend> sender;
  std::shared_ptr<udtns::IUDTRecv> receiver;
  udtns::tagUDTSendParam sendCopy;
  udtns::tagUDTRecvParam recvCopy;
  {
    std::lock_guard<std::mutex> lock(m_udtMutex);
    if (send != nullptr) {
      if (m_entry.cTCP != 0) send->Congestion = 0;  // no resends over TCP
      m_sendParam = *send;
      sendCopy = *send;
      if (m_pUDTSend) {
        sender = m_pUDTSend;
        m_dwParamPending &= ~kSendParamPending;
      } else {
        m_dwParamPending |= kSendParamPending;
      }
    }
    if (recv != nullptr) {
      m_recvParam = *recv;
      recvCopy = *recv;
      if (m_pUDTRecv) {
        receiver = m_pUDTRecv;
        m_dwParamPending &= ~kRecvParamPending;
      } else {
        m_dwParamPending |= kRecvParamPending;
      }
    }
  }
  if (sender) sender->UDTSetSendParams(sendCopy);
  if (receiver) receiver->UDTSetRecvParams(recvCopy);
}

// ---- read-outs ----

bool NetworkImpl::GetUDTSendInfo(tagUDTCounters* out) {
  auto sender = UDTSender();
  if (out == nullptr || !sender) return false;
  sender->UDTGetSendLoss(&out->dwValue[0], &out->dwValue[1], &out->dwValue[2], &out->dwValue[3]);
  return true;
}

bool NetworkImpl::GetUDTRecvInfo(tagUDTCounters* out) {
  auto receiver = UDTReceiver();
  if (out == nullptr || !receiver) return false;
  receiver->GetRecvLossInfo(&out->dwValue[0], &out->dwValue[1], &out->dwValue[2], &out->dwValue[3]);
  return true;
}

bool NetworkImpl::GetUDTRecvStat(udtns::UDTRecvStatInfo* out) {
  auto receiver = UDTReceiver();
  if (out == nullptr || !receiver) return false;
  receiver->GetRecvStatInfo(out);
  return true;
}

std::uint32_t NetworkImpl::GetUDTRecvChnInfo(udtns::UDTStreamStatInfo* items, std::uint32_t count) {
  auto receiver = UDTReceiver();
  if (items == nullptr || count == 0 || !receiver) return 0;
  return receiver->GetStreamStatInfo(items, count);
}

void NetworkImpl::GetDownPacketRecvInfo(std::uint32_t* total, std::uint32_t* real,
                                        std::uint32_t* bytes, std::uint32_t* firstKeyFrame) {
  if (auto receiver = UDTReceiver()) {
    receiver->GetDownPacketRecvInfo(total, real, bytes, firstKeyFrame);
  }
}

void NetworkImpl::ClearRecvChn(std::uint64_t uin, std::uint32_t selector) {
  if (auto receiver = UDTReceiver()) receiver->ClearRecvChn(uin, selector);
}

bool NetworkImpl::FillQualityReport(tagCsQualityReport* report) {
  if (report == nullptr) return false;
  report->dwSendMode = HasUDTSend() ? 3 : 1;
  char addr[32];
  std::snprintf(addr, sizeof addr, "%s:%d", xpnet_iptostr(m_entry.dwIP),
                static_cast<int>(m_entry.wPort));
  report->strServerAddr = addr;
  return true;
}

// ---- the receiver's callbacks (receiver's thread) ----

void NetworkImpl::OnUDTRecvOutData(udtns::IUDTRawData* data, std::uint32_t* playDelay) {
  udtns::UDTCodecBaseDecode_V2* head = HeadOf(data);
  if (head == nullptr) return;
  const std::uint32_t payloadLen = head->body.GetSize();
  if (payloadLen > 6 && IsVideoMediaType(head->cSubType) && m_bFirstOutputVideo.exchange(false)) {
    if (auto record = GetAVNodeRecord()) record->RecordNodeInfo(20000, 20100, 0, 0);
  }
  // The sink is called without the sink lock held (a reference keeps it); teardown stops the
  // receiver's thread before it drops the sink.
  AVObjectPtr<IAVGCsSink> sink = GetSink();
  if (!sink) return;
  // The record of the last packet, when no sink kept it, else a new one; every field is set.
  tagStreamPacket* packet = m_pSpareStreamPacket.exchange(nullptr);
  if (packet == nullptr) packet = new tagStreamPacket;
  packet->cStx = head->cStart;
  packet->cEtx = head->cEnd;
  packet->wLength = head->wTotalLen;
  packet->dwSeq = head->dwSeq;
  packet->wSubCmd = head->wCmd;
  packet->ddwUin = head->ddwUin;
  packet->dwRoomID = head->dwContext1;
  packet->dwRoomInstance = head->dwContext2;
  packet->dwTimeStamp = static_cast<std::uint32_t>(head->ddwSendTime);
  // The payload is lent, not copied: the unit holds it until this call returns, and the sinks
  // read it during their call only.
  std::uint8_t* const lent = payloadLen > 0 ? head->body.GetNativeBuf() : nullptr;
  packet->bufPayload.m_pData = lent;
  packet->bufPayload.m_uLength = lent != nullptr ? payloadLen : 0;
  std::uint64_t stamp = 0;
  if (head->ext.GetSize() > 0 &&
      TLVFindUInt64(head->ext.GetNativeBuf(), head->ext.GetSize(), kTLVTypeMelvarStamp, &stamp)) {
    m_ullMelvarTimeStamp.store(stamp);
    NETLOG(3, "NetworkImpl::OnUDTRecvOutData u64MelvarTimeStamp = %" PRId64,
           static_cast<std::int64_t>(stamp));
    sink->OnRecvCustomData(&stamp);
  }
  sink->OnRecvStream(packet, 0, playDelay);
  ParkStreamPacket(packet, lent);
}

void NetworkImpl::ParkStreamPacket(tagStreamPacket* packet, const std::uint8_t* lent) {
  tag_bi_buf& payload = packet->bufPayload;
  const bool stillLent = lent != nullptr && payload.m_pData == lent;
  const std::uint32_t length = payload.m_uLength;
  if (stillLent) {
    payload.m_pData = nullptr;
    payload.m_uLength = 0;
  }
  if (packet->GetRefCount() > 1) {
    // A sink kept the record past its call: it gets bytes of its own while the lent ones live.
    if (stillLent) payload.SetData(lent, length);
    packet->Release();
    return;
  }
  payload.Clear();  // anything a sink stored there is the record's own
  if (tagStreamPacket* displaced = m_pSpareStreamPacket.exchange(packet)) displaced->Release();
}

bool NetworkImpl::OnUDTRecvRequestPkg(std::uint16_t kind, const udtns::UDTReqEntry* entries,
                                      std::uint32_t count, std::uint32_t, bool v2) {
  return SendReGetRequest(kind, entries, count, v2);
}

int NetworkImpl::GetUDTRecvPkgInfo(udtns::IUDTRawData* data, udtns::UDTMediaHead* head) {
  udtns::UDTCodecBaseDecode_V2* packet = HeadOf(data);
  if (packet == nullptr) return -1;
  return ReadMediaHead(packet->body.GetNativeBuf(), packet->body.GetSize(), head);
}

void NetworkImpl::OnUDTRecvNoPacket(std::uint64_t uin, std::uint8_t subType) {
  if (auto sink = GetSink()) sink->OnStreamTimeOut(uin, subType);
}

int NetworkImpl::ReadMediaHead(const std::uint8_t* payload, std::uint32_t len,
                               udtns::UDTMediaHead* head) {
  std::uint8_t out[12];
  if (head == nullptr || ParseMediaHead(payload, len, out) != 1) return -1;
  head->cType = out[0];
  head->cSubType = out[1];
  head->cFrameType = out[2];
  head->cPkgIdx = out[3];
  head->cDataPkgs = out[4];
  head->cFecPkgs = out[5];
  head->cFrameIdx = out[6];
  head->cGopIdx = out[7];
  std::memcpy(&head->dwTimeStamp, out + 8, 4);
  return 1;
}

}  // namespace morvane::av::multi::room
