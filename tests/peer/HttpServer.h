#pragma once
// A loopback HTTP/1.1 server for tests, over plain TCP or over TLS (test CA, see certs/README).
//
// Listens on 127.0.0.1 with a port the system picks (`port()`), one thread accepting and one
// thread per connection. Each connection carries requests until the client closes it or asks
// for "Connection: close". Replies carry Content-Length unless the reply asks for chunked
// coding (with or without a trailer) or a body delimited by the close; a reply can also be
// written one byte per write, cut or stalled after some body bytes, or followed by unsolicited
// bytes on the idle connection. `HttpReply::ranged` answers "Range: bytes=N-" with 206 or 416.
//
// Requests are routed by method and path (the target without its query); a request no route
// takes is answered 404. Every request is recorded (method, target, headers, body) before its
// handler runs. Fault switches change the replies of every route, or of one path, so a client
// test can see how it handles a slow, wrong or empty answer.
//
// Thread safety: every method from any thread. Handlers run on connection threads, possibly
// several at once; they must not call `stop()`.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace peer {

struct HttpRequestRecord {
  std::string method;  // "GET", "POST" ...
  std::string target;  // as sent: "/User/Login?x=1"
  std::string path;    // target without the query: "/User/Login"
  std::string query;   // after '?', still escaped
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  std::string rawHead;      // the request line and fields through the blank line, as sent
  size_t connection = 0;    // accept index of the connection that carried it
  size_t onConnection = 0;  // 0 for the first request on its connection

  // First value of a header (name in any case), or "".
  std::string header(const std::string& name) const;
  // Media type of the body in lower case, without parameters.
  std::string contentType() const;
  // The body decoded as "application/x-www-form-urlencoded" ('+' and %XX decoded). A field
  // given twice keeps its last value.
  std::map<std::string, std::string> formFields() const;
};

struct HttpReply {
  int status = 200;
  std::string contentType = "application/json";  // empty: no Content-Type header
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  enum class Framing { kContentLength, kChunked, kClose };
  Framing framing = Framing::kContentLength;
  size_t chunkSize = 0;  // chunked: body bytes per chunk (0: one chunk)
  // Chunked: trailer fields after the last chunk; `announceTrailer` adds a "Trailer:" field.
  std::vector<std::pair<std::string, std::string>> trailers;
  bool announceTrailer = false;
  bool bytePerWrite = false;  // every byte of the reply in its own write
  long long cutAfter = -1;    // >= 0: after this many body bytes, close (or stall)
  bool stallAtCut = false;    // at `cutAfter`, wait until stop() instead of closing
  // Unsolicited bytes written on the kept connection this long after the reply.
  std::string afterReply;
  std::chrono::milliseconds afterReplyDelay{200};

  static HttpReply json(std::string body, int status = 200);
  // 200 with the whole entity, or for "Range: bytes=N-" 206 with Content-Range (416 when N is
  // at or past the end).
  static HttpReply ranged(const HttpRequestRecord& req, const std::string& entity);
  static HttpReply redirect(int status, std::string location);
  static HttpReply text(std::string body, std::string contentType = "text/plain; charset=utf-8",
                        int status = 200);
  // 200 with a chunked body of `size` bytes of which only the first `sent` leave before the
  // reply stalls until stop(): a client that reads on never completes.
  static HttpReply stalling(std::string contentType, size_t size, size_t sent);
};

// Fault switches; the defaults change nothing.
struct HttpFaults {
  int status = 0;                      // non-zero: replaces the handler's status
  std::chrono::milliseconds delay{0};  // wait this long before replying (stop() cuts it short)
  std::string contentType;             // non-empty: replaces the reply's content type
  bool emptyBody = false;              // reply with an empty body
  bool nonJsonBody = false;            // reply with a body that is not JSON
  bool closeWithoutReply = false;      // read the request, then close the connection
  bool closeKeptBeforeReply = false;   // same, for requests after the first on a connection
};

class HttpServer {
 public:
  using Handler = std::function<HttpReply(const HttpRequestRecord&)>;

  enum class Transport { kPlain, kTls };

  // Starts listening at once; check `ok()`. With kTls the server presents certs/server.pem.
  explicit HttpServer(Transport transport = Transport::kPlain);
  ~HttpServer();  // stop()
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  bool ok() const;  // listening
  std::uint16_t port() const;
  bool isTls() const;
  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
  std::string baseUrl() const;
  // Same with another host name, for clients that map the name to 127.0.0.1
  // (the certificate also names "localhost", "lantrel.test" and "*.lantrel.test").
  std::string baseUrlFor(const std::string& host) const;

  // `method` "*" takes every method. A later route for the same method and path replaces it.
  void route(const std::string& method, const std::string& path, Handler handler);
  // Handler for requests no route takes (default: 404 with an empty body).
  void setFallback(Handler handler);

  // Faults for every request, or for one path only (a path's own faults win).
  void setFaults(const HttpFaults& faults);
  void setFaults(const std::string& path, const HttpFaults& faults);
  void clearFaults();

  std::vector<HttpRequestRecord> requests() const;
  size_t requestCount() const;
  // Connections accepted so far.
  size_t acceptCount() const;
  // Request body bytes read so far, over all connections.
  size_t bodyBytesReceived() const;
  void clearRequests();
  // Waits on the real clock until at least `count` requests were recorded.
  bool waitForRequests(size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits on the real clock until at least `count` recorded requests were answered (the reply
  // written) or dropped.
  bool waitForFinished(size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Closes the listener and every connection, interrupts delays and joins the threads.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Paths of the committed test certificates.
std::string testCaFile();          // certs/ca.pem
std::string testServerCertFile();  // certs/server.pem
std::string testServerKeyFile();   // certs/server.key

}  // namespace peer
