/*
 * Reads the string and code tables of the game image and binds the bytecode to the running engine
 * by writing variable and function ids into it in place. STRG_Read and CODE_Read fill g_GameCode.
 * VARI_Load and FUNC_Load then resolve names and follow each name's chain of reference places, and
 * they check every place against the code body bounds that CODE_Read stored, so CODE_Read has to
 * run before them. CODE_UpgradeOld walks the same code table to convert old instruction words.
 * Each in-place change records the image generation, which makes a second walk over the same image
 * skip it.
 */
#include "gamedata/CodeChunks.h"

#include <cstdio>

#include "gamedata/GameDataServices.h"
#include "gamedata/GameHeader.h"
#include "gamedata/InterpreterSetup.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/Variables.h"
#include "vm/interpreter/CodeBlock.h"
#include "vm/interpreter/Instruction.h"

GameCodeState g_GameCode;
// GameCode_Reset leaves these marks alone; a mark stops matching once g_GameImageGeneration
// changes.
GameCodePatches g_GameCodePatches;

namespace {

// The low 16 bits of an instruction word whose function operand gets an extra mark in
// PatchFunctionChain.
constexpr uint32_t kOperandFieldPushRef = 0xFFF5;

// Reports a name that cannot be resolved, then ends the process; when the
// exit service returns, the file is refused instead.
bool FatalName(const ChunkReader& r, uint64_t at, const char* what, const char* name) {
    char message[1024];
    std::snprintf(message, sizeof message, "Error on load\nUnable to find %s %s\n", what, name ? name : "");
    // The text goes through "%s" because the name comes from the file and may contain percent
    // signs.
    Error_Raise("%s", message);
    g_GameDataServices.fatalExit(1);
    return r.Fail(at, "unable to find %s '%s'", what, name ? name : "");
}

// A reference place: `length` bytes at `offset` inside the code chunk.
bool PlaceInCode(const ChunkReader& r, uint64_t offset, uint64_t length, uint64_t entryAt) {
    // The length is compared with the space left, so no sum can overflow. For a body from 100 to
    // 200 and a length of 4, offset 196 passes and 197 fails. While no code chunk has been read
    // both bounds are zero and every place is refused.
    if (g_GameCode.codeBodyEnd > g_GameCode.codeBodyStart && offset >= g_GameCode.codeBodyStart &&
        offset <= g_GameCode.codeBodyEnd && length <= g_GameCode.codeBodyEnd - offset)
        return true;
    return r.Fail(entryAt, "reference place %llu lies outside the code chunk",
                  static_cast<unsigned long long>(offset));
}

// The chain's reference count can be at most one per code word.
bool ChainCountFits(const ChunkReader& r, uint32_t count, uint64_t entryAt) {
    // This bounds the patch loops even when damaged distances lead a chain round in a circle. A
    // body of 1000 bytes allows a count of up to 250.
    const uint64_t words = (g_GameCode.codeBodyEnd - g_GameCode.codeBodyStart) / 4;
    if (count <= words) return true;
    return r.Fail(entryAt, "reference count %u exceeds the code size", count);
}

// Reads the low `bits` bits as a signed number: flipping the sign bit and subtracting it maps the
// upper half to negatives. With 4 bits, 0xF becomes 7 and then 7 - 8 = -1, while 7 becomes 15 and
// then 15 - 8 = 7. `bits` must lie between 1 and 31, as a shift by 32 is undefined.
int64_t SignExtend(uint32_t v, int bits) {
    const uint32_t m = 1u << (bits - 1);
    v &= (1u << bits) - 1u;
    return static_cast<int64_t>(static_cast<int32_t>((v ^ m) - m));
}

// Patches the variable chain of one entry: the operand word sits 4 bytes
// after each place.
bool PatchVariableChain(const ChunkReader& r, uint64_t entryAt, uint32_t count, uint32_t first, int32_t id,
                        int distanceBits) {
    // An unreferenced name has no chain, so `first` is not looked at and may hold anything.
    if (count == 0) return true;
    if (!ChainCountFits(r, count, entryAt)) return false;
    int64_t place = first;
    for (uint32_t k = 0; k < count; ++k) {
        if (place < 0 || !PlaceInCode(r, static_cast<uint64_t>(place) + 4, 4, entryAt)) return false;
        const uint64_t at = static_cast<uint64_t>(place) + 4;
        // The old word has to be read before it is overwritten: its low bits hold the distance to
        // the next place, and the id takes their position. The bits under VMVAR_FLAGS_MASK are
        // carried over.
        const uint32_t old = GameImage_U32(at);
        GameImage_SetU32(at, (old & VMVAR_FLAGS_MASK) | (static_cast<uint32_t>(id) & VMVAR_ID_MASK));
        // The distance counts from the place, not from the operand word. With place 100, the
        // operand at 104 and a distance of 32, the next place is 132. The distance in the last
        // operand is added too, but the loop ends before it is used.
        place += SignExtend(old, distanceBits);
    }
    return true;
}

// Patches a function chain. Current layout: each place is the operand word
// itself, and the instruction word before it decides the push-reference mark.
bool PatchFunctionChain(const ChunkReader& r, uint64_t entryAt, uint32_t count, uint32_t first, int32_t id,
                        bool current) {
    if (count == 0) return true;
    if (!ChainCountFits(r, count, entryAt)) return false;
    int64_t place = first;
    for (uint32_t k = 0; k < count; ++k) {
        // Distances are signed, so a chain can run backwards and below zero; the casts to unsigned
        // below need this ruled out first.
        if (place < 0) return r.Fail(entryAt, "reference chain leaves the file");
        uint64_t at;
        uint32_t value = static_cast<uint32_t>(id);
        if (current) {
            // The 8 bytes checked are the instruction word and the operand after it. A place below
            // 4 has no room for that instruction, and the subtraction would wrap.
            if (place < 4 || !PlaceInCode(r, static_cast<uint64_t>(place) - 4, 8, entryAt)) return false;
            at = static_cast<uint64_t>(place);
            // For example, id 7 after an instruction word ending in 0xFFF5 is stored as
            // 0x05000007, and as plain 7 after any other.
            if ((GameImage_U32(at - 4) & 0xFFFF) == kOperandFieldPushRef) value |= 0x05000000u;
        } else {
            if (!PlaceInCode(r, static_cast<uint64_t>(place) + 4, 4, entryAt)) return false;
            at = static_cast<uint64_t>(place) + 4;
        }
        const uint32_t old = GameImage_U32(at);
        GameImage_SetU32(at, value);
        // Here the whole old word is the signed distance, unlike variable operands, which share
        // their word with flags.
        place += static_cast<int32_t>(old);
    }
    return true;
}

// Resolves a function name for either layout: script, extension function,
// then builtin. Absent or empty names do not resolve.
bool ResolveFunction(const char* name, int32_t* id) {
    if (!name || !*name) return false;
    return Function_Find(name, id) && *id >= 0;
}

// The fields of a code entry in the layout the code chunk was read with.
bool ReadCodeEntryFields(uint32_t entry, GameCodeEntry* out) {
    const bool current = g_GameCode.currentLayout;
    const uint64_t headerSize = current ? 20 : 8;
    // Comes before the field reads, which touch nothing beyond this header. Where the bytecode
    // itself lies is left to the callers to check.
    if (!GameImage_Contains(entry, headerSize)) return false;
    out->name = GameImage_TextAt(GameImage_U32(entry));
    out->length = GameImage_U32(entry + 4);
    if (current) {
        out->locals = GameImage_U16(entry + 8);
        out->argWord = GameImage_U16(entry + 10);
        // The stored offset is relative to its own position at entry + 12 and is signed, so the
        // bytecode may lie before its entry. An entry at 1000 with the value -400 has its code at
        // 612.
        out->bytecode = static_cast<uint64_t>(int64_t{entry} + 12 + GameImage_I32(entry + 12));
        out->entryOffset = GameImage_U32(entry + 16);
    } else {
        out->locals = 0;
        out->argWord = 0;
        // In the old layout the code follows directly after the 8-byte header.
        out->bytecode = uint64_t{entry} + 8;
        out->entryOffset = 0;
    }
    out->entryAt = entry;
    return true;
}

// Checked again on every read: reference patching may rewrite words of the
// entry records and of the offset array, which lie in the code chunk too.
bool ReadCodeEntry(uint32_t entry, GameCodeEntry* out) {
    return ReadCodeEntryFields(entry, out) && GameImage_Contains(out->bytecode, out->length) &&
           out->entryOffset <= out->length;
}

}  // namespace

