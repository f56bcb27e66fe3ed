#include "harl/base/HarlDataFiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "harl/HarlSettings.h"
#include "harl/base/HarlCCrypt.h"
#include "harl/base/HarlFrameworkSettings.h"
#include "harl/base/HarlLog.h"
#include "platform/Paths.h"

namespace harl {
namespace {

constexpr char kDataDirName[] = ".SDKDataDir";
constexpr int kDirAttempts = 10;

bool IsValidNetworkKey(const std::string& key) {
  if (key == "nossid_wifi" || key == "nossid_2g3g") return true;
  if (key.size() != 32) return false;
  for (char c : key) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string InData(const char* name) { return GetSDKDataPath() + name; }

std::string PerNetwork(const char* prefix, const std::string& key) {
  if (!IsValidNetworkKey(key)) {
    HARL_LOG(2, "@XX", "refused network key of length %zu", key.size());
    return "";
  }
  return GetSDKDataPath() + prefix + key + ".dat";
}

void FileKey(std::uint8_t key[16]) {
  std::string text = DataFileKeyText();
  std::memset(key, 0, 16);
  std::memcpy(key, text.data(), text.size() < 16 ? text.size() : 16);
}

}  // namespace

std::string GetSDKDataPath() {
  std::string base = HarlFilePath();
  if (!base.empty()) {
    HARL_LOG(6, "@XX", "set harl_file_dir:%s", base.c_str());
  } else {
    base = platform::Paths::dataDir();
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string candidate = base + "/" + kDataDirName;
  for (int attempt = 0; attempt < kDirAttempts; ++attempt) {
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return candidate;
    } else if (platform::Paths::makeDirs(candidate)) {
      return candidate;
    } else {
      HARL_LOG(2, "@XX", "error creating dir:%s, code=%d", candidate.c_str(), errno);
    }
    candidate = base + "/" + kDataDirName + "_" + std::to_string(attempt);
  }
  return base;
}

std::string GetServerListTablePath(const std::string& k) {
  return PerNetwork("/.HarlSrvlstTableV5_", k);
}
std::string GetConnModePath(const std::string& k) { return PerNetwork("/.HarlConnModeV1_", k); }
std::string GetHttpServerListPath(const std::string& k) {
  return PerNetwork("/.HarlSrvlstHttpV8_", k);
}
std::string GetServerTimeDiffPath() { return InData("/.HarlServerTimeDiffV2.dat"); }
std::string GetAuthUinsPath() { return InData("/.HarlAuthUinsV1.dat"); }
std::string GetConnReportPath() { return InData("/.connreport"); }
std::string GetWifiListPath() { return InData("/.HarlSSIDLst.plist"); }
std::string GetDecPackReportPath() { return InData("/.HarlDecPackReport.plist"); }
std::string GetNetTestWhiteListPath() { return InData("/.HarlNetTestWhileList.dat"); }
std::string GetQuickHttpIpPath() { return InData("/.qrhttpip.dat"); }
std::string GetBackupPath() { return InData("/.HarlBackup.dat"); }
std::string GetSsoConfigPath() {
  return platform::Paths::join(platform::Paths::dataDir(), "sso_config.txt");
}

bool Serialize(const std::string& path, const std::string& content, bool encipher) {
  if (path.empty()) return false;
  if (!encipher) return platform::Paths::writeFileAtomically(path, content);

  std::uint8_t key[16];
  FileKey(key);
  HarlCCrypt crypt;
  crypt.SetMode(0, 0);
  crypt.SetKey(key, 16);
  int n = crypt.EncryptedLength(static_cast<int>(content.size()));
  std::string file(16 + static_cast<size_t>(n), '\0');
  Md5Digest(reinterpret_cast<std::uint8_t*>(file.data()), content.data(), content.size());
  int written = 0;
  crypt.Encrypt(content.data(), static_cast<int>(content.size()), file.data() + 16, written);
  if (written != n) return false;
  return platform::Paths::writeFileAtomically(path, file);
}

bool SerializeToFile(const std::string& path, const std::string& content) {
  return Serialize(path, content, true);
}

bool DeSerialize(const std::string& path, std::string* content, bool decipher) {
  HARL_LOG(5, "@XX", "file name:%s", path.c_str());
  std::string file;
  if (path.empty() || !platform::Paths::readFile(path, &file) || file.empty()) return false;
  if (!decipher) {
    *content = std::move(file);
    return true;
  }
  if (file.size() < 16) {
    HARL_LOG(2, "@XX", "decryption failed");
    return false;
  }
  std::uint8_t key[16];
  FileKey(key);
  HarlCCrypt crypt;
  crypt.SetMode(0, 0);
  crypt.SetKey(key, 16);
  int cipherLength = static_cast<int>(file.size() - 16);
  std::string plain(static_cast<size_t>(cipherLength), '\0');
  int plainLength = cipherLength;
  if (!crypt.Decrypt(file.data() + 16, cipherLength, plain.data(), plainLength)) {
    HARL_LOG(2, "@XX", "decryption failed");
    return false;
  }
  plain.resize(static_cast<size_t>(plainLength));
  std::uint8_t digest[16];
  Md5Digest(digest, plain.data(), plain.size());
  if (std::memcmp(digest, file.data(), 16) != 0) {
    HARL_LOG(2, "@XX", "decryption fail:sig error");
    return false;
  }
  *content = std::move(plain);
  return true;
}

bool DeSerializeFromFile(const std::string& path, std::string* content) {
  return DeSerialize(path, content, true);
}

}  // namespace harl
