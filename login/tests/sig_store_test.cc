// The signature tree, its archives, the password-signature record and the key store.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "login/Tessel64_MemUserAppidSig.h"
#include "login/Tessel64_SafeSingleItemWrapper.h"
#include "login/Tessel64_TesselPlatformInfo.h"
#include "login/TesselHelpers.h"
#include "login/tests/GantTestSupport.h"
#include "platform/Keychain.h"
#include "platform/Paths.h"
#include "platform/Settings.h"

namespace gant {
namespace {

using Bytes = std::vector<std::uint8_t>;

Tessel64_MemSig sigOf(std::uint32_t appid, const std::string& name, const std::string& ticket,
                      const std::string& key = "") {
  Tessel64_MemSig s;
  s.dwAppid = appid;
  s.sigName = name;
  s.sig.assign(ticket.begin(), ticket.end());
  s.sigKey.assign(key.begin(), key.end());
  return s;
}

unsigned modeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

class LoginSigStore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { home_ = testing::makeTempHome("login_sig_store"); }
  void TearDown() override { setTesselNowForTesting(std::nullopt); }
  static inline std::filesystem::path home_;
};

TEST_F(LoginSigStore, NamesAreKeptPerAppId) {
  Tessel64_MemUserAppidSig store(1, 1, 1);
  store.setUserUin(42);
  store.setSig(sigOf(10, "D2", "first"));
  store.setSig(sigOf(10, "D2", "second"));
  store.setSig(sigOf(20, "D2", "other app"));
  ASSERT_NE(store.sigByAppid(10, "D2"), nullptr);
  EXPECT_EQ(store.sigByAppid(10, "D2")->sig, Bytes({'s', 'e', 'c', 'o', 'n', 'd'}));
  EXPECT_EQ(
      std::string(store.sigByAppid(20, "D2")->sig.begin(), store.sigByAppid(20, "D2")->sig.end()),
      "other app");
  EXPECT_EQ(store.sigByAppid(10, "TGT"), nullptr);
  EXPECT_EQ(store.sigByAppid(30, "D2"), nullptr);
  store.removeSigByAppid(10);
  EXPECT_EQ(store.sigByAppid(10, "D2"), nullptr);
  EXPECT_NE(store.sigByAppid(20, "D2"), nullptr);
}

TEST_F(LoginSigStore, ExpiryTimesTable) {
  Tessel64_MemAppidSigManager m;
  m.setMemSig(sigOf(7, "D2", "x"));
  setTesselNowForTesting(1000);
  m.setMemPriority(1, 3600, 7);
  struct Case {
    std::uint32_t appExp, expected;
  } cases[] = {{0, 4600}, {600, 1600}, {7200, 4600}, {3600, 4600}, {3599, 4599}};
  for (const Case& c : cases) {
    EXPECT_EQ(m.expireTimeByAppid(7, c.appExp), c.expected) << "application expiry " << c.appExp;
  }
  EXPECT_EQ(m.expireTimeByAppid(8, 0), 0u) << "missing entry";
  EXPECT_EQ(m.sigTimeByAppid(7), 1000u);
  m.setMemPriority(1, 10, 99);  // no entry: nothing happens
  EXPECT_EQ(m.entry(99), nullptr);

  Tessel64_MemUserAppidSig store(1, 1, 1);
  store.setSig(sigOf(7, "D2", "x"));
  store.setPriority(1, 3600, 7);
  setTesselNowForTesting(4599);
  EXPECT_FALSE(store.hasExpireByAppid(7, 0));
  setTesselNowForTesting(4600);
  EXPECT_TRUE(store.hasExpireByAppid(7, 0));
  EXPECT_TRUE(store.hasExpireBySigType(0, 7));
  EXPECT_FALSE(store.hasExpireBySigType(4000, 7));
}

TEST_F(LoginSigStore, TopPriorityTable) {
  struct Entry {
    std::uint32_t appid, priority;
  };
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::uint32_t expected;
  };
  std::vector<Case> cases = {
      {"empty", {}, 0},
      {"smallest wins, earlier of equals", {{10, 5}, {20, 2}, {30, 2}}, 20},
      {"single", {{40, 9}}, 40},
      {"unsigned comparison", {{11, 0xFFFFFFFF}, {12, 1}}, 12},
  };
  for (const Case& c : cases) {
    Tessel64_MemAppidSigManager m;
    for (const Entry& e : c.entries) {
      m.setMemSig(sigOf(e.appid, "TGT", "t"));
      m.setMemPriority(e.priority, 60, e.appid);
    }
    EXPECT_EQ(m.topPriorityAppid(), c.expected) << c.name;
  }
}

