/*
 * Keeps the renderer's current matrices and its 2D view description in step, and supplies the
 * matrix arithmetic both need. The Matrix_* functions touch no shared state, while the Graphics_*
 * functions work on g_Matrices and g_View. A new view, projection or world matrix is stored after
 * a batch flush, then Graphics_UpdateDerivedMatrices multiplies and uploads. The frustum planes
 * are instead computed on demand behind frustumStale, so code that writes the view or projection
 * slot must set that flag as well. The view rectangle and its bounds are kept up to date even
 * without a device, unlike the matrices.
 */
#include "graphics/Matrices.h"

#include <cmath>

#include "graphics/Batch.h"
#include "graphics/GpuDevice.h"
#include "graphics/RenderState.h"
#include "graphics/ShaderBuiltins.h"
#include "runtime/CameraHooks.h"

// All five slots start consistent, since a product of identities is the identity again. Slots 3
// and 4 are outputs of Graphics_UpdateDerivedMatrices, so a value stored there by hand lasts until
// its next call.
Matrix g_Matrices[5] = {Matrix_Identity(), Matrix_Identity(), Matrix_Identity(), Matrix_Identity(),
                        Matrix_Identity()};
ViewState g_View;

namespace {
constexpr double kPi = 3.141592653589793;
constexpr float kDegreesToRadians = 0.017453292f;
// The pointer is tested first, so HasDevice is not called through a null g_GpuDevice.
bool HaveDevice() { return g_GpuDevice && g_GpuDevice->HasDevice(); }
}  // namespace

Matrix Matrix_Identity() {
    Matrix r{};
    r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1.0f;
    return r;
}

// With row vectors, v x (a x b) equals (v x a) x b, so a acts first and swapping the arguments
// changes the result. The sums go into a local, which lets a caller assign the result back to
// either operand.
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
    // Adjugate over the determinant, in single precision. Only an exactly
    // zero determinant fails; tiny ones still give their (large) inverse.
    const float* a = in.m;
    // Collecting the cofactors in a local keeps the input intact until the end; this is what
    // allows in and out to be the same matrix.
    float inv[16];
    inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] + a[9] * a[7] * a[14] +
             a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
    inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] - a[8] * a[7] * a[14] -
             a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
    inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] + a[8] * a[7] * a[13] +
             a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
    inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] - a[8] * a[6] * a[13] -
              a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
    // Row 0 of the input times column 0 of the adjugate gives the determinant, so a singular
    // matrix leaves before the other twelve cofactors are computed. With 2 on the whole diagonal,
    // inv[0] is 8 and det is 2 x 8 = 16.
    const float det = a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
    if (det == 0.0f) return false;
    inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] - a[9] * a[3] * a[14] -
             a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
    inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] + a[8] * a[3] * a[14] +
             a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
    inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] - a[8] * a[3] * a[13] -
             a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
    inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] + a[8] * a[2] * a[13] +
              a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
    inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] +
             a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
    inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] - a[4] * a[3] * a[14] -
             a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
    inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] + a[4] * a[3] * a[13] +
              a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
    inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] - a[4] * a[2] * a[13] -
              a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
    inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] - a[5] * a[3] * a[10] -
             a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
    inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] +
             a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
    inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] -
              a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
    inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] + a[8] * a[1] * a[6] -
              a[8] * a[2] * a[5];
    const float r = 1.0f / det;
    // The first write to out, reached only on success. In the example above element 0 becomes 8 x
    // 1/16 = 0.5.
    for (int i = 0; i < 16; ++i) out.m[i] = inv[i] * r;
    return true;
}

