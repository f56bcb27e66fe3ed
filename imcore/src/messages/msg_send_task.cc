#include "imcore/src/messages/msg_send_task.h"

#include "imcore/src/callbacks.h"
#include "imcore/src/ctx.h"
#include "imcore/src/errors.h"
#include "imcore/src/imcore_user.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/link/pic_addr_key_task.h"
#include "imcore/src/link/upload_task.h"
#include "imcore/src/messages/msg.h"
#include "imcore/src/messages/msg_builder.h"
#include "imcore/src/messages/msg_caches.h"
#include "imcore/src/messages/msg_manager.h"
#include "imcore/src/messages/session.h"
#include "imcore/src/store/msg_store.h"
#include "imcore/src/utils.h"
#include "proto/imcore/group_msg_send.pb.h"
#include "proto/imcore/msg_send.pb.h"

namespace imcore {

namespace {

namespace c2c_send_pb = morvane::im::im_service::msg_send;
namespace group_send_pb = morvane::im::im_service::group_msg_send;

constexpr int32_t kSendC2CType = 1;
constexpr int32_t kSendGroupType = 2;
constexpr int32_t kSendStatusSending = 1;
constexpr int32_t kSendStatusSent = 2;
constexpr int32_t kSendStatusFailed = 3;
constexpr const char* kSendInvalidConversation = "invalid conversation";
constexpr const char* kSendNotLoggedIn = "user not logged in";
constexpr int32_t kBatchTooMany = 6017;
constexpr int32_t kBatchDetailError = 6003;
constexpr const char* kBatchDetailErrorText = "Check detail error info";

std::shared_ptr<UserImp> SendUser(const std::string& identifier) {
  return IMCoreCtx::GetInstance().GetUserImp(identifier);
}

// Answers reach the caller on the main thread, through the environment: also those given
// after the user logged out (its null user runs nothing).
void SendOnMain(std::function<void()> job) {
  IMCoreCtx::GetInstance().AnswerOnMainThread(std::move(job));
}

}  // namespace

MsgSendTask::MsgSendTask(const std::string& identifier, MsgPtr msg, SessionPtr session,
                         ISendMsg* cb)
    : IMCoreTask(identifier),
      msg_(std::move(msg)),
      session_(std::move(session)),
      callback_(cb),
      u2t_task_(identifier),
      sso_task_(identifier) {}

MsgSendTask::~MsgSendTask() = default;

void MsgSendTask::Answer(int32_t code, const std::string& text) {
  if (!callback_) return;
  ISendMsg* cb = callback_;
  callback_ = nullptr;
  SendOnMain([cb, code, text] {
    if (code == 0) {
      cb->Done();
    } else {
      cb->Fail(code, text);
    }
  });
}

void MsgSendTask::OnRefused() {
  if (msg_) {
    std::shared_ptr<const MsgNode> failed;
    {
      std::lock_guard<std::mutex> lock(msg_->mutex());
      msg_->record().set_status(kSendStatusFailed);
      failed = std::make_shared<const MsgNode>(*msg_);
    }
    // The user's queues are gone or going: written here (the store serialises its statements).
    if (std::shared_ptr<MsgStore> store = stored_in_.lock()) store->WriteMsg(*failed);
  }
  Answer(err::kNotLogin, err::kNotLoginText);
}

int MsgSendTask::FailSend() {
  const int32_t code = error_code_;
  const std::string text = error_message_;
  if (msg_) {
    {
      std::lock_guard<std::mutex> lock(msg_->mutex());
      msg_->record().set_status(kSendStatusFailed);
    }
    if (store_) {
      if (auto mm = SendUser(identifier_)->GetMsgManager()) mm->SaveMsg(msg_);
    }
  }
  Answer(code, text);
  return FinishWithError(code, text);
}

int MsgSendTask::run() {
  switch (resume_point_) {
    case 0: {
      if (online_ && lifetime_ == 0) store_ = false;
      std::shared_ptr<UserImp> user = SendUser(identifier_);
      std::shared_ptr<IMsgManager> mm = user->GetMsgManager();
      if (!msg_) {
        Answer(err::kNoSession, kSendInvalidConversation);
        return FinishWithError(err::kNoSession, kSendInvalidConversation);
      }
      if (store_ && session_ && session_->Snapshot().active_time() == 0 && mm &&
          !mm->GetSessionCache().AddSession(session_)) {
        // Another node of this conversation reached the cache first (read from the store, or
        // made by an arriving message): the message goes into that one. Kept in this node's
        // message cache it would hold the node, which holds the message, after every caller
        // let go of both.
        session_ = mm->GetSessionCache().NewSession(session_->type(), session_->sid());
      }
      {
        std::lock_guard<std::mutex> lock(msg_->mutex());
        msg_->SetSession(session_);
        pb::Msg& r = msg_->record();
        r.set_is_read(true);
        r.set_is_self(true);
        r.set_status(kSendStatusSending);
        r.set_sender(identifier_);
      }
      if (session_) session_->DeleteMsg(msg_);
      const int64_t now = IMCoreCtx::GetInstance().GetTime();
      {
        std::lock_guard<std::mutex> lock(msg_->mutex());
        msg_->record().set_client_time(now);
        if (msg_->record().server_time() != 0) msg_->record().set_server_time(now);
      }
      if (!session_) {
        {
          std::lock_guard<std::mutex> lock(msg_->mutex());
          msg_->record().set_status(kSendStatusFailed);
        }
        Answer(err::kNoSession, kSendInvalidConversation);
        return FinishWithError(err::kNoSession, kSendInvalidConversation);
      }
      if (session_->type() == kSendGroupType && mm) {
        const uint64_t pair = mm->GetGroupSeqCache().Get(session_->sid());
        std::lock_guard<std::mutex> lock(msg_->mutex());
        msg_->record().set_seq(static_cast<uint32_t>(pair & 0xffffffffu));
      }
      const VixUser self = user->GetLoginUser();
      if (self.tinyid == 0 || self.identifier.empty() || !mm) {
        {
          std::lock_guard<std::mutex> lock(msg_->mutex());
          msg_->record().set_status(kSendStatusFailed);
        }
        if (store_ && mm) {
          session_->AddMsg(msg_, true);
          mm->SaveMsg(msg_);
        }
        Answer(err::kNoSession, kSendNotLoggedIn);
        return FinishWithError(err::kNoSession, kSendNotLoggedIn);
      }
      if (store_) {
        session_->AddMsg(msg_, true);
        if (mm->SaveMsg(msg_) == 0) stored_in_ = mm->GetMsgStore();
      } else if (auto manager = std::dynamic_pointer_cast<MsgManager>(mm)) {
        // Known to the duplicate filter before it leaves: its echo is dropped.
        manager->CheckDupMsg(msg_, false);
      }
      return StartUploadStage();
    }
    case kInitFalmoPoint: {
      const int r = AwaitChild(*init_falmo_task_);
      if (r == 0) return kRunSuspended;
      if (r < 0) {
        IMLOG(kLogError, "SendMsg|2-InitOpenFalmo|Fail|err=%s, code=%d", error_message_.c_str(),
              error_code_);
        return FailSend();
      }
      return StartUploads();
    }
    case kUploadPoint: {
      bool all = true;
      for (auto& t : upload_tasks_) all = t->step() && all;
      if (!all) return kRunSuspended;
      return UploadsDone();
    }
    case kConvertPoint: {
      const int r = AwaitChild(u2t_task_);
      if (r == 0) return kRunSuspended;
      if (r < 0) {
        IMLOG(kLogError, "SendMsg|3-TinyIdCvt|Fail|code=%d, msg=%s", error_code_,
              error_message_.c_str());
        return FailSend();
      }
      IMLOG(kLogInfo, "SendMsg|3-TinyIdCvt|Succ|");
      return ProceedToSend();
    }
    case kSendPoint: {
      const int r = AwaitChild(sso_task_);
      if (r == 0) return kRunSuspended;
      if (r < 0) {
        IMLOG(kLogError, "SendMsg|4-Send|Fail|code=%d, msg=%s", error_code_,
              error_message_.c_str());
        return FailSend();
      }
      IMLOG(kLogInfo, "SendMsg|4-Send|Succ|");
      if (!DecodeRspPackage()) return FailSend();
      {
        std::lock_guard<std::mutex> lock(msg_->mutex());
        msg_->record().set_status(kSendStatusSent);
      }
      if (!Msg(msg_).GetSession()) {
        // The service took the message; only the conversation went away meanwhile. The caller
        // learns of the success, the store keeps what it had.
        IMLOG(kLogWarn, "SendMsg|4-Send|conversation gone after the reply: %d %s", kExpiredSession,
              kExpiredSessionText);
        Answer(0, "");
        return Finish();
      }
      ApplyReply();
      Answer(0, "");
      return Finish();
    }
  }
  return kRunSuspended;
}

int MsgSendTask::StartUploadStage() {
  bool copied;
  {
    std::lock_guard<std::mutex> lock(msg_->mutex());
    const pb::Msg& r = msg_->record();
    copied = r.flag() == 8;  // a copy of another message: its files are on the server already
    for (int i = 0; !copied && i < r.elems_size(); ++i) {
      const int32_t type = UploadTask::FileTypeOf(r.elems(i).type());
      if (type != 0)
        upload_tasks_.push_back(std::make_unique<UploadTask>(identifier_, msg_, i, type));
    }
  }
  upload_event_.SetStartNow();
  if (upload_tasks_.empty()) return AfterUploads();
  std::shared_ptr<ITransferEngine> engine = SendUser(identifier_)->GetFalmoMgr();
  if (engine && engine->isSessionReady()) return StartUploads();
  IMLOG(kLogDebug, "openfalmo not inited, init it before upload");
  init_falmo_task_ = std::make_unique<UpdatePicAddrAndKeyTask>(identifier_);
  init_falmo_task_->set_parent(this);
  resume_point_ = kInitFalmoPoint;
  return run();
}

int MsgSendTask::StartUploads() {
  for (auto& t : upload_tasks_) t->set_parent(this);
  resume_point_ = kUploadPoint;
  return run();
}

int MsgSendTask::UploadsDone() {
  // Results are written here, on the "Task" queue, into the elements by index.
  for (auto& t : upload_tasks_) t->ApplyResult();
  for (auto& t : upload_tasks_) {
    upload_event_.event_id = UploadTask::EventOf(t->file_type());
    upload_event_.code = t->error_code();
    upload_event_.desc = t->error_message();
    upload_event_.end_ms = 0;
    IMCoreCtx::GetInstance().AddEvent(upload_event_);
    if (t->error_code() != 0) {
      error_code_ = t->error_code();
      error_message_ = t->error_message();
      IMLOG(kLogError, "SendMsg|2-Upload|Fail|type=%d, code=%d", t->file_type(), error_code_);
      return FailSend();
    }
  }
  if (store_) {
    IMLOG(kLogInfo, "SendMsg|2-Upload|Succ|");
    if (auto mm = SendUser(identifier_)->GetMsgManager()) mm->SaveMsg(msg_);
  }
  return AfterUploads();
}

int MsgSendTask::AfterUploads() {
  if (session_->type() == kSendGroupType) return ProceedToSend();
  u2t_task_.Reset();
  u2t_task_.identifiers.insert(session_->sid());
  u2t_task_.set_parent(this);
  resume_point_ = kConvertPoint;
  return run();
}

int MsgSendTask::ProceedToSend() {
  if (!EncodeReqPackage()) return FailSend();
  sso_task_.set_parent(this);
  resume_point_ = kSendPoint;
  const int r = AwaitChild(sso_task_);
  if (r == 0) return kRunSuspended;
  // An answer on the first step is taken by the same path as a later one.
  return run();
}

void MsgSendTask::ApplyReply() {
  std::shared_ptr<IMsgManager> mm = SendUser(identifier_)->GetMsgManager();
  const bool group = session_->type() == kSendGroupType;
  if (store_) {
    session_->UpdateMsgSeq(msg_, new_seq_, new_time_);
  }
  if (auto manager = std::dynamic_pointer_cast<MsgManager>(mm)) manager->CheckDupMsg(msg_, store_);
  if (!group || !store_ || !mm) return;
  uint32_t seq;
  {
    std::lock_guard<std::mutex> lock(msg_->mutex());
    seq = static_cast<uint32_t>(msg_->record().seq());
  }
  bool store_readed = false, store_latest = false;
  mm->GetGroupSeqCache().Update(session_->sid(), [&](GroupSeqCache::Pair& p) {
    if (seq > p.read) {
      p.read = seq;
      store_readed = true;
    }
    if (seq > p.latest) {
      p.latest = seq;
      store_latest = true;
    }
  });
  if (store_readed) mm->StoreGroupMsgReadedSeq(session_->sid(), seq);
  if (store_latest) mm->StoreGroupMsgLatestSeq(session_->sid(), seq);
}

bool MsgSendTask::EncodeReqPackage() {
  std::string body;
  const char* cmd;
  WireMsg wire;
  // The builder takes the message's lock itself.
  if (session_->type() == kSendGroupType) {
    MsgBuilder::ConvertMsg2PBMsg(identifier_, *msg_, &wire, online_,
                                 static_cast<uint32_t>(lifetime_), 0);
  } else {
    if (u2t_task_.result.empty() || u2t_task_.result.begin()->second == 0) {
      error_code_ = kToUserInvalid;
      error_message_ = kToUserInvalidText;
      return false;
    }
    MsgBuilder::ConvertMsg2PBMsg(identifier_, *msg_, &wire, online_,
                                 static_cast<uint32_t>(lifetime_),
                                 u2t_task_.result.begin()->second);
  }
  bool ok;
  if (session_->type() == kSendGroupType) {
    group_send_pb::ReqBody req;
    *req.mutable_msg() = std::move(wire);
    ok = req.SerializeToString(&body);
    cmd = kGroupCmd;
  } else {
    c2c_send_pb::ReqBody req;
    *req.mutable_msg() = std::move(wire);
    ok = req.SerializeToString(&body);
    cmd = kC2CCmd;
  }
  if (!ok) {
    error_code_ = err::kSerializeReq;
    error_message_ = err::kSerializeReqText;
    return false;
  }
  IMLOG(kLogDebug, "cmd: %s|req: %s", cmd, ToHexString(body).c_str());
  sso_task_.Reset();
  sso_task_.set_command(cmd);
  sso_task_.set_request(body);
  sso_task_.set_timeout(0);
  return true;
}

bool MsgSendTask::DecodeRspPackage() {
  uint32_t code = 0;
  std::string text;
  if (session_->type() == kSendGroupType) {
    group_send_pb::RspBody rsp;
    if (!rsp.ParseFromString(sso_task_.response())) {
      error_code_ = err::kParseRsp;
      error_message_ = err::kParseResponseText;
      return false;
    }
    code = rsp.error().uint32_err_code();
    text = rsp.error().bytes_err_msg();
    new_seq_ = rsp.msg_seq();
    new_time_ = rsp.msg_time();
  } else {
    c2c_send_pb::RspBody rsp;
    if (!rsp.ParseFromString(sso_task_.response())) {
      error_code_ = err::kParseRsp;
      error_message_ = err::kParseResponseText;
      return false;
    }
    code = rsp.error().uint32_err_code();
    text = rsp.error().bytes_err_msg();
    std::lock_guard<std::mutex> lock(msg_->mutex());
    new_seq_ = msg_->record().seq();
    new_time_ = rsp.send_time();
  }
  if (code != 0) {
    error_code_ = static_cast<int32_t>(code);
    error_message_ = text;
    return false;
  }
  if (!store_) {
    // Nothing to re-key: an online message keeps its own seq and time.
    new_seq_ = 0;
    new_time_ = 0;
  }
  return true;
}

// ---- batch ----

SendBatchC2CMsgTask::SendBatchC2CMsgTask(const std::string& identifier,
                                         std::vector<std::string> users, MsgPtr msg,
                                         IBatchOprCallback* cb)
    : IMCoreTask(identifier), users_(std::move(users)), msg_(std::move(msg)), callback_(cb) {}

SendBatchC2CMsgTask::~SendBatchC2CMsgTask() = default;

void SendBatchC2CMsgTask::Answer(std::function<void()> job) {
  if (!callback_) return;
  callback_ = nullptr;
  SendOnMain(std::move(job));
}

void SendBatchC2CMsgTask::OnRefused() {
  IBatchOprCallback* cb = callback_;
  Answer([cb] { cb->Fail(err::kNotLogin, err::kNotLoginText, BatchOprDetail()); });
}

int SendBatchC2CMsgTask::run() {
  switch (resume_point_) {
    case 0: {
      IBatchOprCallback* cb = callback_;
      if (users_.size() > kMaxReceivers) {
        const std::string text = "send msg to too many users, up to " +
                                 std::to_string(kMaxReceivers) + " most at a time";
        Answer([cb, text] { cb->Fail(kBatchTooMany, text, BatchOprDetail()); });
        return FinishWithError(kBatchTooMany, text);
      }
      std::shared_ptr<IMsgManager> mm = SendUser(identifier_)->GetMsgManager();
      if (!mm || !msg_) {
        Answer([cb] { cb->Fail(err::kNotLogin, err::kNotLoginText, BatchOprDetail()); });
        return FinishWithError(err::kNotLogin, err::kNotLoginText);
      }
      for (const std::string& user : users_) {
        SessionPtr session = mm->GetSession(kSendC2CType, user);
        if (!session) session = mm->NewSession(kSendC2CType, user);
        // Each receiver's conversation gets a message of its own.
        MsgPtr copy;
        {
          std::lock_guard<std::mutex> lock(msg_->mutex());
          copy = std::make_shared<MsgNode>(*msg_);
        }
        copy->SetSession(nullptr);
        auto child = std::make_unique<MsgSendTask>(identifier_, copy, session, nullptr);
        child->set_parent(this);
        send_tasks_.push_back(std::move(child));
      }
      resume_point_ = kWaitPoint;
      [[fallthrough]];
    }
    case kWaitPoint: {
      bool all = true;
      for (auto& t : send_tasks_) all = t->step() && all;
      if (!all) return kRunSuspended;
      BatchOprDetail detail;
      for (auto& t : send_tasks_) {
        if (t->error_code() == 0) {
          ++detail.succ_cnt;
          continue;
        }
        ++detail.fail_cnt;
        detail.errs.push_back(
            BatchOprErrInfo{Session::GetSid(t->session()), t->error_code(), t->error_message()});
      }
      IBatchOprCallback* cb = callback_;
      if (detail.fail_cnt > 0) {
        Answer([cb, detail] { cb->Fail(kBatchDetailError, kBatchDetailErrorText, detail); });
        return FinishWithError(kBatchDetailError, kBatchDetailErrorText);
      }
      Answer([cb] { cb->Done(); });
      return Finish();
    }
  }
  return kRunSuspended;
}

void InstallMsgSendStarters() {
  UserParts::Update([](UserParts& p) {
    if (!p.start_update_pic_addr_and_key) {
      p.start_update_pic_addr_and_key = [](const std::string& identifier) {
        (new UpdatePicAddrAndKeyTask(identifier))->work();
      };
    }
    if (p.start_send_batch_c2c) return;
    p.start_send_batch_c2c = [](const std::string& identifier,
                                const std::vector<std::string>& users, const MsgPtr& msg,
                                IBatchOprCallback* cb) {
      (new SendBatchC2CMsgTask(identifier, users, msg, cb))->work();
    };
  });
}

}  // namespace imcore
