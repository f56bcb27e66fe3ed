// The node path records and their log lines: acceptance order, durations, completeness, the
// printed lines byte for byte, and recording from many threads.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "av/client/Proxy/AVContextParts.h"
#include "av/client/data_report/node_report/AVNodePrint.h"
#include "av/client/data_report/node_report/AVNodeRecordImpl.h"
#include "av/client/data_report/node_report/AVNodeRecordPorts.h"
#include "av/client/data_report/node_report/AVQualityReport.h"
#include "av/client/tests/support/AvLogLines.h"
#include "platform/ComponentRegistry.h"

namespace {

using morvane::av::AVNodeRecordImpl;
using morvane::av::FindNode;
using morvane::av::NodePathInfo;
using Texts = std::vector<std::string>;

class NodeRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(AVNodeRecordImpl::GetInstance(&rec_));
    lines_.Texts();
  }
  void TearDown() override { rec_->Release(); }
  NodePathInfo Copy(std::int32_t path) {
    NodePathInfo info;
    rec_->GetNodePathInfo(&info, path);
    return info;
  }
  void Rec(std::int32_t path, std::int32_t node, std::uint64_t t, std::int32_t code = 0) {
    rec_->RecordNodeInfo(path, node, code, t);
  }

  avclient_test::AvLogLines lines_;
  AVNodeRecordImpl* rec_ = nullptr;
};

TEST_F(NodeRecordTest, AcceptanceOrder) {
  Rec(10000, 10101, 5);  // before the start: dropped without a line
  EXPECT_TRUE(lines_.Texts().empty());
  Rec(10000, 10000, 100);
  lines_.Texts();
  Rec(10000, 10101, 110);  // its predecessor 10100 is missing
  EXPECT_EQ(lines_.Texts(),
            (Texts{"AVNODERECORD RecordNodeInfo. PathEnterRoom(10000). node = 10101, time = 110, "
                   "ret_code = 0.",
                   "AVNODERECORD RecordNodeInfo. PathEnterRoom(10000). ERROR!!! Record failedly. "
                   "the last node's time is invalid. node = 10101."}));
  EXPECT_EQ(FindNode(Copy(10000), 10101)->time, 0u);

  Rec(10000, 10100, 120, 3);
  Rec(10000, 10100, 130, 4);  // repeated: the first stays
  EXPECT_EQ(lines_.Texts().back(),
            "AVNODERECORD RecordNodeInfo. PathEnterRoom(10000). ERROR!!! Record repeatedly. "
            "node = 10100.");
  EXPECT_EQ(FindNode(Copy(10000), 10100)->time, 120u);
  EXPECT_EQ(FindNode(Copy(10000), 10100)->retCode, 3);
  Rec(10000, 10200, 150);  // needs 10100 only
  Rec(10000, 19999, 400);
  NodePathInfo room = Copy(10000);
  EXPECT_TRUE(morvane::av::IsNodePathInfoComplete(&room));
  EXPECT_EQ(room.timeConsuming[0], 300);
  EXPECT_EQ(room.timeConsuming[1], 30);  // 10200 - 10100
  EXPECT_EQ(room.timeConsuming[2], 0);   // 10101 and 10102 both missing
  EXPECT_EQ(room.timeConsuming[3], 0);   // neither 10300 nor 10400 recorded
}

