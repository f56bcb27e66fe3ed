#pragma once
// The device layer as the context and the room engine reach it.
//
// `AVVideoDeviceMgrCore` is the video device manager as the context keeps it (`AVCoreDeviceMgr`):
// enumeration, uninitialisation and the release of the operating flags go to the manager; a
// remote render device is handed out as a handle (`AVCoreRemoteVideoDevice`, also the engine's
// `IAVVideoRender`) through which the room events add and remove members and the video logic
// renders. One handle per remote device and enumeration; a handle keeps its device alive, so a
// render still registered with the video logic never points at a freed device.
//
// `RegisterAVDeviceServices` puts, into names nobody registered yet, the device factory the
// context makes its managers with, the context as the devices see it (`AVDeviceContext`), and
// the render statistics and stall report the remote devices feed.
//
// Thread safety: `GetDeviceById` from any thread (the handle table has its own lock); the rest
// as the manager's operations (main thread).

#include <map>
#include <mutex>
#include <string>

#include "av/client/Proxy/AVRoomPorts.h"

namespace morvane::av {

class AVDeviceImpl;
class AVVideoDeviceMgrImpl;
class AVRemoteRenderHandle;

class AVVideoDeviceMgrCore : public AVCoreDeviceMgr {
 public:
  // Takes over the caller's reference on `mgr`.
  explicit AVVideoDeviceMgrCore(AVVideoDeviceMgrImpl* mgr);

  void StartEnum(AVCallback* done) override;
  void Uninit() override;
  void ReleaseOperatingFlags() override;
  // A remote render device as its handle, any other device itself; referenced, or null.
  AVObject* GetDeviceById(const std::string& id) override;
  std::vector<AVCameraCaptureStat> GetCameraCaptureStats() override;

  // Borrowed; lives as long as this object.
  AVVideoDeviceMgrImpl* Impl() const { return mgr_; }

 private:
  ~AVVideoDeviceMgrCore() override;
  void DropHandles();

  AVVideoDeviceMgrImpl* mgr_;  // one reference
  std::mutex handles_lock_;
  std::map<std::string, AVRemoteRenderHandle*> handles_;  // one reference each; handles_lock_
};

void RegisterAVDeviceServices();

}  // namespace morvane::av
