// The game data builder: reads a readable game description and writes a
// complete game data file (the FORM container and its chunks), or one of a
// set of deliberately broken variants that the loader has to refuse.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "BuildError.h"
#include "CodeModule.h"
#include "GameProject.h"

namespace vorrel::builder {

struct ChunkInfo {
    std::string tag;
    uint32_t header = 0;  // file offset of the chunk header
    uint32_t body = 0;    // file offset of the body
    uint32_t length = 0;  // body length
};

// Where the writer put things, for the broken variants and for tests.
struct ImageLayout {
    std::vector<ChunkInfo> chunks;
    std::vector<uint32_t> objectEntries;  // file offset of each object entry
    std::vector<uint32_t> eventRecords;   // file offsets of every event record, objects in order
    std::vector<uint32_t> roomEntries;    // file offset of each room entry
    std::vector<uint32_t> tilemapRecords;  // file offset of each tilemap layer's data (tileset, width, height, cells)
    std::vector<std::string> strings;     // STRG texts by index
    std::vector<uint32_t> stringOffsets;  // file offset of each text's first character

    const ChunkInfo* find(std::string_view tag) const;
};

struct GameImage {
    std::vector<uint8_t> bytes;
    ImageLayout layout;
    // Files that go beside the game data file: the data of each audio group
    // other than the first, under the group's file name, and the file of
    // each streamed (kind 100) sound under its own name.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> groupFiles;
    // The description's data files, under their names relative to the game
    // file's folder.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> dataFiles;
};

// Parses the text form (README.md). `origin` names the text in messages.
GameProject ParseProject(std::string_view text, const std::string& origin = "<project>");
GameProject LoadProjectFile(const std::string& path);

// Writes the game data file. The first form assembles the project's code.
GameImage BuildGameImage(const GameProject& project);
GameImage BuildGameImage(const GameProject& project, CodeModule& code);

// The checks the loader makes of the project's code, made before it is
// written (vorrel-build makes them): every function name a script or a
// builtin of the builtin order, every code entry passing the interpreter's
// checks from its entry. Throws a BuildError of one "file:line: ..." line per
// fault. BuildGameImage does not check, so that tests can write code the
// loader refuses.
void CheckProjectCode(const GameProject& project, bool checkArgumentCounts = true);

// The debug-symbol file that goes beside the game data file (the same name
// with the extension ".zbdebug"): a FORM container whose DBGI chunk maps
// each code index to a line table of {instruction byte offset, source
// character offset} pairs and whose SCPT chunk points at each code entry's
// source text: its code section after as many blank lines as the description
// has before it, so that its line numbers are those of the description.
std::vector<uint8_t> BuildDebugSymbols(const GameProject& project);

// Files that differ from a valid one in exactly one way that the loader
// checks for.
enum class BrokenVariant {
    FormSize,             // the FORM size is not the file size - 8
    UnknownChunk,         // an extra chunk with a tag no reader knows
    ChunkPastEnd,         // the last chunk's length runs past the end of the file
    OffsetOutside,        // an object entry offset points past the end of the file
    StringOutside,        // the project name reference points past the end of the file
    ShortVari,            // the variable chunk is cut below its 32-byte minimum
    OldRoomFormat,        // every room entry says room format 1
    OldHeaderTag,         // the header chunk is tagged GEN7
    UnknownFunction,      // a function entry names a text that no function has
    ReferenceOutside,     // a variable or function reference chain starts past the end of the file
    ListCountPastEnd,     // the room list's count runs past the end of its chunk
    MissingTpag,          // the texture-page item chunk is missing
    EventWithoutAction,   // an event record with an action count of 0
    ParentCycle,          // an object type that is its own parent
    RoomEntryOutside,     // the first room entry offset points past the end of the file
    RoomNameOutside,      // the first room's name reference points past the end of the file
    RoomInstanceOutside,  // the first room's first instance record lies past the end of the file
    RoomLayerOutside,     // the first room's first layer list entry points past the end of the file
    RoomLayerIdsOutside,  // the first room's first instance layer's id list runs past the end of the file
    HugeTilemap,          // the first tilemap layer says 16384 x 16384 cells over its few packed bytes
    TileFramesOutside,    // the first tileset's animation table runs past the end of the file
};

struct BrokenVariantName {
    BrokenVariant variant;
    const char* name;
    const char* description;
};
const std::vector<BrokenVariantName>& BrokenVariantNames();
bool FindBrokenVariant(std::string_view name, BrokenVariant& out);

std::vector<uint8_t> MakeBrokenVariant(const GameImage& valid, BrokenVariant variant);

}  // namespace vorrel::builder
