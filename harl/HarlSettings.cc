#include "harl/HarlSettings.h"

#include <mutex>

#include "platform/Crypto.h"
#include "platform/Settings.h"

namespace harl {

void RegisterHarlSettings() {
  static std::once_flag once;
  std::call_once(once, [] {
    platform::Settings::registerRecord({
        {"harl.serverlist_url", "https://sso-config.lantrel.invalid/mobroute/list",
         "HTTPS address of the configuration server's server-list service"},
        {"harl.serverlist_key", "4c616e7472656c53727653736f4b6579",
         "16-byte key of the server-list request and answer, as 32 hex digits"},
        {"harl.datafile_key", "6B2F0C1E-9A47-4D3B-B8E5-1F7A2C9D4E60",
         "36-character key text of the framework's enciphered data files"},
        {"harl.bundle_seed_id", "LANTREL000",
         "application identifier prefix kept in the keychain marker item"},
        {"harl.ping_tag", "HRL", "three letters of the TCP link's ping, echoed by the server"},
        {"harl.ombra_test_server", "127.0.0.1",
         "access server address used when the environment is the test one (port 80, protocol 0)"},
        {"harl.log_upload_host", "logupload.file.lantrel.invalid",
         "value of the Host header of the access layer's log upload"},
        {"harl.log_upload_hosts", "logupload.file.lantrel.invalid",
         "comma-separated host names a pushed log upload may post to (https only)"},
        {"harl.log_upload_max_bytes", "33554432",
         "largest log archive the access layer uploads, in bytes"},
        {"harl.builtin_foreign", "127.0.0.1:14000,127.0.0.1:443,localhost:8080",
         "built-in carrier group outside country code 460: comma-separated host:port"},
        {"harl.builtin_group_a",
         "127.0.0.1:14000,127.0.0.1:80,127.0.0.1:443,127.0.0.2:14000,localhost:8080",
         "built-in carrier group A (and the TCP list's carrier default): host:port list"},
        {"harl.builtin_group_b",
         "127.0.0.1:14000,127.0.0.1:80,127.0.0.1:443,127.0.0.3:14000,localhost:8080",
         "built-in carrier group B (networks 46001, 46006, 46010): host:port list"},
        {"harl.builtin_group_c",
         "127.0.0.1:14000,127.0.0.1:80,127.0.0.1:443,127.0.0.4:14000,localhost:8080",
         "built-in carrier group C (networks 46003, 46005): host:port list"},
        {"harl.builtin_wifi", "127.0.0.1:14000,127.0.0.1:80,127.0.0.1:443,localhost:8080",
         "built-in Wi-Fi group: host:port list"},
        {"harl.fallback_address", "localhost:8080",
         "server address a pick returns when a list has nothing usable (host:port)"},
        {"harl.common_address", "localhost:8080",
         "server address both TCP lists always carry (host:port)"},
        {"harl.reconnect_quick_wait_sec", "5",
         "seconds to wait after a failed build when the link was ready a short while ago"},
        {"harl.reconnect_wait_sec", "120", "seconds to wait after any other failed build"},
        {"harl.reconnect_recent_link_sec", "480",
         "seconds after the link was last ready during which a failed build waits the short time"},
        {"harl.http_builtin_host", "sso.lantrel.invalid",
         "built-in server host name; an HTTP connection to it logs the peer's IPv4 address"},
        {"harl.portal_probe_url",
         "https://127.0.0.1:18443/vo_product_operations/nettest/index.html?r=%ld",
         "captive-portal probe page (https; %ld takes a random number); the page starts with "
         "\"RovidaRi\""},
        {"harl.net_test_site_url", "https://127.0.0.1:18443/nettest/site",
         "page the HTTP network test fetches"},
        {"harl.net_test_image_url", "https://127.0.0.1:18443/nettest/image.png",
         "image the network checker fetches"},
    });
  });
}

std::string ServerListUrl() {
  RegisterHarlSettings();
  return platform::Settings::getString("harl.serverlist_url");
}

bool ServerListKey(std::array<std::uint8_t, 16>* key) {
  RegisterHarlSettings();
  key->fill(0);
  std::array<std::uint8_t, 16> out{};
  if (!platform::crypto::hexDecode(platform::Settings::getString("harl.serverlist_key"), out.data(),
                                   out.size())) {
    return false;
  }
  *key = out;
  return true;
}

std::string DataFileKeyText() {
  RegisterHarlSettings();
  return platform::Settings::getString("harl.datafile_key");
}

std::string BundleSeedIdSetting() {
  RegisterHarlSettings();
  return platform::Settings::getString("harl.bundle_seed_id");
}

std::string PingTagSetting() {
  RegisterHarlSettings();
  std::string tag = platform::Settings::getString("harl.ping_tag");
  return tag.size() == 3 ? tag : std::string("HRL");
}

std::string HttpBuiltinHostSetting() {
  RegisterHarlSettings();
  return platform::Settings::getString("harl.http_builtin_host");
}

std::string PortalProbeUrlSetting() {
  RegisterHarlSettings();
  return platform::Settings::getString("harl.portal_probe_url");
}

std::string NetTestSiteUrlSetting() {
  RegisterHarlSettings();
  return platform::Settings::getString("harl.net_test_site_url");
}

std::string NetTestImageUrlSetting() {
  RegisterHarlSettings();
  return platform::Settings::getString("harl.net_test_image_url");
}

ReconnectWaits ReconnectWaitSettings() {
  RegisterHarlSettings();
  ReconnectWaits waits;
  auto read = [](const char* name, double fallback) {
    const std::int64_t v = platform::Settings::getInt(name);
    return v > 0 ? static_cast<double>(v) : fallback;
  };
  waits.quickSec = read("harl.reconnect_quick_wait_sec", waits.quickSec);
  waits.longSec = read("harl.reconnect_wait_sec", waits.longSec);
  waits.recentLinkSec = read("harl.reconnect_recent_link_sec", waits.recentLinkSec);
  return waits;
}

}  // namespace harl
