#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <string>

#include "harl/base/HarlDataFiles.h"
#include "harl/base/HarlIdentity.h"
#include "harl/base/KeychainOp.h"
#include "harl/tests/TestSupport.h"

namespace harl {
namespace {

// The stored identifier is computed once per process, so every computation runs in a forked
// child that starts fresh; this test process never computes it itself.
std::string InChild(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return "<pipe>";
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    std::string out = body();
    ssize_t ignored = write(fds[1], out.data(), out.size());
    (void)ignored;
    close(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<child failed>";
  return out;
}

bool IsUpperUuid(const std::string& s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (s[i] != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(s[i])) ||
               std::islower(static_cast<unsigned char>(s[i]))) {
      return false;
    }
  }
  return s[14] == '4';
}

class IdentityTest : public testing::HomeFixture {
 protected:
  std::string Written() {
    return KeychainOp::getPasswordItemForUserName(kImeiWrittenItem).value_or("<none>");
  }
  std::string Backup() {
    std::string s;
    return DeSerialize(GetBackupPath(), &s, false) ? s : "<none>";
  }
};

TEST(DeviceIdentifierTest, IdentifierPart) {
  EXPECT_EQ(DeviceIdentifier::IdentifierPart("id||rest"), "id");
  EXPECT_EQ(DeviceIdentifier::IdentifierPart("whole"), "whole");
  EXPECT_EQ(DeviceIdentifier::IdentifierPart(""), "");
  EXPECT_EQ(DeviceIdentifier::IdentifierPart("||x"), "");
}

TEST_F(IdentityTest, NewIdentifierIsPersistedAndFoundAgain) {
  std::string id = InChild([] { return GetIMEI(); });
  EXPECT_TRUE(IsUpperUuid(id)) << id;
  EXPECT_EQ(Backup(), id);
  EXPECT_EQ(Written(), id);

  // Another process finds the same identifier, also after the backup file is gone.
  EXPECT_EQ(InChild([] { return GetIMEI(); }), id);
  std::filesystem::remove(GetBackupPath());
  EXPECT_EQ(InChild([] { return GetIMEI(); }), id);
  EXPECT_EQ(Backup(), id);  // rewritten from the keychain
}

TEST_F(IdentityTest, OlderItemIsReadWithItsSuffixCut) {
  ASSERT_TRUE(KeychainOp::addPasswordItem("OLD-ID||extra", kImeiOlderItem));
  EXPECT_EQ(InChild([] { return GetIMEI(); }), "OLD-ID");
  EXPECT_EQ(Written(), "OLD-ID");
  EXPECT_EQ(Backup(), "OLD-ID");
}

TEST_F(IdentityTest, WrittenItemWinsOverOlderOne) {
  ASSERT_TRUE(KeychainOp::addPasswordItem("OLD-ID", kImeiOlderItem));
  ASSERT_TRUE(KeychainOp::addPasswordItem("NEW-ID||x", kImeiWrittenItem));
  EXPECT_EQ(InChild([] { return GetIMEI(); }), "NEW-ID");
  EXPECT_EQ(Written(), "NEW-ID||x");  // same identifier: left as it was
}

TEST_F(IdentityTest, BackupOnlyWritesKeychainButNotBackup) {
  ASSERT_TRUE(Serialize(GetBackupPath(), "FILE-ID", false));
  auto before = std::filesystem::last_write_time(GetBackupPath());
  EXPECT_EQ(InChild([] { return GetIMEI(); }), "FILE-ID");
  EXPECT_EQ(Written(), "FILE-ID");
  EXPECT_EQ(std::filesystem::last_write_time(GetBackupPath()), before);
}

// Log lines tell the identifier's length and a short hash, never the identifier, on every road
// (keychain, backup file, new identifier).
TEST_F(IdentityTest, LogLinesNeverShowTheIdentifier) {
  auto logged = [] {
    testing::LogCapture logs;
    std::string id = GetIMEI();
    std::string out = id;
    out += logs.contains(id) ? "|shown" : "|hidden";
    out += logs.contains("set str to keyChain:len=" + std::to_string(id.size()) + " sha256:")
               ? "|masked"
               : "|no line";
    return out;
  };
  ASSERT_TRUE(KeychainOp::addPasswordItem("KEY-ID-0042||x", kImeiOlderItem));
  EXPECT_EQ(InChild(logged), "KEY-ID-0042|hidden|masked");

  ASSERT_TRUE(KeychainOp::deletePasswordItemWithUserName(kImeiWrittenItem));
  ASSERT_TRUE(KeychainOp::deletePasswordItemWithUserName(kImeiOlderItem));
  ASSERT_TRUE(Serialize(GetBackupPath(), "FILE-ID-0042", false));
  EXPECT_EQ(InChild(logged), "FILE-ID-0042|hidden|masked");

  ASSERT_TRUE(KeychainOp::deletePasswordItemWithUserName(kImeiWrittenItem));
  std::filesystem::remove(GetBackupPath());
  std::string fresh = InChild(logged);
  EXPECT_TRUE(fresh.ends_with("|hidden|masked")) << fresh;
}

TEST_F(IdentityTest, ExternalIdentifierAndImsi) {
  std::string out = InChild([] {
    SetExternalIMEI("EXT");
    std::string a = GetIMEI();
    SetExternalIMEI("");
    std::string b = GetIMEI();
    return a + "|" + b + "|" + GetIMSI();
  });
  std::string stored = Written();
  EXPECT_EQ(out, "EXT|" + stored + "|00000");
}

TEST(HostInfoTest, BundleValuesFromBuild) {
  EXPECT_STREQ(GetHostBundleId(), "com.lantrel.desktop");
  EXPECT_GT(std::string(GetHostAppVersion()).size(), 0u);
  EXPECT_EQ(GetHostAppVersion(), GetHostAppVersion());
}

}  // namespace
}  // namespace harl
