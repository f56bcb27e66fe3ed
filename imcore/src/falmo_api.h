#pragma once
// What the user object needs of the transfer engine's answers: the engine calls one of
// `OnError` / `OnSuccess` once per transaction (and `OnProgress` any number of times before),
// on its own worker thread. The user object's implementations delete themselves after the
// error or success call.

#include <cstdint>
#include <string>
#include <vector>

namespace openfalmo {

// One address of an uploaded or requested file. Types: 1 full picture, 2 thumbnail, 4 large
// picture (pictures), or the file type of a download request.
struct TransResultEntry {
  std::string uuid;
  uint32_t type = 0;
  std::string url;
  uint32_t size = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t format = 0;         // picture format of an upload
  int32_t download_flag = 0;  // how the stored file is downloaded
};

class ITransCallback {
 public:
  virtual ~ITransCallback() = default;
  virtual void OnError(int32_t code, const std::string& text) = 0;
  virtual void OnSuccess(const std::vector<TransResultEntry>& entries) = 0;
  virtual void OnProgress(int32_t percent) = 0;
};

}  // namespace openfalmo
