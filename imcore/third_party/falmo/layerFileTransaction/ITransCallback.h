#pragma once
// The result interface of every transfer and the download address it reports.
//
// The engine calls `OnProgress` any number of times, then exactly one final call: `OnError`,
// `OnSuccess` (uploads and apply-download, with the reply's addresses unchanged),
// `OnDownloadSuccess` (a file download written), `OnPassThroughSuccess` (the reply body) or
// `OnStopped` (the engine was stopped for good before the transfer ended). It makes no call after
// the final one and never deletes a callback: an implementation that must be freed deletes
// itself in its final call. Calls come on the engine thread, except `OnStopped`, which comes on
// the thread that stopped the engine, once the engine thread is gone.

#include <cstdint>
#include <string>
#include <vector>

namespace openfalmo {

// One download address of a reply. Types: 1 full picture, 2 thumbnail, 4 large picture
// (pictures), 2 video and 0 its thumbnail (videos), or the file type of a download request.
struct TransResultEntry {
  std::string uuid;
  uint32_t type = 0;
  std::string url;
  uint32_t size = 0;  // the service's 64-bit values, kept in the landed 32-bit fields
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t format = 0;         // picture format: 1 JPG, 2 GIF, 3 PNG, 4 BMP, 255 unknown, 0 none
  int32_t download_flag = 0;  // service value carried back in later download applications
};
using DownloadUrlEntry = TransResultEntry;

class ITransCallback {
 public:
  virtual ~ITransCallback() = default;
  virtual void OnError(int32_t code, const std::string& text) = 0;
  virtual void OnSuccess(const std::vector<TransResultEntry>& entries) = 0;
  virtual void OnDownloadSuccess() {}
  virtual void OnPassThroughSuccess(const std::string& body) {}
  virtual void OnProgress(int32_t percent) = 0;
  // The manager's `stop` (its user logged out, or the process shuts down) found the transfer
  // unfinished, or refused it. The engine's own answer is the cancellation's; a caller with a
  // failure of its own for work dropped that way gives it here.
  virtual void OnStopped() { OnError(-997, "task is canceled"); }
};

}  // namespace openfalmo
