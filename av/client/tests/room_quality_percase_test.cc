// The room's quality record and tips text from fixture records of the engine doubles, the tips
// compared byte for byte with committed golden texts (one per section rule).

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "av/client/AVCaptureCtrl.h"
#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/room_multi/AVRoomMultiImpl.h"
#include "av/client/tests/support/RoomFixture.h"

namespace {

using avclient_test::RoomFixture;
using morvane::av::AVGUserInfo;
using morvane::av::AVRoomQualityParam;
using morvane::av::IAVGSessionSink;

// Feeds quality records into the engine doubles and checks what the room makes of them. `RqNet`,
// `RqVideo` and `RqAudio` each build one part of a record, and a test hands them to the session's
// room, video and audio doubles, adjusting single fields to trigger a rule. `GetQualityParam` then
// returns the combined record, and `GetQualityTips` the text, which is compared with a golden file
// after `RqTips` has masked the version. Since the fixture values appear in the golden texts,
// changing one here means changing the files as well.
std::string RqGolden(const std::string& name) {
  const char* root = std::getenv("LANTREL_TEST_SOURCE_DIR");
  // Binary mode keeps the line ends as stored, which a byte comparison needs. A file that cannot
  // be opened yields an empty string, so the comparison fails against any real text.
  std::ifstream in(std::string(root ? root : ".") + "/av/client/tests/fixtures/" + name,
                   std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The tips with the SDK version text (it carries the build date) as "<sdk>".
std::string RqTips(morvane::av::AVRoomMultiImpl* room) {
  std::string text = room->GetQualityTips();
  const std::string key = " sdk_version=";
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return text;
  // Only the value between the key and the next comma is replaced: " sdk_version=1.2, x" becomes "
  // sdk_version=<sdk>, x". If no comma follows, `end` is `npos`, the length becomes huge, and
  // `replace` cuts it to the end of the text.
  const std::size_t end = text.find(',', at);
  return text.replace(at + key.size(), end - at - key.size(), "<sdk>");
}

// The network part (room logic).
std::shared_ptr<AVRoomQualityParam> RqNet() {
  auto q = std::make_shared<AVRoomQualityParam>();
  q->tick_count_begin = 1000;
  q->tick_count_end = 3000;
  q->cpu_rate_app = 1234;
  q->cpu_rate_sys = 5678;
  q->kbps_send = 800;
  q->loss_rate_send = 3;
  q->loss_rate_send_udt = 1;
  q->udt_unsend = 4;
  q->send_queue = 5;
  q->send_mode = 2;
  q->kbps_recv = 900;
  q->loss_rate_recv = 6;
  q->loss_rate_recv_udt = 2;
  q->recv_queue = 7;
  q->recv_mode = 1;
  q->client_ip = 0x0A000001;  // 10.0.0.1
  q->interface_ip = 0x7F000001;
  q->interface_port = 9000;
  q->is_tcp = 1;
  q->rtt = 42;
  q->udt_enable = 1;
  morvane::av::AVVideoDecodeEntry d1;
  d1.tiny_id = 11;
  d1.view_type = 1;
  d1.width = 320;
  d1.height = 240;
  d1.fps = 15;
  d1.bitrate = 300;
  d1.type = 2;
  d1.delay = 80;
  // The copy is taken once `d1` is complete, so the two decoders differ only in their id. Ids 11
  // and 12 are the ones `SetUp` registers as alice and bob.
  morvane::av::AVVideoDecodeEntry d2 = d1;
  d2.tiny_id = 12;
  q->video_decode = {d1, d2};
  q->video_recv = {{1.5f, 20, 310}, {0.0f, 0, 0}};  // the second receives nothing: no line
  return q;
}

std::shared_ptr<AVRoomQualityParam> RqVideo() {
  auto q = std::make_shared<AVRoomQualityParam>();
  q->video_capture_width = 640;
  q->video_capture_height = 480;
  morvane::av::AVVideoEncodeEntry big;
  big.type = 1;
  big.width = 640;
  big.height = 480;
  big.fps = 15;
  big.bitrate = 600;
  big.hw = 0;
  big.angle = 90;
  big.min_ref_interval = 2;
  big.enc_i_frames = 3;
  big.req_i_frames = 1;
  big.recv_nack_packets = 12;
  big.recv_failed_frames = 4;
  big.loss_rate_2s = 5;
  big.weighted_loss_rate_20s = 6;
  // `small` and `sub` are copied after every field of `big` is set, so the three entries differ
  // only in size. A field set on `big` below this line would not reach them.
  morvane::av::AVVideoEncodeEntry small = big;
  small.width = 320;
  small.height = 240;
  morvane::av::AVVideoEncodeEntry sub = big;
  sub.width = 1280;
  sub.height = 720;
  q->video_encode = {big, small, sub};
  q->video_send_loss_rate = 2;
  q->video_send_i_fec = 10;
  q->video_send_sp_fec = 11;
  q->video_send_pkt = 99;
  q->video_send_gain_loss = 1;
  q->video_send_dec_loss = 2;
  q->video_send_break = 3;
  for (std::size_t i = 0; i < 3; ++i) {
    auto& b = q->video_qos[i];
    // Integer division gives 640 × 480, 320 × 240 and 213 × 160, so each of the three entries can
    // be told apart in the text.
    b.width = 640 / (i + 1);
    b.height = 480 / (i + 1);
    b.fps = 15;
    b.bitrate = 500;
    b.encode_type = 1;
    b.min_qp = 20;
    b.max_qp = 40;
    b.fec_type = 1;
    b.i_fec_percent = 10;
    b.sp_fec_percent = 11;
    b.p_fec_percent = 12;
    b.i_mtu = 1000;
    b.sp_mtu = 1001;
    b.p_mtu = 1002;
    b.i_fec_min_pkg = 3;
    b.i_sp_fec_min_pkg = 4;
    b.p_fec_min_pkg = 5;
    b.i_fec_min_size = 100;
    b.sp_fec_min_size = 101;
    b.p_fec_min_size = 102;
    b.gop_type = 2;
    b.gop = 60;
    b.encode_mode = 1;
    b.hw = 0;
  }
  return q;
}

// `sample` 0 stands for no audio capture in the tips tests, and `decoders` sets how many streams
// are received. The two are separate so that a test can have one without the other.
std::shared_ptr<AVRoomQualityParam> RqAudio(std::uint32_t sample, std::size_t decoders) {
  auto q = std::make_shared<AVRoomQualityParam>();
  q->audio_capture_sample_rate = sample;
  q->audio_capture_channel_count = 1;
  q->audio_encode_type = 4106;
  q->audio_encode_bitrate = 24000;
  q->audio_encode_vad = 1;
  q->audio_send_loss_rate = 2;
  q->audio_send_jitter = 30;
  q->audio_send_bitrate = 25;
  q->audio_send_bitrate_udt = 26;
  // Decoder ids count up from 11, so the first two belong to alice and bob. The ids after them
  // have no registered name.
  for (std::size_t i = 0; i < decoders; ++i)
    q->audio_decode.push_back({4106, 48000, 2, 11 + i});
  q->audio_recv_play_delay = 120;
  q->audio_recv_expected = 200;
  q->audio_recv_packets = 190;
  q->audio_qos.sample_rate = 48000;
  q->audio_qos.codec_type = 4106;
  q->audio_qos.bitrate = 24;
  q->audio_qos.aec = 1;
  q->audio_qos.agc = 0;
  q->audio_qos.vad = 1;
  q->audio_qos.pack_duration = 40;
  q->audio_qos.rec_n = 4;
  q->audio_qos.rec_m = 1;
  q->audio_qos.mtu = 1200;
  q->audio_qos.jitter_min_delay = 60;
  q->audio_qos.jitter_min_max_delay = 300;
  q->audio_qos.jitter_max_max_delay = 1000;
  q->audio_qos.jitter_drop_scale = 3;
  q->audio_category = 2;
  return q;
}

class RoomQuality : public RoomFixture {
 protected:
  void SetUp() override {
    RoomFixture::SetUp();
    morvane::av::OpenIdManager* ids = nullptr;
    ASSERT_TRUE(morvane::av::OpenIdManager::GetInstance(&ids));
    // 424242 is the id that `Own` joins with. The other two match the decoders in the fixture
    // records.
    ids->AddIdList({{424242, "student"}, {11, "alice"}, {12, "bob"}});
    // Gives back the reference obtained through `GetInstance`.
    ids->Release();
    // Entering creates the session, so the room and session pointers can be read only after this
    // line.
    ASSERT_EQ(Enter(Param()), "enter 0");
    room_ = ctx_->GetRoomMultiForTesting();
    session_ = engine_.sessions->last;
    session_->audio->engineText = "engine-stat";
    // This size is what the record falls back to when the engine reports a 0 × 0 capture.
    capture_.SetLastCaptureReport(1280, 720, 15);
    capture_.SetFps(15, true);
  }
  // The own member joins with `cFlag` (0x01 camera, 0x11 camera and screen).
  void Own(std::uint8_t cFlag) {
    AVGUserInfo u;
    u.tinyId = 424242;
    u.cFlag = cFlag;
    // The join goes in through the session's sink, as an engine event would, and `Settle` lets the
    // room process it before the test reads anything.
    session_->sink()->RoomLogic_OnUserJoin({u});
    Settle();
  }

  morvane::av::AVRoomMultiImpl* room_ = nullptr;
  avclient_test::FakeCoreSession* session_ = nullptr;
  morvane::av::AVCaptureCtrl capture_;
};

TEST_F(RoomQuality, RecordRules) {
  session_->room->quality = RqNet();
  // The test keeps this pointer because the session shares the same object: changing `video`
  // further down changes what the next read sees.
  auto video = RqVideo();
  video->video_capture_width = 0;
  video->video_capture_height = 0;
  session_->video->quality = video;
  auto audio = RqAudio(48000, 7);  // seven decoders: none reported
  // A plain (200 − 250) would go below zero, so the loss has to be held at 0.
  audio->audio_recv_packets = 250;  // more than expected: loss 0
  session_->audio->quality = audio;
  AVRoomQualityParam q;
  ASSERT_TRUE(room_->GetQualityParam(&q));
  EXPECT_EQ(q.video_capture_width, 1280u);  // 0 × 0: the capture control's size
  EXPECT_EQ(q.video_capture_height, 720u);
  EXPECT_EQ(q.video_capture_fps, 15u);
  EXPECT_EQ(q.audio_decode_count, 0u);
  EXPECT_TRUE(q.audio_decode.empty());
  EXPECT_EQ(q.audio_recv_loss_rate, 0u);
  // `RqAudio` does not set `fec`, so this value is not taken over from one of its lines.
  EXPECT_EQ(q.audio_qos.fec, 1u);
  // The own member has not joined yet. After `Own(0x01)` the same field is 1.
  EXPECT_EQ(q.is_anchor, 0);
  EXPECT_FALSE(q.sdk_version.empty());
  EXPECT_EQ(q.rtt, 42u);

  // The fallback needs both sides to be 0. With 640 × 0 the engine's size is kept, zero height
  // included.
  video->video_capture_width = 640;  // 640 × 0 stays
  // Six decoders are reported in full, one more and none are: together with the seven above this
  // pins the limit from both sides.
  session_->audio->quality = RqAudio(48000, 6);
  Own(0x01);
  // `q` is reused on purpose. Its decoder count was 0 and must now be 6, so the call has to
  // overwrite what an earlier read left behind.
  ASSERT_TRUE(room_->GetQualityParam(&q));
  EXPECT_EQ(q.video_capture_width, 640u);
  EXPECT_EQ(q.video_capture_height, 0u);
  EXPECT_EQ(q.audio_decode_count, 6u);
  EXPECT_EQ(q.audio_recv_loss_rate, 5u);  // (200 − 190) × 100 / 200
  EXPECT_EQ(q.is_anchor, 1);
  EXPECT_FALSE(room_->GetQualityParam(nullptr));
}

TEST_F(RoomQuality, TipsWithEverySection) {
  session_->room->quality = RqNet();
  session_->video->quality = RqVideo();
  session_->audio->quality = RqAudio(48000, 2);
  // The own member joins with camera and screen, which the two tests below leave out.
  Own(0x11);
  EXPECT_EQ(RqTips(room_), RqGolden("quality_tips_full.txt"));
}

TEST_F(RoomQuality, TipsWithoutVideoOrAudio) {
  auto net = RqNet();
  // Both receive entries are now zero, so by the rule noted in `RqNet` neither gets a line. The
  // video record itself is as full as in the test above; the own member has not joined, and the
  // audio has no capture or decoders.
  net->video_recv = {{0, 0, 0}, {0, 0, 0}};
  session_->room->quality = net;
  session_->video->quality = RqVideo();
  session_->audio->quality = RqAudio(0, 0);
  EXPECT_EQ(RqTips(room_), RqGolden("quality_tips_plain.txt"));
}

TEST_F(RoomQuality, TipsWithDecodersButNoCapture) {
  session_->room->quality = RqNet();
  session_->video->quality = RqVideo();
  // Sample rate 0 with two decoders separates receiving audio from capturing it, which the other
  // two golden texts have only together or not at all.
  session_->audio->quality = RqAudio(0, 2);
  EXPECT_EQ(RqTips(room_), RqGolden("quality_tips_decoders.txt"));
}

TEST_F(RoomQuality, OffTheMainLoopNothing) {
  session_->room->quality = RqNet();
  session_->video->quality = RqVideo();
  session_->audio->quality = RqAudio(48000, 2);
  // The start values are the opposite of what is expected, so both checks fail if the thread's
  // calls leave the results untouched.
  bool ok = true;
  std::string tips = "x";
  std::thread t([&] {
    AVRoomQualityParam q;
    ok = room_->GetQualityParam(&q);
    tips = room_->GetQualityTips();
  });
  // The join comes before `ok` and `tips` are read, so the two threads never touch them at the
  // same time.
  t.join();
  EXPECT_FALSE(ok);
  EXPECT_EQ(tips, "");
  // The same room gives a text on the main loop, which shows that the empty one was due to the
  // thread and not to missing data.
  EXPECT_FALSE(room_->GetQualityTips().empty());
}

}  // namespace
