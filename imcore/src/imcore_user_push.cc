// The user object's entry for pushed messages and its picture transfers.

#include <algorithm>
#include <atomic>
#include <memory>

#include "imcore/src/ctx.h"
#include "imcore/src/errors.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/link/pic_size.h"
#include "imcore/src/utils.h"
#include "imcore/third_party/falmo/layerFileTransaction/ITransCallback.h"
#include "proto/imcore/msg_push.pb.h"

namespace imcore {
namespace {

constexpr const char kPushCmd[] = "im_open_push.msg_push";
// A head value that keeps a pushed message out of the delivery-delay statistics.
constexpr uint64_t kNoStatFlag = 30000;
constexpr int32_t kStatC2C = 1;
constexpr int32_t kStatGroup = 2;
constexpr int32_t kPicUpEvent = 3;

enum MsgType : uint32_t { kC2C = 561, kGroup = 564, kSelf = 565 };

void StartSync(const std::string& id) {
  UserParts parts = UserParts::Get();
  if (parts.start_msg_sync_do_result) parts.start_msg_sync_do_result(id);
}

// Answers one upload on the transfer engine's thread (or on the thread that stopped it, with the
// core's failure for work dropped at logout); deletes itself after its answer.
class PicUpCallBack final : public openfalmo::ITransCallback {
 public:
  PicUpCallBack(IImageUploadCallback* cb, int32_t level, std::string identifier)
      : task_id_(std::make_shared<std::atomic<int32_t>>(0)),
        level_(level),
        cb_(cb),
        identifier_(std::move(identifier)) {
    item_.event_id = kPicUpEvent;
    item_.SetStartNow();
  }
  // Shared with the submitter, which stores the id after the engine answered it: the engine
  // may already be calling back on its worker by then.
  std::shared_ptr<std::atomic<int32_t>> task_id() const { return task_id_; }

  void OnError(int32_t code, const std::string& text) override {
    IMLOG_FN(kLogInfo, "OnError", "PicUp failed|code: %d|desc: %s", code, text.c_str());
    item_.code = code;
    item_.desc = text;
    IMCoreCtx::GetInstance().AddEvent(item_);
    if (cb_) cb_->Fail(code, text);
    delete this;
  }

  void OnSuccess(const std::vector<openfalmo::TransResultEntry>& entries) override {
    ImageUploadResult r;
    for (const auto& e : entries) {
      IMLOG_FN(kLogDebug, "OnSuccess", "get url type: %u|url: %s", e.type, e.url.c_str());
      r.uuid = e.uuid;
      switch (e.type) {
        case 1: {
          const int32_t w = static_cast<int32_t>(e.width), h = static_cast<int32_t>(e.height);
          r.orig = {w, h, e.size, e.url};
          if (w != 0 && h != 0) {
            r.thumb.width = GetThumbWidth(w, h);
            r.thumb.height = GetThumbHeight(w, h);
            r.large.width = GetLargeWidth(w, h);
            r.large.height = GetLargeHeight(w, h);
          }
          break;
        }
        case 2:
          r.thumb.url = e.url;
          r.thumb.size = e.size;
          break;
        case 4:
          r.large.url = e.url;
          r.large.size = e.size;
          break;
        default:
          break;
      }
    }
    if (cb_) cb_->Done(r);
    item_.code = 0;
    IMCoreCtx::GetInstance().AddEvent(item_);
    delete this;
  }

  void OnStopped() override { OnError(err::kNotLogin, err::kNotLoginText); }

  void OnProgress(int32_t percent) override {
    std::shared_ptr<INotify> notify = IMCoreCtx::GetInstance().GetUserImp(identifier_)->GetNotify();
    if (notify) notify->OnUploadProgress(nullptr, 0, task_id_->load(), percent);
  }

