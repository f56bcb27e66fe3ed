/*
 * Runs the room's life cycle and forwards the rest. Create, join, switch and quit are queued and
 * run one at a time: each takes a Reply, does its group and audio/video steps, and ends in answer,
 * which calls the client and starts the next one. storeRoom writes option_, roomId_ and isHost_
 * once an entry has worked, and the later quit works out its group from them. The controls go to
 * the audio/video, messaging, push and record singletons outside the queue. Push and record
 * results are kept under streamMu_, apart from the room fields.
 */
#include "kivra/KivraRoomManager.h"

#include "av/client/SorelContext.h"
#include "kivra/KivraFrameDispatcher.h"
#include "kivra/KivraHelper.h"
#include "kivra/KivraLoginManager.h"
#include "kivra/KivraRoomAVManager.h"
#include "kivra/KivraRoomIMManager.h"
#include "kivra/KivraRoomOption.h"
#include "kivra/KivraSDK.h"

namespace kivra {

namespace {

constexpr size_t kMaxGroupIdLength = 48;
constexpr const char kReservedGroupPrefix[] = "@BRY#";

void roomLog(int64_t level, const std::string& msg, const std::string& ext) {
  KivraSDK::kivraLog(kTagKey, level, "KivraRoomManager->roomDiscconnect", msg, ext);
}

}  // namespace

// The state of one queued request, shared by its callbacks. answered makes the first answer final:
// a second one would call the client twice and start the next request while another is running.
struct KivraRoomManager::Reply {
  KivraSucc succ;
  KivraFail failed;
  bool answered = false;
};

KivraRoomManager& KivraRoomManager::getInstance() {
  static KivraRoomManager* instance = new KivraRoomManager();
  return *instance;
}

// All three parts are needed even when a feature is switched off, because runEnter and runSwitch
// read avOption and imOption without testing them again.
bool KivraRoomManager::isInvalidRoomOption(const std::shared_ptr<KivraRoomOption>& option) {
  return !option || !option->avOption || !option->imOption || !option->rtOption;
}

// Accepts printable ASCII, 32 to 126, up to 48 bytes. The bytes are read as unsigned char so that
// 0x80 and above compare as large numbers and not as negative ones. Empty text passes every test
// here; runQuit checks for it on its own.
bool KivraRoomManager::isInvalidGroupId(const std::string& groupId) {
  for (unsigned char c : groupId)
    if (c >= 0x80) return true;
  // Searching backwards from position 0 can match only at the start, so the same characters
  // further in are allowed.
  if (groupId.rfind(kReservedGroupPrefix, 0) == 0) return true;
  for (unsigned char c : groupId)
    if (c < 32 || c > 126) return true;
  return groupId.size() > kMaxGroupIdLength;
}

// An explicit id wins over the option's rule, and that over the messaging manager's default, which
// in its built-in form turns room 7 into "7". Nothing stores the result: entering, switching,
// quitting and disconnecting each work it out again, so a rule must give the same text each time
// or the quit would name another group.
std::string KivraRoomManager::getGroupId(const std::shared_ptr<KivraRoomOption>& option,
                                         int32_t roomId) const {
  if (option && option->imOption && option->imOption->imGroupId &&
      !option->imOption->imGroupId->empty()) {
    return *option->imOption->imGroupId;
  }
  if (option && option->generateImGroupFunc) return option->generateImGroupFunc(roomId);
  return KivraRoomIMManager::getInstance().defaultGenerateImGroupFunc()(
      static_cast<uint32_t>(roomId));
}

// Forgets the room locally and asks no manager to leave anything. The stream fields are reset
// under streamMu_ because their getters do not check the thread; the room fields rely on the
// thread check instead. -1 stands for no push and no recording.
void KivraRoomManager::releaseSrc() {
  LANTREL_DCHECK_ON(thread_);
  {
    std::lock_guard<std::mutex> lock(streamMu_);
    pushState_ = -1;
    streamerResp_.reset();
    recordState_ = -1;
    recordRoomInfo_.reset();
  }
  option_.reset();
  isHost_ = false;
  roomId_ = 0;
}

int32_t KivraRoomManager::getRoomId() const {
  LANTREL_DCHECK_ON(thread_);
  return roomId_;
}

bool KivraRoomManager::getIsHost() const {
  LANTREL_DCHECK_ON(thread_);
  return isHost_;
}

std::shared_ptr<KivraRoomOption> KivraRoomManager::option() const {
  LANTREL_DCHECK_ON(thread_);
  return option_;
}

// ---- one request at a time ----

void KivraRoomManager::enqueue(std::function<void()> start) {
  // The function runs inside this call when nothing else is running; otherwise it waits its turn.
  // It has to lead to answer on every path, since a request that never answers holds back those
  // behind it.
  pending_.push_back(std::move(start));
  if (running_) return;
  running_ = true;
  // Taken out of the queue before it runs, because a request that fails its checks answers at
  // once, and finishRequest then pops the front itself.
  std::function<void()> next = std::move(pending_.front());
  pending_.pop_front();
  next();
}

// running_ stays true while work is handed on, so a request made meanwhile is queued behind the
// others. With B and C waiting behind A, A's answer starts B, and C waits for B's.
void KivraRoomManager::finishRequest() {
  if (pending_.empty()) {
    running_ = false;
    return;
  }
  std::function<void()> next = std::move(pending_.front());
  pending_.pop_front();
  next();
}

std::shared_ptr<KivraRoomManager::Reply> KivraRoomManager::makeReply(KivraSucc succ,
                                                                     KivraFail failed) {
  auto r = std::make_shared<Reply>();
  r->succ = std::move(succ);
  r->failed = std::move(failed);
  return r;
}

// The client's block is handed to the main-loop helper before the next request starts, which may
// run inside this call. A repeated answer is dropped, so the queue moves on once per request.
void KivraRoomManager::answer(const std::shared_ptr<Reply>& reply) {
  if (reply->answered) return;
  reply->answered = true;
  KivraHelper::mainThreadSuccBlock(reply->succ);
  finishRequest();
}

void KivraRoomManager::answer(const std::shared_ptr<Reply>& reply, const std::string& module,
                              int32_t code, const std::string& msg) {
  if (reply->answered) return;
  reply->answered = true;
  KivraHelper::mainThreadFailBlock(reply->failed, module, code, msg);
  finishRequest();
}

// The fields are written before the answer, so the client's block and the next queued request both
// find the new room. Called when everything the option asks for has worked.
void KivraRoomManager::storeRoom(const std::shared_ptr<Reply>& reply, int32_t roomId,
                                 std::shared_ptr<KivraRoomOption> option, bool isHost) {
  option_ = std::move(option);
  roomId_ = roomId;
  isHost_ = isHost;
  answer(reply);
}

// ---- requests ----

void KivraRoomManager::createRoom(int32_t roomId, std::shared_ptr<KivraRoomOption> option,
                                  KivraSucc succ, KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  // Arguments and login are checked when the request's turn comes, not here, so the login state at
  // that later moment counts.
  auto reply = makeReply(std::move(succ), std::move(failed));
  enqueue([this, roomId, option, reply] { runEnter(true, roomId, option, reply); });
}

// Differs from createRoom by one flag: the group is joined and not created, and the room is stored
// with isHost_ false.
void KivraRoomManager::joinRoom(int32_t roomId, std::shared_ptr<KivraRoomOption> option,
                                KivraSucc succ, KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  auto reply = makeReply(std::move(succ), std::move(failed));
  enqueue([this, roomId, option, reply] { runEnter(false, roomId, option, reply); });
}

void KivraRoomManager::switchRoom(int32_t roomId, std::shared_ptr<KivraRoomOption> option,
                                  KivraSucc succ, KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  auto reply = makeReply(std::move(succ), std::move(failed));
  enqueue([this, roomId, option, reply] { runSwitch(roomId, option, reply); });
}

// The bool is not read. With no room stored the request still succeeds, as runQuit then has no
// group to leave.
void KivraRoomManager::quitRoom(bool, KivraSucc succ, KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  auto reply = makeReply(std::move(succ), std::move(failed));
  enqueue([this, reply] { runQuit(reply); });
}

// Checks login, arguments and group id before touching anything, then does the group step, then
// the audio/video step, and stores the room last. With the group first, a failed audio/video entry
// has to undo it, while a failed group step has nothing to undo.
void KivraRoomManager::runEnter(bool create, int32_t roomId,
                                std::shared_ptr<KivraRoomOption> option,
                                const std::shared_ptr<Reply>& reply) {
  const std::optional<std::string> loginId = KivraLoginManager::getInstance().getLoginId();
  if (!loginId || loginId->empty()) {
    answer(reply, kModuleKivra, kErrInvalid, kTextUserNotLogin);
    return;
  }
  if (roomId < 1 || isInvalidRoomOption(option)) {
    answer(reply, kModuleKivra, kErrInvalid, kTextRoomOrOptionInvalid);
    return;
  }
  KivraRoomAVManager& av = KivraRoomAVManager::getInstance();
  KivraRoomIMManager& im = KivraRoomIMManager::getInstance();
  const bool avSupport = option->avOption->avSupport;
  auto avFailed = [this, reply](const std::string& m, int32_t c, const std::string& t) {
    answer(reply, m, c, t);
  };

  if (option->imOption->imSupport) {
    const std::string groupId = getGroupId(option, roomId);
    // Judged only when messaging is wanted, and before the group call, so a bad id leaves nothing
    // to undo.
    if (isInvalidGroupId(groupId)) {
      answer(reply, kModuleKivra, kErrInvalid, kTextInvalidGroupId);
      return;
    }
    auto groupFailed = [this, reply](const std::string& m, int32_t c, const std::string& t) {
      answer(reply, m, c, t);
    };
    // After the group step: enter the audio/video room, undoing the group step on failure.
    auto afterGroup = [this, create, roomId, option, reply, avSupport](const std::string& group) {
      if (!avSupport) {
        storeRoom(reply, roomId, option, create);
        return;
      }
      KivraRoomAVManager::getInstance().enterAvRoom(
          roomId, option,
          [this, reply, roomId, option, create] { storeRoom(reply, roomId, option, create); },
          [this, reply, create, group](const std::string& m, int32_t c, const std::string& t) {
            // A creator deletes the group and a joiner leaves it. The null blocks mean that the
            // outcome of the undo is neither awaited nor reported: the client gets the audio/video
            // error that caused it.
            if (create) {
              KivraRoomIMManager::getInstance().deleteIMGroup(group, nullptr, nullptr);
            } else {
              KivraRoomIMManager::getInstance().quitGroup(group, nullptr, nullptr);
            }
            answer(reply, m, c, t);
          });
    };
    if (create) {
      im.createIMGroup(groupId, option, afterGroup, groupFailed);
    } else {
      // The join's success block carries no id, so this wrapper passes on the one that was asked
      // for; a create passes its own.
      im.joinIMGroup(
          groupId, [afterGroup, groupId] { afterGroup(groupId); }, groupFailed);
    }
    return;
  }
  if (avSupport) {
    av.enterAvRoom(
        roomId, option,
        [this, reply, roomId, option, create] { storeRoom(reply, roomId, option, create); },
        avFailed);
    return;
  }
  storeRoom(reply, roomId, option, create);
}

// Leaves the old group, joins the new one and moves the audio/video room. A switch never creates a
// group and stores isHost_ as false, so a later quit leaves the group and does not ask to delete
// it.
void KivraRoomManager::runSwitch(int32_t roomId, std::shared_ptr<KivraRoomOption> option,
                                 const std::shared_ptr<Reply>& reply) {
  if (roomId < 1 || isInvalidRoomOption(option)) {
    answer(reply, kModuleKivra, kErrInvalid, kTextRoomOrOptionInvalid);
    return;
  }
  KivraRoomIMManager& im = KivraRoomIMManager::getInstance();
  // The old group comes from option_ and roomId_, so this has to run before storeRoom overwrites
  // them. Its outcome is not passed to the client.
  if (option_ && option_->imOption && option_->imOption->imSupport) {
    im.quitGroup(getGroupId(option_, roomId_), nullptr, nullptr);
  }
  const bool avSupport = option->avOption->avSupport;
  auto failed = [this, reply](const std::string& m, int32_t c, const std::string& t) {
    answer(reply, m, c, t);
  };
  if (option->imOption->imSupport) {
    const std::string groupId = getGroupId(option, roomId);
    im.joinIMGroup(
        groupId,
        [this, reply, roomId, option, avSupport, groupId] {
          if (!avSupport) {
            storeRoom(reply, roomId, option, false);
            return;
          }
          KivraRoomAVManager::getInstance().switchAvRoom(
              roomId, option,
              [this, reply, roomId, option] { storeRoom(reply, roomId, option, false); },
              [this, reply, groupId](const std::string& m, int32_t c, const std::string& t) {
                KivraRoomIMManager::getInstance().quitGroup(groupId, nullptr, nullptr);
                answer(reply, m, c, t);
              });
        },
        failed);
    return;
  }
  if (avSupport) {
    KivraRoomAVManager::getInstance().switchAvRoom(
        roomId, option, [this, reply, roomId, option] { storeRoom(reply, roomId, option, false); },
        failed);
    return;
  }
  storeRoom(reply, roomId, option, false);
}

// Starts the audio/video exit without hearing its result; the client's answer rests on the group
// step alone.
void KivraRoomManager::runQuit(const std::shared_ptr<Reply>& reply) {
  KivraRoomAVManager::getInstance().exitAVRoom(nullptr, nullptr);
  KivraRoomIMManager& im = KivraRoomIMManager::getInstance();
  // Copied out first, since releaseSrc below clears the fields that getGroupId and the choice
  // between delete and quit depend on.
  const std::shared_ptr<KivraRoomOption> option = option_;
  const int32_t roomId = roomId_;
  const bool isHost = isHost_;
  // The stored room is gone as soon as the quit starts.
  releaseSrc();
  if (option && option->imOption && option->imOption->imSupport) {
    const std::string groupId = getGroupId(option, roomId);
    // A rule may give empty text. There is then no group to name, so the remembered id is dropped
    // and the client gets an error, although the stored room is already gone.
    if (groupId.empty()) {
      im.releaseSrc();
      answer(reply, kModuleKivra, kErrGroupIdNil, kTextGroupIdNil);
      return;
    }
    auto succ = [this, reply] { answer(reply); };
    auto failed = [this, reply](const std::string& m, int32_t c, const std::string& t) {
      answer(reply, m, c, t);
    };
    // The host deletes the group; a member only leaves it. Both calls clear the messaging
    // manager's id themselves, so im.releaseSrc is not needed here.
    if (isHost) {
      im.deleteIMGroup(groupId, succ, failed);
    } else {
      im.quitGroup(groupId, succ, failed);
    }
    return;
  }
  im.releaseSrc();
  answer(reply);
}

// Leaves or deletes the group and forgets the room, outside the request queue and with no client
// to answer, so results go to the log alone. The audio/video room is not touched here.
void KivraRoomManager::roomDisconnect() {
  LANTREL_DCHECK_ON(thread_);
  roomLog(kLogInfo, "start exit im group", "");
  KivraRoomIMManager& im = KivraRoomIMManager::getInstance();
  if (option_ && option_->imOption && option_->imOption->imSupport) {
    const std::string groupId = getGroupId(option_, roomId_);
    if (!groupId.empty()) {
      const bool host = isHost_;
      auto logFail = [](const std::string& m, int32_t c, const std::string& t) {
        roomLog(kLogError, t, "errCode:" + std::to_string(c) + "|module:" + m + "|");
      };
      if (host) {
        im.deleteIMGroup(
            groupId, [] { roomLog(kLogInfo, "delete im group succ", ""); }, logFail);
      } else {
        im.quitGroup(
            groupId, [] { roomLog(kLogInfo, "quit im group succ", ""); }, logFail);
      }
    } else {
      roomLog(kLogInfo, "exit im group succ,group id get fail", "");
      im.releaseSrc();
    }
  } else {
    roomLog(kLogInfo, "exit im group succ,group id is nil", "");
    im.releaseSrc();
  }
  // Comes last, because the group id above is worked out from option_ and roomId_. The log blocks
  // use none of the room's fields, so they may arrive later.
  releaseSrc();
}

// ---- controls ----

namespace {

// The caller's blocks, delivered on the main loop.
KivraSucc roomRelaySucc(KivraSucc succ) {
  // The returned function is never empty, even for a null succ, so a manager's own null test
  // passes and the null is left to the helper.
  return [succ] { KivraHelper::mainThreadSuccBlock(succ); };
}

KivraFail roomRelayFail(KivraFail failed) {
  return [failed](const std::string& m, int32_t c, const std::string& t) {
    KivraHelper::mainThreadFailBlock(failed, m, c, t);
  };
}

KivraRoomAVManager& roomAvManager() { return KivraRoomAVManager::getInstance(); }

// A non-zero return of a stream or recording request. 8053 was already reported by the stream
// class, so the client hears it once.
void reportCallFailed(int32_t r, const KivraFail& failed) {
  if (r == 0 || r == kErrBuildRequest) return;
  KivraHelper::mainThreadFailBlock(failed, kModuleOrlet, r, kTextCallFailed);
}

}  // namespace

void KivraRoomManager::enableCamera(int64_t cameraPos, bool enable, KivraSucc succ,
                                    KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  roomAvManager().enableCamera(cameraPos, enable, roomRelaySucc(succ), roomRelayFail(failed));
}

void KivraRoomManager::enableCameraPreview(int64_t cameraPos, bool enable, KivraSucc succ,
                                           KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  roomAvManager().enableCameraPreview(cameraPos, enable, roomRelaySucc(succ),
                                      roomRelayFail(failed));
}

void KivraRoomManager::setCameraPreviewParam(
    const std::shared_ptr<KivraCameraPreviewOption>& option, KivraSucc succ, KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  roomAvManager().setCameraParam(option, std::move(succ), std::move(failed));
}

void KivraRoomManager::requestVideoAuth(bool enable, KivraSucc succ, KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  roomAvManager().requestVideoAuth(enable, std::move(succ), std::move(failed));
}

void KivraRoomManager::enableScreenShare(bool enable, KivraSucc succ, KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  roomAvManager().enableScreenShare(enable, roomRelaySucc(succ), roomRelayFail(failed));
}

void KivraRoomManager::setScreenShareRect(const KivraRect& rect) {
  LANTREL_DCHECK_ON(thread_);
  roomAvManager().setScreenShareRect(rect);
}

void KivraRoomManager::enableMic(bool enable, KivraSucc succ, KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  roomAvManager().enableMic(enable, roomRelaySucc(succ), roomRelayFail(failed));
}

void KivraRoomManager::enableSpeaker(bool enable, KivraSucc succ, KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  roomAvManager().enableSpeaker(enable, roomRelaySucc(succ), roomRelayFail(failed));
}

void KivraRoomManager::setAudioMode(int64_t mode) {
  LANTREL_DCHECK_ON(thread_);
  roomAvManager().setAudioMode(mode);
}

bool KivraRoomManager::setBeauty(float level) {
  LANTREL_DCHECK_ON(thread_);
  return roomAvManager().setBeauty(level);
}

bool KivraRoomManager::setWhite(float level) {
  LANTREL_DCHECK_ON(thread_);
  return roomAvManager().setWhite(level);
}

// Passing a weak pointer does not keep the delegate alive, so its owner must. This setter and the
// four after it have no thread check of their own.
void KivraRoomManager::setRemoteVideoDelegate(
    std::weak_ptr<morvane::av::SorelRemoteVideoDelegate> d) {
  roomAvManager().setRemoteVideoDelegate(std::move(d));
}

void KivraRoomManager::setLocalVideoDelegate(
    std::weak_ptr<morvane::av::SorelLocalVideoDelegate> d) {
  roomAvManager().setLocalVideoDelegate(std::move(d));
}

void KivraRoomManager::setScreenVideoDelegate(std::weak_ptr<KivraScreenVideoDelegate> d) {
  roomAvManager().setScreenVideoDelegate(std::move(d));
}

void KivraRoomManager::setLocalScreenVideoDelegate(
    std::weak_ptr<morvane::av::SorelLocalScreenVideoDelegate> d) {
  roomAvManager().setLocalScreenVideoDelegate(std::move(d));
}

void KivraRoomManager::setMediaVideoDelegate(std::weak_ptr<KivraMediaVideoDelegate> d) {
  roomAvManager().setMediaVideoDelegate(std::move(d));
}

void KivraRoomManager::requestViewList(const std::optional<std::vector<std::string>>& identifiers,
                                       const std::optional<std::vector<int64_t>>& srcTypes,
                                       KivraSucc succ, KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  // Wrapped because the manager calls the failure for a missing room or bad lists directly, and
  // the wrapper moves it to the main-loop delivery.
  roomAvManager().requestViewList(identifiers, srcTypes, roomRelaySucc(succ),
                                  roomRelayFail(failed));
}

void KivraRoomManager::cancelViewList(const std::optional<std::vector<std::string>>& identifiers,
                                      const std::optional<std::vector<int64_t>>& srcTypes,
                                      KivraSucc succ, KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  roomAvManager().cancelViewList(identifiers, srcTypes, roomRelaySucc(succ), roomRelayFail(failed));
}

void KivraRoomManager::cancelAllView(KivraSucc succ, KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  roomAvManager().cancelAllView(roomRelaySucc(succ), roomRelayFail(failed));
}

void KivraRoomManager::changeRole(const std::optional<std::string>& role, KivraSucc succ,
                                  KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  roomAvManager().changeRole(role, roomRelaySucc(succ), roomRelayFail(failed));
}

int64_t KivraRoomManager::getCurCameraPos() const { return roomAvManager().getCurCameraPos(); }
bool KivraRoomManager::getCurCameraState() const { return roomAvManager().getCurCameraState(); }
bool KivraRoomManager::getCurScreenState() const { return roomAvManager().getCurScreenState(); }
bool KivraRoomManager::getCurMicState() const { return roomAvManager().getCurMicState(); }
bool KivraRoomManager::getCurSpeakerState() const { return roomAvManager().getCurSpeakerState(); }
int64_t KivraRoomManager::getCurAudioMode() const { return roomAvManager().getCurAudioMode(); }

std::optional<KivraQualityData> KivraRoomManager::getQualityData() const {
  return roomAvManager().getQualityData();
}

KivraFrameDispatcher& KivraRoomManager::getFrameDispatcher() const {
  return roomAvManager().frameDispatcher();
}

std::optional<std::string> KivraRoomManager::getIMGroupId() const {
  return KivraRoomIMManager::getInstance().getIMGroupId();
}

int32_t KivraRoomManager::bindIMGroupId(const std::string& groupId) {
  LANTREL_DCHECK_ON(thread_);
  return KivraRoomIMManager::getInstance().bindIMGroupId(groupId);
}

void KivraRoomManager::sendC2CMessage(const std::string& receiver,
                                      const std::shared_ptr<orlet::VixMessage>& msg, KivraSucc succ,
                                      KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  // false asks for an ordinary message; sendOnlineC2CMessage passes true. The wrapped failure
  // matters because a send refused on the spot calls its block directly.
  KivraRoomIMManager::getInstance().sendC2CMessage(receiver, msg, false, roomRelaySucc(succ),
                                                   roomRelayFail(failed));
}

void KivraRoomManager::sendOnlineC2CMessage(const std::string& receiver,
                                            const std::shared_ptr<orlet::VixMessage>& msg,
                                            KivraSucc succ, KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  KivraRoomIMManager::getInstance().sendC2CMessage(receiver, msg, true, roomRelaySucc(succ),
                                                   roomRelayFail(failed));
}

void KivraRoomManager::sendGroupMessage(const std::shared_ptr<orlet::VixMessage>& msg,
                                        KivraSucc succ, KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  // No group id is passed: the target is the one the messaging manager remembers, so an unset id
  // ends in kErrInvalid.
  KivraRoomIMManager::getInstance().sendGroupMessage(msg, false, roomRelaySucc(succ),
                                                     roomRelayFail(failed));
}

void KivraRoomManager::sendOnlineGroupMessage(const std::shared_ptr<orlet::VixMessage>& msg,
                                              KivraSucc succ, KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  KivraRoomIMManager::getInstance().sendGroupMessage(msg, true, roomRelaySucc(succ),
                                                     roomRelayFail(failed));
}

// Always answers with a failure; the success block is unnamed because no path uses it.
void KivraRoomManager::switchCamera(KivraSucc, KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  KivraHelper::mainThreadFailBlock(failed, kModuleKivra, kErrNotSupported, kTextMacNotSupportApi);
}

void KivraRoomManager::linkRoom(int32_t roomId, const std::optional<std::string>& identifier,
                                const std::optional<std::string>& authBuff, KivraSucc,
                                KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  if (roomId < 1 || !identifier || identifier->empty() || !authBuff || authBuff->empty()) {
    KivraHelper::mainThreadFailBlock(failed, kModuleKivra, kErrInvalid, kTextLinkArgsInvalid);
    return;
  }
  // Good arguments still end in a failure: unLinkRoom answers kErrObjectMissing without a room and
  // kErrNotSupported with one.
  unLinkRoom(nullptr, std::move(failed));
}

void KivraRoomManager::unLinkRoom(KivraSucc, KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  std::shared_ptr<morvane::av::SorelContext> ctx = KivraSDK::getInstance().getAVContext();
  if (!ctx || !ctx->room()) {
    KivraHelper::mainThreadFailBlock(failed, kModuleKivra, kErrObjectMissing,
                                     kTextAvContextOrRoomInvalid);
    return;
  }
  KivraHelper::mainThreadFailBlock(failed, kModuleKivra, kErrNotSupported, kTextVersionNotSupport);
}

bool KivraRoomManager::isInvalidPushOption(const std::shared_ptr<KivraPushOption>& option) {
  return !option || !option->channelInfo || !option->channelInfo->channelName ||
         option->channelInfo->channelName->empty();
}

bool KivraRoomManager::isInvalidRecordOption(const std::shared_ptr<KivraRecordOption>& option) {
  return !option || !option->fileName || option->fileName->empty();
}

// Maps the encode type of a request to the state kept in pushState_: 1 gives 2, 4 gives 8, 5 gives
// 4 and 6 stays 6. Another type gives -1, which is also the value after a stop.
int64_t KivraRoomManager::getVailedPushState(int64_t encodeType) {
  switch (encodeType) {
    case 1:
      return 2;
    case 4:
      return 8;
    case 5:
      return 4;
    case 6:
      return 6;
    default:
      return -1;
  }
}

void KivraRoomManager::startPushStream(const std::shared_ptr<KivraPushOption>& option,
                                       KivraPushStream::StreamerSucc succ, KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  if (isInvalidPushOption(option)) {
    KivraHelper::mainThreadFailBlock(failed, kModuleKivra, kErrInvalid, kTextPushOptionInvalid);
    return;
  }
  const uint32_t room = static_cast<uint32_t>(roomId_);
  const int64_t state = getVailedPushState(option->encodeType);
  const int32_t r = KivraPushStream::shareInstance().requestMultiVideoStreamerStart(
      room, room, option, std::nullopt,
      [this, state, succ](const std::optional<orlet::AVStreamerResp>& resp) {
        {
          // The lock covers the two fields and ends before the client's block is handed on, so a
          // client that reads pushState or streamerResp from its block cannot deadlock.
          std::lock_guard<std::mutex> lock(streamMu_);
          pushState_ = state;
          streamerResp_ = resp;
        }
        // Tested here because the wrapper below is never empty and would call an empty succ.
        if (!succ) return;
        KivraHelper::mainThreadSuccBlock([succ, resp] { succ(resp); });
      },
      [failed](const std::string&, int32_t code, const std::string& text) {
        KivraHelper::mainThreadFailBlock(failed, kModuleOrlet, code, text);
      });
  reportCallFailed(r, failed);
}

void KivraRoomManager::stopPushStreams(const std::optional<std::vector<uint64_t>>& channelIds,
                                       KivraSucc succ, KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  if (!channelIds || channelIds->empty()) {
    KivraHelper::mainThreadFailBlock(failed, kModuleKivra, kErrInvalid, kTextChannelIdsInvalid);
    return;
  }
  const uint32_t room = static_cast<uint32_t>(roomId_);
  const int32_t r = KivraPushStream::shareInstance().requestMultiVideoStreamerStop(
      room, room, *channelIds,
      [this, succ] {
        {
          std::lock_guard<std::mutex> lock(streamMu_);
          // One state serves the whole room, so a successful stop clears it whichever channels
          // were listed.
          pushState_ = -1;
          streamerResp_.reset();
        }
        KivraHelper::mainThreadSuccBlock(succ);
      },
      roomRelayFail(failed));
  reportCallFailed(r, failed);
}

void KivraRoomManager::startRecordVideo(const std::shared_ptr<KivraRecordOption>& option,
                                        KivraSucc succ, KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  if (isInvalidRecordOption(option)) {
    KivraHelper::mainThreadFailBlock(failed, kModuleKivra, kErrInvalid, "");
    return;
  }
  constexpr int64_t kAudioRecord = 1;
  // An audio recording, type 1, is refused while the microphone is off; other types do not look at
  // it.
  if (option->recordType == kAudioRecord && !getCurMicState()) {
    KivraHelper::mainThreadFailBlock(failed, kModuleKivra, kErrPlatform, kTextMicClosed);
    return;
  }
  const uint32_t room = static_cast<uint32_t>(roomId_);
  const orlet::OMAVRoomInfo info{room, room};
  constexpr int64_t kRecording = 16;
  const int32_t r = KivraRecordStream::shareInstance().requestMultiVideoRecorderStart(
      room, room, option,
      [this, info, succ] {
        {
          std::lock_guard<std::mutex> lock(streamMu_);
          recordState_ = kRecording;
          recordRoomInfo_ = info;
        }
        KivraHelper::mainThreadSuccBlock(succ);
      },
      [failed](const std::string&, int32_t code, const std::string& text) {
        KivraHelper::mainThreadFailBlock(failed, kModuleOrlet, code, text);
      });
  reportCallFailed(r, failed);
}

// Does not look at recordState_: the stop is sent even if no start was noted here, and success
// resets the fields either way.
void KivraRoomManager::stopRecordVideo(KivraRecordStream::NamesSucc succ, KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  const uint32_t room = static_cast<uint32_t>(roomId_);
  const int32_t r = KivraRecordStream::shareInstance().requestMultiVideoRecorderStop(
      room, room,
      [this, succ](const std::optional<std::vector<std::string>>& names) {
        {
          std::lock_guard<std::mutex> lock(streamMu_);
          recordState_ = -1;
          recordRoomInfo_.reset();
        }
        if (!succ) return;
        KivraHelper::mainThreadSuccBlock([succ, names] { succ(names); });
      },
      [failed](const std::string&, int32_t code, const std::string& text) {
        KivraHelper::mainThreadFailBlock(failed, kModuleOrlet, code, text);
      });
  reportCallFailed(r, failed);
}

// Each of these getters takes the lock on its own and can be called from any thread. Two calls in
// a row may see values from before and after a change, so pushState and streamerResp need not
// match.
int64_t KivraRoomManager::pushState() const {
  std::lock_guard<std::mutex> lock(streamMu_);
  return pushState_;
}

int64_t KivraRoomManager::recordState() const {
  std::lock_guard<std::mutex> lock(streamMu_);
  return recordState_;
}

std::optional<orlet::AVStreamerResp> KivraRoomManager::streamerResp() const {
  std::lock_guard<std::mutex> lock(streamMu_);
  return streamerResp_;
}

std::optional<orlet::OMAVRoomInfo> KivraRoomManager::recordRoomInfo() const {
  std::lock_guard<std::mutex> lock(streamMu_);
  return recordRoomInfo_;
}

}  // namespace kivra
