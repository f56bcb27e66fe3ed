// 20 MB uploaded through the transfer peer on 127.0.0.1 with the engine's defaults (8 KiB
// segments, 8 requests in flight, two connections): the manager, its engine thread, MD5s,
// frames, replies and the report upload. Goal: 30 MB/s or more, at most 2x the anchor: the same
// data frames, encoded beforehand, written by a plain socket to the same peer with 8 requests in
// flight.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "imcore/third_party/falmo/codec/TcpCodec.h"
#include "imcore/third_party/falmo/config/TransferConfig.h"
#include "imcore/third_party/falmo/falmoMgr/FalmoMgr.h"
#include "imcore/third_party/falmo/layerConnection/ConnMgr.h"
#include "imcore/third_party/falmo/layerConnection/ConnStack.h"
#include "imcore/third_party/falmo/layerFileTransaction/TransactionWorker.h"
#include "imcore/third_party/falmo/layerRequest/FalmoRequest.h"
#include "imcore/third_party/falmo/layerRequest/RequestWorker.h"
#include "imcore/third_party/falmo/tests/support/FalmoFakes.h"
#include "tests/peer/falmo/FalmoServer.h"

namespace {

constexpr size_t kUploadBytes = 20 * 1024 * 1024;
const std::string kBenchKey = "bench-session-k!";
const std::string kBenchTicket = "bench-ticket-001";

// The generator has a fixed seed, so both cases get identical bytes on each run. The top byte is
// taken because the low bits of a power-of-two congruential generator repeat quickly; the first
// step from seed 3 gives 3310558080, whose top byte is 197.
std::string Payload() {
  std::string s(kUploadBytes, 0);
  uint32_t seed = 3;
  for (auto& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 24);
  }
  return s;
}

class Ipv4Only : public openfalmo::IConnStack {
 public:
  int getLocalIpStack() override { return 1; }
};

// Turns the asynchronous callbacks into a blocking result, 0 for success or the error code. The
// flag is kept under the mutex, so a completion that arrives before wait() is not lost. wait()
// clears it again, which lets one object serve successive uploads, one at a time. There is no
// timeout: an accepted task has to end in OnError or OnSuccess.
class Done : public openfalmo::ITransCallback {
 public:
  void OnError(int32_t code, const std::string&) override { finish(code); }
  void OnSuccess(const std::vector<openfalmo::TransResultEntry>&) override { finish(0); }
  void OnProgress(int32_t) override {}
  int wait() {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return done_; });
    done_ = false;
    return code_;
  }

 private:
  void finish(int code) {
    std::lock_guard<std::mutex> l(mu_);
    code_ = code;
    done_ = true;
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  int code_ = 0;
};

void BM_LoopbackUpload20MB(benchmark::State& state) {
  peer::falmo::FalmoServer server(kBenchKey, kBenchTicket, "0123456789abcdef");
  const std::string path = "/tmp/bench_falmo_upload.bin";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // first submit.
  std::ofstream(path, std::ios::binary) << Payload();
  // Declared before the manager and so destroyed after it, since the manager's connection layer is
  // given a bare pointer to this object.
  Ipv4Only stack;
  openfalmo::FalmoMgr mgr;
  dynamic_cast<openfalmo::ConnMgr*>(mgr.worker()->requestWorker()->connMgr())->setConnStack(&stack);
  mgr.setUserInfo("144115198000000099", 1400000099);
  mgr.setFalmoSessionInfo(kBenchTicket, kBenchKey);
  mgr.setServerIpPorts({{inet_addr("127.0.0.1"), htons(server.port())}}, "");
  Done done;
  for (auto _ : state) {
    // A submit result of zero or less short-circuits the test, so wait() is entered just for an
    // accepted task.
    if (mgr.submitFileUpTask(path, 1, &done) <= 0 || done.wait() != 0) {
      state.SkipWithError("upload failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kUploadBytes);
  bench::Versus(state, "BM_Anchor_PreEncodedFramesOnASocket", false);
  std::remove(path.c_str());
}
// This thread mostly sleeps in wait(), so CPU time would miss the work; wall time counts it. At
// the 30 MB/s goal an upload takes about 0.7 s.
BENCHMARK(BM_LoopbackUpload20MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Anchor_PreEncodedFramesOnASocket(benchmark::State& state) {
  // Each upload meets a transfer peer without state of the frames' file session, as each of the
  // engine's uploads opens a session of its own: the peer keeps the upload it has seen and would
  // otherwise check every repeated frame against the whole stored file.
  std::unique_ptr<peer::falmo::FalmoServer> server;
  openfalmo::UserConf::instance().setUserInfo("144115198000000099", 1400000099);
  openfalmo::SessionConf::instance().setFalmoSessionInfo(kBenchTicket, kBenchKey);
  openfalmo::testing::RecordingTransactionWorker tw(nullptr);
  openfalmo::testing::RecordingRequestWorker rw;
  openfalmo::testing::MemoryTransaction t(&tw, &rw, 1, 1, openfalmo::kTransFileUp, Payload());
  t.initTransaction();
  openfalmo::TcpCodec codec(1);
  std::vector<std::string> frames;
  for (uint32_t seq = 1;; ++seq) {
    auto seg = std::make_unique<openfalmo::DataTransInfo>();
    seg->setOwner(&t);
    t.getNextSegment(seg.get());
    if (!seg->isReady()) break;
    openfalmo::DataUpRequest req(&rw, "144115198000000099", 1400000099, "IMFALMO.FileUp", 1, 1,
                                 seq, std::move(seg));
    openfalmo::FrameRef frame;
    req.prepareData(codec, &frame);
    // Copied out, so the bytes outlive the request and frame of this pass.
    frames.emplace_back(frame->begin(), frame->end());
  }
  for (auto _ : state) {
    state.PauseTiming();
    // Destroys the old peer first; assignment alone would build the new one while the old still
    // ran.
    server.reset();
    server = std::make_unique<peer::falmo::FalmoServer>(kBenchKey, kBenchTicket,
                                                        "0123456789abcdef");
    state.ResumeTiming();
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(server->port());
    a.sin_addr.s_addr = inet_addr("127.0.0.1");
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      state.SkipWithError("connect failed");
      close(fd);
      break;
    }
    peer::falmo::FrameCutter cutter;
    size_t sent = 0, answered = 0;
    char buf[65536];
    while (answered < frames.size()) {
      // Keeps at most 8 frames unanswered: after 8 sends with no reply it stops, and 3 replies
      // then let it reach 11.
      while (sent < frames.size() && sent - answered < 8) {
        const std::string& f = frames[sent++];
        // write() may accept part of a frame, so the offset advances by what was taken.
        for (size_t off = 0; off < f.size();) {
          const ssize_t n = write(fd, f.data() + off, f.size() - off);
          if (n <= 0) break;
          off += static_cast<size_t>(n);
        }
      }
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      cutter.feed(std::string(buf, static_cast<size_t>(n)));
      // A read can end inside a reply or hold several, so progress is counted in the frames cut,
      // not in reads.
      answered += cutter.take().size();
    }
    close(fd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kUploadBytes);
}
BENCHMARK(BM_Anchor_PreEncodedFramesOnASocket)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
