// Friend list merge: a whole fetched friend list (every friend with its tiny id, identifier and
// a few fields) merged into the friendship manager's cached list of the same friends, against
// the same upserts into a std::unordered_map keyed by tiny id. Goal: 5,000 into 5,000 within
// 50 ms, and at most 10 times the map.

#include <string>
#include <unordered_map>
#include <vector>

#include "bench/BenchSupport.h"
#include "imcore/src/friendship/friendship_manager.h"
#include "imcore/src/friendship/friendship_tags.h"

namespace {

std::vector<imcore::FriendProfile> Fetched(int64_t n, const char* nick) {
  std::vector<imcore::FriendProfile> list;
  list.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    imcore::FriendProfile p;
    p.tinyid = 144115000000000000ull + static_cast<uint64_t>(i) * 7919;
    p.identifier = "user_" + std::to_string(i);
    p.nickname = nick + std::to_string(i);
    p.remark = "remark";
    p.friend_groups = {"classmates"};
    p.flags = imcore::kProfileFlagNick | imcore::kProfileFlagRemark | imcore::kProfileFlagGroup;
    list.push_back(std::move(p));
  }
  // Fetched in another order than cached.
  std::vector<imcore::FriendProfile> shuffled;
  shuffled.reserve(list.size());
  for (size_t i = 0; i < list.size(); i += 3) shuffled.push_back(list[i]);
  for (size_t i = 0; i < list.size(); ++i)
    if (i % 3 != 0) shuffled.push_back(list[i]);
  return shuffled;
}

void friend_merge(benchmark::State& state) {
  const int64_t n = state.range(0);
  imcore::FriendshipManager manager("bench");
  for (const auto& p : Fetched(n, "cached")) manager.UpdateCachedFriend(p);
  const std::vector<imcore::FriendProfile> fetched = Fetched(n, "fetched");
  for (auto _ : state) {
    for (const auto& p : fetched) manager.UpdateCachedFriend(p);
  }
  benchmark::DoNotOptimize(manager.GetCachedFriendList().size());
  bench::Versus(state, "unordered_map_merge");
}
BENCHMARK(friend_merge)->Arg(5000)->Unit(benchmark::kMillisecond);

void unordered_map_merge(benchmark::State& state) {
  const int64_t n = state.range(0);
  std::unordered_map<uint64_t, imcore::FriendProfile> map;
  for (const auto& p : Fetched(n, "cached")) map.emplace(p.tinyid, p);
  const std::vector<imcore::FriendProfile> fetched = Fetched(n, "fetched");
  for (auto _ : state) {
    for (const auto& p : fetched) {
      imcore::FriendProfile& e = map[p.tinyid];
      e.identifier = p.identifier;
      e.nickname = p.nickname;
      e.remark = p.remark;
      e.friend_groups = p.friend_groups;
    }
  }
  benchmark::DoNotOptimize(map.size());
}
BENCHMARK(unordered_map_merge)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
