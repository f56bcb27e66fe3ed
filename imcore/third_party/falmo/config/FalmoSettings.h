#pragma once
// The transfer engine's implementer-chosen values, one settings record under "falmo.".
//
//   falmo.builtin_servers  the twelve built-in transfer servers, "a.b.c.d:port" comma separated,
//                          used until the first key-and-address reply names real ones
//                          (default: documentation-range addresses 192.0.2.10-13,
//                          198.51.100.10-13, 203.0.113.10-13, all on port 8080)
//   falmo.login_ticket     the login-ticket placeholder of every request's common head, 16
//                          lower-case hex digits (default 0123456789abcdef)
//   falmo.nat64_prefix     the NAT64 prefix an IPv4 server address is mapped into on an
//                          IPv6-only host (default 64:ff9b::)
//   falmo.probe_ipv4       address the IPv4 route probe connects a UDP socket to, port 65535
//                          (default 192.0.2.53)
//   falmo.probe_ipv6       address of the IPv6 route probe, port 65535 (default 2001:db8::53)
//   falmo.default_host     host name whose DNS answer decides between IPv4 and IPv6 when both
//                          probes work (default falmo.lantrel.invalid)
//   falmo.compress_cache_subdir  folder, under the core's image cache, of compressed picture
//                          copies (default falmo_compress/)
//   falmo.max_picture_pixels  most output pixels the compressor allocates for (default
//                          50000000; not a positive number: the default); larger pictures
//                          fail before any allocation
//   falmo.max_download_bytes  largest file a download accepts from a reply's size, bytes
//                          (default 52428800; not a positive number: the default)
//
// Thread safety: any thread.

#include <cstdint>
#include <string>

namespace openfalmo {

struct FalmoSettings {
  std::string builtin_servers;
  std::string login_ticket;
  std::string nat64_prefix;
  std::string probe_ipv4;
  std::string probe_ipv6;
  std::string default_host;
  std::string compress_cache_subdir;
  uint64_t max_picture_pixels = 0;
  uint64_t max_download_bytes = 0;

  // Registers the record once; `Get` calls it.
  static void Register();
  // The current values (read again on every call).
  static FalmoSettings Get();
};

}  // namespace openfalmo
