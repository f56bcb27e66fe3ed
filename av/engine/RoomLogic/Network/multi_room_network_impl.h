#pragma once
// `multi::room::NetworkImpl`: the room engine's one connection to a room's interface server
// (one processor per server address tried; it never reconnects on its own). It frames commands
// with the packet coder, keeps each pending until its reply, its time-out or its cancellation,
// answers each accepted command exactly once (0 reply decoded, -1 reply undecodable, -2 not sent
// or no reply), dispatches pushes and media to the room logic's sink and acknowledges pushes for
// the push handlers.
//
// Channel states: 0 idle --AsynConnect--> 1 connecting --success--> 2 connected
//                 1 --failure--> 0 (channel closed);  2 --channel closed--> 0
// Commands, acknowledgements and media are accepted only in state 2, and received frames are
// dispatched only in state 2.
//
// Pending commands and duplicates: `ReplyBook` (a frame whose key is among the last 100 received
// or timed out is dropped, so a late reply to a timed-out command is never delivered).
//
// Threads: one task thread "sdk_task_network" per processor owns the channel work (connect,
// command sends, the receive dispatch, time-outs, the stream check timer and teardown);
// operations named Asyn* post themselves there when called elsewhere. `SendStream`, the push
// acknowledgements, `RecvPacket` and `CancelCsCmd` run on the caller's thread. Outcomes of
// commands sent with the main-thread flag are delivered on the main thread. Locks (never nested,
// never held across a call-out): the reply book's lock guards the pending table; the sink lock the
// sink reference; the stream lock the stream check table; the UDT lock the UDT sender and
// receiver, the smoothed RTT and the parameters waiting for them.
//
// UDT receiving: data-in, resend and (without a sender of our own) data-out-empty packets go to
// the UDT receiver, made on the first one (a v2 packet also enables UDT; a v1 packet without UDT
// enabled goes straight to the sink). The receiver's thread calls back `OnUDTRecvOutData` (media
// to the sink, a type-1 extension item first as custom data), `OnUDTRecvRequestPkg` (framed and
// sent on the network thread), `GetUDTRecvPkgInfo` and `OnUDTRecvNoPacket` (to the sink).
//
// Teardown: the last `Release` posts `DeleteObject` to the network thread, which drops the sink
// and the channel, releases commands still pending without a callback and stops the task.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "av/engine/Include/ICoreCsProcessor.h"
#include "av/engine/NetEmulation/NetEmulationManage.h"
#include "av/engine/RoomLogic/Network/PacketCoder.h"
#include "av/engine/RoomLogic/Network/ReplyBook.h"
#include "av/engine/UDT/udt/AVGUdtSend.h"
#include "av/engine/UDT/udt/IUDTRecv.h"
#include "av/engine/UDT/udt/UDTCodec.h"
#include "av/engine/UDT/udt/UDTSendTypes.h"
#include "avbase/common/AVObjectPtr.h"
#include "avbase/common/AsynCall.h"
#include "avbase/common/BIChannel.h"
#include "avbase/common/XPTimer.h"

namespace morvane::av {
class CXPTaskIO;
}

