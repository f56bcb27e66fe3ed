// The video device manager: enumeration, the exclusion and occupancy rules, the operating
// flags and the completions handed to the application.

#include <gtest/gtest.h>

#include <thread>

#include "av/client/AVVideoDeviceMgrImpl.h"
#include "av/client/tests/support/FakeDeviceNeighbours.h"
#include "avbase/common/MainThreadTask.h"
#include "avbase/tests/support/TestMainThread.h"

namespace {

using avbase_test::TestMainThread;
using avclient_test::DevEndpoint;
using avclient_test::DevLogCapture;
using avclient_test::DevNeighbours;
using morvane::av::AVDevice;
using morvane::av::AVDeviceMgr;
using morvane::av::AVVideoDeviceMgrImpl;

// Drives the video device manager against fake neighbours and checks the codes it returns and the
// calls it makes. A selection has two steps: SelectInputDevice or SelectOutputDevice checks the
// request and marks the device at once, then OnDeviceOperation reports the outcome, frees the
// operating flag and calls the application. Until that second step, a further request for the same
// kind of device answers 1002. Camera and screen tests play the device by calling
// OnDeviceOperation themselves, while the remote device completes through the main loop.
// Completions land in one global list, which the fixture clears before a test.
constexpr char kVdmCam0[] = "\\video\\camera0";
constexpr char kVdmCam1[] = "\\video\\camera1";
constexpr char kVdmExt[] = "\\video\\external_capture";
constexpr char kVdmScreen[] = "\\video\\local_screen_video";
constexpr char kVdmMedia[] = "\\video\\local_media_file_video";
constexpr char kVdmRemote[] = "\\video\\remote_video";

struct VdmOp {
  AVDeviceMgr* mgr;
  int oper;
  std::string id;
  int ret;
  void* data;
  bool onMain;
};
// The callback is registered as a plain function with a data pointer and cannot capture the test,
// so its record is global and would carry over from one test to the next.
std::vector<VdmOp> gVdmOps;
void VdmOnOp(AVDeviceMgr* mgr, std::int32_t oper, const std::string& id, std::int32_t ret,
             void* data) {
  // The thread is noted inside the callback, since it could not be told afterwards.
  gVdmOps.push_back({mgr, oper, id, ret, data, morvane::av::IsOnMainThread()});
}

// Keeps the codes in order of arrival, so a second Init shows as a second entry: {0} becomes {0,
// 1003}.
class VdmInitCallback : public morvane::av::AVCallback {
 public:
  void OnComplete(std::int32_t code, const std::string& message) override {
    codes.push_back(code);
  }
  std::vector<int> codes;
};

class VdmFixture : public ::testing::Test {
 protected:
  // The camera count must be set before Init, which enumerates the devices. Init answers through
  // its callback before it returns, so tests read init->codes without draining the main loop.
  void SetUp() override {
    TestMainThread::get();
    gVdmOps.clear();
    n.factory->cameraCount = 2;
    mgr = AVVideoDeviceMgrImpl::Create();
    n.context->mgr = mgr;
    mgr->SetDeviceOperationCallback(&VdmOnOp, this);
    mgr->Init(init);
  }
  // The manager goes first, while the callback and the fakes it was given are still alive. The
  // second Release gives up the reference that came with new.
  void TearDown() override {
    mgr->Release();
    init->Release();
  }
  AVDevice* Dev(const char* id) { return mgr->GetDeviceById(id); }
  // Selects and completes at once (the device reports success).
  int SelectDone(const char* id, bool select) {
    int r = mgr->SelectInputDevice(id, select);
    // Operation 1 is a selection and 2 a deselection. A refused call leaves nothing to complete,
    // so its code goes straight back to the caller.
    if (r == 0) mgr->OnDeviceOperation(select ? 1 : 2, id, 0);
    return r;
  }
  // Reads the manager's own list of selected devices, which is separate evidence from the
  // IsSelected mark on a device; tests compare both.
  std::vector<std::string> SelectedInputs() {
    std::vector<std::string> ids;
    for (int i = 0; i < mgr->GetSelectedInputDeviceCount(); ++i)
      ids.push_back(mgr->GetSelectedInputDevice(i)->GetId());
    return ids;
  }

