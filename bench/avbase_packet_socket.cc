// 1 KiB u16-framed packets through the packet socket over loopback, both ends on one I/O task
// thread; anchor in the same program: libuv moving the same packets over loopback on one loop.
// Items per second are packets counted as they arrive whole at the receiving end; each
// iteration waits until its own batch has arrived.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <uv.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "avbase/common/CombineTCPSocket.h"
#include "avbase/common/RefCount.h"
#include "avbase/common/xptask.h"
#include "bench/BenchSupport.h"

namespace {

using namespace morvane::av;

// Moves batches of 1,000 framed packets over a loopback TCP connection, once through the packet
// socket and once through libuv. In the first case the benchmark thread only posts a batch to the
// I/O task and sleeps; sending, receiving and counting happen in callbacks on the task's thread,
// and the last packet of the batch wakes the sleeper. In the second case one thread does
// everything, alternating between writing and running the loop. Both cases put the packet's total
// size in its first two bytes, high byte first.
constexpr std::uint32_t kPacket = 1024;
constexpr int kBatch = 1000;

// The length covers the two header bytes as well: a 1,024-byte packet starts with 4 and 0, and 4
// << 8 | 0 = 1024.
bool u16Length(const std::uint8_t* head, std::uint32_t, std::uint32_t* total) {
  *total = static_cast<std::uint32_t>(head[0]) << 8 | head[1];
  return true;
}

// Wraps a closure as a reference-counted object with a member function, the form in which onTask
// hands work to the task. The pointer argument of Call is unused; onTask passes null for it.
struct Run : CRefCountSafe {
  explicit Run(std::function<void()> fn) : fn(std::move(fn)) {}
  std::int32_t Call(CRefCountSafe*) {
    fn();
    return 0;
  }
  std::function<void()> fn;
};

void onTask(CXPTaskBase* task, std::function<void()> fn) {
  auto* run = new Run(std::move(fn));
  task->PushTask(CScopeCall(run, run, &Run::Call, static_cast<CRefCountSafe*>(nullptr)));
  // Drops the creator's reference once the call is queued; from here on the queued call has to
  // keep the object alive.
  run->Release();
}

void onTaskAndWait(CXPTaskBase* task, std::function<void()> fn) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  // The closure refers to locals of this function, which is sound only because the function does
  // not return before `done` is set. Notifying with the mutex held keeps the waiter from returning
  // and destroying `cv` while notify_all is still using it.
  onTask(task, [&] {
    fn();
    std::lock_guard<std::mutex> g(mu);
    done = true;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(mu);
  cv.wait(lock, [&] { return done; });
}

// Sends kBatch packets as the socket takes them and counts whole packets at the other end.
class Pair : public CXPICombineTCPSocketSink {
 public:
  void OnRecv(const std::uint8_t*, std::uint32_t, CXPICombineTCPSocket* s) override {
    // Both sockets report to this one sink, so the callbacks tell the ends apart by pointer.
    if (s != rx) return;
    // Counted before `done` is set, so the woken benchmark thread finds the whole batch in the
    // total. Unlike `received`, it is not reset between batches.
    ++arrived;
    if (++received == kBatch) {
      std::lock_guard<std::mutex> g(mu);
      done = true;
      cv.notify_all();
    }
  }
  void OnSend(CXPICombineTCPSocket* s) override {
    if (s == tx) pump();
  }
  void OnClose(CXPICombineTCPSocket*) override {}
  // Stops at the first packet the socket does not take whole, leaving `sent` at that packet;
  // OnSend calls again to go on from there. With `sent` at kBatch it does nothing.
  void pump() {
    while (sent < kBatch && tx->Send(packet.data(), kPacket) == kPacket) ++sent;
  }
  CXPICombineTCPSocket* tx = nullptr;
  CXPICombineTCPSocket* rx = nullptr;
  std::vector<std::uint8_t> packet = std::vector<std::uint8_t>(kPacket, 0x5A);
  int sent = kBatch;  // task thread only; nothing to send until a batch starts
  int received = 0;  // of this batch; task thread only
  std::atomic<std::int64_t> arrived{0};
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;  // guarded by mu
};

void BM_PacketSocketLoopback(benchmark::State& state) {
  auto* task = new CXPTaskIO("bench_network", 1, 1);
  task->Start();
  // A connected TCP pair over loopback, non-blocking as the stack's sockets always are.
  int fds[2];
  {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    listen(listener, 1);
    // Binding to port 0 lets the system choose a free port, so the address has to be read back
    // before connecting.
    socklen_t len = sizeof sa;
    getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
    fds[0] = socket(AF_INET, SOCK_STREAM, 0);
    // The socket is still blocking here, so the connect finishes before the next line; the listen
    // backlog completes it without a waiting accept. O_NONBLOCK follows only afterwards.
    connect(fds[0], reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    fds[1] = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    close(listener);
  }
  Pair pair;
  pair.packet[0] = kPacket >> 8;
  pair.packet[1] = kPacket & 0xFF;
  // The sockets are created on the task's thread, where their callbacks work too. Sink and framing
  // are set before Attach hands over the descriptor, and the wait makes `tx` and `rx` ready for
  // the first batch.
  onTaskAndWait(task, [&] {
    pair.tx = CreateCombineTCPSocketNoLock();
    pair.rx = CreateCombineTCPSocketNoLock();
    for (auto* s : {pair.tx, pair.rx}) {
      s->SetSink(&pair);
      s->SetPacketParam(2, u16Length, 65536);
    }
    pair.tx->Attach(fds[0]);
    pair.rx->Attach(fds[1]);
  });
  for (auto _ : state) {
    {
      // Cleared here, before the batch starts: a flag still set by the previous batch would
      // end this wait at once.
      std::lock_guard<std::mutex> g(pair.mu);
      pair.done = false;
    }
    onTask(task, [&] {
      // Reset on the task's thread because both counters belong to it and have no lock. The
      // previous batch has arrived in full by now, so none of its packets can count towards this
      // one.
      pair.sent = pair.received = 0;
      pair.pump();
    });
    std::unique_lock<std::mutex> lock(pair.mu);
    pair.cv.wait(lock, [&] { return pair.done; });
  }
  // Compares the total over all batches: 50 iterations must give exactly 50,000 packets.
  if (pair.arrived.load() != state.iterations() * kBatch) {
    state.SkipWithError(("packets lost or left over: " + std::to_string(pair.arrived.load()) + " of " + std::to_string(state.iterations() * kBatch)).c_str());
  }
  state.SetItemsProcessed(pair.arrived.load());
  bench::Versus(state, "BM_LibuvLoopbackAnchor", false);
  // Deletes the sockets on their own thread while the task still runs, and waits, since they hold
  // a pointer to `pair`, which is a local here.
  onTaskAndWait(task, [&] {
    delete pair.tx;
    delete pair.rx;
  });
  task->Stop();
  task->Release();
}
BENCHMARK(BM_PacketSocketLoopback)->UseRealTime();

// ---- anchor: libuv ----

struct UvBench {
  uv_loop_t loop;
  uv_tcp_t server, client, accepted;
  std::vector<char> packet = std::vector<char>(kPacket, 0x5A);
  std::vector<char> rxBuf = std::vector<char>(65536);
  // Bytes at the front of rxBuf that do not yet make a whole packet.
  std::size_t buffered = 0;
  int received = 0;
};

void BM_LibuvLoopbackAnchor(benchmark::State& state) {
  UvBench b{};  // zeroed: the accept is seen by its handle's loop pointer
  b.packet[0] = static_cast<char>(kPacket >> 8);
  b.packet[1] = static_cast<char>(kPacket & 0xFF);
  uv_loop_init(&b.loop);
  b.loop.data = &b;
  uv_tcp_init(&b.loop, &b.server);
  sockaddr_in addr{};
  uv_ip4_addr("127.0.0.1", 0, &addr);
  uv_tcp_bind(&b.server, reinterpret_cast<const sockaddr*>(&addr), 0);
  int len = sizeof addr;
  uv_tcp_getsockname(&b.server, reinterpret_cast<sockaddr*>(&addr), &len);
  uv_listen(reinterpret_cast<uv_stream_t*>(&b.server), 1, [](uv_stream_t* server, int) {
    auto* bench = static_cast<UvBench*>(server->loop->data);
    // Initialising the handle sets its loop pointer, which ends the wait for the connection
    // further down.
    uv_tcp_init(server->loop, &bench->accepted);
    uv_accept(server, reinterpret_cast<uv_stream_t*>(&bench->accepted));
    uv_read_start(
        reinterpret_cast<uv_stream_t*>(&bench->accepted),
        [](uv_handle_t* h, size_t, uv_buf_t* buf) {
          // Reads land behind the leftover bytes. With 1,024-byte packets at most 1,023 stay over,
          // so at least 64,513 bytes are free.
          auto* bb = static_cast<UvBench*>(h->loop->data);
          *buf = uv_buf_init(bb->rxBuf.data() + bb->buffered,
                             static_cast<unsigned>(bb->rxBuf.size() - bb->buffered));
        },
        [](uv_stream_t* s, ssize_t n, const uv_buf_t*) {
          auto* bb = static_cast<UvBench*>(s->loop->data);
          if (n <= 0) return;
          bb->buffered += static_cast<std::size_t>(n);
          std::size_t at = 0;
          // One read may end inside a packet. With 2,500 bytes buffered, two packets are counted,
          // `at` becomes 2048, and the remaining 452 bytes move to the front for the next read.
          while (bb->buffered - at >= 2) {
            const std::size_t total = static_cast<std::uint8_t>(bb->rxBuf[at]) << 8 |
                                      static_cast<std::uint8_t>(bb->rxBuf[at + 1]);
            if (bb->buffered - at < total) break;
            at += total;
            ++bb->received;
          }
          std::memmove(bb->rxBuf.data(), bb->rxBuf.data() + at, bb->buffered - at);
          bb->buffered -= at;
        });
  });
  uv_tcp_init(&b.loop, &b.client);
  uv_connect_t connect{};
  uv_tcp_connect(&connect, &b.client, reinterpret_cast<const sockaddr*>(&addr),
                 [](uv_connect_t*, int) {});
  while (b.accepted.loop == nullptr || connect.handle == nullptr) uv_run(&b.loop, UV_RUN_ONCE);
  std::int64_t arrived = 0;
  for (auto _ : state) {
    b.received = 0;
    for (int i = 0; i < kBatch; ++i) {
      uv_buf_t buf = uv_buf_init(b.packet.data(), kPacket);
      // A negative result means the write was not taken, as when the socket's buffer is full. The
      // reader shares this thread, so the loop has to run to drain the connection; retrying alone
      // would never make room.
      while (uv_try_write(reinterpret_cast<uv_stream_t*>(&b.client), &buf, 1) < 0) {
        uv_run(&b.loop, UV_RUN_NOWAIT);
      }
    }
    while (b.received < kBatch) uv_run(&b.loop, UV_RUN_ONCE);
    arrived += b.received;
  }
  state.SetItemsProcessed(arrived);
  uv_close(reinterpret_cast<uv_handle_t*>(&b.client), nullptr);
  uv_close(reinterpret_cast<uv_handle_t*>(&b.accepted), nullptr);
  uv_close(reinterpret_cast<uv_handle_t*>(&b.server), nullptr);
  // uv_close only requests closing; this run completes it, which uv_loop_close requires and which
  // must happen before `b` goes out of scope.
  uv_run(&b.loop, UV_RUN_DEFAULT);
  uv_loop_close(&b.loop);
}
BENCHMARK(BM_LibuvLoopbackAnchor)->UseRealTime();

}  // namespace
