#pragma once
// Plain records that travel between `OrletInt`, the facade and the audio/video side: relay
// replies and errors, identifier records, stream and recording requests and results, and the
// conversions' lists. Every field starts at zero or empty.

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orlet {

struct OMAVRoomInfo {
  uint32_t relationId = 0;
  uint32_t roomId = 0;
};

struct QuarnChannelInfo {
  std::string channelName;
  std::string channelDescribe;
};

struct AVStreamInfo {
  int64_t encodeType = 0;
  std::shared_ptr<QuarnChannelInfo> channelInfo;
  int64_t recrodFileType = 0;  // 0: none
};

struct AVRecordInfo {
  std::optional<std::string> fileName;  // absent: no file name sent
  std::vector<std::string> tags;
  uint32_t classId = 0;
  int64_t zuRuvType = 0;
  bool isTransCode = false;
  bool isScreenShot = false;
  bool isWaterMark = false;
  int64_t recordType = 0;
};

struct AVLiveUrl {
  int64_t type = 0;
  std::string playUrl;
  int64_t rateType = 0;  // 1, 2, 4 for the wire rates 0, 10, 20; 0 for any other
};

struct AVStreamerResp {
  std::vector<AVLiveUrl> urls;
  uint64_t channelID = 0;
  uint32_t recordTaskId = 0;
};

// The reply bytes of a relayed command.
struct OMCommandResp {
  std::string rspbody;
};

// `cmd` and `uin` are never set by this SDK; `seq` is 0 wherever it sets one.
struct OMErrResp {
  std::string cmd;
  std::string uin;
  int32_t seq = 0;
  int32_t errCode = 0;
  std::string errTips;
};

struct IMUserId {
  std::string uidtype;
  uint32_t userappid = 0;
  std::string userid;
  uint64_t tinyid = 0;
  uint64_t uin = 0;
};

struct OMUserIdResp {
  std::vector<IMUserId> userList;
};

// The invitation records are `AVMultiInviteUser` and `AVMultiInvitationReq` of VixAVInvite.h.

// The loosely typed lists the conversions take: elements of another type than the one a call
// reads are skipped.
using OrletAnyList = std::vector<std::any>;

}  // namespace orlet
