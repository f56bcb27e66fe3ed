/*
 * Encodes I420 pictures to H.264 with libx264 and tracks which frames may still be referenced.
 * FillX264Params turns a block into library parameters for opening and reconfiguring alike. Encode
 * submits a picture and records it in a history, in which MarkLost later finds a frame by its POC
 * and has the library drop it. Settings that a running encoder does not take up wait in
 * reopenAtKey until the next Encode of kind 0. The state sits in Impl without a lock, so calls
 * must not overlap.
 */
#include "MediaEngine/VideoCtrl/CX264Encoder.h"

#include <x264.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "MediaEngine/VideoCtrl/CodecLog.h"
#include "MediaEngine/VideoCtrl/H264Parse.h"

namespace {

// A GOP value A at or above this, or at or below 0, selects the library's infinite key-frame
// interval.
constexpr int kX264GopInfinite = 0x0FFFFFFF;
constexpr int kX264DpbSize = 16;
constexpr int kX264FrameHistory = 64;

// Per-kind values of the rate-control table; the variant and tuning values are kept only.
struct X264KindRow {
  int variant;
  int refs;
  double vbvFactor;  // < 0: the buffer factor from the buffer length
  float tuning;
  int tuning2;
  int tuning3;
  bool aq;
};

// Kinds without a row of their own, 0 and 3 among them, get the default one. A positive vbvFactor
// replaces the factor worked out from the buffer length; -1 keeps it, as for kinds 4 and 5.
X264KindRow KindRow(int kind) {
  switch (kind) {
    case 1:
      return {1, 3, 4.0, 1.0f, 5, 0, false};
    case 2:
      return {0, 3, 0.3, 1.7f, 1, 2, true};
    case 4:
      return {2, 3, -1, 1.5f, 1, 2, true};
    case 5:
      return {3, 16, -1, 1.5f, 1, 2, true};
    default:
      return {0, 3, 0.3, 1.5f, 1, 2, true};
  }
}

// Gives the buffer size as a multiple of the bit rate, between 0.3 and 10: length 10 is raised to
// 30 and gives 0.3, 50 gives 0.5, 1,000 and above give 10. Zero or less also gives 0.3.
double BufferFactor(int length) {
  if (length <= 0) return 0.3;
  if (length > 1000) return 10.0;
  return std::max(length, 30) / 100.0;
}

void X264LogToCodecLog(void*, int level, const char* format, va_list args) {
  char buf[512];
  std::vsnprintf(buf, sizeof buf, format, args);
  // The library ends its messages with a newline, which is cut off here; text beyond the buffer is
  // truncated.
  size_t n = std::strlen(buf);
  if (n > 0 && buf[n - 1] == '\n') buf[n - 1] = 0;
  CodecLog(level <= X264_LOG_ERROR ? 1 : 3, "x264: %s", buf);
}

// The system's encoder defaults, then the block's values on top.
void FillX264Params(const X264EncoderBlock& b, int refWindow, x264_param_t* p) {
  // The order matters from here on: many fields are set first to a default and again in the
  // numbered steps, and the later value wins.
  x264_param_default(p);
  p->pf_log = X264LogToCodecLog;
  p->i_log_level = X264_LOG_ERROR;
  p->i_threads = 1;
  p->b_sliced_threads = 1;
  p->b_deterministic = 1;
  p->i_sync_lookahead = X264_SYNC_LOOKAHEAD_AUTO;
  p->i_csp = X264_CSP_I420;
  p->i_level_idc = -1;
  // Without B-frames the output order is the input order, on which the POC count in Encode relies.
  p->i_bframe = 0;
  p->i_keyint_max = 1 << 30;
  p->i_keyint_min = X264_KEYINT_MIN_AUTO;
  p->i_scenecut_threshold = 40;
  p->b_deblocking_filter = 1;
  p->i_deblocking_filter_alphac0 = 0;
  p->i_deblocking_filter_beta = 0;
  p->b_cabac = 1;
  p->i_frame_reference = 3;
  p->i_dpb_size = kX264DpbSize;
  p->analyse.intra = X264_ANALYSE_I4x4 | X264_ANALYSE_I8x8;
  p->analyse.inter =
      X264_ANALYSE_I4x4 | X264_ANALYSE_I8x8 | X264_ANALYSE_PSUB16x16 | X264_ANALYSE_BSUB16x16;
  p->analyse.i_direct_mv_pred = X264_DIRECT_PRED_SPATIAL;
  p->analyse.i_weighted_pred = X264_WEIGHTP_NONE;
  p->analyse.i_me_method = X264_ME_HEX;
  p->analyse.i_me_range = 16;
  p->analyse.i_subpel_refine = 7;
  p->analyse.b_chroma_me = 1;
  p->analyse.i_trellis = 0;
  p->analyse.b_fast_pskip = 1;
  p->analyse.b_dct_decimate = 1;
  p->analyse.b_psy = 1;
  p->analyse.f_psy_rd = 1.0f;
  p->analyse.f_psy_trellis = 0.0f;
  p->analyse.i_luma_deadzone[0] = 21;
  p->analyse.i_luma_deadzone[1] = 11;
  p->rc.i_rc_method = X264_RC_ABR;
  p->rc.i_qp_constant = 23;
  p->rc.f_rf_constant = 23;
  p->rc.i_qp_min = 0;
  p->rc.i_qp_max = 69;
  p->rc.i_qp_step = 4;
  p->rc.f_rate_tolerance = 1.0f;
  p->rc.f_vbv_buffer_init = 0.9f;
  p->rc.f_ip_factor = 1.4f;
  p->rc.f_pb_factor = 1.3f;
  p->rc.i_aq_mode = X264_AQ_VARIANCE;
  p->rc.f_aq_strength = 1.0f;
  p->rc.b_mb_tree = 0;
  p->rc.i_lookahead = 0;
  p->rc.f_qcompress = 0.0f;
  p->rc.f_qblur = 0.5f;
  p->rc.f_complexity_blur = 20.0f;
  // Repeats the SPS and PPS at each key frame, so a receiver can start decoding at any of them.
  p->b_repeat_headers = 1;
  p->b_annexb = 1;
  // Rate control goes by the frame rate instead of the timestamps, so Encode can use a plain
  // counter as pts.
  p->b_vfr_input = 0;
  p->i_fps_num = 25;
  p->i_fps_den = 1;

  // 1. Buffer factor.
  double factor = BufferFactor(b.bufferLength);
  // 2. Size, rate, threads, references, output form.
  p->i_width = b.width;
  p->i_height = b.height;
  p->rc.i_bitrate = b.bitRate;
  p->rc.i_rc_method = X264_RC_ABR;
  p->i_fps_num = b.frameRate > 0 ? b.frameRate : 1;
  p->i_fps_den = 1;
  p->i_threads = 1;
  p->i_frame_reference = 3;
  p->analyse.b_psnr = 0;
  p->analyse.b_ssim = 0;
  p->b_annexb = 1;
  p->analyse.b_weighted_bipred = 0;
  // 3. QP range.
  int minQp = std::clamp(b.minQp, 0, 51);
  // The maximum is kept from falling below the minimum: 30 and 20 become 30..30, and a maximum of
  // 60 becomes 51.
  int maxQp = b.maxQp > 51 ? 51 : std::max(b.maxQp, minQp);
  p->rc.i_qp_min = minQp;
  p->rc.i_qp_max = maxQp;
  // 4. GOP value A is the key-frame interval.
  p->i_keyint_max = (b.gopA <= 0 || b.gopA >= kX264GopInfinite) ? X264_KEYINT_MAX_INFINITE : b.gopA;
  // 5. By rate-control kind.
  X264KindRow row = KindRow(b.rcKind);
  p->i_frame_reference = row.refs;
  if (row.vbvFactor > 0) factor = row.vbvFactor;
  p->rc.i_aq_mode = row.aq ? X264_AQ_VARIANCE : X264_AQ_NONE;
  p->rc.i_vbv_max_bitrate = b.bitRate;
  // In kbit: 200 kbit/s with factor 0.3 gives a buffer of 60.
  p->rc.i_vbv_buffer_size = static_cast<int>(b.bitRate * factor);
  // 6. Kind 1 keeps its QPs in 35..45 unless given a sane range there.
  if (b.rcKind == 1) {
    p->rc.i_qp_step = 4;
    // A range such as 20..40 stays as given; 0..40 fails on the minimum and 20..51 on the maximum,
    // and both become 35..45.
    if (!(minQp >= 1 && minQp <= 45 && minQp <= maxQp && maxQp <= 45)) {
      p->rc.i_qp_min = 35;
      p->rc.i_qp_max = 45;
    }
  }
  // 7. Speed level.
  p->analyse.b_mixed_references = b.speedLevel == 0 ? 1 : p->analyse.b_mixed_references;
  p->b_cabac = 1;
  // Replaces the wider partition sets chosen among the defaults; only speed level 0 with kind 3
  // gets the 8x8 intra analysis back.
  p->analyse.inter = X264_ANALYSE_I4x4 | X264_ANALYSE_PSUB16x16;
  p->analyse.intra = X264_ANALYSE_I4x4;
  if (b.speedLevel == 0) {
    p->analyse.i_subpel_refine = 3;
    p->analyse.i_me_method = X264_ME_HEX;
    if (b.rcKind == 3) {
      p->analyse.i_trellis = 0;
      p->analyse.b_transform_8x8 = 1;
      p->analyse.intra = X264_ANALYSE_I4x4 | X264_ANALYSE_I8x8;
    }
  } else {
    p->analyse.i_subpel_refine = 0;
    p->analyse.i_me_method = X264_ME_DIA;
  }
  // 8. Profile.
  if (b.profile == 0) {
    // H.264 Baseline has neither the 8x8 transform nor CABAC, and Main lacks only the transform.
    // This step must follow the speed step, which turns both on in some cases.
    p->analyse.b_transform_8x8 = 0;
    p->b_cabac = 0;
  } else if (b.profile == 1) {
    p->analyse.b_transform_8x8 = 0;
  }
  // The window can only narrow the count: with 3 references a window of 2 gives 2 and one of 5
  // leaves 3.
  if (refWindow > 0) p->i_frame_reference = std::min(refWindow, p->i_frame_reference);
}

// Links the two names of a frame: the library knows it by pts, callers of MarkLost by POC.
struct X264FrameRecord {
  int64_t pts = 0;
  int poc = 0;
  bool invalidated = false;
};

}  // namespace

