// The engine log line, its callback and system-log sinks, the trace line and the WAV dump writer.
// One process per case: the log callback is process-wide.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "libOSCpp/LogTrace.h"
#include "libOSCpp/RingBuf.h"
#include "libOSCpp/SysLog.h"
#include "libOSCpp/WavFileWriter.h"
#include "tests/peer/audio/WavFile.h"

using namespace VELM_AACLIB_SDK;

namespace {

// Guards both vectors below, since a sink runs on whichever thread logs the line.
std::mutex gLinesMu;
std::vector<std::string> gCallbackLines;
std::vector<std::string> gSystemLines;

void captureCallback(const char* line) {
  std::lock_guard<std::mutex> g(gLinesMu);
  // Copies the text, because the line lives in a stack buffer of SysLogPrintV that is gone after
  // the call.
  gCallbackLines.emplace_back(line);
}
void captureSystem(const char* line) {
  std::lock_guard<std::mutex> g(gLinesMu);
  gSystemLines.emplace_back(line);
}

// Sends both sinks into the vectors for the length of a test. Nothing empties the vectors, so the
// exact line counts in the tests hold only while each case has a process of its own.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CVELMExtLog::SetSystemLogForTesting(&captureSystem);
    CVELMExtLog::SetCallback(&captureCallback);
  }
  void TearDown() override {
    // Returns only when no line is still being delivered to captureCallback. Lines logged after
    // this go to captureSystem until the next call removes it too.
    CVELMExtLog::SetCallback(nullptr);
    CVELMExtLog::SetSystemLogForTesting(nullptr);
  }
  // Returns a copy taken under the lock, so a test can inspect it without holding up the sinks.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> g(gLinesMu);
    return gCallbackLines;
  }
};

std::string makeTempDir() {
  // A writable array, because mkdtemp replaces the X characters in place; the returned string
  // copies the result before the array goes away.
  char pattern[] = "/tmp/oscpp_log_XXXXXX";
  char* dir = mkdtemp(pattern);
  return dir != nullptr ? dir : "/tmp";
}

}  // namespace

TEST_F(LogTest, LineHasTheFixedPrefixAndNothingAfterTheText) {
  SysLogPrint(2, "libVELM/engine", 57, "Start");
  SysLogPrint(0, "libVELM/engine", 1, "x");
  ASSERT_EQ(lines().size(), 2u);
  // The comparison covers the whole line, so an added newline or other ending would fail here.
  EXPECT_EQ(lines()[0], "[VELM] [INFO] [engine:57] $ Start");
  EXPECT_EQ(lines()[1], "[VELM] [ERROR] [engine:1] $ x");
}

TEST_F(LogTest, LevelsOutsideZeroToTwoPrintNothing) {
  // Level 3 has an entry in the level name table, yet it is dropped just like a negative level.
  SysLogPrint(3, "a/b", 1, "debug");
  SysLogPrint(-1, "a/b", 1, "negative");
  EXPECT_TRUE(lines().empty());
}

TEST_F(LogTest, BaseNames) {
  struct Row {
    const char* path;
    const char* expected;
  } rows[] = {
      {"a/b/", "[VELM] [INFO] [b:3] $ m"},      {"///", "[VELM] [INFO] [/:3] $ m"},
      {"plain", "[VELM] [INFO] [plain:3] $ m"}, {"/x//y//", "[VELM] [INFO] [y:3] $ m"},
      {"", "[VELM] [INFO] [:3] $ m"},
  };
  // Trailing slashes are skipped before the component is searched for. In "/x//y//" the end moves
  // back from 7 to 5 and the start stops at 4, which leaves "y".
  for (const Row& row : rows) {
    SysLogPrint(2, row.path, 3, "m");
    EXPECT_EQ(lines().back(), row.expected) << row.path;
  }
}

TEST_F(LogTest, LongMessageIsCutTo511WithItsPrefix) {
  // The prefix takes 25 characters, so 486 of the 600 z's fit before the cut at 511.
  std::string message(600, 'z');
  SysLogPrint(1, "libOSCpp/x", 9, "%s", message.c_str());
  ASSERT_EQ(lines().size(), 1u);
  const std::string line = lines()[0];
  EXPECT_EQ(line.size(), 511u);
  EXPECT_EQ(line.rfind("[VELM] [WARNING] [x:9] $ zzz", 0), 0u);
}

