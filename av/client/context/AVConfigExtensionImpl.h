#pragma once
// The configuration extension (id 20 of the context's extension table): takes the media
// configuration the configuration service sends back to its request (`RequestConfig`, which the
// context's start sends), hands it to the media engine's
// configuration protocol (which validates it and caches it in "BrisaConfig"), then reports to
// its completion callback: 0 when the protocol took it, 1 "config parse failed" when it did not
// (or no protocol is registered); a failed request reaches the callback with the command
// layer's code and text. The callback is answered once: by the reply, or with 1002 "replaced by a
// newer callback" when another callback takes its place, or with 1002 "configuration extension
// released" when the extension goes first; a reply for an extension that is gone is dropped.
//
// Thread: the main thread (its replies come through the main-thread command wrappers).

#include <cstdint>
#include <string>
#include <vector>

#include "av/client/AVCallbackInterfaces.h"
#include "av/client/IMChannel/IMChannel.h"
#include "avbase/common/AVThreadObjects.h"

namespace morvane::av {

inline constexpr std::int32_t kAVConfigExtensionId = 20;
inline constexpr char kAVConfigParseFailedText[] = "config parse failed";
inline constexpr char kAVConfigReplacedText[] = "replaced by a newer callback";
inline constexpr char kAVConfigDroppedText[] = "configuration extension released";

// The media engine's configuration protocol: >= 0 accepted (and cached), < 0 refused.
inline constexpr char kAVMediaConfigProtocolName[] = "ConfigPBProtocol";
class AVMediaConfigProtocol {
 public:
  virtual ~AVMediaConfigProtocol() = default;
  virtual std::int32_t ReceiveConfig(const std::uint8_t* data, std::uint32_t size) = 0;
  // The report request of this client (account `tinyId`, `identity`); false when none can be
  // built.
  virtual bool MakeRequest(std::uint64_t tinyId, const std::string& identity,
                           std::vector<std::uint8_t>* out) {
    return false;
  }
};

class AVConfigExtensionImpl : public AVMainThreadObjectRefCount {
 public:
  AVConfigExtensionImpl();
  ~AVConfigExtensionImpl() override;

  // The first two arguments are not used. Keeps `callback` with a reference until it is answered,
  // answering the one it replaces first.
  void SetCallback(const std::string& appIdAt3rd, std::uint64_t tinyId, AVCallback* callback);
  void SetConfigNotify(void (*notify)());
  // The callback to hand to the configuration request.
  MultiVideoCsCmdCallback* GetReplyDelegate() const { return m_pReply; }
  // Sends the protocol's report request over the signalling channel; its reply reaches the
  // completion callback once, on the main thread, while this extension lives. False (nothing
  // sent, no callback) without a protocol, a request or a channel.
  bool RequestConfig(std::uint64_t tinyId, const std::string& identity);

  void MultiVideoCsCmd_OnSuccess(const CBIBuffer& reply);
  void MultiVideoCsCmd_OnError(std::int32_t code, const std::string& message);

 private:
  // Takes the callback and answers it; nothing without one.
  void Answer(std::int32_t code, const std::string& text);

  AVCallback* m_pCallback = nullptr;  // one reference or null
  IMChannelHelp m_channel;
  void (*m_notify)() = nullptr;
  MultiVideoCsCmdCallback* m_pReply;  // one reference
};

}  // namespace morvane::av
