// The buffer builtins.
#include <algorithm>
#include <cstring>

#include "core/DebugOutput.h"
#include "core/MemoryManager.h"
#include "io/buffer/BufferTable.h"
#include "platform/Lock.h"
#include "vm/ArgReaders.h"
#include "vm/RefTypes.h"
#include "vm/Error.h"
#include "vm/Function.h"

namespace {

// The lookup's last message: a text, followed by the index when asked.
struct IndexMessage {
    const char* text;
    bool withIndex;
};
constexpr IndexMessage kIllegalIndex{"Illegal Buffer Index", true};
constexpr IndexMessage kIllegalSource{"Illegal Source Buffer Index", true};
constexpr IndexMessage kIllegalDestination{"Illegal Destination Buffer Index", true};

// The text is passed as an argument of "%s" and not as the format itself, so a percent sign in a
// message is printed as it stands. For kIllegalIndex and index 7 the result is "Illegal Buffer
// Index 7".
void RaiseIndex(const IndexMessage& m, int32_t index) {
    if (m.withIndex) Error_Raise("%s %d", m.text, index);
    else Error_Raise("%s", m.text);
}

// The handle lookup: the buffer of argument i, or null after the errors.
// `lastMessage` replaces the lookup's last step.
CBuffer* Lookup(const RValue* args, int i, const IndexMessage& lastMessage = kIllegalIndex) {
    const int32_t index = ZBGetRef(args, i, REFTAG_BUFFER, false);
    // This range test comes before Buffer_Get. An index outside the table raises two errors, the
    // invalid reference and then the caller's message. The argument number is reported counting
    // from one, so args[3] is named argument 4.
    if (index < 0 || index >= g_BufferTableCount) {
        Error_Raise("%s argument %d invalid reference to (%s) - requested %d max is %d", Function_CurrentName(), i + 1,
                    RefType_GetName(REFTAG_BUFFER), index, g_BufferTableCount);
        RaiseIndex(lastMessage, index);
        return nullptr;
    }
    // An index inside the table can still name an empty slot. That case raises only the caller's
    // message, and callers must stop on the null they get back.
    CBuffer* b = Buffer_Get(index);
    if (!b) RaiseIndex(lastMessage, index);
    return b;
}

// Releases what the result held before overwriting it, which makes it fine to call twice on the
// same value. Many builtins rely on that: they store a failure value first and replace it once the
// work is done.
void SetReal(RValue& result, double d) {
    RValue_Free(&result);
    result = RValue_MakeReal(d);
}

// Same release and overwrite as SetReal, but the script gets a buffer reference. Index -1 is used
// as the "no buffer" reference by builtins whose failure value is a reference and not a plain
// number.
void SetRef(RValue& result, int32_t index) {
    RValue_Free(&result);
    result = Buffer_MakeRef(index);
}

// Index named by a value of a kind that can name a slot; -1 otherwise.
int32_t QuietIndex(const RValue* v) {
    switch (RValue_GetKind(v)) {
    // A reference to some other kind of resource gives -1 even when its index would match a buffer
    // slot, so the tag has to be tested before the index is used.
    case VALUE_REF: return Ref_Tag(v) == REFTAG_BUFFER ? Ref_Index(v) : -1;
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL: {
        // The scope object lives until the return has finished, so it covers the conversion: a
        // value that cannot be read as a number must not raise an error from an existence test.
        ErrorSuppressScope quiet;
        return ZBGetInt32(v, 0);
    }
    default: return -1;
    }
}

void F_BufferCreate(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // The failure value goes in first as the plain number -1, so both early returns below leave it
    // there. Success replaces it with a reference.
    SetReal(result, -1);
    const int32_t size = ZBGetInt32(args, 0);
    const int32_t type = ZBGetInt32(args, 1);
    const int32_t alignment = ZBGetInt32(args, 2);
    if (size < 0) {
        Error_Raise("buffer_create: Illegal size %d", size);
        return;
    }
    // The limits are tested on the script's value, before rounding. An alignment of 3 is accepted
    // here and becomes 4 in the buffer, while 0 and 1025 are refused. A size of 0 is accepted
    // above.
    if (alignment < 1 || alignment > 1024) {
        Error_Raise("buffer_create: Illegal alignment size %d", alignment);
        return;
    }
    SetRef(result, Buffer_Create(size, type, alignment));
}

void F_BufferDelete(RValue&, CInstance*, CInstance*, int, RValue* args) {
    const int32_t index = ZBGetRef(args, 0, REFTAG_BUFFER, false);
    // The lock is held from the range test to the freeing of the slot, so another thread that
    // takes the same lock cannot change the slot between the checks and the delete.
    PlatformLockGuard guard(Buffer_Lock());
    if (index < 0 || index >= g_BufferTableCount) {
        Error_Raise("%s argument %d invalid reference to (%s) - requested %d max is %d", Function_CurrentName(), 1,
                    RefType_GetName(REFTAG_BUFFER), index, g_BufferTableCount);
        return;
    }
    CBuffer* b = Buffer_Get(index);
    // An index inside the table with no buffer behind it ends quietly here, unlike in Lookup,
    // where an empty slot raises the caller's message.
    if (!b) return;
    // Pending background operations count themselves in m_refCount and still use the buffer's
    // bytes. Freeing the slot under them would leave them with released memory, so the delete is
    // refused until the count is back at 0.
    if (b->m_refCount > 0) {
        Error_Raise("Cannot delete buffer, it's in use by %d others", b->m_refCount);
        return;
    }
    Buffer_FreeSlot(index);
}

void F_BufferWrite(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, -1);
    CBuffer* b = Lookup(args, 0);
    if (!b) return;
    const int32_t type = ZBGetInt32(args, 1);
    if (RValue_GetKind(&args[2]) == VALUE_UNDEFINED) {
        Error_Raise("%s: argument 3 incorrect type (%s) expecting a Number (ZBGR)", Function_CurrentName(),
                    RValue_KindName(&args[2]));
    }
    // The script receives the return code of the typed write, for example 0 for success or -2 when
    // a fixed buffer has no room. The -1 stored at the start remains only if the lookup failed.
    SetReal(result, b->Write(type, &args[2]));
}

