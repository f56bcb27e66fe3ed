#pragma once
// A real room logic entered over protobuf at a loopback room server, for tests of the SDK side
// that must see the class-control commands' bytes on the wire. Only SDK-facing types appear
// here: the room logic's headers and the SDK's share record names.
//
// Thread: the test's main thread (`TestMainThread`).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "av/engine/Include/AVEmbedCmd.h"

namespace avengine_test {

class EmbedWireRoom {
 public:
  // Sets the own uin (AVGAPI_SetSDKEnv) and enters `room`; ok() tells whether it is in.
  EmbedWireRoom(std::uint64_t uin, std::uint32_t room);
  ~EmbedWireRoom();
  bool ok() const;

  morvane::av::IEmbedSubCmdSender* sender();
  void SendEmbedCmd(std::uint16_t type, const std::uint8_t* data, std::uint32_t length,
                    morvane::av::IAVEmbedCmdCallback* callback);
  // The 0x73 bodies the server has received, in order; waits (bounded) for at least `count`.
  std::vector<std::string> EmbedBodies(size_t count);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace avengine_test
