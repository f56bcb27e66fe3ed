/*
 * Drives the engine's camera, screen sharing and external capture, and hands the engine's video
 * frames to the application's delegates. Calls go out through native(); asynchronous answers
 * return through adapters carrying a request number, which finds the caller's block in m_blocks.
 * Engine frames arrive through hooks set along with a delegate and are shown as short-lived
 * records, while frames supplied by the application are converted within their own buffer before
 * they go to the engine. State belongs to the main thread, except m_captureDelegate, which
 * m_captureHookMu guards. Teardown ends the control once and answers callers still waiting.
 */
#include "av/client/SorelVideoCtrl.h"

#include <libyuv.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "MediaEngine/VideoCtrl/ColorConvert.h"
#include "av/client/Proxy/AVContextProxy.h"
#include "av/client/Proxy/AVDeviceMgr.h"
#include "av/client/Proxy/AVVideoCtrlProxy.h"
#include "av/client/SorelContext.h"
#include "av/client/SorelLog.h"
#include "avbase/common/MainThreadTask.h"
#include "platform/Clock.h"
#include "platform/MainScreen.h"
#include "platform/NotificationCenter.h"

namespace morvane::av {

namespace {

constexpr char kVideoFile[] = "hal/iOS/OCClient/implememt/SorelVideoCtrlImpl";
constexpr char kRenderViewInit[] = "SorelLocalRenderViewInit";
constexpr char kCameraNotification[] = "SorelCameraNotification";
// Returned when the engine's control cannot be reached, and also handed to blocks still waiting
// when the control is torn down.
constexpr std::int32_t kNoNative = 1201;

}  // namespace

// The record shares the frame's pixels by pointer, so writing through record.data changes the
// engine's picture. The description is a fresh copy: edits to it reach the engine only where
// OnLocalProcess writes them back. The frame must not be null.
SorelVideoFrame SorelVideoFrameRecordOf(VideoFrame* frame) {
  SorelVideoFrame record;
  record.data = frame->data;
  record.dataSize = frame->data_size;
  record.identifier = frame->identifier;
  record.timeStamp = frame->timestamp;
  record.frameDesc = std::make_shared<SorelFrameDesc>();
  record.frameDesc->width = frame->desc.width;
  record.frameDesc->height = frame->desc.height;
  record.frameDesc->color_format = frame->desc.color_format;
  record.frameDesc->srcType = frame->desc.src_type;
  record.frameDesc->rotate = frame->desc.rotate;
  return record;
}

namespace {

// At most once a second and ten times per process, per kind.
struct RenderLogLimit {
  // Negative means nothing was logged yet, which lets the first call through whatever the clock
  // reads.
  std::int64_t lastMs = -1;
  int count = 0;
  bool Allow() {
    std::int64_t now = platform::Clock::process().nowMs();
    // Once ten lines are out this stays false for the rest of the process. Before that, calls at
    // 0, 400 and 1000 ms are answered yes, no and yes; a refused call does not restart the second.
    if (count >= 10) return false;
    if (lastMs >= 0 && now - lastMs < 1000) return false;
    lastMs = now;
    ++count;
    return true;
  }
};
// Separate limits, so that a busy stream of one kind cannot use up the lines of another. They have
// no lock because their users are main-thread handlers.
RenderLogLimit gScreenRenderLog;
RenderLogLimit gMediaRenderLog;
RenderLogLimit gLocalScreenRenderLog;

// Hands the record of `frame` to `held`'s `show`, through a copy of the pointer so that a
// delegate replaced from inside the call lives until it returns.
template <class D>
void ShowFrame(const std::shared_ptr<D>& held, void (D::*show)(SorelVideoFrame*),
               VideoFrame* frame) {
  // The record lives on this stack frame, so a delegate must not keep the pointer after its method
  // returns. The callers have already checked that the delegate is not null.
  SorelVideoFrame record = SorelVideoFrameRecordOf(frame);
  std::shared_ptr<D> delegate = held;
  ((*delegate).*show)(&record);
}

void LogRender(RenderLogLimit& limit, const char* prefix, VideoFrame* frame) {
  if (!limit.Allow()) return;
  SOREL_ENGINE_LOG(kVideoFile, "%s--onRenderInfoNotify uin:%s mVideoSrcType:%d width:%d height:%d",
                   prefix, frame->identifier.c_str(), frame->desc.src_type,
                   static_cast<int>(frame->desc.width), static_cast<int>(frame->desc.height));
}

// Bytes a frame of this format needs in the application's buffer (source and I420 result); 0
// for formats that are not converted and not checked.
std::uint64_t NeededBytes(std::int64_t format, std::uint64_t w, std::uint64_t h,
                          std::uint64_t stride) {
  // The parameters are 64 bits wide so that sizes beyond 32 bits are not cut: 65536 by 65536 needs
  // 6442450944 bytes here, while in 32 bits the product would wrap to zero.
  std::uint64_t i420 = w * h * 3 / 2;
  switch (format) {
    case 0:
    case 1:
    case 3:
      return i420;
    case 7:
      // The larger of source and result counts, because both use the same buffer. For 640 by 480
      // that is 614400 bytes of source against 460800 of I420.
      return std::max(w * h * 2, i420);
    case 8:
      return std::max(w * h * 3, i420);
    case 9:
      // This format is measured by its stride, padding included. A short stride could make the
      // source smaller than the I420 result, and then the I420 size decides.
      return std::max(static_cast<std::uint64_t>(stride) * h, i420);
    case 10:
      return std::max(w * h * 4, i420);
    default:
      return 0;
  }
}

// libyuv's I420 planes of a w × h frame in one buffer (chroma rounded up).
struct I420Temp {
  // The declaration order matters: members are initialised in this order, and size is computed
  // from the four numbers before buf is allocated with it.
  int w, h, uvw, uvh;
  std::size_t size;
  std::unique_ptr<std::uint8_t[]> buf;  // not zeroed: every byte is written by the conversion
  I420Temp(int width, int height)
      : w(width),
        h(height),
        uvw((width + 1) / 2),
        uvh((height + 1) / 2),
        size(static_cast<std::size_t>(w) * h + 2 * static_cast<std::size_t>(uvw) * uvh),
        buf(new std::uint8_t[size]) {}
  std::uint8_t* y() { return buf.get(); }
  // The planes follow each other without padding. A 5 by 3 frame has 3 by 2 chroma, so Y takes
  // bytes 0 to 14, U starts at 15, V at 21, and the size is 27.
  std::uint8_t* u() { return buf.get() + static_cast<std::size_t>(w) * h; }
  std::uint8_t* v() { return u() + static_cast<std::size_t>(uvw) * uvh; }
  // Copies w × h × 3 / 2 bytes back (the caller checked the room).
  void CopyBack(std::uint8_t* dst) const {
    std::size_t n = static_cast<std::size_t>(w) * h * 3 / 2;
    std::memcpy(dst, buf.get(), std::min(n, size));
  }
};

// Rows per conversion call when a picture turns into I420 in its own buffer (even).
constexpr int kInPlaceBand = 16;

// A packed picture (h rows of `stride` bytes from `buf`, w pixels each) turned into I420 in the
// same buffer: Y (w × h), then U and V (uvw × uvh each, chroma rounded up), as `convert` (a
// libyuv packed → I420 call) writes them, a band of rows per call. Each row's output lies no
// further into the buffer than the row's own source, so a band's planes go straight to their
// place once every source byte under them has been read; the others (the first band's luma, the
// chroma of roughly the first third of the picture) go through a temporary and are moved into
// place when their source is spent. The result equals one call over the whole picture.
template <typename Convert>
void PackedToI420InPlace(std::uint8_t* buf, int w, int h, std::size_t stride, Convert convert) {
  // Needs a stride of at least w and a buffer that holds both the packed rows and the finished
  // planes. For an example followed below, take 640 by 480 at 4 bytes a pixel: the stride is 2560,
  // U starts at 307200 and V at 384000.
  const int uvw = (w + 1) / 2;
  const int uvh = (h + 1) / 2;
  const std::size_t ySize = static_cast<std::size_t>(w) * h;
  const std::size_t uvSize = static_cast<std::size_t>(uvw) * uvh;
  std::uint8_t* const outU = buf + ySize;
  std::uint8_t* const outV = outU + uvSize;
  // The band's source starts at r0 × stride; everything before it has been read.
  auto lumaDirect = [&](int r0, int r1) { return static_cast<std::size_t>(r1) * w <= r0 * stride; };
  // Chroma bytes per plane produced once rows up to r1 are converted, with an odd last row
  // counting as a full chroma row.
  auto chromaEnd = [&](int r1) { return static_cast<std::size_t>((r1 + 1) / 2) * uvw; };
  // Tests the end of V, the last plane; U ends earlier, so it fits whenever V does. In the example
  // the band at row 160 would end at 412160, past the 409600 bytes already read, and must wait;
  // the band at row 176 ends at 414720, below 450560, and can be written directly.
  auto chromaDirect = [&](int r0, int r1) { return ySize + uvSize + chromaEnd(r1) <= r0 * stride; };
  // What goes through the temporary: the luma of the bands that cannot write in place, and the
  // chroma rows of the leading bands that cannot (U, then V, each `held` bytes).
  std::size_t held = 0;
  bool lumaHeld = false;
  for (int r0 = 0; r0 < h; r0 += kInPlaceBand) {
    const int r1 = std::min(h, r0 + kInPlaceBand);
    // Bands come in rising order, so the last one that cannot write in place sets the amount, and
    // the temporary planes cover the chroma from row 0 up to there. The example ends with 28160
    // bytes a plane.
    if (!chromaDirect(r0, r1)) held = chromaEnd(r1);
    lumaHeld = lumaHeld || !lumaDirect(r0, r1);
  }
  // One band is enough, since tempY is emptied into the picture before the next band is converted.
  // The example's temporary takes 10240 plus twice 28160 bytes, 66560 in all, against 460800 for a
  // complete second picture.
  const std::size_t lumaBand = lumaHeld ? static_cast<std::size_t>(w) * kInPlaceBand : 0;
  std::unique_ptr<std::uint8_t[]> temp(new std::uint8_t[lumaBand + 2 * held]);
  std::uint8_t* const tempY = temp.get();
  std::uint8_t* const tempU = tempY + lumaBand;
  std::uint8_t* const tempV = tempU + held;
  for (int r0 = 0; r0 < h; r0 += kInPlaceBand) {
    const int r1 = std::min(h, r0 + kInPlaceBand);
    // The first chroma row of the band. r0 is a multiple of the even band height, so the halving
    // is exact and no chroma row is shared by two bands.
    const std::size_t c0 = static_cast<std::size_t>(r0 / 2) * uvw;
    const bool yDirect = lumaDirect(r0, r1);
    const bool uvDirect = chromaDirect(r0, r1);
    // Held luma starts at the beginning of tempY, whereas held chroma keeps its offset c0, because
    // the temporary chroma collects several bands and is moved as one piece at the end.
    std::uint8_t* y = yDirect ? buf + static_cast<std::size_t>(r0) * w : tempY;
    std::uint8_t* u = (uvDirect ? outU : tempU) + c0;
    std::uint8_t* v = (uvDirect ? outV : tempV) + c0;
    // Both direct tests were made against the start of this band's source, so the converter does
    // not write over rows it still has to read. Only the last band can have fewer than 16 rows or
    // an odd number of them.
    convert(buf + r0 * stride, static_cast<int>(stride), y, w, u, uvw, v, uvw, w, r1 - r0);
    // The band's luma place lies before the end of its source, which is now read.
    if (!yDirect)
      std::memcpy(buf + static_cast<std::size_t>(r0) * w, tempY,
                  static_cast<std::size_t>(r1 - r0) * w);
  }
  // Possible only after the loop: until then these places may still hold packed rows that have not
  // been read. Bands written directly lie behind the held bytes and are not touched.
  std::memcpy(outU, tempU, held);
  std::memcpy(outV, tempV, held);
}

// Interleaved chroma after a w × h luma plane (NV12: U, V; NV21: V, U; w and h even) turned into
// a U plane then a V plane in place, a band of chroma rows per call. From the second band on, a
// U row lies before its source and is written in place; every V row lies past the source of
// its own row, so the V plane goes through a temporary, as does the first band's U.
void SplitChromaInPlace(std::uint8_t* buf, int w, int h, bool vFirst) {
  // One interleaved row is w bytes, cw pairs, and yields cw bytes for each plane. At 640 by 480 a
  // plane is 320 by 240, 76800 bytes, and the temporary takes 5120 bytes for a band of U plus one
  // whole plane for V.
  const int cw = w / 2;
  const int ch = h / 2;
  const std::size_t plane = static_cast<std::size_t>(cw) * ch;
  std::uint8_t* const chroma = buf + static_cast<std::size_t>(w) * h;
  const std::size_t uBand = static_cast<std::size_t>(cw) * kInPlaceBand;
  std::unique_ptr<std::uint8_t[]> temp(new std::uint8_t[uBand + plane]);
  std::uint8_t* const tempU = temp.get();
  std::uint8_t* const tempV = tempU + uBand;
  for (int r0 = 0; r0 < ch; r0 += kInPlaceBand) {
    const int r1 = std::min(ch, r0 + kInPlaceBand);
    // As w is twice cw, this asks whether r1 is at most twice r0. The band 0 to 16 fails, 16 to 32
    // just passes, and later bands pass with room to spare.
    const bool uDirect = static_cast<std::size_t>(r1) * cw <= static_cast<std::size_t>(r0) * w;
    std::uint8_t* u = uDirect ? chroma + static_cast<std::size_t>(r0) * cw : tempU;
    std::uint8_t* v = tempV + static_cast<std::size_t>(r0) * cw;
    // The first output receives the first byte of each pair, so swapping the two outputs is all
    // that separates the two chroma orders.
    libyuv::SplitUVPlane(chroma + static_cast<std::size_t>(r0) * w, w, vFirst ? v : u, cw,
                         vFirst ? u : v, cw, cw, r1 - r0);
    if (!uDirect)
      std::memcpy(chroma + static_cast<std::size_t>(r0) * cw, tempU,
                  static_cast<std::size_t>(r1 - r0) * cw);
  }
  // The V plane's place is the second half of the interleaved data, so it can be filled only when
  // the last band has been split.
  std::memcpy(chroma + plane, tempV, plane);
}

// The splitting code halves both sides and so needs them even. A width or height beyond the int
// range arrives here as a negative number and is refused by the first tests. The area is computed
// in 64 bits before it is compared with 2 to the 28th.
bool EvenPicture(int w, int h) {
  return w > 0 && h > 0 && (w & 1) == 0 && (h & 1) == 0 &&
         static_cast<std::int64_t>(w) * h <= (std::int64_t{1} << 28);
}

}  // namespace

// Overwrites frame->data with the converted picture and returns 0, or returns 1 for a refused
// frame. Formats without a case below pass through unchanged with 0. The description keeps its
// source color_format, so converting the same frame twice would read the finished planes as packed
// pixels; the caller tells the engine the new format itself.
std::int32_t SorelConvertToI420InPlace(SorelVideoFrame* frame) {
  if (frame == nullptr || !frame->frameDesc) return 1;
  const SorelFrameDesc& desc = *frame->frameDesc;
  const std::uint32_t width = desc.width;
  const std::uint32_t height = desc.height;
  const std::uint32_t stride = frame->stride;
  // A frame with no pixels has nothing to convert or show; the converters would be handed empty
  // (null) buffers.
  if (width == 0 || height == 0) {
    SorelConsoleLog("fillExternalCaptureFrame: empty frame %ux%u", width, height);
    return 1;
  }
  // A buffer too short for its format is refused before anything reads or writes it.
  if (frame->data == nullptr ||
      frame->dataSize < NeededBytes(desc.color_format, width, height, stride)) {
    SorelConsoleLog("fillExternalCaptureFrame: %u bytes are too few for format %d, %ux%u",
                    frame->dataSize, static_cast<int>(desc.color_format), width, height);
    return 1;
  }
  const int w = static_cast<int>(width);
  const int h = static_cast<int>(height);
  const std::uint32_t i420Size = width * height * 3 / 2;
  switch (desc.color_format) {
    case 1:
    // The data size stays as it is, because interleaved and separate chroma take the same number
    // of bytes.
    case 3:
      // Pictures of odd size are left as they are.
      if (EvenPicture(w, h)) SplitChromaInPlace(frame->data, w, h, desc.color_format == 1);
      break;
    case 7: {
      std::vector<std::uint8_t> temp(i420Size);
      // Copied into 16-bit words first, since the application's byte buffer need not be aligned
      // for them.
      std::vector<std::uint16_t> words(static_cast<std::size_t>(w) * h);
      std::memcpy(words.data(), frame->data, words.size() * 2);
      RGB565ToI420(words.data(), temp.data(), w, h);
      std::memcpy(frame->data, temp.data(), i420Size);
      frame->dataSize = i420Size;
      break;
    }
    case 8:
      // Rows are taken as exactly three bytes a pixel; frame->stride plays no part for this
      // format.
      PackedToI420InPlace(frame->data, w, h, static_cast<std::size_t>(w) * 3, libyuv::RGB24ToI420);
      frame->dataSize = i420Size;
      break;
    case 9: {
      // A stride shorter than one row of four-byte pixels cannot describe this picture. The
      // refusal comes before the buffer is changed.
      if (stride < width * 4) return 1;
      // The row length in pixels, padding included. For width 640, a stride of 2560 gives 640 and
      // converts in place, while 2688 gives 672 and takes the path through a temporary.
      const int wide = static_cast<int>(stride / 4);
      if (wide == w) {
        PackedToI420InPlace(frame->data, w, h, static_cast<std::size_t>(wide) * 4,
                            libyuv::ARGBToI420);
      } else {
        // The padded picture is converted at its full width, then cropped. With 672 pixels a row,
        // the luma copy takes the first 640 bytes of each row, and the chroma copies take 320 of
        // 336.
        I420Temp temp(wide, h);
        libyuv::ARGBToI420(frame->data, wide * 4, temp.y(), wide, temp.u(), temp.uvw, temp.v(),
                           temp.uvw, wide, h);
        // Row by row, so the result has exactly the frame's width.
        std::uint8_t* out = frame->data;
        for (int row = 0; row < h; ++row, out += w) std::memcpy(out, temp.y() + row * wide, w);
        for (int row = 0; row < h / 2; ++row, out += w / 2) {
          std::memcpy(out, temp.u() + row * temp.uvw, w / 2);
        }
        for (int row = 0; row < h / 2; ++row, out += w / 2) {
          std::memcpy(out, temp.v() + row * temp.uvw, w / 2);
        }
      }
      frame->dataSize = i420Size;
      break;
    }
    case 10:
      PackedToI420InPlace(frame->data, w, h, static_cast<std::size_t>(w) * 4, libyuv::RGBAToI420);
      frame->dataSize = i420Size;
      break;
    default:
      break;
  }

  return 0;
}

// ---- SorelVideoCtrlImpl ----

std::shared_ptr<SorelVideoCtrlImpl> SorelVideoCtrlImpl::initWithContext(
    const std::shared_ptr<SorelContextImpl>& context) {
  std::shared_ptr<SorelVideoCtrlImpl> ctrl(new SorelVideoCtrlImpl);
  ctrl->m_context = context;
  std::weak_ptr<SorelVideoCtrlImpl> weak = ctrl;
  // The observer holds the control weakly, so the notification centre does not keep it alive. When
  // a render view announces itself, the camera id stored last is posted again, so a view created
  // after the camera call still learns it.
  ctrl->m_renderViewObserver = platform::NotificationCenter::defaultCenter().addObserver(
      kRenderViewInit, [weak](const platform::Value&) {
        if (auto self = weak.lock()) {
          platform::NotificationCenter::defaultCenter().post(kCameraNotification,
                                                             platform::Value(self->m_cameraId));
        }
      });
  return ctrl;
}

SorelVideoCtrlImpl::~SorelVideoCtrlImpl() {
  // No engine control is at hand here, so hooks stay registered with the engine. They hold weak
  // pointers, which no longer lock once destruction has begun, and so do nothing.
  if (!m_tornDown) Teardown(nullptr);
}

void SorelVideoCtrlImpl::Teardown(AVVideoCtrlProxy* nativeCtrl) {
  if (m_tornDown) return;
  // Set before anything is released, so that a call back into Teardown returns at once and later
  // completions are ignored.
  m_tornDown = true;
  if (nativeCtrl != nullptr) {
    nativeCtrl->SetLocalVideoPreviewCallback(nullptr);
    nativeCtrl->SetLocalVideoPreProcessCallback(nullptr);
    nativeCtrl->SetRemoteVideoPreviewCallback(nullptr);
    nativeCtrl->SetRemoteScreenVideoPreviewCallback(nullptr);
    nativeCtrl->SetRemoteMediaFileVideoPreviewCallback(nullptr);
    nativeCtrl->SetLocalScreenVideoPreviewCallback(nullptr);
  }
  m_context.reset();
  m_localDelegate.reset();
  {
    // The capture handlers read this pointer without being tied to the main thread, so it is
    // dropped under their lock.
    std::lock_guard<std::mutex> lock(m_captureHookMu);
    m_captureDelegate.reset();
  }
  m_remoteDelegate.reset();
  m_screenDelegate.reset();
  m_mediaDelegate.reset();
  m_localScreenDelegate.reset();
  m_externalCapture = false;
  m_externalFrameCounter = 0;
  platform::NotificationCenter::defaultCenter().removeObserver(m_renderViewObserver);
  // The engine's completions that come later find the control torn down and do nothing; each
  // caller still waiting hears of the control's end once, after this call.
  for (SorelVideoBlock& block : m_blocks.TakeAll()) {
    if (!block) continue;
    // TakeAll has emptied the store, so no later completion can answer these blocks a second time.
    // Posting them keeps application code from running in the middle of the teardown.
    PostMainThreadTask([block = std::move(block)] { block(kNoNative); });
  }
}

// Builds the completion object shared by the camera and screen calls; the member pointer chooses
// the handler. The caller owns a reference and gives it up with Release after the engine call. The
// weak pointer turns a completion for a destroyed control into nothing.
SorelEnableAdapter* SorelVideoCtrlImpl::EnableAdapter(
    std::uint64_t request, void (SorelVideoCtrlImpl::*on)(std::uint64_t, bool, std::int32_t)) {
  std::weak_ptr<SorelVideoCtrlImpl> weak = weak_from_this();
  return new SorelEnableAdapter([weak, request, on](bool enable, std::int32_t result) {
    if (auto self = weak.lock()) (self.get()->*on)(request, enable, result);
  });
}

// Take removes the block before it runs, so a request is answered at most once, and the block may
// start a new request itself. A caller that passed no block leaves an empty one, which is skipped.
void SorelVideoCtrlImpl::Answer(std::uint64_t request, std::int32_t result) {
  SorelVideoBlock block = m_blocks.Take(request);
  if (block) block(result);
}

AVVideoCtrlProxy* SorelVideoCtrlImpl::native() const {
  auto ctx = m_context.lock();
  if (!ctx || ctx->nativeContext() == nullptr) return nullptr;
  return ctx->nativeContext()->GetVideoCtrlProxy();
}

std::int32_t SorelVideoCtrlImpl::EnableCameraWithSeat(std::int32_t cameraId, bool enable,
                                                      SorelVideoBlock complete, bool autoSeat) {
  AVVideoCtrlProxy* n = native();
  if (n == nullptr || m_tornDown) return kNoNative;
  // Camera calls are refused while the application supplies the frames itself.
  if (m_externalCapture) return 1002;
  // Stored before the engine call, because OnEnableCamera posts this id and may run inside that
  // call.
  m_cameraId = cameraId;
  // Kept before the call, so a completion the engine delivers at once finds it.
  const std::uint64_t request = m_blocks.Keep(std::move(complete));
  SorelEnableAdapter* adapter = EnableAdapter(request, &SorelVideoCtrlImpl::OnEnableCamera);
  std::int32_t ret = n->EnableCamera(cameraId, enable, adapter, autoSeat);
  adapter->Release();
  if (ret != 0) {
    m_blocks.Take(request);  // refused: the return value is the caller's one answer
    SOREL_ENGINE_LOG(kVideoFile, "SorelVideoCtrlImpl enableCamera failed, retCode = %d", ret);
    return ret;
  }
  return ret;
}

std::int32_t SorelVideoCtrlImpl::enableCamera(std::int32_t cameraId, bool enable,
                                              SorelVideoBlock complete) {
  AV_DCHECK_MAIN_THREAD();
  // The two public camera calls differ only in the last argument, autoSeat, which is handed on to
  // the engine.
  return EnableCameraWithSeat(cameraId, enable, std::move(complete), true);
}

std::int32_t SorelVideoCtrlImpl::enableCameraPreview(std::int32_t cameraId, bool enable,
                                                     SorelVideoBlock complete) {
  AV_DCHECK_MAIN_THREAD();
  return EnableCameraWithSeat(cameraId, enable, std::move(complete), false);
}

std::int32_t SorelVideoCtrlImpl::switchCamera(std::int32_t cameraId, SorelVideoBlock complete) {
  AV_DCHECK_MAIN_THREAD();
  AVVideoCtrlProxy* n = native();
  if (n == nullptr || m_tornDown) return kNoNative;
  if (m_externalCapture) return 1002;
  m_cameraId = cameraId;
  const std::uint64_t request = m_blocks.Keep(std::move(complete));
  std::weak_ptr<SorelVideoCtrlImpl> weak = weak_from_this();
  // Follows the camera call's pattern, but this completion also reports a camera id, which
  // OnSwitchCamera posts in place of the stored one.
  auto* adapter = new SorelSwitchAdapter([weak, request](std::int32_t id, std::int32_t result) {
    if (auto self = weak.lock()) self->OnSwitchCamera(request, id, result);
  });
  std::int32_t ret = n->SwitchCamera(cameraId, adapter);
  adapter->Release();
  if (ret != 0) {
    // The block is dropped unused, so a refused switch is reported by the return value alone.
    m_blocks.Take(request);
    SOREL_ENGINE_LOG(kVideoFile, "SorelVideoCtrlImpl switchCamera failed, retCode = %d", ret);
    return ret;
  }
  return ret;
}

std::int32_t SorelVideoCtrlImpl::enableCameraSendPermission(bool enable) {
  AV_DCHECK_MAIN_THREAD();
  AVVideoCtrlProxy* n = native();
  if (n == nullptr) return kNoNative;
  return enable ? n->RequestRoomAVSeat(3, true, true) : n->RequestRoomAVSeat(1, false, true);
}

std::int32_t SorelVideoCtrlImpl::enableScreen(bool enable, SorelVideoBlock complete) {
  AV_DCHECK_MAIN_THREAD();
  AVVideoCtrlProxy* n = native();
  if (n == nullptr || m_tornDown) return kNoNative;
  // Unlike in the camera calls, a refused request stays in the store: the task posted below needs
  // it to deliver the refusal. The caller then gets the code twice, as the return value and
  // through its block.
  const std::uint64_t request = m_blocks.Keep(std::move(complete));
  SorelEnableAdapter* adapter = EnableAdapter(request, &SorelVideoCtrlImpl::OnEnableScreen);
  std::int32_t ret = n->EnableScreen(enable, adapter);
  adapter->Release();
  if (ret != 0) {
    // A refused screen request still completes once, with the refusal, after this call.
    std::weak_ptr<SorelVideoCtrlImpl> weak = shared_from_this();
    PostMainThreadTask([weak, request, enable, ret] {
      if (auto self = weak.lock()) self->OnEnableScreen(request, enable, ret);
    });
    SorelConsoleLog("enableScreen error, ret:%d", ret);
  }
  return ret;
}

void SorelVideoCtrlImpl::setScreenCropRect(double x, double y, double width, double height) {
  AV_DCHECK_MAIN_THREAD();
  AVVideoCtrlProxy* n = native();
  if (n == nullptr) return;
  // The vertical axis is flipped, and the engine receives two corners, not a size. On a screen
  // 1000 high, x 10, y 100, width 300 and height 200 become 10, 700, 310 and 900. Fractions are
  // cut off, the screen height's before the subtraction.
  double screenHeight = std::trunc(platform::MainScreen::height());
  n->SetScreenCropRect(
      static_cast<std::int32_t>(x), static_cast<std::int32_t>(screenHeight - y - height),
      static_cast<std::int32_t>(x + width), static_cast<std::int32_t>(screenHeight - y));
}

std::int32_t SorelVideoCtrlImpl::setRotation(std::int32_t rotation) {
  AV_DCHECK_MAIN_THREAD();
  AVVideoCtrlProxy* n = native();
  if (n == nullptr) return kNoNative;
  n->SetRotation(rotation);
  return 0;
}

std::int32_t SorelVideoCtrlImpl::enableExternalCapture(bool enable, bool shouldRender) {
  AV_DCHECK_MAIN_THREAD();
  AVVideoCtrlProxy* n = native();
  if (n == nullptr || m_tornDown) return 1;
  // This flag is what makes enableCamera, enableCameraPreview and switchCamera return 1002. The
  // counter restarts with it, so the next supplied frame is logged.
  m_externalCapture = enable;
  m_externalFrameCounter = 0;
  // Nobody waits for this completion.
  auto* adapter = new SorelEnableAdapter(nullptr);
  std::int32_t ret = n->EnableExternalCapture(enable, shouldRender, adapter);
  adapter->Release();
  return ret;
}

// Completes the frame's identifier, converts the pixels in place and passes the result on. The
// caller's frame is altered on the way: its buffer, its size and, if it was missing, its
// identifier.
std::int32_t SorelVideoCtrlImpl::fillExternalCaptureFrame(SorelVideoFrame* frame) {
  AV_DCHECK_MAIN_THREAD();
  AVVideoCtrlProxy* n = native();
  if (n == nullptr) {
    SorelConsoleLog("AVVideoCtrl invalid");
    return 1;
  }
  if (frame == nullptr) return 1;
  // A frame without an identifier gets the one from the context's parameters, or an empty text if
  // there is none.
  if (!frame->identifier || frame->identifier->empty()) {
    auto ctx = m_context.lock();
    auto param = ctx ? ctx->param() : nullptr;
    frame->identifier = param && param->identifier ? *param->identifier : std::string();
  }
  if (!frame->frameDesc) {
    SorelConsoleLog("error! not video frame desc");
    return 1;
  }
  const SorelFrameDesc& desc = *frame->frameDesc;
  const std::uint32_t width = desc.width;
  const std::uint32_t height = desc.height;
  const std::uint32_t stride = frame->stride;

  // Logs the first frame and then one in 500. The counter is set to 0 and raised to 1, so it
  // reaches 500, again a multiple, exactly 500 frames later.
  if (m_externalFrameCounter % 500 == 0) {
    SOREL_ENGINE_LOG(kVideoFile,
                     "COLOR_FORMAT_RGB32 width = %d, height = %d, stride = %d dataLen = %d "
                     "rotate = %d",
                     static_cast<int>(width), static_cast<int>(height), static_cast<int>(stride),
                     static_cast<int>(frame->dataSize), desc.rotate);
    m_externalFrameCounter = 0;
  }
  ++m_externalFrameCounter;

  std::int32_t converted = SorelConvertToI420InPlace(frame);
  if (converted != 0) return converted;

  VideoFrame engineFrame;
  engineFrame.identifier = frame->identifier.value_or(std::string());
  engineFrame.desc.flag = true;
  engineFrame.desc.value = 0;
  // Set by hand because the application's description still names the source format after the
  // conversion.
  engineFrame.desc.color_format = 0;
  engineFrame.desc.width = width;
  engineFrame.desc.height = height;
  engineFrame.desc.src_type = static_cast<std::int32_t>(desc.srcType);
  engineFrame.desc.rotate = desc.rotate;
  engineFrame.data = frame->data;
  // Has to be read after the conversion, which may have shrunk it: 640 by 480 at 4 bytes a pixel
  // arrives as 1228800 and leaves as 460800.
  engineFrame.data_size = frame->dataSize;
  engineFrame.timestamp = 0;
  return n->FillExternalCaptureFrame(&engineFrame);
}

void SorelVideoCtrlImpl::RegisterLocalHooks(AVVideoCtrlProxy* n) {
  // Weak, so the engine's hooks do not keep the control alive. shared_from_this throws if no
  // shared pointer owns the control, which initWithContext ensures.
  std::weak_ptr<SorelVideoCtrlImpl> weak = shared_from_this();
  n->SetLocalVideoPreviewCallback([weak](VideoFrame* f) {
    if (auto self = weak.lock()) self->OnLoaclVideoData(f);
  });
  n->SetLocalVideoPreProcessCallback([weak](VideoFrame* f) {
    if (auto self = weak.lock()) self->OnLocalProcess(f);
  });
  n->SetLocalCameraRawCallback([weak](void* sample, void** result) {
    if (auto self = weak.lock()) self->OnLocalCameraRaw(sample, result);
  });
}

void SorelVideoCtrlImpl::setLocalVideoDelegate(std::shared_ptr<SorelLocalVideoDelegate> d) {
  AV_DCHECK_MAIN_THREAD();
  m_localDelegate = std::move(d);
  {
    // A second copy for the capture handlers, which take it under this lock. The main-thread
    // preview handler uses m_localDelegate without one.
    std::lock_guard<std::mutex> lock(m_captureHookMu);
    m_captureDelegate = m_localDelegate;
  }
  // Clearing the delegate leaves the hooks in place; their handlers find a null pointer and
  // return.
  if (!m_localDelegate) return;
  if (AVVideoCtrlProxy* n = native()) RegisterLocalHooks(n);
}

// Shared by the four setters below: one member pointer names the engine's hook, the other the
// handler here. Without a native control nothing is registered, although the setter has already
// stored the delegate.
void SorelVideoCtrlImpl::HookFrames(void (AVVideoCtrlProxy::*set)(std::function<void(VideoFrame*)>),
                                    void (SorelVideoCtrlImpl::*on)(VideoFrame*)) {
  AVVideoCtrlProxy* n = native();
  if (n == nullptr) return;
  std::weak_ptr<SorelVideoCtrlImpl> weak = shared_from_this();
  (n->*set)([weak, on](VideoFrame* f) {
    if (auto self = weak.lock()) (self.get()->*on)(f);
  });
}

void SorelVideoCtrlImpl::setRemoteVideoDelegate(std::shared_ptr<SorelRemoteVideoDelegate> d) {
  AV_DCHECK_MAIN_THREAD();
  m_remoteDelegate = std::move(d);
  if (m_remoteDelegate)
    HookFrames(&AVVideoCtrlProxy::SetRemoteVideoPreviewCallback,
               &SorelVideoCtrlImpl::OnRemoteVideoData);
}

void SorelVideoCtrlImpl::setScreenVideoDelegate(std::shared_ptr<SorelScreenVideoDelegate> d) {
  AV_DCHECK_MAIN_THREAD();
  m_screenDelegate = std::move(d);
  if (m_screenDelegate)
    HookFrames(&AVVideoCtrlProxy::SetRemoteScreenVideoPreviewCallback,
               &SorelVideoCtrlImpl::OnScreenVideoData);
}

void SorelVideoCtrlImpl::setMediaVideoDelegate(std::shared_ptr<SorelMediaVideoDelegate> d) {
  AV_DCHECK_MAIN_THREAD();
  m_mediaDelegate = std::move(d);
  if (m_mediaDelegate)
    HookFrames(&AVVideoCtrlProxy::SetRemoteMediaFileVideoPreviewCallback,
               &SorelVideoCtrlImpl::OnMediaFileVideoData);
}

void SorelVideoCtrlImpl::setLocalScreenVideoDelegate(
    std::shared_ptr<SorelLocalScreenVideoDelegate> d) {
  AV_DCHECK_MAIN_THREAD();
  m_localScreenDelegate = std::move(d);
  if (m_localScreenDelegate)
    HookFrames(&AVVideoCtrlProxy::SetLocalScreenVideoPreviewCallback,
               &SorelVideoCtrlImpl::OnLocalScreenVideoData);
}

std::string SorelVideoCtrlImpl::getQualityTips() {
  AV_DCHECK_MAIN_THREAD();
  AVVideoCtrlProxy* n = native();
  if (n == nullptr) {
    SorelConsoleLog("AVVideoCtrl invalid");
    return std::string();
  }
  return n->GetQualityTips();
}

void SorelVideoCtrlImpl::inputBeautyParam(float level) {
  AV_DCHECK_MAIN_THREAD();
  if (AVVideoCtrlProxy* n = native()) n->InputBeautyParam(level);
}

void SorelVideoCtrlImpl::inputWhiteningParam(float level) {
  AV_DCHECK_MAIN_THREAD();
  if (AVVideoCtrlProxy* n = native()) n->InputWhiteningParam(level);
}

bool SorelVideoCtrlImpl::isFrontcamera() {
  AV_DCHECK_MAIN_THREAD();
  AVVideoCtrlProxy* n = native();
  return n != nullptr && n->IsFrontCamera();
}

void SorelVideoCtrlImpl::switchDecode(bool on) {
  AV_DCHECK_MAIN_THREAD();
  SOREL_ENGINE_LOG(kVideoFile, "switchDecode:%d\n ", on ? 1 : 0);
  if (AVVideoCtrlProxy* n = native()) n->SwitchDecode(on);
}

void SorelVideoCtrlImpl::switchEncode(bool on) {
  AV_DCHECK_MAIN_THREAD();
  SOREL_ENGINE_LOG(kVideoFile, "switchEncode:%d\n ", on ? 1 : 0);
  if (AVVideoCtrlProxy* n = native()) n->SwitchEncode(on);
}

void SorelVideoCtrlImpl::switchBackground(bool background) {
  AV_DCHECK_MAIN_THREAD();
  SOREL_ENGINE_LOG(kVideoFile, "switchBackground:%d\n ", background ? 1 : 0);
  if (AVVideoCtrlProxy* n = native()) n->SwitchBackground(background);
}

void* SorelVideoCtrlImpl::getPreviewLayer() {
  AV_DCHECK_MAIN_THREAD();
  auto ctx = m_context.lock();
  if (!ctx || ctx->nativeContext() == nullptr) return nullptr;
  AVDeviceMgr* mgr = ctx->nativeContext()->GetDeviceMgr();
  if (mgr == nullptr) return nullptr;
  // Only the first camera in the list is considered. The cast gives null if that device is not an
  // AVCameraDevice, and the caller then gets null too.
  auto devices = mgr->GetDeviceList("\\video\\camera");
  if (devices.empty() || devices[0] == nullptr) return nullptr;
  auto* camera = dynamic_cast<AVCameraDevice*>(devices[0]);
  return camera != nullptr ? camera->GetPreviewLayer() : nullptr;
}

void* SorelVideoCtrlImpl::getCaptureSession() {
  AV_DCHECK_MAIN_THREAD();
  auto ctx = m_context.lock();
  if (!ctx || ctx->nativeContext() == nullptr) return nullptr;
  AVDeviceMgr* mgr = ctx->nativeContext()->GetDeviceMgr();
  if (mgr == nullptr) return nullptr;
  auto devices = mgr->GetDeviceList("\\video\\camera");
  if (devices.empty() || devices[0] == nullptr) return nullptr;
  auto* camera = dynamic_cast<AVCameraDevice*>(devices[0]);
  return camera != nullptr ? camera->GetCaptureSession() : nullptr;
}

void SorelVideoCtrlImpl::OnEnableCamera(std::uint64_t request, bool enable, std::int32_t result) {
  AV_DCHECK_MAIN_THREAD();
  // Teardown has already taken the waiting blocks, so nothing is left to answer here.
  if (m_tornDown) return;
  if (result == 0) {
    // Changed on success alone, so a failed request leaves the last known state. The notification
    // goes out for switching off as well as on, and before the caller's block runs.
    isCameraOn = enable;
    platform::NotificationCenter::defaultCenter().post(kCameraNotification,
                                                       platform::Value(m_cameraId));
  }
  Answer(request, result);
}

void SorelVideoCtrlImpl::OnSwitchCamera(std::uint64_t request, std::int32_t cameraId,
                                        std::int32_t result) {
  AV_DCHECK_MAIN_THREAD();
  if (m_tornDown) return;
  if (result == 0) {
    platform::NotificationCenter::defaultCenter().post(
        kCameraNotification, platform::Value(static_cast<std::int64_t>(cameraId)));
  }
  Answer(request, result);
}

void SorelVideoCtrlImpl::OnEnableScreen(std::uint64_t request, bool enable, std::int32_t result) {
  AV_DCHECK_MAIN_THREAD();
  if (m_tornDown) return;
  // Also reached through the task posted for a refused request, whose nonzero result leaves the
  // sharing state alone.
  if (result == 0) isSharingScreen = enable;
  Answer(request, result);
}

void SorelVideoCtrlImpl::OnRemoteVideoData(VideoFrame* frame) {
  AV_DCHECK_MAIN_THREAD();
  if (frame == nullptr || !m_remoteDelegate) return;
  std::int64_t now = platform::Clock::process().nowMs();
  // At most one line in 20 seconds, without the ten-line cap of the other kinds. Frames that
  // arrive while no delegate is set do not count.
  if (m_lastRemoteLogMs < 0 || now - m_lastRemoteLogMs >= 20000) {
    m_lastRemoteLogMs = now;
    SOREL_ENGINE_LOG(kVideoFile,
                     "RenderRemote--onRenderInfoNotify uin:%s mVideoSrcType:%d width:%d height:%d",
                     frame->identifier.c_str(), frame->desc.src_type,
                     static_cast<int>(frame->desc.width), static_cast<int>(frame->desc.height));
  }
  ShowFrame(m_remoteDelegate, &SorelRemoteVideoDelegate::OnVideoPreview, frame);
}

void SorelVideoCtrlImpl::OnScreenVideoData(VideoFrame* frame) {
  AV_DCHECK_MAIN_THREAD();
  if (frame == nullptr || !m_screenDelegate) return;
  LogRender(gScreenRenderLog, "RenderScreen", frame);
  ShowFrame(m_screenDelegate, &SorelScreenVideoDelegate::OnVideoPreview, frame);
}

void SorelVideoCtrlImpl::OnMediaFileVideoData(VideoFrame* frame) {
  AV_DCHECK_MAIN_THREAD();
  if (frame == nullptr || !m_mediaDelegate) return;
  LogRender(gMediaRenderLog, "RenderScreen", frame);
  ShowFrame(m_mediaDelegate, &SorelMediaVideoDelegate::OnVideoPreview, frame);
}

void SorelVideoCtrlImpl::OnLocalScreenVideoData(VideoFrame* frame) {
  AV_DCHECK_MAIN_THREAD();
  if (frame == nullptr || !m_localScreenDelegate) return;
  LogRender(gLocalScreenRenderLog, "RenderScreen", frame);
  ShowFrame(m_localScreenDelegate, &SorelLocalScreenVideoDelegate::OnLocalScreenVideoPreview,
            frame);
}

void SorelVideoCtrlImpl::OnLoaclVideoData(VideoFrame* frame) {
  AV_DCHECK_MAIN_THREAD();
  if (frame == nullptr || !m_localDelegate) return;
  ShowFrame(m_localDelegate, &SorelLocalVideoDelegate::OnLocalVideoPreview, frame);
}

// Does not require the main thread, so it takes its own reference under the lock. The lock is
// released before the delegate runs, which may then replace itself without a deadlock and still
// lives until the call returns.
void SorelVideoCtrlImpl::OnLocalProcess(VideoFrame* frame) {
  std::shared_ptr<SorelLocalVideoDelegate> delegate;
  {
    std::lock_guard<std::mutex> lock(m_captureHookMu);
    delegate = m_captureDelegate;
  }
  if (frame == nullptr || !delegate) return;
  SorelVideoFrame record = SorelVideoFrameRecordOf(frame);
  if (delegate->AnswersPreProcess()) delegate->OnLocalVideoPreProcess(&record);
  // The delegate works in place: only the shape is taken back.
  frame->data_size = record.dataSize;
  // A delegate may have dropped the description; the new data size is then kept and the frame's
  // shape stays. Changes to the identifier, source type or data pointer are not carried back.
  if (!record.frameDesc) return;
  frame->desc.width = record.frameDesc->width;
  frame->desc.height = record.frameDesc->height;
  frame->desc.color_format = static_cast<std::int32_t>(record.frameDesc->color_format);
  frame->desc.rotate = record.frameDesc->rotate;
}

void SorelVideoCtrlImpl::OnLocalCameraRaw(void* sample, void** result) {
  std::shared_ptr<SorelLocalVideoDelegate> delegate;
  {
    std::lock_guard<std::mutex> lock(m_captureHookMu);
    delegate = m_captureDelegate;
  }
  if (!delegate) return;
  // If the delegate is missing or does not answer this call, result is left untouched for the
  // engine.
  if (delegate->AnswersRawSampleBuf()) delegate->OnLocalVideoRawSampleBuf(sample, result);
}

}  // namespace morvane::av
