// Matrix maths against the formulas worked out here, and the matrix_*
// builtins as scripts call them (results, result arrays, errors, the stack).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "NullFixture.h"
#include "ScriptState.h"
#include "core/RValue.h"
#include "graphics/MatrixBuiltins.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/VMServices.h"
#include "vm/Variables.h"

namespace {

// Messages of raised script errors in order, filled by RecordRaised and emptied between checks.
// The unnamed namespace keeps it apart from the list of the same name in gpu_state_test.cpp.
std::vector<std::string> g_raised;
void RecordRaised(const ScriptErrorInfo& info) { g_raised.push_back(info.message); }

// v' = v * M for a row vector (x, y, z, w).
void Transform(const Matrix& m, const float v[4], float out[4]) {
    // Each result component is the vector times one column, and the matrix is stored row by row,
    // so a column's elements lie four apart. The last row, elements 12 to 14, is added in
    // proportion to w and holds the translation.
    for (int c = 0; c < 4; ++c) out[c] = v[0] * m.m[c] + v[1] * m.m[4 + c] + v[2] * m.m[8 + c] + v[3] * m.m[12 + c];
}

TEST(MatrixMaths, RotationZMovesTheXAxisToMinusY) {
    // The angle is in degrees. The x axis lands on (0, -1), so a positive angle turns it towards
    // minus y. The cosine of 90 degrees is not exactly 0 in floats, hence the tolerance.
    const Matrix r = Matrix_RotationZ(90.0f);
    const float p[4] = {1, 0, 0, 1};
    float q[4];
    Transform(r, p, q);
    EXPECT_NEAR(q[0], 0.0f, 1e-6f);
    EXPECT_NEAR(q[1], -1.0f, 1e-6f);
}

TEST(MatrixMaths, LookAtFromMinusTenIsATranslation) {
    // The up vector has length 3 on purpose: the view has to normalise it, or the y axis would
    // come out scaled.
    const float eye[3] = {0, 0, -10}, target[3] = {0, 0, 0}, up[3] = {0, 3, 0};
    const Matrix v = Matrix_LookAt(eye, target, up);
    // Indexes divisible by 5 are the diagonal. Element 14 is the z translation: the eye at z = -10
    // has to move to 0, so it is 10.
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(v.m[i], i == 14 ? 10.0f : (i % 5 == 0 ? 1.0f : 0.0f)) << i;
}

TEST(MatrixMaths, ProjectionsFollowTheirFormulasAndFailedGuardsGiveTheIdentity) {
    // The field of view is in radians here, followed by aspect, near and far. Depth scales by 11 /
    // (11 - 1) = 1.1, and the offset is minus near times that, -1.1.
    const Matrix fov = Matrix_PerspectiveFov(1.0f, 2.0f, 1.0f, 11.0f);
    const float e = 1.0f / std::tan(0.5f);
    EXPECT_FLOAT_EQ(fov.m[0], e / 2);
    EXPECT_FLOAT_EQ(fov.m[5], e);
    EXPECT_FLOAT_EQ(fov.m[10], 1.1f);
    EXPECT_FLOAT_EQ(fov.m[11], 1.0f);
    EXPECT_FLOAT_EQ(fov.m[14], -1.1f);
    EXPECT_EQ(fov.m[15], 0.0f);
    // Width 4, height 8, near 2, far 6. The scales are 2 * 2 / 4 = 1 and 2 * 2 / 8 = 0.5, the
    // depth scale is 6 / 4 = 1.5 and the offset -2 * 1.5 = -3.
    const Matrix p = Matrix_Perspective(4.0f, 8.0f, 2.0f, 6.0f);
    EXPECT_FLOAT_EQ(p.m[0], 1.0f);
    EXPECT_FLOAT_EQ(p.m[5], 0.5f);
    EXPECT_FLOAT_EQ(p.m[10], 1.5f);
    EXPECT_FLOAT_EQ(p.m[14], -3.0f);
    // Depth near -> 0, far -> 1 after the divide by w = z.
    for (const float z : {2.0f, 6.0f}) {
        const float v[4] = {0, 0, z, 1};
        float o[4];
        Transform(p, v, o);
        // At z = 2 this is (3 - 3) / 2 = 0, and at z = 6 it is (9 - 3) / 6 = 1.
        EXPECT_FLOAT_EQ(o[2] / o[3], z == 2.0f ? 0.0f : 1.0f);
    }
    // An orthographic projection keeps w at 1, so depth is read without a divide: (z - 1) / 10
    // runs from 0 to 1.
    const Matrix o = Matrix_Ortho(100, 50, 1, 11);
    for (const float z : {1.0f, 11.0f}) {
        const float v[4] = {0, 0, z, 1};
        float out[4];
        Transform(o, v, out);
        EXPECT_NEAR(out[2], z == 1.0f ? 0.0f : 1.0f, 1e-6f);
    }
    const Matrix identity = Matrix_Identity();
    // Each call has one input that would lead to a division by zero: near equal to far, or a zero
    // aspect, field of view, width or height.
    const Matrix guarded[] = {Matrix_PerspectiveFov(1, 2, 3, 3), Matrix_PerspectiveFov(1, 0, 1, 3),
                              Matrix_PerspectiveFov(0, 1, 1, 3), Matrix_Perspective(0, 1, 1, 3),
                              Matrix_Perspective(1, 1, 5, 5),    Matrix_Ortho(1, 0, 1, 3),
                              Matrix_Ortho(1, 1, 2, 2)};
    for (const Matrix& g : guarded)
        for (int i = 0; i < 16; ++i) EXPECT_EQ(g.m[i], identity.m[i]);
}

TEST(MatrixMaths, InverseFailsOnlyForAZeroDeterminantAndLeavesTheMatrixUnchanged) {
    Matrix m = Matrix_Identity();
    m.m[4] = 3, m.m[5] = 2, m.m[6] = 7;       // row 1 not all zero
    m.m[8] = m.m[9] = m.m[10] = m.m[11] = 0;  // a zero row
    // Starts as a rotation, not the identity, so an inverse that resets or half fills its output
    // on failure is noticed.
    Matrix out = Matrix_RotationZ(30);
    const Matrix before = out;
    EXPECT_FALSE(Matrix_Inverse(m, out));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out.m[i], before.m[i]);

