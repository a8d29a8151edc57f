// The display's own matrix and vector functions, case by case, against Wine's builtin
// d3dx9_43.dll in this same process: an implementation nobody here wrote. The module runs with
// VANTOR_D3DX=builtin (tests/d3dx/CMakeLists.txt) and does not import d3dx9_43 itself.
#include <gtest/gtest.h>

#include <d3dx9.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "render/OwnMath.h"
#include "tests/d3dx/MathFunctions.h"
#include "tests/d3dx/WhichD3dx.h"

namespace {

// Loads the library once, on the first call, and keeps the handle in a function-local static.
// Every later call returns that same handle, null included if the load failed. Nothing frees it,
// so pointers taken from it stay valid for the whole run.
HMODULE Wine() {
    static HMODULE module = LoadLibraryA("d3dx9_43.dll");
    return module;
}

// Looks up an export of that module by name and casts it to the signature F. The detour through
// void* turns the FARPROC into the chosen function-pointer type. An absent name yields null, which
// each test asserts against before calling.
template <class F> F Theirs(const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(Wine(), name)));
}

// How many representable floats lie between a and b; NaN only matches NaN.
int64_t UlpsApart(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) ? 0 : INT64_MAX;
    // Maps a float's bits to an integer that rises with the float's value, so a difference of two
    // of them counts the floats in between. Positives keep their bits; negatives become INT32_MIN
    // minus their bits. Example: -0.0f has the bits of INT32_MIN and maps to 0, the same as +0.0f,
    // so the two zeros are 0 ulps apart.
    auto ordered = [](float f) {
        int32_t i;
        std::memcpy(&i, &f, 4);
        return i < 0 ? int64_t(INT32_MIN) - i : int64_t(i);
    };
    // Working in int64 keeps even the widest gap, from the largest negative to the largest
    // positive float (about 2^32), from overflowing.
    const int64_t d = ordered(a) - ordered(b);
    return d < 0 ? -d : d;
}

::testing::AssertionResult Same(const float* ours, const float* wines, int n, int64_t ulps) {
    // Stops at the first element past the tolerance and reports its index. A tolerance of 0
    // demands the same float, apart from the sign of zero and the payload of NaN.
    for (int i = 0; i < n; ++i)
        if (UlpsApart(ours[i], wines[i]) > ulps)
            return ::testing::AssertionFailure()
                   << "element " << i << ": ours " << ours[i] << ", Wine's " << wines[i] << " ("
                   << UlpsApart(ours[i], wines[i]) << " ulps apart, " << ulps << " allowed)";
    return ::testing::AssertionSuccess();
}

// Copies the values row by row, starting at _11 and running through the contiguous members to _44.
// Every call here passes all 16.
D3DXMATRIX Rows(std::initializer_list<float> e) {
    D3DXMATRIX m;
    std::copy(e.begin(), e.end(), &m._11);
    return m;
}

// Identity, so that products with it show whether either side changes anything.
const D3DXMATRIX Identity = Rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
// Mixed signs, magnitudes from 1e-3 to 250, and a fourth column that is not (0, 0, 0, 1), so every
// element of a product is a full four-term sum.
const D3DXMATRIX General =
    Rows({0.5f, -1.25f, 3, 0.1f, 2, 0.75f, -0.3f, 0, -4, 1e-3f, 2.5f, 1, 100, -250, 7.5f, 1});
// A rotation-like upper block with a flipped z, a large translation row, _34 of 0.25 and _44 of 2.
const D3DXMATRIX Other =
    Rows({-0.8f, 0.6f, 0, 0, 0.6f, 0.8f, 0, 0, 0, 0, -1, 0.25f, 1280, -720, 3e4f, 2});
// A projection as the display's geometry makes them: w from z.
const D3DXMATRIX Projection =
    Rows({1.3f, 0, 0, 0, 0, 1.73f, 0, 0, 0, 0, 1.0001f, 1, 0, 0, -0.10001f, 0});
// Magnitudes from 1e-20 to 1e30, so its products add terms far apart in size. Float addition is
// not associative, so a bit-exact match also needs the same order of summation.
const D3DXMATRIX Huge =
    Rows({3e19f, -2e19f, 1e19f, 0, 1e-19f, 2e-20f, -5e-20f, 0, 1, 1, 1, 0, -1e30f, 1e30f, 0, 1});

class OwnMathAgainstWine : public ::testing::Test {
  protected:
    // An ASSERT in SetUp ends the test before its body runs, so no case compares against a missing
    // library.
    void SetUp() override {
        ASSERT_EQ(D3dxWay(), "builtin") << "run this module with VANTOR_D3DX=builtin";
        ASSERT_NE(Wine(), nullptr) << "no d3dx9_43.dll could be loaded";
    }
};

