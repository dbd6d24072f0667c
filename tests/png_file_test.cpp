// PNG files and files written whole or not at all.
#include "capture_support.h"

namespace {

// Channels that differ in every pixel and from each other, so a swap or shift shows.
std::uint32_t testColour(int x, int y) {
    const auto r = static_cast<std::uint32_t>(x * 37 + 5) & 0xFF;
    const auto g = static_cast<std::uint32_t>(y * 51 + 9) & 0xFF;
    // At x = 6, y = 4 the sum is 358, and the mask leaves 102.
    const auto b = static_cast<std::uint32_t>(x * 11 + y * 23 + 200) & 0xFF;
    return r << 16 | g << 8 | b;
}

TEST(PngFile, ReadsBackWithItsSizeAndEveryChannel) {
    const ScratchDirectory scratch;
    const struct {
        int width, height;
    } sizes[] = {{7, 5}, {1, 1}, {160, 120}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        std::vector<std::uint32_t> pixels;
        // The 0xAB in the top byte must not reach the file; an encoder that took it for alpha or
        // shifted the channels by a byte would fail the comparisons below.
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x) pixels.push_back(testColour(x, y) | 0xAB000000u);
        // The name stays the same for each size, so the second and third rounds write over an
        // existing picture.
        const fs::path file = scratch.work() / "picture.png";
        std::string error;
        ASSERT_TRUE(writePng(file.string(), pixels.data(), size.width, size.height, error)) << error;

        DecodedPng png;
        ASSERT_TRUE(decodePng(file, png));
        EXPECT_EQ(png.header.width, static_cast<std::uint32_t>(size.width));
        EXPECT_EQ(png.header.height, static_cast<std::uint32_t>(size.height));
        EXPECT_EQ(png.header.bit_depth, 8);
        EXPECT_EQ(png.header.color_type, SPNG_COLOR_TYPE_TRUECOLOR) << "RGB, no alpha from the unused top byte";
        // Fatal, because the loop below indexes png.rgb by the expected size and would read past
        // the end of a shorter buffer.
        ASSERT_EQ(png.rgb.size(), pixels.size() * 3);
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x) {
                // Three bytes per pixel in row-major order: in the 7x5 picture, pixel (2, 1)
                // starts at 3 * (1 * 7 + 2) = 27.
                const std::size_t i = 3 * static_cast<std::size_t>(y * size.width + x);
                const std::uint32_t expected = testColour(x, y);
                ASSERT_EQ(png.rgb[i], expected >> 16) << x << "," << y;
                ASSERT_EQ(png.rgb[i + 1], (expected >> 8) & 0xFF) << x << "," << y;
                ASSERT_EQ(png.rgb[i + 2], expected & 0xFF) << x << "," << y;
            }
        EXPECT_EQ(filesIn(scratch.work()), std::set<std::string>{"picture.png"}) << "rewritten in place, nothing else";
    }
}

TEST(PngFile, FailuresLeaveEverythingAsItWas) {
    const ScratchDirectory scratch;
    const fs::path directory = scratch.work() / "a directory";
    fs::create_directory(directory);
    const std::uint32_t pixel = 0x123456;
    const struct {
        fs::path path;
        const char* reason;
    } cases[] = {
        {scratch.work() / "missing" / "x.png", "No such file or directory"},
        {directory, "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        std::string error;
        EXPECT_FALSE(checkWritable(c.path.string(), error));
        EXPECT_EQ(error, "cannot write '" + c.path.string() + "': " + c.reason);
        error.clear();
        EXPECT_FALSE(writePng(c.path.string(), &pixel, 1, 1, error));
        // Searching backwards from position 0 can match only at the start, so this fixes the
        // prefix and leaves the reason after it open, unlike the check above.
        EXPECT_EQ(error.rfind("cannot write '" + c.path.string() + "': ", 0), 0u) << error;
        EXPECT_EQ(filesIn(scratch.work()), std::set<std::string>{"a directory"});
        // The target is itself a directory in the second case, so a leftover could also lie inside
        // it.
        EXPECT_TRUE(fs::is_empty(directory));
    }
    std::string error;
    EXPECT_TRUE(checkWritable((scratch.work() / "new.png").string(), error)) << error;
    EXPECT_EQ(filesIn(scratch.work()), std::set<std::string>{"a directory"}) << "the probe leaves nothing";
}

TEST(PngFile, TheCheckWaitsForNoFifoReader) {
    const ScratchDirectory scratch;
    const fs::path fifo = scratch.work() / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string error;
    // Opening a FIFO for writing normally blocks until a reader opens it, so the check runs on its
    // own thread, where the wait below can time out.
    auto checked = std::async(std::launch::async, [&] { return checkWritable(fifo.string(), error); });
    if (checked.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // Lets a check that opened the FIFO go, so the test can end.
        close(open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
        ADD_FAILURE() << "checkWritable waited for a reader";
    }
    // get() waits for the lambda to finish, so error is read only after nothing writes to it any
    // more.
    EXPECT_TRUE(checked.get()) << error;
    EXPECT_EQ(filesIn(scratch.work()), std::set<std::string>{"pipe"});
}

}  // namespace
