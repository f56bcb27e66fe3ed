// The codec log reaches an installed sink with its level, tag and position.

#include <gtest/gtest.h>

#include <vector>

#include "MediaEngine/VideoCtrl/CodecLog.h"
#include "MediaEngine/VideoCtrl/hw264decoder.h"

namespace {

TEST(CodecLog, LinesReachTheInstalledSink) {
  std::vector<CodecLogLine> lines;
  SetCodecLogSink([&](const CodecLogLine& l) { lines.push_back(l); });
  hw264decoder dec;
  dec.initdecoder();
  // A start code followed by NAL header 0x06, whose low five bits give type 6 (SEI), so the stream
  // holds no picture data.
  const uint8_t noSlice[] = {0, 0, 0, 1, 0x06, 0x05, 0x80};
  EXPECT_EQ(dec.dodecoder(noSlice, sizeof noSlice, 1, 0, 0, 1), 0);
  // The sink captures lines by reference, so it is removed before a failing ASSERT can leave the
  // test and destroy the vector.
  SetCodecLogSink(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 1);
  EXPECT_STREQ(lines[0].tag, "MediaEngine");
  EXPECT_EQ(lines[0].text, "FillDecBuffer error!!!");
  EXPECT_STREQ(lines[0].function, "dodecoder");
  EXPECT_GT(lines[0].line, 0);
}

}  // namespace
