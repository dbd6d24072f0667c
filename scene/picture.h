#pragma once
// The picture a program shows: its size, the sizes the renderers take, and the rays and
// the shading gain that keep every size looking like the documented one, only sharper.
//
//   PictureSize size{1920, 1080};
//   pictureSizeSupported(size)              the limits below
//   pictureRays(view, pitch, size, rows0)   the ray of each pixel, for marchPixels
//   pitchScaledGain(gain, rows0, rows)      a shading gain tuned at rows0 rows, for rows rows
//   pitchScaledSmallestStep(rows0, rows)    the march's precision tuned at rows0 rows, for rows rows

#include "pixel_march.h"
#include "scene.h"

struct PictureSize {
    int width;
    int height;
};

// Sides are multiples of 8 (the grid's coarsest lattice), at least 64x48, at most 8192,
// and at most 2^25 pixels (7680x4320 fits): pixel indices and a frame's field-test count
// (some 13 per ray, where 64 would overflow) stay well inside an int.
inline constexpr int pictureSideMultiple = 8;
inline constexpr PictureSize smallestPicture{64, 48};
inline constexpr int largestPictureSide = 8192;
inline constexpr long long largestPicturePixels = 1LL << 25;

inline bool pictureSizeSupported(PictureSize size) {
    return size.width % pictureSideMultiple == 0 && size.height % pictureSideMultiple == 0 &&
           size.width >= smallestPicture.width && size.height >= smallestPicture.height &&
           size.width <= largestPictureSide && size.height <= largestPictureSide &&
           static_cast<long long>(size.width) * size.height <= largestPicturePixels;
}

// Neighbouring rays' depths differ in proportion to the pixel pitch, so a gain tuned for
// a picture of referenceRows rows grows with the rows; at referenceRows it is `gain` itself.
inline float pitchScaledGain(float gain, int referenceRows, int rows) {
    return gain * (static_cast<float>(rows) / static_cast<float>(referenceRows));
}

// The shade is a depth difference times pitchScaledGain, so a march that pins its hit no
// closer at more rows gives the same depth error a larger shade error, and flat regions
// show rings. Above referenceRows the smallest step shrinks as the gain grows (one more
// halving for each doubling of the rows): a depth's error times the gain stays within
// smallestStep times the reference gain at every size. At referenceRows and below it is
// smallestStep itself, so those pictures march as they always have; never finer than
// finestSmallestStep.
inline float pitchScaledSmallestStep(int referenceRows, int rows) {
    using namespace scene_detail;
    if (rows <= referenceRows) return smallestStep;
    const float step = smallestStep * (static_cast<float>(referenceRows) / static_cast<float>(rows));
    return step > finestSmallestStep ? step : finestSmallestStep;
}

// The rays of a picture whose visible part is `visible`, in buffers `pitch` pixels wide,
// for a program whose shading was tuned at referenceRows rows: about the centre of the
// visible part, (width/2, height/2), one pixel step of 2/height, so the picture spans the
// same vertical field of view at every size, marched to pitchScaledSmallestStep. At 480
// rows the step is the float 1/240 and at 120 rows 1/60, exactly.
inline PixelRays pictureRays(const CameraView& view, int pitch, PictureSize visible, int referenceRows) {
    return PixelRays{view,
                     pitch,
                     visible.width / 2,
                     visible.height / 2,
                     2.0f / static_cast<float>(visible.height),
                     pitchScaledSmallestStep(referenceRows, visible.height)};
}