// GameCode_Unpublish is called while g_GameCode still holds the old tables; the assignment then
// drops them.
void GameCode_Reset() {
    GameCode_Unpublish();
    g_GameCode = GameCodeState{};
}

bool STRG_Read(const GameChunk& chunk) {
    GameData_Log(LogChannel::Silent, "ID_STRG\n");
    ChunkReader r(chunk);
    uint32_t n = 0;
    uint64_t array = 0;
    if (!r.OffsetList(chunk.body, &n, &array, "string list")) return false;
    // Filled with null so that an absent string keeps its index and reads as null.
    std::vector<const char*> texts(n, nullptr);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t entry = 0;
        if (!r.ListEntry(array, i, 4, &entry, "string")) return false;
        if (entry == 0) continue;
        // The text begins after a 4-byte word at the start of the entry, which is not read here.
        const char* text = GameImage_TextAt(entry + 4);
        if (!text) return r.Fail(array + uint64_t{i} * 4, "string %u has no terminated text inside the file", i);
        texts[i] = text;
    }
    // The table is published after the last string has passed, so a refused chunk leaves the
    // previous values in place.
    g_GameCode.stringCount = n;
    g_GameCode.stringArray = array;
    g_GameCode.strings = std::move(texts);
    return true;
}

bool CODE_Read(const GameChunk& chunk) {
    GameData_Log(LogChannel::Silent, "Code_Load()\n");
    ChunkReader r(chunk);
    uint32_t n = 0;
    uint64_t array = 0;
    if (!r.OffsetList(chunk.body, &n, &array, "code list")) return false;
    const bool current = g_GameHeader.formatVersion >= 15;
    // Set before the loop because ReadCodeEntryFields picks the entry layout from it. The header
    // must therefore have been read before this chunk.
    g_GameCode.currentLayout = current;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t entry = 0;
        if (!r.ListEntry(array, i, current ? 20 : 8, &entry, "code entry")) return false;
        GameCodeEntry e;
        if (entry == 0 || !ReadCodeEntryFields(entry, &e))
            return r.Fail(array + uint64_t{i} * 4, "code entry %u is absent", i);
        const char* name = nullptr;
        if (!r.StringAt(entry, &name, "code entry name")) return false;
        if (!r.InImage(e.bytecode, e.length, "bytecode")) return false;
        // An offset equal to the length is accepted, the same limit that ReadCodeEntry applies
        // later.
        if (e.entryOffset > e.length) return r.Fail(entry + 16, "entry offset %u lies past the bytecode", e.entryOffset);
    }
    g_GameCode.codeCount = n;
    g_GameCode.codeArray = array;
    g_GameCode.hasBytecode = true;
    // These bounds are what PlaceInCode and ChainCountFits measure against when the variable and
    // function chunks are patched.
    g_GameCode.codeBodyStart = chunk.body;
    g_GameCode.codeBodyEnd = chunk.body + chunk.length;
    return true;
}

