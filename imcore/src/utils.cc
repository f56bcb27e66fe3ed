#include "imcore/src/utils.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdarg>
#include <cstring>
#include <fstream>

#include "imcore/src/ctx.h"
#include "platform/Clock.h"
#include "platform/Crypto.h"
#include "platform/StringFormat.h"

namespace imcore {
namespace {

constexpr const char kFormatError[] = "(string_format error)";
constexpr uint32_t kMiB = 1048576;

uint64_t LimitBytes(int limit_mib) {
  // 32-bit unsigned arithmetic, as the callers have always computed it.
  uint32_t limit = static_cast<uint32_t>(limit_mib) * kMiB;
  return limit == 0 ? 10u * kMiB : limit;
}

// Writes `data` gzipped to a fresh temporary file and reads the stream back.
bool GzipOnce(const std::string& prefix, const char* data, size_t len, std::string* stream) {
  std::string tmpl = prefix + "XXXXXX_tmp.gz";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = mkstemps(name.data(), 7);
  if (fd < 0) return false;
  gzFile gz = gzdopen(fd, "wb");
  if (!gz) {
    ::close(fd);
    ::unlink(name.data());
    return false;
  }
  size_t done = 0;
  bool ok = len > 0;
  while (ok && done < len) {
    unsigned chunk = static_cast<unsigned>(std::min<size_t>(len - done, 1u << 30));
    int n = gzwrite(gz, data + done, chunk);
    if (n <= 0) ok = false;
    done += n > 0 ? static_cast<size_t>(n) : 0;
  }
  if (gzclose(gz) != Z_OK) ok = false;
  if (ok) {
    stream->clear();
    ok = ReadFileTail(name.data(), *stream, 0x7ff);  // whole file: far above any stream we make
  }
  ::unlink(name.data());
  return ok;
}

}  // namespace

std::string string_format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s;
  bool ok = platform::stringFormatExactV(&s, 0, fmt, ap);
  va_end(ap);
  if (!ok) return kFormatError;
  size_t nul = s.find('\0');
  if (nul != std::string::npos) s.resize(nul);
  return s;
}

std::string UInt64ToString(uint64_t v) {
  char buf[64];
  snprintf(buf, sizeof(buf), "%llu", static_cast<unsigned long long>(v));
  return buf;
}

std::string ToHexString(const char* data, size_t len) {
  if (!data || len == 0) return std::string();
  return platform::crypto::hexLower(data, len);
}

std::string Base64Encode(const unsigned char* data, int len) {
  if (!data || len <= 0) return std::string();
  return platform::crypto::base64Encode(data, static_cast<size_t>(len));
}

std::string UrlEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

bool MkDir(const std::string& path, int mode, bool quiet) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    if (!quiet) IMLOG_FN(kLogInfo, "MkDir", "existing dir: %s", path.c_str());
    return true;
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    if (!quiet) IMLOG_FN(kLogError, "MkDir", "mkdir fail: %s", strerror(errno));
    return false;
  }
  return true;
}

std::random_device& GetRandomDevice() {
  // Never destroyed: its descriptor stays open for threads that draw while the process exits.
  static auto* const rd = new std::random_device("/dev/urandom");
  return *rd;
}

uint32_t GetRandomU32(std::random_device& rd) {
  std::uniform_int_distribution<uint32_t> dist(0, 4294967295u);
  return dist(rd);
}

uint64_t GetRandomU64(std::random_device& rd) {
  std::uniform_int_distribution<uint64_t> dist(0, 18446744073709551615ull);
  return dist(rd);
}

std::atomic<uint64_t>* GetProcessStartTime() {
  static std::atomic<uint64_t> counter([] {
    uint64_t ms = static_cast<uint64_t>(IMCoreCtx::GetInstance().clock().wallMs());
    uint32_t sec = static_cast<uint32_t>(ms / 1000);
    uint32_t usec = static_cast<uint32_t>((ms % 1000) * 1000);
    return static_cast<uint64_t>(static_cast<uint32_t>(sec * 1000000u + usec));
  }());
  return &counter;
}

uint64_t AtomicIncrement(std::atomic<uint64_t>* counter) { return counter->fetch_add(1) + 1; }

bool ReadFileTail(const std::string& path, std::string& out, int limit_mib) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  uint64_t size = static_cast<uint64_t>(in.tellg());
  uint64_t limit = LimitBytes(limit_mib);
  in.seekg(size > limit ? static_cast<std::streamoff>(size - limit) : 0, std::ios::beg);
  uint64_t n = size > limit ? limit : size;
  size_t old = out.size();
  out.resize(old + n);
  in.read(out.data() + old, static_cast<std::streamsize>(n));
  out.resize(old + static_cast<size_t>(in.gcount()));
  return true;
}

bool GzipViaTempFile(const std::string& prefix, const std::string& data, std::string& out,
                     int limit_mib) {
  if (data.empty()) return false;
  const uint64_t limit = LimitBytes(limit_mib);
  size_t take = data.size();
  std::string stream;
  // Compress the newest `take` bytes; while the stream is too large, shrink `take` in
  // proportion (with a margin), so the stream is never cut.
  for (int attempt = 0; attempt < 32; ++attempt) {
    if (!GzipOnce(prefix, data.data() + (data.size() - take), take, &stream)) return false;
    if (stream.size() <= limit) {
      out.append(stream);
      return true;
    }
    size_t next = static_cast<size_t>(static_cast<double>(take) *
                                      (static_cast<double>(limit) / stream.size()) * 0.98);
    if (next >= take) next = take - 1;
    if (next == 0) return false;
    take = next;
  }
  return false;
}

}  // namespace imcore
