#pragma once
// Where the program keeps its files. One root holds the data, config and cache folders:
// `$LANTREL_HOME/{data,config,cache}` when LANTREL_HOME is set (tests use a temporary folder),
// otherwise the XDG folders ($XDG_DATA_HOME/lantrel, $XDG_CONFIG_HOME/lantrel,
// $XDG_CACHE_HOME/lantrel, with the usual ~/.local/share, ~/.config, ~/.cache defaults).
// Folders are created (mode 0700) on first use. A relative XDG value is ignored (as the XDG
// specification says); without HOME the user database's home folder is used.
//
// Thread safety: any thread. The environment is read at each call, so a test may change
// LANTREL_HOME between cases.

#include <string>

namespace platform::Paths {

std::string dataDir();
std::string configDir();
std::string cacheDir();

// Joins with exactly one "/" between the parts.
std::string join(const std::string& a, const std::string& b);

// The folder part of `path`: "." when it has none, "/" for a file at the root.
std::string parentOf(const std::string& path);

// Creates `dir` and its parents with `mode`; true if it exists afterwards.
bool makeDirs(const std::string& dir, unsigned mode = 0700);

// Writes `bytes` to `path` through a temporary file in the same folder and a rename, so readers
// see the old or the new content, never a mix. The file gets exactly `mode` (no umask); the data
// and the rename are fsynced. On failure the temporary file is removed and the old file stays.
bool writeFileAtomically(const std::string& path, const std::string& bytes, unsigned mode = 0600);
// Reads a whole file; false if it cannot be read.
bool readFile(const std::string& path, std::string* bytes);

}  // namespace platform::Paths
