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
#include "platform/Clock.h"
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

// Answers an SDK completion through the blocks stored for it, which it takes: a failure is
// logged with the SDK's code and reaches `failed` as a zuruv failure carrying `errinfo`.
void answerStoredBlocks(KivraSucc* storedSucc, KivraFail* storedFail, const char* tag,
                        const char* pos, int32_t code, const std::string& errinfo,
                        int64_t succLevel, const char* succText) {
  KivraSucc succ = std::move(*storedSucc);
  KivraFail failed = std::move(*storedFail);
  *storedSucc = nullptr;
  *storedFail = nullptr;
  if (code != 0) {
    avLog(tag, kLogError, pos, errinfo, zuruvExtra(code));
    KivraHelper::mainThreadFailBlock(failed, kModuleZuruv, code, errinfo);
    return;
  }
  avLog(tag, succLevel, pos, succText, "");
  KivraHelper::mainThreadSuccBlock(succ);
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
    firstFrameListener_ =
        option ? option->firstFrameListener : std::weak_ptr<KivraFirstFrameListener>();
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
  answerStoredBlocks(&switchAvRoomSuccBlock_, &switchAvRoomFailBlock_, kTagKey,
                     "OnSwitchRoomComplete:", result, errinfo, kLogInfo, "switch succ");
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
    applyMemberEvent(eventId, id);
  }
  const bool videoStarts = eventId == 3 || eventId == 7 || eventId == 9;
  if (videoStarts && option_ && option_->rtOption && option_->rtOption->autoRequestView)
    autoRequestMemoMapView();
  std::shared_ptr<KivraMemStatusListener> l =
      option_ ? option_->memberStatusListener.lock() : nullptr;
  if (l && l->answersEndpointsUpdateInfo()) {
    l->onEndpointsUpdateInfo(eventId, list);
  } else {
    avLog(kTagDev, kLogWarn, pos, "not set listener", "");
  }
}

void KivraRoomAVManager::applyMemberEvent(int64_t eventId, const std::string& identifier) {
  int64_t srcType = 0;
  bool starts = false;
  switch (eventId) {
    case 3:
      srcType = 1;
      starts = true;
      break;
    case 4:
      srcType = 1;
      break;
    case 7:
      srcType = 2;
      starts = true;
      break;
    case 8:
      srcType = 2;
      break;
    case 9:
      srcType = 3;
      starts = true;
      break;
    case 10:
      srcType = 3;
      break;
    default:
      return;
  }
  const std::string key = KivraHelper::encodeKey(identifier, srcType);
  const bool autoRequest = option_ && option_->rtOption && option_->rtOption->autoRequestView;
  std::lock_guard<std::mutex> lock(mapsMu_);
  if (!memoMap_) return;
  auto it = memoMap_->find(key);
  if (starts) {
    if (it == memoMap_->end()) {
      if (!autoRequest) return;
      auto item = std::make_shared<KivraMemoItem>();
      item->identifier = identifier;
      it = memoMap_->emplace(key, std::move(item)).first;
    }
    bool& flag = srcType == 1   ? it->second->isCameraVideo
                 : srcType == 2 ? it->second->isScreenVideo
                                : it->second->isMediaVideo;
    flag = true;
    return;
  }
  if (it == memoMap_->end()) return;
  KivraMemoItem& item = *it->second;
  (srcType == 1   ? item.isCameraVideo
   : srcType == 2 ? item.isScreenVideo
                  : item.isMediaVideo) = false;
  if (firstFrameMap_) firstFrameMap_->erase(key);
  if (!item.isAudio && !item.isCameraVideo && !item.isScreenVideo && !item.isMediaVideo)
    memoMap_->erase(it);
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
  answerStoredBlocks(&changeRoleSuccBlock_, &changeRoleFailBlock_, kTagDev,
                     "OnChangeRoleDelegate:", code, errinfo, kLogError, "ChangeRole succ");
}

void KivraRoomAVManager::OnChangeAuthority(int32_t code, const std::string& errinfo) {
  LANTREL_DCHECK_ON(thread_);
  answerStoredBlocks(&changeAuthSuccBlock_, &changeAuthFailBlock_, kTagDev,
                     "OnChangeAuthority:", code, errinfo, kLogInfo, "ChangeAuth succ");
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
    const bool accepted =
        speaker ? audio->enableSpeaker(enable, done) : audio->enableMic(enable, done);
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
        "errCode:" + std::to_string(kErrInvalid) + "|module:" + kModuleKivra + "|supportBeauty:" +
            std::to_string(support ? 1 : 0) + "|camera:" + std::to_string(isOpenCamera_ ? 1 : 0));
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
        "errCode:" + std::to_string(kErrInvalid) + "|module:" + kModuleKivra + "|supportWhite:" +
            std::to_string(support ? 1 : 0) + "|camera:" + std::to_string(isOpenCamera_ ? 1 : 0));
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

