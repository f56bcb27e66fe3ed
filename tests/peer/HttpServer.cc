/*
 * Runs a small HTTP/1.1 server for tests, plain or over TLS, which can misbehave on request. The
 * listener hands each connection to serveConnection, which loops: readRequest parses one request,
 * the request is recorded, and answer applies the faults, calls the handler through dispatch and
 * sends the result with writeReply. A false from readRequest or answer ends the connection. The
 * public methods and the connection threads share the state in Impl under one mutex, and a
 * condition variable wakes the tests that wait for requests to arrive or to be finished.
 */
#include "tests/peer/HttpServer.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/error.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>

#include "platform/StringFormat.h"
#include "tests/peer/detail/Net.h"

#ifndef LANTREL_PEER_CERTS_DIR
#error "LANTREL_PEER_CERTS_DIR must name tests/peer/certs"
#endif

namespace peer {
namespace {

// Tested before each read while the end of the head is not found yet, so the buffer may pass it by
// up to one read of 16 KiB.
constexpr size_t kMaxHeaderBytes = 64 * 1024;
// Compared with the announced Content-Length, so a larger body is refused without waiting for it.
constexpr size_t kMaxBodyBytes = 64 * 1024 * 1024;
constexpr const char* kNonJsonBody = "<html><body>Service unavailable</body></html>";

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return std::string(s);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "a%20b+c" becomes "a b c". A '%' without two hex digits after it stays as it is, so "100%" comes
// out unchanged.
std::string formDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 &&
               hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// A fault or a handler may set a code that is not listed; it gets a neutral phrase, since the
// status line needs no exact one.
const char* reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 416:
      return "Range Not Satisfiable";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// A byte stream over a connected socket, plain or TLS (server side).
class Stream {
 public:
  virtual ~Stream() = default;
  // > 0 bytes read, 0 at end of stream, < 0 on error.
  virtual long read(char* buf, size_t size) = 0;
  virtual bool write(std::string_view data) = 0;
};

// Borrows the socket: neither this stream nor the TLS one closes the descriptor.
class PlainStream final : public Stream {
 public:
  explicit PlainStream(int fd) : fd_(fd) {}
  long read(char* buf, size_t size) override {
    for (;;) {
      ssize_t n = ::recv(fd_, buf, size, 0);
      // A signal that interrupts the call is no error of the connection, so the read is tried
      // again.
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }
  bool write(std::string_view data) override { return detail::writeAll(fd_, data); }

 private:
  int fd_;
};

int tlsSend(void* ctx, const unsigned char* buf, size_t len) {
  int fd = *static_cast<int*>(ctx);
  for (;;) {
    // MSG_NOSIGNAL turns a write to a client that has gone into an error return; a SIGPIPE would
    // by default kill the whole test process.
    ssize_t n = ::send(fd, buf, len, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return MBEDTLS_ERR_NET_SEND_FAILED;
    return static_cast<int>(n);
  }
}

int tlsRecv(void* ctx, unsigned char* buf, size_t len) {
  int fd = *static_cast<int*>(ctx);
  for (;;) {
    ssize_t n = ::recv(fd, buf, len, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return MBEDTLS_ERR_NET_RECV_FAILED;
    return static_cast<int>(n);  // 0: the peer closed
  }
}

// Every Mbed TLS object a connection needs. Each connection parses its own certificate and key
// so that no Mbed TLS state is shared between connection threads.
class TlsStream final : public Stream {
 public:
  // Initialises every context before anything can fail, so the destructor may free them all
  // however far handshake() came.
  explicit TlsStream(int fd) : fd_(fd) {
    mbedtls_entropy_init(&entropy_);
    mbedtls_ctr_drbg_init(&drbg_);
    mbedtls_x509_crt_init(&cert_);
    mbedtls_pk_init(&key_);
    mbedtls_ssl_config_init(&conf_);
    mbedtls_ssl_init(&ssl_);
  }
  // Frees in the reverse order of the set-up: the session refers to the configuration, and that to
  // the key, the certificates and the random generator.
  ~TlsStream() override {
    mbedtls_ssl_free(&ssl_);
    mbedtls_ssl_config_free(&conf_);
    mbedtls_pk_free(&key_);
    mbedtls_x509_crt_free(&cert_);
    mbedtls_ctr_drbg_free(&drbg_);
    mbedtls_entropy_free(&entropy_);
  }

  // False when the set-up or the handshake fails (e.g. the client refused the certificate).
  bool handshake() {
    static const char kPers[] = "lantrel-peer-tls";
    // The generator is seeded first, as the handshake draws its random numbers from it. The two
    // certificate files are parsed into the same object, which chains them: the server's own comes
    // first, then the CA's. A positive result, meaning some certificates did not parse, counts as
    // a failure too.
    if (mbedtls_ctr_drbg_seed(&drbg_, mbedtls_entropy_func, &entropy_,
                              reinterpret_cast<const unsigned char*>(kPers),
                              sizeof kPers - 1) != 0 ||
        mbedtls_x509_crt_parse_file(&cert_, testServerCertFile().c_str()) != 0 ||
        mbedtls_x509_crt_parse_file(&cert_, testCaFile().c_str()) != 0 ||
        mbedtls_pk_parse_keyfile(&key_, testServerKeyFile().c_str(), nullptr) != 0 ||
        mbedtls_ssl_config_defaults(&conf_, MBEDTLS_SSL_IS_SERVER, MBEDTLS_SSL_TRANSPORT_STREAM,
                                    MBEDTLS_SSL_PRESET_DEFAULT) != 0) {
      std::fprintf(stderr, "peer: TLS set-up failed (certificates in %s)\n",
                   LANTREL_PEER_CERTS_DIR);
      return false;
    }
    mbedtls_ssl_conf_rng(&conf_, mbedtls_ctr_drbg_random, &drbg_);
    if (mbedtls_ssl_conf_own_cert(&conf_, &cert_, &key_) != 0 ||
        mbedtls_ssl_setup(&ssl_, &conf_) != 0) {
      return false;
    }
    // The callbacks get the address of fd_, so this object must not move once the handshake has
    // begun; serveConnection keeps it on the heap and moves just the pointer.
    mbedtls_ssl_set_bio(&ssl_, &fd_, tlsSend, tlsRecv, nullptr);
    for (;;) {
      int r = mbedtls_ssl_handshake(&ssl_);
      if (r == 0) return true;
      if (r != MBEDTLS_ERR_SSL_WANT_READ && r != MBEDTLS_ERR_SSL_WANT_WRITE) return false;
    }
  }

  long read(char* buf, size_t size) override {
    for (;;) {
      int r = mbedtls_ssl_read(&ssl_, reinterpret_cast<unsigned char*>(buf), size);
      if (r == MBEDTLS_ERR_SSL_WANT_READ || r == MBEDTLS_ERR_SSL_WANT_WRITE) continue;
      // An orderly TLS close is reported as 0, so readRequest sees the same end of stream as on a
      // plain socket.
      if (r == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY) return 0;
      return r;
    }
  }

  bool write(std::string_view data) override {
    while (!data.empty()) {
      // One call may take less than it is offered, for instance no more than one TLS record, so
      // the rest goes round again.
      int r = mbedtls_ssl_write(&ssl_, reinterpret_cast<const unsigned char*>(data.data()),
                                data.size());
      if (r == MBEDTLS_ERR_SSL_WANT_READ || r == MBEDTLS_ERR_SSL_WANT_WRITE) continue;
      if (r <= 0) return false;
      data.remove_prefix(static_cast<size_t>(r));
    }
    return true;
  }

  void closeNotify() { mbedtls_ssl_close_notify(&ssl_); }

 private:
  int fd_;
  mbedtls_entropy_context entropy_;
  mbedtls_ctr_drbg_context drbg_;
  mbedtls_x509_crt cert_;
  mbedtls_pk_context key_;
  mbedtls_ssl_config conf_;
  mbedtls_ssl_context ssl_;
};

}  // namespace

// readRequest stores the names in lower case, so lowering the asked name makes the search ignore
// case. Of duplicates the first wins; a missing header and a blank one both give "".
std::string HttpRequestRecord::header(const std::string& name) const {
  std::string key = platform::asciiLower(name);
  for (const auto& [k, v] : headers) {
    if (k == key) return v;
  }
  return "";
}

// "Application/JSON; charset=utf-8" gives "application/json".
std::string HttpRequestRecord::contentType() const {
  std::string type = header("content-type");
  size_t semi = type.find(';');
  if (semi != std::string::npos) type.resize(semi);
  return platform::asciiLower(trim(type));
}

// "a=1&&b&a=2" gives a = "2" and b = "": empty pairs are skipped, a name without '=' gets an empty
// value, and a later duplicate replaces the earlier one.
std::map<std::string, std::string> HttpRequestRecord::formFields() const {
  std::map<std::string, std::string> fields;
  std::string_view rest(body);
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (pair.empty()) continue;
    // The split comes before the decoding, so an encoded "%3D" or "%26" stays part of its name or
    // value.
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) {
      fields[formDecode(pair)] = "";
    } else {
      fields[formDecode(pair.substr(0, eq))] = formDecode(pair.substr(eq + 1));
    }
  }
  return fields;
}

HttpReply HttpReply::json(std::string body, int status) {
  HttpReply r;
  r.status = status;
  r.contentType = "application/json";
  r.body = std::move(body);
  return r;
}

HttpReply HttpReply::ranged(const HttpRequestRecord& req, const std::string& entity) {
  HttpReply r = text(entity, "application/octet-stream");
  std::string range = platform::asciiLower(req.header("range"));
  if (range.rfind("bytes=", 0) != 0) return r;
  size_t dash = range.find('-');
  std::string from = range.substr(6, dash == std::string::npos ? std::string::npos : dash - 6);
  // Digits only and at most 18 of them, so stoull below cannot throw. A form such as "bytes=-5"
  // has no start and gets the whole entity with 200.
  if (from.empty() || from.find_first_not_of("0123456789") != std::string::npos ||
      from.size() > 18) {
    return r;
  }
  size_t start = std::stoull(from);
  if (start >= entity.size()) {
    r.status = 416;
    r.body.clear();
    r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(entity.size()));
    return r;
  }
  r.status = 206;
  r.body = entity.substr(start);
  r.headers.emplace_back("Content-Range", "bytes " + std::to_string(start) + "-" +
                                              std::to_string(entity.size() - 1) + "/" +
                                              std::to_string(entity.size()));
  return r;
}

HttpReply HttpReply::redirect(int status, std::string location) {
  // The empty content type makes writeReply leave the Content-Type header out.
  HttpReply r = text("", "", status);
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

HttpReply HttpReply::text(std::string body, std::string contentType, int status) {
  HttpReply r;
  r.status = status;
  r.contentType = std::move(contentType);
  r.body = std::move(body);
  return r;
}

HttpReply HttpReply::stalling(std::string contentType, size_t size, size_t sent) {
  HttpReply r = text(std::string(size, 'x'), std::move(contentType));
  r.framing = Framing::kChunked;
  r.chunkSize = 16 * 1024;
  r.cutAfter = static_cast<long long>(sent);
  r.stallAtCut = true;
  return r;
}

struct HttpServer::Impl {
  // The listener is declared last and therefore built last, so its callback finds the other
  // members ready.
  explicit Impl(Transport t)
      : transport(t), listener([this](int fd, size_t index) { serveConnection(fd, index); }) {}

  void serveConnection(int fd, size_t index);
  // Dispatches one recorded request and writes its reply (or drops it as the faults say);
  // false when the connection must close.
  bool answer(Stream& stream, const HttpRequestRecord& req, bool keepAlive, size_t onConnection);
  // Writes the reply as its framing and fault fields ask; false when the connection must end.
  bool writeReply(Stream& stream, const HttpRequestRecord& req, const HttpReply& reply,
                  bool keepAlive);
  // Reads one request; false at end of stream or on a malformed request (after answering it).
  bool readRequest(Stream& stream, std::string& buffered, HttpRequestRecord& req, bool& keepAlive);
  HttpReply dispatch(const HttpRequestRecord& req);
  HttpFaults faultsFor(const std::string& path);

  const Transport transport;
  // The waits of the connection threads go through this flag, so that stop() can reach a thread in
  // the middle of a delay or a stall.
  detail::StopFlag stopFlag;

  mutable std::mutex mu;  // guards the members below
  mutable std::condition_variable requestsChanged;
  // The method "*" stands for any method; dispatch tries it after the exact one.
  std::map<std::pair<std::string, std::string>, Handler> routes;  // (method, path)
  Handler fallback;
  HttpFaults faults;
  std::map<std::string, HttpFaults> pathFaults;
  std::vector<HttpRequestRecord> requests;
  size_t finished = 0;  // recorded requests whose reply was written, or that were dropped
  // Grows in readRequest once a body has arrived whole, before the request itself is recorded.
  size_t bodyBytes = 0;

  // Last: its threads call back into the members above, so it stops (joins) first.
  detail::Listener listener;
};

// `buffered` lives as long as the connection: a read may bring more than one request, and what
// lies beyond this one stays there for the next call.
bool HttpServer::Impl::readRequest(Stream& stream, std::string& buffered, HttpRequestRecord& req,
                                   bool& keepAlive) {
  // Announces the close and returns false, because after a malformed request the start of the next
  // one is unknown. Such a request is neither recorded nor counted.
  auto fail = [&](int status) {
    std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) +
                        "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    stream.write(reply);
    return false;
  };
  char buf[16 * 1024];
  size_t headerEnd;
  while ((headerEnd = buffered.find("\r\n\r\n")) == std::string::npos) {
    if (buffered.size() > kMaxHeaderBytes) return fail(400);
    long n = stream.read(buf, sizeof buf);
    // The client left, perhaps in the middle of the head; there is nobody to answer.
    if (n <= 0) return false;
    buffered.append(buf, static_cast<size_t>(n));
  }
  req.rawHead = buffered.substr(0, headerEnd + 4);
  std::string_view head(buffered.data(), headerEnd);
  size_t lineEnd = head.find("\r\n");
  std::string_view requestLine = head.substr(0, lineEnd);
  // The first and the last space split the line, so "GET /a?x=1 HTTP/1.1" gives the method,
  // "/a?x=1" and the version. With a single space the two positions are equal and the request is
  // malformed.
  size_t sp1 = requestLine.find(' ');
  size_t sp2 = requestLine.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return fail(400);
  req.method = std::string(requestLine.substr(0, sp1));
  req.target = std::string(requestLine.substr(sp1 + 1, sp2 - sp1 - 1));
  std::string version(requestLine.substr(sp2 + 1));
  size_t q = req.target.find('?');
  req.path = req.target.substr(0, q);
  req.query = q == std::string::npos ? "" : req.target.substr(q + 1);
  req.headers.clear();
  // `head` ends before the blank line, so a request without headers has no line break at all and
  // `rest` starts empty.
  std::string_view rest = lineEnd == std::string_view::npos ? "" : head.substr(lineEnd + 2);
  while (!rest.empty()) {
    size_t end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return fail(400);
    req.headers.emplace_back(platform::asciiLower(std::string(line.substr(0, colon))),
                             trim(line.substr(colon + 1)));
  }
  // Erasing shifts the buffer under the views `head`, `requestLine` and `rest`, so it has to wait
  // until the parsing is over.
  buffered.erase(0, headerEnd + 4);

  std::string connection = platform::asciiLower(req.header("connection"));
  // HTTP/1.1 keeps the connection unless told to close it; another version closes unless told to
  // keep it.
  keepAlive = version == "HTTP/1.1" ? connection != "close" : connection == "keep-alive";
  // Chunked request bodies are not decoded, and without a length the end of the body cannot be
  // found.
  if (!req.header("transfer-encoding").empty()) return fail(501);
  size_t length = 0;
  std::string lengthText = req.header("content-length");
  if (!lengthText.empty()) {
    // Ten digits at most keep stoull within range; the limit is tested on the number after that,
    // so 67108865 gets a 413.
    if (lengthText.find_first_not_of("0123456789") != std::string::npos || lengthText.size() > 10) {
      return fail(400);
    }
    length = std::stoull(lengthText);
    if (length > kMaxBodyBytes) return fail(413);
  }
  // The reads for the head may already have brought part of the body or all of it.
  while (buffered.size() < length) {
    long n = stream.read(buf, sizeof buf);
    if (n <= 0) return false;
    buffered.append(buf, static_cast<size_t>(n));
  }
  req.body = buffered.substr(0, length);
  buffered.erase(0, length);
  {
    std::lock_guard<std::mutex> lock(mu);
    bodyBytes += length;
  }
  return true;
}

// Faults set for a path replace the general ones as a whole; the two are not merged.
HttpFaults HttpServer::Impl::faultsFor(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu);
  auto it = pathFaults.find(path);
  return it != pathFaults.end() ? it->second : faults;
}

