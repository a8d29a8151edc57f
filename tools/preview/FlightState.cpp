#include "tools/preview/FlightState.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <sstream>

#include <nlohmann/json.hpp>

#include "testing/gamemodel/GameModel.h"

using nlohmann::json;

namespace {

// Far enough that the ground grid reaches the horizon from the highest scenario.
constexpr float NearPlane = 1.0f, FarPlane = 30000.0f;
// The chase camera looks at this point ahead of the aircraft, along its nose.
constexpr float ChaseLead = 60.0f;

// A state file is a few kilobytes; this bounds what a wrong file can cost before it is refused.
constexpr size_t MaxFileBytes = 4 << 20;
// Names and the parser's words are quoted up to this many bytes in a message.
constexpr size_t MaxQuoted = 40;
// Errors of one file named one by one; the rest are counted.
constexpr size_t MaxErrors = 20;
// A caption is one line under the state's picture in the contact sheet.
constexpr size_t MaxCaption = 64;

struct BadField {
    std::string Field, What;
};

// Bytes that start a well-formed UTF-8 character of `count` bytes at text[at], or 0.
size_t CharacterBytes(const std::string& text, size_t at, size_t end) {
    unsigned char lead = static_cast<unsigned char>(text[at]);
    size_t count = lead < 0x80                    ? 1
                   : lead >= 0xC2 && lead <= 0xDF ? 2
                   : lead >= 0xE0 && lead <= 0xEF ? 3
                   : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                  : 0;
    if (count == 0 || at + count > end) return 0;
    for (size_t i = 1; i < count; ++i)
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 0;
    return count;
}

// Text from the file as a message can show it, cut after MaxQuoted bytes (on a character
// boundary) with "..." after it. A terminal acts on C0 and C1 controls (U+009B starts an escape
// sequence as ESC [ does), and an 8-bit one on a stray byte of 0x80 to 0x9F: each control and
// each byte that is not part of a whole UTF-8 character is shown as '?'.
std::string Quoted(const std::string& text, size_t limit = MaxQuoted) {
    size_t end = text.size();
    if (end > limit) {
        end = limit;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
    }
    std::string out;
    for (size_t at = 0, count; at < end; at += count ? count : 1) {
        count = CharacterBytes(text, at, end);
        unsigned char first = static_cast<unsigned char>(text[at]);
        unsigned char second = count == 2 ? static_cast<unsigned char>(text[at + 1]) : 0;
        bool control = count == 1 ? first < 0x20 || first == 0x7F : first == 0xC2 && second < 0xA0;
        if (count == 0 || control)
            out += '?';
        else
            out.append(text, at, count);
    }
    return end < text.size() ? out + "..." : out;
}

std::string FieldName(const std::string& where, const std::string& key) {
    return where.empty() ? Quoted(key) : where + "." + Quoted(key);
}

// The errors found so far in the file being read.
std::vector<BadField>* Found = nullptr;

[[noreturn]] void Fail(const std::string& field, const std::string& what) {
    throw BadField{field, what};
}

// One check of the file: what it finds wrong is noted, and reading goes on with the next, so
// that one run names every error a file holds.
template <class Check> void Checked(const Check& check) {
    try {
        check();
    } catch (const BadField& bad) {
        Found->push_back(bad);
    }
}

void OnlyKnown(const json& object, const std::string& where,
               std::initializer_list<const char*> known) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        bool found = false;
        for (const char* k : known)
            found = found || it.key() == k;
        if (!found) Found->push_back({FieldName(where, it.key()), "unknown field"});
    }
}

const json& Member(const json& object, const std::string& where, const char* key) {
    std::string field = where.empty() ? key : where + "." + key;
    if (!object.contains(key)) Fail(field, "missing");
    return object.at(key);
}

const json& Object(const json& object, const std::string& where, const char* key) {
    const json& v = Member(object, where, key);
    if (!v.is_object()) Fail(where.empty() ? key : where + "." + key, "must be an object");
    return v;
}

