/*
 * Turns controller mapping rows, written as a GUID, a name and key:value fields, into
 * GamepadMapping objects and uses them to compute standard inputs from raw axes, buttons and hats.
 * Parsed rows go to the head of one linked list, and GamepadMapping_Find searches from that head,
 * so the row added last wins. GamepadMapping_LoadDatabase relies on this by loading the built-in
 * rows first, then the file, then the environment variable. getMappedPadValueForMappingInput needs
 * only a mapping and the raw arrays and does not touch the list.
 */
#include "input/gamepad/GamepadMapping.h"

#include <cstring>

#include "core/AsciiCase.h"
#include "core/DebugOutput.h"
#include "core/MemoryManager.h"
#include "io/FileArea.h"

namespace {

// A position in this table is the input number itself: FindInput returns it and the inputs array
// of a mapping is indexed by it, so the order matters.
constexpr const char* kInputKeys[kMappingInputCount] = {
#define VORREL_MAPPING_INPUT_KEY(id, key) key,
    VORREL_MAPPING_INPUTS(VORREL_MAPPING_INPUT_KEY)
#undef VORREL_MAPPING_INPUT_KEY
};

// The rows every run starts with (newest last: a later row wins).
constexpr const char* kBuiltInRows[] = {
    "03000000c82d00000531000000000000,8BitDo Adapter 2,a:b0,b:b1,back:b10,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,"
    "dpup:h0.1,guide:b2,leftshoulder:b6,leftstick:b13,lefttrigger:b8,leftx:a0,lefty:a1,rightshoulder:b7,"
    "rightstick:b14,righttrigger:b9,rightx:a3,righty:a4,start:b11,x:b3,y:b4,platform:Windows",
    "03000000c82d00005106000000000000,8BitDo M30,a:b0,b:b1,back:b10,dpdown:+a2,dpleft:-a0,dpright:+a0,dpup:-a2,"
    "guide:b2,leftshoulder:b8,lefttrigger:b9,rightshoulder:b6,righttrigger:b7,start:b11,x:b3,y:b4,platform:Windows",
    "03000000c82d00000290000000000000,8BitDo N64,+rightx:b9,+righty:b3,-rightx:b4,-righty:b8,a:b0,b:b1,dpdown:h0.4,"
    "dpleft:h0.8,dpright:h0.2,dpup:h0.1,leftshoulder:b6,lefttrigger:b10,leftx:a0,lefty:a1,rightshoulder:b7,"
    "start:b11,platform:Windows",
    "030000004c0500006802000000000000,PS3 Controller,a:b2,b:b1,back:b9,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,"
    "dpup:h0.1,guide:b12,leftshoulder:b6,leftstick:b10,lefttrigger:a3~,leftx:a0,lefty:a1,rightshoulder:b7,"
    "rightstick:b11,righttrigger:a4~,rightx:a2,righty:a5,start:b8,x:b3,y:b0,platform:Windows",
#ifdef VORREL_GAMEPAD_TABLES
// The rows generated from the controller database at configure time.
#include "GamepadMappingRows.inc"
#endif
};

// Head of the list, which owns its mappings; GamepadMapping_ClearDatabase deletes them.
GamepadMapping* g_database = nullptr;

int32_t FindInput(const char* key) {
    for (int32_t i = 0; i < kMappingInputCount; ++i)
        if (Ascii_EqualNoCase(kInputKeys[i], key)) return i;
    // The parser skips a key that is not in the table without a message, so rows may carry fields
    // this code does not know.
    return MI_NONE;
}

// A decimal number at *p (none: 0). False when it does not fit an int32.
bool ReadNumber(const char** p, int32_t* out) {
    int64_t v = 0;
    while (**p >= '0' && **p <= '9') {
        v = v * 10 + (**p - '0');
        // Tested after each digit, so the 64-bit sum cannot overflow however long the number is.
        // 2147483647 still passes and 2147483648 fails.
        if (v > INT32_MAX) return false;
        ++*p;
    }
    *out = int32_t(v);
    return true;
}

// Reads an optional sign, a type letter, a number and a suffix. "+a2" is the positive half of axis
// 2, "a3~" is axis 3 inverted, and "h0.4" is hat 0 with mask 4. The type and index are written
// only once the numbers have been read, so a rejected value does not replace them.
void ParseValue(MappingInput* entry, const char* value) {
    const char* p = value;
    entry->flags = 0;
    if (*p == '+' || *p == '-') {
        entry->flags = *p == '+' ? kMappingHalfPositive : kMappingHalfNegative;
        ++p;
    }
    const char type = *p;
    if (type != 'a' && type != 'b' && type != 'h') {
        g_DebugOutputChannel.Printf("Unable to parse gamepad mapping value - %s", value);
        return;
    }
    ++p;
    // A mask of -1 has all bits set, so a hat written without a mask reacts to any direction. A
    // missing number leaves the index at 0, so a bare "b" means button 0.
    int32_t index = 0, mask = -1;
    bool ok = ReadNumber(&p, &index);
    if (ok && type == 'h' && *p == '.') {
        ++p;
        ok = ReadNumber(&p, &mask);
    }
    if (!ok) {
        // A number too large for the field is a value the mapping cannot use.
        g_DebugOutputChannel.Printf("Unable to parse gamepad mapping value - %s", value);
        return;
    }
    entry->index = index;
    if (type == 'a') {
        entry->type = MAPPING_AXIS;
        // The tilde counts only directly after the axis number; on a button or hat it is ignored.
        if (*p == '~') entry->flags |= kMappingInverted;
    } else if (type == 'b') {
        entry->type = MAPPING_BUTTON;
    } else {
        entry->type = MAPPING_HAT;
        entry->hatMask = mask;
    }
}

int32_t PlatformOf(const char* value) {
    if (Ascii_EqualNoCase(value, "windows")) return MAPPING_PLATFORM_WINDOWS;
    if (Ascii_EqualNoCase(value, "mac os x")) return MAPPING_PLATFORM_MACOS;
    if (Ascii_EqualNoCase(value, "linux")) return MAPPING_PLATFORM_LINUX;
    if (Ascii_EqualNoCase(value, "android")) return MAPPING_PLATFORM_ANDROID;
    // An unknown platform counts as Windows, which keeps the row visible to GamepadMapping_Find.
    return MAPPING_PLATFORM_WINDOWS;
}

const char* PlatformName(int32_t platform) {
    switch (platform) {
    case MAPPING_PLATFORM_MACOS: return "Mac OS X";
    case MAPPING_PLATFORM_ANDROID: return "android";
    case MAPPING_PLATFORM_LINUX: return "linux";
    default: return "Windows";
    }
}

// The contributing entries of an input, ended by MI_NONE.
void Contributors(int32_t input, int32_t out[4]) {
    out[1] = out[2] = out[3] = MI_NONE;
    switch (input) {
    case MI_LEFTX:
    case MI_LEFTY:
    case MI_RIGHTX:
    case MI_RIGHTY:
        // Relies on the two half entries of a stick axis being numbered directly after the full
        // axis. Renumbering the inputs without keeping this would mix in unrelated entries.
        out[0] = input + 1;
        out[1] = input + 2;
        out[2] = input;
        return;
    default: out[0] = input; return;
    }
}

bool IsStickAxis(int32_t i) { return i == MI_LEFTX || i == MI_LEFTY || i == MI_RIGHTX || i == MI_RIGHTY; }
bool IsNegativeHalf(int32_t i) {
    return i == MI_LEFTX_NEG || i == MI_LEFTY_NEG || i == MI_RIGHTX_NEG || i == MI_RIGHTY_NEG;
}

// Clears the array before it looks at the mapping, so a null mapping means that nothing is used.
// Indices outside the array are skipped, and a size of 0 or less leaves the array untouched.
void MarkUsed(const GamepadMapping* mapping, uint8_t* flags, int32_t size, int32_t type) {
    if (size <= 0) return;
    std::memset(flags, 0, size_t(size));
    if (!mapping) return;
    for (const MappingInput& in : mapping->inputs)
        if (in.type == type && in.index >= 0 && in.index < size) flags[in.index] = 1;
}

}  // namespace

