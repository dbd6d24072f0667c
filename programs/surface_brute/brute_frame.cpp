#include "brute_frame.h"

#include "frame_trace.h"

#include <algorithm>
#include <new>

#include "pixel_colour.h"

namespace {
// The gain of the documented 160x120 picture.
constexpr float shadeGain = 50.0f;
}  // namespace

bool initBruteRenderer(BruteRenderer& brute, PictureSize size, const FrameThreads* threads) {
    const auto pixels = static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height);
    const RowBands pieces = splitRows(size.height, threads, 1);
    std::unique_ptr<float[]> depth(new (std::nothrow) float[pixels]);
    std::unique_ptr<int[]> fieldTests(new (std::nothrow) int[static_cast<std::size_t>(pieces.count)]);
    if (!depth || !fieldTests) return false;
    // Touched now, so that the first frame costs what the others do.
    std::fill_n(depth.get(), pixels, missDistance);
    brute.size = size;
    brute.depthBuffer = std::move(depth);
    brute.marchPieces = pieces;
    brute.bands = splitRows(size.height, threads);
    brute.pieceFieldTests = std::move(fieldTests);
    brute.threads = threads;
    return true;
}

void renderBruteFrame(BruteRenderer& brute, const CameraView& view, double time, std::uint32_t* pixels,
                      int* fieldTests) {
    const int w = brute.size.width;
    const int h = brute.size.height;
    const PixelRays rays = pictureRays(view, w, brute.size, bruteHeight);
    const FieldPhase phase = fieldPhase(time);
    const float gain = pitchScaledGain(shadeGain, bruteHeight, h);
    float* depth = brute.depthBuffer.get();
    const bool traced = frameTraceRecording();
    // Each piece marches its rows as a picture of their own whose centre row lies `first`
    // rows higher: the same integers, so the same rays.
    forEachBand(brute.threads, brute.marchPieces.count, [&](int piece) {
        const int first = bandBegin(brute.marchPieces, piece);
        const int end = bandBegin(brute.marchPieces, piece + 1);
        PixelRays pieceRays = rays;
        pieceRays.centreRow -= first;
        brute.pieceFieldTests[piece] = marchPixels(pieceRays, MarchKind::halveOnHit, brute.march, phase, nullptr,
                                                   (end - first) * w, depth + static_cast<std::size_t>(first) * w);
        if (traced) describeTracedTask("march", first, end, static_cast<long long>(end - first) * w);
    });
    if (fieldTests) {
        *fieldTests = 0;
        for (int piece = 0; piece < brute.marchPieces.count; ++piece) *fieldTests += brute.pieceFieldTests[piece];
    }
    // A band's last row reads the depths of the next band's first row, all marched above.
    forEachBand(brute.threads, brute.bands.count, [&](int band) {
        const int first = std::max(1, bandBegin(brute.bands, band));
        const int end = std::min(h - 1, bandBegin(brute.bands, band + 1));
        // A row's shades in pieces, a vector at a time, from its depths and those right of and
        // below them.
        constexpr int piece = 256;
        std::int32_t shades[piece];
        for (int r = first; r < end; ++r) {
            for (int c0 = 1; c0 < w - 1; c0 += piece) {
                const int i = r * w + c0;
                const int count = std::min(piece, w - 1 - c0);
                depthShadeMany(depth + i, depth + i + 1, depth + i + w, count, gain, shades);
                for (int k = 0; k < count; ++k)
                    pixels[i + k] = screenGrey(static_cast<std::uint32_t>(shades[k]));
            }
        }
        if (traced) describeTracedTask("shade", first, end, -1);
    });
}
