#pragma once
// The base library's leveled log entry point.
//
// Levels: 0 "[important   ]", 1 "[error   ]", 2 "[warning ]", 3 "[notice  ]", 4 "[debug   ]". A
// line is built only when a sink is installed and its level is at most the threshold (4 at
// start). The audio/video SDK's start-up installs the product's sink, the engine log writer;
// without one (the base library alone) the lines go nowhere.
//
// Line: "[local time]" ["[time source]"] "[tick ms]" level "[thread name:thread id]"
// "[tag:line]" ": " message. The whole line fits 10,240 bytes; a longer message is cut and ends
// in "...". The sink receives the line and the length of its prefix before the message.
//
// Thread safety: any thread. The sink is called on the logging thread, with no lock held.

#include <cstddef>
#include <ctime>

namespace morvane::av {

using xplog_sink = void (*)(int level, const char* tag, int line, const char* text,
                            std::size_t prefixLen);
using xplog_time_source = std::time_t (*)();

void xplog_print(int level, const char* tag, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void xplog_set_level(int threshold);
// Accepted once; a second call answers EEXIST and keeps the first.
int xplog_set_sink(xplog_sink sink);
int xplog_set_time_source(xplog_time_source source);

}  // namespace morvane::av

#define XPLOG(level, tag, ...) ::morvane::av::xplog_print(level, tag, __LINE__, __VA_ARGS__)
