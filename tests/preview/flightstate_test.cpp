// Flight-state files: what the preview reads, and the messages it gives for bad ones.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "testing/gamemodel/GameModel.h"
#include "tools/preview/FlightState.h"

namespace {

const char* const Good = R"({
  "caption": "A right roll", "resolution": [800, 600],
  "aircraft": {"model": 519, "position": [1, 2, 300],
               "attitude": {"heading_deg": 90, "pitch_deg": 0, "roll_deg": 90},
               "velocity": [2, 0, 0]},
  "time_step": 1.0, "wind": [0, 5, 0], "warn_byte": 64, "gun_offsets": [-3, 3],
  "terrain": {"ground": 12.5, "water": null},
  "camera": {"chase": {"distance": 30, "height": 5, "fov_deg": 60}},
  "vehicles": [[10, 20, 30], null]
})";

// Into the build tree, whatever folder the module runs in; with a prefix, as "nul.json" would
// name the NUL device.
std::string WriteTemp(const std::string& name, const std::string& text) {
    std::string folder = GameBuildFolder() + "flightstate-files\\";
    CreateDirectoryA(folder.c_str(), nullptr);
    std::string path = folder + "flightstate-" + name + ".json";
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return path;
}

std::string Repeated(const std::string& piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// A vehicle list of n entries.
std::string Vehicles(size_t n) {
    return "\"vehicles\": [" + Repeated("[1, 2, 3], ", n - 1) + "null]";
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(FlightState, ReadsEveryField) {
    FlightState s;
    std::string error;
    ASSERT_TRUE(LoadFlightState(WriteTemp("good", Good), &s, &error)) << error;
    EXPECT_EQ(s.Caption, "A right roll");
    EXPECT_EQ(s.Width, 800);
    EXPECT_EQ(s.Model, 519);
    EXPECT_EQ(s.PlayerState, 50);
    EXPECT_EQ(s.WarnByte, 64);
    EXPECT_TRUE(s.HasGunOffsets);
    EXPECT_TRUE(s.GroundFound);
    EXPECT_FALSE(s.WaterFound);
    EXPECT_FLOAT_EQ(s.Ground, 12.5f);
    // Heading 90 points the nose along +x; a 90-degree right roll puts the right wing down.
    EXPECT_NEAR(s.Forward[0], 1, 1e-6);
    EXPECT_NEAR(s.Right[2], -1, 1e-6);
    EXPECT_NEAR(s.Up[1], -1, 1e-6);
    ASSERT_EQ(s.Vehicles.size(), 3u);
    EXPECT_TRUE(s.Vehicles[0].Occupied);
    EXPECT_EQ(s.Vehicles[0].Position[2], 300);
    EXPECT_TRUE(s.Vehicles[1].Occupied);
    EXPECT_FALSE(s.Vehicles[2].Occupied);
    // The chase camera looks along the nose: the aircraft ahead projects to the centre.
    D3DXVECTOR4 p(1, 2, 300, 1), c;
    float* v = &c.x;
    for (int j = 0; j < 4; ++j) {
        float view[4] = {0, 0, 0, 0};
        for (int k = 0; k < 4; ++k)
            for (int i = 0; i < 4; ++i)
                view[k] += (&p.x)[i] * s.View.m[i][k];
        float sum = 0;
        for (int k = 0; k < 4; ++k)
            sum += view[k] * s.Projection.m[k][j];
        v[j] = sum;
    }
    EXPECT_NEAR(c.x / c.w, 0, 1e-5);
    // The camera sits above, looking at a point ahead: the aircraft shows below the centre.
    EXPECT_LT(c.y / c.w, 0);
}

struct BadCase {
    std::string Name;
    std::string From; // replaced in the good file; empty: To is appended to it
    std::string To;
    std::string Message; // what follows "FILE: ", or begins it
};

const std::string LongKey(1 << 20, 'k');

const BadCase BadCases[] = {
    {"missing", "\"time_step\": 1.0,", "", "time_step: missing"},
    {"unknown", "\"warn_byte\": 64", "\"warn_bite\": 64", "warn_bite: unknown field"},
    {"type", "\"fov_deg\": 60", "\"fov_deg\": \"wide\"", "camera.chase.fov_deg: must be a number"},
    {"range", "\"warn_byte\": 64", "\"warn_byte\": 256", "warn_byte: must lie from 0 to 255"},
    {"negative", "\"time_step\": 1.0", "\"time_step\": -1.0", "time_step: must lie from 0 to 1000"},
    // JSON has no infinity: a number too large for a double is refused, with its place.
    {"overflow", "\"time_step\": 1.0", "\"time_step\": 1e999",
     "not valid JSON at line 6, column 20: number overflow parsing '1e999'"},
    {"overflow-400", "\"wind\": [0, 5, 0]", "\"wind\": [0, 1e400, 0]",
     "not valid JSON at line 6, column 37: number overflow parsing '1e400'"},
    {"array", "\"wind\": [0, 5, 0]", "\"wind\": [0, 5]", "wind: must be an array of 3 numbers"},
    {"both", "\"velocity\"", "\"axes\": {}, \"velocity\"",
     "aircraft: needs exactly one of axes and attitude"},
    {"vehicle", "[10, 20, 30]", "[10, \"x\", 30]", "vehicles[0][1]: must be a number"},
    // A caption is one line of text under a picture.
    {"caption-type", "\"A right roll\"", "5", "caption: must be a string"},
    {"caption-long", "A right roll", std::string(65, 'x'), "caption: must be at most 64 bytes"},
    {"caption-lines", "A right roll", "A right\\nroll",
     "caption: must be one line, no control bytes"},
    {"json", "\"wind\"", "wind", "not valid JSON at line 6, column 21: syntax error"},
    // Integers are checked before they are converted: the largest 64-bit one does not wrap to -1.
    {"wrap", "\"model\": 519", "\"model\": 519, \"player_state\": 18446744073709551615",
     "aircraft.player_state: must lie from -2147483648 to 2147483647"},
    {"wrap-signed", "\"model\": 519", "\"model\": -9223372036854775808",
     "aircraft.model: must lie from 0 to 65535"},
    {"wrap-width", "[800, 600]", "[4294967936, 600]", "resolution[0]: must lie from 64 to 4096"},
    {"small", "[800, 600]", "[800, 8]", "resolution[1]: must lie from 64 to 4096"},
    // The simulated pool holds the player's vehicle and 9999 others.
    {"pool", "\"vehicles\": [[10, 20, 30], null]", Vehicles(10000),
     "vehicles: must hold at most 9999 vehicles"},
    {"pool-far", "\"vehicles\": [[10, 20, 30], null]", Vehicles(20000),
     "vehicles: must hold at most 9999 vehicles"},
    // Nothing may follow the document, not even after a NUL byte.
    {"nul", "", std::string("\0garbage", 8), "not valid JSON at line 10, column 2: a NUL byte"},
    {"trailing", "", "\n{}", "not valid JSON at line 11, column 1: syntax error"},
    {"camera", "{\"chase\"", "{\"view\": [], \"chase\"",
     "camera: needs either chase or view and projection, not both"},
    // Names from the file are cut short and shown without control characters.
    {"long-name", "\"warn_byte\": 64", "\"" + LongKey + "\": 64",
     std::string(40, 'k') + "...: unknown field"},
    {"control-name", "\"warn_byte\": 64", "\"warn\\u0001\\nbyte\": 64",
     "warn??byte: unknown field"},
    {"long-string", "", "\"" + LongKey, "not valid JSON at line 10, column "},
    {"deep", "[10, 20, 30]", Repeated("[", 100000) + Repeated("]", 100000),
     "vehicles[0]: must be an array of 3 numbers"},
    {"size", "", Repeated(" ", 4 << 20), "larger than 4 MB"},
};

TEST(FlightState, BadFilesNameTheFileAndTheField) {
    for (const BadCase& c : BadCases) {
        std::string text = c.From.empty() ? Good + c.To : Replace(Good, c.From, c.To);
        std::string path = WriteTemp(c.Name, text);
        FlightState s;
        std::string error;
        EXPECT_FALSE(LoadFlightState(path, &s, &error)) << c.Name;
        EXPECT_EQ(error.substr(0, path.size() + 2 + c.Message.size()), path + ": " + c.Message)
            << c.Name;
        // Whatever the file holds, each line of the message is one a person can read.
        for (size_t at = 0, end; at < error.size(); at = end + 1) {
            end = std::min(error.find('\n', at), error.size());
            EXPECT_LT(end - at, path.size() + 200) << c.Name;
        }
    }
    FlightState s;
    std::string error;
    EXPECT_FALSE(LoadFlightState("no-such-state.json", &s, &error));
    EXPECT_EQ(error, "no-such-state.json: cannot read the file");
}

// A name quoted from the file reaches the user's terminal: every C0 and C1 control in it is
// shown as '?', and other characters as they are.
struct QuotedCase {
    const char* Key;   // the name as the file writes it, between "a" and "b"
    const char* Shown; // what the message shows in its place
};

const QuotedCase QuotedCases[] = {
    {"\\u007f", "?"},                      // DEL
    {"\\u0080", "?"},                      // the first C1 control
    {"\\u009b", "?"},                      // CSI: an escape sequence without ESC
    {"\\u009f", "?"},                      // the last C1 control
    {"\\u00a0", "\xC2\xA0"},               // no-break space, just past the C1 controls
    {"\\u00e9", "\xC3\xA9"},               // e acute, written as an escape
    {"\xC3\xA9", "\xC3\xA9"},              // e acute, written as it is
    {"\\u001b[31m", "?[31m"},              // a colour sequence loses its ESC
    {"\\u009b31m\\u00e9", "?31m\xC3\xA9"}, // one quoted name, three characters
};

TEST(FlightState, QuotedNamesShowControlsAsQuestionMarks) {
    std::vector<QuotedCase> cases(std::begin(QuotedCases), std::end(QuotedCases));
    // Every C0 control, the NUL among them.
    static char escapes[0x20][8];
    for (int c = 0; c < 0x20; ++c) {
        std::snprintf(escapes[c], sizeof escapes[c], "\\u%04x", c);
        cases.push_back({escapes[c], "?"});
    }
    for (const QuotedCase& c : cases) {
        std::string key = std::string("a") + c.Key + "b";
        std::string path = WriteTemp(
            "quoted", Replace(Good, "\"warn_byte\": 64", "\"warn_byte\": 64, \"" + key + "\": 1"));
        FlightState s;
        std::string error;
        EXPECT_FALSE(LoadFlightState(path, &s, &error)) << key;
        EXPECT_EQ(error, path + ": a" + c.Shown + "b: unknown field") << key;
    }
}

// Bytes that are not UTF-8 make the file unreadable; the parser's words quote them, and a stray
// byte of 0x80 to 0x9F is a control to an 8-bit terminal.
TEST(FlightState, BytesThatAreNotUtf8AreNotQuoted) {
    for (const char* bytes : {"\x9B", "\xC2", "\xE2\x82", "\xC2\x9B"}) {
        std::string text = Replace(Good, "\"warn_byte\": 64", std::string("\"") + bytes + "\": 64");
        std::string path = WriteTemp("bytes", text);
        FlightState s;
        std::string error;
        EXPECT_FALSE(LoadFlightState(path, &s, &error)) << bytes;
        for (unsigned char c : error.substr(path.size()))
            EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F))
                << std::hex << int(c) << " in " << error;
    }
}

