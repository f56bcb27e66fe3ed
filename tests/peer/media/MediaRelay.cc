#include "tests/peer/media/MediaRelay.h"

#include <cstring>

namespace peer {

namespace {

constexpr size_t kRelayMediaHeader = 6;
constexpr size_t kRelayOversize = 1501;

template <typename T>
void RelayPut(std::string* out, T value) {
  for (size_t i = 0; i < sizeof(T); ++i)
    out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

template <typename T>
T RelayGet(const std::string& in, size_t at) {
  T value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) {
    value |= static_cast<T>(static_cast<std::uint8_t>(in[at + i])) << (8 * i);
  }
  return value;
}

}  // namespace

std::string WrapMediaPacket(const MediaEnvelope& envelope, const std::uint8_t* packet,
                            size_t length) {
  std::string out;
  out.reserve(MediaEnvelope::kSize + length);
  RelayPut(&out, envelope.videoIndex);
  RelayPut(&out, envelope.sender);
  RelayPut(&out, envelope.sequence);
  if (packet && length) out.append(reinterpret_cast<const char*>(packet), length);
  return out;
}

bool UnwrapMediaPacket(const std::string& datagram, MediaEnvelope* envelope, std::string* packet) {
  if (datagram.size() < MediaEnvelope::kSize) return false;
  envelope->videoIndex = RelayGet<std::uint32_t>(datagram, 0);
  envelope->sender = RelayGet<std::uint64_t>(datagram, 4);
  envelope->sequence = RelayGet<std::uint16_t>(datagram, 12);
  packet->assign(datagram, MediaEnvelope::kSize);
  return true;
}

MediaRelay::MediaRelay()
    : endpoint_([this](UdpEndpoint& e, const Datagram& d) { onDatagram(e, d); }) {}

MediaRelay::~MediaRelay() { endpoint_.stop(); }

void MediaRelay::dropSequences(const std::set<std::uint32_t>& sequences) {
  std::lock_guard<std::mutex> lock(mu_);
  dropList_ = sequences;
}

void MediaRelay::truncateEvery(std::uint32_t n) {
  std::lock_guard<std::mutex> lock(mu_);
  truncateEvery_ = n;
}

void MediaRelay::oversizeEvery(std::uint32_t n) {
  std::lock_guard<std::mutex> lock(mu_);
  oversizeEvery_ = n;
}

MediaRelayCounts MediaRelay::counts() const {
  std::lock_guard<std::mutex> lock(mu_);
  return counts_;
}

std::uint32_t MediaRelay::indexOf(std::uint64_t sender, std::uint8_t mediaType) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = indexes_.find({sender, mediaType});
  return it == indexes_.end() ? 0 : it->second;
}

void MediaRelay::onDatagram(UdpEndpoint& endpoint, const Datagram& datagram) {
  MediaEnvelope envelope;
  std::string packet;
  std::vector<UdpAddress> targets;
  std::string out;
  {
    std::lock_guard<std::mutex> lock(mu_);
    bool known = false;
    for (const UdpAddress& c : clients_) known = known || c == datagram.from;
    if (!known) clients_.push_back(datagram.from);
    if (!UnwrapMediaPacket(datagram.data, &envelope, &packet)) {
      ++counts_.malformed;
      return;
    }
    const std::uint32_t seq = ++sequence_;
    if (dropList_.count(seq)) {
      ++counts_.dropped;
      return;
    }
    if (packet.size() >= kRelayMediaHeader) {
      const auto type = static_cast<std::uint8_t>(packet[4]);
      auto [it, added] = indexes_.try_emplace({envelope.sender, type}, 0);
      if (added) it->second = static_cast<std::uint32_t>(indexes_.size());
      envelope.videoIndex = it->second;
    }
    if (truncateEvery_ && seq % truncateEvery_ == 0) {
      packet.resize(kRelayMediaHeader - 1);
      ++counts_.truncated;
    } else if (oversizeEvery_ && seq % oversizeEvery_ == 0) {
      packet.resize(kRelayOversize, '\0');
      ++counts_.oversized;
    }
    for (const UdpAddress& c : clients_) {
      if (!(c == datagram.from)) targets.push_back(c);
    }
    counts_.relayed += targets.size();
    out = WrapMediaPacket(envelope, reinterpret_cast<const std::uint8_t*>(packet.data()),
                          packet.size());
  }
  for (const UdpAddress& to : targets) endpoint.sendTo(to, out);
}

}  // namespace peer
