#include "orlet/OrletSettings.h"

#include <mutex>

#include "platform/Settings.h"

namespace orlet {

void RegisterOrletSettings() {
  static std::once_flag once;
  std::call_once(once, [] {
    platform::Settings::registerRecord({
        {kLogUploadUrlSetting, "https://127.0.0.1:18443",
         "base URL of the cloud file service the SDK uploads requested logs to"},
        {kLogUploadAppIdSetting, "10000001", "the account's application id at the file service"},
        {kLogUploadSecretIdSetting, "LANTRELPEERSECRETID00000000000000000",
         "the account's 36-character API secret id at the file service"},
        {kLogUploadSecretKeySetting, "LantrelPeerSecretKey000000000000",
         "the account's 32-character API secret key at the file service (never logged)"},
        {kHttpMaxBodyBytesSetting, "8388608",
         "largest reply body of the core's HTTP requests, bytes; a longer one fails"},
        {kLogUploadMaxReplyBytesSetting, "65536",
         "largest reply body of the file service to a log upload, bytes; a longer one fails"},
    });
  });
}

}  // namespace orlet
