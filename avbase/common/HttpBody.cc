#include "avbase/common/HttpBody.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "avbase/common/xplog.h"
#include "avbase/common/xputil.h"
#include "platform/StringFormat.h"

namespace morvane::av {
namespace {

constexpr const char* kReaderTag = "Http.DataReader";
constexpr const char* kWriterTag = "Http.DataWriter";
constexpr const char* kChunkTag = "Http";
constexpr std::uint32_t kMemoryPiece = 65536;
constexpr std::uint32_t kGrowStep = 102400;
using ull = unsigned long long;

// Case-insensitive search; npos when absent.
std::size_t bodyFindNoCase(const std::string& text, const std::string& pattern,
                           std::size_t from = 0) {
  if (pattern.empty() || text.size() < pattern.size()) return std::string::npos;
  for (std::size_t i = from; i + pattern.size() <= text.size(); ++i) {
    if (::strncasecmp(text.data() + i, pattern.data(), pattern.size()) == 0) return i;
  }
  return std::string::npos;
}

}  // namespace

void tagHttpSpeed::Count(std::uint64_t n) {
  if (start == 0) start = xp_gettickcount();
  total += n;
  sinceReport += n;
}

std::uint32_t tagHttpSpeed::Report(std::uint64_t* sinceLast) {
  std::uint64_t now = xp_gettickcount();
  if (sinceLast != nullptr) *sinceLast = sinceReport;
  sinceReport = 0;
  if (start == 0 || now <= start) return 0;
  reportTick = now;
  return static_cast<std::uint32_t>(total * 1000 / (now - start));
}

// --- reader
// ---------------------------------------------------------------------------------------

CDataReader::~CDataReader() { CloseSource(); }

void CDataReader::CloseSource() {
  if (m_file) {
    XPLOG(1, kReaderTag, "CDataReader::SetFileName,close file, %s", m_fileName.c_str());
    m_file.reset();
  }
  if (m_source) {
    m_source->Close();
    m_source.reset();
  }
  m_pFileCacheBuf.reset();
  m_bufTmpMaxLen = m_readPos = m_fill = 0;
}

bool CDataReader::SetFileName(const char* name, CDataSource* source) {
  std::unique_ptr<CDataSource> given(source);
  if (name == nullptr) return false;
  CloseSource();
  m_fileName = name;
  if (given) {
    std::int64_t len = given->Length();
    if (len < 1) {
      given->Close();
      return false;
    }
    m_source = std::move(given);
    m_length = static_cast<std::uint64_t>(len);
  } else {
    auto f = std::make_unique<xp::io::CFile>();
    if (!f->Open(name, "rb")) {
      XPLOG(1, kReaderTag, "Id[%llu] OpenFile Fail FileName[%s]", static_cast<ull>(m_id), name);
      return false;
    }
    std::int64_t len = f->GetSize();
    if (len < 1) {
      XPLOG(1, kReaderTag, "Id[%llu] OpenFile but len is 0,let's fail [%s]", static_cast<ull>(m_id),
            name);
      return false;
    }
    m_file = std::move(f);
    m_length = static_cast<std::uint64_t>(len);
  }
  m_memory = false;
  m_position = m_handedOut = m_firstTick = 0;
  return true;
}

bool CDataReader::SetBuffer(const std::uint8_t* data, std::uint32_t len) {
  if (data == nullptr || len == 0) return false;
  std::unique_ptr<std::uint8_t[]> copy(new (std::nothrow) std::uint8_t[len]);
  if (!copy) return false;
  std::memcpy(copy.get(), data, len);
  CloseSource();
  m_copy = std::move(copy);
  m_length = len;
  m_memory = true;
  m_position = m_handedOut = m_firstTick = 0;
  return true;
}

bool CDataReader::GetData(const std::uint8_t** out, std::uint32_t* len) {
  if (out == nullptr || len == nullptr) return false;
  if (m_firstTick == 0) m_firstTick = xp_gettickcount();
  if (m_memory) {
    if (m_position == m_length || !m_copy) return false;
    *out = m_copy.get() + m_position;
    *len = static_cast<std::uint32_t>(std::min<std::uint64_t>(m_length - m_position, kMemoryPiece));
    return true;
  }
  if (!m_file && !m_source) return false;
  if (!m_pFileCacheBuf) {
    for (std::uint32_t size : {524288u, 262144u, 131072u, 65536u, 32768u, 16384u}) {
      m_pFileCacheBuf.reset(new (std::nothrow) std::uint8_t[size]);
      if (m_pFileCacheBuf) {
        m_bufTmpMaxLen = size;
        XPLOG(3, kReaderTag, "Id[%llu] m_bufTmpMaxLen =[%d]", static_cast<ull>(m_id),
              static_cast<int>(size));
        break;
      }
    }
    if (!m_pFileCacheBuf) {
      XPLOG(1, kReaderTag, "Id[%llu] malloc m_pFileCacheBuf fail", static_cast<ull>(m_id));
      return false;
    }
  }
  if (m_readPos < m_fill) {
    *out = m_pFileCacheBuf.get() + m_readPos;
    *len = m_fill - m_readPos;
    return true;
  }
  std::int64_t n = 0;
  if (m_source) {
    if (!m_source->Seek(m_position)) return false;
    n = m_source->Read(m_pFileCacheBuf.get(), m_bufTmpMaxLen);
  } else {
    if (!m_file->Seek(static_cast<std::int64_t>(m_position), xp::io::CFile::begin)) return false;
    n = m_file->Read(m_pFileCacheBuf.get(), m_bufTmpMaxLen);
  }
  if (n <= 0) return false;
  m_readPos = 0;
  m_fill = static_cast<std::uint32_t>(n);
  *out = m_pFileCacheBuf.get();
  *len = m_fill;
  return true;
}

bool CDataReader::Advance(std::uint64_t count) {
  if (m_position + count > m_length) return false;
  if (!m_memory) {
    std::uint64_t rp = m_readPos + count;
    m_readPos = rp > m_fill ? m_fill : static_cast<std::uint32_t>(rp);
    if (rp > m_fill) m_fill = m_readPos = 0;  // past the block: read afresh at the position
  }
  m_handedOut += count;
  m_position += count;
  m_speed.Count(count);
  return true;
}

void CDataReader::Rewind() {
  m_position = m_handedOut = m_firstTick = 0;
  m_readPos = m_fill = 0;
}

// --- writer
// ---------------------------------------------------------------------------------------

HttpResponseDataWriter::~HttpResponseDataWriter() { std::free(m_memory); }

bool HttpResponseDataWriter::Open(bool toFile, const char* name) {
  m_toFile = toFile;
  m_written = 0;
  m_firstTick = 0;
  if (!toFile) return true;
  if (name != nullptr) m_fileName = name;
  if (m_file) {
    m_file->Close();
  } else {
    m_file = std::make_unique<xp::io::CFile>();
  }
  if (!m_file->Open(m_fileName.c_str(), "ab")) {
    m_file.reset();
    XPLOG(1, kWriterTag, "Id[%llu] Open file Fail [%s]", static_cast<ull>(m_id),
          m_fileName.c_str());
    return false;
  }
  XPLOG(4, kWriterTag, "Id[%llu] HttpResponseDataWriter Open File [%s]", static_cast<ull>(m_id),
        m_fileName.c_str());
  return true;
}

bool HttpResponseDataWriter::Write(const std::uint8_t* data, std::uint32_t len) {
  if (data == nullptr || len == 0) return false;
  if (m_firstTick == 0) m_firstTick = xp_gettickcount();
  if (!m_toFile) {
    m_growStep = kGrowStep;
    std::uint64_t total = static_cast<std::uint64_t>(m_memLen) + len;
    if (total > kMaxMemoryBody) {
      XPLOG(3, kWriterTag, "Id[%llu] Recv Buf Len[%u] > MAX[%d],FAIL ", static_cast<ull>(m_id),
            static_cast<unsigned>(std::min<std::uint64_t>(total, 0xFFFFFFFFu)),
            static_cast<int>(kMaxMemoryBody));
      return false;
    }
    if (m_memory == nullptr || m_spare < len) {
      // Grow by what is held (at least the step and the piece): a body of n bytes then costs
      // O(log n) reallocations and copies of O(n) in all, not one per 100 KB. Never beyond the
      // cap, which the check above keeps the piece under.
      const std::uint64_t want = std::max<std::uint64_t>(
          {static_cast<std::uint64_t>(len), kGrowStep, static_cast<std::uint64_t>(m_memLen)});
      const std::uint32_t extra = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(want, kMaxMemoryBody - m_memLen));
      auto* block = static_cast<std::uint8_t*>(std::realloc(m_memory, m_memLen + extra));
      if (block == nullptr) return false;
      m_memory = block;
      m_spare = extra;
    }
    std::memcpy(m_memory + m_memLen, data, len);
    m_memLen += len;
    m_spare -= len;
  } else {
    if (!m_file) return false;
    if (!m_pFileCacheBuf) {
      for (std::uint32_t size : {512000u, 204800u, 102400u, 51200u, 10240u}) {
        m_pFileCacheBuf.reset(new (std::nothrow) std::uint8_t[size]);
        if (m_pFileCacheBuf) {
          m_dwFileCacheBufLen = size;
          XPLOG(3, kWriterTag, "Id[%llu] m_dwFileCacheBufLen =[%d]", static_cast<ull>(m_id),
                static_cast<int>(size));
          break;
        }
      }
      if (!m_pFileCacheBuf) {
        XPLOG(1, kWriterTag, "Id[%llu] malloc m_pFileCacheBuf fail", static_cast<ull>(m_id));
        return false;
      }
    }
    if (static_cast<std::uint64_t>(m_cached) + len > m_dwFileCacheBufLen) {
      if (!Flush()) return false;
      if (m_file->Write(data, len) != static_cast<std::int64_t>(len)) return false;
    } else {
      std::memcpy(m_pFileCacheBuf.get() + m_cached, data, len);
      m_cached += len;
    }
  }
  m_written += len;
  m_speed.Count(len);
  return true;
}

