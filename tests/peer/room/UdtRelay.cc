#include "tests/peer/room/UdtRelay.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <string>

namespace peer::room {

namespace {

constexpr std::uint16_t kUdtDataOutV1 = 0xA1;
constexpr std::uint16_t kUdtDataOutV2 = 0x1A1;
constexpr std::uint32_t kUdtHeadV1 = 31;
constexpr std::uint32_t kUdtHeadV2 = 42;

std::uint32_t udtBe32(const std::string& d, std::size_t at) {
  return std::uint32_t{static_cast<std::uint8_t>(d[at])} << 24 |
         std::uint32_t{static_cast<std::uint8_t>(d[at + 1])} << 16 |
         std::uint32_t{static_cast<std::uint8_t>(d[at + 2])} << 8 |
         static_cast<std::uint8_t>(d[at + 3]);
}

std::uint16_t udtBe16(const std::string& d, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(d[at]) << 8 |
                                    static_cast<std::uint8_t>(d[at + 1]));
}

void udtPut16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

void udtPut32(std::string& out, std::uint32_t v) {
  udtPut16(out, static_cast<std::uint16_t>(v >> 16));
  udtPut16(out, static_cast<std::uint16_t>(v));
}

std::string buildUdtAck(bool v2, std::uint16_t resendSwitch,
                        const std::vector<std::uint32_t>& seqs) {
  std::string body;
  udtPut16(body, resendSwitch);
  udtPut16(body, static_cast<std::uint16_t>(seqs.size()));
  for (std::uint32_t s : seqs) udtPut32(body, s);
  std::string out;
  out.push_back(0x02);
  const std::uint32_t total = (v2 ? kUdtHeadV2 : kUdtHeadV1) + body.size() + 1;
  udtPut16(out, static_cast<std::uint16_t>(total));
  udtPut32(out, 0);                  // packet sequence
  udtPut16(out, v2 ? 0x1A2 : 0xA2);  // command
  if (v2) {
    out.append(8, '\0');  // uin
  } else {
    udtPut32(out, 0);  // sender sequence
    udtPut32(out, 0);  // uin
  }
  out.append(8, '\0');           // context words
  udtPut16(out, 0);              // data time
  out.append(v2 ? 8 : 4, '\0');  // send time
  if (v2) {
    out.push_back('\0');  // subtype
    udtPut32(out, 0);     // sender sequence
    udtPut16(out, 0);     // L1
  }
  out += body;
  out.push_back(0x03);
  return out;
}

void udtPut64(std::string& out, std::uint64_t v) {
  udtPut32(out, static_cast<std::uint32_t>(v >> 32));
  udtPut32(out, static_cast<std::uint32_t>(v));
}

std::string buildUdtDataIn(std::uint16_t cmd, std::uint32_t seq, const UdtDataIn& in, bool v1) {
  std::string out;
  out.push_back(0x02);
  const std::size_t total = (v1 ? kUdtHeadV1 : kUdtHeadV2) + in.media.size() + 1;
  udtPut16(out, static_cast<std::uint16_t>(total));
  udtPut32(out, seq);
  udtPut16(out, cmd);
  if (v1) {
    udtPut32(out, in.senderSeq);
    udtPut32(out, static_cast<std::uint32_t>(in.uin));
  } else {
    udtPut64(out, in.uin);
  }
  out.append(8, '\0');  // context words
  udtPut16(out, in.dataTime);
  out.append(v1 ? 4 : 8, '\0');  // send time
  if (!v1) {
    out.push_back(static_cast<char>(in.subType));
    udtPut32(out, in.senderSeq);
    udtPut16(out, 0);  // no extension
  }
  out += in.media;
  out.push_back(0x03);
  return out;
}

}  // namespace

struct UdtRelay::Impl {
  Impl(UdtRelayOptions o, std::function<std::int64_t()> now)
      : options(std::move(o)), nowMs(std::move(now)), rng(options.seed) {}

