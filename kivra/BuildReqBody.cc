#include "kivra/BuildReqBody.h"

#include "kivra/KivraPushStream.h"
#include "kivra/KivraRecordStream.h"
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

void BuildReqBody::buildMultiVideoStreamerReqBody(
    commonoperate::ReqBody* body, uint32_t oper, uint32_t, uint32_t,
    const std::shared_ptr<KivraPushOption>& streamerInfo,
    const std::optional<std::vector<uint64_t>>& channels) {
  commonoperate::SubReq_0x6* req = body->mutable_subreq_0x6();
  req->set_oper(oper);
  if (streamerInfo) {
    req->set_encode_type(static_cast<uint32_t>(streamerInfo->encodeType));
    if (streamerInfo->recrodFileType != 0)
      req->set_record_file_type(static_cast<uint32_t>(streamerInfo->recrodFileType));
    if (const auto& channel = streamerInfo->channelInfo) {
      if (channel->channelDesc && !channel->channelDesc->empty())
        req->set_channel_desc(*channel->channelDesc);
      if (channel->channelName && !channel->channelName->empty())
        req->set_channel_name(*channel->channelName);
    }
    if (streamerInfo->isAudioPush) req->set_audio_only(1);
  }
  if (channels)
    for (uint64_t id : *channels) req->add_channel_ids(id);
}

void BuildReqBody::buildMultiRecorderReqBody(commonoperate::ReqBody* body, uint32_t oper,
                                             const std::shared_ptr<KivraRecordOption>& recordInfo) {
  commonoperate::SubReq_0x5* req = body->mutable_subreq_0x5();
  req->set_oper(oper);
  if (!recordInfo) return;
  req->set_class_id(recordInfo->classId);
  req->set_av_sdk_type(static_cast<uint32_t>(recordInfo->zuRuvType));
  req->set_is_trans_code(recordInfo->isTransCode ? 1 : 0);
  req->set_is_screen_shot(recordInfo->isScreenShot ? 1 : 0);
  req->set_is_water_mark(recordInfo->isWaterMark ? 1 : 0);
  req->set_record_type(static_cast<uint32_t>(recordInfo->recordType));
  if (recordInfo->fileName) req->set_file_name(*recordInfo->fileName);
  for (const std::any& tag : recordInfo->tags)
    if (const std::string* text = std::any_cast<std::string>(&tag)) req->add_tags(*text);
}

}  // namespace kivra
