#pragma once
// What the frame dispatcher needs of a render view, without any window toolkit: a view takes
// one converted frame at a time and has a frame rectangle in its window. The OpenGL view
// (render/KivraRenderViewForMac.h) is the product's one implementation; the application
// registers its factory at start-up (`KivraFrameDispatcher::setRenderViewFactory`).
//
// KivraRenderFrame: the picture as 32-bit RGBA, rows of 4 × width bytes, each pixel the bytes
// R, G, B, A (A always 255). Four bytes a pixel is what the view's texture holds, so the frame
// goes from I420 to the texture in one conversion and the upload copies it as it is (a 24-bit
// picture would be widened once more by the GL driver on every upload). `rotate` is the frame's
// rotation code (0 upright, 1 turned 90° clockwise, 2 turned 180°, 3 turned 90°
// counter-clockwise); `isCamera` is 1 for camera frames (not used when drawing).
//
// A view that draws on the CPU converts the picture itself, straight into its own image
// (`takesI420`): its frames come as I420 (`format`), the Y plane (width × height bytes) followed
// by the U and V planes (⌈width/2⌉ × ⌈height/2⌉ bytes each), so the frame is converted once and
// only when it is drawn.
//
// Thread: views are touched only on the main loop.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kivra {

struct KivraRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const KivraRect&) const = default;
  // "{{x, y}, {w, h}}", as the log shows a rectangle.
  std::string toString() const;
};

struct KivraRenderFrame {
  static constexpr int32_t kBytesPerPixel = 4;
  enum class Format { RGBA, I420 };
  Format format = Format::RGBA;
  int32_t width = 0;
  int32_t height = 0;
  int32_t rotate = 0;
  int32_t isCamera = 0;
  std::vector<uint8_t> data;
  // Set instead of `data` when the frame is handed to a view on the main loop straight from the
  // decoder's picture: its bytes, valid only during `renderData` (a view that keeps the frame
  // keeps a copy of `bytes()`).
  const uint8_t* borrowed = nullptr;
  size_t borrowedSize = 0;
  const uint8_t* bytes() const { return borrowed ? borrowed : data.data(); }
  size_t size() const { return borrowed ? borrowedSize : data.size(); }
};

class KivraRenderView {
 public:
  virtual ~KivraRenderView() = default;
  // Takes the frame (uploads it and asks for a redraw).
  virtual void renderData(const KivraRenderFrame& frame) = 0;
  virtual void setFrame(const KivraRect& rect) = 0;
  virtual KivraRect frame() const = 0;
  // Whether the view takes its frames as I420 (it converts them itself).
  virtual bool takesI420() const { return false; }
};

using KivraRenderViewFactory = std::function<std::shared_ptr<KivraRenderView>(const KivraRect&)>;

}  // namespace kivra
