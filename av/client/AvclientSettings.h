#pragma once
// The audio/video SDK core's implementer-chosen values, one settings record under "avclient.".
//
//   avclient.client_type  the client type the context hands the room engine at start (our report
//                         platform number); default 4
//   avclient.https_gateway      the HTTPS signalling channel's gateway (HTTPS, no path); default
//                               https://127.0.0.1:18446 (lantrel-peer)
//   avclient.https_report       its report endpoint for buffer uploads; default
//                               https://127.0.0.1:18447 (lantrel-peer)
//   avclient.https_timeout_ms   time-out of one HTTPS request; default 60000
//   avclient.sso_key            the SSO packet's 16-byte cipher key as 32 hex digits; default the
//                               loopback peer's test key 000102...0f (never logged)
//   avclient.camera_backend     the camera capture below the camera control: "v4l2" (the
//                               default: Video4Linux2 devices) or "synthetic" (moving test
//                               pictures); any other value gives no camera
//   avclient.v4l2_dir           the folder searched for "video*" capture nodes; default /dev
//   avclient.synthetic_cameras  the synthetic backend's camera count; default 1
//   avclient.screen_backend     the screen capture: "synthetic", or the name a screen backend was
//                               registered under in the component registry; default "qt" (none
//                               registered means no screen share)
//   avclient.synthetic_screen   the synthetic main screen "x,y,width,height"; default 0,0,1440,900
//   avclient.role_config_host   host (and port) of the role-configuration download endpoint,
//                               fetched as http://<host>/index.php; default 127.0.0.1:18448
//                               (lantrel-peer)
//
// Thread safety: any thread.

#include <cstdint>
#include <string>

namespace morvane::av {

void RegisterAvclientSettings();

std::uint32_t AvclientClientType();
std::string AvclientHttpsGateway();
std::string AvclientHttpsReport();
std::int32_t AvclientHttpsTimeoutMs();
// The key setting's 16 bytes; false when it is not 32 hex digits.
bool AvclientSsoKey(std::uint8_t key[16]);
std::string AvclientCameraBackend();
std::string AvclientV4l2Dir();
// 0 to 8.
std::int32_t AvclientSyntheticCameras();
std::string AvclientScreenBackend();
// The synthetic main screen; false (outputs untouched) when the setting is not four numbers.
bool AvclientSyntheticScreen(int* x, int* y, int* width, int* height);
std::string AvclientRoleConfigHost();

}  // namespace morvane::av
