// Per-network server statistics (counts, halving, failure rate, remembered success, stored
// form) and the connection mode.

#include <gtest/gtest.h>

#include <string>

#include "harl/base/HarlDataFiles.h"
#include "harl/net/SSIDMgr.h"
#include "harl/net/ServerListInfoTable.h"
#include "harl/tests/TestSupport.h"
#include "platform/Clock.h"

namespace harl {
namespace {

constexpr char kNetwork[] = "aa:bb:cc:dd:ee:ff";

class ServerStatsTest : public testing::HomeFixture {
 protected:
  std::unique_ptr<CHarlServerListInfoTable> Make() {
    CHarlServerListInfoTable::Neighbours n;
    n.nameString = [](const std::string& id) { return SSIDMgr::NameStringOf(id, true); };
    n.failRateWeight = [this] { return weight_; };
    n.clock = &clock_;
    auto table = std::make_unique<CHarlServerListInfoTable>(n);
    table->SetNetworkIdentity(kNetwork);
    return table;
  }
  // Writes a table file for kNetwork holding one entry with the given counts.
  void StoreCounts(std::int32_t s, std::int32_t f) {
    auto table = Make();
    table->OnConnectSuccess("10.0.0.1", 80, 0, 0);  // creates the entry (11, 0)
    std::string bytes = SerializeToString(*table);
    // Entry counts sit after: count (4), ip length (4), ip (8), port (4), protocol (1).
    size_t at = 4 + 4 + 8 + 4 + 1;
    for (int i = 0; i < 4; ++i) {
      bytes[at + i] = static_cast<char>((static_cast<std::uint32_t>(s) >> (8 * i)) & 0xff);
      bytes[at + 4 + i] = static_cast<char>((static_cast<std::uint32_t>(f) >> (8 * i)) & 0xff);
    }
    ASSERT_TRUE(
        SerializeToFile(GetServerListTablePath(SSIDMgr::NameStringOf(kNetwork, true)), bytes));
  }

