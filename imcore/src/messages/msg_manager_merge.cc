// The message manager's merges of received and roamed batches and its page reads.

#include <map>

#include "imcore/src/ctx.h"
#include "imcore/src/errors.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/messages/dup_cache.h"
#include "imcore/src/messages/msg.h"
#include "imcore/src/messages/msg_cache.h"
#include "imcore/src/messages/msg_caches.h"
#include "imcore/src/messages/msg_manager.h"
#include "imcore/src/messages/session.h"
#include "imcore/src/store/msg_store.h"
#include "imcore/src/tasks/task_queue.h"
#include "proto/imcore/imcore_pb.pb.h"

namespace imcore {
namespace {

constexpr int32_t kMergeSystem = 3;
constexpr int32_t kMergeElemGroupReport = 12;
constexpr int32_t kMergeElemFriendChange = 13;
constexpr int32_t kMergeElemProfileChange = 14;

// The cached conversation of an entry, made and added when absent; empty (logged) for a
// conversation that is not the system one and has no id.
SessionPtr MergeSession(SessionCache& cache, const std::string& owner, const pb::Session& incoming,
                        bool ramble, bool* created) {
  *created = false;
  SessionPtr session = cache.GetSession(incoming.type(), incoming.sid());
  if (session) return session;
  if (incoming.type() != kMergeSystem && incoming.sid().empty()) {
    IMLOG(kLogError, ramble ? "session type: %d with empty sid" : "session type: %u with empty sid",
          incoming.type());
    return nullptr;
  }
  session = std::make_shared<SessionNode>(owner, incoming);
  bool added = cache.AddSession(session);
  if (!added) session = cache.GetSession(incoming.type(), incoming.sid());
  *created = added;
  return session;
}

}  // namespace

void MsgManager::Notify(std::vector<MsgPtr> msgs, bool changed) {
  if (msgs.empty()) return;
  std::string id = identifier();
  IMCoreCtx::GetInstance().RunOnMainThread([id, msgs = std::move(msgs), changed] {
    std::shared_ptr<INotify> notify = IMCoreCtx::GetInstance().GetUserImp(id)->GetNotify();
    if (changed) IMLOG(kLogInfo, "changed msgs notify");
    if (!notify) return;
    if (changed) {
      notify->OnMsgUpdate(msgs);
    } else {
      notify->OnNewMessage(msgs);
    }
  });
}

void MsgManager::ProcSyncMsgsResult(const pb::SyncMsgsResult& batch, bool store, bool notify,
                                    bool join_history) {
  std::vector<MsgPtr> fresh, changed;
  const std::string owner = identifier();
  std::shared_ptr<MsgDupCache> dup = dup_cache();
  for (const auto& entry : batch.session_msgs()) {
    if (entry.msgs_size() == 0) continue;
    if (!inited_.load()) {
      IMLOG(kLogError, "current user not login");
      return;
    }
    const pb::Session& incoming = entry.session();
    bool created = false;
    SessionPtr session = MergeSession(*sessions_, owner, incoming, false, &created);
    if (!session) continue;
    session->Modify([&](pb::Session& r) {
      if (!created) {
        r.set_name(incoming.name());
        r.set_extra_text(incoming.extra_text());
      }
      r.set_recv_opt(incoming.recv_opt());
    });
    if (created) {
      IMLOG(kLogDebug, "MsgManager ProcSyncMsgsResultDone new session: %u|%s|ret:%d",
            static_cast<uint32_t>(incoming.type()), incoming.sid().c_str(), 1);
    } else {
      IMLOG(kLogDebug, "MsgManager ProcSyncMsgsResultDone update session: %u|%s",
            static_cast<uint32_t>(incoming.type()), incoming.sid().c_str());
    }
    for (const pb::Msg& record : entry.msgs()) {
      auto msg = std::make_shared<MsgNode>(record, session);
      if (join_history) msg->SetJoinHistory();  // before anyone else sees the node
      if (!msg->session()) {
        IMLOG(kLogInfo, "ProcSyncMsgsResultDone: discard msg with invalid session");
        continue;
      }
      bool is_dup = dup ? dup->CheckDupMsg(msg, store) : false;
      if (is_dup) {
        IMLOG(kLogInfo,
              "RecvMsg|CheckDup|found dup:type=%d, conversation=%s, seq=%llu, rand=%llu, time=%llu",
              session->type(), session->sid().c_str(),
              static_cast<unsigned long long>(record.seq()),
              static_cast<unsigned long long>(record.rand()),
              static_cast<unsigned long long>(record.server_time()));
        if (session->ReplaceMsg(msg)) changed.push_back(msg);
        continue;
      }
      if (record.elems_size() == 0) continue;
      if (store) {
        session->AddMsg(msg, false);
        StoreMsg(msg);
      }
      if (session->type() == kMergeSystem) {
        bool friend_feed = false;
        std::shared_ptr<UserImp> user = IMCoreCtx::GetInstance().GetUserImp(owner);
        for (const auto& elem : record.elems()) {
          if (elem.type() == kMergeElemGroupReport) {
            if (IGroupAssistant* ga = user->GetGroupAssistant()) {
              ga->OnGroupSystemNotice(elem.group_report_elem().group_id(),
                                      elem.group_report_elem().type());
            }
          } else if (elem.type() == kMergeElemFriendChange ||
                     elem.type() == kMergeElemProfileChange) {
            friend_feed = true;
          }
        }
        if (friend_feed) {
          if (IFriendshipProxy* proxy = user->GetFriendShipPrxy()) proxy->OnFriendChangeMsg(msg);
        }
      }
      fresh.push_back(msg);
    }
  }
  if (batch.has_cookie()) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      cookie_ = batch.cookie();
    }
    StoreCookie();
  }
  if (inited_.load()) sessions_->SortSessions();
  if (notify) Notify(std::move(fresh), false);
  Notify(std::move(changed), true);
}

