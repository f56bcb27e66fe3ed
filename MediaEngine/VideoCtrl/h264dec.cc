/*
 * Wraps libavcodec's H.264 decoder in a handle that takes one access unit and gives back at most
 * one picture. Each call copies the unit into a padded buffer, sends it, fetches a frame and
 * describes that frame by pointers into the library's memory, so no pixels are copied. The handle
 * owns the context, frame, packet and buffer, and the next decode may invalidate the planes of the
 * last one.
 */
#include "MediaEngine/VideoCtrl/h264dec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/video_enc_params.h>
}

#include <atomic>
#include <cstring>
#include <vector>

namespace {

// Counts the pictures of all handles together, hence atomic: two decoders on different threads
// share one sequence.
std::atomic<int> g_h264decPictures{0};

}  // namespace

struct H264DecHandle {
  const AVCodec* codec = nullptr;
  AVCodecContext* context = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  H264DecPicture picture;
  float averageQp = 0;
  std::vector<uint8_t> input;
};

// Must run before avcodec_open2, which reads the thread count and flags when it sets the decoder
// up.
void h264dec_apply_options(AVCodecContext* context) {
  context->thread_count = 1;
  context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  context->flags2 |= AV_CODEC_FLAG2_CHUNKS;
  // Block QPs only. The library's motion-vector export builds every picture's vectors in a
  // scratch table of 320 bytes per macroblock (384 KB at 640 x 480), allocated and freed inside
  // the decode call: above the client's mmap threshold, each picture would cost a fresh mapping,
  // its page faults and an unmap.
  context->export_side_data |= AV_CODEC_EXPORT_DATA_VIDEO_ENC_PARAMS;
}

int h264dec_create(H264DecHandle** out) {
  if (!out) return 3;
  auto* h = new H264DecHandle;
  h->packet = av_packet_alloc();
  h->codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (h->packet && h->codec) h->context = avcodec_alloc_context3(h->codec);
  if (h->context) {
    h264dec_apply_options(h->context);
    // A failed open frees the context and nulls the pointer, so the frame is never allocated and
    // the single failure path below handles it.
    if (avcodec_open2(h->context, h->codec, nullptr) < 0) avcodec_free_context(&h->context);
  }
  if (h->context) h->frame = av_frame_alloc();
  // A null frame stands for a failure at any earlier step. The libavcodec free functions accept
  // pointers to null, so a partly built handle can go through here.
  if (!h->frame) {
    avcodec_free_context(&h->context);
    av_packet_free(&h->packet);
    delete h;
    *out = nullptr;
    return 3;
  }
  *out = h;
  return 0;
}

// A pointer to a null handle counts as success, so destroying twice through the same variable does
// no harm.
int h264dec_destroy(H264DecHandle** handle) {
  if (!handle) return 3;
  H264DecHandle* h = *handle;
  if (h) {
    av_frame_free(&h->frame);
    avcodec_free_context(&h->context);
    av_packet_free(&h->packet);
    delete h;
  }
  *handle = nullptr;
  return 0;
}

float h264dec_last_average_qp(const H264DecHandle* handle) {
  return handle ? handle->averageQp : 0;
}

int h264dec_decode_frame(H264DecHandle* h, const uint8_t* data, int length, H264DecPicture** out,
                         uint32_t* size, uint32_t* width, uint32_t* height, int* frameCounter,
                         uint32_t* averageQp, int* mvdSumX, int* mvdSumY, int* mvCount) {
  if (!h || !data || !size || length <= 0) {
    if (size) *size = 0;
    return 3;
  }
  // Size is in-out: capacity on entry, bytes of the picture on success. It is zeroed first, so the
  // early returns below report no output.
  uint32_t capacity = *size;
  *size = 0;
  // The library may read up to AV_INPUT_BUFFER_PADDING_SIZE bytes past a packet's end: the unit
  // goes through one reused, zero-padded buffer.
  size_t padded = static_cast<size_t>(length) + AV_INPUT_BUFFER_PADDING_SIZE;
  if (h->input.size() < padded) h->input.resize(padded);
  std::memcpy(h->input.data(), data, length);
  // The buffer only grows, so bytes of a longer earlier unit may lie behind this one and must be
  // overwritten each time.
  std::memset(h->input.data() + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  h->packet->data = h->input.data();
  h->packet->size = length;
  int rc = avcodec_send_packet(h->context, h->packet);
  // The packet merely borrowed the buffer, which a later resize may move, so no pointer to it is
  // kept.
  h->packet->data = nullptr;
  h->packet->size = 0;
  if (rc < 0 && rc != AVERROR(EAGAIN)) return 3;
  av_frame_unref(h->frame);
  rc = avcodec_receive_frame(h->context, h->frame);
  if (rc == AVERROR(EAGAIN)) return 1;
  if (rc < 0) return 3;
  if (h->frame->format != AV_PIX_FMT_YUV420P && h->frame->format != AV_PIX_FMT_YUVJ420P) {
    return 3;  // only 8-bit 4:2:0 pictures are handed on
  }
  uint32_t w = static_cast<uint32_t>(h->frame->width);
  uint32_t hh = static_cast<uint32_t>(h->frame->height);
  uint64_t need = static_cast<uint64_t>(w) * hh * 3 / 2;
  // Compares the packed size, such as 460800 for 640 × 480, even though the planes are returned
  // with their own strides.
  if (need > capacity) return 2;

  double qp = 0;
  if (AVFrameSideData* sd = av_frame_get_side_data(h->frame, AV_FRAME_DATA_VIDEO_ENC_PARAMS)) {
    auto* params = reinterpret_cast<AVVideoEncParams*>(sd->data);
    double sum = 0;
    for (unsigned i = 0; i < params->nb_blocks; ++i) {
      sum += av_video_enc_params_block(params, i)->delta_qp;
    }
    // With base QP 26 and block deltas 2, 4 and -3, the mean delta is 1 and the result 27. Without
    // side data the QP stays 0.
    qp = params->qp + (params->nb_blocks ? sum / params->nb_blocks : 0);
  }
  h->averageQp = static_cast<float>(qp);

  H264DecPicture& p = h->picture;
  for (int i = 0; i < 3; ++i) {
    p.planes[i] = h->frame->data[i];
    p.strides[i] = h->frame->linesize[i];
  }
  p.width = static_cast<int32_t>(w);
  p.height = static_cast<int32_t>(hh);
  if (out) *out = &p;
  *size = static_cast<uint32_t>(need);
  int counter = ++g_h264decPictures;
  if (frameCounter) *frameCounter = counter;
  if (width) *width = w;
  if (height) *height = hh;
  if (averageQp) *averageQp = static_cast<uint32_t>(qp);
  if (mvdSumX) *mvdSumX = 0;
  if (mvdSumY) *mvdSumY = 0;
  if (mvCount) *mvCount = 0;
  return 0;
}
