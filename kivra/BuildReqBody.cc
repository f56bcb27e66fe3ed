#include "kivra/BuildReqBody.h"

#include "kivra/KivraSDK.h"
#include "orlet/CommOprFrame.h"
#include "orlet/OrletInt.h"
#include "proto/orlet/commonoperate.pb.h"

namespace kivra {

void BuildReqBody::buildMultiVideoCommOprHead(commonoperate::GVCommOprHead* head,
                                              uint32_t relationId, uint32_t bodyCmd) {
  head->set_body_cmd(bodyCmd);
  head->set_head_field3(orlet::commopr::kHeadField3);
  head->set_head_field4(orlet::commopr::kHeadField4);
  head->set_relation_id(relationId);
  head->set_tiny_id(orlet::OrletInt::sharedInstance().getTinyId());
  head->set_sdk_app_id(static_cast<uint32_t>(KivraSDK::sharedInstance().getAppId()));
}

std::optional<std::string> BuildReqBody::buildMultiVideoReq(
    const commonoperate::ReqBody& body, const commonoperate::GVCommOprHead& head,
    const std::string& signature, uint32_t subCmd, uint32_t roomId) {
  std::string h, b;
  if (!head.SerializeToString(&h) || !body.SerializeToString(&b)) return std::nullopt;
  return orlet::buildCommOprFrame(h, b, signature, subCmd,
                                  orlet::OrletInt::sharedInstance().getTinyId(), roomId,
                                  orlet::commOprSequence());
}

bool BuildReqBody::parseMultiVideoRsp(const std::string& data, commonoperate::RspBody* body,
                                      uint32_t* code, std::string* err) {
  commonoperate::GVCommOprHead head;
  const bool ok = orlet::readCommOprFrame(
      data,
      [&](const std::string& h) {
        if (head.ParseFromString(h)) return true;
        head.Clear();
        return false;
      },
      [&](const std::string& b) { return body->ParseFromString(b); });
  if (code) *code = head.result();
  if (err) *err = head.err_msg();
  return ok;
}

}  // namespace kivra
