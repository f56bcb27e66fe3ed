// The media configuration protocol: replies accepted and refused, the record they fill, the cache
// file, the report request against golden bytes, and the congestion-skip holder. Each case runs in
// its own process (the protocol, the log writer and the clock are process-wide).

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "MediaEngine/ConfigSystem/ConfigPBProtocol.h"
#include "MediaEngine/include/CMEInsideParam.h"
#include "MediaEngine/tests/support/AvLogCapture.h"
#include "proto/mediaengine/hd_video_putinfo.pb.h"

namespace pi = morvane::im::cs::longconn::putinfo;

namespace {

// Listener results go through globals because McListener is a plain function with nowhere else to
// keep state. SetUp zeroes the count but not the pointer below, so read the pointer only after a
// call has been counted.
std::atomic<int> g_mcListenerCalls{0};
const ConfigSysSt* g_mcListenerRecord = nullptr;
void McListener(const ConfigSysSt* record) {
  ++g_mcListenerCalls;
  g_mcListenerRecord = record;
}

// A reply with result 0, body type 2 and an empty body, then `edit`.
template <typename Edit>
std::string McReply(Edit edit) {
  // The defaults go in first and `edit` runs last, so a case can override a field, add to the body
  // or clear a part to build a reply that must be refused.
  pi::RspBody r;
  r.mutable_msg_head()->set_enum_body_type(pi::BODY_TYPE_CONFIG_INFO);
  r.mutable_msg_head()->set_uint32_result(0);
  // Calling the mutable accessor is enough to make the body present, and it is then serialised
  // with length zero. A case that needs no body at all has to clear it.
  r.mutable_msg_config_body();
  edit(r);
  return r.SerializeAsString();
}

// The length is passed along with the pointer because replies contain zero bytes. The result is 0
// for an accepted reply and negative for a refused one.
int McParse(const std::string& bytes) {
  return ConfigPBProtocol::GetInstance()->ParseResponse(
      reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
}

std::string McHex(const std::string& s) {
  std::string out;
  // Two hex digits, the space and the terminator fill the four bytes exactly. The loop variable
  // below is unsigned so that 0x80 prints as 80; as a negative char it would widen to eight digits
  // and be cut.
  char b[4];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02X ", c);
    out += b;
  }
  return out;
}

// A missing file reads as an empty string, the same as an empty file, so this helper cannot show
// that a file is absent.
std::string McReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Truncation drops the tail of a longer earlier file. The stream closes when the function returns,
// so the bytes are on disk before the protocol next looks for them.
void McWriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

// The record as it stands without a reply or a usable cache. The default switches are not all off:
// bits 0, 2, 3 and 4 are on, which tells the defaults apart from a received word of zero.
void ExpectDefaults(const ConfigSysSt& c) {
  EXPECT_TRUE(c.m_bIsWriteLocalLog);
  EXPECT_FALSE(c.loaded);
  EXPECT_FALSE(c.m_cameraInfo.valid);
  EXPECT_FALSE(c.m_nelvoVelmInfo.valid);
  EXPECT_FALSE(c.m_SwitchInfo.bIsBeConfig);
  EXPECT_FALSE(c.m_audioPointInfo.valid);
  EXPECT_TRUE(c.transBufferList.empty());
  for (int bit : {0, 2, 3, 4}) EXPECT_TRUE(c.m_SwitchInfo.Bit(bit)) << bit;
  for (int bit : {1, 5, 6, 30, 31, 32, 33}) EXPECT_FALSE(c.m_SwitchInfo.Bit(bit)) << bit;
}

class MediaConfigTest : public ::testing::Test {
 protected:
  // Dropping the instance makes the first GetInstance of the case create a new one. The log
  // capture is a fixture member, so it already exists here and still exists while TearDown
  // destroys both singletons.
  void SetUp() override {
    ConfigPBProtocol::DestroyInstance();
    g_mcListenerCalls = 0;
  }
  void TearDown() override {
    ConfigPBProtocol::DestroyInstance();
    CMEInsideParam::DestroyInstance();
  }
  std::string CacheFile() const { return log_.dir() + "BrisaConfig"; }