// One run names every error of a file, a line each in the order of the fields, up to twenty;
// the rest are counted.
TEST(FlightState, EveryErrorOfAFileIsNamed) {
    std::string text = Replace(Good, "[800, 600]", "[8, 600]");
    text = Replace(text, "\"model\": 519", "\"model\": 519, \"colour\": 1");
    text = Replace(text, "\"heading_deg\": 90", "\"heading_deg\": 900");
    text = Replace(text, "\"pitch_deg\": 0", "\"pitch_deg\": \"up\"");
    text = Replace(text, "\"time_step\": 1.0,", "");
    text = Replace(text, "\"distance\": 30", "\"distance\": -30");
    text = Replace(text, "null]", "[1, 2]]");
    std::string path = WriteTemp("several", text);
    FlightState s;
    std::string error;
    EXPECT_FALSE(LoadFlightState(path, &s, &error));
    const char* const lines[] = {"resolution[0]: must lie from 64 to 4096",
                                 "aircraft.colour: unknown field",
                                 "aircraft.attitude.heading_deg: must lie from -720 to 720",
                                 "aircraft.attitude.pitch_deg: must be a number",
                                 "time_step: missing",
                                 "camera.chase.distance: must lie from 0 to 100000",
                                 "vehicles[1]: must be an array of 3 numbers"};
    std::string expected;
    for (const char* line : lines)
        expected += (expected.empty() ? "" : "\n") + path + ": " + line;
    EXPECT_EQ(error, expected);

    path = WriteTemp("many", Replace(Good, "\"vehicles\": [[10, 20, 30], null]",
                                     "\"vehicles\": [" + Repeated("[0], ", 24) + "[0]]"));
    EXPECT_FALSE(LoadFlightState(path, &s, &error));
    expected.clear();
    for (int i = 0; i < 20; ++i)
        expected += path + ": vehicles[" + std::to_string(i) + "]: must be an array of 3 numbers\n";
    EXPECT_EQ(error, expected + path + ": and 5 errors more");
}