bool GameCode_GetEntry(int32_t codeIndex, GameCodeEntry* out) {
    // The sign is tested before the cast, which would turn a negative index into a large positive
    // one.
    if (codeIndex < 0 || static_cast<uint32_t>(codeIndex) >= g_GameCode.codeCount) return false;
    const uint32_t entry = GameImage_U32(g_GameCode.codeArray + uint64_t(codeIndex) * 4);
    return ReadCodeEntry(entry, out);
}

// Produces one item per code entry in table order, so position i in `entries` is code index i even
// where an entry cannot be used.
int32_t GameCode_BuildEntryInfos(std::vector<CodeEntryInfo>& entries) {
    entries.clear();
    for (uint32_t i = 0; i < g_GameCode.codeCount; ++i) {
        GameCodeEntry e;
        // An entry that no longer reads as one keeps its index with no code
        // (the file is refused by the main walk).
        if (!GameCode_GetEntry(static_cast<int32_t>(i), &e) || e.length > static_cast<uint32_t>(INT32_MAX)) {
            entries.push_back(CodeEntryInfo{"", nullptr, 0, 0, 0, 0});
            continue;
        }
        // Both casts to int32_t hold: the length was limited to INT32_MAX above, and
        // GameCode_GetEntry accepts no entry offset beyond the length.
        entries.push_back(CodeEntryInfo{e.name ? e.name : "", g_GameImage.start + e.bytecode,
                                        static_cast<int32_t>(e.length), e.locals, e.argWord,
                                        static_cast<int32_t>(e.entryOffset)});
    }
    return static_cast<int32_t>(entries.size());
}