TEST_F(LogTest, CallbackThenSystemLogAfterRemoval) {
  SysLogPrint(2, "f", 1, "to callback");
  CVELMExtLog::SetCallback(nullptr);
  SysLogPrint(2, "f", 2, "to system log");
  CVELMExtLog::SetCallback(&captureCallback);
  SysLogPrint(2, "f", 3, "to callback again");
  // Locks directly because both vectors are read. Logging inside this scope would deadlock, as the
  // capture functions take the same mutex.
  std::lock_guard<std::mutex> g(gLinesMu);
  ASSERT_EQ(gCallbackLines.size(), 2u);
  EXPECT_EQ(gCallbackLines[1], "[VELM] [INFO] [f:3] $ to callback again");
  ASSERT_EQ(gSystemLines.size(), 1u);
  EXPECT_EQ(gSystemLines[0], "[VELM] [INFO] [f:2] $ to system log");
}

TEST_F(LogTest, TraceLineFieldsAndCutAt511) {
  int value = 7;
  bool on = true;
  const char* text = "eMic";
  unsigned long big = 12;
  {
    CLogTrace trace(1111, nullptr, "D_B");
    trace.AddString(&text, "m_strSrc");
    trace.AddBool(&on, "m_bSrcEnable");
    trace.AddInt(&value, "m_nValue");
    trace.AddULong(&big, "m_uBig");
    // A null value still leaves its address and name in the line, but no value part.
    trace.AddInt(nullptr, "m_nMissing");
  }
  // The block above never calls Output, so this one line was written when the trace was destroyed.
  ASSERT_EQ(lines().size(), 1u);
  char expected[512];
  // The text of %p depends on the platform, so the expected line is formatted with the same
  // pointers instead of being spelled out.
  std::snprintf(expected, sizeof expected,
                "[VELM] [INFO] [log_trace:293] $ 1111 PM %p|M|D_B %p|V|m_strSrc|'eMic' "
                "%p|V|m_bSrcEnable|true %p|V|m_nValue|7 %p|V|m_uBig|12 %p|V|m_nMissing",
                static_cast<const void*>(nullptr), static_cast<const void*>(&text),
                static_cast<const void*>(&on), static_cast<const void*>(&value),
                static_cast<const void*>(&big), static_cast<const void*>(nullptr));
  EXPECT_EQ(lines()[0], expected);

  {
    CLogTrace trace(1, nullptr, nullptr);
    // The name alone has 21 characters, so 100 fields need over 2100 and run far past the buffer.
    for (int i = 0; i < 100; ++i) trace.AddInt(&value, "m_nFieldWithALongName");
    EXPECT_EQ(std::strlen(trace.Text()), 511u);
    trace.Output();
  }
  EXPECT_EQ(lines().size(), 2u);  // written once, not again at destruction
}