void F_BufferRead(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, 0);
    CBuffer* b = Lookup(args, 0);
    if (!b) return;
    // Read stores the value straight into the result and reports success apart from it. A stored
    // value of -3 that was read correctly therefore returns on the next line and is not mistaken
    // for the outside marker.
    const int32_t code = b->Read(ZBGetInt32(args, 1), &result);
    if (code == BUFFER_OK) return;
    // The marker has to be examined before the next line overwrites the result with 0. A failed
    // read that left -3 raises the outside error; other failures, such as a bad data type, just
    // give 0.
    const bool outside = RValue_GetKind(&result) == VALUE_REAL && result.real == BUFFER_READ_OUTSIDE;
    SetReal(result, 0);
    if (outside) Error_Raise("Attempting to read from outside the buffer, returning 0");
}

void F_BufferPoke(RValue&, CInstance*, CInstance*, int, RValue* args) {
    CBuffer* b = Lookup(args, 0);
    if (b) b->Poke(ZBGetInt32(args, 1), ZBGetInt32(args, 2), &args[3]);
}

void F_BufferPeek(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CBuffer* b = Lookup(args, 0);
    if (!b) return;
    // The result is set to undefined before the peek, so it holds a valid value even if Peek
    // stores nothing. When the lookup fails, the result is left as the caller passed it.
    RValue_Free(&result);
    result = RValue_MakeUndefined();
    b->Peek(ZBGetInt32(args, 1), ZBGetInt32(args, 2), &result);
}

void F_BufferSeek(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, -1);
    CBuffer* b = Lookup(args, 0);
    if (b) SetReal(result, b->Seek(ZBGetInt32(args, 1), ZBGetInt32(args, 2)));
}

void F_BufferSave(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CBuffer* b = Lookup(args, 0);
    if (!b) return;
    // The outcome of the save is not passed on: the script gets 0 whether or not the file was
    // written. Only a failed lookup leaves the result untouched.
    b->SaveToFile(ZBGetString(args, 1), 0, -1);
    SetReal(result, 0);
}

void F_BufferSaveExt(RValue&, CInstance*, CInstance*, int, RValue* args) {
    CBuffer* b = Lookup(args, 0);
    if (b) b->SaveToFile(ZBGetString(args, 1), ZBGetInt32(args, 2), ZBGetInt32(args, 3));
}

