/*
 * Registers the builtin variables that scripts read and write, as a name with a getter and an
 * optional setter. The instance group works on the `self` it is given, the global group mostly on
 * the current room, g_GameValues, the event state and the hook tables of other subsystems. Plain
 * real variables are written once as a Read and a Write function, from which ThroughValue makes
 * the general accessors. Setters also keep derived state in step, such as speed components,
 * collision tree membership or draw flags. Variable_BuiltIn_BeginGlobals must come before the
 * global names are added. The captions in g_GameValues own strings and are set up by a static
 * initializer.
 */
#include "runtime/BuiltinVariables.h"

#include "platform/Directories.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <utility>

#include "core/DebugOutput.h"
#include "core/MemoryManager.h"
#include "gamedata/GameHeader.h"
#include "gamedata/Objects.h"
#include "io/FileArea.h"
#include "platform/Timing.h"
#include "runtime/Async.h"
#include "runtime/AudioHooks.h"
#include "runtime/CameraHooks.h"
#include "runtime/CollisionHooks.h"
#include "runtime/Events.h"
#include "runtime/Game.h"
#include "runtime/GraphicsHooks.h"
#include "runtime/InputHooks.h"
#include "runtime/Instance.h"
#include "runtime/LayerHooks.h"
#include "runtime/MainLoop.h"
#include "runtime/PhysicsHooks.h"
#include "runtime/Room.h"
#include "runtime/SpriteHooks.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/RefTypes.h"
#include "vm/VMServices.h"
#include "vm/Values.h"
#include "vm/VariableAccess.h"
#include "vm/Variables.h"
#include "vm/interpreter/ArgumentVariables.h"

GameValues g_GameValues;
int32_t g_FontTexturePageSize = 1024;
// The map that `event_data` reads; -1 stands for no map.
int32_t g_EventDataMap = -1;
// Chooses between UTC and local time in Now, and so for the current_year to current_second
// variables.
bool g_DateTimezoneUTC = false;

namespace {


// ---- conversions -----------------------------------------------------------------------

double Real(const RValue* v) { return RValue_GetKind(v) == VALUE_REAL ? v->real : RValue_ToReal(v); }
float Single(const RValue* v) { return static_cast<float>(Real(v)); }
// Rounds first and then asks for more than 0: 0.6 gives true, 0.5 rounds to 0 and gives false, and
// negative numbers and NaN give false as well.
bool Flag(const RValue* v) { return Real_Nearest(Real(v)) > 0; }
int32_t Trunc(double x) {
    if (!(x > -2147483649.0 && x < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(x);
}
// NaN counts as a change even against NaN, so a setter guarded by this runs its update for it.
bool Differs(float a, float b) { return a != b || std::isnan(a) || std::isnan(b); }

// The Set helpers release what `out` held before writing, so `out` must hold a valid value when
// they are called.
void SetReal(RValue* out, double d) {
    RValue_Free(out);
    *out = RValue_MakeReal(d);
}
void SetRef(RValue* out, uint32_t tag, int32_t index) {
    RValue_Free(out);
    *out = RValue_MakeRef(tag, index);
}
// Null text is written as an empty string, so callers may pass optional text directly.
void SetText(RValue* out, const char* text) {
    RValue_Free(out);
    RValue_InitString(out, text ? text : "");
    out->flags = 0;
}
void SetUndefined(RValue* out) {
    RValue_Free(out);
    *out = RValue_MakeUndefined();
}

// ---- UTF-8 ---------------------------------------------------------------------------------

// Decodes one code point of at most `left` bytes; invalid or cut sequences
// give U+FFFD and consume one byte.
uint32_t DecodeUtf8(const unsigned char*& p, size_t left) {
    // At least one byte must be left, since the lead byte is read before `left` is looked at.
    const unsigned char c = *p;
    // The lead byte gives the number of bytes that follow: 0xC3 gives 1 and 0xE2 gives 2. A
    // continuation byte such as 0xA9 in lead position gives -1.
    int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0 || size_t(extra) >= left) {
        ++p;
        return 0xFFFD;
    }
    uint32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1Fu) : extra == 2 ? (c & 0x0Fu) : (c & 0x07u);
    for (int i = 1; i <= extra; ++i) {
        if ((p[i] & 0xC0) != 0x80) {
            ++p;
            return 0xFFFD;
        }
        // Each following byte adds six bits. For C3 A9 the lead leaves 3, and 3 << 6 | 0x29 is
        // 0xE9.
        cp = (cp << 6) | (p[i] & 0x3Fu);
    }
    // Smallest code point allowed for each length. It refuses overlong forms: C0 80 decodes to 0,
    // which is below 0x80.
    static const uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++p;
        return 0xFFFD;
    }
    p += extra + 1;
    return cp;
}

// The reverse of DecodeUtf8; surrogates and values above 0x10FFFF become U+FFFD. U+20AC takes the
// three-byte branch and gives E2 82 AC. Code point 0 would append a zero byte, at which SetText
// would cut the text, so the callers leave it out.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// ---- small accessor builders ---------------------------------------------------------------

#define GETTER(...) [](CInstance* self, int32_t index, RValue* out) -> bool { __VA_ARGS__; return true; }
// GETTER and SETTER turn statements into a captureless lambda that converts to a plain function
// pointer. The statements may use `self`, `index` and `out` or `v` by these names. They are
// variadic so that commas in the statements do not split the argument. A body may return early
// itself; otherwise the accessor returns true.
#define SETTER(...) [](CInstance* self, int32_t index, RValue* v) -> bool { __VA_ARGS__; return true; }

CRoom* Room() { return g_CurrentRoom; }
// An index outside 0 to 7 means view 0, so view_xview[9] reads and writes view 0 and the array is
// not overrun.
int32_t ViewNumber(int32_t index) { return index >= 0 && index < 8 ? index : 0; }

// The box is computed lazily: setters just raise the dirty flag, so anything that reads the bbox
// fields must call this first.
void RefreshBoundingBox(CInstance* self) {
    if (self->flags & INSTFLAG_BBOX_DIRTY) g_CollisionHooks.computeBoundingBox(self);
}

// False when the instance has no sprite or the hook cannot give a size; the sprite_width family
// then reads 0.
bool SpriteSize(const CInstance* self, float* w, float* h, float* xo, float* yo) {
    return self->sprite_index >= 0 && g_SpriteHooks.size(self->sprite_index, w, h, xo, yo);
}

// An instance may have no path state at all; `none` is what the variable reads in that case.
float PathValue(const CInstance* self, float PathState::*field, float none) {
    return self->path_state ? self->path_state->*field : none;
}

// Reads -1 when the instance is on no layer, when no room is current, when the layer cannot be
// found and when the layer is dynamic.
int32_t CurrentLayerReference(const CInstance* self) {
    if (!(self->flags & INSTFLAG_ON_LAYER) || !Room()) return -1;
    int32_t kind = 0;
    bool dynamic = false;
    if (!g_LayerHooks.find(Room(), self->layer, &kind, &dynamic) || dynamic) return -1;
    return self->layer;
}

