#pragma once
// The facade's group-video common operations: heads, request frames and the reader of reply
// frames (layouts in orlet/CommOprFrame.h, which both this class and the SDK entry's
// `AVGroupInfoReqs` use). Class methods only, no state. The head carries the logged-in user's
// tiny id (`OrletInt::getTinyId`) and the facade's application id (`KivraSDK::getAppId`).
//
// Threads: any.

#include <cstdint>
#include <optional>
#include <string>

namespace morvane::im::groupvideo::commonoperate {
class ReqBody;
class RspBody;
class GVCommOprHead;
}  // namespace morvane::im::groupvideo::commonoperate

namespace kivra {

namespace commonoperate = morvane::im::groupvideo::commonoperate;

class BuildReqBody {
 public:
  // Fills `head` in place: body command, fields 3 = 7 and 4 = 6, relation id, tiny id, SDK
  // application id.
  static void buildMultiVideoCommOprHead(commonoperate::GVCommOprHead* head, uint32_t relationId,
                                         uint32_t bodyCmd);
  // The request frame (low 16 bits of `subCmd` written), or none when it cannot be built.
  static std::optional<std::string> buildMultiVideoReq(const commonoperate::ReqBody& body,
                                                       const commonoperate::GVCommOprHead& head,
                                                       const std::string& signature,
                                                       uint32_t subCmd, uint32_t roomId);
  // Whether the whole frame was read; `code` and `err` always get the head's result and error
  // text (0 and empty when the head was not read).
  static bool parseMultiVideoRsp(const std::string& data, commonoperate::RspBody* body,
                                 uint32_t* code, std::string* err);
};

}  // namespace kivra
