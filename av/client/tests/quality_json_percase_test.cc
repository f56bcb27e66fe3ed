// The room extension's JSON quality snapshot from fixture engine records, byte for byte, and its
// conditional parts and refusals.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "MediaEngine/utils/ga_cpu_monitor.h"
#include "av/client/AVContextImpl.h"
#include "av/client/AVExtendForEduImpl.h"
#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/SorelLog.h"
#include "av/client/tests/support/EduEngineDouble.h"
#include "av/client/tests/support/EngineLogLines.h"
#include "avbase/tests/support/TestMainThread.h"
#include "platform/ComponentRegistry.h"
#include "platform/Paths.h"

namespace {

using avclient_test::FakeEduEndpoint;
using morvane::av::AVRoomMultiExtendForEduImpl;

::VideoDecStat Decode(std::uint32_t w, std::uint32_t h, float loss, std::uint32_t base) {
  ::VideoDecStat d;
  // The figures are base + 1 to base + 10, each different, so two swapped fields would show in the
  // JSON. Bases 100, 200 and 300 keep the streams apart as well.
  d.dec_width = w;
  d.dec_height = h;
  d.loss_r = loss;
  d.dec_fps = base + 1;
  d.br_r = base + 2;
  d.br_dec = base + 3;
  d.jitter_r = base + 4;
  d.dec_t = base + 5;
  d.pkt_r = base + 6;
  d.delay = base + 7;
  d.avg_quality0 = base + 8;
  d.avg_quality1 = base + 9;
  d.free_count = base + 10;
  return d;
}

// The expected decode figures, keys in byte order.
std::string DecodeJson(std::uint32_t w, std::uint32_t h, int loss, std::uint32_t base, int type) {
  auto n = [](std::uint32_t v) { return std::to_string(v); };
  // The document is compared as text, so the order of the keys matters. dec_type has no field in
  // the decode record above, hence its own argument.
  return "{\"avg_quality0\":" + n(base + 8) + ",\"avg_quality1\":" + n(base + 9) +
         ",\"br_dec\":" + n(base + 3) + ",\"br_r\":" + n(base + 2) + ",\"dec_fps\":" + n(base + 1) +
         ",\"dec_height\":" + n(h) + ",\"dec_t\":" + n(base + 5) +
         ",\"dec_type\":" + std::to_string(type) + ",\"dec_width\":" + n(w) +
         ",\"delay\":" + n(base + 7) + ",\"free_count\":" + n(base + 10) +
         ",\"jitter_r\":" + n(base + 4) + ",\"loss_r\":" + std::to_string(loss) +
         ",\"pkt_r\":" + n(base + 6) + "}";
}

class QualityJsonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test main thread comes first and the log writer second, before the engine double and the
    // room extension are set up, so that the log lines counted later are caught.
    main_ = &avbase_test::TestMainThread::get();
    platform::ComponentRegistry::instance().put<morvane::av::AVEngineLogWriter>(
        morvane::av::kAVEngineLogWriterName, lines_);
    double_ = std::make_unique<avclient_test::EduEngineDouble>();
    AVRoomMultiExtendForEduImpl::GetInstance(&room_);

    morvane::av::AVContext::StartParam start;
    start.identifier = "me";
    morvane::av::SetStartParams(start);
    morvane::av::SetSelfTinyId(1001);
    morvane::av::OpenIdManager* ids = nullptr;
    ASSERT_TRUE(morvane::av::OpenIdManager::GetInstance(&ids));
    // Gives the names for these ids. 2004 isn't listed, which is why dave_ never appears in the
    // document.
    ids->AddIdList({{1001, "me"}, {2001, "alice"}, {2002, "bob"}, {2003, "carol"}});
    ids->Release();

