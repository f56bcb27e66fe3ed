/*
 * Chooses the log module name for a command's messages from its request sub-command, with a common
 * default.
 */
#include "av/engine/RoomLogic/AVGCsCmdJobT.h"

namespace morvane::av {

const char* CsCmdLogModule(std::uint16_t wSubCmdSend) {
  switch (wSubCmdSend) {
    case 0x13:
    case 0x15:
    case 0x115:
    case 0x27:
    case 0x73:
    case 0x75:
    case 0x77:
      return "ZERIZA";
    default:
      return "CmdCode";
  }
}

}  // namespace morvane::av
