#pragma once
// Platform calls wrapped for the framework's modules. Stateless; any thread unless noted.

#include <cstddef>
#include <cstdint>
#include <string>

namespace harl {

class IHarlEventReporter;

class HarlInvoker {
 public:
  // Passes the HTTP server-list result of a connectivity check to the event reporter (0
  // success, 1 failure); nothing without a reporter.
  static void UpdateConnAndRecvEventHttpResult(IHarlEventReporter* reporter, std::uint8_t result);
  // The build's version text ("" when absent).
  static std::string GetBundleVersionText();
  // Wall-clock milliseconds since 1970.
  static std::int64_t GetCurrentTimeMs();
  // Logs the proxy from http_proxy / https_proxy when one is set.
  static void logHttpProxySetting();
  static bool IsInvalidNumericUin(const std::string& text);
  // VERSION_ID of /etc/os-release ("" when absent).
  static std::string GetOSVersion();
  // The documents folder: the data folder of platform::Paths.
  static std::string GetDocumentsPath();
  // First IPv4 address of `host` in dotted form, "" when none.
  static std::string ResolveHostIPv4(const std::string& host);
  // No message boxes on this platform.
  static void ShowMsgBox() {}
};

// Copies the last path component into `out` (cut to size - 1, NUL-ended); a "/" in the first
// position does not count as a separator. Nothing is copied for an empty path or component or
// a zero size.
void CopyLastPathComponent(const char* path, char* out, size_t size);
// 0 → 1, 1 → 2, 2 → 3; 'b','e','f','g','h','k','n','o','s' → 4; 'c','i','j','l','m','p','r' → 5;
// 'q' → 6; anything else → 0.
int ClassOfCode(int code);

}  // namespace harl