TEST_F(NodeRecordTest, DurationsAndCompleteness) {
  // The end right after the start: total, every other value 0.
  Rec(10000, 10000, 1000);
  Rec(10000, 19999, 1400);
  NodePathInfo room = Copy(10000);
  EXPECT_EQ(room.timeConsuming[0], 400);
  for (int i = 1; i < 9; ++i) EXPECT_EQ(room.timeConsuming[i], 0) << i;

  // First video with only the start and the packet to the decoder.
  Rec(20000, 20000, 2000);
  Rec(20000, 20200, 2050);
  Rec(20000, 20300, 2070);
  Rec(20000, 20999, 2100);
  NodePathInfo first = Copy(20000);
  EXPECT_EQ(first.timeConsuming[1], -1);
  EXPECT_EQ(first.timeConsuming[2], 50);
  EXPECT_EQ(first.timeConsuming[5], 30);

  // A first-video copy with a discarded frame and no render is complete.
  NodePathInfo discard;
  morvane::av::ResetPathRecord(20000, &discard);
  const_cast<morvane::av::NodeInfo*>(FindNode(discard, 20000))->time = 10;
  EXPECT_FALSE(morvane::av::IsNodePathInfoComplete(&discard));
  const_cast<morvane::av::NodeInfo*>(FindNode(discard, 20400))->time = 12;
  EXPECT_TRUE(morvane::av::IsNodePathInfoComplete(&discard));

  // Sub video: the total is taken at the end node, do_render coming later changes nothing.
  Rec(23000, 23000, 3000);
  Rec(23000, 23999, 3300);
  EXPECT_EQ(Copy(23000).timeConsuming[0], -1);
  Rec(23000, 23006, 3400);
  EXPECT_EQ(Copy(23000).timeConsuming[0], -1);

  // Explicit times are kept; an earlier one than its predecessor gives -1.
  Rec(40000, 40000, 5000);
  Rec(40000, 40100, 4000);
  Rec(40000, 40200, 6000);
  Rec(40000, 49999, 7000);
  NodePathInfo exit = Copy(40000);
  EXPECT_EQ(FindNode(exit, 40100)->time, 4000u);
  EXPECT_EQ(exit.timeConsuming[1], 2000);
  EXPECT_EQ(morvane::av::ElapsedMs(4000, 5000), -1);

  // The context start completes: its end follows its start.
  Rec(1000, 1000, 100);
  Rec(1000, 1999, 160);
  NodePathInfo start = Copy(1000);
  EXPECT_TRUE(morvane::av::IsNodePathInfoComplete(&start));
  EXPECT_EQ(start.timeConsuming[0], 60);
}

TEST_F(NodeRecordTest, ResetAllLeavesSubVideo) {
  Rec(23000, 23000, 10);
  Rec(50000, 50000, 10);
  lines_.Texts();
  rec_->ResetNodeInfo(65536);
  EXPECT_EQ(lines_.Texts(), Texts{"AVNODERECORD ResetNodeInfo. PathUnknown(65536)."});
  EXPECT_EQ(FindNode(Copy(23000), 23000)->time, 10u);
  EXPECT_EQ(FindNode(Copy(50000), 50000)->time, 0u);
  EXPECT_EQ(FindNode(Copy(50000), 50000)->retCode, 65536);
}

TEST_F(NodeRecordTest, PathLinesByteForByte) {
  Rec(50000, 50000, 1000);
  lines_.Texts();
  Rec(50000, 59999, 1250);
  Texts printed = lines_.Texts();
  ASSERT_EQ(printed.size(), 4u);
  EXPECT_EQ(printed[1], "AVNODERECORD PathStopContext(50000). Time. start = 1000, end = 1250.");
  EXPECT_EQ(printed[2], "AVNODERECORD PathStopContext(50000). TimeConsuming. total =  250.");
  EXPECT_EQ(printed[3], "AVNODERECORD PathStopContext(50000). RetCode. start = 0, end = 0.");

  // A room entry as the context records it.
  const std::int32_t kEntry[] = {10000, 10100, 10101, 10102, 10200, 10300, 10400, 10500, 10600,
                                 10700, 10800, 10900, 10901, 10902, 10903, 10904, 11000};
  std::uint64_t t = 2000;
  for (std::int32_t node : kEntry) Rec(10000, node, t += 10);
  lines_.Texts();
  Rec(10000, 19999, t += 10);
  printed = lines_.Texts();
  ASSERT_EQ(printed.size(), 4u);
  EXPECT_EQ(printed[1],
            "AVNODERECORD PathEnterRoom(10000). Time. start = 2010, "
            "request_auth_key_and_int_svr_conn_info_start = 2020, net_channel_send_app_cmd_start "
            "= 2030, net_channel_send_app_cmd_end = 2040, "
            "request_auth_key_and_int_svr_conn_info_end = 2050, init_zuruv_core_start = 2060, "
            "init_zuruv_core_end = 2070, init_audio_device_start = 2080, init_audio_device_end = "
            "2090, init_video_device_start = 2100, init_video_device_end = 2110, "
            "request_enter_room_start = 2120, connect_start = 2130, connect_end = 2140, "
            "send_request_enter_room_cmd_start = 2150, send_request_enter_room_cmd_end = 2160, "
            "request_enter_room_end = 2170, end = 2180.");
  EXPECT_EQ(printed[2],
            "AVNODERECORD PathEnterRoom(10000). TimeConsuming. total =  170, "
            "request_auth_key_and_int_svr_conn_info =   30(net_channel_send_app_cmd =   10), "
            "init_zuruv_core =   10, init_audio_device =   10, init_video_device =   10, "
            "request_enter_room =   50(connect =   10, send_request_enter_room_cmd =   10).");
  EXPECT_EQ(printed[3],
            "AVNODERECORD PathEnterRoom(10000). RetCode. start = 0, "
            "request_auth_key_and_int_svr_conn_info_start = 0, net_channel_send_app_cmd_start = "
            "0, net_channel_send_app_cmd_end = 0, request_auth_key_and_int_svr_conn_info_end = 0, "
            "init_zuruv_core_start = 0, init_zuruv_core_end = 0, init_audio_device_start = 0, "
            "init_audio_device_end = 0, init_video_device_start = 0, init_video_device_end = 0, "
            "request_enter_room_start = 0, connect_start = 0, connect_end = 0, "
            "send_request_enter_room_cmd_start = 0, send_request_enter_room_cmd_end = 0, "
            "request_enter_room_end = 0, end = 0.");
}

