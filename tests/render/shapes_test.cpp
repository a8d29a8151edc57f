// The shape and glyph data against the drawings they stand for, and DrawShape and DrawString
// as the stand-in line drawer's stroke log sees them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "RenderFixture.h"
#include "render/Shapes.h"

namespace {

// Looks a character up by its offset from GlyphTableFirst. It has no range check, so callers pass
// only characters that have glyphs: '0', 'O', 'Q', and the characters a case says reach the line
// drawer.
const Shape* Glyph(char c) {
    return GlyphTable[c - GlyphTableFirst];
}

// Codes 32 to 95 give 64 entries, and code - 32 is the entry's index. The 39 expected glyphs are 3
// punctuation marks, 10 digits and 26 capitals, and every other entry must be null.
TEST(GlyphTable, HoldsGlyphsForExactlyCommaHyphenStopDigitsAndCapitals) {
    const std::string withGlyph = ",-.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    int count = 0;
    for (int code = 32; code <= 95; ++code) {
        const bool expected = withGlyph.find(static_cast<char>(code)) != std::string::npos;
        EXPECT_EQ(GlyphTable[code - 32] != nullptr, expected) << "code " << code;
        count += GlyphTable[code - 32] != nullptr;
    }
    EXPECT_EQ(count, 39);
}

// Each glyph must stay inside a cell from -4.5 to 4.5 across and from -9.5 to 8.5 up. The comma's
// tail reaches -9.5, the lowest point in the font. Each polyline needs at least two vertices to
// make a stroke.
TEST(GlyphTable, EveryGlyphLiesInItsCellInThePlane) {
    for (int code = 32; code <= 95; ++code) {
        const Shape* g = GlyphTable[code - 32];
        if (!g) continue;
        ASSERT_GT(g->PolylineCount, 0) << code;
        for (int p = 0; p < g->PolylineCount; ++p) {
            const struct Polyline& line = g->Polylines[p];
            EXPECT_GE(line.VertexCount, 2) << code;
            for (int v = 0; v < line.VertexCount; ++v) {
                const D3DXVECTOR3& q = line.Vertices[v];
                EXPECT_TRUE(q.x >= -4.5f && q.x <= 4.5f && q.y >= -9.5f && q.y <= 8.5f)
                    << char(code) << " " << q.x << "," << q.y;
                EXPECT_EQ(q.z, 0.0f);
            }
        }
    }
}

// The drawings, transcribed once: polylines separated by "/", each its vertices "(x, y)" in
// drawing order.
const char ZeroStrip[] = "(2.5, 8) (-2.5, 8) (-4, 6.5) (-4, -6.5) (-2.5, -8) (2.5, -8) (4, -6.5) "
                         "(4, 6.5) (2.5, 8)";
// The 0, O and Q glyphs all start from this same strip. Q adds its tail as a second polyline.
const std::string Zero = ZeroStrip;

// Any code from 32 to 95 that is not listed here must have a null entry in GlyphTable.
const struct {
    char c;
    std::string drawing;
} Font[] = {
    {',', "(0, -7) (0, -8.5) (-1, -9.5)"},
    {'-', "(-4, 0) (4, 0)"},
    {'.', "(0, -7) (0, -8.5)"},
    {'0', Zero},
    {'1', "(-3, 5) (0, 8) (0, -8) / (4, -8) (-4, -8)"},
    {'2', "(-4, 4) (-4, 6.5) (-2.5, 8) (2.5, 8) (4, 6.5) (4, 3) (-4, -5) (-4, -8) (4.5, -8)"},
    {'3', "(-4, 4) (-4, 6.5) (-2.5, 8) (2.5, 8) (4, 6.5) (4, 1.5) (2.5, 0) (-2, 0) (2.5, 0) "
          "(4, -1.5) (4, -6.5) (2.5, -8) (-2.5, -8) (-4, -6.5) (-4, -4)"},
    {'4', "(4.5, -2) (-4, -2) (-4, 2.5) (1.5, 8) (1.5, -8.5)"},
    {'5', "(4.5, 8) (-4, 8) (-4, 1.5) (2.5, 1.5) (4, 0) (4, -6.5) (2.5, -8) (-2.5, -8) "
          "(-4, -6.5) (-4, -5)"},
    {'6', "(4, 4) (4, 6.5) (2.5, 8) (-2.5, 8) (-4, 6.5) (-4, -6.5) (-2.5, -8) (2.5, -8) "
          "(4, -6.5) (4, 0) (2.5, 1.5) (-2.5, 1.5) (-4, 0)"},
    {'7', "(-4.5, 8) (4, 8) (0, -8)"},
    {'8', "(4, 6.5) (2.5, 8) (-2.5, 8) (-4, 6.5) (-4, 1.5) (-2.5, 0) (2.5, 0) (4, -1.5) "
          "(4, -6.5) (2.5, -8) (-2.5, -8) (-4, -6.5) (-4, -1.5) (-2.5, 0) (2.5, 0) (4, 1.5) "
          "(4, 6.5)"},
    {'9', "(-4, -4) (-4, -6.5) (-2.5, -8) (2.5, -8) (4, -6.5) (4, 6.5) (2.5, 8) (-2.5, 8) "
          "(-4, 6.5) (-4, 0) (-2.5, -1.5) (2.5, -1.5) (4, 0)"},
    {'A', "(-4, -8.5) (-4, 4) (0, 8) (4, 4) (4, -8.5) / (-4, -2) (4, -2)"},
    {'B', "(-4, 8) (2.5, 8) (4, 6.5) (4, 2.5) (2.5, 0) (-4, 0) (2.5, 0) (4, -2.5) (4, -6.5) "
          "(2.5, -8) (-4, -8) (-4, 8)"},
    {'C', "(4, 4) (4, 6.5) (2.5, 8) (-2.5, 8) (-4, 6.5) (-4, -6.5) (-2.5, -8) (2.5, -8) "
          "(4, -6.5) (4, -4)"},
    {'D', "(-4, 8) (2.5, 8) (4, 6.5) (4, 2.5) (4, -2.5) (4, -6.5) (2.5, -8) (-4, -8) (-4, 8)"},
    {'E', "(4.5, 8) (-4, 8) (-4, 0) (2.5, 0) (-4, 0) (-4, -8) (4.5, -8)"},
    {'F', "(4.5, 8) (-4, 8) (-4, 0) (2.5, 0) (-4, 0) (-4, -8.5)"},
    {'G', "(4, 4) (4, 6.5) (2.5, 8) (-2.5, 8) (-4, 6.5) (-4, -6.5) (-2.5, -8) (2.5, -8) "
          "(4, -6.5) (4, -2) (1.5, -2) (4, -2) (4, -8.5)"},
    {'H', "(-4, 8.5) (-4, -8.5) / (4, 8.5) (4, -8.5) / (-4, 0) (4, 0)"},
    {'I', "(-4, 8) (4, 8) / (-4, -8) (4, -8) / (0, 8) (0, -8)"},
    {'J', "(4, 8.5) (4, -6.5) (2.5, -8) (-2.5, -8) (-4, -6.5) (-4, -4)"},
    {'K', "(-4, 8.5) (-4, -8.5) / (4.5, 8.5) (-4, 0) (4.5, -8.5)"},
    {'L', "(-4, 8.5) (-4, -8) (4.5, -8)"},
    {'M', "(-4, -8.5) (-4, 8) (0, 0) (4, 8) (4, -8.5)"},
    {'N', "(-4, -8.5) (-4, 8) (4, -8) (4, 8.5)"},
    {'O', Zero},
    {'P', "(-4, -8.5) (-4, 8) (2.5, 8) (4, 6.5) (4, 2.5) (2.5, 0) (-4, 0)"},
    {'Q', Zero + " / (2, -6) (4.5, -8.5)"},
    {'R', "(-4, -8) (-4, 8) (2.5, 8) (4, 6.5) (4, 2.5) (2.5, 0) (-4, 0) (2.5, 0) (4, -2.5) "
          "(4, -8.5)"},
    {'S', "(4, 4) (4, 6.5) (2.5, 8) (-2.5, 8) (-4, 6.5) (-4, 1.5) (-2.5, 0) (2.5, 0) (4, -1.5) "
          "(4, -6.5) (2.5, -8) (-2.5, -8) (-4, -6.5) (-4, -4)"},
    {'T', "(-4.5, 8) (4.5, 8) / (0, 8) (0, -8)"},
    {'U', "(-4, 8.5) (-4, -6.5) (-2.5, -8) (2.5, -8) (4, -6.5) (4, 8.5)"},
    {'V', "(-4, 8.5) (-4, -4) (0, -8) (4, -4) (4, 8.5)"},
    {'W', "(-4, 8.5) (-4, -8) (0, 0) (4, -8) (4, 8.5)"},
    {'X', "(-4, -8) (4, 8) / (4, -8) (-4, 8)"},
    {'Y', "(-4.5, 8.5) (0, 0) (0, -8.5) (0, 0) (4.5, 8.5)"},
    {'Z', "(-4.5, 8) (4, 8) (-4, -8) (4.5, -8)"},
};

// The name only labels failures. The shape pointer is checked against the drawing by
// ExpectDrawing.
const struct {
    const char* name;
    const Shape* shape;
    const char* drawing;
} Symbols[] = {
    {"BoresightCross", &BoresightCross,
     "(-12, 0) (-4, 0) / (12, 0) (4, 0) / (0, -12) (0, -4) / "
     "(0, 12) (0, 4)"},
    {"FlightPathMarker", &FlightPathMarker,
     "(0, 4) (-2, 3.5) (-3.5, 2) (-4, 0) (-3.5, -2) (-2, -3.5) (0, -4) (2, -3.5) (3.5, -2) "
     "(4, 0) (3.5, 2) (2, 3.5) (0, 4) / (-12, 0) (-4, 0) / (12, 0) (4, 0) / (0, 8) (0, 4)"},
    {"TargetBox", &TargetBox, "(-12, 12) (-12, -12) (12, -12) (12, 12) (-12, 12)"},
    {"LadderRungPositive", &LadderRungPositive,
     "(-40, -6) (-40, 0) (-16, 0) / (40, -6) (40, 0) "
     "(16, 0)"},
    {"LadderRungNegative", &LadderRungNegative,
     "(-19, -0.75) (-16, 0) (-16, 6) / (19, -0.75) (16, 0) (16, 6) / (-40, -6) (-36, -5) / "
     "(-33, -4.25) (-29, -3.25) / (-26, -2.5) (-22, -1.5) / (40, -6) (36, -5) / (33, -4.25) "
     "(29, -3.25) / (26, -2.5) (22, -1.5)"},
    {"HorizonLine", &HorizonLine, "(-1280, 0) (-16, 0) / (1280, 0) (16, 0)"},
    {"SpeedBox", &SpeedBox, "(0, 0) (-8, 8) (-40, 8) (-40, -8) (-8, -8) (0, 0)"},
    {"AltitudeBox", &AltitudeBox, "(0, 0) (8, 8) (52, 8) (52, -8) (8, -8) (0, 0)"},
    {"RadarAltitudeBox", &RadarAltitudeBox, "(8, 8) (8, -8) (52, -8) (52, 8) (8, 8)"},
    {"HeadingBox", &HeadingBox, "(-12, 8) (-12, -8) (12, -8) (12, 8) (-12, 8)"},
    {"TickHorizontal", &TickHorizontal, "(0, 0) (1, 0)"},
    {"TickVertical", &TickVertical, "(0, 0) (0, 1)"},
};

// A drawing read back as polylines of (x, y) pairs.
std::vector<std::vector<std::pair<float, float>>> Parse(const std::string& drawing) {
    // Parsing starts with one empty polyline, and each '/' opens a new one. For example, "(0, 0)
    // (1, 0)" gives a single polyline of two points, while "a / b" gives two polylines.
    std::vector<std::vector<std::pair<float, float>>> lines(1);
    for (size_t i = 0; i < drawing.size(); ++i) {
        if (drawing[i] == '/') lines.emplace_back();
        if (drawing[i] != '(') continue;
        float x = 0, y = 0;
        // sscanf starts at the '(' itself. Anything between pairs, such as spaces, is skipped by
        // the loop, which only acts on '(' and '/'.
        EXPECT_EQ(std::sscanf(drawing.c_str() + i, "(%f, %f)", &x, &y), 2) << drawing;
        lines.back().push_back({x, y});
    }
    return lines;
}

// Every polyline and every vertex, exactly, with z = 0.
void ExpectDrawing(const Shape* shape, const std::string& drawing, const std::string& name) {
    SCOPED_TRACE(name);
    ASSERT_NE(shape, nullptr);
    const auto lines = Parse(drawing);
    // The counts are asserted before any vertex is indexed, so a shorter shape is never read past
    // its end. A failed ASSERT here returns from this helper only.
    ASSERT_EQ(shape->PolylineCount, int(lines.size()));
    for (size_t p = 0; p < lines.size(); ++p) {
        const struct Polyline& line = shape->Polylines[p];
        ASSERT_EQ(line.VertexCount, int(lines[p].size())) << "polyline " << p;
        for (size_t v = 0; v < lines[p].size(); ++v) {
            const D3DXVECTOR3& q = line.Vertices[v];
            // Exact equality is fine here because every transcribed coordinate is a multiple of
            // 0.25, such as -4.25, which float holds exactly.
            EXPECT_TRUE(q.x == lines[p][v].first && q.y == lines[p][v].second && q.z == 0)
                << "polyline " << p << " vertex " << v << ": (" << q.x << ", " << q.y << ", " << q.z
                << ")";
        }
    }
}

TEST(GlyphTable, EachOfTheSixtyFourEntriesIsItsCharactersDrawingOrNull) {
    for (int code = 32; code <= 95; ++code) {
        // The table is indexed through GlyphTableFirst, and the drawing is found by a linear
        // search of Font.
        const Shape* entry = GlyphTable[code - GlyphTableFirst];
        const std::string* drawing = nullptr;
        for (const auto& g : Font)
            if (g.c == code) drawing = &g.drawing;
        if (drawing)
            ExpectDrawing(entry, *drawing, std::string(1, char(code)));
        else
            EXPECT_EQ(entry, nullptr) << "code " << code;
    }
}

TEST(Shapes, EverySymbolFollowsItsDrawing) {
    for (const auto& s : Symbols)
        ExpectDrawing(s.shape, s.drawing, s.name);
}

// This compares coordinates, not pointers, so O and Q pass whether or not they share storage with
// 0.
TEST(Shapes, OAndQShareThePolylineOfZero) {
    const struct Polyline& zero = Glyph('0')->Polylines[0];
    for (char c : {'O', 'Q'}) {
        const struct Polyline& line = Glyph(c)->Polylines[0];
        ASSERT_EQ(line.VertexCount, zero.VertexCount) << c;
        for (int v = 0; v < zero.VertexCount; ++v) {
            EXPECT_EQ(line.Vertices[v].x, zero.Vertices[v].x) << c << v;
            EXPECT_EQ(line.Vertices[v].y, zero.Vertices[v].y) << c << v;
        }
    }
}

// ---- drawing through the line drawer -------------------------------------------------------

class Drawing : public RecordedGame {
  protected:
    // EnsureResources creates the line drawer, and Begin must succeed before any shape is drawn.
    // The strokes log is marked after that, so records and counts read by the tests cover only the
    // drawing done inside each test. Cases that loop call Mark again for each case.
    void SetUp() override {
        RecordedGame::SetUp();
        ASSERT_TRUE(EnsureResources());
        strokes->SetRasterize(FALSE);
        ASSERT_EQ(LineDrawer->Begin(), D3D_OK);
        strokes->Mark();
    }
    // This closes the Begin from SetUp before the fixture releases its resources.
    void TearDown() override {
        LineDrawer->End();
        RecordedGame::TearDown();
    }
    // This copies each record logged since the last Mark, in the order it was drawn.
    std::vector<StrokeRecord> Records() {
        std::vector<StrokeRecord> r;
        for (UINT i = 0; i < strokes->Count(); ++i)
            r.push_back(*strokes->Get(i));
        return r;
    }
};

// The log keeps its own copy of the points: compare them with the polyline's.
bool SamePoints(const StrokeRecord& r, const struct Polyline& line) {
    // A record matches only if it has the same number of points and every x, y and z is exactly
    // equal.
    if (r.PointCount != UINT(line.VertexCount)) return false;
    for (int v = 0; v < line.VertexCount; ++v)
        if (r.Points[v].x != line.Vertices[v].x || r.Points[v].y != line.Vertices[v].y ||
            r.Points[v].z != line.Vertices[v].z)
            return false;
    return true;
}

// Each element may differ by up to 1e-4, because the expected matrices are built from float
// products. Index i covers the rows in order: for example, i = 13 is m[3][1], which is _42, the y
// translation.
bool SameMatrix(const D3DXMATRIX& a, const D3DXMATRIX& b) {
    for (int i = 0; i < 16; ++i)
        if (std::fabs(a.m[i / 4][i % 4] - b.m[i / 4][i % 4]) > 1e-4f) return false;
    return true;
}

// The matrix scales by 3 and moves by (100, -20). The negative rung has eight polylines, seven '/'
// in its drawing. Each one must arrive in order, with its own points, the same matrix and opaque
// white.
TEST_F(Drawing, ShapeHandsEachPolylineOverWithOneTransformInWhite) {
    D3DXMATRIX m;
    D3DXMatrixScaling(&m, 3, 3, 1);
    m._41 = 100;
    m._42 = -20;
    EXPECT_EQ(DrawShape(&m, &LadderRungNegative), D3D_OK);
    const std::vector<StrokeRecord> r = Records();
    ASSERT_EQ(r.size(), 8u);
    for (size_t i = 0; i < r.size(); ++i) {
        EXPECT_TRUE(SamePoints(r[i], LadderRungNegative.Polylines[i])) << i;
        EXPECT_TRUE(SameMatrix(r[i].Matrix, m)) << i;
        EXPECT_EQ(r[i].Colour, 0xFFFFFFFFu);
    }
}

// A null transform must be logged as the identity. A polyline count of zero or below draws nothing
// and still returns S_OK.
TEST_F(Drawing, NullTransformIsTheIdentityAndNoPolylinesIsSuccess) {
    EXPECT_EQ(DrawShape(nullptr, &TargetBox), D3D_OK);
    ASSERT_EQ(strokes->Count(), 1u);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    EXPECT_TRUE(SameMatrix(strokes->Get(0)->Matrix, identity));

    strokes->Mark();
    const Shape empty{0, nullptr}, negative{-1, nullptr};
    EXPECT_EQ(DrawShape(nullptr, &empty), S_OK);
    EXPECT_EQ(DrawShape(nullptr, &negative), S_OK);
    EXPECT_EQ(strokes->CallCount(), 0u);
}

// BoresightCross has four polylines. Failing draw n stops the shape after n - 1 strokes and
// returns that failure. Failing draw 5 is never reached, so all four strokes are drawn and D3D_OK
// comes back. E_FAIL is used there because D3D_OK cannot be a failure code.
TEST_F(Drawing, FailingStrokeStopsTheShapeAndIsReturned) {
    const struct {
        UINT failAt;
        UINT drawn;
        HRESULT result;
    } cases[] = {{1, 0, E_FAIL}, {2, 1, E_FAIL}, {4, 3, D3DERR_INVALIDCALL}, {5, 4, D3D_OK}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failAt);
        strokes->Mark();
        // FailDraw(0, S_OK) at the end of each case switches the failure off, so it does not carry
        // into the next case.
        strokes->FailDraw(c.failAt, c.result == D3D_OK ? E_FAIL : c.result);
        EXPECT_EQ(DrawShape(nullptr, &BoresightCross), c.result);
        EXPECT_EQ(strokes->CallCount(), c.drawn);
        strokes->FailDraw(0, S_OK);
    }
}

