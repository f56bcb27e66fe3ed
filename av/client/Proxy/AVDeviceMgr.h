#pragma once
// The engine's device manager, as far as the object API asks it: the camera devices and their
// preview layer and capture session (opaque handles of the device layer; null without a camera).

#include <string>
#include <vector>

namespace morvane::av {

class AVDevice {
 public:
  virtual ~AVDevice() = default;
  virtual void* GetPreviewLayer() = 0;
  virtual void* GetCaptureSession() = 0;
};

class AVDeviceMgr {
 public:
  virtual ~AVDeviceMgr() = default;
  // The devices of a type ("\video\camera" …), borrowed.
  virtual std::vector<AVDevice*> GetDeviceList(const std::string& type) = 0;
};

}  // namespace morvane::av
