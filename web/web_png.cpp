// The programs' screenshots on a web page: the browser encodes the picture as PNG and offers
// it as a download under the name the program chose.
#include <emscripten.h>

#include "png_file.h"

// On the page's thread, where its script is, whichever thread steps the loop: the pixels are
// copied out before the call returns.
bool writePng(const std::string& path, const std::uint32_t* pixels, int width, int height, std::string&) {
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdollar-in-identifier-extension"  // EM_ASM names its arguments $0, $1, ...
    MAIN_THREAD_EM_ASM({ Module.downloadPng(UTF8ToString($0), $1, $2, $3); }, path.c_str(), pixels, width, height);
#pragma clang diagnostic pop
    return true;
}
