// Deliberately broken game data files, each made from a valid one by the
// smallest change that breaks one thing the loader checks. Every change
// keeps the rest of the file, offsets included, as it was.

#include <cstring>

#include "GameDataBuilder.h"

namespace vorrel::builder {

namespace {

// Turns a missing chunk into a BuildError that names the variant, so a game that cannot carry the
// fault gives no file instead of an unbroken one. The reference points into g.layout and lives as
// long as g does.
const ChunkInfo& need(const GameImage& g, const char* tag, const char* variant) {
    const ChunkInfo* c = g.layout.find(tag);
    if (!c) throw BuildError(std::string(variant) + ": the file has no " + tag + " chunk");
    return *c;
}

// Overwrites just the four tag bytes. The length word behind them stays, so a reader still steps
// over the chunk to the right place.
void retag(std::vector<uint8_t>& bytes, const ChunkInfo& c, const char* tag) { std::memcpy(&bytes[c.header], tag, 4); }

// The second byte of the GEN8 body. A missing or too short chunk gives 0, which the callers treat
// like the versions below 15.
uint8_t formatVersion(const GameImage& g) {
    const ChunkInfo* gen = g.layout.find("GEN8");
    return gen && gen->length > 1 ? g.bytes[gen->body + 1] : 0;
}

// FUNC, current layout: i32 count, then 12-byte entries {name, i32 reference
// count, first reference}. VARI, current layout: three counts, then 20-byte
// entries {name, -, -, reference count, first reference}, name 0 ending the list.
struct SymbolEntry {
    uint32_t at;  // file offset of the entry
    // File offset of the first character of the name, so textAt can read from it directly.
    uint32_t nameRef;
    uint32_t references;
    uint32_t firstRefAt;  // file offset of the first-reference field
};

// Lists the function entries with their file offsets. The offsets also hold in a copy of g.bytes,
// as long as nothing is inserted before them.
std::vector<SymbolEntry> funcEntries(const GameImage& g) {
    std::vector<SymbolEntry> out;
    const ChunkInfo* c = g.layout.find("FUNC");
    if (!c || c->length < 4) return out;
    const auto& b = g.bytes;
    uint32_t n = ReadU32(b, c->body);
    const uint8_t version = formatVersion(g);
    // Below version 15 there is no count word: entries start at the body and fill the chunk, so a
    // body of 24 bytes gives two.
    if (version < 15) {
        for (uint32_t at = c->body; at + 12 <= c->body + c->length; at += 12)
            out.push_back({at, ReadU32(b, at), ReadU32(b, at + 4), at + 8});
        return out;
    }
    // The stored count is capped by the chunk length: in a chunk of 28 bytes the second entry ends
    // at 4 + 24 = 28, and a third is not read even if the count says so.
    for (uint32_t i = 0; i < n && c->body + 4 + 12 * (i + 1) <= c->body + c->length; ++i) {
        uint32_t at = c->body + 4 + 12 * i;
        out.push_back({at, ReadU32(b, at), ReadU32(b, at + 4), at + 8});
    }
    return out;
}

// The counterpart of funcEntries for variables. It brings both layouts to the same SymbolEntry
// form, so that reference-outside can search the two lists with one loop.
std::vector<SymbolEntry> variEntries(const GameImage& g) {
    std::vector<SymbolEntry> out;
    const ChunkInfo* c = g.layout.find("VARI");
    if (!c) return out;
    const auto& b = g.bytes;
    const uint8_t version = formatVersion(g);
    if (version < 15) {
        for (uint32_t at = c->body; at + 12 <= c->body + c->length; at += 12)
            out.push_back({at, ReadU32(b, at), ReadU32(b, at + 4), at + 8});
        return out;
    }
    // Starts behind the three counts without using them; the end of the chunk or a zero name stops
    // the walk.
    for (uint32_t at = c->body + 12; at + 20 <= c->body + c->length; at += 20) {
        uint32_t name = ReadU32(b, at);
        if (name == 0) break;
        out.push_back({at, name, ReadU32(b, at + 12), at + 16});
    }
    return out;
}

// Copies up to the zero byte or the end of the file. A reference outside the file gives an empty
// string, not an error.
std::string textAt(const GameImage& g, uint32_t ref) {
    std::string s;
    while (ref < g.bytes.size() && g.bytes[ref] != 0) s += static_cast<char>(g.bytes[ref++]);
    return s;
}

}  // namespace

// The list is built on the first call and shared afterwards. FindBrokenVariant searches it, so a
// new variant needs a row here as well as a case in MakeBrokenVariant to be reachable by name.
const std::vector<BrokenVariantName>& BrokenVariantNames() {
    static const std::vector<BrokenVariantName> names = {
        {BrokenVariant::FormSize, "form-size", "the FORM size is not the file size - 8"},
        {BrokenVariant::UnknownChunk, "unknown-chunk", "an extra chunk with a tag no reader knows"},
        {BrokenVariant::ChunkPastEnd, "chunk-past-end", "the last chunk's length runs past the end of the file"},
        {BrokenVariant::OffsetOutside, "offset-outside",
         "the first object entry offset points past the end of the file"},
        {BrokenVariant::StringOutside, "string-outside", "the project name reference points past the end of the file"},
        {BrokenVariant::ShortVari, "short-vari", "the variable chunk is cut to 12 bytes (below its 32-byte minimum)"},
        {BrokenVariant::OldRoomFormat, "old-room-format", "every room entry says room format 1"},
        {BrokenVariant::OldHeaderTag, "old-header-tag", "the header chunk is tagged GEN7"},
        {BrokenVariant::UnknownFunction, "unknown-function", "the first function entry names a text no function has"},
        {BrokenVariant::ReferenceOutside, "reference-outside",
         "the first variable (else function) reference chain starts past the end of the file"},
        {BrokenVariant::ListCountPastEnd, "list-count-past-end",
         "the room list's count runs past the end of its chunk"},
        {BrokenVariant::MissingTpag, "missing-tpag",
         "the texture-page item chunk is missing (retagged as a skipped chunk)"},
        {BrokenVariant::EventWithoutAction, "event-without-action", "the first event record has an action count of 0"},
        {BrokenVariant::ParentCycle, "parent-cycle", "the first object type is its own parent"},
        {BrokenVariant::RoomEntryOutside, "room-entry-outside",
         "the first room entry offset points past the end of the file"},
        {BrokenVariant::RoomNameOutside, "room-name-outside",
         "the first room's name reference points past the end of the file"},
        {BrokenVariant::RoomInstanceOutside, "room-instance-outside",
         "the first room's first instance record lies past the end of the file"},
        {BrokenVariant::RoomLayerOutside, "room-layer-outside",
         "the first room's first layer list entry points past the end of the file"},
        {BrokenVariant::RoomLayerIdsOutside, "room-layer-ids-outside",
         "the first room's first instance layer's id list runs past the end of the file"},
        {BrokenVariant::HugeTilemap, "huge-tilemap",
         "the first tilemap layer says 16384 x 16384 cells over its few packed bytes"},
        {BrokenVariant::TileFramesOutside, "tile-frames-outside",
         "the first tileset's animation table runs past the end of the file"},
    };
    return names;
}

// The name must match exactly. When it returns false, out keeps its old value.
bool FindBrokenVariant(std::string_view name, BrokenVariant& out) {
    for (const auto& n : BrokenVariantNames())
        if (name == n.name) {
            out = n.variant;
            return true;
        }
    return false;
}

// Works on a copy and leaves g as it was. The cases find their place through g.layout, whose
// offsets fit the copy because they overwrite words in place; the one that adds bytes adds them at
// the end. A game without the part to break throws BuildError.
std::vector<uint8_t> MakeBrokenVariant(const GameImage& g, BrokenVariant variant) {
    std::vector<uint8_t> b = g.bytes;
    const auto fileSize = static_cast<uint32_t>(b.size());
    // A place past the end of the file, far enough that no read of a few
    // words from it stays inside.
    const uint32_t outside = fileSize + 0x1000;

    switch (variant) {
    // Four more than the right value: a file of 1000 bytes says 996 instead of 992.
    case BrokenVariant::FormSize: WriteU32(b, 4, fileSize - 8 + 4); break;

    case BrokenVariant::UnknownChunk: {
        // A chunk of length 0 is skipped whatever its tag, so it carries a word.
        const uint8_t chunk[] = {'Q', 'Q', 'Q', 'Q', 4, 0, 0, 0, 0, 0, 0, 0};
        b.insert(b.end(), std::begin(chunk), std::end(chunk));
        // The FORM size grows with the 12 added bytes, so the strange tag stays the one thing that
        // differs. A file of 1000 bytes becomes 1012 and says 1004.
        WriteU32(b, 4, static_cast<uint32_t>(b.size() - 8));
        break;
    }

    case BrokenVariant::ChunkPastEnd: {
        if (g.layout.chunks.empty()) throw BuildError("chunk-past-end: the file has no chunk");
        const ChunkInfo& last = g.layout.chunks.back();
        // The word after the tag is the length. The FORM size is left alone, so just this chunk
        // claims 64 bytes too many.
        WriteU32(b, last.header + 4, last.length + 64);
        break;
    }

    case BrokenVariant::OffsetOutside: {
        const ChunkInfo& objt = need(g, "OBJT", "offset-outside");
        if (g.layout.objectEntries.empty()) throw BuildError("offset-outside: the game has no object type");
        // The list starts with its count, so the first entry offset is at body + 4. The check
        // above makes sure that the word really is an offset.
        WriteU32(b, objt.body + 4, outside);
        break;
    }

    case BrokenVariant::StringOutside: {
        const ChunkInfo& gen = need(g, "GEN8", "string-outside");
        WriteU32(b, gen.body + 40, outside);
        break;
    }

    case BrokenVariant::ShortVari: {
        // The body keeps its three counts; the rest of its bytes become a
        // chunk that every reader skips, so no other offset moves.
        const ChunkInfo& vari = need(g, "VARI", "short-vari");
        if (formatVersion(g) < 15)
            throw BuildError("short-vari: the variable chunk has a minimum size only from format version 15");
        // This also protects the split below, which needs 12 bytes of counts and 8 for the new
        // chunk header; a shorter body would make the remaining length wrap around.
        if (vari.length < 32)
            throw BuildError(
                "short-vari: the variable chunk is already shorter than 32 bytes (the game has no variables)");
        WriteU32(b, vari.header + 4, 12);
        std::memcpy(&b[vari.body + 12], "DAFL", 4);
        // The two parts fill the old body exactly: a length of 52 becomes 12 bytes of counts, 8 of
        // header and 32 of skipped body, and the next chunk starts where it did.
        WriteU32(b, vari.body + 16, vari.length - 12 - 8);
        break;
    }

    case BrokenVariant::OldRoomFormat:
        if (g.layout.roomEntries.empty()) throw BuildError("old-room-format: the game has no room");
        for (uint32_t at : g.layout.roomEntries) {
            uint32_t flags = ReadU32(b, at + 0x24);
            // Only the upper half of the word is replaced and the lower 16 bits are kept:
            // 0x00030001 becomes 0x00010001.
            WriteU32(b, at + 0x24, (flags & 0xFFFFu) | (1u << 16));
        }
        break;

    case BrokenVariant::OldHeaderTag: retag(b, need(g, "GEN8", "old-header-tag"), "GEN7"); break;

    case BrokenVariant::UnknownFunction: {
        // The name reference moves one character into its own text: a text
        // that names no function of the game (or an empty one, which the
        // loader refuses as well).
        auto funcs = funcEntries(g);
        if (funcs.empty()) throw BuildError("unknown-function: the game calls no function");
        // Moving the reference by one turns "abc" into "bc" without touching the string data,
        // which other references may share.
        std::string moved = textAt(g, funcs[0].nameRef + 1);
        // If the shortened text equals a name in the function chunk, the entry would still name a
        // known function, so the variant is refused.
        for (const auto& f : funcs)
            if (textAt(g, f.nameRef) == moved)
                throw BuildError("unknown-function: '" + moved + "' is itself a function of the game");
        WriteU32(b, funcs[0].at, funcs[0].nameRef + 1);
        break;
    }

    case BrokenVariant::ReferenceOutside: {
        // Variables come first, functions serve when no variable is referenced. Entries without
        // references are passed over, as they have no chain to break.
        for (const auto& list : {variEntries(g), funcEntries(g)})
            for (const auto& e : list)
                if (e.references > 0) {
                    WriteU32(b, e.firstRefAt, outside);
                    // Leaves both loops at once, so a single chain is broken; the throw below is
                    // reached when neither list has a reference.
                    return b;
                }
        throw BuildError("reference-outside: the game has no variable or function reference");
    }

    case BrokenVariant::ListCountPastEnd: {
        const ChunkInfo& room = need(g, "ROOM", "list-count-past-end");
        // Enough entries that the offset array alone runs past the file.
        WriteU32(b, room.body, fileSize / 4 + 1);
        break;
    }

    case BrokenVariant::RoomEntryOutside:
        if (g.layout.roomEntries.empty()) throw BuildError("room-entry-outside: the game has no room");
        WriteU32(b, need(g, "ROOM", "room-entry-outside").body + 4, outside);
        break;

    case BrokenVariant::RoomNameOutside:
        if (g.layout.roomEntries.empty()) throw BuildError("room-name-outside: the game has no room");
        // The name reference is the first word of a room entry, so the entry's own offset is the
        // place to write.
        WriteU32(b, g.layout.roomEntries.front(), outside);
        break;

    case BrokenVariant::RoomInstanceOutside: {
        if (g.layout.roomEntries.empty()) throw BuildError("room-instance-outside: the game has no room");
        const uint32_t list = ReadU32(b, g.layout.roomEntries.front() + 0x30);
        // The zero test must come first, since reading at offset 0 would take the start of the
        // file for a count. With a count of 0 the word at list + 4 would belong to something else.
        if (list == 0 || ReadU32(b, list) == 0)
            throw BuildError("room-instance-outside: the first room has no instance");
        WriteU32(b, list + 4, outside);
        break;
    }

    case BrokenVariant::RoomLayerOutside: {
        if (g.layout.roomEntries.empty()) throw BuildError("room-layer-outside: the game has no room");
        const uint32_t list = ReadU32(b, g.layout.roomEntries.front() + 0x5C);
        if (list == 0 || ReadU32(b, list) == 0) throw BuildError("room-layer-outside: the first room has no layer");
        WriteU32(b, list + 4, outside);
        break;
    }

    case BrokenVariant::RoomLayerIdsOutside: {
        if (g.layout.roomEntries.empty()) throw BuildError("room-layer-ids-outside: the game has no room");
        const uint32_t list = ReadU32(b, g.layout.roomEntries.front() + 0x5C);
        // A room without a layer list counts as having no layers, so the loop does not run and the
        // throw below reports it.
        const uint32_t n = list == 0 ? 0 : ReadU32(b, list);
        uint32_t ids = 0;
        for (uint32_t i = 0; i < n && ids == 0; ++i) {
            // Layer record: type at 8, effect entry count at 44, type data after the 12-byte entries.
            const uint32_t rec = ReadU32(b, list + 4 + 4 * i);
            // Takes the first layer of type 2; a nonzero ids ends the loop. With the record at
            // 1000 and two effect entries, the type data starts at 1000 + 48 + 24 = 1072.
            if (ReadU32(b, rec + 8) == 2) ids = rec + 48 + 12 * ReadU32(b, rec + 44);
        }
        if (ids == 0) throw BuildError("room-layer-ids-outside: the first room has no instance layer");
        // At four bytes an id this count needs 4 GiB, a size that wraps to 0 when it is computed
        // in 32 bits.
        WriteU32(b, ids, 0x40000000u);
        break;
    }

    case BrokenVariant::HugeTilemap:
        if (g.layout.tilemapRecords.empty()) throw BuildError("huge-tilemap: the game has no tilemap layer");
        // Width and height give 268,435,456 cells together, while the packed cell data keeps its
        // few bytes.
        WriteU32(b, g.layout.tilemapRecords.front() + 4, 16384);
        WriteU32(b, g.layout.tilemapRecords.front() + 8, 16384);
        break;

    case BrokenVariant::TileFramesOutside: {
        const ChunkInfo& bgnd = need(g, "BGND", "tile-frames-outside");
        // A body below 8 bytes has no room for a count and a first offset, so it is treated as
        // having no tileset.
        const uint32_t entry = bgnd.length >= 8 ? ReadU32(b, bgnd.body + 4) : 0;
        if (entry == 0 || ReadU32(b, entry + 20) < 2)
            throw BuildError("tile-frames-outside: the first tileset has no tile block");
        // The same bound as in list-count-past-end: at one word or more per item, the table is
        // longer than the whole file.
        WriteU32(b, entry + 56, fileSize / 4 + 1);
        break;
    }

    case BrokenVariant::MissingTpag: retag(b, need(g, "TPAG", "missing-tpag"), "DAFL"); break;

    case BrokenVariant::EventWithoutAction:
        if (g.layout.eventRecords.empty()) throw BuildError("event-without-action: the game has no event");
        WriteU32(b, g.layout.eventRecords.front() + 4, 0);
        break;

    case BrokenVariant::ParentCycle:
        if (g.layout.objectEntries.empty()) throw BuildError("parent-cycle: the game has no object type");
        // The first object type has index 0, so a parent index of 0 makes it point to itself.
        WriteU32(b, g.layout.objectEntries.front() + 24, 0);
        break;
    }
    return b;
}

}  // namespace vorrel::builder
