#pragma once
// The HTTPS gateway front of the audio/video application services: what the client's HTTPS
// signalling channel posts to. Every POST, on any path, carries one SSO request frame; this peer
// decodes it with its own decoder (the outer frame, the inner request deciphered with the padded
// TEA under the test key, the inner fields) and answers by the inner command's name:
//   "tarsk.videoapp", "tarsk.videoinfo"  the app handler set with `SetAppHandler` (by default the
//                                        request body comes back as the reply body)
//   "VideoCCSvc.brisahttp_emp"           configuration: `AvAppPeer::Handle("VideoCCSvc.brisa")`
//   "AVQualityReportSvc.C2S"             the report recorder: `AvAppPeer::HandleQuality`
//                                        (RspBody {1 code, 2 err_msg})
//   "OpenPttTrans.PttTrans"              a voice reply frame "(" H B head body ")" with
//                                        RspBody {1 {1 code, 3 text}} (`SetVoiceReply`)
//   "CliLogSvc.UploadReq"                the report endpoint: HTTP 200 with an empty body
//   anything else                        HTTP 404
// A request that does not decode is answered HTTP 400.
//
// Reply frame (what the client's `DecodeSSoReply` reads):
//   u32 total; u32 2000; u8 2; u8 30; u32 4 (an empty counted field); then enciphered:
//   u32 head length; u32 first word; u32 status; LV32 text; LV32 command; LV32 cookie;
//   u32 status 2; LV32 body         (LV32: u32 length counting itself, then the bytes)
//
// Faults (`SetFaults`) change every later reply: one byte per write, a stall until stop(),
// closing without a reply, an HTTP status, garbage instead of a frame, a reply enciphered with
// another key; a silent `AvAppPeer` switch stalls too.
//
// Thread safety: every method from any thread; handlers run on the server's connection threads.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/peer/HttpServer.h"
#include "tests/peer/avapp/AvAppPeer.h"

namespace peer::avapp {

class AvGatewayPeer {
 public:
  // The key of the client's default `avclient.sso_key` (00 01 ... 0F).
  static const std::uint8_t* TestKey();

  struct Request {
    std::string path;
    std::uint32_t total = 0;
    std::string identifier;
    std::uint32_t headLength = 0;
    std::uint32_t firstWord = 0;
    std::uint32_t appId = 0;  // from the app block (little-endian)
    std::string command;
    std::string cookie;
    std::string extra;
    std::string body;
  };

  struct Faults {
    bool bytePerWrite = false;
    bool stall = false;  // the reply's head, then nothing until stop()
    bool closeWithoutReply = false;
    int status = 0;  // non-zero: this status, the frame as body
    bool garbage = false;
    bool wrongKey = false;
  };

  // Decodes one request frame with `key`; false for anything malformed.
  static bool DecodeRequest(const std::string& bytes, const std::uint8_t key[16], Request* out);
  // One reply frame around `body`.
  static std::string EncodeReply(const std::string& command, const std::string& body,
                                 const std::uint8_t key[16], std::uint32_t status = 0,
                                 const std::string& text = std::string());

  // `app` answers the configuration and report commands; it must outlive this peer.
  explicit AvGatewayPeer(AvAppPeer& app);
  ~AvGatewayPeer();

  HttpServer& server() { return server_; }
  std::string baseUrl() const { return server_.baseUrl(); }

  using AppHandler =
      std::function<std::string(const std::string& command, const std::string& body)>;
  void SetAppHandler(AppHandler handler);
  void SetVoiceReply(std::uint32_t code, const std::string& text);
  void SetFaults(const Faults& faults);

  std::vector<Request> requests() const;
  std::vector<Request> requestsOf(const std::string& command) const;

 private:
  HttpReply Serve(const HttpRequestRecord& record);

  AvAppPeer& app_;
  mutable std::mutex mu_;
  AppHandler appHandler_;                           // guarded by mu_
  std::uint32_t voiceCode_ = 0;                     // guarded by mu_
  std::string voiceText_ = "ok";                    // guarded by mu_
  Faults faults_;                                   // guarded by mu_
  std::vector<Request> requests_;                   // guarded by mu_
  HttpServer server_{HttpServer::Transport::kTls};  // last: stops first
};

}  // namespace peer::avapp
