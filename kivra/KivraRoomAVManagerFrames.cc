/*
 * Passes each previewed frame first to the client's delegate and then, through `countAndDispatch`,
 * to the frame counter and the dispatcher. The same frame object travels the whole way, so what a
 * client changes in it is what gets drawn. Setters and frame threads meet at `delegatesMu_`: a
 * frame method turns the weak delegate into a strong one under the lock and calls it after
 * unlocking. The delegate therefore stays alive during the call and may itself call a setter
 * without deadlock.
 */
#include "kivra/KivraRoomAVManager.h"

// The client's video delegates and the frames the SDK hands to them.

#include <algorithm>
#include <cstdlib>

#include "av/client/SorelAudioCtrl.h"
#include "av/client/SorelContext.h"
#include "av/client/SorelEndpoint.h"
#include "av/client/SorelParams.h"
#include "kivra/KivraDRApi.h"
#include "kivra/KivraFrameDispatcher.h"
#include "kivra/KivraHelper.h"
#include "kivra/KivraLoginManager.h"
#include "kivra/KivraRoomAVManagerLog.h"
#include "kivra/KivraRoomManager.h"
#include "kivra/KivraRoomOption.h"
#include "kivra/KivraSDK.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "platform/Value.h"

namespace kivra {

// As with the other setters, an empty pointer removes the delegate. A frame method that has
// already taken the old delegate may still call it once after the setter returns.
void KivraRoomAVManager::setLocalVideoDelegate(
    std::weak_ptr<morvane::av::SorelLocalVideoDelegate> d) {
  std::lock_guard<std::mutex> lock(delegatesMu_);
  localVideoDelegate_ = std::move(d);
}

void KivraRoomAVManager::setRemoteVideoDelegate(
    std::weak_ptr<morvane::av::SorelRemoteVideoDelegate> d) {
  std::lock_guard<std::mutex> lock(delegatesMu_);
  remoteVideoDelegate_ = std::move(d);
}

void KivraRoomAVManager::setScreenVideoDelegate(std::weak_ptr<KivraScreenVideoDelegate> d) {
  std::lock_guard<std::mutex> lock(delegatesMu_);
  screenVideoDelegate_ = std::move(d);
}

void KivraRoomAVManager::setLocalScreenVideoDelegate(
    std::weak_ptr<morvane::av::SorelLocalScreenVideoDelegate> d) {
  std::lock_guard<std::mutex> lock(delegatesMu_);
  localScreenVideoDelegate_ = std::move(d);
}

void KivraRoomAVManager::setMediaVideoDelegate(std::weak_ptr<KivraMediaVideoDelegate> d) {
  std::lock_guard<std::mutex> lock(delegatesMu_);
  mediaVideoDelegate_ = std::move(d);
}

void KivraRoomAVManager::OnLocalVideoPreview(morvane::av::SorelVideoFrame* frame) {
  std::shared_ptr<morvane::av::SorelLocalVideoDelegate> d;
  {
    std::lock_guard<std::mutex> lock(delegatesMu_);
    d = localVideoDelegate_.lock();
  }
  if (d) d->OnLocalVideoPreview(frame);
  // Set after the client's hook, so it replaces whatever the SDK or the client left there.
  // Counting and drawing rely on it to file the frame under the logged-in user.
  if (frame) frame->identifier = KivraLoginManager::getInstance().getLoginId();
  countAndDispatch(frame);
}

void KivraRoomAVManager::OnLocalVideoPreProcess(morvane::av::SorelVideoFrame* frame) {
  std::shared_ptr<morvane::av::SorelLocalVideoDelegate> d;
  {
    std::lock_guard<std::mutex> lock(delegatesMu_);
    d = localVideoDelegate_.lock();
  }
  if (d && d->AnswersPreProcess()) d->OnLocalVideoPreProcess(frame);
}

// When no delegate answers, `*result` is left untouched.
void KivraRoomAVManager::OnLocalVideoRawSampleBuf(void* sample, void** result) {
  std::shared_ptr<morvane::av::SorelLocalVideoDelegate> d;
  {
    std::lock_guard<std::mutex> lock(delegatesMu_);
    d = localVideoDelegate_.lock();
  }
  if (d && d->AnswersRawSampleBuf()) d->OnLocalVideoRawSampleBuf(sample, result);
}

void KivraRoomAVManager::OnVideoPreview(morvane::av::SorelVideoFrame* frame) {
  // A missing frame or description gives type 0, which matches no delegate below, and
  // `countAndDispatch` then drops it. A frame of type 4 also reaches no delegate but is still
  // counted and drawn.
  const int64_t srcType = frame && frame->frameDesc ? frame->frameDesc->srcType : 0;
  std::shared_ptr<morvane::av::SorelRemoteVideoDelegate> remote;
  std::shared_ptr<KivraScreenVideoDelegate> screen;
  std::shared_ptr<KivraMediaVideoDelegate> media;
  {
    std::lock_guard<std::mutex> lock(delegatesMu_);
    if (srcType == 1) remote = remoteVideoDelegate_.lock();
    if (srcType == 2) screen = screenVideoDelegate_.lock();
    if (srcType == 3) media = mediaVideoDelegate_.lock();
  }
  if (remote) remote->OnVideoPreview(frame);
  if (screen && screen->answersScreenVideoPreview()) screen->onScreenVideoPreview(frame);
  if (media && media->answersMediaVideoPreview()) media->onMediaVideoPreview(frame);
  countAndDispatch(frame);
}

// Carries the same identifier as a local camera frame; the source type in the description is what
// separates the two in the view key.
void KivraRoomAVManager::OnLocalScreenVideoPreview(morvane::av::SorelVideoFrame* frame) {
  std::shared_ptr<morvane::av::SorelLocalScreenVideoDelegate> d;
  {
    std::lock_guard<std::mutex> lock(delegatesMu_);
    d = localScreenVideoDelegate_.lock();
  }
  if (d) d->OnLocalScreenVideoPreview(frame);
  if (frame) frame->identifier = KivraLoginManager::getInstance().getLoginId();
  countAndDispatch(frame);
}

// Counting comes first, so the first-frame listener hears of a view before its first frame reaches
// the dispatcher.
void KivraRoomAVManager::countAndDispatch(morvane::av::SorelVideoFrame* frame) {
  if (!frame || !frame->frameDesc) return;
  onFrameCallback(static_cast<int32_t>(frame->frameDesc->width),
                  static_cast<int32_t>(frame->frameDesc->height), frame->identifier.value_or(""),
                  frame->frameDesc->srcType);
  std::shared_ptr<KivraFrameDispatcher> dispatcher;
  {
    std::lock_guard<std::mutex> lock(mapsMu_);
    // The strong copy keeps the dispatcher alive for this frame even if `releaseGLResource` drops
    // it meanwhile. It is not created here: without one the frame is counted but not drawn.
    dispatcher = frameDispatcher_;
  }
  if (dispatcher) dispatcher->dispatchVideoFrame(frame);
}

void KivraRoomAVManager::onFrameCallback(int32_t width, int32_t height,
                                         const std::string& identifier, int64_t srcType) {
  constexpr int64_t kFrameLogEvery = 50;
  const std::string key = KivraHelper::encodeKey(identifier, srcType);
  int64_t index = 0;
  std::shared_ptr<KivraFirstFrameListener> listener;
  {
    std::lock_guard<std::mutex> lock(mapsMu_);
    // Outside a room there is nothing to count.
    if (!firstFrameMap_) return;
    // A new key starts at 0, so its first frame gets 1. Counting under the lock gives each frame
    // its own number, and just one thread sees 1 for a key.
    index = ++(*firstFrameMap_)[key];
    if (index == 1) listener = firstFrameListener_.lock();
  }
  const char* pos = "onFrameCallback:";
  if (index == 1) {
    // The count has already moved on, so a listener set after this point is not told about this
    // view until the maps are made anew.
    if (listener && listener->answersFirstFrameRecved()) {
      listener->onFirstFrameRecved(width, height, identifier, srcType);
    } else {
      roomav::avLog(kTagDev, kLogWarn, pos, "not set listener", "");
    }
    // With an interval of 50 this logs frames 51, 101, 151 and so on; frame 50 leaves remainder 0
    // and stays silent.
    roomav::avLog(kTagDev, kLogInfo, pos, "id:" + key + "|index:1", "");
  } else if (index % kFrameLogEvery == 1) {
    roomav::avLog(kTagDev, kLogInfo, pos, "id:" + key + "|index:" + std::to_string(index), "");
  }
}

}  // namespace kivra
