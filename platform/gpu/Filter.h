#pragma once
// A single-input filter: one program of a vertex and a fragment kernel, drawn over the whole
// output framebuffer, its input bound to texture unit 2 as "inputImageTexture".
//
// Uniforms are named values the filter keeps and sets each time it draws, so they survive
// program changes. The output framebuffer has the input's size (turned by the input rotation)
// unless a processing size is forced. `setupFilterForSize` is called, on the queue with the
// program current, whenever that size changes. The completion callback runs after every drawn
// frame, once the targets have been told.
//
// A kernel pair that does not link leaves the filter without a program (`ready()` false): the
// three logs are written once and frames then pass without drawing; nothing aborts.
//
// Lives on the processing queue; the setters may be called from any thread and run there
// synchronously.

#include <memory>
#include <string>
#include <vector>

#include "platform/gpu/FrameOutput.h"

namespace platform::gpu {

class Program;

class Filter : public FrameOutput, public FrameInput {
 public:
  // Copies "position" and "inputTextureCoordinate" to gl_Position and textureCoordinate.
  static const char* const kPassthroughVertex;
  // The same for two inputs, adding "inputTextureCoordinate2" → textureCoordinate2.
  static const char* const kTwoInputPassthroughVertex;

  Filter(const std::string& vertexKernel, const std::string& fragmentKernel,
         const char* source = "platform/gpu/Filter");
  explicit Filter(const std::string& fragmentKernel) : Filter(kPassthroughVertex, fragmentKernel) {}
  ~Filter() override;

  bool ready() const { return program_ != nullptr; }

  void setFloat(const std::string& name, float value);
  void setFloatVec3(const std::string& name, float a, float b, float c);
  void setInt(const std::string& name, int value);
  // Nine floats, column by column, handed to GL untransposed.
  void setMatrix3(const std::string& name, const float* columns);
  // The value a float uniform was last given (0 when never set).
  float floatForTesting(const std::string& name) const;

  Rotation inputRotation(int index) const;
  Size sizeOfFBO() const;
  Size inputTextureSizeForTesting() const { return inputTextureSize_; }

  // FrameInput (processing queue).
  void setInputFramebuffer(std::shared_ptr<Framebuffer> framebuffer, int index) override;
  void setInputSize(Size size, int index) override;
  void setInputRotation(Rotation rotation, int index) override;
  void newFrameReady(FrameTime time, int index) override;
  void forceProcessingAtSize(Size size) override;

 protected:
  Filter(int textureInputs, const std::string& vertexKernel, const std::string& fragmentKernel,
         const char* source);

  // Both on the processing queue.
  virtual void setupFilterForSize(Size size) {}
  virtual void informTargetsAboutNewFrame(FrameTime time);
  void renderToTexture(const float* vertices, const float* textureCoordinates);
  // Replaces the program (used by filters that change kernels); false when it does not link.
  bool setProgram(const std::string& vertexKernel, const std::string& fragmentKernel,
                  const char* source);
  const std::shared_ptr<Program>& program() const { return program_; }
  // Extra inputs of derived filters: bind their textures before drawing, release them after.
  virtual void bindExtraInputs() {}
  virtual void releaseInputsAfterDraw();
  void runSetupIfSizeChanged();

  std::shared_ptr<Framebuffer> firstInputFramebuffer_;
  Size inputTextureSize_;
  Rotation inputRotation_ = Rotation::kNone;
  int positionAttribute_ = -1;
  int textureCoordinateAttribute_ = -1;
  int textureInputs_ = 1;

 private:
  struct Uniform {
    std::string name;
    int kind;  // 1 float, 3 vec3, 9 mat3, 0 int
    float values[9];
    int intValue;
  };
  void storeUniform(Uniform uniform);
  void applyUniforms();

  std::shared_ptr<Program> program_;
  std::vector<Uniform> uniforms_;
  Size lastSetupSize_;
};

// A filter with a second input at texture unit 3 ("inputImageTexture2", coordinates
// "inputTextureCoordinate2"). It draws once every input that needs a fresh frame has announced
// one: an input whose frame check is off, or which holds a still picture, keeps its last frame
// and is not waited for.
class TwoInputFilter : public Filter {
 public:
  TwoInputFilter(const std::string& vertexKernel, const std::string& fragmentKernel,
                 const char* source = "platform/gpu/TwoInputFilter");
  explicit TwoInputFilter(const std::string& fragmentKernel)
      : TwoInputFilter(kTwoInputPassthroughVertex, fragmentKernel) {}
  ~TwoInputFilter() override;

  void disableFirstFrameCheck();
  void disableSecondFrameCheck();
  bool hasFirstInputForTesting() const;

  void setInputFramebuffer(std::shared_ptr<Framebuffer> framebuffer, int index) override;
  void setInputSize(Size size, int index) override;
  void setInputRotation(Rotation rotation, int index) override;
  void newFrameReady(FrameTime time, int index) override;
  int nextAvailableTextureIndex() override;

 protected:
  void bindExtraInputs() override;
  void releaseInputsAfterDraw() override;
  Size secondInputSize_;

 private:
  bool waitsFor(int index) const;

  std::shared_ptr<Framebuffer> secondInputFramebuffer_;
  Rotation secondRotation_ = Rotation::kNone;
  int secondCoordinateAttribute_ = -1;
  bool received_[2] = {false, false};
  bool checkDisabled_[2] = {false, false};
  bool firstIndexClaimed_ = false;
};

}  // namespace platform::gpu
