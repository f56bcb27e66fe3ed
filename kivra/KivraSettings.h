#pragma once
// The facade's settings record (docs/services-and-settings.md lists them):
//   kivra.crash_component_id   the crash-report component id handed to the messaging SDK
//                              after its initialisation (no crash reporter exists, so the SDK
//                              ignores it)
//   kivra.report_url           the data-report service; its host is resolved for every round
//                              of connection attempts (the service port is always 20164)
//   kivra.report_fallbacks     up to seven numeric addresses tried after the host's, comma
//                              separated (default none)
//   kivra.log_service_host     host[:port] of the log service (upload signature and record)
//   kivra.file_service_domain  domain[:port] of the cloud file service; the signature's region
//                              becomes its first label
//   kivra.log_upload_max_reply_bytes  largest reply body the log upload reads from the log and
//                              file services, bytes; a longer one fails its step
//   kivra.speed_test_max_probes  most probes a speed-test plan may ask for, summed over its
//                              access points (default 4096); a larger plan is refused

namespace kivra {

inline constexpr const char* kCrashComponentIdSetting = "kivra.crash_component_id";
inline constexpr const char* kReportUrlSetting = "kivra.report_url";
inline constexpr const char* kReportFallbacksSetting = "kivra.report_fallbacks";
inline constexpr const char* kLogServiceHostSetting = "kivra.log_service_host";
inline constexpr const char* kFileServiceDomainSetting = "kivra.file_service_domain";
inline constexpr const char* kLogUploadMaxReplyBytesSetting = "kivra.log_upload_max_reply_bytes";
inline constexpr const char* kSpeedTestMaxProbesSetting = "kivra.speed_test_max_probes";

// Registers the record once (any thread).
void RegisterKivraSettings();

}  // namespace kivra
