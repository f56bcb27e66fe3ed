// Disaster tolerance (reconnect after many time-outs of several commands) and the flow-save
// filter.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harl/net/FlowSaveFilter.h"
#include "harl/net/HarlDisasterTolerance.h"
#include "harl/net/NetworkRecords.h"
#include "harl/tests/TestSupport.h"

namespace harl {
namespace {

class FakeReconnectTarget : public IHarlReconnectTarget {
 public:
  std::int32_t connMode() override { return mode; }
  void reconnectCheck(int reason) override { calls.push_back("tcp:" + std::to_string(reason)); }
  void reconnectCheckHttp(int reason) override {
    calls.push_back("http:" + std::to_string(reason));
  }
  std::int32_t mode = 1;
  std::vector<std::string> calls;
};

// One step of a scenario: "+" connectSuccess, "-" disconnect, "r:<cmd>" an answered packet,
// any other text a time-out of that command.
struct Scenario {
  const char* what;
  const char* config;  // nullptr: defaults
  std::int32_t mode;
  std::vector<std::string> steps;
  std::vector<std::string> expectedCalls;
  int reconnectAtStep;  // 1-based index of the step that reconnects; 0 for none
};

std::vector<std::string> Repeat(const std::string& cmd, int n) {
  return std::vector<std::string>(n, cmd);
}
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(NetGuardsTest, DisasterToleranceScenarios) {
  const std::vector<Scenario> scenarios = {
      {"ten of one command, then two more commands",
       nullptr,
       1,
       Join({{"+"}, Repeat("A.one", 10), {"B.two", "C.three"}}),
       {"tcp:32"},
       13},
      {"the same over HTTP",
       nullptr,
       2,
       Join({{"+"}, Repeat("A.one", 10), {"B.two", "C.three"}}),
       {"http:32"},
       13},
      {"white-listed commands never count",
       nullptr,
       1,
       Join({{"+"},
             Repeat("Heartbeat.Alive", 10),
             Repeat("Client.CorrectTime", 10),
             Repeat("PhSigLcId.Check", 10),
             {"A.one", "B.two"}}),
       {},
       0},
      {"disconnected: nothing counts",
       nullptr,
       1,
       Join({Repeat("A.one", 10), {"B.two", "C.three"}}),
       {},
       0},
      {"after a disconnect nothing counts",
       nullptr,
       1,
       Join({{"+"}, Repeat("A.one", 9), {"-", "B.two", "C.three", "D.four"}}),
       {},
       0},
      {"an answered command resets the count",
       nullptr,
       1,
       Join({{"+"}, Repeat("A.one", 9), {"B.two", "r:X.any", "C.three", "A.one"}}),
       {},
       0},
      {"an answered white-listed command does not reset",
       nullptr,
       1,
       Join({{"+"}, Repeat("A.one", 9), {"r:Heartbeat.Alive", "B.two", "C.three"}}),
       {"tcp:32"},
       13},
      {"\"5|2\" sets the thresholds",
       "5|2",
       1,
       Join({{"+"}, Repeat("A.one", 4), {"B.two"}}),
       {"tcp:32"},
       6},
      {"\"7\" changes nothing", "7", 1, Join({{"+"}, Repeat("A.one", 7), {"B.two"}}), {}, 0},
      {"unknown mode: only a log, then a reset", "2|1", 0, {"+", "A.one", "B.two", "A.one"}, {}, 0},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.what);
    testing::LogCapture log;
    FakeReconnectTarget mgr;
    mgr.mode = s.mode;
    HarlDisasterTolerance tolerance(&mgr);
    if (s.config) tolerance.updateConfig(s.config);
    int reconnectAt = 0;
    for (size_t i = 0; i < s.steps.size(); ++i) {
      const std::string& step = s.steps[i];
      size_t before = mgr.calls.size();
      if (step == "+") {
        tolerance.connectSuccess();
      } else if (step == "-") {
        tolerance.disconnect();
      } else if (step.rfind("r:", 0) == 0) {
        CNetworkResponseSO response;
        response.event.serviceCmd = step.substr(2);
        tolerance.onPacketRecv(response);
      } else {
        CNetworkRequestSO request;
        request.event.serviceCmd = step;
        tolerance.onPacketRecvTimeout(request);
      }
      if (mgr.calls.size() > before && reconnectAt == 0) reconnectAt = static_cast<int>(i + 1);
    }
    EXPECT_EQ(mgr.calls, s.expectedCalls);
    EXPECT_EQ(reconnectAt, s.reconnectAtStep);
    if (!s.expectedCalls.empty()) { EXPECT_EQ(tolerance.count(), 0); }
    if (s.mode == 0) {
      EXPECT_TRUE(log.contains("error:EHarlConnMode_Unknown"));
      EXPECT_EQ(tolerance.count(), 1);  // reset at the second time-out, then one more
    }
  }
  HarlDisasterTolerance t(nullptr);
  EXPECT_EQ(t.maxCount(), 10);
  EXPECT_EQ(t.maxCmdCount(), 3);
  t.updateConfig("5|2");
  EXPECT_EQ(t.maxCount(), 5);
  EXPECT_EQ(t.maxCmdCount(), 2);
  t.updateConfig("7");
  EXPECT_EQ(t.maxCount(), 5);
  struct Row {
    const char* cmd;
    bool counts;
  } rows[] = {{"Heartbeat.Alive", false},
              {"Heartbeat.Other", true},
              {"Heartbeat", true},
              {"Client.CorrectTime", false},
              {"PhSigLcId.Check", false},
              {"MessageSvc.X", true},
              {"Plain", true}};
  for (const Row& row : rows) EXPECT_EQ(t.isVailCommand(row.cmd), row.counts) << row.cmd;
}

TEST(NetGuardsTest, FlowSaveFilter) {
  struct Row {
    bool on;
    const char* cmd;
    bool afford;
  } rows[] = {
      {false, "Other.Cmd", true},
      {false, "", true},
      {true, "MessageSvc.PbSendMsg", true},
      {true, "tessel64.login", true},
      {true, "TransService.Any", true},
      {true, "friendlist.GetFriendListReq", true},
      {true, "ConfigPushSvc.PushResp", true},
      {true, "friendlist.Other", false},
      {true, "Other.Cmd", false},
      {true, "Message", false},
      {true, "", false},
  };
  FlowSaveFilter filter;
  EXPECT_FALSE(filter.needFilter());
  for (const Row& row : rows) {
    filter.setNeedFilter(row.on);
    EXPECT_EQ(filter.affordToSend(row.cmd), row.afford) << row.on << " " << row.cmd;
  }
  EXPECT_EQ(&FlowSaveFilter::instance(), &FlowSaveFilter::instance());
}

}  // namespace
}  // namespace harl
