/*
 * Builds the camera and the per-frame phases that the marches take as input. A view starts as
 * three unit axes, which the in-place rotations turn together; the eye is then set back along the
 * turned forward axis, and rays are cast from that basis. Time-driven angles are reduced in double
 * first.
 */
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

}  // namespace

FieldPhase fieldPhase(double time) { return {reducedAngle(field::xPhaseRate, time), reducedAngle(field::yPhaseRate, time)}; }

void rotateX(Vec3& v, float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    // The copy keeps the old y for the z line, which would otherwise read the value just written.
    const Vec3 old = v;
    v.y = old.y * c + old.z * s;
    v.z = old.z * c - old.y * s;
}

void rotateY(Vec3& v, float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    const Vec3 old = v;
    v.x = old.x * c - old.z * s;
    v.z = old.x * s + old.z * c;
}

void rotateZ(Vec3& v, float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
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
    const float yaw = 0.6f * std::sin(slow) + 0.4f * std::sin(reducedAngle(0.015, t));
    const float pitch = -0.6f * std::sin(slow);
    const float roll = reducedAngle(0.002, t);
    CameraView view{};
    buildCameraBasis(view.basis, roll, pitch, yaw);
    // The distance swings between 1.2 and 2.2; the upper end is farthestEye, on which the vector
    // sine's range check rests.
    view.eye = placeEye(view.basis, camera::orbitEyeDistance + camera::orbitEyeSwing * std::sin(reducedAngle(0.06, t)));
    return view;
}

Vec3 primaryRay(const CameraBasis& basis, float u, float v) {
    const Vec3 d = (basis.right * u + basis.up * v) + basis.forward * camera::focalLength;
    // With an orthonormal basis the length is at least focalLength, so the division is never by
    // zero.
    const float n = 1.0f / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    return d * n;
}
