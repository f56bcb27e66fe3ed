/*
 * Controls local video in a room: camera, screen and external capture, plus frame hooks, beauty
 * level, watermarks and a text report on quality. A device request checks thread and room, sets a
 * busy flag, stores the caller's callback in a slot and asks the device manager to open or close
 * the device. The manager reports back through a static function to OnDeviceOperation, which
 * clears the flag and answers the stored callback. Camera and external capture share one busy
 * flag, while the screen has its own. Reset and the destructor answer whatever is still waiting.
 */
#include "av/client/AVVideoCtrlImpl.h"

#include <algorithm>

#include "MediaEngine/include/LogWriter.h"
#include "MediaEngine/include/StatRecords.h"
#include "av/client/AVCallbackSafe.h"
#include "av/client/AVCameraDeviceImpl.h"
#include "av/client/AVCaptureCtrl.h"
#include "av/client/AVDevicePorts.h"
#include "av/client/AVLocalScreenVideoDevice.h"
#include "av/client/AVLocalVideoSources.h"
#include "av/client/AVUtil.h"
#include "av/client/AVVideoDeviceMgrImpl.h"
#include "avbase/common/MainThreadTask.h"

#define VCT_LOG(level, ...) AVLOG((level), "ZERIZA", __VA_ARGS__)

