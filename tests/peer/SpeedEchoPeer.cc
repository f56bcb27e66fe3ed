#include "tests/peer/SpeedEchoPeer.h"

namespace peer {

SpeedEchoPeer::SpeedEchoPeer(Format format)
    : format_(format),
      endpoint_([this](UdpEndpoint& e, const Datagram& d) { onDatagram(e, d); }) {}

SpeedEchoPeer::~SpeedEchoPeer() { endpoint_.stop(); }

void SpeedEchoPeer::setFormat(Format format) {
  std::lock_guard<std::mutex> lock(mu_);
  format_ = format;
}

void SpeedEchoPeer::setFacade(SeqReader reader, Responder responder) {
  std::lock_guard<std::mutex> lock(mu_);
  format_ = Format::kFacade;
  reader_ = std::move(reader);
  responder_ = std::move(responder);
}

void SpeedEchoPeer::dropSeqs(std::set<std::uint32_t> seqs) {
  std::lock_guard<std::mutex> lock(mu_);
  drop_ = std::move(seqs);
}

std::vector<std::uint32_t> SpeedEchoPeer::seqs() const {
  std::lock_guard<std::mutex> lock(mu_);
  return seqs_;
}

size_t SpeedEchoPeer::answered() const {
  std::lock_guard<std::mutex> lock(mu_);
  return answered_;
}

void SpeedEchoPeer::onDatagram(UdpEndpoint& endpoint, const Datagram& d) {
  std::optional<std::string> answer;
  {
    std::unique_lock<std::mutex> lock(mu_);
    if (format_ == Format::kPlain) {
      answer = d.data;
    } else if (format_ == Format::kMeasure) {
      const std::string& s = d.data;
      if (s.size() < 48 || s.front() != '\x02' || s.back() != '\x03') return;
      std::uint32_t seq = 0;
      for (int i = 0; i < 4; ++i) seq = (seq << 8) | static_cast<unsigned char>(s[3 + i]);
      seqs_.push_back(seq);
      if (drop_.count(seq)) return;
      answer = s;
    } else {
      if (!reader_) return;
      auto seq = reader_(d.data);
      if (!seq) return;
      seqs_.push_back(*seq);
      if (drop_.count(*seq)) return;
      Responder responder = responder_;
      std::vector<std::uint32_t> seen = seqs_;
      lock.unlock();
      answer = responder ? responder(d, *seq, seen) : std::nullopt;
      lock.lock();
    }
    if (answer) ++answered_;
  }
  if (answer) endpoint.sendTo(d.from, *answer);
}

}  // namespace peer
