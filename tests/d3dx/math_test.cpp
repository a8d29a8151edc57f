// Our matrix and vector functions against Wine's builtin d3dx9_42.dll, which nobody here wrote
// (only d3dx9_43 is overridden by ours), on thousands of random inputs.
#include <gtest/gtest.h>

#include <d3dx9.h>

#include <cmath>
#include <random>
#include <string>

#include "tests/d3dx/MathFunctions.h"

namespace {

// Each cross-check below runs this many random cases; the normalize test runs one more for the
// zero vector.
constexpr int Trials = 4000;
constexpr float Ulp = 1.1920929e-7f; // FLT_EPSILON

// Loads Wine's d3dx9_42 once for the whole suite, checks before each test that the linked d3dx9_43
// was not loaded from a system32 path, and gives typed lookups into Wine's exports plus a seeded
// random source.
class MathCrossCheck : public ::testing::Test {
  protected:
    // Runs once before every test of the suite; all tests share the handle through the static
    // member.
    static void SetUpTestSuite() { Wine = LoadLibraryA("d3dx9_42.dll"); }
    void SetUp() override {
        // Checked per test, so a failed load fails each test instead of handing a null module to
        // GetProcAddress.
        ASSERT_NE(Wine, nullptr) << "Wine's builtin d3dx9_42.dll did not load";
        // The functions we link must be ours, else the check compares Wine with itself.
        HMODULE ours = GetModuleHandleA("d3dx9_43.dll");
        ASSERT_NE(ours, nullptr);
        char path[MAX_PATH] = {};
        GetModuleFileNameA(ours, path, MAX_PATH);
        ASSERT_EQ(std::string(path).find("system32"), std::string::npos) << path;
    }
    // Looks the export up by name and casts it through void* to F; a missing export records a
    // non-fatal failure and returns null, so each caller follows with ASSERT_NE to stop there.
    template <class F> F Theirs(const char* name) {
        auto f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(Wine, name)));
        EXPECT_NE(f, nullptr) << name;
        return f;
    }
    // Builds a fresh distribution per call on the shared engine, so the values a test sees depend
    // only on the order of its calls.
    float Random(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    // Each of the 16 elements is drawn from [-10, 10), row by row.
    D3DXMATRIX RandomMatrix() {
        D3DXMATRIX m;
        for (float& e : m.m[0])
            e = Random(-10, 10);
        for (float& e : m.m[1])
            e = Random(-10, 10);
        for (float& e : m.m[2])
            e = Random(-10, 10);
        for (float& e : m.m[3])
            e = Random(-10, 10);
        return m;
    }

    static HMODULE Wine;
    // Every test gets its own fixture, so every test starts from the same seeded sequence and a
    // failing trial repeats exactly.
    std::mt19937 rng{20261211};
};
HMODULE MathCrossCheck::Wine = nullptr;

// Equal within `ulps` units of the magnitude of the terms that were summed.
::testing::AssertionResult Near(float ours, float theirs, float scale, float ulps) {
    // Scales the allowance by the magnitude of the summed terms: with 4 ulps and a scale of 100 it
    // is 4 × 1.19e-7 × 100 ≈ 4.8e-5. The 1e-30 leaves a hair of room when the scale is zero.
    const float tolerance = ulps * Ulp * scale + 1e-30f;
    if (std::fabs(ours - theirs) <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "ours " << ours << " Wine's " << theirs << " differ by "
                                         << std::fabs(ours - theirs) << " > " << tolerance;
}

::testing::AssertionResult SameMatrix(const D3DXMATRIX& ours, const D3DXMATRIX& theirs,
                                      const D3DXMATRIX& scale, float ulps) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            auto result = Near(ours.m[r][c], theirs.m[r][c], scale.m[r][c], ulps);
            // Stops at the first mismatch and names it in 1-based form, so r = 0, c = 2 reads
            // "_13".
            if (!result) return result << " at _" << r + 1 << c + 1;
        }
    return ::testing::AssertionSuccess();
}

// A scale of 1 for every element; with 0 ulps that demands equality up to 1e-30.
D3DXMATRIX Ones() {
    D3DXMATRIX m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m.m[r][c] = 1.0f;
    return m;
}

