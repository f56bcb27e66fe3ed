#include "harl/base/HarlIdentity.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "harl/base/HarlDataFiles.h"
#include "harl/base/HarlLog.h"
#include "harl/base/KeychainOp.h"
#include "platform/Crypto.h"

#ifndef LANTREL_BUNDLE_ID
#define LANTREL_BUNDLE_ID ""
#endif
#ifndef LANTREL_BUNDLE_VERSION
#define LANTREL_BUNDLE_VERSION ""
#endif

namespace harl {
namespace {

std::mutex g_identityMu;  // guards the external identifier and the stored identifier's computation
std::string& ExternalImei() {
  static std::string* s = new std::string();
  return *s;
}

// Fills a 64-byte buffer once with at most 63 bytes of `value`.
const char* CachedText(char (&buffer)[64], std::once_flag& once, const char* value) {
  std::call_once(once, [&] {
    std::memset(buffer, 0, sizeof buffer);
    std::strncpy(buffer, value, sizeof buffer - 1);
  });
  return buffer;
}

std::string NewUuid() {
  std::uint8_t b[16];
  platform::crypto::randomBytes(b, sizeof b);
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  char text[37];
  std::snprintf(text, sizeof text,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return text;
}

std::string KeychainCandidate() {
  // The written item first: it is the one every run keeps up to date.
  for (const char* item : {kImeiWrittenItem, kImeiOlderItem}) {
    auto stored = KeychainOp::getPasswordItemForUserName(item);
    HARL_LOG(1, "@XX", "get str from keyChain:%s", MaskForLog(stored.value_or("")).c_str());
    if (stored) {
      std::string id = DeviceIdentifier::IdentifierPart(*stored);
      if (!id.empty()) return id;
    }
  }
  return "";
}

void SaveToKeyChain(const std::string& id) {
  auto stored = KeychainOp::getPasswordItemForUserName(kImeiWrittenItem);
  if (stored && DeviceIdentifier::IdentifierPart(*stored) == id) return;
  if (stored && !stored->empty()) {
    KeychainOp::updatePasswordItem(id, kImeiWrittenItem);
  } else {
    if (stored) KeychainOp::deletePasswordItemWithUserName(kImeiWrittenItem);
    KeychainOp::addPasswordItem(id, kImeiWrittenItem);
  }
  HARL_LOG(1, "@XX", "set str to keyChain:%s", MaskForLog(id).c_str());
}

std::string ComputeId() {
  if (auto group = KeychainOp::getBundleSeedId()) {
    HARL_LOG(1, "@XX", "Default app keychain group:%s", group->c_str());
  }
  std::string fromKeychain = KeychainCandidate();
  std::string fromFile;
  if (!DeSerialize(GetBackupPath(), &fromFile, false)) fromFile.clear();
  HARL_LOG(1, "@XX", "get str from file:%s", MaskForLog(fromFile).c_str());

  std::string id;
  if (!fromKeychain.empty()) {
    HARL_LOG(1, "@XX", "Get deviceid from keychain:%s", MaskForLog(fromKeychain).c_str());
    id = fromKeychain;
    SaveToKeyChain(id);
    Serialize(GetBackupPath(), id, false);
    HARL_LOG(1, "@XX", "Save deviceid 3:%s", MaskForLog(id).c_str());
  } else if (!fromFile.empty()) {
    id = fromFile;
    SaveToKeyChain(id);
    HARL_LOG(1, "@XX", "Save deviceid 4:%s", MaskForLog(id).c_str());
  } else {
    id = NewUuid();
    SaveToKeyChain(id);
    Serialize(GetBackupPath(), id, false);
    HARL_LOG(1, "@XX", "Save deviceid 5:%s", MaskForLog(id).c_str());
  }
  return id;
}

}  // namespace

const char* GetHostBundleId() {
  static char buffer[64];
  static std::once_flag once;
  return CachedText(buffer, once, LANTREL_BUNDLE_ID);
}

const char* GetHostAppVersion() {
  static char buffer[64];
  static std::once_flag once;
  return CachedText(buffer, once, LANTREL_BUNDLE_VERSION);
}

std::string DeviceIdentifier::IdentifierPart(const std::string& stored) {
  return stored.substr(0, stored.find("||"));
}

std::string DeviceIdentifier::getID2() {
  static std::once_flag once;
  static std::string* id = nullptr;
  std::call_once(once, [] { id = new std::string(ComputeId()); });
  return *id;
}

std::string GetIMEI() {
  std::lock_guard<std::mutex> lock(g_identityMu);
  if (!ExternalImei().empty()) return ExternalImei();
  return DeviceIdentifier::getID2();
}

void SetExternalIMEI(const std::string& imei) {
  std::lock_guard<std::mutex> lock(g_identityMu);
  ExternalImei() = imei;
}

std::string GetIMSI() { return std::string("000") + "00"; }

}  // namespace harl
