#include "client/Main/Live/KivraLiveServices.h"

#include <QWidget>
#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdio>
#include <iterator>
#include <map>
#include <mutex>
#include <string_view>

#include "av/client/SorelContext.h"
#include "av/client/SorelEndpoint.h"
#include "av/client/SorelVideoCtrl.h"
#include "client/Main/App/AppContext.h"
#include "kivra/KivraFrameDispatcher.h"
#include "kivra/KivraLogUploadManager.h"
#include "kivra/KivraLoginManager.h"
#include "kivra/KivraPushStream.h"
#include "kivra/KivraRoomAVManager.h"
#include "kivra/KivraRoomManager.h"
#include "kivra/KivraRoomOption.h"
#include "kivra/KivraSDK.h"
#include "orlet/VixClassRegistry.h"
#include "orlet/VixConversation.h"
#include "orlet/VixElems.h"
#include "orlet/VixFriendshipRecords.h"
#include "orlet/VixListeners.h"
#include "orlet/VixManager.h"
#include "orlet/VixMessage.h"
#include "orlet/VixSdkServices.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"

namespace lantrel {

namespace {

LiveRect liveRectOf(const kivra::KivraRect& r) { return LiveRect{r.x, r.y, r.width, r.height}; }

kivra::KivraRect kivraRectOf(const LiveRect& r) {
  return kivra::KivraRect{r.x, r.y, r.width, r.height};
}

// The terminal gets the messaging SDK's lines (its core's and the access layer's) only down to
// the level "platform.console_log_level" asks; its log files in the cache folder keep every line
// their own level allows. The SDK reads these switches at its initialisation, so this runs first.
void routeSdkConsoleLines() {
  const int level = consoleLogLevel();
  orlet::VixManager& vix = kivra::KivraSDK::getInstance().getVixManager();
  if (level >= kClientLogDebug) {
    kivra::KivraSDK::setConsoleLogPrint(true);  // the facade's lines too; the SDK prints its own
    return;
  }
  // The SDK's level 1 (its files name it "EVENT") is its events: reading the store, joining a
  // group, a message nobody listens for yet, and the failures it also answers its callers with.
  // Information for the terminal, not warnings: the log files keep them.
  vix.setLogFunc([level](std::int64_t lineLevel, const std::string& line) {
    if (lineLevel <= 1 && level < kClientLogInfo) return;
    std::fputs(line.c_str(), stderr);
    if (line.empty() || line.back() != '\n') std::fputc('\n', stderr);
  });
  vix.setLogListenerLevel(level);
  vix.initLogSettings(false, vix.getLogPath());
}

// The port's handle of one dispatcher view.
class KivraRenderViewHandle final : public RenderView {
 public:
  KivraRenderViewHandle(std::shared_ptr<kivra::KivraRenderView> view, std::string identifier,
                        int srcType)
      : view_(std::move(view)), identifier_(std::move(identifier)), srcType_(srcType) {}
  const std::string& identifier() const override { return identifier_; }
  int srcType() const override { return srcType_; }
  LiveRect frame() const override { return liveRectOf(view_->frame()); }
  QWidget* widget() override { return dynamic_cast<QWidget*>(view_.get()); }
  const std::shared_ptr<kivra::KivraRenderView>& view() const { return view_; }