TEST_F(LoginSigStore, ArchivesRoundTripAndOptionalKeys) {
  Tessel64_MemUserAppidSig store(1, 1, 1);
  store.setUserUin(4242);
  Tessel64_MemSig d2 = sigOf(5, "D2", "ticket", "0123456789abcdef");
  d2.dwSigTime = 77;
  d2.dwValidTime = 88;
  d2.sigDesc = "D2";
  store.setSig(d2);
  store.setPriority(3, 3600, 5);
  platform::Value archive = store.encodeWithCoder();
  std::string json = archive.toJson();
  platform::Value parsed;
  ASSERT_TRUE(platform::Value::fromJson(json, &parsed));
  Tessel64_MemUserAppidSig back = Tessel64_MemUserAppidSig::initWithCoder(parsed);
  EXPECT_EQ(back.userUin(), 4242u);
  ASSERT_NE(back.sigByAppid(5, "D2"), nullptr);
  EXPECT_EQ(back.sigByAppid(5, "D2")->sigKey, d2.sigKey);
  EXPECT_EQ(back.sigByAppid(5, "D2")->dwSigTime, 77u);
  EXPECT_EQ(back.sigByAppid(5, "D2")->sigDesc, "D2");
  EXPECT_EQ(back.userSigList().entry(5)->dwPriority, 3u);

  platform::Value described = encodeMemSig(d2);
  EXPECT_EQ(*described["sigDesc"].asString(), "D2");
  platform::ValueMap bare = {{"sigName", "A2"}, {"dwAppid", std::int64_t{9}}};
  Tessel64_MemSig old = decodeMemSig(bare);
  EXPECT_EQ(old.dwSigTime, 0u);
  EXPECT_EQ(old.sigDesc, "");
  EXPECT_EQ(old.dwAppid, 9u);
  platform::Value noTicket = encodeMemSig(sigOf(1, "X", ""));
  EXPECT_EQ(noTicket.asMap()->count("sig"), 0u) << "only set fields are written";
  EXPECT_EQ(memSigDescription(d2),
            "Tessel64_MemSig Appid=5, D2(D2), siglen=6, sigKeylen=16, time=77, valid=88");
}

