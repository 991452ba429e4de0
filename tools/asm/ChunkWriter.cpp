// Linking of assembled blocks and the CODE, VARI, FUNC and STRG chunk
// bodies.
#include <algorithm>

#include "Assembler.h"
#include "vm/interpreter/Instruction.h"

namespace vorrel::assembler {

namespace {

// Byte order is fixed by the shifts, not by the host: 0x11223344 is appended as 44 33 22 11.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Overwrites four bytes that must already exist, since nothing here grows the vector or checks the
// range. The writers reserve zeroed space with resize or Put32 first and fill it once the offset
// is known.
void Set32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// Turns a position in a chunk body into an image offset. The sum is made in 64 bits so that a
// result past 32 bits is caught by the throw instead of wrapping to a small, plausible offset.
uint32_t Image(uint64_t base, size_t size) {
    uint64_t v = base + size;
    if (v > 0xFFFFFFFFull) throw AsmLayoutError("chunk body reaches past 4 GiB");
    return static_cast<uint32_t>(v);
}

// Pads the body so that the next byte lands on a 4-byte image boundary.
void Align4(std::vector<uint8_t>& out, uint32_t base) {
    while ((base + out.size()) % 4 != 0) out.push_back(0);
}

// An empty callback gives 0 for every name, so a body can be laid out without a string chunk.
uint32_t StringRef(const AsmStringOffset& offsets, std::string_view text) { return offsets ? offsets(text) : 0; }

// The code entry that owns a block's bytes in the old layout.
int32_t EntryOfBlock(const AsmModule& m, uint32_t block) {
    // Takes the first match. In the old layout that is also the only one, because Asm_WriteCODE
    // refuses a second entry on the same block.
    for (size_t i = 0; i < m.entries.size(); ++i)
        if (m.entries[i].block == block) return static_cast<int32_t>(i);
    return -1;
}

// Image offset of the instruction at a place.
uint32_t PlaceImage(const AsmModule& m, const AsmCodeLayout& layout, const AsmPlace& p) {
    // The current layout stores blocks apart from the entries, so a place is block start plus
    // position. In the old layout the bytecode sits inside its entry record, so the place is found
    // through the owning entry.
    if (layout.formatVersion >= 15) {
        if (p.block >= layout.blockOffsets.size()) throw AsmLayoutError("place in an unknown block");
        return Image(layout.blockOffsets[p.block], p.position);
    }
    int32_t e = EntryOfBlock(m, p.block);
    if (e < 0 || static_cast<size_t>(e) >= layout.entryOffsets.size())
        throw AsmLayoutError("place in an unknown block");
    // The 8 skips the name and length words ahead of the bytecode. With an entry record at 0x108,
    // position 12 gives 0x108 + 8 + 12 = 0x11C.
    return Image(layout.entryOffsets[static_cast<size_t>(e)], 8 + static_cast<size_t>(p.position));
}

// Works on a copy because the module is const. Asm_WriteCODE, Asm_WriteVARI and Asm_WriteFUNC must
// all use this same order: the first place written to VARI or FUNC has to be the head of the chain
// threaded through CODE.
std::vector<AsmPlace> SortedPlaces(const AsmSymbol& s) {
    std::vector<AsmPlace> places = s.places;
    std::stable_sort(places.begin(), places.end(), [](const AsmPlace& a, const AsmPlace& b) {
        return a.block != b.block ? a.block < b.block : a.position < b.position;
    });
    return places;
}

}  // namespace

// A block index out of range gives an empty result and no error. The words are patched in a copy,
// so one module can be linked repeatedly with different resolvers.
std::vector<uint8_t> Asm_LinkBlock(const AsmModule& module, uint32_t block, const AsmResolver& resolver,
                                   std::vector<AsmError>* errors) {
    if (block >= module.blocks.size()) return {};
    std::vector<uint32_t> words = module.blocks[block].words;
    auto unknown = [&](const char* what, const std::string& name) {
        if (errors) errors->push_back({"<link>", 0, std::string("unknown ") + what + " '" + name + "'"});
    };
    for (const AsmSymbol& v : module.variables) {
        // Looked up once per name, so an unknown name gives one error however many places use it.
        // A missing callback counts as unknown.
        int32_t id = resolver.variableId ? resolver.variableId(v.name) : -1;
        if (id < 0) unknown("variable", v.name);
        for (const AsmPlace& p : v.places) {
            if (p.block != block) continue;
            // Positions are in bytes and name the instruction word; the operand is the word after
            // it. Position 8 is words[2], so the operand patched is words[3].
            uint32_t& w = words[p.position / 4 + 1];
            // The flag bits were put there by the assembler and must survive; only the id part is
            // replaced.
            w = (w & VMVAR_FLAGS_MASK) | (id < 0 ? 0u : static_cast<uint32_t>(id) & VMVAR_ID_MASK);
        }
    }
    for (const AsmSymbol& f : module.functions) {
        int32_t id = resolver.functionId ? resolver.functionId(f.name) : -1;
        if (id < 0) unknown("function", f.name);
        for (const AsmPlace& p : f.places) {
            if (p.block != block) continue;
            uint32_t value = id < 0 ? 0u : static_cast<uint32_t>(id);
            // The test reads the instruction word, not the operand, and applies only to format 15
            // and later. The tag is added to an unknown function's 0 as well.
            if (module.formatVersion >= 15 && (words[p.position / 4] & 0xFFFF) == 0xFFF5) value |= 0x05000000u;
            words[p.position / 4 + 1] = value;
        }
    }
    std::vector<uint8_t> out;
    out.reserve(words.size() * 4);
    for (uint32_t w : words) Put32(out, w);
    return out;
}

std::vector<uint8_t> Asm_WriteSTRG(const std::vector<std::string>& strings, uint32_t bodyOffset,
                                   std::vector<uint32_t>* textOffsets) {
    std::vector<uint8_t> out;
    Put32(out, static_cast<uint32_t>(strings.size()));
    size_t table = out.size();
    // The offset table comes before the records but its values are known only as each record is
    // placed, so it is reserved here and filled in the loop.
    out.resize(out.size() + 4 * strings.size());
    if (textOffsets) textOffsets->clear();
    for (size_t i = 0; i < strings.size(); ++i) {
        Align4(out, bodyOffset);
        // The table points at the length word, while textOffsets points 4 bytes further, at the
        // characters. For "abc" and "de" at bodyOffset 256, the records land at 268 and 276 and
        // the texts at 272 and 280.
        uint32_t record = Image(bodyOffset, out.size());
        Set32(out, table + 4 * i, record);
        if (strings[i].size() > 0xFFFFFFF0u) throw AsmLayoutError("string too long");
        Put32(out, static_cast<uint32_t>(strings[i].size()));
        out.insert(out.end(), strings[i].begin(), strings[i].end());
        // The terminating zero is not counted in the length word.
        out.push_back(0);
        if (textOffsets) textOffsets->push_back(record + 4);
    }
    Image(bodyOffset, out.size());
    return out;
}

std::vector<uint8_t> Asm_WriteCODE(const AsmModule& module, uint32_t bodyOffset, const AsmStringOffset& stringOffset,
                                   AsmCodeLayout* layoutOut) {
    const bool current = module.formatVersion >= 15;
    AsmCodeLayout layout;
    layout.bodyOffset = bodyOffset;
    layout.formatVersion = module.formatVersion;

    // Block words in file form: reference chains threaded through the
    // operand words, and in the old layout the old opcode numbering.
    std::vector<std::vector<uint32_t>> blocks;
    // Downgrading and threading both rewrite words, so they work on copies and leave the module
    // fit for further use.
    for (const AsmBlock& b : module.blocks) blocks.push_back(b.words);

    std::vector<uint8_t> out;
    const size_t n = module.entries.size();
    Put32(out, static_cast<uint32_t>(n));
    const size_t table = out.size();
    out.resize(out.size() + 4 * n);

    if (current) {
        // Entries, then the blocks.
        std::vector<size_t> entryAt(n);
        for (size_t i = 0; i < n; ++i) {
            Align4(out, bodyOffset);
            entryAt[i] = out.size();
            layout.entryOffsets.push_back(Image(bodyOffset, out.size()));
            Set32(out, table + 4 * i, layout.entryOffsets.back());
            const AsmCodeEntry& e = module.entries[i];
            if (e.block >= module.blocks.size()) throw AsmLayoutError("code entry '" + e.name + "' has no block");
            Put32(out, StringRef(stringOffset, e.name));
            Put32(out, module.blocks[e.block].ByteLength());
            Put16(out, e.locals);
            Put16(out, e.ArgumentWord());
            Put32(out, 0);  // bytecode position, set below
            Put32(out, e.offset);
        }
        // Only space is reserved here. The words go in at the end, because threading needs the
        // final offsets of all blocks first.
        for (size_t b = 0; b < blocks.size(); ++b) {
            Align4(out, bodyOffset);
            layout.blockOffsets.push_back(Image(bodyOffset, out.size()));
            out.resize(out.size() + blocks[b].size() * 4);
        }
        for (size_t i = 0; i < n; ++i) {
            // The bytecode position is relative to its own field, 12 bytes into the record, not to
            // the body or the image. With one entry at bodyOffset 0x100, the record is at 0x108,
            // the field at 0x114 and the block at 0x11C, so 8 is stored.
            uint32_t field = layout.entryOffsets[i] + 12;
            int64_t rel = static_cast<int64_t>(layout.blockOffsets[module.entries[i].block]) - field;
            Set32(out, entryAt[i] + 12, static_cast<uint32_t>(static_cast<int32_t>(rel)));
        }
    } else {
        std::vector<int32_t> owner(module.blocks.size(), -1);
        for (size_t i = 0; i < n; ++i) {
            const AsmCodeEntry& e = module.entries[i];
            // Each block is embedded in exactly one record, which has no field for a start offset.
            // A shared block or an entry starting partway in therefore cannot be expressed.
            if (e.block >= module.blocks.size() || owner[e.block] >= 0 || e.offset != 0)
                throw AsmLayoutError("code entry '" + e.name + "' shares its bytecode; the old layout cannot");
            owner[e.block] = static_cast<int32_t>(i);
            Align4(out, bodyOffset);
            layout.entryOffsets.push_back(Image(bodyOffset, out.size()));
            Set32(out, table + 4 * i, layout.entryOffsets.back());
            Put32(out, StringRef(stringOffset, e.name));
            Put32(out, module.blocks[e.block].ByteLength());
            // Placeholder: PlaceImage and the final copy go through entryOffsets in this layout.
            layout.blockOffsets.push_back(0);
            out.resize(out.size() + module.blocks[e.block].ByteLength());
        }
        for (size_t b = 0; b < blocks.size(); ++b)
            if (owner[b] < 0) throw AsmLayoutError("a code block has no entry");
        // Old opcode numbering for instruction words.
        for (std::vector<uint32_t>& words : blocks) {
            for (size_t w = 0; w < words.size();) {
                uint32_t word = words[w];
                uint32_t old;
                if (!VM_DowngradeWord(word, &old))
                    throw AsmLayoutError("instruction word without an old form in a format version below 15");
                if (VMInstruction(word).hasOperandWords() && VMInstruction(word).type1() == VMT_DEBUGSTRING)
                    throw AsmLayoutError("push.ds cannot be written in a format version below 15");
                words[w] = old;
                // Steps by the size of the original word, not the converted one, so operand words
                // are skipped and never taken for instructions.
                w += VM_InstructionSize(word) / 4;
            }
        }
    }
    Image(bodyOffset, out.size());
    layout.formatVersion = module.formatVersion;

    // Reference chains.
    auto thread = [&](const AsmSymbol& s, bool variable) {
        std::vector<AsmPlace> places = SortedPlaces(s);
        for (size_t k = 0; k < places.size(); ++k) {
            uint32_t here = PlaceImage(module, layout, places[k]);
            uint32_t distance = 0;
            // Each operand holds the byte distance to the next use, and the last holds 0. Uses at
            // 0x200, 0x230 and 0x290 store 0x30, 0x60 and 0.
            if (k + 1 < places.size()) {
                uint32_t next = PlaceImage(module, layout, places[k + 1]);
                // Distances are unsigned and 0 is what the last place holds, so each place must
                // lie strictly after the one before it.
                if (next <= here) throw AsmLayoutError("two references to '" + s.name + "' at one place");
                distance = next - here;
            }
            uint32_t& w = blocks[places[k].block][places[k].position / 4 + 1];
            if (variable) {
                // The distance shares the word with the flag bits, and the
                // loader keeps bits 27-31: it must stay below 2^27.
                if (distance >= (1u << 27)) throw AsmLayoutError("references to '" + s.name + "' are too far apart");
                w = (w & (current ? 0xF0000000u : 0xE0000000u)) | distance;
            } else {
                // A function operand has no flag bits to keep, so the distance takes the whole
                // word.
                if (distance > 0x7FFFFFFFu) throw AsmLayoutError("references to '" + s.name + "' are too far apart");
                w = distance;
            }
        }
    };
    for (const AsmSymbol& v : module.variables) thread(v, true);
    for (const AsmSymbol& f : module.functions) thread(f, false);

    // Copy the block words in.
    for (size_t b = 0; b < blocks.size(); ++b) {
        size_t at;
        if (current) {
            at = layout.blockOffsets[b] - bodyOffset;
        } else {
            int32_t e = EntryOfBlock(module, static_cast<uint32_t>(b));
            at = layout.entryOffsets[static_cast<size_t>(e)] - bodyOffset + 8;
        }
        for (uint32_t w : blocks[b]) {
            Set32(out, at, w);
            at += 4;
        }
    }
    // Stored only on success: if anything above throws, the caller's layout stays as it was.
    if (layoutOut) *layoutOut = layout;
    return out;
}

// The layout must come from Asm_WriteCODE for this same module, as the first-use offsets are
// computed from it. Records take 20 bytes after three header counts in the current layout, and 12
// bytes with no header in the old one.
std::vector<uint8_t> Asm_WriteVARI(const AsmModule& module, const AsmCodeLayout& layout,
                                   const AsmStringOffset& stringOffset) {
    std::vector<uint8_t> out;
    if (layout.formatVersion >= 15) {
        AsmVariCounts c = Asm_VariCounts(module);
        Put32(out, c.globals);
        Put32(out, c.instances);
        Put32(out, c.locals);
        for (const AsmSymbol& v : module.variables) {
            std::vector<AsmPlace> places = SortedPlaces(v);
            Put32(out, StringRef(stringOffset, v.name));
            Put32(out, 0);
            Put32(out, 0);
            Put32(out, static_cast<uint32_t>(places.size()));
            // Points at the instruction word, unlike the current FUNC layout. A name without uses
            // gets count 0 and offset 0.
            Put32(out, places.empty() ? 0 : PlaceImage(module, layout, places[0]));
        }
    } else {
        for (const AsmSymbol& v : module.variables) {
            std::vector<AsmPlace> places = SortedPlaces(v);
            Put32(out, StringRef(stringOffset, v.name));
            Put32(out, static_cast<uint32_t>(places.size()));
            Put32(out, places.empty() ? 0 : PlaceImage(module, layout, places[0]));
        }
    }
    return out;
}

std::vector<uint8_t> Asm_WriteFUNC(const AsmModule& module, const AsmCodeLayout& layout,
                                   const AsmStringOffset& stringOffset) {
    std::vector<uint8_t> out;
    const bool current = layout.formatVersion >= 15;
    // Only the current layout starts with a count; the old one begins directly with the first
    // record.
    if (current) Put32(out, static_cast<uint32_t>(module.functions.size()));
    for (const AsmSymbol& f : module.functions) {
        std::vector<AsmPlace> places = SortedPlaces(f);
        Put32(out, StringRef(stringOffset, f.name));
        Put32(out, static_cast<uint32_t>(places.size()));
        uint32_t first = places.empty() ? 0 : PlaceImage(module, layout, places[0]);
        // Current layout: the place is the operand word itself.
        if (current && !places.empty()) first += 4;
        Put32(out, first);
    }
    return out;
}

}  // namespace vorrel::assembler