  lantrel_test::AvLogCapture log_;
};

// A refusal has to be complete: negative result, only the expected text on stdout, no listener
// call, no cache file and an untouched record. The last four checks run once, after all nine bad
// inputs.
TEST_F(MediaConfigTest, RefusedRepliesChangeNothingAndPrintTheirErrorText) {
  ConfigPBProtocol* p = ConfigPBProtocol::GetInstance();
  p->AddListener(McListener);
  // Built by hand because McReply always adds a head.
  pi::RspBody noHead;
  noHead.mutable_msg_config_body();
  struct Row {
    const char* name;
    std::string bytes;
    const char* printed;
  } rows[] = {
      {"body type 1",
       McReply([](pi::RspBody& r) {
         r.mutable_msg_head()->set_enum_body_type(pi::BODY_TYPE_REPORT_CLIENT_INFO);
       }),
       ""},
      // The text is printed by its length, as bytes: no format is applied, nothing read beyond.
      {"result 5 with text",
       McReply([](pi::RspBody& r) {
         r.mutable_msg_head()->set_uint32_result(5);
         r.mutable_msg_head()->set_bytes_err_msg("no %s here");
       }),
       "err packet : no %s here!\n"},
      {"result 5 without text",
       McReply([](pi::RspBody& r) { r.mutable_msg_head()->set_uint32_result(5); }), ""},
      {"no result",
       McReply([](pi::RspBody& r) { r.mutable_msg_head()->clear_uint32_result(); }), ""},
      {"no head", noHead.SerializeAsString(), ""},
      {"no body", McReply([](pi::RspBody& r) { r.clear_msg_config_body(); }), ""},
      {"not protobuf", std::string("\xFF\xFF\xFF\x0F", 4), ""},
  };
  for (const Row& row : rows) {
    // Capturing per row ties any output to the reply that caused it. An empty expected text means
    // that the row must print nothing at all.
    testing::internal::CaptureStdout();
    EXPECT_LT(McParse(row.bytes), 0) << row.name;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), row.printed) << row.name;
  }
  EXPECT_LT(p->ParseResponse(nullptr, 10), 0);
  EXPECT_LT(p->ParseResponse(reinterpret_cast<const uint8_t*>("x"), 0), 0);
  // One line for nine refused calls: the other refusals have to happen without reaching this
  // message.
  EXPECT_EQ(log_.Count("unpackToConfigSysSt no config info!"), 1);
  EXPECT_EQ(g_mcListenerCalls, 0);
  // A refused reply left in the cache file would be loaded by the next instance.
  EXPECT_FALSE(platform::Paths::readFile(CacheFile(), nullptr));
  ExpectDefaults(*p->GetConfig());
}

TEST_F(MediaConfigTest, GoldenReplyAndTheSwitchWord) {
  const std::string reply = McReply([](pi::RspBody& r) {
    r.mutable_msg_head()->set_bytes_context("c1");
    r.mutable_msg_config_body()->set_uint32_write_local_log(1);
    // As a varint, bit 31 takes four bytes of seven zero bits each, all with the continuation bit
    // set, and then 08, because 31 - 28 = 3. It also shows that the top bit of the low 32 is not
    // treated as a sign.
    r.mutable_msg_config_body()->set_uint64_switch(uint64_t{1} << 31);
  });
  // The explicit length is needed: the sixth byte is zero, and a string built from the bare
  // literal would stop after five.
  const std::string golden(
      "\x0A\x08\x08\x02\x28\x00\x3A\x02\x63\x31"
      "\x12\x08\x10\x01\x30\x80\x80\x80\x80\x08",
      20);
  // Compared as hex so that a mismatch is readable. If the built reply already differs, the parse
  // checks below would prove nothing about these bytes, hence the assert.
  ASSERT_EQ(McHex(reply), McHex(golden));
  ASSERT_EQ(McParse(reply), 0);
  const ConfigSysSt& c = *ConfigPBProtocol::GetInstance()->GetConfig();
  EXPECT_TRUE(c.loaded);
  EXPECT_TRUE(c.m_SwitchInfo.bIsBeConfig);
  EXPECT_TRUE(c.m_SwitchInfo.LC());
  // Bits 0, 2, 3 and 4 are on by default and off here, so a received word replaces the defaults
  // and is not merged into them.
  for (int bit : {0, 1, 2, 3, 4, 5, 6, 30, 32, 33}) EXPECT_FALSE(c.m_SwitchInfo.Bit(bit)) << bit;
  // The line shows eleven flags. The single 1 is the ninth, which is where bit 31 falls when bits
  // 0 to 6 and 30 to 33 are listed in ascending order.
  EXPECT_EQ(log_.Count("m_ConfigInfo.m_SwitchInfo:[0][0][0][0][0][0][0][0][1][0][0]"), 1);
}

