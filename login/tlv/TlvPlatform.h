#pragma once
// What the field layer reads and writes of the ticket-login platform information and wordings:
// the device values the factory fills in, the values the reply fields set, and the OK wording of
// the tips alert. The login SDK installs the adapter over the shared platform information at
// start-up (`installDefaultTlvPlatform`); tests install a fake.
//
// Threads: called on the login SDK's serial run queue.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gant {

struct TlvGuidFlags {
  std::uint8_t cIsNew = 0;
  std::uint8_t cIsGetGuid = 0;
  std::uint8_t cIsDiff = 0;
  std::uint8_t cGUIDSrc = 0;
  std::uint8_t cReadFailFlag = 0;
  std::uint8_t cDevChgFlag = 0;
};

class TlvPlatform {
 public:
  virtual ~TlvPlatform() = default;

  virtual std::vector<std::uint8_t> guid() = 0;
  virtual TlvGuidFlags guidFlags() = 0;
  virtual std::string devType() = 0;
  virtual std::string devName() = 0;
  virtual std::string osName() = 0;
  virtual std::string iosVer() = 0;
  virtual std::string crtCarrierName() = 0;
  virtual std::uint16_t netState() = 0;
  // The application's bundle identifier (0x509).
  virtual std::string appMainBundleIndentify() = 0;
  // The user's key-store identifier, or nothing.
  virtual std::optional<std::vector<std::uint8_t>> ksidForUser(const std::string& user) = 0;

  virtual void setSigVailidateTime(std::uint32_t time, std::uint32_t sigType) = 0;
  virtual void setDdwSmsVerifyLoginMUin(std::uint64_t uin) = 0;
  virtual void setSmsVerifyLoginPhone(const std::string& phone) = 0;

  // The wording of `key` in the language the platform information selects.
  virtual std::string wording(const std::string& key) = 0;
};

// The installed platform; null until one is installed (the factory then leaves device values
// empty and the setters do nothing).
TlvPlatform* tlvPlatform();
// Installs `platform` (not owned; null removes it). Returns the previous one.
TlvPlatform* setTlvPlatform(TlvPlatform* platform);
// Installs the adapter over the shared platform information and wordings (the login SDK calls it
// once at start-up).
void installDefaultTlvPlatform();

}  // namespace gant
