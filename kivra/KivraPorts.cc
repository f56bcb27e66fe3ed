/*
 * Fills a table of neighbour calls with the real SDK calls and hands out the one table of the
 * process. The lambdas fetch the neighbour's shared instance when they are called, so building the
 * table touches no SDK; messages go through a helper that looks up the conversation first. Callers
 * get a mutable reference, so an entry replaced through it stays replaced for later callers.
 */
#include "kivra/KivraPorts.h"

#include "login/GantHelper.h"
#include "orlet/OrletInt.h"
#include "orlet/VixConversation.h"
#include "orlet/VixGroupManager.h"
#include "orlet/VixManager.h"
#include "orlet/VixParams.h"

namespace kivra {

namespace {

// Returns 6017 with neither block called when the lookup gives no conversation, so the caller must
// act on the returned code; otherwise the code is that of the send.
int32_t sendThroughConversation(uint32_t type, const std::string& receiver,
                                const std::shared_ptr<orlet::VixMessage>& msg, bool online,
                                KivraPorts::Succ succ, KivraPorts::Fail fail) {
  std::shared_ptr<orlet::VixConversation> conversation =
      orlet::VixManager::sharedInstance().getConversation(type, receiver);
  if (!conversation) return 6017;  // the SDK's invalid-parameter code
  // One branch is evaluated, so the blocks are moved just once.
  return online ? conversation->sendOnlineMessage(msg, std::move(succ), std::move(fail))
                : conversation->sendMessage(msg, std::move(succ), std::move(fail));
}

}  // namespace

KivraPorts& kivraPorts() {
  // Built once even when first calls race, and never deleted, so the reference stays valid while
  // other statics are destroyed at exit.
  static KivraPorts* ports = [] {
    auto* p = new KivraPorts;
    p->setCrashComponent = [](const std::string& identifier, const std::string& version) {
      orlet::OrletInt::sharedInstance().setFennickComponentIdentifier(identifier, version);
    };
    p->initGant = [](int32_t appId, const std::string& appVersion) {
      // The signed id converts modulo 2^32: 5 stays 5, -1 becomes 4294967295.
      gant::GantHelper::getInstance().init(static_cast<uint32_t>(appId), appVersion);
    };
    p->reportEvent = [](const orlet::VixEventReportItem& item) {
      orlet::OrletInt::sharedInstance().reportEvent(&item);
    };
    p->createGroup = [](const std::optional<std::string>& type,
                        const std::optional<std::string>& groupId, KivraPorts::CreateSucc succ,
                        KivraPorts::Fail fail) {
      return orlet::VixGroupManager::sharedInstance()->CreateGroup(
          type, std::nullopt, groupId, groupId, std::move(succ), std::move(fail));
    };
    p->deleteGroup = [](const std::optional<std::string>& groupId, KivraPorts::Succ succ,
                        KivraPorts::Fail fail) {
      return orlet::VixGroupManager::sharedInstance()->DeleteGroup(groupId, std::move(succ),
                                                                   std::move(fail));
    };
    p->joinGroup = [](const std::optional<std::string>& groupId, KivraPorts::Succ succ,
                      KivraPorts::Fail fail) {
      return orlet::VixGroupManager::sharedInstance()->JoinGroup(groupId, std::nullopt,
                                                                 std::move(succ), std::move(fail));
    };
    p->quitGroup = [](const std::optional<std::string>& groupId, KivraPorts::Succ succ,
                      KivraPorts::Fail fail) {
      return orlet::VixGroupManager::sharedInstance()->QuitGroup(groupId, std::move(succ),
                                                                 std::move(fail));
    };
    p->sendMessage = sendThroughConversation;
    return p;
  }();
  return *ports;
}

}  // namespace kivra