 private:
  std::shared_ptr<std::atomic<int32_t>> task_id_;
  [[maybe_unused]] int32_t level_;
  IImageUploadCallback* cb_;
  std::string identifier_;
  SdkReportItem item_;
};

// Answers one download-address request on the transfer engine's thread (or on the thread that
// stopped it, as dropped at logout); deletes itself after its answer.
class ApplyDownloadFileCallback final : public openfalmo::ITransCallback {
 public:
  ApplyDownloadFileCallback(int32_t file_type, IApplyDownloadFileCallback* cb)
      : answered_(std::make_shared<std::atomic<bool>>(false)), file_type_(file_type), cb_(cb) {}
  // Set once the engine has called back (and so this object is gone); shared with the
  // submitter, which answers and frees the object itself when the engine refused without it.
  std::shared_ptr<std::atomic<bool>> answered() const { return answered_; }

  void OnError(int32_t code, const std::string& text) override {
    answered_->store(true);
    IMLOG_FN(kLogInfo, "OnError", "ApplyDownloadFile failed|code: %d|desc: %s", code, text.c_str());
    if (cb_) cb_->Fail(code, text);
    delete this;
  }

  void OnSuccess(const std::vector<openfalmo::TransResultEntry>& entries) override {
    answered_->store(true);
    IMLOG_FN(kLogInfo, "OnSuccess", "ApplyDownloadFile succ");
    const openfalmo::TransResultEntry* match = nullptr;
    for (const auto& e : entries) {
      IMLOG_FN(kLogInfo, "OnSuccess", "download type = %d", static_cast<int32_t>(e.type));
      if (static_cast<int32_t>(e.type) == file_type_) {
        match = &e;
        break;
      }
    }
    if (cb_) {
      if (match) {
        cb_->Done({match->url});
      } else {
        cb_->Fail(err::kUrlNotFound, err::kUrlNotFoundText);
      }
    }
    delete this;
  }

  void OnStopped() override { OnError(err::kNotLogin, err::kNotLoginText); }

  void OnProgress(int32_t) override {}