// Copies the handler under the lock but calls it after the release, so a handler may use the
// server's own methods without a deadlock and a slow one does not hold up other connections.
HttpReply HttpServer::Impl::dispatch(const HttpRequestRecord& req) {
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(mu);
    auto it = routes.find({req.method, req.path});
    if (it == routes.end()) it = routes.find({"*", req.path});
    if (it != routes.end()) {
      handler = it->second;
    } else {
      handler = fallback;
    }
  }
  if (!handler) return HttpReply::text("", "", 404);
  return handler(req);
}

bool HttpServer::Impl::writeReply(Stream& stream, const HttpRequestRecord& req,
                                  const HttpReply& reply, bool keepAlive) {
  using Framing = HttpReply::Framing;
  // With kClose framing the end of the connection is what marks the end of the body, so it closes
  // whatever the client asked for.
  bool close = !keepAlive || reply.framing == Framing::kClose;
  std::string head =
      "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
  if (!reply.contentType.empty()) head += "Content-Type: " + reply.contentType + "\r\n";
  for (const auto& [k, v] : reply.headers) head += k + ": " + v + "\r\n";
  std::string body = req.method == "HEAD" ? std::string() : reply.body;
  std::string wire;  // the body as framed
  if (reply.framing == Framing::kChunked) {
    head += "Transfer-Encoding: chunked\r\n";
    if (reply.announceTrailer) {
      std::string names;
      for (const auto& [k, v] : reply.trailers) names += (names.empty() ? "" : ", ") + k;
      head += "Trailer: " + (names.empty() ? std::string("X-None") : names) + "\r\n";
    }
    // A chunk size of 0 sends the body as one chunk. A body of 10 bytes with chunk size 4 goes out
    // as chunks of 4, 4 and 2, then the closing 0.
    size_t step = reply.chunkSize == 0 ? std::max<size_t>(body.size(), 1) : reply.chunkSize;
    for (size_t at = 0; at < body.size(); at += step) {
      size_t n = std::min(step, body.size() - at);
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", n);
      wire += size + body.substr(at, n) + "\r\n";
    }
    wire += "0\r\n";
    for (const auto& [k, v] : reply.trailers) wire += k + ": " + v + "\r\n";
    wire += "\r\n";
  } else {
    if (reply.framing == Framing::kContentLength) {
      // Uses the size of the reply's own body, so a HEAD request learns the length that a GET
      // would have.
      head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    }
    wire = body;
  }
  head += close ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
  // The cut counts bytes of the framed body, not of the head: 0 sends the head alone, a negative
  // value means no cut, and a value at or past the end changes nothing.
  bool cut = reply.cutAfter >= 0 && static_cast<size_t>(reply.cutAfter) < wire.size();
  if (cut) wire.resize(static_cast<size_t>(reply.cutAfter));
  std::string out = head + wire;
  // One write per byte makes the client cope with a head and body that arrive in tiny pieces.
  if (reply.bytePerWrite) {
    for (char c : out) {
      if (!stream.write(std::string_view(&c, 1))) return false;
    }
  } else if (!stream.write(out)) {
    return false;
  }
  if (cut) {
    // Holds the connection open in silence, so the client runs into its own time-out and not into
    // a close. Either way the connection cannot be used again, as the announced body is
    // incomplete.
    if (reply.stallAtCut) stopFlag.sleepFor(std::chrono::hours(1));
    return false;
  }
  if (close) return false;
  // Bytes the client did not ask for, sent on a connection that it believes idle; replies that
  // close the connection have returned before this.
  if (!reply.afterReply.empty()) {
    if (!stopFlag.sleepFor(reply.afterReplyDelay)) return false;
    stream.write(reply.afterReply);
  }
  return true;
}

