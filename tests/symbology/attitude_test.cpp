// Flight path marker, boresight cross, pitch ladder and heading group.
#include <cmath>

#include "testing/NamedCases.h"
#include "testing/gamemodel/GameModel.h"
#include "tests/symbology/Fixture.h"

namespace {

using named_cases::operator<<;

// Used to turn degrees into radians when building nose and velocity vectors.
constexpr double Pi = 3.14159265358979323846;

// Adds a rung collector to the shared symbology fixture for the ladder and heading tests.
class Attitude : public SymbologyTest {
  protected:
    // The rungs in drawing order, lowest first, with the index of each in the sequence.
    std::vector<int> Rungs(const Display& d) {
        std::vector<int> out;
        for (int i = 0; i < int(d.Sequence.size()); ++i) {
            const std::string& n = d.Sequence[i].Name;
            if (n == "LadderRungNegative" || n == "HorizonLine" || n == "LadderRungPositive")
                out.push_back(i);
        }
        return out;
    }
};

TEST_F(Attitude, LevelFlightCentresMarkerCrossAndHorizon) {
    GameSetVelocity(0, 100, 0);
    Display d = DrawFrame();
    for (const char* name : {"FlightPathMarker", "BoresightCross", "HorizonLine"}) {
        std::vector<Drawn> s = d.Shapes(name);
        ASSERT_EQ(s.size(), 1u) << name;
        // The matrix's translation row places the shape. With level flight along y, each of the
        // three shapes must sit at x 0, y 0 and depth 1.
        EXPECT_NEAR(s[0].Matrix._41, 0, 1e-6f) << name;
        EXPECT_NEAR(s[0].Matrix._42, 0, 1e-6f) << name;
        EXPECT_NEAR(s[0].Matrix._43, 1, 1e-6f) << name;
    }
    std::vector<Drawn> up = d.Shapes("LadderRungPositive"), down = d.Shapes("LadderRungNegative");
    ASSERT_EQ(up.size(), 17u);
    ASSERT_EQ(down.size(), 17u);
    // 2 tan 5 / 1.001 x 480 display units above and below the horizon.
    const double five = 2 * std::tan(5 * Pi / 180) / 1.001 * 480;
    EXPECT_NEAR(up.front().Matrix._42 * 480, five, 0.01);
    EXPECT_NEAR(down.back().Matrix._42 * 480, -five, 0.01);
    EXPECT_NEAR(five, 83.9, 0.05);
}

TEST_F(Attitude, ASidewaysVelocityMovesTheLadderWithTheTrackAndKeepsItLevel) {
    // Flying 10 across for every 100 forward moves the track sideways. The ladder and marker must
    // follow it while the cross stays on the nose.
    GameSetVelocity(10, 100, 0);
    Display d = DrawFrame();
    // 1.5 x 10 / (1.001 x 100) in clip x: where the track's direction vanishes.
    const float track = 0.14985f;
    std::vector<int> rungs = Rungs(d);
    ASSERT_EQ(rungs.size(), 35u);
    for (int r : rungs) {
        const D3DXMATRIX& m = d.Sequence[r].Matrix;
        EXPECT_NEAR(m._41, track, 1e-5f) << "rung " << r;
        // A zero _12 term means the rung's frame has no rotation into y, so every rung stays
        // level.
        EXPECT_EQ(m._12, 0) << "rung " << r << " is tilted";
    }
    std::vector<Drawn> fpm = d.Shapes("FlightPathMarker"), cross = d.Shapes("BoresightCross");
    ASSERT_EQ(fpm.size(), 1u);
    ASSERT_EQ(cross.size(), 1u);
    EXPECT_NEAR(fpm[0].Matrix._41, track, 1e-5f);
    EXPECT_NEAR(cross[0].Matrix._41, 0, 1e-6f);
}

TEST_F(Attitude, EveryRungButTheHorizonHasTwoPositiveLabels) {
    GameSetVelocity(0, 100, 0);
    Display d = DrawFrame();
    std::vector<int> rungs = Rungs(d);
    ASSERT_EQ(rungs.size(), 35u);
    // k counts rungs bottom to top, and i = k - 17 is the rung's step in 5-degree units. For
    // example, k = 14 gives i = -3, a negative rung labelled "15".
    for (int k = 0; k < 35; ++k) {
        const int i = k - 17;
        const int at = rungs[k];
        const D3DXMATRIX& frame = d.Sequence[at].Matrix;
        const char* expectedShape = i < 0    ? "LadderRungNegative"
                                    : i == 0 ? "HorizonLine"
                                             : "LadderRungPositive";
        EXPECT_EQ(d.Sequence[at].Name, expectedShape) << "rung " << i;
        if (i == 0) {
            // The horizon must be followed directly by a shape, not text.
            EXPECT_FALSE(d.Sequence[at + 1].Text) << "the horizon is labelled";
            continue;
        }
        ASSERT_LT(at + 2, int(d.Sequence.size()));
        const Drawn& left = d.Sequence[at + 1];
        const Drawn& right = d.Sequence[at + 2];
        const std::string text = std::to_string(std::abs(i) * 5);
        // Labels sit 6 units below rungs under the horizon and 3 units below rungs above it. Each
        // pair is split 42 units either side of the rung's centre.
        const float y = i < 0 ? -6.0f : -3.0f;
        ASSERT_TRUE(left.Text && right.Text) << "rung " << i;
        EXPECT_EQ(left.Name, text);
        EXPECT_EQ(right.Name, text);
        TextPlace l = PlaceOfText(left, frame), r = PlaceOfText(right, frame);
        EXPECT_NEAR(l.Right, -42, 1e-3f) << "rung " << i;
        EXPECT_NEAR(r.Left, 42, 1e-3f) << "rung " << i;
        EXPECT_NEAR(l.Y, y, 1e-3f) << "rung " << i;
        EXPECT_NEAR(r.Y, y, 1e-3f) << "rung " << i;
        // Only the left label's scale is checked.
        EXPECT_NEAR(l.Scale, 0.625f, 1e-5f);
    }
}

struct Label {
    const char* Text;
    float X;
};

struct HeadingCase {
    const char* Name;
    // Rows with a Heading get their nose from NoseFor; rows with Computed use Nose, and the
    // display's arithmetic gives the heading.
    float Heading; // the heading as the display computes it; NaN: Nose is used as it stands
    D3DXVECTOR3 Nose;
    const char* Readout;
    // Five ticks, 24 units apart. Each tick is (5 x step - heading) x 4.8 units from the centre,
    // so one degree is 4.8 units.
    float TickX[5];
    float TickLength[5];
    std::vector<Label> Labels;
};

// A nose direction whose computed heading (single precision, as the display computes it) is
// exactly `heading`: found by stepping the angle by 1e-7 degrees around it.
D3DXVECTOR3 NoseFor(float heading) {
    for (int k = 0; k < 4000; ++k) {
        double a = (heading + (k / 2) * 1e-7 * (k % 2 ? 1 : -1)) * Pi / 180;
        D3DXVECTOR3 f(float(std::sin(a)), float(std::cos(a)), 0);
        // Mirrors the display's computation: atan2 of the horizontal components times the
        // single-precision radians-to-degrees factor, with 360 added when negative. A nose that
        // matches here therefore gives the exact heading there.
        float h = std::atan2(f.x, f.y) * 57.2957763671875f;
        if (h < 0) h = h + 360;
        if (h == heading) return f;
    }
    ADD_FAILURE() << "no nose direction gives the heading " << heading;
    return D3DXVECTOR3(0, 1, 0);
}

class Heading : public Attitude, public ::testing::WithParamInterface<HeadingCase> {};

TEST_P(Heading, ReadoutTicksAndLabels) {
    const HeadingCase& c = GetParam();
    D3DXVECTOR3 f = std::isnan(c.Heading) ? c.Nose : NoseFor(c.Heading);
    // The three vectors passed are a horizontal one perpendicular to f, f itself, and straight up.
    // The velocity along f keeps the flight path marker on the nose.
    Fly(D3DXVECTOR3(f.y, -f.x, 0), f, D3DXVECTOR3(0, 0, 1));
    GameSetVelocity(100 * f.x, 100 * f.y, 0);
    Display d = DrawFrame();

    const int box = d.Find("HeadingBox");
    ASSERT_GE(box, 0);
    const D3DXMATRIX& h = d.Sequence[box].Matrix;
    // Below the nose: 80 / 1120 of the way down, that is 2 x 80 / (1.001 x 1120) in clip y.
    EXPECT_NEAR(h._42, -0.142714f, 1e-5f);

    ASSERT_TRUE(d.Sequence[box + 1].Text);
    // The readout drops the fraction: 1.5 reads "001", and 46.999996 reads "046". A heading whose
    // float sum reached 360 reads "360".
    EXPECT_EQ(d.Sequence[box + 1].Name, c.Readout);
    TextPlace readout = PlaceOfText(d.Sequence[box + 1], h);
    EXPECT_NEAR((readout.Left + readout.Right) / 2, 0, 1e-3f);
    EXPECT_NEAR(readout.Y, 0, 1e-3f);

    ASSERT_EQ(d.Sequence[box + 2].Name, "TickVertical");
    // The fixed index mark sits centred, 20 units up, with a scale of 12.
    Local index = InFrameUnits(d.Sequence[box + 2].Matrix, h);
    EXPECT_NEAR(index.X, 0, 1e-3f);
    EXPECT_NEAR(index.Y, 20, 1e-3f);
    EXPECT_NEAR(index.Scale, 12, 1e-4f);

    std::vector<Local> ticks;
    std::vector<std::pair<std::string, float>> labels;
    // Ticks and labels are collected until the first shape that is neither, so anything the
    // display draws after the heading group is not counted.
    for (int i = box + 3; i < int(d.Sequence.size()); ++i) {
        const Drawn& s = d.Sequence[i];
        if (s.Name == "TickVertical") {
            ticks.push_back(InFrameUnits(s.Matrix, h));
        } else if (s.Text) {
            TextPlace p = PlaceOfText(s, h);
            EXPECT_NEAR(p.Y, 4, 1e-3f) << s.Name;
            labels.push_back({s.Name, (p.Left + p.Right) / 2});
        } else {
            break;
        }
    }
    ASSERT_EQ(ticks.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        // With Heading 359, the centre step is 72 (360 degrees), so the first tick is step 70 at
        // (350 - 359) x 4.8 = -43.2.
        EXPECT_NEAR(ticks[i].X, c.TickX[i], 2e-3f) << "tick " << i;
        EXPECT_NEAR(ticks[i].Y, 18, 1e-3f) << "tick " << i;
        EXPECT_NEAR(ticks[i].Scale, -c.TickLength[i], 1e-4f) << "tick " << i;
    }
    // The rows label only steps at multiples of 10 degrees, as tens of degrees: "35" for 350 and
    // "37" for 370. A label is dropped when its step is no more than 0.75 steps (3.75 degrees)
    // from the heading; Heading359 therefore has no "36".
    ASSERT_EQ(labels.size(), c.Labels.size());
    for (size_t i = 0; i < labels.size(); ++i) {
        EXPECT_EQ(labels[i].first, c.Labels[i].Text);
        EXPECT_NEAR(labels[i].second, c.Labels[i].X, 2e-3f) << labels[i].first;
    }
}

// NaN marks the rows whose Nose is used as it stands.
const float Computed = std::nanf("");
INSTANTIATE_TEST_SUITE_P(Cases, Heading,
                         ::testing::Values(HeadingCase{"Heading359",
                                                       359.0f,
                                                       {0, 1, 0},
                                                       "359",
                                                       {-43.2f, -19.2f, 4.8f, 28.8f, 52.8f},
                                                       {8, 6, 8, 6, 8},
                                                       {{"35", -43.2f}, {"37", 52.8f}}},
                                           HeadingCase{"Heading1_5",
                                                       1.5f,
                                                       {0, 1, 0},
                                                       "001",
                                                       {-55.2f, -31.2f, -7.2f, 16.8f, 40.8f},
                                                       {8, 6, 8, 6, 8},
                                                       {{"01", 40.8f}}},
                                           HeadingCase{"Heading47",
                                                       47.0f,
                                                       {0, 1, 0},
                                                       "047",
                                                       {-57.6f, -33.6f, -9.6f, 14.4f, 38.4f},
                                                       {6, 8, 6, 8, 6},
                                                       {{"04", -33.6f}}},
                                           // Just short of a whole degree reads the degree below.
                                           HeadingCase{"JustShortOf47",
                                                       46.999996185302734f,
                                                       {0, 1, 0},
                                                       "046",
                                                       {-57.6f, -33.6f, -9.6f, 14.4f, 38.4f},
                                                       {6, 8, 6, 8, 6},
                                                       {{"04", -33.6f}}},
                                           // The product is -90.
                                           HeadingCase{"NoseAlongMinusX",
                                                       Computed,
                                                       {-1, 0, 0},
                                                       "270",
                                                       {-48, -24, 0, 24, 48},
                                                       {8, 6, 8, 6, 8},
                                                       {{"26", -48}, {"28", 48}}},
                                           // A heading of -0 stays as it is and reads 000.
                                           HeadingCase{"MinusZero",
                                                       Computed,
                                                       {-0.0f, 1, 0},
                                                       "000",
                                                       {-48, -24, 0, 24, 48},
                                                       {8, 6, 8, 6, 8},
                                                       {{"01", 48}}},
                                           // Just below 0 the sum rounds to 360.
                                           HeadingCase{"JustWestOfNorth",
                                                       Computed,
                                                       {-1e-7f, 1, 0},
                                                       "360",
                                                       {-48, -24, 0, 24, 48},
                                                       {8, 6, 8, 6, 8},
                                                       {{"35", -48}, {"37", 48}}},
                                           HeadingCase{"JustEastOfNorth",
                                                       Computed,
                                                       {1e-7f, 1, 0},
                                                       "000",
                                                       {-48, -24, 0, 24, 48},
                                                       {8, 6, 8, 6, 8},
                                                       {{"01", 48}}},
                                           // Step 0 is 0.9 away: labelled.
                                           HeadingCase{"Heading4_5",
                                                       4.5f,
                                                       {0, 1, 0},
                                                       "004",
                                                       {-45.6f, -21.6f, 2.4f, 26.4f, 50.4f},
                                                       {6, 8, 6, 8, 6},
                                                       {{"00", -21.6f}, {"01", 26.4f}}},
                                           // Step 10 is exactly 0.75 away: not more, no label.
                                           HeadingCase{"ClearanceExactly0_75",
                                                       46.25f,
                                                       {0, 1, 0},
                                                       "046",
                                                       {-54, -30, -6, 18, 42},
                                                       {6, 8, 6, 8, 6},
                                                       {{"04", -30}}},
                                           HeadingCase{"ClearanceJustUnder0_75",
                                                       std::nextafter(46.25f, 90.0f),
                                                       {0, 1, 0},
                                                       "046",
                                                       {-54, -30, -6, 18, 42},
                                                       {6, 8, 6, 8, 6},
                                                       {{"04", -30}}},
                                           HeadingCase{"ClearanceJustOver0_75",
                                                       std::nextafter(46.25f, 0.0f),
                                                       {0, 1, 0},
                                                       "046",
                                                       {-54, -30, -6, 18, 42},
                                                       {6, 8, 6, 8, 6},
                                                       {{"04", -30}, {"05", 18}}},
                                           // Half a step rounds up: the scale centres on step 1.
                                           HeadingCase{"HalfAStep",
                                                       2.5f,
                                                       {0, 1, 0},
                                                       "002",
                                                       {-36, -12, 12, 36, 60},
                                                       {6, 8, 6, 8, 6},
                                                       {{"01", 36}}},
                                           HeadingCase{"JustOverHalfAStep",
                                                       std::nextafter(2.5f, 90.0f),
                                                       {0, 1, 0},
                                                       "002",
                                                       {-36, -12, 12, 36, 60},
                                                       {6, 8, 6, 8, 6},
                                                       {{"01", 36}}},
                                           HeadingCase{"JustUnderHalfAStep",
                                                       std::nextafter(2.5f, 0.0f),
                                                       {0, 1, 0},
                                                       "002",
                                                       {-60, -36, -12, 12, 36},
                                                       {8, 6, 8, 6, 8},
                                                       {{"01", 36}}}),
                         CaseName());

// Issue point 2: while hovering, the ladder follows the nose's horizontal direction.
TEST_F(Attitude, HoveringLaysTheLadderAlongTheNose) {
    // A nose 30 degrees toward x, with no horizontal velocity and climbs of 0, -3 and 4.
    const double a = 30 * Pi / 180;
    D3DXVECTOR3 f(float(std::sin(a)), float(std::cos(a)), 0);
    Fly(D3DXVECTOR3(f.y, -f.x, 0), f, D3DXVECTOR3(0, 0, 1));
    for (float climb : {0.0f, -3.0f, 4.0f}) {
        GameSetVelocity(0, 0, climb);
        Display d = DrawFrame();
        std::vector<int> rungs = Rungs(d);
        ASSERT_EQ(rungs.size(), 35u) << climb;
        std::vector<Drawn> horizon = d.Shapes("HorizonLine");
        ASSERT_EQ(horizon.size(), 1u);
        // The horizon stays centred for each climb value, so a vertical velocity alone does not
        // tilt or shift the ladder.
        EXPECT_NEAR(horizon[0].Matrix._41, 0, 1e-5f) << climb;
        EXPECT_NEAR(horizon[0].Matrix._42, 0, 1e-5f) << climb;
        // Issue point 1: a velocity straight up or down, or none, has no place on the display.
        EXPECT_EQ(d.Count("FlightPathMarker"), 0) << climb;
        EXPECT_EQ(d.Count("BoresightCross"), 1) << climb;
    }
}

TEST_F(Attitude, NoLadderWithTheNoseVerticalAndNoHorizontalVelocity) {
    // The nose points straight up, with the third vector along -y. The velocity is straight up
    // too, so it lies along the nose with nothing horizontal.
    Fly(D3DXVECTOR3(1, 0, 0), D3DXVECTOR3(0, 0, 1), D3DXVECTOR3(0, -1, 0));
    GameSetVelocity(0, 0, 20);
    Display d = DrawFrame();
    // With no horizontal direction from either nose or velocity, no rungs are drawn at all.
    EXPECT_TRUE(Rungs(d).empty());
    std::vector<Drawn> cross = d.Shapes("BoresightCross");
    ASSERT_EQ(cross.size(), 1u);
    EXPECT_NEAR(cross[0].Matrix._41, 0, 1e-6f);
    // The velocity along the nose: the marker sits on the cross.
    std::vector<Drawn> fpm = d.Shapes("FlightPathMarker");
    ASSERT_EQ(fpm.size(), 1u);
    EXPECT_NEAR(fpm[0].Matrix._42, 0, 1e-6f);
    // The heading box is still drawn once even without a ladder.
    EXPECT_EQ(d.Count("HeadingBox"), 1);
}

} // namespace
