/*
 * Wraps the group and message calls of kivraPorts() for the room. A request logs its start, hands
 * the port a success and a failure block, and then looks at the returned code, because a call
 * refused on the spot is answered from that code. Where a group request changes imGroupId_, it
 * does so before calling the client, whose block then sees the new state. sendGroupMessage sends
 * to that id, so a create, a join or a bind has to come first. A quit refused to the owner goes on
 * in deleteAfterOwnerQuit.
 */
#include "kivra/KivraRoomIMManager.h"

#include "kivra/KivraHelper.h"
#include "kivra/KivraPorts.h"
#include "kivra/KivraRoomOption.h"
#include "kivra/KivraSDK.h"

namespace kivra {

namespace {

constexpr int32_t kGroupIdInUse = 10025;
constexpr int32_t kAlreadyMember = 10013;
constexpr int32_t kOwnerCannotQuit = 10009;

void imLog(const char* tag, int64_t level, const char* pos, const std::string& msg,
           const std::string& ext) {
  KivraSDK::kivraLog(tag, level, std::string("KivraRoomIMManager->") + pos, msg, ext);
}

std::string orletExtra(int32_t code) {
  return "errCode:" + std::to_string(code) + "|module:" + kModuleOrlet;
}

}  // namespace

// The instance is never deleted, so the blocks below can capture a plain this without keeping
// anything alive.
KivraRoomIMManager& KivraRoomIMManager::getInstance() {
  static KivraRoomIMManager* instance = new KivraRoomIMManager();
  return *instance;
}

KivraRoomIMManager::KivraRoomIMManager()
    : defaultRule_([](uint32_t roomId) {
        // The cast turns large ids into negative text: 4294967295 gives "-1", while 7 gives "7".
        return roomId == 0 ? std::string() : std::to_string(static_cast<int32_t>(roomId));
      }) {}

void KivraRoomIMManager::createIMGroup(const std::string& groupId,
                                       const std::shared_ptr<KivraRoomOption>& option,
                                       CreateSucc succ, KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  const char* pos = "createIMGroup:";
  imLog(kTagKey, kLogInfo, pos, "create start", "groupId:" + groupId);
  std::optional<std::string> type;
  if (option && option->imOption) type = option->imOption->groupType;
  const int32_t r = kivraPorts().createGroup(
      type, groupId,
      [this, succ](const std::string& created) {
        imLog(kTagKey, kLogInfo, "createIMGroup:", "create succ", "");
        KivraHelper::reportEvent(kEventCreateGroup, 0, std::nullopt);
        // Takes the id the port reports; the id-in-use branch below gets none and falls back to
        // the requested one. Stored before succ, so the client can send to the group from its
        // block.
        imGroupId_ = created;
        if (succ) succ(created);
      },
      [this, groupId, succ, failed](int32_t code, const std::string& text) {
        // Logged as a warning, but the event carries code 0 like a real creation.
        if (code == kGroupIdInUse) {
          imLog(kTagKey, kLogWarn, "createIMGroup:", "groupId has been used(create succ)",
                orletExtra(code));
          KivraHelper::reportEvent(kEventCreateGroup, 0, std::nullopt);
          imGroupId_ = groupId;
          if (succ) succ(groupId);
          return;
        }
        imLog(kTagKey, kLogError, "createIMGroup:", "create group fail", orletExtra(code));
        KivraHelper::reportEvent(kEventCreateGroup, code, text);
        if (failed) failed(kModuleOrlet, code, text);
      });
  // The event and the failure carry the port's code with a fixed text, as no message comes with a
  // return value.
  if (r != 0) {
    imLog(kTagKey, kLogError, pos, "create group return fail", orletExtra(r));
    KivraHelper::reportEvent(kEventCreateGroup, r, std::string("create group return fail"));
    KivraHelper::mainThreadFailBlock(failed, kModuleOrlet, r, "create group return fail");
  }
}

// Same course as a create, except that the port's success block brings no id, so groupId is
// captured for both good endings.
void KivraRoomIMManager::joinIMGroup(const std::string& groupId, KivraSucc succ, KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  const char* pos = "joinIMGroup:";
  imLog(kTagKey, kLogInfo, pos, "join start", "groupId:" + groupId);
  const int32_t r = kivraPorts().joinGroup(
      groupId,
      [this, groupId, succ] {
        imLog(kTagKey, kLogInfo, "joinIMGroup:", "join succ", "");
        KivraHelper::reportEvent(kEventJoinGroup, 0, std::nullopt);
        imGroupId_ = groupId;
        if (succ) succ();
      },
      [this, groupId, succ, failed](int32_t code, const std::string& text) {
        // Being a member already gives the client what it asked for, so this ends like a join: id
        // stored, event with code 0, succ called.
        if (code == kAlreadyMember) {
          imLog(kTagKey, kLogWarn, "joinIMGroup:", "already the member(join succ)",
                orletExtra(code));
          KivraHelper::reportEvent(kEventJoinGroup, 0, std::nullopt);
          imGroupId_ = groupId;
          if (succ) succ();
          return;
        }
        imLog(kTagKey, kLogError, "joinIMGroup:", "join group fail", orletExtra(code));
        KivraHelper::reportEvent(kEventJoinGroup, code, text);
        if (failed) failed(kModuleOrlet, code, text);
      });
  if (r != 0) {
    imLog(kTagKey, kLogError, pos, "join group return fail", orletExtra(r));
    KivraHelper::reportEvent(kEventJoinGroup, r, std::string("join group return fail"));
    KivraHelper::mainThreadFailBlock(failed, kModuleOrlet, r, "join group return fail");
  }
}

// Reports no event, unlike create and join. The id is forgotten on failure too, so after any
// answer sendGroupMessage refuses until a new create, join or bind.
void KivraRoomIMManager::deleteIMGroup(const std::string& groupId, KivraSucc succ,
                                       KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  const char* pos = "deleteIMGroup:";
  imLog(kTagKey, kLogInfo, pos, "delete start", "groupId:" + groupId);
  const int32_t r = kivraPorts().deleteGroup(
      groupId,
      [this, succ] {
        imLog(kTagKey, kLogInfo, "deleteIMGroup:", "delete succ", "");
        imGroupId_.reset();
        if (succ) succ();
      },
      [this, failed](int32_t code, const std::string& text) {
        imLog(kTagKey, kLogError, "deleteIMGroup:", "delete im group fail", orletExtra(code));
        imGroupId_.reset();
        if (failed) failed(kModuleOrlet, code, text);
      });
  // Neither block is expected after a refusal, so the id is cleared here as well.
  if (r != 0) {
    imLog(kTagKey, kLogError, pos, "delete im group return fail", orletExtra(r));
    imGroupId_.reset();
    KivraHelper::mainThreadFailBlock(failed, kModuleOrlet, r, "delete im group return fail");
  }
}

// The client sees one request even when two are made: after the owner's refusal the answer comes
// from the delete, and the id stays until then.
void KivraRoomIMManager::quitGroup(const std::string& groupId, KivraSucc succ, KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  const char* pos = "quitGroup:";
  imLog(kTagKey, kLogInfo, pos, "quit start", "groupId:" + groupId);
  const int32_t r = kivraPorts().quitGroup(
      groupId,
      [this, succ] {
        imLog(kTagKey, kLogInfo, "quitGroup:", "quit succ", "");
        imGroupId_.reset();
        if (succ) succ();
      },
      [this, groupId, succ, failed](int32_t code, const std::string& text) {
        if (code == kOwnerCannotQuit) {
          imLog(kTagKey, kLogError, "quitGroup:", text,
                "errCode:" + std::to_string(code) + "|module:" + kModuleOrlet +
                    "|group owner can not quit group,start delete group");
          // succ and failed move on to the delete, so this block must not call them itself.
          deleteAfterOwnerQuit(groupId, succ, failed);
          return;
        }
        imLog(kTagKey, kLogError, "quitGroup:", "quit im group fail", orletExtra(code));
        imGroupId_.reset();
        if (failed) failed(kModuleOrlet, code, text);
      });
  if (r != 0) {
    imLog(kTagKey, kLogError, pos, "quit im group return fail", orletExtra(r));
    imGroupId_.reset();
    // Called directly and not through the helper, so the null test is needed.
    if (failed) failed(kModuleOrlet, r, "quit im group return fail");
  }
}

void KivraRoomIMManager::deleteAfterOwnerQuit(const std::string& groupId, KivraSucc succ,
                                              KivraFail failed) {
  // Logs under quitGroup, since that is what the client asked for. It runs inside the quit's
  // failure block, where quitGroup's own return code can no longer bring an answer, so the
  // delete's code is checked here.
  const int32_t r = kivraPorts().deleteGroup(
      groupId,
      [this, succ] {
        imLog(kTagKey, kLogInfo, "quitGroup:", "quit succ", "");
        imGroupId_.reset();
        if (succ) succ();
      },
      [this, failed](int32_t code, const std::string& text) {
        imLog(kTagKey, kLogError, "quitGroup:", "quit im group fail", orletExtra(code));
        imGroupId_.reset();
        if (failed) failed(kModuleOrlet, code, text);
      });
  if (r != 0) {
    // The group API answered nothing; the quit must still answer once.
    imLog(kTagKey, kLogError, "quitGroup:", "quit im group fail", orletExtra(r));
    imGroupId_.reset();
    if (failed) failed(kModuleOrlet, r, "delete im group return fail");
  }
}

void KivraRoomIMManager::sendC2CMessage(const std::string& dstUser,
                                        const std::shared_ptr<orlet::VixMessage>& msg,
                                        bool sendOnlineMsg, KivraSucc succ, KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  const char* pos = "sendC2CMessage:";
  if (dstUser.empty() || !msg) {
    KivraHelper::mainThreadFailBlock(failed, kModuleKivra, kErrInvalid, kTextDstOrMessageNil);
    return;
  }
  imLog(kTagDev, kLogDebug, pos, "send start",
        "dst:" + dstUser + "|isOnline:" + std::to_string(sendOnlineMsg ? 1 : 0));
  // The leading 1 picks a one-to-one conversation; sendGroupMessage passes 2 for the group.
  const int32_t r = kivraPorts().sendMessage(
      1, dstUser, msg, sendOnlineMsg,
      [succ, sendOnlineMsg] {
        imLog(kTagDev, kLogDebug, "sendC2CMessage:", "send succ ", "");
        // An ordinary send reports no event on success; the failure block below reports both
        // kinds.
        if (sendOnlineMsg) KivraHelper::reportEvent(kEventC2CMessage, 0, std::nullopt);
        if (succ) succ();
      },
      [failed](int32_t code, const std::string& text) {
        imLog(kTagDev, kLogError, "sendC2CMessage:", text, orletExtra(code));
        KivraHelper::reportEvent(kEventC2CMessage, code, text);
        if (failed) failed(kModuleOrlet, code, text);
      });
  if (r != 0) {
    imLog(kTagDev, kLogError, pos, "sendc2cmsg return fail", orletExtra(r));
    KivraHelper::reportEvent(kEventC2CMessage, r, std::string("sendc2cmsg return fail"));
    if (failed) failed(kModuleOrlet, r, "sendc2cmsg return fail");
  }
}

void KivraRoomIMManager::sendGroupMessage(const std::shared_ptr<orlet::VixMessage>& msg,
                                          bool sendOnlineMsg, KivraSucc succ, KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  const char* pos = "sendGroupMessage:";
  // The optional is tested before it is read. No group, an empty id or a null message ends here,
  // so a send after an answered quit fails and does not go to the old group.
  if (!imGroupId_ || imGroupId_->empty() || !msg) {
    KivraHelper::mainThreadFailBlock(failed, kModuleKivra, kErrInvalid, kTextDstOrMessageNil);
    return;
  }
  // A copy, so that clearing or rebinding imGroupId_ during the send cannot change the target.
  const std::string groupId = *imGroupId_;
  imLog(kTagDev, kLogDebug, pos, "send start",
        "groupid:" + groupId + "|isOnline:" + std::to_string(sendOnlineMsg ? 1 : 0));
  const int32_t r = kivraPorts().sendMessage(
      2, groupId, msg, sendOnlineMsg,
      [succ] {
        imLog(kTagDev, kLogDebug, "sendGroupMessage:", "send succ", "");
        // Reported for ordinary and online sends alike, unlike a one-to-one send.
        KivraHelper::reportEvent(kEventGroupMessage, 0, std::nullopt);
        if (succ) succ();
      },
      [failed](int32_t code, const std::string& text) {
        imLog(kTagDev, kLogError, "sendGroupMessage:", text, orletExtra(code));
        KivraHelper::reportEvent(kEventGroupMessage, code, text);
        if (failed) failed(kModuleOrlet, code, text);
      });
  if (r != 0) {
    imLog(kTagDev, kLogError, pos, "sendgroupmsg return fail", orletExtra(r));
    KivraHelper::reportEvent(kEventGroupMessage, r, std::string("sendgroupmsg return fail"));
    if (failed) failed(kModuleOrlet, r, "sendgroupmsg return fail");
  }
}

// Purely local: the port is not asked whether the group exists or whether the user is in it.
int32_t KivraRoomIMManager::bindIMGroupId(const std::string& groupId) {
  LANTREL_DCHECK_ON(thread_);
  if (groupId.empty()) return kErrInvalid;
  imGroupId_ = groupId;
  return 0;
}

std::optional<std::string> KivraRoomIMManager::getIMGroupId() const {
  LANTREL_DCHECK_ON(thread_);
  return imGroupId_;
}

// Forgets the group without leaving it; no port is called.
void KivraRoomIMManager::releaseSrc() {
  LANTREL_DCHECK_ON(thread_);
  imGroupId_.reset();
}

}  // namespace kivra
