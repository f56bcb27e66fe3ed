// The engine audio packet: byte examples of every layout, the extension area, the payload walk,
// the writers' room checks, and a round trip of seeded random packets through writer and reader.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "libFormat/format.h"
#include "libOSCpp/SysLog.h"

using namespace VELM_AACLIB_SDK;

namespace {

using FmtBytes = std::vector<std::uint8_t>;

// The log callback takes only the line and no context pointer, so the captured lines live at
// namespace scope. Both places that touch the vector, the callback and `TakeLines`, hold this
// mutex.
std::mutex gFmtLinesMu;
std::vector<std::string> gFmtLines;
void FmtCapture(const char* line) {
  std::lock_guard<std::mutex> g(gFmtLinesMu);
  gFmtLines.emplace_back(line);
}

class FmtPacketTest : public ::testing::Test {
 protected:
  // Only the callback is set and reset here; the stored lines stay. A test that checks the log
  // therefore calls `TakeLines` first, or it would see lines left by earlier steps or tests.
  void SetUp() override { CVELMExtLog::SetCallback(&FmtCapture); }
  void TearDown() override { CVELMExtLog::SetCallback(nullptr); }
  static std::vector<std::string> TakeLines() {
    std::lock_guard<std::mutex> g(gFmtLinesMu);
    std::vector<std::string> out;
    // The swap returns the stored lines and empties the store under one lock, so each call yields
    // just the lines logged since the previous call.
    out.swap(gFmtLines);
    return out;
  }
  static bool Logged(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines) {
      // A substring match, so the caller need not know what the logger puts before or after the
      // text.
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

// Every payload until the end (or an error, appended as a one-byte marker payload 0xEE + code).
std::vector<FmtBytes> FmtPayloads(fmt_reader* r, int* last) {
  std::vector<FmtBytes> out;
  // The bound of 64 calls keeps the test from hanging if a reader never reports its end. The
  // packets used here hold at most four payloads, well below it.
  for (int i = 0; i < 64; ++i) {
    const std::uint8_t* p = nullptr;
    int n = 0;
    *last = fmt_get_payload(r, &p, &n);
    // The nonzero result reaches the caller through `*last`; `out` holds only the payloads
    // delivered before it. In these tests 1 means the regular end and a negative number an error.
    if (*last != 0) break;
    // The reader hands out a pointer and a length; copying the bytes lets the result be compared
    // without regard to the packet buffer.
    out.emplace_back(p, p + n);
  }
  return out;
}

// The same command, 1, is written in layouts 3, 2 and 1 and must parse to the same codec, mode,
// channel and frame values. The rows differ in which optional fields are on the wire, and so in
// the defaults the reader fills in.
TEST_F(FmtPacketTest, EndOfStreamExamplesOfEveryLayout) {
  const FmtBytes uid = {0x11, 0x22, 0x33, 0x44};
  const FmtBytes ts = {0x00, 0x00, 0x1F, 0x40};
  struct Row {
    const char* name;
    FmtBytes bytes;
    int layout;
    std::uint32_t uid;
    std::uint16_t seq;
    std::uint32_t ts;
    bool logsEos;
  };
  auto cat = [](std::initializer_list<FmtBytes> parts) {
    FmtBytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // The 9-byte row reads as kind 1 in the high half of 0x10, layout 3, flags 0x40, length 4, the
  // command 0 0 0 1 and a closing 0. It has no uid or sequence number, so those read as all ones,
  // while the time stamp reads 0. The 18-byte layout 1 row is 2 bytes, uid, time stamp, a 4-byte
  // length of 4 and the command: 2 + 4 + 4 + 4 + 4.
  const Row rows[] = {
      {"9-byte v3", {0x10, 0x03, 0x40, 0x04, 0, 0, 0, 1, 0}, 3, 0xFFFFFFFF, 0xFFFF, 0, true},
      {"13-byte v3", cat({{0x10, 0x03, 0x41}, uid, {0x04, 0, 0, 0, 1, 0}}), 3, 0x11223344, 0xFFFF,
       0, true},
      {"17-byte v3", cat({{0x10, 0x03, 0x43}, ts, uid, {0x04, 0, 0, 0, 1, 0}}), 3, 0x11223344,
       0xFFFF, 0x1F40, true},
      {"13-byte v2", cat({{0x10, 0x02, 0xC0}, uid, {0x04, 0, 0, 0, 1, 0}}), 2, 0x11223344, 0, 0,
       false},
      {"18-byte v1", cat({{0x10, 0x01}, uid, {0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 1}}), 1, 0x11223344,
       0, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Drops lines from the previous row so that the two log checks below see this parse alone.
    TakeLines();
    fmt_reader r;
    ASSERT_EQ(fmt_parse_packet(row.bytes.data(), static_cast<int>(row.bytes.size()), &r), 0);
    EXPECT_EQ(r.kind, 1);
    EXPECT_EQ(r.layout, row.layout);
    EXPECT_EQ(r.uid, row.uid);
    EXPECT_EQ(r.seq, row.seq);
    EXPECT_EQ(r.timestamp, row.ts);
    EXPECT_EQ(r.codec, FMT_CODEC_SILK);
    EXPECT_EQ(r.mode, FMT_MOD_NB);
    EXPECT_EQ(r.channels, 1);
    EXPECT_EQ(r.frames, 1);
    EXPECT_EQ(r.cmd, 1u);
    EXPECT_EQ(r.magic, kFmtMagic);
    auto lines = TakeLines();
    // Only the layout 3 rows expect this line. The text is compared as it stands, so it and the
    // parser's message must change together.
    EXPECT_EQ(Logged(lines, "Reveive EOS\n"), row.logsEos);
    EXPECT_FALSE(Logged(lines, "Unkown"));
    int last = 0;
    auto payloads = FmtPayloads(&r, &last);
    if (row.layout == 1) {
      EXPECT_TRUE(payloads.empty()) << "the command data of an end of stream is empty";
    } else {
      // Layouts 2 and 3 also deliver the command as an ordinary payload, even though the parser
      // has already put its value in `r.cmd`.
      ASSERT_EQ(payloads.size(), 1u);
      EXPECT_EQ(payloads[0], (FmtBytes{0, 0, 0, 1}));
    }
    EXPECT_EQ(last, 1);
    const std::uint8_t* p = nullptr;
    int n = 0;
    EXPECT_EQ(fmt_get_payload(&r, &p, &n), 1) << "stays at the end";
  }
}

// Each writer's output is compared with the byte rows that the previous test parses, which pins
// both directions to the same format.
TEST_F(FmtPacketTest, WritersEmitTheEndOfStreamBytes) {
  fmt_info info;
  info.uid = 0x11223344;
  info.timestamp = 0x1F40;
  std::uint8_t buf[64];
  int len = 0;
  // The uid and time stamp are set in `info` but stay off the wire, because their flag bits 0x01
  // and 0x02 are clear. The flags decide what is written, not the field values.
  info.flags = 0x40;
  ASSERT_EQ(fmt_write_cmd_packet(&info, buf, sizeof buf, &len), 0);
  EXPECT_EQ(FmtBytes(buf, buf + len), (FmtBytes{0x10, 0x03, 0x40, 0x04, 0, 0, 0, 1, 0}));
  // Adds 0x01 and 0x02 to the flags. The time stamp goes before the uid, both high byte first:
  // 0x1F40 becomes 00 00 1F 40.
  info.flags = 0x43;
  ASSERT_EQ(fmt_write_cmd_packet(&info, buf, sizeof buf, &len), 0);
  EXPECT_EQ(FmtBytes(buf, buf + len), (FmtBytes{0x10, 0x03, 0x43, 0, 0, 0x1F, 0x40, 0x11, 0x22,
                                                0x33, 0x44, 0x04, 0, 0, 0, 1, 0}));
  // Layout 2: flags 0xC0, kind 1, one 1-byte-prefixed payload.
  fmt_info v2 = info;
  v2.kind = 1;
  // In layout 2 the bit 0x80 brings the uid, whereas in layout 3 it brings the extension area, so
  // flags cannot be carried over from one layout to the other.
  v2.flags = 0xC0;
  fmt_writer w;
  fmt_v2_write_header(&v2, buf, sizeof buf, &w);
  const std::uint8_t eos[4] = {0, 0, 0, 1};
  ASSERT_EQ(fmt_v2_write_payload(&w, eos, 4), 0);
  ASSERT_EQ(fmt_v2_write_end(&w, &len), 0);
  EXPECT_EQ(FmtBytes(buf, buf + len),
            (FmtBytes{0x10, 0x02, 0xC0, 0x11, 0x22, 0x33, 0x44, 0x04, 0, 0, 0, 1, 0}));
  int hl = 0;
  // The header takes 2 + 4 + 4 = 10 bytes, so a capacity of 9 is refused and 10 is just enough.
  // The time argument is divided by 1250 on its way to the wire: 10,000,000 becomes 8000, or
  // 0x1F40.
  EXPECT_EQ(fmt_v1_write_header(1, 0x11223344, 1250 * 8000, buf, 9, &hl), -1);
  ASSERT_EQ(fmt_v1_write_header(1, 0x11223344, 1250 * 8000, buf, 10, &hl), 0);
  EXPECT_EQ(hl, 10);
  EXPECT_EQ(FmtBytes(buf, buf + 10),
            (FmtBytes{0x10, 0x01, 0x11, 0x22, 0x33, 0x44, 0, 0, 0x1F, 0x40}));
}

// Covers the extension area from both sides: areas made by the writer and read back, one built by
// hand with elements the reader has to step over, and damaged ones.
TEST_F(FmtPacketTest, ExtensionLengthCodingAndWalk) {
  struct Row {
    bool value;
    int items;
    FmtBytes coding;
  } rows[] = {
      {true, 1, {0x7F}},         // 4 + 11 = 15
      {false, 2, {0xFF, 0x01}},  // 19
      {true, 0, {0x01}},         // 4
  };
  for (const Row& row : rows) {
    fmt_info info;
    // Extension area, 2-byte payload lengths and uid.
    info.flags = 0x80 | 0x08 | 0x01;
    info.uid = 7;
    info.has_ext_value = row.value;
    info.ext_value = 0xBEEF;
    info.item_count = static_cast<std::uint8_t>(row.items);
    // The eight bytes of an item all differ, so a swapped or shifted byte would show up in the
    // comparison after parsing.
    for (int i = 0; i < row.items; ++i) info.items[i] = 0x0102030405060708ull + i;
    std::uint8_t buf[128];
    fmt_writer w;
    fmt_write_header(&info, buf, sizeof buf, &w);
    const std::uint8_t data[3] = {9, 8, 7};
    ASSERT_EQ(fmt_write_payload(&w, data, 3), 0);
    int len = 0;
    ASSERT_EQ(fmt_write_end(&w, &len), 0);
    // The coded area length starts at offset 3, right after the flags and ahead of the uid. An
    // item element costs 2 bytes of id, 1 of length and 8 per item, so two items give 2 + 1 + 16 =
    // 19, the one row whose length needs two coding bytes.
    EXPECT_EQ(FmtBytes(buf + 3, buf + 3 + row.coding.size()), row.coding);
    fmt_reader r;
    ASSERT_EQ(fmt_parse_packet(buf, len, &r), 0);
    // Without the value element the reader reports 0, not a leftover from an earlier parse.
    EXPECT_EQ(r.ext_value, row.value ? 0xBEEF : 0);
    ASSERT_EQ(r.item_count, row.items);
    for (int i = 0; i < row.items; ++i) EXPECT_EQ(r.items[i], 0x0102030405060708ull + i);
  }
  // Two foreign elements before the speaker element: one with a fixed 3-byte value, one with a
  // little-endian 2-byte length, then 0x8002 with one item.
  FmtBytes area = {0x20, 0x55, 1, 2, 3,           // bit 7 clear, (h>>4)&3 = 2: three value bytes
                   0x90, 0x00, 2, 0, 0xAA, 0xBB,  // bit 7 set, (h>>4)&3 = 1: LE length 2
                   0x80, 0x02, 8, 1, 0,    0,    0, 0, 0, 0, 0x80};
  std::uint8_t code[4];
  // The area is 5 + 6 + 11 = 22 bytes; its length is encoded with the library's own function so
  // the test does not repeat the coding by hand.
  const int codeLen = fmt_ext_length_encode(static_cast<int>(area.size()), code, 4);
  FmtBytes pkt = {0x00, 0x03, 0x80 | 0x40};
  pkt.insert(pkt.end(), code, code + codeLen);
  pkt.insert(pkt.end(), area.begin(), area.end());
  pkt.insert(pkt.end(), {2, 0xAB, 0xCD, 0});
  TakeLines();
  fmt_reader r;
  ASSERT_EQ(fmt_parse_packet(pkt.data(), static_cast<int>(pkt.size()), &r), 0);
  ASSERT_EQ(r.item_count, 1);
  // Items are stored low byte first: 1, six zeros and 0x80 read back as 0x8000000000000001.
  EXPECT_EQ(r.items[0], 0x8000000000000001ull);
  int last = 0;
  auto payloads = FmtPayloads(&r, &last);
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(payloads[0], (FmtBytes{0xAB, 0xCD}));
  EXPECT_TRUE(Logged(TakeLines(), "Unkown Fmt,we force set it")) << "kind 0 without codec byte";
  // Kinds 2 and 5 may leave out the codec byte without a warning, unlike kind 0 just above.
  for (std::uint8_t kind : {2, 5}) {
    const FmtBytes noCodec = {static_cast<std::uint8_t>(kind << 4), 0x03, 0x40, 1, 0xAA, 0};
    ASSERT_EQ(fmt_parse_packet(noCodec.data(), static_cast<int>(noCodec.size()), &r), 0);
    EXPECT_FALSE(Logged(TakeLines(), "Unkown")) << "kind " << int{kind};
  }
  // The counter does not belong to a reader, so other parses may already have raised it. The test
  // checks the difference, not the total.
  const int before = fmt_unknown_format_count();
  const FmtBytes notEos = {0x10, 0x03, 0x40, 4, 0, 0, 0, 2, 0};
  ASSERT_EQ(fmt_parse_packet(notEos.data(), static_cast<int>(notEos.size()), &r), 0);
  EXPECT_TRUE(Logged(TakeLines(), "Unkown Fmt(CMD but Not Eos)"));
  EXPECT_EQ(fmt_unknown_format_count(), before + 1);
  // An element running past the area, or 1-2 spare bytes at its end: -6.
  for (FmtBytes bad : {FmtBytes{0x80, 0x02, 9, 0}, FmtBytes{0x10, 0x01, 0, 0, 0x33}}) {
    FmtBytes p = {0x20, 0x03, 0x80};
    fmt_ext_length_encode(static_cast<int>(bad.size()), code, 4);
    // Only the first coding byte is copied, which relies on areas of 4 and 5 bytes having a
    // one-byte length code. A longer bad area would need the full code.
    p.push_back(code[0]);
    p.insert(p.end(), bad.begin(), bad.end());
    EXPECT_EQ(fmt_parse_packet(p.data(), static_cast<int>(p.size()), &r), -6);
    const std::uint8_t* q = nullptr;
    int n = 0;
    // The reader keeps the parse error and returns it from the payload call too, so a caller that
    // ignores the parse result still gets no payload.
    EXPECT_EQ(fmt_get_payload(&r, &q, &n), -6);
  }
}

// Separates two kinds of failure. A bad header fails the parse, and each later payload call
// repeats its code. In the last three rows the parse succeeds and the walk fails: a cut-off
// payload gives -2 once and then the end, 1, while the layout 1 frame list delivers its first
// frame and then stays at -4.
TEST_F(FmtPacketTest, MalformedHeadersAndPayloads) {
  struct Row {
    const char* name;
    FmtBytes bytes;
    int parse;
    int firstPayload;  // result of the first fmt_get_payload
    int secondPayload;
  } rows[] = {
      {"empty", {}, 0, 1, 1},
      {"two bytes", {0x00, 0x03}, -2, -2, -2},
      {"layout 4", {0x00, 0x04, 0x00}, -3, -3, -3},
      {"frame byte 0", {0x00, 0x03, 0x20, 0x00, 1}, -3, -3, -3},
      {"frame byte 6", {0x00, 0x03, 0x20, 0x06, 1}, -3, -3, -3},
      {"codec 15", {0x00, 0x03, 0x10, 0x0F, 1}, -2, -2, -2},
      {"mode 3", {0x00, 0x03, 0x10, 0x35, 1}, -2, -2, -2},
      {"kind 6", {0x60, 0x03, 0x10, 0x05, 1}, -2, -2, -2},
      {"kind 2 in layout 2", {0x20, 0x02, 0x00, 1}, -2, -2, -2},
      {"ext length past end", {0x00, 0x03, 0x80, 0xFF}, -2, -2, -2},
      {"v3 cmd length 3", {0x10, 0x03, 0x40, 0x03, 0, 0, 1}, -4, -4, -4},
      {"v3 cmd length past end", {0x10, 0x03, 0x40, 0x08, 0, 0, 0, 1}, -4, -4, -4},
      {"v0 cmd too short", {0x10, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 0, 4}, -4, -4, -4},
      // Layout 1, command 2: one frame of 2 bytes, then a frame whose length exceeds the rest.
      {"v1 frame list overrun",
       {0x10, 0x01, 0, 0, 0, 1, 0, 0,    0,    0, 0, 0, 0, 16, 0,
        0,    0,    2, 0, 0, 0, 2, 0xAA, 0xBB, 0, 0, 0, 9, 1,  2},
       0,
       0,
       -4},
      {"v3 truncated payload", {0x00, 0x03, 0x48, 0x00, 0x05, 1, 2}, 0, -2, 1},
      {"v2 2-byte prefix short", {0x00, 0x02, 0x60, 0x01}, 0, -2, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fmt_reader r;
    // The empty row passes an explicit null, since `data()` of an empty vector may or may not be
    // null. Null with size 0 parses as a packet without payloads.
    EXPECT_EQ(fmt_parse_packet(row.bytes.empty() ? nullptr : row.bytes.data(),
                               static_cast<int>(row.bytes.size()), &r),
              row.parse);
    const std::uint8_t* p = nullptr;
    int n = 0;
    EXPECT_EQ(fmt_get_payload(&r, &p, &n), row.firstPayload);
    EXPECT_EQ(fmt_get_payload(&r, &p, &n), row.secondPayload);
    EXPECT_EQ(fmt_get_payload(&r, &p, &n), row.secondPayload) << "sticky";
  }
  // Layout 2 with flags 0x10 and no 0x08: a 2-byte time stamp.
  const FmtBytes ts2 = {0x00, 0x02, 0x10, 0x12, 0x34, 0xAA};
  fmt_reader r;
  ASSERT_EQ(fmt_parse_packet(ts2.data(), 6, &r), 0);
  EXPECT_EQ(r.timestamp, 0x1234u);
  const std::uint8_t* p = nullptr;
  int n = 0;
  // These flags announce no length prefix, so what remains after the 3 header bytes and the 2-byte
  // time stamp, here one byte, is a single payload.
  ASSERT_EQ(fmt_get_payload(&r, &p, &n), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(p[0], 0xAA);
  // Layout 2, codec byte numbers 10 to 14 without a frame byte: one frame.
  const FmtBytes v2codec = {0x00, 0x02, 0x04, 0x7C, 0x01};
  ASSERT_EQ(fmt_parse_packet(v2codec.data(), 5, &r), 0);
  // The low half of 0x7C is the codec number, 0xC = 12.
  EXPECT_EQ(r.codec, 12);
  EXPECT_EQ(r.frames, 1);
}

TEST_F(FmtPacketTest, WritersRefuseWhatDoesNotFit) {
  fmt_info info;
  info.flags = 0x40;
  std::uint8_t buf[32] = {};
  fmt_writer w;
  // With these flags the header is 3 bytes, so a capacity of 6 leaves 3 for a payload that needs 1
  // + 3.
  fmt_write_header(&info, buf, 6, &w);
  ASSERT_EQ(w.error, 0);
  const std::uint8_t data[3] = {1, 2, 3};
  EXPECT_EQ(fmt_write_payload(&w, data, 3), -1) << "3 bytes left, 1-byte prefix, 3 data bytes";
  EXPECT_EQ(w.error, -1);
  int len = 0;
  // The first error stays in the writer, so a caller may check just the result of the end call.
  EXPECT_EQ(fmt_write_end(&w, &len), -1);
  // A header that does not fit: error -1 and not one byte written.
  info.flags = 0x57;
  std::uint8_t small[8];
  // A known fill pattern makes even a partial header visible.
  std::memset(small, 0xCC, sizeof small);
  fmt_write_header(&info, small, 7, &w);
  EXPECT_EQ(w.error, -1);
  for (std::uint8_t b : small) EXPECT_EQ(b, 0xCC);
  EXPECT_EQ(fmt_write_payload(&w, data, 1), -1);
  EXPECT_EQ(fmt_write_end(&w, &len), -1);
  EXPECT_EQ(len, 0);
  // An extension element without room: -5, the element left out.
  info.flags = 0x80 | 0x01;
  info.item_count = 1;
  fmt_write_header(&info, buf, 12, &w);
  EXPECT_EQ(w.error, -5);
  // A payload too long for its 1-byte prefix is refused rather than cut.
  info = fmt_info();
  info.flags = 0x40;
  std::uint8_t big[600] = {};
  fmt_write_header(&info, big, sizeof big, &w);
  // The buffer has ample room, so the refusal can only come from the length: 256 is one more than
  // a 1-byte prefix can hold. The source starts at 300, clear of the bytes the writer fills.
  EXPECT_EQ(fmt_write_payload(&w, big + 300, 256), -1);
  fmt_info f;
  f.flags = 0x1F;
  // Header 14, ten 2-byte prefixes and a 2-byte closing zero: 14 + 20 + 2 + 12750 = 12786.
  EXPECT_EQ(fmt_max_packet_size(&f, 10, 12750), 12786);
}

TEST_F(FmtPacketTest, RandomPacketsParseBackToTheirFields) {
  // The fixed seed repeats the same packets on each run, and the trace below names the trial that
  // failed.
  std::mt19937 rng(2077);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const int modes[5] = {0, 2, 4, 6, 7};
  for (int trial = 0; trial < 400; ++trial) {
    SCOPED_TRACE(trial);
    fmt_info info;
    // Codec and frame bytes are forced on because the checks of channels, mode, codec and frames
    // below are unconditional.
    info.flags = static_cast<std::uint8_t>(pick(0, 255) | 0x30);  // codec and frame bytes
    // Several payloads can be told apart only by a length prefix. If neither prefix bit came up,
    // odd trials get the 2-byte form and even trials the 1-byte form.
    if ((info.flags & 0x48) == 0) info.flags |= (trial & 1) ? 0x08 : 0x40;
    // Kind 1 is left out: its packets carry a command, which random payload bytes would not form.
    info.kind = static_cast<std::uint8_t>(pick(0, 1) ? 0 : pick(2, 5));
    info.uid = static_cast<std::uint32_t>(rng());
    info.timestamp = static_cast<std::uint32_t>(rng());
    info.channels = static_cast<std::uint8_t>(pick(1, 2));
    info.mode = static_cast<std::uint8_t>(modes[pick(0, 4)]);
    // Codec 0 to 14 and frames 1 to 5 are the accepted ranges; the malformed rows show 15, 0 and 6
    // being refused, as well as mode 3, which is absent from `modes`.
    info.codec = static_cast<std::uint8_t>(pick(0, 14));
    info.frames = static_cast<std::uint8_t>(pick(1, 5));
    info.seq = static_cast<std::uint16_t>(rng());
    info.has_ext_value = static_cast<std::uint8_t>(pick(0, 1));
    info.ext_value = static_cast<std::uint16_t>(rng());
    info.item_count = static_cast<std::uint8_t>(pick(0, 6));
    for (auto& item : info.items) item = (static_cast<std::uint64_t>(rng()) << 32) | rng();
    std::vector<FmtBytes> payloads(static_cast<size_t>(pick(1, 4)));
    const bool oneByte = !(info.flags & 0x08);
    for (auto& pl : payloads) {
      // Bit 0x08 selects the 2-byte prefix even when 0x40 is set too, so only its absence limits a
      // payload to 255 bytes. Length 0 is avoided because a zero prefix closes the packet.
      pl.resize(static_cast<size_t>(pick(1, oneByte ? 255 : 700)));
      for (auto& b : pl) b = static_cast<std::uint8_t>(rng());
    }
    int total = 0;
    for (auto& pl : payloads) total += static_cast<int>(pl.size());
    // The buffer is exactly as large as the library's estimate, so an estimate that is too small
    // makes a write below fail.
    std::vector<std::uint8_t> buf(
        static_cast<size_t>(fmt_max_packet_size(&info, static_cast<int>(payloads.size()), total)));
    fmt_writer w;
    fmt_write_header(&info, buf.data(), static_cast<int>(buf.size()), &w);
    for (auto& pl : payloads) {
      ASSERT_EQ(fmt_write_payload(&w, pl.data(), static_cast<int>(pl.size())), 0);
    }
    int len = 0;
    ASSERT_EQ(fmt_write_end(&w, &len), 0);
    fmt_reader r;
    ASSERT_EQ(fmt_parse_packet(buf.data(), len, &r), 0);
    EXPECT_EQ(r.kind, info.kind);
    EXPECT_EQ(r.layout, 3);
    // Fields whose flag is clear must come back as the reader's defaults, not as the random values
    // left in `info`.
    EXPECT_EQ(r.uid, (info.flags & 0x01) ? info.uid : 0xFFFFFFFFu);
    EXPECT_EQ(r.timestamp, (info.flags & 0x02) ? info.timestamp : 0u);
    EXPECT_EQ(r.seq, (info.flags & 0x04) ? info.seq : 0xFFFF);
    EXPECT_EQ(r.channels, info.channels);
    EXPECT_EQ(r.mode, info.mode);
    EXPECT_EQ(r.codec, info.codec);
    EXPECT_EQ(r.frames, info.frames);
    const bool ext = (info.flags & 0x80) != 0;
    EXPECT_EQ(r.ext_value, ext && info.has_ext_value ? info.ext_value : 0);
    EXPECT_EQ(r.item_count, ext ? info.item_count : 0);
    for (int i = 0; i < r.item_count; ++i) EXPECT_EQ(r.items[i], info.items[i]);
    int last = 0;
    EXPECT_EQ(FmtPayloads(&r, &last), payloads);
    EXPECT_EQ(last, 1);
  }
}

}  // namespace