void F_BufferLoad(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, -1);
    const char* name = ZBGetString(args, 0);
    // The file's length is not known yet, so loading starts from an empty grow buffer that
    // LoadFromFile can extend to what it reads.
    const int32_t index = Buffer_Create(0, BUFFER_GROW, 1);
    CBuffer* b = Buffer_Get(index);
    if (!b) return;
    if (!b->LoadFromFile(name, 0, -1, 0)) {
        // The slot was taken before the file was opened, so it has to be given back here or every
        // failed load would use up a slot. The failure goes to the debug output and not through
        // Error_Raise, and the script can test for the plain -1.
        Buffer_FreeSlot(index);
        g_DebugOutputChannel.Printf("ERROR!!! :: Failed to open file: %s for buffer_load()\n", name);
        return;
    }
    SetRef(result, index);
}

void F_BufferLoadExt(RValue&, CInstance*, CInstance*, int, RValue* args) {
    CBuffer* b = Lookup(args, 0);
    // The script's third argument is where the bytes land in the buffer. The file is read from its
    // start, whereas buffer_load_partial also lets the script choose the part of the file.
    if (b) b->LoadFromFile(ZBGetString(args, 1), 0, -1, ZBGetInt32(args, 2));
}

void F_BufferLoadPartial(RValue&, CInstance*, CInstance*, int, RValue* args) {
    CBuffer* b = Lookup(args, 0);
    if (b) b->LoadFromFile(ZBGetString(args, 1), ZBGetInt32(args, 2), ZBGetInt32(args, 3), ZBGetInt32(args, 4));
}

void F_BufferCopy(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, 0);
    CBuffer* source = Lookup(args, 0, kIllegalSource);
    if (!source) return;
    CBuffer* destination = Lookup(args, 3, kIllegalDestination);
    if (!destination) return;
    // Compares the buffers themselves and not the arguments, so two different values that name the
    // same slot are caught as well.
    if (source == destination) {
        Error_Raise("Source and Destination buffers can't be the same");
        return;
    }
    source->CopyTo(ZBGetInt32(args, 1), ZBGetInt32(args, 2), destination, ZBGetInt32(args, 4), true);
}

// Maps an offset into [0, size). The C++ remainder keeps the sign of the offset, hence the added
// size and second remainder: for size 10, -3 gives -3, then 7, then 7, and 23 gives 3, then 13,
// then 3. A size of 0 returns the offset unchanged, which avoids a division by zero.
int64_t WrapOffset(int64_t offset, int64_t size) {
    if (size <= 0) return offset;
    return ((offset % size) + size) % size;
}

// Copies count blocks of size bytes and moves the two start offsets by their own strides after
// each block. With size 4, source stride 12, destination stride 4 and count 3, bytes 0-3, 12-15
// and 24-27 are packed into bytes 0-11. The arithmetic is 64-bit because products of two 32-bit
// script numbers can exceed 32 bits.
void F_BufferCopyStride(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, 0);
    CBuffer* source = Lookup(args, 0, kIllegalSource);
    if (!source) return;
    int64_t sourceOffset = ZBGetInt32(args, 1);
    const int64_t size = ZBGetInt32(args, 2);
    const int64_t sourceStride = ZBGetInt32(args, 3);
    const int64_t count = ZBGetInt32(args, 4);
    CBuffer* destination = Lookup(args, 5, kIllegalDestination);
    if (!destination) return;
    int64_t destinationOffset = ZBGetInt32(args, 6);
    const int64_t destinationStride = ZBGetInt32(args, 7);
    if (size < 0) {
        Error_Raise("Size cannot be a negative number");
        return;
    }
    if (count < 0) {
        Error_Raise("Count cannot be a negative number");
        return;
    }
    if (source == destination) {
        Error_Raise("Source and Destination buffers can't be the same");
        return;
    }
    // A negative start counts back from the end for every buffer type: -4 in a buffer of 100 bytes
    // is 96. This happens before any growth, so a destination offset refers to the old size.
    // Offsets past the end are left to the loop.
    if (sourceOffset < 0) sourceOffset = WrapOffset(sourceOffset, source->m_size);
    if (destinationOffset < 0) destinationOffset = WrapOffset(destinationOffset, destination->m_size);
    if (size == 0 || count == 0) return;
    // Grows once for the whole copy, up front. Offset 10, size 4, stride 8 and count 3 need 10 + 4
    // + 16 = 30 bytes. With a negative stride the first block lies highest, so the stride term is
    // held at 0. The need is capped before the cast to 32 bits; bytes beyond the cap are cut off
    // by the loop.
    if (destination->m_type == BUFFER_GROW) {
        int64_t need = destinationOffset + size + std::max<int64_t>(0, destinationStride * (count - 1));
        if (need > int64_t(BUFFER_MAX_SIZE)) need = BUFFER_MAX_SIZE;
        if (need > int64_t(destination->m_size)) destination->Resize(static_cast<int32_t>(need));
    }
    // Works byte by byte because a block may cross the end of either buffer at a different point,
    // and each position wraps or stops by itself.
    for (int64_t block = 0; block < count; ++block) {
        for (int64_t i = 0; i < size; ++i) {
            int64_t s = sourceOffset + i;
            int64_t d = destinationOffset + i;
            // Leaving a source that does not wrap ends the whole copy and not just this block.
            // Bytes copied so far stay in the destination.
            if (s < 0 || s >= int64_t(source->m_size)) {
                if (source->m_type != BUFFER_WRAP || source->m_size == 0) return;
                s = WrapOffset(s, source->m_size);
            }
            // Same rule for the destination: a fixed buffer of 10 bytes written from offset 8
            // takes two bytes and the copy ends. A grow buffer can still get here, through a
            // negative stride that runs below 0 or through the size cap.
            if (d < 0 || d >= int64_t(destination->m_size)) {
                if (destination->m_type != BUFFER_WRAP || destination->m_size == 0) return;
                d = WrapOffset(d, destination->m_size);
            }
            destination->m_data[d] = source->m_data[s];
            // The used size is an exclusive end, hence the + 1. It is only raised, so blocks
            // written in descending order do not lower it again.
            destination->TouchUsed(uint64_t(d) + 1);
        }
        sourceOffset += sourceStride;
        destinationOffset += destinationStride;
    }
}

