// The readable description of a game, as the builder's text format states
// it (see README.md). Names refer to other parts by name; the writer turns
// them into indices. Defaults are those of a small, ordinary game.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "VectorSpriteWriter.h"

#include "TestShaderPrograms.h"

namespace vorrel::builder {

// Options bits named by the description (the OPTN flags word).
enum OptionBit : int {
    kOptShowCursor = 4,
    kOptAltEnterFullscreen = 9,
    kOptFreezeWhenInactive = 15,
    kOptAbortOnError = 21,
    kOptCollisionCompatibility = 27,
    kOptFileSandboxOff = 28,
    kOptCopyOnWriteArrays = 29,
    kOptLenientJson = 30,
    kOptLenientNumberConversion = 31,
    kOptMethodOtherNotSelf = 32,
    kOptAudioErrorsSilent = 33,
    kOptAllowInstanceChange = 34,
    kOptKeepDrawOffsets = 35,
    kOptMouseFromSystemCursor = 36,
};

// The flags word of a game that says nothing about its options: the same
// settings the runtime has without an options chunk.
constexpr uint64_t kDefaultOptionFlags = (1ull << kOptShowCursor) | (1ull << kOptAltEnterFullscreen) |
                                         (1ull << kOptCopyOnWriteArrays) | (1ull << kOptAllowInstanceChange) |
                                         (1ull << kOptKeepDrawOffsets);

struct HeaderDesc {
    bool debuggerDisabled = true;
    uint8_t formatVersion = 17;  // byte 1 of the header; 15 and up: current bytecode layout
    std::string versionText;     // text shown after the game's version
    std::string configName = "Default";
    std::optional<int32_t> lastInstanceId;  // unset: the highest room instance id
    int32_t secondIdCounter = 0;
    int32_t gameId = 0;
    std::string projectName;
    std::string displayName;
    int32_t windowWidth = 800;
    int32_t windowHeight = 480;
    uint32_t flags = 2;
    uint64_t featureMask = ~0ull;
    uint32_t debuggerPort = 6502;
    float gameSpeed = 30.0f;
    std::vector<std::string> roomOrder;  // room names or indices; empty: every room in order
};

struct OptionsDesc {
    bool present = true;  // false: the file has no options chunk
    uint64_t flags = kDefaultOptionFlags;
    uint32_t windowColour = 0;
    std::vector<std::pair<std::string, std::string>> constants;
};

// One code entry: its name and its bytecode in the assembler's text form.
struct CodeDesc {
    std::string name;
    std::string text;
    int line = 0;  // line of the section in the description, for messages
};

struct ScriptDesc {
    std::string name;
    std::string code;          // code entry name
    bool constructor = false;  // "constructor = true", or a code entry marked constructor=1
};

struct EventDesc {
    int32_t type = 0;
    int32_t subtype = 0;
    std::string subtypeObject;  // collision events may name the other object
    std::string code;           // empty: the event has no code
};

struct PhysicsDesc {
    bool enabled = false;
    bool sensor = false;
    int32_t shape = 1;
    float density = 0.5f;
    float restitution = 0.1f;
    int32_t group = 0;
    float linearDamping = 0.1f;
    float angularDamping = 0.1f;
    float friction = 0.2f;
    bool awake = true;
    bool kinematic = false;
    std::vector<std::pair<float, float>> points;
};

// A sprite: its frames are generated (a shape in a colour) or cut from a PNG
// strip, packed onto the game's texture page and written as TPAG entries.
struct SkeletonSpriteDesc {
    std::string json, atlas;  // paths, relative to the description
};
struct SpriteDesc {
    std::string name;
    int32_t width = 16, height = 16;  // frame size (an image strip gives it)
    int32_t xorigin = 0, yorigin = 0;
    int32_t frames = 1;
    std::string image;                 // PNG strip, relative to the description
    std::string shape = "box";         // generated frames: box, disc, diamond
    uint32_t colour = 0xFFFFFFFFu;     // generated frames, 0xAABBGGRR
    bool trim = false;                 // store only the opaque part of each frame
    int32_t bboxMode = 0;              // 0 automatic, 1 full image, 2 manual
    int32_t bbox[4] = {0, 0, -1, -1};  // manual box left, top, right, bottom
    int32_t maskType = 0;              // 0 box, 1 precise (masks stored), 2 rotated box
    int32_t recordVersion = 1;         // -1: legacy record without header; 0..3 extended
    float speed = 30.0f;
    int32_t speedType = 0;
    bool nineSlice = false;
    int32_t nineSliceBorders[4] = {0, 0, 0, 0};
    bool nineSliceEnabled = true;
    int32_t nineSliceModes[5] = {0, 0, 0, 0, 0};
    // Frames given directly (library use): width x height pixels each, 0xAABBGGRR.
    std::vector<std::vector<uint32_t>> pixels;
    std::string group;  // texture group whose page holds the frames; empty: the game's own page
    std::string sequence;  // a [sequence] embedded in the record (version 2 and up); empty: none
    // A [vector_sprite]: its shapes and frames (kind 1 or 3) instead of
    // frames on the page, and the name of a ".zbs" file of its kind-1 data
    // to write beside the game (empty: none).
    std::shared_ptr<VectorSpriteDesc> vector;
    std::string zbs;
    // A [skeleton] sprite: its skeleton JSON and atlas text files; the
    // atlas's page images (PNG files beside the atlas, all of one size)
    // become its frames on the page.
    std::shared_ptr<SkeletonSpriteDesc> skeleton;
};

// A texture group: its sprites go on a page of their own. A dynamic group
// (load type 1 or 2) keeps that page in a file beside the game,
// "DIRECTORY/NAME_0EXTENSION" (or "NAME_0EXTENSION" without a directory).
struct TextureGroupDesc {
    std::string name;
    std::string directory;
    std::string extension = ".png";
    int32_t loadType = 0;  // 0 default, 1 dynamic (whole group), 2 dynamic (page by page)
    bool scaled = false;   // its pages may be shrunk by the global texture scale (TXTR flags bit 0)
};

// A tileset: its image is frame 0 of a sprite; tiles are laid out in rows
// of `columns` on it. Every tile shows itself in every animation frame
// unless an animation row says otherwise.
struct TilesetDesc {
    std::string name;
    std::string image;            // sprite whose frame 0 is the tileset image; empty: none
    std::string collisionSprite;  // sprite of the tiles' collision masks; empty: none (-1)
    int32_t tileWidth = 16, tileHeight = 16;
    int32_t separationX = 0, separationY = 0;
    int32_t borderX = 0, borderY = 0;
    int32_t columns = 1;
    int32_t count = 1;  // tiles, tile 0 (empty) included
    int32_t framesPerTile = 1;
    int64_t frameLength = 0;                                            // microseconds per animation frame
    int32_t blockVersion = 2;                                           // below 2: no tile block
    std::vector<std::pair<int32_t, std::vector<uint32_t>>> animations;  // tile, its frames
};

// A font whose glyph sheet the builder renders with FreeType from a font file.
struct FontDesc {
    std::string name;
    std::string file;      // TrueType/OpenType file, relative to the description
    std::string faceName;  // empty: the face's family name
    float size = 12;       // points at 96 dots per inch
    bool bold = false, italic = false;
    int32_t first = 32, last = 127;
    int32_t antialias = 1;       // 0: 1-bit glyphs
    bool kerning = true;         // pairs of the face's kerning within first..last
    int32_t sdfSpread = 0;       // > 0: glyphs rendered as signed distance fields with this spread
    int32_t recordVersion = 17;  // 17: current record; 16: the older one
    int line = 0;
};

struct ObjectDesc {
    std::string name;
    int32_t sprite = -1;
    std::string spriteName;  // a sprite by name (wins over the index)
    bool visible = true;
    bool solid = false;
    int32_t depth = 0;
    bool persistent = false;
    std::string parent;  // object name, or empty for none
    int32_t mask = -1;
    PhysicsDesc physics;
    std::vector<EventDesc> events;
};

struct ViewDesc {
    bool visible = true;
    int32_t x = 0, y = 0, width = 640, height = 480;
    int32_t portX = 0, portY = 0, portWidth = 640, portHeight = 480;
    int32_t borderX = 32, borderY = 32;
    int32_t speedX = -1, speedY = -1;
    std::string follow;  // object name, or empty for none
};

struct InstanceDesc {
    std::string object;
    int32_t x = 0, y = 0;
    uint32_t id = 0;  // 0: assigned by the writer
    std::string code;
    std::string preCode;
    float scaleX = 1.0f, scaleY = 1.0f;
    float imageSpeed = 1.0f;
    int32_t imageIndex = 0;
    uint32_t colour = 0xFFFFFFFFu;
    float rotation = 0.0f;
    int layer = -1;  // index into the room's layers
    int line = 0;    // line of the instance in the description, for messages
};

enum LayerType : int32_t {
    kLayerBackground = 1,
    kLayerInstances = 2,
    kLayerAssets = 3,
    kLayerTilemap = 4,
    kLayerEffect = 6,
};

// A particle-system element on an assets layer: an instance of a particle
// system asset placed in the room.
struct ParticleElementDesc {
    std::string name;
    std::string system;  // particle system asset by name
    int32_t id = -1;     // system id; -1: 0x800000 + the element's position in the game
    int32_t x = 0, y = 0;
    float xscale = 1, yscale = 1, angle = 0;
    uint32_t colour = 0xFFFFFFFFu;  // blend colour, alpha in the high byte
};

// A text item on an assets layer.
struct TextElementDesc {
    std::string name;
    std::string font;  // font asset by name; empty: none (-1)
    std::string text;
    int32_t x = 0, y = 0;
    float xscale = 1, yscale = 1, angle = 0;
    uint32_t colour = 0xFFFFFFFFu;  // blend colour, alpha in the high byte
    float xorigin = 0, yorigin = 0;
    int32_t align = 0;  // bits 0-7 horizontal, 8-15 vertical
    float charSpacing = 0, lineSpacing = 0, paragraphSpacing = 0;
    float frameW = -1, frameH = -1;
    bool wrap = false;
    int32_t wrapMode = 0;
    int32_t origin = 0;
};

// A sprite element on an assets layer.
struct AssetSpriteDesc {
    std::string name;
    std::string spriteName;  // a sprite by name (wins over the index)
    int32_t sprite = -1;
    int32_t x = 0, y = 0;
    float xscale = 1, yscale = 1, angle = 0;
    uint32_t colour = 0xFFFFFFFFu;  // blend colour, alpha in the high byte
    float imageSpeed = 1, imageIndex = 0;
    int32_t speedType = 0;
};

// A sequence element on an assets layer (layer element type 8).
struct SequenceElementDesc {
    std::string name;
    std::string sequenceName;  // a [sequence] by name (wins over the index)
    int32_t sequence = -1;
    int32_t x = 0, y = 0;
    float xscale = 1, yscale = 1, angle = 0;
    uint32_t colour = 0xFFFFFFFFu;  // blend colour, alpha in the high byte
    float speed = 1, head = 0;
    int32_t speedType = 0;
};

// A legacy tile element on an assets layer: a region of a sprite's first frame.
struct LegacyTileDesc {
    std::string spriteName;  // a sprite by name (wins over the index)
    int32_t sprite = -1;
    int32_t x = 0, y = 0;
    int32_t left = 0, top = 0, width = 0, height = 0;
    float xscale = 1, yscale = 1;
    uint32_t colour = 0xFFFFFFFFu;
};

// One value of a layer effect's parameter in room data: kind 0 a number, 1
// a colour "#AABBGGRR" (four floats R, G, B, A), 2 a sprite name; values of
// one parameter follow each other.
struct LayerFxParamDesc {
    int32_t kind = 0;
    std::string name;
    std::string value;
};

struct LayerDesc {
    std::string name;
    int32_t id = -1;  // -1: assigned by the writer
    int32_t type = kLayerInstances;
    int32_t depth = 0;
    float x = 0, y = 0, hspeed = 0, vspeed = 0;
    bool visible = true;
    // layer effect: its FX name (empty: none), parameters, enable flag
    std::string effect;
    std::vector<LayerFxParamDesc> fxParams;
    bool fxEnabled = true;
    // background
    bool bgVisible = true;
    bool bgForeground = false;
    int32_t bgSprite = -1;
    bool bgHTiled = false, bgVTiled = false, bgStretch = false;
    uint32_t bgColour = 0xFFFFFFFFu;
    float bgFirstFrame = 0.0f, bgAnimSpeed = 1.0f;
    int32_t bgSpeedType = 0;
    // tilemap
    int32_t tileset = -1;
    std::string tilesetName;  // a tileset by name (wins over the index)
    int32_t tilesWide = 0, tilesHigh = 0;
    std::vector<uint32_t> tiles;
    // assets
    std::vector<LegacyTileDesc> legacyTiles;
    std::vector<AssetSpriteDesc> sprites;
    std::vector<SequenceElementDesc> sequences;
    std::vector<ParticleElementDesc> particles;
    std::vector<TextElementDesc> texts;
};

struct RoomDesc {
    std::string name;
    std::string caption;
    int32_t width = 640, height = 480, speed = 30;
    bool persistent = false;
    std::string creationCode;
    bool viewsEnabled = false;
    bool clearViewportBackground = true;
    bool clearDisplayBuffer = true;
    int16_t formatVersion = 4;
    bool physicsWorld = false;
    float gravityX = 0.0f, gravityY = 10.0f, pixelsToMetres = 0.1f;
    std::vector<ViewDesc> views;
    std::vector<InstanceDesc> instances;
    std::vector<LayerDesc> layers;
};

// A sound: its data file (WAV or Ogg Vorbis) is read when the game file is
// built, relative to the description's folder, and stored in the game file
// (group 0) or in its audio group's file.
struct SoundDesc {
    std::string name;
    std::string file;
    int32_t kind = -1;  // -1: 101 for a WAV file, 103 for an Ogg Vorbis file
    float volume = 1.0f;
    float pitch = 1.0f;
    std::string group;  // audio group name; empty: the first group
    float length = -1.0f;
    int line = 0;
};

struct AudioGroupDesc {
    std::string name;
    std::string file;  // the group's data file; empty: "<name>.dat"
};

// An emitter of a particle system asset with the particle type it emits.
struct EmitterDesc {
    std::string name;
    bool enabled = true;
    int32_t mode = 0;  // 0 stream, 1 burst
    float number = 1;
    bool relative = false;
    float delayMin = 0, delayMax = 0;
    int32_t delayUnit = 1;
    float intervalMin = 0, intervalMax = 0;
    int32_t intervalUnit = 1;
    int32_t distribution = 0, regionShape = 0;
    float cx = 0, cy = 0, width = 0, height = 0;
    // the particle type
    int32_t sprite = -1, shape = 1;
    float frame = 0;
    bool animate = true, stretch = false, randomFrame = false;
    uint32_t colours[3] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};  // alpha in the high byte
    bool additive = false;
    float lifeMin = 100, lifeMax = 100;
    float xscale = 1, yscale = 1;
    float sizeMin = 1, sizeMax = 1, sizeIncr = 0, sizeWiggle = 0;  // both axes
    float speedMin = 0, speedMax = 0, speedIncr = 0, speedWiggle = 0;
    float gravityAmount = 0, gravityDirection = 270;
    float dirMin = 0, dirMax = 0, dirIncr = 0, dirWiggle = 0;
    float angMin = 0, angMax = 0, angIncr = 0, angWiggle = 0;
    bool angRelative = false;
    int32_t deathType = 0, deathNumber = 0, stepType = 0, stepNumber = 0;
};

