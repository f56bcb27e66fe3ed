/*
 * Decides whether a command may go out while flow saving is on. The constructor fills two lists,
 * one of whole command names and one of service prefixes, and affordToSend passes a command that
 * equals an entry of the first or begins with an entry of the second. While the switch is off, the
 * answer is yes before either list is searched or anything is logged.
 */
#include "harl/net/FlowSaveFilter.h"

#include <algorithm>

#include "harl/base/HarlLog.h"

namespace harl {

FlowSaveFilter::FlowSaveFilter()
    : filterCmdList_{"friendlist.GetFriendListReq",
                     "friendlist.GetTroopListReq",
                     "friendlist.GetTroopListReqV2",
                     "ProfileService.SimpleInfo",
                     "BrannicGroupPic.ReqRedirect",
                     "BrannicGroupPic.ReqDownUrl",
                     "LongConn.OffPicUp",
                     "LongConn.OffPicDown",
                     "OfflineFilleHandleSvr.pb_ftnPtt_CMD_REQ_APPLY_DOWNLOAD-1200",
                     "PttCenterSvr.pb_pttCenter_CMD_REQ_APPLY_DOWNLOAD-1200",
                     "OfflineFilleHandleSvr.pb_ftnPtt_CMD_REQ_DOWNLOAD_SUCC-1000",
                     "PttCenterSvr.pb_pttCenter_CMD_REQ_DOWNLOAD_SUCC-1000",
                     "ConfigPushSvc.PushResp",
                     "VoServiceDiscussSvc.ReqGetDiscussInfo",
                     "SHalbrinSvc.getActiveFeeds",
                     "SHalbrinSvc.getPassiveFeeds"},
      filterSvrList_{"MessageSvc", "RegPrxySvc",    "PushService",
                     "tessel",     "ConfigService", "TransService"} {}

// The object is never deleted, so the reference stays usable while other statics are destroyed at
// exit.
FlowSaveFilter& FlowSaveFilter::instance() {
  static FlowSaveFilter* shared = new FlowSaveFilter();  // C++ statics initialise under a lock
  return *shared;
}

bool FlowSaveFilter::affordToSend(const std::string& command) const {
  LANTREL_DCHECK_ON(checker_);
  if (!needFilter_) return true;
  bool afford =
      std::find(filterCmdList_.begin(), filterCmdList_.end(), command) != filterCmdList_.end() ||
      std::any_of(filterSvrList_.begin(), filterSvrList_.end(), [&](const std::string& prefix) {
        // Looks at the leading characters only: "MessageSvc.x" passes through "MessageSvc". A
        // command shorter than the prefix compares as different.
        return command.compare(0, prefix.size(), prefix) == 0;
      });
  HARL_LOG(5, "@XX",
           afford ? "FlowSaveFilter afford to send :%s" : "FlowSaveFilter can't afford to send :%s",
           command.c_str());
  return afford;
}

}  // namespace harl
