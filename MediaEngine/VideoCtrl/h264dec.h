#pragma once
// The entry layer of the software decoder: plain functions over the packaged libavcodec H.264
// decoder (send/receive, one access unit per call, one thread, low delay, chunks).
//
// Per picture it also reports the average QP from the block QPs the packaged library exports
// as side data: the picture's base QP plus the mean of its block QP deltas. The motion
// statistics are always 0: the library's vector export costs a picture-sized scratch table per
// picture, and nothing the client shows or reports reads them.
//
// Results: 0 picture, 1 no picture, 2 capacity too small, 3 error or absent argument.

#include <cstdint>

struct H264DecHandle;
struct AVCodecContext;

// The handle's picture description (planes into the library's frame, valid until the next call).
struct H264DecPicture {
  uint8_t* planes[3] = {nullptr, nullptr, nullptr};
  int32_t strides[3] = {0, 0, 0};
  int32_t width = 0;
  int32_t height = 0;
  int32_t reserved[4] = {0, 0, 0, 0};
};

// The options h264dec_create opens the library's decoder with (one thread, low delay, chunks,
// block QPs exported): a bare decoder given them does the same work.
void h264dec_apply_options(AVCodecContext* context);

int h264dec_create(H264DecHandle** out);
int h264dec_destroy(H264DecHandle** handle);
int h264dec_decode_frame(H264DecHandle* handle, const uint8_t* data, int length,
                         H264DecPicture** out, uint32_t* size, uint32_t* width, uint32_t* height,
                         int* frameCounter, uint32_t* averageQp, int* mvdSumX, int* mvdSumY,
                         int* mvCount);
// The float average QP of the last picture (the uint32 output truncates it).
float h264dec_last_average_qp(const H264DecHandle* handle);