    // A tiny but non-zero scale still inverts (determinant 1e-24).
    Matrix tiny = Matrix_Identity();
    // The determinant is 1e-8 cubed. Treating small determinants as zero would refuse this matrix,
    // although its inverse, a scale of 1e8, fits a float.
    tiny.m[0] = tiny.m[5] = tiny.m[10] = 1e-8f;
    // Input and output are the same object, so the inverse must not overwrite elements it still
    // has to read.
    ASSERT_TRUE(Matrix_Inverse(tiny, tiny));
    // Compared as a ratio, because an absolute tolerance would mean nothing at a size of 1e8.
    EXPECT_NEAR(tiny.m[0] / 1e8f, 1.0f, 1e-4f);

    // In place, times the original gives the identity.
    Matrix a = Matrix_Build(3, -4, 5, 0.3f, 0.7f, -1.1f, 2, 0.5f, 3);
    Matrix inv = a;
    ASSERT_TRUE(Matrix_Inverse(inv, inv));
    const Matrix id = Matrix_Multiply(a, inv);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(id.m[i], i % 5 == 0 ? 1.0f : 0.0f, 1e-5f) << i;
}

// Registers the matrix builtins on a fresh script state and calls them by name. Unlike a plain
// call helper, Call can leave one argument alive, which the tests need to look into result arrays
// the builtin filled.
class MatrixBuiltinsTest : public NullGraphicsTest {
protected:
    void SetUp() override {
        NullGraphicsTest::SetUp();
        vtest::ResetScriptState(RecordRaised);
        g_raised.clear();
        Matrix_RegisterBuiltins();
    }
    // Frees the function and variable tables, so the next test registers into empty ones, and
    // takes the base fixture down last.
    void TearDown() override {
        Function_FreeTable();
        Variable_BuiltIn_Free();
        Variable_FreeNameTables();
        VMServices_Reset();
        Error_ResetState();
        NullGraphicsTest::TearDown();
    }
    static RValue Array(std::vector<double> v) {
        RValue r = RValue_MakeUndefined();
        Array_CreateFromReals(&r, int64_t(v.size()), v.data());
        return r;
    }
    static RValue ArrayOf(const Matrix& m) {
        std::vector<double> v(m.m, m.m + 16);
        return Array(v);
    }
    // Only reads: the value still belongs to the caller and has to be freed there. Anything but an
    // array gives an empty vector.
    static std::vector<double> Reals(const RValue& v) {
        std::vector<double> out;
        if (RValue_GetKind(&v) != VALUE_ARRAY) return out;
        for (int32_t i = 0; i < v.arr->length; ++i) out.push_back(v.arr->values[i].real);
        return out;
    }
    // Calls a builtin; arguments are freed afterwards unless kept (a result
    // array the test reads back).
    RValue Call(const char* name, std::vector<RValue> args, RValue* keep = nullptr) {
        RValue result = RValue_MakeUndefined();
        int32_t index = -1;
        EXPECT_TRUE(Function_Find(name, &index)) << name;
        BuiltinFunctionEntry* entry = Function_GetEntry(index);
        CurrentBuiltinScope scope(entry);
        entry->function(result, nullptr, nullptr, int(args.size()), args.data());
        // The kept argument is recognised by its pointer. The copy in the list shares its array
        // with the test's own variable, so freeing it here would leave the test reading a freed
        // array.
        for (RValue& a : args)
            if (!keep || a.ptr != keep->ptr) RValue_Free(&a);
        return result;
    }
    static std::vector<RValue> Nums(std::vector<double> v) {
        std::vector<RValue> out;
        for (double d : v) out.push_back(RValue_MakeReal(d));
        return out;
    }
};

