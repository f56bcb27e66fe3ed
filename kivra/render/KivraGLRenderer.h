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

  // Specifies the texture from the picture and rewrites the vertex buffer for its rotation.
  void upload(const KivraRenderFrame& frame);
  // Draws the quad (six indices as triangles) when the program linked.
  void draw();
  bool hasProgram() const { return program_ != 0; }

 private:
  QOpenGLExtraFunctions* gl_;
  uint32_t vertexBuffer_ = 0;
  uint32_t indexBuffer_ = 0;
  uint32_t program_ = 0;
  uint32_t vertexArray_ = 0;
  uint32_t texture_ = 0;
};

}  // namespace kivra