  platform::ManualClock clock_;
  std::int32_t weight_ = 5;
};

TEST_F(ServerStatsTest, FailureRateTable) {
  struct Row {
    const char* what;
    int failures;
    std::int32_t storedSuccess;  // -1: counts come from failures alone
    std::int32_t storedFail;
    std::int32_t weight;
    float rate;
  } rows[] = {
      {"no entry", 0, -1, 0, 5, 0.0f},
      {"one failure", 1, -1, 0, 5, 0.01f},
      {"ten failures", 10, -1, 0, 5, 0.16f},
      {"one failure, weight 2", 1, -1, 0, 2, 0.04f},
      {"no success at all", 0, 0, 3, 5, 0.99f},
      {"no counts at all", 0, 0, 0, 5, 0.0f},
      {"large counts", 0, 16000000, 16000000, 9999, 0.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ::unlink(GetServerListTablePath(SSIDMgr::NameStringOf(kNetwork, true)).c_str());
    weight_ = row.weight;
    if (row.storedSuccess >= 0) StoreCounts(row.storedSuccess, row.storedFail);
    auto table = Make();
    for (int i = 0; i < row.failures; ++i) table->OnConnectFail("10.0.0.1", 80, 0, 1);
    EXPECT_FLOAT_EQ(table->getFailRate("10.0.0.1", 80), row.rate);
  }
  auto table = Make();
  std::int32_t s = -1, f = -1;
  table->GetConnectCounts("10.9.9.9", 1, &s, &f);
  EXPECT_EQ(s, 10);
  EXPECT_EQ(f, 0);
}

TEST_F(ServerStatsTest, CountsHalveAndPersist) {
  StoreCounts(16777216 - 1, 3);
  {
    auto table = Make();
    table->OnConnectSuccess("10.0.0.1", 80, 0, 0);  // 16,777,216: above the limit
    std::int32_t s, f;
    table->GetConnectCounts("10.0.0.1", 80, &s, &f);
    EXPECT_EQ(s, 8388608);
    EXPECT_EQ(f, 1);
    table->OnConnectFail("10.0.0.2", 443, 0, 0);
    table->OnConnectSuccess("10.0.0.3", 443, 0, 0);
  }
  auto reread = Make();
  std::int32_t s, f;
  reread->GetConnectCounts("10.0.0.1", 80, &s, &f);
  EXPECT_EQ(s, 8388608);
  reread->GetConnectCounts("10.0.0.2", 443, &s, &f);
  EXPECT_EQ(s, 10);
  EXPECT_EQ(f, 1);
  reread->GetConnectCounts("10.0.0.3", 443, &s, &f);
  EXPECT_EQ(s, 11);
  EXPECT_EQ(f, 0);
}

TEST_F(ServerStatsTest, RemembersSuccessAfterFailedPorts) {
  auto table = Make();
  table->OnConnectFail("10.0.0.1", 80, 0, 1);
  table->OnConnectSuccess("10.0.0.1", 443, 3, 2);
  EXPECT_EQ(table->rememberedIp(), "10.0.0.1");
  EXPECT_EQ(table->rememberedPort(), 443);
  EXPECT_EQ(table->rememberedProtocol(), 3);
  EXPECT_EQ(table->rememberedTime(), clock_.wallMs() / 1000);
  EXPECT_EQ(Make()->rememberedPort(), 443);  // saved at once

  // A first connection that succeeds remembers nothing new.
  table->OnConnectSuccess("10.0.0.1", 80, 0, 1);
  EXPECT_EQ(table->rememberedPort(), 443);
  // A later build: 80 fails first, then succeeds on the second connection: the memory goes.
  table->OnConnectFail("10.0.0.1", 80, 0, 1);
  table->OnConnectSuccess("10.0.0.1", 80, 0, 2);
  EXPECT_EQ(table->rememberedIp(), "");
  EXPECT_EQ(table->rememberedTime(), 0u);
  EXPECT_EQ(Make()->rememberedIp(), "");
}

TEST_F(ServerStatsTest, WeekOldMemoryIsClearedOnSwitching) {
  {
    auto table = Make();
    table->OnConnectFail("10.0.0.1", 80, 0, 1);
    table->OnConnectSuccess("10.0.0.1", 443, 0, 2);
  }
  clock_.advance(std::chrono::seconds(604800));
  EXPECT_EQ(Make()->rememberedPort(), 443);  // exactly seven days: kept
  clock_.advance(std::chrono::seconds(1));
  auto table = Make();
  EXPECT_EQ(table->rememberedIp(), "");
  table->SetNetworkIdentity("another");
  EXPECT_TRUE(table->entries().empty());
  table->SetNetworkIdentity(kNetwork);
  EXPECT_EQ(table->rememberedIp(), "");  // the clearing was saved
  EXPECT_EQ(table->entries().size(), 2u);
}

TEST_F(ServerStatsTest, StoredFormByteByByte) {
  auto table = Make();
  table->OnConnectFail("1.2.3.4", 80, 0, 1);
  table->OnConnectSuccess("1.2.3.4", 443, 3, 2);
  const std::uint32_t t = static_cast<std::uint32_t>(clock_.wallMs() / 1000);
  std::string expected;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) expected.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto str = [&](const std::string& s) {
    u32(static_cast<std::uint32_t>(s.size()));
    expected += s;
  };
  u32(2);
  str("1.2.3.4"), u32(80), expected.push_back(0), u32(10), u32(1);
  str("1.2.3.4"), u32(443), expected.push_back(3), u32(11), u32(0);
  str("1.2.3.4"), u32(443), expected.push_back(3), u32(t);
  EXPECT_EQ(SerializeToString(*table), expected);
  EXPECT_EQ(table->SerializedSize(), expected.size());
  std::string file;
  ASSERT_TRUE(
      DeSerializeFromFile(GetServerListTablePath(SSIDMgr::NameStringOf(kNetwork, true)), &file));
  EXPECT_EQ(file, expected);

  // Cut or lying input reads as no table.
  for (size_t cut : {size_t{0}, size_t{3}, expected.size() - 1}) {
    std::string shorter = expected.substr(0, cut);
    CHarlServerListInfoTable copy({});
    EXPECT_FALSE(DeSerializeFromString(copy, shorter)) << cut;
  }
  std::string lying = expected;
  lying[0] = '\x7f';
  lying[3] = '\x7f';
  CHarlServerListInfoTable copy({});
  EXPECT_FALSE(DeSerializeFromString(copy, lying));
}

TEST_F(ServerStatsTest, ConnectionMode) {
  CHarlConnModeInfo mode;
  EXPECT_EQ(mode.connMode, 1);
  EXPECT_TRUE(mode.networkChanged);
  mode.networkChanged = false;
  mode.connMode = 2;
  EXPECT_EQ(mode.GetConnMode(), 1);
  EXPECT_EQ(mode.connMode, 1);
  mode.SetForceHttp(true);
  mode.connMode = 2;
  EXPECT_EQ(mode.GetConnMode(), 2);
  EXPECT_EQ(mode.connMode, 1);
  mode.SetForceHttp(false);
  EXPECT_EQ(mode.GetConnMode(), 1);

  mode.SetNetworkIdentity("");  // same identity: nothing changes
  EXPECT_FALSE(mode.networkChanged);
  mode.connMode = 2;
  mode.SetNetworkIdentity("net");
  EXPECT_TRUE(mode.networkChanged);
  EXPECT_EQ(mode.connMode, 1);

  mode.connMode = 2;
  std::string bytes = SerializeToString(mode);
  EXPECT_EQ(bytes, std::string("\x02\x00\x00\x00", 4));
  CHarlConnModeInfo read;
  read.connMode = 7;
  EXPECT_TRUE(DeSerializeFromString(read, bytes));
  EXPECT_EQ(read.connMode, 1);
}

}  // namespace
}  // namespace harl
