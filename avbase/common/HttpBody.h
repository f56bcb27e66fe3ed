#pragma once
// The HTTP client's body objects: `CDataReader` hands out a request body from memory or a file,
// `HttpResponseDataWriter` keeps a response body in memory or appends it to a file, `Chunker`
// decodes a chunked body into a writer; and stand-alone helpers for the serving side of an
// exchange. Log tags "Http.DataReader", "Http.DataWriter" and "Http", each line with "Id[%llu]".
//
// Speed figures: from the first counted byte, total bytes x 1000 / elapsed ms on the process
// clock (xp_gettickcount); each report hands out and resets the bytes since the previous one.
//
// Memory bodies hold at most 102,400,000 bytes; the block grows by 102,400 bytes for small
// pieces. File bodies are written through a cache of up to 512,000 bytes (Flush writes it) and
// read through a read-ahead block of up to 512 KiB; memory bodies go out in pieces of 64 KiB.
//
// Chunked coding (Chunker states):
//   0 size digits (at most 16 hex digits; a size above 0xFFFFFFFF or no digit fails)
//   1 rest of the size line, through CR LF          2 chunk data
//   3 to the CR LF after the data (or after the last chunk's size line)
//   4 trailer: with the trailer flag the body ends at an empty line (no trailer field) or at
//     CR LF CR LF after the fields; more than 2048 trailer bytes fail.
// Without the trailer flag the body ends at the last chunk's size digits.
//
// Thread: one request's objects live on the client's thread.

#include <cstdint>
#include <memory>
#include <string>

#include "avbase/common/xpfile.h"
#include "avbase/common/xpstream.h"

namespace morvane::av {

// A body source used instead of a file.
class CDataSource {
 public:
  virtual ~CDataSource() = default;
  virtual bool Seek(std::uint64_t offset) = 0;
  virtual void Close() = 0;
  virtual std::int64_t Length() = 0;
  virtual std::int64_t Read(void* buffer, std::uint32_t size) = 0;
};

struct tagHttpSpeed {
  std::uint64_t start = 0;  // tick of the first counted byte, 0 before
  std::uint64_t total = 0;
  std::uint64_t sinceReport = 0;
  std::uint64_t reportTick = 0;

  void Count(std::uint64_t n);
  std::uint32_t Report(std::uint64_t* sinceLast);
};

class CDataReader {
 public:
  explicit CDataReader(std::uint64_t id) : m_id(id) {}
  ~CDataReader();
  CDataReader(const CDataReader&) = delete;
  CDataReader& operator=(const CDataReader&) = delete;

  // Takes `source` (owned) when given, else opens the file. False for a missing or empty body.
  bool SetFileName(const char* name, CDataSource* source);
  bool SetBuffer(const std::uint8_t* data, std::uint32_t len);
  std::uint64_t GetLength() const { return m_length; }
  std::uint64_t GetPosition() const { return m_position; }
  bool IsDone() const { return m_position == m_length; }
  // The next piece from the position on; valid until the next call.
  bool GetData(const std::uint8_t** out, std::uint32_t* len);
  bool Advance(std::uint64_t count);
  void Rewind();
  std::uint32_t GetSpeed(std::uint64_t* sinceLast) { return m_speed.Report(sinceLast); }

 private:
  void CloseSource();

  bool m_memory = false;
  std::uint64_t m_length = 0;
  std::uint64_t m_position = 0;
  std::uint64_t m_handedOut = 0;
  std::uint64_t m_firstTick = 0;
  xp::strutf8 m_fileName;
  std::unique_ptr<xp::io::CFile> m_file;
  std::unique_ptr<CDataSource> m_source;
  std::unique_ptr<std::uint8_t[]> m_pFileCacheBuf;
  std::uint32_t m_bufTmpMaxLen = 0;
  std::uint32_t m_readPos = 0;
  std::uint32_t m_fill = 0;
  tagHttpSpeed m_speed;
  std::unique_ptr<std::uint8_t[]> m_copy;
  std::uint64_t m_id;
};

class HttpResponseDataWriter {
 public:
  static constexpr std::uint32_t kMaxMemoryBody = 102400000;

  explicit HttpResponseDataWriter(std::uint64_t id) : m_id(id) {}
  ~HttpResponseDataWriter();
  HttpResponseDataWriter(const HttpResponseDataWriter&) = delete;
  HttpResponseDataWriter& operator=(const HttpResponseDataWriter&) = delete;