namespace morvane::av {

namespace {

constexpr char kVctNotOnMain[] = "ERROR. AV_ERR_NOT_ON_MAIN_THREAD.";
constexpr char kVctNoRoom[] = "ERROR. AV_ERR_ROOM_NOT_EXIST.";
constexpr char kVctNoDevice[] = "ERROR. AV_ERR_DEVICE_NOT_EXIST.";

// Both the context and the room have to be in state 2; a missing context counts as not entered.
bool VctRoomEntered() {
  auto ctx = GetAVDeviceContext();
  return ctx != nullptr && ctx->GetContextState() == 2 && ctx->GetRoomState() == 2;
}

template <typename T>
T* VctTake(T*& slot) {
  // The slot is emptied before the caller runs the callback. A callback that starts a new
  // operation therefore finds the slot free, and its new entry isn't cleared afterwards. The taken
  // reference passes to the caller, who has to release it.
  T* taken = slot;
  slot = nullptr;
  return taken;
}

template <typename T>
void VctDrop(T*& slot) {
  if (T* old = VctTake(slot)) old->Release();
}

std::int32_t VctClamp(std::int32_t v) { return std::clamp(v, 0, 255); }

}  // namespace

void ConvertWaterMark(const std::uint8_t* argb, std::int32_t width, std::int32_t height,
                      std::vector<std::uint8_t>* i420, std::int32_t* keyAlpha) {
  // Input is four bytes per pixel in the order alpha, red, green, blue. Output is a full-size Y
  // plane followed by U and V planes of half the width and height: a 4x2 image gives 8 + 2 + 2 =
  // 12 bytes.
  const std::size_t lumaSize = static_cast<std::size_t>(width) * height;
  const std::size_t chromaSize = static_cast<std::size_t>(width / 2) * (height / 2);
  i420->assign(lumaSize + 2 * chromaSize, 0);
  std::uint8_t* yPlane = i420->data();
  std::uint8_t* uPlane = yPlane + lumaSize;
  std::uint8_t* vPlane = uPlane + chromaSize;
  std::uint32_t histogram[256] = {};
  bool transparent = false;
  for (std::int32_t row = 0; row < height; ++row) {
    for (std::int32_t col = 0; col < width; ++col) {
      const std::uint8_t* p = argb + (static_cast<std::size_t>(row) * width + col) * 4;
      const std::int32_t a = p[0], r = p[1], g = p[2], b = p[3];
      ++histogram[a];
      std::int32_t y = 0, u = 0, v = 0;
      if (a == 0) {
        transparent = true;
      } else {
        // The weights 77, 150 and 29 add up to 256, and each product is truncated on its own.
        // White therefore gives 76 + 149 + 28 = 253, and no colour can exceed that, so Y needs no
        // clamp.
        y = ((r * 77) >> 8) + ((g * 150) >> 8) + ((b * 29) >> 8);
        // Chroma does need the clamp: pure blue gives 255 * 131 / 256 = 130, and adding 128 makes
        // 258, which would wrap to 2 in a byte. Pure red does the same to V.
        u = VctClamp(b * 131 / 256 - ((r * 44) >> 8) - ((g * 87) >> 8) + 128);
        v = VctClamp(r * 131 / 256 - ((g * 110) >> 8) - ((b * 21) >> 8) + 128);
        if (r == 0 && g == 0 && b == 0) y = 1;  // 0 is kept for transparency
      }
      yPlane[static_cast<std::size_t>(row) * width + col] = static_cast<std::uint8_t>(y);
      // The four pixels of a 2x2 block share one chroma index and overwrite each other, so the
      // bottom-right pixel decides the block's colour; nothing is averaged.
      const std::size_t c = static_cast<std::size_t>(row / 2) * (width / 2) + col / 2;
      // Matters for odd sizes: a 3x3 image has one chroma sample per plane, but its last pixel
      // computes index 2. Without the test that write would land outside its plane.
      if (c < chromaSize) {
        uPlane[c] = static_cast<std::uint8_t>(u);
        vPlane[c] = static_cast<std::uint8_t>(v);
      }
    }
  }
  // Only pixels with alpha 0 count as transparent here. An image without any gets 255, even if
  // some of its alpha values lie in between.
  if (!transparent) {
    *keyAlpha = 255;
    return;
  }
  // Picks the most frequent alpha among the visible pixels; starting at 1 leaves out the
  // transparent ones. With ten pixels at 0, six at 128 and four at 255 the result is 128. The
  // strict comparison gives a tie to the lower value, and a fully transparent image ends at 1.
  std::int32_t best = 1;
  for (std::int32_t a = 2; a <= 255; ++a) {
    if (histogram[a] > histogram[best]) best = a;
  }
  *keyAlpha = best;
}

AVVideoCtrlImpl* AVVideoCtrlImpl::Create() { return new AVVideoCtrlImpl(); }

AVVideoCtrlImpl::AVVideoCtrlImpl() = default;

AVVideoCtrlImpl::~AVVideoCtrlImpl() {
  // The slots are raw pointers that each own a reference, so they have to be emptied by hand;
  // answering the callers also releases them.
  AnswerPending();
  // A manager still pointing its completions at this control forgets them.
  if (auto ctx = GetAVDeviceContext()) {
    if (AVVideoDeviceMgrImpl* mgr = ctx->GetVideoDeviceMgr())
      mgr->SetDeviceOperationCallback(nullptr, nullptr);
  }
}

// Returns 0 when the call may go on, otherwise the code to hand back. Callers use the form `if
// (code = ...) return code`, so any new check added here must return a nonzero value to stop them.
std::int32_t AVVideoCtrlImpl::CheckThreadAndRoom() {
  if (!IsOnMainThread()) {
    VCT_LOG(1, "AV_ASSERT %s", kVctNotOnMain);
    return kAVErrNotOnMainThread;
  }
  if (!VctRoomEntered()) {
    VCT_LOG(1, "AV_ASSERT %s", kVctNoRoom);
    return kAVErrRoomNotExist;
  }
  return 0;
}

// Fetches the device manager and, if asked, makes this control the receiver of its completions.
// Operations that wait for a completion need that registration; lookups and settings pass false.
// The pointer carries no reference for the caller to release, and null means there is no context
// or no manager.
AVVideoDeviceMgrImpl* AVVideoCtrlImpl::Manager(bool registerCallback) {
  auto ctx = GetAVDeviceContext();
  AVVideoDeviceMgrImpl* mgr = ctx != nullptr ? ctx->GetVideoDeviceMgr() : nullptr;
  if (mgr == nullptr) {
    VCT_LOG(1, "%s", kVctNoDevice);
    return nullptr;
  }
  if (registerCallback) mgr->SetDeviceOperationCallback(&OnVideoDeviceOperationCallback, this);
  return mgr;
}

// ---- camera ----

std::int32_t AVVideoCtrlImpl::EnableCamera(std::int32_t cameraId, bool enable,
                                           AVEnableCallbackSafe* callback, bool autoRequestSeat) {
  VCT_LOG(2, "******EnableCamera. is_enable = %d, callback = %p.", enable ? 1 : 0,
          static_cast<void*>(callback));
  if (std::int32_t code = CheckThreadAndRoom()) return code;
  if (camera_busy_) {
    VCT_LOG(2, "******ERROR. AV_ERR_EXCLUSIVE_OPERATION.");
    return kAVErrExclusive;
  }
  // Enabling with -1 means camera 0. Disabling ignores the argument and uses the camera last
  // opened. After Reset that id is -1, so a disable then fails the index check in
  // EnableCameraInternal with the device-not-exist code.
  const std::int32_t camera = enable ? (cameraId == -1 ? 0 : cameraId) : current_camera_id_;
  camera_busy_ = true;
  VctDrop(camera_completion_);
  // Stored before the device is touched, so a completion that arrives during the call below
  // already finds its callback.
  camera_completion_ = TryAddRef(callback);
  const std::int32_t result = EnableCameraInternal(enable, camera);
  // An immediate failure is reported by the return value alone. The callback is released without
  // being called, and the flag is cleared so that the next request isn't refused.
  if (result != 0) {
    VCT_LOG(2, "******ERROR. EnableCamera failed. ret_code = %d.", result);
    camera_busy_ = false;
    VctDrop(camera_completion_);
    return result;
  }
  VCT_LOG(2, "EnableCameraing autoReqVideoSeat = %d, isEnable = %d\r\n", autoRequestSeat ? 1 : 0,
          enable ? 1 : 0);
  // The seat request runs once the device operation has been accepted. Its result isn't passed on,
  // so this method still returns 0 if the room or the video logic is missing.
  if (autoRequestSeat && enable) {
    RequestRoomAVSeat(3, true, true);
  } else {
    RequestRoomAVSeat(1, false, true);
  }
  return 0;
}

std::int32_t AVVideoCtrlImpl::EnableCameraInternal(bool enable, std::int32_t cameraId) {
  VCT_LOG(1, "AVVideoCtrlImpl::EnableCameraInternal. is_enable = %d, camera_id = %d",
          enable ? 1 : 0, cameraId);
  if (std::int32_t code = CheckThreadAndRoom()) return code;
  AVVideoDeviceMgrImpl* mgr = Manager(true);
  if (mgr == nullptr) return kAVErrDeviceNotExist;
  const std::vector<AVDevice*> cameras = mgr->GetDeviceList(kDeviceTypeCamera);
  // The id is an index into the manager's current camera list: with two cameras, 0 and 1 pass
  // while -1 and 2 are refused.
  if (cameras.empty() || cameraId < 0 || cameraId >= static_cast<std::int32_t>(cameras.size())) {
    VCT_LOG(1, "%s", kVctNoDevice);
    return kAVErrDeviceNotExist;
  }
  // Only a request so far. OnDeviceOperation copies it into `current_camera_id_` once the device
  // reports success, so a failed open leaves the current camera as it was.
  requested_camera_id_ = cameraId;
  AVDeviceImpl* device = nullptr;
  mgr->GetCameraDeviceByIndex(cameraId, &device);
  if (device == nullptr) {
    VCT_LOG(1, "%s", kVctNoDevice);
    return kAVErrDeviceNotExist;
  }
  // The id is copied as a string because the device reference is released before the id is used.
  const std::string id = AsDevice(device)->GetId();
  device->Release();
  return mgr->SelectInputDevice(id, enable);
}

std::int32_t AVVideoCtrlImpl::SwitchCamera(std::int32_t cameraId, AVSwitchCallbackSafe* callback) {
  if (std::int32_t code = CheckThreadAndRoom()) return code;
  VCT_LOG(2, "SwitchCamera. camera_id = %d.", cameraId);
  // Shares the flag with EnableCamera and external capture, so of these three operations one can
  // be waiting at a time. This also keeps the enable slot and the switch slot from both being
  // filled.
  if (camera_busy_) {
    VCT_LOG(2, "ERROR. AV_ERR_EXCLUSIVE_OPERATION.");
    return kAVErrExclusive;
  }
  camera_busy_ = true;
  VctDrop(switch_completion_);
  switch_completion_ = TryAddRef(callback);
  // Kept separately so that the completion can report the camera that was asked for, even when the
  // switch failed.
  switch_camera_id_ = cameraId;
  // A switch is an open of the new camera. Unlike EnableCamera it does not turn -1 into camera 0,
  // so -1 is refused by the index check, and it leaves the seat and the send flag alone.
  const std::int32_t result = EnableCameraInternal(true, cameraId);
  if (result != 0) {
    VCT_LOG(2, "ERROR. SwitchCamera failed. ret_code = %d.", result);
    camera_busy_ = false;
    VctDrop(switch_completion_);
    return result;
  }
  VCT_LOG(2, "SwitchCameraing...");
  return 0;
}

std::int32_t AVVideoCtrlImpl::GetCameraNum() {
  // Every failure is folded into 0, so callers can't tell a wrong thread or a missing room from a
  // machine without cameras, except through the log.
  if (CheckThreadAndRoom() != 0) return 0;
  AVVideoDeviceMgrImpl* mgr = Manager(false);
  if (mgr == nullptr) return 0;
  const auto count = static_cast<std::int32_t>(mgr->GetDeviceList(kDeviceTypeCamera).size());
  VCT_LOG(2, "GetCameraNum. cameraCount = %d.", count);
  return count;
}

// ---- screen ----

std::int32_t AVVideoCtrlImpl::EnableScreen(bool enable, AVEnableCallbackSafe* callback) {
  VCT_LOG(2, "******EnableScreen. is_enable = %d, callback = %p.", enable ? 1 : 0,
          static_cast<void*>(callback));
  if (std::int32_t code = CheckThreadAndRoom()) return code;
  if (screen_busy_) {
    VCT_LOG(2, "******ERROR. AV_ERR_EXCLUSIVE_OPERATION.");
    return kAVErrExclusive;
  }
  screen_busy_ = true;
  VctDrop(screen_completion_);
  screen_completion_ = TryAddRef(callback);
  VCT_LOG(1, "AVVideoCtrlImpl::EnableScreenInternal. is_enable = %d", enable ? 1 : 0);
  // Starts as the device-not-exist code, which then stands for both a missing manager and a
  // missing screen device. It changes only if the manager is really asked to select the device.
  std::int32_t result = kAVErrDeviceNotExist;
  if (AVVideoDeviceMgrImpl* mgr = Manager(true)) {
    if (mgr->GetDeviceById(kDeviceTypeLocalScreen) != nullptr)
      result = mgr->SelectInputDevice(kDeviceTypeLocalScreen, enable);
  }
  if (result != 0) {
    VCT_LOG(2, "******ERROR. EnableScreen failed. ret_code = %d.", result);
    screen_busy_ = false;
    VctDrop(screen_completion_);
    return result;
  }
  VCT_LOG(2, "******EnableScreening...");
  return 0;
}

void AVVideoCtrlImpl::SetScreenCropRect(std::int32_t left, std::int32_t top, std::int32_t right,
                                        std::int32_t bottom) {
  if (CheckThreadAndRoom() != 0) return;
  AVVideoDeviceMgrImpl* mgr = Manager(false);
  // A dynamic_cast of null yields null, so a missing device and a device of another type both end
  // in the same test below.
  auto* screen = mgr != nullptr ? dynamic_cast<AVLocalScreenVideoDeviceImpl*>(
                                      mgr->GetDeviceById(kDeviceTypeLocalScreen))
                                : nullptr;
  if (screen == nullptr) {
    VCT_LOG(1, "%s", kVctNoDevice);
    return;
  }
  screen->SetScreenCaptureParam(left, top, right, bottom, 10);
}

// ---- external capture ----

std::int32_t AVVideoCtrlImpl::EnableExternalCapture(bool enable, bool renderLocally,
                                                    AVEnableCallbackSafe* callback) {
  VCT_LOG(2, "EnableExternalCapture. is_enable = %d, callback = %p.", enable ? 1 : 0,
          static_cast<void*>(callback));
  if (std::int32_t code = CheckThreadAndRoom()) return code;
  if (camera_busy_) {
    VCT_LOG(2, "ERROR. AV_ERR_EXCLUSIVE_OPERATION.");
    return kAVErrExclusive;
  }
  camera_busy_ = true;
  AVVideoDeviceMgrImpl* mgr = Manager(false);
  // Nothing has been stored in the slot yet, so the busy flag is the only thing to undo.
  if (mgr == nullptr) {
    camera_busy_ = false;
    return kAVErrDeviceNotExist;
  }
  VctDrop(external_completion_);
  external_completion_ = TryAddRef(callback);
  // Registered by hand because the manager was fetched without registration; this has to come
  // before the selection whose completion it receives.
  mgr->SetDeviceOperationCallback(&OnVideoDeviceOperationCallback, this);
  const std::int32_t result = mgr->SelectInputDevice(kDeviceTypeExternalCapture, enable);
  // Being in the wanted state already is not treated as a failure. The call carries on to the
  // render setting, so `renderLocally` can be changed while capture stays on.
  if (result != 0 && result != kAVErrHasInTheState) {
    VCT_LOG(1, "ERROR. EnableExternalCapture failed. ret_code = %d.", result);
    camera_busy_ = false;
    VctDrop(external_completion_);
    return result;
  }
  VCT_LOG(2, "EnableExternalCaptureing...");
  if (result == kAVErrHasInTheState) {
    // Already so: no completion will come.
    camera_busy_ = false;
    VctDrop(external_completion_);
  }
  VCT_LOG(2, "******EnableExternalCaptureRender, should_render = %d.", renderLocally ? 1 : 0);
  auto* external =
      dynamic_cast<AVExternalCaptureImpl*>(mgr->GetDeviceById(kDeviceTypeExternalCapture));
  if (external != nullptr) {
    external->EnableRender(renderLocally);
  } else {
    VCT_LOG(1, "ERROR!!!!! external_capture = NULL.");
  }
  return 0;
}

std::int32_t AVVideoCtrlImpl::FillExternalCaptureFrame(VideoFrame* frame) {
  // Tests the room but not the thread, unlike the control calls above, so a frame from a thread
  // other than the main one isn't refused.
  if (!VctRoomEntered()) {
    VCT_LOG(1, "AV_ASSERT %s", kVctNoRoom);
    return kAVErrRoomNotExist;
  }
  auto ctx = GetAVDeviceContext();
  AVVideoDeviceMgrImpl* mgr = ctx != nullptr ? ctx->GetVideoDeviceMgr() : nullptr;
  auto* external = mgr != nullptr ? dynamic_cast<AVExternalCaptureImpl*>(
                                        mgr->GetDeviceById(kDeviceTypeExternalCapture))
                                  : nullptr;
  if (external == nullptr || frame == nullptr) {
    VCT_LOG(1, "%s", kVctNoDevice);
    return kAVErrDeviceNotExist;
  }
  // Written into the caller's own frame, so the caller sees the changed source type after the
  // call.
  frame->desc.src_type = 1;
  return external->OnCaptureFrame(*frame);
}

// ---- completions ----

void AVVideoCtrlImpl::OnVideoDeviceOperationCallback(AVDeviceMgr* mgr, std::int32_t oper,
                                                     const std::string& deviceId,
                                                     std::int32_t retCode, void* customData) {
  VCT_LOG(2,
          "******OnVideoDeviceOperationCallback. pVidMgr = %p, oper = %d, deviceId = %s, "
          "retCode = %d, pCustomData = %p.",
          static_cast<void*>(mgr), oper, deviceId.c_str(), retCode, customData);
  auto* self = static_cast<AVVideoCtrlImpl*>(customData);
  // Makes sure the device can still be found, since OnDeviceOperation looks it up again and uses
  // the result without a null test.
  if (mgr == nullptr || mgr->GetDeviceById(deviceId) == nullptr) {
    VCT_LOG(2, "******ERROR. AV_ERR_DEVICE_NOT_EXIST.");
    return;
  }
  if (self == nullptr) {
    VCT_LOG(2, "******ERROR. AV_ERR_FAIL.");
    return;
  }
  self->OnDeviceOperation(mgr, oper, deviceId, retCode);
}

void AVVideoCtrlImpl::OnDeviceOperation(AVDeviceMgr* mgr, std::int32_t oper,
                                        const std::string& deviceId, std::int32_t retCode) {
  if (retCode == 0) {
    VCT_LOG(2, "******DeviceOperation OK. retCode = %d.", retCode);
  } else {
    VCT_LOG(2, "******ERROR. DeviceOperation failed. retCode = %d.", retCode);
  }
  const std::string type = mgr->GetDeviceById(deviceId)->GetType();
  // Reflects the operation asked for, not its outcome: a failed open is answered with true and an
  // error code, so callbacks have to look at the code as well.
  const bool enabled = oper == kDeviceOperOpen;
  if (type == kDeviceTypeCamera) {
    // If camera 0 is open and a switch to 1 fails, the requested id is 1 but the current one stays
    // 0.
    if (retCode == 0) current_camera_id_ = requested_camera_id_;
    // Cleared before the callback runs, so the callback can start the next camera operation right
    // away instead of being refused as exclusive.
    camera_busy_ = false;
    // EnableCamera and SwitchCamera both end up here as a camera completion. Which slot is filled
    // tells them apart, and an empty pair means that the caller passed no callback.
    if (AVEnableCallbackSafe* done = VctTake(camera_completion_)) {
      done->OnComplete(enabled, retCode, std::string());
      done->Release();
    } else if (AVSwitchCallbackSafe* switched = VctTake(switch_completion_)) {
      switched->OnComplete(switch_camera_id_, retCode, std::string());
      switched->Release();
    } else {
      VCT_LOG(1, "enable_camera_callback is NULL");
    }
  } else if (type == kDeviceTypeLocalScreen) {
    screen_busy_ = false;
    if (AVEnableCallbackSafe* done = VctTake(screen_completion_)) {
      done->OnComplete(enabled, retCode, std::string());
      done->Release();
    } else {
      VCT_LOG(1, "enable_screen_callback is NULL");
    }
  } else if (type == kDeviceTypeExternalCapture) {
    // External capture was started under the camera's flag, so that is the flag to clear.
    camera_busy_ = false;
    if (AVEnableCallbackSafe* done = VctTake(external_completion_)) {
      done->OnComplete(enabled, retCode, std::string());
      done->Release();
    } else {
      VCT_LOG(1, "enable_external_capture_callback is NULL");
    }
  }
}

void AVVideoCtrlImpl::Reset() {
  // Ids and flags go back to idle before the waiting callers are answered, so a callback that
  // looks at or uses this control finds it already reset.
  current_camera_id_ = requested_camera_id_ = -1;
  camera_busy_ = screen_busy_ = false;
  AnswerPending();
}

void AVVideoCtrlImpl::AnswerPending() {
  // Their device completions went with the room: each caller still gets its one answer.
  for (AVEnableCallbackSafe** slot : {&screen_completion_, &camera_completion_,
                                      &external_completion_}) {
    if (AVEnableCallbackSafe* done = VctTake(*slot)) {
      done->OnComplete(false, kAVErrRoomNotExist, std::string());
      done->Release();
    }
  }
  // The switch callback has another signature, taking a camera id instead of an enabled flag, so
  // it can't join the loop above.
  if (AVSwitchCallbackSafe* switched = VctTake(switch_completion_)) {
    switched->OnComplete(switch_camera_id_, kAVErrRoomNotExist, std::string());
    switched->Release();
  }
}

// ---- seat, streams, rotation ----

std::int32_t AVVideoCtrlImpl::RequestRoomAVSeat(std::int32_t kind, bool flag1, bool) {
  // Works in two steps: the room gets the new state, then the video logic gets the send flag. If
  // the second step finds no logic, the room's change stays in place and the context-not-started
  // code is returned. Each neighbour is released as soon as it has been used.
  auto ctx = GetAVDeviceContext();
  AVDeviceRoom* room = nullptr;
  if (ctx == nullptr || !ctx->AcquireRoom(&room) || room == nullptr) {
    VCT_LOG(2, "ERROR. AV_ERR_ROOM_NcOT_EXIST. room == NULL.");
    return kAVErrRoomNotExist;
  }
  room->ChangeAVState(kind);
  room->Release();
  AVDeviceVideoLogic* logic = nullptr;
  if (!ctx->GetVideoLogic(&logic) || logic == nullptr) {
    VCT_LOG(2, "ERROR. AV_ERR_ROOM_NOT_EXIST. room == NULL.");
    return kAVErrContextNotStart;
  }
  logic->SetSendFlag(flag1 ? 1 : 0);
  logic->Release();
  VCT_LOG(2, "RequestRoomAVSeat suscess!");
  return 0;
}

std::int32_t AVVideoCtrlImpl::SetRotation(std::int32_t) {
  CheckThreadAndRoom();
  return 0;
}

void AVVideoCtrlImpl::SwitchDecode(bool on) {
  auto ctx = GetAVDeviceContext();
  AVDeviceVideoLogic* logic = nullptr;
  // A missing context or video logic makes this a silent no-op, as it does in SwitchEncode.
  // Decoding starts or stops stream 2 together with the sub decode, while encoding touches stream
  // 1 alone.
  if (ctx == nullptr || !ctx->GetVideoLogic(&logic) || logic == nullptr) return;
  if (on) {
    logic->AsynStartStream(2);
    logic->AsynStartSubDecode();
  } else {
    logic->AsynStopStream(2);
    logic->AsynStopSubDecode();
  }
  logic->Release();
}

void AVVideoCtrlImpl::SwitchEncode(bool on) {
  auto ctx = GetAVDeviceContext();
  AVDeviceVideoLogic* logic = nullptr;
  if (ctx == nullptr || !ctx->GetVideoLogic(&logic) || logic == nullptr) return;
  on ? logic->AsynStartStream(1) : logic->AsynStopStream(1);
  logic->Release();
}

// ---- hooks ----

void AVVideoCtrlImpl::HookTrampoline(VideoFrame* frame, void* data) {
  // Devices take a plain function pointer and a data pointer, which can't carry a callable object.
  // The holder travels as the data pointer, and this function calls the hook inside it.
  auto* holder = static_cast<HookHolder*>(data);
  if (holder != nullptr && holder->hook) holder->hook(frame);
}

AVVideoCtrlImpl::HookHolder* AVVideoCtrlImpl::Keep(AVVideoFrameHook hook) {
  if (!hook) return nullptr;
  // Devices keep only the raw holder pointer, so ownership stays in this list. Each holder is a
  // separate allocation, so its address holds when the list grows. Setting a new hook adds a
  // holder and leaves the old one in place, so a device still using the old pointer finds a live
  // object as long as this control exists.
  hooks_.push_back(std::make_unique<HookHolder>(HookHolder{std::move(hook)}));
  return hooks_.back().get();
}

void AVVideoCtrlImpl::SetLocalVideoPreviewCallback(AVVideoFrameHook hook) {
  if (CheckThreadAndRoom() != 0) return;
  AVVideoDeviceMgrImpl* mgr = Manager(false);
  if (mgr == nullptr) return;
  HookHolder* holder = Keep(std::move(hook));
  // An empty hook gives a null holder, so function and data are both null and the devices receive
  // that in place of the earlier hook.
  const AVVideoFrameCallback callback = holder != nullptr ? &HookTrampoline : nullptr;
  if (auto* external =
          dynamic_cast<AVExternalCaptureImpl*>(mgr->GetDeviceById(kDeviceTypeExternalCapture)))
    external->SetPreviewCallback(callback, holder);
  // External capture and the cameras share one holder, so the same hook may be called for frames
  // from any of them. Devices that don't support a preview are skipped.
  for (AVDevice* camera : mgr->GetDeviceList(kDeviceTypeCamera)) {
    if (auto* preview = dynamic_cast<AVSupportVideoPreview*>(camera))
      preview->SetPreviewCallback(callback, holder);
  }
}

void AVVideoCtrlImpl::SetLocalVideoPreProcessCallback(AVVideoFrameHook hook) {
  if (CheckThreadAndRoom() != 0) return;
  AVVideoDeviceMgrImpl* mgr = Manager(false);
  if (mgr == nullptr) return;
  HookHolder* holder = Keep(std::move(hook));
  // Applies to the cameras that offer pre-treatment; external capture isn't included, unlike in
  // the preview setter above.
  for (AVDevice* camera : mgr->GetDeviceList(kDeviceTypeCamera)) {
    if (auto* pre = dynamic_cast<AVSupportVideoPreTreatment*>(camera))
      pre->SetPreTreatmentCallback(holder != nullptr ? &HookTrampoline : nullptr, holder);
  }
}

bool AVVideoCtrlImpl::SetDevicePreview(const char* deviceId, const char* name,
                                       AVVideoFrameHook hook) {
  if (CheckThreadAndRoom() != 0) return false;
  AVVideoDeviceMgrImpl* mgr = Manager(false);
  auto* preview =
      mgr != nullptr ? dynamic_cast<AVSupportVideoPreview*>(mgr->GetDeviceById(deviceId)) : nullptr;
  if (preview == nullptr) {
    VCT_LOG(1, "ERROR. %s failed. AV_ERR_DEVICE_NOT_EXIST.", name);
    return false;
  }
  // The holder is made after the device has been found, so a failed lookup adds nothing to the
  // list.
  HookHolder* holder = Keep(std::move(hook));
  preview->SetPreviewCallback(holder != nullptr ? &HookTrampoline : nullptr, holder);
  VCT_LOG(2, "%s OK.", name);
  return true;
}

void AVVideoCtrlImpl::SetRemoteVideoPreviewCallback(AVVideoFrameHook hook) {
  SetDevicePreview(kDeviceTypeRemoteVideo, "SetRemoteVideoPreviewCallback", std::move(hook));
}
void AVVideoCtrlImpl::SetRemoteScreenVideoPreviewCallback(AVVideoFrameHook hook) {
  SetDevicePreview(kDeviceTypeRemoteScreen, "SetRemoteScreenVideoPreviewCallback",
                   std::move(hook));
}
void AVVideoCtrlImpl::SetRemoteMediaFileVideoPreviewCallback(AVVideoFrameHook hook) {
  SetDevicePreview(kDeviceTypeRemoteMediaFile, "SetRemoteMediaFileVideoPreviewCallback",
                   std::move(hook));
}
void AVVideoCtrlImpl::SetLocalScreenVideoPreviewCallback(AVVideoFrameHook hook) {
  SetDevicePreview(kDeviceTypeLocalScreen, "SetLocalScreenVideoPreviewCallback", std::move(hook));
}

// ---- beauty ----

bool AVVideoCtrlImpl::InputBeautyParam(float level) {
  VCT_LOG(1, "AVVideoCtrlImpl::InputBeautyParam. param = %f", static_cast<double>(level));
  AVVideoDeviceMgrImpl* mgr = Manager(false);
  if (mgr == nullptr) return true;
  // This is the one case that returns false. A missing manager or an empty camera list returns
  // true, so true does not prove that a level was applied.
  if (current_camera_id_ == -1) {
    VCT_LOG(1, "not open camera");
    return false;
  }
  const std::vector<AVDevice*> cameras = mgr->GetDeviceList(kDeviceTypeCamera);
  if (cameras.empty()) {
    VCT_LOG(1, "%s", kVctNoDevice);
    return true;
  }
  // The level goes to every camera, not just the current one, so a camera chosen later by
  // SwitchCamera has received it too.
  for (AVDevice* device : cameras) {
    if (auto* camera = dynamic_cast<AVCameraDeviceImpl*>(device)) {
      camera->SetBeautyConfigured(true);
      camera->InputBeautyParam(level);
    }
  }
  return true;
}

bool AVVideoCtrlImpl::InputWhiteningParam(float level) {
  VCT_LOG(1, "AVVideoCtrlImpl::InputWhiteningParam. param = %f", static_cast<double>(level));
  AVVideoDeviceMgrImpl* mgr = Manager(false);
  if (mgr == nullptr) return true;
  if (current_camera_id_ == -1) {
    VCT_LOG(1, "not open camera");
    return false;
  }
  if (mgr->GetDeviceList(kDeviceTypeCamera).empty()) {
    VCT_LOG(1, "%s", kVctNoDevice);
    return true;
  }
  // No path hands the level to a device: with cameras present and one opened, the answer is false.
  VCT_LOG(1, "devicetype do not support enable beauty ability");
  return false;
}

// ---- watermarks ----

std::int32_t AVVideoCtrlImpl::AddWaterMark(std::int32_t type, const std::uint8_t* argb,
                                           std::int32_t width, std::int32_t height) {
  if (!IsOnMainThread()) {
    VCT_LOG(1, "AV_ASSERT %s", kVctNotOnMain);
    return kAVErrNotOnMainThread;
  }
  VCT_LOG(1, "AddWaterMark type:%d width:%d height:%d", type, width, height);
  // Frame size for each watermark type, used directly as the index; row 0 only fills the place
  // below type 1. The type has to be range-checked before the table is read.
  static const std::int32_t kFrames[9][2] = {{0, 0},     {320, 240}, {480, 360},
                                             {640, 480}, {640, 368}, {960, 540},
                                             {1280, 720}, {192, 144}, {320, 180}};
  if (type < 1 || type > 8) {
    VCT_LOG(1, "AddWaterMark failed, type is invalid");
    return kAVErrInvalidArgument;
  }
  if (argb == nullptr || width <= 0 || height <= 0) {
    VCT_LOG(1, "AddWaterMark failed, data is invalid");
    return kAVErrInvalidArgument;
  }
  // A mark may take up at most a quarter of the frame's width and a sixth of its height. Type 3 is
  // 640x480, so 160x80 passes, while a width of 162 gives 648 and is refused.
  if (width * 4 > kFrames[type][0] || height * 6 > kFrames[type][1]) {
    VCT_LOG(1, "AddWaterMark failed, width or height too big! width:%d,height:%d", width, height);
    return kAVErrInvalidArgument;
  }
  {
    // The lock covers just the lookup and is dropped during the conversion, so GetWaterMarks
    // needn't wait for it. Adding runs on the main thread alone, so no second add of the same type
    // can slip in before the store below.
    std::lock_guard<std::mutex> g(watermarks_lock_);
    if (watermarks_.count(type) != 0) {
      VCT_LOG(1, "AddWaterMark failed, add same preset mark info");
      return kAVErrHasInTheState;
    }
  }
  // The chroma planes have half the width and height, so even sizes are needed for them to cover
  // the image exactly. A 160x80 mark becomes 12,800 + 2 * 3,200 = 19,200 bytes.
  if ((width & 1) != 0 || (height & 1) != 0) {
    VCT_LOG(1, "AddWaterMark failed, width or height size is not odd == 0 width:%d,height:%d",
            width, height);
    return kAVErrInvalidArgument;
  }
  auto image = std::make_shared<std::vector<std::uint8_t>>();
  WaterMarkInfo info;
  // The pixels are filled in before the record enters the map, so a reader never meets a
  // half-converted image.
  ConvertWaterMark(argb, width, height, image.get(), &info.keyAlpha);
  info.image = std::move(image);
  info.width = width;
  info.height = height;
  info.type = type;
  std::lock_guard<std::mutex> g(watermarks_lock_);
  watermarks_[type] = std::move(info);
  return 0;
}

std::int32_t AVVideoCtrlImpl::GetWaterMarks(std::map<std::int32_t, WaterMarkInfo>* out) {
  if (out == nullptr) return 0;
  // The caller gets its own copy of the map, so it can go through the marks after the lock is
  // released. The pixel data itself is shared by pointer and isn't copied.
  std::lock_guard<std::mutex> g(watermarks_lock_);
  *out = watermarks_;
  return 0;
}

// ---- quality tips ----

namespace {

// Releases a referenced neighbour at scope end.
template <typename T>
struct VctHeld {
  // Starts as null and is filled through its address by a getter, so leaving the scope early
  // releases only what was really obtained.
  T* p = nullptr;
  ~VctHeld() {
    if (p != nullptr) p->Release();
  }
};

std::string VctQosText(const ::VideoQosParam& q, bool sub) {
  const VideoStreamQosParam& b = q.bigStream;
  const VideoStreamQosParam& s = q.smallStream;
  // The main and sub texts differ in spacing and in the VBV rate's equals sign (full width in
  // the main one); both are read by people and log tools as they stand.
  const char* format =
      sub ? "流控下发:\r\n大画面[CodecType=%u, W=%u, H=%u, FPS=%u, BR=%u, GOPType=%u, MinQP=%u, "
            "MaxQP=%u]   \r\n小画面[CodecType=%u, W=%u, H=%u, FPS=%u, BR=%u, GOPType=%u, "
            "MinQP=%u, MaxQP=%u]     \r\n其他[FecType=%u, Mtu(I=%u, SP=%u, P=%u), FEC(I=%u, "
            "SP=%u, P=%u) ,Pkg(I=%u, SP=%u, P=%u), PkgSize(I=%u, SP=%u, P=%u), GOP=%u, "
            "MinQP=%u, MaxQP=%u, EncMode%u, HWAcc=%u, QStar=%u, QClearSwh=%u, QClearGrade=%u, "
            "FMS=%u,uiRcVbvRate=%u, fecOutBand=%u]\r\n"
          : "流控下发: \r\n大画面[CodecType=%u, W=%u, H=%u, FPS=%u, BR=%u, GOPType=%u, MinQP=%u, "
            "MaxQP=%u]\r\n小画面[CodecType=%u, W=%u, H=%u, FPS=%u, BR=%u, GOPType=%u, MinQP=%u, "
            "MaxQP=%u]\r\n其他[FecType=%u, Mtu(I=%u, SP=%u, P=%u), FEC(I=%u, SP=%u, P=%u) "
            ",Pkg(I=%u, SP=%u, P=%u), PkgSize(I=%u, SP=%u, P=%u), GOP=%u, MinQP=%u, MaxQP=%u, "
            "EncMode=%u, HWAcc=%u, QStar=%u, QClearSwh=%u, QClearGrade=%u, "
            "FMS=%u,uiRcVbvRate＝%u, fecOutBand=%u]\r\n";
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // Both formats take the same arguments in the same order, so a field added or moved has to
  // change in both texts and in this list. The format isn't a literal here, so the compiler can't
  // catch a mismatch.
  return FormatString(
      format, static_cast<unsigned>(b.codecType), b.width, b.height, b.frameRate, b.bitRate,
      b.gopType, b.minQP, b.maxQP, static_cast<unsigned>(s.codecType), s.width, s.height,
      s.frameRate, s.bitRate, s.gopType, s.minQP, s.maxQP, q.uiFecType, q.uiIMtu, q.uiSPMtu,
      q.uiPMtu, q.uiIFecPrecent, q.uiSPFecPercent, q.uiPFecPercent, q.uiIFecMinPkg,
      q.uiSPFecMinPkg, q.uiPFecMinPkg, q.uiIMinPkgSize, q.uiSPMinPkgSize, q.uiPMinPkgSize,
      q.uiGop, q.uiMinQP, q.uiMaxQP, q.uiEncMode, q.uiUseHWAccelerate, q.uiUseQstar,
      q.nQclearSwitch, q.nQclearGrade, q.uiFms, q.uiRcVbvRate, q.uiFecOutBand);
#pragma GCC diagnostic pop
}

std::string VctLossLine(const ::VideoDecStat& d) {
  return FormatString(
      "其他[LossRate=%0.2f%%, JitRate=%u, BR_RECV=%u, Pkt=%u, Delay=%u, Qua(%u,%u), FreeCnt=%u, "
      "QuaValid=%u]\r\n",
      static_cast<double>(d.loss_r) / 100.0, d.jitter_r, d.br_r, d.pkt_r, d.delay,
      d.avg_quality0, d.avg_quality1, d.free_count, static_cast<unsigned>(d.qualityValid));
}

}  // namespace

std::string AVVideoCtrlImpl::GetQualityTips() {
  if (!IsOnMainThread()) {
    VCT_LOG(1, "AV_ASSERT %s", kVctNotOnMain);
    return std::string();
  }
  auto ctx = GetAVDeviceContext();
  if (ctx == nullptr || !ctx->IsInRoom()) {
    VCT_LOG(1, "AV_ASSERT %s", kVctNoRoom);
    return std::string();
  }
  VctHeld<AVDeviceVideoLogic> logic;
  VctHeld<AVObject> roomLogic;
  VctHeld<AVDeviceRoom> room;
  // The getters run in order and stop at the first failure; the holders then release the ones
  // already obtained, whichever return is taken.
  if (!ctx->GetVideoLogic(&logic.p) || logic.p == nullptr || !ctx->GetRoomLogic(&roomLogic.p) ||
      roomLogic.p == nullptr || !ctx->AcquireRoom(&room.p) || room.p == nullptr) {
    VCT_LOG(1, "ERROR. AV_ERR_ROOM_NOT_EXIST. logic == NULL.");
    return std::string();
  }

  std::string mainSend;
  // Stays 0 if the own endpoint isn't found. It is used again further down to tell whether the sub
  // stream is being sent or received.
  std::uint64_t selfTinyId = 0;
  if (AVEndpoint* self = room.p->GetEndpointById(ctx->GetIdentifier())) {
    selfTinyId = self->GetTinyId();
    if (self->HasCameraVideo()) {
      ::VideoEncStat enc;
      std::uint32_t width = 0, height = 0;
      logic.p->GetEncodeStat(&enc, &width, &height);
      int capWidth = 0, capHeight = 0, frames = 0;
      if (AVCaptureCtrl* capture = AVCaptureCtrl::GetCurrent())
        capture->GetLastCaptureReport(&capWidth, &capHeight, &frames);
      // The encoder's input size is preferred, and the last capture report steps in only when both
      // values are 0. The frame rate comes from the capture report in either case, and stays 0
      // when there is no capture object.
      if (width == 0 && height == 0) {
        width = static_cast<std::uint32_t>(capWidth);
        height = static_cast<std::uint32_t>(capHeight);
      }
      ::VideoQosParam qos;
      logic.p->GetQosParam(false, &qos);
      // FormatString's limit of 1,023 bytes applies to each piece, not to the joined text, so a
      // long section has to stay split into several calls.
      mainSend = "---------->主路视频发送:\r\n" +
                 FormatString("采集: W=%4u, H=%4u, FPS=%2u\r\n", width, height,
                              static_cast<unsigned>(frames)) +
                 VctQosText(qos, false) +
                 FormatString(
                     "\r\n编码: \r\n大画面[CodecType=%1u, W=%4u, H=%4u, FPS=%2u, BR=%4u, HW=%4d, "
                     "AG=%u]    \r\n小画面[CodecType=%1u, W=%4u, H=%4u, FPS=%2u, BR=%4u, HW=%4d]  "
                     "  \r\n其他[LossRate=%5u, FEC(I=%3u, SP=%3u), Pkt=%4u,Qua(V=%u,%u, M=%u, "
                     "A=%u), STnSB(%u, %u, %u)]\r\n",
                     enc.big.codecType, enc.big.width, enc.big.height, enc.big.frameRate,
                     enc.big.bitRate, static_cast<int>(enc.big.hwFlag), enc.agValue,
                     enc.small.codecType, enc.small.width, enc.small.height, enc.small.frameRate,
                     enc.small.bitRate, static_cast<int>(enc.small.hwFlag), enc.enc_loss,
                     enc.ifec, enc.spfec, enc.packetsSent, enc.videoQuality[0],
                     enc.videoQuality[1], enc.mediaQuality, enc.audioQuality, enc.gain_loss,
                     enc.dec_loss, enc.small_break);
    }
  }

  std::vector<std::string> cameraIds;
  std::string screenId, mediaId;
  room.p->GetRequestedViews(&cameraIds, &screenId, &mediaId);
  std::string mainRecv;
  for (const std::string& id : cameraIds) {
    AVEndpoint* member = room.p->GetEndpointById(id);
    // A requested member may have left or turned its camera off, so it is skipped instead of being
    // reported with zeros.
    if (member == nullptr || !member->HasCameraVideo()) continue;
    ::VideoDecStat dec;
    logic.p->GetDecodeStat(member->GetTinyId(), &dec);
    // The heading is added with the first member that is reported, so a list in which all are
    // skipped leaves the section empty.
    if (mainRecv.empty()) mainRecv = "---------->主路视频接收:\r\n";
    mainRecv += FormatString("---->成员=%s    ", id.c_str()) +
                FormatString("解码: 画面[CodecType=%u, W=%u, H=%u, FPS=%u, BR=%u Hw=%d "
                             "Delay=%d]    ",
                             dec.dec_t, dec.dec_width, dec.dec_height, dec.dec_fps,
                             dec.br_dec, static_cast<int>(dec.hwDecoding),
                             static_cast<int>(dec.decodeDelay)) +
                VctLossLine(dec);
  }

  std::string subSend, subRecv;
  // Looks for an endpoint with video source type 2 and turns to type 3 only if there is none, so
  // one sub stream at most is reported. If it is the own endpoint, the sending section is filled.
  // Otherwise the receiving section is filled only when its id matches the requested view: the
  // screen id for type 2, the media id for type 3.
  AVEndpoint* sub = room.p->GetEndpointByVideoSrcType(2);
  std::int32_t subKind = 2;
  if (sub == nullptr) {
    sub = room.p->GetEndpointByVideoSrcType(3);
    subKind = 3;
  }
  if (sub != nullptr && sub->GetTinyId() == selfTinyId) {
    ::VideoEncStat enc;
    std::uint32_t width = 0, height = 0;
    logic.p->GetSubEncodeStat(selfTinyId, &enc, &width, &height);
    ::VideoQosParam qos;
    logic.p->GetQosParam(true, &qos);
    subSend = "---------->辅路视频发送:\r\n" +
              FormatString("采集: W=%u, H=%u, FPS=%u\r\n", width, height, enc.cap_fps) +
              VctQosText(qos, true) +
              FormatString(
                  "编码: 大画面[CodecType=%u, W=%u, H=%u, FPS=%u, BR=%u, HW=%d]    小画面"
                  "[CodecType=%u, W=%u, H=%u, FPS=%u, BR=%u HW=%d]    其他[LossRate=%u, FEC(I=%u, "
                  "SP=%u), Pkt=%u,Qua(V=%u,%u, M=%u, A=%u), STnSB(%u, %u, %u)]\r\n",
                  enc.big.codecType, enc.big.width, enc.big.height, enc.big.frameRate,
                  enc.big.bitRate, static_cast<int>(enc.big.hwFlag), enc.small.codecType,
                  enc.small.width, enc.small.height, enc.small.frameRate, enc.small.bitRate,
                  static_cast<int>(enc.small.hwFlag), enc.enc_loss, enc.ifec, enc.spfec,
                  enc.packetsSent, enc.videoQuality[0], enc.videoQuality[1], enc.mediaQuality,
                  enc.audioQuality, enc.gain_loss, enc.dec_loss, enc.small_break);
  } else if (sub != nullptr && sub->GetId() == (subKind == 2 ? screenId : mediaId)) {
    ::VideoDecStat dec;
    logic.p->GetSubDecodeStat(sub->GetTinyId(), &dec);
    subRecv = "---------->辅路视频接收:\r\n" + FormatString("成员=%s    ", sub->GetId().c_str()) +
              FormatString("解码: 画面[CodecType=%u, W=%u, H=%u, FPS=%u, BR=%u HW=%d]    ",
                           dec.dec_t, dec.dec_width, dec.dec_height, dec.dec_fps,
                           dec.br_dec, static_cast<int>(dec.hwDecoding)) +
              VctLossLine(dec);
  }

  std::string sections = mainSend + mainRecv + subSend + subRecv;
  // The outer heading is added only when there is something below it, so an empty string tells the
  // caller that no video is being sent or received.
  if (sections.empty()) return std::string();
  return "视频部分:\r\n" + sections;
}

}  // namespace morvane::av

#undef VCT_LOG
