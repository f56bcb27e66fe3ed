#pragma once
// The audio/video application services behind the messaging relay:
//   - "VideoCCSvc.brisa": the media configuration. Answered with the configured bytes: by default
//     a configuration the media engine takes (RspBody {1 head {1 body_type = 2, 5 result = 0},
//     2 body {2 write-log 1, 6 switch word 0}}); `SetConfig` scripts another result, body type or
//     body (`ConfigBody` makes one with a switch word), `SetConfigRaw` any bytes;
//   - "AVQualityReportSvc.C2S": quality reports (ReqBody 6 report_content {1 report_type,
//     2 report_data}; RspBody {1 code, 2 err_msg}), recorded with their type and data and
//     whether the data decodes as what the type carries;
//   - buffer uploads under the commands given to `AddUploadCommand`, recorded, answered empty.
// Every request is recorded; a command can be switched to an error (code, text) or to silence.
//
// Two fronts. `Handle`/`HandleQuality` answer the bodies as the relay hands them over (no
// length prefix), for a relay double on its own thread. `Attach` serves the same commands on
// the SSO command router the `AvRelayPeer` sits on (bodies framed both ways, BE32 length
// counting itself), so the real relay reaches them over the loopback link.
//
// Thread safety: every method from any thread.

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/peer/avapp/AvAppAuthority.h"
#include "tests/peer/avapp/AvAppServerList.h"
#include "tests/peer/sso/SsoCommandRouter.h"

namespace peer::sso {
class AvRelayPeer;
}

namespace peer::avapp {

class AvAppPeer {
 public:
  static constexpr const char* kConfigCmd = "VideoCCSvc.brisa";
  static constexpr const char* kQualityCmd = "AVQualityReportSvc.C2S";
  static constexpr std::uint32_t kConfigBodyType = 2;

  struct Reply {
    bool silent = false;    // no answer at all
    std::int32_t code = 0;  // != 0: an error with `errMsg`
    std::string errMsg;
    std::string body;
  };

  struct Received {
    std::string command;
    std::string body;               // the message, without its frame
    std::uint32_t qualityType = 0;  // quality reports only
    std::string qualityData;
    // False for a type-2 report that is not a node report or a type-3 report that is not
    // statistics (`AvQualityDecoders.h`); such reports are still answered as scripted.
    bool reportFits = true;
  };

  // The configuration reply's encoding, and its reader (false when the bytes do not parse or
  // the head lacks the result or body type).
  static std::string ConfigBytes(std::uint32_t result, std::uint32_t bodyType,
                                 const std::string& body);
  // A configuration body that writes the local log and carries `switchWord` (bit 30 room entry,
  // 31 AAC-LC, 32 standard HE-AAC v2, 33 howling suppression).
  static std::string ConfigBody(std::uint64_t switchWord);
  static bool ParseConfig(const std::string& bytes, std::uint32_t* result, std::uint32_t* bodyType,
                          std::string* body);

  // ReqBody 6 report_content {1 report_type, 2 report_data}; false when malformed or absent.
  static bool ParseQuality(const std::string& message, std::uint32_t* type, std::string* data);

  void SetConfig(std::uint32_t result, std::uint32_t bodyType, const std::string& body);
  void SetConfigRaw(const std::string& bytes);
  void SetError(const std::string& command, std::int32_t code, const std::string& errMsg);
  void SetSilent(const std::string& command);
  void ClearSwitch(const std::string& command);
  void AddUploadCommand(const std::string& command);

  // A named request; unknown commands answer 1 "unknown command".
  Reply Handle(const std::string& command, const std::string& body);
  Reply HandleQuality(std::uint32_t type, const std::string& data);
  // An app packet of "pbvideoapp", dispatched by its command (0x01: the server list, 0xE0: the
  // change of authority); an undecodable packet or another command answers 1 "unknown app
  // command".
  Reply HandleApp(const std::string& packet);
  AvAppServerList& serverList() { return serverList_; }
  AvAppAuthority& authority() { return authority_; }

  // Serves the configuration, quality and upload commands on `router`, which must outlive the
  // registrations (upload commands added later are not served there).
  void Attach(peer::sso::SsoCommandRouter& router);
  // Answers the relay's "tarsk.pbvideoapp" bodies (`HandleApp`); "tarsk.pbvideoinfo" keeps the
  // relay's group-video service. The relay cannot stay silent through its body handler: a
  // silent script answers without a reply body (use the relay's own silence fault instead). This
  // peer must outlive the relay's use of the handler.
  void AttachRelay(peer::sso::AvRelayPeer& relay);

  std::vector<Received> received() const;
  std::vector<Received> receivedOf(const std::string& command) const;

 private:
  bool SwitchedLocked(const std::string& command, Reply* out) const;

  AvAppServerList serverList_;
  AvAppAuthority authority_;
  mutable std::mutex mu_;
  std::string config_ = ConfigBytes(0, kConfigBodyType, ConfigBody(0));  // guarded by mu_
  std::map<std::string, Reply> switches_;                                // guarded by mu_
  std::set<std::string> uploads_;                                        // guarded by mu_
  std::vector<Received> received_;                                       // guarded by mu_
};

}  // namespace peer::avapp
