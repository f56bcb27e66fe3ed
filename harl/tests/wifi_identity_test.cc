// The Wi-Fi identity manager: name strings, SSID reads, the Wi-Fi list file and the removal of
// per-network statistics.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "harl/base/HarlDataFiles.h"
#include "harl/net/SSIDMgr.h"
#include "harl/net/WifiInfoProvider.h"
#include "harl/tests/TestSupport.h"
#include "platform/Paths.h"

namespace harl {
namespace {

// Reports the same fixed identity on each read. Two empty strings, the defaults of Make, stand for
// having no Wi-Fi.
class FakeWifi : public WifiInfoProvider {
 public:
  FakeWifi(std::string ssid, std::string bssid)
      : ssid_(std::move(ssid)), bssid_(std::move(bssid)) {}
  void CurrentWifi(std::string* ssid, std::string* bssid) override {
    *ssid = ssid_;
    *bssid = bssid_;
  }

 private:
  std::string ssid_, bssid_;
};

bool WifiFileExists(const std::string& path) {
  struct stat st;
  // An empty path counts as absent, so a path helper that yields none reads as "no file".
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// Returns void because the ASSERT macros need it. A failed ASSERT leaves only this helper, not the
// test that called it.
void Touch(const std::string& path) {
  ASSERT_FALSE(path.empty());
  ASSERT_TRUE(platform::Paths::writeFileAtomically(path, "x"));
}

class WifiIdentityTest : public testing::HomeFixture {
 protected:
  std::unique_ptr<SSIDMgr> Make(std::string ssid = "", std::string bssid = "") {
    return std::make_unique<SSIDMgr>(std::make_unique<FakeWifi>(ssid, bssid));
  }
  // Statistics and mode files of a network.
  void TouchNetwork(const std::string& name) {
    // The HTTP server list is left out on purpose: tests create it separately to show that removal
    // spares it.
    Touch(GetServerListTablePath(name));
    Touch(GetConnModePath(name));
  }
  bool HasNetworkFiles(const std::string& name) {
    // Either file is enough for true, so EXPECT_FALSE on this proves both are gone, while
    // EXPECT_TRUE proves only that one is left.
    return WifiFileExists(GetServerListTablePath(name)) || WifiFileExists(GetConnModePath(name));
  }
};

// A name needs 33 bytes, 32 hex digits and the terminator. The size is checked against that full
// length even for the short fixed names: "nossid_wifi" would fit in 12 bytes, yet a buffer of 32
// stays untouched. The Wi-Fi flag matters only when the identity is empty or null.
TEST_F(WifiIdentityTest, NameStringTable) {
  struct Row {
    const char* identity;
    bool isWifi;
    size_t bufSize;
    const char* expected;  // nullptr: nothing written
  } rows[] = {
      {"00000", false, 33, "dcddb75469b4b4875094e14561e573d8"},
      {"00000", true, 33, "dcddb75469b4b4875094e14561e573d8"},
      {"", true, 33, "nossid_wifi"},
      {"", false, 33, "nossid_2g3g"},
      {nullptr, true, 33, "nossid_wifi"},
      {"00000", false, 32, nullptr},
      {"", true, 32, nullptr},
      {"00000", false, 64, "dcddb75469b4b4875094e14561e573d8"},
  };
  auto mgr = Make();
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.identity ? row.identity : "(null)") + " size " +
                 std::to_string(row.bufSize));
    char buf[64];
    // The filler tells "nothing written" apart from an empty string, which would put a zero in
    // buf[0].
    std::memset(buf, '#', sizeof(buf));
    mgr->getNameStringOfBSSID(row.identity, row.isWifi, buf, row.bufSize);
    if (row.expected) {
      EXPECT_STREQ(buf, row.expected);
    } else {
      EXPECT_EQ(buf[0], '#');
    }
  }
  // The 10 bytes hold a zero after "00000". The name is built from the part before it, so the
  // result equals that of plain "00000".
  EXPECT_EQ(SSIDMgr::NameStringOf(std::string("00000\0tail", 10), false),
            "dcddb75469b4b4875094e14561e573d8");
}