float Number(const json& v, const std::string& field, double low = -1e30, double high = 1e30) {
    if (!v.is_number()) Fail(field, "must be a number");
    double d = v.get<double>();
    if (!std::isfinite(d)) Fail(field, "must be finite");
    if (d < low || d > high) {
        std::ostringstream range;
        range << "must lie from " << low << " to " << high;
        Fail(field, range.str());
    }
    return static_cast<float>(d);
}

// The range is checked on the file's own value, before any conversion could wrap it.
int Integer(const json& v, const std::string& field, int low, int high) {
    if (!v.is_number_integer()) Fail(field, "must be an integer");
    // The parser keeps a number without a sign as unsigned: it is checked against both ends too.
    bool inside = v.is_number_unsigned()
                      ? high >= 0 && v.get<uint64_t>() <= static_cast<uint64_t>(high) &&
                            (low <= 0 || v.get<uint64_t>() >= static_cast<uint64_t>(low))
                      : v.get<int64_t>() >= low && v.get<int64_t>() <= high;
    if (!inside) {
        std::ostringstream range;
        range << "must lie from " << low << " to " << high;
        Fail(field, range.str());
    }
    return static_cast<int>(v.get<int64_t>());
}

template <size_t N> std::array<float, N> Vector(const json& v, const std::string& field) {
    if (!v.is_array() || v.size() != N)
        Fail(field, "must be an array of " + std::to_string(N) + " numbers");
    std::array<float, N> out{};
    for (size_t i = 0; i < N; ++i)
        out[i] = Number(v[i], field + "[" + std::to_string(i) + "]");
    return out;
}

