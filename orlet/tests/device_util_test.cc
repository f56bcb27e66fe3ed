// The SDK's cipher against the shared vectors, its modes and refusals, the device texts and
// numbers, the byte-order helpers and the CPU share.
#include <gtest/gtest.h>

#include <cstring>

#include "orlet/AnaDeviceUtil.h"
#include "orlet/CCrypt.h"
#include "platform/Crypto.h"
#include "platform/Tea.h"
#include "platform/tests/tea_vectors.h"

namespace orlet {
namespace {

namespace tv = platform::tea::testdata;

// Turns cipher bytes into lower-case hex, so they compare with the vectors' hex text and a
// mismatch prints readably.
std::string DevUtilHex(const std::string& s) { return platform::crypto::hexLower(s.data(), s.size()); }

TEST(DeviceUtilCipher, MatchesTheSharedVectorsAndRoundTrips) {
  for (const auto& v : tv::kTeaVectors) {
    SCOPED_TRACE(v.plainLen);
    vixsdk::CCrypt c;
    // A new object starts in encrypt mode 1, which writes nothing, so mode 0 has to be chosen
    // before Encrypt gives any output.
    c.SetMode(0, 0);
    c.SetKey(tv::kVectorKey, 16);
    // The cipher text contains random filler. It can equal the stored hex only when the filler
    // comes from the same source that the vectors used.
    c.SetRandomSourceForTesting(tv::vectorRandom());
    const auto plain = tv::vectorPlain(v.plainLen);
    const int32_t n = static_cast<int32_t>(plain.size());
    std::string out(static_cast<size_t>(c.GetEncryptedLength(n)), '\0');
    int32_t outLen = 0;
    c.Encrypt(plain.data(), n, out.data(), outLen);
    EXPECT_EQ(outLen, static_cast<int32_t>(out.size()));
    EXPECT_EQ(DevUtilHex(out), v.cipherHex);
    std::string back(plain.size(), '\0');
    // The last argument of Decrypt goes both ways: the buffer's capacity on entry, the plain
    // length on return. Passing exactly n shows that no spare room is needed.
    int32_t cap = n;
    ASSERT_TRUE(c.Decrypt(out.data(), outLen, back.data(), cap));
    EXPECT_EQ(cap, n);
    EXPECT_EQ(back, std::string(plain.begin(), plain.end()));
  }
}

TEST(DeviceUtilCipher, LengthsModesAndRefusals) {
  vixsdk::CCrypt c;
  // The length is the plain size plus 10, rounded up to a multiple of 8. So 6 gives 16 exactly, 7
  // gives 17 and thus 24, and even 0 bytes take 16.
  const struct {
    int32_t n, len;
  } lengths[] = {{0, 16}, {6, 16}, {7, 24}, {14, 24}, {22, 32}};
  for (const auto& row : lengths) EXPECT_EQ(c.GetEncryptedLength(row.n), row.len) << row.n;
  c.SetMode(2, 0);
  EXPECT_EQ(c.GetEncryptedLength(6), 0);

  // Construction: encrypt mode 1 writes nothing.
  vixsdk::CCrypt fresh;
  fresh.SetKey(tv::kVectorKey, 16);
  // The filler 0x77 and the length -5 are markers: if Encrypt touched either the buffer or the
  // length, the checks below would see it.
  std::string out(16, '\x77');
  int32_t outLen = -5;
  fresh.Encrypt("abcdef", 6, out.data(), outLen);
  EXPECT_EQ(outLen, -5);
  EXPECT_EQ(out, std::string(16, '\x77'));

  const std::string key(reinterpret_cast<const char*>(tv::kVectorKey), 16);
  const std::string six = TeaEncryptWithParseString("abcdef", key);
  ASSERT_EQ(six.size(), 16u);
  EXPECT_EQ(TeadBlogEncryptWithParseString("abcdef", key).size(), 32u);
  EXPECT_EQ(TeaDecryptWithParseString(six, key), std::optional<std::string>("abcdef"));
  const std::string fourteen = TeaEncryptWithParseString("fourteen bytes", key);
  ASSERT_EQ(fourteen.size(), 24u);

  vixsdk::CCrypt d;
  d.SetKey(key.data(), 16);
  std::string buf(32, '\0');
  int32_t cap = 13;
  EXPECT_FALSE(d.Decrypt(fourteen.data(), 24, buf.data(), cap)) << "capacity 13 < 14";
  cap = 14;
  EXPECT_TRUE(d.Decrypt(fourteen.data(), 24, buf.data(), cap));
  EXPECT_EQ(cap, 14);
  // The second argument is the decrypt mode. The 32-byte buffer is ample for six bytes, so the
  // refusal can come only from the mode.
  d.SetMode(0, 1);
  cap = 32;
  EXPECT_FALSE(d.Decrypt(six.data(), 16, buf.data(), cap)) << "decrypt mode 1";

  const struct {
    const char* name;
    std::string cipher;
  } bad[] = {{"short", six.substr(0, 8)},
             {"not a multiple of 8", six + "x"},
             {"wrong key", TeaEncryptWithParseString("abcdef", std::string(16, 'k'))}};
  for (const auto& row : bad) EXPECT_FALSE(TeaDecryptWithParseString(row.cipher, key)) << row.name;
  // Seven pad bytes announced in a 16-byte text: a plain length of -1.
  uint8_t block[8] = {0x07, 0, 0, 0, 0, 0, 0, 0}, first[8];
  // The pad count sits in the first decrypted byte. With 10 fixed bytes in a text, 16 - 10 - 7 =
  // -1, a length that would turn huge if it were taken as unsigned.
  platform::tea::encryptBlock(block, first, tv::kVectorKey);
  std::string sevenPad(reinterpret_cast<char*>(first), 8);
  sevenPad += std::string(8, '\0');
  EXPECT_FALSE(TeaDecryptWithParseString(sevenPad, key));

  // Keys of another length.
  EXPECT_EQ(TeaEncryptWithParseString("abc", "short"), "");
  // A refused decryption gives an empty optional, which differs from a text that decrypts to
  // nothing. A refused encryption gives an empty string, which no successful one does, as its
  // shortest output is 16 bytes.
  EXPECT_FALSE(TeaDecryptWithParseString(six, "short"));
  EXPECT_EQ(TeaEncryptWithParseBytes("abc", nullptr, 16), "");

  const auto md5 = OMMd5("abc", 3);
  EXPECT_EQ(platform::crypto::hexLower(md5), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(DeviceUtilInfo, MachineTextsAndNumbers) {
  // An unknown machine such as aarch64 gets version 0 and category 0 yet still counts as
  // supporting the engine; only the old models in the table are refused.
  const struct {
    const char* machine;
    int32_t version, category;
    bool nelvo;
  } rows[] = {
      {"x86_64", 1, 1, true},   {"i386", 1, 1, true},    {"iPad2,2", 17, 4, true},
      {"iPod3,1", 13, 0, false}, {"iPhone1,1", 2, 2, false}, {"iPhone6,2", 9, 2, true},
      {"iPhone9,9", 10, 2, true}, {"iPad3,4", 18, 4, true}, {"aarch64", 0, 0, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.machine);
    AnaDeviceUtil::setMachineForTesting(std::string(row.machine));
    // The model number is remembered once found, so without this reset a row would see the number
    // of the row before it.
    OMDeviceInfo::resetForTesting();
    EXPECT_EQ(OMDeviceInfo::deviceVersion(), row.version);
    EXPECT_EQ(OMDeviceInfo::deviceCategory(), row.category);
    EXPECT_EQ(OMDeviceInfo::isSupportNelvoEngine(), row.nelvo);
    EXPECT_EQ(AnaDeviceUtil::getMachineArch(), std::optional<std::string>(row.machine));
  }
  // A non-zero model number is kept for the process.
  AnaDeviceUtil::setMachineForTesting(std::string("x86_64"));
  OMDeviceInfo::resetForTesting();
  EXPECT_EQ(OMDeviceInfo::deviceVersion(), 1);
  // No reset stands between the two machine texts, so the 1 found for x86_64 still answers.
  AnaDeviceUtil::setMachineForTesting(std::string("iPad1,1"));
  EXPECT_EQ(OMDeviceInfo::deviceVersion(), 1);
  // Drops the override and then the remembered number, so later callers in this process read the
  // real machine again.
  AnaDeviceUtil::setMachineForTesting(std::nullopt);
  OMDeviceInfo::resetForTesting();

  EXPECT_EQ(AnaDeviceUtil::generateUUID(), "MACUUID");
  EXPECT_EQ(AnaDeviceUtil::getDeviceModel(), "MAC");
  EXPECT_EQ(AnaDeviceUtil::getOSVersion(), "MAC OS X 10.10");
  EXPECT_EQ(AnaDeviceUtil::get_sys_buildver(), "");
  EXPECT_EQ(AnaDeviceUtil::getFreeSDCard(), -1.0f);
  EXPECT_GT(AnaDeviceUtil::getFreeSpace(), 0.0f);
  EXPECT_GT(AnaDeviceUtil::getFreeMemory(), 0.0f);
  EXPECT_TRUE(AnaDeviceUtil::getProcessName().has_value());
  EXPECT_EQ(AnaDeviceUtil::getProcessId(), static_cast<int64_t>(getpid()));
  // The time texts are in local time; fixing the zone makes the expected dates hold on any host.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(AnaDeviceUtil::getFullTimeStrBy(0.9), "1970-01-01 00:00:00");
  // Forty days after 1 January: 31 days lead to 1 February, nine more to the 10th.
  EXPECT_EQ(AnaDeviceUtil::getDayTimeStrBy(86400 * 40), "1970-02-10");
  EXPECT_EQ(AnaDeviceUtil::getMonthTimeStrBy(86400 * 40), "1970-02");
}

TEST(DeviceUtilInfo, CpuShareAndByteOrder) {
  uint64_t busy = 0, idle = 0;
  bool readable = true;
  AnaDeviceUtil::setTickSourceForTesting([&](uint64_t* b, uint64_t* i) {
    *b = busy;
    *i = idle;
    return readable;
  });
  // The share is the busy part of the ticks since the last call. The first call counts from zero:
  // 30 of 100. Later busy grows by 10 and idle by 30, so 10 of 40 gives 25.
  busy = 30, idle = 70;
  EXPECT_FLOAT_EQ(AnaDeviceUtil::getCpuUsage(), 30.0f);
  EXPECT_FLOAT_EQ(AnaDeviceUtil::getCpuUsage(), 0.0f) << "no tick elapsed";
  busy = 40, idle = 100;
  EXPECT_FLOAT_EQ(AnaDeviceUtil::getCpuUsage(), 25.0f);
  readable = false;
  EXPECT_FLOAT_EQ(AnaDeviceUtil::getCpuUsage(), -1.0f);
  // The source captures this test's locals by reference, so it must be removed before they go out
  // of scope.
  AnaDeviceUtil::setTickSourceForTesting(nullptr);
  EXPECT_GE(AnaDeviceUtil::getCpuUsage(), 0.0f);

  uint8_t b[4];
  // Only the low 16 bits are written: 0x5678 becomes 56 78.
  PutUInt16BE(b, 0x12345678);
  EXPECT_EQ(b[0], 0x56);
  EXPECT_EQ(b[1], 0x78);
  PutUInt32BE(b, 0x12345678);
  EXPECT_EQ(std::memcmp(b, "\x12\x34\x56\x78", 4), 0);
  // The swapped value is sign-extended: 0x0180 becomes 0x8001, which comes back as -32767 and not
  // 32769.
  EXPECT_EQ(Swap16(0x0180), static_cast<int32_t>(static_cast<int16_t>(0x8001)));
  EXPECT_EQ(Swap16(0x1234), 0x3412);
  EXPECT_EQ(Swap32(0x12345678u), 0x78563412u);
  uint8_t d[4];
  CopySwapped16(d, b);
  EXPECT_EQ(d[0], 0x34);
  EXPECT_EQ(d[1], 0x12);
  CopySwapped32(d, b);
  EXPECT_EQ(std::memcmp(d, "\x78\x56\x34\x12", 4), 0);
}

}  // namespace
}  // namespace orlet
