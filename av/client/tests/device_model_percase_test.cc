// The device model: the information record, the selected mark, the unsupported preview
// parameters, the default Enable, the pre-treatment lock and main-thread deletion.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "av/client/AVDeviceImpl.h"
#include "av/client/tests/support/FakeDeviceNeighbours.h"
#include "avbase/common/MainThreadTask.h"
#include "avbase/tests/support/TestMainThread.h"

namespace {

using avbase_test::TestMainThread;
using avclient_test::DevLocalDevice;
using avclient_test::DevSourceFactory;
using morvane::av::AVDevice;
using morvane::av::AVExternalCapture;
using morvane::av::AVLocalScreenVideoDevice;
using morvane::av::VideoFrame;

using DmScreen = DevLocalDevice<AVLocalScreenVideoDevice, true>;

// Atomic because the destructor may run on another thread than the test that reads them. Nothing
// resets the count, so the 0 and 1 expected in the last test hold only if no other DmPlain died
// earlier in the process.
std::atomic<int> gDmDeleted{0};
std::atomic<bool> gDmDeletedOnMain{false};

// A device that keeps the base Enable and tells when it is deleted.
class DmPlain : public morvane::av::AVVideoDeviceImpl<AVExternalCapture, true, false> {
 public:
  explicit DmPlain(const AVDevice::Info& info)
      : AVVideoDeviceImpl(morvane::av::kDeviceTypeExternalCapture, info) {}
  // The thread is noted in the destructor itself, since that is the only place that knows where
  // the deletion really ran.
  ~DmPlain() override {
    gDmDeleted++;
    gDmDeletedOnMain = morvane::av::IsOnMainThread();
  }
};

// Name and description default to empty, so DmInfo("third") is also a record that should blank out
// earlier texts.
AVDevice::Info DmInfo(const char* id, const char* name = "", const char* desc = "") {
  AVDevice::Info info;
  info.id = id;
  info.name = name;
  info.description = desc;
  return info;
}

TEST(DeviceModel, InfoRecordAndSelectedMark) {
  TestMainThread::get();
  DmPlain* d = new DmPlain(DmInfo("dev"));
  EXPECT_EQ(d->GetId(), "dev");
  EXPECT_EQ(d->GetInfo().name, "");
  EXPECT_EQ(d->GetInfo().description, "");
  EXPECT_EQ(d->GetType(), "\\video\\external_capture");
  EXPECT_FALSE(d->IsSelected());

  d->SetInfo(DmInfo("other", "N", "D"));
  EXPECT_EQ(d->GetId(), "other");
  EXPECT_EQ(d->GetInfo().name, "N");
  d->SetInfo(DmInfo("third"));  // empties replace too
  EXPECT_EQ(d->GetId(), "third");
  EXPECT_EQ(d->GetInfo().name, "");
  EXPECT_EQ(d->GetInfo().description, "");

  d->SetSelected(true);
  EXPECT_TRUE(d->IsSelected());
  d->SetSelected(false);
  EXPECT_FALSE(d->IsSelected());
  EXPECT_EQ(d->Enable(true), 1);  // the base device cannot be enabled
  d->Release();
}

// The preview callback is a plain function pointer, so what it saw has to be left in globals.
int gDmPreviewCalls = 0;
void* gDmPreviewData = nullptr;
void DmPreview(VideoFrame* frame, void* data) {
  gDmPreviewCalls++;
  gDmPreviewData = data;
}

TEST(DeviceModel, PreviewParametersAreNotSupportedAndPreviewsStillFlow) {
  TestMainThread::get();
  DevSourceFactory factory;
  DmScreen* d = new DmScreen(&factory, morvane::av::kDeviceTypeLocalScreen, DmInfo("s"));
  int tag = 0;
  // Set before the two refused calls, so the checks after them show that a refusal with 1006
  // disturbs neither the callback nor its data pointer.
  d->SetPreviewCallback(&DmPreview, &tag);
  EXPECT_EQ(d->SetPreviewParam("x", 640, 480, 0), 1006);
  EXPECT_EQ(d->SetPreviewParamForAll(640, 480, 0), 1006);
  EXPECT_EQ(d->GetPreviewCallback(), &DmPreview);
  EXPECT_EQ(d->GetPreviewCustomData(), &tag);
  VideoFrame frame;
  d->Produce(&frame);
  // Nothing is drained between Produce and this check: the preview was called before Produce
  // returned.
  EXPECT_EQ(gDmPreviewCalls, 1);
  EXPECT_EQ(gDmPreviewData, &tag);
  d->Release();
}

std::atomic<bool> gDmSetDone{false};
std::atomic<bool> gDmSetStarted{false};
bool gDmSetSeenInside = false;
std::thread gDmSetter;
DmScreen* gDmDevice = nullptr;

void DmNoop(VideoFrame*, void*) {}
void DmPretreat(VideoFrame* frame, void*) {
  frame->data[0] = 0x7f;  // pixels may change in place
  // The setter thread is started from inside the callback, which guarantees that the callback is
  // running when the setter tries to replace it.
  gDmSetter = std::thread([] {
    // Raised just before the setter call. The callback spins on it, so its watch starts only once
    // the thread is really running.
    gDmSetStarted = true;
    gDmDevice->SetPreTreatmentCallback(&DmNoop, nullptr);
    gDmSetDone = true;
  });
  while (!gDmSetStarted) std::this_thread::yield();
  // A setter racing the running callback must wait for it: watch a while for a wrong finish.
  for (int i = 0; i < 20000 && !gDmSetDone; ++i) std::this_thread::yield();
  // True would prove that the setter got in while the callback was running. False means that it
  // had not finished within up to 20,000 yields, so the test can never fail merely because the
  // setter thread is slow.
  gDmSetSeenInside = gDmSetDone;
}

TEST(DeviceModel, PreTreatmentRunsUnderItsLockAndMayChangePixels) {
  TestMainThread::get();
  DevSourceFactory factory;
  // Kept in a global because the setter thread, started by a callback without custom data, has no
  // other way to reach the device.
  gDmDevice = new DmScreen(&factory, morvane::av::kDeviceTypeLocalScreen, DmInfo("s"));
  gDmDevice->SetPreTreatmentCallback(&DmPretreat, nullptr);
  std::uint8_t pixels[4] = {0, 0, 0, 0};
  VideoFrame frame;
  frame.data = pixels;
  frame.data_size = 4;
  gDmDevice->Produce(&frame);
  // The setter can finish only after Produce has left the callback. It must be joined before the
  // device is released, because it still uses the device, and a thread object left joinable at
  // exit would end the process.
  gDmSetter.join();
  EXPECT_EQ(pixels[0], 0x7f);
  EXPECT_FALSE(gDmSetSeenInside);
  EXPECT_TRUE(gDmSetDone);
  gDmDevice->Release();
}

TEST(DeviceModel, LastReleaseOnAWorkerDeletesLaterOnTheMainLoop) {
  TestMainThread::get();
  DmPlain* d = new DmPlain(DmInfo("dev"));
  // The worker drops the only reference and is joined before the next check, so a count of 0 there
  // means that the deletion was put off, not that it had yet to be requested.
  std::thread([d] { d->Release(); }).join();
  EXPECT_EQ(gDmDeleted.load(), 0);
  // Runs what was posted to the main loop, including the deletion.
  TestMainThread::get().drain();
  EXPECT_EQ(gDmDeleted.load(), 1);
  EXPECT_TRUE(gDmDeletedOnMain.load());
}

}  // namespace
