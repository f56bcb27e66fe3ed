#include "imcore/src/core_parts.h"

#include "imcore/src/friendship_manager.h"
#include "imcore/src/friendship_proxy.h"
#include "imcore/src/group_assistant.h"
#include "imcore/src/group_manager_proto.h"
#include "imcore/src/long_polling_task.h"
#include "imcore/src/msg_builder.h"
#include "imcore/src/msg_manager.h"
#include "imcore/src/msg_send_task.h"
#include "imcore/src/online_msg_task.h"
#include "imcore/src/qr_task.h"
#include "imcore/src/user_parts.h"

namespace imcore {

void InstallCoreParts() {
  InstallMsgManager();
  InstallMsgSendStarters();
  InstallLongPollingStarters();
  InstallOnlinePushStarters();
  UserParts::Update([](UserParts& parts) {
    if (!parts.group_manager) {
      parts.group_manager = [](const std::string& identifier) {
        return std::make_unique<GroupManager>(identifier);
      };
    }
    if (!parts.group_assistant) {
      parts.group_assistant = [](const std::string& identifier) {
        return std::make_unique<GroupAssistant>(identifier);
      };
    }
    if (!parts.msg_builder) {
      parts.msg_builder = [](const std::string& identifier) {
        return std::make_unique<MsgBuilder>(identifier);
      };
    }
    if (!parts.friendship_manager) {
      parts.friendship_manager = [](const std::string& identifier) {
        return std::make_unique<FriendshipManager>(identifier);
      };
    }
    if (!parts.friendship_proxy) {
      parts.friendship_proxy = [] { return std::make_unique<FriendshipProxy>(); };
    }
    if (!parts.report_store) {
      parts.report_store = [](const std::string& version, const std::string& build) {
        return std::make_unique<ReportTask>(version, build);
      };
    }
  });
}

}  // namespace imcore
