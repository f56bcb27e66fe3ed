/*
 * Takes frames the application supplies, checks them, sends them towards the encoder and, when
 * rendering is on, shows a copy on the main thread. The preview helpers share one record per
 * source, whose `is_occupied` flag is claimed when the bytes are copied and cleared after
 * delivery, so a slow main loop costs preview frames and not encoder frames. The two send
 * functions are the last step before the room and drop frames while the state they check is not 2.
 * The media-file source here only stores its path.
 */
#include "av/client/AVLocalVideoSources.h"

#include <cstring>

#include "MediaEngine/include/LogWriter.h"
#include "av/client/AVDevicePorts.h"
#include "av/client/AVVideoDeviceMgrImpl.h"
#include "avbase/common/MainThreadTask.h"
#include "platform/Clock.h"

#define LVS_LOG(level, ...) AVLOG((level), "ZERIZA", __VA_ARGS__)

namespace morvane::av {

namespace {

// The external capture's process-wide 10-second frame count (any filling thread).
AVTenSecondCounter gLvsFrames;

// The formats `OnCaptureFrame` lets through; another number is refused before the frame is
// touched.
bool LvsFormatAccepted(std::int32_t format) {
  switch (format) {
    case 0:
    case 1:
    case 3:
    case 7:
    case 8:
    case 9:
      return true;
    default:
      return false;
  }
}

bool LvsSizeAccepted(std::uint64_t w, std::uint64_t h) {
  // Cross-multiplying tests 4:3, 3:4, 16:9 and 9:16 without rounding: 640 x 480 gives 1920 on both
  // sides, 1280 x 720 gives 11520. The 64-bit parameters keep products of 32-bit sizes from
  // wrapping.
  if (w * 3 == h * 4 || w * 4 == h * 3 || w * 9 == h * 16 || w * 16 == h * 9) return true;
  // Sizes that miss those ratios but are still taken, such as 640 x 368, where 640 * 9 = 5760 and
  // 368 * 16 = 5888.
  static const std::uint32_t kExact[][2] = {{640, 368}, {368, 640}, {176, 144},
                                            {144, 176}, {864, 480}, {480, 864}};
  for (const auto& size : kExact) {
    if (w == size[0] && h == size[1]) return true;
  }
  return false;
}

}  // namespace

bool AVTenSecondCounter::Count(std::int64_t nowMs, std::int32_t* count) {
  std::int64_t start = tick_.load();
  // Zero means no window has begun. If two threads race to begin it, the loser's failed exchange
  // loads the winner's time into `start`, so both measure from the same moment.
  if (start == 0 && tick_.compare_exchange_strong(start, nowMs)) start = nowMs;
  *count = count_.fetch_add(1) + 1;
  // Several threads may see the window expire, but the exchange succeeds for only one, which
  // reports and resets. With a window begun at 5000, a frame at 14999 returns false and one at
  // 15000 reports, itself included in `*count`.
  if (nowMs - start < 10000 || !tick_.compare_exchange_strong(start, nowMs)) return false;
  count_.store(0);
  return true;
}

bool TakePreviewCopy(tagFrameBufInfo* info, const VideoFrame& frame, VideoFrame* copy,
                     bool checkDeleted) {
  // Tested before the record is claimed, so this refusal leaves `is_occupied` untouched.
  if (checkDeleted && info->is_deleted.load()) {
    LVS_LOG(1, "frame_buf_info_.is_deleted is %d.", 1);
    return false;
  }
  // Test and claim are one atomic step, so two threads cannot both win the buffer. After a true
  // return the claim is the caller's, to be cleared once the copy has been shown.
  if (info->is_occupied.exchange(true)) {
    LVS_LOG(1, "frame_buf_info_.is_occupied is %d.", 1);
    return false;
  }
  *copy = frame;
  if (info->data.size() != frame.data_size) {
    info->data.assign(frame.data_size, 0);
    info->size = static_cast<int>(frame.data_size);
  }
  if (frame.data_size != 0) std::memcpy(info->data.data(), frame.data, frame.data_size);
  // The assignment above copied the source's pointer; this redirects it to the record's own bytes,
  // which stay valid after the source reuses its buffer.
  copy->data = info->data.data();
  return true;
}

void DeliverPreviewCopyOnMain(AVMultiThreadObjectBase* bound, CAsynCall* calls,
                              tagFrameBufInfo* info, const VideoFrame& copy,
                              std::function<void(VideoFrame*)> deliver) {
  AVMainThreadTaskSchedule* schedule = nullptr;
  if (!AVMainThreadTaskSchedule::GetInstance(&schedule)) return;
  // `info` is captured as a bare pointer and must outlive the closure, which is why the call is
  // posted for the object that owns the record.
  auto show = [info, copy, deliver = std::move(deliver)] {
    // The captured copy is const inside the closure, while `deliver` takes a pointer it may write
    // through.
    VideoFrame shown = copy;
    deliver(&shown);
    info->is_occupied.store(false);
  };
  // Already on the main thread, the preview is shown before this function returns. The schedule's
  // reference is released on this path as well as on the posting one.
  if (schedule->IsOnThread()) {
    schedule->Release();
    show();
    return;
  }
  // `is_occupied` keeps the copy's bytes as they are until the closure ran.
  schedule->PostTask(bound, calls->MakeAsynCall("DoRender", std::move(show)));
  schedule->Release();
}

void SendFrameToEnc(VideoFrame* frame, void* customData) {
  auto ctx = GetAVDeviceContext();
  // A missing context reads as state 0 and is dropped below, so `ctx` is known to be non-null when
  // the room is acquired.
  const std::int32_t state = ctx != nullptr ? ctx->GetRoomState() : 0;
  if (state != 2) {
    // Thins the log while frames keep coming: a time stamp of 120050 leaves 50 and is logged,
    // 120150 leaves 150 and is not.
    if (frame->timestamp % 10000 <= 99) {
      LVS_LOG(1, "context->GetRoomState() is %d != AVRoomMulti::STATE_ENTER_OK.", state);
    }
    return;
  }
  AVDeviceRoom* room = nullptr;
  if (!ctx->AcquireRoom(&room) || room == nullptr) {
    LVS_LOG(1, "ERROR. AV_ERR_ROOM_NOT_EXIST. room == NULL.");
    return;
  }
  room->SendFrameToEnc(frame);
  room->Release();
}

void SendSubFrameToEnc(VideoFrame* frame, void* customData) {
  auto ctx = GetAVDeviceContext();
  // Looks at the context's state, not the room's as `SendFrameToEnc` does, and drops the frame
  // without a log line.
  if (ctx == nullptr || ctx->GetContextState() != 2) return;
  AVDeviceRoom* room = nullptr;
  if (!ctx->AcquireRoom(&room) || room == nullptr) return;
  room->SendFrameToEnc(frame);
  room->Release();
}

// ---- external capture ----

AVExternalCaptureImpl* AVExternalCaptureImpl::Create(const AVDevice::Info& info) {
  return new AVExternalCaptureImpl(info);
}

AVExternalCaptureImpl::AVExternalCaptureImpl(const AVDevice::Info& info)
    : AVVideoDeviceImpl<AVExternalCapture, true, false>(kDeviceTypeExternalCapture, info) {}

AVExternalCaptureImpl::~AVExternalCaptureImpl() {
  should_render_.store(false);
  frame_buf_info_.data.clear();
  frame_buf_info_.size = 0;
}

std::int32_t AVExternalCaptureImpl::Enable(bool isSelect) {
  LVS_LOG(2, "Enable. is_select = %d.", isSelect ? 1 : 0);
  auto ctx = GetAVDeviceContext();
  AVDeviceRoom* room = nullptr;
  if (ctx == nullptr || !ctx->AcquireRoom(&room) || room == nullptr) {
    LVS_LOG(1, "ERROR. AV_ERR_ROOM_NOT_EXIST. room == NULL.");
    return kAVErrRoomNotExist;
  }
  room->ChangeAVState(isSelect ? 3 : 1);
  room->Release();
  AVDeviceVideoLogic* logic = nullptr;
  if (!ctx->GetVideoLogic(&logic) || logic == nullptr) {
    LVS_LOG(1, "ERROR. AV_ERR_ROOM_NOT_EXIST. room == NULL.");
    return kAVErrRoomNotExist;
  }
  // Set on selection only; deselecting leaves the source kind as it was.
  if (isSelect) logic->SetCaptureSourceKind(5);
  logic->Release();
  PostDeviceOperation(this, this, isSelect ? kDeviceOperOpen : kDeviceOperClose, GetId(), 0);
  LVS_LOG(2, "Enableing...");
  return 0;
}

void AVExternalCaptureImpl::EnableRender(bool shouldRender) {
  LVS_LOG(2, "should_render = %d.", shouldRender ? 1 : 0);
  should_render_.store(shouldRender);
}

std::int32_t AVExternalCaptureImpl::OnCaptureFrame(VideoFrame& frame) {
  if (!IsSelected()) {
    LVS_LOG(1, "ERROR. !IsSelected().");
    return kAVErrFail;
  }
  if (!LvsFormatAccepted(frame.desc.color_format)) {
    LVS_LOG(1, "ERROR. AV_ERR_INVALID_ARGUMENT.");
    return kAVErrInvalidArgument;
  }
  // The encoder reads width × height × 3 / 2 bytes: a shorter buffer (or a size beyond 32
  // bits) is refused before anything is rewritten.
  const std::uint64_t needed =
      static_cast<std::uint64_t>(frame.desc.width) * frame.desc.height * 3 / 2;
  if (frame.data == nullptr || needed > frame.data_size || needed > UINT32_MAX) {
    LVS_LOG(1, "ERROR. AV_ERR_INVALID_ARGUMENT. data_size = %u, needed = %llu.", frame.data_size,
            static_cast<unsigned long long>(needed));
    return kAVErrInvalidArgument;
  }
  frame.desc.flag = true;
  // Trims a longer buffer to the picture itself: 640 x 480 needs 460800 bytes, so a `data_size` of
  // 500000 becomes 460800.
  frame.data_size = static_cast<std::uint32_t>(needed);
  frame.timestamp = static_cast<std::uint64_t>(platform::Clock::process().nowMs());
  // This check comes after the rewrites, so a frame refused for its size goes back to the caller
  // with flag, data size and time stamp already changed.
  if (!LvsSizeAccepted(frame.desc.width, frame.desc.height)) {
    LVS_LOG(1,
            "ERROR. AV_ERR_INVALID_ARGUMENT. frame width or frame height not support, width = "
            "%d, height = %d.",
            static_cast<int>(frame.desc.width), static_cast<int>(frame.desc.height));
    return kAVErrInvalidArgument;
  }

  std::int32_t count = 0;
  if (gLvsFrames.Count(platform::Clock::process().nowMs(), &count)) {
    LVS_LOG(2, "AVEXtennalRENDER in 10 secs. camera. frame_count = %d., width:%d height:%d",
            count, static_cast<int>(frame.desc.width), static_cast<int>(frame.desc.height));
    // The report covers the window just closed, but its width and height are those of the frame
    // that closed it.
    if (AVCaptureCtrl* capture = AVCaptureCtrl::GetCurrent()) {
      capture->SetLastCaptureReport(static_cast<int>(frame.desc.width),
                                    static_cast<int>(frame.desc.height), count);
    }
  }

  // Sent before the preview is considered, so a busy preview never holds a frame back from the
  // encoder.
  if (AVVideoFrameCallback send = GetSendFrameToEncCallback())
    send(&frame, GetSendFrameToEncCustomData());

  if (!should_render_.load()) {
    // Not shown; a copy still on its way answers as it does for any frame.
    if (frame_buf_info_.is_occupied.load()) {
      LVS_LOG(1, "frame_buf_info_.is_occupied is %d.", 1);
      return kAVErrFail;
    }
    return 0;
  }
  VideoFrame copy;
  if (!TakePreviewCopy(&frame_buf_info_, frame, &copy, false)) return kAVErrFail;
  // The main loop may get to the preview after this call has returned, so it is given the copy and
  // not the application's buffer.
  DeliverPreviewCopyOnMain(this, this, &frame_buf_info_, copy,
                           [this](VideoFrame* shown) { DeliverPreview(shown); });
  return 0;
}

// ---- local media file ----

AVLocalMediaFileVideoDeviceImpl* AVLocalMediaFileVideoDeviceImpl::Create(
    const AVDevice::Info& info) {
  return new AVLocalMediaFileVideoDeviceImpl(info);
}

AVLocalMediaFileVideoDeviceImpl::AVLocalMediaFileVideoDeviceImpl(const AVDevice::Info& info)
    : AVVideoDeviceImpl<AVLocalMediaFileVideoDevice, true, true>(kDeviceTypeLocalMediaFile,
                                                                  info) {
  index = 1;
}

AVLocalMediaFileVideoDeviceImpl::~AVLocalMediaFileVideoDeviceImpl() = default;

std::int32_t AVLocalMediaFileVideoDeviceImpl::Enable(bool) { return kAVErrNotImplemented; }

void AVLocalMediaFileVideoDeviceImpl::SetMediaFile(const std::string& path) {
  // Only stores the path; it is neither opened nor checked.
  path_ = path;
  LVS_LOG(2, "Set media file path = %s.", path.c_str());
}

}  // namespace morvane::av

#undef LVS_LOG
