#pragma once
// The signer of cloud API requests and the URL-argument escaping pair.
//
// Signature: the texts "Action=…", "Nonce=…", "Region=…", "SecretId=…", "Timestamp=…" and
// "name=value" of every extra parameter whose value is a text or a number, sorted as whole
// texts (case-sensitive byte order) and joined with "&"; then "GET" or "POST", the host, the
// path, "?" and that text, concatenated; HMAC-SHA1 under the secret key; standard Base64.
//
// Threads: plain objects; the functions have no state.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace kivra {

class KivraGenerateSig {
 public:
  // A parameter value: text or number (anything else is left out by the caller's type).
  using Param = std::variant<std::string, int64_t, double>;
  using Params = std::map<std::string, std::optional<Param>>;

  // Nonce 10000 … 109999 at random, the current time, GET.
  KivraGenerateSig();

  // Nothing when a field is empty or there is no extra parameter.
  std::optional<std::string> generateSig(const Params& params) const;
  // The same, escaped as a URL argument.
  std::optional<std::string> generateURLSig(const Params& params) const;
  std::string generateParamStr(const Params& params) const;
  std::string generateSigPath(const std::string& paramStr) const;
  bool paramCheck(const Params& params) const;
  static std::string underlineCheck(const std::string& text);

  std::string action;
  uint32_t nonce = 0;
  std::string region;
  std::string secretId;
  int64_t timestamp = 0;
  std::string reqHost;
  std::string reqPath;
  bool supportGet = true;
  std::string secretKey;
};

// Percent-escapes every byte that may not stand in a URL and each of "!*'();:@&=+$,/?%#[]".
std::string kivraStringByEscapingForURLArgument(const std::string& text);
// "+" becomes a space, then percent escapes are decoded (a malformed escape stays as it is).
std::string kivrastringByUnescapingFromURLArgument(const std::string& text);

}  // namespace kivra
