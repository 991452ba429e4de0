// The symbols packet that tells the editor every code block, object type,
// script, function and variable name and room with the code addresses it
// sets breakpoints on.
#include <algorithm>
#include <cstring>

#include "core/DebugOutput.h"
#include "debug/DebugRecords.h"
#include "debug/DebugWire.h"
#include "gamedata/EventKinds.h"
#include "gamedata/GameData.h"
#include "gamedata/Objects.h"
#include "gamedata/Scripts.h"
#include "runtime/Instance.h"
#include "runtime/Room.h"
#include "runtime/Timelines.h"
#include "ui/UILayerChunk.h"
#include "vm/Function.h"
#include "vm/Variables.h"
#include "vm/interpreter/CodeBlock.h"
#include "vm/interpreter/ScriptTable.h"

namespace {
// One past the highest variable id covered by the last symbols packet, and 0 until one has been
// built. Debug_WriteFunctionNames sets it; the value records use it to decide between a number and
// a name.
int32_t g_knownIdLimit = 0;

// Packs four letters into a word with the first in the top byte, so "CODE" becomes 0x434F4445. The
// parameter takes exactly four letters and the closing zero; another length does not compile.
constexpr uint32_t Tag(const char (&t)[5]) {
    return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
           uint32_t(uint8_t(t[3]));
}

// Event types 0 to 14 each get a group in every object record, even when empty, so the type is
// known from the group's position.
constexpr int32_t kEventGroups = 15;

// The names of instance creation codes from the debug-symbol file: a count
// and that many offsets of texts in the file. A name outside the file or
// without its zero is "<null>".
class CreationCodeNames {
public:
    // Without usable symbols the block stays null and Next returns null each time.
    CreationCodeNames() {
        const DebugSymbols& d = GameData_DebugSymbols();
        if (!d.valid || d.inst < 0) return;
        // Must be set before the count is read, as U32 goes through this pointer.
        m_block = &d.block;
        m_at = uint64_t(d.inst);
        m_count = U32(m_at);
    }
    // Names are matched by order, not by a key: the caller has to ask exactly once for each
    // creation code it writes, in the order of the file. The returned text points into the symbol
    // block and lives as long as that does.
    const char* Next() {
        // Moves on even when the name turns out to be unusable, so one bad entry does not shift
        // the names after it.
        const uint32_t j = m_next++;
        if (!m_block || j >= m_count) return nullptr;
        // The offsets start after the four-byte count: with the table at 100, the third name (j =
        // 2) has its slot at 112. The sum is kept in 64 bits so that a large index cannot wrap
        // past the size test.
        const uint64_t slot = m_at + 4 + uint64_t(j) * 4;
        if (slot + 4 > m_block->size()) return nullptr;
        const uint32_t text = U32(slot);
        if (text == 0 || text >= m_block->size() || !std::memchr(m_block->data() + text, 0, m_block->size() - text))
            return nullptr;
        return reinterpret_cast<const char*>(m_block->data() + text);
    }

private:
    uint32_t U32(uint64_t at) const {
        uint32_t v = 0;
        // A word that does not lie wholly inside the block reads as 0, which gives an empty table
        // when it is the count and no name when it is an offset.
        if (at + 4 <= m_block->size()) std::memcpy(&v, m_block->data() + at, 4);
        return v;
    }
    const std::vector<uint8_t>* m_block = nullptr;
    uint64_t m_at = 0;
    uint32_t m_count = 0;
    uint32_t m_next = 0;
};
}  // namespace

// The address of the first bytecode byte serves as the block's identity, here and in the paused
// state and call stack, so the editor can match a stop with a symbol. Blocks without bytecode give
// 0.
uint64_t Debug_CodeAddress(const CCodeBlock* block) {
    if (!block || !block->m_body || !block->m_body->bytecode) return 0;
    return reinterpret_cast<uintptr_t>(block->m_body->bytecode);
}

int32_t Debug_KnownIdLimit() { return g_knownIdLimit; }

