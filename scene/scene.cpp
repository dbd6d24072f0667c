#include "scene.h"

#include <initializer_list>

double frameTime = 0.0;
int fieldEvalCount = 0;

namespace {

// rate * t modulo 2*pi, then a float: the product itself in float would round to whole
// steps of several frames once t is large.
float reducedAngle(double rate, double t) {
    return static_cast<float>(std::fmod(rate * t, twoPi));
}

// sin r and cos r for |r| <= pi/4 (a little more), by their Taylor series to r^15 and r^16:
// the first terms left out are below 5e-17 there, far under a float's half ulp.
double sinNear(double r) {
    const double r2 = r * r;
    double p = 1.0 / 1307674368000.0;  // 1/15!
    for (const double c : {-1.0 / 6227020800.0, 1.0 / 39916800.0, -1.0 / 362880.0, 1.0 / 5040.0, -1.0 / 120.0, 1.0 / 6.0})
        p = p * r2 + c;
    return r - r * r2 * p;
}
double cosNear(double r) {
    const double r2 = r * r;
    double p = 1.0 / 20922789888000.0;  // 1/16!
    for (const double c : {-1.0 / 87178291200.0, 1.0 / 479001600.0, -1.0 / 3628800.0, 1.0 / 40320.0, -1.0 / 720.0,
                           1.0 / 24.0, -1.0 / 2.0})
        p = p * r2 + c;
    return 1.0 + r2 * p;
}

}  // namespace

// angle = n pi/2 + r with n the nearest integer to angle * 2/pi (adding and taking away
// 1.5 * 2^52 rounds it), and r formed with pi/2 in two parts: the first has 30 bits, so that
// n times it is exact for |n| < 2^23, and the second the next 53. Built without contraction
// (scalar_rounding), every compiler forms the same doubles.
SineCosine sineCosine(float angle) {
    constexpr double bias = 6755399441055744.0;  // 1.5 * 2^52
    const double x = angle;
    const double n = (x * 0.6366197723675814 + bias) - bias;
    const double r = (x - n * 1.5707963276654482) - n * -8.705515695504166e-10;
    const double s = sinNear(r), c = cosNear(r);
    switch (static_cast<int>(n - 4.0 * std::floor(n * 0.25))) {  // n modulo 4, exactly
        case 0: return {static_cast<float>(s), static_cast<float>(c)};
        case 1: return {static_cast<float>(c), static_cast<float>(-s)};
        case 2: return {static_cast<float>(-s), static_cast<float>(-c)};
        default: return {static_cast<float>(-c), static_cast<float>(s)};
    }
}

FieldPhase fieldPhase(double time) { return {reducedAngle(field::xPhaseRate, time), reducedAngle(field::yPhaseRate, time)}; }

void rotateX(Vec3& v, float angle) {
    const auto [s, c] = sineCosine(angle);
    const Vec3 old = v;
    v.y = old.y * c + old.z * s;
    v.z = old.z * c - old.y * s;
}

void rotateY(Vec3& v, float angle) {
    const auto [s, c] = sineCosine(angle);
    const Vec3 old = v;
    v.x = old.x * c - old.z * s;
    v.z = old.x * s + old.z * c;
}

void rotateZ(Vec3& v, float angle) {
    const auto [s, c] = sineCosine(angle);
    const Vec3 old = v;
    v.x = old.x * c - old.y * s;
    v.y = old.x * s + old.y * c;
}

void buildCameraBasis(CameraBasis& basis, float roll, float pitch, float yaw) {
    basis.right = {1.0f, 0.0f, 0.0f};
    basis.up = {0.0f, 1.0f, 0.0f};
    basis.forward = {0.0f, 0.0f, 1.0f};
    for (Vec3* axis : {&basis.right, &basis.up, &basis.forward}) {
        // Roll comes first, while forward still lies on the z axis, so it turns only right and up
        // and never moves the eye.
        rotateZ(*axis, roll);
        rotateX(*axis, pitch);
        rotateY(*axis, yaw);
    }
}

Vec3 placeEye(const CameraBasis& basis, float eyeDistance) {
    return Vec3{0.0f, 0.0f, 0.0f} - basis.forward * eyeDistance;
}

CameraView stillView() {
    CameraView view{};
    buildCameraBasis(view.basis, 0.0f, 0.2f, 0.4f);
    view.eye = placeEye(view.basis, camera::stillEyeDistance);
    return view;
}

CameraView orbitView(double t) {
    const float slow = reducedAngle(0.01, t);
    const float sinSlow = sineCosine(slow).sin;
    const float yaw = 0.6f * sinSlow + 0.4f * sineCosine(reducedAngle(0.015, t)).sin;
    const float pitch = -0.6f * sinSlow;
    const float roll = reducedAngle(0.002, t);
    CameraView view{};
    buildCameraBasis(view.basis, roll, pitch, yaw);
    view.eye = placeEye(view.basis, camera::orbitEyeDistance + camera::orbitEyeSwing * sineCosine(reducedAngle(0.06, t)).sin);
    return view;
}

Vec3 primaryRay(const CameraBasis& basis, float u, float v) {
    const Vec3 d = (basis.right * u + basis.up * v) + basis.forward * camera::focalLength;
    // With an orthonormal basis the length is at least focalLength, so the division is never by
    // zero.
    const float n = 1.0f / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    return d * n;
}