const char* MappingInput_Key(int32_t input) {
    return input >= 0 && input < kMappingInputCount ? kInputKeys[input] : nullptr;
}

// Returns a new mapping that the caller owns, or null when the text is null or has fewer than two
// commas. Bad values do not fail the row; they only leave their input unset. When a key appears
// twice, the later usable value replaces the earlier one.
GamepadMapping* GamepadMapping_Parse(const char* text) {
    if (!text) return nullptr;
    std::string copy = text;
    const size_t firstComma = copy.find(',');
    if (firstComma == std::string::npos) return nullptr;
    const size_t secondComma = copy.find(',', firstComma + 1);
    if (secondComma == std::string::npos) return nullptr;
    auto* mapping =
        new GamepadMapping(copy.substr(0, firstComma), copy.substr(firstComma + 1, secondComma - firstComma - 1));
    size_t pos = secondComma + 1;
    // The limit is inclusive because a trailing comma puts pos exactly at the end. That gives one
    // empty field, which has no colon and ends the loop.
    while (pos <= copy.size()) {
        size_t end = copy.find(',', pos);
        if (end == std::string::npos) end = copy.size();
        const std::string field = copy.substr(pos, end - pos);
        const size_t colon = field.find(':');
        // Ends the whole row, not just this field: in "a:b0,junk,b:b1" only the first binding is
        // kept.
        if (colon == std::string::npos) break;
        const std::string key = field.substr(0, colon);
        const std::string value = field.substr(colon + 1);
        if (Ascii_EqualNoCase(key.c_str(), "platform")) {
            mapping->platform = PlatformOf(value.c_str());
        } else if (!value.empty()) {
            const int32_t input = FindInput(key.c_str());
            if (input != MI_NONE) ParseValue(&mapping->inputs[input], value.c_str());
        }
        pos = end + 1;
    }
    return mapping;
}

