// The media elements' downloads (own URLs or applied for through the core user), picture
// variants, upload progress and the group system notice's accept and refuse. One process per
// case (the core context).
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "imcore/src/ctx.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/fake_msg_parts.h"
#include "imcore/src/tests/support/fake_parts.h"
#include "imcore/src/tests/support/group_change_fixture.h"
#include "imcore/third_party/falmo/layerFileTransaction/ITransCallback.h"
#include "orlet/CallbackAdapters.h"
#include "orlet/VixClassRegistry.h"
#include "orlet/VixElems.h"
#include "orlet/tests/support/DownloadRecording.h"
#include "platform/MainLoop.h"
#include "platform/Settings.h"
#include "tests/peer/HttpServer.h"
#include "tests/peer/im/MediaRoutes.h"

namespace orlet {
namespace {

// Borrowed pointer to the transfer engine that the core made last; the core owns the engine. It is
// null until the factory in SetUp has run, so tests that use it log in first and then check it.
imcore::testing::RecordingEngine* gElemEngine = nullptr;

using ElemOutcome = testing::DownloadOutcome;

// Runs the elements over the real core context with fake parts. Downloads that need a URL applied
// for end up in the recording engine, where a test answers them by hand. The files themselves come
// from the loopback server, and results arrive on the main loop, which the test thread turns in
// wait().
class ElementsTest : public ::testing::Test, public testing::DownloadRecording {
 public:
  void SetUp() override {
    platform::MainLoop::instance().setMainThread();
    platform::Settings::set("imcore.allow_plain_http_fallback", "true");
    registerReportingCore();
    imcore::testing::InstallFakeParts();
    // The order matters: the fake parts go in first, then this factory replaces their engine, and
    // only then does the core start. The raw pointer is taken before ownership moves to the
    // caller.
    imcore::UserParts::Update([](imcore::UserParts& p) {
      p.transfer_engine = [] {
        auto e = std::make_unique<imcore::testing::RecordingEngine>();
        gElemEngine = e.get();
        return std::unique_ptr<imcore::ITransferEngine>(std::move(e));
      };
    });
    imcore::testing::StartCore();
    peer::MediaRoutes().mount(server_);
    dir_ = std::filesystem::temp_directory_path() / ("lantrel-elems-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // The server and the core stop before the directory is removed, so nothing is still being
    // served or written when its files go.
    server_.stop();
    imcore::IMCoreCtx::GetInstance().Shutdown();
    std::filesystem::remove_all(dir_);
  }

  std::string url(const std::string& p) const { return server_.baseUrl() + p; }
  std::string dest(const std::string& name) const { return (dir_ / name).string(); }
  // Turns the main loop until a result block has set done. The blocks refer to the outcome, so it
  // must outlive the download.
  bool wait(ElemOutcome& o) {
    return platform::MainLoop::instance().runUntil([&] { return o.done; });
  }

  peer::HttpServer server_;
  std::filesystem::path dir_;
};

TEST_F(ElementsTest, RefusedBeforeAnyRequestOnTheCallingThread) {
  std::vector<std::string> got;
  // Records the refusals in call order and checks the thread at the moment of the call, since the
  // refusals come straight from the calls below.
  auto rec = [&](int32_t c, const std::string& t) {
    EXPECT_TRUE(platform::MainLoop::instance().isMainThread());
    got.push_back(std::to_string(c) + ":" + t);
  };
  VixSoundElem sound;
  sound.uuid = "";
  sound.selfIdentifier = "alice";
  sound.getSoundToFile(dest("s"), nullptr, rec);
  VixFileElem file;
  // The identifier alone is enough to refuse: this element has a uuid, while the sound above has
  // an identifier but an empty uuid. The video has neither, and all get the same text.
  file.uuid = "u1";  // no selfIdentifier
  file.getFileData(nullptr, rec);
  VixVideo video;
  video.getVideo(dest("v"), nullptr, rec);
  VixSnapshot snap;
  snap.selfIdentifier = "alice";
  snap.getImage(dest("p"), nullptr, rec);
  VixImage image;
  image.getImage(dest("i"), nullptr, rec);
  // Answered at once, before any loop turn.
  const std::string illegal = "6021:uuid illegal, cannot download";
  EXPECT_EQ(got, (std::vector<std::string>{illegal, illegal, illegal, illegal,
                                           "6021:cannot download"}));
  // A refusal is reported too, before the call returns. The events follow the calls: sound 6, file
  // 16, video and snapshot both 8, picture 4.
  std::vector<int32_t> events, codes;
  for (const auto& r : reports()) {
    events.push_back(r.event);
    codes.push_back(r.code);
  }
  EXPECT_EQ(events, (std::vector<int32_t>{6, 16, 8, 8, 4}));
  EXPECT_EQ(codes, (std::vector<int32_t>(5, 6021)));

  EXPECT_EQ(VixImageElem().level, 1);
  EXPECT_EQ(VixImageElem().getUploadingProgress(), 0u);
  EXPECT_EQ(VixSoundElem().getUploadingProgress(), 0u);
}

TEST_F(ElementsTest, OwnUrlListsWithDownloadFlagTwo) {
  // An empty list is exhausted at once: code 0, empty text, the report carries 6017.
  VixFileElem file;
  file.uuid = "f";
  file.selfIdentifier = "alice";
  // Flag 2 makes the element use its own URL list. Nobody is logged in during this test, so these
  // downloads can't depend on a core user.
  file.downloadFlag = 2;
  ElemOutcome empty;
  file.getToFile(dest("f"), succ(empty), fail(empty));
  ASSERT_TRUE(wait(empty));
  EXPECT_EQ(empty.code, 0);
  EXPECT_EQ(empty.text, "");
  EXPECT_TRUE(empty.onMain);
  EXPECT_EQ(reports().back().code, 6017);
  EXPECT_EQ(reports().back().event, 16);

  // "https://" first, then the same URL over "http://" (the fallback switch is on). The plain
  // peer never answers the TLS handshake: the attempt's time-out is shortened.
  platform::Settings::set("imcore.download_timeout_s", "1");
  VixSoundElem sound;
  sound.uuid = "s";
  sound.selfIdentifier = "alice";
  sound.downloadFlag = 2;
  // The element is given only the https URL; the http copy that finally succeeds is added on the
  // way, because the fallback switch is on.
  sound.soundUrls = {"https://127.0.0.1:" + std::to_string(server_.port()) + "/media/ok"};
  ElemOutcome got;
  sound.getSound(dataSucc(got), fail(got));
  ASSERT_TRUE(wait(got));
  EXPECT_TRUE(got.succ);
  EXPECT_EQ(got.bytes, peer::MediaRoutes::mediaBytes());
  EXPECT_EQ(reports().back().code, 0);  // set again by the attempt that succeeded
  EXPECT_EQ(server_.requests().back().target, "/media/ok");
}

// Applied-for URLs: the event, the file type asked for and the URL list used, per kind.
TEST_F(ElementsTest, AppliedDownloadTable) {
  // Applying for a URL goes through the logged-in core user, and the engine exists only once that
  // user does.
  ASSERT_TRUE(imcore::testing::LoginReady("alice", "1001"));
  ASSERT_NE(gElemEngine, nullptr);
  struct Row {
    const char* name;
    int32_t event;
    int32_t fileType;
    bool toFile;
    std::function<void(const std::string& path, ElemOutcome&, ElementsTest&)> start;
  };
  // Returns the element by value, so it's gone as soon as the statement that starts the download
  // ends. The same holds for the locals in the other rows: a download must keep what it needs and
  // not point back into its element.
  auto soundOf = [] {
    VixSoundElem e;
    e.uuid = "uu";
    e.selfIdentifier = "alice";
    e.businessId = 1;
    return e;
  };
  // The file type sent to the engine is not the event reported: a video asks for type 2 and a
  // snapshot for type 0, yet both report event 8.
  const std::vector<Row> rows = {
      {"sound to file", 6, 3, true,
       [&](const std::string& p, ElemOutcome& o, ElementsTest& t) {
         soundOf().getSoundToFile(p, t.succ(o), t.fail(o));
       }},
      {"sound to data", 6, 3, false,
       [&](const std::string&, ElemOutcome& o, ElementsTest& t) {
         soundOf().getSound(t.dataSucc(o), t.fail(o));
       }},
      {"file to file", 16, 1, true,
       [](const std::string& p, ElemOutcome& o, ElementsTest& t) {
         VixFileElem e;
         e.uuid = "uu";
         e.selfIdentifier = "alice";
         e.businessId = 1;
         e.getToFile(p, t.succ(o), t.fail(o));
       }},
      {"file to data", 16, 1, false,
       [](const std::string&, ElemOutcome& o, ElementsTest& t) {
         VixFileElem e;
         e.uuid = "uu";
         e.selfIdentifier = "alice";
         e.businessId = 1;
         e.getFileData(t.dataSucc(o), t.fail(o));
       }},
      {"video", 8, 2, true,
       [](const std::string& p, ElemOutcome& o, ElementsTest& t) {
         VixVideo e;
         e.uuid = "uu";
         e.selfIdentifier = "alice";
         e.businessId = 1;
         e.getVideo(p, t.succ(o), t.fail(o));
       }},
      {"snapshot", 8, 0, true,
       [](const std::string& p, ElemOutcome& o, ElementsTest& t) {
         VixSnapshot e;
         e.uuid = "uu";
         e.selfIdentifier = "alice";
         e.businessId = 1;
         e.getImage(p, t.succ(o), t.fail(o));
       }},
  };
  size_t n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dest("applied" + std::to_string(n));
    ElemOutcome o;
    row.start(path, o, *this);
    openfalmo::ITransCallback* cb = nullptr;
    // The application may reach the engine on another thread, so its lists are read under its
    // lock. A row adds one entry, so row n waits until the list is longer than n and takes entry
    // n.
    ASSERT_TRUE(imcore::testing::WaitFor([&] {
      std::lock_guard<std::mutex> lock(gElemEngine->mu);
      if (gElemEngine->downloads.size() <= n) return false;
      cb = gElemEngine->downloads[n];
      return true;
    }));
    // Copied under the lock, so the checks below don't read a list that another thread may be
    // changing.
    imcore::ApplyDownloadFileReq req;
    {
      std::lock_guard<std::mutex> lock(gElemEngine->mu);
      req = gElemEngine->download_reqs[n];
    }
    ++n;
    EXPECT_EQ(req.file_type, row.fileType);
    EXPECT_EQ(req.uuid, "uu");
    EXPECT_EQ(req.value1, 1);
    EXPECT_EQ(req.value2, 0);
    // Answered on the engine's thread; the entry of the file type asked for is the one used.
    std::thread([&] {
      // The first entry has a foreign type and leads to a route that answers 500. Code that simply
      // took the first URL would fail here: for a sound, type 3, the entries carry 10 and 3.
      cb->OnSuccess({{"other", static_cast<uint32_t>(row.fileType + 7), url("/media/broken")},
                     {"uu", static_cast<uint32_t>(row.fileType), url("/media/ok")}});
    }).join();
    ASSERT_TRUE(wait(o));
    EXPECT_TRUE(o.succ);
    // The answer was given on another thread, so this shows that the result was handed over to the
    // main loop.
    EXPECT_TRUE(o.onMain);
    if (row.toFile) {
      EXPECT_EQ(readFile(path), peer::MediaRoutes::mediaBytes());
    } else {
      EXPECT_EQ(o.bytes, peer::MediaRoutes::mediaBytes());
    }
    EXPECT_EQ(reports().back().event, row.event);
    EXPECT_EQ(reports().back().code, 0);
  }
}

TEST_F(ElementsTest, FailedApplicationReachesTheMainLoop) {
  ASSERT_TRUE(imcore::testing::LoginReady("alice", "1001"));
  ASSERT_NE(gElemEngine, nullptr);
  // Set before the download starts, so the engine answers the application itself with a failure.
  gElemEngine->download_mode = imcore::testing::RecordingEngine::Download::kRefuseAnswered;
  VixVideo video;
  video.uuid = "vv";
  video.selfIdentifier = "alice";
  ElemOutcome o;
  // Started on another thread: the engine refuses there, the failure still lands on main.
  std::thread([&] { video.getVideo(dest("v"), succ(o), fail(o)); }).join();
  // The thread has been joined, so the refusal has already happened. The outcome is still open
  // because the main loop hasn't turned; a block called directly on the other thread would have
  // set it.
  EXPECT_FALSE(o.done);
  ASSERT_TRUE(wait(o));
  EXPECT_TRUE(o.onMain);
  // The engine's code and text reach the caller unchanged and aren't replaced by a downloader code
  // such as 6010.
  EXPECT_EQ(o.code, -988);
  EXPECT_EQ(o.text, "sdk not initialed");

  // A user that is not logged in: the core's 6014, also on the main loop.
  VixFileElem file;
  file.uuid = "ff";
  // Only "alice" was logged in, so no core user is found for "bob" and no application reaches the
  // engine.
  file.selfIdentifier = "bob";
  ElemOutcome nobody;
  file.getFileData(dataSucc(nobody), fail(nobody));
  ASSERT_TRUE(wait(nobody));
  EXPECT_TRUE(nobody.onMain);
  EXPECT_EQ(nobody.code, 6014);
}

TEST_F(ElementsTest, ImageVariantTriesHttpsThenItsOwnUrlOnce) {
  platform::Settings::set("imcore.download_timeout_s", "1");  // the https attempts time out
  VixImage image;
  image.type = 1;
  // The first attempt uses the https form of this URL, which the plain server can't answer. It
  // ends after a second with 6010, and that code triggers one retry with the URL as given.
  image.url = url("/media/ok");  // "http://127.0.0.1:<port>/media/ok"
  ElemOutcome o;
  image.getImage(dest("img"), succ(o), fail(o));
  ASSERT_TRUE(wait(o));
  EXPECT_TRUE(o.succ);
  EXPECT_EQ(readFile(dest("img")), peer::MediaRoutes::mediaBytes());
  const auto r = reports();
  // The caller hears only the final result, but both attempts are reported: first 6010, then 0.
  ASSERT_EQ(r.size(), 2u);  // the https attempt and the retry, each its own item
  EXPECT_EQ(r[0].event, 4);
  EXPECT_EQ(r[0].code, 6010);
  EXPECT_EQ(r[1].code, 0);

  // A failure other than 6010 is not retried.
  ElemOutcome taken;
  // The file from the first download is still there. The https attempt fails with 6010 again and
  // the retry with 6022.
  image.getImage(dest("img"), succ(taken), fail(taken));
  ASSERT_TRUE(wait(taken));
  EXPECT_EQ(taken.code, 6022);
  // Two more reports on top of the first two, so nothing followed the 6022.
  EXPECT_EQ(reports().size(), 4u);

  // Both attempts answer 404: one retry, its failure goes to the caller.
  VixImage missing;
  missing.url = url("/media/missing");
  ElemOutcome gone;
  missing.getImage(dest("gone"), succ(gone), fail(gone));
  ASSERT_TRUE(wait(gone));
  EXPECT_EQ(gone.code, 6010);
  // The https attempt gets no HTTP answer from the plain server, so this text can come only from
  // the retry.
  EXPECT_EQ(gone.text, "HTTP FAIL 404");
  EXPECT_EQ(server_.requests().back().target, "/media/missing");
}

// Accepting and refusing a group system notice against the group peer, as "owner" of "g1".
class ElemNoticeTest : public imcore::testing::GroupChangeFixture {
 protected:
  // What one accept or refuse gave back. The blocks below hold a reference to it, so it must stay
  // alive until done is set.
  struct Answer {
    bool done = false;
    bool succ = false;
    int32_t code = 0;
    std::string text;
    bool onMain = false;
  };
  VixElemSucc noticeSucc(Answer& a) {
    return [&a] {
      a.onMain = platform::MainLoop::instance().isMainThread();
      a.done = a.succ = true;
    };
  }
  VixElemFail noticeFail(Answer& a) {
    return [&a](int32_t c, const std::string& t) {
      a.onMain = platform::MainLoop::instance().isMainThread();
      a.code = c;
      a.text = t;
      a.done = true;
    };
  }
  // Builds a notice addressed to "owner", the user in whose name the answer is sent. Only the
  // type, the asking user and the auth key vary; the key has to match a request the peer knows.
  VixGroupSystemElem notice(int64_t type, const std::string& user, const std::string& auth) {
    VixGroupSystemElem e;
    e.type = type;
    e.group = "g1";
    e.user = user;
    e.msgKey = 77;
    e.authKey = auth;
    e.selfIdentifier = "owner";
    return e;
  }
};

TEST_F(ElemNoticeTest, AcceptAndRefuse) {
  peer::group::GroupPeer::Request join;
  join.groupId = "g1";
  join.from = 1003;
  join.to = 1000;
  // The peer and the notice number their types differently: request type 0 is answered below
  // through notice type 1, and request type 1 through notice type 12.
  join.type = 0;
  join.auth = "auth-join";
  // The requests have to be with the peer before they are answered, and their order here is the
  // order in which they are read back below.
  groups_.AddRequest(join);
  peer::group::GroupPeer::Request invite;
  invite.groupId = "g1";
  invite.from = 1001;
  invite.to = 1000;
  invite.type = 1;
  invite.auth = "auth-invite";
  groups_.AddRequest(invite);

  Answer accepted;
  notice(1, "u3", "auth-join").accept("welcome", noticeSucc(accepted), noticeFail(accepted));
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return accepted.done; }));
  EXPECT_TRUE(accepted.succ) << accepted.code << " " << accepted.text;
  EXPECT_TRUE(accepted.onMain);

  Answer refused;
  notice(12, "u1", "auth-invite").refuse("", noticeSucc(refused), noticeFail(refused));
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return refused.done; }));
  EXPECT_TRUE(refused.succ) << refused.code << " " << refused.text;

  const auto reqs = groups_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // Status 1 marks a request as handled, whichever way; the result tells them apart, 1 for
  // accepted and 0 for refused.
  EXPECT_EQ(reqs[0].handleStatus, 1u);
  EXPECT_EQ(reqs[0].handleResult, 1u);
  EXPECT_EQ(reqs[0].handledMsg, "welcome");
  EXPECT_EQ(reqs[1].handleStatus, 1u);
  EXPECT_EQ(reqs[1].handleResult, 0u);

  // The service's refusal (the request is handled already) comes back on the main loop.
  Answer again;
  // Same auth key as the accepted notice, so the peer finds a request with status 1 and refuses.
  // Its code 10008 is passed on as it is.
  notice(1, "u3", "auth-join").refuse("", noticeSucc(again), noticeFail(again));
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return again.done; }));
  EXPECT_FALSE(again.succ);
  EXPECT_EQ(again.code, 10008);
  EXPECT_TRUE(again.onMain);
}

