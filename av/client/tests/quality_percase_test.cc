// The room's quality snapshots.

#include <gtest/gtest.h>

#include <string>

#include "av/client/Proxy/AVRoomProxy.h"
#include "av/client/SorelRoomMulti.h"
#include "av/client/tests/support/ContextFixture.h"

namespace {

using avclient_test::ContextFixture;
using morvane::av::AVRoomQualityParam;
using morvane::av::SorelBuildQualityDictionary;
using platform::Value;

const Value& At(const Value& v, const std::string& key) {
  static const Value kMissing;
  const auto* map = v.asMap();
  if (map == nullptr) return kMissing;
  auto it = map->find(key);
  return it == map->end() ? kMissing : it->second;
}

std::string Text(const Value& v) { return v.asString() != nullptr ? *v.asString() : "<none>"; }

TEST(Quality, DictionaryValues) {
  AVRoomQualityParam r;
  r.tick_count_begin = 4294967301ull;
  r.tick_count_end = 77;
  r.sdk_version = "1.9.2.100.Local";
  r.cpu_rate_app = 12;
  r.interface_ip = 0x0A000001;
  r.interface_port = 8000;
  r.client_ip = 0xC0A80102;
  r.kbps_recv = 640;
  r.loss_rate_send_udt = 3;
  r.video_capture_fps = 15;
  r.video_encode.push_back({});  // width 0: left out
  r.video_encode.push_back({1, 640, 480, 15, 500, 0, 1, 0});
  r.video_decode.push_back({144115188075855873ull, 0, 320, 240, 15, 300, 0, 1});
  r.video_recv.push_back({2.9f, 40, 300});
  r.video_qos[0].width = 640;
  r.video_qos[2].width = 320;
  r.video_qos[2].gop = 4;
  r.audio_decode_count = 6;
  r.audio_decode.push_back({1, 16000, 1, 42});
  r.audio_qos.aec = 5;
  r.audio_category = 2;

  Value d = SorelBuildQualityDictionary(r);
  struct Row {
    std::vector<std::string> path;
    std::string expected;
  };
  const Row rows[] = {
      {{"tick_count_begin"}, "5"},
      {{"tick_count_end"}, "77"},
      {{"basic_info", "sdk_version"}, "1.9.2.100.Local"},
      {{"basic_info", "cpu_rate_app"}, "12"},
      {{"network", "interface_ip"}, "10.0.0.1"},
      {{"network", "interface_port"}, "8000"},
      {{"network", "client_ip"}, "192.168.1.2"},
      {{"network", "kbps_recv"}, "640"},
      {{"network", "loss_rate_send_udt"}, "3"},
      {{"video_param", "video_capture_param", "video_capture_fps"}, "15"},
      {{"video_param", "video_decode_count"}, "1"},
      {{"video_param", "is_anchor"}, "0"},
      {{"video_param", "qos_main_big", "qos_width"}, "640"},
      {{"video_param", "qos_block_3", "qos_gop"}, "4"},
      {{"audio_param", "audio_qos_param", "qos_aec"}, "1"},
      {{"audio_param", "audio_category"}, "2"},
  };
  for (const Row& row : rows) {
    const Value* v = &d;
    for (const auto& key : row.path) v = &At(*v, key);
    EXPECT_EQ(Text(*v), row.expected) << row.path.back();
  }
  const Value& video = At(d, "video_param");
  ASSERT_NE(At(video, "video_encode_params").asList(), nullptr);
  ASSERT_EQ(At(video, "video_encode_params").asList()->size(), 1u);
  EXPECT_EQ(Text(At((*At(video, "video_encode_params").asList())[0], "video_encode_view_witdh")),
            "640");
  // The count of encoders in use, as a number.
  ASSERT_NE(At(video, "video_encode_count").asInt(), nullptr);
  EXPECT_EQ(*At(video, "video_encode_count").asInt(), 1);
  EXPECT_TRUE(At(video, "qos_block_2").isNull());
  const Value& dec = (*At(video, "video_decode_params").asList())[0];
  EXPECT_EQ(Text(At(dec, "video_decode_tiny_id")), "144115188075855873");
  EXPECT_EQ(Text(At(dec, "video_recv_loss_rate")), "2");
  // Six audio decoders is out of range: no count, no entries.
  const Value& audio = At(d, "audio_param");
  EXPECT_TRUE(At(audio, "audio_decode_count").isNull());
  ASSERT_NE(At(audio, "audio_decode_param").asList(), nullptr);
  EXPECT_TRUE(At(audio, "audio_decode_param").asList()->empty());
}

class QualityRoomTest : public ContextFixture {};

TEST_F(QualityRoomTest, SnapshotsNeedARoom) {
  Enter();
  auto room = std::static_pointer_cast<morvane::av::SorelRoomMultiImpl>(context_->room());
  engine_->quality.audio_decode_count = 1;
  engine_->quality.audio_decode.push_back({1, 48000, 2, 9});
  auto q = room->GetQualityParam();
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(Text(At(At(*q, "audio_param"), "audio_decode_count")), "1");
  auto stats = room->getStatisticsParam();
  ASSERT_TRUE(stats.has_value());
  ASSERT_EQ(stats->size(), 16u);
  EXPECT_EQ((*stats)[15], "150");
  engine_->qualityValid = false;
  EXPECT_FALSE(room->GetQualityParam().has_value());
  EXPECT_FALSE(room->getStatisticsParam().has_value());
  engine_->qualityValid = true;
  ASSERT_EQ(context_->exitRoom(), 0);
  main_->drain();
  EXPECT_FALSE(room->GetQualityParam().has_value());
  EXPECT_FALSE(room->getStatisticsParam().has_value());
}

}  // namespace