void MsgManager::ProcRambleMsgsResult(const pb::SyncMsgsResult& batch, std::vector<MsgPtr>* out,
                                      bool complete) {
  std::vector<MsgPtr> ignored;
  if (!out) out = &ignored;
  const std::string owner = identifier();
  for (const auto& entry : batch.session_msgs()) {
    if (entry.msgs_size() == 0) continue;
    if (!inited_.load()) {
      IMLOG(kLogError, "current user not login");
      return;
    }
    const pb::Session& incoming = entry.session();
    bool created = false;
    SessionPtr session = MergeSession(*sessions_, owner, incoming, true, &created);
    if (!session) continue;
    if (created) {
      IMLOG(kLogDebug, "MsgManager ProcRambleMsgsResultDone new session: %d|%s|ret:%d",
            incoming.type(), incoming.sid().c_str(), 1);
    }
    // The page, newest first by the C2C order, each message once.
    std::vector<MsgPtr> page;
    for (const pb::Msg& record : entry.msgs()) {
      auto msg = std::make_shared<MsgNode>(record, session);
      if (!msg->session()) {
        IMLOG(kLogInfo, "ProcRambleMsgsResult: discard msg with invalid session");
        continue;
      }
      session->AddMsg(msg, true);
      out->push_back(msg);
      bool seen = false;
      for (const MsgPtr& p : page) seen = seen || C2CMsgLess::Same(p, msg);
      if (!seen) page.push_back(msg);
    }
    std::stable_sort(page.begin(), page.end(), C2CMsgLess());
    // Oldest first; the oldest of an incomplete page is checked against the store first.
    for (auto it = page.rbegin(); it != page.rend(); ++it) {
      const MsgPtr& msg = *it;
      if (it == page.rbegin() && !complete) {
        bool posted = PostIOTask(UserJob::Detached([this, msg] {
          std::shared_ptr<MsgStore> s = store();
          if (!s) {
            IMLOG(kLogError, "current user not login");
            return;
          }
          MsgDupKey k = MsgDupKey::From(*msg);
          if (s->CheckMessageExist(k.type, k.sid, k.seq, k.rand, k.time, k.is_self)) {
            IMLOG(kLogInfo, "existed last msg: seq=%llu", static_cast<unsigned long long>(k.seq));
            return;
          }
          // Written from a copy taken with the flag: the page is the caller's meanwhile.
          std::unique_ptr<const MsgNode> snap;
          {
            std::lock_guard<std::mutex> lock(msg->mutex());
            msg->record().set_flag(1);
            snap = std::make_unique<const MsgNode>(*msg);
          }
          IMLOG(kLogInfo, "set gap flag: seq=%llu", static_cast<unsigned long long>(k.seq));
          s->WriteMsg(*snap);
        }));
        if (!posted) {
          IMLOG(kLogError, "current user not login");
          return;
        }
        continue;
      }
      StoreMsg(msg);
    }
  }
  IMLOG(kLogDebug, "complete=%d, msgs.size=%d", complete ? 1 : 0, static_cast<int>(out->size()));
}

