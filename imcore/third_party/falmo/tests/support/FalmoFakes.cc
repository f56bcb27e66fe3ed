/*
 * Stands in for the surroundings of the transfer engine and lets a test read back what the engine
 * did. The log sink, the callback and the request worker turn calls into stored lines or short
 * event texts under a mutex, and their getters return copies that stay valid while engine threads
 * go on. The request worker also feeds the engine: a test queues requests, a connection takes one,
 * and ownership comes back through markSent or addRequest. LoopThread carries a test's closures
 * onto the loop thread, and MemoryTransaction needs initTransaction before its segments are asked
 * for.
 */
#include "imcore/third_party/falmo/tests/support/FalmoFakes.h"

#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>

#include "imcore/third_party/falmo/codec/FalmoResponse.h"
#include "imcore/third_party/falmo/layerRequest/FalmoRequest.h"
#include "imcore/third_party/falmo/utils/MD5.h"

namespace openfalmo::testing {

// Walks one directory per thread and compares the thread's name. The error_code overloads turn a
// failed listing into an early end instead of an exception, so without /proc the result is 0. A
// thread that exits between the listing and the read fails getline and is not counted.
int engineThreadCount() {
  int n = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::ifstream comm(it->path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "falmo") ++n;
  }
  return n;
}

CapturingSink::CapturingSink(int32_t maxLevel) : state_(std::make_shared<State>()) {
  auto sink = std::make_shared<LogSink>();
  sink->enabled = [maxLevel](int32_t level) { return level <= maxLevel; };
  // The closure shares ownership of the state, so a copy of the sink still held elsewhere can
  // write after the CapturingSink itself is gone.
  sink->write = [state = state_](int32_t level, const char* file, const char* function, int32_t,
                                 const std::string& text) {
    std::lock_guard<std::mutex> lock(state->mu);
    // A null file or function becomes an empty string, because building a std::string from a null
    // pointer is undefined.
    state->lines.push_back({level, file ? file : "", function ? function : "", text});
  };
  setLogSink(sink);
}

CapturingSink::~CapturingSink() { setLogSink(nullptr); }

std::vector<CapturedLine> CapturingSink::lines() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->lines;
}

// Searches the joined text, which has no separators, so a match may span two lines: "ab" followed
// by "cd" contains "bc".
bool CapturingSink::contains(const std::string& needle) const {
  return all().find(needle) != std::string::npos;
}

std::string CapturingSink::all() const {
  std::string out;
  for (const auto& l : lines()) out += l.text;
  return out;
}

// Notes the path before choosing an answer, so a query for a missing file is recorded too. The
// preset fileSize is returned unless realSizes is set; then the disk is asked, and a failure gives
// -1000.
int64_t RecordingTransactionWorker::getFileSize(const std::string& path) {
  sizeQueries.push_back(path);
  if (!realSizes) return fileSize;
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? -1000 : static_cast<int64_t>(size);
}

void RecordingCallback::OnError(int32_t code, const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  events_.push_back("error:" + std::to_string(code) + ":" + text);
}
void RecordingCallback::OnSuccess(const std::vector<TransResultEntry>& entries) {
  std::lock_guard<std::mutex> lock(mu_);
  // Replaces the entries of an earlier success, so lastEntries shows the latest one only, while
  // events_ keeps the whole sequence.
  entries_ = entries;
  events_.push_back("success:" + std::to_string(entries.size()));
}
void RecordingCallback::OnDownloadSuccess() {
  std::lock_guard<std::mutex> lock(mu_);
  events_.push_back("download");
}
void RecordingCallback::OnPassThroughSuccess(const std::string& body) {
  std::lock_guard<std::mutex> lock(mu_);
  events_.push_back("pass:" + body);
}
void RecordingCallback::OnProgress(int32_t percent) {
  std::lock_guard<std::mutex> lock(mu_);
  events_.push_back("progress:" + std::to_string(percent));
}
void RecordingCallback::OnStopped() {
  std::lock_guard<std::mutex> lock(mu_);
  events_.push_back("stopped");
}
std::vector<std::string> RecordingCallback::events() const {
  std::lock_guard<std::mutex> lock(mu_);
  return events_;
}
// Counts whatever does not begin with "progress:". For "progress:50", "progress:100", "success:1"
// the result is 1.
size_t RecordingCallback::finals() const {
  std::lock_guard<std::mutex> lock(mu_);
  size_t n = 0;
  for (const auto& e : events_) n += e.rfind("progress:", 0) == 0 ? 0 : 1;
  return n;
}
std::vector<TransResultEntry> RecordingCallback::lastEntries() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_;
}

