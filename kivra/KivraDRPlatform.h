#pragma once
// The platform half of the facade's data reports that the report engine calls back: the filler
// of the common values, the token copier, and the device identity.
//
// Device identity: "dev_id" and "dev_uuid" are an HMAC-SHA-256 of /etc/machine-id under the
// facade's constant key, shaped as an upper-case UUID, so the raw machine id never leaves the
// machine; none when the file is missing or empty.
// "net_type": 1 when the network is usable (reachable without a connection being required, or
// connecting on traffic or on demand without user intervention), 255 otherwise or when the
// reachability flags cannot be read.
//
// Threads: any; the platform queries run on the calling thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace harl {
class IReachabilitySource;
}

namespace kivra {

// A new random UUID in its 36-character upper-case form.
std::string kivraNewToken();

class KivraCSimulateIDFA {
 public:
  static std::string createSimulateIDFA() { return ""; }
  static std::optional<std::string> createDevUUID(const std::string& /*ignored*/) {
    return getMacUUID();
  }
  static std::optional<std::string> getMacUUID();
};

// The reachability flags of this moment; false when they cannot be read.
bool kivraReachabilityFlags(uint32_t* flags);
// The network type of "net_type" (1 or 255).
int32_t kivraNetType();
// VERSION_ID of /etc/os-release ("" when absent).
std::string kivraSystemVersion();

// Sets the common values of every event through KivraDRSetCommonValue.
void KivraDRFillCommonValues();
// Copies at most `capacity` bytes of a new token into `buffer` (no terminator when it fills
// the buffer); the count copied, 0 for no buffer or no capacity.
size_t KivraDRCopyToken(char* buffer, size_t capacity);

// Test seams: the reachability source (the system's when unset), the machine-id and os-release
// files.
void setKivraReachabilityFactoryForTesting(
    std::function<std::unique_ptr<harl::IReachabilitySource>()> factory);
void setKivraDeviceFilesForTesting(const std::string& machineIdPath,
                                   const std::string& osReleasePath);

}  // namespace kivra
