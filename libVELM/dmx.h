#pragma once
// The per-user demultiplexer "dmx": every received engine audio packet enters its one input and
// leaves on the output (channel) bound to the user who sent it, so each remote talker has a
// receive chain of its own (FEC Dec -> PN Dec -> jitter -> decoder -> mixer input i).
//
// The sender is the buffer's 64-bit user id when the transport set `DATBUF_FLAG_USERID`, else
// the packet header's 32-bit user id.
//
// Channel states: free -> active (the user's first packet) -> ended (purged after the user's
// end of stream or silence) -> active again (a packet of the same or another user); active ->
// active for another user by eviction, when the table is full and the least recently heard
// user has been silent for more than 1 s. A purge takes back a channel silent for more than
// 5 s, or 200 ms plus the user's target jitter (at most 5 s) after its end of stream. Every
// channel's first output after start, stop or a change of user is an end-of-stream buffer, so
// the chain behind it resets. Enter and leave go to the event sink (3000, b = 1 / 0); a leave
// also to the context's 3002 listeners, and both to the engine statistics.
//
// Times: packet buffer timestamps in 100-ns units (the network source stamps wall-clock
// milliseconds modulo 2^32 x 10000).
// Threads: ProcessInput and ProcessOutput on the receive graph's thread; start, stop and the
// channel count on the control thread while the graph is stopped.

#include <cstdint>
#include <vector>

#include "libOSCpp/SysLock.h"
#include "libStreamFramework/Parser.h"

namespace VELM_AACLIB_SDK {

class CDmx final : public CParserBase {
 public:
  struct Channel {
    std::int32_t state = 0;  // 0 free, 1 active, 2 ended
    bool reset = true;
    std::int64_t lastTime = 0;
    std::uint64_t uid = 0;
    CDatBuf* pending = nullptr;  // counted reference
    std::int32_t eosDelayMs = 0;
  };

  CDmx();
  ~CDmx() override;

  int GetInputCount(int* count) override;
  int GetOutputCount(int* count) override;
  int GetInputAvailableType(int pin, int index, CParStrmType** out) override;
  int SetInputType(int pin, const CParStrmType* type) override;
  int GetOutputAvailableType(int pin, int index, CParStrmType** out) override;
  int SetOutputType(int pin, const CParStrmType* type) override;
  int GetInputStreamInfo(int pin, StrmInfo* info) override;
  int GetOutputStreamInfo(int pin, StrmInfo* info) override;
  int ProcessInput(int pin, CDatBuf* buffer) override;
  int ProcessOutput(int pin, CDatBuf* buffer) override;
  int StartParser() override;
  int StopParser() override;

  void SetChannelCount(int count);
  void SetEventTarget(CParserEventNotify* target) { m_pEventTarget = target; }
  int CurrentOutput() const { return m_nCurrentOutput; }
  const std::vector<Channel>& Channels() const { return m_channels; }
  // For other threads: the output count and the users of the active channels, read under the
  // table lock (the receive thread writes channel states and users under it).
  int ChannelCountLocked();
  void ActiveUsersLocked(std::vector<std::uint64_t>* users);

 private:
  void ResetChannels();
  void Purge(std::int64_t now);
  void NotifyChannel(int index, std::uint64_t uid, bool enter);

  std::vector<Channel> m_channels;
  CSysLock m_tableLock;  // guards writes of the table, its size and its states and users
  int m_nCurrentOutput = -1;
  int m_nRoundRobin = 0;
  CParserEventNotify* m_pEventTarget = nullptr;
};

}  // namespace VELM_AACLIB_SDK
