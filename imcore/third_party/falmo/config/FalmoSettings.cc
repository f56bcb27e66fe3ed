#include "imcore/third_party/falmo/config/FalmoSettings.h"

#include <mutex>

#include "platform/Settings.h"

namespace openfalmo {

void FalmoSettings::Register() {
  static std::once_flag once;
  std::call_once(once, [] {
    platform::Settings::registerRecord({
        {"falmo.builtin_servers",
         "192.0.2.10:8080,192.0.2.11:8080,192.0.2.12:8080,192.0.2.13:8080,"
         "198.51.100.10:8080,198.51.100.11:8080,198.51.100.12:8080,198.51.100.13:8080,"
         "203.0.113.10:8080,203.0.113.11:8080,203.0.113.12:8080,203.0.113.13:8080",
         "the transfer engine's built-in servers, a.b.c.d:port comma separated"},
        {"falmo.login_ticket", "0123456789abcdef",
         "login-ticket placeholder of every transfer request head (16 lower-case hex digits)"},
        {"falmo.nat64_prefix", "64:ff9b::", "NAT64 prefix for transfer servers on IPv6-only hosts"},
        {"falmo.probe_ipv4", "192.0.2.53", "IPv4 route probe address of the transfer engine"},
        {"falmo.probe_ipv6", "2001:db8::53", "IPv6 route probe address of the transfer engine"},
        {"falmo.default_host", "falmo.lantrel.invalid",
         "transfer service host resolved to choose between IPv4 and IPv6"},
        {"falmo.compress_cache_subdir", "falmo_compress/",
         "folder of compressed picture copies under the image cache"},
        {"falmo.max_picture_pixels", "50000000",
         "most output pixels the picture compressor allocates for"},
        {"falmo.max_download_bytes", "52428800",
         "largest file a transfer download accepts, bytes"},
    });
  });
}

FalmoSettings FalmoSettings::Get() {
  Register();
  FalmoSettings s;
  s.builtin_servers = platform::Settings::getString("falmo.builtin_servers");
  s.login_ticket = platform::Settings::getString("falmo.login_ticket");
  s.nat64_prefix = platform::Settings::getString("falmo.nat64_prefix");
  s.probe_ipv4 = platform::Settings::getString("falmo.probe_ipv4");
  s.probe_ipv6 = platform::Settings::getString("falmo.probe_ipv6");
  s.default_host = platform::Settings::getString("falmo.default_host");
  s.compress_cache_subdir = platform::Settings::getString("falmo.compress_cache_subdir");
  const int64_t pixels = platform::Settings::getInt("falmo.max_picture_pixels");
  s.max_picture_pixels = pixels > 0 ? static_cast<uint64_t>(pixels) : 50000000;
  const int64_t bytes = platform::Settings::getInt("falmo.max_download_bytes");
  s.max_download_bytes = bytes > 0 ? static_cast<uint64_t>(bytes) : 52428800;
  return s;
}

}  // namespace openfalmo
