#pragma once
// The SDK entry's settings record (docs/services-and-settings.md lists them):
//   orlet.log_upload_url         base URL of the cloud file service (https)
//   orlet.log_upload_appid       the account's application id at the file service
//   orlet.log_upload_secret_id   the account's API secret id
//   orlet.log_upload_secret_key  the account's API secret key (never logged)
//   orlet.http_max_body_bytes    largest reply body of the core's HTTP requests, bytes
//   orlet.log_upload_max_reply_bytes  largest reply body of the file service to a log upload,
//                                bytes; a longer one fails the upload
// The defaults name the loopback peer (`lantrel-peer`) and its test account.

namespace orlet {

inline constexpr const char* kLogUploadUrlSetting = "orlet.log_upload_url";
inline constexpr const char* kLogUploadAppIdSetting = "orlet.log_upload_appid";
inline constexpr const char* kLogUploadSecretIdSetting = "orlet.log_upload_secret_id";
inline constexpr const char* kLogUploadSecretKeySetting = "orlet.log_upload_secret_key";
inline constexpr const char* kHttpMaxBodyBytesSetting = "orlet.http_max_body_bytes";
inline constexpr const char* kLogUploadMaxReplyBytesSetting = "orlet.log_upload_max_reply_bytes";

// Registers the record once (any thread).
void RegisterOrletSettings();

}  // namespace orlet