TEST_F(MatrixBuiltinsTest, BuildRotatesFirstThenScalesAlongWorldAxes) {
    // The arguments are position, rotation in degrees and scale. The x axis turns to (0, -1) and
    // is not stretched; the y axis turns to (1, 0) and is then doubled to (2, 0). Scaling first
    // would give (0, -2) and (1, 0) instead.
    RValue m = Call("matrix_build", Nums({0, 0, 0, 0, 0, 90, 2, 1, 1}));
    const std::vector<double> r = Reals(m);
    ASSERT_EQ(r.size(), 16u);
    Matrix mm;
    for (int i = 0; i < 16; ++i) mm.m[i] = float(r[i]);
    const float px[4] = {1, 0, 0, 1}, py[4] = {0, 1, 0, 1};
    float q[4];
    Transform(mm, px, q);
    EXPECT_NEAR(q[0], 0, 1e-6);
    EXPECT_NEAR(q[1], -1, 1e-6);
    Transform(mm, py, q);
    EXPECT_NEAR(q[0], 2, 1e-6);
    EXPECT_NEAR(q[1], 0, 1e-6);
    // Translation lands in elements 12..14.
    RValue t = Call("matrix_build", Nums({5, 6, 7, 0, 0, 0, 1, 1, 1}));
    const std::vector<double> tr = Reals(t);
    EXPECT_EQ(tr[12], 5);
    EXPECT_EQ(tr[13], 6);
    EXPECT_EQ(tr[14], 7);
    RValue_Free(&m);
    RValue_Free(&t);
    EXPECT_TRUE(g_raised.empty());
}

TEST_F(MatrixBuiltinsTest, ResultArraysAreFilledInPlaceAndWrongSizesRefused) {
    // Filled with 9, which is not an expected value, so the ones read back must have been written
    // by the builtin.
    RValue target = Array(std::vector<double>(16, 9));
    std::vector<RValue> args = Nums({1, 2, 3, 0, 0, 0, 1, 1, 1});
    args.push_back(target);
    RValue r = Call("matrix_build", args, &target);
    // When a result array is passed, the matrix goes there and the call itself returns undefined.
    EXPECT_EQ(RValue_GetKind(&r), VALUE_UNDEFINED);
    EXPECT_EQ(Reals(target)[12], 1);
    EXPECT_EQ(Reals(target)[0], 1);
    RValue_Free(&target);

    // One element short. The size must be checked before anything is written, so the array still
    // holds only nines afterwards.
    RValue short15 = Array(std::vector<double>(15, 9));
    args = Nums({1, 2, 3, 0, 0, 0, 1, 1, 1});
    args.push_back(short15);
    Call("matrix_build", args, &short15);
    ASSERT_EQ(g_raised.size(), 1u);
    EXPECT_EQ(g_raised[0], "matrix_build::Illegal result matrix, expecting an array with 16 elements");
    for (double d : Reals(short15)) EXPECT_EQ(d, 9);
    RValue_Free(&short15);
}