  struct PendingAck {
    std::uint32_t seq;
    bool v2;
    std::int64_t dueMs;
  };

  // Numbers one DataIn, keeps it for re-gets and answers in `frames` what leaves now (stream
  // faults applied). Under `mu`.
  std::uint32_t numberDataIn(const UdtDataIn& in, bool drop, bool v1,
                             std::vector<std::string>* frames) {
    const std::uint32_t seq = ++dataInSeq;
    history.push_back(in);
    if (history.size() > kHistoryWindow) history.pop_front();
    const std::string frame = buildUdtDataIn(v1 ? 0xA4 : 0x1A4, seq, in, v1);
    const auto key = std::make_pair(in.uin, in.subType);
    const auto faultsIt = streamFaults.find(key);
    const std::size_t before = frames->size();
    if (faultsIt != streamFaults.end() && !drop) {
      const UdtStreamFaults& f = faultsIt->second;
      std::uniform_real_distribution<double> share(0, 1);
      const bool lost = f.silent || share(rng) < f.loss;
      const bool twice = share(rng) < f.duplicate;
      const bool hold = share(rng) < f.reorder;
      if (!lost) {
        auto held = reordered.find(key);
        if (hold && held == reordered.end()) {
          reordered[key] = frame;
        } else {
          frames->push_back(frame);
          if (twice) frames->push_back(frame);
        }
        if (held != reordered.end() && frames->size() > before) {
          frames->push_back(held->second);  // overtaken by this one
          reordered.erase(held);
        }
      }
    } else if (!drop) {
      frames->push_back(frame);
    }
    dataInSent += static_cast<std::uint32_t>(frames->size() - before);
    return seq;
  }

  // A v2 re-get request: u16 count, then (u64 uin, u8 subtype, u32 sender sequence) entries.
  // Answered from the history with 0x1A8, or with one 0x1A6 (status 1 per entry).
  void onReGet(const Datagram& d) {
    const std::string& f = d.data;
    if (f.size() < kUdtHeadV2 + 1) return;
    const std::size_t at = kUdtHeadV2 + udtBe16(f, 40);
    if (f.size() < at + 2) return;
    const std::uint16_t count = udtBe16(f, at);
    std::vector<std::string> answers;
    {
      std::lock_guard<std::mutex> lock(mu);
      std::string status;
      std::uint16_t statusCount = 0;
      for (std::size_t i = 0; i < count; ++i) {
        const std::size_t e = at + 2 + i * 13;
        if (f.size() < e + 13) break;
        UdtReGetRecord r;
        r.uin = std::uint64_t{udtBe32(f, e)} << 32 | udtBe32(f, e + 4);
        r.subType = static_cast<std::uint8_t>(f[e + 8]);
        r.senderSeq = udtBe32(f, e + 9);
        r.atMs = nowMs();
        if (options.reGetStatus) {
          udtPut64(status, r.uin);
          status.push_back(static_cast<char>(r.subType));
          udtPut32(status, r.senderSeq);
          status.push_back(1);
          ++statusCount;
        } else if (options.refuseReGets.count(r.senderSeq) == 0) {
          for (const UdtDataIn& h : history) {
            if (h.uin == r.uin && h.subType == r.subType && h.senderSeq == r.senderSeq) {
              // The next packet sequence of the link, as every packet the server sends: the
              // receiver tells by it that the answer came after its request.
              answers.push_back(buildUdtDataIn(0x1A8, ++dataInSeq, h, false));
              r.answered = true;
              break;
            }
          }
        }
        reGets.push_back(r);
      }
      if (options.reGetStatus) {
        std::string body;
        udtPut16(body, statusCount);
        body += status;
        UdtDataIn reply;
        reply.media = body;
        answers.push_back(buildUdtDataIn(0x1A6, ++dataInSeq, reply, false));
        ++statusSent;
      } else if (options.lateReGets) {
        for (std::string& a : answers) heldReGets.emplace_back(d.from, std::move(a));
        answers.clear();
      } else {
        dataInSent += static_cast<std::uint32_t>(answers.size());
      }
    }
    for (const std::string& a : answers) endpoint.sendTo(d.from, a);
  }

