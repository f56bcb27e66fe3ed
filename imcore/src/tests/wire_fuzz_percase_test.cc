#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "imcore/src/ctx.h"
#include "imcore/src/messages/msg_builder.h"
#include "imcore/src/tests/support/core_login.h"
#include "proto/imcore/group_open_common.pb.h"
#include "proto/imcore/msg_common.pb.h"
#include "proto/imcore/msg_subtype_0x14.pb.h"
#include "proto/imcore/msg_subtype_0x17.pb.h"
#include "proto/imcore/msg_subtype_0x20.pb.h"
#include "proto/imcore/msg_subtype_0x21.pb.h"
#include "proto/imcore/msg_subtype_0x37.pb.h"
#include "proto/imcore/msg_subtype_0x5c.pb.h"
#include "proto/imcore/msg_subtype_0x5d.pb.h"

namespace imcore {
namespace {

namespace fz = morvane::im::im_service;

WireMsg FuzzSeed(uint32_t msg_type, uint32_t sub_type, const std::string& body) {
  WireMsg w;
  auto* head = w.mutable_msg_head();
  head->mutable_content_head()->set_uint32_msg_type(msg_type);
  head->mutable_content_head()->set_uint32_sub_type(sub_type);
  head->mutable_content_head()->set_uint32_group_seq(7);
  auto* g = head->mutable_routine_head()->mutable_group_info();
  g->set_uint64_from_tinyid(20002);
  g->set_bytes_group_id("1234");
  g->mutable_msg_member_extra()->set_bytes_identifier("tch_b");
  head->mutable_routine_head()->mutable_c2c_info()->set_uint64_from_tinyid(20002);
  head->mutable_extra_info()->set_uint32_lifetime(5);
  head->mutable_extra_info()->mutable_msg_offline_push()->set_bytes_desc("d");
  if (!body.empty()) w.mutable_msg_body()->set_bytes_msg_content(body);
  return w;
}

// The hex fixtures of the loopback service ("#" starts a comment).
std::string FuzzFixture(const std::string& name) {
  const char* root = std::getenv("LANTREL_TEST_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : ".") + "/tests/peer/im/fixtures/" + name);
  std::string out, line;
  while (std::getline(in, line)) {
    std::istringstream words(line.substr(0, line.find('#')));
    std::string byte;
    while (words >> byte) out.push_back(static_cast<char>(std::stoi(byte, nullptr, 16)));
  }
  return out;
}

std::vector<std::string> FuzzSeeds() {
  std::vector<std::string> seeds;
  seeds.push_back(FuzzFixture("group_text_im_ready.hex"));
  WireMsg rich = FuzzSeed(564, 6, "");
  auto* r = rich.mutable_msg_body()->mutable_rich_text();
  r->add_rpt_elems()->mutable_text()->set_bytes_str("LiveCommand_ImReady__3");
  auto* img = r->add_rpt_elems()->mutable_not_online_image();
  img->set_uint32_height(1000);
  img->set_uint32_width(500);
  r->add_rpt_elems()->mutable_video_file()->add_rpt_bytes_video_url("v");
  r->add_rpt_elems()->mutable_location_info()->set_double_latitude(1.5);
  r->mutable_ptt()->add_rpt_bytes_url("p");
  r->mutable_not_online_file()->set_bytes_file_name("f");
  seeds.push_back(rich.SerializeAsString());

  fz::msg_subtype_0x14::MsgBody b14;
  b14.set_uint64_op_tinyid(20002);
  b14.add_rpt_uint64_tinyid(10001);
  b14.add_rpt_msg_member_info()->set_uint64_tinyid(10001);
  b14.mutable_msg_group_new_info()->set_bytes_info1("name");
  b14.add_rpt_msg_member_extra()->set_tiny_id(10001);
  fz::msg_subtype_0x17::MsgBody b17;
  b17.set_uint32_type(4);
  b17.set_uint64_op_tinyid(20002);
  fz::msg_subtype_0x20::MsgBody b20;
  b20.set_uint32_push_type(3);
  b20.mutable_msg_pendency_add()->add_rpt_msg_pendency()->set_uint64_tinyid(20002);
  fz::msg_subtype_0x21::MsgBody b21;
  b21.set_uint32_push_type(1);
  b21.set_uint64_tinyid(20002);
  fz::msg_subtype_0x37::MsgBody b37;
  b37.set_uint32_push_type(1);
  auto* item = b37.mutable_msg_recent_contact_delete_item()->add_rpt_msg_rencent_contact_item();
  item->set_uint64_type(1);
  item->set_uint64_tinyid(20002);
  fz::msg_subtype_0x5c::MsgBody b5c;
  b5c.add_rpt_msg_c2c_read()->set_uint64_peer_tinyid(20002);
  fz::msg_subtype_0x5d::MsgBody b5d;
  b5d.set_uint64_peer_tinyid(20002);
  seeds.push_back(FuzzSeed(564, 0x14, b14.SerializeAsString()).SerializeAsString());
  seeds.push_back(FuzzSeed(564, 0x17, b17.SerializeAsString()).SerializeAsString());
  seeds.push_back(FuzzSeed(561, 0x20, b20.SerializeAsString()).SerializeAsString());
  seeds.push_back(FuzzSeed(561, 0x21, b21.SerializeAsString()).SerializeAsString());
  seeds.push_back(FuzzSeed(561, 0x37, b37.SerializeAsString()).SerializeAsString());
  seeds.push_back(FuzzSeed(561, 0x5c, b5c.SerializeAsString()).SerializeAsString());
  seeds.push_back(FuzzSeed(561, 0x5d, b5d.SerializeAsString()).SerializeAsString());
  return seeds;
}

class WireFuzzTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InstallFakeParts();
    testing::StartCore();
    ASSERT_TRUE(testing::LoginReady("stu_a", "10001"));
  }
  void TearDown() override { IMCoreCtx::GetInstance().Shutdown(); }
};

// Mutated wire messages (and mutated push bodies inside intact heads) run through the tiny-id
// collection and the conversion without a fault; the sanitizer build checks every access.
TEST_F(WireFuzzTest, MutationsRunCleanly) {
  const std::vector<std::string> seeds = FuzzSeeds();
  ASSERT_EQ(seeds[0].size(), 109u);
  MsgBuilder::TinyIdMap users;
  users[10001].identifier = "stu_a";
  users[20002].identifier = "tch_b";
  std::mt19937 gen(20260);
  int parsed = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string bytes = seeds[static_cast<size_t>(i) % seeds.size()];
    const bool body_only = i % 2 == 1;
    WireMsg seed;
    ASSERT_TRUE(seed.ParseFromString(bytes));
    std::string target = body_only ? seed.msg_body().bytes_msg_content() : bytes;
    const int edits = 1 + static_cast<int>(gen() % 4);
    for (int e = 0; e < edits; ++e) {
      const uint32_t op = gen() % 4;
      const size_t pos = target.empty() ? 0 : gen() % target.size();
      if (op == 0 && !target.empty()) {
        target[pos] = static_cast<char>(gen());
      } else if (op == 1 && !target.empty()) {
        target.erase(pos, 1 + gen() % 3);
      } else if (op == 2) {
        target.insert(pos, 1, static_cast<char>(gen()));
      } else if (!target.empty()) {
        target.resize(pos);
      }
    }
    WireMsg wire;
    if (body_only) {
      wire = seed;
      wire.mutable_msg_body()->set_bytes_msg_content(target);
    } else if (!wire.ParseFromString(target)) {
      continue;
    }
    ++parsed;
    std::set<uint64_t> ids;
    MsgBuilder::GetMsgTinyidList("stu_a", wire, &ids);
    pb::Msg out = MsgBuilder::BuildLocalPbMsg("stu_a", wire, static_cast<int32_t>(gen()), users);
    EXPECT_LE(out.elems_size(), 64);
  }
  EXPECT_GT(parsed, 10000);
}

}  // namespace
}  // namespace imcore