// The handles are set up and the data pointer is stored before the thread starts, since libuv
// loops and handles are not thread-safe and onPrepare needs the pointer on its first call.
LoopThread::LoopThread(platform::Clock* clock) : loop_(clock) {
  loop_.initUVNotify();
  loop_.initUVStop();
  loop_.initUVTimer();
  uv_prepare_init(loop_.loop(), loop_.prepareHandle());
  loop_.prepareHandle()->data = this;
  uv_prepare_start(loop_.prepareHandle(), &LoopThread::onPrepare);
  thread_ = std::thread([this] { UVLoop::loop_run(&loop_); });
}

LoopThread::~LoopThread() {
  loop_.stopUVLoop();
  // The join must come before the members go: onPrepare uses mu_, posted_ and pass_, and
  // destroying a joinable std::thread ends the process.
  thread_.join();
}

void LoopThread::onPrepare(uv_prepare_t* handle) {
  auto* self = static_cast<LoopThread*>(handle->data);
  std::vector<std::function<void()>> todo;
  {
    std::lock_guard<std::mutex> lock(self->mu_);
    // Swapping the list out lets the closures run without mu_, so other threads can post
    // meanwhile. What they post waits for the next loop iteration.
    todo.swap(self->posted_);
  }
  for (auto& fn : todo) fn();
  if (self->pass_) self->pass_();
}

// Blocks with no time limit until the loop thread has run fn. Calling it from the loop thread
// would wait forever, because that thread is the one that has to run the closure.
void LoopThread::run(std::function<void()> fn) {
  std::mutex doneMu;
  std::condition_variable doneCv;
  bool done = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Capturing by reference is sound only because run does not return before done is set; fn and
    // the three locals live on the caller's stack.
    posted_.push_back([&] {
      fn();
      // Holding doneMu across the notify keeps the waiter from returning, and so from destroying
      // doneCv, while notify_all is still using it.
      std::lock_guard<std::mutex> l(doneMu);
      done = true;
      doneCv.notify_all();
    });
  }
  // The closure is posted before the wake-up, so the iteration that follows finds it in the list.
  loop_.notifyUVChange();
  std::unique_lock<std::mutex> l(doneMu);
  doneCv.wait(l, [&] { return done; });
}

