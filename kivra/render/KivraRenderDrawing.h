#pragma once
// How the render views draw, and the render views' settings record:
//   kivra.render_drawing   `auto` (default): OpenGL when a hardware renderer is there, the CPU
//                          otherwise; `gl` and `cpu` force one. Any other value counts as `auto`.
//
// With the CPU the view converts each frame from I420 straight into an image of its own (one
// libyuv pass, the image allocated once per picture size) and repaints its own rectangle from it;
// no OpenGL context is ever made for a view. That is the cheaper road without a GPU: a software
// GL driver compiles the view's shaders with LLVM and keeps its code and its threads resident,
// which costs more memory and time than the picture itself.
//
// `auto` decides without making any OpenGL context (so no GL driver is loaded to find out):
// `LIBGL_ALWAYS_SOFTWARE` set to anything but "0" or "false" means a software renderer, and so
// does a machine without a DRI render node (`/dev/dri/renderD*`), where Mesa can only rasterise
// on the CPU.
//
// Thread: any; `chosenDrawing` decides once per process.

#include <string_view>

namespace kivra {

inline constexpr const char* kRenderDrawingSetting = "kivra.render_drawing";

enum class KivraDrawing { GL, CPU };

// Registers the record once (any thread).
void RegisterKivraRenderSettings();

// The decision from the setting's value, the environment's LIBGL_ALWAYS_SOFTWARE (null: unset)
// and whether a DRI render node exists.
KivraDrawing drawingFor(std::string_view setting, const char* libglAlwaysSoftware,
                        bool hasRenderNode);

// Whether /dev/dri holds a render node.
bool hasDriRenderNode();

// The setting and the machine, decided on the first call and kept for the process.
KivraDrawing chosenDrawing();

}  // namespace kivra