TEST_F(MediaConfigTest, EachAcceptedReplyReplacesTheRecordAndCallsListenersOnce) {
  ConfigPBProtocol* p = ConfigPBProtocol::GetInstance();
  p->AddListener(McListener);
  p->AddListener(McListener);  // one registration
  ASSERT_EQ(McParse(McReply([](pi::RspBody& r) {
              pi::CmdToClientConfigInfoRspBody* b = r.mutable_msg_config_body();
              b->mutable_msg_camera_info()->set_uint32_value1(640);
              // The arrays count from zero while the fields count from one: value10 lands in
              // values[9].
              b->mutable_msg_camera_info()->set_uint32_value10(15);
              b->mutable_msg_camera_info()->set_uint32_value11(99);  // not carried
              b->mutable_msg_nelvo_velm_info()->set_uint32_value8(8);
              // The audio point values are split up in the record, and value7 is the first element
              // of values7to10.
              b->mutable_msg_audio_point_info()->set_uint32_value7(7);
              b->mutable_msg_audio_point_info()->set_bytes_value12("pt");
              pi::TransBuffer* t = b->add_rpt_trans_buffer();
              t->set_uint32_type(3);
              // The length of 5 keeps the zero byte and the b after it. Without it the content
              // would end at the n and the test would miss a copy that stops at a zero.
              t->set_bytes_content(std::string("a%n\0b", 5));
              b->add_rpt_trans_buffer()->set_uint32_type(4);
            })),
            0);
  EXPECT_EQ(g_mcListenerCalls, 1);
  EXPECT_EQ(g_mcListenerRecord, p->GetConfig());
  // This reference is taken once and read again after later replies, so it relies on the record
  // being refilled in place at the same address.
  const ConfigSysSt& c = *p->GetConfig();
  ASSERT_TRUE(c.m_cameraInfo.valid);
  EXPECT_EQ(c.m_cameraInfo.values[0], 640);
  EXPECT_EQ(c.m_cameraInfo.values[9], 15);
  EXPECT_EQ(c.m_nelvoVelmInfo.values[7], 8);
  EXPECT_EQ(c.m_audioPointInfo.values7to10[0], 7);
  EXPECT_EQ(c.m_audioPointInfo.text12, "pt");
  ASSERT_EQ(c.transBufferList.size(), 2u);
  EXPECT_EQ(c.transBufferList[0].content, std::string("a%n\0b", 5));
  EXPECT_FALSE(c.m_SwitchInfo.bIsBeConfig);  // no switch word: the defaults stay
  // Content bytes are printed by their length, never as a format.
  EXPECT_EQ(log_.Count("transBufferList[0]:[type:3][content:a%n"), 1);
  EXPECT_EQ(log_.Count("transBufferList[1]:[type:4][content:]"), 1);

  // This reply is refused between two accepted ones. The listener count goes from 1 to 2 over both
  // calls, so the refused one must not notify.
  EXPECT_LT(McParse(McReply([](pi::RspBody& r) { r.mutable_msg_head()->set_uint32_result(1); })),
            0);
  ASSERT_EQ(McParse(McReply([](pi::RspBody& r) {
              r.mutable_msg_config_body()->set_uint32_write_local_log(0);
            })),
            0);
  EXPECT_EQ(g_mcListenerCalls, 2);
  // The second reply has no camera part, and the old 640 must be gone. A merge of the new reply
  // into the old record would leave it standing.
  EXPECT_FALSE(c.m_cameraInfo.valid);
  EXPECT_EQ(c.m_cameraInfo.values[0], 0);
  EXPECT_FALSE(c.m_nelvoVelmInfo.valid);
  EXPECT_TRUE(c.transBufferList.empty());
  EXPECT_FALSE(c.m_bIsWriteLocalLog);

  p->RemoveListener(McListener);
  // The reply is still accepted after the removal; only the count has to stay at 2.
  ASSERT_EQ(McParse(McReply([](pi::RspBody&) {})), 0);
  EXPECT_EQ(g_mcListenerCalls, 2);
}

