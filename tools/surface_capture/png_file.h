#pragma once
// PNG files of 0x00RRGGBB pictures, and other files, written whole or not at all.
//
//   checkWritable(path, error)                       before a long render: can the file be made?
//   writePng(path, pixels, width, height, error)
//   writeWholeFile(path, bytes, size, error)         any other file, the same way

#include <cstddef>
#include <cstdint>
#include <string>

// True when a file can be created next to path and path is no directory; otherwise error
// says why, as "cannot write 'path': reason". Leaves nothing behind.
bool checkWritable(const std::string& path, std::string& error);

// Writes width*height pixels, row-major, top row first, as an 8-bit RGB PNG at path,
// replacing any file there only once the new one is complete. On failure path is as it
// was, no other file is left, and error says why.
bool writePng(const std::string& path, const std::uint32_t* pixels, int width, int height, std::string& error);

// Writes size bytes at path as writePng writes its file: complete, or not at all.
bool writeWholeFile(const std::string& path, const void* bytes, std::size_t size, std::string& error);