  void onDatagram(const Datagram& d) {
    const std::string& f = d.data;
    if (f.size() < kUdtHeadV1 + 1) return;
    const std::uint16_t cmd = udtBe16(f, 7);
    if (cmd == 0x1A5) {
      onReGet(d);
      std::lock_guard<std::mutex> lock(mu);
      ++reGetFrames;
      arrived.notify_all();
      return;
    }
    const bool v2 = cmd == kUdtDataOutV2;
    if (!v2 && cmd != kUdtDataOutV1) return;
    if (v2 && f.size() < kUdtHeadV2 + 1) return;
    UdtDataOutRecord r;
    r.seq = udtBe32(f, 3);
    r.cmd = cmd;
    r.subType = v2 ? static_cast<std::uint8_t>(f[35]) : 0;
    r.senderSeq = v2 ? udtBe32(f, 36) : udtBe32(f, 9);
    std::lock_guard<std::mutex> lock(mu);
    r.arrival = static_cast<std::uint32_t>(recs.size());
    r.first = seen.insert(r.seq).second;
    if (r.first) {
      ++firsts;
      const double rate = options.changeRateAfter != 0 && firsts > options.changeRateAfter
                              ? options.laterDropRate
                              : options.firstDropRate;
      const bool listed = options.dropSeqs.count(r.seq) != 0;
      const bool byRate = std::uniform_real_distribution<double>(0, 1)(rng) < rate;
      r.dropped = listed || byRate;
    } else {
      r.dropped = options.dropResends;
    }
    std::vector<std::string> reflected;
    if (v2 && r.first && !r.dropped && options.reflect) {
      const std::size_t at = kUdtHeadV2 + udtBe16(f, 40);
      if (f.size() > at) {
        UdtDataIn in;
        in.uin = (std::uint64_t{udtBe32(f, 9)} << 32 | udtBe32(f, 13)) + 1;
        in.subType = r.subType;
        in.senderSeq = r.senderSeq;
        in.dataTime = udtBe16(f, 25);
        in.media = f.substr(at, f.size() - at - 1);  // without the closing 0x03
        const bool lose = options.loseReflected && options.loseReflected(in.media);
        if (lose) options.refuseReGets.insert(in.senderSeq);
        numberDataIn(in, lose, false, &reflected);
      }
    }
    for (const std::string& out : reflected) endpoint.sendTo(d.from, out);
    recs.push_back(r);
    sender = d.from;
    haveSender = true;
    if (!r.dropped && !options.ackNothing) {
      pending.push_back(PendingAck{r.seq, v2, nowMs() + options.ackDelayMs});
    }
    arrived.notify_all();
  }

  UdtRelayOptions options;
  std::function<std::int64_t()> nowMs;
  std::mt19937 rng;
  mutable std::mutex mu;
  mutable std::condition_variable arrived;
  std::vector<UdtDataOutRecord> recs;
  std::set<std::uint32_t> seen;
  std::set<std::uint32_t> acked;
  std::uint32_t firsts = 0;
  std::vector<PendingAck> pending;
  UdpAddress sender;
  bool haveSender = false;
  // The latest frames numbered, for re-gets, which come within a second or two.
  static constexpr std::size_t kHistoryWindow = 4096;
  std::deque<UdtDataIn> history;
  std::vector<UdtReGetRecord> reGets;
  std::size_t reGetFrames = 0;  // re-get requests handled
  std::uint32_t dataInSeq = 0;
  std::uint32_t dataInSent = 0;
  std::uint32_t statusSent = 0;
  std::vector<std::pair<UdpAddress, std::string>> heldReGets;
  std::map<std::pair<std::uint64_t, std::uint8_t>, UdtStreamFaults> streamFaults;
  // Per stream, a frame held back behind the stream's next one.
  std::map<std::pair<std::uint64_t, std::uint8_t>, std::string> reordered;
  UdpEndpoint endpoint;
};