TEST_F(MathCrossCheck, MultiplyMatchesAndAllowsAliasing) {
    auto theirs = Theirs<Multiply>("D3DXMatrixMultiply");
    ASSERT_NE(theirs, nullptr);
    for (int i = 0; i < Trials; ++i) {
        const D3DXMATRIX a = RandomMatrix(), b = RandomMatrix();
        D3DXMATRIX mine, wine, scale;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                // Rounding in a dot product grows with the sum of the absolute products, not with
                // the result, which may cancel to near zero.
                scale.m[r][c] = 0;
                for (int k = 0; k < 4; ++k)
                    scale.m[r][c] += std::fabs(a.m[r][k] * b.m[k][c]);
            }
        // The result must be the out pointer itself.
        ASSERT_EQ(D3DXMatrixMultiply(&mine, &a, &b), &mine);
        theirs(&wine, &a, &b);
        ASSERT_TRUE(SameMatrix(mine, wine, scale, 4)) << "trial " << i;
        D3DXMATRIX inPlace = a; // out is also the left operand
        // Out aliases the left operand, so rows of a must be read before being overwritten; the
        // result is checked against Wine's unaliased product.
        ASSERT_EQ(D3DXMatrixMultiply(&inPlace, &inPlace, &b), &inPlace);
        ASSERT_TRUE(SameMatrix(inPlace, wine, scale, 4)) << "aliased, trial " << i;
    }
}

TEST_F(MathCrossCheck, TranslationAndScalingMatch) {
    const struct {
        const char* Name;
        Scalar3 Ours;
    } table[] = {{"D3DXMatrixTranslation", D3DXMatrixTranslation},
                 {"D3DXMatrixScaling", D3DXMatrixScaling}};
    for (const auto& f : table) {
        auto theirs = Theirs<Scalar3>(f.Name);
        ASSERT_NE(theirs, nullptr);
        for (int i = 0; i < Trials; ++i) {
            const float x = Random(-1000, 1000), y = Random(-1000, 1000), z = Random(-1000, 1000);
            D3DXMATRIX mine, wine;
            ASSERT_EQ(f.Ours(&mine, x, y, z), &mine);
            theirs(&wine, x, y, z);
            // Zero ulps: both functions only place their inputs in the matrix, so any difference
            // is a misplaced element.
            ASSERT_TRUE(SameMatrix(mine, wine, Ones(), 0)) << f.Name << " trial " << i;
        }
    }
}

TEST_F(MathCrossCheck, RotationsMatch) {
    const struct {
        const char* Name;
        Angle Ours;
    } table[] = {{"D3DXMatrixRotationX", D3DXMatrixRotationX},
                 {"D3DXMatrixRotationZ", D3DXMatrixRotationZ}};
    for (const auto& f : table) {
        auto theirs = Theirs<Angle>(f.Name);
        ASSERT_NE(theirs, nullptr);
        for (int i = 0; i < Trials; ++i) {
            // Up to ±20 radians, a few full turns, so sin and cos are compared away from the
            // principal range too.
            const float angle = Random(-20, 20);
            D3DXMATRIX mine, wine;
            ASSERT_EQ(f.Ours(&mine, angle), &mine);
            theirs(&wine, angle);
            ASSERT_TRUE(SameMatrix(mine, wine, Ones(), 2)) << f.Name << " angle " << angle;
        }
    }
}

TEST_F(MathCrossCheck, TransposeMatchesAndAllowsAliasing) {
    auto theirs = Theirs<Transpose>("D3DXMatrixTranspose");
    ASSERT_NE(theirs, nullptr);
    for (int i = 0; i < Trials; ++i) {
        const D3DXMATRIX a = RandomMatrix();
        D3DXMATRIX mine, wine, inPlace = a;
        ASSERT_EQ(D3DXMatrixTranspose(&mine, &a), &mine);
        theirs(&wine, &a);
        ASSERT_TRUE(SameMatrix(mine, wine, Ones(), 0)) << "trial " << i;
        D3DXMatrixTranspose(&inPlace, &inPlace);
        // An in-place transpose must swap each pair rather than copy one half over the other.
        ASSERT_TRUE(SameMatrix(inPlace, wine, Ones(), 0)) << "aliased, trial " << i;
    }
}

