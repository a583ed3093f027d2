#pragma once

#include "LogBlock.h"
#include "LogFormat.h"
#include "LogPortEvent.h"

#include <cstddef>
#include <functional>

// The whole log as UTF-8, piece by piece, in one of its save formats: as shown, the text exactly
// (CR LF after each line); with times or as JSON lines, each record as LogFormat writes it (the
// one writer zeltorctl's --log and --json share) followed by "\n". The pieces are made a few
// megabytes at a time, so a log of gigabytes needs no second copy in memory and a full log
// (memory exhausted) still saves. The port's events go among the records with times and as JSON
// lines, each before the line logged after it; the text as shown has none.
namespace LogSaveWriter {

// Takes each piece; false stops the writing.
using Sink = std::function<bool(const char*, std::size_t)>;

// False when `sink` refused a piece.
bool write(const LogBlocks& blocks, const Sink& sink, LogFormat::Format format,
           const LogPortEvents& events = {});

} // namespace LogSaveWriter
