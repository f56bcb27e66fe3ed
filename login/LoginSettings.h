#pragma once
// The login SDK's one record of implementer-chosen values ("login." settings). Every reader
// calls registerLoginSettings() first; registering twice is harmless.
//
//   login.default_key        16 printable ASCII characters: the last key tried on the signature
//                            file (default "Lantrel#Tessel64")
//   login.mac_interface      network interface whose MAC derives the device GUID (empty: the
//                            first non-loopback one)
//   login.service_point      the login service's secp192k1 public point, uncompressed, 98 hex
//                            digits (default: the loopback login peer's point)
//   login.fallback_pub_key   client public key used when key agreement fails (compressed, 50 hex
//                            digits), paired with login.service_point
//   login.fallback_share_key share key (32 hex digits) belonging to login.fallback_pub_key
//   login.reg_fallback_key   key of registration commit blocks without a token: 16 hex digits,
//                            used as their ASCII bytes; must match the account service
//   login.direct_port        port of the login packets' direct route to a test host (default 443)
//   login.answer_timeout_ms  how long the facade's password login or registration waits for the
//                            login service's answer before it fails (default 30000: three of the
//                            login SDK's 10-second packet waits)

namespace gant {

inline constexpr const char* kSettingDefaultKey = "login.default_key";
inline constexpr const char* kSettingMacInterface = "login.mac_interface";
inline constexpr const char* kSettingServicePoint = "login.service_point";
inline constexpr const char* kSettingFallbackPubKey = "login.fallback_pub_key";
inline constexpr const char* kSettingFallbackShareKey = "login.fallback_share_key";
inline constexpr const char* kSettingRegFallbackKey = "login.reg_fallback_key";
inline constexpr const char* kSettingDirectPort = "login.direct_port";
inline constexpr const char* kSettingAnswerTimeoutMs = "login.answer_timeout_ms";

void registerLoginSettings();

}  // namespace gant
