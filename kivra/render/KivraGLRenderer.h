#pragma once
// The OpenGL objects that draw one RGB picture as a textured quad: the vertex buffer (four
// vertices of x, y, z, u, v floats; stride 20 bytes, position at byte 0, texture coordinate at
// byte 12), the index buffer (0, 1, 2, 2, 3, 0), the "#version 400" program, the vertex array
// and the texture (single level, linear filtering, clamped to the edge, unpack alignment 1).
//
// Vertices, in order: bottom right (1, -1), top right (1, 1), top left (-1, 1), bottom left
// (-1, -1), all at z 0. Texture coordinates are (u, v) with v = 0 at the picture's first row;
// per rotation code (bottom right, top right, top left, bottom left):
//   0 and any other  (1,1) (1,0) (0,0) (0,1)   upright
//   1                (1,0) (0,0) (0,1) (1,1)   turned 90° clockwise
//   2                (0,0) (0,1) (1,1) (1,0)   turned 180°
//   3                (0,1) (1,1) (1,0) (0,0)   turned 90° counter-clockwise
//
// The texture's storage is allocated only when the picture's size changes; a frame of the same
// size is written into it (a software GL driver allocates anew for every respecification, so a
// per-frame allocation grows the heap and costs a copy). The texture holds RGBA, the frame's
// own layout. The vertex buffer is rewritten only when the rotation code changes.
//
// Thread: wherever its context is current (the main loop).

#include <array>
#include <cstdint>

class QOpenGLExtraFunctions;

namespace kivra {

struct KivraRenderFrame;

class KivraGLRenderer {
 public:
  using Vertices = std::array<float, 20>;

  // The quad's vertices for a rotation code.
  static Vertices quadVertices(int32_t rotate);

  // Creates every object with the context current. A shader or link failure goes to stderr
  // and leaves the program 0 (nothing is drawn then).
  explicit KivraGLRenderer(QOpenGLExtraFunctions* gl);
  // Deletes every object; the context must be current.
  void destroy();

  // Puts the picture into the texture (allocating it when the size changed) and turns the quad
  // to the picture's rotation code when that changed.
  void upload(const KivraRenderFrame& frame);
  // Draws the quad (six indices as triangles) when the program linked.
  void draw();
  bool hasProgram() const { return program_ != 0; }

  // What the uploads did so far: texture storage allocations, writes into allocated storage,
  // vertex buffer rewrites.
  struct Uploads {
    uint64_t textureAllocations = 0;
    uint64_t textureWrites = 0;
    uint64_t vertexWrites = 0;
  };
  Uploads uploadsForTesting() const { return uploads_; }

 private:
  QOpenGLExtraFunctions* gl_;
  uint32_t vertexBuffer_ = 0;
  uint32_t indexBuffer_ = 0;
  uint32_t program_ = 0;
  uint32_t vertexArray_ = 0;
  uint32_t texture_ = 0;
  int32_t textureWidth_ = 0;  // 0: no storage yet
  int32_t textureHeight_ = 0;
  int32_t quadRotation_ = 0;  // the rotation the vertex buffer holds (0 to 3)
  Uploads uploads_;
};

}  // namespace kivra
