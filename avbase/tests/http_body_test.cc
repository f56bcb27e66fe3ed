// The HTTP client's body reader, writer and chunk decoder, and the serving-side helpers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "avbase/common/HttpBody.h"

namespace morvane::av {
namespace {

namespace fs = std::filesystem;

// Copies the body out so that it outlives the writer. A writer with no buffer to give yields an
// empty string.
std::string memoryOf(const HttpResponseDataWriter& w) {
  const std::uint8_t* p = nullptr;
  std::uint32_t n = 0;
  if (!w.GetBuffer(&p, &n)) return std::string();
  return std::string(reinterpret_cast<const char*>(p), n);
}

struct ChunkResult {
  bool ok = true;
  bool complete = false;
  std::string body;
};

// Feeds `wire` in two pieces split at `cut`.
ChunkResult decodeSplit(const std::string& wire, std::size_t cut, bool trailer) {
  ChunkResult r;
  // One decoder and one writer serve both pieces, so a size line or chunk cut in the middle must
  // be resumed from state kept inside the Chunker.
  Chunker c(1);
  HttpResponseDataWriter w(1);
  w.Open(false, nullptr);
  for (const std::string& piece : {wire.substr(0, cut), wire.substr(cut)}) {
    // A cut at either end leaves one piece empty, and nothing may be fed once the body is
    // complete. Both are skipped.
    if (piece.empty() || r.complete) continue;
    if (!c.Process(trailer, reinterpret_cast<const std::uint8_t*>(piece.data()),
                   static_cast<std::uint32_t>(piece.size()), &w, &r.complete)) {
      r.ok = false;
      break;
    }
  }
  r.body = memoryOf(w);
  return r;
}

TEST(HttpBody, ChunkedBodySplitAtEveryPoint) {
  const std::string wire = "5;ext=1\r\nhello\r\n0\r\n\r\n";
  // Every position is tried, both ends included. A cut at 2 splits the size line into "5;" and
  // "ext=1", and a cut at 11 splits the data into "he" and "llo". The extension after the
  // semicolon is ignored.
  for (std::size_t cut = 0; cut <= wire.size(); ++cut) {
    ChunkResult r = decodeSplit(wire, cut, false);
    EXPECT_TRUE(r.ok) << cut;
    EXPECT_TRUE(r.complete) << cut;
    EXPECT_EQ(r.body, "hello") << cut;
    // With the trailer flag a bare empty line after the last chunk ends the body too.
    ChunkResult t = decodeSplit(wire, cut, true);
    EXPECT_TRUE(t.ok && t.complete) << cut;
    EXPECT_EQ(t.body, "hello") << cut;
  }
  const std::string withTrailer = "5\r\nhello\r\n3\r\nabc\r\n0\r\nX-Sum: 9\r\n\r\n";
  for (std::size_t cut = 0; cut <= withTrailer.size(); ++cut) {
    ChunkResult t = decodeSplit(withTrailer, cut, true);
    EXPECT_TRUE(t.ok && t.complete) << cut;
    EXPECT_EQ(t.body, "helloabc") << cut;
  }
  Chunker c(1);
  HttpResponseDataWriter w(1);
  w.Open(false, nullptr);
  bool complete = false;
  ASSERT_TRUE(c.Process(true, reinterpret_cast<const std::uint8_t*>(withTrailer.data()),
                        static_cast<std::uint32_t>(withTrailer.size()), &w, &complete));
  xp::strutf16 trailer;
  ASSERT_TRUE(c.GetTrailer(&trailer));
  // The stored trailer keeps its line ending and the closing empty line. The chunk data and the
  // "0" line are not part of it.
  EXPECT_STREQ(xp::strutf8(trailer).c_str(), "X-Sum: 9\r\n\r\n");
}

TEST(HttpBody, ChunkSizeLinesAndTrailerLimits) {
  // A good return and a complete body are separate answers: a trailer that has not ended gives
  // true with complete still false, meaning more input is needed. The size limit counts digits and
  // not just value, so a 3 written with 16 digits passes and with 17 fails.
  struct Row {
    const char* what;
    std::string wire;
    bool trailer;
    bool ok;
    bool complete;
  } rows[] = {
      {"16 digits with leading zeros", "0000000000000003\r\nabc\r\n0\r\n\r\n", false, true, true},
      {"17 digits", "00000000000000003\r\nabc\r\n", false, false, false},
      {"16 digits above 2^32-1", "0000000100000000\r\n", false, false, false},
      {"no digit", "\r\nabc\r\n", false, false, false},
      {"trailer over 2048 bytes", "0\r\nX: " + std::string(2100, 'a'), true, false, false},
      {"trailer not ended yet", "0\r\nX: 1\r\n", true, true, false},
  };
  for (const auto& r : rows) {
    // A new decoder and writer for each row, so a refused line cannot spoil the next one.
    Chunker c(1);
    HttpResponseDataWriter w(1);
    w.Open(false, nullptr);
    bool complete = false;
    bool ok = c.Process(r.trailer, reinterpret_cast<const std::uint8_t*>(r.wire.data()),
                        static_cast<std::uint32_t>(r.wire.size()), &w, &complete);
    EXPECT_EQ(ok, r.ok) << r.what;
    EXPECT_EQ(complete, r.complete) << r.what;
  }
}

TEST(HttpBody, MemoryWriterLimit) {
  HttpResponseDataWriter w(7);
  ASSERT_TRUE(w.Open(false, nullptr));
  // Ten bytes short of the limit: 102399990 plus ten single bytes is exactly 102400000, which is
  // still accepted. The next byte is refused and leaves the length as it was.
  std::vector<std::uint8_t> piece(102399990, 0x5A);
  ASSERT_TRUE(w.Write(piece.data(), static_cast<std::uint32_t>(piece.size())));
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(w.Write(piece.data(), 1)) << i;  // small pieces
  EXPECT_EQ(w.GetLength(), 102400000u);
  EXPECT_FALSE(w.Write(piece.data(), 1));
  EXPECT_EQ(w.GetLength(), 102400000u);
  EXPECT_TRUE(w.SetLength0());
  EXPECT_EQ(w.GetLength(), 0u);
  // The writer is empty again at this point, so the limit cannot be the reason for the refusal;
  // the null pointer is.
  EXPECT_FALSE(w.Write(nullptr, 1));
}

class HttpBodyFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/lantrel-httpbody-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(tmpl));
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

TEST_F(HttpBodyFiles, FileWriterCachesUntilFlushAndSetLength0) {
  std::string path = dir_ + "/out.bin";
  HttpResponseDataWriter w(1);
  ASSERT_TRUE(w.Open(true, path.c_str()));
  ASSERT_TRUE(w.Write(reinterpret_cast<const std::uint8_t*>("abcdef"), 6));
  // Open has already created the file, so its size can be read, but the six bytes are not in it.
  // GetLength counts them all the same.
  EXPECT_EQ(fs::file_size(path), 0u);  // still in the cache
  EXPECT_EQ(w.GetLength(), 6u);
  ASSERT_TRUE(w.Flush());
  EXPECT_EQ(fs::file_size(path), 6u);
  // Leaves two bytes in the cache on top of six in the file, so that SetLength0 has both to
  // discard.
  ASSERT_TRUE(w.Write(reinterpret_cast<const std::uint8_t*>("gh"), 2));
  EXPECT_TRUE(w.SetLength0());
  EXPECT_EQ(w.GetLength(), 0u);
  // A piece larger than the cache goes straight to the file after the cached bytes.
  ASSERT_TRUE(w.Write(reinterpret_cast<const std::uint8_t*>("xy"), 2));
  std::string big(600000, 'b');
  ASSERT_TRUE(w.Write(reinterpret_cast<const std::uint8_t*>(big.data()),
                      static_cast<std::uint32_t>(big.size())));
  ASSERT_TRUE(w.Flush());
  w.CloseFile();
  // 2 cached bytes plus 600000 written directly. Any of "abcdef" or "gh" surviving SetLength0
  // would make this larger.
  EXPECT_EQ(fs::file_size(path), 600002u);
  xp::strutf8 name;
  // The name is still known after the file has been closed.
  ASSERT_TRUE(w.GetFileName(&name));
  EXPECT_STREQ(name.c_str(), path.c_str());
  HttpResponseDataWriter bad(1);
  EXPECT_FALSE(bad.Open(true, (dir_ + "/missing/x").c_str()));
}

TEST_F(HttpBodyFiles, ReaderHandsOutPiecesAndRewinds) {
  std::string path = dir_ + "/in.bin";
  std::string content(700000, 'q');
  // A first byte unlike the rest, so the check after Rewind can tell the start of the file from
  // any other place.
  content[0] = 'A';
  std::ofstream(path, std::ios::binary) << content;
  CDataReader r(3);
  ASSERT_TRUE(r.SetFileName(path.c_str(), nullptr));
  EXPECT_EQ(r.GetLength(), content.size());
  std::string got;
  // GetData offers a piece and Advance says how much of it was used. Taking less than offered must
  // neither lose nor repeat bytes, which the comparison with the whole content shows.
  while (!r.IsDone()) {
    const std::uint8_t* p = nullptr;
    std::uint32_t n = 0;
    ASSERT_TRUE(r.GetData(&p, &n));
    std::uint32_t take = std::min<std::uint32_t>(n, 100000);  // part of each piece
    got.append(reinterpret_cast<const char*>(p), take);
    ASSERT_TRUE(r.Advance(take));
  }
  EXPECT_EQ(got, content);
  // At the end there is nothing left to step over, so even one byte is refused.
  EXPECT_FALSE(r.Advance(1));
  r.Rewind();
  const std::uint8_t* p = nullptr;
  std::uint32_t n = 0;
  ASSERT_TRUE(r.GetData(&p, &n));
  EXPECT_EQ(p[0], 'A');

  std::ofstream(dir_ + "/empty.bin", std::ios::binary);
  // An empty file is refused just like a missing one, so a true return means there is something to
  // read.
  EXPECT_FALSE(r.SetFileName((dir_ + "/empty.bin").c_str(), nullptr));
  EXPECT_FALSE(r.SetFileName((dir_ + "/none.bin").c_str(), nullptr));

  CDataReader m(4);
  std::string mem(70000, 'm');
  ASSERT_TRUE(m.SetBuffer(reinterpret_cast<const std::uint8_t*>(mem.data()),
                          static_cast<std::uint32_t>(mem.size())));
  ASSERT_TRUE(m.GetData(&p, &n));
  // Memory is handed out in pieces of at most 65536 bytes, so 70000 bytes come as 65536 and then
  // 4464.
  EXPECT_EQ(n, 65536u);
  ASSERT_TRUE(m.Advance(n));
  ASSERT_TRUE(m.GetData(&p, &n));
  EXPECT_EQ(n, 70000u - 65536u);
  EXPECT_FALSE(m.SetBuffer(nullptr, 3));
}

// A body source over a string, counting the calls the reader makes.
class StringSource : public CDataSource {
 public:
  explicit StringSource(std::string text, int* closes) : text_(std::move(text)), closes_(closes) {}
  bool Seek(std::uint64_t offset) override {
    // An offset equal to the size is allowed and means the end. Nothing moves at_ past the size,
    // so the subtraction in Read cannot wrap around.
    if (offset > text_.size()) return false;
    at_ = offset;
    return true;
  }
  // Counts through a pointer to the caller's variable, so the number can still be read after the
  // source is gone.
  void Close() override { ++*closes_; }
  std::int64_t Length() override { return static_cast<std::int64_t>(text_.size()); }
  std::int64_t Read(void* buffer, std::uint32_t size) override {
    // Gives fewer bytes than asked near the end, and 0 once the text is used up.
    std::size_t n = std::min<std::size_t>(size, text_.size() - at_);
    std::memcpy(buffer, text_.data() + at_, n);
    at_ += n;
    return static_cast<std::int64_t>(n);
  }

