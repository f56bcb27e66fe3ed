#pragma once
// The implementation layers every concrete device is built from: the `AVDevice` fields, the
// send-frame pair, the preview pair and the pre-treatment pair, stacked as class templates on a
// device interface, with `AVDeviceImpl` (counted, bound to the main thread, `Enable`) beside.
//
// Ownership: devices start at one reference (the creator's); managers hold one per list entry;
// the last `Release` deletes the device on the main thread (posted there from other threads).
//
// Thread safety: type id, record, selected mark and the send-frame pair are main-thread (or
// creation) state; the preview pair changes under the preview lock; the pre-treatment callback
// is set and run under the pre-treatment lock.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "av/client/Proxy/AVDeviceMgr.h"
#include "avbase/common/AVThreadObjects.h"

namespace morvane::av {

inline constexpr char kDeviceTypeCamera[] = "\\video\\camera";
inline constexpr char kDeviceTypeExternalCapture[] = "\\video\\external_capture";
inline constexpr char kDeviceTypeLocalScreen[] = "\\video\\local_screen_video";
inline constexpr char kDeviceTypeLocalMediaFile[] = "\\video\\local_media_file_video";
inline constexpr char kDeviceTypeRemoteVideo[] = "\\video\\remote_video";
inline constexpr char kDeviceTypeRemoteScreen[] = "\\video\\remote_screen_video";
inline constexpr char kDeviceTypeRemoteMediaFile[] = "\\video\\remote_media_file_video";
inline constexpr char kDeviceTypeMic[] = "\\audio\\mic";
inline constexpr char kDeviceTypePlayer[] = "\\audio\\player";
inline constexpr char kDeviceTypeAccompany[] = "\\audio\\accompany";
inline constexpr char kDeviceIdCamera0[] = "\\video\\camera0";
inline constexpr char kDeviceIdCamera1[] = "\\video\\camera1";

// Completion operations a device reports to its manager.
inline constexpr std::int32_t kDeviceOperOpen = 1;
inline constexpr std::int32_t kDeviceOperClose = 2;

// Result codes of the device layer.
inline constexpr std::int32_t kAVErrFail = 1;
inline constexpr std::int32_t kAVErrExclusive = 1002;
inline constexpr std::int32_t kAVErrHasInTheState = 1003;
inline constexpr std::int32_t kAVErrNotImplemented = 1006;
inline constexpr std::int32_t kAVErrNotOnMainThread = 1007;
inline constexpr std::int32_t kAVErrResourceOccupied = 1008;
inline constexpr std::int32_t kAVErrContextNotStart = 1101;
inline constexpr std::int32_t kAVErrRoomNotExist = 1201;
inline constexpr std::int32_t kAVErrDeviceNotExist = 1301;

class AVDeviceImpl : public AVMainThreadObjectRefCount {
 public:
  // Answers 0 when the work was started (completion follows through the manager's
  // `OnDeviceOperation`), else the error; the base device cannot be enabled.
  virtual std::int32_t Enable(bool isSelect) { return kAVErrFail; }

  // Camera number (0, 1) for cameras, 1 for the media-file devices, 0 otherwise.
  std::int32_t index = 0;
};

template <typename I>
class AVDeviceBase : public I {
 public:
  const std::string& GetId() const override { return info_.id; }
  const std::string& GetType() const override { return type_; }
  const AVDevice::Info& GetInfo() const override { return info_; }
  void SetInfo(const AVDevice::Info& info) override {
    info_.id = info.id;
    info_.name = info.name;
    info_.description = info.description;
  }
  bool IsSelected() const override { return selected_; }
  void SetSelected(bool selected) override { selected_ = selected; }

 protected:
  std::string type_;
  AVDevice::Info info_;
  bool selected_ = false;
};

template <typename B>
class AVVideoDeviceBase : public B {
 public:
  void SetSendFrameToEncCallback(AVVideoFrameCallback callback, void* customData) override {
    send_callback_ = callback;
    send_custom_data_ = customData;
  }
  AVVideoFrameCallback GetSendFrameToEncCallback() const override { return send_callback_; }
  void* GetSendFrameToEncCustomData() const override { return send_custom_data_; }

