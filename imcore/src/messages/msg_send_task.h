#pragma once
// Sending: one message of a conversation (`MsgSendTask`) and one message to up to 30 users
// (`SendBatchC2CMsgTask`, parallel send children).
//
// A send marks the message as sending and stores it, uploads its picture, sound, file and video
// elements (fetching the transfer engine's keys first when it holds none; every upload runs to
// its end, the first failure in element order fails the send), converts a one-to-one receiver's
// identifier to its tiny id, sends the wire message as "group_open_svc.group_msg_send" or
// "im_open_msg.msg_send", applies the service's seq and time to the cached and stored copy and
// answers the callback once on the main thread. An online-only send (lifetime 0) is neither
// cached nor stored; the duplicate filter knows it before it leaves, so its echo is dropped.
//
// Every batch child sends a copy of the caller's message of its own, bound to its own
// conversation; the caller's message stays unbound.
//
// Threads: bodies on the owning user's "Task" queue; answers posted to the main thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imcore/src/ctx.h"
#include "imcore/src/link/sso_task.h"
#include "imcore/src/link/tinyid_task.h"
#include "imcore/src/user_parts.h"

namespace imcore {

class ISendMsg;
class IBatchOprCallback;
class UploadTask;
class UpdatePicAddrAndKeyTask;

class MsgSendTask : public IMCoreTask {
 public:
  static constexpr const char* kC2CCmd = "im_open_msg.msg_send";
  static constexpr const char* kGroupCmd = "group_open_svc.group_msg_send";
  static constexpr int32_t kExpiredSession = 6020;
  static constexpr const char* kExpiredSessionText = "expired session node";
  static constexpr int32_t kToUserInvalid = 6011;
  static constexpr const char* kToUserInvalidText = "to user invalid";

  // `cb` may be null; it is answered once.
  MsgSendTask(const std::string& identifier, MsgPtr msg, SessionPtr session, ISendMsg* cb);
  ~MsgSendTask() override;

  // An online send with the lifetime the wire message carries (0 = online only, never stored).
  void SetOnline(int32_t lifetime) {
    online_ = true;
    lifetime_ = lifetime;
  }
  const SessionPtr& session() const { return session_; }
  const MsgPtr& msg() const { return msg_; }

  int run() override;

 protected:
  void OnRefused() override;

 private:
  static constexpr uint16_t kConvertPoint = 20;
  static constexpr uint16_t kSendPoint = 30;
  static constexpr uint16_t kInitFalmoPoint = 40;
  static constexpr uint16_t kUploadPoint = 50;

  bool EncodeReqPackage();
  bool DecodeRspPackage();
  // The send ends failed with the task's error: status 3 (stored when storing), `Fail` posted.
  int FailSend();
  void Answer(int32_t code, const std::string& text);
  // Applies the reply to the message, conversation and group seq cache.
  void ApplyReply();
  int ProceedToSend();
  // One upload task per rich element (none for a copied message, flag 8), then the transfer
  // key fetch when the engine holds no session, then the uploads.
  int StartUploadStage();
  int StartUploads();
  // Every upload has ended: results written, events reported, the first failure ends the send.
  int UploadsDone();
  // The receiver's id conversion (one-to-one) or the send itself (group).
  int AfterUploads();

  MsgPtr msg_;
  SessionPtr session_;
  // The store that holds the message's row once the send wrote it ("sending"): a send refused
  // later (dropped at logout) marks that row failed, as its answer says, while the store is open.
  std::weak_ptr<MsgStore> stored_in_;
  ISendMsg* callback_;
  bool online_ = false;
  bool store_ = true;
  int32_t lifetime_ = 0;
  U2TTask u2t_task_;
  SSOTask sso_task_;
  uint64_t new_seq_ = 0;
  uint64_t new_time_ = 0;
  std::vector<std::unique_ptr<UploadTask>> upload_tasks_;
  std::unique_ptr<UpdatePicAddrAndKeyTask> init_falmo_task_;
  SdkReportItem upload_event_;
};

class SendBatchC2CMsgTask : public IMCoreTask {
 public:
  static constexpr size_t kMaxReceivers = 30;

  SendBatchC2CMsgTask(const std::string& identifier, std::vector<std::string> users, MsgPtr msg,
                      IBatchOprCallback* cb);
  ~SendBatchC2CMsgTask() override;
  int run() override;

 protected:
  void OnRefused() override;

 private:
  static constexpr uint16_t kWaitPoint = 40;
  void Answer(std::function<void()> job);

  std::vector<std::string> users_;
  MsgPtr msg_;
  IBatchOprCallback* callback_;
  std::vector<std::unique_ptr<MsgSendTask>> send_tasks_;
};

// Registers the starters of the user parts: batch send, transfer key refresh.
void InstallMsgSendStarters();

}  // namespace imcore
