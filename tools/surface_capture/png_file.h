#pragma once
// PNG files of 0x00RRGGBB pictures, written whole or not at all.
//
//   checkWritable(path, error)                       before a long render: can it be written?
//   writePng(path, pixels, width, height, error)
//   writesToStandardOutput(path)                     the picture goes where the console goes
//
// What path names decides how it is written. A regular file or nothing, also at the end of
// a chain of symbolic links: a temporary beside it is renamed over it once complete (the
// links stay links, a replaced file keeps its permission bits). A device, a FIFO or a
// socket: opened and written as it is, never replaced. The file that standard output or
// standard error already is (/dev/stdout, say): written through that stream.

#include <cstdint>
#include <string>

// True when path can be written as above; otherwise error says why, as "cannot write
// 'path': reason". Leaves nothing behind, and opens no device or FIFO (a FIFO's reader
// would see its input end; without one the check would wait).
bool checkWritable(const std::string& path, std::string& error);

// Writes width*height pixels, row-major, top row first, as an 8-bit RGB PNG to path. On
// failure a file is as it was, no other file is left, and error says why.
bool writePng(const std::string& path, const std::uint32_t* pixels, int width, int height, std::string& error);

// True when path names the file that standard output already is.
bool writesToStandardOutput(const std::string& path);