TEST_F(MediaConfigTest, TheAcceptedReplyIsCachedAndReadBackByANewInstance) {
  ExpectDefaults(*ConfigPBProtocol::GetInstance()->GetConfig());  // no reply, no file
  const std::string reply = McReply([](pi::RspBody& r) {
    // Bit 33 lies above the low 32 bits, so it is lost if the word is narrowed anywhere between
    // the reply, the file and the record. Bit 0 covers the low end.
    r.mutable_msg_config_body()->set_uint64_switch((uint64_t{1} << 33) | 1);
    r.mutable_msg_config_body()->mutable_msg_camera_info()->set_uint32_value2(480);
  });
  ASSERT_EQ(McParse(reply), 0);
  // The file holds the reply exactly as received, not a rewritten form of the record, so loading
  // can go through the same message format.
  EXPECT_EQ(McReadFile(CacheFile()), reply);

  // Destroying the instance drops the record in memory, so whatever the new one reports can only
  // come from the file.
  ConfigPBProtocol::DestroyInstance();
  ConfigPBProtocol* p = ConfigPBProtocol::GetInstance();
  p->AddListener(McListener);
  const ConfigSysSt& c = *p->GetConfig();
  EXPECT_TRUE(c.loaded);
  EXPECT_TRUE(c.m_SwitchInfo.HowlingEnable());
  EXPECT_TRUE(c.m_SwitchInfo.Bit(0));
  EXPECT_EQ(c.m_cameraInfo.values[1], 480);
  EXPECT_EQ(g_mcListenerCalls, 0);  // reading the cache tells nobody
}

// For each row an unusable file is put in place, the defaults are expected, and then a good file
// replaces it under the same instance. A failed load must not be remembered as final.
TEST_F(MediaConfigTest, AnUnusableCacheGivesTheDefaultsAndIsTriedAgain) {
  const std::string good = McReply([](pi::RspBody& r) {
    r.mutable_msg_config_body()->set_uint64_switch(uint64_t{1} << 30);
  });
  // 600 bytes: accepted on the wire, but only its first 512 are read from the cache.
  const std::string big = McReply([](pi::RspBody& r) {
    r.mutable_msg_config_body()->add_rpt_trans_buffer()->set_bytes_content(std::string(580, 'x'));
  });
  // Guards the row below: if the reply fitted within the cache limit it would load normally and
  // the case would no longer test a cut read.
  ASSERT_GT(big.size(), ConfigPBProtocol::kMaxCacheBytes);
  std::string random(300, '\0');
  // A fixed formula gives the same bytes on every run: 7, 138, then 13, since 269 wraps at 256.
  for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>(i * 131 + 7);
  struct Row {
    const char* name;
    std::string bytes;
    bool viaReply;
  } rows[] = {
      {"truncated", good.substr(0, good.size() - 3), false},
      {"random bytes", random, false},
      {"a 600-byte reply", big, true},
  };
  for (const Row& row : rows) {
    ConfigPBProtocol::DestroyInstance();
    if (row.viaReply) {
      ASSERT_EQ(McParse(row.bytes), 0) << row.name;
      // The reply was accepted, so this instance holds a good record. It has to go, or it would
      // hide what the cache file yields.
      ConfigPBProtocol::DestroyInstance();
    } else {
      McWriteFile(CacheFile(), row.bytes);
    }
    // For the big reply this shows that the write is not limited: the whole reply is in the file,
    // and the limit applies only when reading.
    EXPECT_EQ(McReadFile(CacheFile()), row.bytes) << row.name;
    ConfigPBProtocol* p = ConfigPBProtocol::GetInstance();
    SCOPED_TRACE(row.name);
    ExpectDefaults(*p->GetConfig());
    McWriteFile(CacheFile(), good);
    EXPECT_TRUE(p->GetConfig()->m_SwitchInfo.RoomEntry());
  }
}

