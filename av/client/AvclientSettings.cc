#include "av/client/AvclientSettings.h"

#include <cstdio>
#include <mutex>

#include "platform/Crypto.h"
#include "platform/Settings.h"

namespace morvane::av {

void RegisterAvclientSettings() {
  static std::once_flag once;
  std::call_once(once, [] {
    platform::Settings::registerRecord({
        {"avclient.client_type", "4",
         "client type the context hands the room engine at start (report platform number)"},
        {"avclient.https_gateway", "https://127.0.0.1:18446",
         "gateway of the HTTPS signalling channel (HTTPS, no path)"},
        {"avclient.https_report", "https://127.0.0.1:18447",
         "report endpoint of the HTTPS signalling channel's buffer uploads (HTTPS, no path)"},
        {"avclient.https_timeout_ms", "60000", "time-out of one HTTPS signalling request (ms)"},
        {"avclient.sso_key", "000102030405060708090a0b0c0d0e0f",
         "cipher key of the HTTPS channel's SSO packets, 32 hex digits (the test peer's key)"},
        {"avclient.camera_backend", "v4l2", "camera capture backend: v4l2 or synthetic"},
        {"avclient.v4l2_dir", "/dev", "folder searched for Video4Linux2 capture nodes (video*)"},
        {"avclient.synthetic_cameras", "1", "camera count of the synthetic capture backend"},
        {"avclient.screen_backend", "qt",
         "screen capture: synthetic, or a registered screen backend's name (qt)"},
        {"avclient.synthetic_screen", "0,0,1440,900",
         "main screen of the synthetic screen backend: x,y,width,height in points"},
        {"avclient.role_config_host", "127.0.0.1:18448",
         "host[:port] of the role-configuration download endpoint (plain HTTP, /index.php)"},
    });
  });
}

std::uint32_t AvclientClientType() {
  RegisterAvclientSettings();
  return static_cast<std::uint32_t>(platform::Settings::getInt("avclient.client_type"));
}

}  // namespace morvane::av

namespace morvane::av {

std::string AvclientHttpsGateway() {
  RegisterAvclientSettings();
  return platform::Settings::getString("avclient.https_gateway");
}

std::string AvclientHttpsReport() {
  RegisterAvclientSettings();
  return platform::Settings::getString("avclient.https_report");
}

std::int32_t AvclientHttpsTimeoutMs() {
  RegisterAvclientSettings();
  std::int64_t v = platform::Settings::getInt("avclient.https_timeout_ms");
  return v > 0 && v <= 3600000 ? static_cast<std::int32_t>(v) : 60000;
}

bool AvclientSsoKey(std::uint8_t key[16]) {
  RegisterAvclientSettings();
  return platform::crypto::hexDecode(platform::Settings::getString("avclient.sso_key"), key, 16);
}

}  // namespace morvane::av

namespace morvane::av {

std::string AvclientCameraBackend() {
  RegisterAvclientSettings();
  return platform::Settings::getString("avclient.camera_backend");
}

std::string AvclientV4l2Dir() {
  RegisterAvclientSettings();
  return platform::Settings::getString("avclient.v4l2_dir");
}

std::int32_t AvclientSyntheticCameras() {
  RegisterAvclientSettings();
  std::int64_t v = platform::Settings::getInt("avclient.synthetic_cameras");
  return v >= 0 && v <= 8 ? static_cast<std::int32_t>(v) : 1;
}

}  // namespace morvane::av

namespace morvane::av {

std::string AvclientScreenBackend() {
  RegisterAvclientSettings();
  return platform::Settings::getString("avclient.screen_backend");
}

bool AvclientSyntheticScreen(int* x, int* y, int* width, int* height) {
  RegisterAvclientSettings();
  const std::string text = platform::Settings::getString("avclient.synthetic_screen");
  int v[4];
  char tail = 0;
  if (std::sscanf(text.c_str(), "%d,%d,%d,%d%c", &v[0], &v[1], &v[2], &v[3], &tail) != 4 ||
      v[2] <= 0 || v[3] <= 0 || v[2] > 16384 || v[3] > 16384) {
    return false;
  }
  *x = v[0];
  *y = v[1];
  *width = v[2];
  *height = v[3];
  return true;
}

}  // namespace morvane::av

namespace morvane::av {

std::string AvclientRoleConfigHost() {
  RegisterAvclientSettings();
  return platform::Settings::getString("avclient.role_config_host");
}

}  // namespace morvane::av
