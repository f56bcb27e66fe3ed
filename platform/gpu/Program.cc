/*
 * Builds a GL program from two kernels in a fixed order: the constructor compiles both and
 * attaches what compiled, the caller registers attributes, and link then makes uniform lookups
 * possible. A failed compile leaves a zero handle and a log instead of throwing, so it first shows
 * as a false result from link. All GL work belongs on the processing queue, and the destructor
 * goes there by itself.
 */
#include "platform/gpu/Program.h"

#include <GLES2/gl2.h>

#include <cassert>
#include <cstdio>
#include <vector>

#include "platform/gpu/ProcessingContext.h"

namespace platform::gpu {

namespace {

std::string shaderInfoLog(GLuint shader) {
  GLint length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  // The length GL reports counts the closing null, so 1 also means an empty log.
  if (length <= 1) return {};
  std::vector<char> text(static_cast<size_t>(length));
  glGetShaderInfoLog(shader, length, nullptr, text.data());
  return std::string(text.data());
}

}  // namespace

Program::Program(std::string vertexKernel, std::string fragmentKernel) {
  LANTREL_DCHECK_ON_GPU_QUEUE();
  program_ = glCreateProgram();
  vertexShader_ = compile(GL_VERTEX_SHADER, vertexKernel, &vertexLog_);
  fragmentShader_ = compile(GL_FRAGMENT_SHADER, fragmentKernel, &fragmentLog_);
  if (vertexShader_ != 0) glAttachShader(program_, vertexShader_);
  if (fragmentShader_ != 0) glAttachShader(program_, fragmentShader_);
}

Program::~Program() {
  const GLuint program = program_;
  const GLuint vertex = vertexShader_;
  const GLuint fragment = fragmentShader_;
  // The last owner may let go on another thread, so the deletes are sent to the queue; already
  // there, they run inline.
  ProcessingContext::shared().runSync([program, vertex, fragment] {
    if (vertex != 0) glDeleteShader(vertex);
    if (fragment != 0) glDeleteShader(fragment);
    if (program != 0) glDeleteProgram(program);
  });
}

unsigned Program::compile(unsigned type, const std::string& source, std::string* log) {
  GLuint shader = glCreateShader(type);
  if (shader == 0) {
    *log = "no shader object";
    return 0;
  }
  const char* text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  *log = shaderInfoLog(shader);
  if (ok != GL_TRUE) {
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

void Program::addAttribute(const std::string& name) {
  LANTREL_DCHECK_ON_GPU_QUEUE();
  if (attributes_.count(name) != 0) return;
  // The map's size before insertion is the next free location: the first name gets 0, the second
  // 1. The early return for known names keeps the numbers without gaps.
  const int index = static_cast<int>(attributes_.size());
  attributes_[name] = index;
  // GL applies a binding at the next link, so registering after link would not move the attribute.
  glBindAttribLocation(program_, static_cast<GLuint>(index), name.c_str());
}

int Program::attributeIndex(const std::string& name) const {
  auto it = attributes_.find(name);
  return it == attributes_.end() ? -1 : it->second;
}

int Program::uniformIndex(const std::string& name) {
  LANTREL_DCHECK_ON_GPU_QUEUE();
  auto it = uniforms_.find(name);
  if (it != uniforms_.end()) return it->second;
  // A uniform the linked kernels do not use gives -1, which is cached like a real location;
  // glUniform calls ignore -1.
  const int location = initialized_ ? glGetUniformLocation(program_, name.c_str()) : -1;
  uniforms_[name] = location;
  return location;
}

bool Program::link() {
  LANTREL_DCHECK_ON_GPU_QUEUE();
  // A second call must stop here: the shader handles are zero after a successful link, and the
  // next check would report a compile failure.
  if (initialized_) return true;
  if (vertexShader_ == 0 || fragmentShader_ == 0) {
    programLog_ = "a kernel did not compile";
    return false;
  }
  glLinkProgram(program_);
  GLint ok = GL_FALSE;
  glGetProgramiv(program_, GL_LINK_STATUS, &ok);
  GLint length = 0;
  glGetProgramiv(program_, GL_INFO_LOG_LENGTH, &length);
  if (length > 1) {
    std::vector<char> text(static_cast<size_t>(length));
    glGetProgramInfoLog(program_, length, nullptr, text.data());
    programLog_ = text.data();
  }
  if (ok != GL_TRUE) return false;
  // The shaders are part of the linked program now.
  glDeleteShader(vertexShader_);
  glDeleteShader(fragmentShader_);
  // Zero handles keep the destructor from deleting the shaders again.
  vertexShader_ = fragmentShader_ = 0;
  initialized_ = true;
  return true;
}

bool Program::linkOrReport(const char* source) {
  if (link()) return true;
  std::fprintf(stderr, "Program link log: %s\n", programLog_.c_str());
  std::fprintf(stderr, "Fragment shader compile log: %s\n", fragmentLog_.c_str());
  std::fprintf(stderr, "Vertex shader compile log: %s\n", vertexLog_.c_str());
  std::fprintf(stderr, "Filter shader link failed (%s)\n", source);
  return false;
}

void Program::use() {
  LANTREL_DCHECK_ON_GPU_QUEUE();
  glUseProgram(program_);
}

}  // namespace platform::gpu
