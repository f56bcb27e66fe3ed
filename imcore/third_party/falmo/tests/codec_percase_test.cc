// The frame codec: every encoded frame is cut and checked by the transfer peer, replies come
// from the peer's builders. Encoding reads the process-wide configuration, so each case runs in
// a process of its own.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <random>

#include "imcore/third_party/falmo/codec/TcpCodec.h"
#include "imcore/third_party/falmo/config/TransferConfig.h"
#include "imcore/third_party/falmo/layerRequest/FalmoRequest.h"
#include "imcore/third_party/falmo/tests/support/FalmoFakes.h"
#include "imcore/third_party/falmo/utils/MD5.h"
#include "imcore/third_party/falmo/utils/TransReport.h"
#include "platform/Clock.h"
#include "tests/peer/falmo/FalmoPeer.h"

namespace openfalmo {
namespace {

namespace fp = peer::falmo;
using testing::MemoryTransaction;

const std::string kKey = "session-key-16by";
const std::string kTicket = "session-ticket-1";
const std::string kTinyId = "144115198000000001";
constexpr uint32_t kAppId = 1400012345;
const std::string kAuthKey("\x01\xab\x7f\x00\xfe", 5);

std::string str(const FrameRef& f) { return f ? std::string(f->begin(), f->end()) : std::string(); }

class FalmoCodecTest : public ::testing::Test {
 protected:
  FalmoCodecTest() : worker_(&clock_), peer_(kKey, kTicket, "0123456789abcdef") {
    platform::Clock::setProcessClockForTesting(&clock_);
    UserConf::instance().setUserInfo(kTinyId, kAppId);
    SessionConf::instance().setFalmoSessionInfo(kTicket, kKey);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "192.0.2.77", &a.sin_addr);
    a.sin_port = htons(8080);
    commFileIp_ = a.sin_addr.s_addr;
    ServerConf::instance().setCommFileSrvAddr({a});
    ServerConf::instance().setCommFileAuthKey(kAuthKey, 0, 3);
  }
  ~FalmoCodecTest() override { platform::Clock::setProcessClockForTesting(nullptr); }

  std::unique_ptr<MemoryTransaction> transfer(int32_t type, size_t size) {
    auto t = std::make_unique<MemoryTransaction>(&worker_, &requests_, 21, 5, type,
                                                 std::string(size, 'q'));
    t->initTransaction();
    return t;
  }

  // The next segment of `t` as a data-up request.
  std::unique_ptr<FalmoRequest> dataUp(MemoryTransaction& t, const std::string& cmd,
                                       uint32_t seq = 31) {
    auto info = std::make_unique<DataTransInfo>();
    info->setOwner(&t);
    t.getNextSegment(info.get());
    return std::make_unique<DataUpRequest>(&requests_, kTinyId, kAppId, cmd, t.getBusiId(),
                                           t.getTransId(), seq, std::move(info));
  }

  // Encodes, hands the frame to the peer and returns what it saw.
  const fp::FalmoPeer::Seen& send(FalmoRequest& req) {
    FrameRef frame;
    EXPECT_EQ(req.prepareData(codec_, &frame), 0);
    EXPECT_TRUE(frame);
    replies_ += peer_.receive(str(frame));
    EXPECT_EQ(peer_.errors(), std::vector<std::string>{});
    static const fp::FalmoPeer::Seen kNone{};
    return peer_.seen().empty() ? kNone : peer_.seen().back();
  }

  static fp::Fields fields(const std::string& bytes) {
    fp::Fields f;
    EXPECT_TRUE(fp::parseFields(bytes, &f));
    return f;
  }

