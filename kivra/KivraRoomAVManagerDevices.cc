/*
 * Turns the client's device requests into SDK calls and the SDK's integer codes into success or
 * failure blocks. What needs the SDK looks up the context and its controller afresh, since either
 * may be missing, and gives up early without them. Microphone and speaker share one path: compare
 * with the stored flag, post to the main loop, call the SDK, and move the flag only when the SDK
 * confirms. Screen share keeps no flag of its own, while beauty and whitening depend on the camera
 * flag. The methods must run on the main loop, because the flags have no lock.
 */
#include "kivra/KivraRoomAVManager.h"

// The room's devices: camera, screen share, microphone and speaker, audio mode, beauty, and
// the quality figures.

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

// The success block is unnamed because it can never run; the camera preview and video authority
// requests below refuse in the same way.
void KivraRoomAVManager::setCameraParam(const std::shared_ptr<KivraCameraPreviewOption>&, KivraSucc,
                                        KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  KivraHelper::mainThreadFailBlock(failed, kModuleKivra, kErrPlatform, kTextNotSupportMacos);
}

void KivraRoomAVManager::enableCameraPreview(int64_t, bool, KivraSucc, KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  KivraHelper::mainThreadFailBlock(failed, kModuleKivra, kErrPlatform, kTextNotSupportMacos);
}

void KivraRoomAVManager::requestVideoAuth(bool, KivraSucc, KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  KivraHelper::mainThreadFailBlock(failed, kModuleKivra, kErrPlatform, kTextNotSupportMacos);
}

// Unlike the refusals above, the failure block runs inside this call, so the caller must be ready
// to be re-entered before it returns. There is no success block to pass.
void KivraRoomAVManager::switchCamera(int64_t, KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  if (failed) failed(kModuleZuruv, 1, kTextSwitchCamera);
}

// Two paths lead to a failure: a nonzero return means the SDK refused at once, and a nonzero code
// in the callback means it tried and failed. Both give the client the SDK's code with the same
// text. No stored state is compared first, so asking for the current state still reaches the SDK.
void KivraRoomAVManager::enableScreenShare(bool enable, KivraSucc succ, KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  const char* pos = "enableScreenShare:";
  std::shared_ptr<morvane::av::SorelContext> ctx = context();
  std::shared_ptr<morvane::av::SorelVideoCtrl> video = ctx ? ctx->videoCtrl() : nullptr;
  if (!video) {
    KivraHelper::mainThreadFailBlock(failed, kModuleKivra, kErrObjectMissing,
                                     kTextContextOrVideoCtrlNil);
    return;
  }
  const std::string flag = "enable:" + std::to_string(enable ? 1 : 0);
  roomav::avLog(kTagKey, kLogInfo, pos, "enable start", flag);
  // The callback owns copies of the blocks and the log text and does not touch the manager, so it
  // can run after this method has returned.
  const int32_t r = video->enableScreen(enable, [pos, flag, succ, failed](int32_t code) {
    if (code == 0) {
      roomav::avLog(kTagKey, kLogInfo, pos, "enable succ", flag);
      KivraHelper::mainThreadSuccBlock(succ);
      return;
    }
    roomav::avLog(kTagKey, kLogInfo, pos, "enable fail", roomav::zuruvExtra(code) + "|" + flag);
    KivraHelper::mainThreadFailBlock(failed, kModuleZuruv, code, kTextEnableScreenFail);
  });
  if (r != 0) {
    roomav::avLog(kTagKey, kLogInfo, pos, "enable return fail", roomav::zuruvExtra(r) + "|" + flag);
    KivraHelper::mainThreadFailBlock(failed, kModuleZuruv, r, kTextEnableScreenFail);
  }
}

void KivraRoomAVManager::setScreenShareRect(const KivraRect& rect) {
  LANTREL_DCHECK_ON(thread_);
  std::shared_ptr<morvane::av::SorelContext> ctx = context();
  std::shared_ptr<morvane::av::SorelVideoCtrl> video = ctx ? ctx->videoCtrl() : nullptr;
  if (!video) {
    roomav::avLog(kTagDev, kLogWarn, "setScreenShareRect:", kTextContextOrVideoCtrlNil, "");
    return;
  }
  // Each side is raised on its own. A rectangle of 100 × 300 at (10, 20) becomes 192 × 300 at (10,
  // 20), and an empty one becomes 192 × 144.
  constexpr double kMinCropWidth = 192;
  constexpr double kMinCropHeight = 144;
  video->setScreenCropRect(rect.x, rect.y, std::max(rect.width, kMinCropWidth),
                           std::max(rect.height, kMinCropHeight));
}