// One byte of the buffer goes to the terminator, so 64 bytes hold at most 63 characters: 63 fits
// whole, while 64 and 200 are both cut to 63.
TEST_F(WifiIdentityTest, SsidIsCutToBuffer) {
  struct Row {
    size_t ssidLength;
    size_t expected;
  } rows[] = {{10, 10}, {63, 63}, {64, 63}, {200, 63}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.ssidLength);
    std::string ssid(row.ssidLength, 's');
    auto mgr = Make(ssid, "aa:bb:cc:dd:ee:ff");
    char s[64], b[64];
    std::memset(s, '#', sizeof(s));
    mgr->getSSID(s, sizeof(s), b, sizeof(b));
    EXPECT_EQ(std::strlen(s), row.expected);
    EXPECT_STREQ(b, "aa:bb:cc:dd:ee:ff");
  }
  // The text form, as the packet module reads it.
  auto mgr = Make(std::string(70, 's'), "aa:bb:cc:dd:ee:ff");
  std::string ssid, bssid;
  // Called through the interface and without a size, the text form still cuts at 63, the same as a
  // 64-byte buffer.
  static_cast<ISSIDMgr&>(*mgr).getSSID(&ssid, &bssid);
  EXPECT_EQ(ssid.size(), 63u);
  EXPECT_EQ(bssid, "aa:bb:cc:dd:ee:ff");
  // The limit counts the terminator as well, so 5 leaves four characters.
  mgr->getSSID(&ssid, &bssid, 5);
  EXPECT_EQ(ssid, "ssss");
  // No Wi-Fi: both buffers empty; a null BSSID buffer is allowed.
  auto none = Make();
  // The old text shows that the buffers are really cleared and not just left alone.
  char s[64] = "old", b[64] = "old";
  none->getSSID(s, sizeof(s), b, sizeof(b));
  EXPECT_STREQ(s, "");
  EXPECT_STREQ(b, "");
  none->getSSID(s, sizeof(s), nullptr, 0);
}

TEST_F(WifiIdentityTest, SameNameStringKeepsFirstSsidAndPersists) {
  // The length is given because the name contains a zero byte; the quote and the non-UTF-8 byte
  // test the escaping in the list file.
  std::string odd("caf\xc3\xa9\x00\xff|\"x", 10);  // any bytes round-trip
  {
    // The block ends this manager's life, so the next one can know the names only from the file.
    auto mgr = Make();
    mgr->saveSSID(odd, "nossid_wifi");
    mgr->saveSSID("second", "nossid_wifi");
    mgr->saveSSID("other", "dcddb75469b4b4875094e14561e573d8");
    EXPECT_EQ(mgr->SsidOfForTesting("nossid_wifi"), odd);
  }
  auto reread = Make();
  // An entry loaded from the file counts as taken just like one saved in memory, so "third" is
  // ignored.
  reread->saveSSID("third", "nossid_wifi");
  EXPECT_EQ(reread->SsidOfForTesting("nossid_wifi"), odd);
  auto names = reread->getAllSSIDNameStrings();
  ASSERT_TRUE(names);
  // Two name strings were used in four saves; the repeated ones added no entry.
  EXPECT_EQ(names->size(), 2u);
}

TEST_F(WifiIdentityTest, RemoveServerListInfosDeletesExactlyTheListedNetworks) {
  const std::string a = SSIDMgr::NameStringOf("aa:bb:cc:dd:ee:01", true);
  const std::string b = SSIDMgr::NameStringOf("aa:bb:cc:dd:ee:02", true);
  const std::string unlisted = SSIDMgr::NameStringOf("aa:bb:cc:dd:ee:03", true);
  auto mgr = Make();
  mgr->saveSSID("A", a);
  mgr->saveSSID("B", b);
  // Five networks get files but only a and b are in the list. "nossid_wifi" is removed without
  // being listed, whereas the unlisted network and "nossid_2g3g" must keep theirs.
  for (const auto& n : {a, b, unlisted, std::string("nossid_wifi"), std::string("nossid_2g3g")}) {
    TouchNetwork(n);
    Touch(GetHttpServerListPath(n));
  }
  mgr->removeServerListInfos();
  EXPECT_FALSE(HasNetworkFiles(a));
  EXPECT_FALSE(HasNetworkFiles(b));
  EXPECT_FALSE(HasNetworkFiles("nossid_wifi"));
  EXPECT_TRUE(WifiFileExists(GetServerListTablePath(unlisted)));
  EXPECT_TRUE(WifiFileExists(GetServerListTablePath("nossid_2g3g")));
  EXPECT_TRUE(WifiFileExists(GetConnModePath("nossid_2g3g")));
  for (const auto& n : {a, b, std::string("nossid_wifi"), std::string("nossid_2g3g")}) {
    EXPECT_TRUE(WifiFileExists(GetHttpServerListPath(n))) << n;
  }
  EXPECT_TRUE(WifiFileExists(GetWifiListPath()));
  // Without any list, only "nossid_wifi" is cleaned; missing files are skipped.
  ::unlink(GetWifiListPath().c_str());
  TouchNetwork("nossid_wifi");
  // A new manager is used so that no list remembered in memory can stand in for the deleted file.
  Make()->removeServerListInfos();
  EXPECT_FALSE(HasNetworkFiles("nossid_wifi"));
}

