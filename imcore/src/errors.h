#pragma once
// Result codes and texts the core hands to its callers.

#include <cstdint>

namespace imcore::err {

inline constexpr int32_t kEnvNotInit = 6013;
inline constexpr const char* kEnvNotInitText = "IMCoreCtx not init or env set NULL";
inline constexpr int32_t kNotLogin = 6014;
inline constexpr const char* kNotLoginText = "current user not login";
inline constexpr int32_t kUrlNotFound = 6009;
inline constexpr const char* kUrlNotFoundText = "resource url not found";
inline constexpr int32_t kUploadNotInit = 6018;
inline constexpr const char* kUploadNotInitText = "need to init before upload image";
// An answer that cannot be parsed; the texts differ by caller.
inline constexpr int32_t kParseRsp = 6001;
inline constexpr const char* kParseRspText = "parse rsp failed";
inline constexpr const char* kParseResponseText = "parse response failed";
inline constexpr const char* kParseRespText = "parse resp failed";
inline constexpr const char* kRespFormatText = "resp format error";
inline constexpr const char* kParseFromArrayText = "ParseFromArray failed";
inline constexpr const char* kNoneUserStatusText = "none user status";
// A request that cannot be serialised.
inline constexpr int32_t kSerializeReq = 6002;
inline constexpr const char* kSerializeReqText = "serialize req failed";
inline constexpr const char* kParseReqText = "parse req failed";
inline constexpr const char* kReqSerializeText = "req serialize fail";
inline constexpr int32_t kNoSuccResult = 6003;
inline constexpr const char* kNoSuccResultText = "no succ result";
inline constexpr int32_t kNoSession = 6004;
inline constexpr const char* kNoSessionText = "msg conversation is invalid";
inline constexpr int32_t kUserNotExist = 6011;
inline constexpr const char* kUserNotExistText = "user does not exist";
inline constexpr int32_t kUnknown = 7000;
inline constexpr const char* kUnknownText = "Unknown ERROR";

}  // namespace imcore::err
