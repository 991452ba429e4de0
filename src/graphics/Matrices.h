// Current matrices (view, projection, world and the two derived ones), the
// viewport, the scissor and the 2D view set-up. Matrices are 16 floats,
// element k at row k / 4, column k % 4, used with row vectors.
#pragma once

#include <cstdint>

struct Matrix {
    float m[16];
    float& at(int row, int col) { return m[row * 4 + col]; }
    float at(int row, int col) const { return m[row * 4 + col]; }
};

Matrix Matrix_Identity();
Matrix Matrix_Multiply(const Matrix& a, const Matrix& b);  // a x b
// False (out unchanged) only when the determinant is exactly 0; in and out
// may be the same matrix.
bool Matrix_Inverse(const Matrix& in, Matrix& out);
Matrix Matrix_LookAt(const float eye[3], const float target[3], const float up[3]);
// Rotation about z by an angle in degrees.
Matrix Matrix_RotationZ(float degrees);
// Projections (left-handed, depth to [0, 1]); the identity when the first two
// arguments include a 0 or near equals far.
Matrix Matrix_PerspectiveFov(float fovRadians, float aspect, float zNear, float zFar);
Matrix Matrix_Perspective(float width, float height, float zNear, float zFar);
Matrix Matrix_Ortho(float width, float height, float zNear, float zFar);
// Scale, rotation (radians about x, y and z) and translation in one matrix;
// a row vector is rotated first, then scaled along the world axes.
Matrix Matrix_Build(float x, float y, float z, float xRadians, float yRadians, float zRadians, float xs, float ys,
                    float zs);

enum MatrixIndex : int32_t {
    MATRIX_VIEW = 0,
    MATRIX_PROJECTION = 1,
    MATRIX_WORLD = 2,
    MATRIX_WORLD_VIEW = 3,
    MATRIX_WORLD_VIEW_PROJECTION = 4,
};
extern Matrix g_Matrices[5];

struct ViewState {
    bool frustumStale = true;
    float frustum[6][4] = {};
    int32_t viewport[4] = {0, 0, 0, 0};
    int32_t deviceViewport[4] = {0, 0, 0, 0};
    int32_t deviceScissor[4] = {0, 0, 0, 0};
    int32_t renderSize[2] = {0, 0};
    float viewRect[5] = {0, 0, 0, 0, 0};
    float viewBounds[4] = {0, 0, 0, 0};
    // The most the render size may be (the window's client size).
    int32_t windowSize[2] = {0x7FFFFFFF, 0x7FFFFFFF};
};
extern ViewState g_View;

void Graphics_SetMatrix(int32_t index, const Matrix& m);
// Recomputes the derived matrices and marks the matrix constants dirty.
void Graphics_UpdateDerivedMatrices();
const float (*Graphics_GetFrustumPlanes())[4];
void Graphics_SetViewport(int32_t x, int32_t y, int32_t w, int32_t h);
void Graphics_SetViewportAndScissor(int32_t x, int32_t y, int32_t w, int32_t h);
void Graphics_SetScissor(int32_t x, int32_t y, int32_t w, int32_t h);
void Graphics_SetRenderSize(int32_t w, int32_t h);
void Graphics_SetView2D(float x, float y, float w, float h, float angle);
void Graphics_SetViewBounds(float x, float y, float w, float h, float angle);
void Graphics_SetViewFromMatrices(const Matrix& view, const Matrix& projection, const Matrix* inverseView,
                                  const Matrix* inverseViewProjection);