void X264ParamsForBlock(const X264EncoderBlock& block, x264_param_t* out) {
  FillX264Params(block, 0, out);
}

struct CX264Encoder::Impl {
  X264EncoderBlock block;
  x264_t* encoder = nullptr;
  x264_picture_t picture{};
  std::array<uint8_t, 5> slots{2, 2, 2, 2, 2};
  // Upper limit for SetRefWindow, as a running x264 encoder does not use more references than it
  // was opened with.
  int openedRefs = 3;
  int refWindow = 0;  // 0: the count opened with
  bool reopenAtKey = false;
  int64_t nextPts = 0;
  // Frames since the last IDR, newest last (a ring of the last kX264FrameHistory).
  std::array<X264FrameRecord, kX264FrameHistory> history{};
  // Counts on past 64 until the next IDR; only the newest 64 entries are still in the ring.
  int historyCount = 0;
  int framesSinceIdr = 0;
  int lastPoc = -1;
  int refPoc = -1;
  int lastIsRef = -1;
  int refSelect = 0;
  H264ParseContext qpParser;

  // Maps a running index to its slot: 70 gives 6. The second modulo keeps a negative index in
  // range, so -1 gives 63.
  X264FrameRecord& At(int i) {
    return history[(i % kX264FrameHistory + kX264FrameHistory) % kX264FrameHistory];
  }

