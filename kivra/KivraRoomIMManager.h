#pragma once
// The messaging half of a live room: creates, joins, quits and deletes the room's group through
// the messaging SDK's group API, remembers the id of the group the room is in and sends group
// and one-to-one messages on the room's behalf.
//
// Codes with a meaning of their own: 10025 (id in use) counts as created, 10013 (already a
// member) as joined, 10009 (the owner cannot quit) turns the quit into a delete. Events: 10015
// create, 10016 join, 10005 group message, 10007 one-to-one message (online sends only on
// success).
//
// `imGroupId` is set by a successful create or join and by `bindIMGroupId`, and cleared by
// `releaseSrc` and by every outcome of a quit or delete; a failed create or join leaves it.
//
// Immediate refusals of create, join and delete (and bad send arguments) reach the failure
// block through the main-loop delivery; a refused quit or send calls it directly; the group
// API's and conversations' own results are passed on where they arrive (the main loop).
//
// Thread: the main loop.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kivra/KivraResult.h"
#include "platform/ThreadChecker.h"

namespace orlet {
class VixMessage;
}  // namespace orlet

namespace kivra {

class KivraRoomOption;

class KivraRoomIMManager {
 public:
  using CreateSucc = std::function<void(const std::string& groupId)>;
  using GroupIdRule = std::function<std::string(uint32_t roomId)>;

  static KivraRoomIMManager& getInstance();

  // Creates a group of the option's IM group type, with the id as its name and id.
  void createIMGroup(const std::string& groupId, const std::shared_ptr<KivraRoomOption>& option,
                     CreateSucc succ, KivraFail failed);
  void deleteIMGroup(const std::string& groupId, KivraSucc succ, KivraFail failed);
  void joinIMGroup(const std::string& groupId, KivraSucc succ, KivraFail failed);
  void quitGroup(const std::string& groupId, KivraSucc succ, KivraFail failed);

  void sendC2CMessage(const std::string& dstUser, const std::shared_ptr<orlet::VixMessage>& msg,
                      bool sendOnlineMsg, KivraSucc succ, KivraFail failed);
  // To `imGroupId`.
  void sendGroupMessage(const std::shared_ptr<orlet::VixMessage>& msg, bool sendOnlineMsg,
                        KivraSucc succ, KivraFail failed);

  // 8021 for an empty id (the old id stays), else 0.
  int32_t bindIMGroupId(const std::string& groupId);
  std::optional<std::string> getIMGroupId() const;
  void releaseSrc();

  // Room id → group id: the id's decimal text as a signed 32-bit number, "" for 0.
  const GroupIdRule& defaultGenerateImGroupFunc() const { return defaultRule_; }
  void setDefaultGenerateImGroupFunc(GroupIdRule rule) { defaultRule_ = std::move(rule); }

 private:
  KivraRoomIMManager();
  void deleteAfterOwnerQuit(const std::string& groupId, KivraSucc succ, KivraFail failed);

  platform::ThreadChecker thread_;
  std::optional<std::string> imGroupId_;
  GroupIdRule defaultRule_;
};

}  // namespace kivra