// One printed path's markers: (invalid time, error).
std::pair<bool, bool> Markers(avclient_test::AvLogLines& lines, const NodePathInfo& info) {
  lines.Texts();
  morvane::av::PrintPathInfo(&info, "NR");
  Texts t = lines.Texts();
  EXPECT_EQ(t.size(), 3u);
  if (t.size() != 3) return {false, false};
  const bool invalid = t[0].find(". Time. INVALID TIME!!! ") != std::string::npos;
  EXPECT_EQ(invalid, t[1].find("TimeConsuming. INVALID TIME!!! ") != std::string::npos);
  return {invalid, t[2].find("RetCode. ERROR!!! ") != std::string::npos};
}

NodePathInfo Built(std::int32_t path,
                   std::initializer_list<std::pair<std::int32_t, std::uint64_t>> nodes) {
  NodePathInfo info;
  morvane::av::ResetPathRecord(path, &info);
  for (auto [node, time] : nodes) {
    auto* slot = const_cast<morvane::av::NodeInfo*>(FindNode(info, node));
    slot->time = time;
    slot->retCode = 0;
  }
  morvane::av::CalcPathTimeConsuming(&info, path);
  return info;
}

TEST_F(NodeRecordTest, Markers) {
  const struct {
    const char* what;
    NodePathInfo info;
    bool invalid, error;
  } kRows[] = {
      {"entry start and end only", Built(10000, {{10000, 10}, {19999, 20}}), false, true},
      {"entry connect without its end", Built(10000, {{10000, 10}, {10901, 15}, {19999, 20}}), true,
       true},
      {"sub video without render", Built(23000, {{23000, 10}, {23999, 20}}), true, false},
      {"sub video without decode and encode", Built(23000, {{23000, 10}, {23006, 15}, {23999, 20}}),
       false, false},
      {"first video without udt and discard",
       Built(20000, {{20000, 10}, {20200, 12}, {20300, 14}, {20999, 20}}), false, false},
      {"start context without the channel nodes", Built(1000, {{1000, 10}, {1999, 20}}), false,
       true},
      {"stop context", Built(50000, {{50000, 1000}, {59999, 1250}}), false, false},
  };
  for (const auto& row : kRows) {
    auto [invalid, error] = Markers(lines_, row.info);
    EXPECT_EQ(invalid, row.invalid) << row.what;
    EXPECT_EQ(error, row.error) << row.what;
  }
  NodePathInfo unknown;
  unknown.path = 12345;
  morvane::av::PrintPathInfo(&unknown, "NR");
  EXPECT_TRUE(lines_.Texts().empty());
}

std::int32_t EndOf(std::int32_t path) {
  switch (path) {
    case 1000:
      return 1999;
    case 10000:
      return 19999;
    case 20000:
      return 20999;
    case 21000:
      return 21999;
    case 22000:
      return 22999;
    case 23000:
      return 23999;
    case 40000:
      return 49999;
    default:
      return 59999;
  }
}

