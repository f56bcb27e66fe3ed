// Uploads end to end: the transfer manager with its real engine thread, configured through its
// setters as the key task does, against the transfer peer on 127.0.0.1. The loop's clock is
// manual (time-outs move only when the test says); socket events are waited for in real time.
// The configuration is process-wide: one process per case.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "imcore/third_party/falmo/falmoMgr/FalmoMgr.h"
#include "imcore/third_party/falmo/layerConnection/ConnMgr.h"
#include "imcore/third_party/falmo/layerConnection/ConnStack.h"
#include "imcore/third_party/falmo/layerConnection/TcpConnection.h"
#include "imcore/third_party/falmo/layerFileTransaction/TransactionWorker.h"
#include "imcore/third_party/falmo/layerRequest/RequestWorker.h"
#include "imcore/third_party/falmo/tests/support/FalmoFakes.h"
#include "imcore/third_party/falmo/utils/TransReport.h"
#include "platform/Clock.h"
#include "tests/peer/falmo/FalmoServer.h"

namespace openfalmo {
namespace {

namespace fp = peer::falmo;

const std::string kE2eKey = "e2e-session-key!";
const std::string kE2eTicket = "e2e-ticket-00001";

class E2eIpv4 : public IConnStack {
 public:
  int getLocalIpStack() override { return 1; }
};

bool eventually(const std::function<bool()>& pred, int ms = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

std::string patterned(size_t n, uint32_t seed) {
  std::string s(n, 0);
  for (auto& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 24);
  }
  return s;
}

class FalmoUploadE2eTest : public ::testing::Test {
 protected:
  FalmoUploadE2eTest() : server_(kE2eKey, kE2eTicket, "0123456789abcdef") {
    platform::Clock::setProcessClockForTesting(&clock_);
    RequestTimeout::resetForTesting();
    TcpConnection::resetFailuresForTesting();
    char tmpl[] = "/tmp/falmo_e2e_XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::filesystem::create_directory(dir_ + "/falmo");
    mgr_ = std::make_unique<FalmoMgr>(&clock_);
    dynamic_cast<ConnMgr*>(mgr_->worker()->requestWorker()->connMgr())->setConnStack(&stack_);
    // As the key task and the user's initialisation configure it.
    mgr_->setUserInfo("144115198000000021", 1400000021);
    mgr_->setCompressCacheDir(dir_ + "/falmo");
    mgr_->setFalmoSessionInfo(kE2eTicket, kE2eKey);
    serveOn({server_.port()});
    mgr_->setCommFileServer({{inet_addr("127.0.0.1"), htons(server_.port())}}, "auth", 2, 0);
  }
  ~FalmoUploadE2eTest() override {
    mgr_.reset();
    std::filesystem::remove_all(dir_);
    platform::Clock::setProcessClockForTesting(nullptr);
  }

