#include "tests/peer/LogServicePeer.h"

namespace peer {

namespace {

constexpr const char* kLogPeerBoundary = "----------------------------aa502a40917c";

}  // namespace

std::string LogServicePeer::DefaultSignReply() {
  return std::string("{\"retcode\": 0, \"errmsg\": \"ok\", \"logkey\": \"") + kLogKey +
         "\", \"sign\": \"" + kSign + "\", \"bucket\": \"" + kBucket + "\", \"path\": \"" + kPath +
         "\", \"region\": \"" + kRegion + "\", \"stromAppid\": \"" + kStromAppId + "\"}";
}

LogServicePeer::LogServicePeer(HttpServer& server) {
  state_->sign.body = DefaultSignReply();
  state_->record.body = "{\"retcode\": 0, \"errmsg\": \"\"}";
  server.route("POST", "/log/appsign.php", [state = state_](const HttpRequestRecord&) {
    std::lock_guard<std::mutex> lock(state->mu);
    return HttpReply::json(state->sign.body, state->sign.status);
  });
  server.route("POST", "/log/report.php", [state = state_](const HttpRequestRecord&) {
    std::lock_guard<std::mutex> lock(state->mu);
    return HttpReply::json(state->record.body, state->record.status);
  });
  server.setFallback([state = state_](const HttpRequestRecord& r) {
    if (r.method != "POST" || r.path.rfind("/files/v2/", 0) != 0) return HttpReply::json("", 404);
    Upload up;
    ParseUpload(r, &up);
    std::lock_guard<std::mutex> lock(state->mu);
    state->uploads.push_back(up);
    if (state->file) return HttpReply::json(state->file->body, state->file->status);
    return HttpReply::json(std::string("{\"code\": 0, \"data\": {\"source_url\": \"") +
                           kSourceUrl + "\"}}");
  });
}

bool LogServicePeer::ParseUpload(const HttpRequestRecord& r, Upload* out) {
  out->path = r.path;
  out->host = r.header("host");
  out->authorization = r.header("authorization");
  out->contentType = r.header("content-type");
  const std::string b = kLogPeerBoundary;
  const std::string& body = r.body;
  const std::string opHead =
      "--" + b + "\r\nContent-Disposition: form-data; name=\"op\"\r\n\r\n";
  if (body.rfind(opHead, 0) != 0) return false;
  size_t at = opHead.size();
  const size_t opEnd = body.find("\r\n", at);
  if (opEnd == std::string::npos) return false;
  out->op = body.substr(at, opEnd - at);
  at = opEnd + 2;
  const std::string fileHead =
      "--" + b + "\r\nContent-Disposition: form-data; name=\"filecontent\"; filename=\"";
  if (body.compare(at, fileHead.size(), fileHead) != 0) return false;
  at += fileHead.size();
  const size_t nameEnd = body.find("\"\r\n", at);
  if (nameEnd == std::string::npos) return false;
  out->fileName = body.substr(at, nameEnd - at);
  at = nameEnd + 3;
  const std::string typeLine = "Content-Type: application/octet-stream\r\n\r\n";
  if (body.compare(at, typeLine.size(), typeLine) != 0) return false;
  at += typeLine.size();
  const std::string tail = "\r\n--" + b + "--\r\n";
  if (body.size() < at + tail.size() || body.compare(body.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  out->content = body.substr(at, body.size() - tail.size() - at);
  out->piecesOk = out->contentType == "multipart/form-data; boundary=" + b;
  return out->piecesOk;
}

void LogServicePeer::SetSignReply(const Scripted& reply) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->sign = reply;
}

void LogServicePeer::SetRecordReply(const Scripted& reply) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->record = reply;
}

void LogServicePeer::SetFileReply(const std::optional<Scripted>& reply) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->file = reply;
}

std::vector<LogServicePeer::Upload> LogServicePeer::uploads() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->uploads;
}

}  // namespace peer
