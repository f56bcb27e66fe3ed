// The platform information in a temporary LANTREL_HOME with an injected probe and key store.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "login/Tessel64_TesselPlatformInfo.h"
#include "login/TesselHelpers.h"
#include "platform/Keychain.h"
#include "platform/Paths.h"

namespace gant {
namespace {

namespace fs = std::filesystem;
using platform::Value;
using platform::ValueMap;

class FakeProbe : public PlatformProbe {
 public:
  std::optional<std::string> mac;
  bool wireless = false;
  std::optional<std::string> macAddress() override { return mac; }
  std::string deviceModel() override { return "TestBook1,1"; }
  std::string osVersion() override { return "12.4.0"; }
  std::string hostName() override { return "testhost"; }
  bool wirelessUp() override { return wireless; }
};

// A key store in the temporary folder: the file part as a JSON map, the keychain part in memory
// shared by every store the test makes (it outlives restarts like a real keychain).
class TempKeyStore : public TesselKeyStore {
 public:
  TempKeyStore(std::string path, std::map<std::string, Bytes>* chain)
      : path_(std::move(path)), chain_(chain) {
    std::string text;
    Value v;
    if (platform::Paths::readFile(path_, &text) && Value::fromJson(text, &v) && v.asMap()) {
      file_ = *v.asMap();
    }
  }
  std::optional<Bytes> fileStoreForKey(const std::string& key) const override {
    auto it = file_.find(key);
    if (it == file_.end() || !it->second.asBytes()) return std::nullopt;
    return *it->second.asBytes();
  }
  std::optional<Bytes> keyChainStoreForKey(const std::string& key) const override {
    auto it = chain_->find(key);
    if (it == chain_->end()) return std::nullopt;
    return it->second;
  }
  bool setFileStoreObject(const Bytes& value, const std::string& key) override {
    file_[key] = Value(value);
    return platform::Paths::writeFileAtomically(path_, Value(file_).toJson(), 0600);
  }
  void resetSafeKeychainItem() override {
    ::unlink(path_.c_str());
    chain_->clear();
  }

 private:
  std::string path_;
  std::map<std::string, Bytes>* chain_;
  ValueMap file_;
};

Bytes toBytes(const std::array<std::uint8_t, 16>& a) { return Bytes(a.begin(), a.end()); }

const char kMac[] = "0A1B2C3D4E5F";

class LoginPlatformInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() /
            ("login_platform_info_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
    ::setenv("LANTREL_HOME", home_.c_str(), 1);
    keychain_ = std::make_unique<platform::Keychain>((home_ / "keychain.json").string());
    setTesselKeyStoreFactory([this](const std::string& id) {
      return std::make_unique<TempKeyStore>(dataSafeFilePathWithName(id), &chain_);
    });
  }
  void TearDown() override {
    setTesselKeyStoreFactory(nullptr);
    fs::remove_all(home_);
  }

  // One start of the program.
  std::unique_ptr<Tessel64_TesselPlatformInfo> start(std::optional<std::string> mac = kMac) {
    auto probe = std::make_shared<FakeProbe>();
    probe->mac = mac;
    Tessel64_TesselPlatformInfo::Options options;
    options.probe = probe;
    options.keychain = keychain_.get();
    auto info = std::make_unique<Tessel64_TesselPlatformInfo>(options);
    info->tesselPlatformDataInit();
    return info;
  }

  ValueMap configFile(const Tessel64_TesselPlatformInfo& info) {
    std::string text;
    Value v;
    EXPECT_TRUE(platform::Paths::readFile(info.filePath(), &text));
    EXPECT_TRUE(Value::fromJson(text, &v));
    return v.asMap() ? *v.asMap() : ValueMap();
  }

