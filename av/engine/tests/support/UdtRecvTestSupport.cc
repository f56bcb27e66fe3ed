#include "av/engine/tests/support/UdtRecvTestSupport.h"

#include <cstring>

#include "av/engine/RoomLogic/Network/multi_room_network_impl.h"
#include "av/engine/UDT/common/UDTBase.h"

namespace morvane::av::udtns::testing {

IUDTRawData* MakeMediaUnit(const UdtMediaSpec& spec, std::uint32_t senderSeq) {
  std::uint8_t bytes[16] = {};
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(spec.timeStamp >> (8 * i));
  bytes[4] = spec.subType;
  bytes[5] = spec.frameType;
  bytes[6] = spec.pkgIdx;
  bytes[7] = spec.dataPkgs;
  bytes[8] = spec.fecPkgs;
  bytes[10] = spec.frameIdx;
  bytes[11] = spec.gopIdx;
  for (int i = 0; i < 4; ++i) bytes[12 + i] = static_cast<std::uint8_t>(senderSeq >> (8 * i));
  return new UDTSendRawData(bytes, sizeof bytes);
}

int UdtRecvTestCallBack::GetUDTRecvPkgInfo(IUDTRawData* data, UDTMediaHead* head) {
  if (data == nullptr || data->GetData() == nullptr) return -1;
  return multi::room::NetworkImpl::ReadMediaHead(data->GetData(), data->GetSize(), head);
}

void UdtRecvTestCallBack::OnUDTRecvOutData(IUDTRawData* data, std::uint32_t* playDelay) {
  UdtReleased r{GetTickCount(), 0, 0, 0};
  if (data != nullptr && data->GetData() != nullptr && data->GetSize() >= 16) {
    const std::uint8_t* b = data->GetData();
    r.subType = b[4];
    std::memcpy(&r.timeStamp, b, 4);
    std::memcpy(&r.senderSeq, b + 12, 4);
  }
  released_.push_back(r);
  if (playDelay != nullptr) *playDelay = playDelay_;
}

bool UdtRecvTestCallBack::OnUDTRecvRequestPkg(std::uint16_t refuse, const UDTReqEntry* entries,
                                              std::uint32_t count, std::uint32_t, bool) {
  if (refuse != 0) return false;
  requests_.push_back({GetTickCount(), std::vector<UDTReqEntry>(entries, entries + count)});
  return true;
}

void UdtRecvTestCallBack::OnUDTRecvNoPacket(std::uint64_t uin, std::uint8_t subType) {
  removed_.emplace_back(uin, subType);
}

std::vector<UdtReleased> UdtRecvTestCallBack::Released(std::uint8_t subType) const {
  std::vector<UdtReleased> out;
  for (const UdtReleased& r : released_) {
    if (r.subType == subType) out.push_back(r);
  }
  return out;
}

std::vector<std::uint32_t> UdtRecvTestCallBack::RequestedSeqs() const {
  std::vector<std::uint32_t> out;
  for (const UdtRequest& r : requests_) {
    for (const UDTReqEntry& e : r.entries) out.push_back(e.dwSeq);
  }
  return out;
}

void UdtRecvTestCallBack::Clear() {
  released_.clear();
  requests_.clear();
  removed_.clear();
}

}  // namespace morvane::av::udtns::testing

namespace morvane::av::udtns::testing {

UdtRecvHarness::UdtRecvHarness(platform::ManualClock& clock)
    : clock_(clock), recv_(std::make_unique<CAVGUdtRecv>(&cb_)) {
  recv_->StartWithoutThreadForTesting();
}

UdtRecvHarness::~UdtRecvHarness() { recv_.reset(); }

void UdtRecvHarness::Feed(std::uint64_t uin, std::uint32_t senderSeq, std::uint32_t seq,
                          const UdtMediaSpec& spec, std::uint16_t dataTime) {
  IUDTRawData* unit = MakeMediaUnit(spec, senderSeq);
  recv_->UDTReceiveNetData(senderSeq, uin, seq, dataTime, spec.subType, unit, 100);
  unit->Release();
}

void UdtRecvHarness::RunFor(std::uint32_t ms) {
  for (std::uint32_t done = 0; done < ms; done += 10) {
    clock_.advanceMs(10);
    recv_->RunPass();
  }
}

std::uint32_t UdtRecvHarness::Now() const { return GetTickCount(); }

}  // namespace morvane::av::udtns::testing
