// The ticket-login packet heads.
#include <gtest/gtest.h>

#include "login/Tessel64_OstrelPkgHead.h"

namespace gant {
namespace {

TEST(LoginPkgHead, ClientHeadGoldenBytes) {
  Tessel64_OstrelPkgHead head(1, 1, 1);
  head.setPkgCmd(0x838);
  head.setPkgUin(10001);
  std::vector<std::uint8_t> out;
  ASSERT_EQ(head.encode(&out), 0);
  const std::vector<std::uint8_t> golden = {
      0x00, 0x01, 0x08, 0x38, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x27, 0x11, 0x03,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(out, golden);
  EXPECT_EQ(head.pkgCmd(), 0x838);
  EXPECT_EQ(head.pkgUin(), 10001u);
}

TEST(LoginPkgHead, KeyAgreementInitialiserSetsCommandVersionSeven) {
  auto head = Tessel64_OstrelPkgHead::initWithVerWithEcdh(1, 1, 1);
  EXPECT_EQ(head.cmdVer(), 7);
  std::vector<std::uint8_t> out;
  head.encode(&out);
  ASSERT_EQ(out.size(), 29u);
  EXPECT_EQ(out[15], 7);
  EXPECT_EQ(Tessel64_OstrelPkgHead(1, 1, 1).cmdVer(), 0);
}

TEST(LoginPkgHead, ServerHeadDecodesSeventeenBytesAndRefusesSixteen) {
  const std::vector<std::uint8_t> bytes = {0x00, 0x02, 0x08, 0x38, 0x00, 0x05, 0x00, 0x00, 0x00,
                                           0x00, 0x00, 0x00, 0x27, 0x11, 0xAB, 0xCD, 0x02};
  Tessel64_OstrelPkgHead head(1, 1, 1);
  const std::uint8_t* cur = bytes.data();
  std::int32_t left = 17;
  ASSERT_EQ(head.decode(&cur, &left), 0);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(head.serverHead().wVersion, 2);
  EXPECT_EQ(head.serverHead().wCommand, 0x838);
  EXPECT_EQ(head.serverHead().wSeq_num, 5);
  EXPECT_EQ(head.serverHead().ddwUin, 10001u);
  EXPECT_EQ(head.serverHead().wFlag, 0xABCD);
  EXPECT_EQ(head.serverHead().cRetryTimes, 2);

  Tessel64_OstrelPkgHead shortHead(1, 1, 1);
  cur = bytes.data();
  left = 16;
  EXPECT_EQ(shortHead.decode(&cur, &left), -1);
}

}  // namespace
}  // namespace gant
