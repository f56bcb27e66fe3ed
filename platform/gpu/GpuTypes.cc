/*
 * Supplies the constant coordinates for drawing one input over a whole framebuffer, rotated or
 * flipped. Entry i of a texture table belongs to corner i of the quad, so the corner orders must
 * change together. The tables are static: callers may keep the pointers and must not free them.
 */
#include "platform/gpu/GpuTypes.h"

namespace platform::gpu {

// A 640 × 480 input becomes 480 × 640 here, while kRotate180 and the plain flips keep its sides.
bool rotationSwapsSize(Rotation rotation) {
  return rotation == Rotation::kRotateLeft || rotation == Rotation::kRotateRight ||
         rotation == Rotation::kRotateRightFlipVertical;
}

const float* textureCoordinatesFor(Rotation rotation) {
  static const float kNone[] = {0, 0, 1, 0, 0, 1, 1, 1};
  static const float kLeft[] = {1, 0, 1, 1, 0, 0, 0, 1};
  static const float kRight[] = {0, 1, 0, 0, 1, 1, 1, 0};
  static const float kFlipV[] = {0, 1, 1, 1, 0, 0, 1, 0};
  static const float kFlipH[] = {1, 0, 0, 0, 1, 1, 0, 1};
  static const float kRightFlipV[] = {0, 0, 0, 1, 1, 0, 1, 1};
  static const float k180[] = {1, 1, 0, 1, 1, 0, 0, 0};
  switch (rotation) {
    case Rotation::kNone:
      return kNone;
    case Rotation::kRotateLeft:
      return kLeft;
    case Rotation::kRotateRight:
      return kRight;
    case Rotation::kFlipVertical:
      return kFlipV;
    case Rotation::kFlipHorizontal:
      return kFlipH;
    case Rotation::kRotateRightFlipVertical:
      return kRightFlipV;
    case Rotation::kRotate180:
      return k180;
  }
  return kNone;
}

const float* fullQuadVertices() {
  static const float kQuad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
  return kQuad;
}

}  // namespace platform::gpu
