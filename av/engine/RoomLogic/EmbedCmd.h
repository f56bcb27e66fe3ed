#pragma once
// Embedded commands: the education extension's class-control commands (a u16 type and a body)
// travel inside the room's binary command 0x73 (reply 0x74, 10 × 1000 ms); the server's come
// back as push 0x64 (acknowledged with 0x65, Sc0x64_0x65 in ServerPushes.h).
//
//   0x73 body: u16 type | u16 body length L | L body bytes               (big-endian)
//   0x74 body: u32 first value | u32 second value (shorter fails; more is not read)
//
// `Cs0x73_0x74::CCsCmdJob` lets any number of commands be pending at once. Each command keeps
// the callback it was sent with in its own send record and reports to that one, once: 0 for a
// reply with result 0, -1 for a refusal or a reply that does not decode, -2 after the time-out.
// A command the job cannot hand over (no processor, a channel that takes nothing, a body longer
// than 65,535 bytes, a job aborted with its room logic) is refused: nothing goes out and its
// callback hears -1 with the type and body, later on the main thread (`AnswerEmbedCmdRefused`).
//
// `CEmbedCmdHandler` is the room logic's embedded-command channel (the extension's
// `IEmbedSubCmdSender`): it packs each typed command's body (big-endian; layouts in
// av/engine/Include/AVEmbedCmd.h), sends it through one job with the reply callback in place at
// that moment, and hands 0x64 pushes to the push sink. Texts that their length field cannot
// describe are refused and logged, nothing is sent, and the reply callback hears -1 with the
// command's type and no body, as for any refusal.
//
// Threads: the typed operations and the raw send on the main thread (the extension's);
// completions on the main thread; `SetCsProcessor` and `OnRecvScPush` on the room logic's
// network side. `m_mutex` guards the reply callback and the push sink (never held across a
// call-out).

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "av/engine/Include/AVEmbedCmd.h"
#include "av/engine/RoomLogic/AVGCmdCodec.h"
#include "av/engine/RoomLogic/AVGCsCmdData.h"
#include "av/engine/RoomLogic/AVGCsCmdJobT.h"
#include "av/engine/RoomLogic/Network/PacketRecords.h"
#include "av/engine/RoomLogic/ServerPushes.h"

namespace morvane::av {

namespace Cs0x73_0x74 {

inline constexpr std::uint16_t kSend = 0x73;
inline constexpr std::uint16_t kReply = 0x74;
// The body's length field is 16 bits.
inline constexpr std::uint32_t kMaxBodyBytes = 0xFFFF;

struct tagDataSend : public tagCsCmdDataSend {
  tagDataSend() : tagCsCmdDataSend(kSend, kReply) {}
  std::uint16_t wCmdType = 0;
  tag_bi_buf bufBody;
  // The requester of this command; taken by its one report.
  AVObjectPtr<IAVEmbedCmdCallback> pCallback;
};

struct tagDataReply : public tagCsCmdDataReply {
  tagDataReply() : tagCsCmdDataReply(kReply) {}
  std::uint32_t dwValue1 = 0;
  std::uint32_t dwValue2 = 0;
};

class CCmdCodec final : public CAVGCmdCodecT<tagDataSend, tagDataReply> {
 public:
  void EncodeBody(tagDataSend& send, CBIPack& pack) override;
  void DecodeBody(tagDataReply& reply, CBIPack& pack) override;
};

class CCsCmdJob final
    : public CAVGCsCmdJobT<tagDataSend, tagDataReply, CCmdCodec, IAVEmbedCmdCallback, AVObject> {
 public:
  CCsCmdJob() { m_bAllowResend = true; }
  // `callback` hears the outcome once; a command refused here (a body over 65,535 bytes, no
  // processor or one that takes nothing, an aborted job) hears -1 on the main thread.
  void SendEmbedCmd(std::uint16_t type, const std::uint8_t* body, std::uint32_t length,
                    IAVEmbedCmdCallback* callback);
  // The owner goes away: every command still out is answered once with `eResult` (on the main
  // thread when there is one), later completions are dropped.
  void AbortAll(std::int32_t eResult);

 protected:
  void HandleReplyData(std::int32_t& eResult, tagDataSend* send, tagDataReply* reply) override;
  void Callback(std::int32_t eResult, tagDataSend* send, tagDataReply* reply) override;

 private:
  // Commands out; a record's callback is taken under the lock by its one answer.
  std::mutex m_outMutex;
  std::vector<TagObjPtr<tagDataSend>> m_outstanding;  // guarded by m_outMutex
};

}  // namespace Cs0x73_0x74

class CEmbedCmdHandler final : public IEmbedSubCmdSender {
 public:
  // A text of PlayMediaNotify travels behind a one-byte length.
  static constexpr std::size_t kMaxPlayMediaText = 255;