// Checks pred at least once, even with a timeout of 0, and looks at the deadline only after a
// failed check. The deadline uses the steady clock, so moving a manual clock does not shorten the
// wait. It cannot interrupt a pred that blocks.
bool LoopThread::waitUntil(const std::function<bool()>& pred, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    bool ok = false;
    run([&] { ok = pred(); });
    if (ok) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Fills a tightly packed BGR buffer and compresses it; a failed compression gives an empty vector.
// Both sizes must be positive.
std::vector<uint8_t> makeJpeg(int w, int h, int quality) {
  std::vector<unsigned char> bgr(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Three bytes a pixel with no row padding: for w = 4, pixel (1, 2) starts at (2 * 4 + 1) * 3
      // = 27.
      unsigned char* p = &bgr[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = static_cast<unsigned char>(x * 255 / w);
      p[1] = static_cast<unsigned char>(y * 255 / h);
      // Blue and green scale with the width and the height, while this channel wraps: x + y = 300
      // gives 44.
      p[2] = static_cast<unsigned char>((x + y) & 0xFF);
    }
  }
  tjhandle enc = tjInitCompress();
  // A null pointer with size 0 makes TurboJPEG allocate the output, which is why the bytes are
  // copied out and the buffer is released with tjFree.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  std::vector<uint8_t> jpeg;
  if (tjCompress2(enc, bgr.data(), w, w * 3, h, TJPF_BGR, &out, &size, TJSAMP_420, quality, 0) ==
      0) {
    jpeg.assign(out, out + size);
  }
  tjFree(out);
  tjDestroy(enc);
  return jpeg;
}

// Everything here is guarded by mu. Taken requests leave pending, and sent keeps those that were
// marked as sent. Sequence numbers start at 1000 and are shared by queue and sendHeartBeat.
struct RecordingRequestWorker::State {
  mutable std::mutex mu;
  mutable std::condition_variable changed;
  std::deque<std::unique_ptr<FalmoRequest>> pending;
  std::vector<std::unique_ptr<FalmoRequest>> sent;
  std::vector<FalmoResponse> responses;
  std::vector<std::string> events;
  uint32_t nextSeq = 1000;
  // The caller must hold mu. The notify wakes waitFor, which counts the events again.
  void note(std::string e) {
    events.push_back(std::move(e));
    changed.notify_all();
  }
};

RecordingRequestWorker::RecordingRequestWorker() : s_(std::make_unique<State>()) {}
RecordingRequestWorker::~RecordingRequestWorker() = default;

void RecordingRequestWorker::removeTransactionRequests(uint32_t transId) {
  std::lock_guard<std::mutex> lock(s_->mu);
  // Only the id is recorded: the transfer's requests stay in pending, and no event is noted.
  removed.push_back(transId);
}
void RecordingRequestWorker::sendLog(uint32_t transId) {
  std::lock_guard<std::mutex> lock(s_->mu);
  logsSent.push_back(transId);
}
void RecordingRequestWorker::updateRequestAfterSend(uint32_t seq) {
  std::lock_guard<std::mutex> lock(s_->mu);
  s_->note("written:" + std::to_string(seq));
}
void RecordingRequestWorker::addResponses(std::vector<std::unique_ptr<FalmoResponse>> rsps) {
  std::lock_guard<std::mutex> lock(s_->mu);
  // Copies the response by value, because the unique_ptrs passed in are destroyed when the call
  // ends. A batch makes one event, so three responses give "replies:3".
  for (auto& r : rsps) s_->responses.push_back(*r);
  s_->note("replies:" + std::to_string(rsps.size()));
}
size_t RecordingRequestWorker::getPendingCount() {
  std::lock_guard<std::mutex> lock(s_->mu);
  return s_->pending.size();
}
// Hands out the first request in queue order that fits, or null. With detectOnly that is a detect
// bound to this connection. Otherwise detects and heartbeats need a matching id, while other kinds
// go to whichever connection asks. With a heartbeat for 2 ahead of a data request, connection 1
// gets the data request and the heartbeat stays.
std::unique_ptr<FalmoRequest> RecordingRequestWorker::takeRequestForConnection(uint32_t connId,
                                                                               bool detectOnly) {
  std::lock_guard<std::mutex> lock(s_->mu);
  for (auto it = s_->pending.begin(); it != s_->pending.end(); ++it) {
    FalmoRequest& r = **it;
    const bool probe = r.getKind() == kReqDetect || r.getKind() == kReqHeartBeat;
    const bool fits = detectOnly ? r.getKind() == kReqDetect && r.getConnectionId() == connId
                                 : (probe ? r.getConnectionId() == connId : true);
    if (!fits) continue;
    auto out = std::move(*it);
    s_->pending.erase(it);
    return out;
  }
  return nullptr;
}
void RecordingRequestWorker::markSent(std::unique_ptr<FalmoRequest> request, uint32_t connId) {
  std::lock_guard<std::mutex> lock(s_->mu);
  request->setConnectionId(connId);
  request->setSendCount(request->getSendCount() + 1);
  // The sequence number is read before the move below, which leaves request null. A waiter woken
  // by this event still needs mu, so it finds the request already in sent.
  s_->note("sent:" + std::to_string(request->getSeq()) + "@" + std::to_string(connId));
  s_->sent.push_back(std::move(request));
}
void RecordingRequestWorker::addRequest(std::unique_ptr<FalmoRequest> request) {
  std::lock_guard<std::mutex> lock(s_->mu);
  s_->note("back:" + std::to_string(request->getSeq()));
  // Detects and heartbeats return to the head of the queue, other kinds go behind what is already
  // waiting.
  const bool front = request->getKind() == kReqDetect || request->getKind() == kReqHeartBeat;
  if (front) {
    s_->pending.push_front(std::move(request));
  } else {
    s_->pending.push_back(std::move(request));
  }
}
void RecordingRequestWorker::sendHeartBeat(uint32_t connId) {
  std::lock_guard<std::mutex> lock(s_->mu);
  auto hb = std::make_unique<HeartBeatRequest>(this, "1", 1, "IMFALMO.Echo", 0, 4294967295u,
                                               s_->nextSeq++, nullptr);
  hb->setConnectionId(connId);
  // Put at the front and bound to connId, so that connection's next ordinary take gets it ahead of
  // queued data.
  s_->pending.push_front(std::move(hb));
  s_->note("heartbeat:" + std::to_string(connId));
}
void RecordingRequestWorker::onConnectionClosed(uint32_t connId) {
  std::lock_guard<std::mutex> lock(s_->mu);
  s_->note("closed:" + std::to_string(connId));
}

uint32_t RecordingRequestWorker::queue(uint32_t kind, uint32_t connId, const std::string& command) {
  uint32_t seq;
  {
    std::lock_guard<std::mutex> lock(s_->mu);
    seq = s_->nextSeq++;
  }
  std::unique_ptr<FalmoRequest> r;
  switch (kind) {
    case kReqDetect:
      r = std::make_unique<DetectRequest>(this, "1", 1, "IMFALMO.Detect", 0, 4294967295u, seq,
                                          nullptr);
      break;
    case kReqHeartBeat:
      r = std::make_unique<HeartBeatRequest>(this, "1", 1, command, 0, 4294967295u, seq, nullptr);
      break;
    case kReqDataUp:  // no segment: it encodes to nothing
      r = std::make_unique<DataUpRequest>(this, "1", 1, command, 0, 7, seq, nullptr);
      break;
    default:
      r = std::make_unique<DataDownRequest>(this, "1", 1, command, 0, 7, seq, nullptr);
      break;
  }
  r->setConnectionId(connId);
  queue(std::move(r));
  return seq;
}

// Adds to the tail without noting an event, so count and waitFor do not see it.
void RecordingRequestWorker::queue(std::unique_ptr<FalmoRequest> request) {
  std::lock_guard<std::mutex> lock(s_->mu);
  s_->pending.push_back(std::move(request));
}

std::vector<std::string> RecordingRequestWorker::events() const {
  std::lock_guard<std::mutex> lock(s_->mu);
  return s_->events;
}
// Matches by prefix, so "sent:100" also counts "sent:1000@1"; include the "@" to pick out one
// sequence number.
size_t RecordingRequestWorker::count(const std::string& prefix) const {
  std::lock_guard<std::mutex> lock(s_->mu);
  size_t n = 0;
  for (const auto& e : s_->events) n += e.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}
// Counts inline because count would lock mu a second time. The condition is tested before waiting,
// so events that already happened satisfy it at once, and a timeout returns the result of one last
// test.
bool RecordingRequestWorker::waitFor(const std::string& prefix, size_t n, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(s_->mu);
  return s_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    size_t c = 0;
    for (const auto& e : s_->events) c += e.rfind(prefix, 0) == 0 ? 1 : 0;
    return c >= n;
  });
}
std::vector<FalmoResponse> RecordingRequestWorker::responses() const {
  std::lock_guard<std::mutex> lock(s_->mu);
  return s_->responses;
}
std::vector<uint32_t> RecordingRequestWorker::sentSeqs() const {
  std::lock_guard<std::mutex> lock(s_->mu);
  std::vector<uint32_t> out;
  for (const auto& r : s_->sent) out.push_back(r->getSeq());
  return out;
}

