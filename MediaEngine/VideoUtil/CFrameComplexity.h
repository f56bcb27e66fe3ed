#pragma once
// How costly a frame is to code and how much it moves, measured before the encoder's adaptive
// mode encodes it. The luma plane is halved (2 × 2 averages) into a padded plane; every 8 × 8
// block except the outer ring costs the cheaper of a motion-compensated prediction from the
// previous frame (a small diamond search around the median of the right and lower neighbours'
// vectors) and an intra prediction (DC, horizontal, vertical) from its own picture. Blocks run
// from the bottom right to the top left so a block's right and lower neighbours are done first.
//
// Units: plane sizes and search positions in pixels of the half picture; stored vectors in
// quarter pixels of the half picture (x in the low 16 bits, y in the high 16 bits); costs in
// SAD units plus small constant biases (+4 inter, +9 intra, +5 for a non-zero vector).
//
// The first frame after creation (and after every size change) has no reference: inter cost
// 2^28, motion level 0. After a failed re-creation `AnalyseFrame` answers 0 and retries at the
// next frame.
//
// Thread: owned by the encoder and used on its encoding thread (the first caller's, checked in
// debug builds).

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ThreadChecker.h"

// Block cost functions; the scalar ones are the reference, faster ones may take their place.
struct FrameComplexityKernels {
  // SAD of the 8 × 8 block (8 bytes a row) against `ref` with `stride`.
  int (*sad8x8)(const std::uint8_t* block, const std::uint8_t* ref, int stride);
  // Four SADs at once against four positions.
  void (*sad8x8x4)(const std::uint8_t* block, const std::uint8_t* const ref[4], int stride,
                   int out[4]);
  // Lowest SAD of the DC, horizontal and vertical predictions built from the picture around
  // `at` (the block's top-left pixel in the current plane).
  int (*intraSad)(const std::uint8_t* block, const std::uint8_t* at, int stride);
};
const FrameComplexityKernels& FrameComplexityScalarKernels();

class CFrameComplexity {
 public:
  CFrameComplexity();
  ~CFrameComplexity();
  CFrameComplexity(const CFrameComplexity&) = delete;
  CFrameComplexity& operator=(const CFrameComplexity&) = delete;

  // 0, or -1 when memory runs out (nothing stays allocated).
  int Init(int width, int height);
  // Total cost of the I420 frame (only its luma plane, stride = width, is read); 0 for a null
  // frame or when the state for a new size cannot be created.
  int AnalyseFrame(const std::uint8_t* frame, int width, int height);
  // Motion sum of the last analysed frame over the half picture's pixel count.
  float GetMotionLevel() const;
  void Release();

  void SetKernels(const FrameComplexityKernels& kernels);
  // Vector cost table entry for -16384..16384.
  static int VectorCostForTesting(int i);
  // Packed vectors of the last frame, bw × bh entries in raster order; empty without state.
  std::vector<std::int32_t> MotionVectorsForTesting() const;
  int BlocksPerRowForTesting() const;

  struct State;

 private:
  int width_ = 0;
  int height_ = 0;
  std::int32_t reserved_ = 0;
  std::unique_ptr<State> state_;
  FrameComplexityKernels kernels_ = FrameComplexityScalarKernels();
  platform::ThreadChecker checker_;  // bound by the first call
};
