#pragma once
// The framework's data folder and its files.
//
// Data folder: <base>/.SDKDataDir, where <base> is the framework file path when the host set
// one (SetHarlFilePath), else the documents folder (platform::Paths::dataDir()). When the
// candidate cannot be made a folder the next ones are .SDKDataDir_0 ... .SDKDataDir_8; after
// those the base folder itself is used.
//
// Two file forms. Plain: the content bytes. Enciphered:
//   offset  size  field
//   0       16    MD5 of the plain content
//   16      n     HarlCCrypt (modes 0, 0) of the content under the data-file key (the first 16
//                 bytes of the setting "harl.datafile_key")
// Writes go through a temporary file and a rename, so a reader sees the old or the new file.
//
// Thread safety: any thread; no state of its own.

#include <string>

namespace harl {

std::string GetSDKDataPath();

// Per-network files; `networkKey` is a network's name string (32 lower-case hex digits,
// "nossid_wifi" or "nossid_2g3g"); any other key gives "" (and every read or write of "" fails).
std::string GetServerListTablePath(const std::string& networkKey);  // .HarlSrvlstTableV5_<k>.dat
std::string GetConnModePath(const std::string& networkKey);         // .HarlConnModeV1_<k>.dat
std::string GetHttpServerListPath(const std::string& networkKey);   // .HarlSrvlstHttpV8_<k>.dat
std::string GetServerTimeDiffPath();    // .HarlServerTimeDiffV2.dat (enciphered)
std::string GetAuthUinsPath();          // .HarlAuthUinsV1.dat (plain)
std::string GetConnReportPath();        // .connreport (plain)
std::string GetWifiListPath();          // .HarlSSIDLst.plist
std::string GetDecPackReportPath();     // .HarlDecPackReport.plist
std::string GetNetTestWhiteListPath();  // .HarlNetTestWhileList.dat
std::string GetQuickHttpIpPath();       // .qrhttpip.dat
std::string GetBackupPath();            // .HarlBackup.dat (device identifier backup)
// "sso_config.txt" in the documents folder, whatever base folder the host set.
std::string GetSsoConfigPath();

bool Serialize(const std::string& path, const std::string& content, bool encipher);
bool SerializeToFile(const std::string& path, const std::string& content);
bool DeSerialize(const std::string& path, std::string* content, bool decipher);
bool DeSerializeFromFile(const std::string& path, std::string* content);

}  // namespace harl
