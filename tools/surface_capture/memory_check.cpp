#include "memory_check.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A test seam, not an option: the bytes to take as available instead of the machine's, so
// that a test can see a run refused without the machine being short of memory.
constexpr const char* availableOverride = "SURFACE_MEMORY_AVAILABLE_BYTES";

bool parseBytes(const char* text, double& bytes) {
    unsigned long long value = 0;
    const char* end = text + std::strlen(text);
    const auto [last, failure] = std::from_chars(text, end, value);
    if (failure != std::errc{} || last != end || last == text) return false;
    bytes = static_cast<double>(value);
    return true;
}

// MemAvailable counts what the kernel would give back from its caches as well, which the
// free pages do not; it is in kB.
bool meminfoAvailable(double& bytes) {
    std::FILE* const file = std::fopen("/proc/meminfo", "r");
    if (!file) return false;
    char line[256];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, file)) {
        unsigned long long kilobytes = 0;
        if (std::sscanf(line, "MemAvailable: %llu kB", &kilobytes) == 1) {
            bytes = static_cast<double>(kilobytes) * 1024.0;
            found = true;
        }
    }
    std::fclose(file);
    return found;
}

}  // namespace

double availableMemoryBytes() {
    double bytes = 0;
    if (const char* text = std::getenv(availableOverride); text && parseBytes(text, bytes)) return bytes;
    if (meminfoAvailable(bytes)) return bytes;
    const long pages = sysconf(_SC_AVPHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) return static_cast<double>(pages) * static_cast<double>(pageSize);
    return 0;
}

std::string memoryText(double bytes) {
    constexpr double megabyte = 1024.0 * 1024.0, gigabyte = 1024.0 * megabyte;
    char text[32];
    if (bytes >= gigabyte)
        std::snprintf(text, sizeof text, "%.1f GB", bytes / gigabyte);
    else
        std::snprintf(text, sizeof text, "%.*f MB", bytes >= 10 * megabyte ? 0 : 1, bytes / megabyte);
    return text;
}

bool memoryFits(const std::string& picture, double neededBytes, std::string& error) {
    const double available = availableMemoryBytes();
    if (available <= 0 || neededBytes <= available) return true;
    error = picture + " needs about " + memoryText(neededBytes) + " of memory, more than the " +
            memoryText(available) + " available";
    return false;
}
