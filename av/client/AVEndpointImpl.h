#pragma once
// One member of the room: its identifier, tiny id and media flags. Made only by the room (one
// reference in its endpoint table), read by the API layer; flags change only through the
// setters the room calls on the main thread.
//
// At construction the identifier table settles the pair: a description with an identifier takes
// the table's tiny id for it (0 when unknown); one without takes the table's identifier for its
// tiny id.
//
// Thread: the main thread (counted references and flag reads from any thread).

#include <cstdint>
#include <string>

#include "av/client/Proxy/AVEndpoint.h"
#include "avbase/common/AVThreadObjects.h"

namespace morvane::av {

// A description with the tiny id the room keys it under.
struct EndpointInfoInternal : AVEndpoint::Info {
  std::uint64_t tiny_id = 0;
};

class AVEndpointImpl : public AVEndpoint, public AVMainThreadObjectRefCount {
 public:
  AVEndpointImpl(std::uint64_t tinyId, const AVEndpoint::Info& info);
  ~AVEndpointImpl() override;

  std::string GetId() const override { return info_.identifier; }
  const Info& GetInfo() const override { return info_; }
  bool MuteAudio(bool mute) override;
  bool GetSpareFlag() const override { return info_.spare_flag; }
  bool IsLinkedRoomUser() const override { return info_.is_linked; }
  bool HasAudio() const override { return info_.has_audio; }
  bool HasCameraVideo() const override { return info_.has_camera_video; }
  bool HasScreenVideo() const override { return info_.has_screen_video; }
  bool HasMediaVideo() const override { return info_.has_media_file_video; }
  std::uint64_t GetTinyId() const override { return tiny_id_; }

  void SetInfo(const AVEndpoint::Info& info);
  void SetHasAudio(bool v) { info_.has_audio = v; }
  void SetIsLinked(bool v) { info_.is_linked = v; }
  void SetHasCameraVideo(bool v) { info_.has_camera_video = v; }
  void SetHasScreenVideo(bool v) { info_.has_screen_video = v; }
  void SetHasMediaFileVideo(bool v) { info_.has_media_file_video = v; }

 private:
  std::uint64_t tiny_id_;
  AVEndpoint::Info info_;
};

}  // namespace morvane::av
