#include "imcore/src/messages/msg_readed_reporter.h"

#include <atomic>

#include "imcore/src/callbacks.h"
#include "imcore/src/ctx.h"
#include "imcore/src/errors.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/link/sso_proto.h"
#include "imcore/src/messages/msg.h"
#include "imcore/src/messages/msg_cache.h"
#include "imcore/src/messages/msg_caches.h"
#include "imcore/src/messages/msg_manager.h"
#include "imcore/src/messages/session.h"
#include "imcore/src/store/msg_store.h"
#include "imcore/src/tasks/timer_queue.h"
#include "imcore/src/utils.h"
#include "proto/imcore/imcore_pb.pb.h"

namespace imcore {
namespace {

constexpr int32_t kReaderGroupType = 2;
constexpr int32_t kReaderSystemType = 3;

std::shared_ptr<IMsgManager> ReaderManager(const std::string& identifier) {
  return IMCoreCtx::GetInstance().GetUserImp(identifier)->GetMsgManager();
}

// The group's (latest, read) pair from the cache, zeros when absent.
std::pair<uint32_t, uint32_t> ReaderGroupPair(IMsgManager& mm, const std::string& group_id) {
  const uint64_t both = mm.GetGroupSeqCache().Get(group_id);
  return {static_cast<uint32_t>(both), static_cast<uint32_t>(both >> 32)};
}

// The IO job of one committed report.
void RunReportJob(const std::string& identifier, const MsgPtr& msg, const SessionPtr& session,
                  uint64_t seq, uint32_t time, const std::vector<ISetReadMsg*>& cbs) {
  std::shared_ptr<IMsgManager> mm = ReaderManager(identifier);
  if (!mm) {
    AnswerReadCallbacks(cbs, err::kNotLogin, err::kNotLoginText);
    return;
  }
  std::shared_ptr<MsgStore> store = mm->GetMsgStore();
  const std::string sid = session->sid();
  const int32_t type = session->type();
  if (type == kReaderGroupType) {
    const auto [latest, readed] = ReaderGroupPair(*mm, sid);
    IMLOG(kLogDebug, "reportreaded group: sid=%s reportseq=%lu svrlastseq=%lu readseq=%lu",
          sid.c_str(), static_cast<unsigned long>(seq), static_cast<unsigned long>(latest),
          static_cast<unsigned long>(readed));
    if (static_cast<uint32_t>(seq) < readed) {
      AnswerReadCallbacks(cbs, 0, "");
      return;
    }
    if (store) store->WriteGroupMsgReadedSeq(sid, static_cast<uint32_t>(seq));
  } else {
    IMLOG(kLogDebug, "reportreaded c2c: sid=%s msgtime=%u", sid.c_str(), time);
    if (time < mm->GetC2CReadedTimeCache().Get(sid)) {
      AnswerReadCallbacks(cbs, 0, "");
      return;
    }
    if (store) store->WriteC2CMsgSeq(sid, time);
  }
  if (store) store->ReportReaded(session, time);

  if (session->Snapshot().no_report() != 0) {
    IMLOG(kLogDebug, "msg not send report readed: sid|%s seq|%llu time|%llu", sid.c_str(),
          static_cast<unsigned long long>(seq), static_cast<unsigned long long>(time));
    AnswerReadCallbacks(cbs, 0, "");
    return;
  }
  // The system conversation has no read position on the service: the store is all there is.
  if (type == kReaderSystemType) {
    AnswerReadCallbacks(cbs, 0, "");
    return;
  }
  std::shared_ptr<MsgProto> proto;
  if (auto manager = std::dynamic_pointer_cast<MsgManager>(mm)) {
    proto = manager->GetMsgProto();
  } else {
    proto = std::make_shared<SSOMsgProto>(identifier);
  }
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto answer = [cbs, answered](int32_t code, const std::string& text) {
    if (answered->exchange(true)) return;
    AnswerReadCallbacks(cbs, code, text);
  };
  pb::Msg record;
  {
    std::lock_guard<std::mutex> lock(msg->mutex());
    record = msg->record();
  }
  auto snapshot = std::make_shared<const pb::Session>(session->Snapshot());
  if (!proto->ReportReaded(
          record, snapshot, [answer] { answer(0, ""); }, answer)) {
    answer(err::kNoSession, err::kNoSessionText);  // declined without an answer
  }
}

}  // namespace

void AnswerReadCallbacks(const std::vector<ISetReadMsg*>& cbs, int32_t code,
                         const std::string& text) {
  std::vector<ISetReadMsg*> live;
  for (ISetReadMsg* cb : cbs) {
    if (cb) live.push_back(cb);
  }
  if (live.empty()) return;
  auto job = [live, code, text] {
    for (ISetReadMsg* cb : live) {
      if (code == 0) {
        cb->Done();
      } else {
        cb->Fail(code, text);
      }
    }
  };
  IMCoreCtx::GetInstance().AnswerOnMainThread(std::move(job));
}

MsgReadedReporter::MsgReadedReporter(std::string identifier)
    : identifier_(std::move(identifier)),
      // One name per reporter: an old login's reporter, still alive beside the new one, must
      // neither hold back nor remove the new one's timer.
      timer_name_(
          string_format("%smsg_readed_report-%p", identifier_.c_str(), static_cast<void*>(this))),
      state_(std::make_shared<State>()) {}

MsgReadedReporter::~MsgReadedReporter() {
  IMCoreCtx::GetInstance().RemoveTimer(timer_name_);
  // Reports still waiting for their batch are never sent: their callers hear so.
  std::vector<PrepareEntry> left;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    for (auto& [key, entry] : state_->prepare) left.push_back(std::move(entry));
    state_->prepare.clear();
  }
  for (const PrepareEntry& entry : left) {
    AnswerReadCallbacks(entry.cbs, err::kNotLogin, err::kNotLoginText);
  }
}

