/*
 * Routes I420 pictures to the views placed by the client. A frame's key is looked up under mu_ and
 * its size checked; then its bytes are lent to a view that draws at once, or it gets its own
 * buffer, drawn directly on the main loop or parked in the key's FrameSlot for a posted draw.
 * Removing a view drops its slot in the same lock hold, so both maps stay in step. mu_ and a
 * slot's lock are never held together, nor during a conversion, draw or factory call.
 */
#include "kivra/KivraFrameDispatcher.h"

#include <libyuv/convert_argb.h>

#include <cstdio>
#include <utility>

#include "av/client/SorelAudioCtrl.h"
#include "av/client/SorelVideoCtrl.h"
#include "kivra/KivraHelper.h"
#include "kivra/KivraSDK.h"
#include "platform/MainLoop.h"

namespace kivra {

namespace {

// Allocated once and never freed, so the lock and the factory stay usable while static objects are
// being destroyed.
std::mutex& factoryMu() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}

KivraRenderViewFactory& factorySlot() {
  static KivraRenderViewFactory* f = new KivraRenderViewFactory;
  return *f;
}

void dispatcherLog(int64_t level, const char* pos, const std::string& msg, const std::string& ext) {
  KivraSDK::kivraLog(kTagKey, level, std::string("KivraFrameDispatcher->") + pos, msg, ext);
}

std::string rectNumber(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

}  // namespace

std::string KivraRect::toString() const {
  return "{{" + rectNumber(x) + ", " + rectNumber(y) + "}, {" + rectNumber(width) + ", " +
         rectNumber(height) + "}}";
}

KivraFrameDispatcher::KivraFrameDispatcher() = default;

// Posts still waiting on the main loop hold a weak view and a shared slot, not the dispatcher, so
// they can run after it is gone.
KivraFrameDispatcher::~KivraFrameDispatcher() {
  displayRunning_ = false;
  std::lock_guard<std::mutex> lock(mu_);
  renderViewMap_.clear();
}

void KivraFrameDispatcher::setRenderViewFactory(KivraRenderViewFactory factory) {
  std::lock_guard<std::mutex> lock(factoryMu());
  factorySlot() = std::move(factory);
}

// The lookup precedes the limit test, so an existing key gets its view even when ten are placed.
// The lock is released between lookup, factory call and insertion; this relies on views being
// added and removed on the main loop alone.
std::shared_ptr<KivraRenderView> KivraFrameDispatcher::addRenderAt(const KivraRect& frame,
                                                                   const std::string& identifier,
                                                                   int64_t srcType) {
  LANTREL_DCHECK_ON(thread_);
  const std::string key = KivraHelper::encodeKey(identifier, srcType);
  size_t count = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = renderViewMap_.find(key);
    if (it != renderViewMap_.end()) return it->second;
    count = renderViewMap_.size();
  }
  if (count >= kRenderMax) {
    dispatcherLog(
        kLogInfo, "addRenderAt:", "add render",
        "KivraRenderMax:" + std::to_string(kRenderMax) + "|curCount:" + std::to_string(count));
    return nullptr;
  }
  // Copied under the lock but called without it: a factory that itself calls setRenderViewFactory
  // would otherwise lock factoryMu twice on one thread.
  KivraRenderViewFactory factory;
  {
    std::lock_guard<std::mutex> lock(factoryMu());
    factory = factorySlot();
  }
  std::shared_ptr<KivraRenderView> view = factory ? factory(frame) : nullptr;
  if (!view) {
    dispatcherLog(kLogError, "addRenderAt:", "add render fail", "no render view factory");
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    renderViewMap_[key] = view;
  }
  dispatcherLog(
      kLogInfo, "addRenderAt:", "add render succ",
      "renderid:" + identifier + "|type:" + std::to_string(srcType) + "|frame:" + frame.toString());
  return view;
}

void KivraFrameDispatcher::modifyAVRenderView(const KivraRect& frame, const std::string& identifier,
                                              int64_t srcType) {
  LANTREL_DCHECK_ON(thread_);
  std::shared_ptr<KivraRenderView> view = getRenderView(identifier, srcType);
  if (view) view->setFrame(frame);
}

std::shared_ptr<KivraRenderView> KivraFrameDispatcher::removeRenderViewFor(
    const std::string& identifier, int64_t srcType) {
  LANTREL_DCHECK_ON(thread_);
  std::shared_ptr<KivraRenderView> view;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = renderViewMap_.find(KivraHelper::encodeKey(identifier, srcType));
    if (it == renderViewMap_.end()) return nullptr;
    view = std::move(it->second);
    // The slot goes first because it->first lives in the map node that the next line destroys. A
    // post under way keeps its own reference to the slot.
    slots_.erase(it->first);
    renderViewMap_.erase(it);
  }
  dispatcherLog(kLogInfo, "removeRenderViewFor:", "remove render",
                "renderid:" + identifier + "|type:" + std::to_string(srcType) + "|");
  return view;
}