  void serveOn(const std::vector<uint16_t>& ports) {
    std::vector<std::pair<uint32_t, uint16_t>> list;
    for (uint16_t p : ports) list.emplace_back(inet_addr("127.0.0.1"), htons(p));
    mgr_->setServerIpPorts(list, "");
  }
  // A request's time-out runs from the end of its write, which the client may note after the
  // server has the bytes: true once it has noted one for every request the server has seen.
  bool clientEndedEveryWrite() {
    return mgr_->worker()->requestWorker()->writesDoneForTesting() >= server_.seen().size();
  }
  // Whether the server has seen a file's data since its `from`-th request (the log reports of
  // earlier transfers come and go meanwhile).
  bool seenUploadSince(size_t from) const {
    const auto seen = server_.seen();
    for (size_t i = from; i < seen.size(); ++i) {
      const std::string& cmd = seen[i].head.comm.command;
      if (cmd != "IMFALMO.LogUp" && cmd.size() > 2 && cmd.compare(cmd.size() - 2, 2, "Up") == 0) {
        return true;
      }
    }
    return false;
  }
  std::string file(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::string jpeg(const std::string& name, int w, int h, int q) {
    const auto j = testing::makeJpeg(w, h, q);
    return file(name, std::string(j.begin(), j.end()));
  }
  static bool rises(const std::vector<std::string>& events) {
    int last = -1;
    for (const auto& e : events) {
      if (e.rfind("progress:", 0) != 0) continue;
      const int p = std::stoi(e.substr(9));
      if (p < last) return false;
      last = p;
    }
    return last == 100;
  }

  platform::ManualClock clock_;
  fp::FalmoServer server_;
  E2eIpv4 stack_;
  std::string dir_;
  std::unique_ptr<FalmoMgr> mgr_;
};

TEST_F(FalmoUploadE2eTest, EveryKindReachesThePeerAndComesBackWithItsAddress) {
  testing::RecordingCallback pic0, pic1, doc, voice, video;
  VideoUploadParam v;
  const std::string videoBytes = patterned(30000, 5);
  v.setPath(file("clip.mp4", videoBytes));
  v.setBusiId(4);
  v.setThumbSize(10000);
  v.setVideoSize(20000);
  ASSERT_GT(mgr_->submitPicUpTask(jpeg("small.jpg", 320, 240, 80), 1, &pic0, 0, 0), 0);
  ASSERT_GT(mgr_->submitPicUpTask(jpeg("big.jpg", 2000, 1500, 95), 1, &pic1, 0, 1), 0);
  ASSERT_GT(mgr_->submitFileUpTask(file("doc.bin", patterned(1 << 20, 1)), 2, &doc), 0);
  ASSERT_GT(mgr_->submitPttUpTask(file("voice.amr", patterned(7000, 3)), 3, &voice), 0);
  ASSERT_GT(mgr_->uploadVideo(&v, &video), 0);
  for (auto* cb : {&pic0, &pic1, &doc, &voice, &video}) {
    ASSERT_TRUE(eventually([&] { return cb->finals() == 1; }));
    ASSERT_FALSE(cb->events().empty());
    EXPECT_EQ(cb->events().back(), "success:" + std::to_string(cb == &video ? 2 : 1))
        << ::testing::PrintToString(cb->events());
    EXPECT_TRUE(rises(cb->events())) << ::testing::PrintToString(cb->events());
    for (const auto& e : cb->lastEntries()) {
      EXPECT_EQ(e.url.rfind("http://127.0.0.1/falmo/uuid-", 0), 0u) << e.url;
    }
  }
  EXPECT_TRUE(server_.errors().empty()) << ::testing::PrintToString(server_.errors());
  ASSERT_TRUE(eventually([&] { return server_.logBodies().size() == 5; }));
  for (const auto& body : server_.logBodies()) {
    EXPECT_EQ(body.rfind("[{result:0,", 0), 0u) << body;
    EXPECT_EQ(body.substr(body.size() - 3), std::string("}]\0", 3));
  }
  // The level-1 picture went out as its smaller copy, which the idle engine then purged.
  ASSERT_TRUE(eventually([&] { return std::filesystem::is_empty(dir_ + "/falmo"); }));
}

TEST_F(FalmoUploadE2eTest, FaultsRefusalRejectCancelAndResend) {
  // The first server refuses: the second one is used.
  serveOn({fp::FalmoServer::unusedPort(), server_.port()});
  testing::RecordingCallback ok;
  ASSERT_GT(mgr_->submitFileUpTask(file("a.bin", patterned(20000, 9)), 2, &ok), 0);
  ASSERT_TRUE(eventually([&] { return ok.finals() == 1; }));
  EXPECT_EQ(ok.events().back(), "success:1");

  // A refusal the server forbids retrying fails the upload with its code.
  fp::PeerFaults reject;
  reject.failRet = -31;
  reject.failTimes = 1;
  reject.rejectRetry = true;
  server_.setFaults(reject);
  testing::RecordingCallback refused;
  ASSERT_GT(mgr_->submitFileUpTask(file("b.bin", patterned(5000, 2)), 2, &refused), 0);
  ASSERT_TRUE(eventually([&] { return refused.finals() == 1; }));
  EXPECT_EQ(refused.events().back(), "error:-31:refused");
  // The two transfers' log reports answered and handled first (their records go then): the
  // request time-out follows the last reply's delay, and a reply handled after the clock has
  // moved would count as a 30-s round trip and stretch it past the step below.
  ASSERT_TRUE(eventually([] { return TransReportStore::instance().size() == 0; }));

  // A dropped reply: after the request time-out (manual clock) the segment goes again with
  // retry count 1 and the upload completes.
  server_.setFaults({});
  const size_t before = server_.seen().size();
  fp::PeerFaults drop;
  drop.dropUploads = 1;
  server_.setFaults(drop);
  testing::RecordingCallback resent;
  ASSERT_GT(mgr_->submitFileUpTask(file("c.bin", patterned(3000, 4)), 2, &resent), 0);
  ASSERT_TRUE(eventually([&] { return seenUploadSince(before); }));
  ASSERT_TRUE(eventually([&] { return clientEndedEveryWrite(); }));
  EXPECT_EQ(resent.finals(), 0u);
  clock_.advanceMs(30001);
  ASSERT_TRUE(eventually([&] { return resent.finals() == 1; }));
  EXPECT_EQ(resent.events().back(), "success:1");
  bool retried = false;
  for (const auto& s : server_.seen()) retried |= s.head.comm.retryTimes == 1;
  EXPECT_TRUE(retried);

  // A cancel answers once with -997.
  fp::PeerFaults silent;
  silent.neverAnswer = true;
  server_.setFaults(silent);
  testing::RecordingCallback cancelled;
  const int id = mgr_->submitFileUpTask(file("d.bin", patterned(9000, 6)), 2, &cancelled);
  ASSERT_GT(id, 0);
  EXPECT_EQ(mgr_->cancelFalmoTask(id), 0);
  ASSERT_TRUE(eventually([&] { return cancelled.finals() == 1; }));
  EXPECT_EQ(cancelled.events().back(), "error:-997:task is canceled");
  EXPECT_EQ(mgr_->getTransProgress(id), 100);  // soon gone: counts as complete
}

// A caller that asks the manager for the transfer's progress, and cancels another transfer, from
// inside its progress and final callbacks, as an application's progress listener does.
class AskingCallback : public testing::RecordingCallback {
 public:
  AskingCallback(FalmoMgr* mgr, int32_t other) : mgr_(mgr), other_(other) {}
  void OnProgress(int32_t percent) override {
    asked_.push_back(mgr_->getTransProgress(id.load()));
    mgr_->cancelFalmoTask(other_);
    RecordingCallback::OnProgress(percent);
  }
  void OnSuccess(const std::vector<TransResultEntry>& entries) override {
    asked_.push_back(mgr_->getTransProgress(id.load()));
    RecordingCallback::OnSuccess(entries);
  }
  std::atomic<int32_t> id{0};
  std::vector<int> asked_;  // engine thread until the final call

