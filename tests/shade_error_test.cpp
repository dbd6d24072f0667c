// The measures of shades against a reference: error, SSIM and flicker on known pictures.
#include "capture_support.h"

namespace {

TEST(ShadeError, MeasuresKnownDifferences) {
    const struct {
        std::vector<std::uint8_t> shades, reference;
        double mean;
        int largest;
        double rms, psnr;
        double over[3];
    } cases[] = {
        {{0, 7, 255}, {0, 7, 255}, 0, 0, 0, std::numeric_limits<double>::infinity(), {0, 0, 0}},
        {{10, 20}, {0, 20}, 5, 10, std::sqrt(50.0), 10 * std::log10(65025.0 / 50.0), {0.5, 0.5, 0}},
        {{255, 0, 100, 100}, {0, 255, 108, 91}, (255 + 255 + 8 + 9) / 4.0, 255,
         std::sqrt((2 * 65025.0 + 64 + 81) / 4), 10 * std::log10(65025.0 * 4 / (2 * 65025.0 + 64 + 81)),
         {1, 0.75, 0.5}},
    };
    for (const auto& c : cases) {
        ShadeErrorSums sums;
        addShadeErrors(sums, c.shades.data(), c.reference.data(), c.shades.size());
        const ShadeError error = shadeError(sums);
        EXPECT_DOUBLE_EQ(error.meanAbsolute, c.mean);
        EXPECT_EQ(error.largest, c.largest);
        EXPECT_DOUBLE_EQ(error.rms, c.rms);
        if (std::isinf(c.psnr)) {
            EXPECT_EQ(psnrText(error.psnr), "inf");
        } else {
            EXPECT_NEAR(error.psnr, c.psnr, 1e-9);
        }
        for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(error.shareOver[k], c.over[k]) << k;
    }
    EXPECT_EQ(psnrText(36.8849), "36.88");
}

TEST(ShadeError, FramesAddUpToTheirPixelsTakenTogether) {
    // Long enough to cross the sums' inner blocks, with every difference 0..255 present.
    std::vector<std::uint8_t> shades(20000), reference(20000);
    for (std::size_t i = 0; i < shades.size(); ++i) {
        shades[i] = static_cast<std::uint8_t>(i * 7919 % 256);
        reference[i] = static_cast<std::uint8_t>(i * 104729 % 253);
    }
    ShadeErrorSums whole, parts, combined;
    addShadeErrors(whole, shades.data(), reference.data(), shades.size());
    addShadeErrors(parts, shades.data(), reference.data(), 12345);
    ShadeErrorSums rest;
    addShadeErrors(rest, shades.data() + 12345, reference.data() + 12345, shades.size() - 12345);
    addShadeErrors(combined, parts);
    addShadeErrors(combined, rest);
    for (const ShadeErrorSums* sums : {&whole, &combined}) expectMeasures(shadeError(*sums), measure(shades, reference));
    EXPECT_EQ(whole.largest, 255);
}

// The structural similarity of pictures whose every window has the same statistics, from
// them alone: means ux, uy, variances vx, vy and covariance vxy in the window.
double windowSsim(double ux, double uy, double vx, double vy, double vxy) {
    const double c1 = 2.55 * 2.55, c2 = 7.65 * 7.65;
    return (2 * ux * uy + c1) * (2 * vxy + c2) / ((ux * ux + uy * uy + c1) * (vx + vy + c2));
}

double measuredSsim(const std::vector<std::uint8_t>& shades, const std::vector<std::uint8_t>& reference, int width,
                    int height) {
    SsimRows rows;
    prepareSsim(rows, width);
    return meanSsim(shades.data(), reference.data(), width, height, rows);
}

TEST(StructuralSimilarity, IdenticalPicturesAreOneWhateverTheirContent) {
    const int w = 37, h = 23;
    std::vector<std::uint8_t> flat(w * h, 90), noise(w * h), ramp(w * h);
    for (std::size_t i = 0; i < noise.size(); ++i) {
        noise[i] = static_cast<std::uint8_t>(i * 7919 % 256);
        ramp[i] = static_cast<std::uint8_t>(i % w * 7);
    }
    for (const auto* picture : {&flat, &noise, &ramp}) EXPECT_EQ(measuredSsim(*picture, *picture, w, h), 1.0);
}

TEST(StructuralSimilarity, KnownPictures) {
    // Stripes one pixel wide, 0 and 255, against flat grey: a window centred on a column
    // weighs the columns an even distance away with pe, the others with 1 - pe, so its mean
    // is 255 pe or 255 (1 - pe) by the centre's parity, its variance 255^2 pe (1 - pe) either
    // way. 20 inner columns: half of each parity.
    double weights[11], total = 0, even = 0;
    for (int k = -5; k <= 5; ++k) total += weights[k + 5] = std::exp(-k * k / (2 * 1.5 * 1.5));
    for (int k = -4; k <= 4; k += 2) even += weights[k + 5];
    const double pe = even / total, variance = 255.0 * 255.0 * pe * (1 - pe);
    const double corner = weights[0] / total * (weights[0] / total);
    const double stripes = (windowSsim(255 * pe, 128, variance, 0, 0) + windowSsim(255 * (1 - pe), 128, variance, 0, 0)) / 2;
    const auto picture = [](int w, int h, auto shade) {
        std::vector<std::uint8_t> p(static_cast<std::size_t>(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) p[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint8_t>(shade(x, y));
        return p;
    };
    const struct {
        const char* what;
        std::vector<std::uint8_t> shades, reference;
        int width, height;
        double ssim;
    } cases[] = {
        {"a constant offset of 20 on flat 100", picture(16, 12, [](int, int) { return 120; }),
         picture(16, 12, [](int, int) { return 100; }), 16, 12, windowSsim(120, 100, 0, 0, 0)},
        {"black against white", picture(11, 11, [](int, int) { return 0; }), picture(11, 11, [](int, int) { return 255; }),
         11, 11, windowSsim(0, 255, 0, 0, 0)},
        {"stripes against grey", picture(30, 14, [](int x, int) { return x % 2 ? 255 : 0; }),
         picture(30, 14, [](int, int) { return 128; }), 30, 14, stripes},
        // Inverted stripes: the same variances, their covariance the negative of them.
        {"stripes against inverted stripes", picture(30, 14, [](int x, int) { return x % 2 ? 255 : 0; }),
         picture(30, 14, [](int x, int) { return x % 2 ? 0 : 255; }), 30, 14,
         (windowSsim(255 * pe, 255 * (1 - pe), variance, variance, -variance) +
          windowSsim(255 * (1 - pe), 255 * pe, variance, variance, -variance)) / 2},
        // What lies within 5 pixels of the edge is no window's centre: a corner pixel is
        // reached by one window of the 11x11 counted, at the weight of its own corner.
        {"a corner pixel off", picture(21, 21, [](int x, int y) { return x == 0 && y == 0 ? 200 : 50; }),
         picture(21, 21, [](int, int) { return 50; }), 21, 21,
         (windowSsim(50 + 150 * corner, 50, 150.0 * 150.0 * corner * (1 - corner), 0, 0) + 120) / 121},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(measuredSsim(c.shades, c.reference, c.width, c.height), c.ssim, 1e-12);
    }
    EXPECT_NEAR(stripes, 0.0036, 1e-4) << "grey has no structure of the stripes'";
}

// The local map is what the mean is taken of: identical pictures map to 1 everywhere, to
// the edges; a constant offset of flat pictures gives every pixel the same SSIM, the edges'
// mirrored windows included; and the mean over the pixels whose window lies inside is meanSsim.
TEST(StructuralSimilarity, TheLocalMapAndItsMean) {
    const int w = 29, h = 17;
    std::vector<std::uint8_t> noise(w * h), other(w * h), flat(w * h, 100), lifted(w * h, 120);
    for (std::size_t i = 0; i < noise.size(); ++i) {
        noise[i] = static_cast<std::uint8_t>(i * 7919 % 256);
        other[i] = static_cast<std::uint8_t>(noise[i] / 2 + i % 5 * 20);
    }
    SsimRows rows;
    prepareSsim(rows, w);
    std::vector<double> map(w * h);
    ssimMap(noise.data(), noise.data(), w, h, rows, map.data());
    EXPECT_TRUE(std::all_of(map.begin(), map.end(), [](double s) { return s == 1.0; }));
    ssimMap(lifted.data(), flat.data(), w, h, rows, map.data());
    for (double s : map) EXPECT_NEAR(s, windowSsim(120, 100, 0, 0, 0), 1e-12);
    ssimMap(other.data(), noise.data(), w, h, rows, map.data());
    double inside = 0;
    for (int y = ssimRadius; y < h - ssimRadius; ++y)
        for (int x = ssimRadius; x < w - ssimRadius; ++x) inside += map[static_cast<std::size_t>(y) * w + x];
    const double mean = inside / ((w - 2 * ssimRadius) * (h - 2 * ssimRadius));
    EXPECT_LT(mean, 0.9);
    EXPECT_NEAR(meanSsim(other.data(), noise.data(), w, h, rows), mean, 1e-12);
}

TEST(Flicker, ChangesOfErrorFromFrameToFrame) {
    using Shades = std::vector<std::uint8_t>;
    const struct {
        const char* what;
        Shades before, now, referenceBefore, referenceNow;
        double flicker, popping;
    } cases[] = {
        {"the same frames", {3, 90, 255}, {3, 90, 255}, {3, 90, 255}, {3, 90, 255}, 0, 0},
        {"the cascade follows brute force's change", {10, 50}, {30, 20}, {10, 50}, {30, 20}, 0, 0},
        {"a constant error stays", {15, 105}, {25, 115}, {10, 100}, {20, 110}, 0, 0},
        {"an offset of 2 grows to 5", {12, 102}, {25, 115}, {10, 100}, {20, 110}, 3, 0},
        {"an offset of 9 appears", {10, 100}, {29, 119}, {10, 100}, {20, 110}, 9, 1},
        // |(0 - 8) - 0| = 8 does not pop, |(0 - 9) - 0| does; 510 either way is the most there is.
        {"limits", {8, 9, 255, 0}, {0, 0, 0, 255}, {0, 0, 0, 255}, {0, 0, 255, 0}, (8 + 9 + 510 + 510) / 4.0, 0.75},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ShadeErrorSums sums;
        addShadeErrors(sums, c.now.data(), c.referenceNow.data(), c.now.size());
        EXPECT_FALSE(shadeError(sums).flicker) << "no flicker without the frame before";
        addFlicker(sums, c.now.data(), c.before.data(), c.referenceNow.data(), c.referenceBefore.data(), c.now.size());
        const ShadeError error = shadeError(sums);
        ASSERT_TRUE(error.flicker && error.poppingShare);
        EXPECT_DOUBLE_EQ(*error.flicker, c.flicker);
        EXPECT_DOUBLE_EQ(*error.poppingShare, c.popping);
    }
}

TEST(Flicker, AndSsimOverARunAreTheMeansOfItsFrames) {
    const std::vector<std::uint8_t> zeros(4, 0), ones(4, 1), tens(4, 10);
    ShadeErrorSums first, second, run;
    addShadeErrors(first, ones.data(), zeros.data(), 4);
    addSsim(first, 0.5);
    addShadeErrors(second, tens.data(), zeros.data(), 4);
    addSsim(second, 0.75);
    addFlicker(second, tens.data(), ones.data(), zeros.data(), zeros.data(), 4);
    addShadeErrors(run, first);
    addShadeErrors(run, second);
    const ShadeError error = shadeError(run);
    EXPECT_DOUBLE_EQ(*error.ssim, 0.625);
    EXPECT_DOUBLE_EQ(*error.flicker, 9.0) << "the first frame has none, so it counts in no mean";
    EXPECT_DOUBLE_EQ(*error.poppingShare, 1.0);
    EXPECT_FALSE(shadeError(ShadeErrorSums{}).ssim);
}

}  // namespace
