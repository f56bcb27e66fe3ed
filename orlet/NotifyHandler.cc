#include "orlet/NotifyHandler.h"

#include "imcore/src/messages/msg.h"
#include "imcore/src/link/status_manager.h"
#include "orlet/VixConversation.h"
#include "orlet/VixMessage.h"
#include "orlet/VixRecords.h"
#include "orlet/VixSdkServices.h"
#include "platform/StringFormat.h"

namespace orlet {

namespace {

std::vector<VixMessagePtr> toMessages(const std::vector<imcore::MsgPtr>& msgs, bool logEach) {
  std::vector<VixMessagePtr> out;
  out.reserve(msgs.size());
  for (const imcore::MsgPtr& m : msgs) {
    VixMessagePtr vm = VixMessage::initWithMsg(m);
    if (logEach) {
      OrletLog(3, platform::stringFormat(
                      0,
                      "RecvMsg|4-Callback|Succ|type=%d, sid=%s, msgid=%s, seq=%llu, rand=%llu, "
                      "time=%lu",
                      vm->sessionType(), vm->sessionId().c_str(), vm->msgId().c_str(),
                      static_cast<unsigned long long>(vm->seq()),
                      static_cast<unsigned long long>(vm->rand()),
                      static_cast<unsigned long>(vm->time())));
    }
    out.push_back(std::move(vm));
  }
  return out;
}

}  // namespace

std::shared_ptr<NotifyHandler> NotifyHandler::make(std::shared_ptr<VixSharedUserConfig> config,
                                                   const std::string& identifier) {
  Blocks b;
  b.newMessages = [config](const std::vector<imcore::MsgPtr>& msgs) {
    const VixUserConfig c = config->get();
    if (!c.msgListener && c.msgListeners.empty()) {
      OrletLog(1, "RecvMsg|4-Callback|Fail|user not set onNewMessage cb");
      return;
    }
    const std::vector<VixMessagePtr> array = toMessages(msgs, true);
    if (c.msgListener) c.msgListener->onNewMessage(array);
    for (const auto& l : c.msgListeners.members()) l->onNewMessage(array);
  };
  b.msgUpdate = [config](const std::vector<imcore::MsgPtr>& msgs) {
    OrletLog(4, platform::stringFormat(0, "OnMsgUpdate: msgSize=%lu",
                                       static_cast<unsigned long>(msgs.size())));
    const VixUserConfig c = config->get();
    if (!c.msgUpdateListener) return;
    c.msgUpdateListener->onMessageUpdate(toMessages(msgs, false));
  };
  b.uploadProgress = [config](const imcore::MsgPtr& msg, uint32_t elem, int32_t task,
                              int32_t percent) {
    const VixUserConfig c = config->get();
    if (!c.uploadProgressListener) return;
    c.uploadProgressListener->onUploadProgressCallback(VixMessage::initWithMsg(msg), elem,
                                                       static_cast<uint32_t>(task), percent);
  };
  b.refresh = [config] {
    const VixUserConfig c = config->get();
    if (!c.refreshListener) {
      OrletLog(3, "user not set onRefresh");
      return;
    }
    OrletLog(3, "call user onRefresh");
    if (c.refreshListener->answersRefresh()) c.refreshListener->onRefresh();
  };
  b.refreshConversations = [config, identifier](const std::vector<imcore::SessionEntry>& list) {
    const VixUserConfig c = config->get();
    if (!c.refreshListener) {
      OrletLog(4, "user not set onRefresh:");
      return;
    }
    OrletLog(4, "call user onRefresh:");
    std::vector<std::shared_ptr<VixConversation>> array;
    for (const auto& e : list)
      array.push_back(VixConversation::make(static_cast<uint32_t>(e.type), e.sid, identifier));
    if (c.refreshListener->answersRefreshConversations())
      c.refreshListener->onRefreshConversations(array);
  };
  b.receipts = [config, identifier](const std::vector<imcore::ReceiptEntry>& list) {
    const VixUserConfig c = config->get();
    if (!c.receiptListener) {
      OrletLog(4, "user not set onRecvMsgReceipt");
      return;
    }
    OrletLog(4, "call user onRecvMsgReceipt");
    std::vector<VixMessageReceipt> array;
    for (const auto& e : list) {
      VixMessageReceipt r;
      r.conversation = VixConversation::make(static_cast<uint32_t>(e.type), e.sid, identifier);
      r.timestamp = e.timestamp;
      array.push_back(std::move(r));
    }
    if (c.receiptListener->answersRecvMessageReceipts())
      c.receiptListener->onRecvMessageReceipts(array);
  };
  b.userDefinedStatus = [config](const imcore::UserDefinedStatus& s) {
    const VixUserConfig c = config->get();
    if (!c.userDefinedStatusListener) {
      OrletLog(3, "user not set user defined status changed");
      return;
    }
    OrletLog(3, "call user defined status changed");
    VixUserDefinedStatus status;
    status.identifier = s.identifier;
    for (const auto& u : s.instances) status.uints.push_back({u.client_type, u.status});
    c.userDefinedStatusListener->onStatusChanged(status);
  };
  return std::make_shared<NotifyHandler>(std::move(b));
}

void NotifyHandler::OnNewMessage(const std::vector<imcore::MsgPtr>& msgs) {
  if (blocks_.newMessages) blocks_.newMessages(msgs);
}
void NotifyHandler::OnMsgUpdate(const std::vector<imcore::MsgPtr>& msgs) {
  if (blocks_.msgUpdate) blocks_.msgUpdate(msgs);
}
void NotifyHandler::OnUploadProgress(const imcore::MsgPtr& msg, uint32_t elem_index,
                                     int32_t task_id, int32_t percent) {
  if (blocks_.uploadProgress) blocks_.uploadProgress(msg, elem_index, task_id, percent);
}
void NotifyHandler::OnRefresh() {
  if (blocks_.refresh) blocks_.refresh();
}
void NotifyHandler::OnRefreshConversations(const std::vector<imcore::SessionEntry>& sessions) {
  if (blocks_.refreshConversations) blocks_.refreshConversations(sessions);
}
void NotifyHandler::OnRecvReceipts(const std::vector<imcore::ReceiptEntry>& receipts) {
  if (blocks_.receipts) blocks_.receipts(receipts);
}
void NotifyHandler::OnUserDefinedStatus(const imcore::UserDefinedStatus& status) {
  if (blocks_.userDefinedStatus) blocks_.userDefinedStatus(status);
}

}  // namespace orlet
