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
inline constexpr int32_t kUnknown = 7000;
inline constexpr const char* kUnknownText = "Unknown ERROR";

}  // namespace imcore::err
