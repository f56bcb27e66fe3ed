#include "kivra/KivraRoomManager.h"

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

struct KivraRoomManager::Reply {
  KivraSucc succ;
  KivraFail failed;
  bool answered = false;
};

KivraRoomManager& KivraRoomManager::getInstance() {
  static KivraRoomManager* instance = new KivraRoomManager();
  return *instance;
}

bool KivraRoomManager::isInvalidRoomOption(const std::shared_ptr<KivraRoomOption>& option) {
  return !option || !option->avOption || !option->imOption || !option->rtOption;
}

bool KivraRoomManager::isInvalidGroupId(const std::string& groupId) {
  for (unsigned char c : groupId)
    if (c >= 0x80) return true;
  if (groupId.rfind(kReservedGroupPrefix, 0) == 0) return true;
  for (unsigned char c : groupId)
    if (c < 32 || c > 126) return true;
  return groupId.size() > kMaxGroupIdLength;
}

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

void KivraRoomManager::releaseSrc() {
  LANTREL_DCHECK_ON(thread_);
  pushState_ = -1;
  recordState_ = -1;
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
  pending_.push_back(std::move(start));
  if (running_) return;
  running_ = true;
  std::function<void()> next = std::move(pending_.front());
  pending_.pop_front();
  next();
}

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
  auto reply = makeReply(std::move(succ), std::move(failed));
  enqueue([this, roomId, option, reply] { runEnter(true, roomId, option, reply); });
}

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

void KivraRoomManager::quitRoom(bool, KivraSucc succ, KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  auto reply = makeReply(std::move(succ), std::move(failed));
  enqueue([this, reply] { runQuit(reply); });
}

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

void KivraRoomManager::runSwitch(int32_t roomId, std::shared_ptr<KivraRoomOption> option,
                                 const std::shared_ptr<Reply>& reply) {
  if (roomId < 1 || isInvalidRoomOption(option)) {
    answer(reply, kModuleKivra, kErrInvalid, kTextRoomOrOptionInvalid);
    return;
  }
  KivraRoomIMManager& im = KivraRoomIMManager::getInstance();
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

void KivraRoomManager::runQuit(const std::shared_ptr<Reply>& reply) {
  KivraRoomAVManager::getInstance().exitAVRoom(nullptr, nullptr);
  KivraRoomIMManager& im = KivraRoomIMManager::getInstance();
  const std::shared_ptr<KivraRoomOption> option = option_;
  const int32_t roomId = roomId_;
  const bool isHost = isHost_;
  // The stored room is gone as soon as the quit starts.
  releaseSrc();
  if (option && option->imOption && option->imOption->imSupport) {
    const std::string groupId = getGroupId(option, roomId);
    if (groupId.empty()) {
      im.releaseSrc();
      answer(reply, kModuleKivra, kErrGroupIdNil, kTextGroupIdNil);
      return;
    }
    auto succ = [this, reply] { answer(reply); };
    auto failed = [this, reply](const std::string& m, int32_t c, const std::string& t) {
      answer(reply, m, c, t);
    };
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
  releaseSrc();
}

}  // namespace kivra
