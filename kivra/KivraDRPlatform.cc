/*
 * Collects facts about the device, network and application and hands them to the report engine as
 * common values, and makes the random tokens that name events. Device id, network type and system
 * version are read afresh on each call, with nothing cached. The places they are read from sit in
 * one record that the test setters can change; readers copy what they need under the mutex and do
 * the file or network work after releasing it.
 */
#include "kivra/KivraDRPlatform.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "harl/net/HarlNetReachability.h"
#include "kivra/KivraDataReportBase.h"
#include "kivra/KivraSDK.h"
#include "platform/Crypto.h"

namespace kivra {

namespace {

// The key the device id is derived under; not a secret, only keeps the raw id off the wire.
constexpr const char* kDeviceIdKey = "lantrel.kivra.device-id";

std::mutex gDrPlatformMu;

// What the device facts are read from, guarded by gDrPlatformMu. Never destroyed: the report
// threads read them while the process exits.
struct DrSources {
  // Empty by default, in which case `kivraReachabilityFlags` creates the system's source.
  std::function<std::unique_ptr<harl::IReachabilitySource>()> reachability;
  std::string machineIdPath = "/etc/machine-id";
  std::string osReleasePath = "/etc/os-release";
};

// Callers hold `gDrPlatformMu` for as long as they use the returned reference.
DrSources& drSources() {
  static DrSources* const sources = new DrSources;
  return *sources;
}

// Reads exactly 16 bytes from `b`, high half of each byte first. Hyphens go before bytes 4, 6, 8
// and 10, which gives groups of 8-4-4-4-12 digits, 36 characters in all.
std::string drUuidText(const std::uint8_t* b) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += digits[b[i] >> 4];
    out += digits[b[i] & 15];
  }
  return out;
}

}  // namespace

std::string kivraNewToken() {
  std::uint8_t b[16];
  platform::crypto::randomBytes(b, sizeof(b));
  // The masks keep the random low bits: 0xFF becomes 0x4F here and 0xBF in byte 8. The third group
  // thus starts with 4 and the fourth with 8, 9, A or B.
  b[6] = (b[6] & 0x0F) | 0x40;  // version 4
  b[8] = (b[8] & 0x3F) | 0x80;  // variant 10
  return drUuidText(b);
}

std::optional<std::string> KivraCSimulateIDFA::getMacUUID() {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(gDrPlatformMu);
    path = drSources().machineIdPath;
  }
  std::ifstream in(path);
  std::string id;
  // The stream is not checked: if the file cannot be opened, `id` stays empty and the test below
  // returns none, as for a blank first line.
  std::getline(in, id);
  id.erase(std::remove_if(id.begin(), id.end(), [](char c) { return std::isspace(
                                                                 static_cast<unsigned char>(c)); }),
           id.end());
  if (id.empty()) return std::nullopt;
  // The HMAC is 32 bytes long and only the first 16 are shown. The same machine id gives the same
  // text each time, and no version or variant bits are set, unlike in `kivraNewToken`.
  const auto mac = platform::crypto::hmacSha256(kDeviceIdKey, std::strlen(kDeviceIdKey),
                                                id.data(), id.size());
  return drUuidText(mac.data());
}

bool kivraReachabilityFlags(uint32_t* flags) {
  std::function<std::unique_ptr<harl::IReachabilitySource>()> factory;
  {
    std::lock_guard<std::mutex> lock(gDrPlatformMu);
    factory = drSources().reachability;
  }
  // The factory runs outside the lock, so it may itself use the functions here that take the
  // mutex.
  auto source = factory ? factory() : harl::IReachabilitySource::CreateSystem();
  return source && source->GetFlags(flags);
}

int32_t kivraNetType() {
  std::uint32_t flags = 0;
  if (!kivraReachabilityFlags(&flags)) return 255;
  const bool reachable = flags & harl::kReachFlagReachable;
  const bool required = flags & harl::kReachFlagConnectionRequired;
  const bool automatic =
      flags & (harl::kReachFlagConnectionOnTraffic | harl::kReachFlagConnectionOnDemand);
  const bool intervention = flags & harl::kReachFlagInterventionRequired;
  if (reachable && !required) return 1;
  // Matters only when a connection is required, as the line above has handled the rest. Reachable,
  // required and on demand gives 1; add the intervention flag and the result is 255.
  if (reachable && automatic && !intervention) return 1;
  return 255;
}

std::string kivraSystemVersion() {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(gDrPlatformMu);
    path = drSources().osReleasePath;
  }
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // prefix test. The 11 below is the length of that prefix.
    if (line.rfind("VERSION_ID=", 0) != 0) continue;
    std::string v = line.substr(11);
    // Strips one matching pair of quotes, so "22.04" in quotes becomes 22.04. The size test keeps
    // a lone quote from counting as a pair, where `size() - 2` would wrap round.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
      v = v.substr(1, v.size() - 2);
    return v;
  }
  return "";
}

void KivraDRFillCommonValues() {
  KivraDRSetCommonValue("platform", "8Mac");
  KivraDRSetCommonValue("dev_type", "Mac");
  // The temporary string lives until the call ends, so the pointer is good only during the call.
  KivraDRSetCommonValue("net_type", std::to_string(kivraNetType()).c_str());
  const auto uuid = KivraCSimulateIDFA::getMacUUID();
  // Null is passed when there is no machine id, instead of an empty text.
  KivraDRSetCommonValue("dev_id", uuid ? uuid->c_str() : nullptr);
  const auto devUuid = KivraCSimulateIDFA::createDevUUID("");
  KivraDRSetCommonValue("dev_uuid", devUuid ? devUuid->c_str() : nullptr);
  KivraDRSetCommonValue("app_name", std::to_string(KivraSDK::sharedInstance().getAppId()).c_str());
  KivraDRSetCommonValue("sys_verion", kivraSystemVersion().c_str());
}

size_t KivraDRCopyToken(char* buffer, size_t capacity) {
  if (buffer == nullptr || capacity == 0) return 0;
  const std::string token = kivraNewToken();
  const size_t n = std::min(capacity, token.size());
  std::memcpy(buffer, token.data(), n);
  // A token has 36 characters, so a terminator is written only from a capacity of 37 up; callers
  // with less must use the returned count.
  if (n < capacity) buffer[n] = '\0';
  return n;
}

void setKivraReachabilityFactoryForTesting(
    std::function<std::unique_ptr<harl::IReachabilitySource>()> factory) {
  std::lock_guard<std::mutex> lock(gDrPlatformMu);
  drSources().reachability = std::move(factory);
}

void setKivraDeviceFilesForTesting(const std::string& machineIdPath,
                                   const std::string& osReleasePath) {
  std::lock_guard<std::mutex> lock(gDrPlatformMu);
  DrSources& sources = drSources();
  sources.machineIdPath = machineIdPath;
  sources.osReleasePath = osReleasePath;
}

}  // namespace kivra
