#include "scene.h"

#include <initializer_list>

float frameTime = 0.0f;
int fieldEvalCount = 0;

FieldPhase fieldPhase(float time) {
    constexpr double twoPi = 6.283185307179586;
    const double t = time;
    return {static_cast<float>(std::fmod(0.1 * t, twoPi)), static_cast<float>(std::fmod(0.23 * t, twoPi))};
}

void rotateX(Vec3& v, float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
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
    view.eye = placeEye(view.basis, 2.0f);
    return view;
}

CameraView orbitView(float t) {
    const float yaw = 0.6f * std::sin(0.01f * t) + 0.4f * std::sin(0.015f * t);
    const float pitch = -0.6f * std::sin(0.01f * t);
    const float roll = 0.002f * t;
    CameraView view{};
    buildCameraBasis(view.basis, roll, pitch, yaw);
    view.eye = placeEye(view.basis, 1.7f + 0.5f * std::sin(0.06f * t));
    return view;
}

Vec3 primaryRay(const CameraBasis& basis, float u, float v) {
    const Vec3 d = (basis.right * u + basis.up * v) + basis.forward * 1.2f;
    const float n = 1.0f / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    return d * n;
}
