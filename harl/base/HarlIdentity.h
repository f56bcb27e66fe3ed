#pragma once
// Host and device identity: the host's bundle identifier and version (for log lines), the
// device identifier carried in every request head (GetIMEI) and the operator identity
// (GetIMSI).
//
// The stored device identifier is computed once per process (DeviceIdentifier::getID2) from,
// in order: the keychain item "com.morvane.harlsdk.keychain0902.type.imei" (the one written),
// the older item "com.morvane.harlsdk.keychain.type.imei", the backup file ".HarlBackup.dat" in
// the data folder, or a new upper-case UUID. The value of an item is "<id>" or "<id>||<rest>".
//
// Thread safety: any thread; one identity lock guards the external identifier and the first
// computation.

#include <string>

namespace harl {

const char* GetHostBundleId();
const char* GetHostAppVersion();

std::string GetIMEI();
// "" switches back to the stored identifier.
void SetExternalIMEI(const std::string& imei);
std::string GetIMSI();

class DeviceIdentifier {
 public:
  // Computed on first call, then kept for the process.
  static std::string getID2();
  // The part of a stored value before the first "||" (the whole value without one).
  static std::string IdentifierPart(const std::string& stored);
};

inline constexpr char kImeiWrittenItem[] = "com.morvane.harlsdk.keychain0902.type.imei";
inline constexpr char kImeiOlderItem[] = "com.morvane.harlsdk.keychain.type.imei";

}  // namespace harl
