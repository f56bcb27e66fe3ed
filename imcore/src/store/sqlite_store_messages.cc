// The message store's sessions, messages and their read and sequence marks.
#include <sqlite3.h>

#include <cstdio>

#include "imcore/src/ctx.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/messages/msg.h"
#include "imcore/src/messages/msg_caches.h"
#include "imcore/src/messages/session.h"
#include "imcore/src/store/sqlite_store.h"
#include "imcore/src/store/sqlite_store_detail.h"
#include "imcore/src/utils.h"

namespace imcore {

using namespace store_detail;

// ---- sessions and messages ----

namespace {

// The record of a message row (kMsgColumns); false when the content does not parse.
bool ReadMsgRow(sqlite3_stmt* stmt, pb::Msg* msg, const char* fn) {
  // The indexes follow the column order of kMsgColumns, so a column added there shifts them here.
  // The row has a single time, which fills both the client and the server time of the record. When
  // the content fails to parse, the record is half filled and both callers drop it.
  int64_t time = sqlite3_column_int64(stmt, 0);
  msg->set_client_time(time);
  msg->set_server_time(time);
  msg->set_is_self(sqlite3_column_int64(stmt, 1) != 0);
  msg->set_is_read(sqlite3_column_int64(stmt, 2) != 0);
  msg->set_status(sqlite3_column_int(stmt, 3));
  // Only the low 32 bits of the stored value are kept: 0x100000005 is read as 5.
  msg->set_seq(static_cast<uint64_t>(sqlite3_column_int64(stmt, 4)) & 0xFFFFFFFFull);
  msg->set_rand(static_cast<uint64_t>(sqlite3_column_int64(stmt, 5)));
  msg->set_flag(static_cast<uint64_t>(sqlite3_column_int64(stmt, 6)));
  std::string content = StoreColumnBytes(stmt, 7);
  pb::ElemValue value;
  if (!value.ParseFromArray(content.data(), static_cast<int>(content.size()))) {
    IMLOG_FN(kLogError, fn, "ERROR: ElemValue ParseFromArray failed, len=%d",
             static_cast<int>(content.size()));
    return false;
  }
  // The counterpart of the packing in WriteMsg: elements, custom data, sender profile and member
  // info share the one content column, while the other fields have columns of their own. A field
  // added on one side needs its twin on the other.
  for (const auto& e : value.elems()) *msg->add_elems() = e;
  msg->set_custom_int(value.custom_int());
  msg->set_custom_data(value.custom_data());
  if (value.has_sender_profile()) msg->mutable_sender_profile()->MergeFrom(value.sender_profile());
  if (value.has_sender_member_info()) {
    msg->mutable_sender_member_info()->MergeFrom(value.sender_member_info());
  }
  if (sqlite3_column_type(stmt, 8) != SQLITE_NULL) {
    std::string sender = StoreColumnBytes(stmt, 8);
    if (!sender.empty()) msg->set_sender(sender);
  }
  return true;
}

// The duplicate rule of a page: both the user's own with equal rand and seq and times at most
// 10 s apart, or time, rand and seq all equal.
bool SameStoredMsg(const MsgNode& a, const MsgNode& b) {
  int64_t ta = a.MsgTime(), tb = b.MsgTime();
  if (a.record().rand() != b.record().rand() || a.record().seq() != b.record().seq()) return false;
  // With equal rand and seq, own messages at 100 and 108 are the same, at 100 and 111 they are
  // not; for messages from others even 100 and 101 differ. The larger time comes first in the
  // subtraction so that the distance is never negative.
  if (a.record().is_self() && b.record().is_self() && (ta > tb ? ta - tb : tb - ta) <= 10)
    return true;
  return ta == tb;
}

}  // namespace

bool SqliteMsgStore::ReadSessions(std::vector<SessionPtr>& sessions) {
  std::lock_guard<std::mutex> lock(mu_);
  // A failing step ends the list where it is: the sessions read so far stand.
  return ForEachRow(__func__, kSqlReadSessions, nullptr, [&](sqlite3_stmt* stmt) {
           pb::Session record;
           record.set_type(sqlite3_column_int(stmt, 0));
           record.set_sid(StoreColumnBytes(stmt, 1));
           record.set_msg_unread(static_cast<uint32_t>(sqlite3_column_int64(stmt, 2)));
           record.set_active_time(sqlite3_column_int64(stmt, 3));
           std::string content = StoreColumnBytes(stmt, 4);
           // Unlike a message row, a session whose content does not parse is logged and still
           // listed, so the conversation does not vanish from the list.
           if (!record.mutable_content()->ParseFromArray(content.data(),
                                                         static_cast<int>(content.size()))) {
             IMLOG(kLogError, "ERROR: SessionContent ParseFromArray failed, len=%d",
                   static_cast<int>(content.size()));
           }
           sessions.push_back(std::make_shared<SessionNode>(identifier_, record));
           return true;
         }) != Rows::kNotPrepared;
}

bool SqliteMsgStore::WriteSession(const SessionPtr& session) {
  std::lock_guard<std::mutex> lock(mu_);
  return WriteSessionImpl(session);
}

// The caller holds `mu_`; WriteSession and WriteMsg both do. A null session is an error, an
// ignored one a success with nothing written.
bool SqliteMsgStore::WriteSessionImpl(const SessionPtr& session) {
  if (!session) return false;
  if (IgnoredSession(session->type(), session->sid())) return true;
  if (!db_) return false;
  // Read under the node's lock (store lock, then node lock): drafts change on the main loop.
  session->Modify([](pb::Session& r) { r.mutable_content(); });
  const pb::Session record = session->Snapshot();
  std::string content;
  if (!record.content().SerializeToString(&content)) {
    IMLOG(kLogError, "ERROR: SessionContent SerializeToString failed");
    return false;
  }
  return ExecBound(__func__, kSqlWriteSession, [&](sqlite3_stmt* s) {
    sqlite3_bind_int(s, 1, session->type());
    BindStoreText(s, 2, session->sid());
    sqlite3_bind_int64(s, 3, record.msg_unread());
    sqlite3_bind_int64(s, 4, record.active_time());
    BindStoreBlob(s, 5, content);
  });
}

// Reads one page of a conversation next to `start`, at most `count` rows: older ones newest first,
// newer ones oldest first, so the page runs away from `start` either way. Without `start` the page
// begins at the newest message. Messages are appended to `msgs`, and the page can be shorter than
// `count` because duplicates and unreadable rows are dropped after the limit has been applied.
bool SqliteMsgStore::ReadMsgs(const SessionPtr& session, uint32_t count, std::vector<MsgPtr>& msgs,
                              const MsgNode* start, bool older) {
  if (!session) return false;
  if (IgnoredSession(session->type(), session->sid())) return true;
  if (!start && !older) return false;
  const bool group = session->type() == 2;
  // Groups are paged by seq, then time, then rand; other conversations by time, then rand. The
  // comparison is strict, so the start row itself is left out. With a start of time 100 and rand 7
  // outside a group, (100, 6) and (99, 50) are older and (100, 7) is not.
  std::string where =
      group ? "where type=? and sid=? and (seq<? or (seq=? and time<?) or (seq=? and time=? and "
              "rand<?)) order by seq desc, rand desc limit %u"
            : "where type=? and sid=? and (time<? or (time=? and rand<?)) order by time desc, "
              "rand desc limit %u";
  // Reading forward is the same query mirrored: each `<` becomes `>` and each `desc` becomes
  // `asc`. This works on the raw text, so the clause must not hold these characters for other
  // purposes. The loop ends because `asc` does not contain `desc`.
  if (!older) {
    for (char& c : where) {
      if (c == '<') c = '>';
    }
    for (size_t pos; (pos = where.find("desc")) != std::string::npos;) {
      where.replace(pos, 4, "asc");
    }
  }
  std::string sql = std::string(kMsgColumns) + where;
  char limit[16];
  snprintf(limit, sizeof(limit), "%u", count);
  sql.replace(sql.find("%u"), 2, limit);

  auto bind = [&](sqlite3_stmt* stmt) {
    sqlite3_bind_int(stmt, 1, session->type());
    BindStoreText(stmt, 2, session->sid());
    if (group) {
      int64_t seq = 4294967295ll, time = INT64_MAX, rand = 0;
      if (start) {
        seq = static_cast<int64_t>(start->record().seq());
        time = start->MsgTime();
        rand = static_cast<int64_t>(start->record().rand());
      } else {
        IMLOG(kLogError, "ReadMsgs for group: last == nullptr, use max seq");
      }
      // The clause names seq three times, time twice and rand once, and positional placeholders do
      // not repeat a value, so each mention is bound by itself.
      sqlite3_bind_int64(stmt, 3, seq);
      sqlite3_bind_int64(stmt, 4, seq);
      sqlite3_bind_int64(stmt, 5, time);
      sqlite3_bind_int64(stmt, 6, seq);
      sqlite3_bind_int64(stmt, 7, time);
      sqlite3_bind_int64(stmt, 8, rand);
    } else {
      int64_t time = INT64_MAX, rand = 4294967295ll;
      if (start) {
        time = start->MsgTime();
        rand = static_cast<int64_t>(start->record().rand());
      } else {
        IMLOG(kLogError, "ReadMsgs: no start message given, use max time");
      }
      sqlite3_bind_int64(stmt, 3, time);
      sqlite3_bind_int64(stmt, 4, time);
      sqlite3_bind_int64(stmt, 5, rand);
    }
  };
  // Kept messages, the start first; a page is at most `count` long, so a scan is cheap.
  std::vector<MsgPtr> seen;
  // A copy of the start takes part in the comparison but not in the result, so a row that repeats
  // it, say the user's own message with equal rand and seq stored 3 s earlier, is not returned.
  if (start) seen.push_back(std::make_shared<MsgNode>(*start));
  std::lock_guard<std::mutex> lock(mu_);
  // Only a failed preparation makes the read fail; when a step fails, the messages read so far
  // stand.
  return ForEachRow(__func__, sql.c_str(), bind, [&](sqlite3_stmt* stmt) {
           pb::Msg record;
           // A row that does not parse is skipped and the loop goes on, so one bad row does not
           // hide the rest of the page.
           if (!ReadMsgRow(stmt, &record, "ReadMsgs")) return true;
           auto node = std::make_shared<MsgNode>(record, session);
           for (const auto& m : seen) {
             if (SameStoredMsg(*m, *node)) return true;
           }
           seen.push_back(node);
           msgs.push_back(node);
           return true;
         }) != Rows::kNotPrepared;
}

namespace {

// Binds the six key columns of a message row (type, sid, seq, rand, time, is_self) as 1 to 6.
void BindMsgKey(sqlite3_stmt* s, int32_t type, const std::string& sid, uint64_t seq, uint64_t rand,
                uint64_t time, bool is_self) {
  // The order is that of kSqlMsgKeyWhere and kSqlDeleteMsgByKey; CheckMessageExist, FindMessage
  // and UpdateSeq all rely on it. SQLite has no unsigned integers, hence the casts to int64_t,
  // which keep the bits.
  sqlite3_bind_int(s, 1, type);
  BindStoreText(s, 2, sid);
  sqlite3_bind_int64(s, 3, static_cast<int64_t>(seq));
  sqlite3_bind_int64(s, 4, static_cast<int64_t>(rand));
  sqlite3_bind_int64(s, 5, static_cast<int64_t>(time));
  sqlite3_bind_int(s, 6, is_self ? 1 : 0);
}

}  // namespace

// Null means no session, an ignored one, no matching row or a row whose content does not parse;
// the caller cannot tell them apart.
MsgPtr SqliteMsgStore::FindMessage(const SessionPtr& session, uint64_t seq, uint64_t rand,
                                   uint64_t time, bool is_self) {
  if (!session) return nullptr;
  if (IgnoredSession(session->type(), session->sid())) return nullptr;
  std::lock_guard<std::mutex> lock(mu_);
  const std::string sql = std::string(kMsgColumns) + kSqlMsgKeyWhere;
  MsgPtr found;
  ForEachRow(
      __func__, sql.c_str(),
      [&](sqlite3_stmt* s) {
        BindMsgKey(s, session->type(), session->sid(), seq, rand, time, is_self);
      },
      [&](sqlite3_stmt* s) {
        pb::Msg record;
        if (ReadMsgRow(s, &record, "FindMessage"))
          found = std::make_shared<MsgNode>(record, session);
        return false;
      });
  return found;
}

// Saves the conversation's row first and then the message, both under one lock; if the first
// fails, no message is written. For an ignored conversation it returns true and writes nothing.
bool SqliteMsgStore::WriteMsg(const MsgNode& msg) {
  const SessionPtr& session = msg.session();
  if (!session) return false;
  if (IgnoredSession(session->type(), session->sid())) return true;
  std::lock_guard<std::mutex> lock(mu_);
  // The Impl variant, because `mu_` is already held and WriteSession would lock it again.
  if (!WriteSessionImpl(session)) {
    IMLOG(kLogError, "ERROR: update session error");
    return false;
  }
  pb::ElemValue value;
  for (const auto& e : msg.record().elems()) *value.add_elems() = e;
  value.set_custom_int(msg.record().custom_int());
  value.set_custom_data(msg.record().custom_data());
  if (msg.record().has_sender_profile())
    *value.mutable_sender_profile() = msg.record().sender_profile();
  if (msg.record().has_sender_member_info()) {
    *value.mutable_sender_member_info() = msg.record().sender_member_info();
  }
  std::string content;
  if (!value.SerializeToString(&content)) {
    IMLOG(kLogError, "ERROR: ElemValue SerializeToString failed");
    return false;
  }
  return ExecBound(__func__, kSqlWriteMsg, [&](sqlite3_stmt* s) {
    sqlite3_bind_int(s, 1, session->type());
    BindStoreText(s, 2, session->sid());
    sqlite3_bind_int64(s, 3, msg.MsgTime());
    sqlite3_bind_int(s, 4, msg.record().is_self() ? 1 : 0);
    sqlite3_bind_int(s, 5, msg.record().is_read() ? 1 : 0);
    sqlite3_bind_int(s, 6, msg.record().status());
    sqlite3_bind_int64(s, 7, static_cast<int64_t>(msg.record().seq()));
    sqlite3_bind_int64(s, 8, static_cast<int64_t>(msg.record().rand()));
    sqlite3_bind_int64(s, 9, static_cast<int64_t>(msg.record().flag()));
    BindStoreBlob(s, 10, content);
    BindStoreText(s, 11, msg.record().sender());
  });
}

// Moves a stored message to the seq, status and server time now in `msg`. The row is found by its
// old key: `old_seq` with the client time, rand and is_self. A row stored at seq 7 and time 100
// becomes seq 42 and time 101 when `msg` carries 42 and server time 101, and `old_seq` is 7. No
// matching row is still success.
bool SqliteMsgStore::UpdateSeq(const MsgNode& msg, uint64_t old_seq) {
  const SessionPtr& session = msg.session();
  if (!session) {
    IMLOG(kLogError, "ERROR: session invalid");
    return false;
  }
  if (IgnoredSession(session->type(), session->sid())) return true;
  {
    // This lock lives only until the end of the block, because the delete further down takes `mu_`
    // anew and a std::mutex cannot be locked twice by one thread.
    std::lock_guard<std::mutex> lock(mu_);
    if (!db_) return false;
    int rc = ExecStep(
        __func__, kSqlUpdateSeq,
        [&](sqlite3_stmt* s) {
          // Placeholders 1 to 3 are the new values, 4 to 9 the old key. Time appears in both
          // parts: the server time is written, the client time is searched.
          sqlite3_bind_int64(s, 1, static_cast<int64_t>(msg.record().seq()));
          sqlite3_bind_int(s, 2, msg.record().status());
          sqlite3_bind_int64(s, 3, msg.record().server_time());
          sqlite3_bind_int(s, 4, session->type());
          BindStoreText(s, 5, session->sid());
          sqlite3_bind_int64(s, 6, msg.record().client_time());
          sqlite3_bind_int(s, 7, msg.record().is_self() ? 1 : 0);
          sqlite3_bind_int64(s, 8, static_cast<int64_t>(old_seq));
          sqlite3_bind_int64(s, 9, static_cast<int64_t>(msg.record().rand()));
        },
        SQLITE_CONSTRAINT);
    if (rc == SQLITE_DONE) return true;
    if (rc != SQLITE_CONSTRAINT) return false;
  }
  // A row with the new key exists already: the local row goes.
  std::lock_guard<std::mutex> lock(mu_);
  return ExecBound(__func__, kSqlDeleteMsgByKey, [&](sqlite3_stmt* s) {
    BindMsgKey(s, session->type(), session->sid(), old_seq, msg.record().rand(),
               static_cast<uint64_t>(msg.record().client_time()), msg.record().is_self());
  });
}

// Marks the messages up to and including `time` as read and then counts what is left. The count
// takes only messages from others with status 2. With such messages at 10, 20 and 30 and `time`
// 20, the first two are marked and `unread` becomes 1. The caller holds `mu_`.
bool SqliteMsgStore::MarkRead(const char* fn, int32_t type, const std::string& sid, uint32_t time,
                              int32_t& unread) {
  auto bind_session = [&](sqlite3_stmt* s) {
    sqlite3_bind_int(s, 1, type);
    BindStoreText(s, 2, sid);
  };
  if (!ExecBound(fn, kSqlMarkRead, [&](sqlite3_stmt* s) {
        bind_session(s);
        sqlite3_bind_int64(s, 3, time);
      })) {
    return false;
  }
  // `count(*)` gives one row even when it is 0, so an end without a row is an error and not an
  // empty count.
  if (ForEachRow(fn, kSqlCountUnread, bind_session, [&](sqlite3_stmt* s) {
        unread = sqlite3_column_int(s, 0);
        return false;
      }) != Rows::kStopped) {
    IMLOG_FN(kLogError, fn, "ERROR: SQL step not SQLITE_ROW: %s", kSqlCountUnread);
    return false;
  }
  return true;
}

bool SqliteMsgStore::WriteUnread(const char* fn, int32_t unread, int32_t type,
                                 const std::string& sid) {
  // An update, not an insert: without a stored session row nothing changes and the call still
  // succeeds.
  return ExecBound(fn, kSqlWriteUnread, [&](sqlite3_stmt* s) {
    sqlite3_bind_int(s, 1, unread);
    sqlite3_bind_int(s, 2, type);
    BindStoreText(s, 3, sid);
  });
}

bool SqliteMsgStore::ReportReaded(MsgNode& msg) {
  const SessionPtr& session = msg.session();
  if (!session) {
    IMLOG(kLogError, "ERROR: session invalid");
    return false;
  }
  return ReportReaded(session, static_cast<uint32_t>(msg.MsgTime()));
}

bool SqliteMsgStore::ReportReaded(const SessionPtr& session, uint32_t time) {
  if (!session) {
    IMLOG(kLogError, "ERROR: session invalid");
    return false;
  }
  if (IgnoredSession(session->type(), session->sid())) return true;
  std::lock_guard<std::mutex> lock(mu_);
  if (!db_) return false;
  int32_t unread = 0;
  if (!MarkRead(__func__, session->type(), session->sid(), time, unread)) return false;
  // The record is shared with every thread that holds the conversation: write it under the
  // node's lock, as every other writer does (lock order: the store's mutex, then the node's).
  // Nothing is called out while it is held.
  session->Modify([unread](pb::Session& r) { r.set_msg_unread(static_cast<uint32_t>(unread)); });
  return WriteUnread(__func__, unread, session->type(), session->sid());
}

bool SqliteMsgStore::DBReportReaded(const std::string& sid, int32_t type, uint32_t time) {
  if (IgnoredSession(type, sid)) return true;
  // Looked up before the store's mutex is taken: no user lock is ever taken under it.
  std::shared_ptr<IMsgManager> manager =
      IMCoreCtx::GetInstance().GetUserImp(identifier_)->GetMsgManager();
  std::lock_guard<std::mutex> lock(mu_);
  if (!db_) return false;
  int32_t unread = 0;
  if (!MarkRead(__func__, type, sid, time, unread)) return false;
  // Lock order: the store's mutex (held), then the session cache's.
  if (manager) {
    manager->GetSessionCache().Modify(
        type, sid, [unread](pb::Session& s) { s.set_msg_unread(static_cast<uint32_t>(unread)); });
  }
  // Without a manager only the cache step is left out; the database still gets the new count.
  return WriteUnread(__func__, unread, type, sid);
}

bool SqliteMsgStore::UpdateUnreadNum(const SessionPtr& session) {
  if (!session) return false;
  if (IgnoredSession(session->type(), session->sid())) return true;
  std::lock_guard<std::mutex> lock(mu_);
  // Read under the node's lock (store lock, then node lock), so that of two updates the later
  // read is the one written last.
  const uint32_t unread = session->Snapshot().msg_unread();
  return WriteUnread(__func__, static_cast<int32_t>(unread), session->type(), session->sid());
}

bool SqliteMsgStore::DeleteSession(int32_t type, const std::string& sid) {
  IMLOG(kLogDebug, "delete session type:%d, sid:%s", type, sid.c_str());
  std::lock_guard<std::mutex> lock(mu_);
  if (!ExecBound(__func__, kSqlDeleteSession, [&](sqlite3_stmt* s) {
        sqlite3_bind_int(s, 1, type);
        BindStoreText(s, 2, sid);
      })) {
    return false;
  }
  // Only the session row decides the result; a mark that cannot be deleted does not change it. The
  // messages themselves stay in the table.
  DeleteSessionMarks(type, sid);
  return true;
}

void SqliteMsgStore::DeleteSessionMarks(int32_t type, const std::string& sid) {
  // Groups keep a latest and a read mark, other types a read time and a receipt. Runs with `mu_`
  // held by DeleteSession. The keys are built as named strings since the binders only point into
  // them.
  if (type == 2) {
    std::string latest = kStoreKeyLatest + sid, readed = kStoreKeyReaded + sid;
    ExecBound("DeleteGroupMsgSeq", kSqlDeleteOption2, [&](sqlite3_stmt* s) {
      BindStoreText(s, 1, latest);
      BindStoreText(s, 2, readed);
    });
    return;
  }
  std::string seq = kStoreKeyC2CSeq + sid, rpt = kStoreKeyC2CRpt + sid;
  ExecBound("DeleteC2CMsgSeq", kSqlDeleteOption,
            [&](sqlite3_stmt* s) { BindStoreText(s, 1, seq); });
  if (ExecBound("DeleteC2CReceiptSeq", kSqlDeleteOption,
                [&](sqlite3_stmt* s) { BindStoreText(s, 1, rpt); })) {
    IMLOG_FN(kLogDebug, "DeleteC2CReceiptSeq", "delete c2c receipt: sid=%s", sid.c_str());
  }
}

bool SqliteMsgStore::DeleteGroupMsgs(const std::string& group_id, uint32_t first_seq,
                                     uint32_t last_seq) {
  // Both ends count: 5 and 8 remove the messages with seq 5, 6, 7 and 8. A first above the last
  // matches nothing.
  std::lock_guard<std::mutex> lock(mu_);
  return ExecBound(__func__, kSqlDeleteGroupMsgs, [&](sqlite3_stmt* s) {
    BindStoreText(s, 1, group_id);
    sqlite3_bind_int64(s, 2, first_seq);
    sqlite3_bind_int64(s, 3, last_seq);
  });
}

// Time and is_self are not part of this match, unlike in the full key, so rows that share type,
// sid, seq and rand go together.
bool SqliteMsgStore::DeleteOneMsg(int32_t type, const std::string& sid, const MsgNode& msg) {
  std::lock_guard<std::mutex> lock(mu_);
  return ExecBound(__func__, kSqlDeleteOneMsg, [&](sqlite3_stmt* s) {
    sqlite3_bind_int(s, 1, type);
    BindStoreText(s, 2, sid);
    sqlite3_bind_int64(s, 3, static_cast<int64_t>(msg.record().seq()));
    sqlite3_bind_int64(s, 4, static_cast<int64_t>(msg.record().rand()));
  });
}

namespace {

// Binds a conversation and the (time, rand) range of the range deletes as 1 to 7.
void BindMsgRange(sqlite3_stmt* s, const std::string& sid, uint32_t from_time, uint32_t from_rand,
                  uint32_t to_time, uint32_t to_rand) {
  // The range is compared as a pair with both ends included. From (100, 5) to (200, 9), the rows
  // (100, 5), (150, 1) and (200, 9) go, while (100, 4) and (200, 10) stay. Each time is bound
  // twice because the clause names it twice.
  BindStoreText(s, 1, sid);
  sqlite3_bind_int64(s, 2, from_time);
  sqlite3_bind_int64(s, 3, from_time);
  sqlite3_bind_int64(s, 4, from_rand);
  sqlite3_bind_int64(s, 5, to_time);
  sqlite3_bind_int64(s, 6, to_time);
  sqlite3_bind_int64(s, 7, to_rand);
}

}  // namespace

bool SqliteMsgStore::DeleteC2CMsgs(const std::string& peer_id, uint32_t from_time,
                                   uint32_t from_rand, uint32_t to_time, uint32_t to_rand) {
  std::lock_guard<std::mutex> lock(mu_);
  return ExecBound(__func__, kSqlDeleteC2CRange, [&](sqlite3_stmt* s) {
    BindMsgRange(s, peer_id, from_time, from_rand, to_time, to_rand);
  });
}

bool SqliteMsgStore::DeleteSystemMsgs(const std::string& sid, uint32_t from_time,
                                      uint32_t from_rand, uint32_t to_time, uint32_t to_rand) {
  std::lock_guard<std::mutex> lock(mu_);
  return ExecBound(__func__, kSqlDeleteSystemRange, [&](sqlite3_stmt* s) {
    BindMsgRange(s, sid, from_time, from_rand, to_time, to_rand);
  });
}

bool SqliteMsgStore::FixStorage() {
  std::lock_guard<std::mutex> lock(mu_);
  // ReadMsgsRecentTime leaves out both status 1 and status 3, so rows changed here do not appear
  // there afterwards either.
  return ExecBound(__func__, "UPDATE message SET status=3 where status=1", nullptr);
}

bool SqliteMsgStore::ReadMsgsRecentTime(std::vector<RecentMsgKey>& keys, uint32_t seconds) {
  keys.clear();
  // At time 1000 with 60 seconds the limit is 940, and the comparison is strict, so a message at
  // 940 is out.
  uint64_t since =
      static_cast<uint64_t>(IMCoreCtx::GetInstance().GetTime()) - static_cast<uint64_t>(seconds);
  char sql[256];
  snprintf(sql, sizeof(sql),
           "select type, sid, status, time, seq, is_self, rand from message where status != 1 "
           "and status != 3 and time > %llu and type != 2",
           static_cast<unsigned long long>(since));
  std::lock_guard<std::mutex> lock(mu_);
  return ForEachRow(__func__, sql, nullptr, [&](sqlite3_stmt* stmt) {
           RecentMsgKey key;
           key.type = sqlite3_column_int(stmt, 0);
           key.sid = StoreColumnBytes(stmt, 1);
           key.status = sqlite3_column_int(stmt, 2);
           key.time = sqlite3_column_int(stmt, 3);
           key.seq = static_cast<uint64_t>(sqlite3_column_int64(stmt, 4));
           key.is_self = sqlite3_column_int64(stmt, 5) != 0;
           key.rand = static_cast<uint64_t>(sqlite3_column_int64(stmt, 6));
           keys.push_back(std::move(key));
           return true;
         }) != Rows::kNotPrepared;
}

bool SqliteMsgStore::CheckMessageExist(int32_t type, const std::string& sid, uint64_t seq,
                                       uint64_t rand, uint64_t time, bool is_self) {
  // An ignored conversation reports its messages as existing.
  if (IgnoredSession(type, sid)) return true;
  std::lock_guard<std::mutex> lock(mu_);
  const std::string sql = std::string("select * from message ") + kSqlMsgKeyWhere;
  return ForEachRow(
             __func__, sql.c_str(),
             [&](sqlite3_stmt* s) { BindMsgKey(s, type, sid, seq, rand, time, is_self); },
             [](sqlite3_stmt*) { return false; }) == Rows::kStopped;
}

// ---- message marks ----

bool SqliteMsgStore::ReadAllMsgSeq(GroupSeqCache& group_seqs, C2CReadTimeCache& c2c_read_times,
                                   C2CReceiptCache& c2c_receipts) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!db_) return false;
  group_seqs.Clear();
  c2c_read_times.Clear();
  return ForEachRow(__func__, "select name, value from option", nullptr, [&](sqlite3_stmt* stmt) {
           std::string key = StoreColumnBytes(stmt, 0);
           // Only the four mark families count: a custom tag or key of another
           // family never reaches the caches, whatever its letters.
           if (key.size() < kMarkPrefixLen) return true;
           // `GCookie_Latest_g1` splits into the prefix `GCookie_Latest_` and the id `g1`. All
           // four prefixes have 15 characters, which is what makes one fixed cut enough.
           std::string prefix = key.substr(0, kMarkPrefixLen);
           std::string id = key.substr(kMarkPrefixLen);
           uint32_t value = static_cast<uint32_t>(ParseStoreDecimal(StoreColumnBytes(stmt, 1)));
           if (prefix == kStoreKeyLatest) {
             // The two marks of a group are separate rows that come in no set order, so each
             // update changes its own half of the pair.
             group_seqs.Update(id, [value](GroupSeqCache::Pair& p) { p.latest = value; });
           } else if (prefix == kStoreKeyReaded) {
             group_seqs.Update(id, [value](GroupSeqCache::Pair& p) { p.read = value; });
           } else if (prefix == kStoreKeyC2CSeq) {
             c2c_read_times.Update(id, value);
           } else if (prefix == kStoreKeyC2CRpt) {
             IMLOG(kLogDebug, "c2c receipt seq: sid=%s seq=%u", id.c_str(), value);
             c2c_receipts.Update(id, value);
           }
           return true;
         }) != Rows::kNotPrepared;
}

