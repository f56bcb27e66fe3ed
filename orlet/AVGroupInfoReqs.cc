#include "orlet/AVGroupInfoReqs.h"

#include "orlet/CommOprFrame.h"
#include "orlet/OrletInt.h"
#include "proto/orlet/commonoperate.pb.h"

namespace orlet {

void AVGroupInfoReqs::buildMultiVideoStreamerReqBody(commonoperate::ReqBody* body, uint32_t oper,
                                                     const OMAVRoomInfo&,
                                                     const AVStreamInfo* streamerInfo,
                                                     const std::vector<uint64_t>* channels) {
  commonoperate::SubReq_0x6* sub = body->mutable_subreq_0x6();
  sub->set_oper(oper);
  if (streamerInfo) {
    sub->set_encode_type(static_cast<uint32_t>(streamerInfo->encodeType));
    if (streamerInfo->recrodFileType != 0)
      sub->set_record_file_type(static_cast<uint32_t>(streamerInfo->recrodFileType));
    if (const auto& ch = streamerInfo->channelInfo) {
      if (!ch->channelDescribe.empty()) sub->set_channel_desc(ch->channelDescribe);
      if (!ch->channelName.empty()) sub->set_channel_name(ch->channelName);
    }
  }
  if (channels)
    for (uint64_t id : *channels) sub->add_channel_ids(id);
}

void AVGroupInfoReqs::buildMultiRecorderReqBody(commonoperate::ReqBody* body, uint32_t oper,
                                                const OMAVRoomInfo&,
                                                const AVRecordInfo* recordInfo) {
  commonoperate::SubReq_0x5* sub = body->mutable_subreq_0x5();
  sub->set_oper(oper);
  if (!recordInfo) return;
  sub->set_class_id(recordInfo->classId);
  sub->set_av_sdk_type(static_cast<uint32_t>(recordInfo->zuRuvType));
  sub->set_is_trans_code(recordInfo->isTransCode ? 1 : 0);
  sub->set_is_screen_shot(recordInfo->isScreenShot ? 1 : 0);
  sub->set_is_water_mark(recordInfo->isWaterMark ? 1 : 0);
  sub->set_record_type(static_cast<uint32_t>(recordInfo->recordType));
  if (recordInfo->fileName) sub->set_file_name(*recordInfo->fileName);
  for (const std::string& t : recordInfo->tags) sub->add_tags(t);
}

void AVGroupInfoReqs::buildMultiVideoCommOprHead(commonoperate::GVCommOprHead* head,
                                                 const OMAVRoomInfo& roomInfo, uint32_t bodyCmd) {
  head->set_body_cmd(bodyCmd);
  head->set_head_field3(commopr::kHeadField3);
  head->set_head_field4(commopr::kHeadField4);
  head->set_relation_id(roomInfo.relationId);
  head->set_tiny_id(getTinyId());
  head->set_sdk_app_id(static_cast<uint32_t>(getSdkAppId()));
}

std::optional<std::string> AVGroupInfoReqs::buildMultiVideoReq(
    const commonoperate::ReqBody& body, const commonoperate::GVCommOprHead& head,
    const std::string& signature, uint32_t subCmd, const OMAVRoomInfo& roomInfo) {
  std::string h, b;
  if (!head.SerializeToString(&h) || !body.SerializeToString(&b)) return std::nullopt;
  return buildCommOprFrame(h, b, signature, subCmd, getTinyId(), roomInfo.roomId,
                           commOprSequence());
}

bool AVGroupInfoReqs::parseMultiVideoRsp(const std::string& data, commonoperate::RspBody* body,
                                         uint32_t* code, std::string* err) {
  commonoperate::GVCommOprHead head;
  const bool ok = readCommOprFrame(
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

uint64_t AVGroupInfoReqs::getTinyId() const { return OrletInt::sharedInstance().getTinyId(); }

int32_t AVGroupInfoReqs::getSdkAppId() const { return OrletInt::sharedInstance().getSdkAppId(); }

}  // namespace orlet
