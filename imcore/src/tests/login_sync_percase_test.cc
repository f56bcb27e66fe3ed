// The login-time sync against the scripted service's offline queue: the order of the login
// sequence, the pages of a sync pass and their cookies, what a page turns into, the log-upload
// and invitation system messages, the removal request, and passes that meet. One process per
// case.
#include <gtest/gtest.h>

#include "imcore/src/callbacks.h"
#include "imcore/src/messages/msg.h"
#include "imcore/src/tests/support/login_sync_fixture.h"
#include "tests/peer/detail/ProtoWire.h"

namespace imcore {
namespace {

using peer::detail::BytesField;
using peer::detail::VarintField;
using testing::SharedEnv;
using testing::SyncEvents;

// Adds lookups for the order of recorded events and a way to compare stored messages by their
// text. The scripted service and the login helpers come from the fixture.
class LoginSyncTest : public testing::LoginSyncFixture {
 protected:
  // A missing event yields the list's size and so counts as later than any found one. An "earlier
  // than" check therefore fails when its left side is missing but not when its right side is,
  // which is why the cases also count events.
  size_t IndexOf(const std::vector<std::string>& events, const std::string& e) {
    return static_cast<size_t>(std::find(events.begin(), events.end(), e) - events.begin());
  }
  // Converts a reverse position into a forward index: in {a, b, a} the search for a stops at once,
  // three steps from rend, and gives 3 - 1 = 2.
  size_t LastIndexOf(const std::vector<std::string>& events, const std::string& e) {
    auto it = std::find(events.rbegin(), events.rend(), e);
    return it == events.rend() ? events.size() : static_cast<size_t>(events.rend() - it - 1);
  }
  // Sorted, so comparisons do not depend on the order of storage. Messages without elements are
  // skipped, and only the first element is read.
  std::vector<std::string> Texts(const std::vector<MsgPtr>& msgs) {
    std::vector<std::string> out;
    for (const MsgPtr& m : msgs) {
      if (m->record().elems_size() > 0) out.push_back(m->record().elems(0).text_elem().text());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Two messages arrive by different routes, one from the offline queue and one from the recent
// contacts. Both have to be stored and announced before the single refresh.
TEST_F(LoginSyncTest, LoginSequenceRunsInOrder) {
  groups_ = {GroupSeqEntry{"class1", 10, 4}};
  UserConfig config;
  config.recent_contact = true;
  config.recent_contact_notify = true;
  ASSERT_TRUE(Login("alice", "1001", config));
  QueuedMsg offline;
  offline.text = "offline";
  Queue("alice", kBob, offline);
  QueuedMsg recent;
  recent.from = kCarol;
  recent.seq = 5;
  recent.random = 55;
  recent.text = "recent";
  sync_.SetRecent("alice", 1, kCarol, "carol", Wire(recent));

  ASSERT_TRUE(LoginSync("alice"));
  std::vector<std::string> events = SyncEvents().Take();
  // Each of these steps must run exactly once; their order among themselves is not checked.
  for (const char* child :
       {"friend_init", "group_init", "friend_sync", "group_sync", "self_profile", "group_list"}) {
    EXPECT_EQ(SyncEvents().Count(child), 1u) << child;
  }
  EXPECT_LT(IndexOf(events, "groups"), IndexOf(events, "report"));
  EXPECT_EQ(SyncEvents().Count("refresh"), 1u);
  EXPECT_EQ(SyncEvents().Count("report"), 1u);
  EXPECT_LT(LastIndexOf(events, "new_message"), IndexOf(events, "refresh"))
      << "the merges are announced before the refresh";
  // The entry's last number goes into the upper 32 bits and the middle one into the lower: 4 *
  // 4294967296 + 10 = 17179869194.
  EXPECT_EQ(Manager("alice")->GetGroupSeqCache().Get("class1"), (uint64_t{4} << 32) | 10);
  EXPECT_EQ(Texts(Stored("alice", 1, "bob")), std::vector<std::string>{"offline"});
  EXPECT_EQ(Texts(Stored("alice", 1, "carol")), std::vector<std::string>{"recent"});
  EXPECT_EQ(Texts(Fresh("alice")), (std::vector<std::string>{"offline", "recent"}));
}

// Without the recent option no request is made at all. With it the message is stored, and the
// notify option decides only whether it is also announced. The refresh comes once in every row.
TEST_F(LoginSyncTest, RecentContactsFollowTheOptions) {
  struct Row {
    const char* user;
    const char* tinyid;
    bool recent;
    bool notify;
    size_t requests;
    bool stored;
    bool announced;
  } rows[] = {
      {"alice", "1001", false, true, 0, false, false},
      {"bob", "2002", true, false, 1, true, false},
      {"carol", "3003", true, true, 1, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.user);
    UserConfig config;
    config.recent_contact = row.recent;
    config.recent_contact_notify = row.notify;
    ASSERT_TRUE(Login(row.user, row.tinyid, config));
    const uint64_t self = std::stoull(row.tinyid);
    // A user cannot be their own contact, so alice gets bob and the other two get alice.
    const uint64_t other = self == kAlice ? kBob : kAlice;
    QueuedMsg m;
    m.from = other;
    m.to = self;
    m.text = std::string("recent for ") + row.user;
    sync_.SetRecent(row.user, 1, other, "x", Wire(m));
    // The peer keeps the requests of earlier rows too, so only the growth since this point belongs
    // to the current user.
    const size_t before = peer_.Bodies("Recentcontact.Get_PB").size();
    ASSERT_TRUE(LoginSync(row.user));
    EXPECT_EQ(peer_.Bodies("Recentcontact.Get_PB").size() - before, row.requests);
    const std::string peer_id = other == kAlice ? "alice" : "bob";
    EXPECT_EQ(Stored(row.user, 1, peer_id).size(), row.stored ? 1u : 0u);
    EXPECT_EQ(Fresh(row.user).size(), row.announced ? 1u : 0u);
    EXPECT_EQ(Notify(row.user).refreshes.load(), 1);
  }
}

// With one message per page, two messages take two pages, and a third request closes the pass.
// Each request returns the cookie of the answer before it, and the flag moves from 0 for the start
// through 1 for a further page to 2 for the end notice.
TEST_F(LoginSyncTest, PagesFollowTheServiceFlagsAndEndWithTheNotice) {
  UserConfig config;
  config.auto_report = true;
  ASSERT_TRUE(Login("alice", "1001", config));
  sync_.SetPageSize(1);
  QueueTwoFromBob();
  ASSERT_TRUE(LoginSync("alice"));
  auto reqs = sync_.syncRequests("alice");
  ASSERT_EQ(reqs.size(), 3u);
  const struct {
    const char* cookie;
    int32_t flag;
  } want[] = {{"", 0}, {"q1", 1}, {"q2", 2}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(reqs[i].hasCookie && reqs[i].hasSyncFlag && reqs[i].hasFromPush &&
                reqs[i].hasAutoReport)
        << "fields 1, 2, 4 and 5 are always present";
    EXPECT_EQ(reqs[i].cookie, want[i].cookie);
    EXPECT_EQ(reqs[i].syncFlag, want[i].flag);
    EXPECT_EQ(reqs[i].fromPush, 0u);
    EXPECT_EQ(reqs[i].autoReport, 1u);
  }
  // The cookie of the last merged page is kept in the manager, which is where the next pass gets
  // its start.
  EXPECT_EQ(Manager("alice")->GetCookie(), "q2");
  EXPECT_EQ(Texts(Stored("alice", 1, "bob")), (std::vector<std::string>{"m1", "m2"}));

  // The next pass starts where the merge left off.
  ASSERT_TRUE(LoginSync("alice", 2));
  reqs = sync_.syncRequests("alice");
  // The list holds the requests of both passes: three from the first, then one page and one end
  // notice from the second. Index 3 is thus the second pass's opening request.
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[3].cookie, "q2");
  EXPECT_EQ(reqs[3].syncFlag, 0);
}

// A failure in the middle of a pass must not cost the pages already received, nor move the cookie
// past the page that failed.
TEST_F(LoginSyncTest, FailedPageMergesThePagesBeforeIt) {
  ASSERT_TRUE(Login("alice", "1001"));
  sync_.SetPageSize(1);
  QueueTwoFromBob();
  int pages = 0;
  on_page_ = [&](const std::string&) {
    // The count runs on over both passes, so only the second page ever fails and the retry gets
    // through.
    if (++pages == 2) sync_.FailNextPage(1234, "busy");
  };
  ASSERT_TRUE(LoginSync("alice"));
  EXPECT_EQ(sync_.syncRequests("alice").size(), 2u) << "no end notice after a failure";
  // Still the first page's cookie, so the next pass asks for m2 again instead of skipping it.
  EXPECT_EQ(Manager("alice")->GetCookie(), "q1");
  EXPECT_EQ(Texts(Stored("alice", 1, "bob")), std::vector<std::string>{"m1"});

  ASSERT_TRUE(LoginSync("alice", 2));
  auto reqs = sync_.syncRequests("alice");
  ASSERT_GE(reqs.size(), 3u);
  EXPECT_EQ(reqs[2].cookie, "q1");
  EXPECT_EQ(Texts(Stored("alice", 1, "bob")), (std::vector<std::string>{"m1", "m2"}));
}

TEST_F(LoginSyncTest, PageContentsBecomeConversations) {
  ASSERT_TRUE(Login("alice", "1001"));
  // An incomplete pair of three: only its first message follows a gap.
  for (uint32_t seq : {1u, 2u, 3u}) {
    QueuedMsg m;
    m.seq = seq;
    m.random = 10 + seq;
    m.text = "gap" + std::to_string(seq);
    Queue("alice", kBob, m, 0, false);
  }
  // A pair whose peer cannot be converted: its text is rejected, its notice still kept.
  QueuedMsg lost;
  lost.from = kStranger;
  lost.text = "lost";
  Queue("alice", kStranger, lost);
  QueuedMsg notice;
  notice.from = kStranger;
  notice.sub = 0x17;
  notice.seq = 7;
  notice.random = 77;
  notice.body = peer::im::BuildGroupNoticeBody(1, kCarol, 1, "key", "notice");
  Queue("alice", kStranger, notice);
  ASSERT_TRUE(LoginSync("alice"));

  std::vector<MsgPtr> gap = Stored("alice", 1, "bob");
  ASSERT_EQ(gap.size(), 3u);
  for (const MsgPtr& m : gap) {
    const std::string text = m->record().elems(0).text_elem().text();
    // The flag marks the message that follows the gap, not every message of the incomplete pair.
    EXPECT_EQ(m->record().flag(), text == "gap1" ? 1u : 0u) << text;
  }
  // The sender that could not be converted must not leave behind a conversation with an empty
  // name.
  EXPECT_FALSE(Manager("alice")->GetSessionCache().GetSession(1, ""));
  EXPECT_EQ(Stored("alice", 3, "").size(), 1u) << "the notice reaches the system conversation";
}

// msg_subtype_0x22 MsgBody: 1 legacy ids, 2 days, 3 tag, 4 log id, 5 size limit, 6 file path.
std::string LogUploadBody(const std::vector<std::string>& days, const std::string& tag,
                          uint32_t size, const std::string& path = "", bool legacy = false) {
  std::string out;
  // The mere presence of field 1 has the request refused as an old version, so it is written only
  // when a case asks for it.
  if (legacy) out += VarintField(1, 7);
  for (const auto& d : days) out += BytesField(2, d);
  // A size of 0 is still written to the body; the upload then uses the default of 10.
  out += BytesField(3, tag) + BytesField(4, "log-1") + VarintField(5, size);
  if (!path.empty()) out += BytesField(6, path);
  return out;
}

// All requests are queued at once and handled in one pass. A row without files stands for a
// request that must be refused, and the rows around it show that a refusal does not stop the
// others.
TEST_F(LoginSyncTest, LogUploadRequestsStayInsideTheLogFolder) {
  ASSERT_TRUE(Login("alice", "1001"));
  const char* home = std::getenv("HOME");
  ASSERT_TRUE(home && *home);
  // Paths in a request are relative to the home folder, so one that points into the log folder has
  // to be expressed that way. It is handed on as the relative path, while the uploaded file is
  // still named from tag and date.
  const std::string inside = std::filesystem::relative(log_folder_ + "picked.log", home).string();
  struct Row {
    const char* what;
    std::string body;
    std::vector<std::string> files;  // expected uploads, in order
    int32_t size;
    std::string relative;
  } rows[] = {
      {"two dates, default size",
       LogUploadBody({"20231114", "20231115"}, "app", 0),
       {log_folder_ + "app_20231114.log", log_folder_ + "app_20231115.log"},
       10,
       ""},
      {"size kept",
       LogUploadBody({"20231116"}, "app", 3),
       {log_folder_ + "app_20231116.log"},
       3,
       ""},
      {"old version", LogUploadBody({"20231114"}, "app", 0, "", true), {}, 0, ""},
      {"tag with a slash", LogUploadBody({"20231114"}, "../../etc/passwd", 0), {}, 0, ""},
      {"date with dots", LogUploadBody({".."}, "app", 0), {}, 0, ""},
      {"date with a slash", LogUploadBody({"2023/11"}, "app", 0), {}, 0, ""},
      {"path outside", LogUploadBody({"20231114"}, "app", 0, "../../../../etc/passwd"), {}, 0, ""},
      {"path inside",
       LogUploadBody({"20231117"}, "app", 0, inside),
       {log_folder_ + "app_20231117.log"},
       10,
       inside},
  };
  uint32_t seq = 1;
  for (const Row& row : rows) {
    QueuedMsg m;
    m.sub = 0x22;
    m.from = 0;
    m.seq = seq;
    // The increment gives each request its own seq and random, 1 to 8, so that no two share a key.
    m.random = seq++;
    m.body = row.body;
    Queue("alice", 0, m);
  }
  ASSERT_TRUE(LoginSync("alice"));
  std::vector<UploadLogFileOpts> uploads;
  {
    // Copied under the lock, so the checks below work on a list that no longer changes.
    std::lock_guard<std::mutex> lock(SyncEvents().mu);
    uploads = SyncEvents().uploads;
  }
  // One index walks the flat upload list across all rows: 0 and 1 for the two dates, 2 for the
  // kept size and 3 for the path inside.
  size_t at = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    for (const std::string& file : row.files) {
      ASSERT_LT(at, uploads.size());
      EXPECT_EQ(uploads[at].file_path, file);
      EXPECT_EQ(uploads[at].tag, "app");
      EXPECT_EQ(uploads[at].log_id, "log-1");
      EXPECT_EQ(uploads[at].log_size, row.size);
      EXPECT_EQ(uploads[at].relative_path, row.relative);
      ++at;
    }
  }
  // Ends at 4. An upload from any refused row would make the list longer or shift a later entry.
  EXPECT_EQ(at, uploads.size());
  EXPECT_TRUE(log_->Contains("0x22 old version"));
}

TEST_F(LoginSyncTest, AvInvitationReachesTheCallbackWithItsBytes) {
  struct Invites : IAvInviteCallBack {
    std::shared_ptr<std::vector<std::string>> got;
    void OnAvInvite(const std::string& body) override { got->push_back(body); }
  };
  // Shared with the callback, so the result can be read without touching the raw pointer once it
  // has been handed over.
  auto got = std::make_shared<std::vector<std::string>>();
  ASSERT_TRUE(Login("alice", "1001"));
  auto* cb = new Invites;
  cb->got = got;
  IMCoreCtx::GetInstance().GetUserImp("alice")->SetAvInviteCallBack(cb);
  QueuedMsg m;
  m.sub = 0x32;
  // The explicit length matters: built from the literal alone, the string would stop at the zero
  // byte and hold only "inv".
  m.body = std::string("inv\0ite", 7);
  Queue("alice", kBob, m);
  ASSERT_TRUE(LoginSync("alice"));
  EXPECT_EQ(*got, std::vector<std::string>{std::string("inv\0ite", 7)});
}

// Eight messages at two per page cover the kinds that are removed from the service and one kind
// that is not. Their keys are gathered across the pages and sent in a single request when the pass
// is done.
TEST_F(LoginSyncTest, OneRemovalPerPassCarriesEveryKeyAfterTheWrites) {
  ASSERT_TRUE(Login("alice", "1001"));
  sync_.SetPageSize(2);
  struct Kind {
    uint32_t type, sub;
    std::string body;
    bool keyed;
  } kinds[] = {
      {561, 0x14, peer::im::BuildGroupChangeBody(1, kBob, {kCarol}, 3, std::nullopt), true},
      {561, 0x17, peer::im::BuildGroupNoticeBody(1, kBob, 1, "k", "n"), true},
      {561, 0x20, peer::im::BuildFriendChangeBody(1, {kCarol}), true},
      {561, 0x21, peer::im::BuildProfileChangeBody(kBob, {{"Tag_Profile_IM_Nick", "B"}}), true},
      {561, 0x22, LogUploadBody({"20231114"}, "app", 0, "", true), true},
      {561, 0x32, "invite", true},
      {564, 6, "", true},
      {561, 6, "", false},
  };
  // The expected keys in queue order: seven of the eight, since the last kind stays with the
  // service.
  std::vector<testing::LoginSyncFixture::QueuedMsg> sent;
  uint32_t seq = 1;
  for (const Kind& k : kinds) {
    QueuedMsg m;
    m.type = k.type;
    m.sub = k.sub;
    m.body = k.body;
    m.seq = seq;
    m.random = 500 + seq++;
    m.text = "kept";
    Queue("alice", kBob, m);
    if (k.keyed) sent.push_back(m);
  }
  std::atomic<size_t> stored_at_removal{0};
  // Samples the store at the moment the removal reaches the service. If messages were removed
  // before they were written, a crash in between would lose them.
  on_remove_ = [&](const std::string&) { stored_at_removal = Stored("alice", 1, "bob").size(); };
  ASSERT_TRUE(LoginSync("alice"));
  // The removal can arrive after the login sync is reported as done, so it needs a wait of its
  // own.
  ASSERT_TRUE(
      platform::MainLoop::instance().runUntil([&] { return !sync_.removals("alice").empty(); }));
  ASSERT_TRUE(Settle("alice", [] { return true; }));
  EXPECT_EQ(sync_.syncRequests("alice").size(), 5u) << "four pages and the end notice";
  auto removals = sync_.removals("alice");
  ASSERT_EQ(removals.size(), 1u) << "one request per pass";
  ASSERT_EQ(removals[0].size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(removals[0][i].from, sent[i].from);
    EXPECT_EQ(removals[0][i].to, sent[i].to);
    EXPECT_EQ(removals[0][i].seq, sent[i].seq);
    EXPECT_EQ(removals[0][i].random, sent[i].random);
  }
  const size_t stored = Stored("alice", 1, "bob").size();
  // Without this, the comparison below would also hold if nothing had been stored, as 0 equals 0.
  EXPECT_GT(stored, 0u);
  EXPECT_EQ(stored_at_removal.load(), stored) << "the pass's writes are stored first";
  EXPECT_EQ(sync_.queued("alice"), 1u) << "only the kept text stays queued";
}

// A sync requested while a pass is running does not start a second one beside it. The request is
// remembered and run as a push pass once the login pass has ended.
TEST_F(LoginSyncTest, PushDuringTheLoginPassRunsRightAfterIt) {
  ASSERT_TRUE(Login("alice", "1001"));
  QueuedMsg first;
  first.text = "first";
  Queue("alice", kBob, first);
  int pages = 0;
  on_page_ = [&](const std::string& id) {
    ++pages;
    if (pages == 1) {
      UserParts::Get().start_msg_sync_do_result(id);  // a push asks for a sync meanwhile
    } else if (pages == 2) {
      // Queued after the login pass has fetched its only page of messages, so just the pass that
      // follows can deliver it.
      QueuedMsg late;
      late.seq = 2;
      late.random = 202;
      late.text = "late";
      Queue("alice", kBob, late);
    }
  };
  ASSERT_TRUE(LoginSync("alice"));
  ASSERT_TRUE(Settle("alice", [&] { return sync_.syncRequests("alice").size() >= 4; }));
  // The fourth request alone does not mean that the work is over; the task must also have stopped
  // and both texts must be stored.
  ASSERT_TRUE(Settle("alice", [&] {
    return !MsgSyncDoResultTask::RunningForTesting("alice") &&
           Stored("alice", 1, "bob").size() == 2;
  }));
  auto reqs = sync_.syncRequests("alice");
  ASSERT_EQ(reqs.size(), 4u);
  // Two passes of one page and one end notice each. The push mark changes from 0 to 1 at the third
  // request, where the second pass begins.
  const int32_t flags[] = {0, 2, 0, 2};
  const uint32_t pushes[] = {0, 0, 1, 1};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(reqs[i].syncFlag, flags[i]) << i;
    EXPECT_EQ(reqs[i].fromPush, pushes[i]) << i;
  }
  // The second pass starts from the cookie that the first one left, so "first" is not fetched
  // twice.
  EXPECT_EQ(reqs[2].cookie, "q1");
  EXPECT_TRUE(log_->Contains("sync task in process, abort"));
  EXPECT_EQ(Texts(Stored("alice", 1, "bob")), (std::vector<std::string>{"first", "late"}));
  // Two passes ran, but only the login pass reports a refresh.
  EXPECT_EQ(Notify("alice").refreshes.load(), 1);
}

// The reverse meeting: the login request arrives during the first page of a push pass. It must
// keep its own kind and not be absorbed, because the refresh depends on it.
TEST_F(LoginSyncTest, LoginDuringAPushPassRunsAsALoginPassAfterIt) {
  ASSERT_TRUE(Login("alice", "1001"));
  QueuedMsg first;
  Queue("alice", kBob, first);
  int pages = 0;
  on_page_ = [&](const std::string& id) {
    if (++pages == 1) IMCoreCtx::GetInstance().GetUserImp(id)->LoginSyncMsg();
  };
  UserParts::Get().start_msg_sync_do_result("alice");
  // The refresh is part of the condition, since it is the login pass's last visible effect and may
  // follow its final request.
  ASSERT_TRUE(Settle("alice", [&] {
    return sync_.syncRequests("alice").size() >= 4 &&
           !MsgSyncDoResultTask::RunningForTesting("alice") && Notify("alice").refreshes >= 1;
  }));
  auto reqs = sync_.syncRequests("alice");
  ASSERT_EQ(reqs.size(), 4u);
  const uint32_t pushes[] = {1, 1, 0, 0};
  // The push pass keeps its mark to the end, and the login pass after it sends 0.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(reqs[i].fromPush, pushes[i]) << i;
  EXPECT_EQ(Stored("alice", 1, "bob").size(), 1u);
}

TEST_F(LoginSyncTest, TwoUsersSyncSideBySide) {
  ASSERT_TRUE(Login("alice", "1001"));
  ASSERT_TRUE(Login("bob", "2002"));
  QueuedMsg to_alice;
  to_alice.text = "for alice";
  Queue("alice", kBob, to_alice);
  QueuedMsg to_bob;
  to_bob.from = kAlice;
  to_bob.to = kBob;
  to_bob.text = "for bob";
  Queue("bob", kAlice, to_bob);
  // Must be set before alice's sync starts, or her pass could be over before bob's begins.
  hold_.insert("alice");
  IMCoreCtx::GetInstance().GetUserImp("alice")->LoginSyncMsg();
  // Waiting until alice's pass is really running makes the overlap certain; otherwise bob's could
  // simply have gone first.
  ASSERT_TRUE(platform::MainLoop::instance().runUntil(
      [&] { return MsgSyncDoResultTask::RunningForTesting("alice"); }));
  ASSERT_TRUE(LoginSync("bob"));
  EXPECT_EQ(Texts(Stored("bob", 1, "alice")), std::vector<std::string>{"for bob"})
      << "bob's pass is not held back by alice's";
  EXPECT_TRUE(MsgSyncDoResultTask::RunningForTesting("alice"));

  // Failing the held requests lets alice's pass end. Nothing is stored, yet the refresh still
  // arrives, so a failed login sync does not leave the application waiting.
  SharedEnv()->FailHeld(6014, "gone");
  ASSERT_TRUE(Settle("alice", [&] { return Notify("alice").refreshes.load() == 1; }));
  EXPECT_FALSE(MsgSyncDoResultTask::RunningForTesting("alice"));
  EXPECT_TRUE(Stored("alice", 1, "bob").empty());
}

// The manager is replaced by one that does not accept pages. The pass must stop after its first
// answer, with no further page, no end notice and no removal, so the message stays with the
// service.
TEST_F(LoginSyncTest, PageWithoutAReadyManagerEndsThePass) {
  testing::InstallFakeParts(true);
  // The replacement has to be in place before InitUser, which creates the user's manager from
  // these parts.
  UserParts::Update([](UserParts& p) {
    p.msg_manager = [](const std::string& id) {
      return std::make_shared<testing::FakeMsgManager>(id);
    };
  });
  IMCoreCtx& ctx = IMCoreCtx::GetInstance();
  ASSERT_TRUE(ctx.InitUser(testing::kSdkAppId, testing::kAccountType, testing::kAppIdAt3rd, "alice",
                           "1001", "a2", "10.0.0.1", "", UserConfig(), nullptr));
  ASSERT_TRUE(platform::MainLoop::instance().runUntil(
      [&] { return ctx.GetUserImp("alice")->GetMsgManager()->IsStorageEnabled(); }));
  QueuedMsg m;
  Queue("alice", kBob, m);
  UserParts::Get().start_msg_sync_do_result("alice");
  // Both conditions are needed: the task is also not running before it has started, and the
  // request is already counted while the page is still being handled.
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] {
    return sync_.syncRequests("alice").size() == 1 &&
           !MsgSyncDoResultTask::RunningForTesting("alice");
  }));
  EXPECT_TRUE(log_->Contains("build result but message manager is null or not ready"));
  EXPECT_EQ(sync_.syncRequests("alice").size(), 1u) << "no further page, no end notice";
  EXPECT_TRUE(sync_.removals("alice").empty());
}

