/*
 * Plays the upload service for tests: as the server's fallback it takes the requests that no route
 * matches, checks path, multipart body and signature independently, and stores an Upload with the
 * verdicts. A failed check does not change the reply, which comes from SetStatus and SetReplyBody
 * alone, so a test must look at uploads() to learn what was wrong. The mutex covers the switches
 * and the list, as requests come in on the server's threads.
 */
#include "tests/peer/FileServicePeer.h"

#include <cstdio>

#include "platform/Crypto.h"

namespace peer {

namespace {

// False when the length is no multiple of four, a character is foreign, or data follows a '='
// within its group of four.
bool FileServiceBase64Decode(const std::string& in, std::string* out) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (in.size() % 4 != 0) return false;
  out->clear();
  for (size_t i = 0; i < in.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      if (in[i + k] == '=') {
        v[k] = 0;
        ++pad;
      } else if ((v[k] = value(in[i + k])) < 0 || pad > 0) {
        return false;
      }
    }
    // "TWE=" gives 19, 22, 4, 0, joined to 0x4D6100; with one pad the last byte is dropped and
    // "Ma" remains.
    const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out->push_back(static_cast<char>(n >> 16));
    if (pad < 2) out->push_back(static_cast<char>(n >> 8));
    if (pad < 1) out->push_back(static_cast<char>(n));
  }
  return true;
}

}  // namespace

FileServicePeer::FileServicePeer(HttpServer& server) {
  // The server keeps a plain `this`, so the peer must outlive the last request the server may hand
  // it.
  server.setFallback([this](const HttpRequestRecord& r) { return OnRequest(r); });
}

void FileServicePeer::SetStatus(int status) {
  std::lock_guard<std::mutex> lock(mu_);
  status_ = status;
}

void FileServicePeer::SetReplyBody(std::string body) {
  std::lock_guard<std::mutex> lock(mu_);
  replyBody_ = std::move(body);
}

std::vector<FileServicePeer::Upload> FileServicePeer::uploads() const {
  std::lock_guard<std::mutex> lock(mu_);
  return uploads_;
}

HttpReply FileServicePeer::OnRequest(const HttpRequestRecord& r) {
  Upload u;
  const std::string prefix = "/files/v1/";
  // "/files/v1/10000001/sdklog/orlet/a.log" gives appId "10000001" and name "a.log".
  if (r.method == "POST" && r.path.rfind(prefix, 0) == 0) {
    const std::string rest = r.path.substr(prefix.size());
    const size_t slash = rest.find('/');
    u.appId = rest.substr(0, slash);
    const std::string tail = slash == std::string::npos ? "" : rest.substr(slash);
    const std::string folder = "/sdklog/orlet/";
    if (tail.rfind(folder, 0) == 0) {
      u.name = tail.substr(folder.size());
      u.pathOk = u.appId == kAppId && !u.name.empty() && u.name.find('/') == std::string::npos;
    }
  }
  const std::string head = "--1234567890\r\nContent-Disposition: form-data; name=\"op\"\r\n\r\n"
                           "upload\r\n--1234567890\r\nContent-Disposition: form-data; "
                           "name=\"filecontent\"\r\n\r\n";
  const std::string end = "\r\n--1234567890--\r\n";
  const std::string& b = r.body;
  // The size test keeps head and end from overlapping in a short body, where the length of the
  // content would wrap below zero.
  if (r.header("content-type") == "multipart/form-data; boundary=1234567890" &&
      b.size() >= head.size() + end.size() && b.compare(0, head.size(), head) == 0 &&
      b.compare(b.size() - end.size(), end.size(), end) == 0) {
    u.multipartOk = true;
    u.content = b.substr(head.size(), b.size() - head.size() - end.size());
  }
  std::string decoded;
  // The first 20 bytes are the SHA-1 MAC and the rest is the signed text, which must not be empty.
  if (FileServiceBase64Decode(r.header("authorization"), &decoded) && decoded.size() > 20) {
    const std::string text = decoded.substr(20);
    const auto mac = platform::crypto::hmacSha1(kSecretKey, std::string(kSecretKey).size(),
                                                text.data(), text.size());
    long long e = 0, t = 0;
    char tail[64] = {};
    // After this head, "1060&t=1000&r=0&f=&b=sdklog" scans to e = 1060 and t = 1000, exactly 60
    // apart as required.
    const std::string expectedHead = std::string("a=") + kAppId + "&k=" + kSecretId + "&e=";
    if (decoded.compare(0, 20, std::string(mac.begin(), mac.end())) == 0 &&
        text.rfind(expectedHead, 0) == 0 &&
        std::sscanf(text.c_str() + expectedHead.size(), "%lld&t=%lld&%63s", &e, &t, tail) == 3 &&
        std::string(tail) == "r=0&f=&b=sdklog" && e == t + 60) {
      u.signatureOk = true;
      u.signedAt = t;
      u.expiry = e;
    }
  }
  std::lock_guard<std::mutex> lock(mu_);
  uploads_.push_back(u);
  return HttpReply::text(replyBody_, "text/plain", status_);
}

}  // namespace peer