// A path asset: its settings and control points (x, y, speed factor).
struct PathPointDesc {
    float x = 0, y = 0, speed = 100;
};
struct PathDesc {
    std::string name;
    int32_t kind = 0;  // 1 smooth, else straight lines
    bool closed = false;
    int32_t precision = 4;
    std::vector<PathPointDesc> points;
};

// An entry of the embedded image table (EMBI): a name and a frame of a
// sprite whose texture page item it names. Particle shapes bind to entries
// whose name contains the shape's name ("pt_shape_disk"); an entry whose
// name contains "fallbacktexture" is the texture fallback.
struct EmbeddedImageDesc {
    std::string name;
    std::string sprite;
    int32_t frame = 0;
};

struct ParticleSystemDesc {
    std::string name;
    int32_t xorigin = 0, yorigin = 0;
    bool newToOld = false;
    bool globalSpace = false;
    std::vector<std::string> emitters;  // by name, in editor order
};

// One language of the language table: its two names and its texts by entry
// name. The table's entries are the entry names of every language, in the
// order they first appear; a language without an entry has no text for it.
struct LanguageDesc {
    std::string name;
    std::string code;  // the second name
    std::vector<std::pair<std::string, std::string>> texts;
};

// A file placed beside the game data file when the game is written (a
// fixture the game reads): copied from a file relative to the description's
// folder, or made of text lines.
struct DataFileDesc {
    std::string name;    // relative to the game file's folder; may name folders
    std::string source;  // a file beside the description; empty: the lines
    std::string text;    // the lines, each followed by the line end
    bool crlf = false;   // lines end with CR LF instead of LF
    int line = 0;
};