void MsgManager::GetMsgsInternal(const SessionPtr& session, uint32_t count, const MsgPtr& last,
                                 Page succ, Fail err) {
  if (!session) {
    if (err) err(err::kNoSession, err::kNoSessionText);
    return;
  }
  std::vector<MsgPtr> cached = session->GetCachedMsgs(count, last);
  if (cached.size() == count) {
    IMLOG(kLogError, "getmsgs from cache");
    for (const MsgPtr& m : cached) {
      Msg h(m);
      IMLOG(kLogInfo, "get msg from cache|sender: %s|seq: %llu|rand: %llu|time: %lu|status: %u",
            h.GetSender().c_str(), static_cast<unsigned long long>(h.GetSeq()),
            static_cast<unsigned long long>(h.GetRand()), static_cast<unsigned long>(h.GetTime()),
            static_cast<uint32_t>(h.GetStatus()));
    }
    IMCoreCtx::GetInstance().AnswerOnMainThread([succ, cached] {
      if (succ) succ(cached);
    });
    return;
  }
  std::shared_ptr<MsgNode> anchor;
  if (!cached.empty()) {
    anchor = std::make_shared<MsgNode>(*cached.back());
  } else if (last) {
    anchor = std::make_shared<MsgNode>(*last);
  }
  IMLOG(kLogInfo, "getmsgs post to io task queue");
  const uint32_t want = count - static_cast<uint32_t>(cached.size());
  auto run = [this, session, anchor, want, cached, succ, err] {
    IMLOG(kLogInfo, "getmsgs get result from io task queue");
    std::shared_ptr<MsgStore> s = store();
    if (!s) {
      if (err) err(err::kNotLogin, err::kNotLoginText);
      return;
    }
    std::vector<MsgPtr> stored;
    bool ok = s->ReadMsgs(session, want, stored, anchor.get(), true);
    IMLOG(kLogInfo, "getmsgs to be returned on main thread|ret: %d", ok ? 1 : 0);
    IMCoreCtx::GetInstance().AnswerOnMainThread([ok, session, cached, stored, succ, err] {
      if (!ok) {
        if (err) err(6005, "load message failed.");
        return;
      }
      IMLOG(kLogError, "getmsgs from cache: %u| from store: %u",
            static_cast<uint32_t>(cached.size()), static_cast<uint32_t>(stored.size()));
      std::vector<MsgPtr> page = cached;
      for (const MsgPtr& m : stored) {
        if (!m->session()) m->SetSession(session);
        if (!Msg(m).GetSession()) {
          IMLOG(kLogWarn, "Invalid session");
          continue;
        }
        page.push_back(m);
        session->CacheMsg(m);
      }
      for (const MsgPtr& m : page) {
        Msg h(m);
        IMLOG(kLogInfo, "get msg|sid: %s|sender: %s|seq: %llu|rand: %llu|time: %lu|status: %u",
              session->sid().c_str(), h.GetSender().c_str(),
              static_cast<unsigned long long>(h.GetSeq()),
              static_cast<unsigned long long>(h.GetRand()), static_cast<unsigned long>(h.GetTime()),
              static_cast<uint32_t>(h.GetStatus()));
      }
      if (succ) succ(page);
    });
  };
  PostIOTask(UserJob::OrNotLogin(std::move(run), err));
}

}  // namespace imcore
