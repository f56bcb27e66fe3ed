// A video-state snapshot of 300 members applied to the room's endpoint table, 50 of them changing
// their video each time (the room delegate stubbed), beside the floor of the same comparison:
// std::set_difference both ways over the two sorted tiny-id lists.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/Proxy/IAVCoreRoomMultiDelegate.h"
#include "av/client/room_multi/AVRoomMultiImpl.h"
#include "av/client/room_multi/AVRoomMultiInfoImpl.h"

namespace {

constexpr int kMembers = 300;
constexpr int kChanges = 50;

class VsDelegate : public morvane::av::IAVCoreRoomMultiDelegate {
 public:
  void OnEnterRoomComplete(std::int32_t, const std::string&) override {}
  void OnSwitchRoomComplete(std::int32_t, const std::string&) override {}
  void OnExitRoomComplete() override {}
  void OnRoomDisconnect(std::int32_t, const std::string&) override {}
  void OnEndpointsUpdateInfo(std::int32_t, const std::vector<std::string>& ids) override {
    benchmark::DoNotOptimize(ids.data());
  }
  void OnPrivilegeDiffNotify(std::int32_t) override {}
  void OnSemiAutoRecvCameraVideo(const std::vector<std::string>&) override {}
  void OnSemiAutoRecvScreenVideo(const std::vector<std::string>&) override {}
  void OnSemiAutoRecvMediaFileVideo(const std::vector<std::string>&) override {}
  void OnCameraSettingNotify(std::int32_t, std::int32_t, std::int32_t) override {}
  void OnRoomEvent(std::int32_t, std::int32_t, const void*) override {}
  void OnHwStateChangeNotify(std::int32_t, std::int32_t, std::int32_t,
                             const std::string&) override {}
  void OnRecvCustomData(const morvane::av::AVRoomCustomData&) override {}
  void OnDisableAudioIssue() override {}
};

// Two snapshots: every member with camera video, and the same with the first 50 switched to
// screen video.
void VsSnapshots(morvane::av::AVGUserInfoList* a, morvane::av::AVGUserInfoList* b) {
  for (int i = 0; i < kMembers; ++i) {
    morvane::av::AVGUserInfo u;
    u.tinyId = 1000 + static_cast<std::uint64_t>(i);
    u.cFlag = 0x01;
    a->push_back(u);
    u.cFlag = i < kChanges ? 0x10 : 0x01;
    b->push_back(u);
  }
}

void BM_VideoStateSnapshot(benchmark::State& state) {
  morvane::av::OpenIdManager* ids = nullptr;
  if (!morvane::av::OpenIdManager::GetInstance(&ids)) {
    state.SkipWithError("no identifier table");
    return;
  }
  std::vector<morvane::av::IdPair> pairs;
  for (int i = 0; i < kMembers; ++i) pairs.emplace_back(1000 + i, "member" + std::to_string(i));
  ids->AddIdList(pairs);
  ids->Release();
  auto* info = new morvane::av::AVRoomMultiInfoImpl(morvane::av::AVContext::EnterParam{});
  auto* delegate = new VsDelegate;
  auto* room = new morvane::av::AVRoomMultiImpl(info, nullptr, nullptr, nullptr, delegate);
  morvane::av::AVGUserInfoList a, b;
  VsSnapshots(&a, &b);
  room->ApplyVideoStateSnapshot(a);  // the table holds every member
  bool flip = false;
  for (auto _ : state) {
    room->ApplyVideoStateSnapshot(flip ? a : b);
    flip = !flip;
  }
  state.SetLabel("vs BM_VideoStateSetDifference");
  // The room, its endpoints and the rest are left to the process's end: their last release
  // belongs on a main thread this program does not run.
}
BENCHMARK(BM_VideoStateSnapshot)->Unit(benchmark::kMicrosecond);

void BM_VideoStateSetDifference(benchmark::State& state) {
  std::vector<std::uint64_t> before, after;
  for (int i = 0; i < kMembers; ++i) before.push_back(1000 + i);
  for (int i = kChanges; i < kMembers + kChanges; ++i) after.push_back(1000 + i);
  std::vector<std::uint64_t> gone, came;
  for (auto _ : state) {
    gone.clear();
    came.clear();
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                        std::back_inserter(gone));
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::back_inserter(came));
    benchmark::DoNotOptimize(gone.data());
    benchmark::DoNotOptimize(came.data());
  }
}
BENCHMARK(BM_VideoStateSetDifference)->Unit(benchmark::kMicrosecond);

}  // namespace
