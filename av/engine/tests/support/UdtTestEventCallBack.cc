/*
 * Simulates the sender's network and timers on a manual clock, and records what the UDT code
 * reports. Packets handed to SendData are copied into a log and passed to the sink, while RunFor
 * moves the clock from one timer deadline to the next and calls the target, which may send or
 * change timers in turn. The parameter recorder takes a mutex for its writes and reads and returns
 * copies, so a caller can keep a result while reports still come in.
 */
#include "av/engine/tests/support/UdtTestEventCallBack.h"

#include <cstdlib>

#include "av/engine/UDT/common/UDTBase.h"
#include "av/engine/UDT/udt/UDTCodec.h"

namespace morvane::av::udtns::testing {

void UdtTestEventCallBack::SendData(std::uint8_t* block, std::uint32_t len) {
  UdtSentPacket p{GetTickCount(), 0, 0, {}};
  if (block != nullptr) {
    p.bytes.assign(block, block + len);
    // The sequence is big-endian in bytes 3 to 6, the command in bytes 7 and 8. A shorter block is
    // still logged, with both left at 0.
    if (len >= 9) {
      p.seq = std::uint32_t{block[3]} << 24 | std::uint32_t{block[4]} << 16 |
              std::uint32_t{block[5]} << 8 | block[6];
      p.cmd = static_cast<std::uint16_t>(block[7] << 8 | block[8]);
    }
    if (sink_) sink_(block, len);
  }
  // The block belongs to this method and must come from malloc. It is released only after the copy
  // and the sink are done with it.
  std::free(block);
  sent_.push_back(std::move(p));
}

void UdtTestEventCallBack::SetTimer(std::uint32_t intervalMs, std::uint32_t id) {
  // A zero interval is stored as 1, since RunFor adds the interval to the deadline and would loop
  // forever on 0. Setting an existing id replaces its timer.
  timers_[id] = Timer{intervalMs == 0 ? 1 : intervalMs, clock_.nowMs() + intervalMs};
}

void UdtTestEventCallBack::KillTimer(std::uint32_t id) {
  if (id == 0xFFFFFFFFu) {
    timers_.clear();
  } else {
    timers_.erase(id);
  }
}

std::vector<std::uint32_t> UdtTestEventCallBack::TimerIds() const {
  std::vector<std::uint32_t> ids;
  for (const auto& [id, t] : timers_) ids.push_back(id);
  return ids;
}

void UdtTestEventCallBack::RunFor(std::uint32_t ms) {
  const std::int64_t end = clock_.nowMs() + ms;
  for (;;) {
    // One past the end means that no timer is due. With a 10 ms timer set at 0, RunFor(25) fires
    // at 10 and 20, then the last line moves the clock to 25.
    std::int64_t next = end + 1;
    for (const auto& [id, t] : timers_) next = std::min(next, t.nextMs);
    if (next > end) break;
    if (next > clock_.nowMs()) clock_.advanceMs(next - clock_.nowMs());
    // Due ids are gathered first because UDTOnTimer may set or kill timers, which would upset a
    // walk over the map. Deadlines move on before the calls, so a timer set again in a callback
    // keeps its new deadline, and the count check drops one killed by an earlier callback.
    std::vector<std::uint32_t> due;
    for (auto& [id, t] : timers_) {
      if (t.nextMs <= next) {
        due.push_back(id);
        t.nextMs += t.interval;
      }
    }
    for (std::uint32_t id : due) {
      if (timers_.count(id) != 0 && target_ != nullptr) target_->UDTOnTimer(id);
    }
  }
  if (end > clock_.nowMs()) clock_.advanceMs(end - clock_.nowMs());
}

std::vector<std::uint32_t> UdtTestEventCallBack::SendTicksOf(std::uint32_t seq) const {
  std::vector<std::uint32_t> ticks;
  for (const UdtSentPacket& p : sent_) {
    if (p.seq == seq) ticks.push_back(p.tick);
  }
  return ticks;
}

void UdtRecordingParamCallback::SetCongestionSkipInfo(bool skip, std::uint32_t left,
                                                      std::uint32_t total) {
  std::lock_guard<std::mutex> lock(mu_);
  skips_.push_back(Skip{skip, left, total});
}

void UdtRecordingParamCallback::SetSendBufferLength(std::uint32_t ms) {
  std::lock_guard<std::mutex> lock(mu_);
  bufferLengths_.push_back(ms);
}

void UdtRecordingParamCallback::SetSendLossInfo(std::uint32_t rate, std::uint32_t transmissions,
                                                std::uint32_t acknowledged,
                                                std::uint32_t resends, bool seenBefore) {
  std::lock_guard<std::mutex> lock(mu_);
  losses_.push_back(Loss{rate, transmissions, acknowledged, resends, seenBefore});
}

void UdtRecordingParamCallback::SetCwnd(std::uint32_t packets) {
  std::lock_guard<std::mutex> lock(mu_);
  cwnds_.push_back(packets);
}

std::vector<UdtRecordingParamCallback::Skip> UdtRecordingParamCallback::skips() {
  std::lock_guard<std::mutex> lock(mu_);
  return skips_;
}
std::vector<std::uint32_t> UdtRecordingParamCallback::bufferLengths() {
  std::lock_guard<std::mutex> lock(mu_);
  return bufferLengths_;
}
std::vector<UdtRecordingParamCallback::Loss> UdtRecordingParamCallback::losses() {
  std::lock_guard<std::mutex> lock(mu_);
  return losses_;
}
std::vector<std::uint32_t> UdtRecordingParamCallback::cwnds() {
  std::lock_guard<std::mutex> lock(mu_);
  return cwnds_;
}

UDTSendRawData* MakeDataOut(std::uint32_t seq, std::uint8_t subType, std::uint32_t mediaLen,
                            std::uint32_t senderSeq) {
  UDTCodecBaseEncode_V2 rec;
  rec.dwSeq = seq;
  rec.wCmd = kUDTCmdDataOut + kUDTCmdV2Offset;
  rec.ddwUin = 10001;
  rec.cSubType = subType;
  rec.dwSenderSeq = senderSeq;
  rec.ddwSendTime = GetTickCount();
  // Keeps the low 16 bits of the send time: 70000 becomes 4464.
  rec.wDataTime = static_cast<std::uint16_t>(rec.ddwSendTime);
  std::vector<std::uint8_t> media(mediaLen < kUDTMediaHeadLen ? kUDTMediaHeadLen : mediaLen, 0);
  media[4] = subType;
  rec.body.SetBuffer(media.data(), static_cast<std::uint32_t>(media.size()));
  UDTCodecBase_V2 codec;
  auto* unit = new UDTSendRawData;
  codec.Encode(&rec, &unit->Buffer());
  return unit;
}

}  // namespace morvane::av::udtns::testing