// Writes the platform first and then the bound inputs in table order, each followed by a comma. An
// inverted axis 3 on the left trigger comes out as "lefttrigger:a3~,".
std::string GamepadMapping::ToString() const {
    std::string s = guid + "," + name + ",platform:" + PlatformName(platform) + ",";
    for (int32_t i = 0; i < kMappingInputCount; ++i) {
        const MappingInput& in = inputs[i];
        if (in.type == MAPPING_NONE) continue;
        s += kInputKeys[i];
        s += ':';
        if (in.flags & kMappingHalfPositive) {
            s += '+';
        } else if (in.flags & kMappingHalfNegative) {
            s += '-';
        }
        s += in.type == MAPPING_AXIS ? 'a' : in.type == MAPPING_BUTTON ? 'b' : 'h';
        s += std::to_string(in.index);
        if (in.type == MAPPING_HAT) s += "." + std::to_string(in.hatMask);
        if (in.type == MAPPING_AXIS && (in.flags & kMappingInverted)) s += '~';
        s += ',';
    }
    return s;
}

GamepadMapping* GamepadMapping_DatabaseHead() { return g_database; }

// Takes ownership, so the mapping must come from new and must not already be in the list; adding
// it twice would make the list loop.
void GamepadMapping_AddToDatabase(GamepadMapping* mapping) {
    mapping->fromDatabase = true;
    mapping->next = g_database;
    g_database = mapping;
}

bool GamepadMapping_AddString(const char* text) {
    GamepadMapping* mapping = GamepadMapping_Parse(text);
    if (!mapping) {
        g_DebugOutputChannel.Printf("Unable to parse mapping string - %s\n", text ? text : "");
        return false;
    }
    GamepadMapping_AddToDatabase(mapping);
    return true;
}

int32_t GamepadMapping_LoadBuiltIn() {
    int32_t count = 0;
    // Rows are added from first to last, so a later row hides an earlier one with the same GUID.
    for (const char* row : kBuiltInRows) count += GamepadMapping_AddString(row) ? 1 : 0;
    return count;
}

int32_t GamepadMapping_LoadFile(const char* name) {
    std::string path;
    if (!name || !File_FindForReading(name, &path)) return 0;
    uint32_t size = 0;
    uint8_t* bytes = File_ReadAll(path.c_str(), &size);
    if (!bytes) return 0;
    std::string text(reinterpret_cast<const char*>(bytes), size);
    MEM_FREE(bytes);
    // The added line end guarantees that the search below finds an end for the last line too, so
    // end is a valid position each time.
    text += '\n';
    int32_t count = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find_first_of("\r\n", pos);
        const std::string line = text.substr(pos, end - pos);
        // Skips a whole run of line ends, which covers CR LF pairs and blank lines. An empty line
        // can therefore only come from a break at the very start of the text.
        pos = text.find_first_not_of("\r\n", end);
        if (pos == std::string::npos) pos = text.size();
        if (line.empty() || line[0] == '#') continue;
        count += GamepadMapping_AddString(line.c_str()) ? 1 : 0;
    }
    return count;
}

void GamepadMapping_LoadDatabase() {
    GamepadMapping_LoadBuiltIn();
    GamepadMapping_LoadFile("gamecontrollerdb.txt");
    std::string value;
    if (Environment_GetVariable("SDL_GAMECONTROLLERCONFIG", &value)) {
        // The value is parsed as a single row, and unlike GamepadMapping_AddString this path logs
        // nothing when it cannot be used.
        if (GamepadMapping* mapping = GamepadMapping_Parse(value.c_str())) GamepadMapping_AddToDatabase(mapping);
    }
}