  // Memory (toFile false), or the named file opened for appending (created when missing).
  bool Open(bool toFile, const char* name);
  bool Write(const std::uint8_t* data, std::uint32_t len);
  bool Flush();
  void CloseFile();
  // File: the file's length plus the cached bytes; memory: the bytes held.
  std::uint64_t GetLength();
  bool SetLength0();
  bool GetFileName(xp::strutf8* out) const;
  bool GetBuffer(const std::uint8_t** out, std::uint32_t* len) const;
  std::uint32_t GetSpeed(std::uint64_t* sinceLast);
  bool IsFile() const { return m_toFile; }

 private:
  bool m_toFile = true;
  std::uint64_t m_written = 0;
  std::uint64_t m_firstTick = 0;
  xp::strutf8 m_fileName;
  std::unique_ptr<xp::io::CFile> m_file;
  std::unique_ptr<std::uint8_t[]> m_pFileCacheBuf;
  std::uint32_t m_dwFileCacheBufLen = 0;
  std::uint32_t m_cached = 0;
  std::uint8_t* m_memory = nullptr;  // malloc'ed
  std::uint32_t m_growStep = 0;
  std::uint32_t m_memLen = 0;
  std::uint32_t m_spare = 0;
  std::uint64_t m_id;
  tagHttpSpeed m_speed;
};

class Chunker {
 public:
  static constexpr std::uint32_t MAXNUM_SIZE = 16;
  static constexpr std::uint32_t kTrailerMax = 2048;

  explicit Chunker(std::uint64_t id) : m_id(id) {}
  Chunker(const Chunker&) = delete;
  Chunker& operator=(const Chunker&) = delete;

  // Decodes a piece; *complete is set once the body has ended (later bytes are ignored).
  bool Process(bool withTrailer, const std::uint8_t* data, std::uint32_t len,
               HttpResponseDataWriter* writer, bool* complete);
  bool GetTrailer(xp::strutf16* out) const;
  // The trailer bytes as received (UTF-8).
  std::string GetTrailerText() const { return m_trailer; }

 private:
  enum State : std::uint32_t { kDigits = 0, kSizeLine = 1, kData = 2, kLineEnd = 3, kTrailer = 4 };

  State m_state = kDigits;
  char m_digits[MAXNUM_SIZE + 1] = {};
  std::uint32_t m_digitCount = 0;
  std::uint32_t m_chunkSize = 0;
  std::uint32_t m_left = 0;
  std::uint8_t m_prev = 0;
  bool m_afterLast = false;
  bool m_done = false;
  std::string m_trailer;
  std::uint64_t m_id;
};

// --- serving-side helpers (texts are UTF-8) ---

// A response head: status line, server line, optional gzip, Content-Range for a non-zero start,
// Content-Length (total - start), the extra lines, Connection.
std::string BuildResponseHead(std::uint32_t status, const std::string& extra, std::uint64_t total,
                              bool keepAlive, bool gzip, std::uint64_t start);
std::string BuildResponseHead(std::uint32_t status, std::uint64_t total, bool keepAlive, bool gzip,
                              std::uint64_t start);
// A field's value (name matched ignoring case at a line start), trimmed.
bool GetHeaderField(const std::string& head, const std::string& name, std::string* value);
bool GetHeaderNumber(const std::string& head, const std::string& name, std::uint32_t* out);
// The start of "Range: bytes=N-".
bool GetRangeStart(const std::string& head, std::uint64_t* out);
// The file name of Content-Disposition's filename="...", cut to its last path component;
// false for none, ".", "..", or an empty name.
bool GetDispositionFileName(const std::string& head, std::string* out);
// A request head (through its blank line) and, for multipart/form-data, the first part's head.
bool ParseRequestHead(const char* text, std::uint32_t len, std::uint32_t* offset,
                      std::uint32_t* headLen, std::uint64_t* contentLength, std::string* boundary);
bool GetFileNameOfPath(const xp::strutf16& path, xp::strutf16* out);
bool GetValueAfterEqual(const xp::strutf16& text, xp::strutf8* out);
bool GetTextBetweenKeys(const xp::strutf16& text, const xp::strutf16& key, xp::strutf16* out,
                        bool trim);
bool IsHexDigit(char c);
// The last path component of a server-chosen name; empty for ".", ".." or nothing.
std::string SafeFileNameComponent(const std::string& name);

}  // namespace morvane::av