TEST_F(ElemNoticeTest, RefusedAtOnceWithoutUserOrOfAnotherType) {
  std::vector<std::string> got;
  auto rec = [&](int32_t c, const std::string& t) { got.push_back(std::to_string(c) + ":" + t); };
  VixGroupSystemElem nobody = notice(1, "u3", "a");
  // The type is one that can be answered, so the missing user alone causes the 6014.
  nobody.selfIdentifier.clear();
  nobody.accept("", [&] { got.push_back("succ"); }, rec);
  nobody.refuse("", nullptr, nullptr);  // no blocks: nothing to call, nothing breaks
  // Here the user is set but type 2 is neither of the two that can be answered, so 6016 is given.
  notice(2, "u3", "a").refuse("", [&] { got.push_back("succ"); }, rec);
  // The loop is never turned in this test, so both answers came during the calls. Two entries for
  // three calls: the one without blocks adds none.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "6014:current user not login",
                     "6016:type should be VIX_GROUP_SYSTEM_ADD_GROUP_REQUEST_TYPE or "
                     "VIX_GROUP_SYSTEM_INVITED_TO_GROUP_TYPE"}));
  // The refusals happen on the client; the peer has not been given any request.
  EXPECT_TRUE(groups_.requests().empty());
}

}  // namespace
}  // namespace orlet
