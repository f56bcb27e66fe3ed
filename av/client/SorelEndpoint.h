#pragma once
// Room members as the API shows them, and the extension bases.
//
// `SorelEndpointImpl` keeps only the member's identifier and the context and looks the member
// up again in the room for every question, so a handle never holds a stale engine pointer.
//
// Thread: the main thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace morvane::av {

class AVEndpoint;
class SorelContext;
class SorelContextImpl;
class SorelRoomMulti;

class SorelEndpoint {
 public:
  virtual ~SorelEndpoint() = default;
  virtual std::optional<std::string> identifier() const { return std::nullopt; }
  virtual bool isAudio() const { return false; }
  virtual bool isCameraVideo() const { return false; }
  virtual bool isScreenVideo() const { return false; }
  virtual bool isMediaVideo() const { return false; }
};

class SorelEndpointImpl : public SorelEndpoint {
 public:
  static std::shared_ptr<SorelEndpointImpl> initWithContext(
      std::shared_ptr<SorelContextImpl> context);
  ~SorelEndpointImpl() override;

  void setId(std::string identifier) { m_identifier = std::move(identifier); }
  std::optional<std::string> identifier() const override { return m_identifier; }
  // A fresh lookup in the room; null when the context, its native object, the room or the
  // member is missing.
  AVEndpoint* nativeEndpoint() const;
  AVEndpoint* getNativeEndpoint() const { return nativeEndpoint(); }

  bool isAudio() const override;
  bool isCameraVideo() const override;
  bool isScreenVideo() const override;
  bool isMediaVideo() const override;
  bool isLinkedRoomUser() const;
  // 0 accepted, 1002 refused by the engine, 1401 the member is not in the room.
  std::int32_t muteAudio(bool mute);

  std::shared_ptr<SorelContextImpl> context() const { return m_context; }
  void setContext(std::shared_ptr<SorelContextImpl> context) { m_context = std::move(context); }

 private:
  SorelEndpointImpl() = default;
  std::optional<std::string> m_identifier;
  std::shared_ptr<SorelContextImpl> m_context;
};

class SorelExtend {
 public:
  virtual ~SorelExtend() = default;
};

class SorelContextExtend : public SorelExtend {
 public:
  std::shared_ptr<SorelContext> context() const { return m_context; }
  void setContext(std::shared_ptr<SorelContext> context) { m_context = std::move(context); }

 private:
  std::shared_ptr<SorelContext> m_context;
};

class SorelMultiRoomExtend : public SorelExtend {
 public:
  std::shared_ptr<SorelRoomMulti> room() const { return m_room; }
  void setRoom(std::shared_ptr<SorelRoomMulti> room) { m_room = std::move(room); }

 private:
  std::shared_ptr<SorelRoomMulti> m_room;
};

class SorelEndpointExtend : public SorelExtend {
 public:
  std::shared_ptr<SorelEndpoint> endpoint() const { return m_endpoint; }
  void setEndpoint(std::shared_ptr<SorelEndpoint> endpoint) { m_endpoint = std::move(endpoint); }

 private:
  std::shared_ptr<SorelEndpoint> m_endpoint;
};

}  // namespace morvane::av
