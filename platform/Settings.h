#pragma once
// The one home of implementer-chosen values: service addresses, ports, test hosts, keys the
// product leaves open. Each subsystem registers one record of named values with documented
// defaults, under its prefix ("client.", "harl.", "login." ...).
//
// A value is looked up in this order:
//   1. a value set in-process with `set` (tests, the local stand-in services);
//   2. the environment variable LANTREL_SETTING_<NAME>, where NAME is the setting's name in
//      upper case with "." replaced by "_" ("harl.server_host" → LANTREL_SETTING_HARL_SERVER_HOST);
//   3. the settings file, `settings.json` in the config folder: a flat JSON object of name →
//      text, number or boolean (read again when it changes; a file that does not parse is
//      ignored with a warning on stderr);
//   4. the registered default.
// Looking up a name that was never registered is a programming error (assert) and returns "".
//
// The platform layer's own record ("platform.http_ca_file", "platform.http_host_map",
// "platform.console_log_level") is always registered.
//
// Thread safety: any thread.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct SettingSpec {
  const char* name;          // "harl.server_host"
  const char* defaultValue;  // text form of the default
  const char* doc;           // one line: what it is and its unit
};

class Settings {
 public:
  // Registers a record; safe to call more than once with the same specs.
  static void registerRecord(const std::vector<SettingSpec>& specs);

  static std::string getString(const std::string& name);
  static std::int64_t getInt(const std::string& name);  // 0 when not a number
  static bool getBool(const std::string& name);         // "1", "true", "yes" → true

  // In-process override (tests, local stand-in services); wins over environment and file.
  static void set(const std::string& name, const std::string& value);
  static void clearOverrides();

  // Every registered setting with its default and doc (for the settings page in docs/ and --help).
  static std::vector<SettingSpec> all();
};

}  // namespace platform