void F_BufferExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    RValue_Free(&result);
    // Raises no error for a bad value: QuietIndex turns it into -1, and the answer depends on
    // Buffer_Get giving null for an index that names no buffer.
    result = RValue_MakeBool(Buffer_Get(QuietIndex(&args[0])) != nullptr);
}

// buffer_get_type / buffer_get_alignment: only the reference error.
CBuffer* QuietLookup(const RValue* args) {
    // Kinds that cannot name a slot, such as undefined, are turned away before ZBGetRef sees them,
    // so they raise nothing here. An empty slot is silent too; both callers then keep their -1.
    const uint32_t kind = RValue_GetKind(&args[0]);
    if (kind != VALUE_REF && kind != VALUE_REAL && kind != VALUE_STRING && kind != VALUE_INT32 &&
        kind != VALUE_INT64 && kind != VALUE_BOOL) {
        return nullptr;
    }
    const int32_t index = ZBGetRef(args, 0, REFTAG_BUFFER, false);
    if (index < 0 || index >= g_BufferTableCount) {
        Error_Raise("%s argument %d invalid reference to (%s) - requested %d max is %d", Function_CurrentName(), 1,
                    RefType_GetName(REFTAG_BUFFER), index, g_BufferTableCount);
        return nullptr;
    }
    return Buffer_Get(index);
}

void F_BufferGetType(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, -1);
    if (CBuffer* b = QuietLookup(args)) SetReal(result, b->m_type);
}

void F_BufferGetAlignment(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, -1);
    // This is the alignment the buffer works with, after rounding up to a power of two: a buffer
    // created with 3 reports 4.
    if (CBuffer* b = QuietLookup(args)) SetReal(result, b->m_alignment);
}

void F_BufferFill(RValue&, CInstance*, CInstance*, int, RValue* args) {
    CBuffer* b = Lookup(args, 0);
    // The argument order differs on the two sides: scripts pass offset, type, value, size, while
    // Fill takes offset, count, type, value. That is why argument 4 is read second.
    if (b) b->Fill(ZBGetInt32(args, 1), ZBGetInt32(args, 4), ZBGetInt32(args, 2), &args[3]);
}

void F_BufferGetSize(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, -1);
    if (CBuffer* b = Lookup(args, 0)) SetReal(result, b->m_size);
}

void F_BufferTell(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, -1);
    if (CBuffer* b = Lookup(args, 0)) SetReal(result, b->m_cursor);
}

void F_BufferResize(RValue&, CInstance*, CInstance*, int, RValue* args) {
    CBuffer* b = Lookup(args, 0);
    if (!b) return;
    // Sounds and background work read a buffer in use where its bytes are:
    // they must not move.
    if (b->m_refCount > 0) {
        Error_Raise("Cannot resize buffer, it's in use by %d others", b->m_refCount);
        return;
    }
    b->Resize(ZBGetInt32(args, 1));
}

void F_BufferMd5(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    if (CBuffer* b = Lookup(args, 0)) b->Md5(&result, ZBGetInt32(args, 1), ZBGetInt32(args, 2));
}