  DevLogCapture log;
  DevNeighbours n;
  VdmInitCallback* init = new VdmInitCallback();
  AVVideoDeviceMgrImpl* mgr = nullptr;
};

// Two cameras and three fixed inputs make five, so index 5 is the first past the end and gives
// null, as -1 does. The second Init reports 1003 and leaves the count at 5.
TEST_F(VdmFixture, EnumerationMakesTheDevicesAndInitTwiceAnswers1003) {
  EXPECT_EQ(init->codes, std::vector<int>({0}));
  EXPECT_TRUE(mgr->IsInited());
  std::vector<std::string> inputs, outputs;
  for (int i = 0; i < mgr->GetInputDeviceCount(); ++i)
    inputs.push_back(mgr->GetInputDevice(i)->GetId());
  for (int i = 0; i < mgr->GetOutputDeviceCount(); ++i)
    outputs.push_back(mgr->GetOutputDevice(i)->GetId());
  EXPECT_EQ(inputs, std::vector<std::string>({kVdmCam0, kVdmCam1, kVdmExt, kVdmScreen, kVdmMedia}));
  EXPECT_EQ(outputs, std::vector<std::string>({kVdmRemote, "\\video\\remote_screen_video",
                                               "\\video\\remote_media_file_video"}));
  EXPECT_EQ(Dev(kVdmRemote)->GetInfo().name, "");  // remote records carry only the id
  EXPECT_EQ(Dev(kVdmScreen)->GetInfo().name, kVdmScreen);
  EXPECT_EQ(mgr->GetInputDevice(-1), nullptr);
  EXPECT_EQ(mgr->GetInputDevice(5), nullptr);

  mgr->Init(init);
  EXPECT_EQ(init->codes, std::vector<int>({0, 1003}));
  EXPECT_EQ(mgr->GetInputDeviceCount(), 5);
}

// Three cameras in the factory still give two devices. A count of 0 gives none and logs an error;
// one case of the three has that count, so the line is expected once over the whole loop.
TEST(VideoDeviceMgr, CameraCountGivesAtMostTwoCameras) {
  TestMainThread::get();
  DevLogCapture log;
  struct Case {
    int count;
    std::vector<std::string> cameras;
  } cases[] = {{0, {}}, {1, {kVdmCam0}}, {3, {kVdmCam0, kVdmCam1}}};
  for (const Case& c : cases) {
    DevNeighbours n;
    n.factory->cameraCount = c.count;
    AVVideoDeviceMgrImpl* mgr = AVVideoDeviceMgrImpl::Create();
    mgr->Init(nullptr);
    std::vector<std::string> got;
    // The argument is the common start of the camera ids, not a full id, and the other inputs do
    // not come back.
    for (AVDevice* d : mgr->GetDeviceList("\\video\\camera")) got.push_back(d->GetId());
    EXPECT_EQ(got, c.cameras) << c.count;
    mgr->Release();
  }
  EXPECT_EQ(log.Count("ERROR. EnumCamera failed. real camera count == 0."), 1);
}

TEST_F(VdmFixture, ConflictTableRefusesWithNothingChanged) {
  // Camera while the external capture is selected, and the other way round.
  ASSERT_EQ(SelectDone(kVdmExt, true), 0);
  // Taken after the external capture's own selection, so an equal count later shows that the
  // refusal came before the factory was asked to enable anything.
  size_t enables = n.factory->enables.size();
  EXPECT_EQ(mgr->SelectInputDevice(kVdmCam0, true), 1002);
  EXPECT_FALSE(Dev(kVdmCam0)->IsSelected());
  EXPECT_TRUE(Dev(kVdmExt)->IsSelected());
  EXPECT_EQ(n.factory->enables.size(), enables);
  ASSERT_EQ(SelectDone(kVdmExt, false), 0);
  ASSERT_EQ(SelectDone(kVdmCam1, true), 0);
  EXPECT_EQ(mgr->SelectInputDevice(kVdmExt, true), 1002);
  EXPECT_EQ(SelectedInputs(), std::vector<std::string>({kVdmCam1}));

  // Screen against media file, both ways; the check holds for deselection too.
  ASSERT_EQ(SelectDone(kVdmScreen, true), 0);
  EXPECT_EQ(mgr->SelectInputDevice(kVdmMedia, true), 1002);
  // The manager will not select both sources, so the mark is set on the device directly. With both
  // marked, deselecting either one answers 1002.
  Dev(kVdmMedia)->SetSelected(true);
  EXPECT_EQ(mgr->SelectInputDevice(kVdmScreen, false), 1002);
  EXPECT_TRUE(Dev(kVdmScreen)->IsSelected());
  EXPECT_EQ(mgr->SelectInputDevice(kVdmMedia, false), 1002);
  EXPECT_GE(log.Count("ERROR. AV_ERR_EXCLUSIVE_OPERATION."), 4);
}

// An unlinked "teacher" sending source type 2 or 3 blocks the screen with 1008. A linked sender,
// or the endpoint "self", does not, and without a room the answer is 1201.
TEST_F(VdmFixture, OccupancyOfScreenAndMediaSources) {
  struct Case {
    const char* sender;  // null: nobody sends
    int srcType;
    bool linked;
    bool room;
    int expect;
  } cases[] = {
      {"teacher", 2, false, true, 1008}, {"teacher", 3, false, true, 1008},
      {"self", 2, false, true, 0},       {"teacher", 2, true, true, 0},
      {nullptr, 2, false, false, 1201},
  };
  for (const Case& c : cases) {
    n.room->senders.clear();
    if (c.sender != nullptr)
      n.room->senders[c.srcType] = std::make_unique<DevEndpoint>(c.sender, c.linked);
    n.context->room = c.room ? n.room : nullptr;
    EXPECT_EQ(mgr->SelectInputDevice(kVdmScreen, true), c.expect) << c.sender;
    if (c.expect == 0) {
      EXPECT_TRUE(Dev(kVdmScreen)->IsSelected());
      EXPECT_EQ(mgr->SelectInputDevice(kVdmScreen, false), 1002);  // still operating until completion
      // Without this completion the deselection below would be refused too, and the next case
      // would start with the screen still selected.
      mgr->OnDeviceOperation(1, kVdmScreen, 0);
      ASSERT_EQ(SelectDone(kVdmScreen, false), 0);
    } else {
      EXPECT_FALSE(Dev(kVdmScreen)->IsSelected());
    }
  }
  // Two cases answer 1008 but this text is expected once: it names the screen video, and the
  // refusal for source type 3 does not log it.
  EXPECT_EQ(log.Count("ERROR. AV_ERR_RESOURCE_IS_OCCUPIED. endpoint id = teacher, HasScreenVideo"),
            1);
  EXPECT_EQ(log.Count("ERROR. AV_ERR_ROOM_NOT_EXIST. room == NULL."), 1);
}

// Three accepted calls give a count of 2, so the deselection between them is not counted.
TEST_F(VdmFixture, ScreenSelectionsCountFeatureKind6) {
  ASSERT_EQ(SelectDone(kVdmScreen, true), 0);
  ASSERT_EQ(SelectDone(kVdmScreen, false), 0);
  ASSERT_EQ(SelectDone(kVdmScreen, true), 0);
  EXPECT_EQ(n.stats->featureCalls[6], 2);
}

TEST_F(VdmFixture, OneCameraAtATimeAndOneOperationAtATime) {
  ASSERT_EQ(SelectDone(kVdmCam0, true), 0);
  // The caller need not deselect camera 0: the manager drops it within this call, before any
  // completion.
  ASSERT_EQ(mgr->SelectInputDevice(kVdmCam1, true), 0);
  EXPECT_EQ(SelectedInputs(), std::vector<std::string>({kVdmCam1}));
  EXPECT_FALSE(Dev(kVdmCam0)->IsSelected());
  EXPECT_TRUE(Dev(kVdmCam1)->IsSelected());
  // Before the completion another camera call is refused; after it, accepted.
  EXPECT_EQ(mgr->SelectInputDevice(kVdmCam1, false), 1002);
  mgr->OnDeviceOperation(1, kVdmCam1, 0);
  EXPECT_EQ(mgr->SelectInputDevice(kVdmCam1, false), 0);
}

TEST_F(VdmFixture, SelectionCheckCodes) {
  int offMain = 0;
  // Joining in the same statement ends the worker's write to offMain before the test reads it.
  std::thread([&] { offMain = mgr->SelectInputDevice(kVdmCam0, true); }).join();
  EXPECT_EQ(offMain, 1007);
  EXPECT_EQ(mgr->SelectInputDevice(kVdmCam0, false), 1003);  // not selected
  EXPECT_EQ(mgr->SelectInputDevice("\\video\\nothing", true), 1301);
  EXPECT_EQ(mgr->SelectOutputDevice(kVdmCam0, true), 1301);  // not an output type
  // The scripted code passes through unchanged, 1006 in and 1006 out, and the device ends
  // unselected.
  n.factory->enableResult["\\video\\local_media_file_video"] = 1006;
  EXPECT_EQ(mgr->SelectInputDevice(kVdmMedia, true), 1006);
  EXPECT_FALSE(Dev(kVdmMedia)->IsSelected());
  n.context->inRoom = false;
  EXPECT_EQ(mgr->SelectInputDevice(kVdmCam0, true), 1201);
  n.context->inRoom = true;
  // Comes last because it empties the device list; from here a selection answers 1.
  mgr->Uninit();
  EXPECT_EQ(mgr->SelectInputDevice(kVdmCam0, true), 1);
  EXPECT_EQ(log.Count("AV_ASSERT ERROR. AV_ERR_NOT_ON_MAIN_THREAD."), 1);
}

TEST_F(VdmFixture, CompletionFromAWorkerReachesTheCallbackOnceOnMain) {
  // The worker has ended before the first check, so an empty list shows the callback was queued,
  // not run on that thread.
  std::thread([&] { mgr->OnDeviceOperation(2, kVdmRemote, 7); }).join();
  EXPECT_TRUE(gVdmOps.empty());
  TestMainThread::get().drain();
  ASSERT_EQ(gVdmOps.size(), 1u);
  EXPECT_EQ(gVdmOps[0].mgr, static_cast<AVDeviceMgr*>(mgr));
  EXPECT_EQ(gVdmOps[0].oper, 2);
  EXPECT_EQ(gVdmOps[0].id, kVdmRemote);
  EXPECT_EQ(gVdmOps[0].ret, 7);
  EXPECT_EQ(gVdmOps[0].data, this);
  EXPECT_TRUE(gVdmOps[0].onMain);

  // On the main thread the callback runs inside the call, with no drain. An id without a device is
  // still handed on.
  mgr->OnDeviceOperation(1, "\\video\\unknown", 0);
  ASSERT_EQ(gVdmOps.size(), 2u);
  EXPECT_EQ(gVdmOps[1].id, "\\video\\unknown");
}

// Nothing here calls OnDeviceOperation: the device is marked selected at once and its completion
// waits on the main loop until the drain.
TEST_F(VdmFixture, RemoteSelectionCompletesThroughTheDeviceOnTheMainLoop) {
  ASSERT_EQ(mgr->SelectOutputDevice(kVdmRemote, true), 0);
  EXPECT_EQ(mgr->GetSelectedOutputDeviceCount(), 1);
  EXPECT_TRUE(gVdmOps.empty());
  TestMainThread::get().drain();
  ASSERT_EQ(gVdmOps.size(), 1u);
  EXPECT_EQ(gVdmOps[0].oper, 1);
  EXPECT_EQ(gVdmOps[0].id, kVdmRemote);
  EXPECT_EQ(gVdmOps[0].ret, 0);
  ASSERT_EQ(mgr->SelectOutputDevice(kVdmRemote, false), 0);  // the flag was released
  TestMainThread::get().drain();
  ASSERT_EQ(gVdmOps.size(), 2u);
  EXPECT_EQ(gVdmOps[1].oper, 2);
  EXPECT_EQ(mgr->GetSelectedOutputDeviceCount(), 0);
}

// Code 1 goes to the room as the new AV state and takes the selection back, yet the application
// still hears it once.
TEST_F(VdmFixture, CameraCompletionWithCode1ChangesTheAVStateAndUnselects) {
  ASSERT_EQ(mgr->SelectInputDevice(kVdmCam0, true), 0);
  mgr->OnDeviceOperation(1, kVdmCam0, 1);
  EXPECT_EQ(n.room->avStates, std::vector<std::int32_t>({1}));
  EXPECT_FALSE(Dev(kVdmCam0)->IsSelected());
  EXPECT_TRUE(SelectedInputs().empty());
  EXPECT_EQ(gVdmOps.size(), 1u);
  EXPECT_EQ(gVdmOps[0].ret, 1);
}

TEST_F(VdmFixture, CameraCompletionWithoutLogicOrRoomStillFreesTheTypeAndAnswers) {
  struct Case {
    bool logic;
    bool inRoom;
  } cases[] = {{false, true}, {true, false}};
  for (const Case& c : cases) {
    gVdmOps.clear();
    // Asks for the opposite of the present state, because deselecting an unselected camera answers
    // 1003 and a pass should not depend on how camera 0 was left.
    ASSERT_EQ(mgr->SelectInputDevice(kVdmCam0, !Dev(kVdmCam0)->IsSelected()), 0);
    n.context->logic = c.logic ? n.logic : nullptr;
    n.context->inRoom = c.inRoom;
    mgr->OnDeviceOperation(1, kVdmCam0, 5);
    ASSERT_EQ(gVdmOps.size(), 1u);
    EXPECT_EQ(gVdmOps[0].ret, 5);
    // The neighbours are put back first, so that the next call is not refused for a missing room,
    // which would answer 1201.
    n.context->logic = n.logic;
    n.context->inRoom = true;
    // The flag is clear: the next camera call is not refused as busy.
    EXPECT_NE(mgr->SelectInputDevice(kVdmCam1, true), 1002);
    mgr->OnDeviceOperation(1, kVdmCam1, 0);
    // Leaves camera 1 unselected and idle for the next pass.
    ASSERT_EQ(mgr->SelectInputDevice(kVdmCam1, false), 0);
    mgr->OnDeviceOperation(2, kVdmCam1, 0);
  }
}

TEST_F(VdmFixture, UninitEmptiesEverythingAndReleasesTheFlags) {
  ASSERT_EQ(mgr->SelectInputDevice(kVdmCam0, true), 0);  // completion never comes
  EXPECT_EQ(mgr->Uninit(), 0);
  EXPECT_EQ(mgr->GetInputDeviceCount(), 0);
  EXPECT_EQ(mgr->GetOutputDeviceCount(), 0);
  EXPECT_EQ(mgr->GetSelectedInputDeviceCount(), 0);
  EXPECT_FALSE(mgr->IsInited());
  EXPECT_EQ(mgr->Uninit(), 1);
  mgr->Init(nullptr);
  // Would answer 1002 if the flag of the selection pending before Uninit had survived.
  EXPECT_EQ(mgr->SelectInputDevice(kVdmCam0, true), 0);

  // The room was left with a completion pending: the context frees the flags.
  mgr->ReleaseOperatingFlags();
  EXPECT_EQ(mgr->SelectInputDevice(kVdmCam1, true), 0);
}

}  // namespace
