#pragma once
// The messaging SDK's own result codes and texts: one table (code, name, text) that the SDK's
// answers, logs and tests use. Codes the core defines (imcore/src/errors.h) keep the core's
// values and texts; a code some callers answer with another text lists that text apart. The
// access layer's packet and bind failures are mapped to these codes in VixInnerListener.cc.

#include <cstdint>

#include "imcore/src/errors.h"

namespace orlet::err {

inline constexpr int32_t kParseRsp = imcore::err::kParseRsp;  // 6001
inline constexpr const char* kParseRspText = imcore::err::kParseRspText;
inline constexpr int32_t kNoSuccResult = 6003;
inline constexpr const char* kNoSuccResultText = "no succ result";
inline constexpr int32_t kInvalidConversation = imcore::err::kNoSession;  // 6004
inline constexpr const char* kInvalidConversationText = "invalid conversation";
inline constexpr int32_t kHttpFail = 6010;
inline constexpr const char* kHttpFailText = "HTTP FAIL";  // followed by the status
inline constexpr int32_t kTimeout = 6012;
inline constexpr const char* kTimeoutText = "operation timeout: please check your network";
inline constexpr const char* kNoNetworkText = "no network when send pkg";  // also 6012
inline constexpr int32_t kNotLogin = imcore::err::kNotLogin;               // 6014
inline constexpr const char* kNotLoginText = imcore::err::kNotLoginText;
inline constexpr const char* kUserNotLoginText = "user not login";  // also 6014
inline constexpr const char* kNotInitOrNotLoginText = "sdk not initialized or not logged in";
inline constexpr int32_t kLoginBusy = 6015;
inline constexpr const char* kLoginBusyText =
    "sdk is logining, please wait for callback or try again after 50s(call getLoginStatus to "
    "get login status to avoid repeat lgoin)";
inline constexpr int32_t kInvalidParam = 6017;
inline constexpr const char* kMsgNilText = "msg is nil";
inline constexpr const char* kInvalidLocatorsText = "invalid locators";
inline constexpr const char* kPathNilText = "path is nil";
inline constexpr const char* kNilDataText = "nil data";
inline constexpr const char* kInvalidTimeoutText = "invalid timeout";
inline constexpr int32_t kUploadNotInit = imcore::err::kUploadNotInit;  // 6018
inline constexpr const char* kInvalidSdkAppIdText =
    "invalid sdkappid, please call initSdk:(int)sdkAppId method for Init";
inline constexpr int32_t kDbFailed = 6019;
inline constexpr const char* kDbFailedText = "local db operates failed";
inline constexpr int32_t kNoNetwork = 6200;
inline constexpr const char* kNoNetworkAvailableText = "Network is not avaliable";
inline constexpr int32_t kUserSigExpired = 6206;
inline constexpr const char* kUserSigExpiredText = "usersig expired, please login again";
inline constexpr const char* kUserSigExpiredShortText = "usersig expired";  // bind failures
inline constexpr int32_t kKickedOff = 6208;
inline constexpr const char* kKickedOffText = "Kicked off by other device, please login again";

struct ErrorEntry {
  int32_t code;
  const char* name;
  const char* text;  // the main text; the alternatives above are listed beside their code
};

inline constexpr ErrorEntry kErrorTable[] = {
    {kParseRsp, "parse_rsp", kParseRspText},
    {kNoSuccResult, "no_succ_result", kNoSuccResultText},
    {kInvalidConversation, "invalid_conversation", kInvalidConversationText},
    {kHttpFail, "http_fail", kHttpFailText},
    {kTimeout, "timeout", kTimeoutText},
    {imcore::err::kEnvNotInit, "env_not_init", imcore::err::kEnvNotInitText},
    {kNotLogin, "not_login", kNotLoginText},
    {kLoginBusy, "login_busy", kLoginBusyText},
    {kInvalidParam, "invalid_param", kInvalidSdkAppIdText},
    {kUploadNotInit, "upload_not_init", imcore::err::kUploadNotInitText},
    {kDbFailed, "db_failed", kDbFailedText},
    {kNoNetwork, "no_network", kNoNetworkAvailableText},
    {kUserSigExpired, "usersig_expired", kUserSigExpiredText},
    {kKickedOff, "kicked_off", kKickedOffText},
};

// The row of `code`, or nullptr.
constexpr const ErrorEntry* errorEntry(int32_t code) {
  for (const ErrorEntry& e : kErrorTable) {
    if (e.code == code) return &e;
  }
  return nullptr;
}

}  // namespace orlet::err