 private:
  std::string text_;
  std::size_t at_ = 0;
  int* closes_;
};

TEST(HttpBody, ReaderOverASourceObject) {
  int closes = 0;
  CDataReader r(5);
  // The reader takes over the source passed to it, refused or not. The test keeps no pointer and
  // deletes nothing.
  EXPECT_FALSE(r.SetFileName("empty", new StringSource("", &closes)));
  EXPECT_EQ(closes, 1);  // an empty source is closed and dropped
  ASSERT_TRUE(r.SetFileName("src", new StringSource("source body", &closes)));
  // 11 is the length of the source's text: with a source given, "src" need not be a file.
  EXPECT_EQ(r.GetLength(), 11u);
  // Skipping the 7 bytes of "source " before the first GetData makes the body start at "body".
  ASSERT_TRUE(r.Advance(7));  // a start offset
  const std::uint8_t* p = nullptr;
  std::uint32_t n = 0;
  ASSERT_TRUE(r.GetData(&p, &n));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), n), "body");
  ASSERT_TRUE(r.Advance(n));
  EXPECT_TRUE(r.IsDone());
  EXPECT_FALSE(r.SetFileName(nullptr, nullptr));
}

TEST(HttpBody, ServingSideHelpers) {
  // With a start of 100 in a total of 1000, the range ends at 999, the last index, and the length
  // is what remains: 1000 - 100 = 900.
  EXPECT_EQ(BuildResponseHead(206, 1000, true, false, 100),
            "HTTP/1.1 206 OK \r\nServer: Vo/1.0.0 (Morvane) \r\n"
            "Content-Range: bytes 100-999/1000\r\nContent-Length: 900\r\n"
            "Connection: keep-alive\r\n\r\n");
  // This form takes extra header lines and puts them just before Connection. They need their own
  // line ending, as "X: 1" has here.
  EXPECT_EQ(BuildResponseHead(404, "X: 1\r\n", 0, false, true, 0),
            "HTTP/1.1 404 Error \r\nServer: Vo/1.0.0 (Morvane) \r\nContent-Encoding: gzip\r\n"
            "Content-Length: 0\r\nX: 1\r\nConnection: close\r\n\r\n");

  const std::string head =
      "GET /f HTTP/1.1\r\nrange: bytes=120-\r\nX-N : 42\r\n"
      "Content-Disposition: attachment; filename=\"../../x.bin\"\r\n\r\n";
  std::string v;
  // The header is written "X-N : 42", so the blanks around the colon must not end up in the name
  // or the value.
  ASSERT_TRUE(GetHeaderField(head, "X-N", &v));
  EXPECT_EQ(v, "42");
  std::uint32_t n = 0;
  // Asked for in lower case while the head has capitals: header names match whatever their case.
  ASSERT_TRUE(GetHeaderNumber(head, "x-n", &n));
  EXPECT_EQ(n, 42u);
  std::uint64_t start = 0;
  ASSERT_TRUE(GetRangeStart(head, &start));
  EXPECT_EQ(start, 120u);
  std::string name;
  // Only the part after the last slash is kept, so "../../x.bin" becomes "x.bin".
  ASSERT_TRUE(GetDispositionFileName(head, &name));
  EXPECT_EQ(name, "x.bin");
  // Refused because no usable file name remains: "a/.." is cut to "..", which names a folder, as
  // "." does.
  for (const char* bad : {"..", ".", "a/..", ""}) {
    std::string h =
        std::string("\nContent-Disposition: attachment; filename=\"") + bad + "\"\r\n\r\n";
    EXPECT_FALSE(GetDispositionFileName(h, &name)) << bad;
  }

  // A form upload, where a second head follows the request head inside the body. The blank before
  // the boundary value has to be dropped.
  const std::string multipart =
      "POST /up HTTP/1.1\r\nContent-Length: 200\r\n"
      "Content-Type: multipart/form-data; boundary= abc\r\n\r\n"
      "--abc\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nDATA";
  std::uint32_t offset = 0;
  std::uint32_t headLen = 0;
  std::uint64_t length = 0;
  std::string boundary;
  ASSERT_TRUE(ParseRequestHead(multipart.data(), static_cast<std::uint32_t>(multipart.size()),
                               &offset, &headLen, &length, &boundary));
  EXPECT_EQ(boundary, "abc");
  // For a form upload headLen covers both heads, so it points straight at the file data.
  EXPECT_EQ(multipart.substr(headLen), "DATA");
  // The part head is everything between the end of the request head and the 4 bytes of "DATA", 51
  // bytes here. Content-Length includes it, so the length returned is 200 - 51 = 149.
  std::size_t partHead = multipart.size() - 4 - (multipart.find("\r\n\r\n") + 4);
  EXPECT_EQ(length, 200u - partHead);
  const std::string plain = "GET / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello";
  ASSERT_TRUE(ParseRequestHead(plain.data(), static_cast<std::uint32_t>(plain.size()), &offset,
                               &headLen, &length, &boundary));
  EXPECT_EQ(plain.substr(headLen), "hello");
  // Without a multipart type nothing is subtracted, and Content-Length comes back as it is.
  EXPECT_EQ(length, 5u);
  // No empty line ends this head yet, so it cannot be parsed.
  EXPECT_FALSE(ParseRequestHead("GET /", 5, &offset, &headLen, &length, &boundary));

  xp::strutf16 out;
  // Both kinds of separator count, and the last one wins even when they are mixed.
  ASSERT_TRUE(GetFileNameOfPath(xp::strutf16("C:\\a\\b/c.txt"), &out));
  EXPECT_STREQ(xp::strutf8(out).c_str(), "c.txt");
  xp::strutf8 after;
  // The cut is at the first equals sign, so later ones stay in the value. An empty value, as in
  // "k=", is a failure and not an empty result.
  ASSERT_TRUE(GetValueAfterEqual(xp::strutf16("k=v=w"), &after));
  EXPECT_STREQ(after.c_str(), "v=w");
  EXPECT_FALSE(GetValueAfterEqual(xp::strutf16("k="), &after));
  // One key can mark both ends: the text between the two bars is "  b ", and it comes back without
  // its blanks.
  ASSERT_TRUE(GetTextBetweenKeys(xp::strutf16("a|  b |c"), xp::strutf16("|"), &out, true));
  EXPECT_STREQ(xp::strutf8(out).c_str(), "b");
  EXPECT_TRUE(IsHexDigit('F'));
  EXPECT_FALSE(IsHexDigit('g'));
}

}  // namespace
}  // namespace morvane::av
