/*
 * Registers the facade's settings, each with its key, default value and description, in one batch
 * with the platform's settings store. Code that reads one of these keys calls this first, as
 * initSdk and the speed test do.
 */
#include "kivra/KivraSettings.h"

#include <mutex>

#include "platform/Settings.h"

namespace kivra {

void RegisterKivraSettings() {
  static std::once_flag once;
  // Repeated calls do nothing, and a thread that arrives during the first registration waits for
  // it to end, so the whole batch is registered whenever this function returns.
  std::call_once(once, [] {
    platform::Settings::registerRecord({
        {kCrashComponentIdSetting, "0000000000",
         "crash-report component id handed to the messaging SDK after its initialisation"},
        {kReportUrlSetting, "https://127.0.0.1/datareport",
         "the data-report service (its host is resolved; the port is always 20164)"},
        {kReportFallbacksSetting, "",
         "up to seven numeric addresses of the data-report service, comma separated"},
        {kLogServiceHostSetting, "127.0.0.1:18444",
         "host[:port] of the log service that signs and records log uploads"},
        {kFileServiceDomainSetting, "lantrel.test:18444",
         "domain[:port] of the cloud file service; the upload's region is its first label"},
        {kLogUploadMaxReplyBytesSetting, "65536",
         "largest reply body the log upload reads from the log and file services, bytes"},
        {kSpeedTestMaxProbesSetting, "4096",
         "most probes a speed-test plan may ask for, summed over its access points"},
    });
  });
}

}  // namespace kivra