// Else the cases below would compare ours with ours. Wine names the module by the file it found
// first, our stand-in beside hostsim.exe, but maps its builtin in its place.
TEST_F(OwnMathAgainstWine, TheLoadedLibraryIsWinesBuiltin) {
    // IsWineBuiltin checks the marker Wine writes after the DOS header, which the file path cannot
    // show.
    EXPECT_TRUE(IsWineBuiltin(Wine())) << ModulePath(Wine()) << " is not Wine's builtin";
}

TEST_F(OwnMathAgainstWine, MultiplyMatchesIncludingAliasedOutputs) {
    auto theirs = Theirs<Multiply>("D3DXMatrixMultiply");
    ASSERT_NE(theirs, nullptr);
    const struct {
        const char* Name;
        D3DXMATRIX A, B;
    } table[] = {
        {"identity x general", Identity, General},
        {"general x identity", General, Identity},
        {"general x other", General, Other},
        {"other x general", Other, General},
        {"general x projection", General, Projection},
        {"huge x general", Huge, General},
        {"general x huge", General, Huge},
    };
    for (const auto& row : table) {
        D3DXMATRIX ours, wines, left = row.A, right = row.B;
        // The function must return its output pointer, as D3DX's does.
        EXPECT_EQ(OwnMatrixMultiply(&ours, &row.A, &row.B), &ours);
        theirs(&wines, &row.A, &row.B);
        EXPECT_TRUE(Same(&ours._11, &wines._11, 16, 0)) << row.Name;
        // Output aliased with the left input: rows must be read before they are overwritten. The
        // result is compared bit-exactly with Wine's unaliased product.
        OwnMatrixMultiply(&left, &left, &row.B);
        EXPECT_TRUE(Same(&left._11, &wines._11, 16, 0)) << row.Name << ", out = left";
        // Output aliased with the right input: columns of right are read again for every row, so
        // writing early would corrupt the rest.
        OwnMatrixMultiply(&right, &row.A, &right);
        EXPECT_TRUE(Same(&right._11, &wines._11, 16, 0)) << row.Name << ", out = right";
    }
}

TEST_F(OwnMathAgainstWine, TranslationAndScalingMatch) {
    const struct {
        const char* Name;
        D3DXMATRIX* (*Ours)(D3DXMATRIX*, FLOAT, FLOAT, FLOAT);
        Scalar3 Theirs;
    } functions[] = {
        {"D3DXMatrixTranslation", OwnMatrixTranslation, Theirs<Scalar3>("D3DXMatrixTranslation")},
        {"D3DXMatrixScaling", OwnMatrixScaling, Theirs<Scalar3>("D3DXMatrixScaling")},
    };
    // Includes -0, the smallest denormal (1e-45), 1e30 and infinity. With 0 ulps allowed, infinity
    // has to land in the same element for both.
    const float table[][3] = {{0, 0, 0},        {1, -2, 3.5f},       {-0.0f, 1e-30f, -1e30f},
                              {640, 480, 0.5f}, {1e-45f, -7, 65536}, {INFINITY, -1, 2}};
    for (const auto& f : functions) {
        ASSERT_NE(f.Theirs, nullptr) << f.Name;
        for (const auto& v : table) {
            D3DXMATRIX ours, wines;
            EXPECT_EQ(f.Ours(&ours, v[0], v[1], v[2]), &ours);
            f.Theirs(&wines, v[0], v[1], v[2]);
            EXPECT_TRUE(Same(&ours._11, &wines._11, 16, 0))
                << f.Name << "(" << v[0] << ", " << v[1] << ", " << v[2] << ")";
        }
    }
}

TEST_F(OwnMathAgainstWine, RotationsMatch) {
    const struct {
        const char* Name;
        D3DXMATRIX* (*Ours)(D3DXMATRIX*, FLOAT);
        Angle Theirs;
    } functions[] = {
        {"D3DXMatrixRotationX", OwnMatrixRotationX, Theirs<Angle>("D3DXMatrixRotationX")},
        {"D3DXMatrixRotationZ", OwnMatrixRotationZ, Theirs<Angle>("D3DXMatrixRotationZ")},
    };
    // pi is the float nearest it, and the angles reach 1000. Large angles make sinf and cosf
    // reduce their argument, so a bit-exact match needs the same results there too.
    const float pi = 3.14159265f;
    const float table[] = {0,   -0.0f,     1e-8f,  pi / 6, pi / 4, -pi / 4, pi / 2, pi,
                           -pi, 1.5f * pi, 2 * pi, 0.3f,   -2.1f,  10,      -100,   1000};
    for (const auto& f : functions) {
        ASSERT_NE(f.Theirs, nullptr) << f.Name;
        for (float angle : table) {
            D3DXMATRIX ours, wines;
            EXPECT_EQ(f.Ours(&ours, angle), &ours);
            f.Theirs(&wines, angle);
            EXPECT_TRUE(Same(&ours._11, &wines._11, 16, 0)) << f.Name << "(" << angle << ")";
        }
    }
}

