// The message upload entry against a logged-in user whose transfer engine is recorded (or, for
// the engine's own refusals and a chain of uploads over the transfer peer, the real one): cache
// files, refusals, code mapping, the joined video, progress, uploads resumed on the "Task"
// queue. One process per case.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "imcore/src/link/falmo_engine.h"
#include "imcore/src/link/file_transfer.h"
#include "imcore/src/link/upload_task.h"
#include "imcore/src/messages/msg.h"
#include "imcore/src/messages/session.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/fake_msg_parts.h"
#include "imcore/third_party/falmo/tests/support/FalmoFakes.h"
#include "proto/imcore/imcore_pb.pb.h"
#include "tests/peer/falmo/FalmoServer.h"

namespace imcore {
namespace {

namespace fs = std::filesystem;

// Set by the factory in SetUp to the engine it built last. The user owns that engine, and the
// pointer stays null when the real one is used.
std::atomic<testing::RecordingEngine*> g_ft_engine{nullptr};
// Read by the factory while the user logs in, so it has to be set before the base SetUp runs.
bool g_ft_real_engine = false;
testing::Calls g_ft_calls;

// The message pointers are kept only to be compared, and hold no reference to the messages.
struct ProgressSeen {
  std::mutex mu;
  std::vector<std::tuple<MsgNode*, uint32_t, int32_t, int32_t>> calls;
};
ProgressSeen g_ft_progress;

class FtNotify final : public INotify {
 public:
  void OnUploadProgress(const MsgPtr& msg, uint32_t elem, int32_t task_id,
                        int32_t percent) override {
    std::lock_guard<std::mutex> lock(g_ft_progress.mu);
    g_ft_progress.calls.emplace_back(msg.get(), elem, task_id, percent);
  }
};

// What reached the two functions; `calls` counts both.
struct Outcome {
  int calls = 0;
  int32_t code = 0;
  std::string text;
  FileTransSuccParam result;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class FileTransTest : public ::testing::Test {
 protected:
  // The replacements come before the core starts and the user logs in, since the user is made from
  // them. The file transfer is the real class under test, while the message manager only records.
  void SetUp() override {
    UserParts::Update([](UserParts& p) {
      p.msg_manager = [](const std::string& id) {
        return std::make_shared<testing::RecordingMsgManager>(&g_ft_calls, false);
      };
      p.transfer_engine = []() -> std::unique_ptr<ITransferEngine> {
        if (g_ft_real_engine) return std::make_unique<FalmoTransferEngine>();
        auto e = std::make_unique<testing::RecordingEngine>();
        g_ft_engine = e.get();
        return e;
      };
      p.file_transfer = [](const std::string& id) { return std::make_shared<FileTranserImpl>(id); };
    });
    testing::StartCore();
    UserConfig config;
    config.notify = std::make_shared<FtNotify>();
    ASSERT_TRUE(testing::LoginReady("alice", "1001", config));
    user_ = IMCoreCtx::GetInstance().GetUserImp("alice");
    // The concrete type is needed for SetCacheDir, which sends cache files to a directory that the
    // case can list.
    transfer_ = std::dynamic_pointer_cast<FileTranserImpl>(user_->GetFileTranser());
    ASSERT_NE(transfer_, nullptr);
    // The process id keeps cases that run at the same time in different directories.
    dir_ = ::testing::TempDir() + "/file_trans_" + std::to_string(::getpid()) + "/";
    fs::create_directories(dir_ + "cache");
    transfer_->SetCacheDir(dir_ + "cache/");
  }
  // The test's own references go first, so that Shutdown can take the user apart, and the
  // directory goes last, when no upload needs its files any more.
  void TearDown() override {
    user_.reset();
    transfer_.reset();
    IMCoreCtx::GetInstance().Shutdown();
    fs::remove_all(dir_);
  }

  std::string Write(const std::string& name, const std::string& bytes) {
    // The stream is a temporary that closes at the end of this statement, so the bytes are written
    // before the path is returned.
    std::ofstream(dir_ + name, std::ios::binary) << bytes;
    return dir_ + name;
  }
  std::vector<std::string> CacheFiles() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_ + "cache")) out.push_back(e.path().string());
    return out;
  }
  // A message of a one-to-one conversation holding one element of `elem_type`.
  MsgPtr OneElem(int32_t elem_type, const std::function<void(pb::Msg::Elem*)>& fill) {
    auto msg = std::make_shared<MsgNode>(pb::Msg(), SessionNode::Make("alice", 1, "bob"));
    pb::Msg::Elem* e = msg->record().add_elems();
    e->set_type(elem_type);
    fill(e);
    return msg;
  }
  // Uploads element 0 of the message. Both callbacks write through out, so it has to live until
  // the answer has come.
  bool Upload(int32_t kind, const MsgPtr& msg, Outcome* out) {
    return transfer_->Upload(
        kind, msg, 0,
        [out](const FileTransSuccParam& r) {
          ++out->calls;
          out->result = r;
        },
        [out](int32_t code, const std::string& text) {
          ++out->calls;
          out->code = code;
          out->text = text;
        });
  }
  // Works only with the recording engine; with the real one the pointer is null.
  std::vector<std::string> EngineLog() {
    std::lock_guard<std::mutex> lock(g_ft_engine.load()->mu);
    return g_ft_engine.load()->upload_log;
  }

