#include "orlet/VixAVSpeedPackets.h"

#include "orlet/OMCustomLogger.h"
#include "platform/Crypto.h"

namespace orlet {

namespace {

constexpr const char* kSpeedPktBadInput = "说明传参出错";

void speedPut(std::string* out, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Reads big-endian fields in order; a field that does not fit whole is not read and the
// reader stops for good.
class SpeedPktReader {
 public:
  explicit SpeedPktReader(const std::string& d) : d_(d) {}
  size_t left() const { return d_.size() - at_; }
  template <typename T>
  void read(T* v) {
    constexpr size_t n = sizeof(T);
    if (stopped_ || left() < n) {
      stopped_ = true;
      return;
    }
    uint64_t x = 0;
    for (size_t i = 0; i < n; ++i) x = (x << 8) | static_cast<unsigned char>(d_[at_ + i]);
    at_ += n;
    *v = static_cast<T>(x);
  }
  // `n` bytes when they fit (and the reader still runs); otherwise nothing and no advance.
  bool block(size_t n, std::string* out) {
    if (stopped_ || n == 0 || left() < n) return false;
    *out = d_.substr(at_, n);
    at_ += n;
    return true;
  }
  bool stopped() const { return stopped_; }

 private:
  const std::string& d_;
  size_t at_ = 0;
  bool stopped_ = false;
};

}  // namespace

std::string vixAVDottedAddress(uint32_t a) {
  return std::to_string(a & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) + "." +
         std::to_string((a >> 16) & 0xFF) + "." + std::to_string((a >> 24) & 0xFF);
}

int16_t vixAVFreshSequence() {
  uint32_t r = 0;
  platform::crypto::randomBytes(&r, sizeof(r));
  return static_cast<int16_t>(static_cast<uint16_t>((r & 0xFFFF) % 65535));
}

std::optional<std::string> VixAV_CLD_PKG_HEAD::toSerializedBytes() const {
  std::string out;
  speedPut(&out, static_cast<uint16_t>(wVersion), 2);
  speedPut(&out, static_cast<uint16_t>(wCmd), 2);
  speedPut(&out, static_cast<uint16_t>(wSeq), 2);
  speedPut(&out, dwUin, 4);
  return out;
}

std::optional<std::string> VixAV_LongConnHead::toSerializedBytes() const {
  std::string out;
  speedPut(&out, static_cast<uint16_t>(wSubCmd), 2);
  speedPut(&out, static_cast<uint64_t>(llAccount), 8);
  speedPut(&out, cKeyLen, 1);
  out += sKey;
  speedPut(&out, dwRoomNum, 4);
  return out;
}

std::optional<std::string> VixAVTestSpeedReq_PKG::toSerializedBytes() const {
  std::string out;
  speedPut(&out, cClienType, 1);
  speedPut(&out, wSupportTaskType, 2);
  speedPut(&out, wBussType, 2);
  speedPut(&out, wAuthType, 2);
  speedPut(&out, dwSdkAppid, 4);
  speedPut(&out, dwGroupUin, 4);
  speedPut(&out, wReverseLen, 2);
  out += buffReverse;
  speedPut(&out, wReserve, 2);
  return out;
}

std::optional<std::string> VixAVTestSpeedResultReportItem::toSerializedBytes() const {
  std::string out;
  speedPut(&out, dwInterfaceIP1, 4);
  speedPut(&out, wInterfacePort1, 2);
  speedPut(&out, cIdcId, 1);
  speedPut(&out, cIsp, 1);
  speedPut(&out, dwClientIp, 4);
  speedPut(&out, dwSendPkgNum, 4);
  speedPut(&out, dwRecvPkgNum, 4);
  speedPut(&out, dwDelay, 4);
  speedPut(&out, dwSpeed, 4);
  speedPut(&out, wTracertTextLen, 2);
  out += buffTracertText;
  return out;
}

std::optional<VixAVInterfaceMachineItem> VixAVInterfaceMachineItem::serializedFrom(
    const std::string& bytes) {
  if (bytes.size() != 8) {
    VixLog(4, kSpeedPktBadInput);
    return std::nullopt;
  }
  VixAVInterfaceMachineItem m;
  SpeedPktReader r(bytes);
  r.read(&m.dwInterfaceIP);
  r.read(&m.wInterfacePort);
  r.read(&m.cIdcId);
  r.read(&m.cIsp);
  return m;
}

void VixAVInterfaceMachineItem::statisticalSpeedResult() {
  VixAVTestSpeedResultReportItem item;
  item.dwInterfaceIP1 = dwInterfaceIP;
  item.wInterfacePort1 = wInterfacePort;
  item.cIdcId = cIdcId;
  item.cIsp = cIsp;
  item.dwSendPkgNum = static_cast<uint32_t>(speedStatics.size());
  double sum = 0;
  uint32_t received = 0;
  for (const VixAVSpeedPkgResultItem& p : speedStatics) {
    if (!p.isReceive) continue;
    ++received;
    sum += p.recvTime - p.sendTime;
  }
  item.dwRecvPkgNum = received;
  item.dwDelay = received == 0 ? 0 : static_cast<uint32_t>(sum * 1000 / received);
  reportItem = item;
}

std::optional<VixAVTestSpeedResp_PKG> VixAVTestSpeedResp_PKG::serializedFrom(
    const std::string& bytes) {
  if (bytes.empty()) return std::nullopt;
  VixAVTestSpeedResp_PKG p;
  SpeedPktReader r(bytes);
  r.read(&p.cTaskType);
  r.read(&p.dwClientIp);
  r.read(&p.cClientIsp);
  r.read(&p.wClientCountryId);
  r.read(&p.wClientProvinceId);
  r.read(&p.dwInterval);
  r.read(&p.dwTimeOut);
  r.read(&p.dwSendPkgNum);
  r.read(&p.dwPkgLen);
  r.block(p.dwPkgLen, &p.buffPkg);
  r.read(&p.cTracert);
  r.read(&p.cInterfaceNum);
  std::string machines;
  if (r.block(size_t{p.cInterfaceNum} * 8, &machines)) {
    for (size_t i = 0; i < p.cInterfaceNum; ++i)
      if (auto m = VixAVInterfaceMachineItem::serializedFrom(machines.substr(i * 8, 8)))
        p.interfaceMachines.push_back(*m);
  }
  r.read(&p.wReverseLen);
  r.block(p.wReverseLen, &p.buffReverse);
  r.read(&p.wReserve);
  return p;
}

void VixAVTestSpeedResp_PKG::statisticalSpeedResult() {
  for (VixAVInterfaceMachineItem& m : interfaceMachines) m.statisticalSpeedResult();
}

std::optional<std::string> VixAVTestSpeedResultReq_PKG::toSerializedBytes() const {
  std::string out;
  speedPut(&out, cClientType, 1);
  speedPut(&out, cTaskType, 1);
  speedPut(&out, wBussType, 2);
  speedPut(&out, wAuthType, 2);
  speedPut(&out, dwSdkAppid, 4);
  speedPut(&out, dwGroupUin, 4);
  speedPut(&out, dwInterval, 4);
  speedPut(&out, cReportNum, 1);
  for (const VixAVTestSpeedResultReportItem& item : reportItems) out += *item.toSerializedBytes();
  speedPut(&out, wReverseLen, 2);
  out += buffReverse;
  speedPut(&out, wReserve, 2);
  return out;
}

std::optional<VixAVTestSpeedResultResp> VixAVTestSpeedResultResp::serializedFrom(
    const std::string& bytes) {
  if (bytes.size() < 2) return std::nullopt;
  VixAVTestSpeedResultResp p;
  SpeedPktReader r(bytes);
  r.read(&p.wRetCode);
  r.read(&p.wReverseLen);
  r.block(p.wReverseLen, &p.buffReverse);
  r.read(&p.wReserve);
  return p;
}

VixAV_LongConnUdtDataHeadV2 VixAV_LongConnUdtDataHeadV2::initWithPkgLength(int16_t pkgLength,
                                                                           int16_t cmd,
                                                                           uint32_t sendSeq,
                                                                           int64_t account) {
  VixAV_LongConnUdtDataHeadV2 h;
  h.wLen = pkgLength;
  h.wSubCmd = cmd;
  h.dwSenderSeq = sendSeq;
  h.dwRoomNum = 2;
  h.llAccount = account;
  return h;
}

std::optional<VixAV_LongConnUdtDataHeadV2> VixAV_LongConnUdtDataHeadV2::serializedFrom(
    const std::string& bytes) {
  if (bytes.size() < dataSize()) {
    VixLog(4, kSpeedPktBadInput);
    return std::nullopt;
  }
  VixAV_LongConnUdtDataHeadV2 h;
  SpeedPktReader r(bytes);
  r.read(&h.wLen);
  r.read(&h.dwSeq);
  r.read(&h.wSubCmd);
  r.read(&h.llAccount);
  r.read(&h.dwRoomNum);
  r.read(&h.dwLocationInfo);
  r.read(&h.wTimeStamp);
  r.read(&h.llReverse);
  r.read(&h.cSenderSeqType);
  r.read(&h.dwSenderSeq);
  return h;
}

std::optional<std::string> VixAV_LongConnUdtDataHeadV2::toSerializedBytes() const {
  std::string out;
  speedPut(&out, static_cast<uint16_t>(wLen), 2);
  speedPut(&out, dwSeq, 4);
  speedPut(&out, static_cast<uint16_t>(wSubCmd), 2);
  speedPut(&out, static_cast<uint64_t>(llAccount), 8);
  speedPut(&out, dwRoomNum, 4);
  speedPut(&out, dwLocationInfo, 4);
  speedPut(&out, static_cast<uint16_t>(wTimeStamp), 2);
  speedPut(&out, static_cast<uint64_t>(llReverse), 8);
  speedPut(&out, static_cast<uint8_t>(cSenderSeqType), 1);
  speedPut(&out, dwSenderSeq, 4);
  speedPut(&out, static_cast<uint16_t>(wTLVBufSize), 2);
  out += TLVBuf;
  return out;
}

std::optional<std::string> VixAV_ClientToInterfaceTestSpeedReq::toSerializedBytes() const {
  if (!datahead) return std::nullopt;
  std::string out = *datahead->toSerializedBytes();
  speedPut(&out, dwTestDataLen, 4);
  return out + bufferData;
}

std::optional<VixAV_ClientToInterfaceTestSpeedResp> VixAV_ClientToInterfaceTestSpeedResp::
    serializedFrom(const std::string& bytes) {
  if (bytes.empty()) return std::nullopt;
  auto head = VixAV_LongConnUdtDataHeadV2::serializedFrom(bytes);
  if (!head) return std::nullopt;
  VixAV_ClientToInterfaceTestSpeedResp p;
  p.dataHead = *head;
  const std::string rest = bytes.substr(VixAV_LongConnUdtDataHeadV2::dataSize());
  SpeedPktReader r(rest);
  r.read(&p.dwTestDataLen);
  r.block(p.dwTestDataLen, &p.bufferData);
  return p;
}

std::optional<std::string> VixAV_ClientToConnReq::toSerializedBytes() const {
  if (!cld_pkg_head || !longConnHead || !body) return std::nullopt;
  auto b = body->toSerializedBytes();
  if (!b) return std::nullopt;
  return *cld_pkg_head->toSerializedBytes() + *longConnHead->toSerializedBytes() + *b;
}

std::optional<std::string> VixAV_DBPkgHead::toSerializedBytes() const {
  std::string out;
  speedPut(&out, wLen, 2);
  speedPut(&out, static_cast<uint8_t>(cCmd), 1);
  speedPut(&out, static_cast<uint16_t>(wServerId), 2);
  speedPut(&out, dwClientIP, 4);
  speedPut(&out, wClientPort, 2);
  speedPut(&out, dwConnAddr, 4);
  speedPut(&out, wConnPort, 2);
  speedPut(&out, dwInterfaceAddr, 4);
  speedPut(&out, wInterfacePort, 2);
  speedPut(&out, static_cast<uint8_t>(cProcessSeq), 1);
  speedPut(&out, static_cast<uint8_t>(cDbId), 1);
  speedPut(&out, sPad >> 8, 1);
  speedPut(&out, 0, 1);
  return out;
}

std::optional<std::string> VixAV_RelayPkgHeadEx2::toSerializedBytes() const {
  std::string out;
  speedPut(&out, static_cast<uint16_t>(wExVe), 2);
  speedPut(&out, static_cast<uint16_t>(wExLen), 2);
  speedPut(&out, static_cast<uint16_t>(wLocalId), 2);
  speedPut(&out, static_cast<uint16_t>(wTimeZoneOffsetMin), 2);
  return out + sReserved;
}

std::optional<std::string> VixAV_ConnToInfoServer::toSerializedBytes() const {
  if (!dBPkgHead || !relayPkgHeadEx2 || !cld_pkg_head || !longConnHead || !body)
    return std::nullopt;
  auto b = body->toSerializedBytes();
  if (!b) return std::nullopt;
  return *dBPkgHead->toSerializedBytes() + *relayPkgHeadEx2->toSerializedBytes() +
         *cld_pkg_head->toSerializedBytes() + *longConnHead->toSerializedBytes() + *b;
}

std::optional<std::string> vixAVProbeDatagram(const VixAV_ClientToInterfaceTestSpeedReq& req) {
  auto body = req.toSerializedBytes();
  if (!body) return std::nullopt;
  return "\x02" + *body + "\x03";
}

}  // namespace orlet