  platform::ManualClock clock_;
  testing::RecordingTransactionWorker worker_;
  testing::RecordingRequestWorker requests_;
  fp::FalmoPeer peer_;
  TcpCodec codec_{4};
  std::string replies_;
  uint32_t commFileIp_ = 0;
};

TEST_F(FalmoCodecTest, PictureUploadCarriesCommonHeadPartAndAbstract) {
  auto t = transfer(kTransPicUp, 3 * 4096 - 100);
  auto req = dataUp(*t, "IMFALMO.PicUp");
  const auto& seen = send(*req);
  EXPECT_EQ(seen.head.comm.appid, kAppId);
  EXPECT_EQ(seen.head.comm.tinyid, kTinyId);
  EXPECT_EQ(seen.head.comm.command, "IMFALMO.PicUp");
  EXPECT_EQ(seen.head.comm.seq, 31u);
  EXPECT_EQ(seen.head.comm.retryTimes, 0u);
  EXPECT_EQ(seen.head.comm.appVer, "2.4");
  EXPECT_FALSE(seen.head.comm.hasPkgFlag);
  EXPECT_FALSE(seen.head.comm.hasUserdata);
  ASSERT_EQ(seen.head.parts.count(2), 1u);
  const fp::Fields part = fields(seen.head.parts.at(2));
  EXPECT_EQ(part.u(1), 5u);
  EXPECT_EQ(part.s(2), kTicket);
  EXPECT_EQ(part.u(4), 0u);
  EXPECT_EQ(part.u(5), 8192u);
  EXPECT_EQ(part.u(6), 1u);
  EXPECT_EQ(part.u(7), 2u);
  EXPECT_EQ(seen.body, std::string(8192, 'q'));

  const fp::Fields abs = fields(seen.abstract);
  EXPECT_EQ(abs.s(1), kTinyId);
  EXPECT_EQ(abs.s(2), kTinyId);
  EXPECT_EQ(abs.u(3), 5u);
  EXPECT_EQ(abs.s(4), t->getFileMd5());
  EXPECT_EQ(abs.u(5), 3u * 4096 - 100);
  EXPECT_EQ(abs.u(6), t->getSessionId());
  const auto segMd5 = MD5::ofBuffer(std::string(8192, 'q').data(), 8192);
  EXPECT_EQ(abs.s(7), std::string(reinterpret_cast<const char*>(segMd5.data()), 16));

  // The peer's reply decodes with the key copied at this encoding.
  EXPECT_EQ(codec_.keyCopy(), kKey);
  ASSERT_EQ(codec_.decode(reinterpret_cast<const uint8_t*>(replies_.data()), replies_.size()), 0);
  auto rsp = codec_.takeResponses();
  ASSERT_EQ(rsp.size(), 1u);
  EXPECT_EQ(rsp[0]->seq, 31u);
  EXPECT_EQ(rsp[0]->nextDataOffset, 8192u);
  EXPECT_FALSE(rsp[0]->finished);
  EXPECT_TRUE(rsp[0]->urls.empty());

  // The rest completes the file: the reply carries the encrypted download address.
  replies_.clear();
  auto rest = dataUp(*t, "IMFALMO.PicUp", 32);
  send(*rest);
  ASSERT_EQ(codec_.decode(reinterpret_cast<const uint8_t*>(replies_.data()), replies_.size()), 0);
  rsp = codec_.takeResponses();
  ASSERT_EQ(rsp.size(), 1u);
  EXPECT_TRUE(rsp[0]->finished);
  ASSERT_EQ(rsp[0]->urls.size(), 1u);
  EXPECT_EQ(rsp[0]->urls[0].uuid, "uuid-" + std::to_string(t->getSessionId()));
}

TEST_F(FalmoCodecTest, FileVoiceAndVideoAddTheCommonFileConfig) {
  struct Row {
    int32_t type;
    const char* cmd;
    uint32_t part;
    uint32_t srvCfgField;
  };
  for (const Row& r :
       {Row{kTransFileUp, "IMFALMO.FileUp", 5, 8}, Row{kTransPttUp, "IMFALMO.PttUp", 7, 8},
        Row{kTransVideoUp, "IMFALMO.VideoUp", 6, 9}}) {
    auto t = transfer(r.type, 5000);
    t->video = {11,           22, "clip.mp4", "act", "rg", 1ull << 40,     99, "sid", "sig",
                {"t1", "t2"}, 7,  1,          0,     1,    "http://notify"};
    auto req = dataUp(*t, r.cmd);
    const auto& seen = send(*req);
    ASSERT_EQ(seen.head.parts.count(r.part), 1u) << r.cmd;
    const fp::Fields part = fields(seen.head.parts.at(r.part));
    EXPECT_EQ(part.u(6), 2u) << "platform is field 6 here";
    EXPECT_FALSE(part.has(7));
    const fp::Fields abs = fields(seen.abstract);
    EXPECT_FALSE(abs.has(2)) << r.cmd << ": no receiver tiny id";
    const fp::Fields cfg = fields(abs.s(r.srvCfgField));
    EXPECT_EQ(cfg.u(1), 3u);
    EXPECT_EQ(cfg.s(2), kAuthKey) << "the auth key as raw bytes";
    if (r.type == kTransVideoUp) {
      const fp::Fields v = fields(abs.s(8));
      EXPECT_EQ(v.u(1), 11u);
      EXPECT_EQ(v.u(2), 22u);
      EXPECT_EQ(v.s(8), "clip.mp4");
      EXPECT_EQ(v.s(9), "act");
      EXPECT_EQ(v.s(10), "rg");
      EXPECT_EQ(v.u(11), 1ull << 40);
      EXPECT_EQ(v.u(12), 99u);
      EXPECT_EQ(v.s(13), "sid");
      EXPECT_EQ(v.s(14), "sig");
      EXPECT_EQ(v.all(15), (std::vector<std::string>{"t1", "t2"}));
      EXPECT_EQ(v.u(16), 7u);
      EXPECT_EQ(v.u(17), 1u);
      EXPECT_TRUE(v.has(18)) << "every field is set, zero included";
      EXPECT_EQ(v.u(19), 1u);
      EXPECT_EQ(v.s(20), "http://notify");
    }
  }
}

TEST_F(FalmoCodecTest, ApplyDownloadPassThroughAndDefaultHeads) {
  auto apply = transfer(kTransApplyDownload, 0);
  apply->applyItems = {{11, 1, 2, "uuid-a"}, {12, 0, 4, "uuid-b"}};
  auto info = std::make_unique<DataTransInfo>();
  info->setOwner(apply.get());
  FalmoApplyDownloadRequest applyReq(&requests_, kTinyId, kAppId, "IMFALMO.ApplyDownload", 0, 21,
                                     40, std::move(info));
  const auto& a = send(applyReq);
  ASSERT_EQ(a.head.parts.count(21), 1u);
  EXPECT_EQ(fields(a.head.parts.at(21)).u(3), 2u);
  const fp::Fields abs = fields(a.abstract);
  EXPECT_EQ(abs.u(1), apply->getSessionId());
  const auto infos = abs.all(2);
  ASSERT_EQ(infos.size(), 2u);
  const fp::Fields first = fields(infos[0]), second = fields(infos[1]);
  EXPECT_EQ(first.u(1), 11u);
  EXPECT_EQ(first.u(2), 1u);
  EXPECT_EQ(first.u(3), 2u);
  EXPECT_EQ(first.s(4), "uuid-a");
  EXPECT_EQ(first.u(5), 3u);
  EXPECT_EQ(first.s(6), "01AB7F00FE") << "the auth key as upper-case hex";
  EXPECT_EQ(first.u(7), commFileIp_) << "the address word as stored";
  EXPECT_TRUE(second.has(2)) << "a zero flag is still set";
  EXPECT_EQ(second.s(4), "uuid-b");

  auto pass = transfer(kTransPassThrough, 0);
  pass->content = "payload\x01";
  auto passInfo = std::make_unique<DataTransInfo>();
  passInfo->setOwner(pass.get());
  passInfo->setLength(pass->content.size());
  PassThroughRequest passReq(&requests_, kTinyId, kAppId, "svc.call", 0, 21, 41,
                             std::move(passInfo));
  const auto& p = send(passReq);
  ASSERT_EQ(p.head.parts.count(4), 1u);
  const fp::Fields pp = fields(p.head.parts.at(4));
  EXPECT_EQ(pp.s(1), kTicket);
  EXPECT_EQ(pp.u(2), 2u);
  EXPECT_EQ(pp.ints.size() + pp.bytes.size(), 2u) << "only ticket and platform";
  EXPECT_EQ(p.body, "payload\x01");

  DetectRequest detect(&requests_, kTinyId, kAppId, "IMFALMO.Detect", 0, 0xFFFFFFFF, 42, nullptr);
  HeartBeatRequest echo(&requests_, kTinyId, kAppId, "IMFALMO.Echo", 0, 0xFFFFFFFF, 42, nullptr);
  for (FalmoRequest* probe :
       {static_cast<FalmoRequest*>(&detect), static_cast<FalmoRequest*>(&echo)}) {
    const std::string cmd = probe->getCommand();
    const auto& d = send(*probe);
    ASSERT_EQ(d.head.parts.count(2), 1u) << cmd;
    const fp::Fields dp = fields(d.head.parts.at(2));
    EXPECT_EQ(dp.ints.size() + dp.bytes.size(), 2u) << cmd;
    EXPECT_EQ(dp.s(2), kTicket);
    EXPECT_EQ(dp.u(7), 2u);
  }

  // A log request with an empty report line sends one NUL byte.
  LogRequest log(&requests_, kTinyId, kAppId, "IMFALMO.LogUp", 0, 99, 43, nullptr);
  const auto& l = send(log);
  EXPECT_EQ(l.body, std::string(1, '\0'));
  EXPECT_EQ(l.head.parts.count(2), 1u);
  TransReportStore::instance().append(98, 0, "%s", "12_0_35_2;");
  LogRequest log2(&requests_, kTinyId, kAppId, "IMFALMO.LogUp", 0, 98, 44, nullptr);
  EXPECT_EQ(send(log2).body, std::string("12_0_35_2;\0", 11));

  // Data requests of a transfer type without an upload head carry the common head only.
  for (int32_t type : {1, 3, 5, 6}) {
    auto other = transfer(type, 100);
    auto req = dataUp(*other, "IMFALMO.Other");
    EXPECT_TRUE(send(*req).head.parts.empty()) << type;
  }
}

TEST_F(FalmoCodecTest, ResendEmptySegmentAndFrameOwnership) {
  auto t = transfer(kTransPicUp, 9000);
  auto req = dataUp(*t, "IMFALMO.PicUp");
  FrameRef held;
  ASSERT_EQ(req->prepareData(codec_, &held), 0);
  const std::string firstBytes = str(held);
  req->setSendCount(1);
  EXPECT_EQ(send(*req).head.comm.retryTimes, 1u) << "the frame after one resend carries 1";
  EXPECT_NE(req->frame(), held) << "re-encoding replaces the request's frame";
  EXPECT_EQ(str(held), firstBytes) << "a pending write keeps the frame it was given";
  req.reset();
  EXPECT_EQ(str(held), firstBytes) << "and outlives the request";

  // A segment with no bytes: no frame, no error.
  auto info = std::make_unique<DataTransInfo>();
  info->setOwner(t.get());
  info->setOffset(9000);
  DataUpRequest empty(&requests_, kTinyId, kAppId, "IMFALMO.PicUp", 5, 21, 50, std::move(info));
  FrameRef none = std::make_shared<std::vector<uint8_t>>(1);
  EXPECT_EQ(empty.prepareData(codec_, &none), 0);
  EXPECT_EQ(none, nullptr);

  DataUpRequest noSegment(&requests_, kTinyId, kAppId, "IMFALMO.PicUp", 5, 21, 51, nullptr);
  EXPECT_EQ(noSegment.prepareData(codec_, &none), kErrNoSegment);
  EXPECT_EQ(codec_.encodePackage(nullptr, nullptr, 0, &none), -1);
  t->dataError = -1000;
  EXPECT_EQ(dataUp(*t, "IMFALMO.PicUp")->prepareData(codec_, &none), -1000)
      << "a transfer that cannot supply its bytes: its code, no frame";
  EXPECT_EQ(none, nullptr);
}

// ---- decoding

std::string okReply(uint32_t seq, const std::string& body = "") {
  return fp::buildFrame(
      fp::rspHead(seq, "IMFALMO.Echo", fp::kPicUpRsp, fp::uploadRspPart(fp::UploadReply{})), body);
}

struct Outcome {
  std::vector<std::pair<uint32_t, std::string>> records;  // seq and body, in order
  bool failed = false;
  bool operator==(const Outcome&) const = default;
};

// Feeds the pieces in order, stopping at the first failure.
Outcome feed(const std::vector<std::string>& pieces) {
  TcpCodec codec(1);
  Outcome o;
  for (const auto& piece : pieces) {
    const int r = codec.decode(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
    for (auto& rsp : codec.takeResponses()) o.records.emplace_back(rsp->seq, rsp->body);
    if (r == -3) {
      o.failed = true;
      break;
    }
    EXPECT_EQ(r, 0);
  }
  return o;
}

TEST_F(FalmoCodecTest, DecodingCutsTheStreamIntoFrames) {
  testing::CapturingSink sink;
  const std::string a = okReply(1, "body-a"), b = okReply(2);
  struct Row {
    const char* what;
    std::vector<std::string> pieces;
    Outcome expected;
  };
  const std::string emptyFrame = fp::rawFrame('(', 0, 0, "", "", ')');
  const Row rows[] = {
      {"( 0 0 ) has no common head", {emptyFrame}, {{}, true}},
      {"two frames in one read", {a + b}, {{{1, "body-a"}, {2, ""}}, false}},
      {"a frame and half of the next", {a + b.substr(0, 7)}, {{{1, "body-a"}}, false}},
      {"the rest of the half arrives",
       {a + b.substr(0, 7), b.substr(7)},
       {{{1, "body-a"}, {2, ""}}, false}},
      {"bad start marker", {"X" + a.substr(1)}, {{}, true}},
      {"bad end marker", {a.substr(0, a.size() - 1) + "]"}, {{}, true}},
      {"head does not parse", {fp::rawFrame('(', 3, 0, "\xff\xff\xff", "", ')')}, {{}, true}},
      {"H = 0xFFFFFFF0 is refused at once",
       {fp::rawFrame('(', 0xFFFFFFF0u, 16, "", "", ')')},
       {{}, true}},
      {"a declared frame over 1 MiB is refused at once",
       {fp::rawFrame('(', 1024 * 1024, 0, "", "", ')').substr(0, 10)},
       {{}, true}},
      {"good frames before a bad one are delivered",
       {a + "Z" + std::string(20, 0)},
       {{{1, "body-a"}}, true}},
  };
  for (const Row& r : rows) EXPECT_EQ(feed(r.pieces), r.expected) << r.what;
  EXPECT_TRUE(sink.contains("decodePackage return -7, will close connection.\n"));

  // A frame of almost 1 MiB followed by the next frame's first bytes: more than 1 MiB buffered,
  // yet the frame is whole and accepted.
  const std::string big = okReply(3, std::string(1024 * 1024 - 200, 'b'));
  ASSERT_LE(big.size(), 1024u * 1024);
  const std::string next = okReply(4, std::string(1000, 'c'));
  const Outcome o = feed({big.substr(0, 1000), big.substr(1000) + next.substr(0, 500)});
  EXPECT_FALSE(o.failed);
  ASSERT_EQ(o.records.size(), 1u);
  EXPECT_EQ(o.records[0].first, 3u);

  TcpCodec codec(1);
  EXPECT_EQ(codec.decode(nullptr, 5), -2);
  EXPECT_EQ(codec.decode(reinterpret_cast<const uint8_t*>(a.data()), 0), -2);
}

TEST_F(FalmoCodecTest, EverySplitPositionDecodesOnce) {
  const std::string a = okReply(7, "xyz");
  for (size_t cut = 1; cut < a.size(); ++cut) {
    TcpCodec codec(1);
    ASSERT_EQ(codec.decode(reinterpret_cast<const uint8_t*>(a.data()), cut), 0);
    EXPECT_EQ(codec.responseCount(), 0u) << cut;
    ASSERT_EQ(codec.decode(reinterpret_cast<const uint8_t*>(a.data()) + cut, a.size() - cut), 0);
    EXPECT_EQ(codec.responseCount(), 1u) << cut;
    EXPECT_EQ(codec.pendingBytes(), 0u);
  }
  EXPECT_EQ(feed(fp::splitBytes(a)), (Outcome{{{7, "xyz"}}, false})) << "1-byte reads";
}

TEST_F(FalmoCodecTest, SeededMutationsGiveTheSameRecordsWholeOrSplit) {
  const std::string base =
      okReply(1, "ab") + okReply(2) +
      fp::buildFrame(
          fp::rspHead(3, "x", fp::kPassThroughRsp, fp::passThroughRspPart(-1, "e", true)), "cd");
  std::mt19937 rng(20261215);
  int failures = 0;
  for (int i = 0; i < 100000; ++i) {
    std::string s = base;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      const size_t at = rng() % s.size();
      switch (rng() % 3) {
        case 0:
          s[at] = static_cast<char>(rng());
          break;
        case 1:
          s.erase(at, 1 + rng() % 3);
          break;
        default:
          s.insert(at, 1, static_cast<char>(rng()));
      }
      if (s.empty()) s = "(";
    }
    std::vector<std::string> pieces;
    for (size_t at = 0; at < s.size();) {
      const size_t n = std::min<size_t>(s.size() - at, 1 + rng() % 40);
      pieces.push_back(s.substr(at, n));
      at += n;
    }
    const Outcome whole = feed({s});
    const Outcome split = feed(pieces);
    ASSERT_EQ(whole, split) << "mutation " << i;
    failures += whole.failed;
  }
  EXPECT_GT(failures, 0);
}

}  // namespace
}  // namespace openfalmo
