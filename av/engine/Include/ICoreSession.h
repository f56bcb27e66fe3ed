#pragma once
// The room engine's session as the AV SDK's context and room drive it and as its room logic
// proxy and its audio and video logics reach it (through the lock-guarded proxy
// `CRefObjectProxy<ICoreSession>` the session clears when it goes). The session's other face is
// the media engine's sink (`IMediaEngineSink`).
//
// Operations past the first six have bodies that refuse or do nothing, so a stand-in implements
// only what it serves.
//
// Thread safety: every operation from any thread.

#include <cstdint>
#include <string>

#include "avbase/common/AVObject.h"
#include "avbase/common/RefCount.h"

namespace morvane::av {

class IAVGRoomRequestCallback;
class IAVGRoomAcceptCallback;
class IAVGRoomQuitCallback;
class IAVGSessionSink;
class ICoreRoomLogic;
class IMultiMediaEngine;
class CAVGAudioLogic;
class CAVGVideoLogic;
struct tagAVGAbilityOption;
struct tagCsServerEntry;
struct tagSpeciUDTParam;

class ICoreSession : public AVObject {
 public:
  // The video receive mode byte handed to the QoS strategies at encoder start.
  virtual std::uint8_t GetVideoRecvMode() = 0;
  // Whether received camera video is fed to the media engine.
  virtual void SetVideoDeliver(bool on) = 0;
  // The arguments the session made its own media engine with, for the sub-video engine.
  virtual std::u16string GetDataDir() = 0;
  virtual std::uint32_t GetAudioCategory() = 0;
  virtual bool GetDegreeFixed() = 0;
  virtual std::int32_t GetBgmMode() = 0;

  // ---- settings, stored before `InitAV` ----
  virtual void SetAudioCategory(std::int32_t category, std::int32_t flag) {}
  // Stores `category` and hands the category in use to the media engine.
  virtual void ChangeAudioCategory(std::int32_t category) {}
  // A copy of the record for every room logic of the session (null: none); always true.
  virtual bool SetUDTParam(const tagSpeciUDTParam* param) { return true; }
  virtual void SetVideoRecvMode(std::uint8_t mode) {}
  virtual void SetIsDegreeFixed(bool fixed) {}
  virtual void SetTorvelScene(std::int32_t scene) {}
  virtual std::int32_t GetTorvelScene() { return -1; }
  virtual void SetBackGroundMusicMode(std::int32_t mode) {}
  virtual void SetTorvelRoleType(std::int32_t roleType) {}
  virtual std::int32_t GetTorvelRoleType() { return -1; }
  // Rooms are requested in protobuf mode (the setting `avengine.protobuf_mode`).
  virtual bool IsProtobufMode() { return true; }
  virtual void SetProtobufMode(bool on) {}

  // ---- rooms ----
  // Enters a room: false (creating nothing) while a room exists or when no room logic could
  // be made; otherwise the answer reaches `callback` once, on the main thread.
  virtual bool Request(std::uint32_t roomId, const tagCsServerEntry* servers,
                       std::uint32_t serverCount, tagAVGAbilityOption* option,
                       const std::uint8_t* auth, std::uint32_t authLength,
                       IAVGRoomRequestCallback* callback, std::uint32_t value1,
                       std::uint32_t value2, std::uint32_t groupId) {
    return false;
  }
  // Accepts an invitation into a room (room state 2): as `Request`, the answer reaches
  // `callback` once, on the main thread.
  virtual bool Accept(std::uint32_t roomId, const tagCsServerEntry* servers,
                      std::uint32_t serverCount, tagAVGAbilityOption* option,
                      const std::uint8_t* auth, std::uint32_t authLength,
                      IAVGRoomAcceptCallback* callback, std::uint32_t groupId) {
    return false;
  }
  // Leaves the current room for another; the old room quits on its own.
  virtual bool SwitchRoom(std::uint32_t roomId, const tagCsServerEntry* servers,
                          std::uint32_t serverCount, tagAVGAbilityOption* option,
                          const std::uint8_t* auth, std::uint32_t authLength,
                          IAVGRoomRequestCallback* callback, std::uint32_t value1,
                          std::uint32_t value2, std::uint32_t groupId) {
    return false;
  }
  // Closes the logics, the engine and the room; `callback` hears the quit once.
  virtual bool Close(std::uint32_t reason, IAVGRoomQuitCallback* callback) { return false; }
  virtual bool RoomRedirect(std::uint32_t roomId, const tagCsServerEntry* servers,
                            std::uint32_t serverCount, tagAVGAbilityOption* option,
                            const std::uint8_t* auth, std::uint32_t authLength) {
    return false;
  }
  // Creates the media engine (once) and both logics on it.
  virtual void InitAV() {}
  // The current room logic with a reference for the caller.
  virtual bool QueryCoreRoomLogic(ICoreRoomLogic** out) { return false; }
  // Stores the sink with a reference; true.
  virtual bool CreateSession(IAVGSessionSink* sink) { return false; }
  // The logics with a reference: Get makes one on first use, Query only answers.
  virtual bool GetCoreAudioLogic(CAVGAudioLogic** out) { return false; }
  virtual bool QueryCoreAudioLogic(CAVGAudioLogic** out) { return false; }
  virtual bool GetCoreVideoLogic(CAVGVideoLogic** out) { return false; }
  virtual bool QueryCoreVideoLogic(CAVGVideoLogic** out) { return false; }
  virtual bool GetMediaEngine(IMultiMediaEngine** out) { return false; }
  // The media engine's audio status: its audio engine's initialisation result and audio FEC
  // result (0 without an engine or status), and the big and small speech-break counts (left as
  // they are without).
  virtual std::uint32_t GetAudioInitResult() { return 0; }
  virtual std::uint32_t GetAudioFecResult() { return 0; }
  virtual void GetAudioBreakNum(std::uint32_t* big, std::uint32_t* small) {}
  // The member list's fetch-all interval and failure limit of the current room (kept for a
  // redirect).
  virtual void SetUserListParam(std::uint32_t intervalMs, std::uint32_t failLimit) {}
  // Fills a room request option from the engine's abilities and the logics' limits.
  virtual bool FillRequestInfo(tagAVGAbilityOption* option) { return false; }
};

using SessionProxy = CRefObjectProxy<ICoreSession>;

}  // namespace morvane::av
