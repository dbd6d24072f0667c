// The local SSIM map of two pictures of raw shades, for the oracle to hold against its own:
//   ssim_map_dump WIDTH HEIGHT SHADES REFERENCE MAP
// reads WIDTH*HEIGHT bytes from each of SHADES and REFERENCE and writes the map to MAP as
// WIDTH*HEIGHT doubles in the machine's byte order, row-major.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "shade_error.h"

namespace {

bool readAll(const char* path, std::vector<std::uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return in.gcount() == static_cast<std::streamsize>(bytes.size()) && in.peek() == EOF;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: ssim_map_dump WIDTH HEIGHT SHADES REFERENCE MAP\n");
        return 2;
    }
    const int width = std::atoi(argv[1]), height = std::atoi(argv[2]);
    if (width < 2 * ssimRadius + 1 || height < 2 * ssimRadius + 1) {
        std::fprintf(stderr, "ssim_map_dump: %s x %s is too small for the window\n", argv[1], argv[2]);
        return 2;
    }
    const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<std::uint8_t> shades(pixels), reference(pixels);
    if (!readAll(argv[3], shades) || !readAll(argv[4], reference)) {
        std::fprintf(stderr, "ssim_map_dump: the pictures are not %zu bytes each\n", pixels);
        return 1;
    }
    SsimRows rows;
    prepareSsim(rows, width);
    std::vector<double> map(pixels);
    ssimMap(shades.data(), reference.data(), width, height, rows, map.data());
    std::ofstream out(argv[5], std::ios::binary);
    out.write(reinterpret_cast<const char*>(map.data()), static_cast<std::streamsize>(pixels * sizeof(double)));
    return out ? 0 : 1;
}