void KivraRoomAVManager::enableMic(bool enable, KivraSucc succ, KivraFail failed) {
  enableAudioDevice(false, enable, std::move(succ), std::move(failed));
}

void KivraRoomAVManager::enableSpeaker(bool enable, KivraSucc succ, KivraFail failed) {
  enableAudioDevice(true, enable, std::move(succ), std::move(failed));
}

// `speaker` picks the flag, the SDK call and the log position; everything else is common, so a
// change here affects both devices. The request is tested in this turn of the main loop and
// carried out in a later one, and the SDK's answer comes through `done`.
void KivraRoomAVManager::enableAudioDevice(bool speaker, bool enable, KivraSucc succ,
                                           KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  std::shared_ptr<morvane::av::SorelContext> ctx = context();
  if (!ctx || !ctx->audioCtrl()) {
    KivraHelper::mainThreadFailBlock(failed, kModuleKivra, kErrObjectMissing,
                                     kTextContextOrAudioCtlNil);
    return;
  }
  // Here the success block runs inside the call, before it returns. The flag holds the last state
  // the SDK confirmed, so a request still on its way does not count yet.
  if (enable == (speaker ? isOpenSpeaker_ : isOpenMic_)) {
    if (succ) succ();
    return;
  }
  std::weak_ptr<KivraRoomAVManager> weak = weak_from_this();
  platform::MainLoop::instance().post([weak, speaker, enable, succ, failed] {
    auto self = weak.lock();
    if (!self) return;
    const char* pos = speaker ? "enableSpeaker:" : "enableMic:";
    const std::string flag = "enable:" + std::to_string(enable ? 1 : 0);
    roomav::avLog(kTagDev, kLogInfo, pos, "enable start", flag);
    // Looked up again instead of captured from above: the context or its audio controller may have
    // gone between the request and this turn.
    std::shared_ptr<morvane::av::SorelContext> c = self->context();
    std::shared_ptr<morvane::av::SorelAudioCtrl> audio = c ? c->audioCtrl() : nullptr;
    if (!audio) {
      KivraHelper::mainThreadFailBlock(failed, kModuleKivra, kErrObjectMissing,
                                       kTextContextOrAudioCtlNil);
      return;
    }
    // Holds the manager weakly so that a pending SDK answer does not keep it alive; the client
    // still gets its answer if the manager has gone. `pos` can be captured as a bare pointer
    // because it points to a string literal.
    auto done = [weak, speaker, enable, succ, failed, pos, flag](int32_t code) {
      auto me = weak.lock();
      if (code == 0) {
        roomav::avLog(kTagDev, kLogInfo, pos, "enable succ", flag);
        if (me) (speaker ? me->isOpenSpeaker_ : me->isOpenMic_) = enable;
        KivraHelper::mainThreadSuccBlock(succ);
        return;
      }
      roomav::avLog(kTagDev, kLogError, pos, "enable fail", roomav::zuruvExtra(code) + "|" + flag);
      KivraHelper::mainThreadFailBlock(failed, kModuleZuruv, code, "");
    };
    const bool accepted =
        speaker ? audio->enableSpeaker(enable, done) : audio->enableMic(enable, done);
    // The SDK's refusal is a plain false without a code, so -1 stands in for it in the log and in
    // the client's failure.
    if (!accepted) {
      roomav::avLog(kTagDev, kLogError, pos, "enable return fail",
                    roomav::zuruvExtra(-1) + "|" + flag);
      KivraHelper::mainThreadFailBlock(failed, kModuleZuruv, -1, "");
    }
  });
}

// The flag is set before the controller is looked up, so without one the mode is still remembered
// for `getCurAudioMode`. Only 0 counts as earphone: a mode of 2 would go to the SDK as 2 but read
// back as 1.
void KivraRoomAVManager::setAudioMode(int64_t mode) {
  LANTREL_DCHECK_ON(thread_);
  isEarPhoneMode_ = mode == 0;
  std::shared_ptr<morvane::av::SorelContext> ctx = context();
  if (std::shared_ptr<morvane::av::SorelAudioCtrl> audio = ctx ? ctx->audioCtrl() : nullptr)
    audio->setOutputMode(mode);
}

int64_t KivraRoomAVManager::getCurAudioMode() const {
  LANTREL_DCHECK_ON(thread_);
  return isEarPhoneMode_ ? 0 : 1;
}

// Asks the SDK's controller directly, so there is no copy to keep in step with
// `enableScreenShare`; without a context or controller the answer is false.
bool KivraRoomAVManager::getCurScreenState() const {
  LANTREL_DCHECK_ON(thread_);
  std::shared_ptr<morvane::av::SorelContext> ctx = context();
  std::shared_ptr<morvane::av::SorelVideoCtrl> video = ctx ? ctx->videoCtrl() : nullptr;
  return video && video->isSharingScreen;
}

