#pragma once
// The user's transfer engine as the core sees it (ITransferEngine): a thin adapter over the
// engine's manager, installed by InstallCoreParts when no other engine was put in place.
//
// Compressed picture copies go to a folder of the engine's own, "falmo/" (mode 0700) inside the
// image cache folder it is given, since the engine empties every ".jpg" of that folder when it
// runs idle.
//
// Thread safety: as the manager's (any caller thread; callbacks on the engine thread).

#include <memory>
#include <string>
#include <vector>

#include "imcore/src/user_parts.h"

namespace openfalmo {
class FalmoMgr;
}

namespace imcore {

class FalmoTransferEngine final : public ITransferEngine {
 public:
  FalmoTransferEngine();
  ~FalmoTransferEngine() override;

  void SetUser(const std::string& tinyid, int32_t sdk_app_id) override;
  void SetImageCacheDir(const std::string& dir) override;
  void CancelTask(int32_t task_id) override;
  int32_t CancelAllTasks() override;
  int32_t Progress(int32_t task_id) override;
  int32_t CompressPic(const std::string& src, const std::string& dst, int32_t level) override;
  int32_t SubmitUpload(const std::string& path, int32_t type, openfalmo::ITransCallback* cb,
                       int32_t level, uint32_t busi_id,
                       const openfalmo::VideoUploadParam* video) override;
  bool ApplyDownload(const std::vector<ApplyDownloadFileReq>& reqs,
                     openfalmo::ITransCallback* cb) override;
  void setFalmoSessionInfo(const std::string& ticket, const std::string& key) override;
  void setServerAddr(const std::vector<IpPort>& addrs, const std::string& domain) override;
  void setCommFileServer(const std::vector<IpPort>& addrs, const std::string& auth_key,
                         int32_t version, int32_t expire_time) override;
  bool isSessionReady() override;
  // The access layer's "no network" (0) is the engine's type 9; Wi-Fi (1) and WWAN (2) keep
  // their numbers; anything else (an unknown type) changes nothing.
  void SetNetType(int32_t type) override;
  void Stop() override;

  openfalmo::FalmoMgr& manager() { return *mgr_; }

 private:
  std::unique_ptr<openfalmo::FalmoMgr> mgr_;
};

}  // namespace imcore