bool HttpResponseDataWriter::Flush() {
  if (!m_toFile || !m_file || m_cached == 0) return true;
  if (!m_file->Seek(0, xp::io::CFile::end)) return false;
  bool ok = m_file->Write(m_pFileCacheBuf.get(), m_cached) == static_cast<std::int64_t>(m_cached);
  m_cached = 0;
  return ok && m_file->Flush();
}

void HttpResponseDataWriter::CloseFile() { m_file.reset(); }

std::uint64_t HttpResponseDataWriter::GetLength() {
  if (m_toFile && m_file) {
    std::int64_t size = m_file->GetSize();
    return (size < 0 ? 0 : static_cast<std::uint64_t>(size)) + m_cached;
  }
  return m_toFile ? 0 : m_memLen;
}

bool HttpResponseDataWriter::SetLength0() {
  if (!m_toFile) {
    m_spare += m_memLen;
    m_memLen = 0;
    return true;
  }
  if (!m_file) return false;
  m_cached = 0;
  m_file->SetLength(0);
  if (m_file->GetSize() != 0) {
    XPLOG(1, kWriterTag, "Id[%llu]SetLength0 FAIL [%s]", static_cast<ull>(m_id),
          m_fileName.c_str());
    m_file.reset();
    return false;
  }
  return true;
}

