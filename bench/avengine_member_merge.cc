// The member list's merge of one 0x19 push (a join or a leave) into a list of 1,000 members,
// with the differences reported to a sink that does nothing, against the bare mechanism: the
// same pushes decoded, applied and compared with a std::map keyed by uin.
// Goal: under 300 µs a push, at most 3× the anchor.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "av/engine/Common/AVGEnvParam.h"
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

// The anchor does what the merge must do for each push, with plain containers: decode the body
// bytes, copy the list into a working map, apply the entries, compare old and new (deleted,
// updated, joined), sort both by arrival and, when the order changed, report the whole new list
// in order, each reported member a copy in a block of its own (the sink's arrays hold separately
// owned records). A join or a leave always changes the order, so every push here ends with the
// whole list reported, as the product's `OnUserPosChanged` does.
struct AnchorMember {
  std::uint64_t uin = 0;
  std::uint8_t flag = 0;
  std::uint8_t clientType = 0;
  std::uint32_t order = 0;
  std::uint32_t quit = 0;
  bool SameState(const AnchorMember& o) const {
    return flag == o.flag && clientType == o.clientType && quit == o.quit;
  }
};
using AnchorMap = std::map<std::uint64_t, AnchorMember>;

std::uint64_t AnchorBe(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

std::vector<const AnchorMember*> AnchorByOrder(const AnchorMap& map) {
  std::vector<const AnchorMember*> v;
  v.reserve(map.size());
  for (const auto& [uin, m] : map) v.push_back(&m);
  std::sort(v.begin(), v.end(),
            [](const AnchorMember* a, const AnchorMember* b) { return a->order < b->order; });
  return v;
}

void BM_MemberMergeAnchorStdMap(benchmark::State& state) {
  AnchorMap members;
  for (int i = 0; i < kBenchMembers; ++i) {
    const std::uint64_t uin = kBenchSelf + static_cast<std::uint64_t>(i);
    members[uin] = {uin, 1, 0, static_cast<std::uint32_t>(i + 1), 0};
  }
  std::uint32_t seq = 1, order = kBenchMembers, updateSeq = 1;
  const std::uint64_t visitor = 1000000;
  for (auto _ : state) {
    const std::string body = [&] {
      ++seq;
      return Be(1, 2) + Be(seq, 4) + Be(seq % 2 == 0 ? 1 : 2, 2) + Be(visitor, 8) + Be(1, 1) +
             Be(0, 1) + Be(0, 4);
    }();
    // Decode.
    const auto* p = reinterpret_cast<const std::uint8_t*>(body.data());
    const auto count = static_cast<std::uint16_t>(AnchorBe(p, 2));
    const auto pushSeq = static_cast<std::uint32_t>(AnchorBe(p + 2, 4));
    std::vector<std::pair<std::uint16_t, AnchorMember>> entries;
    size_t at = 6;
    for (std::uint16_t i = 0; i < count && at + 12 <= body.size(); ++i, at += 12) {
      entries.push_back({static_cast<std::uint16_t>(AnchorBe(p + at, 2)),
                         {AnchorBe(p + at + 2, 8), p[at + 10], p[at + 11], 0, 0}});
    }
    const auto keepQuit = static_cast<std::uint32_t>(AnchorBe(p + at, 4));
    if (pushSeq != updateSeq + 1) continue;
    updateSeq = pushSeq;
    // Apply to a working copy.
    AnchorMap next = members;
    for (auto& [change, e] : entries) {
      if (change == 1) {
        e.order = ++order;
        next[e.uin] = e;
      } else if (change == 2 && e.uin != kBenchSelf) {
        if (keepQuit == 1) {
          AnchorMember& m = next[e.uin];
          m.flag = 5;
          m.quit = 1;
        } else {
          next.erase(e.uin);
        }
      }
    }
    // Compare and report.
    // The sink gets arrays of objects each with an owner of its own: one block per reported
    // member, as the product's arrays of record copies hold.
    std::vector<std::shared_ptr<AnchorMember>> deleted, updated, joined, list;
    for (const auto& [uin, m] : members) {
      auto it = next.find(uin);
      if (it == next.end()) {
        deleted.push_back(std::make_shared<AnchorMember>(m));
      } else if (!m.SameState(it->second)) {
        updated.push_back(std::make_shared<AnchorMember>(it->second));
      }
    }
    for (const auto& [uin, m] : next) {
      if (members.find(uin) == members.end()) joined.push_back(std::make_shared<AnchorMember>(m));
    }
    const auto oldSorted = AnchorByOrder(members);
    const auto newSorted = AnchorByOrder(next);
    bool moved = oldSorted.size() != newSorted.size();
    for (size_t i = 0; !moved && i < oldSorted.size(); ++i) {
      moved = oldSorted[i]->uin != newSorted[i]->uin;
    }
    if (moved) {
      list.reserve(newSorted.size());
      for (const AnchorMember* m : newSorted) list.push_back(std::make_shared<AnchorMember>(*m));
    }
    members.swap(next);
    benchmark::DoNotOptimize(deleted.data());
    benchmark::DoNotOptimize(joined.data());
    benchmark::DoNotOptimize(updated.data());
    benchmark::DoNotOptimize(list.data());
  }
}
BENCHMARK(BM_MemberMergeAnchorStdMap);

}  // namespace
