#pragma once
// The audio/video role-configuration download endpoint on loopback: `GET /index.php` with the
// query keys sdk_appid, sdk_version=115, interface=Voice_Conf_Download, identifier, an optional
// last_update_sequence and platform=4, in this order, and no If-Modified-Since header. A request
// that breaks the form is answered 400 and its fault recorded (`problems`).
//
// Answers (`SetAnswer`): the document (Content-Length or chunked), a document whose "conf" is
// empty, a body that is not JSON, 302 to elsewhere, 404, 500, a stall after part of the body, a
// close in the middle of the body, and a 1 MiB document.
//
// Thread safety: every method from any thread; answers are made on the server's threads.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/peer/HttpServer.h"

namespace peer::avconfig {

class RoleConfigPeer {
 public:
  enum class Answer {
    kDocument,
    kChunkedDocument,
    kEmptyConf,
    kNotJson,
    kRedirect,
    kNotFound,
    kServerError,
    kStall,
    kCloseMidBody,
    kHuge,
  };

  // A role document: {"data":{"sequence":N,"scheme":1,"conf":[default role, student roles]}}.
  static std::string DefaultDocument(int sequence = 7);
  // The same padded with a long member to at least `size` bytes.
  static std::string PaddedDocument(std::size_t size, int sequence = 7);

  RoleConfigPeer();
  ~RoleConfigPeer();

  HttpServer& server() { return server_; }
  // "127.0.0.1:<port>", the form of the client's host setting.
  std::string host() const;

  void SetAnswer(Answer answer);
  void SetDocument(std::string document);

  size_t requestCount() const;
  // The query pairs of each well-formed request, decoded, in order.
  std::vector<std::vector<std::pair<std::string, std::string>>> queries() const;
  std::vector<std::string> problems() const;

 private:
  HttpReply Answer_(const HttpRequestRecord& request);

  mutable std::mutex mu_;
  Answer answer_ = Answer::kDocument;
  std::string document_;
  std::vector<std::vector<std::pair<std::string, std::string>>> queries_;
  std::vector<std::string> problems_;
  HttpServer server_;
};

}  // namespace peer::avconfig