  // Starts the history afresh, since a new encoder has no earlier frames to refer to. nextPts is
  // left running, so timestamps keep rising across a reopen.
  bool OpenLibrary() {
    x264_param_t p;
    FillX264Params(block, refWindow, &p);
    X264KindRow row = KindRow(block.rcKind);
    CodecLog(2,
             "x264 open %dx%d %d kbit/s %d fps qp %d..%d kind %d speed %d profile %d; kept, "
             "not applied: rc variant %d, analysis variant %d, tuning %.2f/%d/%d, flag %d, "
             "gop B %d C %d",
             block.width, block.height, block.bitRate, block.frameRate, p.rc.i_qp_min,
             p.rc.i_qp_max, block.rcKind, block.speedLevel, block.profile, row.variant,
             block.speedLevel == 0 ? 2 : (block.speedLevel == 2 ? 0 : 1), row.tuning, row.tuning2,
             row.tuning3, block.minQp != block.maxQp ? 1 : 0, block.gopB, block.gopC);
    encoder = x264_encoder_open(&p);
    if (!encoder) return false;
    openedRefs = p.i_frame_reference;
    x264_picture_init(&picture);
    picture.img.i_csp = X264_CSP_I420;
    picture.img.i_plane = 3;
    picture.img.i_stride[0] = block.width;
    picture.img.i_stride[1] = block.width / 2;
    picture.img.i_stride[2] = block.width / 2;
    picture.i_pic_struct = PIC_STRUCT_PROGRESSIVE;
    slots = {2, 2, 2, 2, 2};
    historyCount = 0;
    framesSinceIdr = 0;
    reopenAtKey = false;
    return true;
  }

