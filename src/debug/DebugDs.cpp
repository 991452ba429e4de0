// Pages of the data structures, buffers and texture images for the editor's
// debugger, and the editor's writes into data-structure elements.
#include <string>

#include "core/DebugOutput.h"
#include "core/MemoryManager.h"
#include "debug/DebugRecords.h"
#include "debug/DebugWire.h"
#include "graphics/Batch.h"
#include "graphics/GpuDevice.h"
#include "graphics/Surfaces.h"
#include "graphics/Texture.h"
#include "graphics/TexturePages.h"
#include "graphics/TextureTransfer.h"
#include "io/buffer/BufferTable.h"
#include "library/ds/DsContainers.h"
#include "ui/Flexpanel.h"
#include "ui/FlexpanelStruct.h"
#include "vm/Error.h"

namespace {
// Sent where a structure's total (a grid's width, a buffer's size) would stand, so the editor can
// tell a missing structure from an empty one, whose total is 0.
constexpr uint32_t kNoMarker = 0xFFFFFFFFu;
constexpr int32_t kPageItems = 50;
constexpr int32_t kBufferPage = 1024;
// A 20 x 20 grid (400 cells) is still sent whole; a 21 x 20 one (420) is requested column by
// column.
constexpr int64_t kWholeGridCells = 400;

void WriteMapSlice(const DsMap* map, int32_t start, DebugReplyBuffer& reply) {
    // Held over the count, the walk and the writes; Debug_SetDsValue takes the same lock before it
    // changes a map entry.
    DsLockGuard lock;
    if (!map) {
        reply.U32(kNoMarker);
        return;
    }
    const int32_t count = Debug_WritePageHeader(map->count, start, reply);
    const DsMapNode* node = map->First();
    // Nodes are reached only through First and Next, so a page that starts at 100 costs 100 steps
    // first. The header call has already turned a negative start into 0.
    for (int32_t i = 0; i < start && node; ++i) node = map->Next(node);
    for (int32_t i = 0; i < count; ++i) {
        if (!node) {
            g_OutputChannel.Printf("GetDSMap ERROR: mapSize=%d startIndex=%d count=%d\n", map->count, start, count);
            continue;
        }
        Debug_WriteValue(node->key, reply);
        Debug_WriteValue(node->value, reply);
        node = map->Next(node);
    }
}

// Sends width, height and a column count, then the cells column by column. Here start is a column,
// and a negative one asks for the whole grid. With 30 x 20 cells, start -1 sends the size and 0
// columns (600 cells is over the limit), start 3 sends the 20 cells of column 3, and start 30
// sends 0 columns.
void WriteGrid(const DsGrid* grid, int32_t start, DebugReplyBuffer& reply) {
    reply.U32(uint32_t(grid->width));
    reply.U32(uint32_t(grid->height));
    int32_t first = 0, columns = 0;
    if (start >= 0) {
        // A column outside the grid has nothing to send.
        first = start;
        columns = start < grid->width ? 1 : 0;
    } else {
        // The product is taken in 64 bits so that large dimensions cannot overflow and pass as a
        // small grid.
        columns = int64_t(grid->width) * int64_t(grid->height) <= kWholeGridCells ? grid->width : 0;
    }
    if (!grid->cells) columns = 0;
    reply.U32(uint32_t(columns));
    for (int32_t x = first; x < first + columns; ++x)
        for (int32_t y = 0; y < grid->height; ++y) Debug_WriteValue(*grid->Cell(x, y), reply);
}

// Replaces an element with the editor's value (a number or a string, which
// hold no references to trace).
void Store(RValue* slot, const RValue& value) {
    // The old value is released first and the slot set to undefined, so the copy begins on a slot
    // that owns nothing. The caller still owns its value and frees it.
    RValue_Free(slot);
    *slot = RValue_MakeUndefined();
    RValue_Copy(slot, &value);
}
}  // namespace

