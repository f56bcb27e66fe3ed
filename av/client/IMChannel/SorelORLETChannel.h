#pragma once
// The default platform channel: every signalling request through the messaging SDK's relay
// (`AVRelayPorts` under "OrletInt"), which sends it as an SSO command over the messaging link;
// also the SDK's logger when the host installs none (log settings from the messaging SDK's
// manager, report lines into its crash-report log).
//
// The relay, the manager and the identifier record are looked up once, when the channel is
// made; a missing relay answers every request at once: commands (1, "orlet not found"),
// conversions (1) and buffers (1), each returning false; `getTinyId` 0. A missing manager gives
// log path "", write and print off.
//
// Each request sets the relay time-out to 10 first and answers its result once, on the relay's
// thread; a relay that refuses to send (-1) is answered at once with 1 and the request returns
// false.
//
// Buffers (`SendGavroBufferBase`): a 4-byte big-endian total length L (counting itself), then
// L - 4 body bytes. L below 4, above 100,000 or above the buffer's size is refused with 1.
//
// Thread safety: requests from any thread (normally the main thread).

#include <memory>

#include "av/client/SorelAppChannelMgr.h"

namespace morvane::av {

// A new relay channel over what is registered now.
std::shared_ptr<SorelChannelAndLogger> CreateSorelORLETChannel();

// The factory start-up registers under `kSorelORLETChannelName`.
class SorelORLETChannelFactory : public SorelChannelFactory {
 public:
  std::shared_ptr<SorelChannelAndLogger> Create() override { return CreateSorelORLETChannel(); }
};

}  // namespace morvane::av
