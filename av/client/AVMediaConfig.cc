/*
 * Puts the engine's process-wide configuration protocol behind two registry components, one that
 * builds requests and takes replies and one that answers questions about the result. Bytes given
 * to ReceiveConfig go to the protocol's parser, and the flag methods read the switches of the
 * protocol's current record each time they are asked. Neither class has fields of its own, so the
 * protocol singleton is the state they share.
 */
#include "av/client/AVMediaConfig.h"

#include <memory>
#include <string>
#include <vector>

#include "MediaEngine/ConfigSystem/ConfigPBProtocol.h"
#include "av/client/AVSdkVersionInfo.h"
#include "av/client/Proxy/AVRoomPorts.h"
#include "av/client/context/AVConfigExtensionImpl.h"
#include "platform/ComponentRegistry.h"
#include "platform/SystemInfo.h"

namespace morvane::av {

namespace {

// A report request is a few hundred bytes; the version and model texts are short.
constexpr std::uint32_t kRequestCapacity = 4096;

class MediaConfigProtocol final : public AVMediaConfigProtocol {
 public:
  std::int32_t ReceiveConfig(const std::uint8_t* data, std::uint32_t size) override {
    // The parser takes an int, so a size above INT32_MAX would turn negative in the cast; it is
    // refused before the protocol sees it.
    if (size > static_cast<std::uint32_t>(INT32_MAX)) return -1;
    return ConfigPBProtocol::GetInstance()->ParseResponse(data, static_cast<int>(size));
  }

  bool MakeRequest(std::uint64_t tinyId, const std::string& identity,
                   std::vector<std::uint8_t>* out) override {
    ConfigClientInfo info;
    info.identity = identity;
    info.appVersion = GetSDKVersionString();
    info.osVersion = platform::SystemInfo::kernelRelease();
    info.deviceModel = platform::SystemInfo::machine().value_or(std::string());
    info.sdkVersion = static_cast<std::int32_t>(GetSDKVersionNumber());
    ConfigPBProtocol* protocol = ConfigPBProtocol::GetInstance();
    // The client details are stored in the singleton first, so that they are in place when the
    // request is built.
    protocol->SetClientInfo(tinyId, info);
    out->assign(kRequestCapacity, 0);
    std::uint8_t* buffer = out->data();
    // Goes in as the capacity and comes back as the length of the request, to which the
    // zero-filled vector is then cut.
    std::uint32_t size = kRequestCapacity;
    if (protocol->MakeRequest(&buffer, &size) != 0) {
      out->clear();
      return false;
    }
    out->resize(size);
    return true;
  }
};

class MediaConfigFlags final : public AVMediaConfigFlags {
 public:
  bool IsReceived() override { return Switches().bIsBeConfig; }
  bool AacLc() override {
    // One copy serves both tests, so the received mark and the switch come from the same record.
    const ConfigSwitchInfo s = Switches();
    return s.bIsBeConfig && s.LC();
  }
  bool StandardHeAacV2() override {
    const ConfigSwitchInfo s = Switches();
    return s.bIsBeConfig && s.StandardHEV2();
  }
  // The room-entry switch, when the configuration came from the server.
  bool AutoRotate(bool* out) override {
    const ConfigSwitchInfo s = Switches();
    // On false the caller's value is left untouched, so it can hold a default.
    if (!s.bIsBeConfig) return false;
    *out = s.RoomEntry();
    return true;
  }

 private:
  // A copy: the record behind `GetConfig` is rewritten by the next accepted reply.
  static ConfigSwitchInfo Switches() {
    return ConfigPBProtocol::GetInstance()->GetConfig()->m_SwitchInfo;
  }
};

}  // namespace

void RegisterAVMediaConfig() {
  auto& registry = platform::ComponentRegistry::instance();
  if (!registry.get<AVMediaConfigProtocol>(kAVMediaConfigProtocolName)) {
    registry.put<AVMediaConfigProtocol>(kAVMediaConfigProtocolName,
                                        std::make_shared<MediaConfigProtocol>());
  }
  if (!registry.get<AVMediaConfigFlags>(kAVMediaConfigFlagsName)) {
    registry.put<AVMediaConfigFlags>(kAVMediaConfigFlagsName, std::make_shared<MediaConfigFlags>());
  }
}

}  // namespace morvane::av