TEST_F(NodeRecordTest, ManyThreadsRecordWhileOneCopies) {
  LogWriter::Destroy();  // lines are not the point here
  const std::int32_t kPaths[] = {1000, 10000, 20000, 21000, 22000, 23000, 40000, 50000};
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread copier([&] {
    while (!done.load()) {
      for (std::int32_t p : kPaths) {
        NodePathInfo info = Copy(p);
        // A copy is whole: a recorded end always comes with its durations.
        const auto* end = FindNode(info, EndOf(p));
        if (end != nullptr && end->time != 0 && info.timeConsuming[0] == -1 && p != 23000) {
          ++torn;
        }
      }
    }
  });
  std::vector<std::thread> writers;
  for (std::int32_t p : kPaths) {
    writers.emplace_back([this, p] {
      const std::int32_t end = EndOf(p);
      for (int round = 0; round < 50; ++round) {
        rec_->ResetNodeInfo(p);
        rec_->RecordNodeInfo(p, p, 0, 1000);
        if (p == 20000) {  // its end follows the decoded frame
          rec_->RecordNodeInfo(p, 20200, 0, 1000);
          rec_->RecordNodeInfo(p, 20300, 0, 1000);
        }
        rec_->RecordNodeInfo(p, end, 0, 1000 + round);
      }
    });
  }
  for (std::thread& w : writers) w.join();
  done = true;
  copier.join();
  EXPECT_EQ(torn.load(), 0);
  for (std::int32_t p : kPaths) {
    NodePathInfo info = Copy(p);
    if (p != 23000) EXPECT_EQ(info.timeConsuming[0], 49) << p;
  }
}

}  // namespace

namespace {

TEST(NodeRecordPorts, TheContextReachesTheRecorder) {
  platform::ComponentRegistry::instance().clearForTesting();
  morvane::av::RegisterAVNodeRecordPorts();
  auto recorder = platform::ComponentRegistry::instance().get<morvane::av::AVNodeRecorder>(
      morvane::av::kAVNodeRecordName);
  ASSERT_NE(recorder, nullptr);
  recorder->ResetNodeInfo(50000);
  recorder->RecordNodeInfo(50000, 50000, 0, 700);
  EXPECT_FALSE(morvane::av::IsNodePathInfoComplete(recorder->GetPathInfo(50000)));
  recorder->RecordNodeInfo(50000, 59999, 0, 900);
  morvane::av::AVNodePathInfo path = recorder->GetPathInfo(50000);
  EXPECT_TRUE(morvane::av::IsNodePathInfoComplete(path));
  EXPECT_EQ(path.startMs, 700u);
  EXPECT_EQ(path.endMs, 900u);
  morvane::av::AVNodeCommonInfo common;
  common.identifier = "student";
  common.tinyId = 42;
  recorder->SetCommonInfo(common);
  EXPECT_EQ(recorder->GetCommonInfo().identifier, "student");
  EXPECT_EQ(recorder->GetCommonInfo().tinyId, 42u);
  recorder->ClearCommonInfo();
  EXPECT_EQ(recorder->GetCommonInfo().identifier, "");
}

// The room engine's points land in the same recorder the context reads.
TEST(NodeRecordPorts, TheRoomEngineReachesTheRecorder) {
  platform::ComponentRegistry::instance().clearForTesting();
  morvane::av::RegisterAVNodeRecordPorts();
  auto& registry = platform::ComponentRegistry::instance();
  auto engine = registry.get<morvane::av::IAVNodeRecord>(morvane::av::kAVNodeRecordName);
  auto context = registry.get<morvane::av::AVNodeRecorder>(morvane::av::kAVNodeRecordName);
  ASSERT_NE(engine, nullptr);
  ASSERT_NE(context, nullptr);
  engine->ResetNodeInfo(50000);
  engine->RecordNodeInfo(50000, 50000, 0, 300);
  engine->RecordNodeInfo(50000, 59999, 0, 450);
  morvane::av::AVNodePathInfo path = context->GetPathInfo(50000);
  EXPECT_EQ(path.startMs, 300u);
  EXPECT_EQ(path.endMs, 450u);
}

// The media engines find the quality report by name; what they push lands in the instance the
// report records read.
TEST(NodeRecordPorts, TheEnginesReachTheQualityReport) {
  platform::ComponentRegistry::instance().clearForTesting();
  morvane::av::RegisterAVNodeRecordPorts();
  auto report = platform::ComponentRegistry::instance().get<morvane::av::IAVReportCallback>(
      morvane::av::kAVQualityReportName);
  ASSERT_NE(report, nullptr);
  using morvane::av::AVQualityReport;
  AVQualityReport::GetInstance()->ClearSamples();
  report->SetEncodeTimer(1, AVQualityReport::kEncodeTimeLen, true);  // values count while it runs
  report->SetEncodeReportValue(1, AVQualityReport::kEncodeBitrate, 1000);
  report->SetEncodeReportValue(1, AVQualityReport::kEncodeBitrate, 500);
  EXPECT_EQ(AVQualityReport::GetInstance()->ReadEncode(1, AVQualityReport::kEncodeBitrate, 1000, 8),
            12u);
  AVQualityReport::DestroyInstance();
}

}  // namespace
