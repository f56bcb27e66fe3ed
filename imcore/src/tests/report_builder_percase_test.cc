/*
 * Turns in-memory report data into protobuf messages and checks them field by field, without a
 * database or a service. One builder, given its versions once, serves nearly all the checks: first
 * the request that sorts stored rows into lists, then the items made from an event, from message
 * statistics and from a device id. The last item is finally put into a request, serialized and
 * parsed back.
 */
#include <gtest/gtest.h>

#include "imcore/src/link/qr_proto.h"
#include "imcore/src/store/qr_store.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/log_capture.h"
#include "proto/imcore/sdk_stat.pb.h"

namespace imcore {
namespace {

// The explicit length is required: the literal starts with a zero byte, so the one-argument
// constructor would give an empty string.
const std::string kUid("\x00\x00\x00\x00\x65\x53\xf1\x00\x01\x02\x03\x04", 12);

TEST(ReportBuilder, RequestAndItemsFieldByField) {
  testing::StartCore();
  auto log = testing::CaptureLog();
  StatBuilder builder;
  builder.InitVersion("2.5.4", "10421.10420");

  sdk_stat::ReqBody req;
  // The second value of a row picks its list: 0 goes to evt_items and 1 to msg_items, in input
  // order. Type 5 fits neither, so that row is dropped with a log line.
  builder.BuildLocalStat({{1, 0, "e1"}, {2, 0, "e2"}, {3, 1, "m1"}, {4, 5, "x"}}, &req);
  ASSERT_EQ(req.evt_items_size(), 2);
  EXPECT_EQ(req.evt_items(0), "e1");
  EXPECT_EQ(req.evt_items(1), "e2");
  ASSERT_EQ(req.msg_items_size(), 1);
  EXPECT_EQ(req.msg_items(0), "m1");
  EXPECT_EQ(req.sdk_version(), "2.5.4");
  EXPECT_EQ(req.build_version(), "10421.10420");
  EXPECT_TRUE(log->WaitContains("BuildLocalStat->type: 5"));

  StatBuilder empty;
  sdk_stat::ReqBody bare;
  empty.BuildLocalStat({}, &bare);
  EXPECT_TRUE(bare.has_sdk_version()) << "present also when empty";
  EXPECT_TRUE(bare.has_build_version());

  // Cost is end minus start, held at 0 when the end comes first, so 2000 to 1000 does not wrap. It
  // keeps the low 32 bits: 0x100000005 becomes 5.
  const struct {
    uint64_t start, end;
    uint32_t cost;
  } kCosts[] = {{1000, 1250, 250}, {1000, 1000, 0}, {2000, 1000, 0}, {0, 0x100000005ull, 5}};
  for (const auto& c : kCosts) {
    SdkReportItem item;
    item.event_id = 7;
    // The result field is unsigned, so -2 is carried as 4294967294.
    item.code = -2;
    item.desc = std::string("d\0", 2);
    item.start_ms = c.start;
    item.end_ms = c.end;
    sdk_stat::EvtItem evt;
    builder.BuildLocalEvt(kUid, 1700000000, item, &evt);
    EXPECT_EQ(evt.report_uid(), kUid);
    EXPECT_EQ(evt.event_id(), 7u);
    EXPECT_EQ(evt.report_time(), 1700000000u);
    EXPECT_EQ(evt.result().uint32_err_code(), static_cast<uint32_t>(-2));
    EXPECT_EQ(evt.result().bytes_err_msg(), std::string("d\0", 2));
    EXPECT_TRUE(evt.has_cost());
    EXPECT_EQ(evt.cost(), c.cost) << c.start << "→" << c.end;
    EXPECT_EQ(evt.msg_stats_size(), 0);
    EXPECT_FALSE(evt.has_device_id());
  }

  sdk_stat::EvtItem stats;
  // Records leave sorted by outer key, then inner key, whatever the input order. {1, {{2, 1}, {0,
  // 3}}} gives type 1 with delay 0 and count 3, then delay 2 and count 1, both ahead of type 3.
  builder.BuildLocalEvt(kUid, 5, MsgStatRecords{{3, {{1, 4}}}, {1, {{2, 1}, {0, 3}}}}, &stats);
  EXPECT_EQ(stats.event_id(), 21u);
  EXPECT_FALSE(stats.has_result());
  EXPECT_FALSE(stats.has_cost());
  ASSERT_EQ(stats.msg_stats_size(), 3);
  const uint32_t kOrder[3][3] = {{1, 0, 3}, {1, 2, 1}, {3, 1, 4}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(stats.msg_stats(i).msg_type(), kOrder[i][0]);
    EXPECT_EQ(stats.msg_stats(i).delay(), kOrder[i][1]);
    EXPECT_EQ(stats.msg_stats(i).count(), kOrder[i][2]);
  }

  sdk_stat::EvtItem dev;
  DeviceId id;
  // Only id4 is filled; the other three must still be present as empty fields.
  id.id4 = "idfa";
  builder.BuildLocalEvt(kUid, 5, id, &dev);
  EXPECT_EQ(dev.event_id(), 23u);
  EXPECT_TRUE(dev.device_id().has_id1());
  EXPECT_TRUE(dev.device_id().has_id2());
  EXPECT_TRUE(dev.device_id().has_id3());
  EXPECT_EQ(dev.device_id().id1(), "");
  EXPECT_EQ(dev.device_id().id4(), "idfa");

  // What the wire carries, decoded field by field: the item is field 2 of the request.
  sdk_stat::ReqBody wire;
  ASSERT_TRUE(wire.ParseFromString([&] {
    sdk_stat::ReqBody r;
    builder.BuildLocalStat({{1, 0, dev.SerializeAsString()}}, &r);
    return r.SerializeAsString();
  }()));
  // An item sits in the request as serialized bytes, so it takes a second parse to reach its
  // fields.
  sdk_stat::EvtItem back;
  ASSERT_TRUE(back.ParseFromString(wire.evt_items(0)));
  EXPECT_EQ(back.report_uid(), kUid);
  EXPECT_EQ(back.device_id().id4(), "idfa");
  IMCoreCtx::GetInstance().Shutdown();
}

}  // namespace
}  // namespace imcore