void GamepadMapping_ClearDatabase() {
    while (g_database) {
        // Read before the delete, since the link lives in the object being freed. Pointers
        // obtained from GamepadMapping_Find or the list head are invalid afterwards.
        GamepadMapping* next = g_database->next;
        delete g_database;
        g_database = next;
    }
}

const GamepadMapping* GamepadMapping_Find(const char* guidText) {
    // Rows for other platforms stay in the list and in its text output but never match here.
    for (const GamepadMapping* m = g_database; m; m = m->next)
        if (m->platform == MAPPING_PLATFORM_WINDOWS && Ascii_EqualNoCase(m->guid.c_str(), guidText)) return m;
    return nullptr;
}

// Sums what the bound entries contribute to one input and clamps the result. A full stick axis,
// its positive half and its negative half may all be bound: with "-rightx:b4" and "+rightx:b9",
// button 4 alone gives -1, button 9 alone gives 1, and both together cancel to 0.
float getMappedPadValueForMappingInput(const GamepadMapping* mapping, int32_t input, const float* axes,
                                       int32_t axisCount, const float* buttons, int32_t buttonCount,
                                       const int32_t* hats, int32_t hatCount) {
    if (!mapping || input < 0 || input >= kMappingInputCount) return 0.0f;
    int32_t entries[4];
    Contributors(input, entries);
    const float floor = IsStickAxis(input) ? -1.0f : 0.0f;
    float sum = 0.0f;
    for (int32_t e = 0; e < 4 && entries[e] != MI_NONE; ++e) {
        const int32_t k = entries[e];
        const MappingInput& in = mapping->inputs[k];
        float lo = 0.0f, hi = 1.0f;
        if (IsStickAxis(k)) {
            lo = -1.0f;
        } else if (IsNegativeHalf(k)) {
            lo = -1.0f;
            hi = 0.0f;
        }
        float t = 0.0f;
        switch (in.type) {
        // The continue statements here skip the sum, not just the switch. Falling through with t
        // at 0 would add lo, so an unbound full stick axis would pull the result to -1.
        case MAPPING_NONE: continue;
        case MAPPING_AXIS: {
            if (in.index < 0 || in.index >= axisCount) continue;
            float s = axes[in.index];
            if (in.flags & kMappingInverted) s = -s;
            if (in.flags & kMappingHalfPositive) {
                // The negated comparisons also turn away NaN, which fails every comparison. A
                // half-axis entry adds nothing while the axis is on the other side.
                if (!(s >= 0.0f)) continue;
                t = s;
            } else if (in.flags & kMappingHalfNegative) {
                if (!(s <= 0.0f)) continue;
                t = -s;
            } else {
                if (!(s >= -1.0f && s <= 1.0f)) continue;
                // Maps -1..1 onto 0..1 so that the target range can be applied below. A trigger
                // bound to "a3~" reads 0 while the raw axis is at 1, and 1 when it reaches -1.
                t = (s + 1.0f) / 2.0f;
            }
            break;
        }
        case MAPPING_BUTTON:
            if (in.index < 0 || in.index >= buttonCount) continue;
            t = buttons[in.index];
            break;
        case MAPPING_HAT:
            if (in.index < 0 || in.index >= hatCount) continue;
            // One shared bit is enough, so diagonals work: a hat value of 6 with mask 4 gives 1.
            t = (hats[in.index] & in.hatMask) != 0 ? 1.0f : 0.0f;
            break;
        default:
            g_DebugOutputChannel.Printf("Unhandled pEntry->type (%d) in getMappedPadValueForMappingInput()\n", in.type);
            continue;
        }
        // Stretches t onto the range of the entry. A full stick axis at -0.5 has t = 0.25 and
        // gives -1 + 2 * 0.25 = -0.5 again, while a negative half simply counts downwards.
        sum += IsNegativeHalf(k) ? -t : lo + (hi - lo) * t;
    }
    // Several entries can add up beyond the range, for example a stick at 0.8 plus a pressed
    // positive half, so 1.8 becomes 1.
    if (sum < floor) sum = floor;
    if (sum > 1.0f) sum = 1.0f;
    return sum;
}

void GamepadMapping_MarkUsedAxes(const GamepadMapping* mapping, uint8_t* flags, int32_t size) {
    MarkUsed(mapping, flags, size, MAPPING_AXIS);
}

void GamepadMapping_MarkUsedButtons(const GamepadMapping* mapping, uint8_t* flags, int32_t size) {
    MarkUsed(mapping, flags, size, MAPPING_BUTTON);
}
