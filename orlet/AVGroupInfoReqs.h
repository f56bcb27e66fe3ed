#pragma once
// Builder of the SDK entry's group-video common operations (stream and recording requests):
// bodies, heads and frames (CommOprFrame.h), and the reader of their replies. No state; one
// instance per request. The head and frame carry the current user's tiny id and application
// id (0 before login), the room info's relation id and room id.
//
// Threads: any.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orlet/OrletIntRecords.h"

namespace morvane::im::groupvideo::commonoperate {
class ReqBody;
class RspBody;
class GVCommOprHead;
}  // namespace morvane::im::groupvideo::commonoperate

namespace orlet {

namespace commonoperate = morvane::im::groupvideo::commonoperate;

class AVGroupInfoReqs {
 public:
  // `oper` 1 start, 2 stop. The room info is not used.
  void buildMultiVideoStreamerReqBody(commonoperate::ReqBody* body, uint32_t oper,
                                      const OMAVRoomInfo& roomInfo,
                                      const AVStreamInfo* streamerInfo,
                                      const std::vector<uint64_t>* channels);
  void buildMultiRecorderReqBody(commonoperate::ReqBody* body, uint32_t oper,
                                 const OMAVRoomInfo& roomInfo, const AVRecordInfo* recordInfo);
  void buildMultiVideoCommOprHead(commonoperate::GVCommOprHead* head, const OMAVRoomInfo& roomInfo,
                                  uint32_t bodyCmd);
  // The request frame, or none when it cannot be built.
  std::optional<std::string> buildMultiVideoReq(const commonoperate::ReqBody& body,
                                                const commonoperate::GVCommOprHead& head,
                                                const std::string& signature, uint32_t subCmd,
                                                const OMAVRoomInfo& roomInfo);
  // Whether the whole frame was read; `code` and `err` always get the head's result and error
  // text (0 and empty when the head was not read).
  bool parseMultiVideoRsp(const std::string& data, commonoperate::RspBody* body, uint32_t* code,
                          std::string* err);

  uint64_t getTinyId() const;
  int32_t getSdkAppId() const;
};

}  // namespace orlet
