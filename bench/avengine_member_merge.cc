// The member list's merge of one 0x19 push (a join or a leave) into a list of 1,000 members,
// with the differences reported to a sink that does nothing, against the bare mechanism: the
// same joins and leaves applied to a std::map keyed by uin.
// Goal: under 300 µs a push, at most 3× the anchor.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>

#include "av/engine/Common/AVGEnvParam.h"
#include "av/engine/RoomLogic/AVGUserInfoMgr.h"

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
  const std::string body = Be(1, 2) + Be(seq, 4) + Be(change, 2) + Be(uin, 8) + Be(1, 1) +
                           Be(0, 1) + Be(0, 4);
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
    tagScPushPacketRecv* push = MemberPush(++seq, seq % 2 == 0 ? 1 : 2, visitor);
    benchmark::DoNotOptimize(mgr->ProcessScPush(push));
    push->Release();
  }
  mgr->SetSink(nullptr);
  mgr->Release();
  sink->Release();
}
BENCHMARK(BM_MemberMerge);

struct AnchorMember {
  std::uint8_t flag = 0;
  std::uint8_t clientType = 0;
  std::uint32_t order = 0;
};

void BM_MemberMergeAnchorStdMap(benchmark::State& state) {
  std::map<std::uint64_t, AnchorMember> members;
  for (int i = 0; i < kBenchMembers; ++i) {
    members[kBenchSelf + static_cast<std::uint64_t>(i)] = {1, 0, static_cast<std::uint32_t>(i)};
  }
  std::uint32_t seq = 1, order = kBenchMembers;
  const std::uint64_t visitor = 1000000;
  for (auto _ : state) {
    if (++seq % 2 == 0) {
      members[visitor] = {1, 0, ++order};
    } else {
      members.erase(visitor);
    }
    benchmark::DoNotOptimize(members.size());
  }
}
BENCHMARK(BM_MemberMergeAnchorStdMap);

}  // namespace