// A missing context or controller counts as no support, so the log then shows supportBeauty:0. The
// level is passed on unchanged, with no range check here.
bool KivraRoomAVManager::setBeauty(float level) {
  LANTREL_DCHECK_ON(thread_);
  std::shared_ptr<morvane::av::SorelContext> ctx = context();
  std::shared_ptr<morvane::av::SorelVideoCtrl> video = ctx ? ctx->videoCtrl() : nullptr;
  const bool support = video && video->isEnableBeauty();
  if (support && isOpenCamera_) {
    video->inputBeautyParam(level);
    return true;
  }
  roomav::avLog(kTagDev, kLogError, "setBeauty:", "setBeauty fail",
                "errCode:" + std::to_string(kErrInvalid) + "|module:" + kModuleKivra +
                    "|supportBeauty:" + std::to_string(support ? 1 : 0) +
                    "|camera:" + std::to_string(isOpenCamera_ ? 1 : 0));
  return false;
}

// Whitening has no support query of its own: `isEnableBeauty` decides for both effects, though the
// log calls it supportWhite.
bool KivraRoomAVManager::setWhite(float level) {
  LANTREL_DCHECK_ON(thread_);
  std::shared_ptr<morvane::av::SorelContext> ctx = context();
  std::shared_ptr<morvane::av::SorelVideoCtrl> video = ctx ? ctx->videoCtrl() : nullptr;
  const bool support = video && video->isEnableBeauty();
  if (support && isOpenCamera_) {
    video->inputWhiteningParam(level);
    return true;
  }
  roomav::avLog(kTagDev, kLogError, "setWhite:", "setWhite fail",
                "errCode:" + std::to_string(kErrInvalid) + "|module:" + kModuleKivra +
                    "|supportWhite:" + std::to_string(support ? 1 : 0) +
                    "|camera:" + std::to_string(isOpenCamera_ ? 1 : 0));
  return false;
}

namespace {

// The integer of a quality entry: a decimal text (as the SDK writes them) or a number; 0 when
// missing or unreadable.
int64_t qualityNumber(const platform::Value& v) {
  // The kinds are tried in turn, and a fractional number loses its fraction: 29.97 gives 29.
  if (const int64_t* i = v.asInt()) return *i;
  if (const double* d = v.asDouble()) return static_cast<int64_t>(*d);
  if (const std::string* s = v.asString()) {
    char* end = nullptr;
    // Parsing stops at the first character that is no digit, so "42.7" gives 42. When nothing
    // could be read, `end` stays at the start of the text, which tells "abc" or an empty text from
    // a real "0", though both yield 0.
    const long long n = std::strtoll(s->c_str(), &end, 10);
    return end == s->c_str() ? 0 : static_cast<int64_t>(n);
  }
  return 0;
}

}  // namespace

std::optional<KivraQualityData> KivraRoomAVManager::getQualityData() {
  LANTREL_DCHECK_ON(thread_);
  std::shared_ptr<morvane::av::SorelContext> ctx = context();
  std::shared_ptr<morvane::av::SorelRoomMulti> room = ctx ? ctx->room() : nullptr;
  if (!room) return std::nullopt;
  std::optional<platform::Value> q = room->GetQualityParam();
  // A result that is not a dictionary is treated like no result, so the lookups below always start
  // from a map.
  if (!q || !q->asMap()) return std::nullopt;
  const platform::Value& d = *q;
  KivraQualityData out;
  // Each figure is read independently, so one missing entry does not spoil the rest: a dictionary
  // holding only network / kbps_send = "350" gives a `sendRate` of 350 and 0 elsewhere.
  out.startTime = qualityNumber(d["tick_count_begin"]);
  out.endTime = qualityNumber(d["tick_count_end"]);
  out.sendLossRate = qualityNumber(d["network"]["loss_rate_send_udt"]);
  out.recvLossRate = qualityNumber(d["network"]["loss_rate_recv_udt"]);
  out.appCPURate = qualityNumber(d["basic_info"]["cpu_rate_app"]);
  out.sysCPURate = qualityNumber(d["basic_info"]["cpu_rate_sys"]);
  out.interactiveSceneFPS =
      qualityNumber(d["video_param"]["video_capture_param"]["video_capture_fps"]);
  out.sendRate = qualityNumber(d["network"]["kbps_send"]);
  out.recvRate = qualityNumber(d["network"]["kbps_recv"]);
  return out;
}

}  // namespace kivra
