#pragma once
// Small value types shared by the GPU image-filter framework: sizes, input rotations, frame
// times and texture options. No GL header here; GL enums are carried as plain integers.

#include <cstdint>
#include <limits>

namespace platform::gpu {

struct Size {
  double width = 0;
  double height = 0;
  bool isZero() const { return width <= 0 || height <= 0; }
  bool operator==(const Size& o) const { return width == o.width && height == o.height; }
  bool operator!=(const Size& o) const { return !(*this == o); }
};

// How a filter samples one of its inputs. The texture coordinates of each rotation for the quad
// corners (-1,-1), (1,-1), (-1,1), (1,1) are in `textureCoordinatesFor`.
enum class Rotation {
  kNone,
  kRotateLeft,
  kRotateRight,
  kFlipVertical,
  kFlipHorizontal,
  kRotateRightFlipVertical,
  kRotate180,
};

// The three rotations that swap width and height.
bool rotationSwapsSize(Rotation rotation);
// Eight floats (s, t per corner) in the quad's corner order.
const float* textureCoordinatesFor(Rotation rotation);
// The quad covering the whole framebuffer, as a triangle strip of four (x, y) corners.
const float* fullQuadVertices();

// Microseconds of media time; kInvalidFrameTime for frames without one (stills, camera frames
// handed in from memory).
using FrameTime = std::int64_t;
inline constexpr FrameTime kInvalidFrameTime = std::numeric_limits<std::int64_t>::min();

// Texture parameters of a framebuffer's colour texture (GL enum values).
struct TextureOptions {
  int minFilter = 0x2601;       // GL_LINEAR
  int magFilter = 0x2601;       // GL_LINEAR
  int wrapS = 0x812F;           // GL_CLAMP_TO_EDGE
  int wrapT = 0x812F;           // GL_CLAMP_TO_EDGE
  int internalFormat = 0x1908;  // GL_RGBA
  int format = 0x1908;          // GL_RGBA
  int type = 0x1401;            // GL_UNSIGNED_BYTE
  bool operator==(const TextureOptions& o) const {
    return minFilter == o.minFilter && magFilter == o.magFilter && wrapS == o.wrapS &&
           wrapT == o.wrapT && internalFormat == o.internalFormat && format == o.format &&
           type == o.type;
  }
};

}  // namespace platform::gpu
