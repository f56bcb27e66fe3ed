#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "harl/base/HarlCCrypt.h"
#include "harl/base/HarlDataFiles.h"
#include "harl/base/HarlFrameworkSettings.h"
#include "harl/tests/TestSupport.h"
#include "platform/Paths.h"
#include "platform/Settings.h"

namespace harl {
namespace {

namespace fs = std::filesystem;

class DataFilesTest : public testing::HomeFixture {
 protected:
  static std::string ReadRaw(const std::string& path) {
    std::string s;
    platform::Paths::readFile(path, &s);
    return s;
  }
  static void WriteRaw(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
};

TEST_F(DataFilesTest, EncipheredRoundTripAndLayout) {
  testing::LogCapture log;
  for (size_t n : {0u, 1u, 7u, 300u}) {
    std::string content(n, '\0');
    for (size_t i = 0; i < n; ++i) content[i] = static_cast<char>(i * 7 + 3);
    std::string path = GetServerTimeDiffPath();
    ASSERT_TRUE(SerializeToFile(path, content));
    HarlCCrypt c;
    c.SetMode(0, 0);
    EXPECT_EQ(ReadRaw(path).size(), 16u + static_cast<size_t>(c.EncryptedLength(int(n)))) << n;
    std::string back;
    ASSERT_TRUE(DeSerializeFromFile(path, &back)) << n;
    EXPECT_EQ(back, content);
  }
}

TEST_F(DataFilesTest, DamagedFilesFail) {
  testing::LogCapture log;
  std::string path = GetServerTimeDiffPath();
  ASSERT_TRUE(SerializeToFile(path, "-42"));
  std::string good = ReadRaw(path);
  std::string out = "untouched";

  std::string bad = good;
  bad[3] ^= 0x01;  // digest byte
  WriteRaw(path, bad);
  EXPECT_FALSE(DeSerializeFromFile(path, &out));
  EXPECT_TRUE(log.contains("decryption fail:sig error"));

  bad = good;
  bad[20] ^= 0x01;  // ciphertext byte
  WriteRaw(path, bad);
  EXPECT_FALSE(DeSerializeFromFile(path, &out));

  WriteRaw(path, good.substr(0, good.size() - 8));  // cut short
  EXPECT_FALSE(DeSerializeFromFile(path, &out));
  WriteRaw(path, good.substr(0, 10));  // shorter than the digest
  EXPECT_FALSE(DeSerializeFromFile(path, &out));
  EXPECT_EQ(out, "untouched");

  WriteRaw(path, good);
  platform::Settings::set("harl.datafile_key", "00000000-1111-2222-3333-444444444444");
  EXPECT_FALSE(DeSerializeFromFile(path, &out));
  platform::Settings::clearOverrides();
  EXPECT_TRUE(DeSerializeFromFile(path, &out));
  EXPECT_EQ(out, "-42");
}

TEST_F(DataFilesTest, PlainFilesAndMissingOrEmpty) {
  std::string path = GetAuthUinsPath();
  std::string bytes("a,\0b\xff,", 6);
  ASSERT_TRUE(Serialize(path, bytes, false));
  EXPECT_EQ(ReadRaw(path), bytes);
  std::string out;
  ASSERT_TRUE(DeSerialize(path, &out, false));
  EXPECT_EQ(out, bytes);

  WriteRaw(path, "");
  EXPECT_FALSE(DeSerialize(path, &out, false));
  EXPECT_FALSE(DeSerializeFromFile(path, &out));
  fs::remove(path);
  EXPECT_FALSE(DeSerialize(path, &out, false));
  EXPECT_FALSE(DeSerializeFromFile(path, &out));
}

TEST_F(DataFilesTest, DataFolderCandidates) {
  std::string base = home_ + "/base";
  ASSERT_TRUE(platform::Paths::makeDirs(base));
  SetHarlFilePath(base);
  EXPECT_EQ(GetSDKDataPath(), base + "/.SDKDataDir");

  // Regular files in the way: .SDKDataDir, then _0 ... _8; then the base folder itself.
  std::string other = home_ + "/other";
  ASSERT_TRUE(platform::Paths::makeDirs(other));
  SetHarlFilePath(other);
  WriteRaw(other + "/.SDKDataDir", "x");
  EXPECT_EQ(GetSDKDataPath(), other + "/.SDKDataDir_0");
  for (int i = 0; i <= 8; ++i) WriteRaw(other + "/.SDKDataDir_" + std::to_string(i), "x");
  fs::remove_all(other + "/.SDKDataDir_0");
  WriteRaw(other + "/.SDKDataDir_0", "x");
  EXPECT_EQ(GetSDKDataPath(), other);
  EXPECT_FALSE(fs::exists(other + "/.SDKDataDir_9"));
}

TEST_F(DataFilesTest, HostBaseMovesDataFilesButNotSsoConfig) {
  std::string documents = platform::Paths::dataDir();
  EXPECT_EQ(GetAuthUinsPath(), documents + "/.SDKDataDir/.HarlAuthUinsV1.dat");
  EXPECT_EQ(GetSsoConfigPath(), documents + "/sso_config.txt");
  std::string base = home_ + "/host";
  SetHarlFilePath(base);
  EXPECT_EQ(GetAuthUinsPath(), base + "/.SDKDataDir/.HarlAuthUinsV1.dat");
  EXPECT_EQ(GetBackupPath(), base + "/.SDKDataDir/.HarlBackup.dat");
  EXPECT_EQ(GetSsoConfigPath(), documents + "/sso_config.txt");
}

TEST_F(DataFilesTest, NetworkKeysInFileNames) {
  std::string dir = GetSDKDataPath();
  const std::string hex = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(GetHttpServerListPath(hex), dir + "/.HarlSrvlstHttpV8_" + hex + ".dat");
  EXPECT_EQ(GetServerListTablePath("nossid_wifi"), dir + "/.HarlSrvlstTableV5_nossid_wifi.dat");
  EXPECT_EQ(GetConnModePath("nossid_2g3g"), dir + "/.HarlConnModeV1_nossid_2g3g.dat");
  for (const char* bad : {"../../etc/passwd", "", "0123456789ABCDEF0123456789ABCDEF", "x/y"}) {
    EXPECT_EQ(GetHttpServerListPath(bad), "") << bad;
    EXPECT_FALSE(SerializeToFile(GetHttpServerListPath(bad), "x"));
  }
}

TEST_F(DataFilesTest, InterruptedWriteLeavesOldFile) {
  std::string path = GetServerTimeDiffPath();
  ASSERT_TRUE(SerializeToFile(path, "old"));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The file-size limit cuts the write short, as a full disk or a crash would.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    bool ok = SerializeToFile(path, std::string(1 << 20, 'n'));
    _exit(ok ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the cut write reported success";
  std::string out;
  ASSERT_TRUE(DeSerializeFromFile(path, &out));
  EXPECT_EQ(out, "old");
}

}  // namespace
}  // namespace harl
