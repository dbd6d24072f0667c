#include "console_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

bool standardOutputWritten(const char* program) {
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    // An earlier write that failed has left no reason behind.
    if (errno == 0)
        std::fprintf(stderr, "%s: cannot write to standard output\n", program);
    else
        std::fprintf(stderr, "%s: cannot write to standard output: %s\n", program, std::strerror(errno));
    return false;
}
