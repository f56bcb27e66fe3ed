// The two-second report's dump files: nothing below level 2, Base64 lines with CR LF, the
// buffer doubling for a large packet, old dumps removed at start, and what the room codecs dump
// (the hello reply without its room ticket). One process per case: the report is process-wide.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "av/engine/QualityStatistics/TwoSecondReport.h"
#include "av/engine/RoomLogic/AVGAbilityCodec.h"
#include "av/engine/RoomLogic/Cs0x115_0x116.h"
#include "proto/avengine/groupvideo_body.pb.h"

namespace {

using namespace morvane::av;
namespace pb = morvane::im::groupvideo::access;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

// Standard Base64 back to bytes, written apart from the product's encoder.
std::string FromBase64(const std::string& text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    const std::size_t v = kAlphabet.find(c);
    if (v == std::string::npos) return "<bad>";
    bits = bits << 6 | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>(bits >> count));
    }
  }
  return out;
}

class TwoSecondReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TwoSecondReport::GetInstance(&report_));
    char pattern[] = "/tmp/lantrel-2s-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    for (const char* name :
         {"SorelSDK2SReq.dat", "SorelSDK2SRes.dat", "SorelSDK2SAbility.dat", "SorelSDK2SSpec.dat"}) {
      std::remove((dir_ + "/" + name).c_str());
    }
    std::remove(dir_.c_str());
    report_->Release();
  }
  std::string Path(const char* name) const { return dir_ + "/" + name; }

  TwoSecondReport* report_ = nullptr;
  std::string dir_;
};

TEST_F(TwoSecondReportTest, LevelBelowTwoOrNoBufferWritesNothing) {
  report_->StartWithParam(dir_);
  const std::uint8_t packet[] = {1, 2, 3};
  report_->SetReportLevel(2);
  EXPECT_FALSE(report_->DumpPacket("test", 1, packet, 3));  // no buffer before the app info
  report_->SetAppInfo(nullptr);
  report_->SetReportLevel(1);
  EXPECT_FALSE(report_->DumpPacket("test", 1, packet, 3));
  EXPECT_FALSE(Exists(Path("SorelSDK2SReq.dat")));
  report_->SetReportLevel(2);
  EXPECT_FALSE(report_->DumpPacket("test", 5, packet, 3));
  EXPECT_FALSE(report_->DumpPacket("test", 1, packet, 0));
  EXPECT_FALSE(report_->DumpPacket("test", 1, nullptr, 3));
  ASSERT_TRUE(report_->DumpPacket("test", 1, packet, 3));
  ASSERT_TRUE(report_->DumpPacket("test", 1, packet, 2));
  EXPECT_EQ(ReadFile(Path("SorelSDK2SReq.dat")), "AQID\r\nAQI=\r\n");
}

TEST_F(TwoSecondReportTest, LargePacketDoublesTheBuffer) {
  report_->StartWithParam(dir_);
  report_->SetAppInfo(nullptr);
  report_->SetReportLevel(2);
  EXPECT_EQ(report_->GetBufferCapacityForTesting(), 65536);
  const std::vector<std::uint8_t> packet(40000, 0xA5);
  ASSERT_TRUE(report_->DumpPacket("test", 4, packet.data(), 40000));
  EXPECT_EQ(report_->GetBufferCapacityForTesting(), 131072);
  const std::string line = ReadFile(Path("SorelSDK2SSpec.dat"));
  ASSERT_EQ(line.size(), 53336u + 2);
  EXPECT_EQ(line.substr(53336), "\r\n");
  EXPECT_EQ(FromBase64(line.substr(0, 53336)), std::string(packet.begin(), packet.end()));
}

TEST_F(TwoSecondReportTest, StartRemovesOldDumpsAndPathsIgnoreATrailingSlash) {
  for (const char* name : {"SorelSDK2SReq.dat", "SorelSDK2SAbility.dat"}) {
    std::ofstream(Path(name)) << "old\r\n";
  }
  report_->StartWithParam(dir_ + "/");
  EXPECT_FALSE(Exists(Path("SorelSDK2SReq.dat")));
  EXPECT_FALSE(Exists(Path("SorelSDK2SAbility.dat")));
  const std::string withSlash = report_->GetPathForTesting(3);
  report_->StartWithParam(dir_);
  EXPECT_EQ(report_->GetPathForTesting(3), withSlash);
  EXPECT_EQ(withSlash, Path("SorelSDK2SAbility.dat"));
}

TEST_F(TwoSecondReportTest, HelloReplyIsDumpedWithoutItsTicketAndRequestAndSpecialParamsToo) {
  report_->StartWithParam(dir_);
  report_->SetAppInfo(nullptr);
  report_->SetReportLevel(2);

  pb::GroupVideoBodyRes res;
  pb::LostDataUploadRes* hello = res.mutable_msg_lost_data_upload_res();
  hello->set_uint32_value1(3);
  hello->set_bytes_auth_key("secret-ticket");
  hello->set_uint32_server_mark(77);
  const std::string body = res.SerializeAsString();
  Cs0x115_0x116::CCmdCodec codec;
  auto* reply = new Cs0x115_0x116::tagDataReply;
  ASSERT_TRUE(codec.Decode(reinterpret_cast<const std::uint8_t*>(body.data()),
                           static_cast<std::uint32_t>(body.size()), reply));
  EXPECT_EQ(reply->bufAuthKey.m_uLength, 13u);  // the reply itself keeps it
  reply->Release();
  const std::string line = ReadFile(Path("SorelSDK2SRes.dat"));
  ASSERT_GE(line.size(), 2u);
  pb::LostDataUploadRes dumped;
  ASSERT_TRUE(dumped.ParseFromString(FromBase64(line.substr(0, line.size() - 2))));
  EXPECT_FALSE(dumped.has_bytes_auth_key());
  EXPECT_EQ(dumped.uint32_server_mark(), 77u);
  EXPECT_EQ(line.find("secret"), std::string::npos);

  // The request's report (kind 1) and the ability option's special parameters (kind 4).
  auto* send = new Cs0x115_0x116::tagDataSend;
  CBIBuffer out;
  Cs0x115_0x116::CCmdCodec encoder;
  ASSERT_TRUE(encoder.Encode(send, &out));
  send->Release();
  EXPECT_TRUE(Exists(Path("SorelSDK2SReq.dat")));
  auto* option = new tagAVGAbilityOption;
  option->pSpeciAudio = std::make_unique<tagSpeciAudParam>();
  InitSpeciAudParam(option->pSpeciAudio.get());
  option->pSpeciAudio->dwFs = 48000;
  pb::AbilityOption message;
  ASSERT_TRUE(CodeAbilityOption(option, &message));
  option->Release();
  const std::string spec = ReadFile(Path("SorelSDK2SSpec.dat"));
  pb::SpeciParam dumpedSpec;
  ASSERT_TRUE(dumpedSpec.ParseFromString(FromBase64(spec.substr(0, spec.size() - 2))));
  EXPECT_EQ(dumpedSpec.msg_audio().uint32_value2(), 48000u);
}

}  // namespace