// A timeline: moments in ascending time, each naming its code entry (empty:
// a moment without code).
struct TimelineDesc {
    std::string name;
    std::vector<std::pair<int32_t, std::string>> moments;
};

// An animation curve (ACRV): channels of points. Point handles are the
// Bezier control offsets before and after the point.
struct CurvePointDesc {
    float x = 0, y = 0;
    float inX = 0, inY = 0, outX = 0, outY = 0;
};
struct CurveChannelDesc {
    std::string name;
    int32_t type = 0;  // 0 linear, 1 Catmull-Rom, 2 Bezier
    int32_t iterations = 16;
    std::vector<CurvePointDesc> points;
};
struct AnimCurveDesc {
    std::string name;
    std::vector<CurveChannelDesc> channels;
};

// A sequence (SEQN, or embedded in a sprite record): tracks in a tree, each
// with its keyframes, plus message events, moments and the event functions.
// A keyframe's channels are given one `key` line each; lines with the same
// frame on one track form one keyframe. Values stay words until the file is
// written, where names are looked up by the track's type.
struct SequenceKeyDesc {
    float frame = 0, length = 1;
    bool stretch = false;
    int32_t channel = 0;
    std::vector<std::pair<std::string, std::string>> values;
    int line = 0;
};
struct SequenceTrackDesc {
    std::string type;      // graphic, audio, real, colour, bool, string, sequence, clipmask,
                           // clipmask_mask, clipmask_subject, group, sprite_frames, instance,
                           // text, particle, audio_effect
    std::string typeName;  // the stored type name, prefix included; empty: made from the type
    std::string name;
    bool hasName = true;
    int32_t subType = 0, traits = 0;
    bool oneShot = false;
    std::vector<std::pair<uint32_t, uint32_t>> traitEntries;  // key, linked id (key 0)
    std::vector<std::string> curves;                          // [animcurve] sections embedded in the track
    int parent = -1;                                          // index of the parent track; -1: top level
    std::vector<SequenceKeyDesc> keys;
    int line = 0;
};
struct SequenceDesc {
    std::string name;
    bool asset = true;  // false: only embedded in sprites (its SEQN slot stays empty)
    int32_t loopMode = 0;
    float speed = 30;
    int32_t speedType = 0;
    float length = 0;
    int32_t xorigin = 0, yorigin = 0;
    float volume = 1;
    uint32_t reserved[2] = {0, 0};
    std::vector<SequenceTrackDesc> tracks;
    // Message events: frame, channel, messages.
    struct Message {
        float frame;
        int32_t channel;
        std::vector<std::string> messages;
    };
    std::vector<Message> messages;
    // Moments: frame, channel, function name (empty: none).
    struct Moment {
        float frame;
        int32_t channel;
        std::string function;
    };
    std::vector<Moment> moments;
    std::vector<std::pair<uint32_t, std::string>> events;  // event id, function name
};