// Exactly vertical: the axes are exact, not a little past vertical and upside down.
TEST(FlightState, VerticalPitchGivesVerticalAxes) {
    const struct { float Heading, Pitch; } cases[] = {{30, 90}, {30, -90}, {200, 90}, {0, -90}};
    for (const auto& c : cases) {
        FlightState s;
        SetAttitude(&s, c.Heading, c.Pitch, 0);
        float sign = c.Pitch > 0 ? 1.0f : -1.0f;
        EXPECT_EQ(s.Forward[0], 0.0f) << c.Heading << " " << c.Pitch;
        EXPECT_EQ(s.Forward[1], 0.0f) << c.Heading << " " << c.Pitch;
        EXPECT_EQ(s.Forward[2], sign) << c.Heading << " " << c.Pitch;
        // Level wings, and the up axis horizontal: behind the heading when pulled up to vertical.
        EXPECT_EQ(s.Right[2], 0.0f);
        EXPECT_EQ(s.Up[2], 0.0f);
        float h = c.Heading / 57.29578f;
        EXPECT_NEAR(s.Up[0], -sign * std::sin(h), 1e-6) << c.Heading << " " << c.Pitch;
        EXPECT_NEAR(s.Up[1], -sign * std::cos(h), 1e-6) << c.Heading << " " << c.Pitch;
        // The chase camera keeps the wings level on the screen: its x axis is the right wing.
        s.Chase = true;
        s.ChaseDistance = 28;
        s.ChaseHeight = 5;
        PlaceChaseCamera(&s);
        EXPECT_NEAR(s.View._11, s.Right[0], 1e-6) << c.Heading << " " << c.Pitch;
        EXPECT_NEAR(s.View._21, s.Right[1], 1e-6) << c.Heading << " " << c.Pitch;
    }
    // Just short of vertical stays upright, as before.
    FlightState s;
    SetAttitude(&s, 30, 89.9f, 0);
    EXPECT_GT(s.Up[2], 0);
    EXPECT_GT(s.Forward[1], 0);
}

} // namespace
