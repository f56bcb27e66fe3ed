#pragma once
// A multi-party audio/video invitation as the client receives it, and the adapter the core calls
// with the raw invitation body (message sub-type 0x32) while it syncs messages.
//
// Threads: the core calls on the user's "Task" queue; the listener is called there too.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imcore/src/imcore_user.h"

namespace orlet {

struct AVMultiInviteUser {
  std::string userAppId;
  std::string userOpenId;
  std::string userAcounttype;
};

struct AVMultiInvitationReq {
  int32_t bussType = 0;
  int32_t authType = 0;
  uint32_t authId = 0;
  int32_t requestType = 0;
  uint32_t sdkAppId = 0;
  int64_t roomId = 0;
  AVMultiInviteUser sender;
  std::optional<std::vector<AVMultiInviteUser>> receivers;  // unset when there are none
  std::optional<std::string> reverseData;                   // unset when empty
};

class VixAVInviteListener {
 public:
  virtual ~VixAVInviteListener() = default;
  virtual bool answersReceiveInvitation() const { return true; }
  virtual void onReceiveInvitation(const AVMultiInvitationReq& req) {}
};

class VixInnerAVInviteCallback {
 public:
  std::shared_ptr<VixAVInviteListener> avInviteListener() const { return listener_; }
  void setAvInviteListener(std::shared_ptr<VixAVInviteListener> l) { listener_ = std::move(l); }
  // Parses `body` (what was read before a parse failure is kept) and calls the listener.
  void onAvInviteBuf(const std::string& body);

 private:
  std::shared_ptr<VixAVInviteListener> listener_;
};

class IMInnerAVInviteCallback final : public imcore::IAvInviteCallBack {
 public:
  explicit IMInnerAVInviteCallback(std::shared_ptr<VixAVInviteListener> listener);
  void OnAvInvite(const std::string& body) override { inner_->onAvInviteBuf(body); }

 private:
  std::unique_ptr<VixInnerAVInviteCallback> inner_;
};

}  // namespace orlet
