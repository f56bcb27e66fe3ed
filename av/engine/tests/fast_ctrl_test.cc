// The video fast-control command's body: request bytes as the room server expects them, and the
// reply check against well-formed and broken bodies.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "av/engine/RoomLogic/Cs0x701_0x702/VideoFastCtrlBody.h"
#include "avbase/common/BIBuffer.h"

namespace {

using morvane::av::CBIBuffer;
using morvane::av::tagVideoFastCtrl;

std::vector<std::uint8_t> FastCtrlBytes(const tagVideoFastCtrl& record) {
  CBIBuffer out;
  if (!morvane::av::EncodeVideoFastCtrlBody(record, &out)) return {};
  return {out.GetNativeBuf(), out.GetNativeBuf() + out.GetSize()};
}

TEST(FastCtrlBody, RequestBytes) {
  tagVideoFastCtrl empty2;
  empty2.optType = 2;
  EXPECT_EQ(FastCtrlBytes(empty2), (std::vector<std::uint8_t>{0xCA, 0x01, 0x02, 0x08, 0x02}));

  tagVideoFastCtrl dpb = empty2;
  dpb.dpbCount = 1;
  dpb.dpbs[0] = {1, 1, 5, 7, 0};
  EXPECT_EQ(FastCtrlBytes(dpb),
            (std::vector<std::uint8_t>{0xCA, 0x01, 0x0E, 0x08, 0x02, 0x1A, 0x0A, 0x08, 0x01, 0x10,
                                       0x01, 0x18, 0x05, 0x20, 0x07, 0x28, 0x00}));

  // Type 1 writes all five fields of its entry, zeros too; its dpb entries are ignored.
  tagVideoFastCtrl vfu;
  vfu.optType = 1;
  vfu.vfuCnt = 1;
  vfu.vfu[0] = {2, 1, 0, 0, 0};
  vfu.dpbCount = 1;
  EXPECT_EQ(FastCtrlBytes(vfu),
            (std::vector<std::uint8_t>{0xCA, 0x01, 0x0E, 0x08, 0x01, 0x12, 0x0A, 0x08, 0x02, 0x10,
                                       0x01, 0x18, 0x00, 0x20, 0x00, 0x28, 0x00}));

  // Any other type: field 1 alone.
  tagVideoFastCtrl other = vfu;
  other.optType = 7;
  EXPECT_EQ(FastCtrlBytes(other), (std::vector<std::uint8_t>{0xCA, 0x01, 0x02, 0x08, 0x07}));

  // Counts beyond the record's arrays are refused, not read past.
  tagVideoFastCtrl tooMany = vfu;
  tooMany.vfuCnt = 4;
  CBIBuffer out;
  EXPECT_FALSE(morvane::av::EncodeVideoFastCtrlBody(tooMany, &out));
  tooMany = dpb;
  tooMany.dpbCount = 17;
  EXPECT_FALSE(morvane::av::EncodeVideoFastCtrlBody(tooMany, &out));
}

TEST(FastCtrlBody, ReplyCheck) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool ok;
  } cases[] = {
      {"field 25 with its result", {0xCA, 0x01, 0x02, 0x08, 0x00}, true},
      {"empty", {}, false},
      {"only another field", {0x08, 0x01}, false},
      {"field 25 without its required result", {0xCA, 0x01, 0x00}, false},
      {"truncated varint", {0xCA, 0x01, 0x02, 0x08, 0x80}, false},
      {"field 25 longer than the body", {0xCA, 0x01, 0x05, 0x08, 0x00}, false},
      {"trailing garbage", {0xCA, 0x01, 0x02, 0x08, 0x00, 0xFF}, false},
  };
  for (const auto& t : cases) {
    EXPECT_EQ(morvane::av::DecodeVideoFastCtrlReply(t.bytes.data(), t.bytes.size()), t.ok)
        << t.name;
  }
  EXPECT_FALSE(morvane::av::DecodeVideoFastCtrlReply(nullptr, 5));
}

}  // namespace
