/*
 * Packs 0x00RRGGBB pixels into an 8-bit RGB PNG held in memory, then hands the finished bytes to a
 * file batch. Staging follows only a successful encoding, and writePng commits only after
 * successful staging. A caller with several pictures stages them into one batch and commits it
 * itself.
 */
#include "png_file.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include <spng.h>

namespace {

struct ContextDeleter {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};
struct BufferDeleter {
    // spng_get_png_buffer passes ownership of a malloc'd buffer to the caller, so it is released
    // with std::free and outlives the encoder context.
    void operator()(void* buffer) const { std::free(buffer); }
};

// The whole file in memory, so a failure to encode never reaches the file system.
bool encodePng(const std::uint32_t* pixels, int width, int height, std::unique_ptr<void, BufferDeleter>& png,
               std::size_t& size, std::string& reason) {
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    // Three bytes a pixel in R, G, B order; the narrowing casts drop the higher bits, so
    // 0x00102030 becomes 10 20 30 in hex.
    for (std::size_t i = 0; i < rgb.size() / 3; ++i) {
        rgb[3 * i] = static_cast<unsigned char>(pixels[i] >> 16);
        rgb[3 * i + 1] = static_cast<unsigned char>(pixels[i] >> 8);
        rgb[3 * i + 2] = static_cast<unsigned char>(pixels[i]);
    }
    const std::unique_ptr<spng_ctx, ContextDeleter> context(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!context) {
        reason = "out of memory";
        return false;
    }
    spng_ihdr header{};
    header.width = static_cast<std::uint32_t>(width);
    header.height = static_cast<std::uint32_t>(height);
    header.bit_depth = 8;
    header.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    // Each step runs only while status is still 0, so the first failure is the one whose text
    // becomes the reason.
    int status = spng_set_option(context.get(), SPNG_ENCODE_TO_BUFFER, 1);
    if (status == 0) status = spng_set_ihdr(context.get(), &header);
    if (status == 0) status = spng_encode_image(context.get(), rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    if (status == 0) png.reset(spng_get_png_buffer(context.get(), &size, &status));
    if (status != 0 || !png) {
        reason = spng_strerror(status);
        return false;
    }
    return true;
}

}  // namespace

bool writePng(const std::string& path, const std::uint32_t* pixels, int width, int height, std::string& error) {
    FileBatch batch;
    return stagePng(batch, path, pixels, width, height, error) && commitFiles(batch, error);
}

bool stagePng(FileBatch& batch, const std::string& path, const std::uint32_t* pixels, int width, int height,
              std::string& error) {
    std::unique_ptr<void, BufferDeleter> png;
    std::size_t size = 0;
    std::string reason;
    if (!encodePng(pixels, width, height, png, size, reason)) {
        error = writeFailure(batch, path, reason.c_str());
        return false;
    }
    return stageFile(batch, path, png.get(), size, error);
}