TEST_F(MediaConfigTest, RequestGoldenBytesContextAndDeviceCodes) {
  ConfigPBProtocol* p = ConfigPBProtocol::GetInstance();
  ConfigClientInfo info;
  info.identity = "stu";
  info.appVersion = "2.1";
  info.osVersion = "10.15";
  info.deviceType = 0;
  info.deviceModel = "Lx1";
  info.hardware[0] = 1;
  info.hardware[1] = 2;
  info.hardware[2] = 3;
  info.sdkVersion = 19;
  info.clientValue = 7;
  p->SetClientInfo(300, info);
  // The account id was 300 a line earlier. The head must carry 301, so the later call wins.
  p->SetAccountId(301);

  // `size` goes in as the capacity and comes back as the length. The message is parsed from
  // `buffer` and not from `b`, so it has to start at the front of the caller's buffer. A failed
  // assert leaves only this lambda, not the test.
  auto request = [&](pi::ReqBody* out) {
    uint8_t buffer[512];
    uint8_t* b = buffer;
    uint32_t size = sizeof buffer;
    ASSERT_EQ(p->MakeRequest(&b, &size), 0);
    ASSERT_TRUE(out->ParseFromArray(buffer, static_cast<int>(size)));
  };
  pi::ReqBody req;
  request(&req);
  // The version text is a separate literal because a hex escape takes every hex digit that
  // follows: joined to \x03, the 2 would become part of the escape. The length of 60 carries the
  // zero bytes.
  const std::string body(
      "\x08\x00\x10\x07\x18\xE9\x5D"
      "\x22\x09ios_10.15"
      "\x2A\x03Lx1"
      "\x32\x08\x08\x01\x10\x02\x18\x03\x20\x00"
      "\x3A\x08\x08\x00\x10\x00\x18\x00\x20\x00"
      "\x42\x06UnKnow"
      "\x48\x13\x50\x00"
      "\x5A\x03"
      "2.1",
      60);
  // Only the body is compared byte for byte. The sequence number is in the head, where the test
  // checks that it is present but not its value.
  EXPECT_EQ(McHex(req.msg_report_body().SerializeAsString()), McHex(body));
  const pi::PutinfoHead& head = req.msg_head();
  EXPECT_EQ(head.enum_body_type(), pi::BODY_TYPE_REPORT_CLIENT_INFO);
  EXPECT_EQ(head.uint64_uin(), 301u);
  EXPECT_EQ(head.bytes_identity(), "stu");
  EXPECT_TRUE(head.has_uint64_seq());
  EXPECT_EQ(head.bytes_context(), "");
  EXPECT_EQ(log_.Count("C2SConfigInfoPBProtocol SDK Version = 19."), 1);
  EXPECT_EQ(log_.Count("C2SConfigInfoPBProtocol APP Version = 2.1."), 1);

  // The context of the last reply goes back; a reply refused only for its missing body still
  // leaves its context.
  ASSERT_EQ(McParse(McReply([](pi::RspBody& r) { r.mutable_msg_head()->set_bytes_context("ctx-7"); })),
            0);
  request(&req);
  EXPECT_EQ(req.msg_head().bytes_context(), "ctx-7");
  EXPECT_LT(McParse(McReply([](pi::RspBody& r) {
              r.mutable_msg_head()->set_bytes_context("ctx-8");
              r.clear_msg_config_body();
            })),
            0);
  request(&req);
  EXPECT_EQ(req.msg_head().bytes_context(), "ctx-8");

  // Codes 5, 16 and 199 replace the given model Lx1 with a name, or with nothing for 16. The other
  // codes send Lx1 as it is. 199, 200 and 201 sit on both sides of two platform borders.
  struct Code {
    int code;
    const char* model;
    const char* platform;
  } codes[] = {{16, "", "IOS-UnKnow"},      {5, "Apple iPhone4S", "IOS-UnKnow"},
               {199, "Apple iPADLater", "IOS-UnKnow"}, {200, "Lx1", "UnKnow"},
               {0, "Lx1", "UnKnow"},        {201, "Lx1", "Android-UnKnow"},
               {301, "Lx1", "WP8-UnKnow"},  {500, "Lx1", "Simulator-UnKnow"}};
  for (const Code& c : codes) {
    info.deviceType = c.code;
    p->SetClientInfo(301, info);
    request(&req);
    EXPECT_EQ(req.msg_report_body().bytes_device_model(), c.model) << c.code;
    EXPECT_EQ(req.msg_report_body().bytes_platform(), c.platform) << c.code;
  }

  uint8_t small[8];
  uint8_t* s = small;
  uint32_t size = sizeof small;
  // The body alone took 60 bytes above, so eight cannot hold the request and it must fail instead
  // of writing past the end.
  EXPECT_EQ(p->MakeRequest(&s, &size), -1);
  EXPECT_EQ(p->MakeRequest(nullptr, &size), -1);
}

