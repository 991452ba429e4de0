#include "graphics/Matrices.h"

#include <cmath>

#include "graphics/Batch.h"
#include "graphics/GpuDevice.h"
#include "graphics/RenderState.h"
#include "runtime/SubsystemHooks.h"

Matrix g_Matrices[5] = {Matrix_Identity(), Matrix_Identity(), Matrix_Identity(), Matrix_Identity(),
                        Matrix_Identity()};
ViewState g_View;
void (*g_UploadShaderMatrices)(const Matrix matrices[5]) = nullptr;

namespace {
constexpr double kPi = 3.141592653589793;
bool HaveDevice() { return g_GpuDevice && g_GpuDevice->HasDevice(); }
}  // namespace

Matrix Matrix_Identity() {
    Matrix r{};
    r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1.0f;
    return r;
}

Matrix Matrix_Multiply(const Matrix& a, const Matrix& b) {
    Matrix r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0;
            for (int k = 0; k < 4; ++k) s += a.at(i, k) * b.at(k, j);
            r.at(i, j) = s;
        }
    return r;
}

bool Matrix_Inverse(const Matrix& in, Matrix& out) {
    // Gauss-Jordan elimination with partial pivoting, in double precision.
    double a[4][8];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            a[i][j] = in.at(i, j);
            a[i][j + 4] = i == j ? 1.0 : 0.0;
        }
    for (int c = 0; c < 4; ++c) {
        int pivot = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
        if (std::fabs(a[pivot][c]) < 1e-30) {
            out = Matrix_Identity();
            return false;
        }
        if (pivot != c)
            for (int j = 0; j < 8; ++j) std::swap(a[c][j], a[pivot][j]);
        const double d = a[c][c];
        for (int j = 0; j < 8; ++j) a[c][j] /= d;
        for (int r = 0; r < 4; ++r) {
            if (r == c) continue;
            const double f = a[r][c];
            for (int j = 0; j < 8; ++j) a[r][j] -= f * a[c][j];
        }
    }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out.at(i, j) = float(a[i][j + 4]);
    return true;
}

Matrix Matrix_LookAt(const float eye[3], const float target[3], const float up[3]) {
    auto normalise = [](float v[3]) {
        const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (len > 0) v[0] /= len, v[1] /= len, v[2] /= len;
    };
    auto cross = [](const float a[3], const float b[3], float out[3]) {
        out[0] = a[1] * b[2] - a[2] * b[1];
        out[1] = a[2] * b[0] - a[0] * b[2];
        out[2] = a[0] * b[1] - a[1] * b[0];
    };
    float z[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
    normalise(z);
    float x[3];
    cross(up, z, x);
    normalise(x);
    float y[3];
    cross(z, x, y);
    Matrix r = Matrix_Identity();
    for (int i = 0; i < 3; ++i) {
        r.at(i, 0) = x[i];
        r.at(i, 1) = y[i];
        r.at(i, 2) = z[i];
    }
    r.at(3, 0) = -(x[0] * eye[0] + x[1] * eye[1] + x[2] * eye[2]);
    r.at(3, 1) = -(y[0] * eye[0] + y[1] * eye[1] + y[2] * eye[2]);
    r.at(3, 2) = -(z[0] * eye[0] + z[1] * eye[1] + z[2] * eye[2]);
    return r;
}

Matrix Matrix_Ortho(float width, float height, float zNear, float zFar) {
    Matrix r = Matrix_Identity();
    r.at(0, 0) = 2.0f / width;
    r.at(1, 1) = 2.0f / height;
    r.at(2, 2) = 1.0f / (zFar - zNear);
    r.at(3, 2) = zNear / (zNear - zFar);
    return r;
}

void Graphics_UpdateDerivedMatrices() {
    g_Matrices[MATRIX_WORLD_VIEW] = Matrix_Multiply(g_Matrices[MATRIX_WORLD], g_Matrices[MATRIX_VIEW]);
    g_Matrices[MATRIX_WORLD_VIEW_PROJECTION] =
        Matrix_Multiply(g_Matrices[MATRIX_WORLD_VIEW], g_Matrices[MATRIX_PROJECTION]);
    if (g_UploadShaderMatrices) g_UploadShaderMatrices(g_Matrices);
    g_DeviceStateDirty |= DSG_MATRICES;
}

void Graphics_SetMatrix(int32_t index, const Matrix& m) {
    if (index < MATRIX_VIEW || index > MATRIX_WORLD || !HaveDevice()) return;
    Graphics_FlushBatch();
    g_Matrices[index] = m;
    Graphics_UpdateDerivedMatrices();
    if (index != MATRIX_WORLD) g_View.frustumStale = true;
}

const float (*Graphics_GetFrustumPlanes())[4] {
    if (g_View.frustumStale) {
        const Matrix m = Matrix_Multiply(g_Matrices[MATRIX_VIEW], g_Matrices[MATRIX_PROJECTION]);
        auto col = [&](int j, int k) { return m.at(k, j); };
        // (column 3 +/- column j) and column 2
        const int source[6][2] = {{0, 1}, {0, -1}, {1, -1}, {1, 1}, {2, 0}, {2, -1}};
        for (int p = 0; p < 6; ++p) {
            const int j = source[p][0], sign = source[p][1];
            for (int k = 0; k < 4; ++k)
                g_View.frustum[p][k] = sign == 0 ? col(2, k) : col(3, k) + float(sign) * col(j, k);
            const float len = std::sqrt(g_View.frustum[p][0] * g_View.frustum[p][0] +
                                        g_View.frustum[p][1] * g_View.frustum[p][1] +
                                        g_View.frustum[p][2] * g_View.frustum[p][2]);
            if (len > 0)
                for (float& v : g_View.frustum[p]) v /= len;
        }
        g_View.frustumStale = false;
    }
    return g_View.frustum;
}

void Graphics_SetViewportAndScissor(int32_t x, int32_t y, int32_t w, int32_t h) {
    if (HaveDevice()) {
        g_GpuDevice->SetViewport(x, y, w, h);
        g_GpuDevice->SetScissor(x, y, w, h);
    }
    const int32_t v[4] = {x, y, w, h};
    for (int i = 0; i < 4; ++i) g_View.deviceViewport[i] = g_View.deviceScissor[i] = v[i];
}

void Graphics_SetViewport(int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!HaveDevice()) return;
    Graphics_FlushBatch();
    const int32_t v[4] = {x, y, w, h};
    for (int i = 0; i < 4; ++i) g_View.viewport[i] = v[i];
    Graphics_SetViewportAndScissor(x, y, w, h);
}

