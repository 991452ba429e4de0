// Reads the builder's line-based text form of a game (see README.md).

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "GameDataBuilder.h"
#include "asm/AsmText.h"
#include "core/AnchorNames.h"
#include "ui/FlexpanelTexts.h"

namespace vorrel::builder {

namespace {

// Strips spaces, tabs and carriage returns from both ends and returns a copy. The second loop
// stops at b, so a string of nothing but blanks ends with b == e and comes back empty. Blanks
// inside the string stay.
std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return std::string(s.substr(b, e - b));
}

// Splits on whitespace through stream extraction, so a run of blanks counts as one break and the
// result holds no empty word; callers rely on that when they look at ws[0][0]. Blank input gives
// an empty vector. Quotes mean nothing here: "two words" becomes two entries, which is why
// textLine() scans its quoted text itself and the UI lines use quotedWords().
std::vector<std::string> words(std::string_view s) {
    std::vector<std::string> out;
    std::istringstream in{std::string(s)};
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

// Pairs the word written in an 'event' line with the number stored in EventDesc::type.
struct EventTypeName {
    const char* name;
    int32_t type;
};
// Searched by name in objectLine(), not indexed, so the order of the rows is free. Type 11 has no
// word here; it can still be written as a number, since objectLine() accepts 0 to 14 when no name
// matches.
constexpr EventTypeName kEventTypes[] = {
    {"create", 0},      {"destroy", 1},  {"alarm", 2},    {"step", 3},       {"collision", 4},
    {"keyboard", 5},    {"mouse", 6},    {"other", 7},    {"draw", 8},       {"keypress", 9},
    {"keyrelease", 10}, {"cleanup", 12}, {"gesture", 13}, {"precreate", 14},
};

// The second field is a bit position, not a mask: optionsLine() shifts 1 left by it. A row whose
// bit is 3 therefore sets or clears the value 8.
struct OptionName {
    const char* name;
    int bit;
};
// Adding a row is enough to make a new boolean key work in [options], because optionsLine()
// searches this table after its own fixed keys. A name equal to one of those fixed keys (constant,
// include, flags, window_colour, window_color) would never be reached.
constexpr OptionName kOptionNames[] = {
    {"show_cursor", kOptShowCursor},
    {"alt_enter_fullscreen", kOptAltEnterFullscreen},
    {"freeze_when_inactive", kOptFreezeWhenInactive},
    {"abort_on_error", kOptAbortOnError},
    {"collision_compatibility", kOptCollisionCompatibility},
    {"file_sandbox_off", kOptFileSandboxOff},
    {"copy_on_write_arrays", kOptCopyOnWriteArrays},
    {"lenient_json", kOptLenientJson},
    {"lenient_number_conversion", kOptLenientNumberConversion},
    {"method_other_not_self", kOptMethodOtherNotSelf},
    {"audio_errors_silent", kOptAudioErrorsSilent},
    {"allow_instance_change", kOptAllowInstanceChange},
    {"keep_draw_offsets", kOptKeepDrawOffsets},
    {"mouse_from_system_cursor", kOptMouseFromSystemCursor},
};

// Pairs the word after 'type=' in a layer line with the layer type constant.
struct LayerTypeName {
    const char* name;
    int32_t type;
};
// The same constants decide later lines of the room: 'tiles' needs a tilemap layer before it,
// 'instance' looks for the last instances layer, and placed elements look for an assets layer.
constexpr LayerTypeName kLayerTypes[] = {
    {"background", kLayerBackground}, {"instances", kLayerInstances}, {"assets", kLayerAssets},
    {"tilemap", kLayerTilemap},       {"effect", kLayerEffect},
};

// Holds the state of one pass over one description. A header appends an empty record to m_project
// and sets m_section; the lines after it fill the record at the back of the matching list. The
// readers take that back() element without checking, so a section value must not be set unless its
// record has been added first. parse() moves the project out at the end, so a Parser serves for
// one call.
class Parser {
public:
    // The text is kept as a view, so the caller's buffer has to outlive the parser, while the
    // origin is copied. The origin is also stored in the project, apart from its use in messages
    // and in resolving relative paths.
    Parser(std::string_view text, const std::string& origin) : m_text(text), m_origin(origin) {
        m_project.origin = origin;
    }

    GameProject parse();

private:
    // Says which reader gets the next line. startSection() sets it from the header word and line()
    // switches on it, so a new kind of section needs an enumerator, a branch in the first and a
    // case in the second.
    enum class Section {
        None,
        TextureGroup,
        Game,
        Options,
        Code,
        Script,
        GlobalInit,
        GameEnd,
        Features,
        Object,
        Room,
        Sprite,
        VectorSprite,
        SkeletonSprite,
        Tileset,
        Font,
        Sound,
        AudioGroup,
        Emitter,
        ParticleSystem,
        Path,
        EmbeddedImage,
        Language,
        DataFile,
        Timeline,
        AnimCurve,
        Sequence,
        Shader,
        EffectDefinition,
        Tags,
        Extension,
        UILayer
    };

    [[noreturn]] void fail(const std::string& message) const {
        throw BuildError(m_origin + ":" + std::to_string(m_line) + ": " + message);
    }

    void startSection(const std::string& header);
    // One line of the current section: split into its key and the rest,
    // handed to the section's reader.
    void line(const std::string& text);
    // The key of a "key = value" line; fails naming the section otherwise.
    const std::string& assigned(const std::string& key, bool assignment, const char* section) const;
    // The name of a "WANT = NAME" line of a list section; fails with USAGE otherwise.
    std::string listed(const std::string& key, const std::string& rest, bool assignment, const char* want,
                       const char* usage) const;
    // A file path relative to the description's folder.
    std::string besideDescription(std::string path) const;
    void scriptLine(const std::string& key, const std::string& rest, bool assignment);
    void soundKey(const std::string& key, const std::string& v);
    void vectorSpriteLine(const std::string& key, const std::string& rest, bool assignment);
    void skeletonKey(const std::string& key, const std::string& v);
    void embeddedImageKey(const std::string& key, const std::string& v);
    void languageLine(const std::string& key, const std::string& rest, bool assignment);
    void dataFileKey(const std::string& key, const std::string& v);
    void timelineLine(const std::string& key, const std::string& rest, bool assignment);
    void animCurveLine(const std::string& key, const std::string& rest, bool assignment);
    CurveChannelDesc curveChannel(const std::vector<std::string>& ws) const;
    void shaderKey(const std::string& key, const std::string& v);
    void tagsLine(const std::string& key, const std::string& rest, bool assignment);
    void gameKey(const std::string& key, const std::string& value);
    void optionsLine(const std::string& key, const std::string& rest, bool assignment);
    void objectLine(const std::string& key, const std::string& rest, bool assignment);
    void roomLine(const std::string& key, const std::string& rest, bool assignment);
    void viewLine(const std::string& rest);
    void spriteKey(const std::string& key, const std::string& v);
    void tilesetLine(const std::string& key, const std::string& rest, bool assignment);
    void textureGroupKey(const std::string& key, const std::string& v);
    void layerLine(const std::string& rest);
    void particlesLine(const std::string& rest);
    void textLine(const std::string& rest);
    void fontKey(const std::string& key, const std::string& v);
    void assetSpriteLine(const std::string& rest);
    void sequenceElementLine(const std::string& rest);
    void sequenceLine(const std::string& key, const std::string& rest, bool assignment);
    void legacyTileLine(const std::string& rest);
    int assetsLayer(const std::vector<std::pair<std::string, std::string>>& settings, const char* what);
    void emitterKey(const std::string& key, const std::string& v);
    void particleSystemKey(const std::string& key, const std::string& v);
    void pathKey(const std::string& key, const std::string& v);
    // "N N ..." reals, exactly `count` of them.
    std::vector<float> reals(const std::string& v, const std::string& what, size_t count) const;
    void instanceLine(const std::string& rest);
    void extensionLine(const std::string& key, const std::string& rest, bool assignment);
    void uiLayerLine(const std::string& key, const std::string& rest, bool assignment);
    bool uiStyleKey(UIStyleDesc& s, const std::string& key, const std::string& v) const;
    bool uiPanelKey(UINodeDesc& n, const std::string& key, const std::string& v) const;
    void uiElementKey(UIElementDesc& e, const std::string& key, const std::string& v) const;
    UILengthDesc uiLength(const std::string& v, const std::string& what) const;
    template <size_t N>
    uint32_t flexEnum(const FlexEnumText (&table)[N], const std::string& v, const std::string& what) const;
    int32_t argumentType(const std::string& s) const;

    // Value readers; `what` names the value in messages.
    int64_t integer(const std::string& s, const std::string& what, int64_t lo, int64_t hi) const;
    // The bounds passed to integer() are exactly those of int32_t, so the cast cannot change the
    // value.
    int32_t i32(const std::string& s, const std::string& what) const {
        return static_cast<int32_t>(integer(s, what, INT32_MIN, INT32_MAX));
    }
    // The accepted range runs from INT32_MIN to UINT32_MAX, and a negative value keeps its 32-bit
    // pattern: both -1 and 4294967295 give 0xFFFFFFFF.
    uint32_t u32(const std::string& s, const std::string& what) const {
        // Colours and flag words are often written as negative numbers too.
        return static_cast<uint32_t>(integer(s, what, INT32_MIN, UINT32_MAX));
    }
    uint64_t u64(const std::string& s, const std::string& what) const;
    float real(const std::string& s, const std::string& what) const;
    bool boolean(const std::string& s, const std::string& what) const;
    std::string text(const std::string& s) const;
    std::string name(const std::string& s, const std::string& what) const;
    // key=value pairs after a directive's positional words.
    std::vector<std::pair<std::string, std::string>> pairs(const std::vector<std::string>& ws, size_t from) const;

    // A view into the caller's text, not a copy; parse() copies each line out of it as it goes.
    std::string_view m_text;
    std::string m_origin;
    // Number of the line being read, counted from 1 because parse() raises it before looking at
    // the line. fail() prints it, and several records copy it into their own line field.
    int m_line = 0;
    GameProject m_project;
    // Stays None until the first header, which makes line() reject text that comes before it.
    Section m_section = Section::None;
};

// Cuts the text into lines, sends headers to startSection() and other lines to line(), and keeps
// code text out of that path. Ids for extension functions are given out after the last line, when
// the highest written id is known.
GameProject Parser::parse() {
    size_t at = 0;
    // The test is <= so that a last line without a newline and an empty text both get a turn. For
    // "a\n" (size 2) the starts are 0 and 2: the second turn sees an empty line, then at becomes 3
    // and the loop ends. With < a final empty line would go unseen.
    while (at <= m_text.size()) {
        size_t end = m_text.find('\n', at);
        if (end == std::string_view::npos) end = m_text.size();
        ++m_line;
        std::string raw(m_text.substr(at, end - at));
        // Steps over the newline. On the last line end is the text size, so at becomes size + 1,
        // which is what ends the loop.
        at = end + 1;
        // Takes off the carriage return of a CRLF line here, before the raw line can be added to
        // code text, which would otherwise carry it along.
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        std::string t = trim(raw);
        // A header has to start in the first column: raw[0] is tested as well as the trimmed text.
        // An indented "[...]" line is therefore ordinary text of the section, code included.
        // Trailing blanks do no harm, because the closing bracket is looked for in the trimmed
        // copy.
        bool header = t.size() >= 2 && t.front() == '[' && t.back() == ']' && !raw.empty() && raw[0] == '[';
        if (header) {
            startSection(t.substr(1, t.size() - 2));
            continue;
        }
        // This test has to come before the one for blank lines and '#', and it uses raw instead of
        // the trimmed text. Code keeps its indentation, its empty lines and its lines starting
        // with '#', so line N of the stored text is N lines below the header. A header is tested
        // even earlier, and so ends the code.
        if (m_section == Section::Code) {
            // Code text goes to the assembler as it stands.
            m_project.codes.back().text += raw;
            m_project.codes.back().text += '\n';
            continue;
        }
        // A '#' starts a comment just as the first non-blank character of a line. Further on it
        // belongs to the value, as in the '#AABBGGRR' colours of 'fx_param'.
        if (t.empty() || t[0] == '#') continue;
        line(t);
    }
    // Extension functions not given an id take the next ones, from 1 and
    // after the highest one given (none is left past the largest id).
    int64_t nextId = 1;
    // A first pass over all extensions, because the highest id may be written after a function
    // that has none. Ids 5 and none and none give nextId = 6, then 6 and 7; with no id written the
    // numbers start at 1. The sum is done in 64 bits since INT32_MAX + 1 does not fit in int32_t.
    for (const ExtensionDesc& e : m_project.extensions)
        for (const ExtensionFileDesc& f : e.files)
            for (const ExtensionFunctionDesc& fn : f.functions) nextId = std::max<int64_t>(nextId, int64_t(fn.id) + 1);
    for (ExtensionDesc& e : m_project.extensions)
        for (ExtensionFileDesc& f : e.files)
            for (ExtensionFunctionDesc& fn : f.functions)
                if (fn.id < 0) {
                    // Reached when some function was given 2147483647 and another has no id:
                    // nextId is then 2147483648 and the cast below would not keep it. The message
                    // carries the number of the last line, as reading is over by then.
                    if (nextId > INT32_MAX) fail("no extension function id is left after the largest one given");
                    fn.id = int32_t(nextId++);
                }
    // m_project is a member, so without std::move the return would copy the whole project. It
    // leaves the member in a moved-from state.
    return std::move(m_project);
}

// Checks the header's words, switches the section and appends the record that the following lines
// fill. A repeated named header appends another record, it does not reopen the earlier one. The
// unnamed sections [game], [options], [global_init], [game_end], [features] and [tags] add to the
// same data when they appear again.
void Parser::startSection(const std::string& header) {
    auto ws = words(header);
    if (ws.empty()) fail("empty section header");
    const std::string& kind = ws[0];
    // Wants exactly two words, so "[object]" and "[object a b]" both fail. It returns the name as
    // a string of its own, ready to move into the new record.
    auto needName = [&](const char* what) {
        if (ws.size() != 2) fail(std::string("[") + what + "] takes one name: [" + what + " NAME]");
        return ws[1];
    };
    if (kind == "game" || kind == "options" || kind == "global_init" || kind == "game_end" || kind == "features") {
        if (ws.size() != 1) fail("[" + kind + "] takes no name");
        // The five words were checked just above, so the last arm of the chain can only be
        // "features". A new word in the condition needs an arm here as well, or it would be taken
        // for [features].
        m_section = kind == "game"          ? Section::Game
                    : kind == "options"     ? Section::Options
                    : kind == "global_init" ? Section::GlobalInit
                    : kind == "game_end"    ? Section::GameEnd
                                            : Section::Features;
    } else if (kind == "code") {
        m_section = Section::Code;
        // Stores the header's line number with the code. parse() adds each following raw line to
        // the empty text until the next header.
        m_project.codes.push_back({needName("code"), {}, m_line});
    } else if (kind == "script") {
        m_section = Section::Script;
        m_project.scripts.push_back({needName("script"), {}});
    } else if (kind == "object") {
        m_section = Section::Object;
        m_project.objects.emplace_back();
        m_project.objects.back().name = needName("object");
    } else if (kind == "sound") {
        m_section = Section::Sound;
        m_project.sounds.emplace_back();
        m_project.sounds.back().name = needName("sound");
        m_project.sounds.back().line = m_line;
    } else if (kind == "audio_group") {
        m_section = Section::AudioGroup;
        m_project.audioGroups.push_back({needName("audio_group"), {}});
    } else if (kind == "datafile") {
        // The file's name can hold blanks or slashes when it is written as a 'name' value, which
        // goes through text(), whereas a header is split into words.
        if (ws.size() != 1) fail("[datafile] takes no name: its file is 'name = PATH'");
        m_section = Section::DataFile;
        m_project.dataFiles.emplace_back();
        m_project.dataFiles.back().line = m_line;
    } else if (kind == "sprite") {
        m_section = Section::Sprite;
        m_project.sprites.emplace_back();
        m_project.sprites.back().name = needName("sprite");
    } else if (kind == "vector_sprite") {
        // Vector and skeleton sprites go into the same list as plain ones, in the order written.
        // They differ by the extra description attached to them, and that shared list is what lets
        // their readers hand common keys on to spriteKey().
        m_section = Section::VectorSprite;
        m_project.sprites.emplace_back();
        m_project.sprites.back().name = needName("vector_sprite");
        // Has to exist before any line of the section is read, because vectorSpriteLine()
        // dereferences it without a test.
        m_project.sprites.back().vector = std::make_shared<VectorSpriteDesc>();
    } else if (kind == "skeleton") {
        m_section = Section::SkeletonSprite;
        m_project.sprites.emplace_back();
        m_project.sprites.back().name = needName("skeleton");
        // skeletonKey() writes through this pointer without a test, so it is made with the record.
        m_project.sprites.back().skeleton = std::make_shared<SkeletonSpriteDesc>();
        // Stays 1 for a skeleton sprite as far as this parser goes, since skeletonKey() does not
        // let the 'bbox_mode' key through.
        m_project.sprites.back().bboxMode = 1;
    } else if (kind == "tileset") {
        m_section = Section::Tileset;
        m_project.tilesets.emplace_back();
        m_project.tilesets.back().name = needName("tileset");
    } else if (kind == "font") {
        m_section = Section::Font;
        m_project.fonts.emplace_back();
        m_project.fonts.back().name = needName("font");
        m_project.fonts.back().line = m_line;
    } else if (kind == "texture_group") {
        m_section = Section::TextureGroup;
        m_project.textureGroups.emplace_back();
        m_project.textureGroups.back().name = needName("texture_group");
    } else if (kind == "emitter") {
        m_section = Section::Emitter;
        m_project.emitters.emplace_back();
        m_project.emitters.back().name = needName("emitter");
    } else if (kind == "particle_system") {
        m_section = Section::ParticleSystem;
        m_project.particleSystems.emplace_back();
        m_project.particleSystems.back().name = needName("particle_system");
    } else if (kind == "path") {
        m_section = Section::Path;
        m_project.paths.emplace_back();
        m_project.paths.back().name = needName("path");
    } else if (kind == "embedded_image") {
        m_section = Section::EmbeddedImage;
        m_project.embeddedImages.emplace_back();
        m_project.embeddedImages.back().name = needName("embedded_image");
    } else if (kind == "language") {
        m_section = Section::Language;
        m_project.languages.push_back({needName("language"), {}, {}});
    } else if (kind == "timeline") {
        m_section = Section::Timeline;
        m_project.timelines.push_back({needName("timeline"), {}});
    } else if (kind == "animcurve") {
        m_section = Section::AnimCurve;
        m_project.animCurves.push_back({needName("animcurve"), {}});
    } else if (kind == "sequence") {
        m_section = Section::Sequence;
        m_project.sequences.emplace_back();
        m_project.sequences.back().name = needName("sequence");
    } else if (kind == "effect_definition") {
        m_section = Section::EffectDefinition;
        m_project.effectDefinitions.push_back({needName("effect_definition"), {}});
    } else if (kind == "shader") {
        m_section = Section::Shader;
        m_project.shaders.emplace_back();
        m_project.shaders.back().name = needName("shader");
        m_project.shaders.back().line = m_line;
    } else if (kind == "extension") {
        m_section = Section::Extension;
        m_project.extensions.emplace_back();
        m_project.extensions.back().name = needName("extension");
    } else if (kind == "tags") {
        if (ws.size() != 1) fail("[tags] takes no name");
        m_section = Section::Tags;
        // Set by the header itself, so a [tags] section with no lines still counts as present.
        m_project.tags.present = true;
    } else if (kind == "ui_layer") {
        m_section = Section::UILayer;
        m_project.uiLayers.emplace_back();
        UILayerDesc& l = m_project.uiLayers.back();
        l.name = needName("ui_layer");
        // Node 0 is the root of the layer's panel tree and exists before any line is read. Style
        // keys of the layer are written to it, and panels without a 'parent' setting become its
        // children.
        l.nodes.emplace_back();
        // The root carries the layer's name, so 'panel=' or 'parent=' followed by that name finds
        // node 0 through the ordinary search.
        l.nodes[0].name = l.name;
    } else if (kind == "room") {
        m_section = Section::Room;
        m_project.rooms.emplace_back();
        m_project.rooms.back().name = needName("room");
    } else {
        fail("unknown section [" + kind + "]");
    }
}

// Splits a trimmed line and hands it to the section's reader. "width = 320" gives the key width,
// the rest "320" and assignment true. "layer A type=instances" has other text between its first
// blank and the '=', so it is a directive: the key is layer and the rest is "A type=instances". A
// directive such as 'event create = CODE' also keeps its '=' in the rest, and its reader splits
// there.
void Parser::line(const std::string& t) {
    // "key = value" or "directive words... [= value]"
    size_t eq = t.find('=');
    size_t sp = t.find_first_of(" \t");
    // npos is the largest size_t, so std::min picks the separator that exists, or the nearer of
    // two. With neither of them the whole line is the key.
    std::string key = trim(t.substr(0, std::min(eq, sp)));
    bool assignment = eq != std::string::npos && (sp == std::string::npos || trim(t.substr(sp, eq - sp)).empty());
    std::string rest = assignment ? trim(t.substr(eq + 1)) : (sp == std::string::npos ? "" : trim(t.substr(sp)));

    // Sections made up of nothing but settings go through assigned(), which rejects a directive
    // before the reader runs. Those that mix both forms get the flag and decide for themselves.
    switch (m_section) {
    case Section::None: fail("text before the first section");
    case Section::Game: return gameKey(assigned(key, assignment, "[game]"), rest);
    case Section::Options: return optionsLine(key, rest, assignment);
    case Section::Script: return scriptLine(key, rest, assignment);
    case Section::GlobalInit:
        return m_project.globalInit.push_back(
            listed(key, rest, assignment, "code", "[global_init] takes 'code = CODE' lines"));
    case Section::GameEnd:
        return m_project.gameEnd.push_back(
            listed(key, rest, assignment, "code", "[game_end] takes 'code = CODE' lines"));
    case Section::Features:
        return m_project.features.push_back(
            listed(key, rest, assignment, "feature", "[features] takes 'feature = NAME' lines"));
    case Section::Object: return objectLine(key, rest, assignment);
    case Section::Room: return roomLine(key, rest, assignment);
    case Section::Sound: return soundKey(assigned(key, assignment, "[sound]"), rest);
    case Section::AudioGroup:
        // A section with one key has no reader of its own; its single line is checked and stored
        // here.
        if (!assignment || key != "file") fail("[audio_group] takes 'file = NAME'");
        m_project.audioGroups.back().file = text(rest);
        return;
    case Section::Sprite: return spriteKey(assigned(key, assignment, "[sprite]"), rest);
    case Section::VectorSprite: return vectorSpriteLine(key, rest, assignment);
    case Section::SkeletonSprite: return skeletonKey(assigned(key, assignment, "[skeleton]"), rest);
    case Section::Tileset: return tilesetLine(key, rest, assignment);
    case Section::Font: return fontKey(assigned(key, assignment, "[font]"), rest);
    case Section::TextureGroup: return textureGroupKey(assigned(key, assignment, "[texture_group]"), rest);
    case Section::Emitter: return emitterKey(assigned(key, assignment, "[emitter]"), rest);
    case Section::ParticleSystem: return particleSystemKey(assigned(key, assignment, "[particle_system]"), rest);
    case Section::Path: return pathKey(assigned(key, assignment, "[path]"), rest);
    case Section::EmbeddedImage: return embeddedImageKey(assigned(key, assignment, "[embedded_image]"), rest);
    case Section::Language: return languageLine(key, rest, assignment);
    case Section::DataFile: return dataFileKey(assigned(key, assignment, "[datafile]"), rest);
    case Section::Timeline: return timelineLine(key, rest, assignment);
    case Section::AnimCurve: return animCurveLine(key, rest, assignment);
    case Section::Sequence: return sequenceLine(key, rest, assignment);
    case Section::EffectDefinition:
        if (!assignment || key != "json") fail("[effect_definition] takes 'json = TEXT'");
        m_project.effectDefinitions.back().json = text(rest);
        return;
    case Section::Shader: return shaderKey(assigned(key, assignment, "[shader]"), rest);
    case Section::Tags: return tagsLine(key, rest, assignment);
    case Section::Extension: return extensionLine(key, rest, assignment);
    case Section::UILayer: return uiLayerLine(key, rest, assignment);
    // parse() keeps the lines of a code section for itself, so control does not come here for
    // them. The case is there to cover the enumerator.
    case Section::Code: break;
    }
}

// Returns the caller's own string by reference, so the check can sit inside the argument list of a
// reader call without a copy.
const std::string& Parser::assigned(const std::string& key, bool assignment, const char* section) const {
    if (!assignment) fail(std::string("expected 'key = value' in ") + section);
    return key;
}

// Serves the three list sections, which differ in the word they want and in the list they add to.
// The value goes through name(), so an empty one, or one with blanks, fails.
std::string Parser::listed(const std::string& key, const std::string& rest, bool assignment, const char* want,
                           const char* usage) const {
    if (!assignment || key != want) fail(usage);
    return name(rest, want);
}

// With origin "games/demo/game.txt", "img/a.png" becomes "games/demo/img/a.png". An empty path and
// one starting with '/' are returned unchanged, and so is any path when the origin has no '/',
// where the description lies in the current folder.
std::string Parser::besideDescription(std::string path) const {
    const size_t slash = m_origin.find_last_of('/');
    if (!path.empty() && path[0] != '/' && slash != std::string::npos) path = m_origin.substr(0, slash + 1) + path;
    return path;
}

// Both keys write to the script opened last, and a repeated key replaces the earlier value. The
// 'constructor' line may come before or after 'code'.
void Parser::scriptLine(const std::string& key, const std::string& rest, bool assignment) {
    if (assignment && key == "constructor") {
        m_project.scripts.back().constructor = boolean(rest, "constructor");
        return;
    }
    if (!assignment || key != "code") fail("[script] takes 'code = CODE' and 'constructor = BOOL'");
    m_project.scripts.back().code = name(rest, "code");
}

// The file path is stored as written; it does not go through besideDescription(). The
// description's line number was saved by startSection().
void Parser::soundKey(const std::string& key, const std::string& rest) {
    SoundDesc& d = m_project.sounds.back();
    if (key == "file") d.file = text(rest);
    else if (key == "kind") d.kind = i32(rest, key);
    else if (key == "volume") d.volume = real(rest, key);
    else if (key == "pitch") d.pitch = real(rest, key);
    else if (key == "group") d.group = name(rest, key);
    else if (key == "length") d.length = real(rest, key);
    else fail("unknown key '" + key + "' in [sound]");
}

// Three ways out: settings shared with plain sprites go to spriteKey(), which works on the same
// back() element, 'zbs' is stored here, and the rest is left to VectorSprite_ParseLine().
void Parser::vectorSpriteLine(const std::string& key, const std::string& rest, bool assignment) {
    SpriteDesc& s = m_project.sprites.back();
    if (assignment && (key == "origin" || key == "record" || key == "speed" || key == "speed_type"))
        return spriteKey(key, rest);
    if (assignment && key == "zbs") {
        s.zbs = text(rest);
        return;
    }
    // The called parser does not know the origin or the line, so its message is thrown again
    // through fail(), which adds them. The spriteKey() call stays outside the try block on purpose
    // of order: its errors already carry a position and would get a second one here.
    try {
        VectorSprite_ParseLine(*s.vector, key, rest, assignment);
    } catch (const BuildError& e) {
        fail(e.what());
    }
}

void Parser::skeletonKey(const std::string& key, const std::string& rest) {
    SpriteDesc& s = m_project.sprites.back();
    // Just these keys are shared with [sprite]. Others that spriteKey() would accept, such as
    // 'image' or 'size', fall through to the error below.
    if (key == "origin" || key == "record" || key == "speed" || key == "speed_type" || key == "mask_type")
        return spriteKey(key, rest);
    // This test must come first: the assignment after it treats whatever is not "json" as "atlas".
    if (key != "json" && key != "atlas") fail("unknown key '" + key + "' in [skeleton]");
    (key == "json" ? s.skeleton->json : s.skeleton->atlas) = besideDescription(text(rest));
}

void Parser::embeddedImageKey(const std::string& key, const std::string& rest) {
    EmbeddedImageDesc& e = m_project.embeddedImages.back();
    if (key == "sprite") e.sprite = name(rest, key);
    else if (key == "frame") e.frame = static_cast<int32_t>(integer(rest, key, 0, INT32_MAX));
    else fail("unknown key '" + key + "' in [embedded_image]");
}

// A 'text' line is a directive, because ENTRY stands before its '='. The split is at the first
// '=', so "text greeting = a = b" stores the entry greeting with the text "a = b". The entry has
// to pass name(); the text may be quoted to keep blanks at its ends.
void Parser::languageLine(const std::string& key, const std::string& rest, bool assignment) {
    LanguageDesc& l = m_project.languages.back();
    if (assignment && key == "code") {
        l.code = text(rest);
        return;
    }
    const size_t at = rest.find('=');
    if (assignment || key != "text" || at == std::string::npos)
        fail("[language] takes 'code = NAME' and 'text ENTRY = TEXT' lines");
    l.texts.emplace_back(name(trim(rest.substr(0, at)), "text"), text(trim(rest.substr(at + 1))));
}

// Content can be given line by line. Each 'line' value is added with the ending in force at that
// moment, so 'line_end' works on the lines after it and not on those already stored. A 'line ='
// without a value adds an empty line.
void Parser::dataFileKey(const std::string& key, const std::string& rest) {
    DataFileDesc& d = m_project.dataFiles.back();
    if (key == "name") d.name = text(rest);
    else if (key == "source") d.source = text(rest);
    else if (key == "line") d.text += text(rest) + (d.crlf ? "\r\n" : "\n");
    else if (key == "line_end") {
        if (rest != "lf" && rest != "crlf") fail("line_end is lf or crlf");
        d.crlf = rest == "crlf";
    } else fail("unknown key '" + key + "' in [datafile]");
}

// moment TIME = CODE (or none), in ascending time
void Parser::timelineLine(const std::string& key, const std::string& rest, bool assignment) {
    const size_t at = rest.find('=');
    if (key != "moment" || assignment || at == std::string::npos) fail("[timeline] takes 'moment TIME = CODE' lines");
    // Read as a signed number, so a negative time is accepted as long as the order holds.
    const int32_t time = i32(trim(rest.substr(0, at)), "moment time");
    const std::string code = trim(rest.substr(at + 1));
    auto& moments = m_project.timelines.back().moments;
    // Compares with the last moment stored, and >= makes an equal time fail too. The list is
    // therefore strictly ascending with no duplicates: after a moment at 10 the next must be 11 or
    // later.
    if (!moments.empty() && moments.back().first >= time) fail("moments must come in ascending time");
    // The word none is stored as an empty code name, so a code entry that is itself called "none"
    // cannot be referred to here.
    moments.push_back({time, code == "none" ? std::string() : name(code, "code")});
}

// channel NAME [type=linear|catmull_rom|bezier] [iterations=N]
// point X Y [IN_X IN_Y OUT_X OUT_Y]
void Parser::animCurveLine(const std::string& key, const std::string& rest, bool assignment) {
    AnimCurveDesc& c = m_project.animCurves.back();
    const auto ws = words(rest);
    // Appends the channel, which makes it the target of the 'point' lines that follow, up to the
    // next 'channel'.
    if (!assignment && key == "channel") return c.channels.push_back(curveChannel(ws));
    if (!assignment && key == "point") {
        if (c.channels.empty()) fail("a point comes after its 'channel' line");
        // Either the position alone or the position with both handles; four numbers, which would
        // be a single handle, fail.
        if (ws.size() != 2 && ws.size() != 6) fail("'point' takes X Y or X Y IN_X IN_Y OUT_X OUT_Y");
        std::vector<float> v;
        for (const auto& w : ws) v.push_back(real(w, "point"));
        // With two numbers the handle fields keep the defaults of CurvePointDesc.
        CurvePointDesc pt{v[0], v[1]};
        if (v.size() == 6) {
            pt.inX = v[2];
            pt.inY = v[3];
            pt.outX = v[4];
            pt.outY = v[5];
        }
        c.channels.back().points.push_back(pt);
        return;
    }
    fail("[animcurve] takes 'channel NAME ...' and 'point X Y ...' lines");
}

// Reads the words after 'channel': the name first, then settings in any order. A repeated setting
// replaces the earlier one, and settings left out keep the defaults of CurveChannelDesc.
CurveChannelDesc Parser::curveChannel(const std::vector<std::string>& ws) const {
    if (ws.empty()) fail("'channel' takes a name");
    CurveChannelDesc ch;
    ch.name = ws[0];
    for (size_t i = 1; i < ws.size(); ++i) {
        // For a word without '=' eq is npos, so the whole word becomes the key and the value is
        // empty. A bare "bezier" is thus reported as an unknown channel key.
        const size_t eq = ws[i].find('=');
        const std::string k = ws[i].substr(0, eq), v = eq == std::string::npos ? "" : ws[i].substr(eq + 1);
        if (k == "type") {
            // The names stand for 0, 1 and 2; another value has to be a whole number and is stored
            // without a narrower check.
            if (v == "linear") ch.type = 0;
            else if (v == "catmull_rom") ch.type = 1;
            else if (v == "bezier") ch.type = 2;
            else ch.type = static_cast<int32_t>(integer(v, "channel type", INT32_MIN, INT32_MAX));
        } else if (k == "iterations") {
            ch.iterations = static_cast<int32_t>(integer(v, "iterations", 0, INT32_MAX));
        } else {
            fail("unknown channel key '" + k + "' in [animcurve]");
        }
    }
    return ch;
}

// Keys starting with "vertex_" or "pixel_" are cut into a stage (0 or 1) and the part after it, so
// one set of branches serves both stages. "pixel_sampler" gives stage 1 and part "sampler". A
// known prefix with an unknown part ends at the final error like any other key.
void Parser::shaderKey(const std::string& key, const std::string& rest) {
    ShaderDesc& d = m_project.shaders.back();
    const int stage = key.rfind("vertex_", 0) == 0 ? 0 : key.rfind("pixel_", 0) == 0 ? 1 : -1;
    // 7 and 6 are the lengths of the prefixes "vertex_" and "pixel_", and have to change with
    // them.
    const std::string part = stage < 0 ? std::string() : key.substr(stage == 0 ? 7 : 6);
    auto ws = words(rest);
    // Indexes ws without a test, so each branch checks the number of words before it calls this.
    // Values are held to 0 to INT32_MAX, so a negative register, offset or size fails.
    auto u = [&](size_t i) { return static_cast<uint32_t>(integer(ws[i], key, 0, INT32_MAX)); };
    if (key == "program") d.program = name(rest, key);
    else if (key == "kind") d.kind = i32(rest, key);
    else if (stage >= 0 && part == "file") d.files[stage] = besideDescription(text(rest));
    else if (stage >= 0 && part == "buffer") {
        if (ws.size() != 3) fail(key + " takes NAME REGISTER SIZE");
        d.declared[stage].buffers.push_back({ws[0], u(1), u(2)});
        // Set by each of the four kinds of declaration line, so one such line is enough to mark
        // the stage as declared.
        d.hasDeclaration[stage] = true;
    } else if (stage >= 0 && part == "variable") {
        if (ws.size() != 8) fail(key + " takes NAME BUFFER OFFSET SIZE TYPE COLUMNS ROWS ELEMENTS");
        d.declared[stage].variables.push_back({ws[0], u(1), u(2), u(3), u(4), u(5), u(6), u(7)});
        d.hasDeclaration[stage] = true;
    } else if (stage >= 0 && part == "sampler") {
        if (ws.size() != 2) fail(key + " takes NAME REGISTER");
        d.declared[stage].samplers.push_back({ws[0], u(1)});
        d.hasDeclaration[stage] = true;
    } else if (stage >= 0 && part == "input") {
        if (ws.size() != 2) fail(key + " takes SEMANTIC INDEX");
        d.declared[stage].inputs.push_back({ws[0], u(1)});
        d.hasDeclaration[stage] = true;
    } else if (key == "error") {
        d.error = text(rest);
        // Marked by the key itself, whatever its text, so a failed shader is told apart even when
        // the message is empty.
        d.failed = true;
    } else fail("unknown key '" + key + "' in [shader]");
}

// The settings 'version' and 'tag' are told from entries by being assignments; an entry has its
// asset between the kind and the '='. "object door = heavy, red" gives kind object, asset door and
// the tags heavy and red. Neither kind nor asset is looked up here; the line number is kept with
// them.
void Parser::tagsLine(const std::string& key, const std::string& rest, bool assignment) {
    TagsDesc& d = m_project.tags;
    if (assignment && key == "version") {
        d.version = static_cast<uint32_t>(i32(rest, key));
        return;
    }
    if (assignment && key == "tag") {
        d.extraTags.push_back(text(rest));
        return;
    }
    const size_t at = rest.find('=');
    if (assignment || at == std::string::npos)
        fail("[tags] takes 'version = N', 'tag = TEXT' and 'KIND ASSET = TAG, TAG...' lines");
    TagEntryDesc e;
    e.kind = key;
    e.asset = trim(rest.substr(0, at));
    e.line = m_line;
    std::string list = rest.substr(at + 1);
    size_t from = 0;
    // Runs while from <= size so that the piece after the last comma is taken as well; after it
    // from is size + 1 and the loop ends. Empty pieces are dropped: "red, , big," gives red and
    // big. Commas split inside quotes too.
    while (from <= list.size()) {
        size_t comma = list.find(',', from);
        if (comma == std::string::npos) comma = list.size();
        std::string t = trim(list.substr(from, comma - from));
        if (!t.empty()) e.tags.push_back(text(t));
        from = comma + 1;
    }
    d.entries.push_back(std::move(e));
}

// The two names stand for 1 and 2; a type without a name can be written as its number. Used both
// for results and for arguments.
int32_t Parser::argumentType(const std::string& s) const {
    if (s == "string") return 1;
    if (s == "real") return 2;
    return i32(s, "argument type");
}

// [extension NAME]: version, origin, files with their functions, options.
void Parser::extensionLine(const std::string& key, const std::string& rest, bool assignment) {
    // Lines build on each other: a 'function' goes to the file declared last, so the order of
    // 'file' and 'function' lines decides which file owns what. Options belong to the extension as
    // a whole and may stand anywhere in the section.
    ExtensionDesc& d = m_project.extensions.back();
    if (!assignment) fail("expected 'key = value' in [extension]");
    if (key == "version") {
        d.version = text(rest);
    } else if (key == "origin") {
        d.origin = text(rest);
    } else if (key == "file") {
        const auto ws = words(rest);
        if (ws.empty()) fail("file = NAME [kind=N] [init=FUNCTION] [final=FUNCTION]");
        ExtensionFileDesc f;
        f.name = text(ws[0]);
        // The first word is the file's name, so the settings start at word 1.
        for (const auto& [k, v] : pairs(ws, 1)) {
            if (k == "kind") f.kind = i32(v, k);
            else if (k == "init") f.initFunction = text(v);
            else if (k == "final") f.finalFunction = text(v);
            else fail("unknown setting '" + k + "' of an extension file");
        }
        d.files.push_back(std::move(f));
    } else if (key == "function") {
        if (d.files.empty()) fail("an extension function needs a 'file' line before it");
        const auto ws = words(rest);
        // Name and result type are required; a function without arguments is complete with those
        // two.
        if (ws.size() < 2) fail("function = NAME RESULT [ARGUMENT...] [external=NAME] [id=N] [call=N]");
        ExtensionFunctionDesc f;
        f.name = ws[0];
        // The external name starts out equal to the function's name, and an 'external=' setting
        // further on replaces it.
        f.externalName = ws[0];
        f.resultType = argumentType(ws[1]);
        size_t i = 2;
        // Words are argument types until the first one that holds an '='. In "add real real real
        // id=3" word 1 is the result, words 2 and 3 are the arguments, and i stops at 4, where
        // pairs() goes on. An argument type placed after a setting fails there.
        for (; i < ws.size() && ws[i].find('=') == std::string::npos; ++i)
            f.argumentTypes.push_back(argumentType(ws[i]));
        // An 'id' that is left out stays negative by default and is filled in at the end of
        // parse(). For 'call', stdcall and plain stand for 11 and 12, and other values are read as
        // a number.
        for (const auto& [k, v] : pairs(ws, i)) {
            if (k == "external") f.externalName = text(v);
            else if (k == "id") f.id = i32(v, k);
            else if (k == "call") f.callKind = v == "stdcall" ? 11 : (v == "plain" ? 12 : i32(v, k));
            else fail("unknown setting '" + k + "' of an extension function");
        }
        d.files.back().functions.push_back(std::move(f));
    } else if (key == "option") {
        // Finds the end of the name (a), the start of the type (b) and its end (c). For "speed
        // real 1.5" they are 5, 6 and 10. npos is passed along from one to the next, so testing c
        // alone covers a missing type or value.
        const size_t a = rest.find_first_of(" \t");
        const size_t b = a == std::string::npos ? a : rest.find_first_not_of(" \t", a);
        const size_t c = b == std::string::npos ? b : rest.find_first_of(" \t", b);
        if (c == std::string::npos) fail("option = NAME bool|real|string VALUE");
        ExtensionOptionDesc o;
        o.name = rest.substr(0, a);
        const std::string type = rest.substr(b, c - b);
        // The names stand for 0, 1 and 2, and other values are read as a number. The value itself
        // is kept as text and is not checked against the type.
        o.type = type == "bool" ? 0 : type == "real" ? 1 : type == "string" ? 2 : i32(type, "option type");
        // Everything after the type belongs to the value, so a string option may hold blanks
        // without quotes.
        o.value = text(trim(rest.substr(c)));
        d.options.push_back(std::move(o));
    } else {
        fail("unknown key '" + key + "' in [extension]");
    }
}

// Checks the count before converting, which lets callers index the result straight away. A wrong
// number of words and a word that is not a number both throw, so no short vector is returned.
std::vector<float> Parser::reals(const std::string& v, const std::string& what, size_t count) const {
    const auto ws = words(v);
    if (ws.size() != count) fail("'" + what + "' takes " + std::to_string(count) + " numbers");
    std::vector<float> out;
    for (const auto& w : ws) out.push_back(real(w, what));
    return out;
}

void Parser::emitterKey(const std::string& key, const std::string& v) {
    EmitterDesc& e = m_project.emitters.back();
    // Reads all four numbers before writing through the pointers. The order of the pointers is the
    // order in the line, so 'region' reads centre x, centre y, width, height and 'size' reads min,
    // max, increment, wiggle.
    auto four = [&](float* a, float* b, float* c, float* d) {
        const auto r = reals(v, key, 4);
        *a = r[0], *b = r[1], *c = r[2], *d = r[3];
    };
    // "5 10 frames" stores 5, 10 and the unit 1; with seconds the unit is 0. The unit word is
    // required, so two numbers alone fail.
    auto timing = [&](float* mn, float* mx, int32_t* unit) {
        const auto ws = words(v);
        if (ws.size() != 3 || (ws[2] != "frames" && ws[2] != "seconds"))
            fail("'" + key + "' takes MIN MAX frames|seconds");
        *mn = real(ws[0], key), *mx = real(ws[1], key), *unit = ws[2] == "frames" ? 1 : 0;
    };
    if (key == "enabled") e.enabled = boolean(v, key);
    else if (key == "mode") {
        // Both words are checked first, because the next line treats whatever is not "burst" as
        // stream.
        if (v != "stream" && v != "burst") fail("'mode' is stream or burst");
        e.mode = v == "burst" ? 1 : 0;
    } else if (key == "number") e.number = real(v, key);
    else if (key == "relative") e.relative = boolean(v, key);
    else if (key == "delay") timing(&e.delayMin, &e.delayMax, &e.delayUnit);
    else if (key == "interval") timing(&e.intervalMin, &e.intervalMax, &e.intervalUnit);
    else if (key == "distribution") e.distribution = static_cast<int32_t>(integer(v, key, 0, 2));
    else if (key == "region_shape") e.regionShape = static_cast<int32_t>(integer(v, key, 0, 3));
    else if (key == "region") four(&e.cx, &e.cy, &e.width, &e.height);
    else if (key == "sprite") e.sprite = i32(v, key);
    else if (key == "shape") e.shape = static_cast<int32_t>(integer(v, key, 0, 13));
    else if (key == "frame") e.frame = real(v, key);
    else if (key == "animate") e.animate = boolean(v, key);
    else if (key == "stretch") e.stretch = boolean(v, key);
    else if (key == "random_frame") e.randomFrame = boolean(v, key);
    else if (key == "colours" || key == "colors") {
        // Three colours are required in one line, each read as a 32-bit word, so negative numbers
        // are accepted for them too.
        const auto ws = words(v);
        if (ws.size() != 3) fail("'" + key + "' takes three colours (alpha in the high byte)");
        for (int i = 0; i < 3; ++i) e.colours[i] = u32(ws[static_cast<size_t>(i)], key);
    } else if (key == "additive") e.additive = boolean(v, key);
    else if (key == "life") {
        const auto r = reals(v, key, 2);
        e.lifeMin = r[0], e.lifeMax = r[1];
    } else if (key == "scale") {
        const auto r = reals(v, key, 2);
        e.xscale = r[0], e.yscale = r[1];
    } else if (key == "size") four(&e.sizeMin, &e.sizeMax, &e.sizeIncr, &e.sizeWiggle);
    else if (key == "speed") four(&e.speedMin, &e.speedMax, &e.speedIncr, &e.speedWiggle);
    else if (key == "direction") four(&e.dirMin, &e.dirMax, &e.dirIncr, &e.dirWiggle);
    else if (key == "orientation") four(&e.angMin, &e.angMax, &e.angIncr, &e.angWiggle);
    else if (key == "orientation_relative") e.angRelative = boolean(v, key);
    else if (key == "gravity") {
        const auto r = reals(v, key, 2);
        e.gravityAmount = r[0], e.gravityDirection = r[1];
    } else if (key == "death") {
        // A type and a count, both whole numbers; 'step' has the same form and its own pair of
        // fields.
        const auto ws = words(v);
        if (ws.size() != 2) fail("'death' takes TYPE NUMBER");
        e.deathType = i32(ws[0], key), e.deathNumber = i32(ws[1], key);
    } else if (key == "step") {
        const auto ws = words(v);
        if (ws.size() != 2) fail("'step' takes TYPE NUMBER");
        e.stepType = i32(ws[0], key), e.stepNumber = i32(ws[1], key);
    } else fail("unknown key '" + key + "' in [emitter]");
}

// Works on the system opened last. Whole numbers are required for 'origin', whereas the positions
// in an emitter's 'region' may have fractions.
void Parser::particleSystemKey(const std::string& key, const std::string& v) {
    ParticleSystemDesc& p = m_project.particleSystems.back();
    if (key == "origin") {
        const auto ws = words(v);
        if (ws.size() != 2) fail("'origin' takes X Y");
        p.xorigin = i32(ws[0], key), p.yorigin = i32(ws[1], key);
    } else if (key == "draw_order") {
        // Without this check a misspelt word would pass for old_to_new, since the line below
        // compares with new_to_old alone.
        if (v != "old_to_new" && v != "new_to_old") fail("'draw_order' is old_to_new or new_to_old");
        p.newToOld = v == "new_to_old";
    } else if (key == "global_space") p.globalSpace = boolean(v, key);
    else if (key == "emitters") {
        // Names are appended, so several 'emitters' lines add up in the order written.
        for (const auto& w : words(v)) p.emitters.push_back(name(w, "emitter"));
    } else fail("unknown key '" + key + "' in [particle_system]");
}

// Points are appended in the order of their lines, and that order is the path. The other keys
// replace the earlier value when repeated.
void Parser::pathKey(const std::string& key, const std::string& v) {
    PathDesc& p = m_project.paths.back();
    if (key == "kind") {
        if (v == "straight") p.kind = 0;
        else if (v == "smooth") p.kind = 1;
        else p.kind = i32(v, key);
    } else if (key == "closed") p.closed = boolean(v, key);
    else if (key == "precision") p.precision = i32(v, key);
    else if (key == "point") {
        const auto ws = words(v);
        if (ws.size() != 2 && ws.size() != 3) fail("'point' takes X Y [SPEED]");
        // The speed starts at 100 and a third number replaces it: "10 20" gives 100, "10 20 50"
        // gives 50.
        PathPointDesc q{real(ws[0], key), real(ws[1], key), 100};
        if (ws.size() == 3) q.speed = real(ws[2], key);
        p.points.push_back(q);
    } else fail("unknown key '" + key + "' in [path]");
}

// Fills the header, with one exception: 'version' goes to the constants of the options. Since
// [game] may appear more than once, a repeated key replaces its value, but a repeated 'version'
// appends four more constants.
void Parser::gameKey(const std::string& key, const std::string& v) {
    HeaderDesc& h = m_project.header;
    if (key == "name") h.projectName = text(v);
    else if (key == "display_name") h.displayName = text(v);
    else if (key == "config") h.configName = text(v);
    else if (key == "id") h.gameId = i32(v, key);
    else if (key == "format_version" || key == "bytecode_version")
        h.formatVersion = static_cast<uint8_t>(integer(v, key, 0, 255));
    else if (key == "version") {
        // major.minor.build.revision, stored as the four version constants
        std::vector<std::string> parts;
        std::string cur;
        for (char c : v + ".") {
            if (c == '.') {
                parts.push_back(cur);
                cur.clear();
            } else {
                cur += c;
            }
        }
        if (parts.size() != 4) fail("version takes four numbers: MAJOR.MINOR.BUILD.REVISION");
        const char* names[] = {"@@VersionMajor", "@@VersionMinor", "@@VersionBuild", "@@VersionRevision"};
        // Each part has to be a whole number in the int32_t range and is stored as decimal text,
        // because constants are pairs of strings. The index joins a part to its name, so the order
        // of the names matters.
        for (int i = 0; i < 4; ++i)
            m_project.options.constants.emplace_back(names[i], std::to_string(i32(parts[i], "version")));
    } else if (key == "version_text") h.versionText = text(v);
    else if (key == "debugger_disabled") h.debuggerDisabled = boolean(v, key);
    else if (key == "last_instance_id") h.lastInstanceId = i32(v, key);
    else if (key == "second_id_counter") h.secondIdCounter = i32(v, key);
    else if (key == "window_width") h.windowWidth = i32(v, key);
    else if (key == "window_height") h.windowHeight = i32(v, key);
    else if (key == "flags") h.flags = u32(v, key);
    else if (key == "feature_mask") h.featureMask = u64(v, key);
    else if (key == "debugger_port") h.debuggerPort = u32(v, key);
    else if (key == "game_speed") h.gameSpeed = real(v, key);
    else if (key == "room_order") {
        // Cleared first, so a later 'room_order' line replaces the earlier order and does not add
        // to it.
        h.roomOrder.clear();
        for (const auto& w : words(v)) h.roomOrder.push_back(name(w, "room"));
    } else fail("unknown key '" + key + "' in [game]");
}

// A 'constant' is a directive and is handled first; the rest must be assignments. Keys that match
// no fixed setting are looked up in kOptionNames.
void Parser::optionsLine(const std::string& key, const std::string& rest, bool assignment) {
    OptionsDesc& o = m_project.options;
    if (key == "constant") {
        // constant NAME = VALUE
        size_t eq = rest.find('=');
        // An assignment here means the name is missing, as in "constant = 5". The split is at the
        // first '=', so the value may hold others.
        if (eq == std::string::npos || assignment) fail("expected 'constant NAME = VALUE'");
        o.constants.emplace_back(name(trim(rest.substr(0, eq)), "constant name"), text(trim(rest.substr(eq + 1))));
        return;
    }
    if (!assignment) fail("expected 'key = value' in [options]");
    // The 'flags' key replaces the whole flag word while the named options change one bit of it. A
    // 'flags' line should therefore come before the named options: placed after them it overwrites
    // what they set.
    if (key == "include") o.present = boolean(rest, key);
    else if (key == "flags") o.flags = u64(rest, key);
    else if (key == "window_colour" || key == "window_color") o.windowColour = u32(rest, key);
    else {
        for (const auto& n : kOptionNames) {
            if (key == n.name) {
                // The 1 is 64 bits wide, like the flag word, so bits from 32 up can be shifted.
                // For bit 3 a true value ORs in 8; a false one clears it and leaves the other bits
                // alone, which matters when a default has the bit set.
                if (boolean(rest, key)) o.flags |= 1ull << n.bit;
                else o.flags &= ~(1ull << n.bit);
                return;
            }
        }
        fail("unknown key '" + key + "' in [options]");
    }
}

// An 'event' line is tested before the assignment check since its type stands before the '='. The
// other keys are settings of the object or, with the physics prefix and for 'point', of its
// physics part.
void Parser::objectLine(const std::string& key, const std::string& rest, bool assignment) {
    ObjectDesc& o = m_project.objects.back();
    if (key == "event") {
        // event TYPE [SUBTYPE] = CODE|none
        size_t eq = rest.find('=');
        if (eq == std::string::npos) fail("expected 'event TYPE [SUBTYPE] = CODE'");
        auto ws = words(rest.substr(0, eq));
        if (ws.empty() || ws.size() > 2) fail("expected 'event TYPE [SUBTYPE] = CODE'");
        EventDesc e;
        bool known = false;
        // Tries the names first; a word that is not in the table must be a number from 0 to 14.
        for (const auto& t : kEventTypes)
            if (ws[0] == t.name) {
                e.type = t.type;
                known = true;
            }
        if (!known) e.type = static_cast<int32_t>(integer(ws[0], "event type", 0, 14));
        if (ws.size() == 2) {
            // For a collision the second word names the other object and is kept as a name in
            // subtypeObject. A word starting with a digit or '-' is taken as a number instead, so
            // "event collision wall = hit" stores the name wall and "event collision 3 = hit" the
            // subtype 3.
            if (e.type == 4 && !(std::isdigit(static_cast<unsigned char>(ws[1][0])) || ws[1][0] == '-'))
                e.subtypeObject = ws[1];
            else e.subtype = i32(ws[1], "event subtype");
        } else if (e.type == 4) {
            fail("a collision event names the other object: event collision OBJECT = CODE");
        }
        std::string code = trim(rest.substr(eq + 1));
        // With none the event is still added, with an empty code name.
        e.code = code == "none" ? std::string() : name(code, "code");
        o.events.push_back(e);
        return;
    }
    if (!assignment) fail("expected 'key = value' or 'event ...' in [object]");
    PhysicsDesc& ph = o.physics;
    const std::string& v = rest;
    if (key == "sprite") {
        // The first character decides between a number and a name, and just one of the two fields
        // is written. A sprite whose name starts with a digit would be read as a number and fail.
        if (!v.empty() && (std::isdigit(static_cast<unsigned char>(v[0])) || v[0] == '-')) o.sprite = i32(v, key);
        else o.spriteName = name(v, key);
    } else if (key == "visible") o.visible = boolean(v, key);
    else if (key == "solid") o.solid = boolean(v, key);
    else if (key == "depth") o.depth = i32(v, key);
    else if (key == "persistent") o.persistent = boolean(v, key);
    else if (key == "parent") o.parent = v == "none" ? std::string() : name(v, key);
    else if (key == "mask") o.mask = i32(v, key);
    else if (key == "physics") ph.enabled = boolean(v, key);
    else if (key == "physics_sensor") ph.sensor = boolean(v, key);
    else if (key == "physics_shape") ph.shape = i32(v, key);
    else if (key == "physics_density") ph.density = real(v, key);
    else if (key == "physics_restitution") ph.restitution = real(v, key);
    else if (key == "physics_group") ph.group = i32(v, key);
    else if (key == "physics_linear_damping") ph.linearDamping = real(v, key);
    else if (key == "physics_angular_damping") ph.angularDamping = real(v, key);
    else if (key == "physics_friction") ph.friction = real(v, key);
    else if (key == "physics_awake") ph.awake = boolean(v, key);
    else if (key == "physics_kinematic") ph.kinematic = boolean(v, key);
    else if (key == "point") {
        auto ws = words(v);
        if (ws.size() != 2) fail("expected 'point = X Y'");
        // Each 'point' line adds one corner to the physics shape, in the order written.
        ph.points.emplace_back(real(ws[0], "point x"), real(ws[1], "point y"));
    } else fail("unknown key '" + key + "' in [object]");
}

// Directives build up the room's lists and assignments set its own values. Order matters among the
// directives: 'fx_param' and 'tiles' belong to the layer declared last, and instances and elements
// can refer just to layers that are already there.
void Parser::roomLine(const std::string& key, const std::string& rest, bool assignment) {
    RoomDesc& r = m_project.rooms.back();
    if (!assignment) {
        if (key == "view") return viewLine(rest);
        if (key == "layer") return layerLine(rest);
        if (key == "instance") return instanceLine(rest);
        if (key == "particles") return particlesLine(rest);
        if (key == "text") return textLine(rest);
        if (key == "sprite") return assetSpriteLine(rest);
        if (key == "sequence") return sequenceElementLine(rest);
        if (key == "legacy_tile") return legacyTileLine(rest);
        if (key == "fx_param") {
            // fx_param NAME VALUE...: numbers, "#AABBGGRR" colours or sprite names.
            auto ws = words(rest);
            // The layer is the last one declared, and it must have been given an effect with
            // 'effect='.
            if (r.layers.empty() || r.layers.back().effect.empty()) fail("'fx_param' follows a layer with an effect");
            if (ws.size() < 2) fail("expected 'fx_param NAME VALUE...'");
            // Makes one record for each value, all with the same name, so "fx_param tint 1 2" is
            // stored as two records in a row. Their order is what tells the values apart.
            for (size_t i = 1; i < ws.size(); ++i) {
                LayerFxParamDesc p;
                p.name = ws[0];
                p.value = ws[i];
                if (!ws[i].empty() && ws[i][0] == '#') {
                    // Kind 1 is a colour: '#' and eight hex digits, nine characters in all. The
                    // text is kept as written and not converted.
                    p.kind = 1;
                    if (ws[i].size() != 9 || ws[i].find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos)
                        fail("a colour is '#AABBGGRR'");
                } else if (!ws[i].empty() && (std::isalpha(static_cast<unsigned char>(ws[i][0])) || ws[i][0] == '_')) {
                    // Kind 2 is a word starting with a letter or an underscore, taken as a sprite
                    // name. It is not looked up here.
                    p.kind = 2;
                } else {
                    // Called for its check alone and the result is dropped: the record keeps the
                    // text of the number and its default kind.
                    real(ws[i], "fx_param value");
                }
                r.layers.back().fxParams.push_back(p);
            }
            return;
        }
        if (key == "tiles") {
            if (r.layers.empty() || r.layers.back().type != kLayerTilemap) fail("'tiles' follows a tilemap layer");
            // Values are appended, so a map can be written with one row to a line.
            for (const auto& w : words(rest)) r.layers.back().tiles.push_back(u32(w, "tile"));
            return;
        }
        fail(
            "expected 'key = value', 'view', 'layer', 'fx_param', 'instance', 'tiles', 'particles', 'sprite' or "
            "'legacy_tile' in [room]");
    }
    const std::string& v = rest;
    if (key == "caption") r.caption = text(v);
    else if (key == "width") r.width = i32(v, key);
    else if (key == "height") r.height = i32(v, key);
    else if (key == "speed") r.speed = i32(v, key);
    else if (key == "persistent") r.persistent = boolean(v, key);
    else if (key == "creation_code") r.creationCode = v == "none" ? std::string() : name(v, key);
    else if (key == "views_enabled") r.viewsEnabled = boolean(v, key);
    else if (key == "clear_viewport_background") r.clearViewportBackground = boolean(v, key);
    else if (key == "clear_display_buffer") r.clearDisplayBuffer = boolean(v, key);
    else if (key == "format_version") r.formatVersion = static_cast<int16_t>(integer(v, key, INT16_MIN, INT16_MAX));
    else if (key == "physics_world") r.physicsWorld = boolean(v, key);
    else if (key == "gravity") {
        auto ws = words(v);
        if (ws.size() != 2) fail("expected 'gravity = X Y'");
        // Both numbers are required and may have fractions; the messages name the axis that is
        // wrong.
        r.gravityX = real(ws[0], "gravity x");
        r.gravityY = real(ws[1], "gravity y");
    } else if (key == "pixels_to_metres") r.pixelsToMetres = real(v, key);
    else fail("unknown key '" + key + "' in [room]");
}

// Each 'view' line appends one view, so the order of the lines is the order of the views. Settings
// that are not written keep the defaults of ViewDesc, and a line without settings adds a view made
// of defaults.
void Parser::viewLine(const std::string& rest) {
    ViewDesc view;
    for (const auto& [k, v] : pairs(words(rest), 0)) {
        if (k == "visible") view.visible = boolean(v, k);
        else if (k == "x") view.x = i32(v, k);
        else if (k == "y") view.y = i32(v, k);
        else if (k == "w") view.width = i32(v, k);
        else if (k == "h") view.height = i32(v, k);
        else if (k == "port_x") view.portX = i32(v, k);
        else if (k == "port_y") view.portY = i32(v, k);
        else if (k == "port_w") view.portWidth = i32(v, k);
        else if (k == "port_h") view.portHeight = i32(v, k);
        else if (k == "border_x") view.borderX = i32(v, k);
        else if (k == "border_y") view.borderY = i32(v, k);
        else if (k == "speed_x") view.speedX = i32(v, k);
        else if (k == "speed_y") view.speedY = i32(v, k);
        else if (k == "follow") view.follow = v == "none" ? std::string() : name(v, k);
        else fail("unknown view setting '" + k + "'");
    }
    m_project.rooms.back().views.push_back(view);
}

void Parser::layerLine(const std::string& rest) {
    auto ws = words(rest);
    // The test for '=' catches a forgotten name: in "layer type=tilemap" the first word would
    // otherwise become the name.
    if (ws.empty() || ws[0].find('=') != std::string::npos) fail("expected 'layer NAME key=value...'");
    LayerDesc l;
    l.name = ws[0];
    for (const auto& [k, v] : pairs(ws, 1)) {
        if (k == "type") {
            bool known = false;
            for (const auto& t : kLayerTypes)
                if (v == t.name) {
                    l.type = t.type;
                    known = true;
                }
            // A type that is not in the table may be given as its number.
            if (!known) l.type = i32(v, "layer type");
        } else if (k == "id") l.id = static_cast<int32_t>(integer(v, k, 0, INT32_MAX));
        else if (k == "depth") l.depth = i32(v, k);
        else if (k == "x") l.x = real(v, k);
        else if (k == "y") l.y = real(v, k);
        else if (k == "hspeed") l.hspeed = real(v, k);
        else if (k == "vspeed") l.vspeed = real(v, k);
        else if (k == "visible") l.visible = boolean(v, k);
        else if (k == "effect") l.effect = v == "none" ? std::string() : name(v, k);
        else if (k == "fx_enabled") l.fxEnabled = boolean(v, k);
        else if (k == "sprite") l.bgSprite = i32(v, k);
        else if (k == "colour" || k == "color") l.bgColour = u32(v, k);
        else if (k == "bg_visible") l.bgVisible = boolean(v, k);
        else if (k == "foreground") l.bgForeground = boolean(v, k);
        else if (k == "htiled") l.bgHTiled = boolean(v, k);
        else if (k == "vtiled") l.bgVTiled = boolean(v, k);
        else if (k == "stretch") l.bgStretch = boolean(v, k);
        else if (k == "first_frame") l.bgFirstFrame = real(v, k);
        else if (k == "anim_speed") l.bgAnimSpeed = real(v, k);
        else if (k == "speed_type") l.bgSpeedType = i32(v, k);
        else if (k == "tileset") {
            // Either an index or a name, told apart by the first character as for an object's
            // sprite. Name and index are separate fields.
            if (!v.empty() && (std::isdigit(static_cast<unsigned char>(v[0])) || v[0] == '-')) l.tileset = i32(v, k);
            else l.tilesetName = name(v, k);
        } else if (k == "width") l.tilesWide = static_cast<int32_t>(integer(v, k, 0, 1 << 16));
        else if (k == "height") l.tilesHigh = static_cast<int32_t>(integer(v, k, 0, 1 << 16));
        else fail("unknown layer setting '" + k + "'");
    }
    // Added after all settings have been read. From here on it is the layer that 'fx_param' and
    // 'tiles' write to, and the first choice of later elements or instances if its type fits.
    m_project.rooms.back().layers.push_back(l);
}

// particles SYSTEM X Y [layer=NAME] [id=N] [name=TEXT] [scale_x=..] [scale_y=..] [rotation=..] [colour=..]:
// a particle system asset placed on the assets layer declared last (or the
// one named).
void Parser::particlesLine(const std::string& rest) {
    RoomDesc& r = m_project.rooms.back();
    auto ws = words(rest);
    if (ws.size() < 3) fail("expected 'particles SYSTEM X Y key=value...'");
    ParticleElementDesc p;
    p.system = name(ws[0], "particle system");
    p.x = i32(ws[1], "x");
    p.y = i32(ws[2], "y");
    int layer = -1;
    // Walks back from the last layer and stops at the first assets layer it meets, which gives the
    // one declared last. Finding none is no error yet, since a 'layer=' setting may still name
    // one.
    for (size_t k = r.layers.size(); k-- > 0 && layer < 0;)
        if (r.layers[k].type == kLayerAssets) layer = static_cast<int>(k);
    for (const auto& [k, v] : pairs(ws, 3)) {
        if (k == "layer") {
            // The default found above has to be forgotten first; otherwise an unknown name would
            // go unnoticed and the element would land on the default layer.
            layer = -1;
            for (size_t i = 0; i < r.layers.size(); ++i)
                if (r.layers[i].name == v && r.layers[i].type == kLayerAssets) layer = static_cast<int>(i);
            if (layer < 0) fail("no assets layer named '" + v + "' is declared before these particles");
        } else if (k == "id") p.id = static_cast<int32_t>(integer(v, k, 0x800000, INT32_MAX));
        else if (k == "name") p.name = text(v);
        else if (k == "scale_x") p.xscale = real(v, k);
        else if (k == "scale_y") p.yscale = real(v, k);
        else if (k == "rotation") p.angle = real(v, k);
        else if (k == "colour" || k == "color") p.colour = u32(v, k);
        else fail("unknown particles setting '" + k + "'");
    }
    // Comes after the settings, so the message appears when neither the search nor a 'layer='
    // setting gave a layer.
    if (layer < 0) fail("'particles' needs an assets layer declared before it");
    r.layers[static_cast<size_t>(layer)].particles.push_back(p);
}

// text FONT X Y TEXT... [layer=NAME] [name=..] [scale_x=..] [scale_y=..] [rotation=..] [colour=..]
// [origin_x=..] [origin_y=..] [origin=..] [halign=..] [valign=..] [char_spacing=..] [line_spacing=..]
// [paragraph_spacing=..] [frame=W,H] [wrap=..] [wrap_mode=..]: a text item on the assets layer declared
// last (or the one named); FONT is a font name or "none", TEXT one quoted or bare word.
void Parser::textLine(const std::string& rest) {
    // FONT X Y, then the text: a quoted run (spaces kept) or one word.
    size_t at = 0;
    std::vector<std::string> head;
    // Takes the three leading words by position and not with words(), because the place where the
    // third one ends is needed to find the text, whose blanks must survive.
    while (head.size() < 3) {
        at = rest.find_first_not_of(" \t", at);
        if (at == std::string::npos) fail("expected 'text FONT X Y TEXT key=value...'");
        // At the end of the line the search gives npos, and std::min turns that into the line's
        // length.
        const size_t end = std::min(rest.find_first_of(" \t", at), rest.size());
        head.push_back(rest.substr(at, end - at));
        at = end;
    }
    at = rest.find_first_not_of(" \t", at);
    if (at == std::string::npos) fail("expected 'text FONT X Y TEXT key=value...'");
    size_t textEnd = 0;
    TextElementDesc t;
    // For '"Hello there" name=a' the stored text is Hello there, and textEnd stands just behind
    // the closing quote. The first '"' after the opening one closes the text, so a quote cannot be
    // part of it. An empty pair of quotes is accepted.
    if (rest[at] == '"') {
        textEnd = rest.find('"', at + 1);
        if (textEnd == std::string::npos) fail("the text of 'text' has no closing quote");
        t.text = rest.substr(at + 1, textEnd - at - 1);
        ++textEnd;
    } else {
        textEnd = std::min(rest.find_first_of(" \t", at), rest.size());
        t.text = rest.substr(at, textEnd - at);
    }
    // Four placeholders stand for FONT, X, Y and TEXT, so the settings begin at index 4 as they
    // would in an ordinary split. pairs() starts at that index and never looks at them.
    std::vector<std::string> ws = {"", "", "", ""};
    for (const auto& w : words(rest.substr(textEnd))) ws.push_back(w);
    t.font = head[0] == "none" ? std::string() : name(head[0], "font");
    t.x = i32(head[1], "x");
    t.y = i32(head[2], "y");
    const auto settings = pairs(ws, 4);
    // 'halign' fills the low byte of align and 'valign' the byte above it, each leaving the
    // other's alone: halign=1 with valign=2 gives 0x201 in either order. 'layer' is skipped here
    // because assetsLayer() reads it from the same list afterwards.
    for (const auto& [k, v] : settings) {
        if (k == "layer") continue;
        if (k == "name") t.name = text(v);
        else if (k == "scale_x") t.xscale = real(v, k);
        else if (k == "scale_y") t.yscale = real(v, k);
        else if (k == "rotation") t.angle = real(v, k);
        else if (k == "colour" || k == "color") t.colour = u32(v, k);
        else if (k == "origin_x") t.xorigin = real(v, k);
        else if (k == "origin_y") t.yorigin = real(v, k);
        else if (k == "origin") t.origin = i32(v, k);
        else if (k == "halign") t.align = (t.align & ~0xFF) | (i32(v, k) & 0xFF);
        else if (k == "valign") t.align = (t.align & 0xFF) | ((i32(v, k) & 0xFF) << 8);
        else if (k == "char_spacing") t.charSpacing = real(v, k);
        else if (k == "line_spacing") t.lineSpacing = real(v, k);
        else if (k == "paragraph_spacing") t.paragraphSpacing = real(v, k);
        else if (k == "frame") {
            // The two sizes are one word, as in frame=200,50; a blank after the comma would end
            // the word and fail.
            const size_t comma = v.find(',');
            if (comma == std::string::npos) fail("frame takes W,H");
            t.frameW = real(v.substr(0, comma), k);
            t.frameH = real(v.substr(comma + 1), k);
        } else if (k == "wrap") t.wrap = boolean(v, k);
        else if (k == "wrap_mode") t.wrapMode = i32(v, k);
        else fail("unknown text setting '" + k + "'");
    }
    // Looked up after the settings, so a bad setting is reported before a missing layer.
    const int layer = assetsLayer(settings, "text");
    m_project.rooms.back().layers[static_cast<size_t>(layer)].texts.push_back(t);
}

// The range of characters can be given as 'first' and 'last' or together as 'range'. All three
// write the same two fields, so the line read last counts.
void Parser::fontKey(const std::string& key, const std::string& v) {
    FontDesc& f = m_project.fonts.back();
    if (key == "file") {
        f.file = text(v);
        // Relative to the description's folder.
        const size_t slash = m_origin.find_last_of('/');
        // Follows the rule of besideDescription(): a relative path is joined to the folder of the
        // origin, while an absolute one, or an origin without a folder, leaves it as written.
        if (!f.file.empty() && f.file[0] != '/' && slash != std::string::npos)
            f.file = m_origin.substr(0, slash + 1) + f.file;
    } else if (key == "face") f.faceName = text(v);
    else if (key == "size") f.size = real(v, key);
    else if (key == "bold") f.bold = boolean(v, key);
    else if (key == "italic") f.italic = boolean(v, key);
    else if (key == "first") f.first = i32(v, key);
    else if (key == "last") f.last = i32(v, key);
    else if (key == "range") {
        auto ws = words(v);
        if (ws.size() != 2) fail("range takes FIRST LAST");
        f.first = i32(ws[0], key);
        f.last = i32(ws[1], key);
    } else if (key == "antialias") f.antialias = boolean(v, key) ? 1 : 0;
    else if (key == "kerning") f.kerning = boolean(v, key);
    else if (key == "sdf_spread") f.sdfSpread = static_cast<int32_t>(integer(v, key, 0, 32));
    else if (key == "record") f.recordVersion = i32(v, key);
    else fail("unknown key '" + key + "' in [font]");
}

// The assets layer an element line goes on: the one named by its `layer=`
// setting, else the assets layer declared last.
int Parser::assetsLayer(const std::vector<std::pair<std::string, std::string>>& settings, const char* what) {
    // Returns an index into the room's layers and not a reference; the callers use it at once to
    // append their element. It throws when no layer fits, so they need not test for -1.
    const RoomDesc& r = m_project.rooms.back();
    for (const auto& [k, v] : settings) {
        // The first 'layer' setting decides, since the loop body returns or fails for it. A layer
        // has to match in name and in type, so naming a tilemap layer is reported as missing.
        if (k != "layer") continue;
        for (size_t i = 0; i < r.layers.size(); ++i)
            if (r.layers[i].name == v && r.layers[i].type == kLayerAssets) return static_cast<int>(i);
        fail("no assets layer named '" + v + "' is declared before this " + what);
    }
    // k is lowered in the test, so the body sees the indices from size - 1 down to 0 and an empty
    // list skips the loop. Counting down with an unsigned index has to be written this way.
    for (size_t k = r.layers.size(); k-- > 0;)
        if (r.layers[k].type == kLayerAssets) return static_cast<int>(k);
    fail(std::string("'") + what + "' needs an assets layer declared before it");
    return -1;
}

// sprite SPRITE X Y [layer=NAME] [name=TEXT] [scale_x=..] [scale_y=..] [rotation=..] [colour=..]
// [image_speed=..] [speed_type=..] [image_index=..]: a sprite element.
void Parser::assetSpriteLine(const std::string& rest) {
    auto ws = words(rest);
    if (ws.size() < 3) fail("expected 'sprite SPRITE X Y key=value...'");
    AssetSpriteDesc s;
    // words() gives no empty word, so the first character exists. A digit or '-' means an index,
    // anything else a name, and each has its own field.
    if (std::isdigit(static_cast<unsigned char>(ws[0][0])) || ws[0][0] == '-') s.sprite = i32(ws[0], "sprite");
    else s.spriteName = name(ws[0], "sprite");
    s.x = i32(ws[1], "x");
    s.y = i32(ws[2], "y");
    const auto settings = pairs(ws, 3);
    for (const auto& [k, v] : settings) {
        // Left to assetsLayer() below; without this line the setting would be rejected as unknown.
        if (k == "layer") continue;
        if (k == "name") s.name = text(v);
        else if (k == "scale_x") s.xscale = real(v, k);
        else if (k == "scale_y") s.yscale = real(v, k);
        else if (k == "rotation") s.angle = real(v, k);
        else if (k == "colour" || k == "color") s.colour = u32(v, k);
        else if (k == "image_speed") s.imageSpeed = real(v, k);
        else if (k == "speed_type") s.speedType = i32(v, k);
        else if (k == "image_index") s.imageIndex = real(v, k);
        else fail("unknown sprite setting '" + k + "'");
    }
    const int layer = assetsLayer(settings, "sprite");
    m_project.rooms.back().layers[static_cast<size_t>(layer)].sprites.push_back(s);
}

// sequence SEQUENCE X Y [layer=NAME] [name=TEXT] [scale_x=..] [scale_y=..] [rotation=..] [colour=..]
// [speed=..] [speed_type=..] [head=..]: a sequence element.
void Parser::sequenceElementLine(const std::string& rest) {
    auto ws = words(rest);
    // Sequence, x and y are required and are read by position, so the settings start at word 3.
    if (ws.size() < 3) fail("expected 'sequence SEQUENCE X Y key=value...'");
    SequenceElementDesc s;
    if (std::isdigit(static_cast<unsigned char>(ws[0][0])) || ws[0][0] == '-') s.sequence = i32(ws[0], "sequence");
    else s.sequenceName = name(ws[0], "sequence");
    s.x = i32(ws[1], "x");
    s.y = i32(ws[2], "y");
    // Kept in a variable because it is used twice: by the loop for the element's own values and by
    // assetsLayer() for the layer.
    const auto settings = pairs(ws, 3);
    for (const auto& [k, v] : settings) {
        if (k == "layer") continue;
        if (k == "name") s.name = text(v);
        else if (k == "scale_x") s.xscale = real(v, k);
        else if (k == "scale_y") s.yscale = real(v, k);
        else if (k == "rotation") s.angle = real(v, k);
        else if (k == "colour" || k == "color") s.colour = u32(v, k);
        else if (k == "speed") s.speed = real(v, k);
        else if (k == "speed_type") s.speedType = i32(v, k);
        else if (k == "head") s.head = real(v, k);
        else fail("unknown sequence element setting '" + k + "'");
    }
    const int layer = assetsLayer(settings, "sequence");
    m_project.rooms.back().layers[static_cast<size_t>(layer)].sequences.push_back(s);
}

// The lines of a [sequence]: settings, tracks, keys, messages, moments and
// event functions (see the README).
void Parser::sequenceLine(const std::string& key, const std::string& rest, bool assignment) {
    SequenceDesc& q = m_project.sequences.back();
    // Assignments set values of the sequence itself. The directives after this block add to its
    // lists, and 'key' lines attach to the track declared last.
    if (assignment) {
        if (key == "length") q.length = real(rest, key);
        else if (key == "loop") q.loopMode = i32(rest, key);
        else if (key == "speed") q.speed = real(rest, key);
        else if (key == "speed_type") q.speedType = i32(rest, key);
        else if (key == "volume") q.volume = real(rest, key);
        else if (key == "asset") q.asset = boolean(rest, key);
        else if (key == "origin" || key == "reserved" || key == "size") {
            const auto ws = words(rest);
            // These three settings share the check for two words; they differ in how the words are
            // converted.
            if (ws.size() != 2) fail(key + " takes two numbers");
            if (key == "origin") {
                q.xorigin = i32(ws[0], key), q.yorigin = i32(ws[1], key);
            } else if (key == "size") {
                // The two words as floats.
                const float w = float(real(ws[0], key)), h = float(real(ws[1], key));
                // Copies the bits of the float, not its value, into the 32-bit word: "size = 1 2"
                // stores 0x3F800000 and 0x40000000. 'reserved' writes the same two words as plain
                // integers, so of the two keys the later line wins.
                std::memcpy(&q.reserved[0], &w, sizeof w);
                std::memcpy(&q.reserved[1], &h, sizeof h);
            } else {
                q.reserved[0] = u32(ws[0], key), q.reserved[1] = u32(ws[1], key);
            }
        } else fail("unknown key '" + key + "' in [sequence]");
        return;
    }
    const auto ws = words(rest);
    if (key == "track") {
        // track TYPE NAME|none [parent=TRACK] [subtype=N] [traits=N] [oneshot=B] [link=ID] [hidden=B]
        // [disabled=B] [trait=KEY] [curve=ANIMCURVE] [type_name=TEXT]
        if (ws.size() < 2) fail("expected 'track TYPE NAME key=value...'");
        SequenceTrackDesc t;
        t.type = ws[0];
        // A track may be nameless. The flag on the next line records that, and the parent search
        // tests it.
        t.name = ws[1] == "none" ? std::string() : ws[1];
        t.hasName = ws[1] != "none";
        t.line = m_line;
        for (const auto& [k, v] : pairs(ws, 2)) {
            if (k == "parent") {
                // Looks through the tracks already declared, so a parent's index is lower than its
                // child's and no cycle can arise. If two tracks share a name, the later one is
                // taken.
                int found = -1;
                for (size_t i = 0; i < q.tracks.size(); ++i)
                    if (q.tracks[i].hasName && q.tracks[i].name == v) found = static_cast<int>(i);
                if (found < 0) fail("track parent '" + v + "' is not a track declared before it");
                t.parent = found;
            } else if (k == "subtype") t.subType = i32(v, k);
            else if (k == "traits") t.traits = i32(v, k);
            else if (k == "oneshot") t.oneShot = boolean(v, k);
            else if (k == "link") t.traitEntries.emplace_back(0u, u32(v, k));
            else if (k == "hidden") {
                // Adds an entry just for a true value, so hidden=false writes nothing. The entries
                // are pairs of key and value: 'link' has key 0 and an id, 'hidden' key 1,
                // 'disabled' key 2, and 'trait' a key given as a number. They stay in the order
                // written.
                if (boolean(v, k)) t.traitEntries.emplace_back(1u, 0u);
            } else if (k == "disabled") {
                if (boolean(v, k)) t.traitEntries.emplace_back(2u, 0u);
            } else if (k == "trait") t.traitEntries.emplace_back(u32(v, k), 0u);
            else if (k == "curve") t.curves.push_back(name(v, k));
            else if (k == "type_name") t.typeName = v;
            else fail("unknown track setting '" + k + "'");
        }
        q.tracks.push_back(std::move(t));
        return;
    }
    if (key == "key") {
        // key FRAME LENGTH [stretch=B] [channel=N] VALUE=...
        if (q.tracks.empty()) fail("a key comes after its 'track' line");
        if (ws.size() < 2) fail("expected 'key FRAME LENGTH key=value...'");
        SequenceKeyDesc k;
        // The frame and the length may have fractions.
        k.frame = real(ws[0], "key frame");
        k.length = real(ws[1], "key length");
        k.line = m_line;
        // 'stretch' and 'channel' are settings of the key. Any other name is taken as one of its
        // values and kept as text in the order written, so a misspelt setting is not reported here
        // but ends up among the values.
        for (const auto& [n, v] : pairs(ws, 2)) {
            if (n == "stretch") k.stretch = boolean(v, n);
            else if (n == "channel") k.channel = i32(v, n);
            else k.values.emplace_back(n, v);
        }
        q.tracks.back().keys.push_back(std::move(k));
        return;
    }
    if (key == "message") {
        // message FRAME [channel=N] TEXT...
        if (ws.empty()) fail("expected 'message FRAME TEXT...'");
        SequenceDesc::Message m{real(ws[0], "message frame"), 0, {}};
        // 'channel=' may stand anywhere after the frame; 8 is the length of that prefix. Each
        // remaining word becomes a message of its own, so "message 10 start loud" holds two.
        for (size_t i = 1; i < ws.size(); ++i) {
            if (ws[i].rfind("channel=", 0) == 0) m.channel = i32(ws[i].substr(8), "channel");
            else m.messages.push_back(ws[i]);
        }
        q.messages.push_back(std::move(m));
        return;
    }
    if (key == "moment") {
        // moment FRAME FUNCTION|none [channel=N]
        if (ws.size() < 2) fail("expected 'moment FRAME FUNCTION'");
        // The channel starts at 0. The word none gives an empty function name, which keeps the
        // moment in the list without a function.
        SequenceDesc::Moment m{real(ws[0], "moment frame"), 0, ws[1] == "none" ? std::string() : ws[1]};
        for (const auto& [n, v] : pairs(ws, 2)) {
            if (n == "channel") m.channel = i32(v, n);
            else fail("unknown moment setting '" + n + "'");
        }
        q.moments.push_back(std::move(m));
        return;
    }
    if (key == "event") {
        // event NAME|ID = FUNCTION
        const size_t eq = rest.find('=');
        if (eq == std::string::npos) fail("expected 'event NAME = FUNCTION'");
        const std::string which = trim(rest.substr(0, eq)), fn = trim(rest.substr(eq + 1));
        // The position in this array is the id: create is 0, clean_up is 2, async_system is 6.
        // Unlike kEventTypes its order must not change, and the numbers differ from the object
        // events there. The loop below repeats the length 7.
        static const char* const kEvents[] = {"create",     "destroy",  "clean_up",    "step",
                                              "step_begin", "step_end", "async_system"};
        uint32_t id = 0;
        bool named = false;
        for (uint32_t i = 0; i < 7; ++i)
            if (which == kEvents[i]) id = i, named = true;
        // A word that is not in the list has to be a number, which is stored as the id.
        if (!named) id = u32(which, "event id");
        q.events.emplace_back(id, fn);
        return;
    }
    fail("[sequence] takes settings and 'track', 'key', 'message', 'moment' and 'event' lines");
}

// legacy_tile SPRITE X Y LEFT TOP WIDTH HEIGHT [layer=NAME] [scale_x=..] [scale_y=..] [colour=..]:
// a region of a sprite's first frame.
void Parser::legacyTileLine(const std::string& rest) {
    auto ws = words(rest);
    // Seven words are read by position: the sprite, the place in the room, then the left, top,
    // width and height of the region. Settings start at word 7.
    if (ws.size() < 7) fail("expected 'legacy_tile SPRITE X Y LEFT TOP WIDTH HEIGHT key=value...'");
    LegacyTileDesc t;
    if (std::isdigit(static_cast<unsigned char>(ws[0][0])) || ws[0][0] == '-') t.sprite = i32(ws[0], "sprite");
    else t.spriteName = name(ws[0], "sprite");
    t.x = i32(ws[1], "x");
    t.y = i32(ws[2], "y");
    t.left = i32(ws[3], "left");
    t.top = i32(ws[4], "top");
    t.width = i32(ws[5], "width");
    t.height = i32(ws[6], "height");
    const auto settings = pairs(ws, 7);
    for (const auto& [k, v] : settings) {
        if (k == "layer") continue;
        if (k == "scale_x") t.xscale = real(v, k);
        else if (k == "scale_y") t.yscale = real(v, k);
        else if (k == "colour" || k == "color") t.colour = u32(v, k);
        else fail("unknown legacy_tile setting '" + k + "'");
    }
    const int layer = assetsLayer(settings, "legacy_tile");
    m_project.rooms.back().layers[static_cast<size_t>(layer)].legacyTiles.push_back(t);
}

// Adds an instance to the room and notes which layer it is on. Instances are kept in one list for
// the room and carry a layer index, while placed elements are stored inside their layer.
void Parser::instanceLine(const std::string& rest) {
    auto ws = words(rest);
    if (ws.size() < 3) fail("expected 'instance OBJECT X Y key=value...'");
    RoomDesc& r = m_project.rooms.back();
    InstanceDesc inst;
    inst.line = m_line;
    inst.object = name(ws[0], "object");
    inst.x = i32(ws[1], "x");
    inst.y = i32(ws[2], "y");
    // By default an instance goes on the instance layer declared last before it.
    for (size_t k = r.layers.size(); k-- > 0;)
        if (r.layers[k].type == kLayerInstances) {
            // If there is no instances layer yet, inst.layer keeps its default and the line is
            // still accepted, whereas an element without an assets layer fails.
            inst.layer = static_cast<int>(k);
            break;
        }
    for (const auto& [k, v] : pairs(ws, 3)) {
        if (k == "id") inst.id = static_cast<uint32_t>(integer(v, k, 1, UINT32_MAX));
        else if (k == "code") inst.code = v == "none" ? std::string() : name(v, k);
        else if (k == "pre_code") inst.preCode = v == "none" ? std::string() : name(v, k);
        else if (k == "scale_x") inst.scaleX = real(v, k);
        else if (k == "scale_y") inst.scaleY = real(v, k);
        else if (k == "image_speed") inst.imageSpeed = real(v, k);
        else if (k == "image_index") inst.imageIndex = i32(v, k);
        else if (k == "colour" || k == "color") inst.colour = u32(v, k);
        else if (k == "rotation") inst.rotation = real(v, k);
        else if (k == "layer") {
            // Resets the default so that an unknown name is noticed. The search goes by name
            // alone, whatever the type of the layer, and with equal names the last one is taken.
            inst.layer = -1;
            for (size_t i = 0; i < r.layers.size(); ++i)
                if (r.layers[i].name == v) inst.layer = static_cast<int>(i);
            if (inst.layer < 0) fail("no layer named '" + v + "' is declared before this instance");
        } else fail("unknown instance setting '" + k + "'");
    }
    r.instances.push_back(inst);
}

// Splits each word from index 'from' on at its first '=', so "a=b=c" gives a and "b=c". Pairs stay
// in the order written and duplicates are kept; in readers that assign a value the later one wins.
// A 'from' equal to the number of words gives an empty list.
std::vector<std::pair<std::string, std::string>> Parser::pairs(const std::vector<std::string>& ws, size_t from) const {
    std::vector<std::pair<std::string, std::string>> out;
    for (size_t i = from; i < ws.size(); ++i) {
        size_t eq = ws[i].find('=');
        // Rejects a word without '=', one without a key ("=5") and one without a value ("x=").
        // Readers can therefore count on both halves being non-empty.
        if (eq == std::string::npos || eq == 0 || eq + 1 == ws[i].size())
            fail("expected key=value, found '" + ws[i] + "'");
        out.emplace_back(ws[i].substr(0, eq), ws[i].substr(eq + 1));
    }
    return out;
}

// The one place where signed whole numbers are read: i32() and u32() set the bounds of their types
// and other callers give narrower ones. Both bounds are included, and a value outside them fails
// instead of being clamped.
int64_t Parser::integer(const std::string& s, const std::string& what, int64_t lo, int64_t hi) const {
    const std::optional<int64_t> n = assembler::Asm_ParseInt(s);
    if (!n) fail(what + ": '" + s + "' is not a whole number");
    // The assembler's parser wraps magnitudes above INT64_MAX: a sign that
    // changed on the way shows it.
    const bool negative = s[0] == '-';
    // 9223372036854775808 comes back as the lowest int64_t: negative without a '-' in the text, so
    // it is refused. Zero is left out of the comparison because "-0" has the sign but not a
    // negative value.
    if (*n != 0 && (*n < 0) != negative) fail(what + ": " + s + " is out of range");
    if (*n < lo || *n > hi) fail(what + ": " + s + " is out of range");
    return *n;
}

// Does not go through integer(), whose sign check would refuse the upper half of the range. Here
// the wrapped result is what is wanted: 18446744073709551615 is parsed as -1 and the cast gives
// the written number back. A leading sign is refused, so "-1" cannot pass for it.
uint64_t Parser::u64(const std::string& s, const std::string& what) const {
    const std::optional<int64_t> n =
        s.empty() || s[0] == '-' || s[0] == '+' ? std::nullopt : assembler::Asm_ParseInt(s);
    if (!n) fail(what + ": '" + s + "' is not an unsigned whole number");
    return static_cast<uint64_t>(*n);
}

float Parser::real(const std::string& s, const std::string& what) const {
    float f = 0;
    const char* b = s.data();
    // std::from_chars does not accept a leading '+', so it is stepped over.
    if (!s.empty() && s[0] == '+') ++b;
    auto [p, ec] = std::from_chars(b, s.data() + s.size(), f);
    // The comparison of p with the end demands that the whole word was used: "1.5x" stops at the x
    // and fails. A number outside the range of float sets ec and fails too.
    if (s.empty() || ec != std::errc() || p != s.data() + s.size()) fail(what + ": '" + s + "' is not a number");
    return f;
}

// Four spellings for each value, in lower case; "True" or "2" fails.
bool Parser::boolean(const std::string& s, const std::string& what) const {
    if (s == "1" || s == "true" || s == "yes" || s == "on") return true;
    if (s == "0" || s == "false" || s == "no" || s == "off") return false;
    fail(what + ": '" + s + "' is not true or false");
}

std::string Parser::text(const std::string& s) const {
    // Removes one pair of outer quotes and nothing else: there are no escapes, and quotes inside
    // stay. The length test keeps a single '"' from counting as both ends. Since lines are
    // trimmed, quoting is the way to keep blanks at the ends of a value.
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
    return s;
}

// Accepts a single word without quotes or '=' and returns it unchanged. Whether something of that
// name exists is not checked here, so a name may refer to a record that comes later in the text.
std::string Parser::name(const std::string& s, const std::string& what) const {
    if (s.empty()) fail(what + ": a name is missing");
    for (char c : s)
        if (c == ' ' || c == '\t' || c == '"' || c == '=') fail(what + ": '" + s + "' is not a name");
    return s;
}

// Words of a line where a quoted run ("two words") is one word, its quotes
// kept (text() drops them).
std::vector<std::string> quotedWords(std::string_view s) {
    std::vector<std::string> out;
    std::string w;
    bool quoted = false, any = false;
    for (char c : s) {
        // Toggles in the middle of a word as well, so name="two words" stays one word; pairs()
        // then splits it at the '=' and text() drops the quotes. A quote that is never closed
        // makes the rest of the line one word.
        if (c == '"') quoted = !quoted;
        if (!quoted && (c == ' ' || c == '\t')) {
            // The test skips runs of blanks and leading ones, which would otherwise add empty
            // words.
            if (any) out.push_back(w);
            w.clear();
            any = false;
            continue;
        }
        w += c;
        any = true;
    }
    if (any) out.push_back(w);
    return out;
}

}  // namespace

// ---- UI layers ------------------------------------------------------------------

template <size_t N>
uint32_t Parser::flexEnum(const FlexEnumText (&table)[N], const std::string& v, const std::string& what) const {
    // The words come from the tables in FlexpanelTexts.h, so a text added to a table is accepted
    // here without a change.
    for (const FlexEnumText& e : table)
        if (v == e.text) return static_cast<uint32_t>(e.value);
    // A value can also be written as its number. It has to start with a digit, so a negative
    // number is refused with the message below.
    if (!v.empty() && std::isdigit(static_cast<unsigned char>(v[0]))) return u32(v, what);
    fail(what + ": '" + v + "' is not a value of its kind");
}

// "40" points, "50%" percent, "auto", "undefined".
UILengthDesc Parser::uiLength(const std::string& v, const std::string& what) const {
    // The second member is the unit: 0 undefined, 1 points, 2 percent, 3 auto. "50%" gives {50, 2}
    // and "40" gives {40, 1}; for the two words the number is 0.
    if (v == "auto") return {0.0f, 3};
    if (v == "undefined") return {0.0f, 0};
    if (!v.empty() && v.back() == '%') return {real(v.substr(0, v.size() - 1), what), 2};
    return {real(v, what), 1};
}

// Returns false for a key it does not know instead of failing, because it is tried first by both
// uiPanelKey() and uiLayerLine(), which have their own keys or messages. A known key with a bad
// value still throws.
bool Parser::uiStyleKey(UIStyleDesc& s, const std::string& k, const std::string& v) const {
    // The order is that of the padding array: left 0, right 1, top 2, bottom 3. The key 'padding'
    // fills all four, so a single side has to be written after it to differ.
    static const char* const kPadding[] = {"padding_left", "padding_right", "padding_top", "padding_bottom"};
    if (k == "align_items") s.alignItems = flexEnum(kFlexAlignTexts, v, k);
    else if (k == "flex_direction") s.flexDirection = flexEnum(kFlexDirectionTexts, v, k);
    else if (k == "flex_wrap") s.flexWrap = flexEnum(kFlexWrapTexts, v, k);
    else if (k == "align_content") s.alignContent = flexEnum(kFlexAlignTexts, v, k);
    else if (k == "justify_content") s.justifyContent = flexEnum(kFlexJustifyTexts, v, k);
    else if (k == "direction") s.direction = flexEnum(kFlexLayoutDirectionTexts, v, k);
    else if (k == "row_gap") s.rowGap = real(v, k);
    else if (k == "column_gap") s.columnGap = real(v, k);
    else if (k == "gap") s.rowGap = s.columnGap = real(v, k);
    else if (k == "padding") s.padding[0] = s.padding[1] = s.padding[2] = s.padding[3] = uiLength(v, k);
    else {
        for (int e = 0; e < 4; ++e)
            if (k == kPadding[e]) {
                s.padding[e] = uiLength(v, k);
                return true;
            }
        return false;
    }
    return true;
}

bool Parser::uiPanelKey(UINodeDesc& n, const std::string& k, const std::string& v) const {
    // The position in this list is the index into n.lengths, and the 'margin' key writes entries
    // 10 to 13 directly. An entry inserted before the margins would shift them away from those
    // numbers, and the loop bound 14 has to match the length.
    static const char* const kLengths[] = {"width",       "height",       "min_width",  "min_height",   "max_width",
                                           "max_height",  "left",         "right",      "top",          "bottom",
                                           "margin_left", "margin_right", "margin_top", "margin_bottom"};
    // Panels take the same style keys as the layer's root. The key is tried there first and just
    // the keys left over are handled here.
    if (uiStyleKey(n.style, k, v)) return true;
    if (k == "clip") n.clip = boolean(v, k);
    else if (k == "position") n.positionType = flexEnum(kFlexPositionTypeTexts, v, k);
    else if (k == "align_self") n.alignSelf = flexEnum(kFlexAlignTexts, v, k);
    else if (k == "grow") n.grow = real(v, k);
    else if (k == "shrink") n.shrink = real(v, k);
    else if (k == "margin") n.lengths[10] = n.lengths[11] = n.lengths[12] = n.lengths[13] = uiLength(v, k);
    else {
        for (int i = 0; i < 14; ++i)
            if (k == kLengths[i]) {
                n.lengths[i] = uiLength(v, k);
                return true;
            }
        return false;
    }
    return true;
}

// One reader for the four kinds of element; it does not look at the kind, so a text setting on a
// sprite is stored without complaint. The settings 'speed' and 'image_speed' share a field, as do
// 'head' and 'image_index', which lets sequences use their own words.
void Parser::uiElementKey(UIElementDesc& e, const std::string& k, const std::string& v) const {
    if (k == "x") e.x = i32(v, k);
    else if (k == "y") e.y = i32(v, k);
    else if (k == "name") e.name = text(v);
    else if (k == "scale_x") e.scaleX = real(v, k);
    else if (k == "scale_y") e.scaleY = real(v, k);
    else if (k == "rotation") e.rotation = real(v, k);
    else if (k == "colour" || k == "color") e.colour = u32(v, k);
    else if (k == "image_speed" || k == "speed") e.imageSpeed = real(v, k);
    else if (k == "speed_type") e.speedType = i32(v, k);
    else if (k == "image_index" || k == "head") e.imageIndex = real(v, k);
    else if (k == "id") e.id = i32(v, k);
    else if (k == "code") e.code = v == "none" ? std::string() : name(v, k);
    else if (k == "pre_code") e.preCode = v == "none" ? std::string() : name(v, k);
    else if (k == "flex_visible") e.flexVisible = boolean(v, k);
    else if (k == "anchor") {
        // A negative result means the word is not an anchor name; the next line then reads it as a
        // number.
        e.anchor = Anchor_FindValue(v.c_str());
        if (e.anchor < 0) e.anchor = i32(v, k);
    } else if (k == "stretch_width") e.stretchWidth = boolean(v, k);
    else if (k == "stretch_height") e.stretchHeight = boolean(v, k);
    else if (k == "tile_h") e.tileH = boolean(v, k);
    else if (k == "tile_v") e.tileV = boolean(v, k);
    else if (k == "keep_aspect") e.keepAspect = boolean(v, k);
    else if (k == "origin_x") e.originX = real(v, k);
    else if (k == "origin_y") e.originY = real(v, k);
    else if (k == "align") e.alignment = i32(v, k);
    else if (k == "char_spacing") e.charSpacing = real(v, k);
    else if (k == "line_spacing") e.lineSpacing = real(v, k);
    else if (k == "paragraph_spacing") e.paragraphSpacing = real(v, k);
    else if (k == "frame_w") e.frameWidth = real(v, k);
    else if (k == "frame_h") e.frameHeight = real(v, k);
    else if (k == "wrap") e.wrap = boolean(v, k);
    else if (k == "wrap_mode") e.wrapMode = boolean(v, k);
    else if (k == "origin") e.textOrigin = i32(v, k);
    else fail("unknown UI element setting '" + k + "'");
}

// The lines of a [ui_layer]: the layer's settings and its root's style
// ("key = value"), panels ("panel NAME|none [parent=PANEL] key=value...",
// under the root unless a parent is named) and elements ("instance OBJECT",
// "sprite SPRITE", "sequence SEQUENCE", "text FONT TEXT", then key=value
// settings; in the panel declared last, the root before any, or panel=NAME,
// where the layer's name names the root).
void Parser::uiLayerLine(const std::string& key, const std::string& rest, bool assignment) {
    UILayerDesc& l = m_project.uiLayers.back();
    // Finds the first node with the name among those already declared and returns its index. Node
    // 0 has the layer's name, so that name leads to the root. Panels declared with none cannot be
    // found, because pairs() lets no empty value through.
    auto nodeNamed = [&](const std::string& n, const char* what) {
        for (size_t i = 0; i < l.nodes.size(); ++i)
            if (l.nodes[i].name == n) return i;
        fail(std::string(what) + " '" + n + "' is not a panel of UI layer " + l.name + " declared before it");
    };
    if (assignment) {
        if (key == "display") {
            // The words stand for 1, 2 and 3; another value is read as a number.
            l.display = rest == "gui" ? 1u : rest == "view" ? 2u : rest == "room" ? 3u : u32(rest, key);
        } else if (key == "visible") {
            l.visible = boolean(rest, key);
        } else if (!uiStyleKey(l.nodes[0].style, key, rest)) {
            // Reached when the key is neither one of the layer's own nor a style key of the root.
            fail("unknown key '" + key + "' in [ui_layer]");
        }
        return;
    }
    // Split with regard to quotes, unlike the room's lines, so the text and the settings may hold
    // blanks.
    const auto ws = quotedWords(rest);
    if (key == "panel") {
        if (ws.empty()) fail("expected 'panel NAME|none key=value...'");
        UINodeDesc n;
        if (ws[0] != "none") n.name = name(ws[0], "panel");
        // The root unless a 'parent' setting names another panel. The panel declared last is not
        // the default here, as it is for elements.
        size_t parent = 0;
        for (const auto& [k, v] : pairs(ws, 1)) {
            if (k == "parent") parent = nodeNamed(v, "parent");
            else if (!uiPanelKey(n, k, v)) fail("unknown panel setting '" + k + "'");
        }
        l.nodes.push_back(std::move(n));
        // Makes the new panel the target of the element lines that follow, until another panel is
        // declared.
        l.current = l.nodes.size() - 1;
        // The flag tells what the index refers to: true for a node, false for an element. Nodes
        // are linked by index because the push_back above may move the whole vector; the parent is
        // looked up after it for the same reason.
        l.nodes[parent].children.push_back({true, l.current});
        return;
    }
    UIElementDesc e;
    // The number of words before the settings: the asset alone, or font and text for a 'text'
    // line.
    size_t from = 1;
    if (key == "instance") e.kind = 3;
    else if (key == "sequence") e.kind = 4;
    else if (key == "sprite") e.kind = 5;
    else if (key == "text") e.kind = 6, from = 2;
    else fail("unknown line '" + key + "' in [ui_layer]");
    if (ws.size() < from) fail("expected '" + key + (e.kind == 6 ? " FONT TEXT" : " ASSET") + " key=value...'");
    e.asset = ws[0];
    if (e.kind == 6) e.text = text(ws[1]);
    // Starts with the panel declared last; a 'panel=' setting sends just this element elsewhere
    // and leaves l.current as it is.
    size_t node = l.current;
    for (const auto& [k, v] : pairs(ws, from)) {
        if (k == "panel") node = nodeNamed(v, "panel");
        else uiElementKey(e, k, v);
    }
    l.elements.push_back(std::move(e));
    // Panels and elements share one list of children, so their order in it is the order of the
    // lines.
    l.nodes[node].children.push_back({false, l.elements.size() - 1});
}

// Works on the sprite opened last, whichever of the three sprite sections opened it:
// [vector_sprite] and [skeleton] pass a few of their keys on to it. A key renamed here has to be
// renamed in their lists as well.
void Parser::spriteKey(const std::string& key, const std::string& v) {
    SpriteDesc& s = m_project.sprites.back();
    if (key == "sequence") {
        s.sequence = name(v, key);
        return;
    }
    // Checks the count before it writes, so out must have room for n numbers.
    auto ints = [&](int32_t* out, size_t n) {
        auto ws = words(v);
        if (ws.size() != n) fail(key + " takes " + std::to_string(n) + " numbers");
        for (size_t i = 0; i < n; ++i) out[i] = i32(ws[i], key);
    };
    if (key == "size") {
        int32_t wh[2];
        ints(wh, 2);
        s.width = wh[0], s.height = wh[1];
    } else if (key == "origin") {
        int32_t xy[2];
        ints(xy, 2);
        s.xorigin = xy[0], s.yorigin = xy[1];
    } else if (key == "frames") s.frames = i32(v, key);
    else if (key == "image") {
        s.image = text(v);
        // Relative to the description's folder.
        const size_t slash = m_origin.find_last_of('/');
        // An absolute path and an empty one stay as written, as does any path when the origin has
        // no folder part.
        if (!s.image.empty() && s.image[0] != '/' && slash != std::string::npos)
            s.image = m_origin.substr(0, slash + 1) + s.image;
    } else if (key == "shape") {
        s.shape = text(v);
        if (s.shape != "box" && s.shape != "disc" && s.shape != "diamond") fail("shape is box, disc or diamond");
    } else if (key == "colour" || key == "color") s.colour = u32(v, key);
    else if (key == "trim") s.trim = boolean(v, key);
    else if (key == "bbox_mode") s.bboxMode = i32(v, key);
    else if (key == "bbox") ints(s.bbox, 4);
    else if (key == "mask_type") s.maskType = i32(v, key);
    else if (key == "record") s.recordVersion = v == "legacy" ? -1 : i32(v, key);
    else if (key == "speed") s.speed = real(v, key);
    else if (key == "speed_type") s.speedType = i32(v, key);
    else if (key == "group") s.group = text(v);
    else if (key == "nineslice") {
        auto ws = words(v);
        // Words 0 to 3 are the borders, word 4 the switch and words 5 to 9 the tile modes, as in
        // "4 4 8 8 true 0 0 0 0 0". The key itself marks the sprite as having nine-slice data,
        // even when the switch is false.
        if (ws.size() != 10) fail("nineslice takes left top right bottom enabled and five tile modes");
        s.nineSlice = true;
        for (int i = 0; i < 4; ++i) s.nineSliceBorders[i] = i32(ws[size_t(i)], key);
        s.nineSliceEnabled = boolean(ws[4], key);
        for (int i = 0; i < 5; ++i) s.nineSliceModes[i] = i32(ws[size_t(5 + i)], key);
    } else fail("unknown key '" + key + "' in [sprite]");
}

// Apart from the settings there is one directive: "anim 5 5 6 7" gives tile 5 the frames 5, 6 and
// 7. Each such line is appended, in the order written.
void Parser::tilesetLine(const std::string& key, const std::string& v, bool assignment) {
    TilesetDesc& t = m_project.tilesets.back();
    if (!assignment) {
        // anim TILE F0 F1 ...: the tiles the tile shows in each frame.
        auto ws = words(v);
        if (key != "anim" || ws.empty()) fail("[tileset] takes 'key = value' and 'anim TILE FRAME...' lines");
        std::vector<uint32_t> frames;
        for (size_t i = 1; i < ws.size(); ++i) frames.push_back(u32(ws[i], "anim"));
        t.animations.emplace_back(i32(ws[0], "anim"), frames);
        return;
    }
    // Serves the three settings made of two numbers, in the order x then y, or width then height.
    auto pair = [&](int32_t* a, int32_t* b) {
        auto ws = words(v);
        if (ws.size() != 2) fail(key + " takes 2 numbers");
        *a = i32(ws[0], key), *b = i32(ws[1], key);
    };
    if (key == "image") t.image = name(v, key);
    else if (key == "collision") t.collisionSprite = name(v, key);
    else if (key == "tile_size") pair(&t.tileWidth, &t.tileHeight);
    else if (key == "separation") pair(&t.separationX, &t.separationY);
    else if (key == "border") pair(&t.borderX, &t.borderY);
    else if (key == "columns") t.columns = i32(v, key);
    else if (key == "count") t.count = i32(v, key);
    else if (key == "frames") t.framesPerTile = i32(v, key);
    else if (key == "frame_length") t.frameLength = integer(v, key, INT64_MIN, INT64_MAX);
    else if (key == "version") t.blockVersion = i32(v, key);
    else fail("unknown key '" + key + "' in [tileset]");
}

// The group's name comes from the header; sprites name the group they want with their own 'group'
// key, and that link is not checked here.
void Parser::textureGroupKey(const std::string& key, const std::string& v) {
    TextureGroupDesc& g = m_project.textureGroups.back();
    if (key == "directory") g.directory = text(v);
    else if (key == "extension") g.extension = text(v);
    else if (key == "load_type") {
        g.loadType = i32(v, key);
        if (g.loadType < 0 || g.loadType > 2) fail("load_type is 0 (default), 1 or 2 (dynamic)");
    } else if (key == "scaled") g.scaled = boolean(v, key);
    else fail("unknown key '" + key + "' in [texture_group]");
}

// The parser holds a view of the text and lives just for this expression, so the text need not
// outlast the call.
GameProject ParseProject(std::string_view text, const std::string& origin) { return Parser(text, origin).parse(); }

GameProject LoadProjectFile(const std::string& path) {
    // Opened in binary mode so that the bytes arrive unchanged on every platform; parse() removes
    // the carriage returns of CRLF files itself.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw BuildError("cannot open " + path);
    std::ostringstream all;
    all << in.rdbuf();
    // Tells a read error from the normal end of the file, which does not set the bad bit. An empty
    // file is no error and is parsed as an empty text.
    if (in.bad()) throw BuildError("cannot read " + path);
    // The path serves as the origin: it starts the error messages, and its folder is where
    // relative image, font, shader and skeleton files are looked for.
    return ParseProject(all.str(), path);
}

}  // namespace vorrel::builder