// ---- member views ----

namespace {

std::string joinedForViewLog(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ",") + i;
  return out;
}

std::string joinedForViewLog(const std::vector<int64_t>& items) {
  std::string out;
  for (int64_t i : items) out += (out.empty() ? "" : ",") + std::to_string(i);
  return out;
}

void splitViews(const std::map<std::string, int64_t>& views, std::vector<std::string>* ids,
                std::vector<int64_t>* types) {
  for (const auto& [key, type] : views) {
    ids->push_back(KivraHelper::decodeIdentifier(key).value_or(""));
    types->push_back(type);
  }
}

bool badViewLists(const std::optional<std::vector<std::string>>& identifiers,
                  const std::optional<std::vector<int64_t>>& srcTypes) {
  return !identifiers || identifiers->empty() || !srcTypes || srcTypes->empty() ||
         identifiers->size() != srcTypes->size();
}

}  // namespace

std::shared_ptr<morvane::av::SorelRoomMulti> KivraRoomAVManager::viewRoomOrFail(
    const KivraFail& failed) const {
  std::shared_ptr<morvane::av::SorelContext> ctx = context();
  std::shared_ptr<morvane::av::SorelRoomMulti> room = ctx ? ctx->room() : nullptr;
  if (!room && failed) failed(kModuleKivra, kErrObjectMissing, kTextContextOrRoomNil);
  return room;
}

std::shared_ptr<morvane::av::SorelRoomMulti> KivraRoomAVManager::viewListRoomOrFail(
    const std::optional<std::vector<std::string>>& identifiers,
    const std::optional<std::vector<int64_t>>& srcTypes, const KivraFail& failed) const {
  std::shared_ptr<morvane::av::SorelRoomMulti> room = viewRoomOrFail(failed);
  if (!room) return nullptr;
  if (badViewLists(identifiers, srcTypes)) {
    if (failed) failed(kModuleKivra, kErrInvalid, kTextViewListsError);
    return nullptr;
  }
  return room;
}

std::map<std::string, int64_t> KivraRoomAVManager::wantedViewsLocked(
    const std::string& loginId) const {
  std::map<std::string, int64_t> views;
  if (!memoMap_) return views;
  for (const auto& [key, item] : *memoMap_) {
    if (KivraHelper::decodeIdentifier(key).value_or("") == loginId) continue;
    int64_t type = 0;
    if (item->isCameraVideo) type = 1;
    if (item->isScreenVideo) type = 2;
    if (item->isMediaVideo) type = 3;
    if (type != 0) views[key] = type;
  }
  return views;
}

void KivraRoomAVManager::requestViewList(const std::optional<std::vector<std::string>>& identifiers,
                                         const std::optional<std::vector<int64_t>>& srcTypes,
                                         KivraSucc succ, KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  const char* pos = "requestViewList:";
  std::shared_ptr<morvane::av::SorelRoomMulti> room =
      viewListRoomOrFail(identifiers, srcTypes, failed);
  if (!room) return;
  const std::string loginId = KivraLoginManager::getInstance().getLoginId().value_or("");
  std::map<std::string, int64_t> views;
  {
    std::lock_guard<std::mutex> lock(mapsMu_);
    views = wantedViewsLocked(loginId);
  }
  for (size_t i = 0; i < identifiers->size(); ++i) {
    if ((*identifiers)[i] == loginId) continue;
    views[KivraHelper::encodeKey((*identifiers)[i], (*srcTypes)[i])] = (*srcTypes)[i];
  }
  std::vector<std::string> ids;
  std::vector<int64_t> types;
  splitViews(views, &ids, &types);
  if (ids.empty()) {
    if (failed) failed(kModuleKivra, kErrInvalid, kTextViewListsError);
    return;
  }
  avLog(kTagDev, kLogInfo, pos, "start req",
        "ids:" + joinedForViewLog(ids) + "|types:" + joinedForViewLog(types));
  std::weak_ptr<KivraRoomAVManager> weak = weak_from_this();
  room->requestViewList(
      ids, types, [weak, pos, ids, types, succ, failed](int32_t code, const std::string& msg) {
        if (code != 0) {
          avLog(kTagDev, kLogInfo, pos, msg, zuruvExtra(code));
          KivraHelper::mainThreadFailBlock(failed, kModuleZuruv, code, msg);
          return;
        }
        avLog(kTagDev, kLogInfo, pos, "req succ", "");
        if (auto self = weak.lock()) {
          std::lock_guard<std::mutex> lock(self->mapsMu_);
          if (self->memoMap_) {
            for (size_t i = 0; i < ids.size(); ++i) {
              auto& item = (*self->memoMap_)[KivraHelper::encodeKey(ids[i], types[i])];
              if (!item) {
                item = std::make_shared<KivraMemoItem>();
                item->identifier = ids[i];
              }
              item->setSourceType(types[i]);
              item->hasRequestedView = true;
            }
          }
        }
        KivraHelper::mainThreadSuccBlock(succ);
      });
}