std::shared_ptr<KivraRenderView> KivraFrameDispatcher::getRenderView(const std::string& identifier,
                                                                     int64_t srcType) const {
  LANTREL_DCHECK_ON(thread_);
  std::lock_guard<std::mutex> lock(mu_);
  auto it = renderViewMap_.find(KivraHelper::encodeKey(identifier, srcType));
  return it == renderViewMap_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<KivraRenderView>> KivraFrameDispatcher::removeAllRenderViews() {
  LANTREL_DCHECK_ON(thread_);
  std::map<std::string, std::shared_ptr<KivraRenderView>> taken;
  {
    std::lock_guard<std::mutex> lock(mu_);
    taken.swap(renderViewMap_);
    slots_.clear();
  }
  std::vector<std::shared_ptr<KivraRenderView>> views;
  views.reserve(taken.size());
  // Views come out in key order, not in the order they were placed.
  for (auto& [key, view] : taken) views.push_back(std::move(view));
  return views;
}

std::vector<std::shared_ptr<KivraRenderView>> KivraFrameDispatcher::getAllRenderViews() const {
  LANTREL_DCHECK_ON(thread_);
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::shared_ptr<KivraRenderView>> views;
  views.reserve(renderViewMap_.size());
  for (const auto& [key, view] : renderViewMap_) views.push_back(view);
  return views;
}

bool KivraFrameDispatcher::switchRenderViewOf(const std::string&, int64_t, const std::string&,
                                              int64_t) {
  LANTREL_DCHECK_ON(thread_);
  return true;
}

void KivraFrameDispatcher::startDisplay() {
  LANTREL_DCHECK_ON(thread_);
  displayRunning_ = true;
}

void KivraFrameDispatcher::stopDisplay() {
  LANTREL_DCHECK_ON(thread_);
  displayRunning_ = false;
}

bool KivraFrameDispatcher::isStartRender() const { return displayRunning_.load(); }

// Copies the shared pointer under mu_ and releases the lock before any pixel work, so the main
// loop can remove the view meanwhile while this copy keeps it alive. A frame without an identifier
// is looked up under the empty text.
void KivraFrameDispatcher::dispatchVideoFrame(const morvane::av::SorelVideoFrame* frame) {
  if (!frame || !frame->frameDesc || !isStartRender()) return;
  const std::string key =
      KivraHelper::encodeKey(frame->identifier.value_or(""), frame->frameDesc->srcType);
  std::shared_ptr<KivraRenderView> view;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = renderViewMap_.find(key);
    if (it == renderViewMap_.end()) return;
    view = it->second;
  }
  dispatchVideoData(frame, key, view);
}