bool SqliteMsgStore::ReadGroupMsgLatestSeq(const std::string& group_id, uint64_t& seq) {
  // For an ignored group the call succeeds and `seq` keeps the caller's value.
  if (IgnoredSession(2, group_id)) return true;
  std::string value;
  if (!ReadOption(kStoreKeyLatest + group_id, value)) {
    IMLOG(kLogError, "ReadGroupSeq failed");
    return false;
  }
  seq = ParseStoreDecimal(value);
  IMLOG(kLogDebug, "ReadGroupSeq: group=%s seq=%llu", group_id.c_str(),
        static_cast<unsigned long long>(seq));
  return true;
}

bool SqliteMsgStore::WriteSessionNumber(int32_t type, const std::string& prefix,
                                        const std::string& sid, uint64_t value, const char* what,
                                        const char* sid_name, const char* value_name) {
  if (IgnoredSession(type, sid)) return true;
  // The key is the 15-character prefix plus the id, the form that ReadAllMsgSeq takes apart; the
  // last three arguments only shape the log line.
  bool ok = WriteOption(prefix + sid, UInt64ToString(value));
  IMLOG(kLogDebug, "%s: ret=%d %s=%s %s=%llu", what, ok, sid_name, sid.c_str(), value_name,
        static_cast<unsigned long long>(value));
  return ok;
}

bool SqliteMsgStore::WriteGroupMsgLatestSeq(const std::string& group_id, uint64_t seq) {
  return WriteSessionNumber(2, kStoreKeyLatest, group_id, seq, "WriteGroupSeq", "group", "seq");
}

bool SqliteMsgStore::WriteGroupMsgReadedSeq(const std::string& group_id, uint64_t seq) {
  return WriteSessionNumber(2, kStoreKeyReaded, group_id, seq, "WriteGroupReadedSeq", "group",
                            "seq");
}

bool SqliteMsgStore::WriteC2CMsgSeq(const std::string& peer_id, uint64_t time) {
  // A time in spite of the `C2CSeq` key: ReadAllMsgSeq loads it into the read times.
  return WriteSessionNumber(1, kStoreKeyC2CSeq, peer_id, time, "WriteC2CMsgSeq", "sid", "time");
}

bool SqliteMsgStore::WriteC2CReceipt(const std::string& peer_id, uint64_t time) {
  // Comes back through the receipt cache in ReadAllMsgSeq.
  return WriteSessionNumber(1, kStoreKeyC2CRpt, peer_id, time, "WriteC2CReceipt", "sid", "time");
}

}  // namespace imcore
