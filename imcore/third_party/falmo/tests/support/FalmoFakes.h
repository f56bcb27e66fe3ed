#pragma once
// Test doubles of the transfer engine: a log sink that keeps every line, recording fakes of the
// two workers, and a transfer over an in-memory file.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imcore/third_party/falmo/layerConnection/ConnMgr.h"
#include "imcore/third_party/falmo/layerFileTransaction/DataTransInfo.h"
#include "imcore/third_party/falmo/layerFileTransaction/Transaction.h"
#include "imcore/third_party/falmo/utils/FalmoLog.h"
#include "imcore/third_party/falmo/utils/UVLoop.h"

namespace openfalmo::testing {

struct CapturedLine {
  int32_t level;
  std::string file;
  std::string function;
  std::string text;
};

// Installs itself as the engine's log sink (level gate `maxLevel`) and removes itself when
// destroyed.
class CapturingSink {
 public:
  explicit CapturingSink(int32_t maxLevel = 4);
  ~CapturingSink();
  std::vector<CapturedLine> lines() const;
  bool contains(const std::string& needle) const;
  std::string all() const;

 private:
  struct State {
    mutable std::mutex mu;
    std::vector<CapturedLine> lines;
  };
  std::shared_ptr<State> state_;
};

class RecordingTransactionWorker : public ITransactionWorker {
 public:
  explicit RecordingTransactionWorker(platform::Clock* clock) : loop_(clock) {}
  UVLoop* getUVLoop() override { return &loop_; }
  int64_t getFileSize(const std::string& path) override;
  int64_t fileSize = 0;
  bool realSizes = false;  // answer the file's real size (-1000 when missing) instead
  std::vector<std::string> sizeQueries;

 private:
  UVLoop loop_;
};

// Records what transfers, connections and the connection manager ask of the request worker,
// and serves them a pending queue the test fills. Events, in order: "written:<seq>",
// "replies:<n>", "sent:<seq>@<conn>", "back:<seq>", "heartbeat:<conn>", "closed:<conn>".
// Thread-safe: the connection tests call it from the loop thread and read it from the test's.
class RecordingRequestWorker : public IRequestWorker {
 public:
  RecordingRequestWorker();
  ~RecordingRequestWorker() override;
  void removeTransactionRequests(uint32_t transId) override;
  void sendLog(uint32_t transId) override;
  void updateRequestAfterSend(uint32_t seq) override;
  void addResponses(std::vector<std::unique_ptr<FalmoResponse>> responses) override;
  size_t getPendingCount() override;
  std::unique_ptr<FalmoRequest> takeRequestForConnection(uint32_t connId, bool detectOnly) override;
  void markSent(std::unique_ptr<FalmoRequest> request, uint32_t connId) override;
  void addRequest(std::unique_ptr<FalmoRequest> request) override;
  void sendHeartBeat(uint32_t connId) override;
  void onConnectionClosed(uint32_t connId) override;

  // Queues a segment-less request bound to `connId` (0: none) and returns its seq: a detect, a
  // heartbeat, a data-up (which encodes to nothing) or, for any other kind, a data-down.
  uint32_t queue(uint32_t kind, uint32_t connId = 0, const std::string& command = "IMFALMO.Echo");
  void queue(std::unique_ptr<FalmoRequest> request);
  std::vector<std::string> events() const;
  size_t count(const std::string& prefix) const;
  // Waits (real time, for socket events) until `count(prefix)` reaches `n`.
  bool waitFor(const std::string& prefix, size_t n, int timeoutMs = 10000) const;
  std::vector<FalmoResponse> responses() const;
  std::vector<uint32_t> sentSeqs() const;