MemoryTransaction::MemoryTransaction(ITransactionWorker* tw, IRequestWorker* rw, int32_t transId,
                                     uint32_t busiId, int32_t transType, std::string content)
    : Transaction(tw, rw, transId, busiId, nullptr), content(std::move(content)) {
  setTransType(transType);
}

// Sizes the dot bitmap from the content and stores the file's MD5 as raw digest bytes, not as hex
// text.
int MemoryTransaction::initTransaction() {
  buildDotBitmap(content.size());
  const auto md5 = MD5::ofBuffer(content.data(), content.size());
  fileMd5_.assign(reinterpret_cast<const char*>(md5.data()), md5.size());
  return 0;
}

// Copies the requested range, cut to the content, and writes the real length back. With 20000
// bytes, offset 16384 and length 8192 it yields 3616 bytes; an offset past the end yields none. A
// negative dataError returns before the descriptor is touched, but the call is still counted.
int MemoryTransaction::getData(DataTransInfo* info) {
  ++dataCalls;
  if (dataError < 0) return dataError;
  const uint64_t off = std::min<uint64_t>(info->getOffset(), content.size());
  const uint64_t len = std::min<uint64_t>(info->getLength(), content.size() - off);
  info->dataBuffer().assign(content.begin() + static_cast<long>(off),
                            content.begin() + static_cast<long>(off + len));
  info->setLength(len);
  const auto md5 = MD5::ofBuffer(content.data() + off, len);
  info->setSegMd5(std::string(reinterpret_cast<const char*>(md5.data()), md5.size()));
  return 0;
}

}  // namespace openfalmo::testing