TEST_F(MathCrossCheck, NormalizeMatchesIncludingZero) {
    auto theirs = Theirs<Normalize>("D3DXVec3Normalize");
    ASSERT_NE(theirs, nullptr);
    // Runs Trials + 1 times; the extra pass is the zero vector.
    for (int i = 0; i <= Trials; ++i) {
        // The last trial is the zero vector, which both turn into zero.
        const D3DXVECTOR3 v =
            i < Trials ? D3DXVECTOR3(Random(-100, 100), Random(-100, 100), Random(-100, 100))
                       : D3DXVECTOR3(0, 0, 0);
        // Wine's output is prefilled with 7s so a zero it never wrote cannot pass as a match.
        D3DXVECTOR3 mine, wine(7, 7, 7), inPlace = v;
        ASSERT_EQ(D3DXVec3Normalize(&mine, &v), &mine);
        theirs(&wine, &v);
        for (int k = 0; k < 3; ++k)
            ASSERT_TRUE(Near((&mine.x)[k], (&wine.x)[k], 1, 4)) << "trial " << i << " axis " << k;
        D3DXVec3Normalize(&inPlace, &inPlace);
        for (int k = 0; k < 3; ++k)
            ASSERT_TRUE(Near((&inPlace.x)[k], (&wine.x)[k], 1, 4)) << "aliased, trial " << i;
    }
}

TEST_F(MathCrossCheck, TransformCoordMatchesAndDividesByW) {
    auto theirs = Theirs<TransformCoord>("D3DXVec3TransformCoord");
    ASSERT_NE(theirs, nullptr);
    for (int i = 0; i < Trials; ++i) {
        D3DXMATRIX m = RandomMatrix();
        const D3DXVECTOR3 v(Random(-10, 10), Random(-10, 10), Random(-10, 10));
        // The fourth component of the row vector (x, y, z, 1) times m, which the result is divided
        // by.
        float w = m._14 * v.x + m._24 * v.y + m._34 * v.z + m._44;
        // Moves w by 5 away from zero in its own sign: w = 0.3 becomes 5.3, so |w| is at least 5
        // afterwards.
        if (std::fabs(w) < 1.0f) { // keep clear of the pole at w = 0
            m._44 += w < 0 ? -5.0f : 5.0f;
            w = m._14 * v.x + m._24 * v.y + m._34 * v.z + m._44;
        }
        D3DXVECTOR3 mine, wine, inPlace = v;
        ASSERT_EQ(D3DXVec3TransformCoord(&mine, &v, &m), &mine);
        theirs(&wine, &v, &m);
        const float wScale = std::fabs(m._14 * v.x) + std::fabs(m._24 * v.y) +
                             std::fabs(m._34 * v.z) + std::fabs(m._44);
        for (int k = 0; k < 3; ++k) {
            const float terms = std::fabs(m.m[0][k] * v.x) + std::fabs(m.m[1][k] * v.y) +
                                std::fabs(m.m[2][k] * v.z) + std::fabs(m.m[3][k]);
            // Error of a quotient: the numerator's rounding plus w's rounding times the result's
            // size, both over |w|; terms 40, result 2, wScale 10 and w = 5 give (40 + 20) / 5 =
            // 12.
            const float scale = (terms + std::fabs((&wine.x)[k]) * wScale) / std::fabs(w);
            ASSERT_TRUE(Near((&mine.x)[k], (&wine.x)[k], scale, 6)) << "trial " << i;
        }
        D3DXVec3TransformCoord(&inPlace, &inPlace, &m);
        // In place must match our unaliased result bit for bit, not merely within tolerance.
        EXPECT_EQ(inPlace.x, mine.x);
        EXPECT_EQ(inPlace.y, mine.y);
        EXPECT_EQ(inPlace.z, mine.z);
    }
}

// The sign convention that the display's bases are built on, by hand.
TEST(MathConventions, RotationsTurnRowVectorsAsDocumented) {
    // Half a radian, so sine and cosine are distinct and neither is near 0 or 1.
    const float a = 0.5f;
    const struct {
        Angle Rotation;
        D3DXVECTOR3 In, Out;
    } table[] = {
        {D3DXMatrixRotationX, {0, 1, 0}, {0, cosf(a), sinf(a)}},
        {D3DXMatrixRotationX, {0, 0, 1}, {0, -sinf(a), cosf(a)}},
        {D3DXMatrixRotationZ, {1, 0, 0}, {cosf(a), sinf(a), 0}},
        {D3DXMatrixRotationZ, {0, 1, 0}, {-sinf(a), cosf(a), 0}},
    };
    for (const auto& row : table) {
        D3DXMATRIX m;
        row.Rotation(&m, a);
        D3DXVECTOR3 out;
        // Rotation matrices have 0, 0, 0, 1 as their last column, so w is 1 and the division
        // leaves v times m unchanged.
        D3DXVec3TransformCoord(&out, &row.In, &m);
        EXPECT_FLOAT_EQ(out.x, row.Out.x);
        EXPECT_FLOAT_EQ(out.y, row.Out.y);
        EXPECT_FLOAT_EQ(out.z, row.Out.z);
    }
}

} // namespace
