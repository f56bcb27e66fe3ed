#pragma once
// The client's message, conversation, status, friendship and group listeners that the user
// configuration holds. `answers…` says whether the listener implements an optional operation;
// an operation it does not answer is not called (and costs no conversion).
//
// Threads: new messages, updates, refreshes, receipts and the group listeners are called on the
// main loop; upload progress on the transfer engine's worker; user-defined status on the user's
// "Task" queue.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orlet/VixElems.h"
#include "orlet/VixFriendshipRecords.h"
#include "orlet/VixGroupRecords.h"
#include "orlet/VixParams.h"

namespace orlet {

class VixConversation;

class VixMessageListener {
 public:
  virtual ~VixMessageListener() = default;
  virtual void onNewMessage(const std::vector<VixMessagePtr>& msgs) = 0;
};

class VixMessageUpdateListener {
 public:
  virtual ~VixMessageUpdateListener() = default;
  virtual void onMessageUpdate(const std::vector<VixMessagePtr>& msgs) = 0;
};

class VixUploadProgressListener {
 public:
  virtual ~VixUploadProgressListener() = default;
  virtual void onUploadProgressCallback(const VixMessagePtr& msg, uint32_t elemidx, uint32_t taskid,
                                        int32_t progress) = 0;
};

class VixRefreshListener {
 public:
  virtual ~VixRefreshListener() = default;
  virtual bool answersRefresh() const { return true; }
  virtual void onRefresh() {}
  virtual bool answersRefreshConversations() const { return true; }
  virtual void onRefreshConversations(
      const std::vector<std::shared_ptr<VixConversation>>& conversations) {}
};

class VixMessageReceiptListener {
 public:
  virtual ~VixMessageReceiptListener() = default;
  virtual bool answersRecvMessageReceipts() const { return true; }
  virtual void onRecvMessageReceipts(const std::vector<VixMessageReceipt>& receipts) {}
};

class VixUserDefinedStatusListener {
 public:
  virtual ~VixUserDefinedStatusListener() = default;
  virtual void onStatusChanged(const VixUserDefinedStatus& status) = 0;
};

class VixFriendshipProxyListener {
 public:
  virtual ~VixFriendshipProxyListener() = default;
  virtual bool answersProxyStatusChange() const { return true; }
  virtual void OnProxyStatusChange(int32_t status) {}
  virtual bool answersAddFriends() const { return true; }
  virtual void OnAddFriends(const std::vector<VixUserProfile>& users) {}
  virtual bool answersDelFriends() const { return true; }
  virtual void OnDelFriends(const std::vector<std::string>& identifiers) {}
  virtual bool answersFriendProfileUpdate() const { return true; }
  virtual void OnFriendProfileUpdate(const std::vector<VixUserProfile>& profiles) {}
  virtual bool answersAddFriendReqs() const { return true; }
  virtual void OnAddFriendReqs(const std::vector<VixSNSChangeInfo>& reqs) {}
};

class VixGroupAssistantListener {
 public:
  virtual ~VixGroupAssistantListener() = default;
  virtual bool answersMemberJoin() const { return true; }
  virtual void OnMemberJoin(const std::string& groupId,
                            const std::vector<VixGroupMemberInfo>& membersInfo) {}
  virtual bool answersMemberQuit() const { return true; }
  virtual void OnMemberQuit(const std::string& groupId, const std::vector<std::string>& members) {}
  virtual bool answersMemberUpdate() const { return true; }
  virtual void OnMemberUpdate(const std::string& groupId,
                              const std::vector<VixGroupMemberInfo>& membersInfo) {}
  virtual bool answersGroupAdd() const { return true; }
  virtual void OnGroupAdd(const VixGroupInfo& groupInfo) {}
  virtual bool answersGroupDelete() const { return true; }
  virtual void OnGroupDelete(const std::string& groupId) {}
  virtual bool answersGroupUpdate() const { return true; }
  virtual void OnGroupUpdate(const VixGroupInfo& groupInfo) {}
};

class VixGroupMemberListener {
 public:
  virtual ~VixGroupMemberListener() = default;
  virtual bool answersMemberUpdate() const { return true; }
  virtual void onMemberUpdate(const std::string& groupId, int32_t tipType,
                              const std::vector<std::string>& members) {}
  virtual bool answersMemberInfoUpdate() const { return true; }
  virtual void onMemberInfoUpdate(const std::string& groupId,
                                  const std::vector<VixGroupTipsElemMemberInfo>& memberInfos) {}
};

class VixGroupEventListener {
 public:
  virtual ~VixGroupEventListener() = default;
  virtual bool answersGroupTipsEvent() const { return true; }
  virtual void onGroupTipsEvent(const VixGroupTipsElem& elem) {}
};

// The set of extra message listeners: insertion order, no listener twice.
class VixMessageListenerSet {
 public:
  // False when `l` is empty or already a member.
  bool add(std::shared_ptr<VixMessageListener> l) {
    if (!l) return false;
    for (const auto& m : members_)
      if (m == l) return false;
    members_.push_back(std::move(l));
    return true;
  }
  bool remove(const std::shared_ptr<VixMessageListener>& l) {
    for (auto it = members_.begin(); it != members_.end(); ++it) {
      if (*it == l) {
        members_.erase(it);
        return true;
      }
    }
    return false;
  }
  bool empty() const { return members_.empty(); }
  size_t size() const { return members_.size(); }
  const std::vector<std::shared_ptr<VixMessageListener>>& members() const { return members_; }

 private:
  std::vector<std::shared_ptr<VixMessageListener>> members_;
};

}  // namespace orlet
