#pragma once
// Local flow control of the video encoders: per-hello measurements of up-link loss and
// round-trip time become a target bit rate, a frame rate, FEC percentages, QP limits and a GOP.
// `CVideoLocalFlowCtrl` serves the camera video, `CSubVideoLocalFlowCtrl` the screen share
// (which also carries the requested size and a low-rate cap, `CtrlByLocalFlow`).
//
// Units: bit rates in kbit/s, round-trip times in ms. The camera controller takes the up-link
// loss in hundredths of a percent (100 = 1 %), the screen-share controller in whole percent.
// Both pace themselves on the process clock (ms, kept modulo 2^32) so that hello replies
// arriving faster than the adjust period do not move the bit rate.
//
// Thread safety: none; each controller is owned by its strategy and used on its caller's thread.

#include <cstdint>

namespace morvane::av {

// Tuning values of a flow controller (the server's block, or the built-in defaults).
struct FlowCtrlAdjustParam {
  std::uint16_t wDefaultRate = 0, wHighRate = 0, wLowRate = 0, wAdjustPeriod = 0;
  std::uint16_t wAscendDelay = 0, wDescendDelay = 0, wAscendRate = 0, wDescendRate = 0;
  std::uint16_t w1stDescendRate = 0, w10AscendRate = 0, w5DescendRate = 0;
  std::uint16_t wGop = 0, wFecI = 0, wFecP = 0, wFecSP = 0, wQP = 0;
  std::uint16_t wAscendLostRate = 0, wDescendLostRate = 0, wUdtUpLoss = 0, wUdtDownLoss = 0;
  std::uint16_t codetype = 0;
  std::uint32_t bitDef = 0;
  std::uint32_t count = 0;

  bool operator==(const FlowCtrlAdjustParam&) const = default;
};

// One step's answer. The camera controller fills the first eight values.
struct FlowCtrlResult {
  std::int32_t nTargetBitrate = 0, nFps = 0, nIFec = 0, nPFec = 0, nSPFec = 0;
  std::int32_t nMaxQP = 0, nMinQP = 0, nGop = 0, nFms = 0, nWidth = 0, nHeight = 0;

  bool operator==(const FlowCtrlResult&) const = default;
};

// The current screen-share request.
struct SubFlowState {
  std::int32_t width = 0, height = 0, fps = 0, mode = 0;
};

class CVideoLocalFlowCtrl {
 public:
  CVideoLocalFlowCtrl();

  void SetUdtMode(bool on) { m_bUdtMode = on; }
  bool UdtMode() const { return m_bUdtMode; }
  // Replaces the tuning block; a block that is not the same restarts the target at its
  // default rate with its first-descend rate as the limit.
  void SetAdjustParam(bool bIsSame, const FlowCtrlAdjustParam& block);
  // One step after a hello reply.
  void GetBitrateFps(std::uint32_t upLoss, std::uint32_t ping, FlowCtrlResult* result);

  const FlowCtrlAdjustParam& AdjustParam() const { return m_param; }
  std::int32_t BitrateTarget() const { return m_nBitrateTarget; }
  std::int32_t BitrateUpLimit() const { return m_nBitrateUpLimit; }
  std::int32_t UpLossSmooth() const { return m_nUpLossSmooth; }

 private:
  void LogParam() const;

  bool m_bUdtMode = true;
  FlowCtrlAdjustParam m_param;
  std::int32_t m_nBitrateTarget = 200;
  std::int32_t m_nBitrateUpLimit = 300;
  std::uint32_t m_lastChangeMs = 0;
  std::int32_t m_nUpLossSmooth = 0;
};

class CSubVideoLocalFlowCtrl {
 public:
  CSubVideoLocalFlowCtrl();

  // Replaces the tuning block; target and limit are kept.
  void SetAdjustParam(const FlowCtrlAdjustParam& block);
  // False when the request is the one in force. Zero members leave the current value.
  bool SetEncodeRequest(std::int32_t width, std::int32_t height, std::int32_t fps,
                        std::int32_t mode);
  void GetFlowState(SubFlowState* out) const;
  // One step after a hello reply; `lossPercent` is whole percent.
  void GetBitrateFps(std::int32_t lossPercent, std::int32_t ping, FlowCtrlResult* result);
  // The low-rate cap: true when `*outBitrate`/`*outFms` are to be applied.
  bool CtrlByLocalFlow(std::int32_t width, std::int32_t height, std::int32_t bitrate,
                       std::int32_t* outBitrate, std::int32_t* outFms);
  // The low-rate row for a size (the last row when none is large enough).
  int GetEncTableIndex(std::int32_t width, std::int32_t height) const;

  const FlowCtrlAdjustParam& AdjustParam() const { return m_param; }
  std::int32_t BitrateTarget() const { return m_nBitrateTarget; }
  std::int32_t BitrateUpLimit() const { return m_nBitrateUpLimit; }

 private:
  void LogParam() const;

  std::int32_t m_nBitrateTarget = 160;
  std::int32_t m_nBitrateUpLimit = 250;
  FlowCtrlAdjustParam m_param;
  std::int32_t m_reqWidth = 1920, m_reqHeight = 1080, m_reqFps = 5, m_reqMode = 1;
  std::uint32_t m_lastChangeMs = 0;
  std::int32_t m_curFps = 5;
  std::int32_t m_maxWidth = 1920, m_maxHeight = 1080;
  // Low-rate state of CtrlByLocalFlow.
  std::uint32_t m_dropCount = 0;
  std::int32_t m_lastBitrate = 0;
  std::uint32_t m_windowStartMs = 0;
  std::uint32_t m_lastEventMs = 0;
};

// The process clock in ms, modulo 2^32.
std::uint32_t FlowCtrlNowMs();

}  // namespace morvane::av
