#pragma once
// The device family of the audio/video stack: every source and sink is a device with a type id,
// an information record, a selected mark and (through its implementation) an `Enable` that
// reports completion to its manager; the managers hand them out through `AVDeviceMgr`.
//
// Type ids keep single backslashes ("\video\camera"). Getters of a manager hand out borrowed
// device pointers (no reference) unless they say otherwise.
//
// Thread safety: the selected mark, the record and the send-frame pair are main-thread state;
// the preview and pre-treatment pairs have locks of their own (see `AVDeviceImpl.h`).

#include <cstdint>
#include <string>
#include <vector>

#include "av/client/Proxy/AVFrame.h"

namespace morvane::av {

// A frame hand-off: (frame record, custom data). Pre-treatment may change the pixels in place.
using AVVideoFrameCallback = void (*)(VideoFrame* frame, void* customData);

class AVDevice {
 public:
  // id, display name, description.
  class Info {
   public:
    virtual ~Info() = default;
    std::string id;
    std::string name;
    std::string description;
  };

  virtual ~AVDevice() = default;
  virtual const std::string& GetId() const = 0;
  virtual const std::string& GetType() const = 0;
  virtual const Info& GetInfo() const = 0;
  virtual void SetInfo(const Info& info) = 0;
  virtual bool IsSelected() const = 0;
  virtual void SetSelected(bool selected) = 0;
};

class AVVideoDevice : public AVDevice {
 public:
  virtual void SetSendFrameToEncCallback(AVVideoFrameCallback callback, void* customData) = 0;
  virtual AVVideoFrameCallback GetSendFrameToEncCallback() const = 0;
  virtual void* GetSendFrameToEncCustomData() const = 0;
};

class AVAudioDevice : public AVDevice {
 public:
  virtual std::uint32_t GetVolume() = 0;
  virtual void SetVolume(std::uint32_t volume) = 0;
  virtual std::uint32_t GetDynamicVolume() = 0;
};

// Preview parameters are not supported on this platform: both setters answer 1006.
class AVSupportVideoPreview {
 public:
  virtual ~AVSupportVideoPreview() = default;
  virtual void SetPreviewCallback(AVVideoFrameCallback callback, void* customData) = 0;
  virtual std::int32_t SetPreviewParam(const std::string& identifier, std::uint32_t width,
                                       std::uint32_t height, std::int32_t colorFormat) = 0;
  virtual std::int32_t SetPreviewParamForAll(std::uint32_t width, std::uint32_t height,
                                             std::int32_t colorFormat) = 0;
  virtual AVVideoFrameCallback GetPreviewCallback() = 0;
  virtual void* GetPreviewCustomData() = 0;
};

class AVSupportVideoPreTreatment {
 public:
  virtual ~AVSupportVideoPreTreatment() = default;
  virtual void SetPreTreatmentCallback(AVVideoFrameCallback callback, void* customData) = 0;
};

class AVCameraDevice : public AVVideoDevice,
                       public AVSupportVideoPreview,
                       public AVSupportVideoPreTreatment {
 public:
  // Opaque handles of the capture layer; null without a running camera.
  virtual void* GetPreviewLayer() = 0;
  virtual void* GetCaptureSession() = 0;
};
class AVLocalScreenVideoDevice : public AVVideoDevice,
                                 public AVSupportVideoPreview,
                                 public AVSupportVideoPreTreatment {};
class AVLocalMediaFileVideoDevice : public AVVideoDevice,
                                    public AVSupportVideoPreview,
                                    public AVSupportVideoPreTreatment {};
class AVRemoteVideoDevice : public AVVideoDevice, public AVSupportVideoPreview {};
class AVRemoteScreenVideoDevice : public AVVideoDevice, public AVSupportVideoPreview {};
class AVRemoteMediaFileVideoDevice : public AVVideoDevice, public AVSupportVideoPreview {};
class AVExternalCapture : public AVVideoDevice {};
class AVMicDevice : public AVAudioDevice {};
class AVPlayerDevice : public AVAudioDevice {};
class AVAccompanyDevice : public AVAudioDevice {};

class AVDeviceMgr;
// (manager, oper 1 open / 2 close, device id, ret code, custom data), on the main thread.
using AVDeviceOperationCallback = void (*)(AVDeviceMgr* mgr, std::int32_t oper,
                                           const std::string& deviceId, std::int32_t retCode,
                                           void* customData);
// Stored, never called by the video manager; the audio manager's arrivals and losses.
using AVDeviceChangeCallback = void (*)(AVDeviceMgr* mgr, void* customData);
using AVDeviceDetectCallback = void (*)(AVDeviceMgr* mgr, const std::string& deviceId,
                                        bool arrived, void* customData);

// Kind: 0 input (capture), 1 output (render, playout).
class AVDeviceMgr {
 public:
  virtual ~AVDeviceMgr() = default;
  virtual void SetDeviceOperationCallback(AVDeviceOperationCallback callback,
                                          void* customData) = 0;
  virtual void SetDeviceChangeCallback(AVDeviceChangeCallback callback, void* customData) = 0;
  virtual void SetDeviceDetectCallback(AVDeviceDetectCallback callback, void* customData) = 0;
  virtual void EnableInputDevice(bool enable) = 0;
  virtual void EnableOutputDevice(bool enable) = 0;
  virtual bool IsInputDeviceEnabled() = 0;
  virtual bool IsOutputDeviceEnabled() = 0;
  virtual std::int32_t GetInputDeviceCount() = 0;
  virtual AVDevice* GetInputDevice(std::int32_t index) = 0;
  virtual std::int32_t GetOutputDeviceCount() = 0;
  virtual AVDevice* GetOutputDevice(std::int32_t index) = 0;
  virtual std::int32_t SelectInputDevice(const std::string& deviceId, bool isSelect) = 0;
  virtual std::int32_t SelectOutputDevice(const std::string& deviceId, bool isSelect) = 0;
  virtual void ClearSelectedDevice(bool kind) = 0;
  virtual std::int32_t GetSelectedInputDeviceCount() = 0;
  virtual AVDevice* GetSelectedInputDevice(std::int32_t index) = 0;
  virtual std::int32_t GetSelectedOutputDeviceCount() = 0;
  virtual AVDevice* GetSelectedOutputDevice(std::int32_t index) = 0;
  virtual AVDevice* GetDeviceById(const std::string& deviceId) = 0;
  // The count of devices of that type; when not 0 `*out` is a new array (the caller frees it
  // with delete[]; the devices are borrowed). No match leaves `*out` as it was.
  virtual std::int32_t GetDeviceByType(const std::string& typeId, AVDevice*** out) = 0;
  virtual std::int32_t GetDeviceState(const std::string& deviceId) = 0;

  // The devices of a type, borrowed (a vector over `GetDeviceByType`).
  std::vector<AVDevice*> GetDeviceList(const std::string& typeId) {
    AVDevice** array = nullptr;
    std::int32_t n = GetDeviceByType(typeId, &array);
    std::vector<AVDevice*> out;
    if (n > 0 && array != nullptr) out.assign(array, array + n);
    delete[] array;
    return out;
  }
};

}  // namespace morvane::av

// The render entry of the remote devices, called by the room's video logic on a decode thread.
// `streamFlag` 1 main video logic, 2 sub-video logic; `streamKind` 2/3 camera, 7 sub stream.
class IAVVideoRender {
 public:
  virtual void DoRender(std::uint64_t tinyId, std::int32_t streamFlag, const std::uint8_t* data,
                        std::uint32_t size, std::uint32_t width, std::uint32_t height,
                        std::int8_t rotation, std::int32_t streamKind, std::int32_t reserved,
                        std::int32_t frameValue) = 0;
  virtual void Nothing() {}
  virtual ~IAVVideoRender() = default;
};