// A game shader: a program of the project's shader writer (tools/shader/)
// with its reflection, or a build error (a vertex blob holding the message).
struct ShaderDesc {
    std::string name;
    int32_t kind = 0;
    std::string program;
    // Bytecode files (compiled containers) of the two stages, with their
    // tables declared or read from the containers' reflection.
    std::string files[2];
    shaderbc::ShaderDeclStage declared[2];
    bool hasDeclaration[2] = {false, false};
    std::string error;
    bool failed = false;  // "error = TEXT" given
    int line = 0;
};

// A layer effect definition of the FEDS chunk: the FX name and its JSON text.
struct EffectDefinitionDesc {
    std::string name;
    std::string json;
};

// Tags of one asset: its kind ("object", "sprite", "sound", "room",
// "script", "particle_system" or a kind number) and its name, or "#N" for
// the index N.
struct TagEntryDesc {
    std::string kind;
    std::string asset;
    std::vector<std::string> tags;
    int line = 0;
};

struct TagsDesc {
    bool present = false;
    uint32_t version = 1;
    std::vector<std::string> extraTags;  // tags that no asset carries
    std::vector<TagEntryDesc> entries;
};

// An extension package of the EXTN chunk: its files (each with the
// functions scripts call) and its options.
struct ExtensionFunctionDesc {
    std::string name;
    std::string externalName;  // default: the name
    int32_t id = -1;           // the parser gives the next id of the game, from 1
    int32_t callKind = 12;     // 12: plain export; any other: stdcall-decorated
    int32_t resultType = 2;    // 1 string, 2 real
    std::vector<int32_t> argumentTypes;
};

