/*
 * Turns a picture into PNG bytes in memory, then puts them in a temporary beside the target and
 * renames it over the target, so the path leads to either its old content or the complete new one.
 * Encoding finishes before the first file is opened; a write, close or rename that fails removes
 * the temporary again. checkWritable makes and removes the same temporary ahead of time, so it
 * meets the same directory permissions as the later write. Errors travel back as one line naming
 * the target, not the temporary.
 */
#include "png_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <spng.h>

namespace {

std::string cannotWrite(const std::string& path, const char* reason) {
    return "cannot write '" + path + "': " + reason;
}

// In the target's directory, so that the final rename stays on one file system and is atomic.
std::string temporaryPath(const std::string& path) { return path + "." + std::to_string(getpid()) + ".tmp"; }

// Follows symbolic links, as stat does, so a link to a directory counts as one; a path that cannot
// be examined counts as none and is left for open to report.
bool isDirectory(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Creates path's temporary beside it and returns its descriptor, or -1 with error set.
// The mode 0666 lets the umask decide, as for any file a command creates.
int createTemporary(const std::string& path, const std::string& temporary, std::string& error) {
    // O_EXCL makes a leftover or foreign file of that name an error instead of overwriting it.
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) error = cannotWrite(path, std::strerror(errno));
    return fd;
}

// write may take fewer bytes than asked, so the rest is offered again from where it stopped; a
// signal before the first byte (EINTR) is a retry. On false, errno still holds the reason, which
// the caller must read before its next system call.
bool writeAll(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

struct ContextDeleter {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};
// The encoder's buffer belongs to whoever fetched it and comes from malloc, hence free and not
// delete.
struct BufferDeleter {
    void operator()(void* buffer) const { std::free(buffer); }
};

// The whole file in memory, so a failure to encode never reaches the file system.
bool encodePng(const std::uint32_t* pixels, int width, int height, std::unique_ptr<void, BufferDeleter>& png,
               std::size_t& size, std::string& reason) {
    // Widened before multiplying, so that a large picture does not overflow int.
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    for (std::size_t i = 0; i < rgb.size() / 3; ++i) {
        // 0x00112233 becomes the bytes 0x11, 0x22, 0x33; the top byte is dropped.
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
    // Each step runs only if the ones before it returned 0, so status keeps the first failure. The
    // buffer can be fetched only after the finalizing encode.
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

bool checkWritable(const std::string& path, std::string& error) {
    // A temporary beside a directory could be created without trouble, and only the final rename
    // would fail.
    if (isDirectory(path)) {
        error = cannotWrite(path, std::strerror(EISDIR));
        return false;
    }
    const std::string temporary = temporaryPath(path);
    const int fd = createTemporary(path, temporary, error);
    if (fd < 0) return false;
    close(fd);
    unlink(temporary.c_str());
    return true;
}

bool writePng(const std::string& path, const std::uint32_t* pixels, int width, int height, std::string& error) {
    std::unique_ptr<void, BufferDeleter> png;
    std::size_t size = 0;
    std::string reason;
    if (!encodePng(pixels, width, height, png, size, reason)) {
        error = cannotWrite(path, reason.c_str());
        return false;
    }
    return writeWholeFile(path, png.get(), size, error);
}

bool writeWholeFile(const std::string& path, const void* bytes, std::size_t size, std::string& error) {
    const std::string temporary = temporaryPath(path);
    const int fd = createTemporary(path, temporary, error);
    if (fd < 0) return false;
    bool written = writeAll(fd, static_cast<const unsigned char*>(bytes), size);
    // Saved at once, because close and unlink below may overwrite errno.
    int failure = written ? 0 : errno;
    // close reports what a full disk or a network file system held back from write.
    if (close(fd) != 0 && written) {
        written = false;
        failure = errno;
    }
    if (written && rename(temporary.c_str(), path.c_str()) != 0) {
        written = false;
        failure = errno;
    }
    if (!written) {
        unlink(temporary.c_str());
        error = cannotWrite(path, std::strerror(failure));
    }
    return written;
}