bool VARI_Load(const GameChunk& chunk) {
    GameData_Log(LogChannel::Silent, "VARI_Load()\n");
    ChunkReader r(chunk);
    // Patching replaces the chain distances with ids, so a second pass would follow ids as if they
    // were distances.
    if (g_GameCodePatches.variables == g_GameImageGeneration) {
        GameData_Log(LogChannel::Debug, "VARI: the references of this file are already patched\n");
        return true;
    }
    const uint64_t b = chunk.body;
    const uint64_t end = chunk.body + chunk.length;

    if (g_GameHeader.formatVersion >= 15) {
        // 32 bytes are the 12-byte header of counts plus one 20-byte entry. Anything shorter has
        // no names, but the variable tables are still set up, empty.
        if (chunk.length < 32) {
            Variable_InitTables(0, 0);
            g_GameCodePatches.variables = g_GameImageGeneration;
            return true;
        }
        GameCodeState& c = g_GameCode;
        c.globalCount = GameImage_U32(b);
        c.instanceCount = GameImage_U32(b + 4);
        if (c.instanceCount == 0) c.instanceCount = 2;
        c.localCount = GameImage_U32(b + 8);
        // The global names are among the entries; the table is never sized
        // beyond what the chunk can hold.
        const uint64_t entryRoom = (chunk.length - 12) / 20;
        const uint64_t globals = c.globalCount < entryRoom ? c.globalCount : entryRoom;
        // The second size is the number of 20-byte entries after the 12-byte header, rounded up: a
        // length of 112 gives 119 / 20 = 5, and 113 gives 120 / 20 = 6.
        Variable_InitTables(static_cast<int32_t>(globals), static_cast<int32_t>((uint64_t{chunk.length} + 7) / 20));
        for (uint64_t at = b + 12; at + 20 <= end; at += 20) {
            const uint32_t nameRef = GameImage_U32(at);
            // A zero name offset ends the list; entries after it are not read.
            if (nameRef == 0) break;
            const char* name = nullptr;
            if (!r.String(nameRef, at, &name, "variable name")) return false;
            const int32_t id = Variable_FindOrAddSlot(name);
            if (id < 0) {
                char message[1024];
                std::snprintf(message, sizeof message, "Error on load\nUnable to find variable %s\n", name);
                Error_Raise("%s", message);
                g_GameDataServices.fatalExit(1);
                return r.Fail(at, "unable to find variable '%s'", name);
            }
            // The entry holds the reference count at +12 and the first place at +16. In this
            // layout a distance takes the low 28 bits of the operand.
            if (!PatchVariableChain(r, at, GameImage_U32(at + 12), GameImage_U32(at + 16), id, 28)) return false;
        }
    } else {
        g_GameCode.globalCount = 0;
        g_GameCode.instanceCount = 0;
        g_GameCode.localCount = 0;
        // The old chunk has no header: 12-byte entries of name, count and first place run from the
        // first byte until fewer than 12 are left.
        for (uint64_t at = b; at + 12 <= end; at += 12) {
            const char* name = nullptr;
            if (!r.StringAt(at, &name, "variable name")) return false;
            const int32_t id = Variable_FindOrAddOld(name);
            if (id < 0) {
                char message[1024];
                std::snprintf(message, sizeof message, "Error on load\nUnable to find variable %s\n", name ? name : "");
                Error_Raise("%s", message);
                g_GameDataServices.fatalExit(1);
                return r.Fail(at, "unable to find variable '%s'", name ? name : "");
            }
            // Old operands hold the distance in 29 bits, one more than the current layout.
            if (!PatchVariableChain(r, at, GameImage_U32(at + 4), GameImage_U32(at + 8), id, 29)) return false;
        }
    }
    // Marked after every chain has been patched; a refusal returns earlier and leaves the mark
    // unset.
    g_GameCodePatches.variables = g_GameImageGeneration;
    return true;
}

