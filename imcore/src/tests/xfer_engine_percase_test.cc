// The core's transfer engine adapter over the real engine, against the transfer peer on
// 127.0.0.1: the engine's own compress folder, the session check, and a picture, a file and a
// voice upload answered with the peer's addresses. The engine's configuration is process-wide:
// one process per case.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "imcore/src/link/falmo_engine.h"
#include "imcore/third_party/falmo/config/TransferConfig.h"
#include "imcore/third_party/falmo/falmoMgr/FalmoMgr.h"
#include "imcore/third_party/falmo/layerConnection/ConnMgr.h"
#include "imcore/third_party/falmo/layerConnection/ConnStack.h"
#include "imcore/third_party/falmo/layerFileTransaction/TransactionWorker.h"
#include "imcore/third_party/falmo/layerRequest/RequestWorker.h"
#include "tests/peer/falmo/FalmoServer.h"

namespace imcore {
namespace {

class XferIpv4 : public openfalmo::IConnStack {
 public:
  int getLocalIpStack() override { return 1; }
};

// Keeps the final answer; the engine never deletes a callback.
class XferAnswer : public openfalmo::ITransCallback {
 public:
  void OnError(int32_t code, const std::string& text) override {
    std::lock_guard<std::mutex> l(mu);
    finals.push_back("error:" + std::to_string(code) + ":" + text);
  }
  void OnSuccess(const std::vector<openfalmo::TransResultEntry>& entries) override {
    std::lock_guard<std::mutex> l(mu);
    finals.push_back("success:" + (entries.empty() ? std::string() : entries[0].url));
  }
  void OnProgress(int32_t) override {}
  std::vector<std::string> get() {
    std::lock_guard<std::mutex> l(mu);
    return finals;
  }
  std::mutex mu;
  std::vector<std::string> finals;
};

bool within(const std::function<bool()>& pred) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

TEST(XferEngineTest, OwnCompressFolderSessionCheckAndUploads) {
  char tmpl[] = "/tmp/xfer_engine_XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  peer::falmo::FalmoServer server("xfer-session-key", "xfer-ticket-0001", "0123456789abcdef");
  XferIpv4 stack;
  {
    FalmoTransferEngine engine;
    dynamic_cast<openfalmo::ConnMgr*>(engine.manager().worker()->requestWorker()->connMgr())
        ->setConnStack(&stack);
    engine.SetUser("144115198000000077", 1400000077);
    engine.SetImageCacheDir(dir + "/image/");  // missing parent: no folder, no copies
    EXPECT_EQ(openfalmo::UserConf::instance().getCompressCacheDir(), "");
    std::filesystem::create_directory(dir + "/image");
    engine.SetImageCacheDir(dir + "/image/");
    struct stat st {};
    ASSERT_EQ(stat((dir + "/image/falmo").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(openfalmo::UserConf::instance().getCompressCacheDir(), dir + "/image/falmo");

    const std::string path = dir + "/p.bin";
    std::ofstream(path, std::ios::binary) << std::string(10000, 'p');
    XferAnswer early;
    EXPECT_FALSE(engine.isSessionReady());
    EXPECT_EQ(engine.SubmitUpload(path, 3, &early, 0, 2, nullptr), 0);
    EXPECT_EQ(early.get(), std::vector<std::string>{"error:-988:sdk not initialed"});

    engine.setFalmoSessionInfo("xfer-ticket-0001", "xfer-session-key");
    engine.setServerAddr({{inet_addr("127.0.0.1"), htons(server.port())}}, "");
    engine.setCommFileServer({{inet_addr("127.0.0.1"), htons(server.port())}}, "k", 1, 0);
    ASSERT_TRUE(engine.isSessionReady());
    XferAnswer pic, file, voice;
    EXPECT_GT(engine.SubmitUpload(path, 1, &pic, 0, 1, nullptr), 0);
    EXPECT_GT(engine.SubmitUpload(path, 3, &file, 0, 2, nullptr), 0);
    EXPECT_GT(engine.SubmitUpload(path, 4, &voice, 0, 5, nullptr), 0);
    for (XferAnswer* a : {&pic, &file, &voice}) {
      ASSERT_TRUE(within([&] { return a->get().size() == 1; }));
      EXPECT_EQ(a->get()[0].rfind("success:http://127.0.0.1/falmo/uuid-", 0), 0u) << a->get()[0];
    }
    // Each command carried the business id it was given (its part's field 1).
    std::map<std::string, uint64_t> busi;
    for (const auto& s : server.seen()) {
      peer::falmo::Fields part;
      if (!s.head.parts.empty() && peer::falmo::parseFields(s.head.parts.begin()->second, &part)) {
        busi[s.head.comm.command] = part.u(1);
      }
    }
    EXPECT_EQ(busi["IMFALMO.PicUp"], 1u);
    EXPECT_EQ(busi["IMFALMO.FileUp"], 2u);
    EXPECT_EQ(busi["IMFALMO.PttUp"], 5u);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace imcore