  std::shared_ptr<UserImp> user_;
  std::shared_ptr<FileTranserImpl> transfer_;
  std::string dir_;
};

TEST_F(FileTransTest, RefusalsAnswerOnceBeforeReturningAndSubmitNothing) {
  const std::string video = Write("v.mp4", "video");
  const std::string snap = Write("s.jpg", "snap");
  const std::string empty_video = Write("ev.mp4", "");
  const std::string empty_snap = Write("es.jpg", "");
  struct Case {
    const char* name;
    int32_t kind;
    int32_t elem_type;
    std::string video_path, snapshot_path;
    int32_t code;
    const char* text;
    // A wrong kind or a missing source still makes Upload return true, whereas a video whose files
    // cannot be used returns false. The caller gets its one error callback in both cases.
    bool returned;
  } cases[] = {
      {"kind 2", 2, 4, "", "", 6016, "upload file failed: invalid file type", true},
      {"file without data or path", 3, 7, "", "", 6017,
       "both data and path are empty, please guarantee at least one is valid.", true},
      {"voice without data or path", 4, 5, "", "", 6017,
       "both data and path are empty, please guarantee at least one is valid.", true},
      {"video, snapshot missing", 5, 15, video, dir_ + "none.jpg", 6022,
       "generate video file failed, file path invalid or file access forbidden", false},
      {"video, snapshot empty", 5, 15, video, empty_snap, 6017, "image file is empty", false},
      {"video, video empty", 5, 15, empty_video, snap, 6017, "video file is empty", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The paths are filled in for each kind, but they matter only to the video rows.
    MsgPtr msg = OneElem(c.elem_type, [&](pb::Msg::Elem* e) {
      e->mutable_video_elem()->set_video_path(c.video_path);
      e->mutable_video_elem()->set_snapshot_path(c.snapshot_path);
    });
    Outcome out;
    EXPECT_EQ(Upload(c.kind, msg, &out), c.returned);
    // Read without waiting, which proves that the refusal came before Upload returned.
    EXPECT_EQ(out.calls, 1);
    EXPECT_EQ(out.code, c.code);
    EXPECT_EQ(out.text, c.text);
  }
  EXPECT_TRUE(EngineLog().empty());
}

TEST_F(FileTransTest, VoiceFromDataGoesThroughAPrivateCacheFileRemovedAfterTheAnswer) {
  g_ft_engine.load()->setFalmoSessionInfo("t", "k");
  MsgPtr msg = OneElem(5, [](pb::Msg::Elem* e) { e->set_data("voice bytes"); });
  Outcome out;
  EXPECT_TRUE(Upload(4, msg, &out));
  std::vector<std::string> files = CacheFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(
      std::regex_match(fs::path(files[0]).filename().string(), std::regex("[0-9]+_[0-9]+")));
  // The caller gave only bytes, so the engine is handed a file written for this one upload.
  EXPECT_EQ(ReadAll(files[0]), "voice bytes");
  struct stat st;
  ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
  // The mask drops the file type bits; what is left must be read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The recorded line is the upload kind, a colon and the path.
  EXPECT_EQ(EngineLog(), std::vector<std::string>{"4:" + files[0]});
  EXPECT_EQ(g_ft_engine.load()->busi_ids, std::vector<uint32_t>{2});  // one-to-one
  // The engine's failure: its code moved by 115000, the file gone before the caller hears.
  g_ft_engine.load()->uploads.at(0)->OnError(-997, "cancelled");
  EXPECT_EQ(out.calls, 1);
  // -997 + 115000 = 114003.
  EXPECT_EQ(out.code, 114003);
  EXPECT_EQ(out.text, "cancelled");
  EXPECT_TRUE(CacheFiles().empty());

  // A file holding both data and a path: the path goes, no cache file is written.
  const std::string doc = Write("notes.pdf", "pdf");
  MsgPtr file = OneElem(7, [&](pb::Msg::Elem* e) {
    e->set_data("bytes");
    e->mutable_file_elem()->set_path(doc);
  });
  Outcome second;
  EXPECT_TRUE(Upload(3, file, &second));
  EXPECT_TRUE(CacheFiles().empty());
  // Index 0 was the voice upload, so this answers the file.
  g_ft_engine.load()->uploads.at(1)->OnSuccess({{"u", 0, "https://f", 3, 0, 0, 0, 2}});
  EXPECT_EQ(second.calls, 1);
  ASSERT_EQ(second.result.items.size(), 1u);
  EXPECT_EQ(second.result.items[0].url, "https://f");
  EXPECT_TRUE(fs::exists(doc));  // the user's own file stays
}

TEST_F(FileTransTest, VideoJoinsSnapshotThenVideoAndReportsTheLocalSizes) {
  g_ft_engine.load()->setFalmoSessionInfo("t", "k");
  // The video has 10 bytes and the snapshot 3, so the sizes reported later show which file they
  // came from.
  const std::string video = Write("v.mp4", "0123456789");
  const std::string snap = Write("s.jpg", "abc");
  MsgPtr msg = OneElem(15, [&](pb::Msg::Elem* e) {
    e->mutable_video_elem()->set_video_path(video);
    e->mutable_video_elem()->set_snapshot_path(snap);
  });
  Outcome out;
  EXPECT_TRUE(Upload(5, msg, &out));
  std::vector<std::string> files = CacheFiles();
  ASSERT_EQ(files.size(), 1u);
  // The snapshot's bytes come first in the joined file, followed by the video's.
  EXPECT_EQ(ReadAll(files[0]), "abc0123456789");
  EXPECT_EQ(EngineLog(), std::vector<std::string>{"5:" + files[0]});
  EXPECT_EQ(msg->record().elems(0).video_elem().task_id(), 42);
  // Progress carries the element index and the task id, read on the engine's thread.
  openfalmo::ITransCallback* cb = g_ft_engine.load()->uploads.at(0);
  // Joined at once, so the progress call has been recorded before the check.
  std::thread([cb] { cb->OnProgress(30); }).join();
  {
    std::lock_guard<std::mutex> lock(g_ft_progress.mu);
    ASSERT_EQ(g_ft_progress.calls.size(), 1u);
    EXPECT_EQ(g_ft_progress.calls[0], std::make_tuple(msg.get(), 0u, 42, 30));
  }
  cb->OnSuccess(
      {{"vid", 2, "https://v", 999, 0, 0, 0, 1}, {"th", 0, "https://t", 888, 0, 0, 0, 1}});
  EXPECT_EQ(out.calls, 1);
  ASSERT_EQ(out.result.items.size(), 2u);
  EXPECT_EQ(out.result.items[0].type, 2);
  // The answer said 999 and 888, but the caller gets the local sizes. They are matched by type and
  // not by position: the video, type 2, is listed first although its bytes come last in the joined
  // file.
  EXPECT_EQ(out.result.items[0].size, 10);
  EXPECT_EQ(out.result.items[1].type, 0);
  EXPECT_EQ(out.result.items[1].size, 3);
  EXPECT_TRUE(CacheFiles().empty());
}

// The real engine's own refusals come back before `Upload` returns, moved by 115000; the
// element keeps the engine's negative code as its task id.
class FileTransRealEngineTest : public FileTransTest {
 protected:
  void SetUp() override {
    g_ft_real_engine = true;
    FileTransTest::SetUp();
  }
};

TEST_F(FileTransRealEngineTest, EngineRefusalsBeforeAndAfterTheSession) {
  // The same message is used for both attempts, so the second refusal overwrites the task id left
  // by the first.
  MsgPtr pic = OneElem(4, [](pb::Msg::Elem* e) { e->set_data(""); });
  Outcome before;
  Upload(1, pic, &before);
  EXPECT_EQ(before.calls, 1);
  EXPECT_EQ(before.code, 114012);  // -988: no session yet, whatever the arguments
  EXPECT_EQ(pic->record().elems(0).image_elem().task_id(), -988);

  user_->GetFalmoMgr()->setFalmoSessionInfo("ticket", "key");
  Outcome after;
  Upload(1, pic, &after);
  EXPECT_EQ(after.calls, 1);
  // -989 + 115000 = 114011.
  EXPECT_EQ(after.code, 114011);
  EXPECT_EQ(after.text, "submit falmoup parameter error");
  EXPECT_EQ(pic->record().elems(0).image_elem().task_id(), -989);
}

// The core shuts down with an upload in flight (its server refuses every connection): the
// engine's thread is gone when Shutdown returns, and the upload was answered once, as work
// dropped at logout.
TEST_F(FileTransRealEngineTest, ShutdownJoinsTheEngineThreadAndAnswersItsUploads) {
  {
    // The inner scope drops this reference early; held across Shutdown, it would keep the engine
    // alive.
    auto engine = user_->GetFalmoMgr();
    ASSERT_NE(engine, nullptr);
    engine->setFalmoSessionInfo("ticket", "key");
    engine->setServerAddr({{inet_addr("127.0.0.1"), htons(1)}}, "");  // nobody listens there
  }
  MsgPtr pic = OneElem(4, [&](pb::Msg::Elem* e) { e->set_data(Write("p.jpg", "picture")); });
  Outcome out;
  ASSERT_TRUE(Upload(1, pic, &out));
  // The upload is under way only once the engine's thread exists, so Shutdown must not begin
  // earlier.
  ASSERT_TRUE(testing::WaitFor([] { return openfalmo::testing::engineThreadCount() == 1; }));
  EXPECT_EQ(out.calls, 0);

  IMCoreCtx::GetInstance().Shutdown();
  EXPECT_EQ(openfalmo::testing::engineThreadCount(), 0) << "the engine thread outlived Shutdown";
  EXPECT_EQ(out.calls, 1);
  // This code is the core's own and is not moved by 115000 like the engine's codes.
  EXPECT_EQ(out.code, 6014);
  EXPECT_EQ(out.text, "current user not login");
  // The test still holds the user, which has already let go of its engine.
  EXPECT_EQ(user_->GetFalmoMgr(), nullptr);
}

// Uploads the message's elements one after another: each transfer answer resumes the chain on
// the "Task" queue, which then submits the next element to the engine. Answers `codes` (one per
// element, in order) and then `finished`, or `refused` when the chain never ended.
struct ChainSeen {
  std::mutex mu;
  std::vector<int32_t> codes;  // guarded by mu
  // Atomic, because the test polls both flags from its own thread without taking mu.
  std::atomic<bool> finished{false};
  std::atomic<bool> refused{false};
};

class FtUploadChain final : public IMCoreTask {
 public:
  FtUploadChain(const std::string& identifier, const MsgPtr& msg, int count,
                std::shared_ptr<ChainSeen> seen)
      : IMCoreTask(identifier), seen_(std::move(seen)) {
    // All uploads are made up front, with this task as their parent, so that an answered upload
    // resumes run().
    for (int i = 0; i < count; ++i) {
      tasks_.push_back(std::make_unique<UploadTask>(identifier, msg, i, 1));
      tasks_.back()->set_parent(this);
    }
  }
  int run() override {
    while (next_ < tasks_.size()) {
      // A false step means the answer is still to come. The next run() starts again with the same
      // index, because next_ moves on only after the result has been applied.
      if (!tasks_[next_]->step()) return kRunSuspended;
      tasks_[next_]->ApplyResult();
      {
        // Held for this one push only, so the lock is free again before the next upload is
        // submitted.
        std::lock_guard<std::mutex> lock(seen_->mu);
        seen_->codes.push_back(tasks_[next_]->error_code());
      }
      ++next_;
    }
    // Set before Finish, the last thing this task does, so the test may see the flag while the
    // task is still ending.
    seen_->finished = true;
    return Finish();
  }

 private:
  // Ends the test's wait when the chain is turned away, instead of letting it run into its time
  // limit.
  void OnRefused() override { seen_->refused = true; }
  std::shared_ptr<ChainSeen> seen_;
  std::vector<std::unique_ptr<UploadTask>> tasks_;
  size_t next_ = 0;
};

TEST_F(FileTransRealEngineTest, UploadsResumedOnTheTaskQueueSubmitTheNextOneWithoutDeadlock) {
  peer::falmo::FalmoServer server("chain-key", "chain-ticket", "0123456789abcdef");
  ASSERT_TRUE(server.ok());
  std::shared_ptr<ITransferEngine> engine = user_->GetFalmoMgr();
  // Ticket and key are the ones the server was built with.
  engine->setFalmoSessionInfo("chain-ticket", "chain-key");
  const std::vector<ITransferEngine::IpPort> addrs = {
      {inet_addr("127.0.0.1"), htons(server.port())}};
  engine->setServerAddr(addrs, "");
  engine->setCommFileServer(addrs, "file-key", 1, 0);
  ASSERT_TRUE(engine->isSessionReady());

  constexpr int kPictures = 3;
  auto msg = std::make_shared<MsgNode>(pb::Msg(), SessionNode::Make("alice", 1, "bob"));
  for (int i = 0; i < kPictures; ++i) {
    pb::Msg::Elem* e = msg->record().add_elems();
    e->set_type(4);
    // A picture's data holds the path of its file here. The files differ in size and content: 9000
    // bytes of 'a', 9001 of 'b' and 9002 of 'c'.
    e->set_data(Write("p" + std::to_string(i) + ".jpg", std::string(9000 + i, 'a' + i)));
  }
  // Shared with the task, which the test does not hold on to, so the results stay readable
  // whichever ends first.
  auto seen = std::make_shared<ChainSeen>();
  (new FtUploadChain("alice", msg, kPictures, seen))->work();
  ASSERT_TRUE(testing::WaitFor([&] { return seen->finished || seen->refused; }))
      << "the chain stalled after " << server.seen().size() << " transfer requests";
  EXPECT_FALSE(seen->refused);
  {
    std::lock_guard<std::mutex> lock(seen->mu);
    // One 0 for each picture, so every upload was answered with success.
    EXPECT_EQ(seen->codes, std::vector<int32_t>(kPictures, 0));
  }
  // The record is read under the message's own mutex, as the uploads write to it from other
  // threads.
  std::lock_guard<std::mutex> lock(msg->mutex());
  for (int i = 0; i < kPictures; ++i) {
    const auto& img = msg->record().elems(i).image_elem();
    // A result of 0 from rfind limited to position 0 means that the address begins with this text.
    EXPECT_EQ(img.orig_url().rfind("http://127.0.0.1/falmo/", 0), 0u)
        << i << ": " << img.orig_url();
    // A refused upload would have left the engine's negative code here.
    EXPECT_GT(img.task_id(), 0) << i;
  }
  EXPECT_TRUE(server.errors().empty());
}

}  // namespace
}  // namespace imcore
