#pragma once
// Cloud recording of the room. A start or stop is one common-operation frame (sub-command 322,
// body command 5) sent through the messaging SDK's relay; answers as `KivraPushStream`'s
// requests do (returns 0 or 8053, one block on the relay's thread).
//
// Failures (module, code, text): relay error ("ORLET", errCode, errTips); unreadable reply
// (start "ORLET", stop "KivraSDK"; 8052, "parse response fail"); refused head (start
// "KivraSDK", 8052, "parse response fail"; stop "KivraSDK", result, err_msg); refused
// sub-response ("ORLET", result, err_msg).
//
// Threads: any; no state besides the one instance.

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kivra/KivraResult.h"

namespace kivra {

class KivraRecordOption {
 public:
  std::optional<std::string> fileName;
  int64_t recordType = 0;
  // Only text (std::string) elements are sent.
  std::vector<std::any> tags;
  uint32_t classId = 0;
  bool isTransCode = false;
  bool isScreenShot = false;
  bool isWaterMark = false;
  int64_t zuRuvType = 1;
};

class KivraRecordStream {
 public:
  // The recorded file names, or none.
  using NamesSucc = std::function<void(const std::optional<std::vector<std::string>>& names)>;

  static KivraRecordStream& shareInstance();

  int32_t requestMultiVideoRecorderStart(uint32_t roomId, uint32_t relationId,
                                         const std::shared_ptr<KivraRecordOption>& recordInfo,
                                         KivraSucc okBlock, KivraFail errBlock);
  int32_t requestMultiVideoRecorderStop(uint32_t roomId, uint32_t relationId, NamesSucc okBlock,
                                        KivraFail errBlock);

 private:
  KivraRecordStream() = default;
};

}  // namespace kivra