 private:
  FalmoMgr* mgr_;
  int32_t other_;
};

TEST_F(FalmoUploadE2eTest, CallbacksMayCallBackIntoTheManager) {
  // The asking upload's progress calls would deadlock on (or, in a debug build, assert in) the
  // worker's lock if they ran with it held. The wait is bounded.
  server_.setHold(true);
  testing::RecordingCallback parked;
  const int other = mgr_->submitFileUpTask(file("parked.bin", patterned(3000, 3)), 2, &parked);
  ASSERT_GT(other, 0);
  ASSERT_TRUE(server_.waitForSeen(1));
  AskingCallback asking(mgr_.get(), other);
  // Its first calls may come before `id` is set (they then ask about no transfer, answered 100):
  // the call into the manager is what matters here, not its answer.
  server_.setHold(false);
  const int id = mgr_->submitFileUpTask(file("ask.bin", patterned(200000, 7)), 2, &asking);
  ASSERT_GT(id, 0);
  asking.id = id;
  ASSERT_TRUE(eventually([&] { return asking.finals() == 1; }, 30000))
      << ::testing::PrintToString(asking.events());
  EXPECT_EQ(asking.events().back(), "success:1");
  EXPECT_TRUE(rises(asking.events())) << ::testing::PrintToString(asking.events());
  ASSERT_FALSE(asking.asked_.empty());
  for (int p : asking.asked_) EXPECT_TRUE(p >= 0 && p <= 100) << p;
  // The parked upload was cancelled from inside a callback and answered once.
  server_.release();
  ASSERT_TRUE(eventually([&] { return parked.finals() == 1; }));
  EXPECT_EQ(parked.events().back(), "error:-997:task is canceled");
}

TEST_F(FalmoUploadE2eTest, ReportRecordsLastNoLongerThanTheirTransfer) {
  TransReportStore& store = TransReportStore::instance();
  // Apply-downloads and pass-throughs send no report; uploads send one the peer answers.
  constexpr int kEach = 4;
  std::vector<std::unique_ptr<testing::RecordingCallback>> cbs;
  const std::vector<ApplyDownloadItem> items{{1, 0, 1, "u1"}, {1, 0, 2, "u1"}};
  for (int i = 0; i < kEach; ++i) {
    for (int kind = 0; kind < 3; ++kind) {
      cbs.push_back(std::make_unique<testing::RecordingCallback>());
      auto* cb = cbs.back().get();
      const int id = kind == 0 ? mgr_->applyDownload(&items, cb)
                     : kind == 1
                         ? mgr_->pullBigData("Group.Send", "body", cb)
                         : mgr_->submitFileUpTask(file("r" + std::to_string(i) + ".bin",
                                                       patterned(9000, static_cast<uint32_t>(i))),
                                                  2, cb);
      ASSERT_GT(id, 0) << kind;
    }
  }
  for (const auto& cb : cbs) {
    ASSERT_TRUE(eventually([&] { return cb->finals() == 1; }));
    EXPECT_EQ(cb->events().back().rfind("error", 0), std::string::npos)
        << ::testing::PrintToString(cb->events());
  }
  ASSERT_TRUE(eventually([&] { return server_.logBodies().size() == size_t{kEach}; }));
  EXPECT_TRUE(eventually([&] { return store.size() == 0; })) << store.size();

  // A report upload the peer never answers is given up after its sends; its record goes too.
  fp::PeerFaults dropLogs;
  dropLogs.dropLogs = true;
  server_.setFaults(dropLogs);
  testing::RecordingCallback unreported;
  ASSERT_GT(mgr_->submitFileUpTask(file("u.bin", patterned(5000, 11)), 2, &unreported), 0);
  ASSERT_TRUE(eventually([&] { return unreported.finals() == 1; }));
  for (int i = 0; i < 15 && store.size() != 0; ++i) {
    const size_t sent = server_.logBodies().size();
    ASSERT_TRUE(eventually([&] { return clientEndedEveryWrite(); }));
    clock_.advanceMs(91000);
    eventually([&] { return server_.logBodies().size() > sent || store.size() == 0; }, 2000);
  }
  EXPECT_EQ(store.size(), 0u);
  EXPECT_EQ(server_.logBodies().size(), size_t{kEach} + 10) << "ten sends, then given up";

  // Transfers still running when the manager goes are cancelled silently: no report, no record.
  fp::PeerFaults silent;
  silent.neverAnswer = true;
  server_.setFaults(silent);
  const size_t seen = server_.seen().size();
  testing::RecordingCallback a, b;
  ASSERT_GT(mgr_->submitFileUpTask(file("s1.bin", patterned(9000, 12)), 2, &a), 0);
  ASSERT_GT(mgr_->pullBigData("Group.Send", "body", &b), 0);
  ASSERT_TRUE(server_.waitForSeen(seen + 2));
  mgr_.reset();
  EXPECT_EQ(a.finals(), 1u);
  EXPECT_EQ(b.finals(), 1u);
  EXPECT_EQ(store.size(), 0u);
}

TEST_F(FalmoUploadE2eTest, HeldRepliesAndAStalledPeerOnlyDelayTheUpload) {
  server_.setHold(true);
  testing::RecordingCallback held;
  ASSERT_GT(mgr_->submitFileUpTask(file("h.bin", patterned(3000, 1)), 2, &held), 0);
  ASSERT_TRUE(server_.waitForSeen(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(held.finals(), 0u);
  server_.setHold(false);
  server_.release();
  ASSERT_TRUE(eventually([&] { return held.finals() == 1; }));
  EXPECT_EQ(held.events().back(), "success:1");

  server_.setStall(true);
  const size_t before = server_.seen().size();
  testing::RecordingCallback stalled;
  ASSERT_GT(mgr_->submitFileUpTask(file("s.bin", patterned(3000, 2)), 2, &stalled), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(server_.seen().size(), before);
  server_.setStall(false);
  ASSERT_TRUE(eventually([&] { return stalled.finals() == 1; }));
  EXPECT_EQ(stalled.events().back(), "success:1");
  // Every frame read was a request the service accepted (the client may still be sending: both
  // counts are taken at one moment).
  const fp::FalmoServer::FrameCount count = server_.frameCount();
  size_t frames = 0;
  for (size_t n : count.perConnection) frames += n;
  EXPECT_EQ(frames, count.requestsSeen);
}

TEST_F(FalmoUploadE2eTest, APeerClosingMidTransferLeavesItToANewConnection) {
  peer::TcpServer::Faults cut;
  cut.closeAfterReceived = 20000;
  server_.tcp().setFaults(cut);
  testing::RecordingCallback cb;
  ASSERT_GT(mgr_->submitFileUpTask(file("e.bin", patterned(200000, 8)), 2, &cb), 0);
  ASSERT_TRUE(server_.tcp().waitForAccepted(1));
  ASSERT_TRUE(eventually([&] { return server_.seen().size() >= 2; }));
  server_.tcp().setFaults({});
  // Requests lost with the connection come back after the request time-out at the latest.
  for (int i = 0; i < 20 && cb.finals() == 0; ++i) {
    clock_.advanceMs(31000);
    eventually([&] { return cb.finals() == 1; }, 1500);
  }
  ASSERT_EQ(cb.finals(), 1u);
  EXPECT_EQ(cb.events().back(), "success:1");
  EXPECT_GE(server_.tcp().acceptedCount(), 2u);
}

}  // namespace
}  // namespace openfalmo