void F_BufferSha1(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    if (CBuffer* b = Lookup(args, 0)) b->Sha1(&result, ZBGetInt32(args, 1), ZBGetInt32(args, 2));
}

void F_BufferCrc32(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    if (CBuffer* b = Lookup(args, 0)) b->Crc32(&result, ZBGetInt32(args, 1), ZBGetInt32(args, 2));
}

void F_BufferBase64Encode(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    if (CBuffer* b = Lookup(args, 0)) b->Base64Encode(&result, ZBGetInt32(args, 1), ZBGetInt32(args, 2));
}

void F_BufferBase64Decode(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Failure here is the reference -1 and not the plain number that buffer_load gives, so both
    // outcomes of this builtin have the same kind.
    SetRef(result, -1);
    const char* text = ZBGetString(args, 0);
    const int32_t index = Buffer_Create(0, BUFFER_GROW, 1);
    CBuffer* b = Buffer_Get(index);
    if (!b) return;
    if (!b->Base64Decode(text, 0, -1)) {
        // As in buffer_load, the empty grow buffer was created before the text was checked, so its
        // slot is released when the decode fails.
        Buffer_FreeSlot(index);
        return;
    }
    SetRef(result, index);
}

void F_BufferBase64DecodeExt(RValue&, CInstance*, CInstance*, int, RValue* args) {
    CBuffer* b = Lookup(args, 0);
    // Decodes into an existing buffer, so a failed decode must not free anything here, unlike in
    // buffer_base64_decode.
    if (b) b->Base64Decode(ZBGetString(args, 1), ZBGetInt32(args, 2), -1);
}

void F_BufferSizeof(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, Buffer_DataTypeSize(ZBGetInt32(args, 0)));
}

void F_BufferGetAddress(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CBuffer* b = Lookup(args, 0);
    if (!b) return;
    RValue_Free(&result);
    result.bits = 0;
    // The script gets the address of the live bytes, not a copy, and no hold is counted in
    // m_refCount. The address stops being valid when the buffer is deleted or its block is
    // replaced, as Resize does.
    result.ptr = b->m_data;
    result.flags = 0;
    result.kind = VALUE_PTR;
}

// The surface of argument 1, or -1 after "surface does not exist %d".
int32_t SurfaceArgument(const RValue* args) {
    const int32_t surface = ZBGetRef(args, 1, REFTAG_SURFACE, false);
    // Surfaces belong to the graphics side and are reached through a table of functions. The
    // entries are called without a test, so they must be filled in before a surface builtin runs.
    if (!g_BufferGraphicsHooks.surfaceExists(surface)) {
        Error_Raise("surface does not exist %d", surface);
        return -1;
    }
    return surface;
}

void F_BufferGetSurface(RValue&, CInstance*, CInstance*, int, RValue* args) {
    CBuffer* b = Lookup(args, 0);
    if (!b) return;
    const int32_t surface = SurfaceArgument(args);
    if (surface < 0) return;
    const int32_t offset = ZBGetInt32(args, 2);
    // Moves the cursor to the offset, and the cursor is not put back afterwards, so a script that
    // reads or writes next does not continue from its earlier position. The offset is also handed
    // to the hook by itself.
    b->Seek(BUFFER_SEEK_START, offset);
    g_BufferGraphicsHooks.getSurface(b, surface, offset, false);
}

void F_BufferGetSurfaceDepth(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    RValue_Free(&result);
    result = RValue_MakeBool(false);
    CBuffer* b = Lookup(args, 0);
    if (!b) return;
    const int32_t surface = SurfaceArgument(args);
    if (surface < 0) return;
    const int32_t offset = ZBGetInt32(args, 2);
    b->Seek(BUFFER_SEEK_START, offset);
    // The value being replaced is the plain false stored at the start, which holds nothing to
    // release, so no RValue_Free is needed.
    result = RValue_MakeBool(g_BufferGraphicsHooks.getSurface(b, surface, offset, true));
}

void F_BufferSetSurface(RValue&, CInstance*, CInstance*, int, RValue* args) {
    CBuffer* b = Lookup(args, 0);
    if (!b) return;
    const int32_t surface = SurfaceArgument(args);
    // The offset goes only to the hook. Unlike buffer_get_surface, this direction does not move
    // the cursor.
    if (surface >= 0) g_BufferGraphicsHooks.setSurface(b, surface, ZBGetInt32(args, 2), false);
}

