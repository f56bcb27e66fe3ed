/*
 * Plays the role-configuration server over loopback HTTP. A request's query is split and checked
 * before the lock is taken; a bad one is recorded as a problem and answered 400 whatever answer is
 * set, a good one is recorded and answered from the chosen mode. One mutex guards the mode, the
 * document and both lists, so tests may change or read them while the server runs, and the list
 * getters hand out copies.
 */
#include "tests/peer/avconfig/RoleConfigPeer.h"

#include <cctype>

namespace peer::avconfig {

namespace {

// Turns %XX into its byte and copies everything else, a plus sign and a broken escape included:
// "a%2Fb" gives "a/b", while "a%2" stays as it is because two hex digits must follow.
std::string RoleConfigDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The query's pairs in order; false when a part has no "=".
bool RoleConfigPairs(const std::string& query,
                     std::vector<std::pair<std::string, std::string>>* out) {
  size_t start = 0;
  // The test is <= so that an empty last part is looked at too: an empty query or a trailing &
  // gives a part with no = and fails. After the last part start is one past the size, which ends
  // the loop.
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string part = query.substr(start, end - start);
    size_t eq = part.find('=');
    if (eq == std::string::npos) return false;
    // Splitting comes before decoding, so an encoded & or = inside a value cannot break up the
    // pairs. The key is kept as sent.
    out->emplace_back(part.substr(0, eq), RoleConfigDecode(part.substr(eq + 1)));
    start = end + 1;
  }
  return true;
}

// Returns an empty string for a good request, otherwise the first fault found. The values of
// sdk_appid, identifier and last_update_sequence are not compared.
std::string RoleConfigCheck(const HttpRequestRecord& request,
                            const std::vector<std::pair<std::string, std::string>>& pairs) {
  if (!request.header("If-Modified-Since").empty()) return "If-Modified-Since sent";
  std::vector<std::string> keys;
  for (const auto& [k, v] : pairs) keys.push_back(k);
  std::vector<std::string> want = {"sdk_appid", "sdk_version", "interface", "identifier"};
  // Six keys mean the form with the optional sequence; any other count is compared with the
  // five-key list.
  if (keys.size() == 6) want.push_back("last_update_sequence");
  want.push_back("platform");
  if (keys != want) return "keys out of order: " + request.query;
  // The key comparison above has proved that at least five pairs exist, so these indexes are in
  // range.
  if (pairs[1].second != "115") return "sdk_version " + pairs[1].second;
  if (pairs[2].second != "Voice_Conf_Download") return "interface " + pairs[2].second;
  if (pairs.back().second != "4") return "platform " + pairs.back().second;
  return std::string();
}

const char* const kRoleConfigAudio =
    R"({"aec":1,"agc":0,"ans":1,"anti_dropout":0,"au_scheme":1,"channel":2,"codec_prof":4106,)"
    R"("frame":40,"kbps":24,"sample_rate":48000,"silence_detect":0})";
const char* const kRoleConfigVideo =
    R"({"anti_dropout":0,"codec_prof":5,"format_fix_height":368,"format_fix_width":640,)"
    R"("format_max_height":-1,"format_max_width":-1,"fps":15,"fqueue_time":5,"live_adapt":0,)"
    R"("maxkbps":800,"maxqp":31,"minkbps":600,"minqp":18,"qclear":1,"small_video_upload":0})";
const char* const kRoleConfigNet = R"({"rc_anti_dropout":1,"rc_init_delay":1500,"rc_max_delay":2000})";

// The role goes into the JSON unescaped, so it must hold no quote or backslash.
std::string RoleConfigEntry(const std::string& role, int isDefault) {
  return R"({"role":")" + role + R"(","is_default":)" + std::to_string(isDefault) +
         R"(,"type":1,"audio":)" + kRoleConfigAudio + R"(,"video":)" + kRoleConfigVideo +
         R"(,"net":)" + kRoleConfigNet + "}";
}

}  // namespace

