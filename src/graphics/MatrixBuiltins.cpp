// The matrix_* builtins: script matrices are arrays of 16 reals (row-major,
// row vectors), read and written against the renderer's view, projection and
// world matrices, built, multiplied, inverted, and kept on a script-side
// stack of 51 levels.
#include "graphics/MatrixBuiltins.h"

#include "core/RValue.h"
#include "graphics/Matrices.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/Values.h"

// levels[level] is the current top. Level 0 counts as empty, yet still holds a usable matrix. The
// stack functions below do not touch the renderer's matrices; a script has to pass the top to
// matrix_set itself.
MatrixStack g_MatrixStack;

namespace {

constexpr float kDegreesToRadians = 0.017453292f;

// Also requires a non-null array pointer, so callers can read arr->length straight after a true
// result.
bool IsArray(const RValue& v) { return (v.kind & RVALUE_KIND_MASK) == VALUE_ARRAY && v.arr; }
// The -1 matches no real length, so one comparison with 16 rejects both non-arrays and arrays of
// the wrong size.
int32_t ArrayLength(const RValue& v) { return IsArray(v) ? v.arr->length : -1; }

// The first 16 elements as floats (the caller checked the length).
Matrix ReadMatrix(const RValue& v) {
    Matrix m{};
    for (int i = 0; i < 16; ++i) {
        const RValue& e = v.arr->values[i];
        // Plain reals are narrowed directly; other kinds go through RValue_ToReal.
        m.m[i] = (e.kind & RVALUE_KIND_MASK) == VALUE_REAL ? float(e.real) : float(RValue_ToReal(&e));
    }
    return m;
}

// Writes into the script's own array, so the script sees the change through the array it passed.
// The caller must have checked that at least n elements exist.
void FillArray(ValueArray* a, const float* values, int n) {
    for (int i = 0; i < n; ++i) {
        // The old element is released before it is overwritten, since it may hold something other
        // than a number.
        RValue_Free(&a->values[i]);
        a->values[i] = RValue_MakeReal(double(values[i]));
    }
}

// The local buffer limits n to 16; the callers pass 3, 4 or 16.
void ReturnFloats(RValue& result, const float* values, int n) {
    double reals[16];
    for (int i = 0; i < n; ++i) reals[i] = double(values[i]);
    Array_CreateFromReals(&result, n, reals);
}

// Gives the matrix back: into the optional result array (argument `index`
// when present), else as a new array. False after the error.
void Deliver(RValue& result, const Matrix& m, int argc, RValue* args, int index, const char* name) {
    // A result argument that is present but unsuitable raises an error instead of falling back to
    // a new array. When it is used, `result` is left untouched.
    if (argc > index) {
        if (ArrayLength(args[index]) != 16) {
            Error_Raise("%s::Illegal result matrix, expecting an array with 16 elements", name);
            return;
        }
        FillArray(args[index].arr, m.m, 16);
        return;
    }
    ReturnFloats(result, m.m, 16);
}

void F_MatrixGet(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1 || argc > 2) {
        Error_Raise("matrix_get::Illegal argument count expected 1 or 2 got %d", argc);
        return;
    }
    const int32_t kind = ZBGetInt32(args, 0);
    // Only view, projection and world can be read; the two derived slots, 3 and 4, are refused.
    if (kind < MATRIX_VIEW || kind > MATRIX_WORLD) {
        Error_Raise("Illegal matrix type");
        return;
    }
    Deliver(result, g_Matrices[kind], argc, args, 1, "matrix_get");
}

// Stores the matrix in the renderer and, for view and projection, also refreshes the 2D view
// rectangle and bounds derived from the pair. A world matrix has no effect on those.
void F_MatrixSet(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // With no arguments the -1 falls into the range error below, so args is not read.
    const int32_t kind = argc > 0 ? ZBGetInt32(args, 0) : -1;
    if (kind < MATRIX_VIEW || kind > MATRIX_WORLD) {
        Error_Raise("Illegal matrix type");
        return;
    }
    if (argc < 2 || !IsArray(args[1])) {
        Error_Raise("Illegal argument type, expecting matrix");
        return;
    }
    if (args[1].arr->length != 16) {
        Error_Raise("Illegal matrix");
        return;
    }
    const Matrix m = ReadMatrix(args[1]);
    Graphics_SetMatrix(kind, m);
    if (kind == MATRIX_PROJECTION) {
        // Passes m itself and not the stored slot, because Graphics_SetMatrix ignores the call
        // when there is no device; the rectangle follows m either way.
        Graphics_SetViewFromMatrices(g_Matrices[MATRIX_VIEW], m, nullptr, nullptr);
    } else if (kind == MATRIX_VIEW) {
        // Multiplying by this on the right negates clip-space y, which reverses row 1 of the
        // inverse view-projection and so turns the derived angle by 180 degrees. With the
        // projection from Graphics_SetView2D, whose y scale is -2 / h, and an unrotated view, that
        // row becomes (0, h / 2) and the angle comes out as 0.
        Matrix flip = Matrix_Identity();
        flip.m[5] = -1.0f;
        Graphics_SetViewFromMatrices(m, Matrix_Multiply(g_Matrices[MATRIX_PROJECTION], flip), nullptr, nullptr);
    }
}

