#pragma once
// Roaming history: the service's pages of a conversation, fetched when a local history page
// lacks messages.
//
// `MsgGetGroupRambleTask` sends one "group_open_svc.group_msg_get" for up to `number` messages
// at and below `top_seq` (0: the newest); every record of an answer whose end mark is 2 gets
// flag 4 (the group's history ends there). `MsgGetC2CRambleTask` converts the peer to its tiny
// id and runs up to ten `PrivateC2CRambleTask` requests ("im_open_msg.c2cramble"), each going
// on from the key the previous answer gave, until the service says the history has ended or
// enough messages came. A refused request (a carrier error, or a non-zero result in the answer
// package's head) ends the fetch with that code and text; it is not asked again. Both resolve the
// tiny ids the messages refer to, convert them to local records through the owner's message
// builder (msg_builder.h, as the sync and recent-contact pages do) and hand back one
// `pb::SyncMsgsResult` with a single conversation entry.
//
// The one-to-one request and answer travel as a package inside the carrier's wire message:
// BE32 head length, BE32 body length, the head record, the body record. Lengths are checked in
// 64-bit arithmetic, so no pair of lengths can wrap past the end of a short package.
//
// Threads: bodies on the owning user's "Task" queue, as children of a history task.

#include <cstdint>
#include <memory>
#include <string>

#include "imcore/src/link/sso_task.h"
#include "imcore/src/link/tinyid_task.h"
#include "imcore/src/user_parts.h"
#include "proto/imcore/imcore_pb.pb.h"

namespace imcore {

class MsgGetGroupRambleTask : public IMCoreTask {
 public:
  static constexpr const char* kCmd = "group_open_svc.group_msg_get";
  static constexpr uint32_t kEndMark = 2;
  static constexpr int32_t kFinishedFlag = 4;

  explicit MsgGetGroupRambleTask(const std::string& identifier);
  ~MsgGetGroupRambleTask() override;
  int run() override;

  // Input.
  std::string group_id;
  uint64_t top_seq = 0;
  uint64_t number = 0;
  // Output.
  pb::SyncMsgsResult result;

 private:
  static constexpr uint16_t kSendPoint = 10;
  static constexpr uint16_t kConvertPoint = 20;
  struct Bodies;

  SSOTask sso_task_;
  T2UTask t2u_task_;
  std::unique_ptr<Bodies> bodies_;
};

// One request of a one-to-one fetch; the key, number, ended flag and collected result carry
// over from one request to the next (`Reset` leaves them).
class PrivateC2CRambleTask : public IMCoreTask {
 public:
  static constexpr const char* kCmd = "im_open_msg.c2cramble";
  static constexpr uint32_t kOlderCondition = 2;
  static constexpr uint32_t kNewerCondition = 5;
  static constexpr uint32_t kMode = 2;

  explicit PrivateC2CRambleTask(const std::string& identifier);
  ~PrivateC2CRambleTask() override;
  int run() override;
  // The answer's messages into the collected result; the key and ended flag move on.
  void ProcessResponse();

  std::string peer_id;
  uint32_t last_msg_time = 0;
  uint32_t last_order_key = 0;
  uint32_t last_unorder_key = 0;
  uint32_t condition = kOlderCondition;
  int32_t req_number = 0;
  uint64_t peer_tinyid = 0;
  int32_t req_count = 0;
  bool ended = false;
  pb::SyncMsgsResult collected;

 private:
  static constexpr uint16_t kSendPoint = 10;
  static constexpr uint16_t kConvertPoint = 20;
  struct Bodies;
  // Builds the carrier request into the SSO task; false when it cannot be serialised.
  bool BuildRequest();
  // Takes the answer package apart; false (logged) when it does not parse.
  bool ParsePackage(const std::string& package);

  SSOTask sso_task_;
  T2UTask t2u_task_;
  std::unique_ptr<Bodies> bodies_;
};

class MsgGetC2CRambleTask : public IMCoreTask {
 public:
  static constexpr int32_t kMaxRequests = 10;
  static constexpr int32_t kIdentifierCheckFailed = 6003;
  static constexpr const char* kIdentifierCheckFailedText = "identifier check failed";

  explicit MsgGetC2CRambleTask(const std::string& identifier);
  ~MsgGetC2CRambleTask() override;
  int run() override;

  // Input.
  std::string peer_id;
  MsgPtr start_msg;
  uint64_t req_number = 0;
  bool forward = false;
  // Output.
  bool ended = false;
  pb::SyncMsgsResult result;

  const PrivateC2CRambleTask& request_for_testing() const { return request_; }

 private:
  static constexpr uint16_t kConvertPoint = 10;
  static constexpr uint16_t kRequestPoint = 20;

  U2TTask u2t_task_;
  PrivateC2CRambleTask request_;
  bool request_running_ = false;
};

}  // namespace imcore
