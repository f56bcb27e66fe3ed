// `OrletInt`'s stream and recording requests against the group-video service behind the relay
// peer, the real access layer in between; the glue operations. One process per case.
#include <gtest/gtest.h>

#include "orlet/OrletInt.h"
#include "orlet/tests/support/AvRelayRoad.h"
#include "platform/Clock.h"

namespace orlet {
namespace {

using peer::sso::AvRelayPeer;
using peer::sso::CommOprPeer;

class AvRequestsTest : public testing::AvRelayRoad {
 protected:
  OrletInt& oi() { return OrletInt::sharedInstance(); }
  OrletInt::CodeFail codeFail(const std::shared_ptr<testing::AnswerSlot>& s) {
    return [s](int32_t code, const std::string& t) {
      s->note("err:" + std::to_string(code) + ":" + t);
    };
  }
  OrletInt::StreamerOk streamerOk(const std::shared_ptr<testing::AnswerSlot>& s) {
    return [s](const std::optional<AVStreamerResp>& r) {
      if (!r) return s->note("ok:nil");
      std::string out = "ok:" + std::to_string(r->channelID) + "/" +
                        std::to_string(r->recordTaskId);
      for (const auto& u : r->urls)
        out += ":" + std::to_string(u.type) + "," + u.playUrl + "," + std::to_string(u.rateType);
      s->note(out);
    };
  }
  OrletInt::Done done(const std::shared_ptr<testing::AnswerSlot>& s) {
    return [s] { s->note("ok"); };
  }
  OrletInt::RecorderStopOk names(const std::shared_ptr<testing::AnswerSlot>& s) {
    return [s](const std::optional<std::vector<std::string>>& n) {
      if (!n) return s->note("ok:nil");
      std::string out = "ok";
      for (const auto& x : *n) out += ":" + x;
      s->note(out);
    };
  }
  std::shared_ptr<testing::AnswerSlot> streamerStart() {
    auto s = slot();
    OMAVRoomInfo room{5, 6};
    AVStreamInfo info;
    info.encodeType = 2;
    info.recrodFileType = 3;
    info.channelInfo = std::make_shared<QuarnChannelInfo>();
    info.channelInfo->channelName = "class";
    info.channelInfo->channelDescribe = "maths";
    EXPECT_EQ(oi().requestMultiVideoStreamerStart(room, info, streamerOk(s), codeFail(s)), 0);
    returned(s);
    settle();
    return s;
  }
  std::shared_ptr<testing::AnswerSlot> recorderStop() {
    auto s = slot();
    EXPECT_EQ(oi().requestMultiVideoRecorderStop({5, 6}, names(s), codeFail(s)), 0);
    returned(s);
    settle();
    return s;
  }
};

TEST_F(AvRequestsTest, StreamsAndRecordingsRoundTrip) {
  login();
  CommOprPeer& svc = relay_->commOpr();
  CommOprPeer::Answer answer;
  answer.liveUrls = {{1, "rtmp://a", 10}, {2, "http://b", 7}};
  answer.channelId = 1ull << 33;
  answer.recordTaskId = 44;
  svc.SetAnswer(answer);
  EXPECT_EQ(streamerStart()->all(),
            (std::vector<std::string>{"ok:8589934592/44:1,rtmp://a,2:2,http://b,1"}));
  svc.SetAnswer({});
  EXPECT_EQ(streamerStart()->all(), (std::vector<std::string>{"ok:nil"}));

  auto stop = slot();
  EXPECT_EQ(oi().requestMultiVideoStreamerStop({5, 6}, {7, 8}, done(stop), codeFail(stop)), 0);
  returned(stop);
  AVRecordInfo rec;
  rec.fileName = "lesson";
  rec.tags = {"t1", "t2"};
  rec.classId = 9;
  rec.zuRuvType = 1;
  rec.isWaterMark = true;
  rec.recordType = 2;
  auto recStart = slot();
  EXPECT_EQ(oi().requestMultiVideoRecorderStart({5, 6}, rec, done(recStart), codeFail(recStart)),
            0);
  returned(recStart);
  settle();
  EXPECT_EQ(stop->all(), (std::vector<std::string>{"ok"}));
  EXPECT_EQ(recStart->all(), (std::vector<std::string>{"ok"}));
  EXPECT_EQ(recorderStop()->all(), (std::vector<std::string>{"ok:nil"}));
  answer = {};
  answer.names = {"a.mp4", "b.mp4"};
  svc.SetAnswer(answer);
  EXPECT_EQ(recorderStop()->all(), (std::vector<std::string>{"ok:a.mp4:b.mp4"}));

  auto reqs = svc.requests();
  ASSERT_EQ(reqs.size(), 6u);
  for (const auto& r : reqs) {
    EXPECT_TRUE(r.wellFormed);
    EXPECT_EQ(r.signature, "0");
    EXPECT_EQ(r.tinyId, 1001u);
    EXPECT_EQ(r.roomId, 6u);
    EXPECT_EQ(r.head.at(5), 5u) << "relation id";
    EXPECT_EQ(r.head.at(6), 1001u);
    EXPECT_EQ(r.head.at(10), static_cast<uint64_t>(kSdkAppId));
    EXPECT_EQ(r.head.at(3), 7u);
    EXPECT_EQ(r.head.at(4), 6u);
  }
  const uint16_t subCmds[] = {320, 320, 320, 322, 322, 322};
  const uint32_t opers[] = {1, 1, 2, 1, 2, 2};
  for (size_t i = 0; i < reqs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reqs[i].subCmd, subCmds[i]);
    EXPECT_EQ(reqs[i].head.at(1), subCmds[i] == 320 ? 6u : 5u);
    EXPECT_EQ(reqs[i].bodyField, subCmds[i] == 320 ? 6u : 5u);
    EXPECT_EQ(reqs[i].numbers.at(1), (std::vector<uint64_t>{opers[i]}));
  }
  EXPECT_EQ(reqs[0].numbers.at(2), (std::vector<uint64_t>{2}));
  EXPECT_EQ(reqs[0].numbers.at(14), (std::vector<uint64_t>{3}));
  EXPECT_EQ(reqs[0].strings.at(4), (std::vector<std::string>{"class"}));
  EXPECT_EQ(reqs[0].strings.at(5), (std::vector<std::string>{"maths"}));
  EXPECT_EQ(reqs[2].numbers.at(7), (std::vector<uint64_t>{7, 8}));
  EXPECT_EQ(reqs[2].numbers.count(2), 0u) << "a stop carries no stream info";
  EXPECT_EQ(reqs[3].strings.at(3), (std::vector<std::string>{"lesson"}));
  EXPECT_EQ(reqs[3].strings.at(4), (std::vector<std::string>{"t1", "t2"}));
  for (auto [field, value] : {std::pair{5u, 9u}, {6u, 0u}, {7u, 0u}, {8u, 1u}, {9u, 1u},
                              {12u, 2u}})
    EXPECT_EQ(reqs[3].numbers.at(field), (std::vector<uint64_t>{value})) << field;
  EXPECT_EQ(reqs[4].numbers.size(), 1u) << "a recorder stop carries the operation only";
}

TEST_F(AvRequestsTest, FailureRows) {
  login();
  CommOprPeer& svc = relay_->commOpr();
  struct Row {
    const char* name;
    std::optional<std::string> raw;
    CommOprPeer::Answer answer;
    AvRelayPeer::Fault relayFault;
    const char* want;
  };
  CommOprPeer::Answer headRefuses;
  headRefuses.headResult = 12;
  headRefuses.headErr = "room closed";
  CommOprPeer::Answer subRefuses;
  subRefuses.result = 3;
  subRefuses.errMsg = "no channel";
  const Row rows[] = {
      {"frame not readable", std::string(17, '\0'), {}, AvRelayPeer::Fault::kOk,
       "err:6001:parse response package fail"},
      {"head refuses", std::nullopt, headRefuses, AvRelayPeer::Fault::kOk, "err:12:room closed"},
      {"sub-response refuses", std::nullopt, subRefuses, AvRelayPeer::Fault::kOk,
       "err:3:no channel"},
      {"relay refuses", std::nullopt, {}, AvRelayPeer::Fault::kErrorCode, "err:71:relay says no"},
      {"relay reply garbage", std::nullopt, {}, AvRelayPeer::Fault::kGarbage,
       "err:6001:parse response package fail"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    svc.SetRaw(row.raw);
    svc.SetAnswer(row.answer);
    relay_->SetFault(AvRelayPeer::kVideoInfoCmd, row.relayFault, 71, "relay says no");
    EXPECT_EQ(streamerStart()->all(), (std::vector<std::string>{row.want}));
    EXPECT_EQ(recorderStop()->all(), (std::vector<std::string>{row.want}));
  }
}

TEST_F(AvRequestsTest, BeforeLoginAndARefusingRelay) {
  auto s = streamerStart();
  EXPECT_EQ(s->all(),
            (std::vector<std::string>{"err:6014:sdk not initialized or not logged in"}));
  EXPECT_EQ(s->threadName(), "main");

  // The relay refuses to send: answered at once, as a build failure, exactly once.
  login();
  oi().setRelayRefusesForTesting(true);
  std::vector<std::string> got;
  auto fail = [&](int32_t c, const std::string& t) { got.push_back(std::to_string(c) + ":" + t); };
  EXPECT_EQ(oi().requestMultiVideoStreamerStart({}, {}, nullptr, fail), 1);
  EXPECT_EQ(oi().requestMultiVideoStreamerStop({}, {}, nullptr, fail), 1);
  EXPECT_EQ(oi().requestMultiVideoRecorderStart({}, {}, nullptr, fail), 1);
  EXPECT_EQ(oi().requestMultiVideoRecorderStop({}, nullptr, fail), 1);
  settle();
  EXPECT_EQ(got, std::vector<std::string>(4, "1:allocate req buffer failed"));
  EXPECT_TRUE(relay_->received().empty());
}

TEST_F(AvRequestsTest, GlueOperations) {
  auto core = testing::installFakeCore();
  platform::ManualClock clock;
  clock.setWallMs(1'700'000'000'000);
  platform::Clock::setProcessClockForTesting(&clock);
  VixEventReportItem item;
  item.event = 99;
  item.code = 4;
  item.desc = "joined";
  item.delay = 250;
  EXPECT_EQ(oi().reportEvent(nullptr), 1);
  EXPECT_EQ(oi().reportEvent(&item), 1);
  EXPECT_EQ(core->reportCount(), 0u);
  item.event = 100;
  EXPECT_EQ(oi().reportEvent(&item), 0);
  platform::Clock::setProcessClockForTesting(nullptr);
  ASSERT_EQ(core->reportCount(), 1u);
  {
    std::lock_guard<std::mutex> lock(core->mu);
    const VixInnerReportItem& r = core->reports[0];
    EXPECT_EQ(r.event, 100);
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.desc, "joined");
    EXPECT_EQ(r.endMs, 1'700'000'000'000u);
    EXPECT_EQ(r.startMs, r.endMs - 250);
  }
  EXPECT_EQ(oi().setZuRUVVersion(std::nullopt), 1);
  EXPECT_EQ(oi().setZuRUVVersion(std::string("1.9")), 1);
  oi().setFennickComponentIdentifier("av", "1.9");
  oi().logFennick(3, "AV", "line");
}

}  // namespace
}  // namespace orlet
