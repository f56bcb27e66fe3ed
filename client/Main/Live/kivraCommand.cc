/*
 * Cuts a live text into pieces by handing it to splitLiveText with the bar as separator.
 */
#include "client/Main/Live/kivraCommand.h"

#include "client/Main/View/LiveView/LiveNumber.h"

namespace lantrel::kivraCommand {

std::vector<std::string> parseLiveCommandWithCommand(const std::string&, const std::string& text) {
  return splitLiveText(text, '|');
}

}  // namespace lantrel::kivraCommand