    // The system CPU load from a fixture: 200 busy ticks of 1000.
    procDir_ = platform::Paths::cacheDir() + "/quality-proc";
    // SetUp runs for every test; -p makes an existing directory a success.
    std::string mkdir = "mkdir -p '" + procDir_ + "'";
    ASSERT_EQ(std::system(mkdir.c_str()), 0);
    std::FILE* f = std::fopen((procDir_ + "/stat").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("cpu  100 0 100 800 0 0 0 0 0 0\ncpu0 100 0 100 800 0 0 0 0 0 0\n", f);
    std::fclose(f);
    // Clears any reading left by an earlier test. Starting from zero, the fixture gives 200 /
    // 1000, the cpu_rate of 20 in the expected text.
    ResetSystemCpuReadingForTesting();
    AVRoomMultiExtendForEduImpl::CpuMonitorForTesting().SetProcRootForTesting(procDir_);

    // The references below point into the double's own objects, so assigning through them sets
    // what the engine will report.
    auto* s = double_->session;
    ::AudioQosParam& q = s->audioLogic->qos;
    q.codec_type = 4106;
    q.sample_rate = 48000;
    q.bitrate = 32;
    q.pack_duration = 20;
    q.recn = 3;
    q.recm = 2;
    q.audio_mtu = 1200;
    q.lost = 1;
    q.jitter_min_delay_ms = 40;
    q.jitter_min_max_delay_ms = 200;
    q.jitter_max_max_delay_ms = 1000;
    q.jitter_drop_scale_factor = 7;
    ::AudioStat& a = s->audioLogic->stat;
    a.audio_quality = 80;
    a.audio_qualityeva = 4;
    a.total_package = 500;
    a.real_recv_pkg = 490;

    ::VideoEncStat& e = s->videoLogic->enc;
    s->videoLogic->capWidth = 640;
    s->videoLogic->capHeight = 480;
    e.cap_fps = 150;
    e.ifec = 10;
    e.spfec = 5;
    // The order is width, height, type, frame rate, bit rate, as the big_enc and small_enc keys of
    // the expected text show.
    e.big = {640, 480, 2, 15, 600};
    e.small = {192, 144, 2, 10, 100};
    e.audioQuality = 81;
    e.videoQuality[0] = 82;
    e.mediaQuality = 83;
    e.enc_loss = 1;
    e.gain_loss = 2;
    e.dec_loss = 3;
    e.small_break = 4;
    // The loss is cut to a whole number, not rounded: 12.9 becomes 12, and 0.5 in the next record
    // becomes 0. The map key is the sender's tiny id.
    s->videoLogic->decode[2001] = Decode(192, 144, 12.9f, 100);
    // The height of 160 instead of 144 matters: the expected dec_type is 1 here and 0 for the
    // record above.
    s->videoLogic->decode[2002] = Decode(192, 160, 0.5f, 200);
    s->videoLogic->subDecode[3001] = Decode(1280, 720, 0.0f, 300);

    morvane::av::AVGNetStat& net = s->roomLogic->net;
    // The high byte comes first in the text: 7F 00 00 01 gives 127.0.0.1.
    net.serverIp = 0x7F000001;
    net.serverPort = 8000;
    net.tcp = 1;
    net.sendKbps = 700;
    net.sendPktps = 80;
    net.sendLossRate = 2;
    net.sendLossModel = 1;
    net.recvKbps = 900;
    net.recvLossRate = 3;
    net.recvLossModel = 0;
    net.rtt = 45;

    // These flags decide which parts appear: me_ brings main_send, alice_ and bob_ the entries of
    // main_recv, and teacher_ sub_recv. carol_ sends nothing and is left out.
    me_.camera = true;
    alice_.camera = true;
    bob_.camera = true;
    dave_.camera = true;  // no identifier known: left out
    teacher_.subSender = true;
    double_->room->endpoints = {&me_, &alice_, &bob_, &carol_, &dave_, &teacher_};
    // Binding comes last, when the room and its endpoints are in place; an unbound extension
    // answers 1201 instead of a document.
    room_->Bind(-1);
  }
  // Runs what is still queued on the main thread while the endpoints and the engine double exist;
  // they go after TearDown.
  void TearDown() override { main_->drain(); }

  static std::string AudioJson() {
    // The keys are matched exactly as written, and iitter_drop_scale_factor stands before the
    // jitter keys because i sorts before j.
    return "\"audio\":{\"qos\":{\"audio_mtu\":1200,\"bitrate\":32,\"codec_type\":4106,"
           "\"iitter_drop_scale_factor\":7,\"jitter_max_max_delay_ms\":1000,"
           "\"jitter_min_delay_ms\":40,\"jitter_min_max_delay_ms\":200,\"lost\":1,"
           "\"pack_duration\":20,\"recm\":2,\"recn\":3,\"sample_rate\":48000},"
           "\"stat\":{\"audio_quality\":80,\"audio_qualityeva\":4,\"real_recv_pkg\":490,"
           "\"total_package\":500}}";
  }
  static std::string NetJson() {
    // The address part turns the numeric tcp value 1 into true; cpu_rate comes from the fixture
    // stat file, not from the engine's network record.
    return "\"net\":{\"addr\":{\"ip\":\"127.0.0.1\",\"port\":8000,\"tcp\":true},"
           "\"stat\":{\"cpu_rate\":20,\"kbps_recv\":900,\"kbps_send\":700,\"loss_model_recv\":0,"
           "\"loss_model_send\":1,\"loss_rate_recv\":3,\"loss_rate_send\":2,\"pktps_send\":80,"
           "\"rtt\":45}}";
  }
  static std::string MainSendJson() {
    // Joins the capture size, both encoder layers and the quality figures in one flat object;
    // video_quality is the first element of videoQuality.
    return "\"main_send\":{\"audio_quality\":81,\"big_enc_bitrate\":600,\"big_enc_fps\":15,"
           "\"big_enc_height\":480,\"big_enc_type\":2,\"big_enc_width\":640,\"cap_fps\":150,"
           "\"cap_height\":480,\"cap_width\":640,\"dec_loss\":3,\"enc_loss\":1,\"gain_loss\":2,"
           "\"ifec\":10,\"media_quality\":83,\"small_break\":4,\"small_enc_bitrate\":100,"
           "\"small_enc_fps\":10,\"small_enc_height\":144,\"small_enc_type\":2,"
           "\"small_enc_width\":192,\"spfec\":5,\"video_quality\":82}";
  }

