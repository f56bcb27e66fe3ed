#pragma once
// The engine log writer as the audio/video stack's start-up opens it: enabled, no console echo,
// in the messaging SDK's log folder (the cache folder unless the host registered another under
// "VixManager"), the default size limit, and the signalling layer's logger behind both line
// callbacks (report, then application). The level threshold is not touched: the context sets it
// from its log configuration when it is constructed. Opening again in the folder the writer
// already writes in changes nothing. The first call also hands the audio/video base's log lines
// (`XPLOG`) to the writer, each at the engine log's level of the same meaning
// (`EngineLogLevelOfBaseLevel`).
//
// Thread: the main thread, before the first context is created.

namespace morvane::av {

void OpenAVLogWriter();

// The engine log's level (LogWriter) of a base level (XPLOG): its important lines and errors are
// errors, its warnings warnings, its notices information, its debug lines debug. A level past
// either end counts as the nearest.
int EngineLogLevelOfBaseLevel(int level);

}  // namespace morvane::av