bool SetLayer(CInstance* self, int32_t, RValue* v) {
    // Converted before anything is changed, so the instance is still on its old layer while the
    // value is being read.
    const int32_t layerId = ZBGetRef(v, 0, REFTAG_LAYER, false);
    CRoom* room = Room();
    if (self->flags & INSTFLAG_ON_LAYER) {
        int32_t kind = 0;
        bool dynamic = false;
        // When the room knows the old layer, the hook takes the instance off it. Otherwise there
        // is nothing to remove it from, and just the layer flags are cleared.
        if (room && g_LayerHooks.find(room, self->layer, &kind, &dynamic)) g_LayerHooks.removeInstance(room, self);
        else self->flags &= ~(INSTFLAG_ON_LAYER | INSTFLAG_UI_LAYER | INSTFLAG_SPACE2);
    }
    // The id is stored even when the room has no such layer. The instance is then not placed, and
    // reading `layer` gives -1.
    self->layer = layerId;
    int32_t kind = 0;
    bool dynamic = false;
    if (room && g_LayerHooks.find(room, layerId, &kind, &dynamic)) g_LayerHooks.placeInstance(room, self, layerId);
    return true;
}

// ---- physics variables (served by the physics subsystem) ------------------------------------

const char* const kPhysicsVariables[] = {
    "phy_rotation", "phy_position_x", "phy_position_y", "phy_angular_velocity", "phy_linear_velocity_x",
    "phy_linear_velocity_y", "phy_speed_x", "phy_speed_y", "phy_angular_damping", "phy_linear_damping",
    "phy_bullet", "phy_fixed_rotation", "phy_active", "phy_mass", "phy_inertia", "phy_com_x", "phy_com_y",
    "phy_speed", "phy_dynamic", "phy_kinematic", "phy_sleeping", "phy_position_xprevious",
    "phy_position_yprevious", "phy_collision_points", "phy_collision_x", "phy_collision_y", "phy_col_normal_x",
    "phy_col_normal_y"};
// Taken from the table, so a name added there is registered without another change. The position
// in the table is the number passed to the physics hooks, so reordering names changes what the
// hooks are asked for.
constexpr int kPhysicsVariableCount = sizeof(kPhysicsVariables) / sizeof(kPhysicsVariables[0]);

// The getter signature carries no variable number, so the number is a template argument and each
// name gets its own pair of functions.
template <int N>
bool GetPhysics(CInstance* self, int32_t index, RValue* out) {
    return g_PhysicsHooks.getVariable(self, N, index, out);
}
template <int N>
bool SetPhysics(CInstance* self, int32_t index, RValue* value) {
    return g_PhysicsHooks.setVariable(self, N, index, value);
}
// Expands to one registration per table entry; the comma fold runs them in table order.
template <int... N>
void AddPhysics(std::integer_sequence<int, N...>) {
    (Variable_BuiltIn_Add(kPhysicsVariables[N], GetPhysics<N>, SetPhysics<N>), ...);
}

// ---- views ---------------------------------------------------------------------------------------

template <typename T, T RoomView::*Field>
bool GetViewField(CInstance*, int32_t index, RValue* out) {
    // Without a current room each view field handled here reads -1, and the setters below drop the
    // value; both still report success.
    if (!Room()) {
        SetReal(out, -1);
        return true;
    }
    SetReal(out, static_cast<double>(Room()->views[ViewNumber(index)].*Field));
    return true;
}
template <float RoomView::*Field>
bool SetViewFloat(CInstance*, int32_t index, RValue* v) {
    if (Room()) Room()->views[ViewNumber(index)].*Field = Single(v);
    return true;
}
// Integer view fields take the nearest whole number, so a written 10.6 is stored as 11.
template <int32_t RoomView::*Field>
bool SetViewInt(CInstance*, int32_t index, RValue* v) {
    if (Room()) Room()->views[ViewNumber(index)].*Field = Real_Nearest(Real(v));
    return true;
}

// ---- mouse and keyboard -----------------------------------------------------------------------------

double MouseCoordinate(CInstance* self, bool wantX) {
    float x = 0, y = 0;
    g_InputHooks.mouseWindowPosition(&x, &y);
    // `self` can be a struct that is not an instance, so that is checked before the instance flags
    // are read.
    if (self && Event_IsInstanceObject(self) && (self->flags & INSTFLAG_SPACE2)) {
        float m[16];
        // Such instances get the window position transformed by the GUI matrix, where elements 12
        // and 13 are the offsets. With m[0] = 2, m[4] = 0 and m[12] = 10, a window x of 5 gives
        // 20.
        g_GraphicsHooks.guiMatrix(m);
        return wantX ? x * m[0] + y * m[4] + m[12] : x * m[1] + y * m[5] + m[13];
    }
    // With no room there is nothing to convert to, so the window position itself is returned.
    if (!Room()) return wantX ? x : y;
    int32_t rx = 0, ry = 0;
    g_CameraHooks.windowToRoom(x, y, &rx, &ry);
    return wantX ? rx : ry;
}

bool GetKeyboardString(CInstance*, int32_t, RValue* out) {
    const InputVariables* in = g_InputHooks.variables();
    std::string text;
    // The buffer holds code points, not bytes, and ends at a zero or after 1024 entries.
    for (int i = 0; i < 1024 && in->text[i]; ++i) AppendUtf8(text, in->text[i]);
    SetText(out, text.c_str());
    return true;
}

bool SetKeyboardString(CInstance*, int32_t, RValue* v) {
    InputVariables* in = g_InputHooks.variables();
    // Stays 0 for a value that is not a string, so assigning one clears the typed text.
    int32_t count = 0;
    if (RValue_GetKind(v) == VALUE_STRING && v->str) {
        const auto* p = reinterpret_cast<const unsigned char*>(RValue_GetStringText(v));
        // A negative stored length means that it is not known, and the text is measured instead.
        const size_t length = v->str->length >= 0 ? size_t(v->str->length) : std::strlen(reinterpret_cast<const char*>(p));
        const unsigned char* end = p + length;
        while (p < end && *p && count < 1024) in->text[count++] = DecodeUtf8(p, size_t(end - p));
    }
    // After 1024 code points the terminator goes to index 1024, so the array needs one entry more
    // than the text limit.
    in->text[count] = 0;
    in->textLength = count;
    g_InputHooks.variablesWritten();
    return true;
}

bool GetLastChar(CInstance*, int32_t, RValue* out) {
    std::string text;
    const int32_t c = g_InputHooks.variables()->lastChar;
    // 0 stands for no character and reads as an empty string.
    if (c != 0) AppendUtf8(text, static_cast<uint32_t>(c));
    SetText(out, text.c_str());
    return true;
}

