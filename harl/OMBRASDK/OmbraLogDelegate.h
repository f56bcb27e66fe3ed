#pragma once
// Listener of the "ombrasdk.logUpload" push: packs the access layer's hourly log files of the
// asked time range into a zip archive and posts it to the URL the push names.
//
// Push body: 4-byte length, then `LogParams` (url, authorization, apn, begtime, endtime,
// logtype, seq). Files: "sdk.log.<stamp>" and "app.log.<stamp>" of every hour from begtime's
// hour up to endtime's hour, packed as "sdk.<stamp>.txt" (all hours) then "app.<stamp>.txt",
// deflated at level 9 into "<cache>/log_temp.zip".
//
// The push reaches every client without an account check, so the upload goes only to an
// https URL whose host is on the "harl.log_upload_hosts" list, and only when the archive is at
// most "harl.log_upload_max_bytes"; refusals are logged. Nothing is reported back.
//
// Thread: runs on the thread that delivers the push ("harlsafethread"); the HTTP outcome is
// logged on that thread when it is a run-loop thread, else on the HTTP worker.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harl/OMBRASDK/OmbraProtocols.h"

namespace platform {
class HttpClient;
}

namespace harl {

void RegisterLogUploadSettings();

class OmbraLogDelegate : public OmbraPushListenerProtocol {
 public:
  static constexpr const char* kBoundary = "-------ombrasdklogios";

  // `networkType` answers the framework's phone network type (0 none, 1 Wi-Fi, 2 other);
  // `http` defaults to the shared client.
  explicit OmbraLogDelegate(std::function<int()> networkType, platform::HttpClient* http = nullptr);

  void onPushSucc(const platform::Bytes& body, const std::string& cmd,
                  const std::optional<std::string>& identifier) override {
    onPushSucc(std::string(body.begin(), body.end()), cmd, identifier);
  }
  void onPushSucc(const std::string& body, const std::string& cmd,
                  const std::optional<std::string>& identifier);
  void onPushFail(int reason) override {}

  // The archive of the hour range [begtime's hour, endtime's hour + 1 h) from `dir`; false when
  // it cannot be written.
  static bool buildArchive(const std::string& dir, uint32_t begtime, uint32_t endtime, int logtype,
                           const std::string& archivePath);
  static std::string multipartBody(const std::string& archive);

  // The bytes received for the last upload (set on the thread that logs its outcome).
  std::string receiveData() const { return *receiveData_; }

 private:
  std::function<int()> networkType_;
  platform::HttpClient* http_;
  // Shared with a completion that may outlive the listener.
  std::shared_ptr<std::string> receiveData_ = std::make_shared<std::string>();
};

}  // namespace harl
