#pragma once
// The node "AutoEnc" of the send path (aux-input mixer → AutoEnc → packetiser): picks a row of the
// encoder format table from the input's PCM format and the requested codec, (re)creates and
// configures the encoder, and stamps each coded packet with its times and, after a
// configuration, with the codec settings the packetiser writes into the packet header.
//
// Settings are written by the topology from any thread under the node's (recursive) lock; a
// write marks the encoder for reconfiguration at the next input. ProcessInput / ProcessOutput run
// on the send path's thread; encoding runs outside the lock because only that thread touches the
// encoder between configurations.

#include <cstdint>
#include <memory>

#include "libOSCpp/SysLock.h"
#include "libSpeechEngine/AutoEnc.h"
#include "libStreamFramework/Parser.h"

namespace VELM_AACLIB_SDK {

class CAutoEnc final : public CXFormParserBase {
 public:
  CAutoEnc();
  ~CAutoEnc() override;

  int ProcessInput(int pin, CDatBuf* buffer) override;
  int ProcessOutput(int pin, CDatBuf* buffer) override;
  int StartParser() override;
  int StopParser() override;
  int GetInputStreamInfo(int pin, StrmInfo* info) override;
  int GetOutputStreamInfo(int pin, StrmInfo* info) override;
  int EnumInputTypes(int index, CParStrmType** out) override;
  int CheckInputType(const CParStrmType* type) override;
  int EnumOutputTypes(int index, CParStrmType** out) override;
  int CheckOutputType(const CParStrmType* type) override;

  // The topology's settings; each but the Reed-Solomon pair marks a reconfiguration.
  void SetCodec(int codec, bool ignore);
  void SetBitRate(int bitRate, bool useDefault);
  void SetInternalSampleRate(int rate);
  void SetComplexity(int complexity);
  // n in 1..5 is kept, any other value becomes 5; default mode passes 1 for the row's settings.
  void SetFramesPerPacket(int n, bool defaultMode);
  void SetPacketLossPercentage(int percent, bool noLoss);
  void SetRsFecParam(int n, int m);

  std::uint32_t GetErrorFlags() const { return m_uErrorFlags; }
  std::uint32_t GetEncoderStatus() const { return m_uEncoderStatus; }

  // Row of the encoder table for the input type (see the .cc), or -1.
  int CodecIndex();
  // The values the encoder of the current row gets.
  int EncoderBitRate();
  int EncoderInternalSampleRate();
  int EncoderComplexity();
  int EncoderFramesPerPacket();

  int CurrentRowForTesting() const { return m_nRow; }
  CEncBase* EncoderForTesting() const { return m_pEncoder.get(); }

 private:
  int RowForRates() const;  // CodecIndex, or the current row, under the lock
  void ConfigureLocked();
  void ChangeRowLocked(int row);
  int OutputTypeFor(int row, CParStrmType** out);
  int FillStreamInfo(int pin, StrmInfo* info, int size);

  std::unique_ptr<CEncBase> m_pEncoder;
  std::int64_t m_llMediaTime = 0;  // 100 ns
  std::int64_t m_llInputTick = 0;  // ms
  bool m_bHasInput = false;
  bool m_bEosPending = false;
  int m_nRow = -1;
  bool m_bCodecChanged = false;

  CSysLock m_lock;  // guards everything below and the encoder (re)configuration
  bool m_bReconfigure = false;
  bool m_bIgnoreCodec = true;
  int m_nCodec = 0;
  bool m_bUseDefaultBitRate = true;
  int m_nBitRate = 0;
  int m_nInternalSampleRate = 0;
  int m_nComplexity = 1;
  bool m_bDefaultMode = true;
  int m_nFramesPerPacket = 0;
  bool m_bSettingsPending = false;
  bool m_bSettingsDue = false;
  int m_nPrevFramesPerPacket = 1;
  bool m_bNoLoss = true;
  int m_nLossPercentage = 0;
  int m_nRsN = 0;
  int m_nRsM = 0;
  int m_nLastDelay = 0;  // ms
  std::uint32_t m_uErrorFlags = 0;
  std::uint32_t m_uEncoderStatus = 0;
};

}  // namespace VELM_AACLIB_SDK