bool SetLastChar(CInstance*, int32_t, RValue* v) {
    // Values that are not strings, and empty strings, leave the last character as it was. From
    // longer text just the first code point is kept.
    if (RValue_GetKind(v) != VALUE_STRING || !v->str) return true;
    const auto* p = reinterpret_cast<const unsigned char*>(RValue_GetStringText(v));
    const size_t length = std::strlen(reinterpret_cast<const char*>(p));
    if (length == 0) return true;
    g_InputHooks.variables()->lastChar = static_cast<int32_t>(DecodeUtf8(p, length));
    g_InputHooks.variablesWritten();
    return true;
}

// ---- dates ---------------------------------------------------------------------------------------------

std::tm Now() {
    const std::time_t t = std::time(nullptr);
    std::tm parts{};
    // gmtime and localtime return a pointer to storage that a later call may overwrite, so the
    // result is copied. If they fail, the zeroed parts are returned.
    const std::tm* p = g_DateTimezoneUTC ? std::gmtime(&t) : std::localtime(&t);
    if (p) parts = *p;
    return parts;
}

// ---- captions and error text -------------------------------------------------------------------------

bool GetCaption(RValue* caption, RValue* out) {
    RValue_Free(out);
    // A caption that holds no string reads as an empty one, so scripts get a string in either
    // case.
    if (RValue_GetKind(caption) == VALUE_STRING) RValue_InitCopy(out, caption);
    else SetText(out, "");
    return true;
}

bool SetCaption(RValue* caption, RValue* v) {
    // Values that are not strings are not converted; they set the caption to an empty string.
    if (RValue_GetKind(v) == VALUE_STRING) RValue_Copy(caption, v);
    else {
        RValue_Free(caption);
        RValue_InitString(caption, "");
        caption->flags = 0;
    }
    return true;
}

// ---- lives and health ------------------------------------------------------------------------------------

bool SetLives(CInstance*, int32_t, RValue* v) {
    const int32_t old = g_GameValues.lives;
    g_GameValues.lives = Real_Nearest(Real(v));
    // Fires just on the step from above 0 to 0 or below: going from 3 to 0 raises the event, going
    // from 0 to -1 does not. The new value is stored first, so handlers see it.
    if (old > 0 && g_GameValues.lives <= 0) Instance_PerformEventAll(EV_OTHER, 6);
    return true;
}

bool SetHealth(CInstance*, int32_t, RValue* v) {
    const double old = g_GameValues.health;
    g_GameValues.health = Real(v);
    // The same rule as for lives, on an unrounded value: health of 0.4 does not raise the event
    // yet. NaN does not raise it either.
    if (old > 0 && g_GameValues.health <= 0) Instance_PerformEventAll(EV_OTHER, 9);
    return true;
}

}  // namespace

// ---- shared helpers -------------------------------------------------------------------------------------

int32_t Real_Nearest(double x) {
    // The bounds are where rounding would leave int32: 2147483647.5 would round up to 2147483648
    // and is refused. NaN fails the test too, and both give INT32_MIN.
    if (!(x >= -2147483648.5 && x < 2147483647.5)) return INT32_MIN;
    // Under the default rounding mode halves go to the even neighbour, so 2.5 gives 2 and 3.5
    // gives 4.
    return static_cast<int32_t>(std::nearbyint(x));
}

void RValue_SetDirectoryString(RValue* result, const std::string& path) {
    std::string text = path;
    // Scripts append file names directly to these paths, so a separator is added unless one is
    // there: "a/b" becomes "a/b\" and "a/b/" stays. An empty path becomes a single backslash.
    if (text.empty() || (text.back() != '/' && text.back() != '\\')) text += '\\';
    SetText(result, text.c_str());
}

bool Instance_GetNthActive(CInstance*, int32_t n, RValue* result) {
    // Set first as the answer for the cases without an instance: no room, an index out of range,
    // or a list that ends early.
    SetRef(result, REFTAG_INSTANCE, REF_INDEX_NO_INSTANCE);
    if (!Room() || n < 0 || n >= Room()->active.count) return true;
    CInstance* inst = Room()->active.head;
    // Walks the list from its head, so the cost grows with n, and reading every index in a loop
    // grows with the square of the count.
    for (int32_t i = 0; i < n && inst; ++i) inst = inst->room_list_next;
    if (inst) SetRef(result, REFTAG_INSTANCE, inst->id);
    return true;
}

void GameValues_FreeCaptions() {
    RValue_Free(&g_GameValues.captionScore);
    RValue_Free(&g_GameValues.captionLives);
    RValue_Free(&g_GameValues.captionHealth);
}

// The old captions are released first because RValue_InitString writes over its target without
// regard to what it held.
void GameValues_Reset() {
    GameValues_FreeCaptions();
    g_GameValues.score = 0;
    // Starting at -1 keeps the event in SetLives quiet until a script has set lives above 0.
    g_GameValues.lives = -1;
    g_GameValues.health = 100;
    g_GameValues.showScore = true;
    g_GameValues.captionChanged = false;
    g_GameValues.showLives = false;
    g_GameValues.showHealth = false;
    RValue_InitString(&g_GameValues.captionScore, "Score: '");
    RValue_InitString(&g_GameValues.captionLives, "Lives: ");
    RValue_InitString(&g_GameValues.captionHealth, "Health: ");
    g_GameValues.captionScore.flags = g_GameValues.captionLives.flags = g_GameValues.captionHealth.flags = 0;
    g_GameValues.transitionKind = 0;
    g_GameValues.cursorSprite = -1;
    g_GameValues.cursorFrame = 0;
}

namespace {
// Gives the captions a valid undefined value before the first reset, because GameValues_Reset
// begins by releasing them. It must stay below the definition of g_GameValues, since objects in
// one file are initialized in order.
struct GameValuesInit {
    GameValuesInit() {
        g_GameValues.captionScore = g_GameValues.captionLives = g_GameValues.captionHealth = RValue_MakeUndefined();
        GameValues_Reset();
    }
} g_gameValuesInit;
}  // namespace

