#pragma once
// The connection framework's implementer-chosen values, one settings record under "harl.".
//
//   harl.serverlist_url   HTTPS address of the configuration server's server-list service
//                         (default "https://sso-config.lantrel.invalid/mobroute/list"; TLS
//                         peer and host are always verified)
//   harl.serverlist_key   16-byte key shared with the configuration server for the list request
//                         and its answer, as 32 hex digits
//                         (default "4c616e7472656c53727653736f4b6579")
//   harl.datafile_key     36-character key text of the enciphered data files; its first 16
//                         bytes are the cipher key (default
//                         "6B2F0C1E-9A47-4D3B-B8E5-1F7A2C9D4E60"); files written under one value
//                         cannot be read under another
//   harl.bundle_seed_id   the application identifier prefix kept in the keychain marker item
//                         (default "LANTREL000")
//   harl.ping_tag         the three letters of the TCP link's ping (bytes 13-15), which the
//                         server echoes back (default "HRL"; other lengths fall back to it)
//   harl.ombra_test_server access server address used in the test environment (port 80,
//                         protocol 0; default "127.0.0.1")
//   harl.log_upload_host  Host header of the pushed log upload
//                         (default "logupload.file.lantrel.invalid")
//   harl.log_upload_hosts comma-separated hosts a pushed log upload may post to, https only
//                         (default "logupload.file.lantrel.invalid")
//   harl.log_upload_max_bytes  largest log archive uploaded (default 33554432)
//   harl.builtin_foreign, harl.builtin_group_a/_b/_c, harl.builtin_wifi
//                         built-in server groups, comma-separated host:port (defaults: loopback
//                         addresses, 127.0.0.1:14000 first, where lantrel-peer serves the link)
//   harl.fallback_address the address a pick returns when a list has nothing usable
//                         (default "localhost:8080")
//   harl.common_address   the address both TCP lists always carry (default "localhost:8080")
//   harl.reconnect_quick_wait_sec  wait after a failed build before trying again, when the link
//                         was last ready less than harl.reconnect_recent_link_sec ago (default 5)
//   harl.reconnect_wait_sec  the same wait otherwise (default 120)
//   harl.reconnect_recent_link_sec  how recent a ready link makes the quick wait apply
//                         (default 480)
//   harl.http_builtin_host  the built-in server host name: an HTTP connection to it logs the
//                         peer's IPv4 address (default "sso.lantrel.invalid")
//   harl.portal_probe_url the captive-portal probe page, https, "%ld" takes a random number
//                         (default "https://127.0.0.1:18443/vo_product_operations/nettest/
//                         index.html?r=%ld", lantrel-peer's HTTPS stand-in)
//   harl.net_test_site_url, harl.net_test_image_url  what the network tests fetch (defaults
//                         "https://127.0.0.1:18443/nettest/site" and ".../nettest/image.png")
//
// Thread safety: any thread.

#include <array>
#include <cstdint>
#include <string>

namespace harl {

void RegisterHarlSettings();

std::string ServerListUrl();
// False when the setting is not 32 hex digits (the key is then 16 zero bytes).
bool ServerListKey(std::array<std::uint8_t, 16>* key);
std::string DataFileKeyText();
std::string BundleSeedIdSetting();
// Always three characters.
std::string PingTagSetting();

std::string HttpBuiltinHostSetting();
std::string PortalProbeUrlSetting();
std::string NetTestSiteUrlSetting();
std::string NetTestImageUrlSetting();

// The waits after a failed build, in seconds. A value that is not a positive number falls back
// to its default.
struct ReconnectWaits {
  double quickSec = 5;
  double longSec = 120;
  double recentLinkSec = 480;
};
ReconnectWaits ReconnectWaitSettings();

}  // namespace harl
