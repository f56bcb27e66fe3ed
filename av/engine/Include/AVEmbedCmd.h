#pragma once
// The room engine's embedded-command channel as the education extension sees it: class-control
// commands go out as embedded sub-commands (a u16 type and a body, inside the room's
// common-channel command 0x73, reply 0x74, 10-second time-out); the server's embedded pushes
// (0x64) and every command's outcome come back through a sink and a callback the extension
// installs. The sender belongs to the room logic (`AVGRoomLogic::GetEmbedCmdSender`, no
// reference added) and packs each typed command's body in network byte order.
//
// Every command handed to the channel is answered exactly once through its callback: the
// server's reply, a refusal, the time-out, or the failure of a room that goes away. A command
// refused before it leaves (a body or text its length field cannot describe, no room, no
// connection to the room server) hears `kEmbedCmdRefused` later on the main thread, never inside
// the call that refused it (`AnswerEmbedCmdRefused`); nothing reaches the wire then.
//
// Threads: commands are sent on the main thread; the sink and the callback are called from the
// room engine's network thread or the main thread.

#include <cstdint>
#include <string>

#include "avbase/common/AVObject.h"

namespace morvane::av {

// The result of a command refused before it left (the same code as a refusal by the server).
inline constexpr std::int32_t kEmbedCmdRefused = -1;

// The command types of the class-control operations (bodies in the table further down).
namespace embed_cmd_type {
inline constexpr std::uint16_t kHotKeySpeak = 1;
inline constexpr std::uint16_t kPlayMedia = 2;
inline constexpr std::uint16_t kBanOpenVideo = 3;
inline constexpr std::uint16_t kBanSpeak = 4;
inline constexpr std::uint16_t kMicMode = 6;
inline constexpr std::uint16_t kClassState = 7;
inline constexpr std::uint16_t kTabSwitch = 8;
inline constexpr std::uint16_t kPPT = 9;
inline constexpr std::uint16_t kPIPState = 11;
inline constexpr std::uint16_t kTeacherQuality = 13;
}  // namespace embed_cmd_type

// A command's 0x74 reply: the server's result code (1 when the reply head did not decode) and
// the reply's two values (0 when the body did not decode).
struct AVEmbedCmdReply {
  std::int32_t retCode = 1;
  std::uint32_t value1 = 0;
  std::uint32_t value2 = 0;
};

// Told the outcome of every embedded command, once: result 0 for success, -1 for a refusal or
// an undecodable reply, -2 after the time-out; the type and body of the command; the reply, or
// null when none arrived.
class IAVEmbedCmdCallback : public AVObject {
 public:
  virtual void OnCallback(std::int32_t result, std::uint16_t type, const std::uint8_t* body,
                          std::uint32_t length, const AVEmbedCmdReply* reply) = 0;
};

// Answers a command refused before it left: `callback` (null: nobody to tell) hears
// `kEmbedCmdRefused` with the command's type and a copy of its body (may be empty) and no reply,
// once, posted to the main thread; at once only when there is no main loop to post to. Any thread.
void AnswerEmbedCmdRefused(IAVEmbedCmdCallback* callback, std::uint16_t type,
                           const std::uint8_t* body, std::uint32_t length);

// Told every embedded push: its type, its body and its XML body.
class IEmbedCmdSink : public AVObject {
 public:
  virtual void OnNotify(std::uint16_t type, const std::uint8_t* body, std::uint32_t length,
                        const std::uint8_t* xml, std::uint32_t xmlLength) = 0;
};

// Sub-commands and bodies (u64 ids; "own id" is the user's own 64-bit id):
//   SetMicMode          6   id, u8 mode
//   SetHotKeySpeakType  1   own id, u8 1, u32 1, id
//   SetBanSpeak         4   own id, u8 op, u32 value
//   SetBanOpenvideo     3   id, u8 op, u32 value
//   PlayMediaNotify     2   id, u8 length + text (at most 255 bytes)
//   SynPPTUpload        9   id, u8 1, u16 0, u32 value
//   SynUploadComplete   9   id, u8 2, u16 length + text, u32 value, u8 1
//   SynUploadError      9   id, u8 3, u16 length + text, u32 value
//   SynStopPPTShare     9   id, u8 4, u16 0, u32 value
//   EduModeTabSwitch    8   id, u8 tab, u32 value
//   ChangeEduClassState 7   id, u8 state, u32 value
//   SendPIPState        11  id, u8 (1 on, 0 off), u16 0, u32 value
//   SetTeacherQuality   13  id, u8 first, u8 second, u16 third, u32 0
class IEmbedSubCmdSender {
 public:
  // Null clears; the sender keeps its own reference.
  virtual void SetEmbedCmdCallback(IAVEmbedCmdCallback* callback) = 0;
  virtual void SetEmbedCmdSink(IEmbedCmdSink* sink) = 0;
  virtual void SetMicMode(std::uint64_t id, std::uint8_t mode) = 0;
  virtual void SetHotKeySpeakType(std::uint64_t id, std::uint8_t type, std::uint32_t value) = 0;
  virtual void SetBanSpeak(std::uint64_t id, std::uint8_t op, std::uint32_t value) = 0;
  virtual void SetBanOpenvideo(std::uint64_t id, std::uint8_t op, std::uint32_t value) = 0;
  virtual void PlayMediaNotify(std::uint64_t id, const std::string& text) = 0;
  virtual void SynPPTUpload(std::uint64_t id, std::uint32_t value) = 0;
  virtual void SynUploadComplete(std::uint64_t id, const std::uint8_t* name, std::uint32_t length,
                                 std::uint32_t value) = 0;
  virtual void SynUploadError(std::uint64_t id, const std::uint8_t* name, std::uint32_t length,
                              std::uint32_t value) = 0;
  virtual void SynStopPPTShare(std::uint64_t id, std::uint32_t value) = 0;
  virtual void EduModeTabSwitch(std::uint64_t id, std::uint8_t tab, std::uint32_t value) = 0;
  virtual void ChangeEduClassState(std::uint64_t id, std::uint8_t state, std::uint32_t value) = 0;
  virtual void SendPIPState(std::uint64_t id, bool on, std::uint32_t value) = 0;
  virtual void SetTeacherQuality(std::uint64_t id, std::uint8_t first, std::uint8_t second,
                                 std::uint16_t third) = 0;

 protected:
  ~IEmbedSubCmdSender() = default;
};

}  // namespace morvane::av