void KivraFrameDispatcher::dispatchVideoData(const morvane::av::SorelVideoFrame* frame,
                                             const std::string& renderKey,
                                             const std::shared_ptr<KivraRenderView>& view) {
  if (!frame || !frame->frameDesc || !view) return;
  const uint64_t w = frame->frameDesc->width;
  const uint64_t h = frame->frameDesc->height;
  // Chroma sizes round up. For 5×3, cw is 3 and ch is 2, so need is 15 + 2·6 = 27 bytes, with U at
  // offset 15 and V at offset 21.
  const uint64_t cw = (w + 1) / 2;
  const uint64_t ch = (h + 1) / 2;
  const uint64_t need = w * h + 2 * cw * ch;
  // The unsigned arithmetic above may wrap for huge sizes, but the 16384 limit rejects those in
  // the same test. It also keeps the later casts to int in range.
  if (w == 0 || h == 0 || w > 16384 || h > 16384 || !frame->data || frame->dataSize < need) {
    KivraSDK::kivraLog(kTagDev, kLogDebug, "KivraFrameDispatcher->dispatchVideoData:", "drop frame",
                       "renderKey:" + renderKey + "|width:" + std::to_string(w) + "|height:" +
                           std::to_string(h) + "|dataSize:" + std::to_string(frame->dataSize));
    return;
  }
  platform::MainLoop& main = platform::MainLoop::instance();
  if (view->takesI420() && main.isMainThread()) {
    // Drawn now, from the picture's own bytes: nothing to copy.
    KivraRenderFrame borrowed;
    borrowed.width = static_cast<int32_t>(w);
    borrowed.height = static_cast<int32_t>(h);
    borrowed.rotate = frame->frameDesc->rotate;
    borrowed.isCamera = frame->frameDesc->srcType == 1 ? 1 : 0;
    borrowed.format = KivraRenderFrame::Format::I420;
    // Nothing here keeps these bytes alive after renderData returns.
    borrowed.borrowed = frame->data;
    borrowed.borrowedSize = need;
    view->renderData(borrowed);
    return;
  }
  std::shared_ptr<FrameSlot> slot = slotFor(renderKey);
  std::shared_ptr<KivraRenderFrame> out = takeBuffer(*slot);
  out->width = static_cast<int32_t>(w);
  out->height = static_cast<int32_t>(h);
  out->rotate = frame->frameDesc->rotate;
  out->isCamera = frame->frameDesc->srcType == 1 ? 1 : 0;
  if (view->takesI420()) {
    // The view converts it when it draws it: a replaced frame is never converted.
    out->format = KivraRenderFrame::Format::I420;
    // The draw may come after this call has returned, so the planes are copied; bytes beyond need
    // are left out.
    out->data.assign(frame->data, frame->data + need);
  } else {
    constexpr uint64_t kPixel = KivraRenderFrame::kBytesPerPixel;
    out->format = KivraRenderFrame::Format::RGBA;
    // A reused buffer may hold an older picture of another size; it is resized here and the
    // conversion overwrites every pixel.
    out->data.resize(w * h * kPixel);
    const uint8_t* y = frame->data;
    const uint8_t* u = y + w * h;
    const uint8_t* v = u + cw * ch;
    // libyuv's "ABGR" is the byte order R, G, B, A: one pass, no intermediate row format.
    libyuv::I420ToABGR(y, static_cast<int>(w), u, static_cast<int>(cw), v, static_cast<int>(cw),
                       out->data.data(), static_cast<int>(w * kPixel), static_cast<int>(w),
                       static_cast<int>(h));
    ++conversions_;
  }
  // Gives a drawn or replaced frame's buffer back for the next conversion.
  auto giveBack = [](FrameSlot& s, std::shared_ptr<KivraRenderFrame> used) {
    std::lock_guard<std::mutex> lock(s.mu);
    if (!s.spare) s.spare = std::move(used);
  };
  if (main.isMainThread()) {
    view->renderData(*out);
    giveBack(*slot, std::move(out));
    return;
  }
  std::shared_ptr<KivraRenderFrame> replaced;
  bool post = false;
  {
    // Storing the frame and claiming the post share one lock hold, so a slot has at most one post
    // outstanding. If A, B and C reach a fresh slot in turn before the main loop runs, A posts, B
    // replaces A, and C is written into A's buffer and replaces B: one post, two drops, two
    // buffers made, C drawn.
    std::lock_guard<std::mutex> lock(slot->mu);
    replaced = std::exchange(slot->pending, std::move(out));
    post = !std::exchange(slot->posted, true);
  }
  if (replaced) {
    ++dropped_;
    giveBack(*slot, std::move(replaced));
  }
  if (!post) return;  // the post already on its way draws the newest frame
  std::weak_ptr<KivraRenderView> weak = view;
  main.post([weak, slot, giveBack] {
    std::shared_ptr<KivraRenderFrame> frame;
    {
      // A frame stored before this step is the one drawn here; one stored after it finds posted
      // false and posts anew.
      std::lock_guard<std::mutex> lock(slot->mu);
      frame = std::move(slot->pending);
      slot->posted = false;
    }
    if (!frame) return;
    // When the view is gone the frame is skipped, yet its buffer still returns to the slot.
    if (auto v = weak.lock()) v->renderData(*frame);
    giveBack(*slot, std::move(frame));
  });
}

// The membership test and the insertion share one lock hold, so no slot can be created for a key
// after its view was removed.
std::shared_ptr<KivraFrameDispatcher::FrameSlot> KivraFrameDispatcher::slotFor(
    const std::string& renderKey) {
  std::lock_guard<std::mutex> lock(mu_);
  // A key whose view is gone keeps no slot: its frame travels alone.
  if (!renderViewMap_.count(renderKey)) return std::make_shared<FrameSlot>();
  std::shared_ptr<FrameSlot>& slot = slots_[renderKey];
  if (!slot) slot = std::make_shared<FrameSlot>();
  return slot;
}

std::shared_ptr<KivraRenderFrame> KivraFrameDispatcher::takeBuffer(FrameSlot& slot) {
  {
    std::lock_guard<std::mutex> lock(slot.mu);
    // Moving spare out leaves it null, so two threads converting for one view never get the same
    // buffer.
    if (slot.spare) return std::move(slot.spare);
  }
  ++buffers_;
  return std::make_shared<KivraRenderFrame>();
}

// Null bytes or a zero size give an empty buffer. No lock guards the reused frame, so calls must
// not overlap or run while the last result is being read.
morvane::av::SorelAudioFrame* KivraFrameDispatcher::getAudioFrameFromSampleBuffer(
    const uint8_t* bytes, size_t size, int64_t sampleRate, int64_t channels, int64_t bits) {
  if (!audioFrame_) audioFrame_ = std::make_unique<morvane::av::SorelAudioFrame>();
  std::vector<uint8_t> buffer;
  if (bytes && size > 0) buffer.assign(bytes, bytes + size);
  audioFrame_->setBuffer(std::move(buffer));
  audioFrame_->desc.SampleRate = sampleRate;
  audioFrame_->desc.ChannelNum = channels;
  audioFrame_->desc.Bits = bits;
  audioFrame_->timeStamp = 0;
  return audioFrame_.get();
}

}  // namespace kivra