 private:
  std::shared_ptr<kivra::KivraRenderView> view_;
  std::string identifier_;
  int srcType_;
};

// Installed on the audio/video context's video control for remote camera, screen and media
// frames; runs on the frame's thread and touches nothing but the facade's frame path.
// Counts each member's camera and screen frames (a new member's first frame allocates its
// entry; the others allocate nothing).
class KivraVideoForwarder final : public morvane::av::SorelRemoteVideoDelegate,
                                  public morvane::av::SorelScreenVideoDelegate,
                                  public morvane::av::SorelMediaVideoDelegate {
 public:
  void OnVideoPreview(morvane::av::SorelVideoFrame* frame) override {
    if (frame != nullptr && frame->identifier && frame->frameDesc) {
      const std::int64_t type = frame->frameDesc->srcType;
      if (type == kSrcTypeCamera || type == kSrcTypeScreen) {
        std::lock_guard<std::mutex> lock(mu_);
        auto& counts = type == kSrcTypeCamera ? camera_ : screen_;
        const auto at = counts.find(std::string_view(*frame->identifier));
        if (at != counts.end()) {
          ++at->second;
        } else {
          counts.emplace(*frame->identifier, 1);
        }
      }
    }
    kivra::KivraRoomAVManager::getInstance().OnVideoPreview(frame);
  }
  std::uint64_t frames(const std::string& identifier, int srcType) const {
    std::lock_guard<std::mutex> lock(mu_);
    const auto& counts = srcType == kSrcTypeCamera ? camera_ : screen_;
    const auto at = counts.find(identifier);
    return at == counts.end() ? 0 : at->second;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::uint64_t, std::less<>> camera_;  // guarded by mu_
  std::map<std::string, std::uint64_t, std::less<>> screen_;  // guarded by mu_
};

// The one-element text message the client sends.
std::shared_ptr<orlet::VixMessage> textMessageOf(const std::string& text) {
  auto msg = std::make_shared<orlet::VixMessage>();
  auto elem = std::make_shared<orlet::VixTextElem>();
  elem->text = text;
  msg->addElem(elem);
  return msg;
}

}  // namespace

LiveMessage KivraLiveServices::liveMessageOf(const std::shared_ptr<orlet::VixMessage>& msg) {
  LiveMessage out;
  if (!msg) return out;
  out.sender = msg->sender();
  if (out.sender.empty()) {
    if (auto profile = msg->GetSenderProfile()) out.sender = profile->identifier;
  }
  switch (msg->sessionType()) {
    case 1:
      out.conversation = LiveMessage::Conversation::kC2C;
      break;
    case 2:
      out.conversation = LiveMessage::Conversation::kGroup;
      break;
    default:
      out.conversation = LiveMessage::Conversation::kNone;
      break;
  }
  if (out.conversation != LiveMessage::Conversation::kNone) out.peer = msg->sessionId();
  out.joinHistory = msg->isJoinHistory();
  if (msg->elemCount() > 0) {
    auto elem = msg->getElem(0);
    if (auto* text = dynamic_cast<orlet::VixTextElem*>(elem.get())) {
      out.elem0 = LiveMessage::Elem::kText;
      out.text = text->text;
    } else {
      out.elem0 = LiveMessage::Elem::kOther;
    }
  }
  if (msg->seq() != 0 || msg->rand() != 0) {
    out.key = std::to_string(msg->sessionType()) + "|" + msg->sessionId() + "|" + out.sender + "|" +
              std::to_string(msg->seq()) + "|" + std::to_string(msg->rand()) + "|" +
              std::to_string(msg->time());
  }
  if (out.conversation == LiveMessage::Conversation::kNone) {
    out.markRead = [] {};  // no conversation to mark
    return out;
  }
  out.markRead = [msg, conversation = msg->getConversation()] {
    conversation->setReadMessage(msg);
    conversation->setReadMessage();
  };
  return out;
}

// The facade's listener objects, held here (the facade holds them weakly), each forwarding to
// the window's listener while it lives.
struct KivraLiveServices::Adapters {
  struct FirstFrame : kivra::KivraFirstFrameListener {
    // Called on a frame thread: the window hears of it on the main loop.
    platform::MainLoop* loop = nullptr;
    void setTarget(std::weak_ptr<LiveRoomListener> t) {
      std::lock_guard<std::mutex> lock(mu);
      target = std::move(t);
    }
    void onFirstFrameRecved(int32_t width, int32_t height, const std::string& identifier,
                            int64_t srcType) override {
      std::weak_ptr<LiveRoomListener> current;
      {
        std::lock_guard<std::mutex> lock(mu);
        current = target;
      }
      loop->post([target = std::move(current), width, height, identifier, srcType] {
        if (auto t = target.lock())
          t->onFirstFrameRecved(width, height, identifier, static_cast<int>(srcType));
      });
    }

