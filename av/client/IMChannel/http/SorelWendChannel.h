#pragma once
// The HTTPS signalling channel: instead of the messaging relay, each signalling request is one
// POST of an SSO packet (SSoCoder.h) to the messaging service's HTTPS gateway, and the reply is
// read from the HTTP response. It names the user by the login parameters it is given (the
// identifier alone: nothing fills a user signature, so the gateway must authenticate), converts
// identifiers locally and is its own logger. The API layer installs it for channel type 1
// (`SorelAppChannelMgr::setHttpsInternalChannel`, through the factory start-up registers under
// `kSorelWendChannelName`).
//
// Request kinds (the kind names the log line and the SSO command type):
//   kind   request                 SSO type  endpoint
//   "0"    application command     0         gateway
//   "1"    information command     1         gateway
//   "2"    configuration command   2         gateway   (command name "VideoCCSvc.brisa")
//   "3"    quality report          3         gateway   (report types other than 2)
//   "4"    node quality report     3         gateway   (report type 2)
//   "5"    voice request           4         gateway
//   "6"    buffer upload           6         report endpoint
//   other  named command           the name's integer value when 0-3, else 0; gateway
//
// Each accepted request answers its result exactly once, by its own reply, failure or time-out,
// on the channel's serial queue (several requests of one kind may be in flight):
//   - a 2xx reply whose body decodes (`DecodeSSoReply`): (0, nil, body); the voice request also
//     reads the voice reply and logs the server's text; a buffer upload: 0 for any 2xx reply;
//   - a 2xx reply that does not decode: (1, "sso decode fail", nil);
//   - a non-2xx status: (1, "http status <n>", nil), a buffer upload 1;
//   - a transport failure, TLS refusal or time-out (`avclient.https_timeout_ms`): (1005, "", nil),
//     a buffer upload 1005; requests still pending when the channel goes are answered so too.
// The whole HTTP body is assembled before it is decoded. Certificates are verified; tests add
// their CA through the options.
// Refusals answer false and never call the result: a buffer upload whose length field L is below
// 4, above 100,000 or above the buffer's size, and any request through the closures of a
// channel that has gone (they hold it weakly); the caller answers those itself.
//
// Thread safety: requests from any thread (normally the main thread); results on the channel's
// queue; the flags are atomic.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "av/client/SorelAppChannelMgr.h"
#include "platform/Http.h"

namespace platform {
class SerialQueue;
}

namespace morvane::av {

struct SorelWendChannelOptions {
  // The channel's own HTTP client; `extraCaFile` from "platform.http_ca_file" by default.
  platform::HttpClient::Options http;
  std::string gatewayUrl;  // HTTPS, no path
  std::string reportUrl;   // HTTPS, no path
  std::int32_t timeoutMs = 60000;

  // From the `avclient.*` settings.
  static SorelWendChannelOptions FromSettings();
};

// Kind texts of the table above.
inline constexpr char kWendKindApp[] = "0";
inline constexpr char kWendKindInfo[] = "1";
inline constexpr char kWendKindConfig[] = "2";
inline constexpr char kWendKindReportEnd[] = "3";
inline constexpr char kWendKindReportNode[] = "4";
inline constexpr char kWendKindVoice[] = "5";
inline constexpr char kWendKindBuffer[] = "6";

inline constexpr std::int32_t kWendCodeTransport = 1005;
inline constexpr char kWendDecodeFailText[] = "sso decode fail";
inline constexpr std::uint32_t kWendMaxBufferLength = 100000;

class SorelWendChannel : public SorelChannelAndLogger {
 public:
  static std::shared_ptr<SorelWendChannel> Create(SorelWendChannelOptions options);
  ~SorelWendChannel() override;

  // The protocol operations (the closures of `SorelAppChannel` and `SorelLogger` call these).
  void LoginWithParam(const WendLoginParam& param);
  // The identifier's value when it is an integer alone and above 10000, else 0.
  std::uint64_t GetTinyId();
  bool RequestAppCmd(const SorelBytes& body, SorelCmdResult result);
  bool RequestInfoCmd(const SorelBytes& body, SorelCmdResult result);
  bool RequestReportCmd(const SorelBytes& report, std::uint32_t type, SorelCmdResult result);
  bool RequestCmd(const SorelBytes& body, const std::string& cmdName, SorelCmdResult result);
  bool RequestSendMessageCmd(std::uint32_t appId, const std::string& host, const std::string& sign,
                             const std::string& ptturl, SorelCmdResult result);
  bool SendGavroBuffer(const SorelBytes& buffer, std::function<void(std::int32_t)> result);
  bool IdentifierToTinyId(const std::vector<SorelUserID>& users, const SorelUserIDResult& result);
  bool TinyIdToIdentifier(const std::vector<SorelUserID>& users, const SorelUserIDResult& result);

  std::string GetLogPath();
  bool IsLogWrite() const { return m_write.load(); }
  bool IsLogPrint() const { return m_print.load(); }
  void SetIsEnablePrintLog(bool on) { m_print.store(on); }
  void SetIsEnableWriteLog(bool on) { m_write.store(on); }
  std::int32_t GetLogLevel() const { return 0; }

  // The SSO command type a kind text selects.
  static std::uint32_t SSoTypeOfKind(const std::string& kind);
  // An integer alone: optional sign and digits, nothing else (what the tiny id reads).
  static bool IsPureInt(const std::string& text, std::int64_t* value);

 private:
  struct State;
  explicit SorelWendChannel(SorelWendChannelOptions options);
  // Builds the SSO packet of `type` around `body` and posts it with `kind`.
  void PostPacket(const std::string& kind, std::uint32_t type, const SorelBytes& body,
                  SorelCmdResult result);
  void Post(const std::string& url, const std::string& kind, std::string packet,
            std::function<void(platform::HttpResult)> done);
  WendLoginParam Param();

  std::shared_ptr<State> m_state;
  std::atomic<bool> m_print{true};
  std::atomic<bool> m_write{true};
};

// The factory start-up registers under `kSorelWendChannelName`.
class SorelWendChannelFactory : public SorelChannelFactory {
 public:
  SorelWendChannelFactory() = default;
  explicit SorelWendChannelFactory(SorelWendChannelOptions options)
      : m_options(std::move(options)), m_given(true) {}
  std::shared_ptr<SorelChannelAndLogger> Create() override;

 private:
  SorelWendChannelOptions m_options;
  bool m_given = false;
};

}  // namespace morvane::av
