// The message manager's lifecycle against real database files: opening (names, fallbacks,
// damaged files), the load at login, the duplicate preload, store jobs and deletions, and its
// tear-down with jobs in flight. One process per case.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "imcore/src/messages/dup_cache.h"
#include "imcore/src/messages/elem.h"
#include "imcore/src/messages/msg.h"
#include "imcore/src/messages/msg_caches.h"
#include "imcore/src/messages/session.h"
#include "imcore/src/store/msg_store.h"
#include "imcore/src/store/sqlite_store.h"
#include "imcore/src/tests/support/msg_manager_fixture.h"

namespace imcore {
namespace {

namespace fs = std::filesystem;

class MsgManagerTest : public testing::MsgManagerFixture {
 protected:
  std::string Path(const std::string& name) { return dir_.path() + "/" + name; }

  // Writes rows straight into alice's file before she logs in.
  void Seed(const std::function<void(SqliteMsgStore&)>& fill) {
    // Local, so this store is gone again when Seed returns, before the login opens the same file.
    // The name has to be the one the manager tries first, or the load would not see these rows.
    SqliteMsgStore store;
    ASSERT_EQ(store.Open("alice", Path("alice_v4.msgstore")), 0);
    fill(store);
  }
  static MsgNode SeedMsg(const SessionPtr& s, uint64_t seq, int64_t time, uint64_t rand,
                         int32_t status = 2, bool self = false) {
    pb::Msg r;
    r.set_seq(seq);
    r.set_server_time(time);
    r.set_client_time(time);
    r.set_rand(rand);
    r.set_status(status);
    r.set_is_self(self);
    r.add_elems()->set_type(1);
    return MsgNode(r, s);
  }
};

TEST_F(MsgManagerTest, StorageOffIsReadyWithoutConversations) {
  ASSERT_TRUE(Login("alice", "1001", false));
  auto mm = Manager("alice");
  EXPECT_EQ(mm->GetSessionCount(), 0u);
  EXPECT_FALSE(fs::exists(Path("alice_v4.msgstore")));
  // Accepting a task is how readiness shows here, since the user object refuses tasks for a
  // manager that is not ready.
  EXPECT_TRUE(IMCoreCtx::GetInstance().GetUserImp("alice")->PostTask(UserJob::Detached([] {})));
}

TEST_F(MsgManagerTest, WithoutASuccessCallbackTheManagerNeverBecomesReady) {
  auto mm = std::make_shared<MsgManager>("alice");
  bool failed = false;
  ASSERT_TRUE(mm->Init(true, nullptr, [&](int32_t, const std::string&) { failed = true; }));
  ASSERT_TRUE(DrainIO(*mm));
  // The IO queue and the main loop are both emptied first, so IsReady being false is not just a
  // look taken too early.
  platform::MainLoop::instance().runPending();
  EXPECT_FALSE(mm->IsReady());
  EXPECT_FALSE(failed);
  // The factory hands out this same manager, so the user object built below meets one that was
  // initialised and is still not ready.
  UserParts::Update(
      [mm](UserParts& p) { p.msg_manager = [mm](const std::string&) { return mm; }; });
  UserImp user("alice");
  EXPECT_FALSE(user.PostTask(UserJob::Detached([] {})))
      << "the user object refuses a manager that is not ready";
}

TEST_F(MsgManagerTest, LoadCachesTheNewestTenAndReadsThePositions) {
  Seed([&](SqliteMsgStore& store) {
    SessionPtr bob = SessionNode::Make("alice", 1, "bob");
    bob->Modify([](pb::Session& r) { r.set_active_time(1030); });
    store.WriteSession(bob);
    for (uint64_t i = 1; i <= 30; ++i) {
      // Times run from 1001 to 1030 and rand equals the index, so the ten newest are 30 down to
      // 21. Number 30 alone has status 1.
      MsgNode m = SeedMsg(bob, i, 1000 + static_cast<int64_t>(i), i, i == 30 ? 1 : 2);
      store.WriteMsg(m);
    }
    store.WriteOption("Cookie", "ck-7");
    store.WriteGroupMsgLatestSeq("g1", 50);
    store.WriteGroupMsgReadedSeq("g1", 40);
    store.WriteC2CMsgSeq("bob", 1020);
    store.WriteC2CReceipt("bob", 1010);
  });
  ASSERT_TRUE(Login("alice", "1001"));
  auto mm = Manager("alice");
  ASSERT_EQ(mm->GetSessionCount(), 1u);
  SessionPtr bob = mm->GetSession(1, "bob");
  ASSERT_TRUE(bob);
  // Asks for 100 and gets ten, so the limit comes from the load. The newest message is first.
  std::vector<MsgPtr> cached = bob->GetCachedMsgs(100, nullptr);
  ASSERT_EQ(cached.size(), 10u);
  EXPECT_EQ(cached.front()->record().rand(), 30u);
  EXPECT_EQ(cached.back()->record().rand(), 21u);
  EXPECT_EQ(cached.front()->record().status(), 3) << "a message left sending is failed";
  EXPECT_EQ(mm->GetCookie(), "ck-7");
  // Both positions share one number: the read seq 40 in the upper 32 bits, the latest seq 50 in
  // the lower, 40 * 2^32 + 50 = 171798691890.
  EXPECT_EQ(mm->GetGroupSeqCache().Get("g1"), (uint64_t{40} << 32) | 50);
  EXPECT_EQ(mm->GetC2CReadedTimeCache().Get("bob"), 1020u);
  EXPECT_EQ(mm->GetC2CReceiptTimeCache().Get("bob"), 1010u);
  uint32_t latest = 0;
  EXPECT_TRUE(mm->GetGroupMsgSeq("g1", &latest));
  EXPECT_EQ(latest, 50u);
  EXPECT_FALSE(mm->GetGroupMsgSeq("none", &latest));
  // Loaded messages are registered as stored: the same message again is a duplicate.
  EXPECT_TRUE(mm->CheckDupMsg(std::make_shared<MsgNode>(*cached[3]), true));
}

TEST_F(MsgManagerTest, PreloadKeepsRecentOneToOneKeysOnly) {
  const int64_t now = Now();
  pb::Msg bob_old, carl_old;
  Seed([&](SqliteMsgStore& store) {
    SessionPtr bob = SessionNode::Make("alice", 1, "bob");
    SessionPtr carl = SessionNode::Make("alice", 1, "carl");
    SessionPtr grp = SessionNode::Make("alice", 2, "g");
    for (const auto& s : {bob, carl, grp}) store.WriteSession(s);
    MsgNode b_old = SeedMsg(bob, 0, now - 110, 500);  // inside 120 s, older than the newest ten
    MsgNode c_old = SeedMsg(carl, 0, now - 200, 600);
    store.WriteMsg(b_old);
    store.WriteMsg(c_old);
    bob_old = b_old.record();
    carl_old = c_old.record();
    // Inside the 120 seconds and older than the group's ten newest, like Bob's old message; that
    // the count below is 21 shows group messages are left out.
    MsgNode g_old = SeedMsg(grp, 1, now - 30, 700);
    store.WriteMsg(g_old);
    for (uint64_t i = 1; i <= 10; ++i) {
      // Ten newer messages per conversation push the old ones out of the load, so the preload
      // alone can register them: 110 seconds old is within its window, 200 is not.
      MsgNode b = SeedMsg(bob, 0, now - 50 + static_cast<int64_t>(i), i);
      MsgNode c = SeedMsg(carl, 0, now - 50 + static_cast<int64_t>(i), 100 + i);
      MsgNode g = SeedMsg(grp, 1 + i, now - 20, 200 + i);
      store.WriteMsg(b);
      store.WriteMsg(c);
      store.WriteMsg(g);
    }
  });
  ASSERT_TRUE(Login("alice", "1001"));
  auto mm = Manager("alice");
  ASSERT_TRUE(DrainIO(*mm));
  EXPECT_EQ(mm->DupCacheForTesting()->C2CReceivedSizeForTesting(), 21u)
      << "twenty loaded, one preloaded, no group key";
  SessionPtr bob = mm->GetSession(1, "bob");
  SessionPtr carl = mm->GetSession(1, "carl");
  EXPECT_TRUE(mm->CheckDupMsg(std::make_shared<MsgNode>(bob_old, bob), true));
  EXPECT_FALSE(mm->CheckDupMsg(std::make_shared<MsgNode>(carl_old, carl), true));
}

// Scripted open results through the store factory: which files are tried, which moved.
class ScriptedOpenStore final : public SqliteMsgStore {
 public:
  // Static, because the manager gets its store through the factory and a test does not hold the
  // object. Each row has to reset both lists.
  static std::vector<std::string>& Paths() {
    static std::vector<std::string> paths;
    return paths;
  }
  static std::vector<int>& Codes() {
    static std::vector<int> codes;
    return codes;
  }
  int Open(const std::string& id, const std::string& path) override {
    Paths().push_back(fs::path(path).filename().string());
    // One code is used up per attempt. A 0 or an empty script falls through to the real open;
    // other codes are returned without touching a file. The name is recorded before that, so
    // failed attempts count too.
    if (Codes().empty()) return SqliteMsgStore::Open(id, path);
    int rc = Codes().front();
    Codes().erase(Codes().begin());
    return rc == 0 ? SqliteMsgStore::Open(id, path) : rc;
  }
};

TEST_F(MsgManagerTest, OpenCodesChooseTheFile) {
  SetMsgStoreFactoryForTesting([] { return std::make_shared<ScriptedOpenStore>(); });
  struct Row {
    const char* what;
    std::string id;
    std::vector<int> codes;
    bool ok;
    std::vector<std::string> tried;
    bool v4_moved;
  };
  // The second name is the id's bytes in hexadecimal: "ab" is 61 62, and "a/b" is 61 2f 62. A
  // slash would split the file name into a directory, and the plain name is not tried for that id.
  // Codes 11 and 26 move the old file away and open the same name again, 14 leaves it and changes
  // the name, and 10 ends the attempt.
  const Row rows[] = {
      {"14: hexadecimal name", "ab", {14, 0}, true, {"ab_v4.msgstore", "6162_v5.msgstore"}, false},
      {"11: backup and retry", "ab", {11, 0}, true, {"ab_v4.msgstore", "ab_v4.msgstore"}, true},
      {"26: backup and retry", "ab", {26, 0}, true, {"ab_v4.msgstore", "ab_v4.msgstore"}, true},
      {"10: fails, files in place", "ab", {10}, false, {"ab_v4.msgstore"}, false},
      {"slash: hexadecimal only", "a/b", {0}, true, {"612f62_v5.msgstore"}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The manager of the row before was destroyed at the end of its loop pass, so its store is
    // gone when the directory is wiped.
    fs::remove_all(dir_.path());
    fs::create_directories(dir_.path());
    { std::ofstream(Path("ab_v4.msgstore")) << "old history"; }
    ScriptedOpenStore::Paths().clear();
    ScriptedOpenStore::Codes() = row.codes;
    auto mm = std::make_shared<MsgManager>(row.id);
    bool called = false;
    EXPECT_EQ(mm->Init(
                  false, [&] { called = true; }, nullptr),
              row.ok);
    EXPECT_EQ(ScriptedOpenStore::Paths(), row.tried);
    bool moved = false;
    for (const auto& e : fs::directory_iterator(dir_.path())) {
      moved = moved || e.path().filename().string().rfind("ab_v4.backup_", 0) == 0;
    }
    EXPECT_EQ(moved, row.v4_moved);
    if (!row.ok) {
      EXPECT_TRUE(fs::exists(Path("ab_v4.msgstore")));
      // Runs what is queued on the main loop, so a success callback posted by mistake would show
      // up before the check.
      platform::MainLoop::instance().runPending();
      EXPECT_FALSE(called);
    }
  }
  SetMsgStoreFactoryForTesting(nullptr);
}

TEST_F(MsgManagerTest, RealFilesAndReopen) {
  {
    auto mm = std::make_shared<MsgManager>("ab");
    ASSERT_TRUE(mm->Init(
        false, [] {}, nullptr));
    EXPECT_TRUE(fs::exists(Path("ab_v4.msgstore")));
  }
  fs::remove_all(dir_.path());
  // A directory in the place of the database makes a real open fail and leads to the hexadecimal
  // name, with no scripted codes involved.
  fs::create_directories(Path("ab_v4.msgstore"));
  {
    auto mm = std::make_shared<MsgManager>("ab");
    ASSERT_TRUE(mm->Init(
        false, [] {}, nullptr));
    EXPECT_TRUE(fs::exists(Path("6162_v5.msgstore")));
  }
  fs::remove_all(dir_.path());
  fs::create_directories(dir_.path());
  { std::ofstream(Path("ab_v4.msgstore")) << std::string(4096, 'x'); }
  {
    auto mm = std::make_shared<MsgManager>("ab");
    ASSERT_TRUE(mm->Init(
        false, [] {}, nullptr));
    // The backup's name ends in the seconds of the context's clock, so the expected name can be
    // computed here.
    const auto secs = IMCoreCtx::GetInstance().clock().wallMs() / 1000;
    EXPECT_TRUE(fs::exists(Path("ab_v4.backup_" + std::to_string(secs))));
  }

  // A reopen restores messages, the cookie and the positions.
  ASSERT_TRUE(Login("alice", "1001"));
  auto mm = Manager("alice");
  SessionPtr bob = mm->GetSessionCache().NewSession(1, "bob");
  auto m = std::make_shared<MsgNode>(SeedMsg(bob, 0, 1234, 9));
  bob->AddMsg(m, false);
  ASSERT_TRUE(mm->StoreMsg(m));
  ASSERT_TRUE(mm->SaveSession(bob));
  pb::SyncMsgsResult cookie_only;
  cookie_only.set_cookie("next");
  mm->ProcSyncMsgsResult(cookie_only, true, true);
  mm->StoreGroupMsgLatestSeq("g", 8);
  mm->StoreC2CMsgSeq("bob", 1200);
  // Writes are jobs on the IO queue; draining it gets them done before the user goes.
  ASSERT_TRUE(DrainIO(*mm));
  IMCoreCtx::GetInstance().UnInitUser("alice");
  // Logging out does not take effect at once. The test's own pointer has to go too, or the old
  // manager would still be alive when the second login opens the same file.
  ASSERT_TRUE(testing::WaitFor([&] { return !Manager("alice"); }));
  mm.reset();
  ASSERT_TRUE(Login("alice", "1001"));
  mm = Manager("alice");
  ASSERT_TRUE(mm->GetSession(1, "bob"));
  EXPECT_EQ(mm->GetSession(1, "bob")->GetCachedMsgs(5, nullptr).size(), 1u);
  EXPECT_EQ(mm->GetCookie(), "next");
  EXPECT_EQ(mm->GetGroupSeqCache().Get("g") & 0xffffffffu, 8u);
  EXPECT_EQ(mm->GetC2CReadedTimeCache().Get("bob"), 1200u);
}

TEST_F(MsgManagerTest, JobsRunInPostingOrder) {
  ASSERT_TRUE(Login("alice", "1001"));
  auto mm = Manager("alice");
  // Needs no lock: the IO queue alone writes it, and the test reads it once the queue is drained.
  std::vector<int> order;
  for (int i = 0; i < 200; ++i)
    mm->PostIOTask(UserJob::Detached([&order, i] { order.push_back(i); }));
  ASSERT_TRUE(DrainIO(*mm));
  ASSERT_EQ(order.size(), 200u);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  // A read queued after a write sees it.
  SessionPtr bob = mm->GetSessionCache().NewSession(1, "bob");
  auto m = std::make_shared<MsgNode>(SeedMsg(bob, 0, 77, 5));
  mm->StoreMsg(m);
  bool seen = false;
  mm->PostIOTask(UserJob::Detached(
      [&] { seen = mm->GetMsgStore()->CheckMessageExist(1, "bob", 0, 5, 77, false); }));
  ASSERT_TRUE(DrainIO(*mm));
  EXPECT_TRUE(seen);
}

// A resend deletes the failed copy and changes the message's key before its delete job runs:
// the job still removes the copy the store has.
TEST_F(MsgManagerTest, DeleteOneMsgRemovesTheCopyStoredWhenAsked) {
  ASSERT_TRUE(Login("alice", "1001"));
  auto mm = Manager("alice");
  SessionPtr g = mm->GetSessionCache().NewSession(2, "g");
  auto m = std::make_shared<MsgNode>(SeedMsg(g, 60, 1000, 77, 3, true));
  ASSERT_EQ(mm->SaveMsg(m), 0);
  ASSERT_TRUE(DrainIO(*mm));
  // Makes sure the row exists, or the check at the end would pass without anything having been
  // deleted.
  ASSERT_TRUE(mm->GetMsgStore()->CheckMessageExist(2, "g", 60, 77, 1000, true));

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> holding{false};
  // Blocks the IO queue, so the delete job has to wait behind this one while the key is changed.
  ASSERT_TRUE(mm->PostIOTask(UserJob::Detached([released, &holding] {
    holding = true;
    released.wait();
  })));
  ASSERT_TRUE(testing::WaitFor([&] { return holding.load(); }));
  ASSERT_EQ(mm->DeleteOneMsg(m), 0);
  {
    std::lock_guard<std::mutex> lock(m->mutex());
    m->record().set_seq(61);
    m->record().set_client_time(1005);
  }
  release.set_value();
  ASSERT_TRUE(DrainIO(*mm));
  // Asks by the old key, seq 60 and time 1000. A job that read the key when it ran would look for
  // 61 and 1005 and leave this row.
  EXPECT_FALSE(mm->GetMsgStore()->CheckMessageExist(2, "g", 60, 77, 1000, true));
}

// The send path and the upload change a message under its lock on the "Task" queue (status,
// a voice's URLs, a picture's URLs) while its store jobs wait on "IO": every job writes the
// message of one moment, whole, and the last one its final state. The writer rebuilds the voice
// element at each step, so a job reading the live message meets freed buffers.
TEST_F(MsgManagerTest, StoreJobsWriteTheMessageOfOneMomentWhileTheSendPathChangesIt) {
  ASSERT_TRUE(Login("alice", "1001"));
  auto mm = Manager("alice");
  SessionPtr g = mm->GetSessionCache().NewSession(2, "g");
  auto m = std::make_shared<MsgNode>(SeedMsg(g, 60, 1000, 77, 1, true));
  {
    std::lock_guard<std::mutex> lock(m->mutex());
    m->record().mutable_elems(0)->set_type(kElemSound);
    m->record().add_elems()->set_type(kElemImage);
  }
  // Step k: custom_int k, k % 8 + 1 voice URLs "s<k>-<i>", picture URLs "o<k>" and "t<k>",
  // status 1 or 3 by parity. Step 0 is the message as seeded.
  auto step = [](pb::Msg& r, int k) {
    pb::Msg::Elem* voice = r.mutable_elems(0);
    voice->clear_sound_elem();
    // The number of URLs changes with the step: k = 10 gives 10 % 8 + 1 = 3 of them, s10-0 to
    // s10-2. A mix of two steps can then show in the count as well as in the text.
    for (int i = 0; i <= k % 8; ++i) {
      voice->mutable_sound_elem()->add_urls("s" + std::to_string(k) + "-" + std::to_string(i));
    }
    auto* img = r.mutable_elems(1)->mutable_image_elem();
    img->set_orig_url("o" + std::to_string(k));
    img->set_thumb_url("t" + std::to_string(k));
    r.set_status(k % 2 == 1 ? 1 : 3);
    r.set_custom_int(k);
  };
  // "" when `r` is the state of one step. A seq update writes the status of its own moment
  // beside the elements of the last whole write, so after one the status is not compared.
  auto torn = [](const pb::Msg& r, bool with_status = true) -> std::string {
    // The step number is stored in the message itself, and the other fields are checked against
    // what that step writes.
    const int k = r.custom_int();
    if (r.elems_size() != 2) return "elements: " + std::to_string(r.elems_size());
    const auto& urls = r.elems(0).sound_elem().urls();
    const auto& img = r.elems(1).image_elem();
    if (k == 0) {
      return urls.empty() && img.orig_url().empty() && (!with_status || r.status() == 1)
                 ? ""
                 : "step 0 changed";
    }
    std::string why;
    if (urls.size() != k % 8 + 1) why += " voice URLs " + std::to_string(urls.size());
    for (int i = 0; i < urls.size(); ++i) {
      if (urls[i] != "s" + std::to_string(k) + "-" + std::to_string(i)) why += " " + urls[i];
    }
    if (img.orig_url() != "o" + std::to_string(k)) why += " " + img.orig_url();
    if (img.thumb_url() != "t" + std::to_string(k)) why += " " + img.thumb_url();
    if (with_status && r.status() != (k % 2 == 1 ? 1 : 3))
      why += " status " + std::to_string(r.status());
    return why.empty() ? "" : "step " + std::to_string(k) + ":" + why;
  };

  std::atomic<bool> io_done{false};
  std::atomic<int> last_step{0};
  std::thread sender([&] {
    // Runs until the last IO job has set io_done; the upper limit ends the loop if that job does
    // not come.
    for (int k = 1; k <= 1000000 && !io_done.load(); ++k) {
      // The lock covers a whole step, so whoever takes it sees the message between two steps and
      // not within one.
      std::lock_guard<std::mutex> lock(m->mutex());
      step(m->record(), k);
      last_step = k;
    }
  });
  std::vector<std::string> faults;  // "IO" queue only until drained
  int read_back = 0;
  constexpr int kRounds = 300;
  for (int i = 0; i < kRounds; ++i) {
    // The three ways to write take turns. Round 0 is a SaveMsg, so the row exists before the first
    // UpdateSeq, and the seq stays 60, which keeps the lookup key the same throughout.
    if (i % 3 == 0) {
      ASSERT_EQ(mm->SaveMsg(m), 0);
    } else if (i % 3 == 1) {
      ASSERT_TRUE(mm->StoreMsg(m));
    } else {
      mm->UpdateSeq(m, 60);
    }
    const bool whole = i % 3 != 2;
    // Queued right behind the write, so it reads back what that write left before the next round's
    // write runs.
    ASSERT_TRUE(mm->PostIOTask(UserJob::Detached([&, whole] {
      MsgPtr stored = mm->GetMsgStore()->FindMessage(g, 60, 77, 1000, true);
      if (!stored) {
        faults.push_back("not stored");
        return;
      }
      ++read_back;
      if (std::string why = torn(stored->record(), whole); !why.empty()) faults.push_back(why);
    })));
  }
  ASSERT_TRUE(mm->PostIOTask(UserJob::Detached([&] { io_done = true; })));
  sender.join();
  ASSERT_TRUE(DrainIO(*mm));
  EXPECT_EQ(read_back, kRounds);
  // The streamed text is evaluated on failure alone, so front() is not called on an empty list.
  EXPECT_TRUE(faults.empty()) << faults.size() << " torn, first: " << faults.front();

  // With the sender stopped, this save has to leave the last step in the store, status included.
  ASSERT_EQ(mm->SaveMsg(m), 0);
  ASSERT_TRUE(DrainIO(*mm));
  MsgPtr last = mm->GetMsgStore()->FindMessage(g, 60, 77, 1000, true);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->record().custom_int(), last_step.load());
  EXPECT_EQ(torn(last->record()), "");
}

TEST_F(MsgManagerTest, DeleteLocalMsgs) {
  ASSERT_TRUE(Login("alice", "1001"));
  auto mm = Manager("alice");
  struct Row {
    const char* what;
    int32_t type;
    std::string sid;
    int bound;  // index of the bound message, -1 none
    int code;
    int left;  // messages of the conversation left in the store
  };
  // The bound message is deleted too: of four messages, index 1 leaves two and index 2 leaves one.
  // The left value of the type 0 row is not used, since a refused delete is expected to keep four.
  const Row rows[] = {
      {"C2C, all", 1, "bob", -1, 0, 0}, {"C2C, up to the second", 1, "bob", 1, 0, 2},
      {"system, all", 3, "", -1, 0, 0}, {"group, up to the third", 2, "g", 2, 0, 1},
      {"group, all", 2, "g", -1, 0, 0}, {"type 0", 0, "x", -1, 6019, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SessionPtr s = SessionNode::Make("alice", row.type, row.sid);
    std::vector<MsgPtr> msgs;
    for (int i = 0; i < 4; ++i) {
      msgs.push_back(std::make_shared<MsgNode>(
          SeedMsg(s, 10 + static_cast<uint64_t>(i), 100 + i, 50 + static_cast<uint64_t>(i))));
      mm->StoreMsg(msgs.back());
    }
    std::atomic<int> code{-1};
    std::atomic<bool> on_io{false};
    std::thread::id main_id = std::this_thread::get_id();
    ASSERT_TRUE(mm->DeleteLocalMsgs(
        row.type, row.sid, row.bound < 0 ? nullptr : msgs[static_cast<size_t>(row.bound)],
        [&] {
          // Set before code, because the wait below ends as soon as code changes and on_io is read
          // right after.
          on_io = std::this_thread::get_id() != main_id;
          code = 0;
        },
        [&](int32_t c, const std::string&) {
          on_io = std::this_thread::get_id() != main_id;
          code = c;
        }));
    ASSERT_TRUE(testing::WaitFor([&] { return code.load() != -1; }));
    EXPECT_EQ(code.load(), row.code);
    EXPECT_TRUE(on_io.load());
    ASSERT_TRUE(DrainIO(*mm));
    int left = 0;
    for (const auto& m : msgs) {
      left += mm->CheckMessageExist(row.type, row.sid, m->record().seq(), m->record().rand(),
                                    static_cast<uint64_t>(m->MsgTime()), false);
    }
    EXPECT_EQ(left, row.code ? 4 : row.left) << "a refused delete keeps every row";
    // Clears the conversation for the next row, which may use the same id and seqs. This call
    // passes no callbacks, so draining the queue is what tells that it is done.
    mm->DeleteLocalMsgs(row.type, row.sid, nullptr, nullptr, nullptr);
    ASSERT_TRUE(DrainIO(*mm));
  }
}

TEST_F(MsgManagerTest, DeleteSessionAndGroupSeqs) {
  ASSERT_TRUE(Login("alice", "1001"));
  auto mm = Manager("alice");
  mm->GetSessionCache().NewSession(2, "g");
  mm->UpdateTimeLine();
  ASSERT_EQ(mm->GetSessionCount(), 1u);
  EXPECT_TRUE(mm->DeleteSession(2, "g", false));
  EXPECT_EQ(mm->GetSessionCount(), 0u);
  // The request reaches the peer on its own time, so it is waited for, while the session count has
  // already dropped when DeleteSession returns.
  ASSERT_TRUE(
      testing::WaitFor([&] { return peer_.Bodies("Recentcontact.Delete_PB").size() == 1; }));

  // The triple is group, latest seq and read seq, stored as 4 in the upper half and 10 in the
  // lower.
  EXPECT_TRUE(mm->UpdateGroupSeqs({{"g", 10, 4}}));
  EXPECT_EQ(mm->GetGroupSeqCache().Get("g"), (uint64_t{4} << 32) | 10);
  EXPECT_TRUE(mm->UpdateGroupSeqs({{"g", 10, 10}})) << "the read seq below the latest rises";
  EXPECT_FALSE(mm->UpdateGroupSeqs({{"g", 10, 10}})) << "equal values change nothing";
  mm->RemoveGrpCache("g");
  EXPECT_FALSE(mm->GetGroupSeqCache().Has("g"));
}

TEST_F(MsgManagerTest, DestructionStopsTaskThenIOWithJobsInFlight) {
  auto mm = std::make_shared<MsgManager>("alice");
  ASSERT_TRUE(mm->Init(
      true, [] {}, nullptr));
  std::atomic<int> ran{0};
  // A raw pointer, because jobs holding a shared_ptr would keep the manager alive and reset()
  // would not destroy it.
  MsgManager* raw = mm.get();
  for (int i = 0; i < 50; ++i) {
    // Each Task job posts an IO job, so IO must still exist while Task is being stopped; in the
    // other order a late Task job would post to a queue that is gone.
    mm->PostTask(UserJob::Detached([raw, &ran] {
      raw->PostIOTask(UserJob::Detached([raw, &ran] {
        raw->GetMsgStore()->WriteOption("k", "v");
        ++ran;
      }));
      // Fifty jobs of at least 200 microseconds take 10 ms or more, so the reset is likely to fall
      // while some are still waiting.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }));
  }
  ASSERT_TRUE(testing::WaitFor([&] { return ran.load() > 0; }));
  mm.reset();  // returns once both workers are gone
  int after = ran.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(ran.load(), after);
}

}  // namespace
}  // namespace imcore
