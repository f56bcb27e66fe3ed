/*
 * Plays the data-report server over TCP. The framer cuts the byte stream into frames, and each
 * frame is parsed, recorded, announced to waiting tests and answered as the mode says. Some modes
 * act in the reply chosen here, others through faults set on the TCP server. Frames and mode share
 * one mutex. Malformed frames are recorded and answered too, so tests must look at wellFormed.
 */
#include "tests/peer/datareport/DataReportPeer.h"

#include <unistd.h>

#include <atomic>
#include <thread>

#include "tests/peer/detail/ProtoWire.h"

namespace peer::datareport {

namespace {

std::uint32_t DataReportBE32(const std::string& s, size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// Returns the frame's length, 0 while more bytes are needed and -1 for bytes that cannot be a
// frame. The 10 fixed bytes are two brackets and two 4-byte lengths, so a head of 3 and a body of
// 5 give 18. The sum is 64-bit and cannot wrap.
long DataReportFramer(std::string_view b) {
  if (b.empty()) return 0;
  if (b[0] != '(') return -1;
  if (b.size() < 9) return 0;
  const std::string head(b.substr(0, 9));
  const std::uint64_t total = 10ull + DataReportBE32(head, 1) + DataReportBE32(head, 5);
  if (total > 64ull * 1024 * 1024) return -1;
  return b.size() >= total ? static_cast<long>(total) : 0;
}

}  // namespace

std::string DataReportPeer::PickAddress() {
  static std::atomic<unsigned> counter{0};
  // Process ids are spread by 7 so that neighbouring processes start apart. For n = 7000 the parts
  // after 127 are 20, 36 and 2; the next call gives 21, 36 and 3.
  const unsigned n = static_cast<unsigned>(::getpid()) * 7 + counter++;
  return "127." + std::to_string(20 + n % 200) + "." + std::to_string((n / 200) % 250 + 1) +
         "." + std::to_string(n % 250 + 2);
}

DataReportPeer::DataReportPeer(const std::string& address, std::uint16_t port)
    : address_(address),
      server_(DataReportFramer,
              [this](size_t) {
                return [this](TcpServer::Connection&, const std::string& f) { return answer(f); };
              },
              address, port) {}

void DataReportPeer::setMode(Mode mode, std::chrono::milliseconds late) {
  // Starting from fresh faults clears those of the previous mode.
  TcpServer::Faults faults;
  if (mode == Mode::kSplitReply) {
    faults.splitWrites = 3;
    faults.splitPause = std::chrono::milliseconds(200);
  }
  if (mode == Mode::kGarbage) faults.garbage = true;
  if (mode == Mode::kLate) faults.replyDelay = late;
  server_.setFaults(faults);
  std::lock_guard<std::mutex> lock(mu_);
  mode_ = mode;
}

std::vector<DataReportPeer::Frame> DataReportPeer::frames() const {
  std::lock_guard<std::mutex> lock(mu_);
  return frames_;
}

bool DataReportPeer::waitForFrames(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
}

std::string DataReportPeer::Reply(bool keepAlive) {
  std::string message = detail::VarintField(3, 0);
  if (keepAlive) message += detail::VarintField(5, 1);
  std::string out = "(";
  // The reply has one big-endian length, not two as a request has.
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((message.size() >> (8 * i)) & 0xFF));
  return out + message + ")";
}

bool DataReportPeer::ParseFrame(const std::string& f, Frame* out) {
  // Stored first, so a frame that fails below still keeps its bytes, along with any fields read
  // before the fault.
  out->raw = f;
  if (f.size() < 10 || f[0] != '(') return false;
  const std::uint64_t h = DataReportBE32(f, 1), b = DataReportBE32(f, 5);
  if (f.size() != 10 + h + b || f.back() != ')') return false;
  const std::string headBytes = f.substr(9, h), bodyBytes = f.substr(9 + h, b);
  detail::ProtoReader head(headBytes);
  while (!head.done()) {
    std::uint32_t n;
    int type;
    std::uint64_t v = 0;
    std::string bytes;
    if (!head.field(&n, &type, &v, &bytes)) return false;
    out->headFields.push_back(n);
    if (type == 0) out->numbers[n] = v;
    if (type == 2) out->strings[n] = bytes;
  }
  detail::ProtoReader body(bodyBytes);
  while (!body.done()) {
    std::uint32_t n;
    int type;
    std::uint64_t v = 0;
    std::string entry;
    // The body may hold nothing but field 1 entries, each a nested message with the key in field 1
    // and the value in field 2; a missing one stays empty.
    if (!body.field(&n, &type, &v, &entry) || n != 1 || type != 2) return false;
    detail::ProtoReader e(entry);
    std::pair<std::string, std::string> kv;
    while (!e.done()) {
      std::uint32_t en;
      int et;
      std::uint64_t ev = 0;
      std::string eb;
      if (!e.field(&en, &et, &ev, &eb)) return false;
      if (en == 1) kv.first = eb;
      if (en == 2) kv.second = eb;
    }
    out->entries.push_back(kv);
  }
  out->wellFormed = true;
  return true;
}

TcpServer::Action DataReportPeer::answer(const std::string& f) {
  Frame frame;
  ParseFrame(f, &frame);
  Mode mode;
  {
    std::lock_guard<std::mutex> lock(mu_);
    frames_.push_back(frame);
    mode = mode_;
  }
  changed_.notify_all();
  switch (mode) {
    case Mode::kSilent:
      return {};
    case Mode::kCloseAfterRequest:
      return {"", true};
    case Mode::kReplyWithoutKeepAlive:
      return {Reply(false), false};
    // Split, garbage and late replies start as the normal reply; the server's faults alter them.
    default:
      return {Reply(true), false};
  }
}

}  // namespace peer::datareport