  fs::path home_;
  std::unique_ptr<platform::Keychain> keychain_;
  std::map<std::string, Bytes> chain_;
};

std::array<std::uint8_t, 16> md5Of(const std::string& s) {
  std::array<std::uint8_t, 16> d;
  md5_digest(d.data(), reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  return d;
}

TEST_F(LoginPlatformInfo, FirstAndSecondStart) {
  struct Row {
    const char* what;
    std::optional<std::string> firstMac, secondMac;
    std::uint8_t firstSrc, secondDiff;
  } rows[] = {
      {"with a MAC both times", kMac, kMac, 17, 0},
      {"MAC gone at the second start", kMac, std::nullopt, 17, 1},
      {"no MAC at all", std::nullopt, std::nullopt, 20, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    fs::remove_all(home_ / "data");
    auto first = start(r.firstMac);
    EXPECT_EQ(first->cIsNew(), 1);
    EXPECT_EQ(first->cIsDiff(), 1);
    EXPECT_EQ(first->cGUIDSrc(), r.firstSrc);
    EXPECT_EQ(first->cIsGetGuid(), r.firstMac ? 1 : 0);
    EXPECT_EQ(first->cReadFailFlag(), 0);
    if (r.firstMac) { EXPECT_EQ(first->guid(), md5Of(*r.firstMac)); }
    ValueMap stored = configFile(*first);
    ASSERT_EQ(stored.size(), 1u);
    ASSERT_NE(stored["GUID"].asBytes(), nullptr);
    EXPECT_EQ(*stored["GUID"].asBytes(), toBytes(first->guid()));
    EXPECT_EQ(first->guidForReport().size(), 24u);

    auto second = start(r.secondMac);
    EXPECT_EQ(second->cIsNew(), 0);
    EXPECT_EQ(second->cIsDiff(), r.secondDiff);
    EXPECT_EQ(second->cGUIDSrc(), 1);
    EXPECT_EQ(second->guid(), first->guid());
    EXPECT_EQ(second->cReadFailFlag(), 0);
  }
}

TEST_F(LoginPlatformInfo, LaterStoreWithoutValidGuid) {
  struct Row {
    const char* what;
    Value guid;  // null: no entry
  } rows[] = {{"no GUID entry", Value()}, {"a GUID of 15 bytes", Value(Bytes(15, 0x42))}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    fs::remove_all(home_ / "data");
    {
      auto info = start();
      ASSERT_TRUE(info->setNameToConfig("alice", 1001));
      ValueMap m = configFile(*info);
      if (r.guid.isNull()) {
        m.erase("GUID");
      } else {
        m["GUID"] = r.guid;
      }
      ASSERT_TRUE(platform::Paths::writeFileAtomically(info->filePath(), Value(m).toJson()));
    }
    auto info = start();
    EXPECT_EQ(info->cIsNew(), 0);
    EXPECT_EQ(info->cReadFailFlag() & 0x01, 0x01);
    EXPECT_EQ(info->cGUIDSrc(), 17);
    EXPECT_EQ(info->guid(), md5Of(kMac));
    ValueMap m = configFile(*info);
    EXPECT_EQ(*m["GUID"].asBytes(), toBytes(info->guid()));
    EXPECT_EQ(*m["TesselUserName"]["alice"].asString(), "1001");
  }
}

TEST_F(LoginPlatformInfo, UnreadableStoreCountsAsNew) {
  fs::create_directories(home_ / "data" / "Tessel64_TesselConf");
  std::ofstream(home_ / "data" / "Tessel64_TesselConf" / "tessel_config_file") << "{not json";
  auto info = start();
  EXPECT_EQ(info->cIsNew(), 1);
  EXPECT_EQ(info->cReadFailFlag(), 0);
  EXPECT_EQ(configFile(*info).size(), 1u);
}

TEST_F(LoginPlatformInfo, SignatureFileSurvivesRestartUnderOwnKey) {
  ValueMap dict;
  dict["1001"] = Value(ValueMap{{"sig", Value(Bytes{1, 2, 3})}, {"name", Value("alice")}});
  Bytes tgtgt;
  {
    auto info = start();
    tgtgt = info->tgtgtKeyFromKeyChain();
    // With no key-store entries the SDK makes its own key, not one derived from the GUID.
    ASSERT_EQ(tgtgt.size(), 16u);
    EXPECT_NE(tgtgt, toBytes(info->guid()));
    auto def = tesselDefaultKey();
    EXPECT_NE(tgtgt, Bytes(def.begin(), def.end()));
    info->setSigDictionary(dict);
    ASSERT_TRUE(info->writeSigDataTofile());
    std::string raw;
    ASSERT_TRUE(platform::Paths::readFile(info->sigFilePath(), &raw));
    EXPECT_EQ(raw.find("alice"), std::string::npos);
  }
  auto info = start();
  EXPECT_EQ(info->tgtgtKeyFromKeyChain(), tgtgt);
  EXPECT_EQ(info->sigDictionary(), dict);
  EXPECT_EQ(info->cReadFailFlag(), 0);

  // With the file copy gone the keychain copy still opens it (and is copied back).
  fs::remove(home_ / "data" / "Tessel64_TesselConf" / "Ksid");
  chain_[TesselKeyStore::kAccountKey] = tgtgt;
  auto again = start();
  EXPECT_EQ(again->sigDictionary(), dict);
  EXPECT_EQ(again->tgtgtKeyFromKeyChain(), tgtgt);
}

TEST_F(LoginPlatformInfo, SignatureFileThatNoKeyOpensIsRefused) {
  std::string path;
  {
    auto info = start();
    path = info->sigFilePath();
  }
  ValueMap planted;
  planted["666"] = Value(ValueMap{{"sig", Value("planted")}});
  ASSERT_TRUE(platform::Paths::writeFileAtomically(path, Value(planted).toJson()));
  auto info = start();
  EXPECT_TRUE(info->sigDictionary().empty());
  EXPECT_EQ(info->cReadFailFlag() & 0x0C, 0x0C);

  // One written under the default key is read (the last key tried).
  auto def = tesselDefaultKey();
  std::string json = Value(planted).toJson();
  Bytes cipher;
  ASSERT_TRUE(tea_encrypt(Bytes(json.begin(), json.end()), def.data(), &cipher));
  ASSERT_TRUE(
      platform::Paths::writeFileAtomically(path, std::string(cipher.begin(), cipher.end())));
  auto later = start();
  EXPECT_EQ(later->sigDictionary(), planted);
  EXPECT_EQ(later->cReadFailFlag() & 0x0C, 0x04);
}

TEST_F(LoginPlatformInfo, FilesArePrivateAndFailedWritesAreReported) {
  auto info = start();
  ASSERT_TRUE(info->setSavePwdSigToConfig(Bytes{9, 9}, Bytes{8}, 42));
  ASSERT_TRUE(info->setLastLoginUserAccount("alice"));
  ASSERT_TRUE(info->writeSigDataTofile());
  struct stat st;
  ASSERT_EQ(::stat((home_ / "data" / "Tessel64_TesselConf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700);
  for (const std::string& p : {info->filePath(), info->sigFilePath(), info->loginFilePath()}) {
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & 0777, 0600) << p;
  }
  // The saved-password signature never sits in the plain store.
  std::string text;
  ASSERT_TRUE(platform::Paths::readFile(info->filePath(), &text));
  EXPECT_EQ(text.find("TesselUserPwdSig"), std::string::npos);
  EXPECT_EQ(info->pwdSigUser(42), Bytes({9, 9}));
  EXPECT_EQ(info->noPicSigUser(42), Bytes({8}));
  ASSERT_TRUE(info->setSavePwdSigToConfig(Bytes{7}, std::nullopt, 42));
  EXPECT_FALSE(info->noPicSigUser(42));
  ASSERT_TRUE(info->clearPwdSigUser(42));
  EXPECT_FALSE(info->pwdSigUser(42));

  // A store path the writer cannot replace (a folder in its place; tests may run as root).
  fs::remove(info->filePath());
  fs::create_directories(fs::path(info->filePath()) / "blocker");
  EXPECT_FALSE(info->setConfigObject(Value("x"), "k"));
  EXPECT_FALSE(info->setNameToConfig("bob", 7));
  EXPECT_FALSE(info->resetLastLoginInfo());
}

TEST_F(LoginPlatformInfo, FailedSignatureSaveRollsBack) {
  // A keychain whose file cannot be created: every write fails.
  std::ofstream(home_ / "plainfile") << "x";
  platform::Keychain broken((home_ / "plainfile" / "keychain.json").string());
  auto probe = std::make_shared<FakeProbe>();
  Tessel64_TesselPlatformInfo::Options options;
  options.probe = probe;
  options.keychain = &broken;
  Tessel64_TesselPlatformInfo info(options);
  info.tesselPlatformDataInit();
  EXPECT_FALSE(info.setSavePwdSigToConfig(Bytes{1}, Bytes{2}, 5));
  EXPECT_FALSE(info.pwdSigUser(5));
}

TEST_F(LoginPlatformInfo, OtherEdgeCases) {
  auto info = start();
  EXPECT_EQ(Tessel64_TesselPlatformInfo::PhoneNoConvert("86-12345"), "12345");
  EXPECT_EQ(Tessel64_TesselPlatformInfo::PhoneNoConvert("852-678"), "00852678");
  EXPECT_EQ(Tessel64_TesselPlatformInfo::PhoneNoConvert("5550100"), "5550100");
  EXPECT_FALSE(Tessel64_TesselPlatformInfo::PhoneNoConvert(std::string(50, '1')));
  EXPECT_EQ(Tessel64_TesselPlatformInfo::lastThirtyTwo(std::string(8, 'a') + std::string(32, 'b')),
            std::string(32, 'b'));
  EXPECT_FALSE(Tessel64_TesselPlatformInfo::appBundleShortVersionString().empty());

  ASSERT_TRUE(info->setLastLoginUserAccount("alice"));
  ASSERT_TRUE(info->setLastLoginUserAccount("bob"));
  EXPECT_EQ(info->lastLoginUserAccount(), "bob");
  EXPECT_EQ(info->loginUserList(), (std::vector<std::string>{"alice", "bob"}));
  EXPECT_EQ(start()->loginUserList(), (std::vector<std::string>{"alice", "bob"}));

  const std::uint8_t k1[16] = {1}, k2[16] = {2}, pub1[3] = {3, 4, 5}, pub2[2] = {6, 7};
  EXPECT_EQ(info->dwEcdhSvrEnable(), 0u);
  info->setECDHShareKey(k1, nullptr, 0);
  EXPECT_TRUE(info->ecdhShareKey().empty());
  info->setECDHShareKey(k1, pub1, 3);
  info->setECDHShareKey(k2, pub2, 2);
  EXPECT_EQ(info->ecdhShareKey(), Bytes(k1, k1 + 16));
  EXPECT_EQ(info->ecdhCliPubKey(), Bytes(pub1, pub1 + 3));
  EXPECT_EQ(info->dwEcdhSvrEnable(), 1u);
  info->disableECDH();
  EXPECT_EQ(info->dwEcdhSvrEnable(), 0u);

  EXPECT_FALSE(info->closeLowIOSDevLog("iPhone3,1"));
  EXPECT_EQ(info->cReadFailFlag() & 0x10, 0);
  EXPECT_TRUE(info->closeLowIOSDevLog("iPod4,1"));
  EXPECT_EQ(info->cReadFailFlag() & 0x10, 0x10);

  EXPECT_TRUE(info->getNoPwdFlagForUser("alice"));
  EXPECT_FALSE(info->setNoPwdFlagToConfig(0, "alice"));  // no uin known for the account
  ASSERT_TRUE(info->setNameToConfig("alice", 1001));
  ASSERT_TRUE(info->setNoPwdFlagToConfig(0, "alice"));
  EXPECT_FALSE(info->getNoPwdFlagForUser("alice"));
  ASSERT_TRUE(info->setSigVailidateTime(3600, 0x40));
  EXPECT_EQ(info->sigVailidateBySigType(0x40), 3600u);
  EXPECT_EQ(info->sigVailidateBySigType(0x80), 0u);
  EXPECT_EQ(info->lastLoginSdkVer(), "");
  ASSERT_TRUE(info->resetLastLoginInfo());
  EXPECT_EQ(info->lastLoginSdkVer(), "5.0.0.2112");
  EXPECT_GT(info->lastLoginTime(), 0);

  EXPECT_FALSE(info->ksidForUser("alice"));
  ASSERT_TRUE(info->setKsidToKeyChain(Bytes{5, 5}));
  EXPECT_EQ(info->ksidForUser("alice"), Bytes({5, 5}));
  ASSERT_TRUE(info->setKsidToConfig(Bytes{6}, "alice"));
  EXPECT_EQ(info->ksidForUser("alice"), Bytes({6}));
  EXPECT_EQ(info->lang(), 2052);
  EXPECT_EQ(info->timeout(), 10);
  EXPECT_EQ(info->osName(), "Mac OS X");
  EXPECT_EQ(info->devType(), "TestBook1,1");
  EXPECT_EQ(info->netState(), 1);
}

TEST_F(LoginPlatformInfo, WithoutKeyStoreTheDefaultKeyServes) {
  setTesselKeyStoreFactory(nullptr);
  auto info = start();
  auto def = tesselDefaultKey();
  EXPECT_EQ(info->tgtgtKeyFromKeyChain(), Bytes(def.begin(), def.end()));
  EXPECT_FALSE(info->ksidFromKeyChain());
}

}  // namespace
}  // namespace gant