void F_BufferSetSurfaceDepth(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    RValue_Free(&result);
    result = RValue_MakeBool(false);
    CBuffer* b = Lookup(args, 0);
    if (!b) return;
    const int32_t surface = SurfaceArgument(args);
    if (surface >= 0) result = RValue_MakeBool(g_BufferGraphicsHooks.setSurface(b, surface, ZBGetInt32(args, 2), true));
}

void F_BufferGetUsedSize(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, -1);
    if (CBuffer* b = Lookup(args, 0)) SetReal(result, b->m_usedSize);
}

void F_BufferSetUsedSize(RValue&, CInstance*, CInstance*, int, RValue* args) {
    CBuffer* b = Lookup(args, 0);
    if (!b) return;
    const int32_t size = ZBGetInt32(args, 1);
    // Negative sizes must be refused before the cast below, since -1 would turn into 4294967295
    // and count as a huge size.
    if (size < 0) {
        Error_Raise("Illegal size passed to buffer_set_used_size %d", size);
        return;
    }
    // TouchUsed raises the used size and stops at the buffer's size. In a buffer of 100 bytes with
    // 40 used, 60 gives 60, 500 gives 100, and 20 leaves 40.
    b->TouchUsed(uint32_t(size));
}

// ---- vertex buffers -------------------------------------------------------------

struct VertexSource {
    // Points into the vertex buffer's own memory. It is not owned here and is used only within the
    // builtin that asked for it.
    const uint8_t* data = nullptr;
    int32_t vertexCount = 0;
    // Bytes per vertex. Zero or less means there is no usable format, and it has to be ruled out
    // before any byte offset is computed from it.
    int32_t stride = 0;
};

// The values index kPrefix in VertexArgument, so the order here and the order of the names there
// must stay the same.
enum class VertexCaller { Create, CreateExt, Copy };

// Runs the checks in their order; false after the builtin's message.
bool VertexArgument(const RValue* args, VertexCaller caller, VertexSource* out) {
    static const char* const kPrefix[] = {"buffer_create_from_vertex_buffer", "buffer_create_from_vertex_buffer_ext",
                                          "buffer_copy_from_vertex_buffer"};
    const char* prefix = kPrefix[static_cast<int>(caller)];
    const int32_t vb = ZBGetRef(args, 0, REFTAG_VERTEX_BUFFER, false);
    bool frozen = false, hasFormat = false;
    // One call fills in all the facts the checks need. A false return means there is no such
    // vertex buffer, and the out values are then not looked at.
    if (!g_BufferGraphicsHooks.vertexBufferInfo(vb, &frozen, &out->vertexCount, &out->stride, &hasFormat,
                                                &out->data)) {
        if (caller == VertexCaller::Copy) Error_Raise("%s: Illegal Vertex Buffer Index", prefix);
        else Error_Raise("%s: Specified vertex buffer doesn't exist.", prefix);
        return false;
    }
    const bool copy = caller == VertexCaller::Copy;
    if (frozen) {
        if (copy) Error_Raise("%s: Can't copy from frozen vertex buffer.", prefix);
        else Error_Raise("%s: Can't create buffer from frozen vertex buffer.", prefix);
        return false;
    }
    // No vertices, no format and no data all share the "empty" message. The frozen test comes
    // first, so a frozen buffer is reported as frozen even if it is also empty.
    if (out->vertexCount <= 0 || !hasFormat || !out->data) {
        if (copy) Error_Raise("%s: Can't copy from empty vertex buffer.", prefix);
        else Error_Raise("%s: Can't create buffer from empty vertex buffer.", prefix);
        return false;
    }
    // From here on there is at least one vertex and the data pointer is not null. The stride has
    // not been checked: CheckVertexRange or the caller still has to do that.
    return true;
}

// Checks a vertex range given by a script (count above 0, start inside the
// buffer, a known format) and clamps the count to the vertices there are.
bool CheckVertexRange(const char* prefix, const VertexSource& v, int64_t first, int64_t* count) {
    if (*count <= 0) {
        Error_Raise("%s: Specified number of verts invalid.", prefix);
        return false;
    }
    if (first < 0 || first >= v.vertexCount) {
        Error_Raise("%s: Specified start vertex out of range.", prefix);
        return false;
    }
    if (v.stride <= 0) {
        Error_Raise("%s: vertex format is invalid.", prefix);
        return false;
    }
    // With 100 vertices, start 90 and count 50 this leaves 10. The tests above guarantee that at
    // least one vertex remains, so callers never copy an empty range.
    if (*count > v.vertexCount - first) *count = v.vertexCount - first;
    return true;
}

