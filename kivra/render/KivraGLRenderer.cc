/*
 * Draws a picture as a quad that fills the current viewport, turning it through the texture
 * coordinates alone. The constructor builds the GL objects; `upload` then changes the texture and
 * the vertex buffer only as far as a frame requires, and `draw` binds them and issues two
 * triangles. The remembered size and rotation must match what GL holds, since they decide what
 * `upload` may skip. The GL objects are deleted by `destroy`, not by the end of the C++ object, so
 * it has to be called first with the context current.
 */
#include "kivra/render/KivraGLRenderer.h"

#include <QOpenGLExtraFunctions>
#include <cstdio>
#include <vector>

#include "kivra/KivraRenderView.h"

namespace kivra {

namespace {

// The positions are already clip coordinates (corners at -1 and 1, w = 1), so no matrix is
// applied.
constexpr const char* kVertexShader = R"(#version 400
layout(location = 0) in vec3 Position;
layout(location = 1) in vec2 TextureCoord;
out VertexData {
  vec2 TextureCoord;
} Out;
void main() {
  gl_Position = vec4(Position, 1.0);
  Out.TextureCoord = TextureCoord;
}
)";

constexpr const char* kFragmentShader = R"(#version 400
in VertexData {
  vec2 TextureCoord;
} In;
out vec4 FragColor;
uniform sampler2D s_texture;
void main() {
  FragColor = texture(s_texture, In.TextureCoord);
}
)";

// Two triangles that share the diagonal from bottom right to top left.
constexpr uint16_t kIndices[6] = {0, 1, 2, 2, 3, 0};
constexpr GLsizei kStride = 5 * sizeof(float);

// Returns 0 on failure, otherwise a shader that the caller has to delete.
GLuint compileShader(QOpenGLExtraFunctions* gl, GLenum type, const char* source) {
  if (!source) return 0;
  GLuint shader = gl->glCreateShader(type);
  if (shader == 0) return 0;
  gl->glShaderSource(shader, 1, &source, nullptr);
  gl->glCompileShader(shader);
  GLint ok = 0;
  gl->glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    GLint length = 0;
    gl->glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // The length includes the closing zero, so 1 means an empty log.
    if (length > 1) {
      std::vector<char> log(static_cast<size_t>(length));
      gl->glGetShaderInfoLog(shader, length, nullptr, log.data());
      std::fprintf(stderr, "RUK Error compiling shader:\n%s\n", log.data());
    }
    gl->glDeleteShader(shader);
    return 0;
  }
  return shader;
}

}  // namespace

// The corners stay where they are and the texture coordinates move round them. With code 1 the top
// right corner gets (0, 0), the picture's top left, which is a clockwise quarter turn.
KivraGLRenderer::Vertices KivraGLRenderer::quadVertices(int32_t rotate) {
  // Texture coordinates of bottom right, top right, top left, bottom left.
  float uv[8];
  switch (rotate) {
    case 1: {
      const float t[8] = {1, 0, 0, 0, 0, 1, 1, 1};
      std::copy(t, t + 8, uv);
      break;
    }
    case 2: {
      const float t[8] = {0, 0, 0, 1, 1, 1, 1, 0};
      std::copy(t, t + 8, uv);
      break;
    }
    case 3: {
      const float t[8] = {0, 1, 1, 1, 1, 0, 0, 0};
      std::copy(t, t + 8, uv);
      break;
    }
    default: {
      const float t[8] = {1, 1, 1, 0, 0, 0, 0, 1};
      std::copy(t, t + 8, uv);
      break;
    }
  }
  const float xy[8] = {1, -1, 1, 1, -1, 1, -1, -1};
  Vertices v{};
  // For code 0, i = 1 fills floats 5 to 9 with 1, 1, 0, 1, 0: the top right corner, then its u and
  // v.
  for (int i = 0; i < 4; ++i) {
    v[i * 5 + 0] = xy[i * 2];
    v[i * 5 + 1] = xy[i * 2 + 1];
    v[i * 5 + 2] = 0;
    v[i * 5 + 3] = uv[i * 2];
    v[i * 5 + 4] = uv[i * 2 + 1];
  }
  return v;
}