// Cells are 12 units wide. With align 0, a string is centred on 0, so "12" lands at -6 and 6. With
// align 1, cells run right from 6; with align -1, they end at -6. Characters without a glyph, such
// as space, 'a', '/', ':' and byte 0x80, still use up a cell. That is why "A B" puts B at 30 and
// "a1" puts 1 at 18.
TEST_F(Drawing, StringPlacesEachGlyphInItsCell) {
    const struct {
        const char* text;
        signed char align, line;
        std::string drawn;    // the characters that reach the line drawer, in order
        std::vector<float> x; // their cell centres
    } cases[] = {
        {"12", 0, 0, "12", {-6, 6}},
        {"12", 1, 0, "12", {6, 18}},
        {"12", -1, 0, "12", {-18, -6}},
        {"-5", -1, 0, "-5", {-18, -6}},
        {"ARM ", -1, 0, "ARM", {-42, -30, -18}},
        {"A B", 1, 1, "AB", {6, 30}},
        {"NAV", 0, -1, "NAV", {-12, 0, 12}},
        {"a1", 1, 0, "1", {18}},
        {"1/2:3", 1, 2, "123", {6, 30, 54}},
        {"\x80"
         "7",
         1,
         0,
         "7",
         {18}},
        {"abc", 0, 0, "", {}},
        {"", 0, 0, "", {}},
    };
    // With scale 2 and shift (100, 50), the '1' of "12" centred at x = -6 ends up at x = -6 * 2 +
    // 100 = 88 and y = 50.
    D3DXMATRIX m;
    D3DXMatrixScaling(&m, 2, 2, 1);
    m._41 = 100;
    m._42 = 50;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\" align " + std::to_string(c.align) + " line " +
                     std::to_string(c.line));
        strokes->Mark();
        DrawString(c.text, &m, c.align, c.line);
        const std::vector<StrokeRecord> r = Records();
        // k walks the records across all glyphs, since each glyph gives one record per polyline.
        size_t k = 0;
        for (size_t i = 0; i < c.drawn.size(); ++i) {
            const Shape* g = Glyph(c.drawn[i]);
            D3DXMATRIX cell;
            D3DXMatrixTranslation(&cell, c.x[i], 12.0f * c.line, 0);
            // The cell translation comes first, then m, so the offsets are scaled by m too. D3DX
            // allows the output to be the same matrix as an input.
            D3DXMatrixMultiply(&cell, &cell, &m);
            for (int p = 0; p < g->PolylineCount; ++p, ++k) {
                ASSERT_LT(k, r.size());
                EXPECT_TRUE(SamePoints(r[k], g->Polylines[p])) << c.drawn[i] << " " << p;
                EXPECT_TRUE(SameMatrix(r[k].Matrix, cell))
                    << c.drawn[i] << " at " << r[k].Matrix._41 << "," << r[k].Matrix._42;
            }
        }
        // There must be no records beyond those of the expected glyphs. A string with no glyphs
        // must log nothing.
        EXPECT_EQ(r.size(), k);
    }
}

TEST_F(Drawing, StringsOnLinesZeroAndOneStandTwelveUnitsApart) {
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    DrawString("7", &m, 0, 0);
    DrawString("7", &m, 0, 1);
    ASSERT_EQ(strokes->Count(), 2u);
    EXPECT_EQ(strokes->Get(1)->Matrix._42 - strokes->Get(0)->Matrix._42, 12.0f);
    EXPECT_EQ(strokes->Get(1)->Matrix._41, strokes->Get(0)->Matrix._41);
}

TEST_F(Drawing, FailingStrokeStopsTheString) {
    // "HH": three strokes per H.
    const struct { UINT failAt, drawn; } cases[] = {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {6, 5}};
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failAt);
        strokes->Mark();
        strokes->FailDraw(c.failAt, E_FAIL);
        DrawString("HH", &m, 1, 0);
        EXPECT_EQ(strokes->CallCount(), c.drawn);
        strokes->FailDraw(0, S_OK);
    }
}

} // namespace