  avbase_test::TestMainThread* main_ = nullptr;
  std::shared_ptr<avclient_test::EngineLogLines> lines_ =
      std::make_shared<avclient_test::EngineLogLines>();
  std::unique_ptr<avclient_test::EduEngineDouble> double_;
  AVRoomMultiExtendForEduImpl* room_ = nullptr;
  std::string procDir_;
  FakeEduEndpoint me_{"me", 1001};
  FakeEduEndpoint alice_{"alice", 2001};
  FakeEduEndpoint bob_{"bob", 2002};
  FakeEduEndpoint carol_{"carol", 2003};
  FakeEduEndpoint dave_{"dave", 2004};
  FakeEduEndpoint teacher_{"teacher", 3001};
};

TEST_F(QualityJsonTest, GoldenDocument) {
  std::string json;
  ASSERT_EQ(room_->GetQualityJsonString(&json), 0);
  // The top-level keys are sorted too, and the document ends with a newline that belongs to the
  // compared text.
  const std::string expected =
      "{" + AudioJson() + "," + NetJson() +
      ",\"video\":{\"main_recv\":{\"alice\":" + DecodeJson(192, 144, 12, 100, 0) +
      ",\"bob\":" + DecodeJson(192, 160, 0, 200, 1) + "}," + MainSendJson() +
      ",\"sub_recv\":{\"teacher\":" + DecodeJson(1280, 720, 0, 300, 2) + "}}}\n";
  EXPECT_EQ(json, expected);
  EXPECT_EQ(double_->session->audioLogic->statMode, 0);
  EXPECT_EQ(lines_->Count("GetEndpointByVideoSrcType success"), 1);
}

TEST_F(QualityJsonTest, ConditionalParts) {
  // No own camera video, no other camera sender, no sub-stream sender.
  me_.camera = false;
  alice_.camera = false;
  bob_.camera = false;
  dave_.camera = false;
  teacher_.subSender = false;
  std::string json;
  ASSERT_EQ(room_->GetQualityJsonString(&json), 0);
  // The decode records are still in the engine, so the endpoints' flags alone empty the video
  // part. main_recv stays as an empty object, while main_send and sub_recv disappear.
  EXPECT_EQ(json, "{" + AudioJson() + "," + NetJson() + ",\"video\":{\"main_recv\":{}}}\n");
  // Finding no sender is logged but isn't an error: the call above still returned 0.
  EXPECT_EQ(lines_->Count("GetEndpointByVideoSrcType failed"), 1);
}

TEST_F(QualityJsonTest, Refusals) {
  // Each row takes away one logic object and names the log line that must tell which one was
  // missing.
  const struct {
    const char* what;
    void (*drop)(avclient_test::FakeEduSession*);
    const char* line;
  } kRows[] = {
      {"room logic", [](avclient_test::FakeEduSession* s) { s->DropRoomLogic(); },
       "AVRoomMultiExtendForEduImpl::avgRoomLogic is null"},
      {"audio logic", [](avclient_test::FakeEduSession* s) { s->DropAudioLogic(); },
       "AVRoomMultiExtendForEduImpl::avgAudioLogic is null"},
      {"video logic", [](avclient_test::FakeEduSession* s) { s->DropVideoLogic(); },
       "AVRoomMultiExtendForEduImpl::avgVideoLogic is null"},
  };
  for (const auto& row : kRows) {
    // A new session for each row, so that what an earlier row dropped is back. The test gives up
    // its own reference after SetSession, and the context's session is the one used below.
    auto* session = new avclient_test::FakeEduSession;
    row.drop(session);
    morvane::av::AVContextImpl::Peek()->SetSession(session);
    session->Release();
    // A marker text: on refusal the caller's string must keep its old content.
    std::string json = "untouched";
    EXPECT_EQ(room_->GetQualityJsonString(&json), 1) << row.what;
    EXPECT_EQ(json, "untouched") << row.what;
    EXPECT_EQ(lines_->Count(row.line), 1) << row.what;
  }

  // Unbound, or bound while the context has no room: 1201.
  morvane::av::AVContextImpl::Peek()->SetRoom(nullptr);
  std::string json = "untouched";
  EXPECT_EQ(room_->GetQualityJsonString(&json), 1201);
  room_->SetMultiRoom(0);  // no room: stays bound
  double_->Remove();
  EXPECT_EQ(room_->GetQualityJsonString(&json), 1201);
  // One check covers both 1201 answers above, since neither may write to the string.
  EXPECT_EQ(json, "untouched");
}

}  // namespace