std::array<float, 3> Cross(const std::array<float, 3>& a, const std::array<float, 3>& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

std::array<float, 3> Normalized(std::array<float, 3> a) {
    float n = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    if (n > 0)
        for (float& c : a)
            c /= n;
    return a;
}

float Dot(const std::array<float, 3>& a, const std::array<float, 3>& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The game's world is z up with x right of y; its view matrices put world x on camera x,
// world up on camera y and the line of sight on camera z.
// Looking straight up or down there is no horizon to keep level: the camera's x is then `right`.
D3DXMATRIX LookAlong(const std::array<float, 3>& eye, const std::array<float, 3>& forward,
                     const std::array<float, 3>& right) {
    std::array<float, 3> z = Normalized(forward);
    std::array<float, 3> x = Normalized(Cross(z, {0, 0, 1}));
    if (Dot(x, x) == 0) x = Normalized(right);
    std::array<float, 3> y = Cross(x, z);
    D3DXMATRIX v;
    float rows[16] = {x[0], y[0], z[0], 0, x[1],         y[1],         z[1],         0,
                      x[2], y[2], z[2], 0, -Dot(x, eye), -Dot(y, eye), -Dot(z, eye), 1};
    for (int i = 0; i < 16; ++i)
        v.m[i / 4][i % 4] = rows[i];
    return v;
}

// The game's camera counts its field of view across the screen.
D3DXMATRIX Perspective(float fovDegrees, float aspect, float nearZ, float farZ) {
    float xScale = 1.0f / std::tan(fovDegrees * 3.14159265f / 360.0f);
    D3DXMATRIX p;
    for (int i = 0; i < 16; ++i)
        p.m[i / 4][i % 4] = 0;
    p._11 = xScale;
    p._22 = xScale * aspect;
    p._33 = farZ / (farZ - nearZ);
    p._34 = 1;
    p._43 = -nearZ * farZ / (farZ - nearZ);
    return p;
}

// Exact at every multiple of 90 degrees: through radians, cos 90 would come out a little below
// zero and put the aircraft just past vertical, upside down.
void SinCosDegrees(double degrees, double* sine, double* cosine) {
    double turn = std::fmod(degrees, 360.0);
    if (turn < 0) turn += 360;
    if (std::fmod(turn, 90.0) == 0) {
        static const double Sines[4] = {0, 1, 0, -1};
        int quarter = static_cast<int>(turn / 90);
        *sine = Sines[quarter];
        *cosine = Sines[(quarter + 1) % 4];
        return;
    }
    double r = degrees * 3.14159265358979323846 / 180;
    *sine = std::sin(r);
    *cosine = std::cos(r);
}

D3DXMATRIX Matrix16(const json& v, const std::string& field) {
    std::array<float, 16> a = Vector<16>(v, field);
    D3DXMATRIX m;
    for (int i = 0; i < 16; ++i)
        m.m[i / 4][i % 4] = a[i];
    return m;
}

// The document as the library builds it, keeping where the parser stopped for every error: the
// library's own message leaves the place out of some (a number too large for a double).
struct JsonWithPosition : nlohmann::detail::json_sax_dom_parser<json> {
    explicit JsonWithPosition(json& root) : json_sax_dom_parser(root, false) {}
    template <class Exception> bool parse_error(size_t at, const std::string&, const Exception& e) {
        At = at;
        // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..."
        std::string what = e.what();
        size_t tag = what.find("] ");
        what = tag == std::string::npos ? what : what.substr(tag + 2);
        size_t place = what.find(": ");
        if (what.compare(0, 12, "parse error ") == 0 && place != std::string::npos)
            what = what.substr(place + 2);
        What = Quoted(what, 3 * MaxQuoted);
        return false;
    }
    size_t At = 0;
    std::string What;
};

// "line L, column C" of the byte before offset `at`, counted as the library counts them.
std::string LineAndColumn(const std::string& text, size_t at) {
    at = std::min(at, text.size());
    size_t line = 1, start = 0;
    for (size_t i = 0; i < at; ++i)
        if (text[i] == '\n' && i + 1 < at) {
            ++line;
            start = i + 1;
        }
    return "line " + std::to_string(line) + ", column " + std::to_string(at - start);
}

void Parse(const json& root, FlightState* s) {
    if (!root.is_object()) Fail("(top level)", "must be an object");
    OnlyKnown(root, "",
              {"caption", "resolution", "aircraft", "time_step", "wind", "warn_byte", "gun_offsets",
               "terrain", "camera", "vehicles"});
    Checked([&] {
        if (!root.contains("caption")) return;
        const json& c = root["caption"];
        if (!c.is_string()) Fail("caption", "must be a string");
        std::string text = c.get<std::string>();
        if (text.size() > MaxCaption)
            Fail("caption", "must be at most " + std::to_string(MaxCaption) + " bytes");
        if (Quoted(text, text.size()) != text)
            Fail("caption", "must be one line, no control bytes");
        s->Caption = text;
    });
    Checked([&] {
        const json& res = Member(root, "", "resolution");
        if (!res.is_array() || res.size() != 2) Fail("resolution", "must be [width, height]");
        Checked([&] { s->Width = Integer(res[0], "resolution[0]", 64, 4096); });
        Checked([&] { s->Height = Integer(res[1], "resolution[1]", 64, 4096); });
    });

    Checked([&] {
        const json& a = Object(root, "", "aircraft");
        OnlyKnown(a, "aircraft",
                  {"model", "player_state", "position", "axes", "attitude", "velocity",
                   "previous_velocity"});
        Checked([&] {
            if (a.contains("model")) s->Model = Integer(a["model"], "aircraft.model", 0, 65535);
        });
        Checked([&] {
            if (a.contains("player_state"))
                s->PlayerState = Integer(a["player_state"], "aircraft.player_state",
                                         -2147483647 - 1, 2147483647);
        });
        Checked([&] {
            s->Position = Vector<3>(Member(a, "aircraft", "position"), "aircraft.position");
        });
        Checked([&] {
            s->Velocity = Vector<3>(Member(a, "aircraft", "velocity"), "aircraft.velocity");
        });
        Checked([&] {
            if (!a.contains("previous_velocity")) return;
            s->HasPreviousVelocity = true;
            s->PreviousVelocity = Vector<3>(a["previous_velocity"], "aircraft.previous_velocity");
        });
        if (a.contains("axes") == a.contains("attitude"))
            Fail("aircraft", "needs exactly one of axes and attitude");
        if (a.contains("axes")) {
            const json& axes = Object(a, "aircraft", "axes");
            OnlyKnown(axes, "aircraft.axes", {"right", "forward", "up"});
            Checked([&] {
                s->Right = Vector<3>(Member(axes, "aircraft.axes", "right"), "aircraft.axes.right");
            });
            Checked([&] {
                s->Forward =
                    Vector<3>(Member(axes, "aircraft.axes", "forward"), "aircraft.axes.forward");
            });
            Checked([&] {
                s->Up = Vector<3>(Member(axes, "aircraft.axes", "up"), "aircraft.axes.up");
            });
        } else {
            const json& att = Object(a, "aircraft", "attitude");
            OnlyKnown(att, "aircraft.attitude", {"heading_deg", "pitch_deg", "roll_deg"});
            float h = 0, p = 0, r = 0;
            Checked([&] {
                h = Number(Member(att, "aircraft.attitude", "heading_deg"),
                           "aircraft.attitude.heading_deg", -720, 720);
            });
            Checked([&] {
                p = Number(Member(att, "aircraft.attitude", "pitch_deg"),
                           "aircraft.attitude.pitch_deg", -90, 90);
            });
            Checked([&] {
                r = Number(Member(att, "aircraft.attitude", "roll_deg"),
                           "aircraft.attitude.roll_deg", -360, 360);
            });
            SetAttitude(s, h, p, r);
        }
    });

    Checked([&] { s->TimeStep = Number(Member(root, "", "time_step"), "time_step", 0, 1000); });
    Checked([&] { s->Wind = Vector<3>(Member(root, "", "wind"), "wind"); });
    Checked([&] { s->WarnByte = Integer(Member(root, "", "warn_byte"), "warn_byte", 0, 255); });
    Checked([&] {
        if (!root.contains("gun_offsets")) return;
        s->HasGunOffsets = true;
        s->GunOffsets = Vector<2>(root["gun_offsets"], "gun_offsets");
    });

    Checked([&] {
        const json& t = Object(root, "", "terrain");
        OnlyKnown(t, "terrain", {"ground", "water"});
        Checked([&] {
            const json& g = Member(t, "terrain", "ground");
            if (g.is_null()) return;
            s->GroundFound = true;
            s->Ground = Number(g, "terrain.ground");
        });
        Checked([&] {
            const json& w = Member(t, "terrain", "water");
            if (w.is_null()) return;
            s->WaterFound = true;
            s->Water = Number(w, "terrain.water");
        });
    });

    Checked([&] {
        const json& c = Object(root, "", "camera");
        if (c.contains("chase") && (c.contains("view") || c.contains("projection")))
            Fail("camera", "needs either chase or view and projection, not both");
        if (c.contains("chase")) {
            OnlyKnown(c, "camera", {"chase"});
            const json& chase = Object(c, "camera", "chase");
            OnlyKnown(chase, "camera.chase", {"distance", "height", "fov_deg"});
            s->Chase = true;
            Checked([&] {
                s->ChaseDistance = Number(Member(chase, "camera.chase", "distance"),
                                          "camera.chase.distance", 0, 1e5);
            });
            Checked([&] {
                s->ChaseHeight = Number(Member(chase, "camera.chase", "height"),
                                        "camera.chase.height", -1e5, 1e5);
            });
            Checked([&] {
                s->ChaseFovDeg = Number(Member(chase, "camera.chase", "fov_deg"),
                                        "camera.chase.fov_deg", 1, 170);
            });
        } else {
            OnlyKnown(c, "camera", {"view", "projection"});
            Checked([&] { s->View = Matrix16(Member(c, "camera", "view"), "camera.view"); });
            Checked([&] {
                s->Projection = Matrix16(Member(c, "camera", "projection"), "camera.projection");
            });
        }
    });

    Checked([&] {
        const json& v = Member(root, "", "vehicles");
        if (!v.is_array()) Fail("vehicles", "must be an array");
        // The simulated game's pool holds the player's vehicle and this many others.
        if (v.size() > size_t(GameMaxSlots - 1))
            Fail("vehicles", "must hold at most " + std::to_string(GameMaxSlots - 1) + " vehicles");
        s->Vehicles.push_back({true, s->Position});
        for (size_t i = 0; i < v.size(); ++i) {
            std::string field = "vehicles[" + std::to_string(i) + "]";
            if (v[i].is_null())
                s->Vehicles.push_back({false, {}});
            else
                Checked([&] { s->Vehicles.push_back({true, Vector<3>(v[i], field)}); });
        }
    });
    // The camera follows the aircraft and the screen's shape, read above.
    if (s->Chase && Found->empty()) PlaceChaseCamera(s);
}

} // namespace

void SetAttitude(FlightState* s, float headingDeg, float pitchDeg, float rollDeg) {
    double sh, ch, sp, cp, sr, cr;
    SinCosDegrees(headingDeg, &sh, &ch);
    SinCosDegrees(pitchDeg, &sp, &cp);
    SinCosDegrees(rollDeg, &sr, &cr);
    const double right[3] = {ch, -sh, 0};
    const double up[3] = {-sp * sh, -sp * ch, cp};
    const double forward[3] = {sh * cp, ch * cp, sp};
    // Positive roll puts the right wing down. Adding 0 turns a -0 into 0: pointing straight up,
    // the nose has no heading, and reads 000 rather than 180.
    for (int i = 0; i < 3; ++i) {
        s->Forward[i] = static_cast<float>(forward[i] + 0.0);
        s->Right[i] = static_cast<float>(cr * right[i] - sr * up[i] + 0.0);
        s->Up[i] = static_cast<float>(sr * right[i] + cr * up[i] + 0.0);
    }
}

void PlaceChaseCamera(FlightState* s) {
    std::array<float, 3> eye;
    for (int i = 0; i < 3; ++i)
        eye[i] = s->Position[i] - s->ChaseDistance * s->Forward[i];
    eye[2] += s->ChaseHeight;
    std::array<float, 3> sight;
    for (int i = 0; i < 3; ++i)
        sight[i] = s->Position[i] + ChaseLead * s->Forward[i] - eye[i];
    s->View = LookAlong(eye, sight, s->Right);
    s->Projection =
        Perspective(s->ChaseFovDeg, float(s->Width) / float(s->Height), NearPlane, FarPlane);
}

bool LoadFlightState(const std::string& path, FlightState* state, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": cannot read the file";
        return false;
    }
    std::string text(MaxFileBytes + 1, '\0');
    in.read(&text[0], std::streamsize(text.size()));
    text.resize(size_t(in.gcount()));
    if (in.bad()) {
        *error = path + ": cannot read the file";
        return false;
    }
    if (text.size() > MaxFileBytes) {
        *error = path + ": larger than " + std::to_string(MaxFileBytes >> 20) + " MB";
        return false;
    }
    json root;
    std::string bad;
    size_t at = 0;
    // The parser takes a NUL byte for the end of its input, and would accept what follows.
    size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        bad = "a NUL byte";
        at = nul + 1;
    } else {
        JsonWithPosition parser(root);
        if (!json::sax_parse(text, &parser)) {
            bad = parser.What;
            at = parser.At;
        }
    }
    if (!bad.empty()) {
        *error = path + ": not valid JSON at " + LineAndColumn(text, at) + ": " + bad;
        return false;
    }
    std::vector<BadField> found;
    Found = &found;
    *state = FlightState{};
    Checked([&] {
        try {
            Parse(root, state);
        } catch (const json::exception& e) {
            Fail(Quoted(e.what(), 2 * MaxQuoted), "");
        }
    });
    Found = nullptr;
    if (found.empty()) return true;
    // One line an error, in the order of the fields, up to a screenful.
    error->clear();
    for (size_t i = 0; i < found.size() && i < MaxErrors; ++i) {
        const BadField& bad = found[i];
        *error +=
            (i ? "\n" : "") + path + ": " + bad.Field + (bad.What.empty() ? "" : ": ") + bad.What;
    }
    if (found.size() > MaxErrors)
        *error +=
            "\n" + path + ": and " + std::to_string(found.size() - MaxErrors) + " errors more";
    return false;
}

HostMatrix PlacementOf(const FlightState& s) {
    return {{s.Right[0], s.Right[1], s.Right[2], 0},
            {s.Forward[0], s.Forward[1], s.Forward[2], 0},
            {s.Up[0], s.Up[1], s.Up[2], 0},
            {s.Position[0], s.Position[1], s.Position[2], 1}};
}
