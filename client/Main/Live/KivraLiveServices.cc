#include "client/Main/Live/KivraLiveServices.h"

#include <set>

#include "client/Main/App/AppContext.h"
#include "kivra/KivraLoginManager.h"
#include "kivra/KivraRoomManager.h"
#include "kivra/KivraRoomOption.h"
#include "kivra/KivraSDK.h"
#include "orlet/VixClassRegistry.h"
#include "orlet/VixManager.h"
#include "platform/MainLoop.h"

namespace lantrel {

// The facade's listener objects, held here (the facade holds them weakly), each forwarding to
// the window's listener while it lives.
struct KivraLiveServices::Adapters {
  struct FirstFrame : kivra::KivraFirstFrameListener {
    std::weak_ptr<LiveRoomListener> target;
    void onFirstFrameRecved(int32_t width, int32_t height, const std::string& identifier,
                            int64_t srcType) override {
      if (auto t = target.lock())
        t->onFirstFrameRecved(width, height, identifier, static_cast<int>(srcType));
    }
  };
  struct UserStatus : orlet::VixUserStatusListener {
    std::weak_ptr<LiveUserStatusListener> target;
    void onForceOffline() override {
      if (auto t = target.lock()) t->onForceOffline();
    }
    void onReConnFailed(int32_t code, const std::string& err) override {
      if (auto t = target.lock()) t->onReConnFailed(code, err);
    }
    void onUserSigExpired() override {
      if (auto t = target.lock()) t->onUserSigExpired();
    }
  };
  std::shared_ptr<FirstFrame> firstFrame = std::make_shared<FirstFrame>();
  std::shared_ptr<UserStatus> userStatus = std::make_shared<UserStatus>();
  std::set<std::string> logged;
};

KivraLiveServices::KivraLiveServices(platform::MainLoop& loop)
    : loop_(loop), adapters_(std::make_unique<Adapters>()) {}

KivraLiveServices::~KivraLiveServices() = default;

LiveServices::Success KivraLiveServices::post(Success succ) {
  platform::MainLoop* loop = &loop_;
  std::weak_ptr<int> alive = alive_;
  return [loop, alive, succ = std::move(succ)] {
    loop->post([alive, succ] {
      if (alive.lock() && succ) succ();
    });
  };
}

LiveServices::Failure KivraLiveServices::post(Failure failed) {
  platform::MainLoop* loop = &loop_;
  std::weak_ptr<int> alive = alive_;
  return [loop, alive, failed = std::move(failed)](const std::string& module, std::int32_t code,
                                                   const std::string& message) {
    loop->post([alive, failed, module, code, message] {
      if (alive.lock() && failed) failed(module, code, message);
    });
  };
}

void KivraLiveServices::unbound(const char* operation) {
  if (adapters_->logged.insert(operation).second) {
    clientLog(std::string(operation) + ": " + kUnbound);
  }
}

void KivraLiveServices::failLater(const char* operation, Failure failed) {
  unbound(operation);
  post(std::move(failed))(kUnboundModule, -1, kUnbound);
}

std::int32_t KivraLiveServices::initSdk(std::int32_t appId, std::int32_t accountType) {
  // The messaging SDK's parts and bridges are registered before its initialisation, once.
  static const bool registered = [] {
    orlet::registerOrletStartup();
    return true;
  }();
  (void)registered;
  return kivra::KivraSDK::getInstance().initSdk(appId, accountType);
}

void KivraLiveServices::kivraLogin(const std::string& identifier, const std::string& sig,
                                   Success succ, Failure failed) {
  kivra::KivraLoginManager::getInstance().kivraLogin(identifier, sig, post(std::move(succ)),
                                                     post(std::move(failed)));
}

void KivraLiveServices::joinRoom(std::int32_t roomId, const RoomOption& option, Success succ,
                                 Failure failed) {
  auto kivraOption = kivra::KivraRoomOption::defaultHostLiveOption();
  auto av = std::make_shared<kivra::KivraRoomAVOption>(*kivraOption->avOption);
  av->avSupport = option.avSupport;
  av->audioCategory = option.audioCategory;
  av->authBits = option.authBits;
  av->autoCamera = option.autoCamera;
  av->autoMic = option.autoMic;
  av->autoSpeaker = option.autoSpeaker;
  av->cameraPos = option.cameraPos;
  av->autoHdAudio = option.autoHdAudio;
  av->videoRecvMode = option.videoRecvMode;
  av->screenRecvMode = option.screenRecvMode;
  kivraOption->avOption = av;
  kivraOption->controlRole = option.controlRole;
  adapters_->firstFrame->target = option.firstFrameListener;
  kivraOption->firstFrameListener = adapters_->firstFrame;
  if (!option.memberStatusListener.expired()) unbound("member-status listener");
  kivra::KivraRoomManager::getInstance().joinRoom(roomId, kivraOption, post(std::move(succ)),
                                                  post(std::move(failed)));
}

void KivraLiveServices::quitRoom(Success succ, Failure failed) {
  kivra::KivraRoomManager::getInstance().quitRoom(post(std::move(succ)), post(std::move(failed)));
}

void KivraLiveServices::enableCamera(std::int32_t, bool, Success, Failure failed) {
  failLater("enableCamera", std::move(failed));
}

void KivraLiveServices::enableMic(bool, Success, Failure failed) {
  failLater("enableMic", std::move(failed));
}

void KivraLiveServices::enableScreenShare(bool, Success, Failure failed) {
  failLater("enableScreenShare", std::move(failed));
}

void KivraLiveServices::requestViewList(const std::vector<std::string>&, const std::vector<int>&,
                                        Success, Failure failed) {
  failLater("requestViewList", std::move(failed));
}

bool KivraLiveServices::setBeauty(float) {
  unbound("setBeauty");
  return false;
}

bool KivraLiveServices::setWhite(float) {
  unbound("setWhite");
  return false;
}

std::optional<std::string> KivraLiveServices::getIMGroupId() {
  auto& rooms = kivra::KivraRoomManager::getInstance();
  const auto option = rooms.option();
  if (!option) return std::nullopt;
  return rooms.getGroupId(option, rooms.getRoomId());
}

void KivraLiveServices::startPushStream(const PushOption&, PushSuccess, Failure failed) {
  failLater("startPushStream", std::move(failed));
}

void KivraLiveServices::stopPushStreams(const std::vector<std::int64_t>&, Success, Failure failed) {
  failLater("stopPushStreams", std::move(failed));
}

void KivraLiveServices::sendC2CMessage(const std::string&, const std::string&, Success,
                                       Failure failed) {
  failLater("sendC2CMessage", std::move(failed));
}

void KivraLiveServices::sendGroupMessage(const std::string&, Success, Failure failed) {
  failLater("sendGroupMessage", std::move(failed));
}

std::shared_ptr<RenderView> KivraLiveServices::getRenderView(const std::string&, int) {
  unbound("getRenderView");
  return nullptr;
}

std::shared_ptr<RenderView> KivraLiveServices::addRenderAt(const LiveRect&, const std::string&,
                                                           int) {
  unbound("addRenderAt");
  return nullptr;
}

std::shared_ptr<RenderView> KivraLiveServices::removeRenderViewFor(const std::string&, int) {
  unbound("removeRenderViewFor");
  return nullptr;
}

std::vector<std::shared_ptr<RenderView>> KivraLiveServices::removeAllRenderViews() {
  unbound("removeAllRenderViews");
  return {};
}

void KivraLiveServices::installVideoForwarding() { unbound("installVideoForwarding"); }

void KivraLiveServices::setMessageListener(std::weak_ptr<LiveMessageListener>) {
  unbound("setMessageListener");
}

void KivraLiveServices::setUserStatusListener(std::weak_ptr<LiveUserStatusListener> listener) {
  adapters_->userStatus->target = std::move(listener);
  kivra::KivraSDK::getInstance().getVixManager().setUserStatusListener(adapters_->userStatus);
}

void KivraLiveServices::logout(Success succ, LogoutFailure fail) {
  platform::MainLoop* loop = &loop_;
  std::weak_ptr<int> alive = alive_;
  auto failed = [loop, alive, fail](std::int32_t code, const std::string& message) {
    loop->post([alive, fail, code, message] {
      if (alive.lock() && fail) fail(code, message);
    });
  };
  // A refusal at once also answers through `failed`.
  kivra::KivraSDK::getInstance().getVixManager().logout(post(std::move(succ)), failed);
}

}  // namespace lantrel