bool FUNC_Load(const GameChunk& chunk) {
    ChunkReader r(chunk);
    if (g_GameCodePatches.functions == g_GameImageGeneration) {
        GameData_Log(LogChannel::Debug, "FUNC: the references of this file are already patched\n");
        return true;
    }
    const uint64_t b = chunk.body;
    const uint64_t end = chunk.body + chunk.length;
    const bool current = g_GameHeader.formatVersion >= 15;
    uint64_t first = b;
    uint64_t stop = end;
    // The current layout starts with an entry count, which sets where the entries stop. The old
    // one has no count and its entries fill the chunk.
    if (current) {
        if (!r.InChunk(b, 4, "function count")) return false;
        const int32_t n = GameImage_I32(b);
        if (n <= 0) {
            g_GameCodePatches.functions = g_GameImageGeneration;
            return true;
        }
        // The product is formed in 64 bits, so a large count cannot wrap to a small size and pass.
        if (!r.InChunk(b + 4, uint64_t(n) * 12, "function entries")) return false;
        first = b + 4;
        stop = b + 4 + uint64_t(n) * 12;
    }
    for (uint64_t at = first; at + 12 <= stop; at += 12) {
        const char* name = nullptr;
        if (!r.StringAt(at, &name, "function name")) return false;
        int32_t id = -1;
        // One unresolved name stops the load, even when its reference count is zero, because the
        // name is looked up before the chain.
        if (!ResolveFunction(name, &id)) return FatalName(r, at, "function", name);
        if (!PatchFunctionChain(r, at, GameImage_U32(at + 4), GameImage_U32(at + 8), id, current)) return false;
    }
    g_GameCodePatches.functions = g_GameImageGeneration;
    return true;
}

uint32_t GameCode_UpgradeWord(uint32_t word) {
    return VM_UpgradeOldWord(word);
}

bool CODE_UpgradeOld(const GameChunk& chunk) {
    if (g_GameCodePatches.upgrade == g_GameImageGeneration) return true;
    // The code table is used here only if it came from this same chunk, which the body offset
    // shows. Otherwise the header's format decides: a current file needs no upgrade and an old one
    // is refused.
    const bool keptByPrePass = g_GameCode.hasBytecode && g_GameCode.codeBodyStart == chunk.body;
    // The layout is the one the pre-pass read the entries with.
    if (keptByPrePass ? g_GameCode.currentLayout : g_GameHeader.formatVersion >= 15) return true;
    ChunkReader r(chunk);
    if (!keptByPrePass) return r.Fail(chunk.body, "code chunk was not read by the header pass");
    for (uint32_t i = 0; i < g_GameCode.codeCount; ++i) {
        GameCodeEntry e;
        if (!GameCode_GetEntry(static_cast<int32_t>(i), &e))
            return r.Fail(g_GameCode.codeArray + uint64_t{i} * 4,
                          "code entry %u no longer lies inside the file after reference patching", i);
        uint64_t pos = 0;
        // Stops when fewer than 4 bytes are left, so an odd tail of the bytecode is not touched.
        while (pos + 4 <= e.length) {
            const uint64_t at = e.bytecode + pos;
            const uint32_t word = GameImage_U32(at);
            // Taken from the word before it is converted, since the operand sizes below are worked
            // out from the old opcode and type.
            const uint32_t old = word >> 24;
            GameImage_SetU32(at, GameCode_UpgradeWord(word));
            pos += 4;
            // Bit 0x40 of the old opcode means operand data follows, which must be stepped over or
            // it would be converted as if it were instructions. Types 0 and 3 take 8 bytes, the
            // other types up to 6 take 4, and higher ones take none. For 0xC0020000 the type is 2,
            // so the next instruction starts 8 bytes after this one.
            if (old & 0x40) {
                const uint32_t type = (word >> 16) & 0xF;
                if (type == 0 || type == 3) {
                    pos += 8;
                } else if (type <= 6) {
                    pos += 4;
                }
            }
        }
    }
    // Without this mark another walk over the image would convert words that are already
    // converted.
    g_GameCodePatches.upgrade = g_GameImageGeneration;
    return true;
}
