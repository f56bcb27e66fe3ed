/*
 * Signs a request with HMAC-SHA1. The fixed fields and the caller's parameters become sorted
 * key=value texts, joined and prefixed with method, host and path; the digest under secretKey is
 * returned in base64, percent-escaped on request. The fields must be filled in first, and nonce
 * and timestamp are set at construction, so an unchanged object signs the same parameters alike.
 * Two free functions escape and unescape URL text.
 */
#include "kivra/KivraGenerateSig.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <vector>

#include "platform/Clock.h"
#include "platform/Crypto.h"

namespace kivra {

KivraGenerateSig::KivraGenerateSig() {
  uint32_t r = 0;
  platform::crypto::randomBytes(&r, sizeof(r));
  // Gives 10000 to 109999: r = 250007 becomes 50007 + 10000 = 60007.
  nonce = r % 100000 + 10000;
  timestamp = platform::Clock::real().wallMs() / 1000;
}

bool KivraGenerateSig::paramCheck(const Params& params) const {
  return !action.empty() && !region.empty() && !secretId.empty() && !secretKey.empty() &&
         !reqHost.empty() && !reqPath.empty() && !params.empty();
}

std::string KivraGenerateSig::generateParamStr(const Params& params) const {
  std::vector<std::string> texts = {"Action=" + action, "Nonce=" + std::to_string(nonce),
                                    "Region=" + region, "SecretId=" + secretId,
                                    "Timestamp=" + std::to_string(timestamp)};
  for (const auto& [key, value] : params) {
    // An entry without a value is left out of the signed text, though it still counts as a
    // parameter in paramCheck.
    if (!value) continue;
    if (auto s = std::get_if<std::string>(&*value)) {
      texts.push_back(key + "=" + *s);
    } else if (auto i = std::get_if<int64_t>(&*value)) {
      texts.push_back(key + "=" + std::to_string(*i));
    } else if (auto d = std::get_if<double>(&*value)) {
      char buf[64];
      // Fifteen significant digits hide binary rounding: 0.1 + 0.2 is written as 0.3.
      std::snprintf(buf, sizeof(buf), "%.15g", *d);
      texts.push_back(key + "=" + buf);
    }
  }
  // Sorting makes the signed text independent of the order of params. Bytes are compared, so
  // capitals come before lowercase letters.
  std::sort(texts.begin(), texts.end());
  std::string out;
  for (const std::string& t : texts) {
    if (!out.empty()) out += "&";
    out += t;
  }
  return out;
}

std::string KivraGenerateSig::generateSigPath(const std::string& paramStr) const {
  return std::string(supportGet ? "GET" : "POST") + reqHost + reqPath + "?" + paramStr;
}

std::optional<std::string> KivraGenerateSig::generateSig(const Params& params) const {
  if (!paramCheck(params)) return std::nullopt;
  const std::string text = generateSigPath(generateParamStr(params));
  const auto mac = platform::crypto::hmacSha1(secretKey.data(), secretKey.size(), text.data(),
                                              text.size());
  return platform::crypto::base64Encode(mac.data(), mac.size());
}

// Base64 can contain '+', '/' and '=', which have meanings of their own in a URL, hence the
// escaping.
std::optional<std::string> KivraGenerateSig::generateURLSig(const Params& params) const {
  auto sig = generateSig(params);
  if (!sig) return std::nullopt;
  return kivraStringByEscapingForURLArgument(*sig);
}

std::string KivraGenerateSig::underlineCheck(const std::string& text) {
  std::string out = text;
  std::replace(out.begin(), out.end(), '_', '.');
  return out;
}

std::string kivraStringByEscapingForURLArgument(const std::string& text) {
  constexpr std::string_view kReserved = "!*'();:@&=+$,/?%#[]";
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps c >> 4 within 0 to 15 for bytes above 0x7F. '%' is escaped too, so
  // text escaped twice must be unescaped twice.
  for (unsigned char c : text) {
    const bool allowed = c > 0x20 && c < 0x7F && c != '"' && c != '<' && c != '>' && c != '\\' &&
                         c != '^' && c != '`' && c != '{' && c != '|' && c != '}' &&
                         kReserved.find(static_cast<char>(c)) == std::string_view::npos;
    if (allowed) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::string kivrastringByUnescapingFromURLArgument(const std::string& text) {
  std::string plus = text;
  // Done before decoding, so that a '+' from "%2B" survives: "%41+%2B" becomes "A +".
  std::replace(plus.begin(), plus.end(), '+', ' ');
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < plus.size(); ++i) {
    // A '%' without two hex digits after it, as in "%4" or "%zz", is copied unchanged.
    if (plus[i] == '%' && i + 2 < plus.size() &&
        hex(plus[i + 1]) >= 0 && hex(plus[i + 2]) >= 0) {
      out += static_cast<char>(hex(plus[i + 1]) * 16 + hex(plus[i + 2]));
      i += 2;
    } else {
      out += plus[i];
    }
  }
  return out;
}

}  // namespace kivra
