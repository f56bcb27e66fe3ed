// `OrletInt`'s two speed-measurement requests: the test plan and the result report, each a
// `VixAV_ClientToConnReq` carried by the relay.
#include "orlet/OrletInt.h"

namespace orlet {

namespace {

VixAV_ClientToConnReq speedConnReq(int16_t subCmd, int64_t account,
                                   std::shared_ptr<const VixAVSerialization> body) {
  VixAV_ClientToConnReq req;
  req.cld_pkg_head.emplace();
  req.cld_pkg_head->wSeq = vixAVFreshSequence();
  req.longConnHead.emplace();
  req.longConnHead->wSubCmd = subCmd;
  req.longConnHead->llAccount = account;
  req.body = std::move(body);
  return req;
}

}  // namespace

int32_t OrletInt::requestMeasureSpeedWith(int16_t bussType, int16_t authType, uint32_t groupId,
                                          OkBlock succ, ErrBlock fail) {
  auto body = std::make_shared<VixAVTestSpeedReq_PKG>();
  body->wBussType = static_cast<uint16_t>(bussType);
  body->wAuthType = static_cast<uint16_t>(authType);
  body->dwSdkAppid = static_cast<uint32_t>(getSdkAppId());
  body->dwGroupUin = groupId;
  auto bytes = speedConnReq(VixAV_LongConnHead::kPlanSubCmd,
                            static_cast<int64_t>(getTinyId()), std::move(body))
                   .toSerializedBytes();
  if (!bytes) return -1;
  return requestMultiVideoInfo(*bytes, std::move(succ), std::move(fail));
}

int32_t OrletInt::reportMeasureSpeedResult(VixAVTestSpeedResp_PKG& plan, int16_t bussType,
                                           int16_t authType, OkBlock succ, ErrBlock fail) {
  plan.statisticalSpeedResult();
  auto body = std::make_shared<VixAVTestSpeedResultReq_PKG>();
  body->wBussType = static_cast<uint16_t>(bussType);
  body->wAuthType = static_cast<uint16_t>(authType);
  body->dwSdkAppid = static_cast<uint32_t>(getSdkAppId());
  body->cReportNum = static_cast<uint8_t>(plan.interfaceMachines.size());
  for (const VixAVInterfaceMachineItem& m : plan.interfaceMachines)
    body->reportItems.push_back(m.reportItem);
  auto bytes = speedConnReq(VixAV_LongConnHead::kReportSubCmd,
                            static_cast<int64_t>(getTinyId()), std::move(body))
                   .toSerializedBytes();
  if (!bytes) return -1;
  return requestMultiVideoInfo(*bytes, std::move(succ), std::move(fail));
}

}  // namespace orlet