// The manager answers "ready" once per page and "not ready" after that: a page is taken or
// refused as a whole, so the cookie never moves past messages that were not stored.
std::atomic<int> g_sync_ready_answers{0};

TEST_F(LoginSyncTest, ReadinessLostAfterAPageIsTakenKeepsThePage) {
  ASSERT_TRUE(Login("alice", "1001"));
  sync_.SetPageSize(1);
  QueueTwoFromBob();
  // Refilled for each page, so every page gets exactly one "ready".
  on_page_ = [](const std::string&) { g_sync_ready_answers = 1; };
  // fetch_sub returns the value before the subtraction: the first question sees 1 and gets true,
  // the second sees 0 and gets false. Code that asked twice for one page would drop it halfway.
  MsgSyncTask::SetPageReadinessForTesting(
      [](MsgManager&) { return g_sync_ready_answers.fetch_sub(1) > 0; });
  // Kept in a variable so that the hook is removed before the assertion, which leaves the case on
  // failure and would otherwise leave the hook installed.
  const bool synced = LoginSync("alice");
  MsgSyncTask::SetPageReadinessForTesting(nullptr);
  ASSERT_TRUE(synced);
  EXPECT_EQ(Manager("alice")->GetCookie(), "q2");
  EXPECT_EQ(Texts(Stored("alice", 1, "bob")), (std::vector<std::string>{"m1", "m2"}));
}

