/*
 * Starts the messaging SDK and, once that succeeds, the services that depend on it, then stays in
 * place as the link between that SDK and the client. Start-up stores the ids, registers the
 * settings before reading one, signs this object up for user-status events and finally creates the
 * audio/video context. Those events come back through the three relays, which log them and pass
 * them to the client's listener if it answers that event. Log calls go straight to the log manager
 * and need no start-up.
 */
#include "kivra/KivraSDK.h"

#include "av/client/SorelContext.h"
#include "kivra/KivraAVPorts.h"
#include "kivra/KivraBundleInfo.h"
#include "kivra/KivraDRApi.h"
#include "kivra/KivraHelper.h"
#include "kivra/KivraLogManager.h"
#include "kivra/KivraLogUploadManager.h"
#include "kivra/KivraLoginManager.h"
#include "kivra/KivraPorts.h"
#include "kivra/KivraResult.h"
#include "kivra/KivraRoomManager.h"
#include "kivra/KivraSettings.h"
#include "orlet/VixListeners.h"
#include "platform/Settings.h"

namespace kivra {

namespace {

constexpr int kKivraBuildNumber = 11812;
constexpr const char kNoListener[] = "no set listener";

// Makes the extra text of an error log line: code 5 and module "X" give "errCode:5|module:X".
std::string errExtra(int32_t code, const std::string& module) {
  return "errCode:" + std::to_string(code) + "|module:" + module;
}

}  // namespace

KivraSDK& KivraSDK::getInstance() {
  // The object needs a shared_ptr owner because initSdk calls shared_from_this, which throws
  // without one. The pointer itself is allocated and not freed, so the root is not destroyed at
  // process exit while other threads may still use it.
  static std::shared_ptr<KivraSDK>* instance = [] {
    auto* p = new std::shared_ptr<KivraSDK>(new KivraSDK());
    kivraLog(kTagKey, kLogInfo, "KivraSDK->getInstance:", "create instance succ", "");
    return p;
  }();
  return **instance;
}

std::string KivraSDK::getVersion() {
  return std::string("1") + "." + "7" + "." + "0" + "." + std::to_string(kKivraBuildNumber);
}

int32_t KivraSDK::initSdk(int32_t appId, int32_t accountType) {
  LANTREL_DCHECK_ON(thread_);
  // The ids are stored before the messaging SDK is tried, so they keep the new values even when
  // the start fails.
  appId_.store(appId);
  accountType_.store(accountType);

  orlet::VixManager& im = orlet::VixManager::sharedInstance();
  const int32_t r = im.initSdk(appId, std::to_string(accountType));
  // Returning here leaves imManager_ and avContext_ as they were: after a failed first call the
  // connection and refresh setters still do nothing, while after an earlier success the old
  // context stays in use.
  if (r != 0) {
    kivraLog(kTagKey, kLogError, "KivraSDK->initSdk:", "init fail", errExtra(r, kModuleOrlet));
    KivraDRApi::kivraReportDAU(kDAUInit, r, "init kivraSdk|init Orlet| fail", kDAUSdkId,
                               getVersion(), KivraHelper::getExtInfo());
    KivraHelper::reportEvent(kEventInit, r, std::string("init orlet failed"));
    return r;
  }

  // Must come before the getString call below, which reads one of the settings registered here.
  RegisterKivraSettings();
  kivraPorts().setCrashComponent(platform::Settings::getString(kCrashComponentIdSetting),
                                 getVersion());
  KivraHelper::reportEvent(kEventInit, appId, std::nullopt);
  kivraPorts().initGant(appId, bundle::kShortVersion);

  imManager_ = true;
  // The messaging SDK gets a weak reference to the root; the client's own listener is not
  // registered there and is reached only through the relays below.
  im.setUserStatusListener(std::weak_ptr<orlet::VixUserStatusListener>(shared_from_this()));

  registerKivraAVPorts();
  avContext_ = morvane::av::SorelContext::CreateContext();

  kivraLog(kTagKey, kLogInfo, "KivraSDK->initSdk:", "init succ",
           "appid:" + std::to_string(appId) + "|accountType:" + std::to_string(accountType) +
               "|kivraVersion:" + getVersion() + "|imVersion:" + im.GetVersion() +
               "|avVersion:" + morvane::av::SorelContext::getVersion());
  KivraDRApi::kivraReportDAU(kDAUInit, 0, "", kDAUSdkId, getVersion(), KivraHelper::getExtInfo());
  return 0;
}

std::shared_ptr<morvane::av::SorelContext> KivraSDK::getAVContext() const {
  LANTREL_DCHECK_ON(thread_);
  return avContext_;
}

void KivraSDK::setAVContext(std::shared_ptr<morvane::av::SorelContext> context) {
  LANTREL_DCHECK_ON(thread_);
  avContext_ = std::move(context);
}

void KivraSDK::setUserStatusListener(std::shared_ptr<orlet::VixUserStatusListener> listener) {
  LANTREL_DCHECK_ON(thread_);
  kivraLog(kTagDev, kLogDebug,
           "KivraSDK->setUserStatusListener:", listener ? "set listener succ" : "listener is nil",
           "");
  // A null listener clears the old one, after which the relays just log that none is set.
  imUserStatusListener_ = std::move(listener);
}

std::shared_ptr<orlet::VixUserStatusListener> KivraSDK::userStatusListener() const {
  LANTREL_DCHECK_ON(thread_);
  return imUserStatusListener_;
}

void KivraSDK::setConnListener(std::shared_ptr<orlet::VixConnListener> listener) {
  LANTREL_DCHECK_ON(thread_);
  kivraLog(kTagDev, kLogDebug,
           "KivraSDK->setConnListener:", listener ? "set listener succ" : "listener is nil", "");
  // A listener given before a successful start is neither stored nor replayed later, so the client
  // has to set it again after initSdk. After the start, null is accepted and passed on too.
  if (!imManager_) return;
  connListener_ = listener;
  getVixManager().setConnListener(listener);
}

void KivraSDK::setRefreshListener(std::shared_ptr<orlet::VixRefreshListener> listener) {
  LANTREL_DCHECK_ON(thread_);
  kivraLog(kTagDev, kLogDebug,
           "KivraSDK->setRefreshListener:", listener ? "set listener succ" : "listener is nil", "");
  if (!imManager_) return;
  refreshListener_ = listener;
  getVixManager().setRefreshListener(listener);
}

// Asks the room manager to quit before telling the client, so the quit is already requested if the
// listener reacts by logging in or joining again. The quit may still be running when the listener
// is called.
void KivraSDK::onForceOffline() {
  LANTREL_DCHECK_ON(thread_);
  kivraLog(kTagDev, kLogWarn, "KivraSDK->onForceOffline:", "force offline", "");
  // Leave the room without waiting; the result only shows in the room manager's log.
  KivraRoomManager::getInstance().quitRoom([] {},
                                           [](const std::string&, int32_t, const std::string&) {});
  // The local copy keeps the listener alive through the call, even if it replaces or clears itself
  // with setUserStatusListener from inside the callback. The other two relays do the same.
  std::shared_ptr<orlet::VixUserStatusListener> l = imUserStatusListener_;
  if (l && l->answersForceOffline()) {
    l->onForceOffline();
  } else {
    kivraLog(kTagDev, kLogWarn, "KivraSDK->onForceOffline:", kNoListener, "");
  }
}

void KivraSDK::onReConnFailed(int32_t code, const std::string& err) {
  LANTREL_DCHECK_ON(thread_);
  kivraLog(kTagDev, kLogWarn, "KivraSDK->onReConnFailed:", err, errExtra(code, kModuleOrlet));
  std::shared_ptr<orlet::VixUserStatusListener> l = imUserStatusListener_;
  if (l && l->answersReConnFailed()) {
    l->onReConnFailed(code, err);
  } else {
    kivraLog(kTagDev, kLogWarn, "KivraSDK->onReConnFailed:", kNoListener, "");
  }
}

void KivraSDK::onUserSigExpired() {
  LANTREL_DCHECK_ON(thread_);
  kivraLog(kTagDev, kLogWarn, "KivraSDK->onUserSigExpired:", "sig expired", "");
  std::shared_ptr<orlet::VixUserStatusListener> l = imUserStatusListener_;
  if (l && l->answersUserSigExpired()) {
    l->onUserSigExpired();
  } else {
    kivraLog(kTagDev, kLogWarn, "KivraSDK->onUserSigExpired:", kNoListener, "");
  }
}

void KivraSDK::kivraLog(const std::string& tag, int64_t level, const std::string& pos,
                        const std::string& msg, const std::string& ext) {
  KivraLogManager::shareInstance().printLog(tag, level, pos, msg, ext);
}

void KivraSDK::kivralog(int64_t level, const std::string& tag, const std::string& msg) {
  KivraLogManager::shareInstance().printLog(level, tag, msg);
}

void KivraSDK::setLogLevel(int64_t level) { KivraLogManager::shareInstance().setLogLevel(level); }

int64_t KivraSDK::getLogLevel() { return KivraLogManager::shareInstance().getLogLevel(); }

// The application id and login identifier are read when this is called, so a later change of
// either does not affect an upload already handed over.
void KivraSDK::uploadLog(const std::optional<std::string>& logDesc, int32_t logDayOffset,
                         UploadResult uploadResult) {
  KivraLogUploadManager::getInstance().uploadLog(getAppId(), getAppId(),
                                                 KivraLoginManager::getInstance().getLoginId(),
                                                 logDayOffset, logDesc, std::move(uploadResult));
}

bool KivraSDK::createZipFileAtPath(const std::string& path, const std::string& directory) {
  return kivraCreateZipFileAtPath(path, directory);
}

void KivraSDK::setConsoleLogPrint(bool print) {
  KivraLogManager::shareInstance().setConsoleLogPrint(print);
}

}  // namespace kivra