bool MsgReadedReporter::AddReportMsg(const MsgPtr& msg, ISetReadMsg* cb) {
  SessionPtr session = Msg(msg).GetSession();
  if (!session) {
    AnswerReadCallbacks({cb}, err::kNoSession, err::kNoSessionText);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    auto key = std::make_pair(session->type(), session->sid());
    auto it = state_->prepare.find(key);
    if (it == state_->prepare.end()) {
      IMLOG(kLogDebug, "add new sid to prepare report cache: sid|%s", session->sid().c_str());
      state_->prepare.emplace(key, PrepareEntry{session->sid(), msg, {cb}});
    } else {
      PrepareEntry& entry = it->second;
      if (C2CMsgLess()(msg, entry.msg) && !C2CMsgLess::Same(msg, entry.msg)) {
        IMLOG(kLogDebug, "update sess latest msg: sid|%s", session->sid().c_str());
        entry.msg = msg;
      }
      entry.cbs.push_back(cb);
    }
  }
  UpdateMsgReadedSeq(msg);
  CommitMsgReadedReport();
  return true;
}

bool MsgReadedReporter::UpdateMsgReadedSeq(const MsgPtr& msg) {
  Msg m(msg);
  SessionPtr session = m.GetSession();
  if (!session) return false;
  const uint64_t seq = m.GetSeq();
  const uint32_t time = static_cast<uint32_t>(m.GetTime());
  uint64_t server_time = 0;
  {
    std::lock_guard<std::mutex> lock(msg->mutex());
    server_time = msg->record().server_time();
  }
  IMLOG(kLogDebug, "update readed msg seq: %llu,  time: %llu", static_cast<unsigned long long>(seq),
        static_cast<unsigned long long>(server_time));
  std::shared_ptr<IMsgManager> mm = ReaderManager(identifier_);
  if (!mm) return true;
  const std::string sid = session->sid();
  if (session->type() == kReaderGroupType) {
    uint32_t latest = 0, readed = 0;
    mm->GetGroupSeqCache().Update(sid, [&](GroupSeqCache::Pair& p) {
      latest = p.latest;
      readed = p.read;
      if (p.read < static_cast<uint32_t>(seq)) p.read = static_cast<uint32_t>(seq);
    });
    IMLOG(kLogDebug, "update group readed seq: sid=%s reportseq=%lu svrlastseq=%lu readseq=%lu",
          sid.c_str(), static_cast<unsigned long>(seq), static_cast<unsigned long>(latest),
          static_cast<unsigned long>(readed));
  } else {
    IMLOG(kLogDebug, "update c2c readed seq: sid=%s msgtime=%u", sid.c_str(), time);
    C2CReadTimeCache& times = mm->GetC2CReadedTimeCache();
    if (times.Get(sid) < time) times.Update(sid, time);
  }
  return true;
}

bool MsgReadedReporter::CommitMsgReadedReport() {
  std::vector<PrepareEntry> batch;
  bool arm = false;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (state_->prepare.empty()) {
      IMLOG(kLogDebug, "prepare report cache empty!");
      return true;
    }
    const uint64_t now = IMCoreCtx::GetInstance().GetTimeMs();
    if (now < state_->last_commit_ms + kCommitIntervalMs) {
      arm = true;
    } else {
      batch = TakeBatchLocked(*state_);
    }
  }
  if (!arm) {
    PostBatch(identifier_, batch);
    return true;
  }
  IMCoreCtx& ctx = IMCoreCtx::GetInstance();
  if (ctx.HasTimer(timer_name_)) return true;
  std::weak_ptr<State> weak = state_;
  const std::string identifier = identifier_;
  ctx.AddTimer(TimerItem(timer_name_, kCommitIntervalMs, false, [weak, identifier] {
    if (std::shared_ptr<State> state = weak.lock()) Commit(identifier, state);
  }));
  // Without a timer queue nothing would ever send the batch: send it now.
  if (!ctx.HasTimer(timer_name_)) Commit(identifier_, state_);
  return true;
}

void MsgReadedReporter::Commit(const std::string& identifier, const std::shared_ptr<State>& state) {
  std::vector<PrepareEntry> batch;
  {
    std::lock_guard<std::mutex> lock(state->mu);
    batch = TakeBatchLocked(*state);
  }
  PostBatch(identifier, batch);
}