bool HttpResponseDataWriter::GetFileName(xp::strutf8* out) const {
  if (out != nullptr) *out = m_fileName;
  return true;
}

bool HttpResponseDataWriter::GetBuffer(const std::uint8_t** out, std::uint32_t* len) const {
  if (out == nullptr || len == nullptr || m_memory == nullptr || m_memLen == 0) return false;
  *out = m_memory;
  *len = m_memLen;
  return true;
}

std::uint32_t HttpResponseDataWriter::GetSpeed(std::uint64_t* sinceLast) {
  if (xp_gettickcount() <= m_firstTick) {
    if (sinceLast != nullptr) *sinceLast = 0;
    return 0;
  }
  return m_speed.Report(sinceLast);
}

// --- chunked decoding ----------------------------------------------------------------------------

bool Chunker::Process(bool withTrailer, const std::uint8_t* data, std::uint32_t len,
                      HttpResponseDataWriter* writer, bool* complete) {
  if (data == nullptr || len == 0 || writer == nullptr || complete == nullptr) return false;
  *complete = m_done;
  std::uint32_t i = 0;
  while (i < len && !m_done) {
    switch (m_state) {
      case kDigits: {
        char c = static_cast<char>(data[i]);
        if (IsHexDigit(c)) {
          if (m_digitCount == MAXNUM_SIZE) {
            XPLOG(3, kChunkTag, "Id[%llu] Chunker HexDigit > MAXNUM_SIZE[%d]",
                  static_cast<ull>(m_id), static_cast<int>(MAXNUM_SIZE));
            return false;
          }
          m_digits[m_digitCount++] = c;
          ++i;
          break;
        }
        if (m_digitCount == 0) {
          XPLOG(3, kChunkTag, "Id[%llu] Chunker HexDigitLen = 0 [%d]", static_cast<ull>(m_id), 0);
          return false;
        }
        m_digits[m_digitCount] = '\0';
        std::uint64_t size = std::strtoull(m_digits, nullptr, 16);
        m_digitCount = 0;
        if (size > 0xFFFFFFFFull) {
          XPLOG(3, kChunkTag, "Id[%llu] Chunker size [%s] out of range", static_cast<ull>(m_id),
                m_digits);
          return false;
        }
        m_chunkSize = m_left = static_cast<std::uint32_t>(size);
        XPLOG(4, kChunkTag, "Id[%llu] Chunker HexDigitLen = [%u]", static_cast<ull>(m_id),
              m_chunkSize);
        m_prev = 0;
        if (m_chunkSize > 0) {
          m_state = kSizeLine;
        } else if (withTrailer) {
          m_afterLast = true;
          m_state = kLineEnd;
        } else {
          m_done = true;
        }
        break;  // the byte that ended the digits goes to the next state
      }
      case kSizeLine:
      case kLineEnd: {
        std::uint8_t b = data[i++];
        bool lineEnd = m_prev == '\r' && b == '\n';
        m_prev = b;
        if (!lineEnd) break;
        m_prev = 0;
        if (m_state == kSizeLine) {
          m_state = kData;
        } else if (m_afterLast) {
          m_state = kTrailer;
        } else {
          m_chunkSize = 0;
          m_state = kDigits;
        }
        break;
      }
      case kData: {
        std::uint32_t n = std::min(m_left, len - i);
        if (n > 0 && !writer->Write(data + i, n)) {
          XPLOG(3, kChunkTag, "Id[%llu] Error Chunker Write Fail,dwLen=[%u]",
                static_cast<ull>(m_id), n);
          return false;
        }
        i += n;
        m_left -= n;
        if (m_left == 0) {
          m_prev = 0;
          m_state = kLineEnd;
        }
        break;
      }
      case kTrailer: {
        std::uint32_t n = len - i;
        if (m_trailer.size() + n > kTrailerMax) {
          XPLOG(3, kChunkTag,
                "Id[%llu] Error Chunker dwToReadData[%u] > m_dwTrailerBufTotalLen[%u],Let "
                "bComplete",
                static_cast<ull>(m_id), n, kTrailerMax);
          return false;
        }
        m_trailer.append(reinterpret_cast<const char*>(data + i), n);
        i = len;
        // An empty line right after the last chunk: no trailer field.
        if (m_trailer.compare(0, 2, "\r\n") == 0 && m_trailer.size() >= 2) {
          m_trailer.clear();
          m_done = true;
        } else if (m_trailer.find("\r\n\r\n") != std::string::npos) {
          XPLOG(3, kChunkTag, "Find \\r\\n\\r\\n,Trailer End,bComplete[%d]", 1);
          m_done = true;
        }
        break;
      }
    }
  }
  *complete = m_done;
  return true;
}

