// The programs' screenshots on a web page: the browser encodes the picture as PNG and offers
// it as a download under the name the program chose.
#include <emscripten.h>

#include "png_file.h"

EM_JS(void, downloadPng, (const char* name, const std::uint32_t* pixels, int width, int height),
      { Module.downloadPng(UTF8ToString(name), pixels, width, height); });

bool writePng(const std::string& path, const std::uint32_t* pixels, int width, int height, std::string&) {
    downloadPng(path.c_str(), pixels, width, height);
    return true;
}