TEST_F(MatrixBuiltinsTest, ArgumentErrorsRaiseTheirMessages) {
    struct Case {
        const char* name;
        std::vector<RValue> args;
        const char* message;
    };
    std::vector<Case> cases;
    cases.push_back({"matrix_get", Nums({3}), "Illegal matrix type"});
    cases.push_back({"matrix_get", {}, "matrix_get::Illegal argument count expected 1 or 2 got 0"});
    // Type 2 is accepted, so the error is about the second argument: a number here, and an array
    // of the wrong length in the next case.
    cases.push_back({"matrix_set", Nums({2, 5}), "Illegal argument type, expecting matrix"});
    cases.push_back({"matrix_set", {RValue_MakeReal(2), Array({1, 2})}, "Illegal matrix"});
    cases.push_back({"matrix_build", Nums({1, 2}), "matrix_build::Illegal argument count expected 9 or 10 got 2"});
    cases.push_back({"matrix_build_projection_perspective", Nums({0, 100, 1, 10}),
                     "matrix_build_projection_perspective() - can't have width or height of zero"});
    cases.push_back({"matrix_build_projection_perspective_fov", Nums({60, 0, 1, 10}),
                     "matrix_build_projection_perspective_fov() - can't have fov or aspect of zero"});
    // Arrays that are too short and arguments that are no arrays get different messages, so the
    // kind and the length are checked apart.
    cases.push_back({"matrix_multiply", {Array({1}), Array({1})}, "Illegal matrix expected array with 16 elements"});
    cases.push_back({"matrix_multiply", Nums({1, 2}), "Illegal argument type expected array"});
    cases.push_back({"matrix_inverse", Nums({1}), "matrix_inverse: Illegal argument type expected array"});
    // Fewer than 16 elements are refused instead of read past the array.
    cases.push_back({"matrix_transform_vertex",
                     {Array({1, 0, 0}), RValue_MakeReal(1), RValue_MakeReal(2), RValue_MakeReal(3)},
                     "Illegal argument type"});
    cases.push_back({"matrix_stack_push", Nums({4}), "matrix_stack_push() - argument must be matrix"});
    cases.push_back({"matrix_stack_push", {Array({1, 2, 3})}, "matrix_stack_push() - matrix not valid"});
    cases.push_back({"matrix_stack_set", {}, "matrix_stack_set() - expects matrix"});
    cases.push_back({"matrix_stack_set", {Array({1})}, "matrix_stack_set() - Illegal matrix"});
    for (Case& c : cases) {
        // Emptied for each case, so the count below proves that one bad call raises exactly one
        // error.
        g_raised.clear();
        RValue r = Call(c.name, std::move(c.args));
        ASSERT_EQ(g_raised.size(), 1u) << c.name;
        EXPECT_EQ(g_raised[0], c.message);
        // A refused call must also leave its result undefined, not a half-built matrix.
        EXPECT_EQ(RValue_GetKind(&r), VALUE_UNDEFINED) << c.name;
    }
    // A zero-width ortho projection is the identity, without an error.
    g_raised.clear();
    RValue o = Call("matrix_build_projection_ortho", Nums({0, 100, 1, 10}));
    const std::vector<double> ov = Reals(o);
    ASSERT_EQ(ov.size(), 16u);
    // The zero width makes the projection fall back to the identity, with ones at indexes 0, 5, 10
    // and 15. The perspective builtins raise an error for the same kind of input.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(ov[i], i % 5 == 0 ? 1 : 0);
    EXPECT_TRUE(g_raised.empty());
    RValue_Free(&o);
}