void CreateFromVertices(RValue& result, RValue* args, VertexCaller caller) {
    SetRef(result, -1);
    const char* prefix = caller == VertexCaller::Create ? "buffer_create_from_vertex_buffer"
                                                          : "buffer_create_from_vertex_buffer_ext";
    VertexSource v;
    if (!VertexArgument(args, caller, &v)) return;
    const int32_t type = ZBGetInt32(args, 1);
    const int32_t alignment = ZBGetInt32(args, 2);
    if (alignment < 1 || alignment > 1024) {
        Error_Raise("%s: Illegal alignment size", prefix);
        return;
    }
    // The plain variant takes the whole vertex buffer; the ext variant replaces both values with
    // the script's range and has it checked and clamped.
    int64_t first = 0;
    int64_t count = v.vertexCount;
    if (caller == VertexCaller::CreateExt) {
        first = ZBGetInt32(args, 3);
        count = ZBGetInt32(args, 4);
        if (!CheckVertexRange(prefix, v, first, &count)) return;
    } else if (v.stride <= 0) {
        return;  // no format: nothing is made
    }
    // Multiplied in 64 bits, because count and stride are each up to 31 bits. A product above the
    // cap gives index -1 without trying to create a buffer, as the cast to 32 bits would cut it to
    // a wrong size. It then takes the same error path as a failed create.
    const int64_t bytes = count * v.stride;
    const int32_t index = bytes <= int64_t(BUFFER_MAX_SIZE) ? Buffer_Create(static_cast<int32_t>(bytes), type, alignment) : -1;
    CBuffer* b = Buffer_Get(index);
    if (!b) {
        Error_Raise("buffer_create_from_vertex_buffer: Error occurred created buffer");
        return;
    }
    // The source pointer already stands at the first vertex, so the source offset is 0. With start
    // 10, stride 24 and count 5, 120 bytes are taken from byte 240. The new buffer has exactly
    // that size, so neither growing nor wrapping is asked for.
    Buffer_CopyIn(b, v.data + first * v.stride, bytes, 0, bytes, 0, false, false, false);
    SetRef(result, index);
}

void F_BufferCreateFromVertexBuffer(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CreateFromVertices(result, args, VertexCaller::Create);
}

void F_BufferCreateFromVertexBufferExt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CreateFromVertices(result, args, VertexCaller::CreateExt);
}

void F_BufferCopyFromVertexBuffer(RValue&, CInstance*, CInstance*, int, RValue* args) {
    const char* prefix = "buffer_copy_from_vertex_buffer";
    VertexSource v;
    if (!VertexArgument(args, VertexCaller::Copy, &v)) return;
    const int64_t first = ZBGetInt32(args, 1);
    int64_t count = ZBGetInt32(args, 2);
    if (!CheckVertexRange(prefix, v, first, &count)) return;
    // The vertex buffer and the range are checked before the destination, so their errors come
    // first. The message is already complete, hence false: the index is not appended.
    CBuffer* destination = Lookup(args, 3, {"buffer_copy_from_vertex_buffer: Illegal Destination Buffer Index", false});
    if (!destination) return;
    const int64_t total = int64_t(v.vertexCount) * v.stride;
    // Here the source is the whole vertex buffer and the start vertex is given as a byte offset
    // into it. Growing is allowed for grow buffers and also for an empty destination of another
    // type, which could not take a single byte otherwise.
    Buffer_CopyIn(destination, v.data, total, first * v.stride, count * v.stride, ZBGetInt32(args, 4),
                  destination->m_type == BUFFER_GROW || destination->m_size == 0, destination->m_type == BUFFER_WRAP,
                  false);
}

// ---- compression ------------------------------------------------------------------

void NewFromBlock(RValue& result, CBuffer* source, uint8_t* block, uint32_t size) {
    // No block means there was nothing to compress or the data was not a valid zlib stream. The
    // caller has already stored the reference -1, and that stays.
    if (!block) return;
    // The new buffer takes over the type and alignment of the source, so a compressed wrap buffer
    // gives another wrap buffer.
    const int32_t index = Buffer_CreateFromMemory(block, static_cast<int32_t>(size), true,
                                                  static_cast<int32_t>(source->m_type),
                                                  static_cast<int32_t>(source->m_alignment));
    if (source->m_type == BUFFER_FAST || index < 0) MEM_FREE(block);
    if (index >= 0) SetRef(result, index);
}

