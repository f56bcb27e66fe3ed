#include "imcore/src/link/upload_task.h"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>

#include "imcore/src/ctx.h"
#include "imcore/src/errors.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/link/pic_size.h"
#include "imcore/src/messages/elem.h"
#include "imcore/src/messages/msg.h"
#include "imcore/src/messages/session.h"
#include "imcore/src/utils.h"
#include "proto/imcore/imcore_pb.pb.h"

namespace imcore {

namespace {

// The upload tasks waiting for their answer, by answer id. A task leaves the table in its
// destructor or when its answer takes it, and the answer records its result into the task
// under the same lock: a task being freed on another thread (its chain refused) is either
// still registered, and its destructor waits for the recording to end, or already gone, and
// the late answer finds nothing.
struct UploadWaiting {
  std::mutex mu;
  uint64_t next = 0;
  std::map<uint64_t, UploadTask*> tasks;
};

std::atomic<void (*)()> g_answer_hook{nullptr};

UploadWaiting& Waiting() {
  static UploadWaiting* w = new UploadWaiting;  // answers may arrive up to process exit
  return *w;
}

constexpr int32_t kUploadC2C = 1;
constexpr int32_t kUploadGroup = 2;

}  // namespace

UploadTask::UploadTask(const std::string& identifier, MsgPtr msg, int32_t elem_index,
                       int32_t file_type)
    : IMCoreTask(identifier),
      msg_(std::move(msg)),
      elem_index_(elem_index),
      file_type_(file_type) {}

UploadTask::~UploadTask() {
  if (answer_id_ == 0) return;
  UploadWaiting& w = Waiting();
  std::lock_guard<std::mutex> lock(w.mu);
  w.tasks.erase(answer_id_);
}

int32_t UploadTask::FileTypeOf(int32_t elem_type) {
  switch (elem_type) {
    case kElemImage:
      return static_cast<int32_t>(TransFileType::kPicture);
    case kElemVideo:
      return static_cast<int32_t>(TransFileType::kVideo);
    case kElemSound:
      return static_cast<int32_t>(TransFileType::kSound);
    case kElemFile:
      return static_cast<int32_t>(TransFileType::kFile);
    default:
      return 0;
  }
}

int32_t UploadTask::EventOf(int32_t file_type) {
  switch (static_cast<TransFileType>(file_type)) {
    case TransFileType::kPicture:
      return 3;
    case TransFileType::kVideo:
      return 7;
    case TransFileType::kSound:
      return 5;
    case TransFileType::kFile:
      return 15;
  }
  return 0;
}

int UploadTask::run() {
  LANTREL_DCHECK_ON(checker_);
  switch (resume_point_) {
    case 0: {
      std::shared_ptr<UserImp> user = IMCoreCtx::GetInstance().GetUserImp(identifier_);
      IMLOG(kLogDebug, "upload task begin: user=%s tinyid=%llu type=%d", identifier_.c_str(),
            static_cast<unsigned long long>(user ? user->GetLoginUser().tinyid : 0), file_type_);
      {
        UploadWaiting& w = Waiting();
        std::lock_guard<std::mutex> lock(w.mu);
        if (answer_id_ != 0) w.tasks.erase(answer_id_);
        answer_id_ = ++w.next;
        w.tasks[answer_id_] = this;
      }
      has_result_ = false;
      resume_point_ = kWaitPoint;
      const uint64_t id = answer_id_;
      // The answer may come on the engine's thread before `Upload` returns; from here on only
      // the resumption it queues looks at this task again.
      IFileTransfer::Succ succ = [id](const FileTransSuccParam& result) {
        OnAnswer(id, &result, 0, "");
      };
      IFileTransfer::Fail fail = [id](int32_t code, const std::string& text) {
        OnAnswer(id, nullptr, code, text);
      };
      std::shared_ptr<IFileTransfer> transfer = user ? user->GetFileTranser() : nullptr;
      if (transfer) {
        transfer->Upload(file_type_, msg_, elem_index_, std::move(succ), std::move(fail));
      } else {
        fail(err::kNotLogin, err::kNotLoginText);
      }
      return kRunSuspended;
    }
    case kWaitPoint:
      if (!done_) return kRunSuspended;
      return Finish();
    default:
      return kRunSuspended;
  }
}

void UploadTask::OnAnswer(uint64_t id, const FileTransSuccParam* result, int32_t code,
                          const std::string& text) {
  std::string identifier;
  std::optional<UserJob> resume;
  {
    UploadWaiting& w = Waiting();
    std::lock_guard<std::mutex> lock(w.mu);
    auto it = w.tasks.find(id);
    if (it == w.tasks.end()) return;  // answered already, or the task is gone
    UploadTask* task = it->second;
    w.tasks.erase(it);
    if (result) {
      task->result_ = *result;
      task->has_result_ = true;
    } else {
      task->error_code_ = code;
      task->error_message_ = text;
    }
    // Everything the resumption reads of the task is read here, while its destructor waits
    // on this lock; once registered, the resumption keeps the chain from ending before it runs
    // or is dropped. Past the lock the task may be freed (its chain refused on another thread).
    identifier = task->identifier();
    resume.emplace(Task::ResumeJob(task));
  }
  if (auto* hook = g_answer_hook.load()) hook();
  Task::PostResume(identifier, std::move(*resume));
}

void UploadTask::SetAnswerHookForTesting(void (*hook)()) { g_answer_hook = hook; }

void UploadTask::ApplyResult() {
  LANTREL_DCHECK_ON(checker_);
  if (!has_result_ || error_code_ != 0 || !msg_) return;
  has_result_ = false;
  int32_t business_id = 5;
  std::lock_guard<std::mutex> lock(msg_->mutex());
  if (const SessionPtr& s = msg_->session()) {
    if (s->type() == kUploadGroup) business_id = 1;
    if (s->type() == kUploadC2C) business_id = 2;
  }
  pb::Msg& r = msg_->record();
  if (elem_index_ < 0 || elem_index_ >= r.elems_size()) return;
  pb::Msg::Elem* e = r.mutable_elems(elem_index_);
  if (FileTypeOf(e->type()) != file_type_) return;
  switch (e->type()) {
    case kElemImage: {
      auto* img = e->mutable_image_elem();
      for (const auto& item : result_.items) {
        img->set_uuid(item.uuid);
        img->set_format(item.format);
        if (item.type == 1) {
          img->set_orig_url(item.url);
          img->set_orig_size(item.size);
          if (item.width != 0 && item.height != 0) {
            img->set_orig_width(item.width);
            img->set_orig_height(item.height);
            img->set_thumb_width(GetThumbWidth(item.width, item.height));
            img->set_thumb_height(GetThumbHeight(item.width, item.height));
            img->set_large_width(GetLargeWidth(item.width, item.height));
            img->set_large_height(GetLargeHeight(item.width, item.height));
          }
        } else if (item.type == 2) {
          img->set_thumb_url(item.url);
          img->set_thumb_size(item.size);
        } else if (item.type == 4) {
          img->set_large_url(item.url);
          img->set_large_size(item.size);
        }
      }
      break;
    }
    case kElemSound: {
      auto* snd = e->mutable_sound_elem();
      snd->set_business_id(business_id);
      e->clear_data();
      for (const auto& item : result_.items) {
        snd->set_uuid(item.uuid);
        snd->set_download_flag(item.download_flag);
        snd->add_urls(item.url);
      }
      break;
    }
    case kElemFile: {
      auto* file = e->mutable_file_elem();
      file->set_business_id(business_id);
      e->clear_data();
      for (const auto& item : result_.items) {
        file->set_uuid(item.uuid);
        file->set_download_flag(item.download_flag);
        file->add_urls(item.url);
      }
      break;
    }
    case kElemVideo: {
      auto* video = e->mutable_video_elem();
      for (const auto& item : result_.items) {
        if (item.type == 2) {
          video->set_video_download_flag(item.download_flag);
          video->add_video_urls(item.url);
          video->set_video_uuid(item.uuid);
          video->set_video_size(item.size);
        } else if (item.type == 0) {
          video->set_snapshot_download_flag(item.download_flag);
          video->add_snapshot_urls(item.url);
          video->set_snapshot_uuid(item.uuid);
          video->set_snapshot_size(item.size);
        }
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace imcore
