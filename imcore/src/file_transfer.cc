#include "imcore/src/file_transfer.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include "imcore/src/ctx.h"
#include "imcore/src/elem.h"
#include "imcore/src/errors.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/msg.h"
#include "imcore/src/session.h"
#include "imcore/src/utils.h"
#include "imcore/third_party/falmo/layerFileTransaction/ITransCallback.h"
#include "proto/imcore/imcore_pb.pb.h"

namespace imcore {

namespace {

// Writes `bytes` into a new private temporary file; "" when that fails.
std::string TransTempFile(const std::string& bytes) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  std::string path = (dir / "lantrel-upload-XXXXXX").string();
  const int fd = ::mkstemp(path.data());
  if (fd < 0) return std::string();
  size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n <= 0) {
      ::close(fd);
      ::unlink(path.c_str());
      return std::string();
    }
    off += static_cast<size_t>(n);
  }
  ::close(fd);
  return path;
}

// Answers the engine's one call and frees itself; removes the temporary file it was given.
class TransUploadCallback final : public openfalmo::ITransCallback {
 public:
  TransUploadCallback(FileTranserImpl::Succ succ, FileTranserImpl::Fail fail, std::string temp)
      : succ_(std::move(succ)), fail_(std::move(fail)), temp_(std::move(temp)) {}

  void OnError(int32_t code, const std::string& text) override {
    FileTranserImpl::Fail fail = std::move(fail_);
    delete this;
    if (fail) fail(code, text);
  }
  void OnSuccess(const std::vector<openfalmo::TransResultEntry>& entries) override {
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
    FileTranserImpl::Succ succ = std::move(succ_);
    delete this;
    if (succ) succ(param);
  }
  void OnProgress(int32_t) override {}

 private:
  ~TransUploadCallback() override {
    if (!temp_.empty()) ::unlink(temp_.c_str());
  }
  FileTranserImpl::Succ succ_;
  FileTranserImpl::Fail fail_;
  std::string temp_;
};

}  // namespace

void FileTranserImpl::Upload(int32_t type, const MsgPtr& msg, int32_t elem_index, Succ succ,
                             Fail fail) {
  auto refuse = [&fail](int32_t code, const std::string& text) {
    IMLOG(kLogError, "upload refused: code=%d %s", code, text.c_str());
    if (fail) fail(code, text);
  };
  std::shared_ptr<UserImp> user = IMCoreCtx::GetInstance().GetUserImp(identifier_);
  ITransferEngine* engine = user ? user->GetFalmoMgr() : nullptr;
  if (!engine || !msg) return refuse(err::kNotLogin, err::kNotLoginText);

  std::string path;
  std::string data;
  int32_t level = 0;
  // What fails is only noted under the message's lock; the refusal is called after it.
  const char* failure = nullptr;
  {
    std::lock_guard<std::mutex> lock(msg->mutex());
    const pb::Msg& r = msg->record();
    bool matched = false;
    if (elem_index >= 0 && elem_index < r.elems_size()) {
      const pb::Msg::Elem& e = r.elems(elem_index);
      switch (static_cast<TransFileType>(type)) {
        case TransFileType::kPicture:
          if (e.type() != kElemImage) break;
          matched = true;
          path = e.data();
          level = e.image_elem().level();
          if (path.empty()) failure = "image file is empty";
          break;
        case TransFileType::kVideo:
          if (e.type() != kElemVideo) break;
          matched = true;
          path = e.video_elem().video_path();
          if (path.empty()) failure = "video file is empty";
          break;
        case TransFileType::kSound:
          if (e.type() != kElemSound) break;
          matched = true;
          path = e.sound_elem().path();
          data = e.data();
          break;
        case TransFileType::kFile:
          if (e.type() != kElemFile) break;
          matched = true;
          path = e.file_elem().path();
          data = e.data();
          break;
      }
    }
    if (!matched) failure = "upload file failed: invalid file type";
  }
  if (failure) return refuse(kInvalidInput, failure);
  std::string temp;
  if (path.empty()) {
    if (data.empty()) {
      return refuse(kInvalidInput,
                    "both data and path are empty, please guarantee at least one is valid.");
    }
    temp = TransTempFile(data);
    if (temp.empty()) return refuse(kInvalidInput, "input data empty");
    path = temp;
  }
  IMLOG(kLogDebug, "upload submit: type=%d", type);
  // The engine answers through the callback in every case, possibly before this returns.
  // The business id follows the message's session: group 1, one-to-one 2, any other 5.
  const int32_t session_type = Session::GetType(msg->session());
  const uint32_t busi_id = session_type == 2 ? 1 : session_type == 1 ? 2 : 5;
  engine->SubmitUpload(path, type, new TransUploadCallback(std::move(succ), std::move(fail), temp),
                       level, busi_id, nullptr);
}

}  // namespace imcore