// With auto report on, the cached read times stay as they are. With it off they are rebuilt from
// the service's list: the peer it no longer names disappears, and bob moves from 300 to 900.
TEST_F(LoginSyncTest, ReadPositionsRebuildOnlyWithoutAutoReport) {
  struct Row {
    const char* user;
    const char* tinyid;
    bool auto_report;
    uint64_t kept_stale;  // a cached peer the service no longer lists
    uint64_t listed;      // the listed peer's cached time afterwards
  } rows[] = {
      {"alice", "1001", true, 500, 300},
      {"carol", "3003", false, 0, 900},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.user);
    UserConfig config;
    config.auto_report = row.auto_report;
    ASSERT_TRUE(Login(row.user, row.tinyid, config));
    auto mm = Manager(row.user);
    mm->GetC2CReadedTimeCache().Update("stale", 500);
    mm->GetC2CReadedTimeCache().Update("bob", 300);
    QueuedMsg m;
    m.to = std::stoull(row.tinyid);
    // The last argument is the read time that the service lists for bob. In the first row it
    // equals the cached 300, so there it is the stale entry that shows the cache was left alone.
    Queue(row.user, kBob, m, row.auto_report ? 300 : 900);
    ASSERT_TRUE(LoginSync(row.user));
    // Turns presence into the table's number: 500 when the entry survived and 0 when it was
    // dropped.
    EXPECT_EQ(mm->GetC2CReadedTimeCache().HasForTesting("stale") ? 500u : 0u, row.kept_stale);
    EXPECT_EQ(mm->GetC2CReadedTimeCache().Get("bob"), row.listed);
  }
}