void Debug_WriteObjectTypes(DebugReplyBuffer& reply) {
    const size_t countAt = reply.Size();
    reply.U32(0);
    uint32_t n = 0;
    ObjectTable_ForEach([&](CObject* object) {
        ++n;
        reply.U32(uint32_t(object->index));
        // A solid, persistent object that is not visible sends 1 + 4 = 5.
        reply.U32(((object->flags & OBJTYPEFLAG_SOLID) ? 1u : 0u) | ((object->flags & OBJTYPEFLAG_VISIBLE) ? 2u : 0u) |
                  ((object->flags & OBJTYPEFLAG_PERSISTENT) ? 4u : 0u));
        reply.U32(uint32_t(object->sprite));
        reply.U32(uint32_t(object->mask));
        reply.U32(uint32_t(object->depth));
        reply.U32(uint32_t(object->parentIndex));
        reply.String(object->name);
        for (int32_t type = 0; type < kEventGroups; ++type) {
            const size_t groupAt = reply.Size();
            reply.U32(0);
            uint32_t events = 0;
            // The whole event table is scanned again for each type; within a group the events keep
            // their slot order. Events without code are neither written nor counted.
            for (const auto& slot : object->events) {
                if (EventKey_Type(slot.key) != type || !slot.value || !slot.value->code) continue;
                const CCodeBlock* code = slot.value->code;
                reply.U32(uint32_t(EventKey_Subtype(slot.key)));
                reply.U32(uint32_t(code->m_codeIndex));
                reply.U64(Debug_CodeAddress(code));
                reply.String(code->m_name);
                ++events;
            }
            reply.PatchU32(groupAt, events);
        }
    });
    reply.PatchU32(countAt, n);
}

// A script's position in the list is its index, so empty slots are written too. An all-ones code
// index means that a name follows at once; otherwise two addresses come before the name.
void Debug_WriteScripts(DebugReplyBuffer& reply) {
    const int32_t count = g_ScriptTable ? g_ScriptCount : 0;
    reply.U32(uint32_t(count));
    for (int32_t i = 0; i < count; ++i) {
        const CScriptEntry* entry = g_ScriptTable[i];
        if (!entry) {
            reply.U32(0xFFFFFFFFu);
            reply.String("<unused>");
            continue;
        }
        const CCodeBlock* code = entry->codeBlock;
        if (!code || code->m_codeIndex < 0) {
            reply.U32(0xFFFFFFFFu);
            reply.String(Script_GetName(i));
            continue;
        }
        // Clearing the top bit keeps a real index from ever equalling the all-ones marker above.
        reply.U32(uint32_t(code->m_codeIndex) & 0x7FFFFFFFu);
        const uint64_t address = Debug_CodeAddress(code);
        reply.U64(address);
        // A script may begin partway into its code block. With the block at 0x1000 and an entry
        // offset of 0x40, the addresses sent are 0x1000 and 0x1040.
        reply.U64(address + uint64_t(uint32_t(code->m_entryOffset)));
        reply.String(Script_GetName(i));
    }
}

void Debug_WriteFunctionNames(DebugReplyBuffer& reply) {
    reply.U32(uint32_t(g_BuiltinFunctionCount));
    for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i) reply.String(g_BuiltinFunctions[i].name);
    const size_t countAt = reply.Size();
    reply.U32(0);
    uint32_t m = 0;
    const int32_t names = Variable_UserNameCount();
    for (int32_t i = 0; i < names; ++i) {
        const char* name = Variable_GetName(VARIABLE_ID_USER_BASE + i);
        if (!name) continue;
        // Built-in functions are known by position, but variables without a name are skipped here,
        // so each one carries its id.
        reply.S32(VARIABLE_ID_USER_BASE + i);
        reply.String(name);
        ++m;
    }
    reply.PatchU32(countAt, m);
    // Skipped ids count towards the limit as well: with 10 ids the limit is the base plus 10, even
    // if some had no name.
    g_knownIdLimit = VARIABLE_ID_USER_BASE + names;
}

namespace {
int32_t WriteRoomsWith(DebugReplyBuffer& reply, CreationCodeNames& names) {
    const int32_t count = g_RoomResources.Count();
    reply.U32(uint32_t(count));
    int32_t written = 0;
    for (int32_t i = 0; i < count; ++i) {
        const CRoom* room = g_RoomResources.At(i);
        // An empty slot is written as a nameless room with no code and no instances, so that later
        // rooms keep their index.
        if (!room) {
            reply.String("");
            reply.U32(0xFFFFFFFFu);
            reply.U32(0);
            continue;
        }
        reply.String(room->name);
        if (room->creationCode) {
            reply.U32(uint32_t(room->creationCode->m_codeIndex));
            reply.U64(Debug_CodeAddress(room->creationCode));
        } else {
            // No address follows the marker here, unlike in the branch above; the reader has to
            // test the index first.
            reply.U32(0xFFFFFFFFu);
        }
        const size_t countAt = reply.Size();
        reply.U32(0);
        uint32_t k = 0;
        const RoomInstanceTable* table = room->instanceTable;
        const uint64_t entries = table ? table->count : 0;
        for (uint64_t e = 0; e < entries; ++e) {
            const RoomInstanceEntry* record = table->records[e];
            if (!record || int32_t(record->id) < 0 || record->creationCode < 0) continue;
            const CCodeBlock* code = Code_GetEntry(record->creationCode);
            if (!code) continue;
            reply.U32(uint32_t(code->m_codeIndex));
            reply.U64(Debug_CodeAddress(code));
            // Asked for only after all the skips above: a record that is left out must not use up
            // a name, or the rest would be labelled one off.
            reply.String(names.Next());
            reply.U32(record->id);
            ++k;
        }
        reply.PatchU32(countAt, k);
        written += int32_t(k);
    }
    return written;
}
}  // namespace

