#pragma once
// The talk packetiser "PNEnc": groups coded audio buffers into engine audio packets, stamped
// with the local user's id, a time stamp and a 16-bit sequence number, one packet buffer per
// packet. The packet bytes are written by a writer of the `CPrundleEnc` family chosen by the
// packet version: `CPrundleEncV1` (layout 1, 8 kHz mono only), `CPrundleEncV2` (layout 2) or
// `CPrundleEncV3` (layout 3, the version the engine sends).
//
// A packet is open from its first coded buffer until frames-per-packet buffers are in it, or
// until a flush (new frames per packet, a new format, an end of stream). Packet buffers carry
// their sequence number as media time (the FEC encoder and the network sink read it there);
// an end-of-stream packet carries `DATBUF_FLAG_EOS` and takes no sequence number.
//
// Thread: every operation on the send graph's thread (the capture side); the writer exists
// between StartParser and StopParser.

#include <cstdint>
#include <memory>

#include "libFormat/format.h"
#include "libStreamFramework/BufQueue.h"
#include "libStreamFramework/Parser.h"

namespace VELM_AACLIB_SDK {

class CDatBlk;

// Writer configuration.
struct PrundleEncConfig {
  std::int32_t framesPerPacket = 1;
  std::int32_t sampleRate = 8000;
  std::int32_t channels = 1;
  std::int32_t version = 3;
  std::int32_t codecId = 0;
  std::int32_t framesPerCodedBuffer = 1;
};

// What a writer calls on its node.
class CPrundleEncSink {
 public:
  virtual int GetBuffer(CDatBuf** out) = 0;
  virtual int Deliver(CDatBuf* buffer) = 0;
  virtual std::uint16_t NextSequence(std::uint8_t* payload, int capacity, CDatBlk* block) = 0;
  virtual ~CPrundleEncSink() = default;
};

class CPrundleEnc {
 public:
  static constexpr int kMaxFramesPerPacket = 10;

  virtual ~CPrundleEnc();

  // 0, -1 (no buffer or room), or the nonzero `AddFrame` result.
  virtual int Encode(const std::uint8_t* data, int length, std::uint32_t uid,
                     std::int64_t mediaTime, std::int64_t extraTime);
  virtual int Flush();
  virtual int WriteEos(std::uint32_t uid);
  virtual int SetFramesPerPacket(int n);
  virtual int Configure(const PrundleEncConfig& config);
  virtual int BeginPacket(std::uint8_t* buffer, int capacity, std::uint32_t uid,
                          std::int64_t mediaTime, std::uint16_t sequence) = 0;
  virtual int AddFrame(const std::uint8_t* data, int length) = 0;
  virtual int EndPacket(int* packetLength) = 0;
  virtual int WriteEosPacket(std::uint8_t* buffer, int capacity, std::uint32_t uid,
                             std::uint16_t sequence, int* packetLength) = 0;
  virtual int SetParams(const PrundleEncConfig& config);

  void SetSink(CPrundleEncSink* sink) { m_pSink = sink; }
  int FramesPerPacket() const { return m_nFramesPerPacket; }

 protected:
  int CloseAndDeliver();

  int m_nFramesPerPacket = 1;
  CPrundleEncSink* m_pSink = nullptr;
  CDatBuf* m_pPacket = nullptr;  // counted reference while a packet is open
  int m_nCount = 0;              // coded buffers in the open packet
};

// The writers of layouts 2 and 3: a header described by `fmt_info`, frames through the layout's
// writer. They share the parameter mapping (codec number, channels, time base; the flag bytes
// and the codec numbering differ by layout) and the frame and end writes.
class CPrundleEncFormatted : public CPrundleEnc {
 public:
  int AddFrame(const std::uint8_t* data, int length) final;
  int EndPacket(int* packetLength) final;
  int SetParams(const PrundleEncConfig& config) final;