  std::vector<uint32_t> removed;
  std::vector<uint32_t> logsSent;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The engine threads (named "falmo") this process runs now, read from /proc/self/task.
int engineThreadCount();

// Records every callback as text: "progress:81", "error:-997:task is canceled", "success:2"
// (entry count), "download", "pass:<body>", "stopped".
class RecordingCallback : public ITransCallback {
 public:
  void OnError(int32_t code, const std::string& text) override;
  void OnSuccess(const std::vector<TransResultEntry>& entries) override;
  void OnDownloadSuccess() override;
  void OnPassThroughSuccess(const std::string& body) override;
  void OnProgress(int32_t percent) override;
  void OnStopped() override;
  std::vector<std::string> events() const;
  // Final calls (error, success, download, pass, stopped) so far.
  size_t finals() const;
  std::vector<TransResultEntry> lastEntries() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> events_;
  std::vector<TransResultEntry> entries_;
};

// A connection manager that records what the request worker asks of it. The network types
// arrive on the engine's thread while the test reads them: they are kept under a lock.
class RecordingConnMgr : public IConnMgr {
 public:
  void handle() override { ++passes; }
  int activate() override {
    ++activations;
    return 0;
  }
  void setConnectionState(uint32_t id, int state) override { states[id] = state; }
  int getConnectionState(uint32_t id) const override {
    auto it = states.find(id);
    return it == states.end() ? -1 : it->second;
  }
  void onNetTypeChanged(uint32_t type) override {
    std::lock_guard<std::mutex> lock(netTypesMu_);
    netTypes_.push_back(type);
  }
  std::vector<uint32_t> netTypes() const {
    std::lock_guard<std::mutex> lock(netTypesMu_);
    return netTypes_;
  }
  std::map<uint32_t, int> states;
  int activations = 0;
  int passes = 0;

 private:
  mutable std::mutex netTypesMu_;
  std::vector<uint32_t> netTypes_;  // guarded by netTypesMu_
};

// The engine's loop on a thread of its own, for connection tests: notify, stop and keep-alive
// handles, and a prepare callback that runs posted closures, then the pass (if any).
class LoopThread {
 public:
  explicit LoopThread(platform::Clock* clock);
  ~LoopThread();  // stops the loop (closing every handle) and joins
  UVLoop& loop() { return loop_; }
  // Runs `fn` on the loop thread and waits for it.
  void run(std::function<void()> fn);
  // Runs once per loop iteration after the posted closures; set it through `run`.
  void setPass(std::function<void()> pass) { pass_ = std::move(pass); }
  // Evaluates `pred` on the loop thread until it holds (real time, for socket events).
  bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 10000);

 private:
  static void onPrepare(uv_prepare_t* handle);
  UVLoop loop_;
  std::mutex mu_;
  std::vector<std::function<void()>> posted_;  // guarded by mu_
  std::function<void()> pass_;                 // loop thread
  std::thread thread_;
};

// A JPEG of w × h at `quality` (4:2:0), made with TurboJPEG from a gradient.
std::vector<uint8_t> makeJpeg(int w, int h, int quality);

// A transfer over `content`: its bitmap covers the content, `getData` copies the segment's
// bytes (or fails with `dataError` when it is negative), and the video and apply-download slots
// answer what the test set.
class MemoryTransaction : public Transaction {
 public:
  MemoryTransaction(ITransactionWorker* tw, IRequestWorker* rw, int32_t transId, uint32_t busiId,
                    int32_t transType, std::string content);
  int initTransaction() override;
  int getData(DataTransInfo* info) override;
  std::string getCmd() override { return cmd; }
  std::string getUrl() override { return url; }
  std::vector<ApplyDownloadItem> getApplyDownloadReqs() override { return applyItems; }
  uint32_t getThumbSize() override { return video.thumbSize; }
  uint32_t getVideoSize() override { return video.videoSize; }
  std::string getName() override { return video.name; }
  std::string getAction() override { return video.action; }
  std::string getRegion() override { return video.region; }
  uint64_t getTimestamp() override { return video.timestamp; }
  uint64_t getNonce() override { return video.nonce; }
  std::string getSecretId() override { return video.secretId; }
  std::string getSignature() override { return video.signature; }
  std::vector<std::string> getTags() override { return video.tags; }
  uint32_t getClassId() override { return video.classId; }
  uint32_t getIsTranscode() override { return video.isTranscode; }
  uint32_t getIsScreenshot() override { return video.isScreenshot; }
  uint32_t getIsWatermark() override { return video.isWatermark; }
  std::string getNotifyUrl() override { return video.notifyUrl; }
  void setFileMd5(std::string md5) { fileMd5_ = std::move(md5); }

  struct Video {
    uint32_t thumbSize = 0, videoSize = 0;
    std::string name, action, region;
    uint64_t timestamp = 0, nonce = 0;
    std::string secretId, signature;
    std::vector<std::string> tags;
    uint32_t classId = 0, isTranscode = 0, isScreenshot = 0, isWatermark = 0;
    std::string notifyUrl;
  } video;
  std::string content;
  std::string cmd;
  std::string url;
  std::vector<ApplyDownloadItem> applyItems;
  int dataError = 0;
  int dataCalls = 0;
};

}  // namespace openfalmo::testing
