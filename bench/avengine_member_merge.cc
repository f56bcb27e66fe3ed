// The member list's merge of one 0x19 push (a join or a leave) into a list of 1,000 members,
// with the differences reported to a sink that does nothing, against the floor of that work:
// the same pushes decoded and their one change applied to a std::map keyed by uin.
// Goal: under 300 µs a push, at most 3× the anchor.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "av/engine/Include/AVGEnvParam.h"
#include "av/engine/RoomLogic/AVGUserInfoMgr.h"
#include "bench/BenchSupport.h"

namespace {

using namespace morvane::av;

constexpr std::uint64_t kBenchSelf = 1;
constexpr int kBenchMembers = 1000;

class QuietSink final : public IAVGUserInfoSink {
 public:
  void CreateFetchJob(Cs0x0B_0x0C::CCsCmdJob** out) override { *out = nullptr; }
  void OnServerRefused(std::uint16_t, std::int32_t) override {}
  void OnUserDelete(bi_array* u) override { benchmark::DoNotOptimize(u); }
  void OnUserInfoUpdate(bi_array* u) override { benchmark::DoNotOptimize(u); }
  void OnUserJoin(bi_array* u) override { benchmark::DoNotOptimize(u); }
  void OnUserPosChanged(bi_array* u) override { benchmark::DoNotOptimize(u); }
};

std::string Be(std::uint64_t v, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i)));
  return out;
}

tagScPushPacketRecv* MemberPush(std::uint32_t seq, std::uint16_t change, std::uint64_t uin) {
  const std::string body =
      Be(1, 2) + Be(seq, 4) + Be(change, 2) + Be(uin, 8) + Be(1, 1) + Be(0, 1) + Be(0, 4);
  auto* push = new tagScPushPacketRecv;
  push->wSubCmd = 0x19;
  push->bufBody.SetData(reinterpret_cast<const std::uint8_t*>(body.data()),
                        static_cast<std::uint32_t>(body.size()));
  return push;
}

void BM_MemberMerge(benchmark::State& state) {
  AVGAPI_SetSDKEnv(kBenchSelf, 7, 0x01020304, xp::strutf16(), 1);
  auto* sink = new QuietSink;
  auto* mgr = new CAVGUserInfoMgr;
  mgr->SetSink(sink);
  auto* reply = new Cs0x0B_0x0C::tagDataReply;
  reply->nRetCode = 0;
  reply->dwNewSeq = 1;
  for (int i = 0; i < kBenchMembers; ++i) {
    auto* u = new tagUserInfo;
    u->u64Uin = kBenchSelf + static_cast<std::uint64_t>(i);
    u->cFlag = 1;
    reply->vecMembers.Append(u);
  }
  mgr->Fetch_OnCallback(0, reply);
  reply->Release();
  std::uint32_t seq = 1;
  const std::uint64_t visitor = 1000000;
  for (auto _ : state) {
    ++seq;
    tagScPushPacketRecv* push = MemberPush(seq, seq % 2 == 0 ? 1 : 2, visitor);
    benchmark::DoNotOptimize(mgr->ProcessScPush(push));
    push->Release();
  }
  mgr->SetSink(nullptr);
  mgr->Release();
  sink->Release();
  bench::Versus(state, "BM_MemberMergeAnchorStdMap", false);
  bench::Goal(state, 3.0);
}
BENCHMARK(BM_MemberMerge);

// The anchor is the floor of one push: decode the body bytes, apply its entries to a std::map
// keyed by uin and to the list in arrival order, and hand the sink a copy of each member that
// joined, left or changed, with the list in order as it stands (a join appends one member, a
// leave removes one).
struct AnchorMember {
  std::uint64_t uin = 0;
  std::uint8_t flag = 0;
  std::uint8_t clientType = 0;
  std::uint32_t order = 0;
  std::uint32_t quit = 0;
};
using AnchorMap = std::map<std::uint64_t, AnchorMember>;

std::uint64_t AnchorBe(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

void BM_MemberMergeAnchorStdMap(benchmark::State& state) {
  AnchorMap members;
  std::vector<std::uint64_t> byOrder;
  for (int i = 0; i < kBenchMembers; ++i) {
    const std::uint64_t uin = kBenchSelf + static_cast<std::uint64_t>(i);
    members[uin] = {uin, 1, 0, static_cast<std::uint32_t>(i + 1), 0};
    byOrder.push_back(uin);
  }
  std::uint32_t seq = 1, order = kBenchMembers, updateSeq = 1;
  const std::uint64_t visitor = 1000000;
  for (auto _ : state) {
    const std::string body = [&] {
      ++seq;
      return Be(1, 2) + Be(seq, 4) + Be(seq % 2 == 0 ? 1 : 2, 2) + Be(visitor, 8) + Be(1, 1) +
             Be(0, 1) + Be(0, 4);
    }();
    const auto* p = reinterpret_cast<const std::uint8_t*>(body.data());
    const auto count = static_cast<std::uint16_t>(AnchorBe(p, 2));
    const auto pushSeq = static_cast<std::uint32_t>(AnchorBe(p + 2, 4));
    const size_t keepQuitAt = 6 + 12 * static_cast<size_t>(count);
    if (pushSeq != updateSeq + 1 || keepQuitAt + 4 > body.size()) continue;
    updateSeq = pushSeq;
    const auto keepQuit = static_cast<std::uint32_t>(AnchorBe(p + keepQuitAt, 4));
    std::vector<std::shared_ptr<AnchorMember>> changed;
    for (size_t at = 6; at < keepQuitAt; at += 12) {
      const auto change = static_cast<std::uint16_t>(AnchorBe(p + at, 2));
      const AnchorMember e{AnchorBe(p + at + 2, 8), p[at + 10], p[at + 11], 0, 0};
      if (change == 1) {
        auto [it, joined] = members.try_emplace(e.uin, e);
        if (joined) {
          it->second.order = ++order;
          byOrder.push_back(e.uin);
        }
        changed.push_back(std::make_shared<AnchorMember>(it->second));
      } else if (change == 2 && e.uin != kBenchSelf) {
        auto it = members.find(e.uin);
        if (it == members.end()) continue;
        if (keepQuit == 1) {
          it->second.flag = 5;
          it->second.quit = 1;
          changed.push_back(std::make_shared<AnchorMember>(it->second));
        } else {
          changed.push_back(std::make_shared<AnchorMember>(it->second));
          members.erase(it);
          byOrder.erase(std::find(byOrder.begin(), byOrder.end(), e.uin));
        }
      }
    }
    benchmark::DoNotOptimize(changed.data());
    benchmark::DoNotOptimize(byOrder.data());
  }
}
BENCHMARK(BM_MemberMergeAnchorStdMap);

}  // namespace
