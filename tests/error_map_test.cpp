// The error map: its colours, its picture over the dimmed reference, its legend, and the
// one the tool writes.
#include "capture_support.h"

namespace {

// The shift binds tighter than the mask, so each channel is moved down before it is cut to a byte.
// The three weights add up to 1, which keeps the result between 0 for black and 255 for white.
double luminance(std::uint32_t colour) {
    return 0.2126 * (colour >> 16 & 0xFF) + 0.7152 * (colour >> 8 & 0xFF) + 0.0722 * (colour & 0xFF);
}

// Red and green are each compared with blue, which makes all three equal. Black counts as grey,
// and the top byte plays no part.
bool isGrey(std::uint32_t colour) {
    return (colour >> 16 & 0xFF) == (colour & 0xFF) && (colour >> 8 & 0xFF) == (colour & 0xFF);
}

// Walks the scale from 1 up, since an error of 0 belongs to exactColour. Starting from -1 lets the
// first colour pass; neighbouring errors may share a luminance, but a drop fails.
TEST(ErrorMap, ColoursByErrorBrighterAsItGrowsNeverGrey) {
    double previous = -1;
    for (int error = 1; error <= 255; ++error) {
        const std::uint32_t colour = errorColour(error);
        EXPECT_FALSE(isGrey(colour)) << error << " could be taken for an exact pixel";
        EXPECT_GE(luminance(colour), previous) << error;
        previous = luminance(colour);
    }
    EXPECT_GT(luminance(errorColour(255)), 4 * luminance(errorColour(1)));
    // Exact pixels keep the picture's shape, dimmed below the scale's bright end.
    for (int shade : {0, 100, 255}) {
        EXPECT_TRUE(isGrey(exactColour(shade)));
        // Even a reference shade of 255 has to come out darker than the colour of an error of 64.
        EXPECT_LT(luminance(exactColour(shade)), luminance(errorColour(64)));
    }
    // Both colours are greys with equal channels, so comparing the packed integers orders them by
    // brightness.
    EXPECT_LT(exactColour(100), exactColour(200));
}

TEST(ErrorMap, PictureOfTheErrorOverTheDimmedReferenceAndALegend) {
    const int width = 640, height = 16;
    std::vector<std::uint8_t> reference(width * height), shades(width * height);
    // Every seventh pixel gets a shade of its own and the rest copy the reference. Pixel 7 has 217
    // against 7, an error of 210, while pixel 0 has 0 in both and stays exact, so both branches of
    // the check below are reached.
    for (int i = 0; i < width * height; ++i) {
        reference[i] = static_cast<std::uint8_t>(i % 256);
        shades[i] = static_cast<std::uint8_t>(i % 7 == 0 ? (i * 31) % 256 : i % 256);
    }
    const ErrorMap map = errorMap(shades.data(), reference.data(), width, height);
    // The map must be no wider than the picture here, because the loop below uses one index for
    // the map and for both inputs.
    ASSERT_EQ(map.width, width);
    ASSERT_EQ(map.height, height + errorMapLegendHeight);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            const std::size_t i = static_cast<std::size_t>(r) * width + c;
            const int error = std::abs(shades[i] - reference[i]);
            ASSERT_EQ(map.pixels[i], error == 0 ? exactColour(reference[i]) : errorColour(error)) << c << "," << r;
        }
    // The legend shows both ends of the scale, and text in a colour of its own.
    const std::set<std::uint32_t> legend(map.pixels.begin() + static_cast<std::ptrdiff_t>(width) * height,
                                         map.pixels.end());
    EXPECT_TRUE(legend.contains(errorColour(1)));
    EXPECT_TRUE(legend.contains(errorColour(255)));
    // No colour of the scale is grey, so a bright grey in these rows has to come from the
    // lettering and not from the bar.
    EXPECT_TRUE(std::any_of(legend.begin(), legend.end(), [](std::uint32_t p) { return isGrey(p) && luminance(p) > 200; }));

    // A picture narrower than the legend sits at the left of a map wide enough for it.
    const ErrorMap narrow = errorMap(shades.data(), reference.data(), 160, 8);
    EXPECT_EQ(narrow.width, errorMapMinimumWidth);
    // Column 200 of the top row lies right of the 160 picture columns, so it must hold the empty
    // background.
    EXPECT_EQ(narrow.pixels[200], 0u);
}