 protected:
  struct Layout {
    void (*writeHeader)(const fmt_info*, std::uint8_t*, int, fmt_writer*);
    int (*writePayload)(fmt_writer*, const std::uint8_t*, int);
    int (*writeEnd)(fmt_writer*, int*);
    std::uint8_t flags;       // an audio packet's flags
    std::uint8_t pcmFlags;    // ... of a PCM packet
    std::uint8_t codedFlags;  // ... of a packet of a numbered codec
    std::uint8_t eosFlags;    // the end-of-stream packet's flags
    bool silkWideOwnNumber;   // 0x1007 has its own codec number (6) instead of the table's
    bool framesFromConfig;    // frames per coded buffer from the configuration, else 1
  };
  explicit CPrundleEncFormatted(const Layout& layout) : m_layout(layout) {}

  const Layout m_layout;
  fmt_info m_info;
  fmt_info m_eosInfo;
  fmt_writer m_writer = {};
};

// A writer of layout 2 or 3: the layout record, the packet start and the end-of-stream packet are
// the layout's own (defined per layout).
template <int kLayout>
class CPrundleEncLayout final : public CPrundleEncFormatted {
 public:
  CPrundleEncLayout();
  int BeginPacket(std::uint8_t* buffer, int capacity, std::uint32_t uid, std::int64_t mediaTime,
                  std::uint16_t sequence) override;
  int WriteEosPacket(std::uint8_t* buffer, int capacity, std::uint32_t uid, std::uint16_t sequence,
                     int* packetLength) override;
};
using CPrundleEncV2 = CPrundleEncLayout<2>;
using CPrundleEncV3 = CPrundleEncLayout<3>;

class CPrundleEncV1 final : public CPrundleEnc {
 public:
  int BeginPacket(std::uint8_t* buffer, int capacity, std::uint32_t uid, std::int64_t mediaTime,
                  std::uint16_t sequence) override;
  int AddFrame(const std::uint8_t* data, int length) override;
  int EndPacket(int* packetLength) override;
  int WriteEosPacket(std::uint8_t* buffer, int capacity, std::uint32_t uid, std::uint16_t sequence,
                     int* packetLength) override;

 private:
  std::uint8_t* m_pBuffer = nullptr;
  int m_nCapacity = 0;
  std::uint32_t m_uUid = 0;
  std::int64_t m_llTime = 0;
  int m_nLength = 0;  // bytes written so far (several frames per packet)
  int m_nFrameLength = 0;
};

class CPnEnc final : public CXFormParserBase, private CPrundleEncSink {
 public:
  CPnEnc();
  ~CPnEnc() override;

  int SetInputInfo(int pin, const PinInfo* info) override;
  int EnumInputTypes(int index, CParStrmType** out) override;
  int CheckInputType(const CParStrmType* type) override;
  int EnumOutputTypes(int index, CParStrmType** out) override;
  int CheckOutputType(const CParStrmType* type) override { return 0; }
  int GetInputStreamInfo(int pin, StrmInfo* info) override;
  int GetOutputStreamInfo(int pin, StrmInfo* info) override;
  int ProcessInput(int pin, CDatBuf* buffer) override;
  int ProcessOutput(int pin, CDatBuf* buffer) override;
  int StartParser() override;
  int StopParser() override;

  int GetErrorFlags() const { return m_nErrorFlags; }
  // Written by the topology; taken at the next input.
  void SetConfiguredFramesPerPacket(int n) { m_nConfiguredFramesPerPacket = n; }
  int ConfiguredFramesPerPacketForTesting() const { return m_nConfiguredFramesPerPacket; }
  void SetRequestedVersion(int version) { m_nRequestedVersion = version; }
  int CurrentVersionForTesting() const { return m_nVersion; }

 private:
  int GetBuffer(CDatBuf** out) override;
  int Deliver(CDatBuf* buffer) override;
  std::uint16_t NextSequence(std::uint8_t* payload, int capacity, CDatBlk* block) override;
  void CreateWriter();

  std::unique_ptr<CPrundleEnc> m_pWriter;
  std::uint32_t m_uUidLow = 0;
  std::uint32_t m_uUidHigh = 0;
  int m_nFramesPerPacket = 1;
  int m_nConfiguredFramesPerPacket = 1;
  int m_nVersion = 3;
  int m_nRequestedVersion = 3;
  int m_nSequence = 0;
  int m_nFramesInPacket = 1;
  int m_nFramesPerCodedBuffer = 1;
  int m_nErrorFlags = 0;
  std::int64_t m_llLastTick = 0;
  CBufQueue m_outQueue;
};

}  // namespace VELM_AACLIB_SDK
