#pragma once
// The SDK's handle on one conversation of the logged-in user: a one-to-one chat, a group or the
// system conversation. It holds no messages: each operation looks up the core's session for its
// (type, peer id, owner) afresh and hands the work to it, wrapping the caller's callbacks in the
// core callback adapters.
//
// Results come back on the main loop; failures found before anything is queued (no session,
// bad arguments) reach the callbacks on the calling thread before the operation returns.
// An owner identifier left empty is bound, at the first use, to the identifier logged in then,
// and kept whatever the login does afterwards.
//
// Threads: any caller thread; the one write after set-up (the owner) is guarded by `mu_`.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "imcore/src/user_parts.h"
#include "orlet/VixParams.h"

namespace orlet {

class VixMessageDraft;

class VixConversation {
 public:
  using Succ = std::function<void()>;
  using Fail = std::function<void(int32_t code, const std::string& msg)>;
  using MsgsSucc = std::function<void(const std::vector<VixMessagePtr>& msgs)>;

  // The callback objects of the `cb` forms.
  class SendCallback {
   public:
    virtual ~SendCallback() = default;
    virtual void onSucc() = 0;
    virtual void onErr(int32_t code, const std::string& msg) = 0;
  };
  class GetMsgsCallback {
   public:
    virtual ~GetMsgsCallback() = default;
    virtual void onSucc(const std::vector<VixMessagePtr>& msgs) = 0;
    virtual void onErr(int32_t code, const std::string& msg) = 0;
  };

  static std::shared_ptr<VixConversation> make(uint32_t type, const std::string& sid,
                                               const std::string& identifier) {
    auto c = std::make_shared<VixConversation>();
    c->setSession(type, sid, identifier);
    return c;
  }

  int32_t setSession(uint32_t type, const std::string& sid, const std::string& identifier);
  imcore::SessionPtr imcoreGetSession();

  int32_t sendMessage(const VixMessagePtr& msg, Succ succ, Fail fail);
  int32_t sendOnlineMessage(const VixMessagePtr& msg, Succ succ, Fail fail);
  int32_t sendRedPacketMessage(const VixMessagePtr& msg, Succ succ, Fail fail);
  int32_t sendLikeMessage(const VixMessagePtr& msg, Succ succ, Fail fail);
  int32_t sendMessage(const VixMessagePtr& msg, std::shared_ptr<SendCallback> cb);
  // 0, a core error code, 1 with no sender and no login user, 6017 for an absent message.
  int32_t saveMessage(const VixMessagePtr& msg, const std::optional<std::string>& sender,
                      bool isReaded);
  int32_t getMessage(int32_t count, const VixMessagePtr& last, MsgsSucc succ, Fail fail);
  int32_t getMessageForward(int32_t count, const VixMessagePtr& last, MsgsSucc succ, Fail fail);
  int32_t getLocalMessage(int32_t count, const VixMessagePtr& last, MsgsSucc succ, Fail fail);
  int32_t getMessage(int32_t count, const VixMessagePtr& last, std::shared_ptr<GetMsgsCallback> cb);
  int32_t getLocalMessage(int32_t count, const VixMessagePtr& last,
                          std::shared_ptr<GetMsgsCallback> cb);
  int32_t findMessages(const std::vector<VixMessageLocator>& locators, MsgsSucc succ, Fail fail);
  int32_t deleteLocalMessage(Succ succ, Fail fail);
  int32_t setReadMessage(const VixMessagePtr& msg, Succ succ, Fail fail);
  int32_t setReadMessage(const VixMessagePtr& msg);
  int32_t setReadMessage();
  int32_t getUnReadMessageNum();
  std::vector<VixMessagePtr> getLastMsgs(uint32_t count);
  int32_t importMessages(const std::vector<VixMessagePtr>& msgs);
  // An absent draft clears the stored one.
  int32_t setDraft(const std::shared_ptr<VixMessageDraft>& draft);
  std::shared_ptr<VixMessageDraft> getDraft();
  void disableStorage();
  std::string getReceiver();
  int64_t getType();
  std::string getSelfIdentifier();
  std::string description();

  // The fields as set (the owner once bound).
  uint32_t typeField() const { return type_; }
  const std::string& sidField() const { return sid_; }
  std::string identifierField() const;

 private:
  enum class SendForm { kPlain, kOnline, kRedPacket, kLike };
  int32_t send(SendForm form, const VixMessagePtr& msg, Succ succ, Fail fail);
  enum class History { kBackward, kForward, kLocal };
  int32_t history(History h, int32_t count, const VixMessagePtr& last, MsgsSucc succ, Fail fail);

  uint32_t type_ = 0;
  std::string sid_;
  mutable std::mutex mu_;
  std::string identifier_;  // guarded by mu_
};

}  // namespace orlet