namespace {
// An instance element with creation code: its code index and address, the
// next symbol name and its object index; panels depth first.
uint32_t WriteUINode(DebugReplyBuffer& reply, const UINodeRecord& node, CreationCodeNames& names) {
    uint32_t n = 0;
    for (const UIChildRecord& c : node.children) {
        if (c.panel) {
            // A panel has no record of its own; its children are written in place and added to the
            // same total.
            n += WriteUINode(reply, *c.panel, names);
            continue;
        }
        const UIElementRecord& e = c.element;
        if (e.kind != UIElementKind::Instance || e.asset < 0 || e.creationCode < 0) continue;
        const CCodeBlock* code = Code_GetEntry(e.creationCode);
        // Skipped before a name is taken, as in the room list.
        if (!code || code->m_codeIndex == -1) continue;
        reply.U32(uint32_t(code->m_codeIndex));
        reply.U64(Debug_CodeAddress(code));
        reply.String(names.Next());
        reply.U32(uint32_t(e.asset));
        ++n;
    }
    return n;
}
}  // namespace

int32_t Debug_WriteRooms(DebugReplyBuffer& reply) {
    // A fresh cursor, so the names start from the first entry whatever was written before.
    CreationCodeNames names;
    return WriteRoomsWith(reply, names);
}

void Debug_WriteTimelines(DebugReplyBuffer& reply) {
    reply.U32(uint32_t(g_Timelines.Count()));
    for (int32_t i = 0; i < g_Timelines.Count(); ++i) {
        const CTimeline* tl = g_Timelines.At(i);
        if (!tl) {
            reply.String("Unused");
            reply.U32(0);
            continue;
        }
        // The name list may be shorter than the timeline table, so the index is checked first.
        const char* name = size_t(i) < g_Timelines.names.size() ? g_Timelines.names[size_t(i)] : nullptr;
        reply.String(name ? name : "<null>");
        // Times and codes are parallel lists; the shorter one sets the number of moments, so
        // neither is read past its end.
        const size_t moments = std::min(tl->times.size(), tl->code.size());
        reply.U32(uint32_t(moments));
        for (size_t m = 0; m < moments; ++m) {
            const CCodeBlock* code = Timeline_MomentCodeBlock(tl->code[m]);
            reply.U32(uint32_t(tl->times[m]));
            // A moment without code still writes its full record, with the marker as index and 0
            // as address.
            reply.U32(code ? uint32_t(code->m_codeIndex) : 0xFFFFFFFFu);
            reply.U64(Debug_CodeAddress(code));
        }
    }
}

void Debug_WriteSymbols(DebugReplyBuffer& reply) {
    reply.U32(Tag("VER_"));
    reply.U32(22);
    reply.U32(0);
    reply.U32(Tag("CODE"));
    const size_t countAt = reply.Size();
    reply.U32(0);
    uint32_t written = 0;
    // The loaded game's code entries: blocks of an earlier game may still
    // be listed as live, their names gone with that game's file.
    const int32_t codes = g_CodeTables.entries ? g_CodeTables.entryCount : 0;
    for (int32_t i = 0; i < codes; ++i) {
        reply.U32(uint32_t(i));
        reply.String(g_CodeTables.entries[i].name);
        ++written;
    }
    reply.PatchU32(countAt, written);
    g_OutputChannel.Printf("%d code buffers added (%d)\n", int32_t(written), int32_t(reply.Size()));
    reply.U32(Tag("OBJ_"));
    Debug_WriteObjectTypes(reply);
    reply.U32(Tag("SCRT"));
    Debug_WriteScripts(reply);
    reply.U32(Tag("FUNC"));
    Debug_WriteFunctionNames(reply);
    reply.U32(Tag("CCOD"));
    // One cursor serves the rooms and then the UI layers. A second one would give the UI instances
    // the names of the first rooms' instances.
    CreationCodeNames names;
    WriteRoomsWith(reply, names);
    // The creation codes of the UI layers' instances, naming the symbol
    // file's entries after the rooms' ones.
    reply.U32(Tag("UICC"));
    const size_t uiCountAt = reply.Size();
    reply.U32(0);
    uint32_t ui = 0;
    for (const UILayerRecord& layer : UILayerChunk_Layers()) ui += WriteUINode(reply, layer.root, names);
    reply.PatchU32(uiCountAt, ui);
    reply.U32(Tag("TMLN"));
    Debug_WriteTimelines(reply);
}