void KivraRoomAVManager::cancelViewList(const std::optional<std::vector<std::string>>& identifiers,
                                        const std::optional<std::vector<int64_t>>& srcTypes,
                                        KivraSucc succ, KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  const char* pos = "cancelViewList:";
  std::shared_ptr<morvane::av::SorelRoomMulti> room =
      viewListRoomOrFail(identifiers, srcTypes, failed);
  if (!room) return;
  const std::string loginId = KivraLoginManager::getInstance().getLoginId().value_or("");
  std::vector<std::string> cancelled;
  std::vector<std::string> cancelIds;
  std::vector<int64_t> cancelTypes;
  std::map<std::string, int64_t> remaining;
  {
    std::lock_guard<std::mutex> lock(mapsMu_);
    for (size_t i = 0; i < identifiers->size(); ++i) {
      const std::string key = KivraHelper::encodeKey((*identifiers)[i], (*srcTypes)[i]);
      if ((*identifiers)[i] == loginId || !memoMap_ || !memoMap_->count(key)) continue;
      cancelled.push_back(key);
      cancelIds.push_back((*identifiers)[i]);
      cancelTypes.push_back((*srcTypes)[i]);
    }
    remaining = wantedViewsLocked(loginId);
  }
  if (cancelled.empty()) {
    if (failed) failed(kModuleKivra, kErrInvalid, kTextViewListsError);
    return;
  }
  for (const auto& key : cancelled) remaining.erase(key);
  avLog(kTagDev, kLogInfo, pos, "start cancel",
        "ids:" + joinedForViewLog(cancelIds) + "|types:" + joinedForViewLog(cancelTypes));
  std::weak_ptr<KivraRoomAVManager> weak = weak_from_this();
  auto done = [weak, pos, cancelled, succ, failed](int32_t code, const std::string& msg) {
    if (code != 0) {
      avLog(kTagDev, kLogError, pos, msg, zuruvExtra(code));
      KivraHelper::mainThreadFailBlock(failed, kModuleZuruv, code, msg);
      return;
    }
    avLog(kTagDev, kLogInfo, pos, "cancel succ", "");
    if (auto self = weak.lock()) {
      std::lock_guard<std::mutex> lock(self->mapsMu_);
      if (self->memoMap_)
        for (const auto& key : cancelled) self->memoMap_->erase(key);
    }
    KivraHelper::mainThreadSuccBlock(succ);
  };
  // The room keeps one set of requested views and refuses an empty one: what stays wanted is
  // requested again, and with nothing left every view is cancelled.
  if (remaining.empty()) {
    room->cancelAllview(done);
    return;
  }
  std::vector<std::string> ids;
  std::vector<int64_t> types;
  splitViews(remaining, &ids, &types);
  room->requestViewList(ids, types, done);
}

void KivraRoomAVManager::cancelAllView(KivraSucc succ, KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  const char* pos = "cancelAllView:";
  std::shared_ptr<morvane::av::SorelRoomMulti> room = viewRoomOrFail(failed);
  if (!room) return;
  avLog(kTagDev, kLogInfo, pos, "start cancel all", "");
  std::weak_ptr<KivraRoomAVManager> weak = weak_from_this();
  room->cancelAllview([weak, pos, succ, failed](int32_t code, const std::string& msg) {
    if (auto self = weak.lock()) {
      std::lock_guard<std::mutex> lock(self->mapsMu_);
      if (self->memoMap_) self->memoMap_->clear();
    }
    if (code != 0) {
      avLog(kTagDev, kLogError, pos, msg, zuruvExtra(code));
      KivraHelper::mainThreadFailBlock(failed, kModuleZuruv, code, msg);
      return;
    }
    avLog(kTagDev, kLogInfo, pos, "cancel all succ", "");
    KivraHelper::mainThreadSuccBlock(succ);
  });
}

std::map<std::string, KivraMemoItem> KivraRoomAVManager::memoMapForTesting() const {
  std::lock_guard<std::mutex> lock(mapsMu_);
  std::map<std::string, KivraMemoItem> out;
  if (memoMap_)
    for (const auto& [key, item] : *memoMap_) out[key] = *item;
  return out;
}