TEST_F(OwnMathAgainstWine, TransposeMatchesIncludingAliasedOutput) {
    auto theirs = Theirs<Transpose>("D3DXMatrixTranspose");
    ASSERT_NE(theirs, nullptr);
    for (const D3DXMATRIX& m : {General, Other, Huge}) {
        D3DXMATRIX ours, wines, inPlace = m;
        EXPECT_EQ(OwnMatrixTranspose(&ours, &m), &ours);
        theirs(&wines, &m);
        EXPECT_TRUE(Same(&ours._11, &wines._11, 16, 0));
        // In place, each pair _ij and _ji must be swapped. Copying row by row would overwrite
        // entries before they are read.
        OwnMatrixTranspose(&inPlace, &inPlace);
        EXPECT_TRUE(Same(&inPlace._11, &wines._11, 16, 0)) << "out = in";
    }
}

TEST_F(OwnMathAgainstWine, NormalizeMatchesIncludingZeroAndExtremes) {
    auto theirs = Theirs<Normalize>("D3DXVec3Normalize");
    ASSERT_NE(theirs, nullptr);
    // 1e-20 squared is denormal and 1e-30 squared underflows to 0. 2e19 squared is 4e38, beyond
    // the float maximum of about 3.4e38. Whatever a float length computation does with these, ours
    // must do the same. Zero and -0 test the zero-length case.
    const D3DXVECTOR3 table[] = {
        {3, 4, 0},
        {0, 0, 0},
        {-0.0f, 0, 0},
        {1, 1, 1},
        {-2, 0.5f, 1e-3f},
        {1e-20f, 0, 0},
        {1e-30f, 1e-30f, 0},
        {0, 0, -7e15f},
        {1e19f, 2e19f, 0},
        {0.6f, 0.8f, 0},
        {-1234.5f, 678.25f, -9.875f},
    };
    for (const D3DXVECTOR3& v : table) {
        // Wine's output starts at (7, 7, 7), so an element Wine leaves unwritten compares as 7
        // rather than as stack leftovers.
        D3DXVECTOR3 ours, wines(7, 7, 7), inPlace = v;
        EXPECT_EQ(OwnVec3Normalize(&ours, &v), &ours);
        theirs(&wines, &v);
        EXPECT_TRUE(Same(&ours.x, &wines.x, 3, 0)) << v.x << ", " << v.y << ", " << v.z;
        OwnVec3Normalize(&inPlace, &inPlace);
        EXPECT_TRUE(Same(&inPlace.x, &wines.x, 3, 0)) << "out = in";
    }
}

TEST_F(OwnMathAgainstWine, TransformCoordMatchesAndDividesByW) {
    auto theirs = Theirs<TransformCoord>("D3DXVec3TransformCoord");
    ASSERT_NE(theirs, nullptr);
    const struct {
        const char* Name;
        D3DXVECTOR3 V;
        D3DXMATRIX M;
    } table[] = {
        {"identity", {1, -2, 3}, Identity},
        {"general, w 1", {0.5f, 2, -3}, General},
        {"other, w 2.25", {10, -20, 5}, Other},
        {"projection, in front", {3, -4, 50}, Projection},
        {"projection, behind", {3, -4, -50}, Projection},
        {"projection, w 0", {1, 2, 0}, Projection},
        {"huge", {2, 3, 4}, Huge},
    };
    for (const auto& row : table) {
        D3DXVECTOR3 ours, wines, inPlace = row.V;
        EXPECT_EQ(OwnVec3TransformCoord(&ours, &row.V, &row.M), &ours);
        theirs(&wines, &row.V, &row.M);
        EXPECT_TRUE(Same(&ours.x, &wines.x, 3, 0)) << row.Name;
        // In place: all of x, y and z must be read before any is written, since each output uses
        // all three.
        OwnVec3TransformCoord(&inPlace, &inPlace, &row.M);
        EXPECT_TRUE(Same(&inPlace.x, &wines.x, 3, 0)) << row.Name << ", out = in";
    }
}

} // namespace