UdtRelay::UdtRelay(UdtRelayOptions options, std::function<std::int64_t()> nowMs)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(nowMs))) {
  Impl* impl = impl_.get();
  impl_->endpoint.setHandler([impl](UdpEndpoint&, const Datagram& d) { impl->onDatagram(d); });
}

UdtRelay::~UdtRelay() { impl_->endpoint.stop(); }

std::uint16_t UdtRelay::port() const { return impl_->endpoint.port(); }
UdpAddress UdtRelay::address() const { return impl_->endpoint.address(); }

void UdtRelay::setOptions(const UdtRelayOptions& options) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  const bool reseed = options.seed != impl_->options.seed;
  impl_->options = options;
  if (reseed) impl_->rng.seed(options.seed);
}

bool UdtRelay::waitForDataOuts(std::size_t count, int maxMs) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->arrived.wait_for(lock, std::chrono::milliseconds(maxMs),
                                 [&] { return impl_->recs.size() >= count; });
}

bool UdtRelay::waitForReGetRequests(std::size_t count, int maxMs) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->arrived.wait_for(lock, std::chrono::milliseconds(maxMs),
                                 [&] { return impl_->reGetFrames >= count; });
}

std::size_t UdtRelay::releaseAcks() {
  std::vector<std::string> frames;
  UdpAddress to;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (!impl_->haveSender) return 0;
    to = impl_->sender;
    const std::int64_t now = impl_->nowMs();
    std::vector<Impl::PendingAck> due, later;
    for (const Impl::PendingAck& a : impl_->pending) (a.dueMs <= now ? due : later).push_back(a);
    impl_->pending.swap(later);
    const std::size_t batch = impl_->options.ackBatch == 0 ? 1 : impl_->options.ackBatch;
    for (std::size_t i = 0; i < due.size(); i += batch) {
      std::vector<std::uint32_t> seqs;
      for (std::size_t j = i; j < due.size() && j < i + batch; ++j) {
        seqs.push_back(due[j].seq);
        impl_->acked.insert(due[j].seq);
      }
      std::string frame = buildUdtAck(due[i].v2, impl_->options.resendSwitch, seqs);
      frames.push_back(frame);
      if (impl_->options.duplicateAcks) frames.push_back(frame);
    }
    if (impl_->options.reverseAcks) std::reverse(frames.begin(), frames.end());
  }
  for (const std::string& f : frames) impl_->endpoint.sendTo(to, f);
  return frames.size();
}

std::vector<UdtDataOutRecord> UdtRelay::records() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->recs;
}

std::set<std::uint32_t> UdtRelay::acknowledged() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->acked;
}

std::uint32_t UdtRelay::sendDataIn(const UdpAddress& to, const UdtDataIn& in, bool drop, bool v1) {
  std::vector<std::string> frames;
  std::uint32_t seq;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    seq = impl_->numberDataIn(in, drop, v1, &frames);
  }
  for (const std::string& f : frames) impl_->endpoint.sendTo(to, f);
  return seq;
}

void UdtRelay::setStreamFaults(std::uint64_t uin, std::uint8_t subType,
                               const UdtStreamFaults& faults) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->streamFaults[{uin, subType}] = faults;
}

std::size_t UdtRelay::releaseReGets() {
  std::vector<std::pair<UdpAddress, std::string>> held;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    held.swap(impl_->heldReGets);
    impl_->dataInSent += static_cast<std::uint32_t>(held.size());
  }
  for (const auto& [to, f] : held) impl_->endpoint.sendTo(to, f);
  return held.size();
}

std::vector<UdtReGetRecord> UdtRelay::regets() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->reGets;
}

std::uint32_t UdtRelay::dataInNumbered() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->dataInSeq;
}

std::uint32_t UdtRelay::dataInSent() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->dataInSent;
}

}  // namespace peer::room