// ---- the automatic request and its semaphore ----

void KivraRoomAVManager::autoRequestMemoMapView() {
  LANTREL_DCHECK_ON(thread_);
  constexpr auto kAutoRequestWait = std::chrono::seconds(5);
  if (autoRequestPermits_ > 0) {
    --autoRequestPermits_;
    runAutoRequest();
    return;
  }
  platform::Clock& clock = platform::Clock::process();
  autoRequestWaiters_.push_back((clock.now() + kAutoRequestWait).time_since_epoch().count());
  std::weak_ptr<KivraRoomAVManager> weak = weak_from_this();
  auto check = [weak] {
    if (auto self = weak.lock()) self->checkAutoRequestWaiters();
  };
  platform::MainLoop::instance().postDelayed(kAutoRequestWait, check);
  if (clock.isManual() && clockObserver_ == 0) {
    clockObserver_ = clock.addObserver([check] { platform::MainLoop::instance().post(check); });
  }
}

void KivraRoomAVManager::checkAutoRequestWaiters() {
  LANTREL_DCHECK_ON(thread_);
  const int64_t now = platform::Clock::process().now().time_since_epoch().count();
  // A wait that timed out goes on without the count.
  while (!autoRequestWaiters_.empty() && autoRequestWaiters_.front() <= now) {
    autoRequestWaiters_.pop_front();
    runAutoRequest();
  }
  if (autoRequestWaiters_.empty() && clockObserver_ != 0) {
    platform::Clock::process().removeObserver(clockObserver_);
    clockObserver_ = 0;
  }
}

void KivraRoomAVManager::signalAutoRequest() {
  LANTREL_DCHECK_ON(thread_);
  if (autoRequestWaiters_.empty()) {
    ++autoRequestPermits_;
    return;
  }
  autoRequestWaiters_.pop_front();
  std::weak_ptr<KivraRoomAVManager> weak = weak_from_this();
  platform::MainLoop::instance().post([weak] {
    if (auto self = weak.lock()) self->runAutoRequest();
  });
}

void KivraRoomAVManager::runAutoRequest() {
  LANTREL_DCHECK_ON(thread_);
  const char* pos = "autoRequestMemoMapView:";
  const std::string loginId = KivraLoginManager::getInstance().getLoginId().value_or("");
  std::vector<std::string> ids;
  std::vector<int64_t> types;
  {
    std::lock_guard<std::mutex> lock(mapsMu_);
    if (memoMap_) {
      for (const auto& [key, item] : *memoMap_) {
        if (item->identifier.empty() || item->identifier == loginId) continue;
        const int64_t type = item->isCameraVideo   ? 1
                             : item->isScreenVideo ? 2
                             : item->isMediaVideo  ? 3
                                                   : 0;
        if (type == 0) continue;
        ids.push_back(item->identifier);
        types.push_back(type);
      }
    }
  }
  if (ids.empty() || types.empty()) {
    avLog(kTagDev, kLogWarn, pos, "req fail",
          "idCount:" + std::to_string(ids.size()) + "|tdCount:" + std::to_string(types.size()));
    signalAutoRequest();
    return;
  }
  std::shared_ptr<morvane::av::SorelContext> ctx = context();
  std::shared_ptr<morvane::av::SorelRoomMulti> room = ctx ? ctx->room() : nullptr;
  if (!room) {
    avLog(kTagDev, kLogWarn, pos, kTextContextOrRoomNil, "");
    signalAutoRequest();
    return;
  }
  avLog(kTagDev, kLogInfo, pos, "start req",
        "ids:" + joinedForViewLog(ids) + "|types:" + joinedForViewLog(types));
  std::weak_ptr<KivraRoomAVManager> weak = weak_from_this();
  room->requestViewList(ids, types, [weak, pos, ids, types](int32_t code, const std::string& msg) {
    auto self = weak.lock();
    if (code != 0) {
      avLog(kTagDev, kLogInfo, pos, msg, zuruvExtra(code));
    } else {
      avLog(kTagDev, kLogInfo, pos, "req succ", "");
      if (self) {
        std::lock_guard<std::mutex> lock(self->mapsMu_);
        if (self->memoMap_) {
          for (size_t i = 0; i < ids.size(); ++i) {
            auto it = self->memoMap_->find(KivraHelper::encodeKey(ids[i], types[i]));
            if (it == self->memoMap_->end()) continue;
            it->second->setSourceType(types[i]);
            it->second->hasRequestedView = true;
          }
        }
      }
    }
    if (self) self->signalAutoRequest();
  });
}

}  // namespace kivra