 private:
  std::shared_ptr<std::atomic<bool>> answered_;
  int32_t file_type_;
  IApplyDownloadFileCallback* cb_;
};

}  // namespace

bool UserImp::ManualPush(const std::string& payload) {
  morvane::im::im_service::msg_push::ReqBody req;
  if (!req.ParseFromString(payload)) {
    IMLOG(kLogError, "RecvMsg|2-IMBegin|Fail|msg=parse pb failed:buf=%s",
          ToHexString(payload.data(), payload.size()).c_str());
    return false;
  }
  // Without its manager the push cannot be routed: leave it unacknowledged so the service
  // delivers it again at the next sync.
  std::shared_ptr<IMsgManager> mm = GetMsgManager();
  if (!mm) {
    IMLOG(kLogWarn, "manual push dropped: msg_manager gone");
    return false;
  }
  const bool need_ack = req.uint32_no_ack() != 1;
  const bool need_sync = (req.uint32_sync_flag() & 1) != 0;
  IMLOG(kLogDebug, "manual push need_ack|%d need_sync|%d", need_ack, need_sync);
  if (need_ack) {
    morvane::im::im_service::msg_push::RspBody ack;
    ack.set_bytes_push_token(req.bytes_push_token());
    SSORequest(kPushCmd, ack.SerializeAsString(), nullptr, 0);
  }

  const WireMsg& msg = req.msg();
  const auto& head = msg.msg_head().content_head();
  const uint32_t type = head.uint32_msg_type();
  const uint32_t subtype = head.uint32_sub_type();
  const uint64_t extra = msg.msg_head().extra_info().uint64_stat_flag();
  IMLOG(kLogInfo, "RecvMsg|2-IMBegin|Succ|msgtype=%u subtype=%u", type, subtype);
  IMLOG(kLogDebug, "msgtype: 0x%x subtype:0x%x", type, subtype);
  const int64_t delay =
      std::max<int64_t>(0, IMCoreCtx::GetInstance().GetTime() - head.uint32_server_time());
  const int32_t delay_stat = static_cast<int32_t>(std::min<int64_t>(delay, INT32_MAX));

  auto c2c_push = [&](bool sync) {
    mm->OnPushC2CNotify(msg);
    if (sync) StartSync(identifier_);
  };
  switch (type) {
    case kC2C:
      switch (subtype) {
        case 6:
          if (extra != kNoStatFlag) mm->AddMsgStatItem(kStatC2C, delay_stat);
          c2c_push(need_sync);
          break;
        case 32:
        case 33:
        case 55:
          c2c_push(need_sync);
          break;
        case 34:
          StartSync(identifier_);
          break;
        case 51: {
          UserParts parts = UserParts::Get();
          if (parts.start_status_notify) parts.start_status_notify(identifier_, msg);
          break;
        }
        case 92:
        case 93:
          mm->StartOnlineMsgTask(msg);
          break;
        default:
          IMLOG(kLogError, "unkown c2c msg subtype: subtype: 0x%x", subtype);
      }
      break;
    case kGroup:
      switch (subtype) {
        case 6:
        case 94:
          mm->OnPushNotify(msg, false);
          if (extra != kNoStatFlag) mm->AddMsgStatItem(kStatGroup, delay_stat);
          break;
        case 20:
          mm->OnPushNotify(msg, false);
          mm->StartOnlineMsgTask(msg);
          break;
        case 23:
          c2c_push(true);
          break;
        case 56:
        case 92:
          mm->StartOnlineMsgTask(msg);
          break;
        default:
          IMCoreCtx::GetInstance().WriteFileLine(
              kLogInfo, "ManualPush",
              "unkonw group msg subtype! subtype: " + std::to_string(subtype));
      }
      break;
    case kSelf:
      switch (subtype) {
        case 6:
        case 20:
        case 23:
        case 32:
        case 33:
        case 55:
        case 94:
          mm->OnPushSelfSyncNotify(msg);
          break;
        default:
          IMCoreCtx::GetInstance().WriteFileLine(
              kLogInfo, "ManualPush",
              "unkonw self msg subtype! subtype: " + std::to_string(subtype));
      }
      break;
    default:
      IMLOG(kLogDebug, "imcore unkown push! msg type :%u", type);
      return true;
  }
  return false;
}

int32_t UserImp::SubmitUploadTask(const std::string& path, IImageUploadCallback* cb,
                                  int32_t level) {
  std::shared_ptr<ITransferEngine> engine = ReadyMsgManager() ? GetFalmoMgr() : nullptr;
  if (!engine) {
    IMLOG(kLogError, "need to init before upload image");
    if (cb) cb->Fail(err::kUploadNotInit, err::kUploadNotInitText);
    return 0;
  }
  auto* pic = new PicUpCallBack(cb, level, identifier_);
  std::shared_ptr<std::atomic<int32_t>> task_id = pic->task_id();
  // The core's own picture uploads go under business id 1.
  const int32_t id =
      engine->SubmitUpload(path, 1, pic, level, 1, nullptr);  // `pic` may be gone now
  task_id->store(id);
  return id;
}

bool UserImp::ApplyDownloadFile(const ApplyDownloadFileReq& req, IApplyDownloadFileCallback* cb) {
  std::shared_ptr<ITransferEngine> engine = ReadyMsgManager() ? GetFalmoMgr() : nullptr;
  if (!engine) {
    IMLOG(kLogWarn, "apply download fail: msg_manager not ready");
    if (cb) cb->Fail(err::kNotLogin, err::kNotLoginText);
    return false;
  }
  IMLOG(kLogInfo, "imcore begin apply download url: uuid=%s type=%u", req.uuid.c_str(),
        static_cast<uint32_t>(req.file_type));
  auto* download = new ApplyDownloadFileCallback(req.file_type, cb);
  std::shared_ptr<std::atomic<bool>> answered = download->answered();
  if (engine->ApplyDownload({req}, download)) return true;  // `download` may be gone now
  // A refusal the engine did not answer leaves the callback with us: answer and free it.
  if (!answered->load()) download->OnError(err::kUnknown, err::kUnknownText);
  return false;
}

}  // namespace imcore
