#pragma once
// Uploads one rich element of a message (picture, file, voice, video) through the user's
// transfer engine. A file or voice given only as bytes is first written to a cache file, and a
// video's snapshot and video are joined into one cache file (thumbnail first); the result
// callback removes those files after its final call. Exactly one of the two functions is
// called: on the engine's thread (on the thread that stopped it, for an upload it dropped), or
// before `Upload` returns for a refusal found here or by the engine's own checks. Engine failures
// reach the caller as the engine's code + 115000; an upload the engine dropped when it was stopped
// (logout, shut-down) as 6014 "current user not login".
//
// Threads: `Upload` on the user's "Task" queue (it alone writes the element's task id);
// `SetCacheDir` from any thread.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "imcore/src/user_parts.h"

namespace imcore {

// What the messages' uploads are sent as.
enum class TransFileType : int32_t { kPicture = 1, kFile = 3, kSound = 4, kVideo = 5 };

// The result of one upload: one item per stored variant, as the engine's reply lists them.
// Picture variants: 1 original, 2 thumbnail, 4 large; video: 2 the video, 0 its snapshot.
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
  static constexpr int32_t kInvalidType = 6016;
  static constexpr int32_t kInvalidInput = 6017;
  static constexpr int32_t kFileNotWritten = 6022;
  // Added to every code the engine reports (its refusals are negative: -989 → 114011).
  static constexpr int32_t kEngineCodeBase = 115000;

  explicit FileTranserImpl(std::string identifier) : identifier_(std::move(identifier)) {}

  // Uploads element `elem_index` of `msg` as `kind`; answers through exactly one function.
  // False only when a cache file could not be written or a video part is empty.
  bool Upload(int32_t kind, const MsgPtr& msg, int32_t elem_index, Succ succ, Fail fail) override;
  // Where cache files go; names are appended to it as they stand (end it with '/'). Until set:
  // the application's cache folder + "upload/".
  void SetCacheDir(const std::string& dir) override;
  std::string CacheDir();

  // Writes `data` into a new cache file in `dir`; "" when it cannot be created or written.
  static std::string GetDataFile(const std::string& dir, const std::string& data);
  // Joins the snapshot then the video into a new cache file in `dir`, counting each part's
  // bytes; "" when an input is missing or the file cannot be written.
  static std::string GetVideoFile(const std::string& dir, const std::string& video_path,
                                  const std::string& snapshot_path, uint64_t* video_bytes,
                                  uint64_t* snapshot_bytes);

 private:
  std::string identifier_;
  std::mutex mu_;
  std::string cache_dir_;  // guarded by mu_
};

}  // namespace imcore
