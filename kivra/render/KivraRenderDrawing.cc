/*
 * Chooses between OpenGL and CPU drawing. One cached call registers the setting, gathers the real
 * inputs and hands them to a function that decides from its arguments alone, so a test can feed it
 * any machine.
 */
#include "kivra/render/KivraRenderDrawing.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/Settings.h"

namespace kivra {

void RegisterKivraRenderSettings() {
  static std::once_flag once;
  std::call_once(once, [] {
    platform::Settings::registerRecord({
        {kRenderDrawingSetting, "auto",
         "how the video views draw: auto (OpenGL with a hardware renderer, else the CPU), gl, "
         "cpu"},
    });
  });
}

KivraDrawing drawingFor(std::string_view setting, const char* libglAlwaysSoftware,
                        bool hasRenderNode) {
  if (setting == "gl") return KivraDrawing::GL;
  if (setting == "cpu") return KivraDrawing::CPU;
  if (setting != "auto" && !setting.empty()) {
    // The precision bounds the print, as a string_view need not end in a null.
    std::fprintf(stderr, "%s: unknown value \"%.*s\", taken as auto\n", kRenderDrawingSetting,
                 static_cast<int>(setting.size()), setting.data());
  }
  // A string_view must not be built from a null pointer.
  const std::string_view soft = libglAlwaysSoftware ? libglAlwaysSoftware : "";
  if (!soft.empty() && soft != "0" && soft != "false") return KivraDrawing::CPU;
  return hasRenderNode ? KivraDrawing::GL : KivraDrawing::CPU;
}

bool hasDriRenderNode() {
  std::error_code ec;
  // With the error code, a missing or unreadable directory ends the loop instead of throwing,
  // giving false.
  for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end;
       it.increment(ec)) {
    // Searching from position 0 tests the prefix only: renderD128 matches, card0 does not.
    if (it->path().filename().string().rfind("renderD", 0) == 0) return true;
  }
  return false;
}

KivraDrawing chosenDrawing() {
  static const KivraDrawing drawing = [] {
    RegisterKivraRenderSettings();
    return drawingFor(platform::Settings::getString(kRenderDrawingSetting),
                      std::getenv("LIBGL_ALWAYS_SOFTWARE"), hasDriRenderNode());
  }();
  return drawing;
}

}  // namespace kivra
