#include "kivra/KivraRoomAVManager.h"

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
#include "kivra/KivraRoomManager.h"
#include "kivra/KivraRoomOption.h"
#include "kivra/KivraSDK.h"
#include "platform/MainLoop.h"
#include "platform/Value.h"

namespace kivra {

namespace {

constexpr int32_t kSdkJustInTheState = 1003;

void avLog(const char* tag, int64_t level, const char* pos, const std::string& msg,
           const std::string& ext) {
  KivraSDK::kivraLog(tag, level, std::string("KivraRoomAVManager->") + pos, msg, ext);
}

std::string zuruvExtra(int64_t code) {
  return "errCode:" + std::to_string(code) + "|module:" + kModuleZuruv;
}

void reportDAU(int32_t id, int32_t code, const std::string& info) {
  KivraDRApi::kivraReportDAU(id, code, info, kDAUSdkId, KivraSDK::getVersion(),
                             KivraHelper::getExtInfo());
}

}  // namespace

KivraRoomAVManager& KivraRoomAVManager::getInstance() {
  static std::shared_ptr<KivraRoomAVManager>* instance =
      new std::shared_ptr<KivraRoomAVManager>(new KivraRoomAVManager());
  return **instance;
}

std::shared_ptr<morvane::av::SorelContext> KivraRoomAVManager::context() const {
  return KivraSDK::getInstance().getAVContext();
}

bool KivraRoomAVManager::isInvalidRoomOption(const std::shared_ptr<KivraRoomOption>& option) {
  return !option || !option->avOption || !option->imOption || !option->rtOption;
}

std::shared_ptr<morvane::av::SorelMultiParam> KivraRoomAVManager::createRoomParam(
    int32_t roomId, const std::shared_ptr<KivraRoomOption>& option) {
  auto p = std::make_shared<morvane::av::SorelMultiParam>();
  p->relationId = static_cast<uint32_t>(roomId);
  if (!option) return p;
  p->controlRole = option->controlRole;
  if (const auto& av = option->avOption) {
    p->audioCategory = av->audioCategory;
    p->authBits = av->authBits;
    p->videoRecvMode = av->videoRecvMode;
    p->screenRecvMode = av->screenRecvMode;
    p->enableMic = av->autoMic;
    p->enableSpeaker = av->autoSpeaker;
    p->enableHdAudio = av->autoHdAudio;
  }
  p->createRoom =
      option->rtOption && option->rtOption->hostID && !option->rtOption->hostID->empty();
  return p;
}

void KivraRoomAVManager::enterAvRoom(int32_t roomId, const std::shared_ptr<KivraRoomOption>& option,
                                     KivraSucc succ, KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  option_ = option;
  relationId_ = roomId;
  enterAvRoomSuccBlock_ = std::move(succ);
  enterAvRoomFailBlock_ = std::move(failed);
  {
    std::lock_guard<std::mutex> lock(mapsMu_);
    memoMap_.emplace();
    firstFrameMap_.emplace();
    firstFrameListener_ = option ? option->firstFrameListener
                                 : std::weak_ptr<KivraFirstFrameListener>();
  }
  avLog(kTagKey, kLogInfo, "enterAvRoom:", "start enter", "roomId:" + std::to_string(roomId));
  std::shared_ptr<morvane::av::SorelContext> ctx = context();
  if (!ctx) {
    // Nothing would ever answer the entry without a context.
    failEnter(kModuleKivra, kErrObjectMissing, kTextAvContextNil);
    return;
  }
  ctx->enterRoom(createRoomParam(roomId, option), shared_from_this());
}

void KivraRoomAVManager::OnEnterRoomComplete(int32_t result, const std::string& errinfo) {
  LANTREL_DCHECK_ON(thread_);
  if (result != 0) {
    avLog(kTagKey, kLogError, "OnEnterRoomComplete:", errinfo, zuruvExtra(result));
    KivraHelper::reportEvent(kEventEnterAvRoom, result, errinfo);
    reportDAU(kDAUEnterRoom, result, errinfo);
    failEnter(kModuleZuruv, result, errinfo);
    return;
  }
  avLog(kTagKey, kLogError, "OnEnterRoomComplete:", "enter succ", "");
  KivraHelper::reportEvent(kEventEnterAvRoom, 0, std::nullopt);
  reportDAU(kDAUEnterRoom, 0, "");
  if (isInvalidRoomOption(option_) || !option_->avOption->autoCamera || isOpenCamera_) {
    const bool cameraWasOn = isOpenCamera_;
    completeEnter();
    if (cameraWasOn) isOpenCamera_ = true;
    return;
  }
  std::weak_ptr<KivraRoomAVManager> weak = weak_from_this();
  enableCamera(
      option_->avOption->cameraPos, true,
      [weak] {
        if (auto self = weak.lock()) self->completeEnter();
      },
      [weak](const std::string& module, int32_t code, const std::string& msg) {
        auto self = weak.lock();
        if (!self) return;
        // The SDK is in the room although the entry fails: leave it first.
        if (auto ctx = self->context()) {
          const int64_t exited = ctx->exitRoom();
          avLog(kTagKey, kLogError, "OnEnterRoomComplete:", "camera failed, exit avroom",
                "errCode:" + std::to_string(exited));
        }
        self->failEnter(module, code, msg);
      });
}

void KivraRoomAVManager::completeEnter() {
  if (option_ && option_->avOption) {
    isOpenCamera_ = option_->avOption->autoCamera;
    isOpenMic_ = option_->avOption->autoMic;
    isOpenSpeaker_ = option_->avOption->autoSpeaker;
  }
  frameDispatcher().startDisplay();
  setVideoDelegates(true);
  KivraSucc succ = std::move(enterAvRoomSuccBlock_);
  enterAvRoomSuccBlock_ = nullptr;
  enterAvRoomFailBlock_ = nullptr;
  KivraHelper::mainThreadSuccBlock(succ);
}

void KivraRoomAVManager::failEnter(const std::string& module, int32_t code,
                                   const std::string& msg) {
  KivraFail failed = std::move(enterAvRoomFailBlock_);
  enterAvRoomFailBlock_ = nullptr;
  enterAvRoomSuccBlock_ = nullptr;
  releaseGLResource();
  releaseSrc();
  KivraHelper::mainThreadFailBlock(failed, module, code, msg);
}

void KivraRoomAVManager::enableCamera(int64_t cameraPos, bool enable, KivraSucc succ,
                                      KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  std::shared_ptr<morvane::av::SorelContext> ctx = context();
  if (!ctx || !ctx->videoCtrl()) {
    KivraHelper::mainThreadFailBlock(failed, kModuleKivra, kErrObjectMissing,
                                     kTextContextOrVideoCtlNil);
    return;
  }
  std::weak_ptr<KivraRoomAVManager> weak = weak_from_this();
  platform::MainLoop::instance().post([weak, cameraPos, enable, succ, failed] {
    auto self = weak.lock();
    if (!self) return;
    const std::string flag = "enable:" + std::to_string(enable ? 1 : 0);
    avLog(kTagDev, kLogInfo, "enableCamera:", "enable camera start", flag);
    auto done = [weak, enable, succ, failed, flag](int32_t code) {
      auto me = weak.lock();
      if (!me) return;
      if (code == 0 || code == kSdkJustInTheState) {
        avLog(kTagDev, kLogError, "enableCamera:", "enable camera succ", flag);
        me->isOpenCamera_ = enable;
        reportDAU(kDAUCamera, 0, "");
        KivraHelper::mainThreadSuccBlock(succ);
        return;
      }
      avLog(kTagDev, kLogError, "enableCamera:", "enable camera fail",
            zuruvExtra(code) + "|" + flag);
      reportDAU(kDAUCamera, code, "enable camera fail|" + flag);
      KivraHelper::mainThreadFailBlock(failed, kModuleZuruv, code, "");
    };
    std::shared_ptr<morvane::av::SorelContext> c = self->context();
    std::shared_ptr<morvane::av::SorelVideoCtrl> video = c ? c->videoCtrl() : nullptr;
    if (!video) {
      KivraHelper::mainThreadFailBlock(failed, kModuleKivra, kErrObjectMissing,
                                       kTextContextOrVideoCtlNil);
      return;
    }
    const int32_t r = video->enableCamera(static_cast<int32_t>(cameraPos), enable, done);
    if (r != 0) done(r);
  });
}

void KivraRoomAVManager::switchAvRoom(int32_t roomId, const std::shared_ptr<KivraRoomOption>&,
                                      KivraSucc succ, KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  relationId_ = roomId;
  switchAvRoomSuccBlock_ = std::move(succ);
  switchAvRoomFailBlock_ = std::move(failed);
  avLog(kTagKey, kLogInfo, "switchAvRoom:", "start switch", "roomId:" + std::to_string(roomId));
  std::shared_ptr<morvane::av::SorelContext> ctx = context();
  if (!ctx || !ctx->room()) {
    // Without an entered room the SDK has no delegate to answer the switch through.
    KivraFail f = std::move(switchAvRoomFailBlock_);
    switchAvRoomSuccBlock_ = nullptr;
    switchAvRoomFailBlock_ = nullptr;
    KivraHelper::mainThreadFailBlock(f, kModuleKivra, kErrObjectMissing, kTextContextOrRoomNil);
    return;
  }
  ctx->switchRoom(roomId);
}

void KivraRoomAVManager::OnSwitchRoomComplete(int32_t result, const std::string& errinfo) {
  LANTREL_DCHECK_ON(thread_);
  KivraSucc succ = std::move(switchAvRoomSuccBlock_);
  KivraFail failed = std::move(switchAvRoomFailBlock_);
  switchAvRoomSuccBlock_ = nullptr;
  switchAvRoomFailBlock_ = nullptr;
  if (result != 0) {
    avLog(kTagKey, kLogError, "OnSwitchRoomComplete:", errinfo, zuruvExtra(result));
    KivraHelper::mainThreadFailBlock(failed, kModuleZuruv, result, errinfo);
    return;
  }
  avLog(kTagKey, kLogInfo, "OnSwitchRoomComplete:", "switch succ", "");
  KivraHelper::mainThreadSuccBlock(succ);
}

void KivraRoomAVManager::OnExitRoomComplete() {
  LANTREL_DCHECK_ON(thread_);
  avLog(kTagKey, kLogInfo, "OnExitRoomComplete:", "this interface discard", "");
}

void KivraRoomAVManager::closeCameraWithoutWaiting(const char* pos, int64_t failLevel) {
  std::shared_ptr<morvane::av::SorelContext> ctx = context();
  std::shared_ptr<morvane::av::SorelVideoCtrl> video = ctx ? ctx->videoCtrl() : nullptr;
  if (!video) return;
  auto logResult = [pos, failLevel](int32_t code) {
    if (code == 0) {
      avLog(kTagKey, kLogInfo, pos, "close camera succ", "");
    } else {
      avLog(kTagKey, failLevel, pos, "close camera fail", zuruvExtra(code));
    }
  };
  const int32_t r = video->enableCamera(0, false, logResult);
  if (r != 0) logResult(r);
}

void KivraRoomAVManager::OnRoomDisconnect(int32_t reason, const std::string& errinfo) {
  LANTREL_DCHECK_ON(thread_);
  const char* pos = "OnRoomDisconnect:";
  avLog(kTagKey, kLogWarn, pos, errinfo, "errCode:" + std::to_string(reason));
  std::shared_ptr<KivraRoomOption> option = option_;
  KivraRoomManager::getInstance().roomDisconnect();
  if (isOpenCamera_) closeCameraWithoutWaiting(pos, kLogInfo);
  std::shared_ptr<KivraRoomDisconnectListener> l =
      option ? option->roomDisconnectListener.lock() : nullptr;
  if (l && l->answersRoomDisconnect()) {
    l->onRoomDisconnect(reason);
  } else {
    avLog(kTagKey, kLogWarn, pos, "not set roomDisconnectListener", "");
  }
  releaseGLResource();
  releaseSrc();
}

void KivraRoomAVManager::OnEndpointsUpdateInfo(
    int64_t eventId, const std::vector<std::shared_ptr<morvane::av::SorelEndpoint>>& list) {
  LANTREL_DCHECK_ON(thread_);
  const char* pos = "OnEndpointsUpdateInfo:";
  for (const auto& endpoint : list) {
    const std::string id = endpoint ? endpoint->identifier().value_or("") : std::string();
    avLog(kTagDev, kLogDebug, pos, "endpoints",
          "evenId:" + std::to_string(eventId) + "|identifier:" + id);
  }
  std::shared_ptr<KivraMemStatusListener> l =
      option_ ? option_->memberStatusListener.lock() : nullptr;
  if (l && l->answersEndpointsUpdateInfo()) {
    l->onEndpointsUpdateInfo(eventId, list);
  } else {
    avLog(kTagDev, kLogWarn, pos, "not set listener", "");
  }
}

void KivraRoomAVManager::OnSemiAutoRecvCameraVideo(const std::vector<std::string>& identifiers) {
  LANTREL_DCHECK_ON(thread_);
  std::shared_ptr<KivraSemiAutoRecvCameraVideoListener> l =
      option_ ? option_->autoRecvListener.lock() : nullptr;
  if (l && l->answersSemiAutoRecvCameraVideo()) {
    l->onSemiAutoRecvCameraVideo(identifiers);
  } else {
    avLog(kTagDev, kLogWarn, "OnSemiAutoRecvCameraVideo:", "not set listener", "");
  }
}

void KivraRoomAVManager::changeRole(const std::optional<std::string>& role, KivraSucc succ,
                                    KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  if (!role || role->empty()) {
    if (failed) failed(kModuleZuruv, kErrInvalid, kTextRoleNil);
    return;
  }
  std::shared_ptr<morvane::av::SorelContext> ctx = context();
  std::shared_ptr<morvane::av::SorelRoomMulti> room = ctx ? ctx->room() : nullptr;
  if (!room) {
    // No room would ever answer the change.
    KivraHelper::mainThreadFailBlock(failed, kModuleKivra, kErrObjectMissing,
                                     kTextContextOrRoomNil);
    return;
  }
  changeRoleSuccBlock_ = std::move(succ);
  changeRoleFailBlock_ = std::move(failed);
  avLog(kTagDev, kLogInfo, "changeRole:", "start change", "roleStr:" + *role);
  room->ChangeAVControlRole(role, weak_from_this());
}

void KivraRoomAVManager::OnChangeRoleDelegate(int32_t code, const std::string& errinfo) {
  LANTREL_DCHECK_ON(thread_);
  KivraSucc succ = std::move(changeRoleSuccBlock_);
  KivraFail failed = std::move(changeRoleFailBlock_);
  changeRoleSuccBlock_ = nullptr;
  changeRoleFailBlock_ = nullptr;
  if (code != 0) {
    avLog(kTagDev, kLogError, "OnChangeRoleDelegate:", errinfo, zuruvExtra(code));
    KivraHelper::mainThreadFailBlock(failed, kModuleZuruv, code, errinfo);
    return;
  }
  avLog(kTagDev, kLogError, "OnChangeRoleDelegate:", "ChangeRole succ", "");
  KivraHelper::mainThreadSuccBlock(succ);
}

void KivraRoomAVManager::OnChangeAuthority(int32_t code, const std::string& errinfo) {
  LANTREL_DCHECK_ON(thread_);
  KivraSucc succ = std::move(changeAuthSuccBlock_);
  KivraFail failed = std::move(changeAuthFailBlock_);
  changeAuthSuccBlock_ = nullptr;
  changeAuthFailBlock_ = nullptr;
  if (code != 0) {
    avLog(kTagDev, kLogError, "OnChangeAuthority:", errinfo, zuruvExtra(code));
    KivraHelper::mainThreadFailBlock(failed, kModuleZuruv, code, errinfo);
    return;
  }
  avLog(kTagDev, kLogInfo, "OnChangeAuthority:", "ChangeAuth succ", "");
  KivraHelper::mainThreadSuccBlock(succ);
}

void KivraRoomAVManager::exitAVRoom(KivraSucc succ, KivraFail) {
  LANTREL_DCHECK_ON(thread_);
  const char* pos = "exitAVRoom:";
  releaseGLResource();
  exitAvRoomCompleteBlock_ = succ;
  avLog(kTagKey, kLogInfo, pos, "start exit", "");
  if (isOpenCamera_) closeCameraWithoutWaiting(pos, kLogError);
  std::shared_ptr<morvane::av::SorelContext> ctx = context();
  std::shared_ptr<morvane::av::SorelVideoCtrl> video = ctx ? ctx->videoCtrl() : nullptr;
  if (video && video->isSharingScreen) {
    auto logResult = [pos](int32_t code) {
      if (code == 0) {
        avLog(kTagKey, kLogInfo, pos, "close sharescreen succ", "");
      } else {
        avLog(kTagKey, kLogError, pos, "close sharescreen fail", zuruvExtra(code) + "|");
      }
    };
    const int32_t r = video->enableScreen(false, logResult);
    if (r != 0) logResult(r);
  }
  if (ctx) {
    const int64_t exited = ctx->exitRoom();
    avLog(kTagKey, kLogInfo, pos, "exit avroom", "errCode:" + std::to_string(exited));
  }
  releaseSrc();
  KivraHelper::mainThreadSuccBlock(succ);
}

void KivraRoomAVManager::setVideoDelegates(bool set) {
  std::shared_ptr<morvane::av::SorelContext> ctx = context();
  std::shared_ptr<morvane::av::SorelVideoCtrl> video = ctx ? ctx->videoCtrl() : nullptr;
  if (!video) return;
  std::shared_ptr<KivraRoomAVManager> self = set ? shared_from_this() : nullptr;
  video->setLocalVideoDelegate(self);
  video->setRemoteVideoDelegate(self);
  video->setScreenVideoDelegate(self);
  video->setMediaVideoDelegate(self);
  video->setLocalScreenVideoDelegate(self);
}

void KivraRoomAVManager::releaseGLResource() {
  LANTREL_DCHECK_ON(thread_);
  std::shared_ptr<KivraFrameDispatcher> dispatcher;
  {
    std::lock_guard<std::mutex> lock(mapsMu_);
    dispatcher = std::move(frameDispatcher_);
    frameDispatcher_.reset();
    memoMap_.reset();
    firstFrameMap_.reset();
  }
  if (dispatcher) {
    dispatcher->stopDisplay();
    dispatcher->removeAllRenderViews();
  }
  setVideoDelegates(false);
}

void KivraRoomAVManager::releaseSrc() {
  LANTREL_DCHECK_ON(thread_);
  option_.reset();
  relationId_ = 0;
  isOpenCamera_ = false;
  isOpenMic_ = false;
  isOpenSpeaker_ = false;
  enterAvRoomSuccBlock_ = nullptr;
  enterAvRoomFailBlock_ = nullptr;
  switchAvRoomSuccBlock_ = nullptr;
  switchAvRoomFailBlock_ = nullptr;
  changeRoleSuccBlock_ = nullptr;
  changeRoleFailBlock_ = nullptr;
  changeAuthSuccBlock_ = nullptr;
  changeAuthFailBlock_ = nullptr;
  exitAvRoomCompleteBlock_ = nullptr;
  {
    std::lock_guard<std::mutex> lock(mapsMu_);
    firstFrameListener_.reset();
  }
  std::lock_guard<std::mutex> lock(delegatesMu_);
  localVideoDelegate_.reset();
  remoteVideoDelegate_.reset();
  screenVideoDelegate_.reset();
  localScreenVideoDelegate_.reset();
  mediaVideoDelegate_.reset();
}

int32_t KivraRoomAVManager::getRelationId() const {
  LANTREL_DCHECK_ON(thread_);
  return relationId_;
}

bool KivraRoomAVManager::getCurCameraState() const {
  LANTREL_DCHECK_ON(thread_);
  return isOpenCamera_;
}

bool KivraRoomAVManager::getCurMicState() const {
  LANTREL_DCHECK_ON(thread_);
  return isOpenMic_;
}

bool KivraRoomAVManager::getCurSpeakerState() const {
  LANTREL_DCHECK_ON(thread_);
  return isOpenSpeaker_;
}

std::shared_ptr<KivraRoomOption> KivraRoomAVManager::option() const {
  LANTREL_DCHECK_ON(thread_);
  return option_;
}

KivraFrameDispatcher& KivraRoomAVManager::frameDispatcher() {
  LANTREL_DCHECK_ON(thread_);
  std::lock_guard<std::mutex> lock(mapsMu_);
  if (!frameDispatcher_) frameDispatcher_ = std::make_shared<KivraFrameDispatcher>();
  return *frameDispatcher_;
}

bool KivraRoomAVManager::hasFrameDispatcherForTesting() const {
  std::lock_guard<std::mutex> lock(mapsMu_);
  return frameDispatcher_ != nullptr;
}

bool KivraRoomAVManager::hasMapsForTesting() const {
  std::lock_guard<std::mutex> lock(mapsMu_);
  return memoMap_.has_value() && firstFrameMap_.has_value();
}


// ---- devices ----

void KivraRoomAVManager::setCameraParam(const std::shared_ptr<KivraCameraPreviewOption>&,
                                        KivraSucc, KivraFail failed) {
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

void KivraRoomAVManager::switchCamera(int64_t, KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  if (failed) failed(kModuleZuruv, 1, kTextSwitchCamera);
}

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
  avLog(kTagKey, kLogInfo, pos, "enable start", flag);
  const int32_t r = video->enableScreen(enable, [pos, flag, succ, failed](int32_t code) {
    if (code == 0) {
      avLog(kTagKey, kLogInfo, pos, "enable succ", flag);
      KivraHelper::mainThreadSuccBlock(succ);
      return;
    }
    avLog(kTagKey, kLogInfo, pos, "enable fail", zuruvExtra(code) + "|" + flag);
    KivraHelper::mainThreadFailBlock(failed, kModuleZuruv, code, kTextEnableScreenFail);
  });
  if (r != 0) {
    avLog(kTagKey, kLogInfo, pos, "enable return fail", zuruvExtra(r) + "|" + flag);
    KivraHelper::mainThreadFailBlock(failed, kModuleZuruv, r, kTextEnableScreenFail);
  }
}

void KivraRoomAVManager::setScreenShareRect(const KivraRect& rect) {
  LANTREL_DCHECK_ON(thread_);
  std::shared_ptr<morvane::av::SorelContext> ctx = context();
  std::shared_ptr<morvane::av::SorelVideoCtrl> video = ctx ? ctx->videoCtrl() : nullptr;
  if (!video) {
    avLog(kTagDev, kLogWarn, "setScreenShareRect:", kTextContextOrVideoCtrlNil, "");
    return;
  }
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

void KivraRoomAVManager::enableAudioDevice(bool speaker, bool enable, KivraSucc succ,
                                           KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  std::shared_ptr<morvane::av::SorelContext> ctx = context();
  if (!ctx || !ctx->audioCtrl()) {
    KivraHelper::mainThreadFailBlock(failed, kModuleKivra, kErrObjectMissing,
                                     kTextContextOrAudioCtlNil);
    return;
  }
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
    avLog(kTagDev, kLogInfo, pos, "enable start", flag);
    std::shared_ptr<morvane::av::SorelContext> c = self->context();
    std::shared_ptr<morvane::av::SorelAudioCtrl> audio = c ? c->audioCtrl() : nullptr;
    if (!audio) {
      KivraHelper::mainThreadFailBlock(failed, kModuleKivra, kErrObjectMissing,
                                       kTextContextOrAudioCtlNil);
      return;
    }
    auto done = [weak, speaker, enable, succ, failed, pos, flag](int32_t code) {
      auto me = weak.lock();
      if (code == 0) {
        avLog(kTagDev, kLogInfo, pos, "enable succ", flag);
        if (me) (speaker ? me->isOpenSpeaker_ : me->isOpenMic_) = enable;
        KivraHelper::mainThreadSuccBlock(succ);
        return;
      }
      avLog(kTagDev, kLogError, pos, "enable fail", zuruvExtra(code) + "|" + flag);
      KivraHelper::mainThreadFailBlock(failed, kModuleZuruv, code, "");
    };
    const bool accepted = speaker ? audio->enableSpeaker(enable, done)
                                  : audio->enableMic(enable, done);
    if (!accepted) {
      avLog(kTagDev, kLogError, pos, "enable return fail", zuruvExtra(-1) + "|" + flag);
      KivraHelper::mainThreadFailBlock(failed, kModuleZuruv, -1, "");
    }
  });
}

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