TEST_F(MatrixBuiltinsTest, TransformVertexAndInverse) {
    const Matrix shift = Matrix_Build(10, 20, 30, 0, 0, 0, 1, 1, 1);
    RValue p =
        Call("matrix_transform_vertex", {ArrayOf(shift), RValue_MakeReal(1), RValue_MakeReal(2), RValue_MakeReal(3)});
    // Without a fourth coordinate w counts as 1, so the shift applies: 1 + 10, 2 + 20, 3 + 30. The
    // result then has three elements.
    EXPECT_EQ(Reals(p), (std::vector<double>{11, 22, 33}));
    RValue_Free(&p);
    // w = 0: the translation is ignored; a 4-element result array is filled.
    RValue out = Array({0, 0, 0, 0});
    Call("matrix_transform_vertex",
         {ArrayOf(shift), RValue_MakeReal(1), RValue_MakeReal(2), RValue_MakeReal(3), RValue_MakeReal(0), out}, &out);
    EXPECT_EQ(Reals(out), (std::vector<double>{1, 2, 3, 0}));
    RValue_Free(&out);

    RValue inv = Call("matrix_inverse", {ArrayOf(shift)});
    // The inverse of a pure shift is the opposite shift.
    EXPECT_EQ(Reals(inv)[12], -10);
    EXPECT_EQ(Reals(inv)[14], -30);
    RValue_Free(&inv);
    // All zeros, so there is no inverse. The builtin answers undefined and raises no error, so a
    // script has to check the result.
    Matrix singular{};
    RValue none = Call("matrix_inverse", {ArrayOf(singular)});
    EXPECT_EQ(RValue_GetKind(&none), VALUE_UNDEFINED);
    EXPECT_TRUE(g_raised.empty());
}

TEST_F(MatrixBuiltinsTest, SetAndGetReachTheRenderersMatrices) {
    const Matrix world = Matrix_Build(4, 5, 0, 0, 0, 0, 2, 2, 1);
    Call("matrix_set", {RValue_MakeReal(MATRIX_WORLD), ArrayOf(world)});
    // Compared exactly: the floats pass through doubles on the way, which loses nothing.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(g_Matrices[MATRIX_WORLD].m[i], world.m[i]);
    RValue got = Call("matrix_get", Nums({MATRIX_WORLD}));
    EXPECT_EQ(Reals(got)[12], 4);
    EXPECT_EQ(Reals(got)[0], 2);
    RValue_Free(&got);
    // The derived world-view-projection follows.
    const Matrix wvp = Matrix_Multiply(Matrix_Multiply(world, g_Matrices[MATRIX_VIEW]), g_Matrices[MATRIX_PROJECTION]);
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(g_Matrices[MATRIX_WORLD_VIEW_PROJECTION].m[i], wvp.m[i]);
}

TEST_F(MatrixBuiltinsTest, StackHoldsFiftyPushesAndPopsBackToTheIdentity) {
    Call("matrix_stack_push", {ArrayOf(Matrix_Build(1, 0, 0, 0, 0, 0, 1, 1, 1))});
    Call("matrix_stack_push", {ArrayOf(Matrix_Build(0, 0, 0, 0, 0, 0, 3, 3, 3))});
    // The new top is given x previous: scale first, then the shift.
    RValue top = Call("matrix_stack_top", {});
    // A scale of 3 times a shift of 1 leaves the shift at 1. In the other order it would be scaled
    // too, and element 12 would be 3.
    EXPECT_EQ(Reals(top)[0], 3);
    EXPECT_EQ(Reals(top)[12], 1);
    RValue_Free(&top);
    RValue e = Call("matrix_stack_is_empty", {});
    EXPECT_EQ(e.real, 0);
    Call("matrix_stack_clear", {});
    e = Call("matrix_stack_is_empty", {});
    EXPECT_EQ(e.real, 1);
    // A push without an argument takes a level as well. Fifty fit, and the next one is refused
    // with an error.
    for (int i = 0; i < 50; ++i) Call("matrix_stack_push", {});
    EXPECT_TRUE(g_raised.empty());
    Call("matrix_stack_push", {});
    ASSERT_EQ(g_raised.size(), 1u);
    EXPECT_EQ(g_raised[0], "matrix_stack_push() - stack is full");
    // Two pops more than there are levels: the level has to stop at 0 instead of going negative,
    // and the bottom matrix must still be the identity.
    for (int i = 0; i < 52; ++i) Call("matrix_stack_pop", {});
    EXPECT_EQ(g_MatrixStack.level, 0);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(g_MatrixStack.levels[0].m[i], i % 5 == 0 ? 1.0f : 0.0f);
}

}  // namespace
