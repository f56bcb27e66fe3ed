#pragma once
// The main stream the end-to-end video tests and the live-latency benchmark send: the given size,
// frame rate and bit rate, GOP 150, QP up to 40, FEC 20 % on every frame class, MTU 1000.

#include "MediaEngine/include/IMultiMediaEngine.h"

namespace lantrel_test {

inline morvane::av::MEVideoParam MainStreamParam(std::uint32_t width, std::uint32_t height,
                                                 std::uint32_t fps, std::uint32_t kbps) {
  morvane::av::MEVideoParam p;
  p.big = {3, width, height, fps, kbps, 1, 10, 40};
  p.uiGop = 150;
  p.uiMaxQP = 40;
  p.uiIFecPrecent = p.uiSPFecPercent = p.uiPFecPercent = 20;
  p.uiIMtu = p.uiSPMtu = p.uiPMtu = 1000;
  p.uiRcVbvRate = 30;
  return p;
}

}  // namespace lantrel_test