// Writes the total and the item count of one page, and returns that count for the caller's loop. A
// negative start asks for everything if it fits one page, and is set to 0 for the caller: total 30
// gives 30 items, total 120 gives 0, leaving the editor to ask by position. With total 120, start
// 100 gives 20 items and start 130 gives -10, raised to 0.
int32_t Debug_WritePageHeader(int32_t total, int32_t& start, DebugReplyBuffer& reply) {
    reply.U32(uint32_t(total));
    int32_t count;
    if (start < 0) {
        start = 0;
        count = total <= kPageItems ? total : 0;
    } else {
        count = total - start;
        if (count > kPageItems) count = kPageItems;
        if (count < 0) count = 0;
    }
    reply.U32(uint32_t(count));
    return count;
}

bool Debug_WriteDsContents(DebugReplyBuffer& reply, DebugRequestReader& r) {
    const uint32_t n = r.U32();
    // Each request is three 32-bit fields, 12 bytes, so a count the packet cannot hold is refused
    // before anything is written to the reply.
    if (!r.Ok() || n > 4096u || !r.CanHold(n, 12)) return false;
    reply.U32(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t kind = r.U32();
        const int32_t id = r.S32();
        int32_t start = r.S32();
        reply.U32(kind);
        reply.U32(uint32_t(id));
        // The echo goes out before the page header adjusts start, so the same clamp to 0 is
        // applied here.
        reply.U32(uint32_t(start < 0 ? 0 : start));
        switch (kind) {
        case 0: {
            const DsList* list = g_DsLists.Get(id);
            if (!list) {
                reply.U32(kNoMarker);
                break;
            }
            const int32_t count = Debug_WritePageHeader(list->count, start, reply);
            for (int32_t k = 0; k < count; ++k) Debug_WriteValue(list->values[start + k], reply);
            break;
        }
        case 1: WriteMapSlice(g_DsMaps.Get(id), start, reply); break;
        case 2: {
            const DsStack* stack = g_DsStacks.Get(id);
            if (!stack) {
                reply.U32(kNoMarker);
                break;
            }
            const int32_t count = Debug_WritePageHeader(stack->count, start, reply);
            // Position 0 is the top of the stack, the last array element: with 5 values, position
            // 0 reads values[4]. Debug_SetDsValue mirrors its index the same way, and the two must
            // stay in step.
            for (int32_t k = 0; k < count; ++k) Debug_WriteValue(stack->values[stack->count - 1 - (start + k)], reply);
            break;
        }
        case 3: {
            const DsQueue* queue = g_DsQueues.Get(id);
            if (!queue) {
                reply.U32(kNoMarker);
                break;
            }
            const int32_t count = Debug_WritePageHeader(queue->Size(), start, reply);
            // Positions count from the queue's front, not from the array's start: with head 3,
            // position 2 is values[5].
            for (int32_t k = 0; k < count; ++k) Debug_WriteValue(queue->values[queue->head + start + k], reply);
            break;
        }
        case 4: {
            const DsPriority* priority = g_DsPriorities.Get(id);
            if (!priority) {
                reply.U32(kNoMarker);
                break;
            }
            const int32_t count = Debug_WritePageHeader(priority->count, start, reply);
            for (int32_t k = 0; k < count; ++k) {
                Debug_WriteValue(priority->values[start + k], reply);
                const RValue& p = priority->priorities[start + k];
                // Each value is followed by its priority as a double; a priority of another kind
                // than real goes out as 0.
                reply.F64((p.kind & RVALUE_KIND_MASK) == VALUE_REAL ? p.real : 0.0);
            }
            break;
        }
        case 5: {
            const DsGrid* grid = g_DsGrids.Get(id);
            if (!grid) reply.U32(kNoMarker);
            else WriteGrid(grid, start, reply);
            break;
        }
        // An unknown kind gets only the echoed kind, id and start, and the next request follows.
        default: break;
        }
    }
    return r.Ok();
}

