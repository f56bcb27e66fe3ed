#pragma once
// A room delegate whose events call member functions of a host (the hook sink of the context
// proxy). Thirteen events are hooked; `OnDisableAudioIssue` reaches nothing. `ClearHooks` cuts
// the host: events still in flight then reach nothing.
//
// Thread: events from any thread (the host hops to its own); hooks set and cleared on the
// host's thread before and after any event can arrive.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "av/client/Proxy/IAVCoreRoomMultiDelegate.h"

namespace morvane::av {

template <typename Host>
class AVCoreRoomMultiDelegate : public IAVCoreRoomMultiDelegate {
 public:
  explicit AVCoreRoomMultiDelegate(Host* host) : m_host(host) {}
  void ClearHooks() { m_host.store(nullptr); }

  void OnEnterRoomComplete(std::int32_t r, const std::string& m) override {
    if (Host* h = m_host.load()) h->OnEnterRoomComplete(r, m);
  }
  void OnSwitchRoomComplete(std::int32_t r, const std::string& m) override {
    if (Host* h = m_host.load()) h->OnSwitchRoomComplete(r, m);
  }
  void OnExitRoomComplete() override {
    if (Host* h = m_host.load()) h->OnExitRoomComplete();
  }
  void OnRoomDisconnect(std::int32_t r, const std::string& m) override {
    if (Host* h = m_host.load()) h->OnRoomDisconnect(r, m);
  }
  void OnEndpointsUpdateInfo(std::int32_t id, const std::vector<std::string>& ids) override {
    if (Host* h = m_host.load()) h->OnEndpointsUpdateInfo(id, ids);
  }
  void OnPrivilegeDiffNotify(std::int32_t p) override {
    if (Host* h = m_host.load()) h->OnPrivilegeDiffNotify(p);
  }
  void OnSemiAutoRecvCameraVideo(const std::vector<std::string>& ids) override {
    if (Host* h = m_host.load()) h->OnSemiAutoRecvCameraVideo(ids);
  }
  void OnSemiAutoRecvScreenVideo(const std::vector<std::string>& ids) override {
    if (Host* h = m_host.load()) h->OnSemiAutoRecvScreenVideo(ids);
  }
  void OnSemiAutoRecvMediaFileVideo(const std::vector<std::string>& ids) override {
    if (Host* h = m_host.load()) h->OnSemiAutoRecvMediaFileVideo(ids);
  }
  void OnCameraSettingNotify(std::int32_t w, std::int32_t hh, std::int32_t fps) override {
    if (Host* h = m_host.load()) h->OnCameraSettingNotify(w, hh, fps);
  }
  void OnRoomEvent(std::int32_t type, std::int32_t subtype, const void* record) override {
    if (Host* h = m_host.load()) h->OnRoomEvent(type, subtype, record);
  }
  void OnHwStateChangeNotify(std::int32_t enc, std::int32_t main, std::int32_t soft,
                             const std::string& id) override {
    if (Host* h = m_host.load()) h->OnHwStateChangeNotify(enc, main, soft, id);
  }
  void OnRecvCustomData(const AVRoomCustomData& data) override {
    if (Host* h = m_host.load()) h->OnRecvCustomData(data);
  }
  void OnDisableAudioIssue() override {}

 private:
  std::atomic<Host*> m_host;
};

}  // namespace morvane::av
