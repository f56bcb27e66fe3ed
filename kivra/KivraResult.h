#pragma once
// The facade's result convention. An asynchronous facade operation takes a success block and a
// failure block; the failure block receives (module, code, text). The module names the layer
// the code belongs to; a failure a lower facade class reports keeps its module.
//
// Every block reaches the client exactly once, on the main loop: at once when the reporting code
// already runs there (so a failure the facade detects itself may run before the call returns),
// otherwise through one post.

#include <cstdint>
#include <functional>
#include <string>

namespace kivra {

using KivraSucc = std::function<void()>;
using KivraFail =
    std::function<void(const std::string& module, int32_t code, const std::string& msg)>;

// Modules.
inline constexpr const char* kModuleKivra = "KivraSDK";  // the facade's own checks
inline constexpr const char* kModuleOrlet = "ORLET";     // the messaging SDK
inline constexpr const char* kModuleZuruv = "ZURUV";     // the audio/video SDK
inline constexpr const char* kModuleGant = "GantSDK";    // the login SDK

// Codes the facade raises itself, with their texts.
inline constexpr int32_t kErrGroupIdNil = 8003;
inline constexpr const char* kTextGroupIdNil = "group id is nil";
inline constexpr int32_t kErrObjectMissing = 8005;
inline constexpr const char* kTextAvContextNil = "avcontext is nil";
inline constexpr const char* kTextContextOrVideoCtlNil = "context or videoCtl is nil";
inline constexpr const char* kTextContextOrRoomNil = "context or room is nil";
inline constexpr const char* kTextContextOrVideoCtrlNil = "context or videoCtrl is nil";
inline constexpr const char* kTextContextOrAudioCtlNil = "context or audioCtl is nil";
inline constexpr const char* kTextAvContextOrRoomInvalid = "avcontext or roomId or is invalid";
inline constexpr const char* kTextImManagerNil = "imManager is nil";
inline constexpr int32_t kErrInvalid = 8021;
inline constexpr const char* kTextUserNotLogin = "user not login";
inline constexpr const char* kTextRoomOrOptionInvalid = "roomid or option invalid";
inline constexpr const char* kTextInvalidGroupId = "invalid group id";
inline constexpr const char* kTextUidNil = "uid can not be nil";
inline constexpr const char* kTextUidOrPwdNil = "uid or pwd can not be nil";
inline constexpr const char* kTextRoleNil = "role is nil";
inline constexpr const char* kTextDstOrMessageNil = "dstUser or message is nil";
inline constexpr const char* kTextViewListsError = "identifierList or srcTypeList error";
inline constexpr const char* kTextLinkArgsInvalid = "roomId or identifier or authbuf is invalid";
inline constexpr const char* kTextPushOptionInvalid =
    "option invalid\uFF0Cplease check option value";  // the comma is full-width
inline constexpr const char* kTextChannelIdsInvalid = "channelIds invalid";
inline constexpr int32_t kErrNotSupported = 8022;
inline constexpr const char* kTextMacNotSupportApi = "MAC Not support this API";
inline constexpr const char* kTextVersionNotSupport = "current version does not support";
inline constexpr int32_t kErrPlatform = 8023;
inline constexpr const char* kTextNotSupportMacos = "not support macos platform";
inline constexpr const char* kTextMicClosed = "mic is close,can't audio record";
inline constexpr int32_t kErrLoggedInElsewhere = 8050;
inline constexpr int32_t kErrParseResponse = 8052;
inline constexpr const char* kTextParseResponse = "parse response fail";
inline constexpr int32_t kErrBuildRequest = 8053;
inline constexpr const char* kTextBuildRequest = "allocate req buffer failed";
// Texts of the audio/video SDK's refusals as the facade reports them.
inline constexpr const char* kTextEnableScreenFail = "enable screen fail";
inline constexpr const char* kTextSwitchCamera = "MAC not support switch camera";
// A stream or recording request the relay did not take.
inline constexpr const char* kTextCallFailed = "call failed";

// Event ids reported through `KivraHelper::reportEvent`.
inline constexpr int64_t kEventLogin = 10001;
inline constexpr int64_t kEventInit = 10002;
inline constexpr int64_t kEventGroupMessage = 10005;
inline constexpr int64_t kEventC2CMessage = 10007;
inline constexpr int64_t kEventEnterAvRoom = 10014;
inline constexpr int64_t kEventCreateGroup = 10015;
inline constexpr int64_t kEventJoinGroup = 10016;

// Daily-active-user report ids and the facade's SDK id in them.
inline constexpr int32_t kDAUInit = 1100;
inline constexpr int32_t kDAUEnterRoom = 1101;
inline constexpr int32_t kDAUCamera = 1102;
inline constexpr int32_t kDAUSdkId = 10;

// Log levels and tags of `KivraSDK::kivraLog`.
inline constexpr int64_t kLogError = 1;
inline constexpr int64_t kLogWarn = 2;
inline constexpr int64_t kLogInfo = 3;
inline constexpr int64_t kLogDebug = 4;
inline constexpr const char* kTagKey = "KEY";
inline constexpr const char* kTagDev = "DEV";

}  // namespace kivra
