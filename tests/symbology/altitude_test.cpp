// Altitude box and scale, radar altitude, and the "WARN" and "LOW" cues.
#include <cmath>

#include "testing/NamedCases.h"
#include "testing/gamemodel/GameModel.h"
#include "tests/symbology/Fixture.h"

namespace {

using named_cases::operator<<;

// The input whose product with `factor`, in single precision, is `value` exactly; NaN when no
// float near value / factor gives it.
float ExactInput(float value, float factor) {
    // Starts at the rounded quotient and walks outward one float at a time in both directions, up
    // to 400 steps each way. The first float whose single-precision product with factor equals
    // value wins, trying the upper candidate before the lower at each step. Callers use it so the
    // display's own multiplication lands exactly on a boundary value, such as 249 feet or a climb
    // of -4; outside that window the NaN return lets the caller detect the miss.
    float up = value / factor, down = up;
    for (int i = 0; i < 400; ++i) {
        if (up * factor == value) return up;
        if (down * factor == value) return down;
        up = std::nextafter(up, INFINITY);
        down = std::nextafter(down, -INFINITY);
    }
    return NAN;
}

// A height whose altitude in feet, as the display computes it, is `feet` exactly where some
// float gives it, else the least one above.
float HeightFor(float feet) {
    // Prefers an exact hit, so rows such as 1000 or 1230 feet put the scale centre exactly on the
    // intended hundred.
    float z = ExactInput(feet, 3.2808f);
    if (!std::isnan(z)) return z;
    // Fallback when no float gives feet exactly, as with 250. The first loop climbs until the
    // product reaches feet. The second loop steps down while the next float below still reaches
    // it. Together they leave the smallest float whose product is at least feet, whichever side
    // the quotient started on.
    z = feet / 3.2808f;
    while (z * 3.2808f < feet)
        z = std::nextafter(z, INFINITY);
    while (std::nextafter(z, -INFINITY) * 3.2808f >= feet)
        z = std::nextafter(z, -INFINITY);
    return z;
}

// Shared fixture for every altitude, LOW and WARN test. Its SetUp runs before each test body, so a
// test that calls GameSetVelocity overrides the default set here.
class Altitude : public SymbologyTest {
  protected:
    void SetUp() override {
        SymbologyTest::SetUp();
        // Level velocity of 100 along y with no vertical part. The Low and Warn tests replace it
        // with their own velocity.
        GameSetVelocity(0, 100, 0);
    }
    // From the altitude box up to the first thing after the altitude scale.
    std::vector<Drawn> Group(const Display& d) {
        // A missing box is recorded as a failure and returns an empty group, which the caller's
        // ASSERT_FALSE then stops on.
        int from = d.Find("AltitudeBox");
        EXPECT_GE(from, 0);
        if (from < 0) return {};
        int to = from + 1;
        // The slice ends before the first LadderRungNegative or LOW, whichever comes first. The
        // Low test expects LOW to come right after the scale when it is drawn, so stopping on it
        // keeps the cue out of the scale's labels.
        while (to < int(d.Sequence.size()) && d.Sequence[to].Name != "LadderRungNegative" &&
               d.Sequence[to].Name != "LOW")
            ++to;
        return std::vector<Drawn>(d.Sequence.begin() + from, d.Sequence.begin() + to);
    }
};

// One row per altitude scenario. Z is the vehicle height passed to GameSetPosition, and Terrain is
// scripted as the surface below. The string fields are the expected digit groups, in drawing
// order.
struct AltitudeCase {
    const char* Name;
    float Z;
    GameTerrain Terrain;
    const char* Thousands; // visible text, "" when not drawn
    const char* Hundreds;
    const char* RadarThousands;
    const char* RadarHundreds; // "" when the radar box is empty
    double Hundred;            // the scale's centre: the shown altitude in hundreds of feet
    // The hundreds index of the lowest tick; 17 consecutive ticks follow. In every row it is eight
    // below Hundred + 0.5 truncated toward zero. For example, 2.887104 gives 3, so -5, and -2.5003
    // gives -2, so -10.
    int FirstTick;
    // Texts of the labels drawn beside the scale, bottom to top. The rows label only ticks at
    // multiples of 5 and drop any tick within 2 hundreds of Hundred. With Hundred 14.999, tick 15
    // loses its label, leaving "01,0" and "02,0".
    std::vector<std::string> Labels;
};

class AltitudeGroup : public Altitude, public ::testing::WithParamInterface<AltitudeCase> {};

// Walks the group in drawing order with one cursor i: box texts, radar box, its texts, pointer,
// then the scale. Any change in the display's drawing order shifts every later check.
TEST_P(AltitudeGroup, BoxRadarBoxPointerAndScale) {
    const AltitudeCase& c = GetParam();
    GameSetPosition(0, 0, c.Z);
    GameTerrainScript() = c.Terrain;
    Display d = DrawFrame();
    std::vector<Drawn> g = Group(d);
    ASSERT_FALSE(g.empty());
    // All positions are measured in the altitude box's own frame units, so the checks hold
    // wherever the box is placed on screen.
    const D3DXMATRIX& a = g[0].Matrix;
    size_t i = 1;
    // An empty expected string means the text is not drawn, so the cursor does not advance. A NaN
    // edge is not checked, which lets right-aligned and left-aligned texts share the helper.
    auto text = [&](const char* expected, float left, float right, float y, float scale) {
        if (!*expected) return;
        ASSERT_LT(i, g.size());
        EXPECT_EQ(g[i].Name, expected);
        TextPlace p = PlaceOfText(g[i], a);
        if (!std::isnan(left)) {
            EXPECT_NEAR(p.Left, left, 1e-3f) << expected;
        }
        if (!std::isnan(right)) {
            EXPECT_NEAR(p.Right, right, 1e-3f) << expected;
        }
        EXPECT_NEAR(p.Y, y, 1e-3f) << expected;
        EXPECT_NEAR(p.Scale, scale, 1e-5f) << expected;
        ++i;
    };
    const float any = NAN;
    // "%2d" thousands end where the "%03d" hundreds begin, 18 units on.
    text(c.Thousands, any, 26, 0, 0.75f);
    text(c.Hundreds, 26, any, 0, 0.625f);
    ASSERT_LT(i, g.size());
    EXPECT_EQ(g[i].Name, "RadarAltitudeBox");
    // The radar box sits 48 units left of and 72 below the altitude box, unscaled.
    Local box = InFrameUnits(g[i].Matrix, a);
    EXPECT_NEAR(box.X, -48, 1e-3f);
    EXPECT_NEAR(box.Y, -72, 1e-3f);
    EXPECT_NEAR(box.Scale, 1, 1e-5f);
    ++i;
    // "R" and "AL" are left-aligned at the radar box's edge, one above the other, 24 units apart.
    // The radar digits split at -22 the same way the main digits split at 26.
    text("R", -48, any, -72, 0.625f);
    text(c.RadarThousands, any, -22, -72, 0.75f);
    text(c.RadarHundreds, -22, any, -72, 0.625f);
    text("AL", -48, any, -96, 0.625f);
    ASSERT_LT(i, g.size());
    // The pointer is the only tick drawn before the scale. It is expected at x -12 with a scale of
    // -12, against -10 and 6 or 8 for the scale ticks.
    ASSERT_EQ(g[i].Name, "TickHorizontal");
    Local pointer = InFrameUnits(g[i].Matrix, a);
    EXPECT_NEAR(pointer.X, -12, 1e-3f);
    EXPECT_NEAR(pointer.Scale, -12, 1e-4f);
    ++i;

    // Each tick sits 6.4 units per hundred from the centre. For OverGroundAndWater, tick -5 lands
    // at (-5 - 2.887104) x 6.4, about -50.48.
    int tick = c.FirstTick;
    std::vector<std::string> labels;
    for (; i < g.size(); ++i) {
        if (g[i].Name == "TickHorizontal") {
            Local t = InFrameUnits(g[i].Matrix, a);
            EXPECT_NEAR(t.X, -10, 1e-3f) << "tick " << tick;
            EXPECT_NEAR(t.Y, float((tick - c.Hundred) * 6.4), 2e-3f) << "tick " << tick;
            // Every fifth hundred gets the long tick, 8 against 6, whether or not it is labelled;
            // LongTickWithoutLabel relies on this.
            EXPECT_NEAR(t.Scale, tick % 5 == 0 ? 8 : 6, 1e-4f) << "tick " << tick;
            ++tick;
        } else {
            ASSERT_TRUE(g[i].Text) << g[i].Name;
            TextPlace p = PlaceOfText(g[i], a);
            // A label is drawn after its tick, so tick has already moved past it and tick - 1 is
            // the one labelled.
            EXPECT_NEAR(p.Y, float((tick - 1 - c.Hundred) * 6.4), 2e-3f) << g[i].Name;
            // A leading minus sits in the first cell; every label starts at x = 0.
            EXPECT_NEAR(p.Left, 0, 1e-3f) << g[i].Name;
            labels.push_back(g[i].Name);
        }
    }
    // Exactly 17 ticks, counted up from FirstTick.
    EXPECT_EQ(tick - c.FirstTick, 17);
    EXPECT_EQ(labels, c.Labels);
}

// Going by the rows, the fields are a ground flag and height, then a water flag and height.
// Ground(g) therefore means ground at height g and no water.
GameTerrain Ground(float g) {
    return {true, g, false, 0};
}
// No surface at all: both radar groups stay empty.
const GameTerrain None{};

INSTANTIATE_TEST_SUITE_P(
    Cases, AltitudeGroup,
    ::testing::Values(
        // The higher surface counts: 88 x 3.2808 = 288.7104 feet.
        AltitudeCase{"OverGroundAndWater",
                     100,
                     {true, 12, true, 0},
                     "",
                     "288",
                     "",
                     "288",
                     2.887104,
                     -5,
                     {"-0,5", "00,0", "00,5", "01,0"}},
        AltitudeCase{"WaterAboveTheGround",
                     100,
                     {true, 0, true, 12},
                     "",
                     "288",
                     "",
                     "288",
                     2.887104,
                     -5,
                     {"-0,5", "00,0", "00,5", "01,0"}},
        AltitudeCase{"WaterOnly",
                     100,
                     {false, 50, true, 12},
                     "",
                     "288",
                     "",
                     "288",
                     2.887104,
                     -5,
                     {"-0,5", "00,0", "00,5", "01,0"}},
        AltitudeCase{"NoSurface",
                     HeightFor(1230),
                     None,
                     "1",
                     "230",
                     "",
                     "",
                     12.3,
                     4,
                     {"00,5", "01,0", "01,5", "02,0"}},
        // Below 1500 feet the box shows the radar altitude.
        AltitudeCase{"RadarJustBelow1500",
                     500,
                     Ground(500 - 1499.9f / 3.2808f),
                     "1",
                     "499",
                     "1",
                     "499",
                     14.999,
                     7,
                     {"01,0", "02,0"}},
        AltitudeCase{"RadarJustAbove1500",
                     500,
                     Ground(500 - 1500.3f / 3.2808f),
                     "1",
                     "640",
                     "1",
                     "500",
                     16.404,
                     8,
                     {"01,0", "02,0"}},
        AltitudeCase{"JustBelowAThousand",
                     HeightFor(999.6f),
                     None,
                     "",
                     "999",
                     "",
                     "",
                     9.996,
                     2,
                     {"00,5", "01,5"}},
        AltitudeCase{
            "AThousand", HeightFor(1000), None, "1", "000", "", "", 10, 2, {"00,5", "01,5"}},
        // No sign; below zero the labels carry one.
        AltitudeCase{"BelowTheSea",
                     HeightFor(-250.03f),
                     None,
                     "",
                     "250",
                     "",
                     "",
                     -2.5003,
                     -10,
                     {"-1,0", "-0,5", "00,0", "00,5"}},
        AltitudeCase{"RadarOf10000OrMore",
                     4000,
                     Ground(0),
                     "13",
                     "123",
                     "",
                     "",
                     131.232,
                     123,
                     {"12,5", "13,5"}},
        AltitudeCase{"LongTickWithoutLabel",
                     HeightFor(1180),
                     None,
                     "1",
                     "180",
                     "",
                     "",
                     11.8,
                     4,
                     {"00,5", "01,5", "02,0"}},
        // Index 10 is exactly 2.0 away, not more than 2.
        AltitudeCase{"TwoAwayIsNotMore",
                     HeightFor(1200),
                     None,
                     "1",
                     "200",
                     "",
                     "",
                     12,
                     4,
                     {"00,5", "01,5", "02,0"}},
        AltitudeCase{"JustUnderTwoAway",
                     HeightFor(std::nextafter(1200.0f, 0.0f)),
                     None,
                     "1",
                     "199",
                     "",
                     "",
                     12,
                     4,
                     {"00,5", "01,5", "02,0"}},
        AltitudeCase{"JustOverTwoAway",
                     HeightFor(std::nextafter(1200.0f, 2000.0f)),
                     None,
                     "1",
                     "200",
                     "",
                     "",
                     12,
                     4,
                     {"00,5", "01,0", "01,5", "02,0"}},
        // A radar altitude of 1500 is not less than 1500: the box shows the altitude.
        AltitudeCase{"RadarExactly1500",
                     500,
                     Ground(500 - HeightFor(1500)),
                     "1",
                     "640",
                     "1",
                     "500",
                     16.404,
                     8,
                     {"01,0", "02,0"}},
        AltitudeCase{"RadarJustUnder1500",
                     500,
                     Ground(500 - HeightFor(std::nextafter(1500.0f, 0.0f))),
                     "1",
                     "499",
                     "1",
                     "499",
                     15,
                     7,
                     {"01,0", "02,0"}},
        AltitudeCase{"RadarJustOver1500",
                     500,
                     Ground(500 - HeightFor(std::nextafter(1500.0f, 2000.0f))),
                     "1",
                     "640",
                     "1",
                     "500",
                     16.404,
                     8,
                     {"01,0", "02,0"}},
        // The radar box holds radar altitudes below 10000 only.
        AltitudeCase{"RadarExactly10000",
                     4000,
                     Ground(4000 - HeightFor(10000)),
                     "13",
                     "123",
                     "",
                     "",
                     131.232,
                     123,
                     {"12,5", "13,5"}},
        AltitudeCase{"RadarJustUnder10000",
                     4000,
                     Ground(4000 - HeightFor(std::nextafter(10000.0f, 0.0f))),
                     "13",
                     "123",
                     "9",
                     "999",
                     131.232,
                     123,
                     {"12,5", "13,5"}}),
    CaseName());

// One frame must make exactly one ground query and one water query. The ground query uses the
// vehicle's position, while the water query passes z as 0.
TEST_F(Altitude, AsksTheGameForGroundAndWaterBelowTheVehicle) {
    GameSetPosition(12, -34, 56);
    DrawFrame();
    ASSERT_EQ(GameGroundCalls().size(), 1u);
    ASSERT_EQ(GameWaterCalls().size(), 1u);
    const GameHostCall& g = GameGroundCalls()[0];
    EXPECT_EQ(g.x, 12);
    EXPECT_EQ(g.y, -34);
    EXPECT_EQ(g.z, 56);
    EXPECT_EQ(g.FlagOnEntry, 0);
    EXPECT_EQ(g.Zero1, 0);
    const GameHostCall& w = GameWaterCalls()[0];
    EXPECT_EQ(w.x, 12);
    EXPECT_EQ(w.y, -34);
    EXPECT_EQ(w.z, 0);
    EXPECT_EQ(w.Zero1, 0);
    EXPECT_EQ(w.Zero2, 0);
}

struct LowCase {
    const char* Name;
    // The display multiplies the height by 3.2808 and the vertical velocity by 196.848. ExactInput
    // inverts both so these values come out exactly.
    float RadarFeet, ClimbRate; // exactly as the display computes them
    bool Surface, Drawn;
};

class Low : public Altitude, public ::testing::WithParamInterface<LowCase> {};

TEST_P(Low, UnderTheFlightPathMarkerWhenSinkingNearTheSurface) {
    const LowCase& c = GetParam();
    // Ground is at 0, so the height alone sets the radar altitude. Without exact inputs, rows that
    // sit one float from 250 or from -4 and -8 could land on the other side of their thresholds.
    const float z = ExactInput(c.RadarFeet, 3.2808f), climb = ExactInput(c.ClimbRate, 196.848f);
    ASSERT_FALSE(std::isnan(z) || std::isnan(climb)) << "no float input gives the row's values";
    GameSetPosition(0, 0, z);
    GameTerrainScript() = c.Surface ? Ground(0) : None;
    GameSetVelocity(0, 100, climb);
    Display d = DrawFrame();
    std::vector<Drawn> low = d.Strings("LOW");
    // The rows expect LOW only over a surface. Below 250 feet the climb must be under -4; from 250
    // up it must be under -8.
    ASSERT_EQ(low.size(), c.Drawn ? 1u : 0u);
    if (!c.Drawn) return;
    std::vector<Drawn> fpm = d.Shapes("FlightPathMarker");
    ASSERT_EQ(fpm.size(), 1u);
    // LOW is centred on the flight path marker, 12 units below it, so the marker's matrix is the
    // reference frame.
    TextPlace p = PlaceOfText(low[0], fpm[0].Matrix);
    EXPECT_NEAR((p.Left + p.Right) / 2, 0, 1e-3f);
    EXPECT_NEAR(p.Y, -12, 1e-3f);
    EXPECT_NEAR(p.Scale, 0.625f, 1e-5f);
    // Right after the altitude scale, before the ladder.
    EXPECT_EQ(d.Sequence[d.Find("LOW") + 1].Name, "LadderRungNegative");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Low,
    ::testing::Values(LowCase{"Below250Sinking5", 249, -5, true, true},
                      LowCase{"Above250Sinking5", 251, -5, true, false},
                      LowCase{"Above250Sinking9", 251, -9, true, true},
                      LowCase{"Below250Sinking3", 100, -3, true, false},
                      LowCase{"NoSurface", 100, -50, false, false},
                      // No float height gives exactly 250 feet; these are
                      // the nearest on either side.
                      LowCase{"JustUnder250Sinking5", std::nextafter(250.0f, 0.0f), -5, true, true},
                      LowCase{"JustOver250Sinking5", std::nextafter(250.0f, 300.0f), -5, true,
                              false},
                      // Sinking at exactly 4 is not less than -4.
                      LowCase{"Below250Sinking4", 100, -4, true, false},
                      LowCase{"Below250JustOver4", 100, std::nextafter(-4.0f, -5.0f), true, true},
                      LowCase{"Below250JustUnder4", 100, -3.99999952f, true, false},
                      LowCase{"Above250Sinking8", 251, -8, true, false},
                      LowCase{"Above250JustOver8", 251, std::nextafter(-8.0f, -9.0f), true, true},
                      LowCase{"Above250JustUnder8", 251, -7.99999905f, true, false}),
    CaseName());

struct WarnCase {
    const char* Name;
    uint8_t Byte;
    float Degrees; // between nose and velocity; NaN: no velocity
    bool Drawn;
    // Zero means unset, so a row cannot ask for a cosine of exactly 0. Rows that set it ignore
    // Degrees.
    float Cosine = 0; // when set, in place of Degrees: exactly as the display computes it
};

// A velocity 100 along the nose and some across it whose cosine with the nose, computed as the
// display computes it, is exactly c.
D3DXVECTOR3 VelocityAtCosine(float c) {
    // Starts from the across-component that the exact cosine would need, 100 x tan(acos c), and
    // walks outward one float at a time up to 4000 steps. The lambda repeats the display's
    // single-precision computation, including its zero third term, so the returned velocity hits c
    // bit for bit.
    float up = 100 * std::sqrt(1 - c * c) / c, down = up;
    auto cosine = [](float across) {
        return 100.0f / std::sqrt(across * across + 100.0f * 100.0f + 0.0f * 0.0f);
    };
    for (int i = 0; i < 4000; ++i) {
        if (cosine(up) == c) return D3DXVECTOR3(up, 100, 0);
        if (cosine(down) == c) return D3DXVECTOR3(down, 100, 0);
        up = std::nextafter(up, INFINITY);
        down = std::nextafter(down, -INFINITY);
    }
    // Records a failure but still returns a straight-ahead velocity, so the test runs on and its
    // own checks report as well.
    ADD_FAILURE() << "no velocity has the cosine " << c;
    return D3DXVECTOR3(0, 100, 0);
}

class Warn : public Altitude, public ::testing::WithParamInterface<WarnCase> {};

TEST_P(Warn, OnTheNoseWhenFlyingWellOffIt) {
    const WarnCase& c = GetParam();
    // The rows draw WARN with bit 0x40 or bit 0x80 set at 20.5 degrees. They draw nothing at 19.5
    // degrees even with both bits, or with only the low six bits at 40 degrees.
    GameWarnByte() = c.Byte;
    if (c.Cosine != 0) {
        D3DXVECTOR3 v = VelocityAtCosine(c.Cosine);
        GameSetVelocity(v.x, v.y, v.z);
    } else if (std::isnan(c.Degrees)) {
        GameSetVelocity(0, 0, 0);
    } else {
        // Turns the angle into a horizontal velocity of 100, tilted off y toward x by that many
        // degrees.
        double a = c.Degrees * 3.14159265358979 / 180;
        GameSetVelocity(float(100 * std::sin(a)), float(100 * std::cos(a)), 0);
    }
    Display d = DrawFrame();
    std::vector<Drawn> warn = d.Strings("WARN");
    ASSERT_EQ(warn.size(), c.Drawn ? 1u : 0u);
    // The boresight cross is drawn exactly once whether or not WARN appears.
    EXPECT_EQ(d.Count("BoresightCross"), 1);
    if (!c.Drawn) return;
    std::vector<Drawn> cross = d.Shapes("BoresightCross");
    // WARN is centred on the cross from -30 to 30 at scale 1.25.
    TextPlace p = PlaceOfText(warn[0], cross[0].Matrix);
    EXPECT_NEAR(p.Left, -30, 1e-3f);
    EXPECT_NEAR(p.Right, 30, 1e-3f);
    EXPECT_NEAR(p.Y, 0, 1e-3f);
    EXPECT_NEAR(p.Scale, 1.25f, 1e-5f);
    // Right after the flight path marker.
    EXPECT_EQ(d.Find("WARN"), d.Find("FlightPathMarker") + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Warn,
    ::testing::Values(WarnCase{"Bit6At20_5", 0x40, 20.5f, true},
                      WarnCase{"Bit7At20_5", 0x80, 20.5f, true},
                      WarnCase{"BothAt19_5", 0xC0, 19.5f, false},
                      WarnCase{"NeitherBitAt40", 0x3F, 40, false},
                      WarnCase{"NoVelocity", 0xFF, NAN, false},
                      // A cosine of 0.9397 is not less than 0.9397.
                      WarnCase{"AtTheEdge", 0x40, 0, false, 0.9397f},
                      WarnCase{"JustInside", 0x40, 0, true, std::nextafter(0.9397f, 0.0f)},
                      WarnCase{"JustOutside", 0x40, 0, false, std::nextafter(0.9397f, 1.0f)}),
    CaseName());

} // namespace
