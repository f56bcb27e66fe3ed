// The server-list module: built-in, stored, pushed and fetched lists, weighted picks,
// invalidation, freshness and the stored file.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <string>

#include "harl/base/HarlDataFiles.h"
#include "harl/net/SSIDMgr.h"
#include "harl/net/ServerListInfoTable.h"
#include "harl/net/ServerListModule.h"
#include "harl/net/WifiInfoProvider.h"
#include "harl/tests/TestSupport.h"
#include "platform/Clock.h"
#include "platform/Settings.h"
#include "tests/peer/TcpServer.h"
#include "tests/peer/sso/ServerListFixture.h"

namespace harl {
namespace {

// The identity passed for Wi-Fi in these tests. NameString() uses the same one, so that it leads
// to the files the module writes.
constexpr char kBssid[] = "aa:bb:cc:dd:ee:ff";

class ServerListNetworkMgr : public IHarlNetworkMgr {
 public:
  bool IsWifi() override { return wifi; }
  void onPacketTimeout() override {}
  // Decides which of the two lists, Wi-Fi or carrier, the module works on. Tests may flip it
  // without a rebuild.
  bool wifi = false;
};

// Always reports no network, so the results do not depend on the Wi-Fi of the machine that runs
// the tests.
class NoWifi : public WifiInfoProvider {
 public:
  void CurrentWifi(std::string* ssid, std::string* bssid) override {
    ssid->clear();
    bssid->clear();
  }
};

// Keeps the number of notifications and a copy of the list for the side that was named, so a test
// can tell a missing call from one with the wrong list.
class RecordingHttpList : public IHarlHttpIpListObserver {
 public:
  void NotifyHttpIPList(const CServerListData& list, bool isWifi) override {
    ++calls;
    lastWifi = isWifi;
    last = list.list(isWifi);
  }
  int calls = 0;
  bool lastWifi = false;
  std::vector<ServerAddress> last;
};

std::string Addr(const ServerAddress& a) { return a.ip + ":" + std::to_string(a.port); }
std::vector<std::string> Addrs(const std::vector<ServerAddress>& l) {
  std::vector<std::string> out;
  for (const auto& a : l) out.push_back(Addr(a));
  return out;
}
bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Wires a real module to a real statistics table, with the network, the clock, the operator id and
// the random draws under the test's control. Files are kept in the home directory of the fixture
// and outlive Rebuild(), which is how tests imitate a restart. The lists stay empty until Switch()
// is called.
class ServerListTest : public testing::HomeFixture {
 protected:
  void SetUp() override {
    HomeFixture::SetUp();
    Rebuild();
  }
  // Fresh objects, as after a restart.
  void Rebuild() {
    // Released first, because the module holds plain pointers to the statistics table and the SSID
    // manager that are replaced next.
    module_.reset();
    ssid_ = std::make_unique<SSIDMgr>(std::make_unique<NoWifi>());
    CHarlServerListInfoTable::Neighbours tn;
    tn.nameString = [this](const std::string& id) { return GetCurrentWifiName(&net_, id); };
    // The table is built while module_ is still null, so the lambda has to cope with that. It
    // falls back to 5, the weight the module itself answers for an unusable stored value.
    tn.failRateWeight = [this] { return module_ ? module_->GetConnFailRateWeight() : 5; };
    tn.clock = &clock_;
    stats_ = std::make_unique<CHarlServerListInfoTable>(tn);
    CServerListModule::Neighbours n;
    n.networkMgr = &net_;
    n.statsTable = stats_.get();
    n.connMode = &mode_;
    n.ssidMgr = ssid_.get();
    n.httpIpList = &httpList_;
    n.hasTestServer = [this] { return testServer_; };
    n.imsi = [this] { return imsi_; };
    // Stands in for the random draw from 0 to 100 made for a candidate address. An empty queue
    // yields 100, which accepts the first usable address, so tests that do not care about
    // weighting need not fill it.
    n.draw = [this] {
      if (draws_.empty()) return 100;
      int d = draws_.front();
      draws_.pop_front();
      return d;
    };
    n.clock = &clock_;
    module_ = std::make_unique<CServerListModule>(n);
  }
  // Moves to another network and insists that the lists were rebuilt. Calling it twice with the
  // same identity fails, as the second call has nothing to rebuild.
  void Switch(bool wifi, const std::string& identity) {
    // Set before the module is called, since the module and NameString() both ask net_ which side
    // is in use.
    net_.wifi = wifi;
    bool rebuilt = false;
    module_->DoReBuildServerList(wifi, wifi ? "MyWifi" : identity, identity, &rebuilt);
    EXPECT_TRUE(rebuilt);
  }
  std::string NameString() { return GetCurrentWifiName(&net_, net_.wifi ? kBssid : imsi_); }

