#pragma once
// The core's notification sink for one user: seven blocks, one per notification, that turn the
// core's records into the SDK's objects and call the listeners of the user configuration as
// they are when the notification arrives.
//
// Threads: every block runs, and calls its listener, on the thread the core raised it on (the
// main loop for messages, refreshes and receipts; the transfer worker for upload progress; the
// user's "Task" queue for user-defined status). Nothing is moved to another thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imcore/src/imcore_user.h"

namespace orlet {

class VixSharedUserConfig;

class NotifyHandler final : public imcore::INotify {
 public:
  struct Blocks {
    std::function<void(const std::vector<imcore::MsgPtr>&)> newMessages;
    std::function<void(const std::vector<imcore::MsgPtr>&)> msgUpdate;
    std::function<void(const imcore::MsgPtr&, uint32_t, int32_t, int32_t)> uploadProgress;
    std::function<void()> refresh;
    std::function<void(const std::vector<imcore::SessionEntry>&)> refreshConversations;
    std::function<void(const std::vector<imcore::ReceiptEntry>&)> receipts;
    std::function<void(const imcore::UserDefinedStatus&)> userDefinedStatus;
  };

  explicit NotifyHandler(Blocks blocks) : blocks_(std::move(blocks)) {}

  // The handler of a user start: its blocks read `config` at each call; conversations made for
  // refreshes and receipts belong to `identifier`.
  static std::shared_ptr<NotifyHandler> make(std::shared_ptr<VixSharedUserConfig> config,
                                             const std::string& identifier);

  void OnNewMessage(const std::vector<imcore::MsgPtr>& msgs) override;
  void OnMsgUpdate(const std::vector<imcore::MsgPtr>& msgs) override;
  void OnUploadProgress(const imcore::MsgPtr& msg, uint32_t elem_index, int32_t task_id,
                        int32_t percent) override;
  void OnRefresh() override;
  void OnRefreshConversations(const std::vector<imcore::SessionEntry>& sessions) override;
  void OnRecvReceipts(const std::vector<imcore::ReceiptEntry>& receipts) override;
  void OnUserDefinedStatus(const imcore::UserDefinedStatus& status) override;

 private:
  Blocks blocks_;
};

}  // namespace orlet
