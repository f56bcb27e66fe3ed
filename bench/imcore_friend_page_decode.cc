// Friend-list page decoding: a "Sns.FriendGetAll_PB" page of 1,000 friends with ten tags each,
// parsed and turned into friend records by the page tasks' own code (`AppendFriendPage`), against
// parsing the same bytes with the generated class alone. Goal: within 5 ms, and at most 3 times the
// parse.

#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "imcore/src/friendship/friend_profile.h"
#include "imcore/src/friendship/friendship_tags.h"
#include "imcore/src/friendship/friendship_vocab.h"
#include "proto/imcore/sns_friend_get_all.pb.h"

namespace {

namespace fpd_pb = Morvane::Cirrel::Sns::FriendGetAll;

std::string FpdPage(int64_t friends) {
  fpd_pb::RspBody rsp;
  rsp.set_status("OK");
  rsp.set_get_all_type("GetAll_Type_NO");
  rsp.set_timestamp(1700000000);
  rsp.set_info_seq(42);
  auto text = [](fpd_pb::InfoItem* info, const char* tag, const std::string& value) {
    auto* item = info->add_profile_items();
    item->set_tag(tag);
    item->set_value_bytes(value);
  };
  auto number = [](fpd_pb::InfoItem* info, const char* tag, uint64_t value) {
    auto* item = info->add_profile_items();
    item->set_tag(tag);
    item->set_value_uint(value);
  };
  for (int64_t i = 0; i < friends; ++i) {
    fpd_pb::InfoItem* info = rsp.add_friends();
    info->set_tiny_id(144115000000000000ull + static_cast<uint64_t>(i));
    text(info, imcore::kTagProfileIMNick, "student_" + std::to_string(i));
    text(info, imcore::kTagSNSIMRemark, "classmate");
    auto* groups = info->add_profile_items();
    groups->set_tag(imcore::kTagSNSIMGroup);
    groups->add_value_list("class 3");
    groups->add_value_list("study group");
    text(info, imcore::kTagProfileIMImage, "https://faces.example/" + std::to_string(i));
    text(info, imcore::kTagProfileIMSelfSignature, "learning every day");
    text(info, imcore::kTagProfileIMGender, "Gender_Type_Female");
    number(info, imcore::kTagProfileIMBirthDay, 20080101);
    text(info, imcore::kTagProfileIMLocation, "room 12");
    number(info, imcore::kTagProfileIMLanguage, 2);
    text(info, "Tag_SNS_Custom_level", "7");
  }
  return rsp.SerializeAsString();
}

void FpdParseOnly(const std::string& page) {
  fpd_pb::RspBody rsp;
  rsp.ParseFromString(page);
  benchmark::DoNotOptimize(rsp.friends_size());
}

// The page's decode and the parse alone, one page of each in alternation: milliseconds each,
// which the machine's other work moves by more than the goal's margin from run to run.
void friend_page_decode(benchmark::State& state) {
  const std::string page = FpdPage(state.range(0));
  bench::RunInterleaved(
      state, 0,
      [&] {
        fpd_pb::RspBody rsp;
        rsp.ParseFromString(page);
        std::vector<imcore::FriendProfile> results;
        imcore::AppendFriendPage(rsp, &results);
        benchmark::DoNotOptimize(results.data());
      },
      [&] { FpdParseOnly(page); }, 1);
  bench::Versus(state, "friend_page_parse_only");
  bench::Goal(state, 3.0);
}
BENCHMARK(friend_page_decode)
    ->Arg(1000)
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void friend_page_parse_only(benchmark::State& state) {
  const std::string page = FpdPage(state.range(0));
  for (auto _ : state) FpdParseOnly(page);
}
BENCHMARK(friend_page_parse_only)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
