#include "imcore/src/link/falmo_engine.h"

#include <sys/stat.h>

#include <cerrno>

#include "imcore/src/imcore_user.h"
#include "imcore/third_party/falmo/falmoMgr/FalmoMgr.h"

namespace imcore {
namespace {

// The message upload entry's kinds (TransFileType) → the manager's upload kinds.
constexpr int32_t kEntryPicture = 1;
constexpr int32_t kEntryFile = 3;
constexpr int32_t kEntrySound = 4;
constexpr int32_t kEntryVideo = 5;

}  // namespace

FalmoTransferEngine::FalmoTransferEngine() : mgr_(std::make_unique<openfalmo::FalmoMgr>()) {}
FalmoTransferEngine::~FalmoTransferEngine() = default;

void FalmoTransferEngine::SetUser(const std::string& tinyid, int32_t sdk_app_id) {
  mgr_->setUserInfo(tinyid, sdk_app_id);
}

void FalmoTransferEngine::SetImageCacheDir(const std::string& dir) {
  if (dir.empty()) return;
  std::string own = dir;
  if (own.back() != '/') own += '/';
  own += "falmo";
  if (mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return;  // no folder: no copies
  mgr_->setCompressCacheDir(own);
}

void FalmoTransferEngine::CancelTask(int32_t task_id) { mgr_->cancelFalmoTask(task_id); }

int32_t FalmoTransferEngine::CancelAllTasks() { return mgr_->cancelAllFalmoTask(); }

int32_t FalmoTransferEngine::Progress(int32_t task_id) { return mgr_->getTransProgress(task_id); }

int32_t FalmoTransferEngine::CompressPic(const std::string& src, const std::string& dst,
                                         int32_t level) {
  return mgr_->compressPic(src.c_str(), dst.c_str(), level);
}

int32_t FalmoTransferEngine::SubmitUpload(const std::string& path, int32_t type,
                                          openfalmo::ITransCallback* cb, int32_t level,
                                          uint32_t busi_id,
                                          const openfalmo::VideoUploadParam* video) {
  int r;
  switch (type) {
    case kEntryPicture:
      r = mgr_->submitPicUpTask(path, busi_id, cb, 0, static_cast<uint32_t>(level));
      break;
    case kEntryFile:
      r = mgr_->submitFileUpTask(path, busi_id, cb);
      break;
    case kEntrySound:
      r = mgr_->submitPttUpTask(path, busi_id, cb);
      break;
    case kEntryVideo: {
      // Without a record the file goes alone (no thumbnail size to check against).
      openfalmo::VideoUploadParam record = video ? *video : openfalmo::VideoUploadParam();
      record.setPath(path);
      record.setBusiId(busi_id);
      r = mgr_->uploadVideo(&record, cb);
      break;
    }
    default:
      // An unknown kind: refused as the manager refuses bad arguments.
      r = mgr_->submitFalmoUpTask(path, busi_id, cb, 0xFFFFFFFFu, 0, 0, nullptr);
      break;
  }
  return r > 0 ? r : 0;
}

bool FalmoTransferEngine::ApplyDownload(const std::vector<ApplyDownloadFileReq>& reqs,
                                        openfalmo::ITransCallback* cb) {
  std::vector<openfalmo::ApplyDownloadItem> items;
  items.reserve(reqs.size());
  for (const ApplyDownloadFileReq& r : reqs) {
    items.push_back({static_cast<uint32_t>(r.value1), static_cast<uint32_t>(r.value2),
                     static_cast<uint32_t>(r.file_type), r.uuid});
  }
  return mgr_->applyDownload(&items, cb) > 0;
}

void FalmoTransferEngine::setFalmoSessionInfo(const std::string& ticket, const std::string& key) {
  mgr_->setFalmoSessionInfo(ticket, key);
}

void FalmoTransferEngine::setServerAddr(const std::vector<IpPort>& addrs,
                                        const std::string& domain) {
  mgr_->setServerIpPorts(addrs, domain);
}

void FalmoTransferEngine::setCommFileServer(const std::vector<IpPort>& addrs,
                                            const std::string& auth_key, int32_t version,
                                            int32_t expire_time) {
  mgr_->setCommFileServer(addrs, auth_key, static_cast<uint32_t>(version),
                          static_cast<uint32_t>(expire_time));
}

bool FalmoTransferEngine::isSessionReady() { return mgr_->isSessionReady(); }

void FalmoTransferEngine::Stop() { mgr_->stop(); }

void FalmoTransferEngine::SetNetType(int32_t type) {
  constexpr int32_t kEngineNoNetwork = 9;
  if (type < 0 || type > 2) return;
  mgr_->setNetType(type == 0 ? kEngineNoNetwork : type);
}

}  // namespace imcore
