#pragma once
// PNG files of 0x00RRGGBB pictures, written whole or not at all as atomic_file.h writes
// every file.
//
//   writePng(path, pixels, width, height, error)
//   stagePng(batch, path, pixels, width, height, error)   one of a batch's files

#include <cstdint>
#include <string>

#include "atomic_file.h"

// Writes width*height pixels, row-major, top row first, as an 8-bit RGB PNG to path. On
// failure a file is as it was, no other file is left, and error says why.
bool writePng(const std::string& path, const std::uint32_t* pixels, int width, int height, std::string& error);

// The same into a batch, as stageFile stages its bytes.
bool stagePng(FileBatch& batch, const std::string& path, const std::uint32_t* pixels, int width, int height,
              std::string& error);