bool HttpServer::Impl::answer(Stream& stream, const HttpRequestRecord& req, bool keepAlive,
                              size_t onConnection) {
  bool kept = false;
  HttpFaults f = faultsFor(req.path);
  // A dropped request never reaches its handler, though it is already recorded.
  // closeKeptBeforeReply spares the first request of a connection and drops a later one, as a
  // server does that closes a kept connection just when it is used again.
  if (!f.closeWithoutReply && !(f.closeKeptBeforeReply && onConnection > 0)) {
    HttpReply reply = dispatch(req);
    // The delay comes after the handler, so the handler's effects are visible while the client
    // still waits.
    if (f.delay.count() <= 0 || stopFlag.sleepFor(f.delay)) {
      if (f.status != 0) reply.status = f.status;
      if (!f.contentType.empty()) reply.contentType = f.contentType;
      if (f.nonJsonBody) reply.body = kNonJsonBody;
      // Applied after nonJsonBody, so the empty body wins when both are set.
      if (f.emptyBody) reply.body.clear();
      kept = writeReply(stream, req, reply, keepAlive);
    }
  }
  {
    std::lock_guard<std::mutex> lock(mu);
    // Counts dropped requests as well; otherwise waitForFinished would time out on them.
    ++finished;
  }
  requestsChanged.notify_all();
  return kept;
}