std::string RoleConfigPeer::DefaultDocument(int sequence) {
  std::string conf = RoleConfigEntry("default", 1);
  for (const char* role : {"student", "student_hd", "student_ld"})
    conf += "," + RoleConfigEntry(role, 0);
  return R"({"data":{"sequence":)" + std::to_string(sequence) + R"(,"scheme":1,"conf":[)" + conf +
         "]}}";
}

std::string RoleConfigPeer::PaddedDocument(std::size_t size, int sequence) {
  std::string doc = DefaultDocument(sequence);
  // The new member adds 10 bytes and the document loses its opening brace, so the result is 9
  // bytes longer than the larger of size and the plain document.
  std::string pad(size > doc.size() ? size - doc.size() : 0, 'p');
  // {"pad":"ppp…","data":…}
  return R"({"pad":")" + pad + "\"," + doc.substr(1);
}

RoleConfigPeer::RoleConfigPeer() : document_(DefaultDocument()) {
  server_.route("GET", "/index.php", [this](const HttpRequestRecord& r) { return Answer_(r); });
}

// The handler uses this object's mutex and lists; server_ is the last member, so it is also
// destroyed before them.
RoleConfigPeer::~RoleConfigPeer() { server_.stop(); }

std::string RoleConfigPeer::host() const {
  return "127.0.0.1:" + std::to_string(server_.port());
}

void RoleConfigPeer::SetAnswer(Answer answer) {
  std::lock_guard<std::mutex> g(mu_);
  answer_ = answer;
}

void RoleConfigPeer::SetDocument(std::string document) {
  std::lock_guard<std::mutex> g(mu_);
  document_ = std::move(document);
}

size_t RoleConfigPeer::requestCount() const { return server_.requestCount(); }

std::vector<std::vector<std::pair<std::string, std::string>>> RoleConfigPeer::queries() const {
  std::lock_guard<std::mutex> g(mu_);
  return queries_;
}

std::vector<std::string> RoleConfigPeer::problems() const {
  std::lock_guard<std::mutex> g(mu_);
  return problems_;
}

HttpReply RoleConfigPeer::Answer_(const HttpRequestRecord& request) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string problem = RoleConfigPairs(request.query, &pairs) ? RoleConfigCheck(request, pairs)
                                                               : "malformed query";
  // Held until the reply is built, so the mode and the document it uses cannot change in between.
  std::lock_guard<std::mutex> g(mu_);
  if (!problem.empty()) {
    problems_.push_back(problem);
    return HttpReply::text("bad request", "text/plain", 400);
  }
  queries_.push_back(pairs);
  switch (answer_) {
    case Answer::kDocument:
      return HttpReply::json(document_);
    case Answer::kChunkedDocument: {
      HttpReply reply = HttpReply::json(document_);
      reply.framing = HttpReply::Framing::kChunked;
      reply.chunkSize = 64;
      return reply;
    }
    case Answer::kEmptyConf:
      return HttpReply::json(R"({"data":{"sequence":8,"scheme":1,"conf":[]}})");
    case Answer::kNotJson:
      return HttpReply::text("<html>busy</html>", "text/html");
    case Answer::kRedirect:
      return HttpReply::redirect(302, "http://127.0.0.1:1/index.php");
    case Answer::kNotFound:
      return HttpReply::text("", "text/plain", 404);
    case Answer::kServerError:
      return HttpReply::text("oops", "text/plain", 500);
    case Answer::kStall:
      return HttpReply::stalling("application/json", document_.size(), document_.size() / 2);
    case Answer::kCloseMidBody: {
      HttpReply reply = HttpReply::json(document_);
      reply.cutAfter = static_cast<long long>(document_.size() / 2);
      return reply;
    }
    case Answer::kHuge:
      return HttpReply::json(PaddedDocument(1 << 20));
  }
  // Every enumerator returns above; this is for a value outside the enum.
  return HttpReply::text("", "text/plain", 500);
}

}  // namespace peer::avconfig
