// Video frames through the audio/video room manager, delivered from worker threads as the SDK
// does: routing to the client's delegates, the local hooks, the logged-in identifier on local
// frames, first-frame counting and the hand-over to the frame dispatcher's views. One process
// per case.
#include <atomic>
#include <thread>

#include "kivra/KivraFrameDispatcher.h"
#include "kivra/KivraRoomAVManager.h"
#include "kivra/KivraRoomOption.h"
#include "kivra/tests/support/KivraRoomFixture.h"

namespace kivra {
namespace {

using morvane::av::SorelVideoFrame;

// Which delegate saw which frame identifier, and on the main loop or not.
struct FramesSeen {
  // Delegates write from worker threads while the test thread calls take(), so both sides lock
  // this mutex before touching `seen`.
  std::mutex mu;
  std::vector<std::string> seen;
  void note(const std::string& who, const SorelVideoFrame* f) {
    std::lock_guard<std::mutex> lock(mu);
    // A missing identifier is stored as "(nil)", which keeps it apart from an empty one: an empty
    // identifier from the local screen delegate reads "localScreen:".
    seen.push_back(who + ":" + f->identifier.value_or("(nil)"));
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mu);
    // The exchange hands over what was collected and leaves an empty list under the same lock, so
    // the next expectation covers just the calls made after this one.
    return std::exchange(seen, {});
  }
};

class FramesLocal final : public morvane::av::SorelLocalVideoDelegate {
 public:
  explicit FramesLocal(FramesSeen& s) : s_(s) {}
  void OnLocalVideoPreview(SorelVideoFrame* f) override { s_.note("local", f); }
  void OnLocalVideoPreProcess(SorelVideoFrame* f) override { s_.note("pre", f); }
  // The raw hook gets no frame and so has no identifier to pass to note(); it takes the lock
  // itself and records a bare "raw".
  void OnLocalVideoRawSampleBuf(void*, void**) override {
    std::lock_guard<std::mutex> lock(s_.mu);
    s_.seen.push_back("raw");
  }
  FramesSeen& s_;
};
class FramesRemote final : public morvane::av::SorelRemoteVideoDelegate {
 public:
  explicit FramesRemote(FramesSeen& s) : s_(s) {}
  void OnVideoPreview(SorelVideoFrame* f) override { s_.note("remote", f); }
  FramesSeen& s_;
};
class FramesScreen final : public KivraScreenVideoDelegate {
 public:
  explicit FramesScreen(FramesSeen& s) : s_(s) {}
  void onScreenVideoPreview(SorelVideoFrame* f) override { s_.note("screen", f); }
  FramesSeen& s_;
};
class FramesMedia final : public KivraMediaVideoDelegate {
 public:
  explicit FramesMedia(FramesSeen& s) : s_(s) {}
  void onMediaVideoPreview(SorelVideoFrame* f) override { s_.note("media", f); }
  FramesSeen& s_;
};
class FramesLocalScreen final : public morvane::av::SorelLocalScreenVideoDelegate {
 public:
  explicit FramesLocalScreen(FramesSeen& s) : s_(s) {}
  void OnLocalScreenVideoPreview(SorelVideoFrame* f) override { s_.note("localScreen", f); }
  FramesSeen& s_;
};
class FramesFirst final : public KivraFirstFrameListener {
 public:
  // A first frame is kept as "id/type/WxH", so a 4 by 4 frame of type 1 from bob reads
  // "bob/1/4x4".
  void onFirstFrameRecved(int32_t w, int32_t h, const std::string& id, int64_t type) override {
    std::lock_guard<std::mutex> lock(mu);
    firsts.push_back(id + "/" + std::to_string(type) + "/" + std::to_string(w) + "x" +
                     std::to_string(h));
  }
  std::mutex mu;
  std::vector<std::string> firsts;
};

// A render view that keeps what it was handed, and where.
class FramesView final : public KivraRenderView {
 public:
  void renderData(const KivraRenderFrame& f) override {
    // The flag sticks: a single call off the main loop turns it false for the rest of the view's
    // life, so one check at the end covers every call before it.
    onMain = onMain && platform::MainLoop::instance().isMainThread();
    frames.push_back(f);
  }
  void setFrame(const KivraRect& r) override { rect = r; }
  KivraRect frame() const override { return rect; }
  KivraRect rect;
  bool onMain = true;
  std::vector<KivraRenderFrame> frames;
};

class KivraFramesTest : public testing::KivraRoomFixture {
 protected:
  void SetUp() override {
    KivraRoomFixture::SetUp();
    // The dispatcher gets its views from this factory, so a test can cast what addRenderAt returns
    // back to FramesView and look at the frames inside.
    KivraFrameDispatcher::setRenderViewFactory([](const KivraRect& r) {
      auto v = std::make_shared<FramesView>();
      v->rect = r;
      return v;
    });
  }
  void TearDown() override {
    // The factory is process-wide state and is taken out before the base fixture is torn down, the
    // reverse of the order in SetUp.
    KivraFrameDispatcher::setRenderViewFactory(nullptr);
    KivraRoomFixture::TearDown();
  }
  static KivraRoomAVManager& av() { return KivraRoomAVManager::getInstance(); }
  // Waits for the room to be entered, since the tests deliver frames straight afterwards. A failed
  // ASSERT leaves this helper and not the calling test, which goes on to its next line.
  void enter(const std::shared_ptr<KivraRoomOption>& o) {
    testing::Answer a;
    av().enterAvRoom(1234, o, a.succBlock(), a.failBlock());
    ASSERT_TRUE(a.wait());
    ASSERT_EQ(a.succ, 1);
  }
  void remote(const std::string& id, int64_t type, int n = 1) {
    // One frame object is delivered n times. It lives in this function and the lambda refers to
    // it, so the worker's calls have to be over before remote() returns; the expectations right
    // after remote() depend on that as well.
    auto f = testing::makeI420Frame(id, 4, 4, type, 0, 128, 128, 128);
    testing::onWorkerThread([&] {
      for (int i = 0; i < n; ++i) sorel_->remoteVideo->OnVideoPreview(&f->frame);
    });
  }
  static size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search resumes one character after each hit, so overlapping matches would count too; the
    // log keys searched for here cannot overlap themselves.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  FramesSeen seen_;
};

TEST_F(KivraFramesTest, RoutingAndLocalHooks) {
  // The login supplies the identifier "alice" that the local frames are expected to carry further
  // down.
  login();
  // The test holds the delegates through its own shared pointers. The last step drops one of them
  // and expects silence, so the manager must not keep a delegate alive by itself.
  auto local = std::make_shared<FramesLocal>(seen_);
  auto remoteD = std::make_shared<FramesRemote>(seen_);
  auto screen = std::make_shared<FramesScreen>(seen_);
  auto media = std::make_shared<FramesMedia>(seen_);
  auto localScreen = std::make_shared<FramesLocalScreen>(seen_);
  auto first = std::make_shared<FramesFirst>();
  auto o = KivraRoomOption::defaultGuestLiveOption();
  o->firstFrameListener = first;
  enter(o);
  av().setLocalVideoDelegate(local);
  av().setRemoteVideoDelegate(remoteD);
  av().setScreenVideoDelegate(screen);
  av().setMediaVideoDelegate(media);
  av().setLocalScreenVideoDelegate(localScreen);

  // Types 1, 2 and 3 go to the remote, screen and media delegates in turn. Types 4 and 0 reach
  // none of them, yet they still appear among the first frames checked below.
  for (int64_t type : {1, 2, 3, 4, 0}) remote("bob", type);
  EXPECT_EQ(seen_.take(), (std::vector<std::string>{"remote:bob", "screen:bob", "media:bob"}));

  // The pre-process and raw hooks reach the client and stop there: nothing is counted.
  auto mine = testing::makeI420Frame("someone", 4, 4, 1, 0, 0, 0, 0);
  testing::onWorkerThread([&] {
    sorel_->localVideo->OnLocalVideoPreProcess(&mine->frame);
    sorel_->localVideo->OnLocalVideoRawSampleBuf(nullptr, nullptr);
  });
  EXPECT_EQ(seen_.take(), (std::vector<std::string>{"pre:someone", "raw"}));
  // Local previews carry the logged-in identifier, set after the client saw the frame.
  auto myScreen = testing::makeI420Frame("", 4, 4, 2, 0, 0, 0, 0);
  testing::onWorkerThread([&] {
    sorel_->localVideo->OnLocalVideoPreview(&mine->frame);
    sorel_->localScreenVideo->OnLocalScreenVideoPreview(&myScreen->frame);
  });
  EXPECT_EQ(seen_.take(), (std::vector<std::string>{"local:someone", "localScreen:"}));
  // The delegate recorded "someone" a moment ago and the same frame object now says "alice": the
  // manager writes the identifier into the caller's frame after its delegate returns.
  EXPECT_EQ(mine->frame.identifier, "alice");
  EXPECT_EQ(myScreen->frame.identifier, "alice");
  std::lock_guard<std::mutex> lock(first->mu);
  // There is no entry for "someone", although the pre-process hook saw that frame first: counting
  // starts with the preview, when the identifier is already "alice". The order follows delivery,
  // one entry for each pair of identifier and type.
  EXPECT_EQ(first->firsts,
            (std::vector<std::string>{"bob/1/4x4", "bob/2/4x4", "bob/3/4x4", "bob/4/4x4",
                                      "bob/0/4x4", "alice/1/4x4", "alice/2/4x4"}));

  // Released delegates are not called.
  remoteD.reset();
  remote("bob", 1);
  EXPECT_TRUE(seen_.take().empty());
}

TEST_F(KivraFramesTest, FirstFrameCounting) {
  auto first = std::make_shared<FramesFirst>();
  auto o = KivraRoomOption::defaultGuestLiveOption();
  o->firstFrameListener = first;
  enter(o);
  remote("bob", 1, 50);
  EXPECT_EQ(countOf(logText(), "id:bob$#$1|index:"), 1u) << "frames 2 to 50 log nothing";
  // Together with the 50 frames before, this makes 101 deliveries. A line is logged at index 1, 51
  // and 101, hence three lines in total, while the listener still hears of the first one alone.
  remote("bob", 1, 51);
  const std::string log = logText();
  EXPECT_EQ(countOf(log, "id:bob$#$1|index:"), 3u);
  EXPECT_NE(log.find("id:bob$#$1|index:51"), std::string::npos);
  EXPECT_NE(log.find("id:bob$#$1|index:101"), std::string::npos);
  EXPECT_EQ(first->firsts, (std::vector<std::string>{"bob/1/4x4"}));
  // A stopped video's key counts as first again.
  sorel_->memberEvent(3, {"bob"});
  // Event 3 followed by event 4 for bob resets the count kept for his type 1 video, so the next
  // frame is reported to the listener a second time.
  sorel_->memberEvent(4, {"bob"});
  remote("bob", 1);
  EXPECT_EQ(first->firsts, (std::vector<std::string>{"bob/1/4x4", "bob/1/4x4"}));
  main().runPending();

  // Without a listener the first frame is logged as such.
  o->firstFrameListener.reset();
  // Both references have to go, the option's and the test's own, because either would keep the
  // listener alive.
  first.reset();
  // A new identifier and type make this a first frame again; a further frame from bob would be
  // counted as a later one and would not reach the branch for a missing listener.
  remote("carol", 2);
  EXPECT_NE(logText().find("not set listener"), std::string::npos);
}

TEST_F(KivraFramesTest, FramesReachTheirViewsOnTheMainLoop) {
  enter(KivraRoomOption::defaultGuestLiveOption());
  KivraFrameDispatcher& d = av().frameDispatcher();
  auto view = std::dynamic_pointer_cast<FramesView>(d.addRenderAt({0, 0, 40, 30}, "bob", 1));
  ASSERT_NE(view, nullptr);
  // Three frames arrive for bob's view before the main loop runs: the newest waits, the two before
  // it are dropped and all three are converted. The type 2 frames on the next line have no view
  // and add to neither number.
  remote("bob", 1, 3);
  remote("bob", 2, 3);  // no view for the screen
  EXPECT_TRUE(view->frames.empty()) << "posted to the main loop";
  main().runPending();
  ASSERT_EQ(view->frames.size(), 1u) << "one frame per view waits for the main loop";
  EXPECT_EQ(d.droppedFrames(), 2u);
  EXPECT_TRUE(view->onMain);
  EXPECT_EQ(view->frames[0].width, 4);
  EXPECT_EQ(view->frames[0].isCamera, 1);
  // Four bytes for each pixel, so a 4 by 4 frame gives 64 bytes with no padding at the row ends.
  EXPECT_EQ(view->frames[0].data.size(), 4u * 4 * 4);
  EXPECT_EQ(d.conversionsForTesting(), 3u) << "frames without a view are not converted";

  // A stopped display converts nothing.
  d.stopDisplay();
  // The view is still there, so it is the stopped display that keeps both the frame count at 1 and
  // the conversions at 3.
  remote("bob", 1, 2);
  main().runPending();
  EXPECT_EQ(view->frames.size(), 1u);
  EXPECT_EQ(d.conversionsForTesting(), 3u);
}

// A main loop that does not keep up holds one frame per view, the newest, whatever the number
// of frames delivered meanwhile; the conversion buffers are reused, not made per frame.
TEST_F(KivraFramesTest, SlowMainLoopKeepsOnlyTheNewestFramePerView) {
  enter(KivraRoomOption::defaultGuestLiveOption());
  KivraFrameDispatcher& d = av().frameDispatcher();
  auto view = std::dynamic_pointer_cast<FramesView>(d.addRenderAt({0, 0, 40, 30}, "bob", 1));
  ASSERT_NE(view, nullptr);
  // The second round shows that the waiting place is free again once the main loop has taken the
  // frame, and that the buffers of the first round serve again.
  for (int round = 0; round < 2; ++round) {
    // Black frames, then a white one: the newest.
    std::vector<std::unique_ptr<testing::FakeVideoFrame>> frames;
    for (int i = 0; i < 200; ++i) {
      // Luma 16 is black and 235 is white in video range, and 128 in both chroma planes means no
      // colour. The last of the 200 frames is therefore the bright one.
      frames.push_back(testing::makeI420Frame("bob", 4, 4, 1, 0, i < 199 ? 16 : 235, 128, 128));
    }
    testing::onWorkerThread([&] {
      for (auto& f : frames) sorel_->remoteVideo->OnVideoPreview(&f->frame);
    });
    main().runPending();
    ASSERT_EQ(view->frames.size(), static_cast<size_t>(round + 1));
    ASSERT_FALSE(view->frames.back().data.empty());
    // The limit of 200 leaves room for rounding in the colour conversion while staying far from
    // what a black frame gives.
    EXPECT_GT(view->frames.back().data[0], 200) << "not the newest frame";
  }
  // In each round 199 of the 200 frames are replaced before the main loop runs, which makes 398
  // over both.
  EXPECT_EQ(d.droppedFrames(), 2u * 199);
  EXPECT_LE(d.frameBuffersForTesting(), 3u) << "a buffer per frame";
}

// Frames keep coming from three threads while members change, the room is left and entered again,
// and the main loop runs. Little is compared at the end; the point is to get there without a
// crash, a deadlock or a lost answer.
TEST_F(KivraFramesTest, ConcurrentFrameThreadsAndRoomChanges) {
  login();
  auto first = std::make_shared<FramesFirst>();
  auto o = KivraRoomOption::defaultGuestLiveOption();
  o->firstFrameListener = first;
  enter(o);
  av().frameDispatcher().addRenderAt({0, 0, 40, 30}, "bob", 1);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      // Thread 0 sends bob's type 1 frames, which have a view; threads 1 and 2 send m1 with type 2
      // and m2 with type 3, which have none. Each thread owns its frame, so the manager's state is
      // what they share.
      auto f = testing::makeI420Frame(t == 0 ? "bob" : "m" + std::to_string(t), 6, 4, 1 + t % 3, 0,
                                      90, 100, 110);
      while (!stop.load()) {
        // The manager is called directly and not through the SDK's registered delegate, so the
        // frames go on while the room is being left and entered.
        av().OnVideoPreview(&f->frame);
        av().onFrameCallback(6, 4, "x", 1);
      }
    });
  }
  for (int round = 0; round < 20; ++round) {
    // Even rounds send event 3 and odd rounds event 4, so the counts of all three members are
    // reset again and again under the running threads.
    sorel_->memberEvent(round % 2 ? 4 : 3, {"bob", "m1", "m2"});
    main().runPending();
  }
  testing::Answer out;
  // The exit is not waited for: the next room is requested at once, with frames still arriving.
  // Its answer is checked after the last run of the main loop.
  av().exitAVRoom(out.succBlock(), out.failBlock());
  enter(o);
  // The threads loop until this is set and hold references to locals of the test, so they have to
  // be stopped and joined before it returns. A failed ASSERT inside enter() does not skip these
  // lines.
  stop = true;
  for (auto& t : threads) t.join();
  main().runPending();
  EXPECT_TRUE(out.once());
}

}  // namespace
}  // namespace kivra