namespace morvane::av::multi::room {

class NetworkImpl final : public ICoreCsProcessor,
                          public CAsynCall,
                          public CXPTimer,
                          public udtns::IUDTSendEventCallBack,
                          public udtns::IUDTRecvEventCallBack,
                          public INetEmulationDelegate {
 public:
  using UDTSendFactory = std::function<udtns::IUDTSend*(udtns::IUDTSendEventCallBack*)>;
  using UDTRecvFactory = std::function<udtns::IUDTRecv*(udtns::IUDTRecvEventCallBack*)>;
  // Tests install a sender or receiver double; empty restores the real one.
  static void SetUDTSendFactoryForTesting(UDTSendFactory factory);
  static void SetUDTRecvFactoryForTesting(UDTRecvFactory factory);

  // The channel has its framer set already (TCP); one reference on it is taken.
  NetworkImpl(tagRoomInfo* room, const tagCsServerEntry& entry, IAVGCsSink* sink,
              CBIIChannel* channel);

  // AVObject: tears down on the network thread.
  void DeleteObject() override;

  // IAVGCsProcessor
  bool Connect() override;
  std::uint32_t GetCsState() override { return m_dwState.load(); }
  bool SendCsCmd(tagCsCmdDataSend* send, std::unique_ptr<IAVGCmdCodec> codec, bool mainThread,
                 IAVGCsCmdCallback* callback) override;
  bool SendPBCsCmd(tagCsCmdDataSend* send, std::unique_ptr<IAVGCmdCodec> codec, bool mainThread,
                   IAVGCsCmdCallback* callback) override;
  bool CancelCsCmd(IAVGCsCmdCallback* callback) override;
  bool SendScPushReply(tagScPushPacketRecv* push, tagScPushDataReply* reply,
                       IAVGCmdCodec* codec) override;
  bool SendPBPushReply(tagPBCmdPacket* push, tagScPushDataReply* reply,
                       IAVGCmdCodec* codec) override;

  // ICoreCsProcessor
  bool SendUDTCsCmd(tagCsCmdDataSend* send, std::unique_ptr<IAVGCmdCodec> codec, bool mainThread,
                    IAVGCsCmdCallback* callback) override;
  bool SendStream(const std::uint8_t* packet, std::uint32_t len, ITLVCodec* ext,
                  std::uint8_t subType) override;
  void RecvPacket(const std::uint8_t* data, std::uint32_t len) override;
  bool GetLocalAddress(std::uint32_t* ip, std::uint16_t* port) override;
  bool EnableUDT(bool enable) override;
  void EnableUDTSend(bool enable) override;
  bool HasUDTSend() override;
  void SetRTT(std::uint32_t rttMs) override;
  void EnableUDT_V2(bool enable) override;
  void SetUDTRoomState(std::uint32_t state) override;
  void SetUDTParam(udtns::tagUDTSendParam* send, const udtns::tagUDTRecvParam* recv) override;
  bool HasUDTRecv() override;
  bool GetUDTSendInfo(tagUDTCounters* out) override;
  bool GetUDTRecvInfo(tagUDTCounters* out) override;
  bool GetUDTRecvStat(udtns::UDTRecvStatInfo* out) override;
  std::uint32_t GetUDTRecvChnInfo(udtns::UDTStreamStatInfo* items, std::uint32_t count) override;
  void GetDownPacketRecvInfo(std::uint32_t* total, std::uint32_t* real, std::uint32_t* bytes,
                             std::uint32_t* firstKeyFrame) override;
  void ClearRecvChn(std::uint64_t uin, std::uint32_t selector) override;
  bool FillQualityReport(tagCsQualityReport* report) override;

  // CXPTimer: id 1 is the stream check, id 2 the network emulation's next due pass; every other
  // id is the UDT sender's.
  void OnTimer(std::uint32_t timerId) override;

  // IUDTSendEventCallBack (from the sender's threads): a framed packet for the channel, and
  // the sender's timers on the processor's timer. Killing "every timer" (0xFFFFFFFF) stops the
  // sender's ids only: the stream check keeps running.
  void SendData(std::uint8_t* block, std::uint32_t len) override;
  void SetTimer(std::uint32_t intervalMs, std::uint32_t id) override;
  void KillTimer(std::uint32_t id) override;

  // Channel events (through the channel sink adapter, on the network thread).
  void Channel_OnConnect(bool success);
  void Channel_OnRecv(const std::uint8_t* data, std::uint32_t len);
  void Channel_OnTimeOut(std::uint32_t cookie, int reason);
  void Channel_OnClose();

  // IUDTRecvEventCallBack (from the receiver's thread).
  // A packet released in order (or passed straight through): to the sink's OnRecvStream with
  // `playDelay` as its context, after OnRecvCustomData for a type-1 extension item.
  void OnUDTRecvOutData(udtns::IUDTRawData* data, std::uint32_t* playDelay) override;
  bool OnUDTRecvRequestPkg(std::uint16_t kind, const udtns::UDTReqEntry* entries,
                           std::uint32_t count, std::uint32_t reserved, bool v2) override;
  int GetUDTRecvPkgInfo(udtns::IUDTRawData* data, udtns::UDTMediaHead* head) override;
  void OnUDTRecvNoPacket(std::uint64_t uin, std::uint8_t subType) override;

  // For the UDT receiver: asks the server again for lost media packets (kind 0 only), one
  // copy, no time-out. v2 entries when `forceV2` or the UDT v2 flag is set.
  bool SendReGetRequest(std::uint32_t kind, const udtns::UDTReqEntry* entries, std::uint32_t count,
                        bool forceV2);
  // For the UDT receiver: the frame information of a media packet's payload, 12 bytes:
  //   0 12 (record size) | 1 media type (payload 4) | 2 flag (payload 5)
  //   3..7 payload bytes 6, 7, 8, 10, 11 for media types 2, 3 and 7, else 0
  //   8..11 payload bytes 0..3 as stored (the frame time stamp)
  // 1, or -1 (nothing written) for a payload under 12 bytes.
  static std::int32_t ParseMediaHead(const std::uint8_t* payload, std::uint32_t len,
                                     std::uint8_t out[12]);
  // The same read into the receiver's record (time stamp as stored, host order).
  static int ReadMediaHead(const std::uint8_t* payload, std::uint32_t len,
                           udtns::UDTMediaHead* head);

  std::uint32_t GetPendingCountForTesting();
  // The tick of the network emulation's next due pass (0: nothing queued).
  std::uint64_t GetEmulationDueForTesting() { return m_netEmulation->NextDueTick(); }
  // The due tick the emulation's timer was last armed for (0: never armed).
  std::uint64_t GetEmulationArmedDueForTesting();

  // INetEmulationDelegate (from the emulation's passes, any thread).
  void NetEmulation_SendFrame(std::uint8_t* bytes, std::uint32_t len) override;
  void NetEmulation_RecvFrame(std::uint8_t* bytes, std::uint32_t len) override;

  // Media packets from the server dropped unread: a UDT frame that does not decode or whose
  // total length or end mark disagrees with what arrived, or a data-in or resend whose media is
  // shorter than its 12-byte head. Counted from the processor's start; any thread.
  std::uint32_t MalformedMediaDropped() const { return m_dwMalformedMedia.load(); }
  // The same over every processor of the process (rooms come and go under a whole client).
  static std::uint64_t MalformedMediaDroppedInProcess();

 private:
  // Command kinds of a pending record.
  enum : int { kKindBinary = 0, kKindProtobuf = 1, kKindUDT = 2 };
  struct CmdRecord {
    TagObjPtr<tagCsCmdDataSend> send;
    std::unique_ptr<IAVGCmdCodec> codec;
    bool mainThread = false;
    int kind = kKindBinary;
    AVObjectPtr<IAVGCsCmdCallback> callback;
  };
  using CmdRecordPtr = std::shared_ptr<CmdRecord>;
  using Replies = ReplyBook<CmdRecordPtr>;

  ~NetworkImpl() override;

  bool QueueCmd(int kind, tagCsCmdDataSend* send, std::unique_ptr<IAVGCmdCodec> codec,
                bool mainThread, IAVGCsCmdCallback* callback);
  void AsynConnect();
  void AsynSendCsCmd(CmdRecordPtr record);
  void Complete(const CmdRecordPtr& record, std::int32_t result, tagCsCmdDataReply* reply);
  void SetCsState(std::uint32_t state);
  void OnRecvPacket(const std::uint8_t* data, std::uint32_t len);
  void RecvCmdPacket(const std::uint8_t* data, std::uint32_t len);
  void RecvPBPacket(const std::uint8_t* data, std::uint32_t len);
  void RecvCsCmdReply(const CmdRecordPtr& record, const std::uint8_t* data, std::uint32_t len);
  bool RecvStream(const std::uint8_t* data, std::uint32_t len);
  void RecvUDTAck(const std::uint8_t* data, std::uint32_t len, bool v2);
  // The even UDT sub-commands of either version (network thread).
  void RecvUDTPacket(const std::uint8_t* data, std::uint32_t len, std::uint16_t sub);
  // `media`: a data-in or resend, whose body must hold a media head (not a data-out-empty).
  void RecvUDTData(const std::uint8_t* data, std::uint32_t len, bool v2, bool media);
  void DropMalformedMedia(const char* why, std::uint32_t len);
  void StartUDTRecv();
  void StopUDTRecv();
  std::shared_ptr<udtns::IUDTSend> UDTSender();
  std::shared_ptr<udtns::IUDTRecv> UDTReceiver();
  void RecordSendMode();
  bool SendUDTMedia(const std::uint8_t* packet, std::uint32_t len, ITLVCodec* ext,
                    std::uint8_t subType);
  void AsynStartUDTSend();
  void StopUDTSend();
  void AsynStartCheckTimer(std::uint32_t intervalMs);
  void AsynStopCheckTimer();
  // Sends a framed buffer once, without a time-out report.
  bool SendOnce(CBIBuffer* frame);
  // Media on its way out: through the network emulation when it impairs sending, else once.
  bool SendMediaOnce(CBIBuffer* frame);
  // Arms the emulation's timer for its next due pass (any thread).
  void ScheduleEmulationPass();
  AVObjectPtr<IAVGCsSink> GetSink();
  // After the sink's call: takes the lent payload `lent` back and keeps `packet` for the next
  // released packet, or, when a sink still holds the record, gives it its own copy and lets it go.
  void ParkStreamPacket(tagStreamPacket* packet, const std::uint8_t* lent);
  void RaiseRecvBuffer();
  void DestroyInternal();
  bool OnNetworkThread() const;

  class ChannelSinkAdapter;

  CPacketCoder m_coder;
  const tagCsServerEntry m_entry;
  CXPTaskIO* m_pTask = nullptr;              // one reference; stopped at teardown
  CBIIChannel* m_pChannel = nullptr;         // one reference; network thread at teardown
  ChannelSinkAdapter* m_pAdapter = nullptr;  // one reference
  std::atomic<std::uint32_t> m_dwState{0};
  std::atomic<std::uint32_t> m_dwUDTRoomState{0};
  std::atomic<bool> m_bUDTV2{true};
  std::atomic<std::uint32_t> m_dwStreamSeq;  // the next plain stream packet takes ++ of it

  std::mutex m_sinkMutex;
  AVObjectPtr<IAVGCsSink> m_pSink;  // guarded by m_sinkMutex

  Replies m_replies;  // its table under its own lock; its sequence and ring: network thread

  std::mutex m_streamMutex;
  bool m_bCheckTimerOn = false;                                                   // network thread
  std::map<std::pair<std::uint64_t, std::uint8_t>, std::uint64_t> m_streamCheck;  // m_streamMutex
  // Received frames also come through RecvPacket on the room logic's thread.
  std::atomic<bool> m_bFirstStreamVideo{true};
  std::atomic<std::uint32_t> m_dwMalformedMedia{0};

  // The UDT sender: created and stopped under m_udtMutex; calls into it take a share of it.
  std::mutex m_udtMutex;
  std::shared_ptr<udtns::IUDTSend> m_pUDTSend;  // guarded by m_udtMutex
  std::shared_ptr<udtns::IUDTRecv> m_pUDTRecv;  // guarded by m_udtMutex
  std::atomic<bool> m_bUDTEnabled{false};
  std::uint32_t m_dwSmoothedRTT = 0;  // guarded by m_udtMutex
  // Parameters last given, and which of them still wait for their object.
  udtns::tagUDTSendParam m_sendParam;  // guarded by m_udtMutex
  udtns::tagUDTRecvParam m_recvParam;  // guarded by m_udtMutex
  enum : std::uint32_t { kSendParamPending = 1, kRecvParamPending = 2 };
  std::uint32_t m_dwParamPending = 0;  // guarded by m_udtMutex
  // The last accompaniment time stamp received (a type-1 extension item).
  std::atomic<std::uint64_t> m_ullMelvarTimeStamp{0};
  std::atomic<bool> m_bFirstOutputVideo{true};
  // The record handed to the sink for a released packet, kept for the next one (one reference,
  // an empty payload, or null while in use): the receiver releases a packet every few
  // milliseconds, and both the receiver's and the network thread may hand one over.
  std::atomic<tagStreamPacket*> m_pSpareStreamPacket{nullptr};
  std::mutex m_senderTimersMutex;
  std::vector<std::uint32_t> m_senderTimers;  // guarded by m_senderTimersMutex
  // Per media sub-type sequences of UDT v2 media, each starting at a multiple of 1000.
  std::atomic<std::uint32_t> m_subTypeSeq[10];
  std::mutex m_fullMutex;
  std::uint32_t m_dwDropCount = 0;     // guarded by m_fullMutex
  std::uint64_t m_ullLastFullLog = 0;  // guarded by m_fullMutex

  // Media out (send direction) or frames in (receive direction) pass through it when the rules
  // file says so; its delegate is this processor from construction to teardown. Made with the
  // processor (never null), destroyed with it.
  const std::unique_ptr<CNetEmulationManage> m_netEmulation;
  std::mutex m_emuTimerMutex;       // orders the computing and arming of the emulation's timer
  std::uint64_t m_emuArmedDue = 0;  // guarded by m_emuTimerMutex

  std::mutex m_addrMutex;
  std::uint32_t m_dwLocalIP = 0;  // guarded by m_addrMutex; cached once known
  std::uint16_t m_wLocalPort = 0;
};

}  // namespace morvane::av::multi::room
