#pragma once
// The skin: window colours and background pictures by key, from the resource "skin.plist", one
// set of values per named style; the style in force is the user-defaults entry "APPBACKSTYLE".
// A few fixed colours sit beside them. Class operations only; main thread.
//
// skin.plist (a property list, read with TinyXML):
//   <plist><dict>
//     <key>STYLE</key> <dict> <key>KEY</key> <string>VALUE</string> ... </dict>
//     ...
//   </dict></plist>
// Colour values are six hexadecimal digits (RRGGBB); picture values name a PNG of the
// resources' "images/" folder, without its extension. Anything else in the file is skipped.
//
// Lookups never fail: an absent or unreadable file, a style the file lacks (the stored name is
// then replaced by "darkblack" for the lookup) or a key the style lacks give black, or no
// picture. The parsed file is kept and read again only when its modification time or size
// changes.

#include <string>

#include "client/StringHelpers.h"

namespace platform {
class Defaults;
}

namespace lantrel {

class Config {
 public:
  static constexpr const char* kStyleKey = "APPBACKSTYLE";
  static constexpr const char* kDefaultStyle = "darkblack";
  static constexpr const char* kSkinFile = "skin.plist";

  // Every key a style must hold.
  static constexpr const char* kKeys[] = {"Home",        "Login",    "Text", "BtnText",
                                          "DialogPanel", "TitleBar", "bk",   "loginBK"};

  static Color getHomeColor();
  static Color getLoginBackgroundColor();
  static Color getTextColor();
  static Color getBtnTextColor();
  static Color getDialogPanelColor();
  static Color getTitleBarColor();
  // Paths of the pictures ("" when the skin names none or the file is missing).
  static std::string getBackgroundImage();
  static std::string getLoginBackgroundImage();

  static Color getSendBtnColor();
  static Color getRedBtnColor();
  static Color getCameraBackColor();
  static Color getLiveBackColor();
  static Color getGrayColor();
  static Color getWaitingBackColor();

  // Stores `style` under "APPBACKSTYLE" and writes the store.
  static void setBackgroundStyleWithStyle(const std::string& style);

  // The colour (black when missing) or text ("" when missing) of `key` in the style in force.
  static Color colorForKey(const std::string& key);
  static std::string textForKey(const std::string& key);

  // The defaults store and resources folder lookups use (default: the standard store and
  // `resourcesDir()`); tests point them elsewhere. nullptr / "" restore the defaults.
  static void setDefaultsForTesting(platform::Defaults* defaults);
  static void setResourcesDirForTesting(const std::string& dir);
  static std::string resourcesDirInUse();
};

// The client's resources folder: the setting "client.resources_dir", else client/resources of
// the source tree the program was built from.
std::string resourcesDir();

}  // namespace lantrel