  void CloseLibrary() {
    if (encoder) x264_encoder_close(encoder);
    encoder = nullptr;
  }

  // The library accepts a reconfiguration without taking up every field, so the values in force
  // are read back and compared. Any difference is left to a reopen at the next key picture, and
  // the result is still 1.
  int ApplyReconfig() {
    x264_param_t wanted;
    FillX264Params(block, refWindow, &wanted);
    if (x264_encoder_reconfig(encoder, &wanted) < 0) return 0;
    x264_param_t now;
    x264_encoder_parameters(encoder, &now);
    if (now.i_fps_num != wanted.i_fps_num || now.rc.i_qp_min != wanted.rc.i_qp_min ||
        now.rc.i_qp_max != wanted.rc.i_qp_max || now.rc.i_bitrate != wanted.rc.i_bitrate ||
        now.i_keyint_max != wanted.i_keyint_max ||
        now.i_frame_reference != wanted.i_frame_reference) {
      reopenAtKey = true;
    }
    return 1;
  }
};

CX264Encoder::CX264Encoder() : impl_(std::make_unique<Impl>()) {}

CX264Encoder::~CX264Encoder() { Close(); }

int CX264Encoder::Open(const X264EncoderBlock& block) {
  Close();
  impl_->block = block;
  // Odd sizes are refused because the chroma planes have half the width and height. The block is
  // stored before this check, so Block() also returns a refused one.
  if (block.width <= 0 || block.height <= 0 || (block.width & 1) || (block.height & 1)) return 0;
  return impl_->OpenLibrary() ? 1 : 0;
}

void CX264Encoder::Close() { impl_->CloseLibrary(); }

bool CX264Encoder::IsOpen() const { return impl_->encoder != nullptr; }

const X264EncoderBlock& CX264Encoder::Block() const { return impl_->block; }

// Returns 0 for a closed encoder, for values out of range and for values equal to those in use, so
// 0 need not mean an error.
int CX264Encoder::Reconfigure(int bitRate, int frameRate, int minQp, int maxQp) {
  if (!impl_->encoder || bitRate <= 0 || frameRate <= 0) return 0;
  if (minQp < 0 || minQp > 51 || maxQp < 0 || maxQp > 51) return 0;
  X264EncoderBlock& b = impl_->block;
  if (b.bitRate == bitRate && b.frameRate == frameRate && b.minQp == minQp && b.maxQp == maxQp) {
    return 0;
  }
  b.bitRate = bitRate;
  b.frameRate = frameRate;
  b.minQp = minQp;
  b.maxQp = maxQp;
  return impl_->ApplyReconfig();
}

// Only the first value reaches the library, as the key-frame interval; the other two are kept and
// logged.
int CX264Encoder::SetGop(int a, int b, int c) {
  impl_->block.gopA = a;
  impl_->block.gopB = b;
  impl_->block.gopC = c;
  if (!impl_->encoder) return 0;
  return impl_->ApplyReconfig();
}