TEST_F(LoginSigStore, PasswordSignatureRecordTable) {
  Tessel64_MemUserAppidSig owner(1, 1, 1), other(1, 1, 1);
  owner.setUserUin(42);
  other.setUserUin(43);
  Bytes key(16, 0x5A);
  Tessel64_MemSig sig = sigOf(1400, "PWD", "ticket-bytes", "sigkey");
  Bytes packed;
  ASSERT_TRUE(owner.encodeUserPwdSig(sig, &key, &packed));

  Tessel64_MemSig out;
  EXPECT_EQ(owner.decodeUserPwdSigData(packed, 0, &key, &out), 0);
  EXPECT_EQ(out.dwAppid, 1400u);
  EXPECT_EQ(out.sigName, "PWD");
  EXPECT_EQ(out.sigKey, sig.sigKey);
  EXPECT_EQ(out.sig, sig.sig);

  Tessel64_MemSig wrong;
  EXPECT_EQ(other.decodeUserPwdSigData(packed, 0, &key, &wrong), -1) << "account mismatch";

  // A record cut inside the ticket: the fields before stay read.
  Bytes record = {0, 0, 0, 0, 0, 0, 0, 42, 0, 0, 5, 0x78, 0, 1, 'N', 0, 1, 'K', 0, 9, 'x'};
  Bytes cut;
  ASSERT_TRUE(tea_encrypt(record, key.data(), &cut));
  Tessel64_MemSig partial;
  EXPECT_EQ(owner.decodeUserPwdSigData(cut, 0, &key, &partial), -1);
  EXPECT_EQ(partial.sigName, "N");
  EXPECT_EQ(partial.sigKey, Bytes{'K'});

  Bytes garbage(24, 1);
  Tessel64_MemSig none;
  EXPECT_EQ(owner.decodeUserPwdSigData(garbage, 0, &key, &none), -1);

  // A short key packs under the default key ("login.default_key"), which unpacking also tries.
  Bytes shortKey(8, 1);
  Bytes underDefault;
  ASSERT_TRUE(owner.encodeUserPwdSig(sig, &shortKey, &underDefault));
  Bytes plain;
  auto def = tesselDefaultKey();
  ASSERT_TRUE(tea_decrypt(underDefault, def.data(), &plain));
  Tessel64_MemSig viaDefault;
  EXPECT_EQ(owner.decodeUserPwdSigData(underDefault, 0, nullptr, &viaDefault), 0);

  // A ciphertext past the 10,240-byte area is refused.
  Tessel64_MemSig huge = sigOf(1, "BIG", std::string(10240, 'x'));
  Bytes tooBig;
  EXPECT_FALSE(owner.encodeUserPwdSig(huge, &key, &tooBig));
  EXPECT_TRUE(tooBig.empty());
}

TEST_F(LoginSigStore, KeyStoreFileModeChangesAndMove) {
  platform::Keychain keychain((home_ / "kc.json").string());
  std::string docs = platform::Paths::join(platform::Paths::dataDir(), "Ksid");
  ASSERT_TRUE(platform::Paths::writeFileAtomically(
      docs, platform::Value(platform::ValueMap{{"acct", platform::Bytes(16, 7)}}).toJson(), 0644));

  auto store = Tessel64_SafeSingleItemWrapper::initSafeWithIdentifier("Ksid", "", &keychain);
  std::string path = store->filePath();
  EXPECT_EQ(path,
            platform::Paths::join(
                platform::Paths::join(platform::Paths::dataDir(), "Tessel64_TesselConf"), "Ksid"));
  EXPECT_FALSE(std::filesystem::exists(docs)) << "moved out of the documents folder";
  EXPECT_EQ(store->fileStoreForKey("acct"), Bytes(16, 7));
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(std::filesystem::path(path).parent_path().string()), 0700u);

  // Written only on change.
  int writes = store->fileWritesForTesting();
  EXPECT_TRUE(store->setFileStoreObject(Bytes(16, 7), "acct"));
  EXPECT_EQ(store->fileWritesForTesting(), writes);
  EXPECT_TRUE(store->setFileStoreObject(Bytes{1, 2, 3}, "v_Data"));
  EXPECT_EQ(store->fileWritesForTesting(), writes + 1);
  EXPECT_EQ(modeOf(path), 0600u);

  // A second open reads the file; the documents copy does not come back.
  auto again = Tessel64_SafeSingleItemWrapper::initSafeWithIdentifier("Ksid", "", &keychain);
  EXPECT_EQ(again->fileStoreForKey("v_Data"), (Bytes{1, 2, 3}));
  EXPECT_EQ(again->fileStoreForKey("none"), std::nullopt);

  // The keychain item and the reset.
  EXPECT_TRUE(again->setKeyChainStoreObject(Bytes(16, 9), "acct"));
  EXPECT_EQ(again->keyChainStoreForKey("acct"), Bytes(16, 9));
  again->resetSafeKeychainItem();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(again->keyChainStoreForKey("acct"), std::nullopt);
  EXPECT_EQ(again->fileStoreForKey("v_Data"), (Bytes{1, 2, 3})) << "memory keeps its entries";
}

}  // namespace
}  // namespace gant