namespace {

// ---- the variables that hold a real ----------------------------------------------------------
// Each is one reader and one writer (the writer takes the value as the
// float the instance keeps); the getter and setter through a value are made
// from them, so that the interpreter's direct route and the general one do
// the same.

double ReadX(CInstance* self) { return self->x; }
// Position goes through SetPosition with the other coordinate unchanged, while xprevious, xstart
// and the like are plain stores.
void WriteX(CInstance* self, double v) { self->SetPosition(static_cast<float>(v), self->y); }
double ReadY(CInstance* self) { return self->y; }
void WriteY(CInstance* self, double v) { self->SetPosition(self->x, static_cast<float>(v)); }
double ReadXPrevious(CInstance* self) { return self->xprevious; }
void WriteXPrevious(CInstance* self, double v) { self->xprevious = static_cast<float>(v); }
double ReadYPrevious(CInstance* self) { return self->yprevious; }
void WriteYPrevious(CInstance* self, double v) { self->yprevious = static_cast<float>(v); }
double ReadXStart(CInstance* self) { return self->xstart; }
void WriteXStart(CInstance* self, double v) { self->xstart = static_cast<float>(v); }
double ReadYStart(CInstance* self) { return self->ystart; }
void WriteYStart(CInstance* self, double v) { self->ystart = static_cast<float>(v); }
// hspeed or vspeed: a change turns direction and speed with it.
void WriteSpeedComponent(CInstance* self, float CInstance::*component, double v) {
    const float f = static_cast<float>(v);
    // Compared after narrowing to float: writing 0.1 over a stored 0.1f is no change, though the
    // doubles differ. Without the test, repeating the same value would recompute direction and
    // speed and could shift them by rounding.
    if (Differs(f, self->*component)) {
        self->*component = f;
        self->UpdateDirectionFromSpeeds();
    }
}
double ReadHSpeed(CInstance* self) { return self->hspeed; }
void WriteHSpeed(CInstance* self, double v) { WriteSpeedComponent(self, &CInstance::hspeed, v); }
double ReadVSpeed(CInstance* self) { return self->vspeed; }
void WriteVSpeed(CInstance* self, double v) { WriteSpeedComponent(self, &CInstance::vspeed, v); }
double ReadDirection(CInstance* self) { return self->direction; }
void WriteDirection(CInstance* self, double v) { self->SetDirection(static_cast<float>(v)); }
double ReadSpeed(CInstance* self) { return self->speed; }
void WriteSpeed(CInstance* self, double v) {
    const float f = static_cast<float>(v);
    // The opposite direction to WriteSpeedComponent: here speed is the input and hspeed and vspeed
    // are derived from it.
    if (Differs(f, self->speed)) {
        self->speed = f;
        self->UpdateSpeedsFromDirection();
    }
}
double ReadFriction(CInstance* self) { return self->friction; }
void WriteFriction(CInstance* self, double v) {
    self->friction = static_cast<float>(v);
    // Friction acts over time, so the instance is put on the motion list; this happens for a value
    // of 0 too.
    MotionList_Add(self);
}
double ReadGravity(CInstance* self) { return self->gravity; }
void WriteGravity(CInstance* self, double v) {
    self->gravity = static_cast<float>(v);
    // As with friction, the store alone is not enough; the instance also has to be on the motion
    // list. gravity_direction needs no such step.
    MotionList_Add(self);
}
double ReadGravityDirection(CInstance* self) { return self->gravity_direction; }
void WriteGravityDirection(CInstance* self, double v) { self->gravity_direction = static_cast<float>(v); }
double ReadDepth(CInstance* self) { return self->depth; }
double ReadImageIndex(CInstance* self) { return self->GetImageIndex(); }
void WriteImageIndex(CInstance* self, double v) {
    self->image_index = static_cast<float>(v);
    // The carry belongs to the frame that was replaced, so it is cleared along with it.
    self->image_wrap_carry = 0;
}
double ReadImageXScale(CInstance* self) { return self->image_xscale; }
void WriteImageXScale(CInstance* self, double v) { self->SetImageXScale(static_cast<float>(v)); }
double ReadImageYScale(CInstance* self) { return self->image_yscale; }
void WriteImageYScale(CInstance* self, double v) { self->SetImageYScale(static_cast<float>(v)); }
double ReadImageAngle(CInstance* self) { return self->image_angle; }
void WriteImageAngle(CInstance* self, double v) { self->SetImageAngle(static_cast<float>(v)); }
double ReadImageAlpha(CInstance* self) { return self->image_alpha; }
void WriteImageAlpha(CInstance* self, double v) {
    self->image_alpha = static_cast<float>(v);
    // The plain-draw flag is derived state and has to be updated whenever alpha or blend changes.
    self->UpdatePlainDrawFlag();
}
double ReadImageSpeed(CInstance* self) { return self->image_speed; }
void WriteImageSpeed(CInstance* self, double v) { self->image_speed = static_cast<float>(v); }

// Two templates share this name. The one that fits is chosen by the type of the function given as
// template argument, a reader here and a writer below.
template <BuiltinVariableRealGetter Read>
bool ThroughValue(CInstance* self, int32_t, RValue* out) {
    SetReal(out, Read(self));
    return true;
}
template <BuiltinVariableRealSetter Write>
bool ThroughValue(CInstance* self, int32_t, RValue* v) {
    Write(self, Real(v));
    return true;
}
// Variable_BuiltIn_Add is also called with direct readers and writers. A pointer to it could not
// leave those out, so this function fixes the three-argument form that `add` points to.
void AddVariable(const char* name, BuiltinVariableGetter getter, BuiltinVariableSetter setter) {
    Variable_BuiltIn_Add(name, getter, setter);
}
// Registers both routes: the accessors that go through a value, and the direct functions that skip
// it.
template <BuiltinVariableRealGetter Read, BuiltinVariableRealSetter Write>
void AddRealVariable(const char* name) {
    Variable_BuiltIn_Add(name, ThroughValue<Read>, ThroughValue<Write>, Read, Write);
}

}  // namespace

// ---- the per-instance group -------------------------------------------------------------------------------

