// The room engine's end-of-room quality report through the channel the SDK's start-up registers
// for it: the report reaches the signalling channel as a quality report request with the bytes
// the statistics wrote. One process per case: the statistics and the signalling channel are
// process-wide.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "av/client/IMChannel/IMChannel.h"
#include "av/engine/QualityStatistics/AVGQualityStatistics.h"
#include "avbase/common/BIBuffer.h"
#include "proto/avengine/quality_report.pb.h"

namespace {

using namespace morvane::av;

class QrChannelCapture final : public IMChannelImpl {
 public:
  void QualityReportRequest(std::int32_t type, const CBIBuffer& bytes, AVCallback*) override {
    types.push_back(type);
    reports.emplace_back(reinterpret_cast<const char*>(bytes.GetNativeBuf()), bytes.GetSize());
  }
  std::vector<std::int32_t> types;
  std::vector<std::string> reports;
};

TEST(QualityReportChannel, TheEnginesReportReachesTheSignallingChannel) {
  auto* channel = new QrChannelCapture;
  IMChannelService* service = nullptr;
  ASSERT_TRUE(IMChannelService::GetInstance(&service));
  ASSERT_TRUE(service->SetCustomIMChannel(channel));
  service->Release();
  RegisterAVQualityReportChannel();
  AVGQualityStatistics* stats = nullptr;
  ASSERT_TRUE(AVGQualityStatistics::GetInstance(&stats));
  stats->Reset();
  char pattern[] = "/tmp/lantrel-qrc-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  stats->SetReportDir(dir);
  stats->SetReportLevel(2);

  stats->DoReport();
  ASSERT_EQ(channel->types, (std::vector<std::int32_t>{1}));
  ASSERT_EQ(channel->reports.size(), 1u);
  quality::report::AllReportContent message;
  EXPECT_TRUE(message.ParseFromString(channel->reports[0]));
  EXPECT_TRUE(message.has_msg_room_member_count());
  std::ifstream file(dir + "/SorelSDKQuality.dat", std::ios::binary);
  ASSERT_TRUE(file.good());
  const std::string written((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
  EXPECT_EQ(written, channel->reports[0]) << "the bytes sent are the bytes written";

  std::remove((dir + "/SorelSDKQuality.dat").c_str());
  std::remove(dir.c_str());
  stats->Reset();
  stats->Release();
  channel->Release();
}

}  // namespace
