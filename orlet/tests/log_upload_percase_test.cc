// The log upload to the file service (an HTTPS peer under the test CA) and its report over the
// loopback router behind the real access layer. One process per case.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "orlet/OrletSettings.h"
#include "orlet/VixClassRegistry.h"
#include "orlet/VixInnerPush.h"
#include "orlet/VixLogUploader.h"
#include "orlet/tests/support/AvRelayRoad.h"
#include "platform/Clock.h"
#include "platform/ComponentRegistry.h"
#include "platform/Settings.h"
#include "proto/imcore/msg_push.pb.h"
#include "proto/imcore/msg_subtype_0x22.pb.h"
#include "proto/orlet/log_report.pb.h"
#include "tests/peer/FileServicePeer.h"
#include "tests/peer/HttpServer.h"
#include "tests/peer/detail/ProtoWire.h"

namespace orlet {
namespace {

constexpr const char* kReportCmd = "open_logs.report";

std::string LogUploadGunzip(const std::string& gz) {
  z_stream s{};
  if (inflateInit2(&s, 16 + MAX_WBITS) != Z_OK) return "<bad>";
  std::string out;
  char buf[1 << 16];
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  s.avail_in = static_cast<uInt>(gz.size());
  int rc;
  do {
    s.next_out = reinterpret_cast<Bytef*>(buf);
    s.avail_out = sizeof buf;
    rc = inflate(&s, Z_NO_FLUSH);
    out.append(buf, sizeof buf - s.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&s);
  return rc == Z_STREAM_END ? out : "<bad>";
}

class LogUploadTest : public testing::AvRelayRoad {
 protected:
  void SetUp() override {
    AvRelayRoad::SetUp();
    ASSERT_TRUE(https_.ok());
    platform::Clock::setProcessClockForTesting(&clock_);
    RegisterOrletSettings();
    platform::Settings::set(kLogUploadUrlSetting, https_.baseUrl());
    VixInnerHttpsDelegate::sharedInstance().setExtraCaFile(peer::testCaFile());
    peer::sso::SsoScript s;
    s.body = peer::detail::Frame("");
    router_->Script(kReportCmd, s);
    dir_ = home_ + "/logs";
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    https_.stop();
    platform::Clock::setProcessClockForTesting(nullptr);
    AvRelayRoad::TearDown();
  }
  std::string writeLog(const std::string& name, size_t bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream out(path, std::ios::binary);
    std::string line;
    for (size_t i = 0; i < bytes;) {
      line = "line " + std::to_string(i) + " of the lesson log\n";
      const size_t n = std::min(line.size(), bytes - i);
      out.write(line.data(), static_cast<std::streamsize>(n));
      i += n;
    }
    return path;
  }
  // Waits (bounded, on real events) until `n` reports reached the router.
  std::vector<morvane::im::im_service::log_report::ReqBody> reports(size_t n) {
    std::vector<morvane::im::im_service::log_report::ReqBody> out;
    for (int i = 0; i < 1000; ++i) {
      settle();
      auto frames = testing::framesOf(router_->requests(), kReportCmd);
      if (frames.size() >= n) {
        for (const auto& f : frames) {
          out.emplace_back();
          EXPECT_TRUE(out.back().ParseFromString(f.body.substr(4)));
        }
        return out;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no report";
    return out;
  }

  peer::HttpServer https_{peer::HttpServer::Transport::kTls};
  peer::FileServicePeer files_{https_};
  std::string dir_;
};

TEST_F(LogUploadTest, RemoteNames) {
  struct Row {
    const char* path;
    const char* tag;
    const char* logId;
    const char* want;
  };
  const Row rows[] = {
      {"/l/orlet_20170524.log", "av", "", "av_20170524_1001.lz4"},
      {"/l/orlet_20170524.log", "av", "L1", "L1.lz4"},
      {"/l/x.log", "av", "", "av_x_1001.lz4"},
      {"/l/orlet_20170524.log", "a v/..", "", "a_v_.._20170524_1001.lz4"},
      {"/l/y.log", "av", "../../etc/passwd", "_._.._etc_passwd.lz4"},
      {"/l/y.log", "av", ".hidden", "_hidden.lz4"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(VixLogUploader::remoteName(row.path, row.tag, row.logId, 1001), row.want) << row.path;
  EXPECT_EQ(VixLogUploader::remoteName("/l/y.log", "t", std::string(200, 'x'), 1).size(), 124u);
}

TEST_F(LogUploadTest, UploadsSignedTailAndReports) {
  login();
  VixLogUploader up;
  const std::string big = writeLog("orlet_20170524.log", 30u << 20);
  std::string whole;
  {
    std::ifstream in(big, std::ios::binary);
    whole.assign(std::istreambuf_iterator<char>(in), {});
  }
  up.uploadLogFile(big, "av", "L1", 0);
  auto r = reports(1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].code(), 0u);
  EXPECT_EQ(r[0].msg(), "");
  EXPECT_EQ(r[0].log_id(), "L1");
  auto ups = files_.uploads();
  ASSERT_EQ(ups.size(), 1u);
  EXPECT_TRUE(ups[0].pathOk);
  EXPECT_TRUE(ups[0].multipartOk);
  EXPECT_TRUE(ups[0].signatureOk);
  EXPECT_EQ(ups[0].name, "L1.lz4");
  EXPECT_EQ(ups[0].signedAt, clock_.wallMs() / 1000);
  const std::string tail = LogUploadGunzip(ups[0].content);
  EXPECT_EQ(tail.size(), 10u << 20);
  EXPECT_TRUE(tail == whole.substr(whole.size() - (10u << 20)));

  up.uploadLogFile(big, "av", "L2", 50);
  r = reports(2);
  ASSERT_EQ(r.size(), 2u);
  ups = files_.uploads();
  ASSERT_EQ(ups.size(), 2u);
  EXPECT_TRUE(LogUploadGunzip(ups[1].content) == whole);

  // No log id: uploaded under the tag's name, nothing reported.
  up.uploadLogFile(writeLog("orlet_20170525.log", 100), "av", "", 0);
  ASSERT_TRUE(https_.waitForRequests(3));
  for (int i = 0; i < 1000 && files_.uploads().size() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the handler records after
  ASSERT_EQ(files_.uploads().size(), 3u);
  EXPECT_EQ(files_.uploads().at(2).name, "av_20170525_1001.lz4");
  up.uploadLogFile(dir_ + "/missing.log", "av", "L4", 0);
  r = reports(3);
  EXPECT_EQ(r.size(), 3u) << "the upload without a log id reported nothing";
  EXPECT_EQ(r[2].log_id(), "L4");
  EXPECT_EQ(r[2].code(), 100u);
  EXPECT_EQ(r[2].msg(), "get file content failed");
}

TEST_F(LogUploadTest, FailureReports) {
  login();
  VixLogUploader up;
  const std::string log = writeLog("orlet_20170524.log", 1000);
  struct Row {
    const char* name;
    std::string path;
    int status;
    bool close;
    uint32_t code;
    const char* msg;  // nullptr: any non-empty text
    size_t replyBytes = 0;
  };
  const Row rows[] = {
      {"no dot", dir_ + "/nodot", 200, false, 100, "get file content failed"},
      {"empty file", writeLog("empty_20170524.log", 0), 200, false, 101, "compress content failed"},
      {"HTTP 500", log, 500, false, 102, "HTTP status 500"},
      {"closed", log, 200, true, 102, nullptr},
      // Well formed, but longer than "orlet.log_upload_max_reply_bytes" (64 KiB).
      {"reply past the bound", log, 200, false, 102, nullptr, 128u << 10},
  };
  size_t n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    files_.SetStatus(row.status);
    files_.SetReplyBody(std::string(row.replyBytes, 'x'));
    peer::HttpFaults faults;
    faults.closeWithoutReply = row.close;
    https_.setFaults(faults);
    up.uploadLogFile(row.path, "av", std::string("id-") + row.name, 0);
    auto r = reports(++n);
    ASSERT_EQ(r.size(), n);
    EXPECT_EQ(r.back().code(), row.code);
    if (row.msg) {
      EXPECT_EQ(r.back().msg(), row.msg);
    } else {
      EXPECT_FALSE(r.back().msg().empty());
    }
  }
  // An empty log id: no report.
  VixLogUploader::replyLogReport("", 0, "x");
  settle();
  EXPECT_EQ(testing::framesOf(router_->requests(), kReportCmd).size(), n);
}

TEST_F(LogUploadTest, PushedLogRequestEndsInUploadAndReport) {
  login();
  registerOrletIntHandlers();
  EXPECT_EQ(platform::ComponentRegistry::instance().get<OrletInt>("OrletInt").get(),
            &OrletInt::sharedInstance());
  const std::string folder = VixManager::sharedInstance().getLogPath();
  std::filesystem::create_directories(folder);
  { std::ofstream(folder + "/orlet_20170524.log") << "pushed lesson log\n"; }
  morvane::im::im_service::msg_subtype_0x22::MsgBody ask;
  ask.add_rpt_str_days("20170524");
  ask.set_str_tag("orlet");
  ask.set_bytes_log_id("P1");
  morvane::im::im_service::msg_push::ReqBody push;
  push.mutable_msg()->mutable_msg_head()->mutable_content_head()->set_uint32_sub_type(0x22);
  push.mutable_msg()->mutable_msg_body()->set_bytes_msg_content(ask.SerializeAsString());
  VixInnerAVPushListener::checkUploadLogFileMsg(push.SerializeAsString(), "alice");
  auto r = reports(1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].log_id(), "P1");
  EXPECT_EQ(r[0].code(), 0u);
  auto ups = files_.uploads();
  ASSERT_EQ(ups.size(), 1u);
  EXPECT_EQ(ups[0].name, "P1.lz4");
  EXPECT_EQ(LogUploadGunzip(ups[0].content), "pushed lesson log\n");
}

}  // namespace
}  // namespace orlet
