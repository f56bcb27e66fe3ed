#include "MediaEngine/MediaEngine/AudioSinks.h"

#include <algorithm>
#include <cstring>

#include "MediaEngine/include/IMediaEngineSink.h"
#include "libOSCpp/SysGetTickCount.h"

namespace {

constexpr std::int32_t kAsWindowMs = 400;
constexpr float kAsWindowFactor = 0.9765625F;
constexpr std::int32_t kAsCodecOverhead = 18;
constexpr std::int32_t kAsTransportBytes = 48;

std::uint64_t AsNow() { return VELM_AACLIB_SDK::SysGetTickCount(); }

}  // namespace

CNetWorkSinkImp::CNetWorkSinkImp() {
  codec_.window = std::make_unique<RateWindow>(kAsWindowMs, kAsWindowFactor);
  packet_.window = std::make_unique<RateWindow>(kAsWindowMs, kAsWindowFactor);
}

CNetWorkSinkImp::~CNetWorkSinkImp() = default;

void CNetWorkSinkImp::Attach(IMediaEngineSink* sink) {
  std::lock_guard<std::mutex> lock(mu_);
  sink_ = sink;
  packets_ = 0;
  lastPacketTick_ = 0;
  codec_.zeroedAt = 0;
  packet_.zeroedAt = 0;
}

void CNetWorkSinkImp::Detach() {
  std::lock_guard<std::mutex> lock(mu_);
  sink_ = nullptr;
}

int CNetWorkSinkImp::SendAudioPacket(const std::uint8_t* data, int length, std::uint32_t,
                                     std::uint32_t timeStamp) {
  IMediaEngineSink* sink;
  {
    std::lock_guard<std::mutex> lock(mu_);
    sink = sink_;
  }
  if (!sink || length < 0 || (length > 0 && !data)) return -1;
  const std::uint32_t total = static_cast<std::uint32_t>(length) + kHeaderBytes;
  if (total > kMaxPacket) return -1;
  std::uint8_t packet[kMaxPacket];  // on the send thread's stack: nothing allocated per packet
  for (int i = 0; i < 4; ++i) packet[i] = static_cast<std::uint8_t>(timeStamp >> (8 * i));
  packet[4] = 1;
  packet[5] = 1;
  if (length > 0) std::memcpy(packet + kHeaderBytes, data, static_cast<size_t>(length));
  if (sink->OnMESendData(packet, total, timeStamp, 0) == 0) return -1;
  std::lock_guard<std::mutex> lock(mu_);
  const auto now = static_cast<std::int64_t>(AsNow());
  codec_.window->Update(std::max(length - kAsCodecOverhead, 0), now);
  packet_.window->Update(length + kAsTransportBytes, now);
  codec_.kbps = codec_.window->Rate(now) * 8;
  packet_.kbps = packet_.window->Rate(now) * 8;
  ++packets_;
  lastPacketTick_ = static_cast<std::uint64_t>(now);
  return 0;
}

std::uint32_t CNetWorkSinkImp::QueryLocked(RateState* rate) {
  if (!rate->window) return 0;
  if (packets_ == rate->countAtQuery && lastPacketTick_ > rate->zeroedAt + kRateIdleMs) {
    rate->kbps = 0;
    rate->zeroedAt = lastPacketTick_;
  }
  rate->countAtQuery = packets_;
  return rate->kbps;
}

std::uint32_t CNetWorkSinkImp::CodecRate() {
  std::lock_guard<std::mutex> lock(mu_);
  return QueryLocked(&codec_);
}

std::uint32_t CNetWorkSinkImp::PacketRate() {
  std::lock_guard<std::mutex> lock(mu_);
  return QueryLocked(&packet_);
}

std::uint32_t CNetWorkSinkImp::PacketsSent() {
  std::lock_guard<std::mutex> lock(mu_);
  return packets_;
}

int CSpeechNotifyImp::Notify(int event, int value1, int value2) {
  if (!sink_) return -1;
  std::int32_t code = 0;
  std::uint64_t member = 0;
  switch (event) {
    case 2:
      code = kMemberSpeaking;
      member = static_cast<std::uint32_t>(value1) |
               (static_cast<std::uint64_t>(static_cast<std::uint32_t>(value2)) << 32);
      break;
    case 3:
      if (value1 == 0) return 0;
      code = kSelfSpeaking;
      break;
    case 4:
      code = kAudioDataNull;
      break;
    case 5:
      code = kAudioDataLess;
      break;
    case 6:
      code = kEngineReady;
      break;
    case 7:
      code = kEngineStarted;
      break;
    default:
      return 0;
  }
  sink_->OnMEEvent(0, code, 0, code == kMemberSpeaking ? &member : nullptr, nullptr);
  return 0;
}