TEST_F(LoginSyncTest, SyncedFriendAndProfileChangesReachTheFriendCache) {
  struct Proxy : IFriendshipProxy {
    // The counter is shared because the proxy is built by the factory and owned elsewhere, out of
    // the test's reach.
    std::shared_ptr<std::atomic<int>> changes;
    void ApplySettings(bool, uint64_t, const std::vector<std::string>&,
                       std::shared_ptr<IFriendshipProxyListener>) override {}
    // Reports completion at once, so whatever waits for the proxy to be ready can go on.
    void Init(const std::string&, IFriendshipCallback* cb) override {
      if (cb) cb->Done();
    }
    void OnFriendChangeMsg(const MsgPtr&) override { ++*changes; }
  };
  auto changes = std::make_shared<std::atomic<int>>(0);
  // Installed before Login, so that alice's friend cache is built with this proxy.
  UserParts::Update([changes](UserParts& p) {
    p.friendship_proxy = [changes] {
      auto proxy = std::make_unique<Proxy>();
      proxy->changes = changes;
      return proxy;
    };
  });
  ASSERT_TRUE(Login("alice", "1001"));
  QueuedMsg friends;
  friends.sub = 0x20;
  friends.body = peer::im::BuildFriendChangeBody(1, {kCarol});
  Queue("alice", kBob, friends);
  QueuedMsg profile;
  profile.sub = 0x21;
  profile.seq = 2;
  profile.random = 202;
  profile.body = peer::im::BuildProfileChangeBody(kBob, {{"Tag_Profile_IM_Nick", "Bobby"}});
  Queue("alice", kBob, profile);
  ASSERT_TRUE(LoginSync("alice"));
  // Both kinds arrive through the same callback, one call for the friend change and one for the
  // profile change.
  EXPECT_EQ(changes->load(), 2);
  // Passing the changes on does not use them up; both are also stored in the system conversation.
  EXPECT_EQ(Stored("alice", 3, "").size(), 2u);
}

}  // namespace
}  // namespace imcore