   private:
    std::mutex mu;
    std::weak_ptr<LiveRoomListener> target;  // guarded by mu
  };
  struct MemberStatus : kivra::KivraMemStatusListener {
    std::weak_ptr<LiveRoomListener> target;
    void onEndpointsUpdateInfo(
        int64_t eventId,
        const std::vector<std::shared_ptr<morvane::av::SorelEndpoint>>& list) override {
      auto t = target.lock();
      if (!t) return;
      std::vector<LiveEndpoint> endpoints;
      endpoints.reserve(list.size());
      for (const auto& e : list) {
        if (!e) continue;
        endpoints.push_back(
            LiveEndpoint{e->identifier().value_or(""), e->isCameraVideo(), e->isScreenVideo()});
      }
      t->onEndpointsUpdateInfo(static_cast<int>(eventId), endpoints);
    }
  };
  struct RoomDisconnect : kivra::KivraRoomDisconnectListener {
    // The window hears of it on the main loop, after the facade has let the room go.
    platform::MainLoop* loop = nullptr;
    std::weak_ptr<LiveRoomDisconnectListener> target;
    void onRoomDisconnect(int32_t code) override {
      loop->post([target = target, code] {
        if (auto t = target.lock()) t->onRoomDisconnect(code);
      });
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
  // Called on the messaging SDK's thread: the window hears of it on the main loop. What comes
  // before a listener is set is held (main loop only) for it: what the SDK handed over before
  // the listener was set, also when the loop runs it after, and what reaches the loop while no
  // listener lives. The held messages reach a listener before anything that comes after them,
  // in one delivery with the first later one when that reaches the loop first.
  struct Messages : orlet::VixMessageListener, std::enable_shared_from_this<Messages> {
    platform::MainLoop* loop = nullptr;
    std::weak_ptr<LiveMessageListener> target;  // main loop only
    std::vector<LiveMessage> held;              // main loop only
    // Counts the listeners set; a message handed over under an earlier count came before the
    // current listener. Written on the main loop, read on the SDK's thread.
    std::atomic<std::uint64_t> listeners{0};
    void setTarget(std::weak_ptr<LiveMessageListener> t) {
      // The window sets itself again at each entry into its room: still the same listener.
      const bool same = !target.expired() && !t.owner_before(target) && !target.owner_before(t);
      target = std::move(t);
      if (!same) listeners.fetch_add(1);
      if (held.empty() || target.expired()) return;
      std::weak_ptr<Messages> self = weak_from_this();
      loop->post([self] {
        if (auto me = self.lock()) me->deliver({});
      });
    }
    // Main loop: hands the held messages and then `messages` to the listener, or holds them all
    // while none lives.
    void deliver(std::vector<LiveMessage> messages) {
      auto t = target.lock();
      if (!t) {
        hold(std::move(messages));
        return;
      }
      if (!held.empty()) {
        std::vector<LiveMessage> all;
        all.swap(held);
        all.insert(all.end(), std::make_move_iterator(messages.begin()),
                   std::make_move_iterator(messages.end()));
        messages.swap(all);
      }
      if (!messages.empty()) t->onNewMessage(messages);
    }
    void hold(std::vector<LiveMessage> messages) {
      for (LiveMessage& m : messages) {
        m.held = true;
        held.push_back(std::move(m));
      }
      if (held.size() > kMaxHeld) {
        held.erase(held.begin(), held.end() - static_cast<std::ptrdiff_t>(kMaxHeld));
      }
    }
    void onNewMessage(const std::vector<orlet::VixMessagePtr>& msgs) override {
      std::vector<LiveMessage> messages;
      messages.reserve(msgs.size());
      for (const auto& m : msgs) {
        if (m) messages.push_back(liveMessageOf(m));
      }
      const std::uint64_t heardBy = listeners.load();
      std::weak_ptr<Messages> self = weak_from_this();
      loop->post([self, heardBy, messages = std::move(messages)]() mutable {
        auto me = self.lock();
        if (!me) return;
        if (heardBy != me->listeners.load()) {
          me->hold(std::move(messages));  // it came before the listener now set
          messages.clear();
        }
        me->deliver(std::move(messages));
      });
    }
    static constexpr std::size_t kMaxHeld = 200;
  };
  std::shared_ptr<FirstFrame> firstFrame = std::make_shared<FirstFrame>();
  std::shared_ptr<Messages> messages = std::make_shared<Messages>();
  std::shared_ptr<MemberStatus> memberStatus = std::make_shared<MemberStatus>();
  std::shared_ptr<UserStatus> userStatus = std::make_shared<UserStatus>();
  std::shared_ptr<RoomDisconnect> roomDisconnect = std::make_shared<RoomDisconnect>();
  std::shared_ptr<KivraVideoForwarder> forwarder = std::make_shared<KivraVideoForwarder>();
  // One handle per dispatcher view the client was handed.
  std::map<const kivra::KivraRenderView*, std::shared_ptr<KivraRenderViewHandle>> handles;
};

KivraLiveServices::KivraLiveServices(platform::MainLoop& loop)
    : loop_(loop), adapters_(std::make_unique<Adapters>()) {
  adapters_->firstFrame->loop = &loop_;
  adapters_->messages->loop = &loop_;
  adapters_->roomDisconnect->loop = &loop_;
}

// The binding lives for the process: when it goes, the client is ending, and the facade's log
// uploads still waiting to start are answered rather than dropped with the process.
KivraLiveServices::~KivraLiveServices() {
  {
    std::lock_guard<std::mutex> lock(releaseToken_->mu);
    releaseToken_->open = false;
  }
  kivra::KivraLogUploadManager::getInstance().shutdown();
}

KivraLiveServices::Asked::~Asked() {
  if (released) released();
}

std::shared_ptr<KivraLiveServices::Asked> KivraLiveServices::ask(std::string name) {
  // Answered and dropped requests leave the list as the next ones come: it holds what is
  // outstanding and little more.
  std::erase_if(asked_, [](const std::weak_ptr<Asked>& weak) {
    const std::shared_ptr<Asked> asked = weak.lock();
    return !asked || asked->answered;
  });
  auto asked = std::make_shared<Asked>();
  asked->name = std::move(name);
  // A request the facade let go of unanswered is awaited no more. Its release may come after
  // this binding (and its loop) went: the token says whether both are still there.
  std::shared_ptr<ReleaseToken> token = releaseToken_;
  asked->released = [this, token] {
    std::lock_guard<std::mutex> lock(token->mu);
    if (!token->open) return;
    std::weak_ptr<int> alive = alive_;
    loop_.post([this, alive] {
      if (alive.lock()) settleDeferred();
    });
  };
  asked_.push_back(asked);
  return asked;
}

LiveServices::Success KivraLiveServices::post(const std::shared_ptr<Asked>& asked, Success succ) {
  platform::MainLoop* loop = &loop_;
  std::weak_ptr<int> alive = alive_;
  return [this, loop, alive, asked, succ = std::move(succ)] {
    loop->post([this, alive, asked, succ] {
      asked->answered = true;
      if (!alive.lock()) return;
      if (succ) succ();
      settleDeferred();
    });
  };
}

LiveServices::Failure KivraLiveServices::post(const std::shared_ptr<Asked>& asked, Failure failed) {
  platform::MainLoop* loop = &loop_;
  std::weak_ptr<int> alive = alive_;
  return [this, loop, alive, asked, failed = std::move(failed)](
             const std::string& module, std::int32_t code, const std::string& message) {
    loop->post([this, alive, asked, failed, module, code, message] {
      asked->answered = true;
      if (!alive.lock()) return;
      if (failed) failed(module, code, message);
      settleDeferred();
    });
  };
}

void KivraLiveServices::afterAnswers(std::chrono::milliseconds within, std::function<void()> then) {
  assert(loop_.isMainThread());
  auto deferred = std::make_shared<Deferred>();
  for (const std::weak_ptr<Asked>& weak : asked_) {
    const std::shared_ptr<Asked> asked = weak.lock();
    if (asked && !asked->answered) deferred->awaited.push_back(weak);
  }
  deferred->then = std::move(then);
  deferred_.push_back(deferred);
  std::weak_ptr<int> alive = alive_;
  std::weak_ptr<Deferred> weak = deferred;
  // At the bound it runs whatever is still out.
  loop_.postDelayed(within, [this, alive, weak] {
    const std::shared_ptr<Deferred> due = weak.lock();
    if (!alive.lock() || !due) return;
    for (std::weak_ptr<Asked>& awaited : due->awaited) awaited.reset();
    settleDeferred();
  });
  // With nothing out it runs on the loop's next turn.
  loop_.post([this, alive] {
    if (alive.lock()) settleDeferred();
  });
}

void KivraLiveServices::settleDeferred(bool all) {
  const auto waits = [](const Deferred& d) {
    for (const std::weak_ptr<Asked>& weak : d.awaited) {
      const std::shared_ptr<Asked> asked = weak.lock();
      if (asked && !asked->answered) return true;
    }
    return false;
  };
  // A job may ask again (the logout), and the list may change under it: one at a time.
  for (;;) {
    auto ready =
        std::find_if(deferred_.begin(), deferred_.end(),
                     [&](const std::shared_ptr<Deferred>& d) { return all || !waits(*d); });
    if (ready == deferred_.end()) return;
    const std::shared_ptr<Deferred> d = *ready;
    deferred_.erase(ready);
    if (d->then) d->then();
  }
}

std::vector<std::string> KivraLiveServices::unanswered() const {
  std::vector<std::string> names;
  for (const std::weak_ptr<Asked>& weak : asked_) {
    const std::shared_ptr<Asked> asked = weak.lock();
    if (asked && !asked->answered) names.push_back(asked->name);
  }
  return names;
}

std::vector<std::string> KivraLiveServices::awaitAnswers(std::chrono::milliseconds within) {
  assert(loop_.isMainThread());
  platform::Clock& clock = loop_.clock();
  const platform::Clock::TimePoint until = clock.now() + within;
  // The loop's own bound is only a net under the clock's: a manual clock in tests moves on
  // another thread's word.
  loop_.runUntil(
      [&] { return (unanswered().empty() && deferred_.empty()) || clock.now() >= until; },
      within + std::chrono::seconds(10));
  // The end waits no longer: what waited for answers (a leave's logout) runs now.
  settleDeferred(/*all=*/true);
  return unanswered();
}

std::int32_t KivraLiveServices::initSdk(std::int32_t appId, std::int32_t accountType) {
  // The messaging SDK's parts and bridges are registered before its initialisation, once.
  static const bool registered = [] {
    orlet::registerOrletStartup();
    return true;
  }();
  (void)registered;
  routeSdkConsoleLines();
  const std::int32_t result = kivra::KivraSDK::getInstance().initSdk(appId, accountType);
  // Listening from here on: what comes before a window listens is held for it.
  kivra::KivraSDK::getInstance().getVixManager().setMessageListener(adapters_->messages);
  return result;
}

void KivraLiveServices::kivraLogin(const std::string& identifier, const std::string& sig,
                                   Success succ, Failure failed) {
  assert(loop_.isMainThread());
  ++signIns_;
  const std::shared_ptr<Asked> asked = ask("kivraLogin");
  kivra::KivraLoginManager::getInstance().kivraLogin(identifier, sig, post(asked, std::move(succ)),
                                                     post(asked, std::move(failed)));
}

std::uint64_t KivraLiveServices::signIns() const {
  assert(loop_.isMainThread());
  return signIns_;
}

void KivraLiveServices::joinRoom(std::int32_t roomId, const RoomOption& option, Success succ,
                                 Failure failed) {
  const std::shared_ptr<Asked> asked = ask("joinRoom " + std::to_string(roomId));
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
  adapters_->firstFrame->setTarget(option.firstFrameListener);
  kivraOption->firstFrameListener = adapters_->firstFrame;
  adapters_->memberStatus->target = option.memberStatusListener;
  kivraOption->memberStatusListener = adapters_->memberStatus;
  adapters_->roomDisconnect->target = option.roomDisconnectListener;
  kivraOption->roomDisconnectListener = adapters_->roomDisconnect;
  kivra::KivraRoomManager::getInstance().joinRoom(roomId, kivraOption, post(asked, std::move(succ)),
                                                  post(asked, std::move(failed)));
}

void KivraLiveServices::quitRoom(Success succ, Failure failed) {
  const std::shared_ptr<Asked> asked = ask("quitRoom");
  kivra::KivraRoomManager::getInstance().quitRoom(post(asked, std::move(succ)),
                                                  post(asked, std::move(failed)));
}

void KivraLiveServices::enableCamera(std::int32_t cameraPos, bool enable, Success succ,
                                     Failure failed) {
  const std::shared_ptr<Asked> asked = ask("enableCamera");
  kivra::KivraRoomManager::getInstance().enableCamera(
      cameraPos, enable, post(asked, std::move(succ)), post(asked, std::move(failed)));
}

void KivraLiveServices::enableMic(bool enable, Success succ, Failure failed) {
  const std::shared_ptr<Asked> asked = ask("enableMic");
  kivra::KivraRoomManager::getInstance().enableMic(enable, post(asked, std::move(succ)),
                                                   post(asked, std::move(failed)));
}

void KivraLiveServices::enableScreenShare(bool enable, Success succ, Failure failed) {
  const std::shared_ptr<Asked> asked = ask("enableScreenShare");
  kivra::KivraRoomManager::getInstance().enableScreenShare(enable, post(asked, std::move(succ)),
                                                           post(asked, std::move(failed)));
}

void KivraLiveServices::requestViewList(const std::vector<std::string>& identifiers,
                                        const std::vector<int>& srcTypes, Success succ,
                                        Failure failed) {
  const std::shared_ptr<Asked> asked = ask("requestViewList");
  std::vector<int64_t> types(srcTypes.begin(), srcTypes.end());
  kivra::KivraRoomManager::getInstance().requestViewList(
      identifiers, std::move(types), post(asked, std::move(succ)), post(asked, std::move(failed)));
}

bool KivraLiveServices::setBeauty(float level) {
  return kivra::KivraRoomManager::getInstance().setBeauty(level);
}

bool KivraLiveServices::setWhite(float level) {
  return kivra::KivraRoomManager::getInstance().setWhite(level);
}

std::optional<std::string> KivraLiveServices::getIMGroupId() {
  auto& rooms = kivra::KivraRoomManager::getInstance();
  const auto option = rooms.option();
  if (!option) return std::nullopt;
  return rooms.getGroupId(option, rooms.getRoomId());
}

void KivraLiveServices::startPushStream(const PushOption& option, PushSuccess succ,
                                        Failure failed) {
  const std::shared_ptr<Asked> asked = ask("startPushStream");
  auto push = std::make_shared<kivra::KivraPushOption>();
  push->channelInfo = std::make_shared<kivra::KivraChannelInfo>();
  push->channelInfo->channelName = option.channelName;
  push->encodeType = option.encodeType;
  push->isAudioPush = option.isAudioPush;
  push->recrodFileType = option.recrodFileType;
  platform::MainLoop* loop = &loop_;
  std::weak_ptr<int> alive = alive_;
  // The relay answers on its own thread; the channel id reaches the client on the loop.
  auto started = [loop, alive, asked,
                  succ = std::move(succ)](const std::optional<orlet::AVStreamerResp>& resp) {
    const std::int64_t channelID = resp ? static_cast<std::int64_t>(resp->channelID) : -1;
    loop->post([alive, asked, succ, channelID] {
      asked->answered = true;
      if (alive.lock() && succ) succ(channelID);
    });
  };
  kivra::KivraRoomManager::getInstance().startPushStream(push, std::move(started),
                                                         post(asked, std::move(failed)));
}

void KivraLiveServices::stopPushStreams(const std::vector<std::int64_t>& channelIDs, Success succ,
                                        Failure failed) {
  const std::shared_ptr<Asked> asked = ask("stopPushStreams");
  std::vector<uint64_t> ids;
  ids.reserve(channelIDs.size());
  for (std::int64_t id : channelIDs) ids.push_back(static_cast<uint64_t>(id));
  kivra::KivraRoomManager::getInstance().stopPushStreams(
      std::move(ids), post(asked, std::move(succ)), post(asked, std::move(failed)));
}

void KivraLiveServices::sendC2CMessage(const std::string& user, const std::string& text,
                                       Success succ, Failure failed) {
  const std::shared_ptr<Asked> asked = ask("sendC2CMessage to " + user);
  kivra::KivraRoomManager::getInstance().sendC2CMessage(
      user, textMessageOf(text), post(asked, std::move(succ)), post(asked, std::move(failed)));
}

void KivraLiveServices::sendGroupMessage(const std::string& text, Success succ, Failure failed) {
  const std::shared_ptr<Asked> asked = ask("sendGroupMessage");
  kivra::KivraRoomManager::getInstance().sendGroupMessage(
      textMessageOf(text), post(asked, std::move(succ)), post(asked, std::move(failed)));
}

std::shared_ptr<RenderView> KivraLiveServices::handleFor(
    const std::shared_ptr<kivra::KivraRenderView>& view, const std::string& identifier,
    int srcType) {
  auto& handles = adapters_->handles;
  // Handles of views the dispatcher dropped (a room's clean-up) are let go.
  const auto registered =
      kivra::KivraRoomManager::getInstance().getFrameDispatcher().getAllRenderViews();
  for (auto it = handles.begin(); it != handles.end();) {
    bool kept = false;
    for (const auto& r : registered) kept = kept || r.get() == it->first;
    it = kept ? std::next(it) : handles.erase(it);
  }
  if (!view) return nullptr;
  auto& handle = handles[view.get()];
  if (!handle) handle = std::make_shared<KivraRenderViewHandle>(view, identifier, srcType);
  return handle;
}

std::shared_ptr<RenderView> KivraLiveServices::getRenderView(const std::string& identifier,
                                                             int srcType) {
  auto view = kivra::KivraRoomManager::getInstance().getFrameDispatcher().getRenderView(identifier,
                                                                                        srcType);
  return handleFor(view, identifier, srcType);
}

std::shared_ptr<RenderView> KivraLiveServices::addRenderAt(const LiveRect& frame,
                                                           const std::string& identifier,
                                                           int srcType) {
  auto view = kivra::KivraRoomManager::getInstance().getFrameDispatcher().addRenderAt(
      kivraRectOf(frame), identifier, srcType);
  return handleFor(view, identifier, srcType);
}

std::shared_ptr<RenderView> KivraLiveServices::removeRenderViewFor(const std::string& identifier,
                                                                   int srcType) {
  auto view = kivra::KivraRoomManager::getInstance().getFrameDispatcher().removeRenderViewFor(
      identifier, srcType);
  if (!view) return nullptr;
  auto it = adapters_->handles.find(view.get());
  std::shared_ptr<RenderView> handle =
      it != adapters_->handles.end()
          ? std::shared_ptr<RenderView>(it->second)
          : std::make_shared<KivraRenderViewHandle>(view, identifier, srcType);
  handleFor(nullptr, identifier, srcType);  // lets the removed view's handle go
  return handle;
}

std::vector<std::shared_ptr<RenderView>> KivraLiveServices::removeAllRenderViews() {
  auto views = kivra::KivraRoomManager::getInstance().getFrameDispatcher().removeAllRenderViews();
  std::vector<std::shared_ptr<RenderView>> out;
  out.reserve(views.size());
  for (const auto& view : views) {
    auto it = adapters_->handles.find(view.get());
    if (it != adapters_->handles.end()) {
      out.push_back(it->second);
    } else {
      // A view placed by someone else: its key is not known here.
      out.push_back(std::make_shared<KivraRenderViewHandle>(view, std::string(), 0));
    }
  }
  adapters_->handles.clear();
  return out;
}

void KivraLiveServices::installVideoForwarding() {
  auto context = kivra::KivraSDK::getInstance().getAVContext();
  auto video = context ? context->videoCtrl() : nullptr;
  if (!video) {
    clientLog("installVideoForwarding: no audio/video context");
    return;
  }
  video->setMediaVideoDelegate(adapters_->forwarder);
  video->setRemoteVideoDelegate(adapters_->forwarder);
  video->setScreenVideoDelegate(adapters_->forwarder);
}

std::uint64_t KivraLiveServices::framesReceived(const std::string& identifier, int srcType) {
  return adapters_->forwarder->frames(identifier, srcType);
}

void KivraLiveServices::setMessageListener(std::weak_ptr<LiveMessageListener> listener) {
  adapters_->messages->setTarget(std::move(listener));
  kivra::KivraSDK::getInstance().getVixManager().setMessageListener(adapters_->messages);
}

std::shared_ptr<orlet::VixMessageListener> KivraLiveServices::messageListenerForTesting() const {
  return adapters_->messages;
}

void KivraLiveServices::setUserStatusListener(std::weak_ptr<LiveUserStatusListener> listener) {
  adapters_->userStatus->target = std::move(listener);
  kivra::KivraSDK::getInstance().getVixManager().setUserStatusListener(adapters_->userStatus);
}

void KivraLiveServices::logout(Success succ, LogoutFailure fail) {
  adapters_->messages->held.clear();  // the session's messages go with it
  const std::shared_ptr<Asked> asked = ask("logout");
  platform::MainLoop* loop = &loop_;
  std::weak_ptr<int> alive = alive_;
  auto failed = [loop, alive, asked, fail](std::int32_t code, const std::string& message) {
    loop->post([alive, asked, fail, code, message] {
      asked->answered = true;
      if (alive.lock() && fail) fail(code, message);
    });
  };
  // A refusal at once also answers through `failed`.
  kivra::KivraSDK::getInstance().getVixManager().logout(post(asked, std::move(succ)), failed);
}

}  // namespace lantrel
