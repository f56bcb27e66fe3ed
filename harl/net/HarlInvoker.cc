/*
 * Small, independent wrappers around the environment, the clock, the system's release file and the
 * resolver, plus two free helpers for paths and codes. No state is kept between calls, and the
 * version and host lookups answer with an empty string when they find nothing.
 */
#include "harl/net/HarlInvoker.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "harl/base/HarlLog.h"
#include "harl/net/HarlTransportInterfaces.h"
#include "platform/Clock.h"
#include "platform/Paths.h"

#ifndef LANTREL_BUNDLE_VERSION
// Lets GetBundleVersionText compile when the build defines no version.
#define LANTREL_BUNDLE_VERSION ""
#endif

namespace harl {

void HarlInvoker::UpdateConnAndRecvEventHttpResult(IHarlEventReporter* reporter,
                                                   std::uint8_t result) {
  if (reporter) reporter->updateConnAndRecvEvent_HttpRequestRes(result);
}

std::string HarlInvoker::GetBundleVersionText() { return LANTREL_BUNDLE_VERSION; }

std::int64_t HarlInvoker::GetCurrentTimeMs() { return platform::Clock::real().wallMs(); }

void HarlInvoker::logHttpProxySetting() {
  // The first variable that is set and not empty wins, so https goes before http and lower case
  // before upper. The value is logged whole in the host field.
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"}) {
    const char* value = std::getenv(name);
    if (value && *value) {
      HARL_LOG(1, "@XX", "## Http proxy setting, host:%s, port:%s, type:%s", value, "", name);
      return;
    }
  }
}

// True means the text is rejected. Empty text gives false, but blanks alone are trimmed to nothing
// and fail the length test. " 12345 " is accepted.
bool HarlInvoker::IsInvalidNumericUin(const std::string& text) {
  if (text.empty()) return false;
  size_t begin = text.find_first_not_of(" \t\r\n");
  size_t end = text.find_last_not_of(" \t\r\n");
  std::string trimmed = begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
  if (trimmed.size() > 10) return true;
  // Among ten-character texts "2999999999" passes and "3000000000" does not.
  if (trimmed.size() == 10 && trimmed[0] > '2') return true;
  if (trimmed.size() < 5) return true;
  for (char c : trimmed) {
    if (c < '0' || c > '9') return true;
  }
  return false;
}

std::string HarlInvoker::GetOSVersion() {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VERSION_ID=", 0) == 0) {
      // 11 is the length of "VERSION_ID=".
      std::string v = line.substr(11);
      // The size test keeps a lone quote from counting as both ends, which would make size() - 2
      // wrap around.
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return v;
    }
  }
  return "";
}

std::string HarlInvoker::GetDocumentsPath() { return platform::Paths::dataDir(); }

std::string HarlInvoker::ResolveHostIPv4(const std::string& host) {
  addrinfo hints{};
  // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) return "";
  char text[INET_ADDRSTRLEN] = {0};
  auto* sin = reinterpret_cast<sockaddr_in*>(result->ai_addr);
  inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
  freeaddrinfo(result);
  return text;
}

void CopyLastPathComponent(const char* path, char* out, size_t size) {
  if (path == nullptr || out == nullptr || size == 0 || *path == '\0') return;
  // The search starts after the first character: "/usr/lib" gives "lib", while "/usr" is kept
  // whole. "a/" has an empty component and leaves `out` untouched.
  const char* slash = std::strrchr(path + 1, '/');
  const char* component = slash ? slash + 1 : path;
  size_t len = std::strlen(component);
  if (len == 0) return;
  // Keeps one byte for the NUL: "library" with size 4 becomes "lib".
  if (len > size - 1) len = size - 1;
  std::memcpy(out, component, len);
  out[len] = '\0';
}

int ClassOfCode(int code) {
  switch (code) {
    case 0:
      return 1;
    case 1:
      return 2;
    case 2:
      return 3;
    case 'b':
    case 'e':
    case 'f':
    case 'g':
    case 'h':
    case 'k':
    case 'n':
    case 'o':
    case 's':
      return 4;
    case 'c':
    case 'i':
    case 'j':
    case 'l':
    case 'm':
    case 'p':
    case 'r':
      return 5;
    case 'q':
      return 6;
    default:
      return 0;
  }
}

}  // namespace harl
