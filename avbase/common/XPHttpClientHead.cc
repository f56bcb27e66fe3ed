// The text side of the HTTP client: URLs, custom headers, the request head, form text and the
// reading of the response head.

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "avbase/common/XPHttpClientImpl.h"
#include "avbase/common/xpfile.h"
#include "avbase/common/xplog.h"
#include "avbase/common/xputil.h"
#include "platform/StringFormat.h"

namespace morvane::av {
namespace {

constexpr const char* kHeadTag = "xphttp";
using ull = unsigned long long;

std::size_t headFindNoCase(const std::string& text, const std::string& pattern) {
  if (pattern.empty() || text.size() < pattern.size()) return std::string::npos;
  for (std::size_t i = 0; i + pattern.size() <= text.size(); ++i) {
    if (::strncasecmp(text.data() + i, pattern.data(), pattern.size()) == 0) return i;
  }
  return std::string::npos;
}

bool hasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

std::string utf8Of(const xp::strutf16& s) { return std::string(xp::strutf8(s).c_str()); }

// The head with the values of credential-bearing fields replaced, for the log.
std::string maskedHead(const std::string& head) {
  std::string out;
  std::size_t pos = 0;
  while (pos < head.size()) {
    std::size_t end = head.find("\r\n", pos);
    std::string line = head.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = platform::asciiLower(platform::asciiTrim(line.substr(0, colon)));
      if (name == "authorization" || name == "proxy-authorization" || name == "cookie") {
        line = line.substr(0, colon + 1) + " ***";
      }
    }
    out += line;
    if (end == std::string::npos) break;
    out += "\r\n";
    pos = end + 2;
  }
  return out;
}

std::string toGbk(const std::string& utf8) {
  xp::strutf16 wide(utf8.c_str(), static_cast<std::uint32_t>(utf8.size()));
  xp::strutf8 gbk;
  if (!xp_utf16_to_gbk(wide.data(), wide.length(), &gbk)) return utf8;
  return std::string(gbk.c_str(), gbk.length());
}

const char* const kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

bool CHttpCookieStore::GetCookie(const char* url, std::uint32_t, std::string* out) {
  if (url == nullptr || out == nullptr) return false;
  out->clear();
  return true;
}

bool CHttpCookieStore::SetRawCookie(const char* url, const char* line) {
  if (url == nullptr || line == nullptr) return false;
  XPLOG(3, "Http", "Id[%llu] SetRawCookie [%zu bytes] bRet[%d]", static_cast<ull>(m_id),
        std::strlen(line), 1);
  return true;
}

// --- custom headers and form text
// -----------------------------------------------------------------

bool CXPHttpClient::AddHeaderLine(const xp::strutf16& line) {
  std::string l = utf8Of(line);
  if (hasLineBreak(l)) return false;
  l = platform::asciiTrim(l);
  m_strExtraHeaders += l + "\r\n";
  return true;
}

bool CXPHttpClient::AddHeader(const xp::strutf16& name, const xp::strutf16& value) {
  if (name.empty() || value.empty()) return false;
  std::string n = utf8Of(name);
  std::string v = utf8Of(value);
  if (hasLineBreak(n) || hasLineBreak(v)) return false;
  n = platform::asciiTrim(n);
  v = platform::asciiTrim(v);
  if (n.empty() || n.find(':') != std::string::npos) return false;
  std::string lower = platform::asciiLower(n);
  if (lower == "host" || lower == "accept" || lower == "user-agent" || lower == "pragma") {
    m_headerMap[lower] = v;
  } else {
    m_strExtraHeaders += n + ":" + v + "\r\n";
  }
  return true;
}

bool CXPHttpClient::AddHeader(const xp::strutf16& name, std::uint32_t number) {
  char text[16];
  std::snprintf(text, sizeof text, "%u", number);
  return AddHeader(name, xp::strutf16(text));
}

bool CXPHttpClient::AddHeaderHex(const char* name, const std::uint8_t* bytes, std::uint32_t len) {
  if (name == nullptr || bytes == nullptr || len == 0) return false;
  std::string hex;
  char pair[3];
  for (std::uint32_t i = 0; i < len; ++i) {
    std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
    hex += pair;
  }
  return AddHeader(xp::strutf16(name), xp::strutf16(hex.c_str()));
}

void CXPHttpClient::ClearHeaders() {
  m_headerMap.clear();
  m_strExtraHeaders.clear();
}

namespace {
void randomBoundary(std::string* boundary) {
  static const char kChars[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  boundary->clear();
  for (int i = 0; i < 6; ++i) boundary->push_back(kChars[static_cast<unsigned>(xp_rand()) % 62]);
}
}  // namespace

void CXPHttpClient::AddFormData(const xp::strutf16& name, const xp::strutf16& value) {
  if (m_oRequestInfo.boundary.empty()) randomBoundary(&m_oRequestInfo.boundary);
  std::string n = utf8Of(name);
  std::string v = utf8Of(value);
  if (m_bUseGBK) {
    n = toGbk(n);
    v = toGbk(v);
  }
  m_oRequestInfo.strFormDatas += "--" + m_oRequestInfo.boundary +
                                 "\r\nContent-Disposition: form-data; name=\"" + n + "\"\r\n\r\n" +
                                 v + "\r\n";
}

void CXPHttpClient::ClearFormData() {
  m_oRequestInfo.boundary.clear();
  m_oRequestInfo.strFormDatas.clear();
}

// --- URLs
// -------------------------------------------------------------------------------------------

bool CXPHttpClient::CrackUrl(const std::string& url) {
  for (unsigned char c : url) {
    if (c & 0x80) {
      XPLOG(2, kHeadTag, "HttpDownload IsWithUnsafeChar URL[%s]", url.c_str());
      break;
    }
  }
  XPLOG(3, kHeadTag, "Id[%llu] CrackUrl [%s]", static_cast<ull>(m_llId.load()), url.c_str());
  m_oRequestInfo.url = url;
  std::size_t slashes = url.find("//");
  if (slashes == std::string::npos) return false;
  // Only plain HTTP is spoken: any other scheme is refused rather than sent in the clear.
  std::string scheme = url.substr(0, slashes);
  if (::strcasecmp(scheme.c_str(), "http:") != 0) {
    XPLOG(1, kHeadTag, "Id[%llu] scheme [%s] not supported", static_cast<ull>(m_llId.load()),
          scheme.c_str());
    return false;
  }
  std::size_t hostStart = slashes + 2;
  std::size_t pathStart = url.find('/', hostStart);
  std::string hostPart = url.substr(
      hostStart, pathStart == std::string::npos ? std::string::npos : pathStart - hostStart);
  std::string path = pathStart == std::string::npos ? std::string() : url.substr(pathStart);
  if (hostPart.empty()) return false;
  std::string portText = "80";
  std::string host = hostPart;
  std::size_t bracket = hostPart.rfind(']');
  if (bracket != std::string::npos) {
    std::size_t open = hostPart.find('[');
    host = open != std::string::npos && open < bracket
               ? hostPart.substr(open + 1, bracket - open - 1)
               : hostPart.substr(0, bracket);
    if (bracket + 1 < hostPart.size() && hostPart[bracket + 1] == ':') {
      portText = hostPart.substr(bracket + 2);
    }
  } else {
    std::size_t colon = hostPart.rfind(':');
    if (colon != std::string::npos) {
      host = hostPart.substr(0, colon);
      portText = hostPart.substr(colon + 1);
    }
  }
  std::uint32_t port = 0;
  xp_parse_uint32(portText.c_str(), &port);
  m_oRequestInfo.host = host;
  m_oRequestInfo.port = static_cast<std::uint16_t>(port);
  m_oRequestInfo.lstHosts = {host};
  m_oRequestInfo.path = path.empty() ? "/" : path;
  return true;
}

bool CXPHttpClient::CrackUrl(const std::string& path, const std::string& portText,
                             const std::vector<std::string>& hosts) {
  if (hosts.empty()) {
    XPLOG(2, kHeadTag, "CXPHttpClient::CrackUrl:lstHosts is NULL");
    return false;
  }
  m_oRequestInfo.url = "http://" + hosts.front() + ":" + portText + path;
  std::uint32_t port = 0;
  xp_parse_uint32(portText.c_str(), &port);
  m_oRequestInfo.port = static_cast<std::uint16_t>(port);
  m_oRequestInfo.host = hosts.front();
  m_oRequestInfo.lstHosts = hosts;
  m_oRequestInfo.path = path.empty() ? "/" : path;
  return true;
}

std::string ResolveRelativeUrl(const std::string& base, const std::string& ref) {
  std::string copy = base;
  std::size_t restAt = copy.find("//");
  restAt = restAt == std::string::npos ? 0 : restAt + 2;
  auto firstIn = [&](char c) {
    std::size_t p = copy.find(c, restAt);
    return p;
  };
  std::size_t join = std::string::npos;
  if (!ref.empty() && ref[0] == '/') {
    std::size_t slash = firstIn('/');
    std::size_t q = firstIn('?');
    if (slash != std::string::npos) {
      copy.resize(q != std::string::npos && q < slash ? q : slash);
    } else if (q != std::string::npos) {
      copy.resize(q);
    }
  } else {
    std::size_t q = firstIn('?');
    if (q != std::string::npos) copy.resize(q);
    if (ref.empty() || ref[0] != '?') {
      std::size_t last = copy.rfind('/');
      if (last != std::string::npos && last >= restAt) copy.resize(last);
    }
  }
  std::string r = ref;
  if (!(ref.empty() || ref[0] == '/' || ref[0] == '?')) {
    std::size_t slash = firstIn('/');
    if (slash != std::string::npos) join = slash + 1;
    if (r.compare(0, 2, "./") == 0) r.erase(0, 2);
    while (r.compare(0, 3, "../") == 0) {
      r.erase(0, 3);
      if (join == std::string::npos) continue;
      std::size_t last = copy.rfind('/');
      if (last != std::string::npos && last >= join) {
        copy.resize(last);
      } else {
        copy.resize(std::min(join, copy.size()));
        // Nothing left to climb: drop the remaining "../".
        while (r.compare(0, 3, "../") == 0) r.erase(0, 3);
        break;
      }
    }
  }
  bool slash = !(ref.size() > 0 && (ref[0] == '/' || ref[0] == '?')) &&
               !(join != std::string::npos && join >= copy.size());
  return copy + (slash ? "/" : "") + r;
}

// --- the request head ------------------------------------------------------------------------

void CXPHttpClient::BuildIfModifiedSince(const tagHttpTime& t) {
  if (t.wMonth < 1 || t.wMonth > 12 || t.wDayOfWeek > 6) return;
  char line[96];
  std::snprintf(line, sizeof line, "If-Modified-Since: %s, %02d %s %d %02d:%02d:%02d GMT\r\n",
                kDayNames[t.wDayOfWeek], t.wDay, kMonthNames[t.wMonth - 1], t.wYear, t.wHour,
                t.wMinute, t.wSecond);
  m_oRequestInfo.ifModifiedSince = line;
}

bool CXPHttpClient::BuildRqHead(std::string* out) {
  auto take = [this](const char* name, std::string* v) {
    auto it = m_headerMap.find(name);
    if (it == m_headerMap.end()) return false;
    *v = it->second;
    m_headerMap.erase(it);
    return true;
  };
  const tagHttpRequestInfo& info = m_oRequestInfo;
  std::string h = info.method + " " + info.path + " HTTP/1.1\r\n";
  std::string v;
  h += take("accept", &v) ? "Accept: " + v + "\r\n" : "Accept: */*\r\n";
  h += "Connection:Keep-Alive\r\n";
  h += m_strExtraHeaders;
  h += take("user-agent", &v)
           ? "User-Agent: " + v + "\r\n"
           : "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)\r\n";
  if (take("host", &v)) {
    h += "Host: " + v + "\r\n";
  } else if (info.port == 80) {
    h += "Host: " + info.host + "\r\n";
  } else {
    h += "Host: " + info.host + ":" + std::to_string(info.port) + "\r\n";
  }
  h += take("pragma", &v) ? "Pragma: " + v + "\r\n" : "Pragma: no-cache\r\n";
  h += info.ifModifiedSince;
  char line[64];
  if (m_pRpDataWriter && info.method == "GET") {
    auto held = static_cast<std::uint32_t>(m_pRpDataWriter->GetLength());
    if (held != 0) {
      std::snprintf(line, sizeof line, "Range: bytes=%u-\r\n", held);
      XPLOG(4, kHeadTag, "httprequst Range: bytes=%u-\r\n", held);
      h += line;
    }
  }
  if (m_pRqDataReader && info.method == "POST" && m_pRqDataReader->GetPosition() != 0) {
    std::snprintf(line, sizeof line, "Range: bytes=%llu-\r\n",
                  static_cast<ull>(m_pRqDataReader->GetPosition()));
    XPLOG(4, kHeadTag, "httprequst Post Range: bytes=%llu-\r\n",
          static_cast<ull>(m_pRqDataReader->GetPosition()));
    h += line;
  }
  if (m_bUseCookie) {
    if (!m_pCookie) m_pCookie = std::make_unique<CHttpCookieStore>(m_llId.load());
    std::string cookie;
    if (m_pCookie->GetCookie(info.url.c_str(), 0, &cookie) && !cookie.empty()) {
      h += "Cookie: " + cookie + "\r\n";
    }
  }
  if (info.multipart) {
    std::uint64_t readerLen = m_pRqDataReader ? m_pRqDataReader->GetLength() : 0;
    std::snprintf(
        line, sizeof line, "Content-Length: %u\r\n",
        static_cast<unsigned>(readerLen + info.boundary.size() + info.strFormDatas.size() + 10));
    h += line;
    h += "Content-Type: multipart/form-data; boundary=" + info.boundary + "\r\n\r\n";
    if (m_bUseGBK) h = toGbk(h);
    h += info.strFormDatas;
  } else {
    if (m_pRqDataReader && m_pRqDataReader->GetLength() != m_pRqDataReader->GetPosition()) {
      std::snprintf(
          line, sizeof line, "Content-Length: %u\r\n",
          static_cast<unsigned>(m_pRqDataReader->GetLength() - m_pRqDataReader->GetPosition()));
      h += line;
    }
    h += "\r\n";
    if (m_bUseGBK) h = toGbk(h);
  }
  XPLOG(4, kHeadTag, "Id[%llu] BuildRqHead strRqHead[%s]", static_cast<ull>(m_llId.load()),
        maskedHead(h).c_str());
  *out = h;
  return true;
}

// --- the response head -----------------------------------------------------------------------

bool CXPHttpClient::AnalyseCodeHead() {
  std::size_t eol = m_strResponseHead.find("\r\n");
  std::string line = m_strResponseHead.substr(0, eol);
  for (char& c : line) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ull id = m_llId.load();
  if (line.find("HTTP") == std::string::npos) {
    XPLOG(1, kHeadTag, "Id[%llu] Error Analyse Code Head [%s] not find HTTP", id, line.c_str());
    return false;
  }
  std::size_t sp1 = line.find(' ');
  if (sp1 == std::string::npos) {
    XPLOG(1, kHeadTag, "Id[%llu] Error Analyse Code Head [%s] not two space", id, line.c_str());
    return false;
  }
  std::size_t sp2 = line.find(' ', sp1 + 1);
  std::string code = platform::asciiTrim(
      line.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1));
  std::uint32_t status = 0;
  xp_parse_uint32(code.c_str(), &status);
  m_dwResponseStatusCode = status;
  XPLOG(3, kHeadTag, "Id[%llu] dwResponseStatusCode[%u]", id, status);
  return true;
}

bool CXPHttpClient::QueryInfoText(const std::string& name, std::string* value, bool trim) const {
  if (m_strResponseHead.empty() || value == nullptr) return false;
  std::string pattern = "\n" + name + ":";
  std::size_t at = headFindNoCase(m_strResponseHead, pattern);
  if (at == std::string::npos) {
    pattern = "\n" + name + " :";
    at = headFindNoCase(m_strResponseHead, pattern);
  }
  if (at == std::string::npos) return false;
  std::size_t end = m_strResponseHead.find('\n', at + 1);
  if (end == std::string::npos) return false;
  std::string line = m_strResponseHead.substr(at + 1, end - at - 1);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::size_t colon = line.find(':');
  std::string v = *value + line.substr(colon + 1);
  if (trim) v = platform::asciiTrim(v);
  if (v.empty()) return false;
  *value = v;
  return true;
}

bool CXPHttpClient::QueryInfo(const xp::strutf8& name, xp::strutf8* value, bool trim) {
  if (value == nullptr) return false;
  std::string v(value->c_str(), value->length());
  if (!QueryInfoText(name.c_str(), &v, trim)) return false;
  value->assign(v.data(), static_cast<std::uint32_t>(v.size()));
  return true;
}

bool CXPHttpClient::QueryInfo(const xp::strutf16& name, xp::strutf16* value, bool trim) {
  if (value == nullptr) return false;
  xp::strutf8 v(*value);
  if (!QueryInfo(xp::strutf8(name), &v, trim)) return false;
  *value = xp::strutf16(v);
  return true;
}

bool CXPHttpClient::QueryInfo(const xp::strutf16& name, std::uint32_t* value) {
  std::string v;
  if (value == nullptr || !QueryInfoText(utf8Of(name), &v, true)) return false;
  xp_parse_uint32(v.c_str(), value);
  return true;
}

void CXPHttpClient::AnalyseHeaders() {
  ull id = m_llId.load();
  std::string te;
  if (QueryInfoText("Transfer-Encoding", &te, true) && platform::asciiLower(te) == "chunked") {
    m_bChunked = true;
    m_dwContentLength = 0;
    std::string t;
    m_bWithChunkTrailer =
        QueryInfoText("Trailer", &t, true) || (t.clear(), QueryInfoText("Trailers", &t, true));
    XPLOG(4, kHeadTag, "Id[%llu] the Content type is chunked bWithChunkTrailer[%d]", id,
          m_bWithChunkTrailer ? 1 : 0);
  } else {
    std::string cl;
    std::uint32_t n = 0;
    if (QueryInfoText("Content-Length", &cl, true) && xp_parse_uint32(cl.c_str(), &n)) {
      m_dwContentLength = n;
    } else {
      XPLOG(3, kHeadTag, "Id[%llu] QueryInfo Content-Length to %u FAIL Set Content-Length = 0", id,
            0u);
      m_dwContentLength = 0;
    }
  }
  if (m_oRequestInfo.method != "POST") {
    std::string range;
    if (QueryInfoText("Content-Range", &range, true)) {
      std::size_t slash = range.find('/');
      std::uint32_t total = 0;
      if (slash != std::string::npos && slash + 1 < range.size() &&
          xp_parse_uint32(range.substr(slash + 1).c_str(), &total) && total > m_dwContentLength) {
        XPLOG(3, kHeadTag, "Id[%llu] Content-Length Change by Content-Range [%u]-->[%u]", id,
              m_dwContentLength, total);
        m_dwContentLength = total;
      }
    } else if (m_pRpDataWriter && m_pRpDataWriter->GetLength() > 0) {
      m_pRpDataWriter->SetLength0();  // the whole entity follows
    }
    XPLOG(4, kHeadTag, "Id[%llu] Content-Length[%u] bChunked[%d]", id, m_dwContentLength,
          m_bChunked ? 1 : 0);
  }
  std::size_t pos = 0;
  for (;;) {
    std::size_t at = m_strResponseHead.find("Set-Cookie:", pos);
    if (at == std::string::npos) break;
    std::size_t from = at + 11;
    std::size_t end = m_strResponseHead.find("\r\n", from);
    std::string v = platform::asciiTrim(
        m_strResponseHead.substr(from, end == std::string::npos ? std::string::npos : end - from));
    if (v.empty()) break;
    if (!m_pCookie) m_pCookie = std::make_unique<CHttpCookieStore>(id);
    m_pCookie->SetRawCookie(m_oRequestInfo.url.c_str(), v.c_str());
    if (end == std::string::npos) break;
    pos = end + 2;
  }
}

bool CXPHttpClient::AnalyseLocation() {
  ull id = m_llId.load();
  std::string loc;
  if (!QueryInfoText("Location", &loc, true) || loc.empty()) {
    XPLOG(3, kHeadTag, "Id[%llu] Get Location Fail [%s]", id, m_strResponseHead.c_str());
    return false;
  }
  char scheme[16];
  char c;
  std::string next = std::sscanf(loc.c_str(), "%15[^?&/:]://%c", scheme, &c) == 2
                         ? loc
                         : ResolveRelativeUrl(m_oRequestInfo.url, loc);
  XPLOG(3, kHeadTag, "Id[%llu] Redirection URL[%s]-->URL[%s]", id, m_oRequestInfo.url.c_str(),
        next.c_str());
  if (next == m_oRequestInfo.url) {
    XPLOG(1, kHeadTag, "Id[%llu] Redirection to the same URL [%s]==[%s]", id,
          m_oRequestInfo.url.c_str(), next.c_str());
    return false;
  }
  m_oRequestInfo.url = next;
  return true;
}

bool CXPHttpClient::GetResponseFileName(const xp::strutf16& header, xp::strutf16* name) {
  if (name == nullptr) return true;
  ull id = m_llId.load();
  std::string v;
  std::string result;
  if (QueryInfoText(utf8Of(header), &v, true)) {
    XPLOG(3, kHeadTag, "Id[%llu] GetResponseFileName strDisposition=[%s]", id, v.c_str());
    std::size_t at = v.find("filename=");
    if (at != std::string::npos) {
      std::string rest = v.substr(at + 9);
      if (rest.size() >= 3) result = SafeFileNameComponent(rest.substr(1, rest.size() - 2));
      XPLOG(3, kHeadTag, "Id[%llu] GetResponseFileName [%s]", id, result.c_str());
      *name = xp::strutf16(result.c_str());
      return true;
    }
  }
  std::string url = m_oRequestInfo.url.substr(0, m_oRequestInfo.url.find('?'));
  XPLOG(3, kHeadTag, "Id[%llu] GetResponseFileName [%s] URL[%s]", id, url.c_str(),
        m_oRequestInfo.url.c_str());
  *name = xp::strutf16(url.c_str());
  return true;
}

bool CXPHttpClient::GetLastModifyTime(tagHttpTime* out) {
  std::string v;
  if (out == nullptr || !QueryInfoText("Last-Modified", &v, true) || v.size() < 25) return false;
  ull id = m_llId.load();
  int dow = -1;
  int month = -1;
  for (int i = 0; i < 7; ++i) {
    if (v.compare(0, 3, kDayNames[i]) == 0) dow = i;
  }
  for (int i = 0; i < 12; ++i) {
    if (v.compare(8, 3, kMonthNames[i]) == 0) month = i + 1;
  }
  if (dow < 0 || month < 0) {
    XPLOG(1, kHeadTag, "Id[%llu] Get Last Modify Time FAIL [%s]", id, v.c_str());
    return false;
  }
  auto num = [&](std::size_t at, std::size_t n) { return std::atoi(v.substr(at, n).c_str()); };
  out->wDayOfWeek = static_cast<std::uint16_t>(dow);
  out->wMonth = static_cast<std::uint16_t>(month);
  out->wDay = static_cast<std::uint16_t>(num(5, 2));
  out->wYear = static_cast<std::uint16_t>(num(12, 4));
  out->wHour = static_cast<std::uint16_t>(num(17, 2));
  out->wMinute = static_cast<std::uint16_t>(num(20, 2));
  out->wSecond = static_cast<std::uint16_t>(num(23, 2));
  if (out->wYear < 1971 || out->wYear > 2037 || out->wDay < 1 || out->wDay > 31 ||
      out->wHour > 23 || out->wMinute > 59 || out->wSecond > 59) {
    return false;
  }
  out->wMilliseconds = 0;
  XPLOG(3, kHeadTag, "Id[%llu] GetLastModifyTime [%s]", id, v.c_str());
  return true;
}

}  // namespace morvane::av
