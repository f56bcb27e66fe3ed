#pragma once
// The SDK's parameter and result records: plain values built by callers for one call each.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orlet {

class VixConversation;
class VixMessage;
using VixMessagePtr = std::shared_ptr<VixMessage>;

struct VixLoginParam {
  std::string accountType;  // decimal text
  std::string identifier;
  std::string userSig;
  std::string appidAt3rd;
  int32_t sdkAppId = 0;
};

struct VixTokenParam {
  std::string token;  // bytes of the device token
  uint32_t busiId = 0;
};

struct VixBackgroundParam {
  int32_t c2cUnread = 0;
  int32_t groupUnread = 0;
};

struct VixEventReportItem {
  uint32_t event = 0;
  uint32_t code = 0;
  std::string desc;
  uint32_t delay = 0;
};

struct VixUserDefinedStatusUint {
  int64_t clientType = 0;
  std::string status;
};

struct VixUserDefinedStatus {
  std::string identifier;
  std::vector<VixUserDefinedStatusUint> uints;
};

struct VixMessageLocator {
  std::string sessId;
  int64_t sessType = 0;
  uint64_t seq = 0;
  uint64_t rand = 0;
  int64_t time = 0;
  bool isSelf = false;
};

// The peer of `conversation` has read its messages up to `timestamp`.
struct VixMessageReceipt {
  std::shared_ptr<VixConversation> conversation;
  int64_t timestamp = 0;
};

// The per-receiver outcome of a batch send.
struct VixSendToUsersErrInfo {
  std::string identifier;
  int32_t code = 0;
  std::string err;
};

struct VixSendToUsersDetailInfo {
  uint32_t succCnt = 0;
  uint32_t failCnt = 0;
  std::vector<VixSendToUsersErrInfo> errInofs;
};

// The push switch and the sound names of one-to-one, group and video notifications.
struct VixAPNSConfig {
  uint32_t openPush = 0;
  std::string c2cSound;
  std::string groupSound;
  std::string videoSound;
};

}  // namespace orlet