struct ExtensionFileDesc {
    std::string name;
    int32_t kind = 1;
    std::string initFunction;
    std::string finalFunction;
    std::vector<ExtensionFunctionDesc> functions;
};

struct ExtensionOptionDesc {
    std::string name;
    int32_t type = 2;   // 0 bool, 1 real, 2 string
    std::string value;  // stored Base64-encoded
};

struct ExtensionDesc {
    std::string name;
    std::string origin;  // the package's first text
    std::string version = "1.0.0";
    std::vector<ExtensionFileDesc> files;
    std::vector<ExtensionOptionDesc> options;
};

// A UI layer (UILR): a tree of layout nodes whose elements are placed in
// the rectangles the layout gives them. Style values are the layout kit's
// numbers; lengths are a value and a unit (0 undefined, 1 point, 2 percent,
// 3 auto).
struct UILengthDesc {
    float value = 0.0f;
    uint32_t unit = 0;
};

// Unset values are the kit's defaults (align items stretch, align content
// flex-start, a column, position relative).
struct UIStyleDesc {
    uint32_t alignItems = 4, flexDirection = 0, flexWrap = 0, alignContent = 1;
    float rowGap = 0.0f, columnGap = 0.0f;
    UILengthDesc padding[4];  // left, right, top, bottom
    uint32_t justifyContent = 0, direction = 0;
};