void F_MatrixBuildIdentity(RValue& result, CInstance*, CInstance*, int, RValue*) {
    ReturnFloats(result, Matrix_Identity().m, 16);
}

// Arguments 0 to 2 are the position, 3 to 5 the angles in degrees, 6 to 8 the scales, and 9 the
// optional result array.
void F_MatrixBuild(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc != 9 && argc != 10) {
        Error_Raise("matrix_build::Illegal argument count expected 9 or 10 got %d", argc);
        return;
    }
    float a[9];
    for (int i = 0; i < 9; ++i) a[i] = ZBGetFloat(args, i);
    // The angles are negated because Matrix_Build turns the opposite way. A script angle of 90
    // about z with unit scales sends (1, 0, 0) to (0, -1, 0), the same as Matrix_RotationZ(90).
    const Matrix m = Matrix_Build(a[0], a[1], a[2], -a[3] * kDegreesToRadians, -a[4] * kDegreesToRadians,
                                  -a[5] * kDegreesToRadians, a[6], a[7], a[8]);
    Deliver(result, m, argc, args, 9, "matrix_build");
}

void F_MatrixBuildLookAt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc != 9 && argc != 10) {
        Error_Raise("matrix_build_lookat::Illegal argument count expected 9 or 10 got %d", argc);
        return;
    }
    float a[9];
    for (int i = 0; i < 9; ++i) a[i] = ZBGetFloat(args, i);
    // The nine floats are three consecutive vectors: eye, target and up.
    Deliver(result, Matrix_LookAt(a, a + 3, a + 6), argc, args, 9, "matrix_build_lookat");
}

// A zero width or height raises no error here, unlike in the two perspective builders;
// Matrix_Ortho answers with the identity.
void F_MatrixBuildOrtho(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc != 4 && argc != 5) {
        Error_Raise("matrix_build_projection_ortho::Illegal argument count expected 4 or 5 got %d", argc);
        return;
    }
    const Matrix m = Matrix_Ortho(ZBGetFloat(args, 0), ZBGetFloat(args, 1), ZBGetFloat(args, 2), ZBGetFloat(args, 3));
    Deliver(result, m, argc, args, 4, "matrix_build_projection_ortho");
}

void F_MatrixBuildPerspective(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc != 4 && argc != 5) {
        Error_Raise("matrix_build_projection_perspective::Illegal argument count expected 4 or 5 got %d", argc);
        return;
    }
    const float w = ZBGetFloat(args, 0), h = ZBGetFloat(args, 1);
    // Checked here so that the script gets an error, where Matrix_Perspective would quietly return
    // the identity. Equal near and far values are not caught and still produce the identity.
    if (w == 0.0f || h == 0.0f) {
        Error_Raise("matrix_build_projection_perspective() - can't have width or height of zero");
        return;
    }
    Deliver(result, Matrix_Perspective(w, h, ZBGetFloat(args, 2), ZBGetFloat(args, 3)), argc, args, 4,
            "matrix_build_projection_perspective");
}

void F_MatrixBuildPerspectiveFov(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc != 4 && argc != 5) {
        Error_Raise("matrix_build_projection_perspective_fov::Illegal argument count expected 4 or 5 got %d", argc);
        return;
    }
    const float fov = ZBGetFloat(args, 0), aspect = ZBGetFloat(args, 1);
    if (fov == 0.0f || aspect == 0.0f) {
        Error_Raise("matrix_build_projection_perspective_fov() - can't have fov or aspect of zero");
        return;
    }
    // The script's angle is in degrees and the builder wants radians. A fov of 90 with aspect 1
    // gives 1 / tan(45 degrees), so both x and y scales are 1.
    const Matrix m = Matrix_PerspectiveFov(fov * kDegreesToRadians, aspect, ZBGetFloat(args, 2), ZBGetFloat(args, 3));
    Deliver(result, m, argc, args, 4, "matrix_build_projection_perspective_fov");
}