bool Chunker::GetTrailer(xp::strutf16* out) const {
  if (out == nullptr || m_trailer.empty()) return false;
  *out = xp::strutf16(m_trailer.c_str(), static_cast<std::uint32_t>(m_trailer.size()));
  return true;
}

// --- serving-side helpers
// --------------------------------------------------------------------------

std::string BuildResponseHead(std::uint32_t status, const std::string& extra, std::uint64_t total,
                              bool keepAlive, bool gzip, std::uint64_t start) {
  char line[160];
  std::string head;
  std::snprintf(line, sizeof line, "HTTP/1.1 %u %s \r\nServer: Vo/1.0.0 (Morvane) \r\n", status,
                status == 200 || status == 206 ? "OK" : "Error");
  head += line;
  if (gzip) head += "Content-Encoding: gzip\r\n";
  if (start != 0) {
    std::snprintf(line, sizeof line, "Content-Range: bytes %lld-%llu/%llu\r\n",
                  static_cast<long long>(start), static_cast<ull>(total - 1),
                  static_cast<ull>(total));
    head += line;
  }
  std::snprintf(line, sizeof line, "Content-Length: %llu\r\n", static_cast<ull>(total - start));
  head += line;
  head += extra;
  head += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  return head;
}

std::string BuildResponseHead(std::uint32_t status, std::uint64_t total, bool keepAlive, bool gzip,
                              std::uint64_t start) {
  return BuildResponseHead(status, std::string(), total, keepAlive, gzip, start);
}

