#pragma once
// How far a picture's shades lie from a reference's: the measures of a cascade frame
// against the brute-force frame of the same frame and camera.
//
//   ShadeErrorSums sums;  addShadeErrors(sums, shades, reference, count)   per frame, any number
//                         addSsim(sums, meanSsim(...))                      structure, per frame
//                         ssimMap(...)                                      structure, per pixel
//                         addFlicker(sums, ...)                             change, per frame after the first
//   ShadeError error = shadeError(sums)                                     over all of them
//
// Shades are 0..255; every measure but SSIM and the shares is in shade units.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The three limits the shares of pixels are counted beyond.
inline constexpr int shadeErrorLimits[3] = {0, 8, 32};

// The structural similarity's window: Gaussian of this sigma, this many pixels each side of
// its centre (11x11), as Wang et al. (2004) and scikit-image's gaussian_weights use.
inline constexpr double ssimSigma = 1.5;
inline constexpr int ssimRadius = 5;
// A pixel "pops" when its error changes by more than this from one frame to the next.
inline constexpr int poppingLimit = 8;

// Running sums over the pixels of one or more frames; exact, in whole numbers, but for the
// frames' SSIM.
struct ShadeErrorSums {
    long long pixels = 0;
    long long absoluteSum = 0;  // of |shade - reference|
    long long squareSum = 0;    // of (shade - reference)^2
    int largest = 0;
    long long over[3] = {};  // pixels off by more than shadeErrorLimits[k]
    long long ssimFrames = 0;
    double ssimSum = 0;  // of each frame's mean SSIM
    long long flickerPixels = 0;
    long long flickerSum = 0;  // of |error now - error the frame before|, error = shade - reference
    long long popping = 0;     // pixels whose error changed by more than poppingLimit
};

// Adds `count` pixels, shades[i] against reference[i].
void addShadeErrors(ShadeErrorSums& sums, const std::uint8_t* shades, const std::uint8_t* reference,
                    std::size_t count);
// Adds another frame's sums.
void addShadeErrors(ShadeErrorSums& sums, const ShadeErrorSums& more);

// Rows of the window's sums while a frame's SSIM is measured, sized once per picture width so
// that measuring allocates nothing.
struct SsimRows {
    int width = 0;
    std::vector<double> values;
};

// Sizes rows for pictures `width` wide.
void prepareSsim(SsimRows& rows, int width);
// The local structural similarity of every pixel of shades against reference, width x height
// (each at least 2 ssimRadius + 1, rows prepared for width), row-major into map's width x
// height values: the window's SSIM as meanSsim takes it, the picture mirrored beyond its
// edges for the windows that reach past them (as scikit-image's full map). 1 where the
// pictures agree throughout the window.
void ssimMap(const std::uint8_t* shades, const std::uint8_t* reference, int width, int height, SsimRows& rows,
             double* map);
// The mean structural similarity of shades against reference, width x height (each at least
// 2 ssimRadius + 1, rows prepared for width): the mean of ssimMap (local SSIM in the Gaussian
// window with K1 0.01, K2 0.03, range 255 and population variances) over the pixels whose
// window lies inside the picture (scikit-image's structural_similarity with gaussian_weights
// crops the same border). 1 when the pictures agree.
double meanSsim(const std::uint8_t* shades, const std::uint8_t* reference, int width, int height, SsimRows& rows);
// Adds a frame's mean SSIM.
void addSsim(ShadeErrorSums& sums, double ssim);
// Adds a frame's change of error against the frame before's, pixel by pixel:
// |(shade - previousShade) - (reference - previousReference)| over `count` pixels.
void addFlicker(ShadeErrorSums& sums, const std::uint8_t* shades, const std::uint8_t* previousShades,
                const std::uint8_t* reference, const std::uint8_t* previousReference, std::size_t count);

struct ShadeError {
    double meanAbsolute = 0;
    int largest = 0;
    double rms = 0;  // root of the mean square
    // 10 log10(255^2 / mean square) in dB; +infinity when every pixel agrees.
    double psnr = 0;
    double shareOver[3] = {};  // of the pixels, 0..1, off by more than shadeErrorLimits[k]
    // The mean of the frames' mean SSIM; none when no frame's was measured.
    std::optional<double> ssim;
    // Flicker: the mean over frames after the first and their pixels of the change of error
    // (shades per pixel per frame), and the share of those pixels, 0..1, that popped; none
    // without a frame after the first.
    std::optional<double> flicker;
    std::optional<double> poppingShare;
};

// The measures of the sums; all zero, and psnr infinite, over no pixels.
ShadeError shadeError(const ShadeErrorSums& sums);

// The PSNR as printed and written: "inf" when infinite, else two decimals.
std::string psnrText(double psnr);