bool KivraRoomAVManager::getCurScreenState() const {
  LANTREL_DCHECK_ON(thread_);
  std::shared_ptr<morvane::av::SorelContext> ctx = context();
  std::shared_ptr<morvane::av::SorelVideoCtrl> video = ctx ? ctx->videoCtrl() : nullptr;
  return video && video->isSharingScreen;
}

bool KivraRoomAVManager::setBeauty(float level) {
  LANTREL_DCHECK_ON(thread_);
  std::shared_ptr<morvane::av::SorelContext> ctx = context();
  std::shared_ptr<morvane::av::SorelVideoCtrl> video = ctx ? ctx->videoCtrl() : nullptr;
  const bool support = video && video->isEnableBeauty();
  if (support && isOpenCamera_) {
    video->inputBeautyParam(level);
    return true;
  }
  avLog(kTagDev, kLogError, "setBeauty:", "setBeauty fail",
        "errCode:" + std::to_string(kErrInvalid) + "|module:" + kModuleKivra +
            "|supportBeauty:" + std::to_string(support ? 1 : 0) +
            "|camera:" + std::to_string(isOpenCamera_ ? 1 : 0));
  return false;
}

bool KivraRoomAVManager::setWhite(float level) {
  LANTREL_DCHECK_ON(thread_);
  std::shared_ptr<morvane::av::SorelContext> ctx = context();
  std::shared_ptr<morvane::av::SorelVideoCtrl> video = ctx ? ctx->videoCtrl() : nullptr;
  const bool support = video && video->isEnableBeauty();
  if (support && isOpenCamera_) {
    video->inputWhiteningParam(level);
    return true;
  }
  avLog(kTagDev, kLogError, "setWhite:", "setWhite fail",
        "errCode:" + std::to_string(kErrInvalid) + "|module:" + kModuleKivra +
            "|supportWhite:" + std::to_string(support ? 1 : 0) +
            "|camera:" + std::to_string(isOpenCamera_ ? 1 : 0));
  return false;
}