void HttpServer::Impl::serveConnection(int fd, size_t index) {
  std::unique_ptr<Stream> stream;
  if (transport == Transport::kTls) {
    auto tls = std::make_unique<TlsStream>(fd);
    // A failed handshake ends the connection with no request recorded, though the listener had
    // accepted it.
    if (!tls->handshake()) return;
    stream = std::move(tls);
  } else {
    stream = std::make_unique<PlainStream>(fd);
  }
  std::string buffered;
  for (size_t n = 0;; ++n) {
    HttpRequestRecord req;
    bool keepAlive = false;
    if (!readRequest(*stream, buffered, req, keepAlive)) break;
    req.connection = index;
    req.onConnection = n;
    {
      std::lock_guard<std::mutex> lock(mu);
      // Recorded before it is answered, so waitForRequests can return while the reply is still
      // delayed or stalled.
      requests.push_back(req);
    }
    requestsChanged.notify_all();
    if (!answer(*stream, req, keepAlive, n)) break;
  }
  // Tells the client that the stream ended on purpose and was not cut off. The cast holds because
  // `transport` is const and chose the type above.
  if (transport == Transport::kTls) static_cast<TlsStream&>(*stream).closeNotify();
}

HttpServer::HttpServer(Transport transport) : impl_(std::make_unique<Impl>(transport)) {}