  ServerListNetworkMgr net_;
  platform::ManualClock clock_;
  // This and the other objects handed over by pointer are declared before module_, so that the
  // module is destroyed before them.
  std::unique_ptr<SSIDMgr> ssid_;
  std::unique_ptr<CHarlServerListInfoTable> stats_;
  CHarlConnModeInfo mode_;
  RecordingHttpList httpList_;
  std::unique_ptr<CServerListModule> module_;
  std::deque<int> draws_;
  bool testServer_ = false;
  std::string imsi_ = "00000";
};

// The built-in carrier list for operators outside 460. Its last entry is also the address that
// follows pushed lists and the fallback when no address is usable.
const std::vector<std::string> kForeign = {"127.0.0.1:14000", "127.0.0.1:443", "localhost:8080"};
const std::vector<std::string> kWifiGroup = {"127.0.0.1:14000", "127.0.0.1:80", "127.0.0.1:443",
                                             "localhost:8080"};

TEST_F(ServerListTest, FirstRebuildLoadsBuiltinGroupsWithIndicesZero) {
  testing::LogCapture log;
  Switch(false, imsi_);
  const auto& tcp = module_->tcpDataForTesting();
  EXPECT_EQ(Addrs(tcp.carrierList), kForeign);
  EXPECT_EQ(Addrs(tcp.wifiList), kWifiGroup);
  // Lists taken from memory start with index 0, so there is a current address before any pick.
  // Lists read from a file start with -1 instead; see StoredListBuildHasNoIndices.
  EXPECT_EQ(tcp.carrierIndex, 0);
  EXPECT_EQ(tcp.wifiIndex, 0);
  EXPECT_EQ(tcp.carrierList[0].source, ServerAddress::kLocalIP);
  EXPECT_TRUE(tcp.carrierList[0].proxy);
  EXPECT_TRUE(module_->httpDataForTesting().carrierList.empty());
  EXPECT_TRUE(log.contains("load from memory!"));
  EXPECT_TRUE(log.contains("imsi: 00000, countryCode: 000, countryCodeAndNetworkCode: 00000"));
  EXPECT_EQ(ssid_->SsidOfForTesting(NameString()), "00000");

  // An invalidation before any pick marks the first address.
  module_->InvalidateCurrAddr();
  EXPECT_FALSE(module_->tcpDataForTesting().carrierList[0].valid);
  EXPECT_TRUE(module_->tcpDataForTesting().carrierList[1].valid);

  // Starts as true so that the false expected next must have been written by the call.
  bool rebuilt = true;
  module_->DoReBuildServerList(false, imsi_, imsi_, &rebuilt);
  EXPECT_FALSE(rebuilt);
  EXPECT_TRUE(log.contains("no need to rebuild server list"));
}

TEST_F(ServerListTest, CarrierGroupFollowsTheImsi) {
  // 46001, 46006 and 46010 share one group, 46003 and 46005 another. Other ids that begin with
  // 460, even the bare 460, get the third, and the rest, including an empty id, get the foreign
  // list.
  struct Row {
    const char* imsi;
    const char* fourth;  // the entry that tells the default groups apart; "" for 3 entries
  } rows[] = {{"", ""},
              {"00000", ""},
              {"31026", ""},
              {"46001", "127.0.0.3:14000"},
              {"46006", "127.0.0.3:14000"},
              {"46010", "127.0.0.3:14000"},
              {"46003", "127.0.0.4:14000"},
              {"46005", "127.0.0.4:14000"},
              {"46000", "127.0.0.2:14000"},
              {"460", "127.0.0.2:14000"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.imsi);
    imsi_ = row.imsi;
    // A fresh module per row, and an identity of its own below, so that no list or file from an
    // earlier row is taken up. imsi_ is set first because the module reads it while building.
    Rebuild();
    Switch(false, std::string("id-") + row.imsi);
    const auto& carrier = module_->tcpDataForTesting().carrierList;
    if (*row.fourth) {
      ASSERT_EQ(carrier.size(), 5u);
      EXPECT_EQ(Addr(carrier[3]), row.fourth);
    } else {
      EXPECT_EQ(Addrs(carrier), kForeign);
    }
  }
}

TEST_F(ServerListTest, BuiltinEntriesAreCheckedAndParsed) {
  platform::Settings::set("harl.builtin_foreign",
                          "10.0.0.1:80,bad host:80,10.0.0.2:0,10.0.0.3:70000,10.0.0.4:"
                          "1234567890123456789,10.0.0.5:x443y,10.0.0.1:80, host-6.example:8080");
  Switch(false, imsi_);
  // localhost:8080 does not appear: for a built-in list the setting supplies the whole list.
  EXPECT_EQ(Addrs(module_->tcpDataForTesting().carrierList),
            (std::vector<std::string>{"10.0.0.1:80", "10.0.0.5:443", "host-6.example:8080"}));
}

TEST_F(ServerListTest, StoredListBuildHasNoIndices) {
  Switch(true, kBssid);
  // Saves two addresses under the Wi-Fi name. After Rebuild() nothing but the file can bring them
  // back.
  module_->HandlePushServerList({30, {{"10.0.0.1", 14000}, {"10.0.0.2", 14000}}, {}});
  Rebuild();
  Switch(true, kBssid);
  const auto& tcp = module_->tcpDataForTesting();
  EXPECT_EQ(Addrs(tcp.wifiList),
            (std::vector<std::string>{"10.0.0.1:14000", "10.0.0.2:14000", "localhost:8080"}));
  // The carrier side had nothing stored: group A and the common address.
  EXPECT_EQ(tcp.carrierList.size(), 5u);
  // No address is current after loading from a file, so the two invalidations below must leave the
  // lists untouched instead of marking the first entry or reaching outside the list.
  EXPECT_EQ(tcp.wifiIndex, -1);
  EXPECT_EQ(tcp.carrierIndex, -1);
  module_->InvalidateCurrAddr();
  module_->InvalidateCurrentCarrierAddr();
  for (const auto* l : {&tcp.wifiList, &tcp.carrierList}) {
    for (const auto& a : *l) EXPECT_TRUE(a.valid) << Addr(a);
  }
  EXPECT_EQ(httpList_.calls, 2);  // the push, then the load from the file
}

TEST_F(ServerListTest, PicksWeightedByFailureRate) {
  Switch(false, imsi_);
  // Every carrier address has failed without a single success: rate 0.99 each.
  for (const auto& a : module_->tcpDataForTesting().carrierList) {
    // Creates an entry for the address in the table. The entry still has a success count above
    // zero, which would keep the rate below 0.99, so the serialised bytes are patched next.
    stats_->OnConnectFail(a.ip, a.port, 0, 0);
  }
  std::string bytes = SerializeToString(*stats_);
  CHarlBufStream patch(bytes);
  // Zero the success counts in place: entries are ip string, port, protocol, s, f.
  std::uint32_t count;
  ASSERT_TRUE(patch.ReadLE32(&count));
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string ip;
    std::uint32_t v;
    std::uint8_t b;
    ASSERT_TRUE(patch.ReadStoredString(&ip) && patch.ReadLE32(&v) && patch.ReadU8(&b));
    // After the address, port and protocol the stream stands at the success count, so four zero
    // bytes here clear it. The two reads that follow step over both counts to the next entry.
    std::memset(&bytes[patch.position()], 0, 4);
    ASSERT_TRUE(patch.ReadLE32(&v) && patch.ReadLE32(&v));
  }
  ASSERT_TRUE(SerializeToFile(GetServerListTablePath(NameString()), bytes));
  // Makes the table load the patched file, which was written under the name of this same network.
  stats_->SetNetworkIdentity(imsi_);
  const auto& carrier = module_->tcpDataForTesting().carrierList;
  ASSERT_FLOAT_EQ(stats_->getFailRate(carrier[1].ip, carrier[1].port), 0.99f);

