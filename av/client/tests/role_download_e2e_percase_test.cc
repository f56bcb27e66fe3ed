// The role configuration's download through the AV base HTTP client against the loopback
// role-configuration server: framings, refusals, stalls, cuts, a large document, and the
// sequence sent back by the next controller.

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "av/client/Config/AVControlConfig.h"
#include "av/client/tests/support/RoleConfigSupport.h"
#include "avbase/common/xplog.h"
#include "avbase/tests/support/TestMainThread.h"
#include "platform/Settings.h"
#include "tests/peer/TcpServer.h"
#include "tests/peer/avconfig/RoleConfigPeer.h"

namespace {

using avbase_test::TestMainThread;
using avbase_test::WorkerSync;
using avclient_test::RecordingCallback;
using morvane::av::AVConfigValue;
using morvane::av::AVControlConfig;
using peer::avconfig::RoleConfigPeer;

class RoleDownloadE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    TestMainThread::get();
    ASSERT_TRUE(peer_.server().ok());
    platform::Settings::set("avclient.role_config_host", peer_.host());
  }
  AVControlConfig* Make() {
    morvane::av::AVContext::StartParam p;
    p.sdk_app_id = 123;
    p.app_id_at3rd = "app1";
    p.identifier = "stu01";
    return new AVControlConfig(p);
  }
  void Drop(AVControlConfig* config) {
    config->Release();
    WorkerSync();
  }
  // One update to its answer (bounded real-time wait: the client's time-outs run on real time).
  std::int32_t UpdateOnce(AVControlConfig* config) {
    auto* cb = new RecordingCallback;
    config->Update(cb);
    TestMainThread::get().runUntil([cb] { return cb->count.load() > 0; });
    WorkerSync();
    auto codes = cb->Codes();
    cb->Release();
    EXPECT_EQ(codes.size(), 1u);
    return codes.empty() ? -1 : codes[0];
  }

  avclient_test::TempHome home_;
  avclient_test::RegisteredRecorder nodes_;
  RoleConfigPeer peer_;
};

TEST_F(RoleDownloadE2e, AnswersOverTheWire) {
  using A = RoleConfigPeer::Answer;
  const struct {
    const char* what;
    A answer;
    std::int32_t code;
    bool stored;
  } rows[] = {
      {"content-length", A::kDocument, 0, true},
      {"chunked", A::kChunkedDocument, 0, true},
      {"1 MiB", A::kHuge, 0, true},
      {"empty conf", A::kEmptyConf, 0, false},
      {"not json", A::kNotJson, 1, false},
      {"302", A::kRedirect, 1, false},
      {"404", A::kNotFound, 1, false},
      {"500", A::kServerError, 1, false},
      {"close mid-body", A::kCloseMidBody, 1, false},
  };
  for (const auto& row : rows) {
    peer_.SetAnswer(row.answer);
    size_t before = peer_.requestCount();
    AVControlConfig* config = Make();
    EXPECT_EQ(UpdateOnce(config), row.code) << row.what;
    AVConfigValue doc;
    config->GetConfig(&doc);
    EXPECT_EQ(!doc.IsNull(), row.stored) << row.what;
    if (row.stored) {
      EXPECT_EQ(doc["data"]["sequence"].AsInt32(), 7) << row.what;
      EXPECT_EQ(doc["data"]["conf"]["index1"]["role"].AsString(), "student") << row.what;
    }
    if (row.answer != A::kCloseMidBody)
      EXPECT_EQ(peer_.requestCount() - before, 1u) << row.what;  // one request, no redirect
    Drop(config);
  }
  EXPECT_TRUE(peer_.problems().empty()) << peer_.problems().front();
}

// The HTTP client's failed connection attempts, counted from its log lines.
std::atomic<int> g_rdeConnectFailures{0};
void RdeCountConnectFailures(int, const char* tag, int, const char* text, std::size_t prefixLen) {
  if (std::string(tag) == "xphttp" && std::string(text + prefixLen).find("Connect Fail") !=
                                          std::string::npos)
    g_rdeConnectFailures.fetch_add(1);
}

// The configuration asks the client for 2 attempts in all (its maximum counts attempts, not
// retries after the first).
TEST_F(RoleDownloadE2e, RefusedPortFailsAfterTwoAttempts) {
  ASSERT_EQ(morvane::av::xplog_set_sink(&RdeCountConnectFailures), 0);
  peer::TcpServer refusing;  // a port that was bound and let go: nothing listens there
  std::uint16_t port = refusing.port();
  refusing.stop();
  platform::Settings::set("avclient.role_config_host", "127.0.0.1:" + std::to_string(port));
  AVControlConfig* config = Make();
  EXPECT_EQ(UpdateOnce(config), 1);
  using Node = std::pair<std::uint32_t, std::int32_t>;
  EXPECT_EQ(nodes_.StartNodes(), (std::vector<Node>{{1101, 0}, {1102, 1}}));
  EXPECT_EQ(g_rdeConnectFailures.load(), 2);
  Drop(config);
}

TEST_F(RoleDownloadE2e, StallPastTheReceiveTimeOutFails) {
  peer_.SetAnswer(RoleConfigPeer::Answer::kStall);
  AVControlConfig* config = Make();
  auto* cb = new RecordingCallback;
  config->Update(cb);
  // The client's time-outs run on the process clock: once the stalled reply has begun, move it
  // past the receive time-out, again for each retry.
  ASSERT_TRUE(peer_.server().waitForRequests(1));
  TestMainThread::get().runUntil([&] {
    if (cb->count.load() > 0) return true;
    TestMainThread::get().clock().advanceMs(50);
    return false;
  });
  WorkerSync();
  EXPECT_EQ(cb->Codes(), std::vector<std::int32_t>{1});
  cb->Release();
  AVConfigValue doc;
  config->GetConfig(&doc);
  EXPECT_TRUE(doc.IsNull());
  Drop(config);
}

TEST_F(RoleDownloadE2e, NextControllerSendsTheSavedSequence) {
  AVControlConfig* first = Make();
  EXPECT_EQ(UpdateOnce(first), 0);
  auto* cb = new RecordingCallback;
  first->Write(cb);
  WorkerSync();
  Drop(first);

  AVControlConfig* second = Make();
  second->Read(cb);
  WorkerSync();
  EXPECT_EQ(cb->Codes(), (std::vector<std::int32_t>{0, 0}));
  cb->Release();
  EXPECT_EQ(UpdateOnce(second), 0);
  Drop(second);

  auto queries = peer_.queries();
  ASSERT_EQ(queries.size(), 2u);  // one request per controller
  using Pair = std::pair<std::string, std::string>;
  EXPECT_EQ(queries[0], (std::vector<Pair>{{"sdk_appid", "123"},
                                           {"sdk_version", "115"},
                                           {"interface", "Voice_Conf_Download"},
                                           {"identifier", "stu01"},
                                           {"platform", "4"}}));
  EXPECT_EQ(queries[1][4], (Pair{"last_update_sequence", "7"}));
  EXPECT_TRUE(peer_.problems().empty());
}

}  // namespace