// Returns the size in bytes, 0 when nothing came out and -1 on failure. Kind 0 forces an IDR, and
// kind 3 makes a frame that later ones do not refer to.
int CX264Encoder::Encode(const uint8_t* frame, int kind, uint8_t** out, float* averageQp) {
  Impl& s = *impl_;
  if (!s.encoder || !frame || kind < 0 || kind > 4) return -1;
  // Done only where a key picture is wanted anyway, because a new encoder loses its references and
  // has to begin with an IDR.
  if (kind == 0 && s.reopenAtKey) {
    s.CloseLibrary();
    if (!s.OpenLibrary()) return -1;
  }
  const X264EncoderBlock& b = s.block;
  uint8_t* base = const_cast<uint8_t*>(frame);  // the library only reads the input planes
  s.picture.img.plane[0] = base;
  // The chroma planes follow the luma without gaps: for 640x480 U starts at 307,200 and V at
  // 384,000.
  s.picture.img.plane[1] = base + b.width * b.height;
  s.picture.img.plane[2] = base + b.width * b.height * 5 / 4;
  s.picture.i_type = kind == 0 ? X264_TYPE_IDR : X264_TYPE_AUTO;
  s.picture.i_qpplus1 = X264_QP_AUTO;
  s.picture.i_pts = s.nextPts++;
  x264_picture_t output;
  x264_picture_init(&output);
  x264_nal_t* nals = nullptr;
  int count = 0;
  int size = x264_encoder_encode(s.encoder, &nals, &count, &s.picture, &output);
  if (size < 0) return -1;
  if (size == 0 || count <= 0) return 0;

  // Slot table, as the callers' reference scheme describes it.
  switch (kind) {
    case 3:
      break;
    case 4:
      s.slots[3] = 3;
      break;
    case 2:
      s.slots[0] = s.slots[1] = s.slots[3] = 1;
      break;
    default:
      s.slots[0] = s.slots[1] = s.slots[2] = s.slots[3] = 2;
      break;
  }

  // The output is tested and not the requested kind, since the library may also insert an IDR by
  // itself, for instance when the key-frame interval runs out.
  bool idr = output.b_keyframe || output.i_type == X264_TYPE_IDR;
  if (idr) {
    s.framesSinceIdr = 0;
    s.historyCount = 0;
  }
  // Two per frame, counted from the IDR: 0, 2, 4.
  int poc = 2 * s.framesSinceIdr;
  s.refPoc = -1;
  // Finds the newest earlier frame still usable, before the present one is recorded, or it would
  // find itself. If POC 4 was of kind 3, the next frame gets 2. Right after an IDR the history is
  // empty and the result is -1.
  for (int i = s.historyCount - 1; i >= 0 && i >= s.historyCount - kX264FrameHistory; --i) {
    if (!s.At(i).invalidated) {
      s.refPoc = s.At(i).poc;
      break;
    }
  }
  X264FrameRecord& rec = s.At(s.historyCount);
  rec = {output.i_pts, poc, false};
  ++s.historyCount;
  ++s.framesSinceIdr;
  s.lastPoc = poc;
  if (kind == 3) {
    // Nothing references this frame: make the library forget it too.
    x264_encoder_invalidate_reference(s.encoder, output.i_pts);
    rec.invalidated = true;
  }
  s.lastIsRef = rec.invalidated ? 0 : 1;

  *out = nals[0].p_payload;
  float qp = 0;
  // The library's value is one above the QP, so 27 means 26; with 0 the QP is parsed from the
  // bitstream instead.
  if (output.i_qpplus1 > 0) {
    qp = static_cast<float>(output.i_qpplus1 - 1);
  } else {
    int parsed = GetFrameQp(&s.qpParser, nals[0].p_payload, size);
    qp = parsed > 0 ? static_cast<float>(parsed) : 0.0f;
  }
  if (averageQp) *averageQp = qp;
  // x264 places the NAL units of one call back to back, so the first payload pointer and the total
  // size cover them all. The memory belongs to the encoder and lasts until its next call.
  return size;
}

int CX264Encoder::RefPoc() const { return impl_->encoder ? impl_->refPoc : -1; }
int CX264Encoder::LastPoc() const { return impl_->encoder ? impl_->lastPoc : -1; }
int CX264Encoder::LastIsRef() const { return impl_->encoder ? impl_->lastIsRef : -1; }

// The lost frame and those after it are given up, because the later ones may have been predicted
// from it. With 0, 2, 4, 6 in the history, losing 4 also rules out 6, and the next frame reports 2
// as its reference. A POC no longer among the last 64 gives 0.
int CX264Encoder::MarkLost(int poc) {
  Impl& s = *impl_;
  if (!s.encoder) return 0;
  int first = std::max(0, s.historyCount - kX264FrameHistory);
  for (int i = first; i < s.historyCount; ++i) {
    if (s.At(i).poc != poc) continue;
    int64_t pts = s.At(i).pts;
    if (x264_encoder_invalidate_reference(s.encoder, pts) < 0) return 0;
    for (int j = i; j < s.historyCount; ++j) s.At(j).invalidated = true;
    return 1;
  }
  return 0;
}

int CX264Encoder::SetRefWindow(int frames) {
  Impl& s = *impl_;
  if (!s.encoder || frames < 1) return 0;
  // Eight frames asked of an encoder opened with 3 give 3.
  s.refWindow = std::min({frames, s.openedRefs, 15});
  return s.ApplyReconfig();
}

// Acknowledgements change nothing here; references are dropped only by MarkLost and by kind 3.
void CX264Encoder::MarkAcked(int) {}

void CX264Encoder::SetRefSelect(int value) { impl_->refSelect = value; }

const uint8_t* CX264Encoder::SlotTableForTesting() const { return impl_->slots.data(); }
