/*
 * Drains the jitter buffer into the decoder until no frame comes out, then takes at most one
 * lost-frame report. The caller keeps the state between runs, which is what stops repeated
 * requests for one GOP.
 */
#include "MediaEngine/tests/support/VideoDecodeLoop.h"

#include <memory>

#include "MediaEngine/VideoCtrl/CVideoDecoder.h"
#include "MediaEngine/VideoCtrl/CVideoEncoder.h"
#include "MediaEngine/VideoCtrl/CVideoJitterBuf.h"

namespace lantrel_test {

void RunVideoDecodeLoop(CVideoJitterBuf& jitter, CVideoDecoder& decoder, CVideoEncoder& encoder,
                        VideoDecodeLoopState* state) {
  for (;;) {
    std::unique_ptr<FrameForDec> f;
    jitter.QueryFrameForDec(&f);
    if (!f) break;
    // Noted before decoding, so frames that fail are included.
    state->left.insert({f->gopIndex, f->frameIndex});
    int w = 0, h = 0;
    const bool ok = decoder.DecodeFrame(*f, &w, &h);
    VideoFastCtrlParam r;
    const int flag = decoder.getReportDpbInfoFlag(&r);
    // Only the latest requested GOP is remembered: three failures in GOP 5 make one request, a
    // failure in GOP 6 the next.
    if ((!ok || flag == 1) && f->gopIndex != state->requestedGop) {
      state->requestedGop = f->gopIndex;
      encoder.SetEncodeFrameNAck(f->gopIndex);
      ++state->keyRequests;
    }
  }
  VideoFastCtrlParam report;
  if (jitter.GetLostFrameReport(&report)) {
    if (report.optType != 2 || report.dpbCount > 8) ++state->badReports;
    for (int k = 0; k < report.dpbCount && k < 8; ++k) {
      state->reported.insert({static_cast<int>(report.dpbs[k].uint32_gop_index),
                              static_cast<int>(report.dpbs[k].uint32_frame_index)});
    }
  }
}

}  // namespace lantrel_test