bool GetHeaderField(const std::string& head, const std::string& name, std::string* value) {
  if (value == nullptr) return false;
  std::string pattern = "\n" + name + ":";
  std::size_t at = bodyFindNoCase(head, pattern);
  if (at == std::string::npos) {
    pattern = "\n" + name + " :";
    at = bodyFindNoCase(head, pattern);
  }
  if (at == std::string::npos) return false;
  std::size_t from = at + pattern.size();
  std::size_t end = head.find('\n', from);
  if (end == std::string::npos) end = head.find(';', from);
  *value = platform::asciiTrim(
      head.substr(from, end == std::string::npos ? std::string::npos : end - from));
  return true;
}

bool GetHeaderNumber(const std::string& head, const std::string& name, std::uint32_t* out) {
  std::string v;
  return GetHeaderField(head, name, &v) && xp_parse_uint32(v.c_str(), out);
}

bool GetRangeStart(const std::string& head, std::uint64_t* out) {
  std::string v;
  if (!GetHeaderField(head, "Range", &v)) return false;
  std::size_t at = bodyFindNoCase(v, "bytes=");
  if (at == std::string::npos) return false;
  std::size_t dash = v.find('-', at + 6);
  if (dash == std::string::npos) return false;
  return xp_parse_uint64(v.substr(at + 6, dash - at - 6).c_str(), out);
}

std::string SafeFileNameComponent(const std::string& name) {
  std::size_t sep = name.find_last_of("/\\");
  std::string last = sep == std::string::npos ? name : name.substr(sep + 1);
  if (last == "." || last == "..") return std::string();
  return last;
}

