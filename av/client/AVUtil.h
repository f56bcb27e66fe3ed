#pragma once
// The SDK core's result codes, the conversion of room-server and room-engine codes into them
// (`ErrorBase`), and the small process-wide utilities of the context and the room: the
// main-thread test, the context and room predicates, text and time formatting, the device
// description and the documents path.
//
// Thread safety: every function from any thread. `ErrorBase` keeps no state; the device
// description is guarded by a mutex; `FormatString` formats into storage of its own.

#include <cstdint>
#include <string>

#include "avbase/common/AVObject.h"

namespace morvane::av {

// Result codes handed to the application (the log names in comments).
enum AVResultCode : std::int32_t {
  AV_OK = 0,
  AV_ERR_FAILED = 1,  // "unknown error"
  AV_ERR_REPETITIVE_OPERATION = 1001,
  AV_ERR_EXCLUSIVE_OPERATION = 1002,
  AV_ERR_HAS_IN_THE_STATE = 1003,
  AV_ERR_INVALID_ARGUMENT = 1004,
  AV_ERR_TIMEOUT = 1005,             // "waiting timeout, please check your network"
  AV_ERR_NOT_ON_MAIN_THREAD = 1007,  // "not on the main thread"
  AV_ERR_RESOURCE_IS_OCCUPIED = 1008,
  AV_ERR_CONTEXT_NOT_START = 1101,
  AV_ERR_ROOM_NOT_EXIST = 1201,  // "room not exist"
  AV_ERR_ROOM_NOT_EXITED = 1202,
  AV_ERR_DEVICE_NOT_EXIST = 1301,
  AV_ERR_SWITCH_STAY_IN_OLD_ROOM = 2001,
  AV_ERR_SWITCH_ROOM_LOST = 2002,
  AV_ERR_SERVER_FAILED = 10001,
  AV_ERR_SERVER_NO_PERMISSION = 10003,
  AV_ERR_ENTER_SERVER_LIST = 10004,
  AV_ERR_ENTER_ROOM = 10005,
  AV_ERR_FREE_FLOW_SIGNATURE = 10006,
};

inline constexpr char kAVTextUnknownError[] = "unknown error";
inline constexpr char kAVTextTimeout[] = "waiting timeout, please check your network";
inline constexpr char kAVTextNotOnMainThread[] = "not on the main thread";
inline constexpr char kAVTextRoomNotExist[] = "room not exist";

// Slot 8 of the global object table.
class ErrorBase : public AVObject {
 public:
  static bool GetInstance(ErrorBase** out);

  // 0 and -1 → 0 (`message` untouched); -8 → 1005 with the time-out text; -14 → 10003, any
  // other → 10001, both with "server response error error = <code> cmd = <cmd> message = <msg>".
  static std::int32_t ServerErrorToSdkError(std::int32_t code, const std::string& cmd,
                                            const std::string& serverMessage, std::string* message);
  // The room engine's code by its table; anything unmapped → 10001.
  static std::int32_t ConvertRoomLogicError(std::int32_t code);
};

// 0 for false, -1 for true.
std::int32_t ResultFromBool(bool failed);

// 0 on the main thread (message untouched); else 1007 with its text.
std::int32_t CheckMainThread(std::string* message);
bool IsContextStarted();
bool IsRoomEntered();
// The context is started and holds a room that is initialised.
bool IsInRoom();
// The engine session hands out its room, audio and video logic and the room logic is in the
// room (engine state 3).
bool IsEngineRoomEntered();

// printf-style into 1,024 characters: at most 1,023 kept.
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Milliseconds since 1970-01-01 UTC (the system clock).
std::uint64_t GetCurrentTimeMs();
// Local time: "%H:%M:%S.mmm", "%Y/%m/%d %H:%M:%S.mmm", "%Y/%m/%d".
std::string MsTimeToTimeString(std::uint64_t ms);
std::string MsTimeToDateTimeString(std::uint64_t ms);
std::string MsTimeToDateString(std::uint64_t ms);

struct AVDeviceInfo {
  std::string deviceName;
  std::string osVersion;
  std::string hardware;
  std::uint8_t cpuScore = 0;
};
void SetDeviceInfo(const AVDeviceInfo& info);
AVDeviceInfo GetDeviceInfo();

}  // namespace morvane::av
