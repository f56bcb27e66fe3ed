#pragma once
// Uploads one rich element of a message (picture, sound, file, video) through the user's
// transfer engine. The element is read on the caller's thread; its picture, video, or sound or
// file path goes to the engine as it stands, and a sound or file given only as bytes is first
// written to a private temporary file (removed once the engine has answered). Exactly one of
// the two callbacks is called, on the thread that finishes the transfer (the engine's worker,
// or the caller's for a refusal found before anything was handed to the engine).
//
// Thread safety: `Upload` from any thread; the callbacks must not assume a thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imcore/src/user_parts.h"

namespace imcore {

// What the messages' uploads are sent as.
enum class TransFileType : int32_t { kPicture = 1, kFile = 3, kSound = 4, kVideo = 5 };

// The result of one upload: one item per stored variant. Picture variants: 1 original,
// 2 thumbnail, 4 large; video: 0 the video, 2 the snapshot.
struct FileTransSuccParam {
  struct Item {
    std::string uuid;
    int32_t format = 0;
    int32_t type = 0;
    std::string url;
    int32_t size = 0;
    int32_t height = 0;
    int32_t width = 0;
    int32_t download_flag = 0;
  };
  std::vector<Item> items;
};

class FileTranserImpl final : public IFileTransfer {
 public:
  static constexpr int32_t kInvalidInput = 6017;
  using Succ = std::function<void(const FileTransSuccParam&)>;
  using Fail = std::function<void(int32_t code, const std::string& text)>;

  explicit FileTranserImpl(std::string identifier) : identifier_(std::move(identifier)) {}

  // Uploads element `elem_index` of `msg` as `type`; answers through exactly one callback.
  void Upload(int32_t type, const MsgPtr& msg, int32_t elem_index, Succ succ, Fail fail);

 private:
  std::string identifier_;
};

}  // namespace imcore