bool GetDispositionFileName(const std::string& head, std::string* out) {
  std::string v;
  if (out == nullptr || !GetHeaderField(head, "Content-Disposition", &v)) return false;
  std::size_t at = bodyFindNoCase(v, "filename=\"");
  if (at == std::string::npos) return false;
  std::size_t from = at + 10;
  std::size_t end = v.find('"', from);
  if (end == std::string::npos) return false;
  std::string name = SafeFileNameComponent(v.substr(from, end - from));
  if (name.empty()) return false;
  *out = name;
  return true;
}

bool ParseRequestHead(const char* text, std::uint32_t len, std::uint32_t* offset,
                      std::uint32_t* headLen, std::uint64_t* contentLength, std::string* boundary) {
  if (text == nullptr || len == 0 || offset == nullptr || headLen == nullptr ||
      contentLength == nullptr || boundary == nullptr) {
    return false;
  }
  std::string head(text, len);
  std::size_t blank = head.find("\r\n\r\n");
  if (blank == std::string::npos) return false;
  std::size_t headEnd = blank + 4;
  *contentLength = 0;
  std::string v;
  if (GetHeaderField(head.substr(0, headEnd), "Content-Length", &v)) {
    xp_parse_uint64(v.c_str(), contentLength);
  }
  if (bodyFindNoCase(head.substr(0, headEnd), "multipart/form-data") == std::string::npos) {
    *offset = 0;
    *headLen = static_cast<std::uint32_t>(headEnd);
    return true;
  }
  std::size_t b = bodyFindNoCase(head, "boundary=");
  std::size_t skip = 9;
  if (b == std::string::npos) {
    b = bodyFindNoCase(head, "boundary =");
    skip = 10;
  }
  if (b == std::string::npos) return false;
  std::size_t e = head.find("\r\n", b + skip);
  std::string bound =
      head.substr(b + skip, e == std::string::npos ? std::string::npos : e - b - skip);
  bound.erase(0, bound.find_first_not_of(" \t"));
  if (bound.empty()) return false;
  std::size_t part = head.find("--" + bound + "\r\n", b + skip);
  if (part == std::string::npos) return false;
  std::size_t partBlank = head.find("\r\n\r\n", part);
  if (partBlank == std::string::npos) return false;
  std::size_t partEnd = partBlank + 4;
  std::uint64_t cut = partEnd - headEnd;
  *contentLength = *contentLength > cut ? *contentLength - cut : 0;
  *headLen = static_cast<std::uint32_t>(partEnd - std::min<std::size_t>(*offset, partEnd));
  *boundary = bound;
  return true;
}

bool GetFileNameOfPath(const xp::strutf16& path, xp::strutf16* out) {
  if (out == nullptr || path.empty()) return false;
  std::uint32_t start = 0;
  for (std::uint32_t i = 0; i < path.length(); ++i) {
    if (path.data()[i] == u'/' || path.data()[i] == u'\\') start = i + 1;
  }
  out->assign(path.data() + start, path.length() - start);
  return true;
}

bool GetValueAfterEqual(const xp::strutf16& text, xp::strutf8* out) {
  if (out == nullptr || text.empty()) return false;
  std::uint32_t eq = text.Find(u"=");
  if (eq == 0xFFFFFFFFu) return false;
  *out = xp::strutf8(text.data() + eq + 1, text.length() - eq - 1);
  return !out->empty();
}

bool GetTextBetweenKeys(const xp::strutf16& text, const xp::strutf16& key, xp::strutf16* out,
                        bool trim) {
  if (out == nullptr || text.empty() || key.empty()) return false;
  std::uint32_t at = text.Find(key.data());
  if (at == 0xFFFFFFFFu) return false;
  std::uint32_t from = at + key.length();
  std::uint32_t next = text.Find(key.data(), from);
  std::uint32_t end = next == 0xFFFFFFFFu ? text.length() : next;
  out->assign(text.data() + from, end - from);
  if (trim) out->Trim();
  return !out->empty();
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace morvane::av