HttpServer::~HttpServer() { stop(); }

bool HttpServer::ok() const { return impl_->listener.ok(); }
std::uint16_t HttpServer::port() const { return impl_->listener.port(); }
bool HttpServer::isTls() const { return impl_->transport == Transport::kTls; }

std::string HttpServer::baseUrl() const { return baseUrlFor("127.0.0.1"); }

std::string HttpServer::baseUrlFor(const std::string& host) const {
  return std::string(isTls() ? "https://" : "http://") + host + ":" + std::to_string(port());
}

void HttpServer::route(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Setting the same method and path again replaces the handler; a request already dispatched goes
  // on with its copy of the old one.
  impl_->routes[{method, path}] = std::move(handler);
}

void HttpServer::setFallback(Handler handler) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->fallback = std::move(handler);
}

void HttpServer::setFaults(const HttpFaults& faults) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->faults = faults;
}

void HttpServer::setFaults(const std::string& path, const HttpFaults& faults) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->pathFaults[path] = faults;
}

void HttpServer::clearFaults() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->faults = HttpFaults{};
  impl_->pathFaults.clear();
}

// Returns a copy, so the caller can walk it while connection threads add more.
std::vector<HttpRequestRecord> HttpServer::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests;
}

size_t HttpServer::requestCount() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests.size();
}