  // At a rate of 0.99 a draw of 99 passes an address over and 100 takes it. The first address is
  // skipped and the second picked, so the index becomes 1.
  draws_ = {99, 100};
  EXPECT_EQ(Addr(module_->GetCurrAddressAndRecordIt()), kForeign[1]);
  EXPECT_EQ(module_->tcpDataForTesting().carrierIndex, 1);
  EXPECT_FALSE(module_->tcpDataForTesting().lastPickWasWifi);
  // All three are passed over, so the pick falls back to the first usable address and records
  // index 0.
  draws_ = {99, 99, 99};
  EXPECT_EQ(Addr(module_->GetCurrAddressAndRecordIt()), kForeign[0]);
  EXPECT_EQ(module_->tcpDataForTesting().carrierIndex, 0);
  EXPECT_EQ(Addr(module_->GetCurrentUsingAddress()), kForeign[0]);
  // The first usable address is the fallback of a pick once the first is invalid.
  module_->InvalidateCurrAddr();
  // The first address is invalid now. Both remaining ones are passed over, and the first usable of
  // them is the second address.
  draws_ = {0, 0};
  EXPECT_EQ(Addr(module_->GetCurrAddressAndRecordIt()), kForeign[1]);
  EXPECT_TRUE(module_->HasValidAddress());
  module_->InvalidateCurrAddr();
  draws_ = {100};
  EXPECT_EQ(Addr(module_->GetCurrAddressAndRecordIt()), kForeign[2]);
  module_->InvalidateCurrAddr();
  EXPECT_FALSE(module_->HasValidAddress());
  EXPECT_FALSE(module_->HasValidCarrierAddress());
  // Invalidation touched the carrier list only, so the Wi-Fi list still has usable addresses.
  EXPECT_TRUE(module_->HasValidWifiAddress());
  EXPECT_EQ(Addr(module_->GetCurrAddressAndRecordIt()), "localhost:8080");  // fallback
  // Two separate steps: this one makes the addresses usable again, the next one forgets which was
  // current.
  module_->ResetAddressValid();
  module_->ResetAddressIndex();
  EXPECT_TRUE(module_->HasValidAddress());
  EXPECT_EQ(module_->tcpDataForTesting().carrierIndex, -1);
}

TEST_F(ServerListTest, EmptyListYieldsAFreshFallback) {
  // There has been no Switch(), so the lists are empty and the answer is built on the spot.
  ServerAddress a = module_->GetConnectWifiAddress();
  EXPECT_EQ(Addr(a), "localhost:8080");
  EXPECT_EQ(a.linkType, 0);
  EXPECT_FALSE(a.proxy);
  EXPECT_EQ(a.protocolType, 0);
  EXPECT_EQ(a.timeout, 0);
  EXPECT_EQ(a.source, ServerAddress::kOther);
  EXPECT_STREQ(ServerAddress::SourceName(a.source), "OtherIP");
  // Changing the returned address must not show in later fallbacks, and the fallback must not be
  // added to the empty list either.
  a.ip = "changed";
  a.port = 1;
  EXPECT_EQ(Addr(module_->GetConnectCarrierAddress()), "localhost:8080");
  EXPECT_EQ(Addr(module_->GetFirstValidAddress_Http()), "localhost:8080");
  EXPECT_TRUE(module_->tcpDataForTesting().wifiList.empty());
}

TEST_F(ServerListTest, PushOnWifiReplacesOnlyTheWifiList) {
  Switch(true, kBssid);
  const std::string name = NameString();
  // Writes a statistics file for this network, so that its removal by the push can be seen below.
  stats_->OnConnectFail("127.0.0.1", 14000, 0, 1);
  ASSERT_TRUE(Exists(GetServerListTablePath(name)));
  ServerAddress carrier;
  carrier.ip = "10.9.9.9";
  carrier.port = 443;
  // Placed in the stored data, not in the list in use: the push rebuilds both lists from the
  // stored data but may replace only its Wi-Fi side.
  module_->storedDataForTesting().carrierList = {carrier};

  // Pick 127.0.0.1:14000 and let it fail, then pick 127.0.0.1:80.
  draws_ = {100};
  EXPECT_EQ(Addr(module_->GetCurrAddressAndRecordIt()), "127.0.0.1:14000");
  module_->InvalidateCurrAddr();
  draws_ = {100};
  EXPECT_EQ(Addr(module_->GetCurrAddressAndRecordIt()), "127.0.0.1:80");

  // Any value other than 1 will do; the push has to set it back to 1.
  mode_.connMode = 2;
  module_->HandlePushServerList(
      {7, {{"127.0.0.1", 80}, {"127.0.0.1", 14000}, {"10.1.1.1", 14000}}, {{"10.2.2.2", 8080}}});

  const auto& tcp = module_->tcpDataForTesting();
  EXPECT_EQ(Addrs(tcp.wifiList), (std::vector<std::string>{"127.0.0.1:80", "127.0.0.1:14000",
                                                           "10.1.1.1:14000", "localhost:8080"}));
  EXPECT_TRUE(tcp.wifiList[0].valid);
  EXPECT_FALSE(tcp.wifiList[1].valid);  // still invalid
  EXPECT_EQ(tcp.wifiIndex, 0);          // still pointing at the address in use
  EXPECT_EQ(tcp.wifiList[0].source, ServerAddress::kPushIP);
  EXPECT_EQ(tcp.wifiList[0].timeout, 7);
  EXPECT_FALSE(tcp.wifiList[0].proxy);
  EXPECT_EQ(Addrs(tcp.carrierList), (std::vector<std::string>{"10.9.9.9:443", "localhost:8080"}));
  EXPECT_EQ(Addrs(module_->httpDataForTesting().wifiList),
            (std::vector<std::string>{"10.2.2.2:8080"}));
  // HTTP entries carry protocol 3 and link type 2; the same two values appear in the stored HTTP
  // entry of StoredFileByteByByte.
  EXPECT_EQ(module_->httpDataForTesting().wifiList[0].protocolType, 3);
  EXPECT_EQ(module_->httpDataForTesting().wifiList[0].linkType, 2);

  // Statistics of every network dropped, the mode reset; the HTTP list handed upward.
  EXPECT_FALSE(Exists(GetServerListTablePath(name)));
  EXPECT_TRUE(stats_->entries().empty());
  EXPECT_EQ(mode_.connMode, 1);
  EXPECT_EQ(httpList_.calls, 1);
  EXPECT_TRUE(httpList_.lastWifi);
  EXPECT_EQ(Addrs(httpList_.last), (std::vector<std::string>{"10.2.2.2:8080"}));

  // Saved: carrier list kept beside the new Wi-Fi list.
  std::string bytes;
  ASSERT_TRUE(DeSerializeFromFile(GetHttpServerListPath(name), &bytes));
  CServerListData saved;
  ASSERT_TRUE(DeSerializeFromString(saved, bytes));
  // The file holds TCP and HTTP entries of a side in one list, and leaves out localhost:8080,
  // which is added when the list in use is built.
  EXPECT_EQ(Addrs(saved.carrierList), (std::vector<std::string>{"10.9.9.9:443"}));
  EXPECT_EQ(Addrs(saved.wifiList), (std::vector<std::string>{"127.0.0.1:80", "127.0.0.1:14000",
                                                             "10.1.1.1:14000", "10.2.2.2:8080"}));
  EXPECT_TRUE(module_->IsPushAddress("10.1.1.1", 14000));
  EXPECT_FALSE(module_->IsPushAddress("10.9.9.9", 443));
  EXPECT_FALSE(module_->IsHttpListAddress("10.2.2.2", 8080));

  // The address in use is still the first stored one: not replaced, and the flag is spent.
  EXPECT_FALSE(module_->IsCurrAddrReplaced());
  // The address in use is no longer first in the new list, so the flag is raised. Asking clears
  // it, hence the second answer is false.
  module_->HandlePushServerList({7, {{"10.3.3.3", 14000}}, {}});
  EXPECT_TRUE(module_->IsCurrAddrReplaced());
  EXPECT_FALSE(module_->IsCurrAddrReplaced());
  // Every install clears both flags, then raises the one of the list it replaced.
  module_->HandlePushServerList({7, {{"10.4.4.4", 14000}}, {}});
  net_.wifi = false;
  // Arrives on the carrier side, so it clears the flag the Wi-Fi push before it raised and sets
  // the carrier one. net_ is flipped to ask for each side in turn.
  module_->HandlePushServerList({7, {{"10.5.5.5", 14000}}, {}});
  net_.wifi = true;
  EXPECT_FALSE(module_->IsCurrAddrReplaced());
  net_.wifi = false;
  EXPECT_TRUE(module_->IsCurrAddrReplaced());
}

TEST_F(ServerListTest, EmptyOrRefusedListsChangeNothing) {
  Switch(true, kBssid);
  module_->HandlePushServerList({7, {{"10.1.1.1", 14000}}, {}});
  stats_->OnConnectFail("10.1.1.1", 14000, 0, 1);
  // The serialised stored data is compared as a whole, so a change to any saved field, the time
  // included, would show.
  const std::string before = SerializeToString(module_->GetStoredServerList());
  testing::LogCapture log;
  // Refused are a host with a space, one with a line break, an empty one and one of 254
  // characters, and the ports 0 and 65536. A list with nothing acceptable left has to be treated
  // like an empty one.
  struct Row {
    const char* what;
    HarlSsoList list;
  } rows[] = {
      {"empty", {0, {}, {}}},
      {"refused entries",
       {5,
        {{"bad host", 80}, {"10.0.0.1", 0}, {"10.0.0.1", 65536}, {std::string(254, 'a'), 80}},
        {{"10.0.0.1\r\nX: y", 80}, {"", 80}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    module_->HandleHttpServerList(row.list);
    module_->HandlePushServerList(row.list);
    EXPECT_EQ(SerializeToString(module_->GetStoredServerList()), before);
    // A real install would drop the statistics, delete their file and notify again. One entry, one
    // file and the single call of the first push show that none of this happened.
    EXPECT_EQ(stats_->entries().size(), 1u);
    EXPECT_TRUE(Exists(GetServerListTablePath(NameString())));
    EXPECT_EQ(httpList_.calls, 1);
  }
  EXPECT_TRUE(log.contains("server address refused: bad host-80"));
  // Acceptable neighbours of refused entries are installed.
  module_->HandlePushServerList({5, {{"bad host", 80}, {"::1", 443}, {"a-b.c", 1}}, {}});
  // An IPv6 address and port 1 are acceptable. The stored list has no localhost:8080, unlike the
  // list in use.
  EXPECT_EQ(Addrs(module_->GetStoredServerList().wifiList),
            (std::vector<std::string>{"::1:443", "a-b.c:1"}));
}

TEST_F(ServerListTest, StoredFileByteByByte) {
  Switch(false, imsi_);
  // Set before the install because the operator id is part of the saved data.
  module_->SetOperatorId("00000");
  module_->HandleHttpServerList({9, {{"1.2.3.4", 80}}, {{"5.6.7.8", 8080}}});
  // The file keeps the install time in whole seconds, so it is taken from the same manual clock,
  // which does not move in between.
  const std::uint32_t now = static_cast<std::uint32_t>(clock_.wallMs() / 1000);
  std::string e;
  auto u8 = [&](std::uint8_t v) { e.push_back(static_cast<char>(v)); };
  // Numbers are stored low byte first: 3600, which is 0x0E10, becomes 10 0E 00 00 in hexadecimal.
  auto u16 = [&](std::uint16_t v) { u8(v & 0xff), u8(v >> 8); };
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  // A string is its length in four bytes followed by its characters, without a terminator: "00000"
  // takes nine bytes.
  auto str = [&](const std::string& s) { u32(static_cast<std::uint32_t>(s.size())), e += s; };
  u16(1), u16(1), u32(1), u32(0), u32(now);
  str("00000");
  u32(3600), u32(1), u32(5);
  u32(0), u32(2);  // carrier index, count
  // Both entries have the same layout and take over the list's timeout, 9. They are stored in one
  // carrier list, TCP before HTTP.
  str("1.2.3.4"), u32(80), u8(1), u8(0), u8(0), u8(0), u32(9), u8(0);
  str("5.6.7.8"), u32(8080), u8(2), u8(0), u8(3), u8(0), u32(9), u8(0);
  u32(0), u32(0);  // Wi-Fi index, count
  std::string file;
  ASSERT_TRUE(DeSerializeFromFile(GetHttpServerListPath(NameString()), &file));
  EXPECT_EQ(file, e);
  EXPECT_EQ(module_->GetStoredServerList().SerializedSize(), e.size());
  // An empty file, one cut right after the length of the operator string, and one that lacks just
  // its last byte. Each must be refused as a whole, since a partly read list could otherwise be
  // used.
  for (size_t cut : {size_t{0}, size_t{20}, e.size() - 1}) {
    std::string shorter = e.substr(0, cut);
    CServerListData d;
    EXPECT_FALSE(DeSerializeFromString(d, shorter)) << cut;
  }
}

TEST_F(ServerListTest, MultiConnAndWeightTables) {
  // The connection count is 1 for values below 1, kept from 1 to 9 and 3 from 10 up. The weight is
  // kept from 2 to 9999 and is 5 outside that range. The rows stand on both sides of these
  // borders.
  struct Row {
    std::int32_t stored, multi, weight;
  } rows[] = {{-3, 1, 5},  {0, 1, 5},   {1, 1, 5},       {2, 2, 2},     {9, 9, 9},
              {10, 3, 10}, {11, 3, 11}, {9999, 3, 9999}, {10000, 3, 5}, {100000, 3, 5}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stored);
    module_->storedDataForTesting().iMultiConn = row.stored;
    module_->storedDataForTesting().iConnFailRateWeight = row.stored;
    EXPECT_EQ(module_->GetMultiConn(), row.multi);
    EXPECT_EQ(module_->GetConnFailRateWeight(), row.weight);
  }
}

TEST_F(ServerListTest, Freshness) {
  Switch(false, imsi_);
  module_->HandleHttpServerList({9, {{"1.2.3.4", 80}}, {}});
  EXPECT_FALSE(module_->IsServerListUpdated());  // the list belongs to no operator yet
  module_->SetOperatorId("00000");
  // The interval is held between 600 seconds and 604800, one week: a stored 10 acts as 600 and
  // 10000000 as one week. The list is fresh while its age is below the interval, so 3599 still
  // counts and 3600 does not.
  struct Row {
    std::int32_t interval;
    std::int64_t age;
    bool fresh;
  } rows[] = {{3600, 0, true},  {3600, 3599, true},       {3600, 3600, false},      {10, 599, true},
              {10, 600, false}, {10000000, 604799, true}, {10000000, 604800, false}};
  const std::int64_t installed = clock_.wallMs();
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.interval) + " after " + std::to_string(row.age));
    module_->storedDataForTesting().updateInterval = row.interval;
    // Counts from the install time each round, not from the previous row, so the rows do not
    // depend on their order.
    clock_.setWallMs(installed + row.age * 1000);
    EXPECT_EQ(module_->IsServerListUpdated(), row.fresh);
  }
  // Goes back to a fresh state and confirms it, so that each false below has a single cause: first
  // another operator, then the test server.
  clock_.setWallMs(installed);
  module_->storedDataForTesting().updateInterval = 3600;
  EXPECT_TRUE(module_->IsServerListUpdated());
  imsi_ = "46001";
  EXPECT_FALSE(module_->IsServerListUpdated());
  imsi_ = "00000";
  testServer_ = true;
  EXPECT_FALSE(module_->IsServerListUpdated());
}

