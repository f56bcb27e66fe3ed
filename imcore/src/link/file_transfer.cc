#include "imcore/src/link/file_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>

#include "imcore/src/ctx.h"
#include "imcore/src/errors.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/messages/elem.h"
#include "imcore/src/messages/msg.h"
#include "imcore/src/messages/session.h"
#include "imcore/src/utils.h"
#include "imcore/third_party/falmo/layerFileTransaction/ITransCallback.h"
#include "imcore/third_party/falmo/layerFileTransaction/VideoUploadParam.h"
#include "platform/Paths.h"
#include "proto/imcore/imcore_pb.pb.h"

namespace imcore {

namespace {

// Creates a new cache file "<server seconds>_<random u64>" in `dir`, never reusing an existing
// one (O_EXCL; another draw on EEXIST), readable by this user only. -1 when it cannot.
int NewCacheFile(const std::string& dir, std::string* path) {
  platform::Paths::makeDirs(dir, 0700);
  for (int tries = 0; tries < 16; ++tries) {
    *path = dir + std::to_string(IMCoreCtx::GetInstance().GetTimeMs() / 1000) + "_" +
            std::to_string(GetRandomU64(GetRandomDevice()));
    const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Appends the whole file at `src` to `fd` in 4096-byte blocks, counting them; false on error.
bool AppendFile(int fd, const std::string& src, uint64_t* count) {
  const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  char block[4096];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (!WriteAll(fd, block, static_cast<size_t>(n))) {
      ok = false;
      break;
    }
    *count += static_cast<uint64_t>(n);
  }
  ::close(in);
  return ok;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// What an upload's callback shares with `Upload`: the task id (written once the engine took the
// upload, read by progress on the engine's thread) and the code of a refusal the engine
// answered before `SubmitUpload` returned.
struct UpShared {
  std::atomic<int32_t> task_id{0};
  std::atomic<int32_t> engine_code{0};
};

// One upload's answer: relays progress to the user's notifications, maps the engine's code,
// removes the cache file it owns, calls one of the two functions once and frees itself.
class MsgUpCallBackBase : public openfalmo::ITransCallback {
 public:
  MsgUpCallBackBase(const char* what, std::string identifier, MsgPtr msg, int32_t elem_index,
                    IFileTransfer::Succ succ, IFileTransfer::Fail fail, std::string owned_file)
      : what_(what),
        identifier_(std::move(identifier)),
        msg_(std::move(msg)),
        elem_index_(elem_index),
        succ_(std::move(succ)),
        fail_(std::move(fail)),
        owned_file_(std::move(owned_file)),
        shared_(std::make_shared<UpShared>()) {}

  const std::shared_ptr<UpShared>& shared() const { return shared_; }

  void OnError(int32_t code, const std::string& text) override {
    shared_->engine_code = code;
    Fail(code + FileTranserImpl::kEngineCodeBase, text);
  }

  // The engine stopped (the user logged out or the core shut down): the core's own failure,
  // not an engine code.
  void OnStopped() override { Fail(err::kNotLogin, err::kNotLoginText); }

  void OnSuccess(const std::vector<openfalmo::TransResultEntry>& entries) override {
    RemoveOwnedFile();
    FileTransSuccParam param;
    for (const auto& e : entries) {
      FileTransSuccParam::Item item;
      item.uuid = e.uuid;
      item.format = e.format;
      item.type = static_cast<int32_t>(e.type);
      item.url = e.url;
      item.size = static_cast<int32_t>(e.size);
      item.height = static_cast<int32_t>(e.height);
      item.width = static_cast<int32_t>(e.width);
      item.download_flag = e.download_flag;
      param.items.push_back(std::move(item));
    }
    Adjust(&param);
    LogSuccess();
    IFileTransfer::Succ succ = std::move(succ_);
    delete this;
    if (succ) succ(param);
  }

  void OnProgress(int32_t percent) override {
    std::shared_ptr<UserImp> user = IMCoreCtx::GetInstance().GetUserImp(identifier_);
    std::shared_ptr<INotify> notify = user ? user->GetNotify() : nullptr;
    if (notify) {
      notify->OnUploadProgress(msg_, static_cast<uint32_t>(elem_index_), shared_->task_id.load(),
                               percent);
    }
  }

 protected:
  ~MsgUpCallBackBase() override = default;
  virtual void Adjust(FileTransSuccParam*) {}
  virtual void LogSuccess() {}

 private:
  void Fail(int32_t code, const std::string& text) {
    IMLOG(kLogInfo, "%s failed|code: %d|desc: %s", what_, code, text.c_str());
    RemoveOwnedFile();
    IFileTransfer::Fail fail = std::move(fail_);
    delete this;
    if (fail) fail(code, text);
  }
  void RemoveOwnedFile() {
    if (!owned_file_.empty()) ::unlink(owned_file_.c_str());
    owned_file_.clear();
  }

  const char* what_;
  std::string identifier_;
  MsgPtr msg_;
  int32_t elem_index_;
  IFileTransfer::Succ succ_;
  IFileTransfer::Fail fail_;
  std::string owned_file_;
  std::shared_ptr<UpShared> shared_;
};

class MsgPicUpCallBack final : public MsgUpCallBackBase {
 public:
  MsgPicUpCallBack(std::string identifier, MsgPtr msg, int32_t elem_index, IFileTransfer::Succ succ,
                   IFileTransfer::Fail fail)
      : MsgUpCallBackBase("PicUp", std::move(identifier), std::move(msg), elem_index,
                          std::move(succ), std::move(fail), std::string()) {}
};

// The joined file is always removed; the reply's sizes are replaced by the local ones (the
// server counts the joined parts).
class VideoUpCallBack final : public MsgUpCallBackBase {
 public:
  VideoUpCallBack(std::string identifier, MsgPtr msg, int32_t elem_index, std::string joined,
                  uint64_t thumb_size, uint64_t video_size, IFileTransfer::Succ succ,
                  IFileTransfer::Fail fail)
      : MsgUpCallBackBase("VideoUp", std::move(identifier), std::move(msg), elem_index,
                          std::move(succ), std::move(fail), std::move(joined)),
        thumb_size_(thumb_size),
        video_size_(video_size) {}

 private:
  void Adjust(FileTransSuccParam* param) override {
    for (auto& item : param->items) {
      if (item.type == 2) item.size = static_cast<int32_t>(video_size_);
      if (item.type == 0) item.size = static_cast<int32_t>(thumb_size_);
    }
  }
  void LogSuccess() override { IMLOG(kLogInfo, "VideoUp succ"); }
  uint64_t thumb_size_;
  uint64_t video_size_;
};

// A generated upload path (written from the element's bytes) is removed at the end.
class FileUpCallBack final : public MsgUpCallBackBase {
 public:
  FileUpCallBack(std::string identifier, MsgPtr msg, int32_t elem_index, std::string path,
                 bool generated, IFileTransfer::Succ succ, IFileTransfer::Fail fail)
      : MsgUpCallBackBase("File", std::move(identifier), std::move(msg), elem_index,
                          std::move(succ), std::move(fail),
                          generated ? std::move(path) : std::string()) {}

 private:
  void LogSuccess() override { IMLOG(kLogInfo, "FileUp succ!"); }
};

}  // namespace

void FileTranserImpl::SetCacheDir(const std::string& dir) {
  std::lock_guard<std::mutex> lock(mu_);
  cache_dir_ = dir;
}

std::string FileTranserImpl::CacheDir() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!cache_dir_.empty()) return cache_dir_;
  std::string dir = platform::Paths::cacheDir();
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + "upload/";
}

std::string FileTranserImpl::GetDataFile(const std::string& dir, const std::string& data) {
  IMLOG(kLogInfo, "Generate Data File: cache dir %s", dir.c_str());
  std::string path;
  const int fd = NewCacheFile(dir, &path);
  if (fd < 0) return std::string();
  const bool ok = WriteAll(fd, data.data(), data.size());
  ::close(fd);
  if (!ok) {
    ::unlink(path.c_str());
    return std::string();
  }
  return path;
}

std::string FileTranserImpl::GetVideoFile(const std::string& dir, const std::string& video_path,
                                          const std::string& snapshot_path, uint64_t* video_bytes,
                                          uint64_t* snapshot_bytes) {
  IMLOG(kLogInfo, "Generate Video File : videoPath|%s picPath|%s", video_path.c_str(),
        snapshot_path.c_str());
  *video_bytes = 0;
  *snapshot_bytes = 0;
  if (!FileExists(video_path) || !FileExists(snapshot_path)) {
    IMLOG(kLogInfo, "video or snapshot file missing");
    return std::string();
  }
  std::string path;
  const int fd = NewCacheFile(dir, &path);
  if (fd < 0) return std::string();
  IMLOG(kLogInfo, "video_image file name : %s", path.c_str());
  const bool ok =
      AppendFile(fd, snapshot_path, snapshot_bytes) && AppendFile(fd, video_path, video_bytes);
  ::close(fd);
  if (!ok) {
    ::unlink(path.c_str());
    return std::string();
  }
  return path;
}

bool FileTranserImpl::Upload(int32_t kind, const MsgPtr& msg, int32_t elem_index, Succ succ,
                             Fail fail) {
  std::shared_ptr<UserImp> user = IMCoreCtx::GetInstance().GetUserImp(identifier_);
  std::shared_ptr<ITransferEngine> engine = user ? user->GetFalmoMgr() : nullptr;
  if (!engine || !msg) {
    if (fail) fail(err::kNotLogin, err::kNotLoginText);
    return true;
  }
  // The element is read under the message's lock; nothing is called while holding it.
  pb::Msg::Elem elem;
  {
    std::lock_guard<std::mutex> lock(msg->mutex());
    const pb::Msg& r = msg->record();
    if (elem_index >= 0 && elem_index < r.elems_size()) elem = r.elems(elem_index);
  }
  // The business id follows the message's session: group 1, one-to-one 2, any other 5.
  const int32_t session_type = Session::GetType(Msg(msg).GetSession());
  const uint32_t busi_id = session_type == 2 ? 1 : session_type == 1 ? 2 : 5;

  MsgUpCallBackBase* cb = nullptr;
  std::string path;
  int32_t level = 0;
  const openfalmo::VideoUploadParam* video = nullptr;
  openfalmo::VideoUploadParam video_record;
  switch (static_cast<TransFileType>(kind)) {
    case TransFileType::kPicture:
      path = elem.data();
      level = elem.image_elem().level();
      cb = new MsgPicUpCallBack(identifier_, msg, elem_index, std::move(succ), std::move(fail));
      break;
    case TransFileType::kFile:
    case TransFileType::kSound: {
      const bool is_file = kind == static_cast<int32_t>(TransFileType::kFile);
      path = is_file ? elem.file_elem().path() : elem.sound_elem().path();
      if (elem.data().empty() && path.empty()) {
        IMLOG(kLogError, "input data empty");
        if (fail) {
          fail(kInvalidInput,
               "both data and path are empty, please guarantee at least one is valid.");
        }
        return true;
      }
      bool generated = false;
      if (path.empty()) {
        path = GetDataFile(CacheDir(), elem.data());
        IMLOG(kLogInfo, is_file ? "generate file data file: %s" : "generate file sound file: %s",
              path.c_str());
        if (path.empty()) {
          if (fail) {
            fail(kFileNotWritten, "generate file failed, please check file access permissions");
          }
          return false;
        }
        generated = true;
      }
      cb = new FileUpCallBack(identifier_, msg, elem_index, path, generated, std::move(succ),
                              std::move(fail));
      break;
    }
    case TransFileType::kVideo: {
      uint64_t video_bytes = 0, snapshot_bytes = 0;
      path = GetVideoFile(CacheDir(), elem.video_elem().video_path(),
                          elem.video_elem().snapshot_path(), &video_bytes, &snapshot_bytes);
      IMLOG(kLogInfo, "generate video_iamge file: %s", path.c_str());
      const char* refusal = nullptr;
      int32_t code = kInvalidInput;
      if (path.empty()) {
        code = kFileNotWritten;
        refusal = "generate video file failed, file path invalid or file access forbidden";
      } else if (video_bytes == 0) {
        refusal = "video file is empty";
      } else if (snapshot_bytes == 0) {
        refusal = "image file is empty";
      }
      if (refusal) {
        if (fail) fail(code, refusal);
        return false;
      }
      video_record = openfalmo::VideoUploadParam(path, busi_id);
      video_record.setThumbSize(static_cast<uint32_t>(snapshot_bytes));
      video_record.setVideoSize(static_cast<uint32_t>(video_bytes));
      video = &video_record;
      cb = new VideoUpCallBack(identifier_, msg, elem_index, path, snapshot_bytes, video_bytes,
                               std::move(succ), std::move(fail));
      break;
    }
    default:
      if (fail) fail(kInvalidType, "upload file failed: invalid file type");
      return true;
  }

  // The engine answers through `cb` in every case, possibly before this returns (and then `cb`
  // is gone: only the shared state is touched afterwards).
  std::shared_ptr<UpShared> shared = cb->shared();
  int32_t task_id = engine->SubmitUpload(path, kind, cb, level, busi_id, video);
  if (task_id <= 0 && shared->engine_code.load() != 0) task_id = shared->engine_code.load();
  shared->task_id = task_id;
  std::lock_guard<std::mutex> lock(msg->mutex());
  pb::Msg& r = msg->record();
  if (elem_index < 0 || elem_index >= r.elems_size()) return true;
  pb::Msg::Elem* e = r.mutable_elems(elem_index);
  switch (static_cast<TransFileType>(kind)) {
    case TransFileType::kPicture:
      e->set_type(kElemImage);
      e->mutable_image_elem()->set_task_id(task_id);
      break;
    case TransFileType::kFile:
      e->set_type(kElemFile);
      e->mutable_file_elem();  // the record keeps no task id for files and voices
      break;
    case TransFileType::kSound:
      e->set_type(kElemSound);
      e->mutable_sound_elem();
      break;
    case TransFileType::kVideo:
      e->set_type(kElemVideo);
      e->mutable_video_elem()->set_task_id(task_id);
      break;
  }
  return true;
}

}  // namespace imcore