// Reads the whole request before touching a structure, so a malformed packet changes nothing and
// returns false. A well-formed request for a missing structure or an index out of range returns
// true with a 0 in the reply. The index counts as in the pages Debug_WriteDsContents sends; for a
// grid it is the column, and row is used for grids alone.
bool Debug_SetDsValue(DebugReplyBuffer& reply, DebugRequestReader& r) {
    const uint32_t kind = r.U32();
    const int32_t id = r.S32();
    const int32_t index = r.S32();
    const int32_t row = r.S32();
    const uint32_t valueKind = r.U32();
    RValue value = RValue_MakeUndefined();
    if (valueKind == 1) {
        std::string text;
        bool present = false;
        if (!r.String(text, present)) return false;
        RValue_InitString(&value, present ? text.c_str() : "");
    } else {
        value = RValue_MakeReal(r.F64());
    }
    if (!r.Ok()) {
        // The value may already own a string here, so it is released on this path too.
        RValue_Free(&value);
        return false;
    }
    bool stored = false;
    switch (kind) {
    case 0:
        if (DsList* list = g_DsLists.Get(id); list && index >= 0 && index < list->count) {
            Store(&list->values[index], value);
            stored = true;
        }
        break;
    case 1: {
        DsLockGuard lock;
        DsMap* map = g_DsMaps.Get(id);
        if (map && index >= 0 && index < map->count) {
            DsMapNode* node = map->First();
            for (int32_t i = 0; i < index && node; ++i) node = map->Next(node);
            if (node) {
                // Only the value is replaced; the key stays, and with it the entry's place in the
                // map.
                Store(&node->value, value);
                stored = true;
            }
        }
        break;
    }
    case 2:
        if (DsStack* stack = g_DsStacks.Get(id); stack && index >= 0 && index < stack->count) {
            Store(&stack->values[stack->count - 1 - index], value);
            stored = true;
        }
        break;
    case 3:
        if (DsQueue* queue = g_DsQueues.Get(id); queue && index >= 0 && index < queue->Size()) {
            Store(&queue->values[queue->head + index], value);
            stored = true;
        }
        break;
    case 4:
        if (DsPriority* priority = g_DsPriorities.Get(id); priority && index >= 0 && index < priority->count) {
            // The priority stored beside the value is left alone.
            Store(&priority->values[index], value);
            stored = true;
        }
        break;
    case 5:
        if (DsGrid* grid = g_DsGrids.Get(id); grid && grid->Inside(index, row)) {
            grid->SetCell(index, row, &value);
            stored = true;
        }
        break;
    default: break;
    }
    RValue_Free(&value);
    reply.U32(stored ? 1 : 0);
    return true;
}

bool Debug_WriteBufferPages(DebugReplyBuffer& reply, DebugRequestReader& r) {
    const int32_t n = r.S32();
    if (!r.Ok() || n < 0 || n > 4096 || !r.CanHold(uint64_t(n), 8)) return false;
    reply.U32(uint32_t(n));
    for (int32_t i = 0; i < n; ++i) {
        const int32_t index = r.S32();
        const uint32_t page = r.U32();
        const CBuffer* buffer = Buffer_Get(index);
        if (!buffer || !buffer->m_data) {
            reply.U32(kNoMarker);
            continue;
        }
        const uint64_t size = buffer->m_size;
        reply.U32(uint32_t(size));
        reply.U32(buffer->m_type);
        reply.U32(buffer->m_alignment);
        reply.U32(buffer->m_cursor);
        // Widened before multiplying, since a 32-bit page number times 1024 can exceed 32 bits.
        uint64_t offset = uint64_t(page) * kBufferPage;
        // A page past the end becomes the last page. Size 2500 and page 5 give offset 2048 and 452
        // bytes. The size - 1 matters for exact multiples: size 2048 gives offset 1024 and a full
        // page, not an empty one at 2048.
        if (offset >= size) offset = size > 0 ? ((size - 1) / kBufferPage) * kBufferPage : 0;
        uint64_t count = size > offset ? size - offset : 0;
        if (count > uint64_t(kBufferPage)) count = kBufferPage;
        // The offset really used is sent, as it can differ from the page asked for.
        reply.U32(uint32_t(offset));
        reply.U32(uint32_t(count));
        reply.Raw(buffer->m_data + offset, size_t(count));
    }
    return r.Ok();
}

