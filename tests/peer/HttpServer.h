#pragma once
// A loopback HTTP/1.1 server for tests, over plain TCP or over TLS (test CA, see certs/README).
//
// Listens on 127.0.0.1 with a port the system picks (`port()`), one thread accepting and one
// thread per connection. Each connection carries requests until the client closes it or asks
// for "Connection: close"; replies always carry Content-Length.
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

  static HttpReply json(std::string body, int status = 200);
  static HttpReply text(std::string body, std::string contentType = "text/plain; charset=utf-8",
                        int status = 200);
};

// Fault switches; the defaults change nothing.
struct HttpFaults {
  int status = 0;                      // non-zero: replaces the handler's status
  std::chrono::milliseconds delay{0};  // wait this long before replying (stop() cuts it short)
  std::string contentType;             // non-empty: replaces the reply's content type
  bool emptyBody = false;              // reply with an empty body
  bool nonJsonBody = false;            // reply with a body that is not JSON
  bool closeWithoutReply = false;      // read the request, then close the connection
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
  void clearRequests();
  // Waits on the real clock until at least `count` requests were recorded.
  bool waitForRequests(size_t count,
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