TEST_F(LogTest, WavHeaderAndSamplesReadBack) {
  std::string dir = makeTempDir();
  std::string path = dir + "/dump.wav";
  CWavFileWriter writer;
  writer.Open(path.c_str(), 2, 48000);
  ASSERT_TRUE(writer.IsOpen());
  std::vector<std::int16_t> samples;
  // The ramp leaves the 16-bit range near its end and wraps in the cast: i = 1750 gives 32750,
  // while i = 1751 gives 32787, stored as -32749.
  for (int i = 0; i < 960 * 2; ++i) samples.push_back(static_cast<std::int16_t>(i * 37 - 32000));
  // Puts both ends of the sample range into the data.
  samples[5] = -32768;
  samples[6] = 32767;
  // Two calls, so the sizes checked below must be the sum: 1000 + 920 samples of 2 bytes make
  // 3840.
  EXPECT_EQ(writer.Write(samples.data(), 1000), 1000);
  EXPECT_EQ(writer.Write(samples.data() + 1000, 920), 920);
  writer.Close();

  peer::audio::WavData wav;
  ASSERT_EQ(peer::audio::readWav(path, &wav), "");
  EXPECT_EQ(wav.channels, 2);
  EXPECT_EQ(wav.sampleRate, 48000);
  // 48000 frames a second x 2 channels x 2 bytes.
  EXPECT_EQ(wav.byteRate, 192000);
  EXPECT_EQ(wav.blockAlign, 4);
  EXPECT_EQ(wav.dataSize, 3840u);
  EXPECT_EQ(wav.riffSize, 3840u + 36);
  EXPECT_EQ(wav.samples, samples);

  // Reopening finishes the old file first; a path that cannot be opened leaves it closed.
  writer.Open((dir + "/no/such/dir.wav").c_str(), 1, 8000);
  EXPECT_FALSE(writer.IsOpen());
  EXPECT_EQ(writer.Write(samples.data(), 10), 0);
  writer.Close();
  // The file goes first, since rmdir removes only an empty directory.
  unlink(path.c_str());
  rmdir(dir.c_str());
}

TEST(WavReaderTest, MalformedFilesAreErrors) {
  std::vector<std::uint8_t> tooShort = {'R', 'I', 'F', 'F'};
  peer::audio::WavData wav;
  EXPECT_NE(peer::audio::parseWav(tooShort, &wav), "");
  // The "fmt " chunk claims 0x7fffffff bytes, but the data ends right after that size field.
  std::vector<std::uint8_t> lying = {'R', 'I', 'F', 'F', 0,   0,   0,    0,    'W',  'A',
                                     'V', 'E', 'f', 'm', 't', ' ', 0xff, 0xff, 0xff, 0x7f};
  EXPECT_NE(peer::audio::parseWav(lying, &wav), "");
}

TEST(RingBufTest, WrapsAndNeverOverwrites) {
  CRingBufHolder holder;
  ASSERT_EQ(CRingBuf::Alloc(&holder, 10), 0);
  CRingBuf* ring = holder.ring;
  std::uint8_t in[10], out[10] = {};
  for (int i = 0; i < 10; ++i) in[i] = static_cast<std::uint8_t>(i + 1);
  EXPECT_EQ(CRingBuf::Write(ring, in, 8), 8);
  EXPECT_EQ(CRingBuf::Read(ring, out, 5), 5);
  EXPECT_EQ(CRingBuf::Write(ring, in, 6), 6);      // wraps
  // The ring holds 3 + 6 = 9 of 10 bytes here, so only the first of the two, value 7, goes in.
  EXPECT_EQ(CRingBuf::Write(ring, in + 6, 2), 1);  // full
  EXPECT_EQ(CRingBuf::Read(ring, out, 10), 10);
  // 6, 7, 8 remain from the first write, 1 to 6 come from the wrapped one and the last 7 from the
  // partial one.
  const std::uint8_t expected[10] = {6, 7, 8, 1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(std::memcmp(out, expected, 10), 0);
  EXPECT_EQ(CRingBuf::Read(ring, out, 0), -1);
  EXPECT_EQ(CRingBuf::Write(ring, in, 0), 0);
  // A length above the capacity is refused outright, unlike the partial write above, which fitted
  // the capacity but not the free space.
  EXPECT_EQ(CRingBuf::Write(ring, in, 11), -1);

  EXPECT_EQ(CRingBuf::Write(ring, in, 3), 3);
  // The same size keeps the 3 held bytes, while the change to 20 below empties the ring.
  EXPECT_EQ(CRingBuf::ReInit(&holder, 10), 0);
  EXPECT_EQ(CRingBuf::Held(holder.ring), 3);
  EXPECT_EQ(CRingBuf::ReInit(&holder, 20), 0);
  EXPECT_EQ(CRingBuf::Held(holder.ring), 0);
  EXPECT_EQ(holder.capacity, 20);
  CRingBufHolder bad;
  EXPECT_EQ(CRingBuf::Alloc(&bad, -1), -1);
  EXPECT_EQ(bad.ring, nullptr);
  CRingBuf::Free(holder.ring);
}