void F_MatrixMultiply(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc != 2 && argc != 3) {
        Error_Raise("Illegal argument count expected 2 or 3 got %d", argc);
        return;
    }
    if (!IsArray(args[0]) || !IsArray(args[1])) {
        Error_Raise("Illegal argument type expected array");
        return;
    }
    if (args[0].arr->length != 16 || args[1].arr->length != 16) {
        Error_Raise("Illegal matrix expected array with 16 elements");
        return;
    }
    // Both operands are copied out before Deliver writes, so the result array may be one of the
    // inputs. The first argument's transform acts first.
    Deliver(result, Matrix_Multiply(ReadMatrix(args[0]), ReadMatrix(args[1])), argc, args, 2, "matrix_multiply");
}

// Accepts x, y and z, then an optional w and an optional result array. Four arguments return three
// components; five or six give four. Any other count returns without an error or a result.
void F_MatrixTransformVertex(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 4 || argc > 6) return;
    // A matrix array shorter than 16 elements is refused rather than read past its end.
    if (!IsArray(args[0]) || args[0].arr->length < 16) {
        Error_Raise("Illegal argument type");
        return;
    }
    const Matrix m = ReadMatrix(args[0]);
    const float x = ZBGetFloat(args, 1), y = ZBGetFloat(args, 2), z = ZBGetFloat(args, 3);
    float w = 1.0f;
    // The fifth argument may be either w or the result array, so an array there, like undefined,
    // leaves w at 1.
    if (argc >= 5 && (args[4].kind & RVALUE_KIND_MASK) != VALUE_UNDEFINED && !IsArray(args[4])) w = ZBGetFloat(args, 4);
    float out[4];
    // No divide by w follows. With a translation of (10, 20, 30), the vertex (1, 2, 3) becomes
    // (11, 22, 33) for w = 1 and stays (1, 2, 3) for w = 0, which suits directions.
    for (int c = 0; c < 4; ++c) out[c] = x * m.m[c] + y * m.m[4 + c] + z * m.m[8 + c] + w * m.m[12 + c];
    if (argc == 4) {
        ReturnFloats(result, out, 3);
        return;
    }
    // The result array is looked for in the last position, so it is the fifth argument without w
    // and the sixth with it.
    const RValue& last = args[argc - 1];
    if (IsArray(last)) {
        if (last.arr->length != 4) {
            Error_Raise("matrix_transform_vertex::Illegal result matrix, expecting an array with 4 elements");
            return;
        }
        FillArray(last.arr, out, 4);
        return;
    }
    ReturnFloats(result, out, 4);
}

void F_MatrixInverse(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc != 1 && argc != 2) {
        Error_Raise("matrix_inverse: Illegal argument count expected 1 got %d", argc);
        return;
    }
    if (!IsArray(args[0])) {
        Error_Raise("matrix_inverse: Illegal argument type expected array");
        return;
    }
    if (args[0].arr->length != 16) {
        Error_Raise("matrix_inverse: Illegal matrix expected array with 16 elements");
        return;
    }
    Matrix m = ReadMatrix(args[0]);
    // Checked before inverting, so an unsuitable result array is reported even if the matrix turns
    // out to be singular.
    if (argc == 2 && ArrayLength(args[1]) != 16) {
        Error_Raise("matrix_inverse::Illegal result matrix, expecting an array with 16 elements");
        return;
    }
    // A singular matrix ends the call without an error, and neither `result` nor the result array
    // is written.
    if (!Matrix_Inverse(m, m)) return;
    Deliver(result, m, argc, args, 1, "matrix_inverse");
}