// Builds the camera axes in dependency order: z towards the target, x from up and z, then y from z
// and x, which corrects an up vector that is not perpendicular to z. If up is parallel to z the
// cross product is zero, and the x and y columns stay zero, leaving a matrix that cannot be
// inverted.
Matrix Matrix_LookAt(const float eye[3], const float target[3], const float up[3]) {
    auto normalise = [](float v[3]) {
        const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        // A zero vector is left as it is instead of being divided into NaNs.
        if (len > 0) v[0] /= len, v[1] /= len, v[2] /= len;
    };
    auto cross = [](const float a[3], const float b[3], float out[3]) {
        out[0] = a[1] * b[2] - a[2] * b[1];
        out[1] = a[2] * b[0] - a[0] * b[2];
        out[2] = a[0] * b[1] - a[1] * b[0];
    };
    float z[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
    normalise(z);
    float u[3] = {up[0], up[1], up[2]};
    normalise(u);
    float x[3];
    cross(u, z, x);
    normalise(x);
    float y[3];
    cross(z, x, y);
    normalise(y);
    Matrix r = Matrix_Identity();
    // The axes go into columns because a row vector is multiplied from the left: each output
    // component is then the dot product with one axis.
    for (int i = 0; i < 3; ++i) {
        r.at(i, 0) = x[i];
        r.at(i, 1) = y[i];
        r.at(i, 2) = z[i];
    }
    // Minus the eye's own coordinate along each axis, so that the eye lands on the origin of view
    // space.
    r.at(3, 0) = -(x[0] * eye[0] + x[1] * eye[1] + x[2] * eye[2]);
    r.at(3, 1) = -(y[0] * eye[0] + y[1] * eye[1] + y[2] * eye[2]);
    r.at(3, 2) = -(z[0] * eye[0] + z[1] * eye[1] + z[2] * eye[2]);
    return r;
}

Matrix Matrix_RotationZ(float degrees) {
    const float t = degrees * kDegreesToRadians;
    const float s = std::sin(t), c = std::cos(t);
    Matrix r = Matrix_Identity();
    // A row vector (1, 0, 0) turns to (c, -s, 0), so 90 degrees gives (0, -1, 0). Matrix_Build
    // turns the other way for the same positive z angle.
    r.m[0] = c, r.m[1] = -s;
    r.m[4] = s, r.m[5] = c;
    return r;
}

Matrix Matrix_PerspectiveFov(float fov, float aspect, float zNear, float zFar) {
    if (fov == 0.0f || aspect == 0.0f || zNear == zFar) return Matrix_Identity();
    const float e = 1.0f / std::tan(fov * 0.5f);
    Matrix r{};
    r.m[0] = e / aspect;
    r.m[5] = e;
    r.m[10] = zFar / (zFar - zNear);
    // Copies the view-space z into w for the perspective divide. Depth then runs from 0 at zNear
    // to zFar / zFar = 1 at zFar. This element is also what Graphics_SetViewFromMatrices tests to
    // recognise a perspective projection.
    r.m[11] = 1.0f;
    r.m[14] = -zNear * zFar / (zFar - zNear);
    return r;
}

Matrix Matrix_Perspective(float width, float height, float zNear, float zFar) {
    if (width == 0.0f || height == 0.0f || zNear == zFar) return Matrix_Identity();
    Matrix r{};
    // Width and height are measured on the near plane: x = width / 2 at z = zNear gives zNear, and
    // dividing by w = zNear gives 1.
    r.m[0] = 2.0f * zNear / width;
    r.m[5] = 2.0f * zNear / height;
    r.m[10] = zFar / (zFar - zNear);
    r.m[11] = 1.0f;
    r.m[14] = -zNear * zFar / (zFar - zNear);
    return r;
}

Matrix Matrix_Ortho(float width, float height, float zNear, float zFar) {
    Matrix r = Matrix_Identity();
    if (width == 0.0f || height == 0.0f || zNear == zFar) return r;
    // A negative size is accepted and mirrors that axis; Graphics_SetView2D relies on this by
    // passing -h. Only an exact zero returns the identity.
    r.at(0, 0) = 2.0f / width;
    r.at(1, 1) = 2.0f / height;
    r.at(2, 2) = 1.0f / (zFar - zNear);
    r.at(3, 2) = zNear / (zNear - zFar);
    return r;
}

// The rotation acts about y first, then x, then z. Each scale multiplies a whole column, so it
// applies to the already rotated vector, and the translation row is not scaled.
Matrix Matrix_Build(float x, float y, float z, float X, float Y, float Z, float xs, float ys, float zs) {
    const float sx = std::sin(X), cx = std::cos(X), sy = std::sin(Y), cy = std::cos(Y);
    const float sz = std::sin(Z), cz = std::cos(Z);
    Matrix r{};
    r.m[0] = (cz * cy - sx * sz * sy) * xs;
    r.m[1] = (sz * cy + sx * cz * sy) * ys;
    r.m[2] = -sy * cx * zs;
    r.m[4] = -sz * cx * xs;
    r.m[5] = cz * cx * ys;
    r.m[6] = sx * zs;
    r.m[8] = (sx * sz * cy + cz * sy) * xs;
    r.m[9] = (-sx * cz * cy + sz * sy) * ys;
    r.m[10] = cy * cx * zs;
    r.m[12] = x, r.m[13] = y, r.m[14] = z, r.m[15] = 1.0f;
    return r;
}

// World x view has to be stored before the second product, which reads it back. Call this after
// any direct write to the first three slots, or the uploaded set still holds the old products.
void Graphics_UpdateDerivedMatrices() {
    g_Matrices[MATRIX_WORLD_VIEW] = Matrix_Multiply(g_Matrices[MATRIX_WORLD], g_Matrices[MATRIX_VIEW]);
    g_Matrices[MATRIX_WORLD_VIEW_PROJECTION] =
        Matrix_Multiply(g_Matrices[MATRIX_WORLD_VIEW], g_Matrices[MATRIX_PROJECTION]);
    Shader_UploadMatrices(g_Matrices);
    g_DeviceStateDirty |= DSG_MATRICES;
}

void Graphics_SetMatrix(int32_t index, const Matrix& m) {
    if (index < MATRIX_VIEW || index > MATRIX_WORLD || !HaveDevice()) return;
    // Flushing comes before the store, so what is already queued goes out under the old matrices.
    Graphics_FlushBatch();
    g_Matrices[index] = m;
    Graphics_UpdateDerivedMatrices();
    // The planes depend on view x projection alone, so a world change leaves them valid.
    if (index != MATRIX_WORLD) g_View.frustumStale = true;
}

// Extracts six world-space planes from the columns of view x projection, with the inside on the
// non-negative side of each. The returned pointer refers to g_View itself, so a later
// recomputation overwrites what the caller sees.
const float (*Graphics_GetFrustumPlanes())[4] {
    if (g_View.frustumStale) {
        const Matrix m = Matrix_Multiply(g_Matrices[MATRIX_VIEW], g_Matrices[MATRIX_PROJECTION]);
        auto col = [&](int j, int k) { return m.at(k, j); };
        // (column 3 +/- column j) and column 2
        const int source[6][2] = {{0, 1}, {0, -1}, {1, -1}, {1, 1}, {2, 0}, {2, -1}};
        for (int p = 0; p < 6; ++p) {
            const int j = source[p][0], sign = source[p][1];
            // Inside means -w <= x <= w, likewise for y, but 0 <= z <= w. Hence {0, 1} yields w +
            // x >= 0, while {2, 0} takes column 2 alone because depth starts at 0.
            for (int k = 0; k < 4; ++k)
                g_View.frustum[p][k] = sign == 0 ? col(2, k) : col(3, k) + float(sign) * col(j, k);
            // Only the normal's three components count towards the length, but all four are
            // divided, so plane dot (x, y, z, 1) is a true distance.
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
    // Recorded even without a device.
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
    // Compared after clamping: with an 800 x 600 window, repeated requests for 1024 x 768 do
    // nothing after the first.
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
    // The angle is negated before it tilts the up vector: 0 gives (0, 1, 0), 90 gives about (-1,
    // 0, 0).
    const double rad = -double(a) * kPi / 180.0;
    const float eye[3] = {x + w / 2, y + h / 2, -16000.0f};
    const float target[3] = {x + w / 2, y + h / 2, 0.0f};
    const float up[3] = {float(std::sin(rad)), float(std::cos(rad)), 0.0f};
    const Matrix view = Matrix_LookAt(eye, target, up);
    // The negative height makes world y grow downwards on screen. With the eye at z = -16000, the
    // depth range covers world z from -15999 to 16000.
    const Matrix projection = Matrix_Ortho(w, -h, 1.0f, 32000.0f);
    if (HaveDevice()) {
        Graphics_FlushBatch();
        // Both slots are written before one update, so the products are computed and uploaded
        // once.
        g_Matrices[MATRIX_VIEW] = view;
        g_Matrices[MATRIX_PROJECTION] = projection;
        g_View.frustumStale = true;
        Graphics_UpdateDerivedMatrices();
    }
}

void Graphics_SetViewBounds(float x, float y, float w, float h, float a) {
    float* b = g_View.viewBounds;
    // An unrotated view gets a margin of 0.999 on each side.
    if (std::fabs(a) < 0.001f) {
        b[0] = x - 0.999f, b[1] = y - 0.999f, b[2] = x + w + 0.999f, b[3] = y + h + 0.999f;
        return;
    }
    const double rad = double(a) * kPi / 180.0;
    const float s = float(std::fabs(std::sin(rad))), c = float(std::fabs(std::cos(rad)));
    // Size of the upright box around the rectangle turned about its centre. For x = y = 0, w =
    // 100, h = 50 and 90 degrees, W is 50 and H is 100, giving bounds (25, -25, 75, 75).
    const float W = c * w + s * h, H = s * w + c * h;
    b[0] = x + (w - W) / 2, b[1] = y + (h - H) / 2, b[2] = x + (w + W) / 2, b[3] = y + (h + H) / 2;
}

// Recovers the 2D rectangle and angle that a pair of matrices describes, and stores only those;
// g_Matrices is not changed.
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
    // Starting from the identity matters: Matrix_Inverse leaves its output alone on failure, so a
    // singular input continues with the identity.
    Matrix iv = Matrix_Identity(), ivp = Matrix_Identity();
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
    // Rows 0 and 1 of the inverse are the world offsets for one clip unit, half the view, hence
    // the doubling.
    const float width = 2 * rowLength(0), height = 2 * rowLength(1);
    const float x = iv.at(3, 0) - width / 2, y = iv.at(3, 1) - height / 2;
    const float len1 = rowLength(1);
    double cosine = len1 > 0 ? ivp.at(1, 1) / len1 : 1.0;
    // Rounding can push the ratio just past 1, where acos would return NaN.
    cosine = cosine < -1 ? -1 : cosine > 1 ? 1 : cosine;
    double angle = std::acos(cosine);
    // acos covers only 0 to 180 degrees; a negative x part selects the other half, so the
    // direction (-1, 0) gives 360 - 90 = 270.
    if (ivp.at(1, 0) < 0) angle = 2 * kPi - angle;
    const float degrees = float(angle * 360.0 / (2 * kPi));
    const float rect[5] = {x, y, width, height, degrees};
    for (int i = 0; i < 5; ++i) g_View.viewRect[i] = rect[i];
    Graphics_SetViewBounds(x, y, width, height, degrees);
}
