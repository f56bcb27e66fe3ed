// Camera, microphone and the push stream, the video containers, member updates, the render
// view tool and the render view manager's layout.

#include <gtest/gtest.h>

#include "client/Main/tests/LiveTestRig.h"

namespace lantrel {
namespace {

using fakes::LiveRig;

// The room's openCamera value decides whether a request to open the camera reaches the device at
// all. With 1 the full opening sequence runs, and with 0 the same request leaves no call in the
// port's log.
TEST(LiveMediaTest, CameraFollowsTheRoomsPermission) {
  for (std::int64_t openCamera : {1, 0}) {
    LiveRig rig;
    // The permission is set on the room before openJoined(), so the join already sees it.
    rig.room.openCamera = openCamera;
    rig.openJoined();
    // The log keeps growing from the join onwards, so its length is noted here and
    // callsSince(from) yields just what the step under test caused.
    const size_t from = rig.port().calls.size();
    rig.live->openCameraWithIsOpen(true);
    rig.h.settle();
    if (openCamera != 1) {
      EXPECT_TRUE(rig.callsSince(from).empty());
      continue;
    }
    // The whole list is compared, so an extra, missing or reordered call fails. Beauty and white
    // are first set to 9.0 and then to 3.0 as the view is placed, so 3.0 is what stays in force.
    // The old registration is dropped before the new view is requested and added.
    EXPECT_EQ(
        rig.callsSince(from),
        (std::vector<std::string>{"enableCamera 0 1", "setBeauty 9.0", "setWhite 9.0",
                                  "removeRenderViewFor 10086 1", "setWhite 3.0", "setBeauty 3.0",
                                  "requestViewList 10086:1", "addRenderAt 10086 1"}));
    // The view is fetched while it is still registered. After closing, the port no longer returns
    // it, and this pointer is the only way left here to ask the log for its container.
    auto own = rig.port().getRenderView("10086", kSrcTypeCamera);
    EXPECT_EQ(rig.log->containerOf(own), LiveContainer::kSecondCamera);
    rig.live->openCameraWithIsOpen(false);
    rig.h.settle();
    EXPECT_FALSE(rig.port().getRenderView("10086", kSrcTypeCamera));
    EXPECT_FALSE(rig.log->containerOf(own));
  }
}

TEST(LiveMediaTest, FailedCameraSwitchChangesNothing) {
  LiveRig rig;
  rig.openJoined();
  // The failure is injected after the join and by bare call name, without the arguments that
  // appear in the log entry.
  rig.port().failing.insert("enableCamera");
  const size_t from = rig.port().calls.size();
  rig.live->openCameraWithIsOpen(true);
  rig.h.settle();
  // The attempt itself is logged, but no beauty, white or view call may follow it.
  EXPECT_EQ(rig.callsSince(from), std::vector<std::string>{"enableCamera 0 1"});
}

// The microphone is switched on every request, while the push stream starts only when none is live
// and stops only when there is one to stop.
TEST(LiveMediaTest, MicrophoneKeepsOnePushStream) {
  LiveRig rig;
  rig.openJoined();
  size_t from = rig.port().calls.size();
  rig.live->openMicWithIsOpen(false);  // nothing was ever pushed
  rig.h.settle();
  EXPECT_EQ(rig.callsSince(from), std::vector<std::string>{"enableMic 0"});

  from = rig.port().calls.size();
  rig.live->openMicWithIsOpen(true);
  rig.h.settle();
  EXPECT_EQ(rig.callsSince(from),
            (std::vector<std::string>{"enableMic 1", "startPushStream 10086 1 1 0"}));
  // The channel number comes from the started stream, and the stop call below has to name it.
  EXPECT_EQ(rig.live->channelID(), 70);
  rig.live->openMicWithIsOpen(true);  // live already: no second stream
  rig.h.settle();
  EXPECT_EQ(rig.port().count("startPushStream"), 1u);

  from = rig.port().calls.size();
  rig.live->openMicWithIsOpen(false);
  rig.h.settle();
  EXPECT_EQ(rig.callsSince(from), (std::vector<std::string>{"enableMic 0", "stopPushStreams 70"}));
  // The number outlives its stream, so a channelID() of 70 does not prove that anything is still
  // being pushed.
  EXPECT_EQ(rig.live->channelID(), 70);
  rig.live->openMicWithIsOpen(true);
  rig.h.settle();
  // count() runs over the rig's whole log, not from the last mark: one start for channel 70 plus
  // this one for 71 makes 2.
  EXPECT_EQ(rig.port().count("startPushStream"), 2u);
  EXPECT_EQ(rig.live->channelID(), 71);
}

// A held push has no channel to stop yet when the microphone closes. The close must be remembered
// and applied once the start completes, or the stream would go on with the microphone off.
TEST(LiveMediaTest, PushStartingWhileMicrophoneClosesIsStoppedWhenItArrives) {
  LiveRig rig;
  rig.openJoined();
  // Starts stay pending from here until releasePushes().
  rig.port().holdPush = true;
  rig.live->openMicWithIsOpen(true);
  rig.h.settle();
  rig.live->openMicWithIsOpen(true);
  rig.h.settle();
  EXPECT_EQ(rig.port().count("startPushStream"), 1u);  // one in flight
  rig.live->openMicWithIsOpen(false);
  rig.h.settle();
  rig.port().releasePushes();
  rig.h.settle();
  EXPECT_EQ(rig.port().count("stopPushStreams 70"), 1u);
}

TEST(LiveMediaTest, FailedPushLeavesNoChannel) {
  LiveRig rig;
  rig.openJoined();
  rig.port().failing.insert("startPushStream");
  rig.live->openMicWithIsOpen(true);
  rig.h.settle();
  // -1 means that no channel was obtained, and closing the microphone then sends no stop.
  EXPECT_EQ(rig.live->channelID(), -1);
  rig.live->openMicWithIsOpen(false);
  rig.h.settle();
  EXPECT_EQ(rig.port().count("stopPushStreams"), 0u);
}

// The container follows from who the identifier is, not from which method was called: x9 is shown
// through the teacher method and still lands in the second camera. With an assistant in the room
// that slot is the assistant's and the own view moves to the third. The max flag overrides both
// the own and the teacher's usual place.
TEST(LiveMediaTest, Containers) {
  struct Row {
    const char* assistant;
    const char* who;  // "own" or an identifier
    bool max;
    LiveContainer container;
  } rows[] = {
      {"a1", "own", false, LiveContainer::kThirdCamera},
      {"", "own", false, LiveContainer::kSecondCamera},
      {"a1", "own", true, LiveContainer::kMaxCamera},
      {"", "t1", false, LiveContainer::kFirstCamera},
      {"", "t1", true, LiveContainer::kMaxCamera},
      {"a1", "a1", false, LiveContainer::kSecondCamera},
      {"", "x9", false, LiveContainer::kSecondCamera},
  };
  for (const Row& r : rows) {
    LiveRig rig;
    rig.room.assistantID = r.assistant;
    rig.openJoined();
    const std::string who = r.who;
    if (who == "own") {
      rig.live->openCameraWithIsOpen(true);  // its view is placed only while it is on
      rig.h.settle();
      rig.live->showStudentCameraWithIsMaxCamera(r.max);
    } else {
      rig.live->showTeacherCameraWithTeacherID(who, r.max);
      // Another member's view waits for its camera in the room.
      if (who != "t1") {
        EXPECT_FALSE(rig.port().getRenderView(who, kSrcTypeCamera)) << who;
        rig.live->onEndpointsUpdateInfo(kEventCameraOn, {{who, true, false}});
      }
    }
    const std::string id = who == "own" ? "10086" : who;
    auto view = rig.port().getRenderView(id, kSrcTypeCamera);
    // A fatal check, because the view is dereferenced below.
    ASSERT_TRUE(view) << id;
    EXPECT_EQ(rig.log->containerOf(view), r.container) << id << " max " << r.max;
    EXPECT_EQ(view->frame(), (LiveRect{0, 0, 320, 180}));
  }
  LiveRig rig;
  rig.openJoined();
  // The shared screen's panel covers the board once the screen's first frame is there (also
  // when the frame came first).
  rig.fromTeacher("LiveCommand_ShowShareScreen_t1");
  // The command alone is not enough to uncover the panel; the first frame on the next line is.
  EXPECT_FALSE(rig.log->isShown(LiveElement::kShareScreen)) << "no picture yet";
  rig.live->onFirstFrameRecved(1280, 720, "t1", kSrcTypeScreen);
  EXPECT_TRUE(rig.log->isShown(LiveElement::kShareScreen));
  rig.fromTeacher("LiveCommand_HideShareScreen");
  EXPECT_FALSE(rig.log->isShown(LiveElement::kShareScreen));
  // No new first frame is reported after the hide, so the panel can only appear at once if the
  // earlier frame was remembered.
  rig.live->showScreenRenderViewWithIdentifier("t1");
  EXPECT_TRUE(rig.log->isShown(LiveElement::kShareScreen)) << "its frames came before";
  auto screen = rig.port().getRenderView("t1", kSrcTypeScreen);
  EXPECT_EQ(rig.log->containerOf(screen), LiveContainer::kShareScreen);
  EXPECT_EQ(screen->frame(), (LiveRect{0, 0, 820, 560}));
  rig.live->removeScreenRenderViewWithIdentifier("t1");
  EXPECT_FALSE(rig.log->isShown(LiveElement::kShareScreen));
  EXPECT_FALSE(rig.port().getRenderView("t1", kSrcTypeScreen));
}

TEST(LiveMediaTest, MemberUpdates) {
  LiveRig rig;
  rig.openJoined();
  // An empty member list is refused with false and leaves isFirst() true; the first list with a
  // member in it clears the flag.
  EXPECT_FALSE(rig.live->onEndpointsUpdateInfo(kEventCameraOff, {}));
  EXPECT_TRUE(rig.live->isFirst());
  rig.live->showTeacherCameraWithTeacherID("t1", false);
  auto view = rig.port().getRenderView("t1", kSrcTypeCamera);
  const size_t from = rig.port().calls.size();
  EXPECT_TRUE(rig.live->onEndpointsUpdateInfo(kEventCameraOn, {{"t1", true, false}}));
  EXPECT_FALSE(rig.live->isFirst());
  // The view is already in place, so the camera-on event must not request or add it again.
  EXPECT_TRUE(rig.callsSince(from).empty());
  EXPECT_EQ(rig.log->containerOf(view), LiveContainer::kFirstCamera);
  // Event 4 takes the view off screen but keeps it registered.
  EXPECT_TRUE(rig.live->onEndpointsUpdateInfo(kEventCameraOff, {{"t1", false, false}}));
  EXPECT_FALSE(rig.log->containerOf(view));
  EXPECT_EQ(rig.port().getRenderView("t1", kSrcTypeCamera), view);
  // Showing it again drops the old registration and adds a fresh view.
  rig.live->showTeacherCameraWithTeacherID("t1", false);
  auto fresh = rig.port().getRenderView("t1", kSrcTypeCamera);
  // The old view is still held here, so a new object cannot reuse its address and the comparison
  // is reliable.
  EXPECT_NE(fresh, view);
  EXPECT_EQ(rig.log->containerOf(fresh), LiveContainer::kFirstCamera);
}

TEST(LiveMediaTest, RenderViewTool) {
  LiveRig rig;
  rig.openJoined();
  LiveRenderViewTool& tool = rig.live->liveRenderViewTool();
  // The role is "S" followed by the definition, so "HD" gives "SHD". Both no value and an empty
  // string fall back to "SDefault".
  tool.updateRoleWithStudentDefinition(std::nullopt);
  EXPECT_EQ(tool.role(), "SDefault");
  tool.updateRoleWithStudentDefinition(std::string());
  EXPECT_EQ(tool.role(), "SDefault");
  tool.updateRoleWithStudentDefinition(std::string("HD"));
  EXPECT_EQ(tool.role(), "SHD");

  // An existing view is reused without a second view-list request, in the new container.
  size_t from = rig.port().calls.size();
  tool.initRenderViewWithIdentifier("m0", LiveContainer::kFirstCamera);
  auto first = rig.port().getRenderView("m0", kSrcTypeCamera);
  tool.initRenderViewWithIdentifier("m0", LiveContainer::kSecondCamera);
  EXPECT_EQ(rig.port().getRenderView("m0", kSrcTypeCamera), first);
  EXPECT_EQ(rig.log->containerOf(first), LiveContainer::kSecondCamera);
  EXPECT_EQ(rig.callsSince(from),
            (std::vector<std::string>{"setWhite 3.0", "setBeauty 3.0", "requestViewList m0:1",
                                      "addRenderAt m0 1", "setWhite 3.0", "setBeauty 3.0",
                                      "addRenderAt m0 1"}));
  // Ten views at most: the eleventh adds nothing.
  for (int i = 1; i < 10; ++i) {
    // m0 is registered already, so m1 to m9 bring the total to exactly ten.
    tool.initRenderViewWithIdentifier("m" + std::to_string(i), LiveContainer::kMaxCamera);
  }
  EXPECT_EQ(rig.port().renderViews.size(), 10u);
  const size_t placed = rig.log->placed.size();
  tool.initRenderViewWithIdentifier("m10", LiveContainer::kMaxCamera);
  EXPECT_EQ(rig.port().renderViews.size(), 10u);
  // A refused view must not reach a container either, so the placements are counted as well as the
  // registrations.
  EXPECT_EQ(rig.log->placed.size(), placed);
  // Removing what does not exist changes nothing.
  from = rig.port().calls.size();
  tool.removeRenderViewWithIdentifier("nobody", true);
  EXPECT_EQ(rig.port().renderViews.size(), 10u);
}

TEST(LiveMediaTest, RenderViewManagerRectangles) {
  LiveRig rig;
  rig.openJoined();
  // Each call to shareInstance() gives a separate manager. Both work on the same port, but which
  // identifiers are up is kept per manager, as the u1 checks below show.
  auto a = RenderViewManager::shareInstance(rig.port(), rig.live->window());
  auto b = RenderViewManager::shareInstance(rig.port(), rig.live->window());
  EXPECT_NE(a.get(), b.get());
  struct Row {
    int count;
    // A count of 0 gives the whole 1150 by 700 area. From 1 on the size is fixed: 1 and 4 share x
    // 562.5, 5 and 8 share 375, and 9 is at 187.5, a step of 187.5 each time. Counts 4 and 8 sit
    // one tile height lower than 1 and 5, at 562.5 + 187.5 = 750.
    LiveRect rect;
  } rows[] = {{0, {0, 0, 1150, 700}},        {1, {562.5, 562.5, 250, 187.5}},
              {4, {562.5, 750, 250, 187.5}}, {5, {375, 562.5, 250, 187.5}},
              {8, {375, 750, 250, 187.5}},   {9, {187.5, 562.5, 250, 187.5}}};
  for (const Row& r : rows) {
    a->count = r.count;
    EXPECT_EQ(a->getRenderViewRect(), r.rect) << r.count;
  }
  // The width is a third of 1150. With isMutiRoom set, a fixed 400 by 225 rectangle is used
  // instead.
  EXPECT_EQ(a->getCameraViewRect(), (LiveRect{806.6666666666667, 70, 383.3333333333333, 300}));
  a->isMutiRoom = true;
  EXPECT_EQ(a->getCameraViewRect(), (LiveRect{300, 40, 400, 225}));
  // The size loses 20 in width and 50 in height: 800 by 600 becomes 780 by 550, placed at (10,
  // 20).
  EXPECT_EQ(RenderViewManager::getSingleRenderViewRectWithSize(800, 600),
            (LiveRect{10, 20, 780, 550}));
  // The loop left count at 9 and the flag is still set, so both are reset before views are added
  // and counted.
  a->count = 0;
  a->isMutiRoom = false;
  auto view = a->addCameraRenderViewWithIdentifier("u1");
  ASSERT_TRUE(view);
  EXPECT_EQ(view->frame(), a->getCameraViewRect());
  EXPECT_TRUE(a->isUpVideoWithIdentifier("u1"));
  EXPECT_FALSE(b->isUpVideoWithIdentifier("u1"));
  a->removeCameraRenderViewWithIdentifier("u1");
  EXPECT_EQ(a->count, 0);
  EXPECT_TRUE(rig.port().getRenderView("u1", kSrcTypeCamera));  // the dispatcher keeps the key
  // Releasing empties the port's registrations and hands the views over, including u1, which was
  // already taken out of the manager's count.
  const auto released = a->releaseManager();
  EXPECT_TRUE(rig.port().renderViews.empty());
  ASSERT_EQ(released.size(), 1u);  // the caller holds them now
  EXPECT_EQ(released[0].get(), view.get());
}

}  // namespace
}  // namespace lantrel