void Variable_RegisterInstanceBuiltins() {
    // A null setter in the calls below registers the variable without a way to write it.
    auto add = AddVariable;
    AddRealVariable<ReadX, WriteX>("x");
    AddRealVariable<ReadY, WriteY>("y");
    AddRealVariable<ReadXPrevious, WriteXPrevious>("xprevious");
    AddRealVariable<ReadYPrevious, WriteYPrevious>("yprevious");
    AddRealVariable<ReadXStart, WriteXStart>("xstart");
    AddRealVariable<ReadYStart, WriteYStart>("ystart");
    AddRealVariable<ReadHSpeed, WriteHSpeed>("hspeed");
    AddRealVariable<ReadVSpeed, WriteVSpeed>("vspeed");
    AddRealVariable<ReadDirection, WriteDirection>("direction");
    AddRealVariable<ReadSpeed, WriteSpeed>("speed");
    AddRealVariable<ReadFriction, WriteFriction>("friction");
    AddRealVariable<ReadGravity, WriteGravity>("gravity");
    AddRealVariable<ReadGravityDirection, WriteGravityDirection>("gravity_direction");
    add("in_collision_tree", GETTER(SetReal(out, (self->flags & INSTFLAG_IN_TREE) ? 1 : 0)), nullptr);
    add("object_index", GETTER(SetRef(out, REFTAG_OBJECT, self->object_index)), nullptr);
    // `self` may be null, which reads as instance -1. A struct of class "Object" reads the real
    // -1; the seven compared bytes include the terminator, so a longer name such as "Objects" does
    // not match.
    add("id", GETTER({
            const char* cls = self ? reinterpret_cast<CScriptObject*>(self)->m_className : nullptr;
            if (cls && std::memcmp(cls, "Object", 7) == 0) SetReal(out, -1);
            else SetRef(out, REFTAG_INSTANCE, self ? self->id : -1);
        }),
        nullptr);
    // An index out of range reads and writes alarm 0. Written values are cut rather than rounded,
    // so 3.9 sets 3.
    add("alarm", GETTER(SetReal(out, self->alarm[index >= 0 && index < INSTANCE_ALARM_COUNT ? index : 0])),
        SETTER(self->alarm[index >= 0 && index < INSTANCE_ALARM_COUNT ? index : 0] = Trunc(Real(v))));
    add("solid", GETTER(SetReal(out, (self->flags & INSTFLAG_SOLID) ? 1 : 0)), SETTER({
            if (Real_Nearest(Single(v)) != 0) {
                // A newly solid instance may not be in the collision tree yet, so its box is
                // marked for recomputation and the tree is told about it.
                self->flags |= INSTFLAG_SOLID | INSTFLAG_BBOX_DIRTY;
                g_CollisionHooks.markTreeDirty(self);
            } else {
                // Losing solidity takes the instance out of the tree, unless the flags of its
                // object type still call for it to be there.
                self->flags &= ~INSTFLAG_SOLID;
                const uint32_t keep = OBJTYPEFLAG_COLLISION | OBJTYPEFLAG_IN_TREES;
                if (!(self->object && (self->object->flags & keep))) g_CollisionHooks.removeFromTree(self);
            }
        }));
    // Any number that does not round to 0 counts as true, so -1 makes the instance visible. Flag,
    // used by the timeline switches, treats -1 as false.
    add("visible", GETTER(SetReal(out, (self->flags & INSTFLAG_VISIBLE) ? 1 : 0)), SETTER({
            if (Real_Nearest(Single(v)) != 0) self->flags |= INSTFLAG_VISIBLE;
            else self->flags &= ~INSTFLAG_VISIBLE;
        }));
    // The first test wins: an instance with both flags set reads 2.
    add("collision_space", GETTER(SetReal(out, (self->flags & INSTFLAG_SPACE2)     ? 2
                                               : (self->flags & INSTFLAG_UI_LAYER) ? 1
                                                                                   : 0)),
        nullptr);
    add("persistent", GETTER(SetReal(out, (self->flags & INSTFLAG_PERSISTENT) ? 1 : 0)), SETTER({
            if (Real_Nearest(Single(v)) != 0) self->flags |= INSTFLAG_PERSISTENT;
            else self->flags &= ~INSTFLAG_PERSISTENT;
        }));
    // (Its setter may raise an error: it has no direct writer.)
    Variable_BuiltIn_Add("depth", ThroughValue<ReadDepth>, SETTER({
                             if (self->flags & INSTFLAG_UI_LAYER)
                                 Error_Raise("Can't set depth on instance on ui layers");
                             const float d = Single(v);
                             if (Differs(d, self->depth)) {
                                 // Reached just when the depth differs as a float. The dirty list
                                 // then picks the instance up, so writing the same depth every
                                 // step adds nothing to it.
                                 self->depth = d;
                                 DepthDirtyList_Add(self);
                             }
                         }),
                         ReadDepth);
    // All four bbox variables refresh the box before reading; after a first read the others find
    // it up to date unless something marked it dirty again.
    add("bbox_left", GETTER(RefreshBoundingBox(self); SetReal(out, self->bbox_left)), nullptr);
    add("bbox_right", GETTER(RefreshBoundingBox(self); SetReal(out, self->bbox_right)), nullptr);
    add("bbox_top", GETTER(RefreshBoundingBox(self); SetReal(out, self->bbox_top)), nullptr);
    add("bbox_bottom", GETTER(RefreshBoundingBox(self); SetReal(out, self->bbox_bottom)), nullptr);
    add("sprite_index", GETTER(SetRef(out, REFTAG_SPRITE, self->sprite_index)),
        SETTER(self->SetSpriteIndex(ZBGetRef(v, 0, REFTAG_SPRITE, false))));
    AddRealVariable<ReadImageIndex, WriteImageIndex>("image_index");
    // Reads -1 while the instance animates, which includes a NaN speed, and otherwise the frame it
    // stands on.
    add("image_single", GETTER(SetReal(out, self->image_speed != 0 || std::isnan(self->image_speed) ? -1 : self->image_index)),
        SETTER({
            if (Real(v) < 0) {
                // A negative value hands the sprite back to animation, at speed 1 whatever the
                // speed was before.
                self->image_speed = 1;
            } else {
                // Fixes the frame: writing 3 sets image_index to 3 and the speed to 0, after which
                // reading image_single gives 3 again.
                self->image_index = Single(v);
                self->image_wrap_carry = 0;
                self->image_speed = 0;
            }
        }));
    add("image_number", GETTER(SetReal(out, self->GetImageNumber())), nullptr);
    // Keeps the sign of the scale: a sprite 32 wide at scale -2 reads -64. The product is narrowed
    // to float before it is returned.
    add("sprite_width", GETTER({
            float w = 0, h = 0, xo = 0, yo = 0;
            SetReal(out, SpriteSize(self, &w, &h, &xo, &yo) ? static_cast<float>(w * self->image_xscale) : 0.0f);
        }),
        nullptr);
    add("sprite_height", GETTER({
            float w = 0, h = 0, xo = 0, yo = 0;
            SetReal(out, SpriteSize(self, &w, &h, &xo, &yo) ? static_cast<float>(h * self->image_yscale) : 0.0f);
        }),
        nullptr);
    // Offsets scale like the size, so a mirrored sprite has a negative offset.
    add("sprite_xoffset", GETTER({
            float w = 0, h = 0, xo = 0, yo = 0;
            SetReal(out, SpriteSize(self, &w, &h, &xo, &yo) ? static_cast<float>(xo * self->image_xscale) : 0.0f);
        }),
        nullptr);
    add("sprite_yoffset", GETTER({
            float w = 0, h = 0, xo = 0, yo = 0;
            SetReal(out, SpriteSize(self, &w, &h, &xo, &yo) ? static_cast<float>(yo * self->image_yscale) : 0.0f);
        }),
        nullptr);
    AddRealVariable<ReadImageXScale, WriteImageXScale>("image_xscale");
    AddRealVariable<ReadImageYScale, WriteImageYScale>("image_yscale");
    AddRealVariable<ReadImageAngle, WriteImageAngle>("image_angle");
    AddRealVariable<ReadImageAlpha, WriteImageAlpha>("image_alpha");
    // Blend feeds the plain-draw flag just as alpha does, hence the update after the store.
    add("image_blend", GETTER(SetReal(out, self->image_blend)), SETTER({
            self->image_blend = ZBGetUint32(v, 0);
            self->UpdatePlainDrawFlag();
        }));
    AddRealVariable<ReadImageSpeed, WriteImageSpeed>("image_speed");
    add("mask_index", GETTER(SetRef(out, REFTAG_SPRITE, self->mask_index)), SETTER({
            const int32_t mask = ZBGetRef(v, 0, REFTAG_SPRITE, false);
            if (mask != self->mask_index) {
                // Another mask means another box, so the box is marked for recomputation and the
                // tree is told. An unchanged mask skips this work.
                self->flags |= INSTFLAG_BBOX_DIRTY;
                self->mask_index = mask;
                g_CollisionHooks.markTreeDirty(self);
            }
        }));
    add("path_index", GETTER(SetRef(out, REFTAG_PATH, self->path_state ? self->path_state->path_index : -1)), nullptr);
    // Without a path state the path variables read 0, path_scale reads 1 and path_index reads -1,
    // while the timeline numbers read -1.
    add("path_position", GETTER(SetReal(out, PathValue(self, &PathState::path_position, 0))),
        SETTER(self->SetPathPosition(Single(v))));
    add("path_positionprevious", GETTER(SetReal(out, PathValue(self, &PathState::path_positionprevious, 0))),
        SETTER(self->SetPathPositionPrevious(Single(v))));
    add("path_speed", GETTER(SetReal(out, PathValue(self, &PathState::path_speed, 0))),
        SETTER(self->SetPathSpeed(Single(v))));
    add("path_scale", GETTER(SetReal(out, PathValue(self, &PathState::path_scale, 1))),
        SETTER(self->SetPathScale(Single(v))));
    add("path_orientation", GETTER(SetReal(out, PathValue(self, &PathState::path_orientation, 0))),
        SETTER(self->SetPathOrientation(Single(v))));
    add("path_endaction", GETTER(SetReal(out, self->path_state ? self->path_state->path_endaction : 0)),
        SETTER(self->SetPathEndAction(Real_Nearest(Single(v)))));
    add("timeline_index", GETTER(SetRef(out, REFTAG_TIMELINE, self->path_state ? self->path_state->timeline_index : -1)),
        SETTER(self->SetTimelineIndex(Real_Nearest(Single(v)))));
    add("timeline_position", GETTER(SetReal(out, PathValue(self, &PathState::timeline_position, -1))),
        SETTER(self->SetTimelinePosition(Single(v))));
    add("timeline_speed", GETTER(SetReal(out, PathValue(self, &PathState::timeline_speed, -1))),
        SETTER(self->SetTimelineSpeed(Single(v))));
    add("timeline_running", GETTER(SetReal(out, (self->flags & INSTFLAG_TIMELINE_RUNNING) ? 1 : 0)), SETTER({
            if (Flag(v)) self->flags |= INSTFLAG_TIMELINE_RUNNING;
            else self->flags &= ~INSTFLAG_TIMELINE_RUNNING;
        }));
    add("timeline_loop", GETTER(SetReal(out, (self->flags & INSTFLAG_TIMELINE_LOOP) ? 1 : 0)), SETTER({
            if (Flag(v)) self->flags |= INSTFLAG_TIMELINE_LOOP;
            else self->flags &= ~INSTFLAG_TIMELINE_LOOP;
        }));
    // Reads the global that the async pump sets around each event, so a script gets a usable map
    // just while the event runs.
    add("async_load", GETTER(SetRef(out, REFTAG_DS_MAP, g_AsyncLoad)), nullptr);
    add("event_data", GETTER(SetRef(out, REFTAG_DS_MAP, g_EventDataMap)), nullptr);
    // Has no map behind it and reads the reference -1.
    add("iap_data", GETTER(SetRef(out, REFTAG_DS_MAP, -1)), nullptr);
    AddPhysics(std::make_integer_sequence<int, kPhysicsVariableCount>{});
    add("display_aa", GETTER(SetReal(out, g_GraphicsHooks.multisampleCounts())), nullptr);
    add("delta_time", GETTER(SetReal(out, static_cast<double>(g_FrameTiming.deltaTime))), nullptr);
    add("webgl_enabled", GETTER(SetReal(out, 1)), nullptr);
    add("layer", GETTER(SetRef(out, REFTAG_LAYER, CurrentLayerReference(self))), SetLayer);
    // Asks the room for the kind of the layer and does not rely on the UI flag of the instance. An
    // instance on no layer, or without a room, reads 0.
    add("on_ui_layer", GETTER({
            int32_t kind = 0;
            bool dynamic = false;
            const bool ui = (self->flags & INSTFLAG_ON_LAYER) && Room() &&
                            g_LayerHooks.find(Room(), self->layer, &kind, &dynamic) && (kind == 2 || kind == 4);
            SetReal(out, ui ? 1 : 0);
        }),
        nullptr);
    add("in_sequence", GETTER(SetReal(out, (self->flags & INSTFLAG_IN_SEQUENCE) ? 1 : 0)), nullptr);
    add("sequence_instance", GETTER({
            RValue_Free(out);
            if (self->sequence_instance) {
                // Cleared before the pointer is stored, so that no old bits remain beside a
                // pointer narrower than the field.
                out->bits = 0;
                out->obj = self->sequence_instance;
                out->flags = 0;
                out->kind = VALUE_OBJECT;
            } else {
                *out = RValue_MakeUndefined();
            }
        }),
        nullptr);
    add("drawn_by_sequence", GETTER(SetReal(out, (self->flags & INSTFLAG_DRAWN_BY_SEQUENCE) ? 1 : 0)), SETTER({
            if (ZBGetBool(v, 0)) self->flags |= INSTFLAG_DRAWN_BY_SEQUENCE;
            else self->flags &= ~INSTFLAG_DRAWN_BY_SEQUENCE;
        }));
}

