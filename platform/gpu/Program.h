#pragma once
// One GL program made of a vertex and a fragment kernel (GLSL ES 1.00).
//
// The kernels are compiled when the program is made; attributes are registered (bound to
// locations 0, 1, 2 ... in registration order) before `link`. A failed compile or link keeps
// the three logs for the caller to report; `linkOrReport` writes them and the text
// "Filter shader link failed" to stderr and answers false, it never aborts.
//
// Lives on the processing queue of `ProcessingContext`: every method there (checked).

#include <map>
#include <string>

namespace platform::gpu {

class Program {
 public:
  Program(std::string vertexKernel, std::string fragmentKernel);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool initialized() const { return initialized_; }
  void addAttribute(const std::string& name);
  // Index of a registered attribute, or -1.
  int attributeIndex(const std::string& name) const;
  // Location of a uniform, or -1 (looked up once per name).
  int uniformIndex(const std::string& name);
  bool link();
  // Links; on failure writes "Program link log: …", "Fragment shader compile log: …",
  // "Vertex shader compile log: …" and "Filter shader link failed (<source>)".
  bool linkOrReport(const char* source);
  void use();

  const std::string& programLog() const { return programLog_; }
  const std::string& vertexShaderLog() const { return vertexLog_; }
  const std::string& fragmentShaderLog() const { return fragmentLog_; }

 private:
  unsigned compile(unsigned type, const std::string& source, std::string* log);

  unsigned program_ = 0;
  unsigned vertexShader_ = 0;
  unsigned fragmentShader_ = 0;
  bool initialized_ = false;
  std::map<std::string, int> attributes_;
  std::map<std::string, int> uniforms_;
  std::string programLog_;
  std::string vertexLog_;
  std::string fragmentLog_;
};

}  // namespace platform::gpu
