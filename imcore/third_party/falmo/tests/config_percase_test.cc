// The transfer engine's process-wide configuration: each case runs in a process of its own.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "imcore/third_party/falmo/config/FalmoSettings.h"
#include "imcore/third_party/falmo/config/TransferConfig.h"
#include "imcore/third_party/falmo/tests/support/FalmoFakes.h"
#include "platform/Clock.h"

namespace openfalmo {
namespace {

sockaddr_in addr(const char* ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, ip, &a.sin_addr);
  a.sin_port = htons(port);
  return a;
}

bool same(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

class FalmoConfigTest : public ::testing::Test {
 protected:
  // 1,700,000,000 s is 8 mod 12: the built-in entry of index 8 serves this second.
  FalmoConfigTest() : clock_(1'700'000'000'000) {
    platform::Clock::setProcessClockForTesting(&clock_);
  }
  ~FalmoConfigTest() override { platform::Clock::setProcessClockForTesting(nullptr); }

  platform::ManualClock clock_;
  testing::CapturingSink sink_;
};

TEST_F(FalmoConfigTest, ServerListEdgeCases) {
  ServerConf& conf = ServerConf::instance();
  const auto& builtin = conf.builtinAddrs();
  ASSERT_EQ(builtin.size(), 12u);
  for (const auto& a : builtin) EXPECT_EQ(ntohs(a.sin_port), 8080);

  // One built-in server per second, each named by its log line.
  for (int second = 0; second < 13; ++second) {
    const sockaddr_in first = conf.getAddr();
    const sockaddr_in again = conf.getAddr();
    const size_t index = static_cast<size_t>(1'700'000'000 + second) % 12;
    EXPECT_TRUE(same(first, builtin[index])) << second;
    EXPECT_TRUE(same(again, first)) << "the same second gives the same server";
    EXPECT_TRUE(sink_.contains("[falmo]no server addr, get hardcode one,ip:" +
                               std::to_string(builtin[index].sin_addr.s_addr) + ", port:8080\n"));
    clock_.advanceMs(1000);
  }

  conf.setServerAddr({addr("127.0.0.1", 9001), addr("127.0.0.2", 9002)}, "transfer.test");
  conf.setServerAddr({}, "other.test");
  EXPECT_TRUE(sink_.contains("[falmo]setServerAddr size is 0\n"));
  EXPECT_EQ(conf.getDomain(), "transfer.test") << "an empty list keeps list and domain";
  EXPECT_TRUE(same(conf.getAddr(), addr("127.0.0.1", 9001)));
  conf.rotateServerAddr();
  EXPECT_TRUE(same(conf.getAddr(), addr("127.0.0.2", 9002)));
  conf.rotateServerAddr();
  EXPECT_TRUE(same(conf.getAddr(), addr("127.0.0.1", 9001)));
  EXPECT_TRUE(sink_.contains("[falmo]setServerAddr:127.0.0.2:9002\n"));
}

TEST_F(FalmoConfigTest, CommonFileServiceKeepsWhatEmptyValuesDoNotReplace) {
  ServerConf& conf = ServerConf::instance();
  conf.setCommFileSrvAddr({addr("10.0.0.1", 80)});
  conf.setCommFileSrvAddr({});
  ASSERT_EQ(conf.getCommFileSrvAddrs().size(), 1u);
  conf.setCommFileAuthKey("k1", 100, 3);
  conf.setCommFileAuthKey("", 0, 4);
  EXPECT_EQ(conf.getCommFileAuthKey(), "k1");
  EXPECT_EQ(conf.getCommFileAuthKeyExpire(), 100u);
  EXPECT_EQ(conf.getCommFileAuthKeyVersion(), 4u) << "the version is always overwritten";
  EXPECT_TRUE(sink_.contains("[falmo]setCommFileAuthKey, authkey:0, expiretime:0, ver:4\n"));
}

TEST_F(FalmoConfigTest, SessionNeedsBothTicketAndKeyAndNeverLogsTheKey) {
  SessionConf& s = SessionConf::instance();
  EXPECT_EQ(s.getLoginedTicket(), "0123456789abcdef");
  s.setFalmoSessionInfo("", "KEY-0123456789ab");
  EXPECT_FALSE(s.isSessionReady());
  EXPECT_EQ(s.getSessionKey(), "KEY-0123456789ab");
  s.setFalmoSessionInfo("ticket-1", "");
  EXPECT_TRUE(s.isSessionReady());
  EXPECT_EQ(s.getSessionKey(), "KEY-0123456789ab") << "an empty key keeps the stored one";
  EXPECT_TRUE(sink_.contains("ticket:0, key length:16"));
  EXPECT_FALSE(sink_.contains("KEY-0123456789ab"));
}

TEST_F(FalmoConfigTest, SegmentTableFallsBackToTheDefaultEntry) {
  NetSegConf& n = NetSegConf::instance();
  struct Row {
    std::vector<NetSegEntry> table;
    int32_t netType;
    uint32_t segSize, segNum, connNum, typeAfter;
  };
  const Row rows[] = {
      {{}, 5, 8192, 8, 2, 5},                      // empty table: defaults for every type
      {{{1, 4096, 4, 1}}, 2, 8192, 8, 2, 2},       // no entry for the current type
      {{{2, 16384, 16, 3}}, -1, 16384, 16, 3, 2},  // negative type: table replaced, type kept
      {{}, 1, 8192, 8, 2, 1},                      // empty list keeps the table, type 1 absent
  };
  for (const Row& r : rows) {
    n.setNetSegConf(r.table, r.netType);
    EXPECT_EQ(n.getNetType(), r.typeAfter);
    EXPECT_EQ(n.getSegSize(), r.segSize) << r.netType;
    EXPECT_EQ(n.getSegNum(), r.segNum);
    EXPECT_EQ(n.getConnNum(), r.connNum);
  }
  n.setNetType(2);
  EXPECT_EQ(n.getSegSize(), 16384u) << "the table of the third row is still there";
}

TEST_F(FalmoConfigTest, AnotherUserClearsTheSession) {
  UserConf::instance().setUserInfo("10001", 1400000001);
  SessionConf::instance().setFalmoSessionInfo("ticket-a", "key-a-0123456789");
  UserConf::instance().setUserInfo("10001", 1400000001);
  EXPECT_TRUE(SessionConf::instance().isSessionReady()) << "the same user keeps the session";
  UserConf::instance().setUserInfo("10002", 1400000001);
  EXPECT_FALSE(SessionConf::instance().isSessionReady());
  EXPECT_EQ(SessionConf::instance().getSessionKey(), "");
  EXPECT_EQ(SessionConf::instance().getSessionTicket(), "");
  EXPECT_EQ(UserConf::instance().getTinyId(), "10002");
  EXPECT_FALSE(sink_.contains("key-a-0123456789"));
}

TEST_F(FalmoConfigTest, ReadersRacingASetterSeeOnlyValuesThatWereSet) {
  const std::vector<sockaddr_in> listA = {addr("127.0.0.1", 1), addr("127.0.0.1", 2)};
  const std::vector<sockaddr_in> listB = {addr("127.0.0.9", 9)};
  const std::string keyA(16, 'a'), keyB(40, 'b');
  std::atomic<bool> stop{false};
  std::thread setter([&] {
    for (int i = 0; !stop.load(); ++i) {
      ServerConf::instance().setServerAddr(i % 2 ? listA : listB, i % 2 ? "a" : "b");
      SessionConf::instance().setFalmoSessionInfo(i % 2 ? "ta" : "tb", i % 2 ? keyA : keyB);
    }
  });
  int reads = 0, torn = 0;
  for (; reads < 20000; ++reads) {
    const auto list = ServerConf::instance().getServerAddrs();
    const std::string key = SessionConf::instance().getSessionKey();
    const bool listOk = list.empty() || (list.size() == 2 && same(list[0], listA[0])) ||
                        (list.size() == 1 && same(list[0], listB[0]));
    if (!listOk || !(key.empty() || key == keyA || key == keyB)) ++torn;
  }
  stop = true;
  setter.join();
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
}

// An engine thread may read the configuration while the program's statics are destroyed at
// exit: an exit handler registered before the configuration's first use runs after every static
// made later is gone, and still reads it.
TEST_F(FalmoConfigTest, TheConfigurationOutlivesTheProgramsStatics) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::atexit([] {
      const sockaddr_in a = ServerConf::instance().getAddr();
      const bool ready = SessionConf::instance().isSessionReady();
      std::_Exit(same(a, addr("10.1.2.3", 8080)) && ready ? 0 : 3);
    });
    ServerConf::instance().setServerAddr({addr("10.1.2.3", 8080)}, "");
    SessionConf::instance().setFalmoSessionInfo(std::string(64, 't'), std::string(64, 'k'));
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
}  // namespace openfalmo