void Graphics_SetScissor(int32_t x, int32_t y, int32_t w, int32_t h) {
    if (HaveDevice()) g_GpuDevice->SetScissor(x, y, w, h);
    const int32_t v[4] = {x, y, w, h};
    for (int i = 0; i < 4; ++i) g_View.deviceScissor[i] = v[i];
}

void Graphics_SetRenderSize(int32_t w, int32_t h) {
    if (w > g_View.windowSize[0]) w = g_View.windowSize[0];
    if (h > g_View.windowSize[1]) h = g_View.windowSize[1];
    if (w == g_View.renderSize[0] && h == g_View.renderSize[1]) return;
    g_View.renderSize[0] = w;
    g_View.renderSize[1] = h;
    if (HaveDevice()) {
        Graphics_FlushBatch();
        const int32_t v[4] = {0, 0, w, h};
        for (int i = 0; i < 4; ++i) g_View.viewport[i] = v[i];
        Graphics_SetViewportAndScissor(0, 0, w, h);
    }
    Graphics_SetView2D(0, 0, float(w), float(h), 0);
}

void Graphics_SetView2D(float x, float y, float w, float h, float a) {
    const float rect[5] = {x, y, w, h, a};
    for (int i = 0; i < 5; ++i) g_View.viewRect[i] = rect[i];
    Graphics_SetViewBounds(x, y, w, h, a);
    const double rad = -double(a) * kPi / 180.0;
    const float eye[3] = {x + w / 2, y + h / 2, -16000.0f};
    const float target[3] = {x + w / 2, y + h / 2, 0.0f};
    const float up[3] = {float(std::sin(rad)), float(std::cos(rad)), 0.0f};
    const Matrix view = Matrix_LookAt(eye, target, up);
    const Matrix projection = Matrix_Ortho(w, -h, 1.0f, 32000.0f);
    if (HaveDevice()) {
        Graphics_FlushBatch();
        g_Matrices[MATRIX_VIEW] = view;
        g_Matrices[MATRIX_PROJECTION] = projection;
        g_View.frustumStale = true;
        Graphics_UpdateDerivedMatrices();
    }
}

void Graphics_SetViewBounds(float x, float y, float w, float h, float a) {
    float* b = g_View.viewBounds;
    if (std::fabs(a) < 0.001f) {
        b[0] = x - 0.999f, b[1] = y - 0.999f, b[2] = x + w + 0.999f, b[3] = y + h + 0.999f;
        return;
    }
    const double rad = double(a) * kPi / 180.0;
    const float s = float(std::fabs(std::sin(rad))), c = float(std::fabs(std::cos(rad)));
    const float W = c * w + s * h, H = s * w + c * h;
    b[0] = x + (w - W) / 2, b[1] = y + (h - H) / 2, b[2] = x + (w + W) / 2, b[3] = y + (h + H) / 2;
}

void Graphics_SetViewFromMatrices(const Matrix& view, const Matrix& projection, const Matrix* inverseView,
                                  const Matrix* inverseViewProjection) {
    if (projection.at(2, 3) != 0.0f) {
        // A perspective view covers the room.
        float rw = 1, rh = 1;
        g_CameraHooks.roomSize(&rw, &rh);
        const float rect[5] = {0, 0, rw, rh, 0};
        for (int i = 0; i < 5; ++i) g_View.viewRect[i] = rect[i];
        Graphics_SetViewBounds(0, 0, rw, rh, 0);
        return;
    }
    Matrix iv, ivp;
    if (inverseView)
        iv = *inverseView;
    else
        Matrix_Inverse(view, iv);
    if (inverseViewProjection)
        ivp = *inverseViewProjection;
    else
        Matrix_Inverse(Matrix_Multiply(view, projection), ivp);
    auto rowLength = [&](int r) {
        return std::sqrt(ivp.at(r, 0) * ivp.at(r, 0) + ivp.at(r, 1) * ivp.at(r, 1) + ivp.at(r, 2) * ivp.at(r, 2));
    };
    const float width = 2 * rowLength(0), height = 2 * rowLength(1);
    const float x = iv.at(3, 0) - width / 2, y = iv.at(3, 1) - height / 2;
    const float len1 = rowLength(1);
    double cosine = len1 > 0 ? ivp.at(1, 1) / len1 : 1.0;
    cosine = cosine < -1 ? -1 : cosine > 1 ? 1 : cosine;
    double angle = std::acos(cosine);
    if (ivp.at(1, 0) < 0) angle = 2 * kPi - angle;
    const float degrees = float(angle * 360.0 / (2 * kPi));
    const float rect[5] = {x, y, width, height, degrees};
    for (int i = 0; i < 5; ++i) g_View.viewRect[i] = rect[i];
    Graphics_SetViewBounds(x, y, width, height, degrees);
}
