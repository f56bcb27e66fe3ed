#pragma once
// Test doubles around the UDT receiver.
//
// `UdtNullRecv`: an `IUDTRecv` that does nothing (base for fakes that record a few calls).
// `UdtRecvTestCallBack` plays the room network layer: it reads the 12-byte media header of a
// unit, records every released packet with its tick, every re-get request and every removed
// stream, and answers a chosen play delay.
// Media units (`MakeMediaUnit`) hold the 12-byte little-endian media header followed by the
// sender sequence (LE u32) so that a released unit can be told apart.

#include <cstdint>
#include <mutex>
#include <vector>

#include "av/engine/UDT/common/VRefCount.h"
#include "av/engine/UDT/udt/IUDTRecv.h"

namespace morvane::av::udtns::testing {

class UdtNullRecv : public IUDTRecv {
 public:
  void Stop() override {}
  void Start() override {}
  void UDTSetRecvRTT(std::uint32_t) override {}
  void UDTSetRecvParams(const tagUDTRecvParam&) override {}
  void GetRecvLossInfo(std::uint32_t*, std::uint32_t*, std::uint32_t*, std::uint32_t*) override {}
  void GetDownPacketRecvInfo(std::uint32_t*, std::uint32_t*, std::uint32_t*,
                             std::uint32_t*) override {}
  void UDTEnableReGetPkg(bool) override {}
  void SetRoomState(std::uint32_t) override {}
  bool UDTReceiveNetData(std::uint32_t, std::uint64_t, std::uint32_t, std::uint16_t, std::uint8_t,
                         IUDTRawData*, std::uint32_t) override {
    return true;
  }
  void ClearRecvChn(std::uint64_t, std::uint32_t) override {}
  void GetRecvStatInfo(UDTRecvStatInfo*) override {}
  std::uint32_t GetStreamStatInfo(UDTStreamStatInfo*, std::uint32_t) override { return 0; }
  void SetSyncDiff(std::uint64_t, std::int32_t, std::int32_t, std::int32_t) override {}
  void SetRecvObject(std::uint64_t) override {}
};

struct UdtMediaSpec {
  std::uint8_t subType = 1;
  std::uint32_t timeStamp = 0;
  std::uint8_t frameType = 0;
  std::uint8_t pkgIdx = 0;
  std::uint8_t dataPkgs = 1;
  std::uint8_t fecPkgs = 0;
  std::uint8_t frameIdx = 0;
  std::uint8_t gopIdx = 1;
};

// A unit holding one reference for the caller.
IUDTRawData* MakeMediaUnit(const UdtMediaSpec& spec, std::uint32_t senderSeq);

struct UdtReleased {
  std::uint32_t tick;
  std::uint8_t subType;
  std::uint32_t senderSeq;
  std::uint32_t timeStamp;
};

struct UdtRequest {
  std::uint32_t tick;
  std::vector<UDTReqEntry> entries;
};

class UdtRecvTestCallBack final : public IUDTRecvEventCallBack {
 public:
  void OnUDTRecvOutData(IUDTRawData* data, std::uint32_t* playDelay) override;
  bool OnUDTRecvRequestPkg(std::uint16_t refuse, const UDTReqEntry* entries, std::uint32_t count,
                           std::uint32_t reserved, bool v2) override;
  int GetUDTRecvPkgInfo(IUDTRawData* data, UDTMediaHead* head) override;
  void OnUDTRecvNoPacket(std::uint64_t uin, std::uint8_t subType) override;

  void SetPlayDelay(std::uint32_t ms) { playDelay_ = ms; }
  std::vector<UdtReleased> Released(std::uint8_t subType) const;
  const std::vector<UdtReleased>& AllReleased() const { return released_; }
  const std::vector<UdtRequest>& Requests() const { return requests_; }
  std::vector<std::uint32_t> RequestedSeqs() const;
  const std::vector<std::pair<std::uint64_t, std::uint8_t>>& Removed() const { return removed_; }
  void Clear();

 private:
  std::uint32_t playDelay_ = 0;
  std::vector<UdtReleased> released_;
  std::vector<UdtRequest> requests_;
  std::vector<std::pair<std::uint64_t, std::uint8_t>> removed_;
};

}  // namespace morvane::av::udtns::testing

#include <memory>

#include "av/engine/UDT/udt/AVGUdtRecv.h"
#include "platform/Clock.h"

namespace morvane::av::udtns::testing {

// A receiver started without its thread, on the manual clock; tests drive its passes.
class UdtRecvHarness {
 public:
  explicit UdtRecvHarness(platform::ManualClock& clock);
  ~UdtRecvHarness();
  CAVGUdtRecv& recv() { return *recv_; }
  UdtRecvTestCallBack& cb() { return cb_; }
  // Hands one packet to the receiver (as the network layer does).
  void Feed(std::uint64_t uin, std::uint32_t senderSeq, std::uint32_t seq,
            const UdtMediaSpec& spec, std::uint16_t dataTime = 0);
  void Pass() { recv_->RunPass(); }
  // Passes every 10 ms for `ms`.
  void RunFor(std::uint32_t ms);
  std::uint32_t Now() const;

 private:
  platform::ManualClock& clock_;
  UdtRecvTestCallBack cb_;
  std::unique_ptr<CAVGUdtRecv> recv_;
};

}  // namespace morvane::av::udtns::testing