namespace {

// The integer of a quality entry: a decimal text (as the SDK writes them) or a number; 0 when
// missing or unreadable.
int64_t qualityNumber(const platform::Value& v) {
  if (const int64_t* i = v.asInt()) return *i;
  if (const double* d = v.asDouble()) return static_cast<int64_t>(*d);
  if (const std::string* s = v.asString()) {
    char* end = nullptr;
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
  if (!q || !q->asMap()) return std::nullopt;
  const platform::Value& d = *q;
  KivraQualityData out;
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

// ---- client video delegates and frames ----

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

void KivraRoomAVManager::OnLocalVideoRawSampleBuf(void* sample, void** result) {
  std::shared_ptr<morvane::av::SorelLocalVideoDelegate> d;
  {
    std::lock_guard<std::mutex> lock(delegatesMu_);
    d = localVideoDelegate_.lock();
  }
  if (d && d->AnswersRawSampleBuf()) d->OnLocalVideoRawSampleBuf(sample, result);
}

void KivraRoomAVManager::OnVideoPreview(morvane::av::SorelVideoFrame* frame) {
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

void KivraRoomAVManager::countAndDispatch(morvane::av::SorelVideoFrame* frame) {
  if (!frame || !frame->frameDesc) return;
  onFrameCallback(static_cast<int32_t>(frame->frameDesc->width),
                  static_cast<int32_t>(frame->frameDesc->height), frame->identifier.value_or(""),
                  frame->frameDesc->srcType);
  std::shared_ptr<KivraFrameDispatcher> dispatcher;
  {
    std::lock_guard<std::mutex> lock(mapsMu_);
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
    index = ++(*firstFrameMap_)[key];
    if (index == 1) listener = firstFrameListener_.lock();
  }
  const char* pos = "onFrameCallback:";
  if (index == 1) {
    if (listener && listener->answersFirstFrameRecved()) {
      listener->onFirstFrameRecved(width, height, identifier, srcType);
    } else {
      avLog(kTagDev, kLogWarn, pos, "not set listener", "");
    }
    avLog(kTagDev, kLogInfo, pos, "id:" + key + "|index:1", "");
  } else if (index % kFrameLogEvery == 1) {
    avLog(kTagDev, kLogInfo, pos, "id:" + key + "|index:" + std::to_string(index), "");
  }
}

}  // namespace kivra