// The captured clock is moved by hand, so the interval is tested to the millisecond without
// sleeping.
TEST_F(MediaConfigTest, CongestionSkipInfoLogsAtMostEvery2001Ms) {
  CMEInsideParam* param = CMEInsideParam::GetInstance();
  const char* line = "SetCongestionSkipInfo SkipFlag[1] LeftFrm[1] TotalFrm[2]";
  param->SetCongestionSkipInfo(true, 1, 2);
  EXPECT_EQ(log_.Count(line), 1);
  log_.clock().advanceMs(2000);
  param->SetCongestionSkipInfo(true, 1, 2);
  EXPECT_EQ(log_.Count(line), 1);
  log_.clock().advanceMs(1);
  // 2001 ms after the first line but only 1 ms after the silent call. The line appears, so the
  // interval runs from the last line written and not from the last call.
  param->SetCongestionSkipInfo(true, 1, 2);
  EXPECT_EQ(log_.Count(line), 2);
  log_.clock().advanceMs(5000);
  // The interval has long passed, yet a call with the flag off logs nothing. Its values are still
  // stored, as the getter shows below.
  param->SetCongestionSkipInfo(false, 3, 4);
  EXPECT_EQ(log_.Count("SetCongestionSkipInfo"), 2);
  MECongestionSkipInfo got = param->GetCongestionSkipInfo();
  EXPECT_FALSE(got.skip);
  EXPECT_EQ(got.framesLeft, 3u);
  EXPECT_EQ(got.framesTotal, 4u);
  EXPECT_FALSE(param->GetUDTModeFlag());  // no observer
}

TEST_F(MediaConfigTest, ConcurrentCreationGivesOneInstanceEach) {
  // Both singletons must be absent before the threads start, or there would be no creation to race
  // for.
  CMEInsideParam::DestroyInstance();
  ConfigPBProtocol::DestroyInstance();
  std::vector<std::thread> threads;
  std::vector<void*> inside(4), config(4);
  std::atomic<int> ready{0};
  for (int i = 0; i < 4; ++i) {
    // `i` is captured by value because the loop changes it. Each thread writes only its own
    // element of the two vectors, so they need no lock.
    threads.emplace_back([&, i] {
      ++ready;
      // The threads spin until all four have arrived, so that their first GetInstance calls
      // overlap as far as possible.
      while (ready < 4) {
      }
      inside[i] = CMEInsideParam::GetInstance();
      config[i] = ConfigPBProtocol::GetInstance();
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(std::set<void*>(inside.begin(), inside.end()).size(), 1u);
  EXPECT_EQ(std::set<void*>(config.begin(), config.end()).size(), 1u);
  // Equal pointers alone would not reveal a second object that was created and dropped; the
  // creation line, logged once, does.
  EXPECT_EQ(log_.Count("CMEInsideParam::GetInstance, new m_pMEInsideParam"), 1);
}

}  // namespace