// A list file of `size` bytes naming the networks `a` and `b`, padded with blanks.
std::string ListFile(const std::string& a, const std::string& b, size_t size) {
  // The names go in unescaped, so they must not contain quotes or backslashes. `size` must be at
  // least the length of the JSON, or the unsigned subtraction below wraps. With two 32-digit names
  // the JSON takes 79 bytes, so a size of 51200 adds 51121 blanks, which a JSON reader skips.
  std::string json = "{\"" + a + "\":\"A\",\"" + b + "\":\"B\"}";
  json.append(size - json.size(), ' ');
  return json;
}

TEST_F(WifiIdentityTest, OversizedListIsDroppedWithItsNetworksFiles) {
  const std::string a = SSIDMgr::NameStringOf("net-a", true);
  const std::string b = SSIDMgr::NameStringOf("net-b", true);
  // 51200 bytes is the largest list accepted; one more byte and it is dropped.
  for (size_t size : {size_t{51200}, size_t{51201}}) {
    SCOPED_TRACE(size);
    ASSERT_TRUE(platform::Paths::writeFileAtomically(GetWifiListPath(), ListFile(a, b, size)));
    // The files are created anew in each round, so the second does not depend on what the first
    // left behind.
    for (const auto& n : {a, b, std::string("nossid_2g3g")}) TouchNetwork(n);
    Touch(GetHttpServerListPath(a));
    auto mgr = Make();
    // Saving makes the manager load the list, and the size is judged at that point.
    mgr->saveSSID("new", "nossid_2g3g");
    if (size == 51200) {
      EXPECT_TRUE(HasNetworkFiles(a));
      EXPECT_TRUE(HasNetworkFiles(b));
      EXPECT_EQ(mgr->SsidOfForTesting(a), "A");
    } else {
      EXPECT_FALSE(HasNetworkFiles(a));
      EXPECT_FALSE(HasNetworkFiles(b));
      EXPECT_FALSE(mgr->SsidOfForTesting(a));
      // A fresh manager reads the file back: the dropped list was replaced by one holding just the
      // new name.
      auto names = Make()->getAllSSIDNameStrings();
      ASSERT_TRUE(names);
      EXPECT_EQ(*names, std::vector<std::string>{"nossid_2g3g"});
    }
    EXPECT_TRUE(HasNetworkFiles("nossid_2g3g"));
    EXPECT_TRUE(WifiFileExists(GetHttpServerListPath(a)));
  }
}

TEST_F(WifiIdentityTest, OversizedListNamedForRemovalIsStillDropped) {
  const std::string a = SSIDMgr::NameStringOf("net-a", true);
  const std::string b = SSIDMgr::NameStringOf("net-b", true);
  ASSERT_TRUE(platform::Paths::writeFileAtomically(GetWifiListPath(), ListFile(a, b, 60000)));
  TouchNetwork(a);
  auto mgr = Make();
  // Removal is the first use of the list here, so it must find the names in the oversized file
  // itself before that file is given up.
  mgr->removeServerListInfos();
  EXPECT_FALSE(HasNetworkFiles(a));
  // The old entries must not return with the next save, which starts from an empty list.
  mgr->saveSSID("new", "nossid_wifi");
  auto names = Make()->getAllSSIDNameStrings();
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, std::vector<std::string>{"nossid_wifi"});
}

TEST_F(WifiIdentityTest, UnreadableListIsRetried) {
  ASSERT_TRUE(platform::Paths::writeFileAtomically(GetWifiListPath(), "not a list"));
  auto mgr = Make();
  // While the list cannot be parsed, the save is neither remembered nor written, so the file's
  // content is not overwritten.
  mgr->saveSSID("first", "nossid_wifi");
  EXPECT_FALSE(mgr->SsidOfForTesting("nossid_wifi"));
  std::string content;
  ASSERT_TRUE(platform::Paths::readFile(GetWifiListPath(), &content));
  EXPECT_EQ(content, "not a list");
  EXPECT_FALSE(mgr->getAllSSIDNameStrings());

  ASSERT_TRUE(platform::Paths::writeFileAtomically(GetWifiListPath(), "{\"nossid_2g3g\":\"C\"}"));
  // The same manager reads the file again on this save. "second" is kept although the first name
  // wins, which shows that "first" was never recorded.
  mgr->saveSSID("second", "nossid_wifi");
  EXPECT_EQ(mgr->SsidOfForTesting("nossid_wifi"), "second");
  EXPECT_EQ(mgr->SsidOfForTesting("nossid_2g3g"), "C");
}

}  // namespace
}  // namespace harl
