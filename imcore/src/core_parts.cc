/*
 * Connects the slots of `UserParts` to the concrete managers, tasks and engines of the core, so
 * that code holding a slot can build a part without naming its class. The slots hold factories:
 * nothing is constructed while they are installed, only when a slot is called later, in most cases
 * with the user's identifier. A slot that is already filled keeps its factory. The transfer
 * engine's log sink is the exception, handed over anew on each run.
 */
#include "imcore/src/core_parts.h"

#include <memory>

#include "imcore/src/ctx.h"
#include "imcore/src/friendship/friendship_manager.h"
#include "imcore/src/friendship/friendship_manager_task.h"
#include "imcore/src/friendship/friendship_proxy.h"
#include "imcore/src/groups/group_assistant.h"
#include "imcore/src/groups/group_manager.h"
#include "imcore/src/groups/group_manager_task.h"
#include "imcore/src/link/falmo_engine.h"
#include "imcore/src/link/file_transfer.h"
#include "imcore/src/link/long_polling_task.h"
#include "imcore/src/link/qr_task.h"
#include "imcore/src/messages/login_sync_task.h"
#include "imcore/src/messages/msg_builder.h"
#include "imcore/src/messages/msg_manager.h"
#include "imcore/src/messages/msg_send_task.h"
#include "imcore/src/messages/online_msg_task.h"
#include "imcore/src/user_parts.h"
#include "imcore/third_party/falmo/utils/FalmoLog.h"

namespace imcore {

namespace {

// The neighbour tasks the login-time initialisation and syncs run among their sub-tasks.
void InstallLoginNeighbourTasks() {
  // Each slot is tested on its own: with only `new_group_sync_task` preset, that one stays and the
  // empty ones around it are still filled.
  UserParts::Update([](UserParts& parts) {
    if (!parts.new_friend_proxy_init_task) {
      // The declared return type turns the concrete pointer into the base one, so the slot's
      // caller handles an `IMCoreTask` alone.
      parts.new_friend_proxy_init_task = [](const std::string& id) -> std::unique_ptr<IMCoreTask> {
        return std::make_unique<FriendProxyInitTask>(id);
      };
    }
    if (!parts.new_group_init_task) {
      parts.new_group_init_task = [](const std::string& id) -> std::unique_ptr<IMCoreTask> {
        return std::make_unique<GroupInitTask>(id);
      };
    }
    if (!parts.new_friend_proxy_sync_task) {
      parts.new_friend_proxy_sync_task = [](const std::string& id) -> std::unique_ptr<IMCoreTask> {
        return std::make_unique<FriendProxySyncTask>(id);
      };
    }
    if (!parts.new_group_sync_task) {
      parts.new_group_sync_task = [](const std::string& id) -> std::unique_ptr<IMCoreTask> {
        return std::make_unique<GroupSyncTask>(id, nullptr);
      };
    }
    if (!parts.new_self_profile_task) {
      parts.new_self_profile_task = [](const std::string& id) -> std::unique_ptr<IMCoreTask> {
        return std::make_unique<FriendshipGetSelfProfileTask>(id);
      };
    }
    // One test covers two slots, because the reader below understands only the task type made
    // here. A replaced list task must bring its own `group_list_seqs`.
    if (!parts.new_group_list_task) {
      parts.new_group_list_task = [](const std::string& id) -> std::unique_ptr<IMCoreTask> {
        return std::make_unique<GetGroupListTask>(id);
      };
      parts.group_list_seqs = [](IMCoreTask& task, std::vector<GroupSeqEntry>* out) {
        // A task of another type leaves `out` as it was, which the caller cannot tell from an
        // empty group list.
        auto* list = dynamic_cast<GetGroupListTask*>(&task);
        if (!list) return;
        for (const GroupBaseInfo& g : list->groups) {
          // Appends without clearing: three groups add three entries to what `out` already holds.
          // The values are matched to the entry's fields by position.
          out->push_back(GroupSeqEntry{g.group_id, g.latest_msg_seq, g.read_msg_seq});
        }
      };
    }
  });
}

// The transfer engine does not link the core: its lines reach the core's daily log through
// the engine's own sink, gated by the core's levels.
void InstallFalmoLogSink() {
  auto sink = std::make_shared<openfalmo::LogSink>();
  sink->enabled = [](int32_t level) { return IMCoreCtx::GetInstance().ShouldLog(level); };
  // The level passes through unchanged, so the engine must use the core's numbering, where a lower
  // number is more severe.
  sink->write = [](int32_t level, const char* file, const char* function, int32_t line,
                   const std::string& text) {
    // The text goes in as an argument, not as the format: a line such as "50% done" would
    // otherwise be parsed for conversions.
    IMCoreCtx::GetInstance().Log(level, file, function, line, "%s", text.c_str());
  };
  openfalmo::setLogSink(std::move(sink));
}

}  // namespace

void InstallCoreParts() {
  InstallFalmoLogSink();
  InstallMsgManager();
  InstallMsgSendStarters();
  InstallLongPollingStarters();
  InstallLoginSyncStarters();
  InstallLoginNeighbourTasks();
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
    if (!parts.transfer_engine) {
      parts.transfer_engine = [] { return std::make_unique<FalmoTransferEngine>(); };
    }
    if (!parts.file_transfer) {
      parts.file_transfer = [](const std::string& identifier) {
        return std::make_shared<FileTranserImpl>(identifier);
      };
    }
    // `InitTarsk` calls this slot when the context has no store yet. If it is still empty then,
    // events and statistics are silently dropped.
    if (!parts.report_store) {
      parts.report_store = [](const std::string& version, const std::string& build) {
        return std::make_unique<ReportTask>(version, build);
      };
    }
  });
}

}  // namespace imcore