void F_BufferCompress(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetRef(result, -1);
    CBuffer* b = Lookup(args, 0, {"Error in buffer_compress(): Illegal Buffer Index", false});
    if (!b) return;
    uint32_t size = 0;
    uint8_t* block = b->Compress(ZBGetInt32(args, 1), ZBGetInt32(args, 2), &size);
    NewFromBlock(result, b, block, size);
}

void F_BufferDecompress(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetRef(result, -1);
    CBuffer* b = Lookup(args, 0, {"Error in buffer_decompress(): Illegal Buffer Index", false});
    if (!b) return;
    uint32_t size = 0;
    // Unlike Compress, this takes no range from the script: it works on the used part of the
    // buffer.
    uint8_t* block = b->Decompress(&size);
    NewFromBlock(result, b, block, size);
}

}  // namespace

void Buffer_RegisterBuiltins() {
    // Both results are dropped. Calling them first means that whatever they set up on first use is
    // in place before a script can reach buffer_delete, which takes Buffer_Lock.
    Buffer_FrameLock();
    Buffer_Lock();
    // The last number is the argument count. The builtins ignore the count they are passed and
    // index args directly, so it must cover the highest index they read: buffer_copy_stride reads
    // args[7] and is registered with 8.
    Function_Add("buffer_create", F_BufferCreate, 3);
    Function_Add("buffer_delete", F_BufferDelete, 1);
    Function_Add("buffer_write", F_BufferWrite, 3);
    Function_Add("buffer_read", F_BufferRead, 2);
    Function_Add("buffer_poke", F_BufferPoke, 4);
    Function_Add("buffer_peek", F_BufferPeek, 3);
    Function_Add("buffer_seek", F_BufferSeek, 3);
    Function_Add("buffer_save", F_BufferSave, 2);
    Function_Add("buffer_save_ext", F_BufferSaveExt, 4);
    Function_Add("buffer_load", F_BufferLoad, 1);
    Function_Add("buffer_load_ext", F_BufferLoadExt, 3);
    Function_Add("buffer_load_partial", F_BufferLoadPartial, 5);
    // buffer_save_async, buffer_load_async and the async groups are
    // registered by the asynchronous save and load code.
    Function_Add("buffer_copy", F_BufferCopy, 5);
    Function_Add("buffer_copy_stride", F_BufferCopyStride, 8);
    Function_Add("buffer_exists", F_BufferExists, 1);
    Function_Add("buffer_get_type", F_BufferGetType, 1);
    Function_Add("buffer_get_alignment", F_BufferGetAlignment, 1);
    Function_Add("buffer_fill", F_BufferFill, 5);
    Function_Add("buffer_get_size", F_BufferGetSize, 1);
    Function_Add("buffer_tell", F_BufferTell, 1);
    Function_Add("buffer_resize", F_BufferResize, 2);
    Function_Add("buffer_md5", F_BufferMd5, 3);
    Function_Add("buffer_sha1", F_BufferSha1, 3);
    Function_Add("buffer_crc32", F_BufferCrc32, 3);
    Function_Add("buffer_base64_encode", F_BufferBase64Encode, 3);
    Function_Add("buffer_base64_decode", F_BufferBase64Decode, 1);
    Function_Add("buffer_base64_decode_ext", F_BufferBase64DecodeExt, 3);
    Function_Add("buffer_sizeof", F_BufferSizeof, 1);
    Function_Add("buffer_get_address", F_BufferGetAddress, 1);
    Function_Add("buffer_get_surface", F_BufferGetSurface, 3);
    Function_Add("buffer_get_surface_depth", F_BufferGetSurfaceDepth, 3);
    Function_Add("buffer_set_surface", F_BufferSetSurface, 3);
    Function_Add("buffer_set_surface_depth", F_BufferSetSurfaceDepth, 3);
    Function_Add("buffer_get_used_size", F_BufferGetUsedSize, 1);
    Function_Add("buffer_set_used_size", F_BufferSetUsedSize, 2);
    Function_Add("buffer_create_from_vertex_buffer", F_BufferCreateFromVertexBuffer, 3);
    Function_Add("buffer_create_from_vertex_buffer_ext", F_BufferCreateFromVertexBufferExt, 5);
    Function_Add("buffer_copy_from_vertex_buffer", F_BufferCopyFromVertexBuffer, 5);
    Function_Add("buffer_compress", F_BufferCompress, 3);
    Function_Add("buffer_decompress", F_BufferDecompress, 1);
}