 private:
  AVVideoFrameCallback send_callback_ = nullptr;
  void* send_custom_data_ = nullptr;
};

// Implements `AVSupportVideoPreview` where the interface has it (non-virtual otherwise).
template <typename B>
class AVSupportVideoPreviewBase : public B {
 public:
  void SetPreviewCallback(AVVideoFrameCallback callback, void* customData) {
    std::lock_guard<std::mutex> g(preview_lock_);
    preview_callback_ = callback;
    preview_custom_data_ = customData;
  }
  std::int32_t SetPreviewParam(const std::string&, std::uint32_t, std::uint32_t, std::int32_t) {
    return kAVErrNotImplemented;
  }
  std::int32_t SetPreviewParamForAll(std::uint32_t, std::uint32_t, std::int32_t) {
    return kAVErrNotImplemented;
  }
  AVVideoFrameCallback GetPreviewCallback() {
    std::lock_guard<std::mutex> g(preview_lock_);
    return preview_callback_;
  }
  void* GetPreviewCustomData() {
    std::lock_guard<std::mutex> g(preview_lock_);
    return preview_custom_data_;
  }

 protected:
  // Calls the preview callback, when set, with the frame; the lock is not held during the call.
  void DeliverPreview(VideoFrame* frame) {
    AVVideoFrameCallback callback;
    void* custom;
    {
      std::lock_guard<std::mutex> g(preview_lock_);
      callback = preview_callback_;
      custom = preview_custom_data_;
    }
    if (callback != nullptr) callback(frame, custom);
  }

 private:
  std::mutex preview_lock_;
  AVVideoFrameCallback preview_callback_ = nullptr;  // guarded by preview_lock_
  void* preview_custom_data_ = nullptr;              // guarded by preview_lock_
  // Storage the unsupported parameter setters would fill; stays empty.
  std::vector<std::string> preview_params_;
  bool preview_param_for_all_ = false;
};

template <typename B>
class AVSupportVideoPreTreatmentBase : public B {
 public:
  void SetPreTreatmentCallback(AVVideoFrameCallback callback, void* customData) override {
    std::lock_guard<std::mutex> g(pretreat_lock_);
    pretreat_callback_ = callback;
    pretreat_custom_data_ = customData;
  }

 protected:
  // Runs the pre-treatment callback on a captured frame under the pre-treatment lock, so that
  // setting the callback waits for a running call.
  void RunPreTreatment(VideoFrame* frame) {
    std::lock_guard<std::mutex> g(pretreat_lock_);
    if (pretreat_callback_ != nullptr) pretreat_callback_(frame, pretreat_custom_data_);
  }

 private:
  std::mutex pretreat_lock_;
  AVVideoFrameCallback pretreat_callback_ = nullptr;  // guarded by pretreat_lock_
  void* pretreat_custom_data_ = nullptr;              // guarded by pretreat_lock_
};

namespace detail {
template <typename I, bool PreTreatment>
struct VideoDeviceStack {
  using type = AVSupportVideoPreviewBase<AVVideoDeviceBase<AVDeviceBase<I>>>;
};
template <typename I>
struct VideoDeviceStack<I, true> {
  using type =
      AVSupportVideoPreTreatmentBase<AVSupportVideoPreviewBase<AVVideoDeviceBase<AVDeviceBase<I>>>>;
};
}  // namespace detail

template <typename I, bool Preview, bool PreTreatment>
class AVVideoDeviceImpl : public detail::VideoDeviceStack<I, PreTreatment>::type,
                          public AVDeviceImpl {
 public:
  AVVideoDeviceImpl(const std::string& type, const AVDevice::Info& info) {
    this->type_ = type;
    this->SetInfo(info);
  }
};

template <typename I>
class AVAudioDeviceImpl : public AVDeviceBase<I>, public AVDeviceImpl {
 public:
  AVAudioDeviceImpl(const std::string& type, const AVDevice::Info& info) {
    this->type_ = type;
    this->SetInfo(info);
  }
};

// The `AVDevice` view of a stored device (null when it has none).
inline AVDevice* AsDevice(AVDeviceImpl* impl) { return dynamic_cast<AVDevice*>(impl); }

}  // namespace morvane::av
