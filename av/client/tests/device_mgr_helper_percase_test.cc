// The managers' list keeper, the enumeration adapter and the context-state check.

#include <gtest/gtest.h>

#include "av/client/AVDeviceMgrImpl.h"
#include "av/client/tests/support/FakeDeviceNeighbours.h"
#include "avbase/tests/support/TestMainThread.h"

namespace {

using avbase_test::TestMainThread;
using avclient_test::DevCamera;
using avclient_test::DevLocalDevice;
using avclient_test::DevSourceFactory;
using morvane::av::AVDevice;
using morvane::av::AVDeviceImpl;
using morvane::av::AVDeviceMgrHelper;
using morvane::av::kDeviceKindInput;
using morvane::av::kDeviceKindOutput;

// The using-declaration makes ListSize callable from the tests. Its first argument picks the list:
// true counts the selected devices of a kind, false counts the known ones.
class DmhKeeper : public AVDeviceMgrHelper {
 public:
  using AVDeviceMgrHelper::ListSize;
};

// The name is copied into the description too, so one argument is enough to see whether both
// fields were replaced.
AVDevice::Info DmhInfo(const std::string& id, const std::string& name = "") {
  AVDevice::Info info;
  info.id = id;
  info.name = name;
  info.description = name;
  return info;
}

struct DmhFixture : ::testing::Test {
  void SetUp() override { TestMainThread::get(); }
  // The caller owns the one reference the new camera starts with and must release it, whether or
  // not the keeper took the camera.
  DevCamera* Camera(const std::string& id, int index, const std::string& name = "") {
    DevCamera* c = new DevCamera(&factory, morvane::av::kDeviceTypeCamera, DmhInfo(id, name));
    c->index = index;
    return c;
  }
  // Members are destroyed in reverse order, so the keeper goes before the factory whose address
  // the cameras were given. Keep the two in this order.
  DevSourceFactory factory;
  DmhKeeper keeper;
};

TEST_F(DmhFixture, KnownIdKeepsTheFirstObjectWithTheNewRecord) {
  // Two separate objects share the id "cam" and differ only in their record.
  DevCamera* a = Camera("cam", 0, "old");
  DevCamera* b = Camera("cam", 0, "new");
  EXPECT_TRUE(keeper.AddDevice(a, kDeviceKindInput));
  EXPECT_FALSE(keeper.AddDevice(a, kDeviceKindInput));  // same object
  EXPECT_FALSE(keeper.AddDevice(b, kDeviceKindInput));
  EXPECT_EQ(keeper.ListSize(false, kDeviceKindInput), 1);
  EXPECT_EQ(keeper.GetDeviceById("cam"), static_cast<AVDevice*>(a));
  // The refused object still had an effect: its record was copied into the one already listed.
  EXPECT_EQ(a->GetInfo().name, "new");
  EXPECT_EQ(a->GetInfo().description, "new");
  // One reference for the creator and one for the list; the two refused adds took none.
  EXPECT_EQ(a->GetRefCountForTesting(), 2);
  EXPECT_EQ(b->GetRefCountForTesting(), 1);  // not stored
  a->Release();
  b->Release();
}

TEST_F(DmhFixture, LookupsByTypeAndIndex) {
  DevCamera* c0 = Camera("c0", 0);
  DevCamera* c1 = Camera("c1", 1);
  keeper.AddDevice(c0, kDeviceKindInput);
  keeper.AddDevice(c1, kDeviceKindInput);

  // A made-up address that is never dereferenced. Finding it unchanged shows that a search without
  // a match returns 0 and leaves the output alone.
  AVDevice** sentinel = reinterpret_cast<AVDevice**>(0x1234);
  AVDevice** out = sentinel;
  EXPECT_EQ(keeper.GetDeviceByType("\\video\\none", &out), 0);
  EXPECT_EQ(out, sentinel);
  EXPECT_EQ(keeper.GetDeviceByType("\\video\\camera", &out), 2);
  EXPECT_EQ(out[0], static_cast<AVDevice*>(c0));
  EXPECT_EQ(out[1], static_cast<AVDevice*>(c1));
  // The array belongs to the caller, the devices in it do not: the count of 3 on c1 below has no
  // room for a reference taken by this lookup.
  delete[] out;
  EXPECT_EQ(keeper.GetDeviceById("nobody"), nullptr);

  AVDeviceImpl* got = nullptr;
  keeper.GetCameraDeviceByIndex(1, &got);
  EXPECT_EQ(got, static_cast<AVDeviceImpl*>(c1));
  EXPECT_EQ(c1->GetRefCountForTesting(), 3);  // creator, list, caller
  got->Release();
  AVDeviceImpl* none = reinterpret_cast<AVDeviceImpl*>(0x99);
  // No camera has index 5, so the output pointer keeps its made-up value.
  keeper.GetCameraDeviceByIndex(5, &none);
  EXPECT_EQ(none, reinterpret_cast<AVDeviceImpl*>(0x99));
  c0->Release();
  c1->Release();
}

TEST_F(DmhFixture, SelectedListsAddOnceRemoveOnceAndFollowRemoval) {
  DevCamera* c = Camera("c", 0);
  keeper.AddDevice(c, kDeviceKindInput);
  EXPECT_EQ(keeper.UpdateSelected(kDeviceKindInput, c, true), 0);
  keeper.UpdateSelected(kDeviceKindInput, c, true);
  EXPECT_EQ(keeper.ListSize(true, kDeviceKindInput), 1);
  // Creator, device list and selected list hold one reference each; selecting a second time added
  // neither an entry nor a reference.
  EXPECT_EQ(c->GetRefCountForTesting(), 3);
  keeper.UpdateSelected(kDeviceKindInput, c, false);
  keeper.UpdateSelected(kDeviceKindInput, c, false);
  EXPECT_EQ(keeper.ListSize(true, kDeviceKindInput), 0);
  EXPECT_EQ(c->GetRefCountForTesting(), 2);

  // The camera is now held by three lists, both selected ones and the device list. Removing it by
  // id must empty all of them, which takes the count down to the creator's 1.
  keeper.UpdateSelected(kDeviceKindInput, c, true);
  keeper.UpdateSelected(kDeviceKindOutput, c, true);
  keeper.RemoveDevice("c");
  EXPECT_EQ(keeper.ListSize(true, kDeviceKindInput), 0);
  EXPECT_EQ(keeper.ListSize(true, kDeviceKindOutput), 0);
  EXPECT_EQ(keeper.ListSize(false, kDeviceKindInput), 0);
  EXPECT_EQ(c->GetRefCountForTesting(), 1);
  keeper.RemoveDevice("c");  // no match: nothing
  c->Release();
}

TEST(DeviceMgrHelper, CheckContextStarted) {
  // Only state 2 passes. States 0 and 1 both give 1101 with the same message.
  struct Case {
    int state;
    int code;
    const char* message;
  } cases[] = {{2, 0, "kept"}, {0, 1101, "AVContext did not start"},
               {1, 1101, "AVContext did not start"}};
  for (const Case& c : cases) {
    // Starting from a known text shows that success leaves the message as it was.
    std::string message = "kept";
    EXPECT_EQ(morvane::av::CheckContextStarted(c.state, message), c.code) << c.state;
    EXPECT_EQ(message, c.message) << c.state;
  }
}

// A minimal owner for the adapter template, which reaches it through the method name
// OnEnumVideoDeviceCallback.
class DmhOwner : public morvane::av::AVObject {
 public:
  void OnEnumVideoDeviceCallback() { calls++; }
  int calls = 0;
};

TEST(DeviceMgrHelper, EnumAdapterReachesOnlyALiveOwner) {
  TestMainThread::get();
  DmhOwner* owner = new DmhOwner();
  auto* adapter = new morvane::av::VideoEnumDeviceCallback<DmhOwner>(owner);
  adapter->OnEnumDeviceDone();
  EXPECT_EQ(owner->calls, 1);
  // This drops the owner's last reference: the adapter was made with the owner but does not keep
  // it alive, so it has to notice the death by itself.
  owner->Release();
  adapter->OnEnumDeviceDone();  // owner died: nothing (ASan would catch a call)
  adapter->Release();
}

}  // namespace