// ---- the global group ---------------------------------------------------------------------------------------

void Variable_RegisterGlobalBuiltins() {
    // Has to come before the first add, because it marks where the global names begin.
    Variable_BuiltIn_BeginGlobals();
    auto add = AddVariable;
    // Stands before the argument variables on purpose. An add placed between it and the call below
    // would move them from the place the interpreter expects.
    add("argument_relative", GETTER(SetReal(out, g_ArgumentRelative ? 1 : 0)), nullptr);
    // argument, argument0 ... argument15 and argument_count follow, where
    // the interpreter's direct argument access expects them.
    VM_RegisterArgumentVariables();
    // Bit 0 of the header field turns debug mode off: a field of 1 reads 0, while 0 and 2 read 1.
    add("debug_mode", GETTER(SetReal(out, (g_GameHeader.debuggerDisabled & 1) ? 0 : 1)), nullptr);
    add("pointer_invalid", GETTER({
            RValue_Free(out);
            out->bits = ~uint64_t(0);
            out->flags = 0;
            out->kind = VALUE_PTR;
        }),
        nullptr);
    add("pointer_null", GETTER({
            RValue_Free(out);
            out->bits = 0;
            out->flags = 0;
            out->kind = VALUE_PTR;
        }),
        nullptr);
    add("undefined", GETTER(SetUndefined(out)), nullptr);
    add("NaN", GETTER(SetReal(out, std::numeric_limits<double>::quiet_NaN())), nullptr);
    add("infinity", GETTER(SetReal(out, std::numeric_limits<double>::infinity())), nullptr);
    // Assigning does not store anything here; it asks for a room change through Room_Goto.
    add("room", GETTER(SetRef(out, REFTAG_ROOM, g_CurrentRoomIndex)), SETTER(Room_Goto(ZBGetInt32(v, 0))));
    // The first and last rooms come from the room order, not from the room numbers, and read -1
    // when that order is empty.
    add("room_first", GETTER(SetRef(out, REFTAG_ROOM, g_RuntimeGame.roomOrder.empty() ? -1 : g_RuntimeGame.roomOrder.front())),
        nullptr);
    add("room_last", GETTER(SetRef(out, REFTAG_ROOM, g_RuntimeGame.roomOrder.empty() ? -1 : g_RuntimeGame.roomOrder.back())),
        nullptr);
    // A written value is replaced by 0 before the setter returns, so this reads 0 after a write.
    add("transition_kind", GETTER(SetReal(out, g_GameValues.transitionKind)), SETTER({
            g_GameValues.transitionKind = Real_Nearest(Real(v));
            g_DebugOutputChannel.Printf(
                "BUG: Room transitions don't function well - setting to 0 - look at Variable_BuiltIn "
                "SV_TransitionKind() .\n");
            g_GameValues.transitionKind = 0;
        }));
    // Accepts a write and drops it; the cast just marks the parameter as used.
    add("transition_steps", GETTER(SetReal(out, 0)), SETTER((void)v));
    add("score", GETTER(SetReal(out, g_GameValues.score)), SETTER(g_GameValues.score = Real_Nearest(Real(v))));
    add("lives", GETTER(SetReal(out, g_GameValues.lives)), SetLives);
    add("health", GETTER(SetReal(out, g_GameValues.health)), SetHealth);
    add("game_id", GETTER(SetReal(out, g_GameHeader.gameId)), nullptr);
    add("game_display_name", GETTER(SetText(out, g_GameHeader.displayName.empty() ? "Made with Lumenkast"
                                                                                  : g_GameHeader.displayName.c_str())),
        nullptr);
    add("game_project_name", GETTER(SetText(out, g_GameHeader.projectName.c_str())), nullptr);
    add("game_save_id", GETTER(RValue_SetDirectoryString(out, FileArea_SaveDirectory())), nullptr);
    add("working_directory", GETTER(RValue_SetDirectoryString(out, WorkingDirectory_Get())), nullptr);
    // Here and for cache_directory no separator is added, and an empty path reads undefined rather
    // than an empty string.
    add("temp_directory", GETTER({
            const std::string& dir = TempDirectory_Path();
            if (dir.empty()) SetUndefined(out);
            else SetText(out, dir.c_str());
        }),
        nullptr);
    add("cache_directory", GETTER({
            const std::string& dir = CacheDirectory_Get();
            if (dir.empty()) SetUndefined(out);
            else SetText(out, dir.c_str());
        }),
        nullptr);
    add("program_directory", GETTER(RValue_SetDirectoryString(out, FileArea_ProgramDirectory())), nullptr);
    add("instance_count", GETTER(SetReal(out, Room() ? Room()->active.count : -1)), nullptr);
    // The array index is the position in the active list, which can change as instances come and
    // go.
    add("instance_id", Instance_GetNthActive, nullptr);
    add("room_width", GETTER(SetReal(out, Room() ? Room()->width : -1)), SETTER({
            // Without a room the write is dropped, while the getter reads -1 then.
            if (Room()) Room()->width = Real_Nearest(Real(v));
        }));
    add("room_height", GETTER(SetReal(out, Room() ? Room()->height : -1)), SETTER({
            if (Room()) Room()->height = Real_Nearest(Real(v));
        }));
    add("room_caption", GETTER(SetText(out, Room() && Room()->caption ? Room()->caption : "")), SETTER({
            // Leaves the generated lambda itself, so nothing below touches a missing room.
            if (!Room()) return true;
            // The room owns its caption, so the old text is freed before the copy takes its place.
            // A value that is not a string leaves null, which the getter reads as an empty string.
            MEM_FREE(Room()->caption);
            Room()->caption = RValue_GetKind(v) == VALUE_STRING ? String_Duplicate(RValue_GetStringText(v)) : nullptr;
        }));
    // The setter is written out rather than made with SETTER because it has to return false when
    // it refuses a value.
    add("room_speed", GETTER(SetReal(out, GameSpeed_Get())), [](CInstance*, int32_t, RValue* v) -> bool {
        // The test rounds, but the value passed on is not rounded: 0.5 rounds to 0 and is refused,
        // 0.6 rounds to 1 and sets a speed of 0.6.
        if (Real_Nearest(Real(v)) <= 0) {
            Error_Raise("Trying to set the room speed to a value <= 0.");
            return false;
        }
        GameSpeed_Set(Real(v));
        return true;
    });
    add("room_persistent", GETTER(SetReal(out, Room() ? (Room()->persistent ? 1 : 0) : -1)), SETTER({
            if (Room()) Room()->persistent = Flag(v);
        }));
    add("view_enabled", GETTER(SetReal(out, Room() ? (Room()->viewsEnabled ? 1 : 0) : -1)), SETTER({
            if (Room()) Room()->viewsEnabled = Flag(v);
        }));
    add("view_current", GETTER(SetReal(out, Room() ? g_GraphicsHooks.currentView() : -1)), nullptr);
    add("view_visible", GETTER(SetReal(out, Room() ? (Room()->views[ViewNumber(index)].visible ? 1 : 0) : -1)), SETTER({
            if (Room()) Room()->views[ViewNumber(index)].visible = Flag(v);
        }));
    // The template arguments must name the field's real type, since a pointer to a float member
    // does not match int32_t.
    add("view_xview", GetViewField<float, &RoomView::viewX>, SetViewFloat<&RoomView::viewX>);
    add("view_yview", GetViewField<float, &RoomView::viewY>, SetViewFloat<&RoomView::viewY>);
    add("view_wview", GetViewField<float, &RoomView::viewWidth>, SetViewFloat<&RoomView::viewWidth>);
    add("view_hview", GetViewField<float, &RoomView::viewHeight>, SetViewFloat<&RoomView::viewHeight>);
    add("view_xport", GetViewField<int32_t, &RoomView::portX>, SetViewInt<&RoomView::portX>);
    add("view_yport", GetViewField<int32_t, &RoomView::portY>, SetViewInt<&RoomView::portY>);
    add("view_wport", GetViewField<int32_t, &RoomView::portWidth>, SetViewInt<&RoomView::portWidth>);
    add("view_hport", GetViewField<int32_t, &RoomView::portHeight>, SetViewInt<&RoomView::portHeight>);
    add("view_angle", GetViewField<float, &RoomView::angle>, SetViewFloat<&RoomView::angle>);
    add("view_hborder", GetViewField<int32_t, &RoomView::borderX>, SetViewInt<&RoomView::borderX>);
    add("view_vborder", GetViewField<int32_t, &RoomView::borderY>, SetViewInt<&RoomView::borderY>);
    add("view_hspeed", GetViewField<int32_t, &RoomView::speedX>, SetViewInt<&RoomView::speedX>);
    add("view_vspeed", GetViewField<int32_t, &RoomView::speedY>, SetViewInt<&RoomView::speedY>);
    add("view_object", GetViewField<int32_t, &RoomView::followed>, SetViewInt<&RoomView::followed>);
    add("view_surface_id", GETTER(SetRef(out, REFTAG_SURFACE, Room() ? Room()->views[ViewNumber(index)].surfaceId : -1)),
        SETTER({
            // The reference is read before the room is checked, so a value of the wrong type is
            // handled the same way with and without a room.
            const int32_t surface = ZBGetRef(v, 0, REFTAG_SURFACE, false);
            if (Room()) Room()->views[ViewNumber(index)].surfaceId = surface;
        }));
    // Without a room this reads 0, where the other view variables read -1.
    add("view_camera", GETTER(SetReal(out, Room() ? Room()->views[ViewNumber(index)].cameraId : 0)), SETTER({
            if (Room()) Room()->views[ViewNumber(index)].cameraId = Real_Nearest(Real(v));
        }));
    // Computed anew at each read and dependent on the reader: an instance in the GUI space gets
    // other numbers than one in the room.
    add("mouse_x", GETTER(SetReal(out, MouseCoordinate(self, true))), nullptr);
    add("mouse_y", GETTER(SetReal(out, MouseCoordinate(self, false))), nullptr);
    add("mouse_button", GETTER(SetReal(out, g_InputHooks.variables()->mouseButton)), SETTER({
            const int32_t b = Real_Nearest(Real(v));
            // Values outside 1 to 5 are ignored, so a script cannot write 0 to clear the button.
            // mouse_lastbutton follows the same rule.
            if (b >= 1 && b <= 5) g_InputHooks.variables()->mouseButton = b;
        }));
    add("mouse_lastbutton", GETTER(SetReal(out, g_InputHooks.variables()->mouseLastButton)), SETTER({
            const int32_t b = Real_Nearest(Real(v));
            if (b >= 1 && b <= 5) g_InputHooks.variables()->mouseLastButton = b;
        }));
    add("keyboard_key", GETTER(SetReal(out, g_InputHooks.variables()->key)), SETTER({
            const int32_t k = Real_Nearest(Real(v));
            // A key outside 0 to 255 leaves the old key in place.
            if (k >= 0 && k <= 255) g_InputHooks.variables()->key = k;
        }));
    add("keyboard_lastkey", GETTER(SetReal(out, g_InputHooks.variables()->lastKey)), SETTER({
            g_InputHooks.variables()->lastKey = Real_Nearest(Real(v));
            // Called after the store, so that the input subsystem finds the new value when it
            // looks.
            g_InputHooks.variablesWritten();
        }));
    add("keyboard_lastchar", GetLastChar, SetLastChar);
    add("keyboard_string", GetKeyboardString, SetKeyboardString);
    add("cursor_sprite", GETTER(SetReal(out, g_GameValues.cursorSprite)),
        SETTER(g_GameValues.cursorSprite = Real_Nearest(Real(v))));
    add("show_score", GETTER(SetReal(out, g_GameValues.showScore ? 1 : 0)), SETTER({
            g_GameValues.showScore = Flag(v);
            g_GameValues.captionChanged = true;
        }));
    add("show_lives", GETTER(SetReal(out, g_GameValues.showLives ? 1 : 0)), SETTER(g_GameValues.showLives = Flag(v)));
    add("show_health", GETTER(SetReal(out, g_GameValues.showHealth ? 1 : 0)), SETTER(g_GameValues.showHealth = Flag(v)));
    // The three caption pairs share GetCaption and SetCaption and differ just in the value they
    // pass, so a rule changed there holds for all of them.
    add("caption_score", [](CInstance*, int32_t, RValue* out) { return GetCaption(&g_GameValues.captionScore, out); },
        [](CInstance*, int32_t, RValue* v) { return SetCaption(&g_GameValues.captionScore, v); });
    add("caption_lives", [](CInstance*, int32_t, RValue* out) { return GetCaption(&g_GameValues.captionLives, out); },
        [](CInstance*, int32_t, RValue* v) { return SetCaption(&g_GameValues.captionLives, v); });
    add("caption_health", [](CInstance*, int32_t, RValue* out) { return GetCaption(&g_GameValues.captionHealth, out); },
        [](CInstance*, int32_t, RValue* v) { return SetCaption(&g_GameValues.captionHealth, v); });
    add("fps", GETTER(SetReal(out, g_FrameTiming.fps)), nullptr);
    add("fps_real", GETTER(SetReal(out, g_GraphicsHooks.framesPerSecondReal())), nullptr);
    add("current_time", GETTER(SetReal(out, static_cast<double>(Timing_GetTime() / 1000))), nullptr);
    // C counts tm_year from 1900 and tm_mon from 0, hence the additions: a tm_year of 100 reads
    // 2000. tm_wday is passed on as it is, with 0 for Sunday.
    add("current_year", GETTER(SetReal(out, Now().tm_year + 1900)), nullptr);
    add("current_month", GETTER(SetReal(out, Now().tm_mon + 1)), nullptr);
    add("current_day", GETTER(SetReal(out, Now().tm_mday)), nullptr);
    add("current_weekday", GETTER(SetReal(out, Now().tm_wday)), nullptr);
    add("current_hour", GETTER(SetReal(out, Now().tm_hour)), nullptr);
    add("current_minute", GETTER(SetReal(out, Now().tm_min)), nullptr);
    add("current_second", GETTER(SetReal(out, Now().tm_sec)), nullptr);
    // The event variables read the record of the event now running, so their values change with
    // each event that is performed.
    add("event_type", GETTER(SetReal(out, g_CurrentEvent.eventType)), nullptr);
    add("event_number", GETTER(SetReal(out, g_CurrentEvent.eventNumber)), nullptr);
    add("event_object", GETTER(SetRef(out, REFTAG_OBJECT, g_CurrentEvent.objectIndex)), nullptr);
    add("event_action", GETTER(SetReal(out, 0)), nullptr);
    // The setter compares with 0.5 without rounding, so 0.5 counts as true here, unlike in Flag.
    add("error_occurred", GETTER(SetReal(out, g_ErrorState.errorOccurred ? 1 : 0)),
        SETTER(g_ErrorState.errorOccurred = Real(v) >= 0.5));
    // A value that is not a string clears the text instead of being converted.
    add("error_last", GETTER(SetText(out, Error_LastText())), SETTER({
            if (RValue_GetKind(v) == VALUE_STRING) Error_SetLastText(RValue_GetStringText(v));
            else Error_SetLastText("");
        }));
    add("application_surface", GETTER(SetRef(out, REFTAG_SURFACE, g_GraphicsHooks.applicationSurface())), nullptr);
    add("font_texture_page_size", GETTER(SetReal(out, g_FontTexturePageSize)),
        SETTER(g_FontTexturePageSize = ZBGetInt32(v, 0)));
    // The old value is released first because the hook fills `out` itself and does not go through
    // a Set helper.
    add("audio_bus_main", GETTER(RValue_Free(out); g_AudioHooks.mainBus(out)), nullptr);
}
