#pragma once
// The base library's file layer (log tag "xpfile"): `xp::io::CFile` over a stdio stream, the
// folder holder, and path functions. Paths are UTF-8; UTF-16 forms convert before the call.
//
// CFile keeps the stream (null while closed) and the path it opened, every backslash turned
// into a slash. Every operation that needs the stream logs "illegal operating!" and answers
// false or -1 on a closed file. Read and Write move at most 0x7FFFFFFF bytes per stdio call and
// answer the bytes actually moved (less at the end of the file or on an error).
//
// Directory listing (xpfile_list_dir): flags kListFiles (1), kListDirs (2) and kListHidden (4,
// names beginning with a dot). Directories are entries of type DT_DIR, files of type DT_REG;
// entries whose type the file system does not report are typed with lstat, so a listing does
// not depend on the file system; symbolic links, sockets, FIFOs and devices are never listed or
// followed. Full paths "dir/name" are collected; the walk descends into a directory unless
// depth + 1 equals the depth limit (the top directory is depth 0; a limit of 0 means none).
// The result is sorted by strcmp.
//
// Thread safety: a CFile is used by one thread at a time. xpfile_app_dir and
// xpfile_documents_dir fill their text once; the rest are reentrant.

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "avbase/common/xpstream.h"

namespace morvane::av::xp::io {

class CFile {
 public:
  enum SeekOrigin { begin = SEEK_SET, current = SEEK_CUR, end = SEEK_END };

  CFile() = default;
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;
  virtual ~CFile();

  bool Open(const char* path, const char* mode);
  bool Open(const char16_t* path, const char* mode);
  bool IsOpen() const { return m_file != nullptr; }
  void Close();
  // Closes the current stream and takes `file`.
  void Attach(std::FILE* file);
  // Hands the stream out and forgets it.
  std::FILE* Detach();

  std::int64_t GetSize();
  std::int64_t Read(void* buffer, std::int64_t len);
  std::int64_t Write(const void* buffer, std::int64_t len);
  // Appends up to `len` bytes to `out`, in pieces of 1024, until nothing more comes.
  std::int64_t ReadString(xp::strutf8* out, std::int64_t len);
  bool Seek(std::int64_t offset, int origin);
  std::int64_t Tell();
  bool SetLength(std::int64_t len);
  bool Flush();
  const xp::strutf16& GetPath() const { return m_path; }
  // The path before its last separator; the whole path when it has none or only a first one.
  xp::strutf8 GetDirectory() const;

 private:
  std::FILE* m_file = nullptr;
  xp::strutf16 m_path;
};

}  // namespace morvane::av::xp::io

namespace morvane::av {

// A directory opened as a stream: the stream and its path.
struct xpfile_folder {
  xpfile_folder() = default;
  xpfile_folder(const xpfile_folder&) = delete;
  xpfile_folder& operator=(const xpfile_folder&) = delete;
  ~xpfile_folder();

  std::FILE* stream = nullptr;
  xp::strutf16 path;
};

enum : std::uint32_t { kListFiles = 1, kListDirs = 2, kListHidden = 4 };

bool xpfile_exists(const char* path);
bool xpfile_exists(const char16_t* path);
bool xpfile_rename(const char* from, const char* to);
// Renames `from` to `to`: note the order.
bool xpfile_rename(const char16_t* to, const char16_t* from);
bool xpfile_remove(const char* path);
bool xpfile_remove(const char16_t* path);
int xpfile_stat(const char* path, struct stat* out);
// 0 when the file cannot be opened or sought.
std::int64_t xpfile_size(const char* path);
bool xpfile_copy(const char* from, const char* to);
// Creates the folder and missing parents; false when it already exists.
bool xpfile_create_dir(const char* path);
bool xpfile_create_dir(const char16_t* path);
bool xpfile_dir_exists(const char* path);
bool xpfile_list_dir(const char* path, std::vector<xp::strutf8>* out, std::uint32_t depthLimit,
                     std::uint32_t flags);
// Bytes available to the user; `freeBytes` (may be null) receives all free bytes. 0 on failure.
std::uint64_t xpfile_fs_space(const char* path, std::uint64_t* freeBytes);
// The folder of the running executable with a final slash, or null.
const char* xpfile_app_dir();
// The documents folder (the program's data folder) with a final slash, or null.
const char* xpfile_documents_dir();
// The text after the last slash or backslash (the whole path without one).
const char* xpfile_name_of(const char* path);
xp::strutf8 xpfile_dir_of(const char* path);
bool xpfile_open_folder(xpfile_folder* folder, const char* path, const char* mode);

// Makes the listing treat every entry type as unknown (the lstat path).
void xpfile_report_unknown_types_for_testing(bool on);

}  // namespace morvane::av
