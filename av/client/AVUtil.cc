/*
 * Holds the code conversions and small process-wide helpers that the rest of the client code
 * calls. The error converters are plain mappings from a server or engine code to an SDK code. The
 * context and room predicates start from the current context, treat a missing one as "no", and
 * give back whatever references they take before answering. The device description is the one
 * piece of state kept here, and it is copied in and out under its mutex.
 */
#include "av/client/AVUtil.h"

#include <sys/time.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "MediaEngine/include/LogWriter.h"
#include "av/client/AVContextImpl.h"
#include "avbase/common/GlobalObjectTable.h"
#include "avbase/common/MainThreadTask.h"
#include "avbase/common/TimeText.h"

namespace morvane::av {

namespace {

// Allocated once and not deleted, like the record below, so both stay usable while other static
// objects are being destroyed at exit. The first call creates the object, and the language makes
// that creation thread-safe.
std::mutex& DeviceInfoMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}
AVDeviceInfo& DeviceInfoRecord() {
  static AVDeviceInfo* r = new AVDeviceInfo;
  return *r;
}

}  // namespace

bool ErrorBase::GetInstance(ErrorBase** out) {
  return GetGlobalObject<ErrorBase>(kGlobalSlotErrorBase, out);
}

std::int32_t ErrorBase::ServerErrorToSdkError(std::int32_t code, const std::string& cmd,
                                              const std::string& serverMessage,
                                              std::string* message) {
  std::string text = "server response error error = " + std::to_string(code) + " cmd = " + cmd +
                     " message = " + serverMessage;
  switch (code) {
    case 0:
    case -1:
      return AV_OK;
    case -8:
      if (message != nullptr) *message = kAVTextTimeout;
      return AV_ERR_TIMEOUT;
    case -14:
      if (message != nullptr) *message = text;
      return AV_ERR_SERVER_NO_PERMISSION;
    default:
      if (message != nullptr) *message = text;
      return AV_ERR_SERVER_FAILED;
  }
}

std::int32_t ErrorBase::ConvertRoomLogicError(std::int32_t code) {
  // The switch has to settle -8 and -14 because the ranges further down leave exactly those two
  // gaps. For example, -12 falls through to the second range and gives 10013 + 3 = 10016, while 5
  // or -21 matches nothing and ends as the general server failure.
  switch (code) {
    case 0:
    case -1:
      return AV_OK;
    case -8:
      return AV_ERR_TIMEOUT;
    case -14:
      return AV_ERR_SERVER_NO_PERMISSION;
    case -100:
      return 10024;
    case -101:
      return 10025;
    default:
      break;
  }
  // -2 … -7 → 10007 … 10012; -9 … -13 → 10013 … 10017; -15 … -20 → 10018 … 10023.
  if (code <= -2 && code >= -7) return 10007 + (-2 - code);
  if (code <= -9 && code >= -13) return 10013 + (-9 - code);
  if (code <= -15 && code >= -20) return 10018 + (-15 - code);
  return AV_ERR_SERVER_FAILED;
}

std::int32_t ResultFromBool(bool failed) { return failed ? -1 : 0; }

std::int32_t CheckMainThread(std::string* message) {
  if (IsOnMainThread()) return AV_OK;
  if (message != nullptr) *message = kAVTextNotOnMainThread;
  return AV_ERR_NOT_ON_MAIN_THREAD;
}

bool IsContextStarted() {
  AVContextImpl* context = AVContextImpl::Peek();
  return context != nullptr && context->GetState() == 2;
}

bool IsRoomEntered() {
  AVContextImpl* context = AVContextImpl::Peek();
  return context != nullptr && context->GetState() == 2 && context->GetRoomState() == 2;
}

bool IsInRoom() {
  AVContextImpl* context = AVContextImpl::Peek();
  if (context == nullptr || context->GetState() != 2) return false;
  AVCoreRoomMulti* room = nullptr;
  if (!context->AcquireRoom(&room)) return false;
  // Read into a local before the release, since the room may be gone once this reference is given
  // back.
  bool inited = room->IsInited();
  room->Release();
  return inited;
}

bool IsEngineRoomEntered() {
  AVContextImpl* context = AVContextImpl::Peek();
  if (context == nullptr) return false;
  AVGRoomLogic* roomLogic = nullptr;
  AVGAudioLogic* audioLogic = nullptr;
  AVGVideoLogic* videoLogic = nullptr;
  // The chain stops at the first getter that fails, so the later pointers keep their null start
  // value. That is why each release below tests its own pointer: a missing audio logic still
  // leaves the room logic to give back.
  bool entered = context->GetRoomLogic(&roomLogic) && context->GetAudioLogic(&audioLogic) &&
                 context->GetVideoLogic(&videoLogic) &&
                 roomLogic->GetRoomState() == kAVEngineRoomStateInRoom;
  if (videoLogic != nullptr) videoLogic->Release();
  if (audioLogic != nullptr) audioLogic->Release();
  if (roomLogic != nullptr) roomLogic->Release();
  return entered;
}

std::string FormatString(const char* format, ...) {
  char buffer[1024] = {};
  va_list args;
  va_start(args, format);
  // Output is bounded by the buffer and always terminated, so a result of 2,000 bytes is cut to
  // 1,023. The limit counts bytes, so a cut can fall inside a multi-byte UTF-8 character.
  std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  return buffer;
}

std::uint64_t GetCurrentTimeMs() { return static_cast<std::uint64_t>(GetTimeOfDayMs()); }

std::string MsTimeToTimeString(std::uint64_t ms) { return FormatClockTimeMs(ms); }
std::string MsTimeToDateTimeString(std::uint64_t ms) { return FormatDateTimeMs(ms); }
std::string MsTimeToDateString(std::uint64_t ms) { return FormatDateMs(ms); }

void SetDeviceInfo(const AVDeviceInfo& info) {
  AVLOG(1, "ZERIZA",
        "SetDeviceInfo. device name = %s, hardware = %s os version = %s, cpu score = %d.",
        info.deviceName.c_str(), info.hardware.c_str(), info.osVersion.c_str(), info.cpuScore);
  std::lock_guard<std::mutex> g(DeviceInfoMutex());
  DeviceInfoRecord() = info;
}

AVDeviceInfo GetDeviceInfo() {
  // The copy is made while the lock is held, so a caller can't see a half-written mix of two
  // descriptions.
  std::lock_guard<std::mutex> g(DeviceInfoMutex());
  return DeviceInfoRecord();
}

}  // namespace morvane::av
