/*
 * Checks how the store keeps messages and conversations: writing, paging in both directions,
 * lookups, deletes, unread counts and the treatment of ignored conversations. Messages and
 * sessions are built by helpers, go in through `store_` and are verified by reading them back or
 * by counting rows with SQL. An unread count lives in the session record in memory as well as in
 * the session table, so the tests on read reports compare both. One test uses a second thread to
 * show that this count is touched only while the conversation's mutex is held.
 */
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/messages/msg_caches.h"
#include "imcore/src/tests/support/fake_msg_parts.h"
#include "imcore/src/tests/support/store_fixture.h"

namespace imcore {
namespace {

using testing::OpenedStoreTest;

// Seqs keeps the order of the page, so a comparison with it checks the sorting as well as the
// content.
class StoreMsgs : public OpenedStoreTest {
 protected:
  std::vector<uint64_t> Seqs(const std::vector<MsgPtr>& msgs) {
    std::vector<uint64_t> out;
    for (const auto& m : msgs) out.push_back(m->record().seq());
    return out;
  }
  // The default condition "1" is true for every row and so counts the whole table. The text is
  // pasted into the SQL as it is, so a condition has to bring its own quotes.
  int64_t Rows(const std::string& where = "1") {
    return Scalar(db_, "select count(*) from message where " + where);
  }
};

TEST_F(StoreMsgs, EdgeCasesOfWritingAndReading) {
  auto c2c = MakeSession(1, "bob");

  // Own duplicates 5 s apart come back once.
  MsgNode a = MakeMsg(c2c, 7, 70, 1000, true);
  // The arguments after the session are seq, rand, server time, whether the message is the user's
  // own, and the status. This one differs from `a` in its time alone.
  MsgNode b = MakeMsg(c2c, 7, 70, 1005, true);
  ASSERT_TRUE(store_->WriteMsg(a));
  ASSERT_TRUE(store_->WriteMsg(b));
  // Both rows are stored; the duplicate is dropped while reading, not while writing.
  EXPECT_EQ(Rows("sid='bob'"), 2);
  std::vector<MsgPtr> page;
  // A null start begins at the newest message, and the final `true` asks for older ones from
  // there.
  ASSERT_TRUE(store_->ReadMsgs(c2c, 10, page, nullptr, true));
  EXPECT_EQ(page.size(), 1u);
  // ...but another sender's message with the same seq and rand 5 s apart is kept.
  MsgNode c = MakeMsg(c2c, 7, 70, 1010, false);
  ASSERT_TRUE(store_->WriteMsg(c));
  page.clear();
  ASSERT_TRUE(store_->ReadMsgs(c2c, 10, page, nullptr, true));
  // Three rows are stored by now: the two own ones count as one message, and the other sender's is
  // the second.
  EXPECT_EQ(page.size(), 2u);

  // A seq above 2^32 reads back as its low 32 bits; every stored field comes back.
  auto carl = MakeSession(1, "carl");
  // 2^32 + 5 is 4294967301, whose low 32 bits are 5.
  MsgNode big = MakeMsg(carl, (1ull << 32) + 5, 1, 2000);
  // Differs from the conversation's id "carl" so that a sender filled in from the session would be
  // noticed.
  big.record().set_sender("carol");
  // With all 64 bits set the value does not fit a signed integer, so this checks that no bit is
  // lost on the way through the table.
  big.record().set_flag(0xFFFFFFFFFFFFFFFFull);
  big.record().set_custom_int(-3);
  big.record().set_custom_data(std::string("c\0d", 3));
  big.record().mutable_sender_profile()->set_nickname("Carol");
  ASSERT_TRUE(store_->WriteMsg(big));
  page.clear();
  ASSERT_TRUE(store_->ReadMsgs(carl, 10, page, nullptr, true));
  ASSERT_EQ(page.size(), 1u);
  const pb::Msg& r = page[0]->record();
  EXPECT_EQ(r.seq(), 5u);
  EXPECT_EQ(r.sender(), "carol");
  EXPECT_EQ(r.flag(), 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(r.custom_int(), -3);
  EXPECT_EQ(r.custom_data(), std::string("c\0d", 3));
  EXPECT_EQ(r.sender_profile().nickname(), "Carol");
  // Was not set before writing and must not come back as an empty but present message.
  EXPECT_FALSE(r.has_sender_member_info());
  ASSERT_EQ(r.elems_size(), 1);
  EXPECT_EQ(r.elems(0).text_elem().text(), big.record().elems(0).text_elem().text());
  EXPECT_EQ(page[0]->session(), carl);

  // Reading newer messages needs a start.
  page.clear();
  EXPECT_FALSE(store_->ReadMsgs(c2c, 10, page, nullptr, false));
  EXPECT_TRUE(page.empty());
  EXPECT_FALSE(store_->ReadMsgs(nullptr, 10, page, nullptr, true));

  // Server time 0 stores the client time; UpdateSeq moves the row to the server's key.
  MsgNode sending = MakeMsg(c2c, 0, 99, 0, true, 1);
  // The message has no server time yet, so its row is found under the client time 3000 with seq 0.
  sending.record().set_client_time(3000);
  ASSERT_TRUE(store_->WriteMsg(sending));
  EXPECT_EQ(Rows("rand=99 and time=3000 and seq=0"), 1);
  sending.record().set_seq(41);
  sending.record().set_server_time(3002);
  sending.record().set_status(2);
  ASSERT_TRUE(store_->UpdateSeq(sending, 0));
  // Still one row: the update moves the row and does not leave a copy under the old key.
  EXPECT_EQ(Rows("rand=99"), 1);
  EXPECT_EQ(Rows("rand=99 and time=3002 and seq=41 and status=2"), 1);
  EXPECT_TRUE(store_->FindMessage(c2c, 41, 99, 3002, true));
  // Same seq, rand and time, but not the user's own message: the lookup takes that flag into
  // account.
  EXPECT_FALSE(store_->FindMessage(c2c, 41, 99, 3002, false));

  // UpdateSeq onto a key another row holds: the local row goes.
  MsgNode local = MakeMsg(c2c, 0, 98, 0, true, 1);
  local.record().set_client_time(4000);
  ASSERT_TRUE(store_->WriteMsg(local));
  // The same message as it arrives from the server, already under seq 42 and time 4001, while the
  // local row still has seq 0 and time 4000. Updating `local` would give two rows the same key, so
  // one of them has to disappear.
  MsgNode synced = MakeMsg(c2c, 42, 98, 4001, true, 2);
  ASSERT_TRUE(store_->WriteMsg(synced));
  local.record().set_seq(42);
  local.record().set_server_time(4001);
  local.record().set_status(2);
  EXPECT_TRUE(store_->UpdateSeq(local, 0));
  EXPECT_EQ(Rows("rand=98"), 1);
  EXPECT_EQ(Rows("rand=98 and seq=42"), 1);

  // A content that does not parse drops that row only.
  MsgNode bad = MakeMsg(c2c, 50, 1, 5000);
  MsgNode good = MakeMsg(c2c, 51, 1, 5001);
  ASSERT_TRUE(store_->WriteMsg(bad));
  ASSERT_TRUE(store_->WriteMsg(good));
  ASSERT_EQ(Exec(db_, "update message set content=x'ffffff' where seq=50"), SQLITE_OK);
  page.clear();
  // The damaged row uses up one place of the limit. The two newest rows are 50 and 51, and after
  // 50 is dropped the page is not filled up with an older message.
  ASSERT_TRUE(store_->ReadMsgs(c2c, 2, page, nullptr, true));
  EXPECT_EQ(Seqs(page), (std::vector<uint64_t>{51}));
  // A row whose content cannot be parsed is also not found by its exact key.
  EXPECT_FALSE(store_->FindMessage(c2c, 50, 1, 5000, false));
  EXPECT_TRUE(log_->WaitContains("ERROR: ElemValue ParseFromArray failed, len=3"));

  // FixStorage turns sending into failed and nothing else.
  MsgNode pending = MakeMsg(c2c, 60, 6, 6000, true, 1);
  // Stored with status 1, which stands for sending; FixStorage has to turn it into 3, failed.
  ASSERT_TRUE(store_->WriteMsg(pending));
  ASSERT_TRUE(store_->FixStorage());
  EXPECT_EQ(Rows("status=1"), 0);
  EXPECT_EQ(Rows("seq=60 and status=3"), 1);

  // DeleteOneMsg ignores is_self and time.
  ASSERT_TRUE(store_->DeleteOneMsg(1, "bob", MakeMsg(c2c, 7, 70, 0)));
  // The message passed in has time 0, yet all three rows with seq 7 and rand 70 are gone: the two
  // own ones and the other sender's.
  EXPECT_EQ(Rows("seq=7"), 0);
}

TEST_F(StoreMsgs, SessionsComeBackWithTheirContent) {
  auto drafted = MakeSession(1, "bob");
  drafted->record().set_msg_unread(4);
  drafted->record().set_active_time(-5);
  drafted->record().set_name("not stored");
  drafted->record().mutable_content()->set_user_define(std::string("d\0f", 3));
  ASSERT_TRUE(store_->WriteSession(drafted));
  auto bare = MakeSession(2, "g1");
  ASSERT_TRUE(store_->WriteSession(bare));
  // WriteSession changes the record it is given: the content of `bare` was not set before the
  // call.
  EXPECT_TRUE(bare->record().has_content()) << "an empty content is marked present";
  EXPECT_FALSE(store_->WriteSession(nullptr));
  // Written with SQL to get two contents that WriteSession would not produce here: a NULL and a
  // byte that is not valid protobuf.
  ASSERT_EQ(Exec(db_,
                 "insert into session(type, sid, msg_unread, active_time, content) values "
                 "(3, 'nul', 0, 0, NULL), (3, 'bad', 0, 0, x'ff')"),
            SQLITE_OK);
  std::vector<SessionPtr> sessions{MakeSession(9, "kept")};
  ASSERT_TRUE(store_->ReadSessions(sessions));
  // One entry was in the vector beforehand, and bob, g1, nul and bad are added to it, which makes
  // 5.
  ASSERT_EQ(sessions.size(), 5u) << "the list is not cleared and a bad content still counts";
  std::map<std::string, SessionPtr> by_sid;
  for (const auto& s : sessions) by_sid[s->sid()] = s;
  const pb::Session& bob = by_sid["bob"]->record();
  EXPECT_EQ(bob.type(), 1);
  EXPECT_EQ(bob.msg_unread(), 4u);
  EXPECT_EQ(bob.active_time(), -5);
  EXPECT_EQ(bob.name(), "");
  EXPECT_EQ(bob.content().user_define(), std::string("d\0f", 3));
  EXPECT_EQ(by_sid["bob"]->identifier(), "alice");
  // A NULL content reads as an empty one.
  EXPECT_TRUE(by_sid["nul"]->record().content().user_define().empty());
  EXPECT_TRUE(log_->WaitContains("ERROR: SessionContent ParseFromArray failed, len=1"));
}

TEST_F(StoreMsgs, RangeDeletesAndRecentKeys) {
  auto c2c = MakeSession(1, "bob");
  auto sys = MakeSession(3, "sys");
  auto group = MakeSession(2, "g1");
  for (uint32_t t = 100; t <= 103; ++t) {
    for (uint64_t rnd = 1; rnd <= 3; ++rnd) {
      // The seq is built from time and rand, for example 1012 for time 101 and rand 2, so no two
      // rows of a conversation share one. Both conversations get the same 12 keys, which makes a
      // delete that ignores the type visible.
      MsgNode m = MakeMsg(c2c, t * 10 + rnd, rnd, t);
      ASSERT_TRUE(store_->WriteMsg(m));
      MsgNode s = MakeMsg(sys, t * 10 + rnd, rnd, t);
      ASSERT_TRUE(store_->WriteMsg(s));
    }
  }
  // (101, 2) .. (103, 1), both ends included.
  ASSERT_TRUE(store_->DeleteC2CMsgs("bob", 101, 2, 103, 1));
  // The bounds are pairs of time and rand, compared by time first. Deleted are rands 2 and 3 at
  // 101, all three at 102, and rand 1 at 103, which makes 6.
  EXPECT_EQ(Rows("type=1"), 12 - 6);
  // This row and the next lie directly outside the two ends of the range.
  EXPECT_EQ(Rows("type=1 and time=101 and rand=1"), 1);
  EXPECT_EQ(Rows("type=1 and time=103 and rand=2"), 1);
  EXPECT_EQ(Rows("type=3"), 12);
  ASSERT_TRUE(store_->DeleteSystemMsgs("sys", 100, 1, 100, 3));
  EXPECT_EQ(Rows("type=3"), 9);

  for (uint64_t seq = 1; seq <= 5; ++seq) {
    MsgNode g = MakeMsg(group, seq, 1, 1000);
    ASSERT_TRUE(store_->WriteMsg(g));
  }
  ASSERT_TRUE(store_->DeleteGroupMsgs("g1", 2, 4));
  // Group ranges go by seq with both ends included, so 1 and 5 remain.
  EXPECT_EQ(Rows("type=2"), 2);

  // The clock stands at 1,700,000,000 s: only completed non-group messages of the last 120 s.
  const int64_t now = 1700000000;
  // Statuses 2 and 4 count as completed, 1 and 3 do not. The window of 120 s excludes its far
  // edge: a message 119 s old is listed and one exactly 120 s old is not.
  const struct {
    int32_t type;
    int32_t status;
    int64_t time;
    bool listed;
  } kRecent[] = {
      {1, 2, now - 10, true},   {1, 4, now - 10, true},  {3, 2, now - 119, true},
      {2, 2, now - 10, false},  {1, 1, now - 10, false}, {1, 3, now - 10, false},
      {1, 2, now - 120, false},
  };
  uint64_t rnd = 500;
  for (const auto& k : kRecent) {
    // Seq and rand rise from 500 with the position in the table, so 500, 501 and 502 are the three
    // rows marked as listed.
    MsgNode m = MakeMsg(MakeSession(k.type, "recent"), rnd, rnd, k.time, false, k.status);
    ASSERT_TRUE(store_->WriteMsg(m));
    ++rnd;
  }
  // Starts with one default entry, which is missing from the expected result: this read clears the
  // list first, whereas ReadSessions adds to it.
  std::vector<RecentMsgKey> keys(1);
  ASSERT_TRUE(store_->ReadMsgsRecentTime(keys, 120));
  std::vector<uint64_t> got;
  for (const auto& k : keys) got.push_back(k.rand);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<uint64_t>{500, 501, 502}));
}

TEST_F(StoreMsgs, PagesBackNewestFirstAndForwardOldestFirst) {
  auto c2c = MakeSession(1, "bob");
  auto group = MakeSession(2, "g1");
  for (uint64_t i = 1; i <= 30; ++i) {
    // For this conversation time rises with the seq, so paging by time and paging by seq agree;
    // the group below tells the two apart.
    MsgNode m = MakeMsg(c2c, i, i, static_cast<int64_t>(1000 + i));
    ASSERT_TRUE(store_->WriteMsg(m));
    // Group messages page by seq: times run the other way.
    MsgNode g = MakeMsg(group, i, 1, static_cast<int64_t>(5000 - i));
    ASSERT_TRUE(store_->WriteMsg(g));
  }
  for (const auto& session : {c2c, group}) {
    SCOPED_TRACE(session->type());
    std::vector<uint64_t> all;
    // Null for the first page. Afterwards it owns the message whose raw pointer is passed as the
    // start, since `page` is created anew in every round.
    MsgPtr last;
    // Three pages of 10 cover the 30 messages, and the fourth round has to find an empty page.
    for (int pages = 0; pages < 4; ++pages) {
      std::vector<MsgPtr> page;
      ASSERT_TRUE(store_->ReadMsgs(session, 10, page, last.get(), true));
      if (page.empty()) break;
      for (uint64_t s : Seqs(page)) all.push_back(s);
      // The oldest message of this page starts the next one and is itself left out there.
      // Otherwise 21 and 11 would appear twice in `all`.
      last = page.back();
    }
    std::vector<uint64_t> want;
    for (uint64_t i = 30; i >= 1; --i) want.push_back(i);
    EXPECT_EQ(all, want);

    // After the 10th message, forward: 11 .. 20, oldest first, without the start.
    MsgPtr start = store_->FindMessage(session, 10, session->type() == 2 ? 1 : 10,
                                       session->type() == 2 ? 4990 : 1010, false);
    // The lookup repeats the values used for writing message 10: rand 10 at time 1010 for the C2C
    // conversation, rand 1 at 5000 - 10 = 4990 for the group.
    ASSERT_TRUE(start);
    std::vector<MsgPtr> page;
    ASSERT_TRUE(store_->ReadMsgs(session, 10, page, start.get(), false));
    std::vector<uint64_t> fwd;
    for (uint64_t i = 11; i <= 20; ++i) fwd.push_back(i);
    EXPECT_EQ(Seqs(page), fwd);
  }
}

TEST_F(StoreMsgs, ReadReportsSetUnreadCountsAndDeleteSessionRemovesItsMarks) {
  // A logged-in alice whose manager's session cache is real.
  UserParts::Update([](UserParts& p) {
    // Static because the managers built by this function receive its address and may outlive the
    // enclosing lambda. The function is installed before the login, so that alice's user gets this
    // manager.
    static testing::Calls calls;
    p.msg_manager = [](const std::string&) {
      return std::make_shared<testing::RecordingMsgManager>(&calls, false);
    };
  });
  ASSERT_TRUE(testing::LoginReady("alice", "1001"));
  auto manager = IMCoreCtx::GetInstance().GetUserImp("alice")->GetMsgManager();
  ASSERT_TRUE(manager);

  auto c2c = MakeSession(1, "bob");
  auto other = MakeSession(1, "dan");
  // A value that fits none of the counts below: a read report has to count the messages anew and
  // not subtract from the old number.
  c2c->record().set_msg_unread(9);
  ASSERT_TRUE(store_->WriteSession(c2c));
  ASSERT_TRUE(store_->WriteSession(other));
  // Others' completed messages at 100..104, one own, one failed.
  for (int64_t t = 100; t <= 104; ++t) {
    MsgNode m = MakeMsg(c2c, static_cast<uint64_t>(t), 1, t);
    ASSERT_TRUE(store_->WriteMsg(m));
  }
  MsgNode own = MakeMsg(c2c, 200, 1, 105, true);
  MsgNode failed = MakeMsg(c2c, 201, 1, 106, false, 3);
  ASSERT_TRUE(store_->WriteMsg(own));
  ASSERT_TRUE(store_->WriteMsg(failed));

  // Marks 100, 101 and 102 as read, which leaves 103 and 104. The own message at 105 and the
  // failed one at 106 are not counted as unread.
  ASSERT_TRUE(store_->ReportReaded(c2c, 102));
  EXPECT_EQ(c2c->record().msg_unread(), 2u);
  EXPECT_EQ(Scalar(db_, "select msg_unread from session where sid='bob'"), 2);
  EXPECT_EQ(Rows("sid='bob' and is_read=1"), 3);

  // The message form reads up to the message's time.
  MsgNode at = MakeMsg(c2c, 0, 0, 200);
  // The message needs no row of its own, since just its time is used: 200 lies after everything
  // stored so far, so nothing stays unread.
  ASSERT_TRUE(store_->ReportReaded(at));
  EXPECT_EQ(c2c->record().msg_unread(), 0u);

  // DBReportReaded changes the cached session; with none cached only the table.
  pb::Session dan;
  dan.set_type(1);
  dan.set_sid("dan");
  dan.set_msg_unread(7);
  // A node of its own, separate from `other`. It is put into the manager's cache, where
  // DBReportReaded has to find it by type and id.
  auto cached = std::make_shared<SessionNode>("", dan);
  manager->GetSessionCache().Put(cached);
  for (int64_t t = 300; t <= 302; ++t) {
    MsgNode m = MakeMsg(other, static_cast<uint64_t>(t), 2, t);
    ASSERT_TRUE(store_->WriteMsg(m));
  }
  ASSERT_TRUE(store_->DBReportReaded("dan", 1, 300));
  // 300 is read, 301 and 302 are left. The 7 in the cached session is replaced by this count, and
  // the table gets the same number.
  EXPECT_EQ(cached->Snapshot().msg_unread(), 2u);
  EXPECT_EQ(Scalar(db_, "select msg_unread from session where sid='dan'"), 2);
  MsgNode late = MakeMsg(c2c, 400, 4, 400);
  ASSERT_TRUE(store_->WriteMsg(late));
  // bob is not in the cache. The report up to 50 marks nothing new, and the count finds the
  // message at 400 as the only unread one.
  ASSERT_TRUE(store_->DBReportReaded("bob", 1, 50));
  EXPECT_EQ(Scalar(db_, "select msg_unread from session where sid='bob'"), 1);

  // UpdateUnreadNum writes the record's count.
  c2c->record().set_msg_unread(5);
  ASSERT_TRUE(store_->UpdateUnreadNum(c2c));
  EXPECT_EQ(Scalar(db_, "select msg_unread from session where sid='bob'"), 5);

  // DeleteSession removes the session row and the marks of its type only; messages stay.
  auto g = MakeSession(2, "g1");
  // The names are crossed on purpose: g1 also gets a C2C mark and bob also a group mark. Both ids
  // have three marks, and deleting a conversation may take only the two of its own type.
  ASSERT_TRUE(store_->WriteSession(g));
  ASSERT_TRUE(store_->WriteGroupMsgLatestSeq("g1", 5));
  ASSERT_TRUE(store_->WriteGroupMsgReadedSeq("g1", 4));
  ASSERT_TRUE(store_->WriteC2CMsgSeq("g1", 3));
  ASSERT_TRUE(store_->WriteC2CMsgSeq("bob", 3));
  ASSERT_TRUE(store_->WriteC2CReceipt("bob", 2));
  ASSERT_TRUE(store_->WriteGroupMsgLatestSeq("bob", 1));
  ASSERT_TRUE(store_->DeleteSession(2, "g1"));
  EXPECT_EQ(Scalar(db_, "select count(*) from session where sid='g1'"), 0);
  // The underscores are escaped because LIKE would otherwise let them stand for any character.
  EXPECT_EQ(
      Scalar(db_, "select count(*) from option where name like 'GCookie\\_%\\_g1' escape '\\'"), 1)
      << "only the C2C mark of g1 stays";
  ASSERT_TRUE(store_->DeleteSession(1, "bob"));
  EXPECT_EQ(
      Scalar(db_, "select count(*) from option where name like 'GCookie\\_%\\_bob' escape '\\'"), 1)
      << "only the group mark of bob stays";
  EXPECT_TRUE(log_->WaitContains("delete c2c receipt: sid=bob"));
  // The messages of bob are still stored after the conversation is gone.
  EXPECT_GT(Rows("sid='bob'"), 0);
}

// The store reads and writes a conversation's unread count only under the conversation's own
// lock: while another thread holds it, an operation that touches the count cannot finish.
// The wait below only bounds how long a store that skips the lock takes to be caught (it ends
// within milliseconds); a store that takes the lock always waits it out and then passes.
TEST_F(StoreMsgs, UnreadCountsAreTouchedOnlyUnderTheConversationsLock) {
  struct Row {
    const char* what;
    std::function<bool(SqliteMsgStore&, const SessionPtr&)> op;
    uint32_t unread;  // in the record and the table once the lock is let go
  };
  // The messages are at times 100, 101 and 102, so a report up to 101 leaves one. The update does
  // no counting and has to store the 9 that is set while the lock is held.
  const Row rows[] = {
      {"a read report up to 101 leaves one unread",
       [](SqliteMsgStore& s, const SessionPtr& c) { return s.ReportReaded(c, 101); }, 1},
      {"an unread count update writes the count set under the lock",
       [](SqliteMsgStore& s, const SessionPtr& c) { return s.UpdateUnreadNum(c); }, 9},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Each row gets a conversation of its own, bob0 and then bob1, so that the messages of one
    // case do not count in the next.
    auto c2c = MakeSession(1, "bob" + std::to_string(n++));
    ASSERT_TRUE(store_->WriteSession(c2c));
    for (int64_t t = 100; t <= 102; ++t) {
      MsgNode m = MakeMsg(c2c, static_cast<uint64_t>(t), 1, t);
      ASSERT_TRUE(store_->WriteMsg(m));
    }
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;  // guarded by mu
    bool ok = false;    // guarded by mu
    // Declared outside the block because it can be joined only after the conversation's lock is
    // released; a join inside would wait for a thread that waits for that lock.
    std::thread worker;
    {
      std::lock_guard<std::mutex> node(c2c->mutex());
      // Set after WriteSession, so the table does not hold the 9 yet. It can get there only if the
      // operation reads the record after this point.
      c2c->record().set_msg_unread(9);
      worker = std::thread([&] {
        // The operation runs without `mu`, so the main thread can wait on the condition variable
        // meanwhile; `mu` covers just the handing over of the result.
        const bool result = r.op(*store_, c2c);
        std::lock_guard<std::mutex> lock(mu);
        ok = result;
        done = true;
        cv.notify_all();
      });
      std::unique_lock<std::mutex> lock(mu);
      // wait_for returns the value of the predicate, so false means that 500 ms passed without the
      // worker finishing.
      EXPECT_FALSE(cv.wait_for(lock, std::chrono::milliseconds(500), [&] { return done; }))
          << "finished while the conversation's lock was held";
      // This thread still holds the conversation's lock, so the record can be read directly. After
      // the block the test uses Snapshot instead.
      EXPECT_EQ(c2c->record().msg_unread(), 9u);
    }
    worker.join();
    // `mu` is not needed for this read, because the join has already ordered the worker's writes
    // before it.
    EXPECT_TRUE(ok);
    EXPECT_EQ(c2c->Snapshot().msg_unread(), r.unread);
    EXPECT_EQ(Scalar(db_, "select msg_unread from session where sid='" + c2c->sid() + "'"),
              static_cast<int64_t>(r.unread));
  }
}

TEST_F(StoreMsgs, IgnoredSessionsAreAnsweredWithoutTouchingTheFile) {
  IMCoreCtx::GetInstance().IgnoreStoreSession(1, "quiet");
  IMCoreCtx::GetInstance().IgnoreStoreSession(2, "quietg");
  auto c2c = MakeSession(1, "quiet");
  auto group = MakeSession(2, "quietg");
  // The change counter belongs to a connection, so it has to be read from the store's own handle;
  // the store's writes would not show on another one.
  sqlite3* handle = store_->HandleForTesting();
  // Counts the rows inserted, updated or deleted since the connection was opened. An unchanged
  // number at the end also rules out a row that was written and then removed.
  const int before = sqlite3_total_changes(handle);
  MsgNode m = MakeMsg(c2c, 1, 1, 100);
  MsgNode g = MakeMsg(group, 1, 1, 100);
  std::vector<MsgPtr> page;
  EXPECT_TRUE(store_->WriteSession(c2c));
  EXPECT_TRUE(store_->WriteMsg(m));
  EXPECT_TRUE(store_->WriteMsg(g));
  EXPECT_TRUE(store_->UpdateSeq(m, 0));
  // For other conversations a read of newer messages without a start fails. Here it succeeds with
  // an empty page, so the ignore check comes first.
  EXPECT_TRUE(store_->ReadMsgs(c2c, 10, page, nullptr, false));
  EXPECT_TRUE(page.empty());
  EXPECT_FALSE(store_->FindMessage(c2c, 1, 1, 100, false));
  EXPECT_TRUE(store_->ReportReaded(c2c, 100));
  EXPECT_TRUE(store_->ReportReaded(m));
  EXPECT_TRUE(store_->DBReportReaded("quiet", 1, 100));
  EXPECT_TRUE(store_->UpdateUnreadNum(c2c));
  // Answers true for an ignored conversation although no such row exists. The last line of the
  // test shows the normal answer for one that is not ignored.
  EXPECT_TRUE(store_->CheckMessageExist(1, "quiet", 1, 1, 100, false));
  EXPECT_TRUE(store_->WriteGroupMsgLatestSeq("quietg", 3));
  EXPECT_TRUE(store_->WriteGroupMsgReadedSeq("quietg", 3));
  EXPECT_TRUE(store_->WriteC2CMsgSeq("quiet", 3));
  EXPECT_TRUE(store_->WriteC2CReceipt("quiet", 3));
  // The read reports success but leaves the 77 untouched, so a caller cannot rely on the value
  // having been filled in.
  uint64_t seq = 77;
  EXPECT_TRUE(store_->ReadGroupMsgLatestSeq("quietg", seq));
  EXPECT_EQ(seq, 77u);
  GroupCacheInfo info;
  info.detail.group_id = "quietg";
  EXPECT_TRUE(store_->WriteGroupInfos({info}));
  EXPECT_EQ(sqlite3_total_changes(handle), before);
  EXPECT_EQ(Scalar(db_, "select count(*) from message"), 0);
  EXPECT_EQ(Scalar(db_, "select count(*) from option"), 0);
  EXPECT_FALSE(store_->CheckMessageExist(1, "loud", 1, 1, 100, false));
}

}  // namespace
}  // namespace imcore