std::vector<MsgReadedReporter::PrepareEntry> MsgReadedReporter::TakeBatchLocked(State& state) {
  std::vector<PrepareEntry> batch;
  batch.reserve(state.prepare.size());
  for (auto& [key, entry] : state.prepare) batch.push_back(std::move(entry));
  state.last_commit_ms = IMCoreCtx::GetInstance().GetTimeMs();
  state.prepare.clear();
  return batch;
}

// Each job checks the position against the caches, which already hold the newest one, so
// jobs of two batches that race each other write nothing older over something newer.
void MsgReadedReporter::PostBatch(const std::string& identifier,
                                  const std::vector<PrepareEntry>& batch) {
  for (const PrepareEntry& entry : batch) {
    Msg m(entry.msg);
    IMLOG(kLogDebug, "report readed msg seq: %llu,  time: %llu",
          static_cast<unsigned long long>(m.GetSeq()),
          static_cast<unsigned long long>(m.GetTime()));
    PostReport(identifier, entry.msg, entry.cbs);
  }
}

bool MsgReadedReporter::PostReport(const std::string& identifier, const MsgPtr& msg,
                                   const std::vector<ISetReadMsg*>& cbs) {
  Msg m(msg);
  SessionPtr session = m.GetSession();
  const uint64_t seq = m.GetSeq();
  const uint32_t time = static_cast<uint32_t>(m.GetTime());
  // Refused, or still queued when the "IO" queue stops with the manager: 6014 to every caller.
  return IMCoreCtx::GetInstance()
      .GetUserImp(identifier)
      ->PostIOTask(
          UserJob([identifier, msg, session, seq, time,
                   cbs] { RunReportJob(identifier, msg, session, seq, time, cbs); },
                  [cbs] { AnswerReadCallbacks(cbs, err::kNotLogin, err::kNotLoginText); }));
}

bool MsgReadedReporter::ReportReaded(const MsgPtr& msg, const std::vector<ISetReadMsg*>& cbs) {
  Msg m(msg);
  IMLOG(kLogDebug, "report readed msg seq: %llu,  time: %llu",
        static_cast<unsigned long long>(m.GetSeq()), static_cast<unsigned long long>(m.GetTime()));
  if (!m.GetSession()) {
    AnswerReadCallbacks(cbs, err::kNoSession, err::kNoSessionText);
    return false;
  }
  PostReport(identifier_, msg, cbs);  // a refused job answers 6014 as it goes
  return true;
}

bool MsgReadedReporter::ReportLocalReaded(const std::string& sid, int32_t type, uint32_t position,
                                          Succ succ, Fail err) {
  std::shared_ptr<IMsgManager> mm = ReaderManager(identifier_);
  if (!mm) {
    if (err) err(err::kNotLogin, err::kNotLoginText);
    return true;
  }
  bool newer = false;
  if (type == kReaderGroupType) {
    const auto [latest, readed] = ReaderGroupPair(*mm, sid);
    IMLOG(kLogDebug, "local group readed seq: sid=%s reportseq=%lu svrlastseq=%lu readseq=%lu",
          sid.c_str(), static_cast<unsigned long>(position), static_cast<unsigned long>(latest),
          static_cast<unsigned long>(readed));
    newer = readed < position;
  } else {
    IMLOG(kLogDebug, "local c2c readed seq: sid=%s msgtime=%u", sid.c_str(), position);
    newer = mm->GetC2CReadedTimeCache().Get(sid) < position;
  }
  if (!newer) {
    if (succ) succ();
    return true;
  }
  const std::string identifier = identifier_;
  // A group's position is a sequence number: the seq option takes it, and the group's read
  // state comes from the seq cache. The stored messages are marked by time, so only a
  // one-to-one position marks them.
  auto run = [identifier, sid, type, position, succ] {
    std::shared_ptr<IMsgManager> m = ReaderManager(identifier);
    std::shared_ptr<MsgStore> store = m ? m->GetMsgStore() : nullptr;
    if (store) {
      if (type == kReaderGroupType) {
        store->WriteGroupMsgReadedSeq(sid, position);
      } else {
        store->WriteC2CMsgSeq(sid, position);
        store->DBReportReaded(sid, type, position);
      }
    }
    if (succ) succ();
  };
  const bool posted = IMCoreCtx::GetInstance()
                          .GetUserImp(identifier)
                          ->PostIOTask(UserJob::OrNotLogin(std::move(run), err));
  if (!posted) return true;  // answered 6014 as the job went
  if (type == kReaderGroupType) {
    mm->GetGroupSeqCache().Update(sid, [position](GroupSeqCache::Pair& p) {
      if (p.read < position) p.read = position;
    });
  } else {
    C2CReadTimeCache& times = mm->GetC2CReadedTimeCache();
    if (times.Get(sid) < position) times.Update(sid, position);
  }
  return true;
}

}  // namespace imcore