TEST_F(ServerListTest, NothingIsSavedWithATestServer) {
  testServer_ = true;
  Switch(false, imsi_);
  testing::LogCapture log;
  module_->HandlePushServerList({9, {{"1.2.3.4", 80}}, {}});
  EXPECT_FALSE(Exists(GetHttpServerListPath(NameString())));
  EXPECT_TRUE(log.contains("Test Env, no need to save server list"));
  // Only the saving is skipped; the pushed list is in use all the same.
  EXPECT_EQ(Addrs(module_->tcpDataForTesting().carrierList),
            (std::vector<std::string>{"1.2.3.4:80", "localhost:8080"}));
}

TEST_F(ServerListTest, HttpSlots) {
  Switch(true, kBssid);
  module_->HandlePushServerList({9, {}, {{"10.2.2.1", 8080}, {"10.2.2.2", 8080}}});
  EXPECT_TRUE(module_->HasValidAddress_Http());
  draws_ = {100};
  EXPECT_EQ(Addr(module_->GetAddressAndRecordIt_Http()), "10.2.2.1:8080");
  module_->InvalidateCurrAddr_Http();
  // Also makes the returned address the current one. The next invalidation therefore marks the
  // second entry; if the index had stayed at the first, a valid address would be left.
  EXPECT_EQ(Addr(module_->GetFirstValidAddress_Http()), "10.2.2.2:8080");
  module_->InvalidateCurrAddr_Http();
  EXPECT_FALSE(module_->HasValidAddress_Http());
  module_->ResetAddressValid_Http();
  module_->ResetAddressIndex_Http();
  EXPECT_TRUE(module_->HasValidAddress_Http());
  EXPECT_EQ(module_->httpDataForTesting().wifiIndex, -1);
  // The TCP side of a push with only HTTP entries: built-in Wi-Fi group and the common one.
  EXPECT_EQ(Addrs(module_->tcpDataForTesting().wifiList), kWifiGroup);
}