size_t HttpServer::acceptCount() const { return impl_->listener.acceptedCount(); }

size_t HttpServer::bodyBytesReceived() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->bodyBytes;
}

// Both counts restart, so later waits count from here. Call it with no reply under way, as one
// that ends afterwards still adds to `finished`.
void HttpServer::clearRequests() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->requests.clear();
  impl_->finished = 0;
}

// `count` is the total since the start or the last clearRequests, not the number of new ones; if
// it is already reached, the call returns at once. False means the time ran out.
bool HttpServer::waitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->requestsChanged.wait_for(lock, timeout,
                                         [&] { return impl_->requests.size() >= count; });
}

// Waits for the replies to be written or dropped, which is later than waitForRequests.
bool HttpServer::waitForFinished(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->requestsChanged.wait_for(lock, timeout,
                                         [&] { return impl_->finished >= count; });
}

// The flag comes first: stopping the listener joins the connection threads, and one of them may be
// in a stall of up to an hour.
void HttpServer::stop() {
  impl_->stopFlag.stop();
  impl_->listener.stop();
}

// The folder macro must be a string literal, since the file names are joined to it at compile
// time.
std::string testCaFile() { return LANTREL_PEER_CERTS_DIR "/ca.pem"; }
std::string testServerCertFile() { return LANTREL_PEER_CERTS_DIR "/server.pem"; }
std::string testServerKeyFile() { return LANTREL_PEER_CERTS_DIR "/server.key"; }

}  // namespace peer
