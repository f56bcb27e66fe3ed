#pragma once
// The SDK's message object over one core message handle, its offline push settings, the
// conversation draft, and the text reading every SDK record applies to core bytes.
// A `VixMessage` caches nothing: two objects made from copies of one handle see one message.
// Messages travel as `std::shared_ptr<VixMessage>`; an empty pointer is the absent message.
//
// Thread safety: as the core message: one queue changes a message at a time.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imcore/src/messages/session.h"
#include "imcore/src/user_parts.h"
#include "orlet/VixElems.h"
#include "orlet/VixParams.h"

namespace imcore {
struct Elem;
}

namespace orlet {

// A core byte string read as zero-terminated text: it ends at the first zero byte.
std::string cText(const std::string& bytes);

// How the service announces a message to an offline receiver.
struct VixIOSOfflinePushConfig {
  std::string sound;
  bool ignoreBadge = false;
};
struct VixAndroidOfflinePushConfig {
  std::string title;
  std::string sound;
  int64_t notifyMode = 0;
};
struct VixOfflinePushInfo {
  std::string desc;
  std::string ext;
  int64_t pushFlag = 0;
  std::optional<VixIOSOfflinePushConfig> iosConfig;
  std::optional<VixAndroidOfflinePushConfig> androidConfig;
};

class VixMessage {
 public:
  // Over a new outgoing core message (own identity, status 1, sent by the current user).
  VixMessage();
  // Over a copy of `msg` (the same core message).
  explicit VixMessage(imcore::MsgPtr msg) : msg_(std::move(msg)) {}
  static std::shared_ptr<VixMessage> initWithMsg(const imcore::MsgPtr& msg) {
    return std::make_shared<VixMessage>(msg);
  }

  imcore::MsgPtr getMessage() const { return msg_; }
  imcore::MsgPtr* getMessagePtr() { return &msg_; }

  // 0 added; 1 refused for missing parts or a second sound or file element; 2 an element
  // that cannot be sent (or none). A refused element leaves the message unchanged.
  int32_t addElem(const VixElem* elem);
  int32_t addElem(const VixElemPtr& elem) { return addElem(elem.get()); }
  int32_t elemCount() const;
  // A new element object for the element at `index`; empty when out of range.
  VixElemPtr getElem(int32_t index) const;

  // Client element to core record: 0 filled; 1 required parts missing; 2 a class that cannot
  // be converted (the record untouched).
  static int32_t transformElemToIMElem(const VixElem* elem, imcore::Elem* out);
  // Core record to a new client element; empty for a type without a client class.
  static VixElemPtr getElemFromIMElem(const imcore::Elem& elem);

  // 0 stored; 1 for an absent argument or when the core refuses (an empty message).
  int32_t setOfflinePushInfo(const std::optional<VixOfflinePushInfo>& info);
  std::optional<VixOfflinePushInfo> getOfflinePushInfo() const;
  // 1 for an empty list; else every text is appended to the message's commands and 0.
  int32_t setBusinessCmd(const std::vector<std::string>& cmds);

  // 1 sending, 2 sent, 3 failed, 4 removed, 5 imported.
  int32_t status() const;
  bool isSelf() const;
  bool isReaded() const;
  bool isPeerReaded() const;
  bool hasGap() const;
  // It is of its group's history as the member's first join of the group in this login found it
  // (the group's past for the member who joined): it came in the first answer of the group's
  // long polling, whenever that answer arrived, or a later join of the group (a room entered
  // again) handed it over again. A message said after that first join is not, also one a later
  // join's first answer brings. Never stored: false for a message read back from the store.
  bool isJoinHistory() const;
  std::string sender() const;
  // The decimal text of the message's random number.
  std::string msgId() const;
  uint64_t uniqueId() const;
  uint64_t seq() const;
  uint64_t rand() const;
  int64_t time() const;  // seconds
  std::chrono::system_clock::time_point timestamp() const;
  int32_t customInt() const;
  std::string customData() const;
  // 2 when unset or 0.
  int32_t getPriority() const;
  uint32_t getRecvOpt() const;
  // Each sets the value and stores the message; false when it cannot be stored (no
  // conversation), the value being set nevertheless.
  bool setCustomInt(int32_t value);
  bool setCustomData(const std::string& data);
  bool setPriority(int32_t priority);
  // 0 when the core took the time or sender (imported messages only), else 1.
  int32_t setTime(int64_t seconds);
  int32_t setSender(const std::string& sender);
  // 1 when marked imported, 0 for an empty message.
  int32_t convertToImportedMsg();
  int32_t copyFrom(const std::shared_ptr<VixMessage>& other);
  bool remove();
  bool delFromStorage();

  // The conversation it belongs to: type (0 without one) and id.
  int32_t sessionType() const;
  std::string sessionId() const;
  // A new conversation object for the message's conversation and owner.
  std::shared_ptr<VixConversation> getConversation() const;
  VixMessageLocator locator() const;
  // Empty when the core knows no profile of the sender.
  std::optional<VixUserProfile> GetSenderProfile() const;
  std::optional<VixGroupMemberInfo> GetSenderGroupMemberProfile() const;
  std::string description() const;

 private:
  imcore::MsgPtr msg_;
};

// The unsent elements and user data of a conversation with the time of the last edit.
class VixMessageDraft {
 public:
  VixMessageDraft() = default;
  void initWithDraft(const imcore::Draft& draft) { draft_ = draft; }
  imcore::Draft getImDraft() const { return draft_; }
  // 1 for empty bytes (user data unchanged), else 0.
  int32_t setUserData(const std::string& data);
  // Empty when unset.
  std::optional<std::string> getUserData() const;
  // 2 for no element; else the conversion's result, the element appended on 0. A draft takes
  // any number of sound and file elements.
  int32_t addElem(const VixElem* elem);
  int32_t addElem(const VixElemPtr& elem) { return addElem(elem.get()); }
  VixElemPtr getElem(int32_t index) const;
  int32_t elemCount() const { return static_cast<int32_t>(draft_.elems.size()); }
  // A new message holding the elements it accepts, in order.
  std::shared_ptr<VixMessage> transformToMessage() const;
  std::chrono::system_clock::time_point timestamp() const {
    return std::chrono::system_clock::time_point(
        std::chrono::seconds(static_cast<int64_t>(draft_.uint64_edit_time)));
  }

 private:
  imcore::Draft draft_;
};

}  // namespace orlet