// Connects to a picked address; true when a listener answered.
bool Connects(const ServerAddress& a) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(a.port));
  ::inet_pton(AF_INET, a.ip.c_str(), &addr.sin_addr);
  // The system completes the connection for a listening socket by itself, so this succeeds even
  // before the listener accepts.
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(fd);
  return ok;
}

TEST_F(ServerListTest, FixturePointsEveryBuiltinAddressAtLoopbackListeners) {
  // Declared outside the block so that the listeners outlive the fixture whose addresses point at
  // them.
  peer::TcpServer first, second;
  ASSERT_TRUE(first.ok() && second.ok());
  {
    // In force until the end of the block. Every module has to be built inside it to see these
    // addresses, and the check after the block shows that the built-in ones are back.
    peer::sso::ServerListFixture fixture("127.0.0.1", {first.port(), second.port()});
    const std::vector<std::string> expected = fixture.addresses();
    // One operator for each built-in carrier group, so that no group keeps an address outside the
    // fixture.
    for (const char* imsi : {"00000", "46001", "46003", "46000"}) {
      SCOPED_TRACE(imsi);
      imsi_ = imsi;
      Rebuild();
      Switch(false, imsi);
      EXPECT_EQ(Addrs(module_->tcpDataForTesting().carrierList), expected);
      EXPECT_EQ(Addrs(module_->tcpDataForTesting().wifiList), expected);
      // The draw has to be above the failure rate: 0 passes over even an address that has never
      // failed, and 100 then takes the second. This way both listeners get used, the first through
      // the fallback below.
      draws_ = {0, 100};
      ServerAddress picked = module_->GetCurrAddressAndRecordIt();
      EXPECT_EQ(Addr(picked), expected[1]);
      EXPECT_TRUE(Connects(picked));
    }
    // With no Switch() after it the lists are empty, so the next call has to return the fallback,
    // which the fixture points at its first address.
    Rebuild();
    ServerAddress fallback = module_->GetConnectWifiAddress();
    EXPECT_EQ(Addr(fallback), expected[0]);
    EXPECT_TRUE(Connects(fallback));
    // A stored list still gets the both-lists address.
    Switch(true, kBssid);
    module_->HandlePushServerList({5, {{"10.7.7.7", 14000}}, {}});
    EXPECT_EQ(Addrs(module_->tcpDataForTesting().wifiList),
              (std::vector<std::string>{"10.7.7.7:14000", expected[0]}));
  }
  EXPECT_EQ(Addr(CServerListModule::FallbackAddress()), "localhost:8080");
}

}  // namespace
}  // namespace harl