  CEmbedCmdHandler();
  ~CEmbedCmdHandler();
  CEmbedCmdHandler(const CEmbedCmdHandler&) = delete;
  CEmbedCmdHandler& operator=(const CEmbedCmdHandler&) = delete;

  void SetEmbedCmdCallback(IAVEmbedCmdCallback* callback) override;
  void SetEmbedCmdSink(IEmbedCmdSink* sink) override;
  void SetMicMode(std::uint64_t id, std::uint8_t mode) override;
  // Only the target travels (behind the own id, 1 and 1); type and value are not sent.
  void SetHotKeySpeakType(std::uint64_t id, std::uint8_t type, std::uint32_t value) override;
  // Carries the own id; the target is not sent.
  void SetBanSpeak(std::uint64_t id, std::uint8_t op, std::uint32_t value) override;
  void SetBanOpenvideo(std::uint64_t id, std::uint8_t op, std::uint32_t value) override;
  void PlayMediaNotify(std::uint64_t id, const std::string& text) override;
  void SynPPTUpload(std::uint64_t id, std::uint32_t value) override;
  // The name ends at its first zero byte or at `length`.
  void SynUploadComplete(std::uint64_t id, const std::uint8_t* name, std::uint32_t length,
                         std::uint32_t value) override;
  void SynUploadError(std::uint64_t id, const std::uint8_t* name, std::uint32_t length,
                      std::uint32_t value) override;
  void SynStopPPTShare(std::uint64_t id, std::uint32_t value) override;
  void EduModeTabSwitch(std::uint64_t id, std::uint8_t tab, std::uint32_t value) override;
  void ChangeEduClassState(std::uint64_t id, std::uint8_t state, std::uint32_t value) override;
  void SendPIPState(std::uint64_t id, bool on, std::uint32_t value) override;
  void SetTeacherQuality(std::uint64_t id, std::uint8_t first, std::uint8_t second,
                         std::uint16_t third) override;

  // One command with an arbitrary body, reported to `callback` once (a refusal too).
  void SendEmbedCmd(std::uint16_t type, const std::uint8_t* body, std::uint32_t length,
                    IAVEmbedCmdCallback* callback);
  // Null keeps the processor the jobs have.
  void SetCsProcessor(IAVGCsProcessor* processor);
  // The owner goes away: every command still out is answered once with `eResult`.
  void AbortPending(std::int32_t eResult) { m_pCmdJob->AbortAll(eResult); }
  // A 0x64 push: to the sink, acknowledged with 0x65; false when it did not decode.
  bool OnRecvScPush(tagScPushPacketRecv* push);

 private:
  class SinkRelay;
  void SendTyped(const char* op, std::uint16_t type, CBIPack& pack);
  // A typed command refused before it was packed: the reply callback hears -1 and `type`.
  void RefuseTyped(std::uint16_t type);
  // The common body: id u64, a byte, (with `gap`) u16 0, value u32.
  void SendIdByteValue(const char* op, std::uint16_t type, std::uint64_t id, std::uint8_t byte,
                       bool gap, std::uint32_t value);
  // An upload step with its name; false (nothing sent) for a name over 65,535 bytes.
  bool SendUploadName(const char* op, std::uint64_t id, std::uint8_t step, const std::uint8_t* name,
                      std::uint32_t length, std::uint32_t value, bool trailer);
  AVObjectPtr<IEmbedCmdSink> CurrentSink();

  Cs0x73_0x74::CCsCmdJob* m_pCmdJob;    // one reference
  Sc0x64_0x65::CScPushJob* m_pPushJob;  // one reference
  SinkRelay* m_pRelay;                  // one reference; the push job's sink
  std::mutex m_mutex;
  AVObjectPtr<IAVEmbedCmdCallback> m_pCallback;  // guarded by m_mutex
  AVObjectPtr<IEmbedCmdSink> m_pSink;            // guarded by m_mutex
};

}  // namespace morvane::av