// An element of a UI node: `kind` 3 instance, 4 sequence, 5 sprite, 6 text;
// `asset` the object, sequence, sprite or font (a name or a number).
struct UIElementDesc {
    uint32_t kind = 5;
    std::string asset;
    std::string name;  // none when empty
    int32_t x = 0, y = 0;
    float scaleX = 1.0f, scaleY = 1.0f;
    uint32_t colour = 0xFFFFFFFFu;
    float rotation = 0.0f;
    float imageSpeed = 1.0f;
    int32_t speedType = 0;
    float imageIndex = 0.0f;  // sequences: the head position
    int32_t id = -1;          // instances: negative takes a new id
    std::string code, preCode;
    bool flexVisible = true;
    int32_t anchor = 0;
    bool stretchWidth = false, stretchHeight = false, tileH = false, tileV = false, keepAspect = false;
    std::string text;
    float originX = 0.0f, originY = 0.0f;
    int32_t alignment = 0;
    float charSpacing = 0.0f, lineSpacing = 0.0f, paragraphSpacing = 0.0f;
    float frameWidth = 0.0f, frameHeight = 0.0f;
    bool wrap = false, wrapMode = false;
    int32_t textOrigin = 0;
};

// A layer root (index 0 of its layer's nodes) or a panel.
struct UINodeDesc {
    std::string name;  // panels: none when empty
    UIStyleDesc style;
    // width, height, min/max width, min/max height, left, right, top,
    // bottom, margin left, right, top, bottom
    UILengthDesc lengths[14];
    bool clip = false;
    uint32_t positionType = 1, alignSelf = 0;
    float grow = 0.0f, shrink = 0.0f;
    // Children in declaration order: a panel (index into the layer's nodes)
    // or an element (index into its elements).
    struct Child {
        bool panel;
        size_t index;
    };
    std::vector<Child> children;
};

