#pragma once
// The platform application id and account type of the local stand-in services: the defaults of
// "client.sdk_app_id" and "client.account_type", and what lantrel-peer accepts.

#include <cstdint>

namespace lantrel {

inline constexpr std::int32_t kDemoSdkAppId = 1400012345;
inline constexpr const char* kDemoSdkAppIdText = "1400012345";
inline constexpr std::int32_t kDemoAccountType = 20;
inline constexpr const char* kDemoAccountTypeText = "20";

}  // namespace lantrel
