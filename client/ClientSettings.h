#pragma once
// The client core's settings record ("client." prefix). Registered on first use of any client
// endpoint or the scrambler; `registerClientSettings()` may be called earlier (start-up, tests)
// and more than once.

namespace lantrel {

// Base of the "User/…" endpoints (HTTPS); ends with "/".
inline constexpr const char* kSettingApiBaseUrl = "client.api_base_url";
// Base of the version and user-signature endpoints (plain HTTP, port 8080); ends with "/".
inline constexpr const char* kSettingAdminBaseUrl = "client.admin_base_url";
// The string scrambler's constants, shared with the web service (only the low 16 bits count).
inline constexpr const char* kSettingScrambleSeed = "client.scramble_seed";
inline constexpr const char* kSettingScrambleMultiplier = "client.scramble_multiplier";
inline constexpr const char* kSettingScrambleAddend = "client.scramble_addend";
// How long the lesson player waits for the network before its item fails (milliseconds).
inline constexpr const char* kSettingMediaReadTimeoutMs = "client.media_read_timeout_ms";
// The platform application id and account type handed to the live-room facade at start-up.
inline constexpr const char* kSettingSdkAppId = "client.sdk_app_id";
inline constexpr const char* kSettingAccountType = "client.account_type";
// Largest picture body the image loader accepts, in bytes.
inline constexpr const char* kSettingImageMaxBytes = "client.image_max_bytes";
// Largest web-service reply body the client reads, in bytes; a longer reply fails.
inline constexpr const char* kSettingApiMaxBodyBytes = "client.api_max_body_bytes";
// Folder of the client's resources (skin, pictures, language folders); empty: the resources of
// the source tree the program was built from.
inline constexpr const char* kSettingResourcesDir = "client.resources_dir";
// Longest wait of the application's end for the answers of what the windows asked of the facade
// (a class's leave), ms. It lies within the end's one deadline, whose rest the SDKs' stops keep.
inline constexpr const char* kSettingEndAnswersWaitMs = "client.end_answers_wait_ms";

void registerClientSettings();

}  // namespace lantrel
