// The message manager's read reports: the user's own (through the read reporter, which batches
// them) and positions other devices of the user reported.

#include "imcore/src/callbacks.h"
#include "imcore/src/ctx.h"
#include "imcore/src/errors.h"
#include "imcore/src/messages/msg.h"
#include "imcore/src/messages/msg_manager.h"
#include "imcore/src/messages/msg_readed_reporter.h"

namespace imcore {

bool MsgManager::ReportReaded(const MsgPtr& msg, ISetReadMsg* cb) {
  Msg m(msg);
  uint64_t server_time = 0;
  if (msg) {
    std::lock_guard<std::mutex> lock(msg->mutex());
    server_time = msg->record().server_time();
  }
  IMLOG(kLogDebug, "msg seq: %llu,  time: %llu", static_cast<unsigned long long>(m.GetSeq()),
        static_cast<unsigned long long>(server_time));
  if (!m.GetSession()) {
    if (cb) cb->Fail(err::kNoSession, err::kNoSessionText);
    return true;
  }
  reporter_->AddReportMsg(msg, cb);
  return true;
}

bool MsgManager::ReportLocalReaded(const std::string& sid, int32_t type, uint32_t position,
                                   Succ succ, Fail err) {
  return reporter_->ReportLocalReaded(sid, type, position, std::move(succ), std::move(err));
}

}  // namespace imcore