// The ssim map colours a pixel exactly where its window holds a pixel that differs: one
// pixel off colours the square of windows around it, and no other; identical pictures map
// to the dimmed reference alone. Its legend is the shade map's bar with other words.
TEST(ErrorMap, SsimMapColoursTheWindowsAroundADifference) {
    const int width = 40, height = 30, x0 = 20, y0 = 10;
    std::vector<std::uint8_t> reference(width * height), shades;
    // The shades stay below 200, so adding 40 to one of them cannot wrap round in a byte. The
    // pixel at row 10, column 20 has index 420 and goes from 140 to 180.
    for (int i = 0; i < width * height; ++i) reference[i] = static_cast<std::uint8_t>(i * 37 % 200);
    shades = reference;
    const ErrorMap same = errorMap(shades.data(), reference.data(), width, height, ErrorMapKind::ssim);
    shades[static_cast<std::size_t>(y0) * width + x0] += 40;
    const ErrorMap map = errorMap(shades.data(), reference.data(), width, height, ErrorMapKind::ssim);
    ASSERT_EQ(map.width, errorMapMinimumWidth);
    ASSERT_EQ(map.height, height + errorMapLegendHeight);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            // The picture is 40 wide but its map is padded to the minimum width, so the reference
            // and the map need separate indices.
            const std::size_t i = static_cast<std::size_t>(r) * width + c, p = static_cast<std::size_t>(r) * map.width + c;
            EXPECT_EQ(same.pixels[p], exactColour(reference[i])) << c << "," << r;
            const bool near = std::abs(c - x0) <= ssimRadius && std::abs(r - y0) <= ssimRadius;
            // Compares two truth values, so the test fails both for a window left uncoloured and
            // for a pixel coloured outside the square.
            EXPECT_EQ(map.pixels[p] != exactColour(reference[i]), near) << c << "," << r;
            if (near) {
                EXPECT_FALSE(isGrey(map.pixels[p])) << c << "," << r;
            }
        }
    // A shade map of the same two pictures has the same padded width, which lets the two legends
    // be compared entry by entry.
    const ErrorMap shade = errorMap(shades.data(), reference.data(), width, height);
    const auto legendOf = [&](const ErrorMap& m) {
        return std::vector<std::uint32_t>(m.pixels.begin() + static_cast<std::ptrdiff_t>(m.width) * height, m.pixels.end());
    };
    const std::vector<std::uint32_t> ssimLegend = legendOf(map), shadeLegend = legendOf(shade);
    EXPECT_NE(ssimLegend, shadeLegend);
    const std::set<std::uint32_t> colours(ssimLegend.begin(), ssimLegend.end());
    EXPECT_TRUE(colours.contains(errorColour(1)));
    EXPECT_TRUE(colours.contains(errorColour(255)));
    // The bar's own rows are the same in both.
    const auto barRow = [&](const std::vector<std::uint32_t>& legend) {
        // Cuts out row 10 of a legend. The width of one map serves both, as their sizes agree.
        return std::vector<std::uint32_t>(legend.begin() + 10 * map.width, legend.begin() + 11 * map.width);
    };
    EXPECT_EQ(barRow(ssimLegend), barRow(shadeLegend));
}

// Each digit is drawn at scale 1 into an empty cell of 3 by 5. The set keeps one copy of equal
// drawings, so ten entries prove that the ten digits differ.
TEST(ErrorMap, EveryDigitIsDrawnAndNoTwoAlike) {
    std::set<std::vector<std::uint32_t>> drawings;
    for (char digit = '0'; digit <= '9'; ++digit) {
        ErrorMap cell;
        cell.width = 3;
        cell.height = 5;
        cell.pixels.assign(15, 0u);
        drawText(cell, 0, 0, std::string(1, digit), 0xFFFFFF, 1);
        EXPECT_NE(std::count(cell.pixels.begin(), cell.pixels.end(), 0xFFFFFFu), 0) << digit;
        drawings.insert(cell.pixels);
    }
    EXPECT_EQ(drawings.size(), 10u);
    // Three digits of 3 columns with a blank column between them take 11 columns, and scale 2
    // makes that 22.
    EXPECT_EQ(textWidth("255", 2), 22);
}

// Runs the tool once for each kind of map, then renders the same frames in this process and
// compares the PNG with a map built from those shades. The reported lines are checked by their
// fixed parts only, as the measured values may vary.
TEST(CommandLineTool, WritesTheErrorMapOfTheLastFrame) {
    for (const auto& [kind, extra] : {std::pair{ErrorMapKind::shade, std::vector<std::string>{}},
                                      std::pair{ErrorMapKind::ssim, std::vector<std::string>{"--error-map-kind", "ssim"}}}) {
        SCOPED_TRACE(extra.empty() ? "shade" : "ssim");
        const ScratchDirectory scratch;
        std::vector<std::string> arguments = {"surface_grid", "--frame", "699", "--frames", "2", "--compare",
                                              "--error-map", "map.png", "--out", "pic.png"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const ToolRun run = runTool(scratch, arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        // Equality of the sets also catches a stray file left in the working directory.
        EXPECT_EQ(filesIn(scratch.work()), (std::set<std::string>{"map.png", "pic.png"}));
        const std::vector<std::string> lines = splitLine(run.out, '\n');
        ASSERT_EQ(lines.size(), 5u) << run.out;
        // Two frames of 640 by 480 at one ray a pixel make 2 * 307200 = 614400 rays.
        EXPECT_TRUE(lines[1].starts_with("brute force: 614400 rays, ")) << lines[1];
        EXPECT_TRUE(lines[2].starts_with("error against brute force, in shades 0-255: mean ")) << lines[2];
        EXPECT_TRUE(lines[2].ends_with(" -> map.png")) << lines[2];
        EXPECT_TRUE(lines[3].starts_with("structure and change against brute force: SSIM 0.")) << lines[3];
        EXPECT_NE(lines[3].find("; flicker "), std::string::npos) << lines[3];

        Capture expected;
        ASSERT_TRUE(renderCapture(comparing(Program::grid, 699, 2), expected));
        const ErrorMap map =
            errorMap(expected.shades.data(), expected.bruteShades.data(), expected.width, expected.height, kind);
        DecodedPng png;
        ASSERT_TRUE(decodePng(scratch.work() / "map.png", png));
        ASSERT_EQ(static_cast<int>(png.header.width), map.width);
        ASSERT_EQ(static_cast<int>(png.header.height), map.height);
        ASSERT_EQ(png.rgb.size(), map.pixels.size() * 3);
        // Mismatches are counted and checked once, so a wrong map gives one failure and not one
        // for each pixel.
        std::size_t mismatches = 0;
        for (std::size_t i = 0; i < map.pixels.size(); ++i)
            mismatches += png.rgb[3 * i] != (map.pixels[i] >> 16 & 0xFF) ||
                          png.rgb[3 * i + 1] != (map.pixels[i] >> 8 & 0xFF) || png.rgb[3 * i + 2] != (map.pixels[i] & 0xFF);
        EXPECT_EQ(mismatches, 0u);
    }
}

}  // namespace
