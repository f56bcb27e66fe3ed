#pragma once
// Pushing the room's video to live channels. A start or stop is one common-operation frame
// (sub-command 320, body command 6) sent through the messaging SDK's relay
// (`OrletInt::requestMultiVideoInfo`); the reply frame is read with `BuildReqBody`.
//
// Every request returns 0 once the relay took it, and then answers through exactly one of its
// blocks on the relay's thread ("harlsafethread", no hop); or it answers ("KivraSDK", 8053,
// "allocate req buffer failed") through its failure block before returning 8053, when the
// frame cannot be built or the relay refuses it. Missing blocks are skipped.
//
// Failures (module, code, text): relay error ("ORLET", errCode, errTips); unreadable reply
// (start "KivraSDK", stop "ORLET"; 8052, "parse response fail"); refused head ("KivraSDK",
// result, err_msg); refused sub-response ("ORLET", result, err_msg).
//
// Threads: any; no state besides the one instance.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kivra/KivraResult.h"
#include "orlet/OrletIntRecords.h"

namespace kivra {

class KivraChannelInfo {
 public:
  std::optional<std::string> channelName;
  std::optional<std::string> channelDesc;
};

class KivraPushOption {
 public:
  std::shared_ptr<KivraChannelInfo> channelInfo;
  bool isAudioPush = false;
  int64_t encodeType = 0;
  int64_t recrodFileType = 0;  // 0: none
};

class KivraPushStream {
 public:
  // The play URLs of a started push, or none when the service listed none.
  using StreamerSucc = std::function<void(const std::optional<orlet::AVStreamerResp>& resp)>;

  static KivraPushStream& shareInstance();

  int32_t requestMultiVideoStreamerStart(uint32_t roomId, uint32_t relationId,
                                         const std::shared_ptr<KivraPushOption>& pushOption,
                                         const std::optional<std::vector<uint64_t>>& channels,
                                         StreamerSucc succ, KivraFail fail);
  int32_t requestMultiVideoStreamerStop(uint32_t roomId, uint32_t relationId,
                                        const std::vector<uint64_t>& channelIDs, KivraSucc okBlock,
                                        KivraFail errBlock);

 private:
  KivraPushStream() = default;
};

}  // namespace kivra