KivraGLRenderer::KivraGLRenderer(QOpenGLExtraFunctions* gl) : gl_(gl) {
  const Vertices upright = quadVertices(0);
  gl_->glGenBuffers(1, &vertexBuffer_);
  gl_->glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
  gl_->glBufferData(GL_ARRAY_BUFFER, sizeof(upright), upright.data(), GL_STATIC_DRAW);
  gl_->glGenBuffers(1, &indexBuffer_);
  gl_->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_);
  gl_->glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(kIndices), kIndices, GL_STATIC_DRAW);

  const GLuint vs = compileShader(gl_, GL_VERTEX_SHADER, kVertexShader);
  const GLuint fs = compileShader(gl_, GL_FRAGMENT_SHADER, kFragmentShader);
  if (vs != 0 && fs != 0) {
    program_ = gl_->glCreateProgram();
    gl_->glAttachShader(program_, vs);
    gl_->glAttachShader(program_, fs);
    gl_->glLinkProgram(program_);
    GLint ok = 0;
    gl_->glGetProgramiv(program_, GL_LINK_STATUS, &ok);
    if (!ok) {
      GLint length = 0;
      gl_->glGetProgramiv(program_, GL_INFO_LOG_LENGTH, &length);
      if (length > 1) {
        std::vector<char> log(static_cast<size_t>(length));
        gl_->glGetProgramInfoLog(program_, length, nullptr, log.data());
        std::fprintf(stderr, "RUK Error linking program:\n%s\n", log.data());
      }
      gl_->glDeleteProgram(program_);
      program_ = 0;
    }
  }
  // A shader still attached is only marked here and goes away with the program, so a linked
  // program keeps working.
  if (vs != 0) gl_->glDeleteShader(vs);
  if (fs != 0) gl_->glDeleteShader(fs);

  gl_->glGenVertexArrays(1, &vertexArray_);
  gl_->glBindVertexArray(vertexArray_);
  // The attribute pointers below record the buffer bound at the time of the call, so this bind has
  // to come before them.
  gl_->glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
  gl_->glEnableVertexAttribArray(0);
  gl_->glEnableVertexAttribArray(1);
  gl_->glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, kStride, nullptr);
  gl_->glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, kStride,
                             reinterpret_cast<const void*>(3 * sizeof(float)));
  gl_->glBindVertexArray(0);
  if (program_ != 0) {
    gl_->glUseProgram(program_);
    // glUniform1i writes to the program in use, hence the switch around it. 0 is the texture unit
    // that `draw` activates.
    gl_->glUniform1i(gl_->glGetUniformLocation(program_, "s_texture"), 0);
    gl_->glUseProgram(0);
  }
  gl_->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  gl_->glGenTextures(1, &texture_);
  gl_->glBindTexture(GL_TEXTURE_2D, texture_);
  // The default minifying filter expects mipmaps; with a single level the texture would be
  // incomplete and sample as black.
  gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  gl_->glDisable(GL_CULL_FACE);
}

void KivraGLRenderer::destroy() {
  if (texture_) gl_->glDeleteTextures(1, &texture_);
  if (vertexArray_) gl_->glDeleteVertexArrays(1, &vertexArray_);
  if (program_) gl_->glDeleteProgram(program_);
  if (indexBuffer_) gl_->glDeleteBuffers(1, &indexBuffer_);
  if (vertexBuffer_) gl_->glDeleteBuffers(1, &vertexBuffer_);
  // With the names at 0 a second call deletes nothing.
  texture_ = vertexArray_ = program_ = indexBuffer_ = vertexBuffer_ = 0;
  textureWidth_ = textureHeight_ = 0;
}

void KivraGLRenderer::upload(const KivraRenderFrame& frame) {
  constexpr size_t kPixel = KivraRenderFrame::kBytesPerPixel;
  // The product is formed in size_t, so large dimensions do not overflow 32 bits. At 4 bytes per
  // pixel, 640 x 480 needs 1228800 bytes; a shorter frame is ignored and the previous picture and
  // rotation stay.
  if (frame.width <= 0 || frame.height <= 0 ||
      frame.size() < static_cast<size_t>(frame.width) * frame.height * kPixel) {
    return;
  }
  gl_->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  gl_->glBindTexture(GL_TEXTURE_2D, texture_);
  // Both dimensions count, not the area: going from 640 x 480 to 480 x 640 allocates again. The
  // first valid frame also comes this way, as the stored size starts at 0.
  if (frame.width != textureWidth_ || frame.height != textureHeight_) {
    gl_->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, frame.width, frame.height, 0, GL_RGBA,
                      GL_UNSIGNED_BYTE, frame.bytes());
    textureWidth_ = frame.width;
    textureHeight_ = frame.height;
    ++uploads_.textureAllocations;
  } else {
    gl_->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, frame.width, frame.height, GL_RGBA,
                         GL_UNSIGNED_BYTE, frame.bytes());
    ++uploads_.textureWrites;
  }
  // Reduced to 0 to 3 before the comparison, so code 7 after code 0 causes no rewrite.
  const int32_t rotation = frame.rotate >= 0 && frame.rotate <= 3 ? frame.rotate : 0;
  if (rotation != quadRotation_) {
    const Vertices v = quadVertices(rotation);
    gl_->glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
    gl_->glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof(v), v.data());
    quadRotation_ = rotation;
    ++uploads_.vertexWrites;
  }
}

void KivraGLRenderer::draw() {
  if (program_ == 0) return;
  gl_->glBindVertexArray(vertexArray_);
  gl_->glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
  gl_->glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, kStride, nullptr);
  gl_->glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, kStride,
                             reinterpret_cast<const void*>(3 * sizeof(float)));
  gl_->glActiveTexture(GL_TEXTURE0);
  gl_->glBindTexture(GL_TEXTURE_2D, texture_);
  gl_->glUseProgram(program_);
  // The index buffer binding belongs to the vertex array, which the constructor set up without
  // one, so it is bound while the vertex array is. The null passed to glDrawElements is then
  // offset 0 in this buffer.
  gl_->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_);
  gl_->glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
  gl_->glBindVertexArray(0);
}

}  // namespace kivra