struct UILayerDesc {
    std::string name;
    uint32_t display = 1;  // 1 GUI, 2 view, other: an ordinary room layer
    bool visible = true;
    std::vector<UINodeDesc> nodes;  // nodes[0] is the root
    std::vector<UIElementDesc> elements;
    size_t current = 0;  // the node the next element goes to (while parsing)
};

struct GameProject {
    std::string origin = "<project>";  // where the description came from, for messages
    HeaderDesc header;
    OptionsDesc options;
    std::vector<CodeDesc> codes;
    std::vector<ScriptDesc> scripts;
    std::vector<std::string> globalInit;  // code entry names, in run order
    std::vector<std::string> gameEnd;     // LKEN: code entries run at game end, in order
    std::vector<std::string> features;    // FEAT: feature names
    std::vector<ObjectDesc> objects;
    std::vector<RoomDesc> rooms;
    std::vector<SoundDesc> sounds;
    std::vector<AudioGroupDesc> audioGroups;
    std::vector<SpriteDesc> sprites;
    std::vector<TilesetDesc> tilesets;
    std::vector<FontDesc> fonts;
    std::vector<TextureGroupDesc> textureGroups;
    std::vector<EmitterDesc> emitters;
    std::vector<ParticleSystemDesc> particleSystems;
    std::vector<PathDesc> paths;
    std::vector<EmbeddedImageDesc> embeddedImages;
    std::vector<LanguageDesc> languages;
    std::vector<DataFileDesc> dataFiles;
    std::vector<TimelineDesc> timelines;
    std::vector<AnimCurveDesc> animCurves;
    std::vector<SequenceDesc> sequences;
    std::vector<ShaderDesc> shaders;
    std::vector<EffectDefinitionDesc> effectDefinitions;
    TagsDesc tags;
    std::vector<ExtensionDesc> extensions;
    std::vector<UILayerDesc> uiLayers;
};

}  // namespace vorrel::builder