// Each request names a surface (id kind 0) or a texture page; the answer is
// the page's RGBA8 pixels read back from the device, or -1.
bool Debug_WriteTextureImages(DebugReplyBuffer& reply, DebugRequestReader& r) {
    const int32_t n = r.S32();
    if (!r.Ok() || n < 0 || n > 4096 || !r.CanHold(uint64_t(n), 8)) return false;
    reply.U32(uint32_t(n));
    for (int32_t i = 0; i < n; ++i) {
        const int32_t id = r.S32();
        const uint32_t kind = r.U32();
        if (!r.Ok()) return false;
        int32_t texture = id, surface = -1;
        if (kind == 0) {
            if (!Surface_Exists(id)) {
                reply.S32(-1);
                continue;
            }
            texture = Surface_GetTextureId(id);
            surface = id;
        }
        void* pixels = nullptr;
        int32_t w = 0, h = 0;
        if (g_GpuDevice && g_GpuDevice->HasDevice()) {
            // Drawing still waiting in the batch is submitted first, so that the pixels read back
            // include it.
            Graphics_FlushBatch();
            const CTexturePage* page = TexturePage_Get(texture);
            auto* t = page && !page->borrowed ? static_cast<CTexture*>(page->texture) : nullptr;
            // Other formats are turned down because the byte count below assumes 4 bytes per
            // pixel.
            if (t && t->format == TEXTURE_FORMAT_RGBA8 && t->width > 0 && t->height > 0) {
                w = t->width;
                h = t->height;
                pixels = Texture_ReadRect(t, 0, 0, w, h);
            }
        }
        // No device, no usable page, another format and a failed read all end here with the same
        // -1.
        if (!pixels) {
            reply.S32(-1);
            continue;
        }
        const size_t bytes = size_t(w) * size_t(h) * 4;
        reply.S32(texture);
        // Stays -1 when the request named a texture page instead of a surface.
        reply.S32(surface);
        reply.U32(uint32_t(w));
        reply.U32(uint32_t(h));
        reply.U32(uint32_t(bytes));
        reply.Raw(static_cast<const uint8_t*>(pixels), bytes);
        MEM_FREE(pixels);
    }
    return r.Ok();
}

// The layout nodes the editor asks for by handle index: each flex panel
// node's description struct (its style, name, data and children), or u32 0
// for an index that names no live node.
bool Debug_WriteLayoutNodes(DebugReplyBuffer& reply, DebugRequestReader& r) {
    const uint32_t n = r.U32();
    if (!r.Ok() || n > 4096u || !r.CanHold(n, 8)) return false;
    reply.U32(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t index = r.U64();
        reply.U64(index);
        // The index is compared in 64 bits before it is narrowed; otherwise 0x100000001 would be
        // cut to 1 and name another node.
        const flex::Node* node = index < uint64_t(Flexpanel_NodeCount()) ? Flexpanel_NodeAt(int32_t(index)) : nullptr;
        // Starts undefined, so an index without a node falls through to the u32 0 below.
        RValue description = RValue_MakeUndefined();
        if (node) Flexpanel_NodeToStruct(node, &description);
        if ((description.kind & RVALUE_KIND_MASK) == VALUE_OBJECT && description.obj) {
            // Accessor reads run with script errors suppressed.
            const bool suppressed = g_ErrorState.suppressed;
            g_ErrorState.suppressed = true;
            Debug_WriteStructMembers(reinterpret_cast<CScriptObject*>(description.obj), reply);
            // Puts back the earlier setting instead of false, so that suppression already in force
            // stays in force.
            g_ErrorState.suppressed = suppressed;
        } else {
            reply.U32(0);
        }
        RValue_Free(&description);
    }
    return r.Ok();
}