// Without an argument the top is duplicated. With one, the new level is argument x old top, so the
// pushed transform acts first and the inherited ones after it, as for a child placed relative to
// its parent.
void F_MatrixStackPush(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    MatrixStack& s = g_MatrixStack;
    // Tested before anything is written, because both paths below store into level + 1.
    if (s.level >= MATRIX_STACK_TOP_LEVEL) {
        Error_Raise("matrix_stack_push() - stack is full");
        return;
    }
    if (argc == 0) {
        s.levels[s.level + 1] = s.levels[s.level];
        s.level += 1;
        return;
    }
    if (!IsArray(args[0])) {
        Error_Raise("matrix_stack_push() - argument must be matrix");
        return;
    }
    if (args[0].arr->length != 16 || !args[0].arr->values) {
        Error_Raise("matrix_stack_push() - matrix not valid");
        return;
    }
    s.levels[s.level + 1] = Matrix_Multiply(ReadMatrix(args[0]), s.levels[s.level]);
    // Raised only once the new level is filled, since the product reads the old top.
    s.level += 1;
}

void F_MatrixStackPop(RValue&, CInstance*, CInstance*, int, RValue*) {
    MatrixStack& s = g_MatrixStack;
    s.level -= 1;
    // Popping at level 0 raises no error: the level returns to 0 and its matrix is reset to the
    // identity, discarding what matrix_stack_set may have put there.
    if (s.level < 0) {
        s.level = 0;
        s.levels[0] = Matrix_Identity();
    }
}

// Replaces the top outright, without multiplying by the level below. The level stays the same, so
// after a set at level 0 the stack still reports itself empty.
void F_MatrixStackSet(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc != 1 || !IsArray(args[0])) {
        Error_Raise("matrix_stack_set() - expects matrix");
        return;
    }
    if (args[0].arr->length != 16) {
        Error_Raise("matrix_stack_set() - Illegal matrix");
        return;
    }
    g_MatrixStack.levels[g_MatrixStack.level] = ReadMatrix(args[0]);
}

// Higher levels keep their old contents, which does no harm because a push fills a level before
// making it the top.
void F_MatrixStackClear(RValue&, CInstance*, CInstance*, int, RValue*) {
    g_MatrixStack.level = 0;
    g_MatrixStack.levels[0] = Matrix_Identity();
}

// Returns a new array, so changes the script makes to it do not reach the stack.
void F_MatrixStackTop(RValue& result, CInstance*, CInstance*, int, RValue*) {
    ReturnFloats(result, g_MatrixStack.levels[g_MatrixStack.level].m, 16);
}

void F_MatrixStackIsEmpty(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeReal(g_MatrixStack.level == 0 ? 1.0 : 0.0);
}

}  // namespace

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. The number in each entry is handed to Function_Add; the functions listed with -1
// check argc themselves and take an optional result array.
const std::unordered_map<std::string, std::pair<BuiltinFunction, int32_t>>& Matrix_Builtins() {
    static const std::unordered_map<std::string, std::pair<BuiltinFunction, int32_t>> kBuiltins = {
        {"matrix_get", {F_MatrixGet, -1}},
        {"matrix_set", {F_MatrixSet, 2}},
        {"matrix_build_identity", {F_MatrixBuildIdentity, 0}},
        {"matrix_build", {F_MatrixBuild, -1}},
        {"matrix_build_lookat", {F_MatrixBuildLookAt, -1}},
        {"matrix_build_projection_ortho", {F_MatrixBuildOrtho, -1}},
        {"matrix_build_projection_perspective", {F_MatrixBuildPerspective, -1}},
        {"matrix_build_projection_perspective_fov", {F_MatrixBuildPerspectiveFov, -1}},
        {"matrix_multiply", {F_MatrixMultiply, -1}},
        {"matrix_transform_vertex", {F_MatrixTransformVertex, 4}},
        {"matrix_inverse", {F_MatrixInverse, -1}},
        {"matrix_stack_push", {F_MatrixStackPush, 0}},
        {"matrix_stack_pop", {F_MatrixStackPop, 0}},
        {"matrix_stack_set", {F_MatrixStackSet, 1}},
        {"matrix_stack_clear", {F_MatrixStackClear, 0}},
        {"matrix_stack_top", {F_MatrixStackTop, 0}},
        {"matrix_stack_is_empty", {F_MatrixStackIsEmpty, 0}},
    };
    return kBuiltins;
}

// Resets the stack to a single identity level before registering, so running it again also drops
// whatever scripts had pushed.
void Matrix_RegisterBuiltins() {
    g_MatrixStack.level = 0;
    g_MatrixStack.levels[0] = Matrix_Identity();
    // The names passed on point into the static table, so they remain valid after this loop.
    for (const auto& [name, entry] : Matrix_Builtins()) Function_Add(name.c_str(), entry.first, entry.second);
}
