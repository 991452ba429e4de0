/*
 * Implements the vertex buffers that scripts fill, freeze and submit, and the builtins that reach
 * them. A script holds a reference whose index picks a slot in g_VertexBuffers, which owns the
 * buffer. The usual path is create, begin with a format, write elements, end, then submit, with an
 * optional freeze that moves the vertices into a device buffer. Writers come in two forms: the
 * checked one places elements by format offset and tracks them in writtenMask, the fast one
 * appends bytes and counts elements. Loads and updates from other buffers skip the writers and
 * leave the buffer ended.
 */
#include "graphics/VertexBuffers.h"

#include <cstdlib>
#include <cstring>

#include "core/DebugOutput.h"
#include "core/MemoryManager.h"
#include "core/RValue.h"
#include "core/Truncation.h"
#include "graphics/GpuDevice.h"
#include "graphics/Shaders.h"
#include "graphics/Texture.h"
#include "graphics/TexturePages.h"
#include "graphics/VertexFormats.h"
#include "io/buffer/BufferTable.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"

// An emptied slot stays in the table as null and is handed out again by VertexBuffer_Create, so an
// index held after a delete may later name a different buffer.
std::vector<std::unique_ptr<CVertexBuffer>> g_VertexBuffers;

CVertexBuffer::~CVertexBuffer() {
    // The block comes from realloc, so it is returned with free rather than delete.
    std::free(data);
    if (device) {
        // The device may already be gone at shutdown; then only the chunk record is deleted.
        if (g_GpuDevice && device->buffer) g_GpuDevice->ReleaseBuffer(device->buffer);
        delete device;
    }
}

namespace {

constexpr uint32_t kDefaultCapacity = 32768;
// Also the starting size for buffers made from a data buffer, which are resized to the exact
// length during the load.
constexpr uint32_t kMinimumCapacity = 256;
// 589824 bytes: an unfrozen submit of this size or more is cut into several batch allocations.
constexpr uint64_t kSubmitChunkBytes = 0x90000;

RValue BufferRef(int32_t index) { return RValue_MakeRef(REFTAG_VERTEX_BUFFER, index); }

int32_t BufferArg(RValue* args, int i) { return ZBGetRef(args, i, REFTAG_VERTEX_BUFFER, true); }

// Grows the block by half plus one vertex when the next vertex does not fit.
bool MakeRoom(CVertexBuffer* vb, uint32_t stride) {
    // The sum is made in 64 bits, since a 32-bit cursor near its top plus a stride would wrap and
    // look as if it fitted. A missing block also counts as no room.
    if (uint64_t(vb->cursor) + stride <= vb->capacity && vb->data) return true;
    // With capacity 256, cursor 240 and stride 24, 264 bytes are needed and the block grows to 256
    // + 24 + 128 = 408. Growing by half keeps the number of reallocations low when many vertices
    // are written.
    const uint64_t grown = uint64_t(vb->capacity) + stride + vb->capacity / 2;
    return VertexBuffer_Resize(vb, grown);
}

// The buffer ends with a format: the state loads and updates leave behind.
void EndWith(CVertexBuffer* vb, const VertexFormat* format) {
    // Clearing the build format closes the buffer to writers until the next vertex_begin. The
    // cursor and vertex count are left to the caller, which knows how much data it stored.
    vb->writtenMask = 0;
    vb->buildingFormatId = -1;
    vb->formatId = format->id;
    vb->elementCounter = 0;
    vb->elementTotal = int32_t(format->elements.size());
}

// ---- checked writers ----------------------------------------------------------------------------

// The open buffer of a writer; null after its error.
CVertexBuffer* WriterBuffer(int argc, int expected, RValue* args) {
    // The count is tested before args is read, so a call without arguments never reaches args[0].
    if (argc != expected) {
        Error_Raise("VERTEX BUILDER: Illegal argument count");
        return nullptr;
    }
    CVertexBuffer* vb = VertexBuffer_Get(BufferArg(args, 0));
    // A frozen buffer has given up its CPU block, so there is nothing left to write into.
    if (!vb || vb->frozen) {
        Error_Raise("VERTEX BUILDER: Illegal vertex buffer specified.");
        return nullptr;
    }
    if (vb->buildingFormatId == -1) {
        Error_Raise("VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
        return nullptr;
    }
    return vb;
}

// Where the next element of a usage and type (usage < 0: any usage) goes;
// null after the error (or when the block could not grow).
uint8_t* Element(CVertexBuffer* vb, const char* name, int32_t usage, int32_t type, const VertexFormat** formatOut) {
    const VertexFormat* f = VertexFormat_Find(vb->buildingFormatId);
    if (!f) {
        Error_Raise("VERTEX BUILDER: vertex format invalid");
        return nullptr;
    }
    // Room for the whole vertex is made at its first element. The later elements of that vertex
    // then lie inside the block, at fixed offsets from an unmoved cursor.
    if (vb->writtenMask == 0 && !MakeRoom(vb, f->stride)) return nullptr;
    const VertexFormatElementRecord* found = nullptr;
    bool matched = false;
    // Takes the first unwritten element that fits. In a format with two texture coordinates, the
    // first vertex_texcoord call fills the first and the second call fills the other.
    for (const VertexFormatElementRecord& e : f->elements) {
        if (e.type != type || (usage >= 0 && e.usage != usage)) continue;
        matched = true;
        if (!(vb->writtenMask & e.bit)) {
            found = &e;
            break;
        }
    }
    if (!found) {
        // matched tells the two failures apart: the format has such elements but they are already
        // filled for this vertex, or it has none at all.
        if (matched) Error_Raise("VERTEX BUILDER: element already written, must write the whole vertex first");
        else Error_Raise("VERTEX BUILDER: Vertex format does not contain selected type.");
        return nullptr;
    }
    vb->writtenMask |= found->bit;
    // Looks for elements of the format with a lower bit that are still unwritten, and prints one
    // warning for each. The write still goes to the right offset, so order is only reported here.
    // Writers that accept any usage skip this test.
    if (usage >= 0)
        for (uint32_t b = 1; b && b < found->bit; b <<= 1)
            if ((f->elementMask & b) && !(vb->writtenMask & b))
                g_OutputChannel.Printf(
                    "warning - %s - vertex buffer is being filled out of order, should be filled in same order as "
                    "format declaration\n",
                    name);
    // The vertex fits (made room at its start); never write past the block.
    const uint64_t at = uint64_t(vb->cursor) + found->offset;
    if (!vb->data || at + VertexType_Size(type) > vb->capacity) return nullptr;
    *formatOut = f;
    return vb->data + at;
}

void Complete(CVertexBuffer* vb, const VertexFormat* f) {
    // The vertex counts only once each bit of the format is set, and only then does the cursor
    // move by a full stride. With elementMask 3, a write that leaves the mask at 1 changes neither
    // cursor nor count.
    if (vb->writtenMask != f->elementMask) return;
    vb->writtenMask = 0;
    vb->cursor += f->stride;
    vb->vertexCount += 1;
}

// Expects n numbers plus the buffer argument. The numbers are converted only after the buffer and
// element are accepted, and each is copied with memcpy as four bytes, so the destination needs no
// alignment. The shared steps are WriterBuffer, then Element, then Complete.
void WriteFloats(RValue* args, int from, int n, const char* name, int32_t usage, int32_t type, int argc) {
    CVertexBuffer* vb = WriterBuffer(argc, n + 1, args);
    if (!vb) return;
    const VertexFormat* f = nullptr;
    uint8_t* at = Element(vb, name, usage, type, &f);
    if (!at) return;
    for (int i = 0; i < n; ++i) {
        const float v = ZBGetFloat(args, from + i);
        std::memcpy(at + 4 * i, &v, 4);
    }
    Complete(vb, f);
}

uint32_t ColourWord(int64_t colour, double alpha) {
    const float a = float(alpha) * 255.0f;
    // Alpha is cut, not rounded: 0.5 gives 127.5 and so 127. Values above the range become 255,
    // while negative ones and NaN, the one value unequal to itself, become 0. Testing first keeps
    // the integer cast within range.
    uint32_t byte = a >= 256.0f ? 255u : a < 0.0f || a != a ? 0u : uint32_t(int32_t(a));
    if (byte > 255) byte = 255;
    // The colour's own upper bits are dropped so that alpha alone fills the top byte: 0xFF8040
    // with alpha 0.5 becomes 0x7FFF8040.
    return (uint32_t(colour) & 0xFFFFFFu) | byte << 24;
}

// The callers compute the word before any check runs. With a wrong argument count they pass 0 and
// rely on the count test in WriterBuffer to raise the error before anything is stored.
void WriteWord(RValue* args, int argc, int expected, const char* name, int32_t usage, int32_t type, uint32_t word) {
    CVertexBuffer* vb = WriterBuffer(argc, expected, args);
    if (!vb) return;
    const VertexFormat* f = nullptr;
    uint8_t* at = Element(vb, name, usage, type, &f);
    if (!at) return;
    std::memcpy(at, &word, 4);
    Complete(vb, f);
}

void F_Position(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // For the float writers the type code equals the number of floats, 1 to 4. The colour writers
    // use 5 and the four-byte writer 6, and Element matches these codes against the format.
    WriteFloats(args, 1, 2, "vertex_position", VERTEX_USAGE_POSITION, 2, argc);
}
void F_Position3d(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    WriteFloats(args, 1, 3, "vertex_position_3d", VERTEX_USAGE_POSITION, 3, argc);
}
void F_Texcoord(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    WriteFloats(args, 1, 2, "vertex_texcoord", VERTEX_USAGE_TEXCOORD, 2, argc);
}
void F_Normal(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    WriteFloats(args, 1, 3, "vertex_normal", VERTEX_USAGE_NORMAL, 3, argc);
}
void F_Float1(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // Usage -1 lets the value go to the next free element of that type whatever it is used for, so
    // the generic writers can fill elements with any usage.
    WriteFloats(args, 1, 1, "vertex_float1", -1, 1, argc);
}
void F_Float2(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    WriteFloats(args, 1, 2, "vertex_float2", -1, 2, argc);
}
void F_Float3(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    WriteFloats(args, 1, 3, "vertex_float3", -1, 3, argc);
}
void F_Float4(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    WriteFloats(args, 1, 4, "vertex_float4", -1, 4, argc);
}
void F_Colour(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // The arguments are read only when the count is right, since args holds just argc values.
    const uint32_t word = argc == 3 ? ColourWord(ZBGetInt64(args, 1), ZBGetReal(args, 2)) : 0;
    WriteWord(args, argc, 3, "vertex_colour", VERTEX_USAGE_COLOR, 5, word);
}
void F_Argb(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // The low 32 bits are stored as given, alpha included; unlike vertex_colour nothing is
    // combined.
    const uint32_t word = argc == 2 ? uint32_t(ZBGetInt64(args, 1)) : 0;
    WriteWord(args, argc, 2, "vertex_argb", VERTEX_USAGE_COLOR, 5, word);
}
void F_Ubyte4(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    uint32_t word = 0;
    if (argc == 5)
        for (int i = 0; i < 4; ++i) word |= (uint32_t(ZBGetInt64(args, 1 + i)) & 0xFFu) << (8 * i);
    WriteWord(args, argc, 5, "vertex_ubyte4", -1, 6, word);
}

// ---- fast writers ---------------------------------------------------------------------------------

// Sequential writes: no order or argument checks, but never outside the block.
// The buffer comes straight from a vertex buffer reference (other values
// through the reference reader) and numbers straight from reals.
inline CVertexBuffer* FastBuffer(RValue* args, int argc) {
    // The fast form gives up silently where the checked one raises an error: a missing buffer, a
    // frozen one or one not opened by vertex_begin simply ignores the write.
    if (argc < 1) return nullptr;
    const RValue* a = &args[0];
    const int32_t index =
        RValue_GetKind(a) == VALUE_REF && Ref_Tag(a) == REFTAG_VERTEX_BUFFER ? Ref_Index(a) : BufferArg(args, 0);
    CVertexBuffer* vb = VertexBuffer_Get(index);
    return vb && !vb->frozen && vb->buildingFormatId != -1 ? vb : nullptr;
}

inline float FastFloat(RValue* args, int i) {
    // A real is read directly from the value; other kinds take the slower converting reader.
    return RValue_GetKind(&args[i]) == VALUE_REAL ? float(args[i].real) : ZBGetFloat(args, i);
}

inline void FastWrite(CVertexBuffer* vb, const void* bytes, uint32_t size) {
    // The cursor moves by the element's size here, not by a stride, so it may stand in the middle
    // of a vertex. Elements therefore land in call order, and that order has to match the format's
    // declaration.
    if (uint64_t(vb->cursor) + size > vb->capacity || !vb->data) {
        // Room is asked for with the stride cached by vertex_begin, which spares a format lookup.
        // The size is tested again because an element may be larger than that stride.
        if (!MakeRoom(vb, vb->buildingStride) || uint64_t(vb->cursor) + size > vb->capacity) return;
    }
    std::memcpy(vb->data + vb->cursor, bytes, size);
    vb->cursor += size;
    // No mask is kept; the vertex is complete after as many writes as the format has elements.
    // With three elements, the third write raises vertexCount and restarts the counter.
    if (++vb->elementCounter >= vb->elementTotal) {
        vb->vertexCount += 1;
        vb->elementCounter = 0;
    }
}

// N is the number of floats in the element. Missing arguments are written as 0 instead of being
// refused, so the element still takes its full size and the following ones keep their place.
template <int N>
void FastFloats(RValue* args, int argc) {
    CVertexBuffer* vb = FastBuffer(args, argc);
    if (!vb) return;
    float v[N];
    for (int i = 0; i < N; ++i) v[i] = i + 1 < argc ? FastFloat(args, 1 + i) : 0.0f;
    FastWrite(vb, v, uint32_t(N) * 4);
}

void F_PositionFast(RValue&, CInstance*, CInstance*, int argc, RValue* args) { FastFloats<2>(args, argc); }
void F_Position3dFast(RValue&, CInstance*, CInstance*, int argc, RValue* args) { FastFloats<3>(args, argc); }
void F_TexcoordFast(RValue&, CInstance*, CInstance*, int argc, RValue* args) { FastFloats<2>(args, argc); }
void F_NormalFast(RValue&, CInstance*, CInstance*, int argc, RValue* args) { FastFloats<3>(args, argc); }
void F_Float1Fast(RValue&, CInstance*, CInstance*, int argc, RValue* args) { FastFloats<1>(args, argc); }
void F_Float2Fast(RValue&, CInstance*, CInstance*, int argc, RValue* args) { FastFloats<2>(args, argc); }
void F_Float3Fast(RValue&, CInstance*, CInstance*, int argc, RValue* args) { FastFloats<3>(args, argc); }
void F_Float4Fast(RValue&, CInstance*, CInstance*, int argc, RValue* args) { FastFloats<4>(args, argc); }
void F_ColourFast(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    CVertexBuffer* vb = FastBuffer(args, argc);
    if (!vb) return;
    // A real colour is truncated to an integer without the general reader; a missing colour
    // becomes 0.
    const int64_t colour = argc >= 2 && RValue_GetKind(&args[1]) == VALUE_REAL ? Real_TruncToInt64(args[1].real)
                           : argc >= 2                                         ? ZBGetInt64(args, 1)
                                                                               : 0;
    // Without an alpha argument the whole word is 0, even when a colour was given.
    const uint32_t w =
        argc >= 3 ? ColourWord(colour, RValue_GetKind(&args[2]) == VALUE_REAL ? args[2].real : ZBGetReal(args, 2)) : 0;
    FastWrite(vb, &w, 4);
}
void F_ArgbFast(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    CVertexBuffer* vb = FastBuffer(args, argc);
    if (!vb) return;
    const uint32_t w = argc >= 2 ? uint32_t(ZBGetInt64(args, 1)) : 0;
    FastWrite(vb, &w, 4);
}
void F_Ubyte4Fast(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    CVertexBuffer* vb = FastBuffer(args, argc);
    if (!vb) return;
    uint32_t w = 0;
    // Values that were not passed leave their bytes at 0, and reading stops at argc.
    for (int i = 0; i < 4 && i + 1 < argc; ++i) w |= (uint32_t(ZBGetInt64(args, 1 + i)) & 0xFFu) << (8 * i);
    FastWrite(vb, &w, 4);
}

// ---- buffers ----------------------------------------------------------------------------------------

void F_CreateBuffer(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
    // The error path still hands back a buffer reference, with index -1, which VertexBuffer_Get
    // answers with null.
    if (argc != 0) {
        Error_Raise("vertex_create_buffer: Illegal argument count");
        result = BufferRef(-1);
        return;
    }
    result = BufferRef(VertexBuffer_Create(kDefaultCapacity));
}

void F_CreateBufferExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const int64_t asked = argc >= 1 ? ZBGetInt64(args, 0) : 0;
    if (asked > int64_t(MEMORY_MAX_SCRIPT_REQUEST)) {
        // The buffer grows as vertices are written: a start beyond the bound
        // is a wrong value, refused before anything is allocated.
        Error_Raise("vertex_create_buffer_ext: a capacity of %lld bytes is more than the %llu one call may make",
                    static_cast<long long>(asked), static_cast<unsigned long long>(MEMORY_MAX_SCRIPT_REQUEST));
        result = BufferRef(-1);
        return;
    }
    // Compared as 64-bit signed values, so a negative or missing size also ends at the minimum: -5
    // and 100 both give 256, while 1000 stays 1000.
    const uint32_t capacity = asked < kMinimumCapacity ? kMinimumCapacity : uint32_t(asked);
    result = BufferRef(VertexBuffer_Create(capacity));
}

void F_DeleteBuffer(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(-1);
    if (argc != 1) {
        Error_Raise("vertex_delete_buffer: Illegal argument count");
        return;
    }
    const int32_t index = BufferArg(args, 0);
    if (!VertexBuffer_Get(index)) {
        Error_Raise("vertex_delete_buffer: Invalid vertex buffer specified");
        return;
    }
    // Flushed while the buffer still exists, so pending work is drawn before its device buffer is
    // released by the destructor.
    Graphics_FlushBatch();
    g_VertexBuffers[size_t(index)].reset();
}

void F_Begin(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 2) return;
    CVertexBuffer* vb = VertexBuffer_Get(BufferArg(args, 0));
    if (!vb || vb->frozen) {
        Error_Raise("Illegal vertex buffer specified");
        return;
    }
    const VertexFormat* f = VertexFormat_Find(ZBGetRef(args, 1, REFTAG_VERTEX_FORMAT, true));
    if (!f) {
        Error_Raise("Illegal vertex format specified");
        return;
    }
    // Starting again discards the earlier vertices but keeps the allocated block, so refilling a
    // buffer each frame need not allocate again. formatId keeps its old value until vertex_end
    // replaces it.
    vb->writtenMask = 0;
    vb->buildingFormatId = f->id;
    // Cached for FastWrite, which grows the block without looking the format up.
    vb->buildingStride = f->stride;
    vb->cursor = 0;
    vb->vertexCount = 0;
    vb->elementCounter = 0;
    vb->elementTotal = int32_t(f->elements.size());
}

void F_End(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    CVertexBuffer* vb = VertexBuffer_Get(BufferArg(args, 0));
    if (!vb || vb->frozen) {
        Error_Raise("Illegal vertex buffer specified.");
        return;
    }
    // In the checked path the mask is nonzero only between the first and last element of a vertex,
    // so a set bit means the last vertex is incomplete.
    if (vb->writtenMask != 0) {
        Error_Raise("Must finish writing vertex before end.");
        return;
    }
    // The build format becomes the finished format that submit and freeze look at; clearing the
    // build format stops further writes.
    vb->formatId = vb->buildingFormatId;
    vb->buildingFormatId = -1;
}

// The texture of a submit: false (after the error) when it names one that
// does not exist.
bool SubmitTexture(RValue* args, int i, CTexture** out) {
    *out = nullptr;
    // A texture argument can be a pointer value or a number. Other kinds leave the value at -1,
    // which resolves to no texture, and the submit goes ahead untextured.
    const RValue& v = args[i];
    int64_t value = -1;
    const uint32_t kind = RValue_GetKind(&v);
    if (kind == VALUE_PTR) value = int64_t(reinterpret_cast<intptr_t>(v.ptr));
    else if (kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL)
        value = ZBGetInt64(args, i);
    const TexturePageEntry* entry = nullptr;
    const int32_t id = TextureValue_Resolve(value, &entry);
    if (id < 0) return true;  // -1 and values that are no texture: none
    // Loading comes before the texture is fetched, so a page not yet in memory is brought in at
    // this point; a failure stops the submit.
    if (!TexturePage_EnsureLoaded(id, false, false, false, true)) {
        Error_Raise("vertex_submit: trying to use a texture that does not exist");
        return false;
    }
    *out = TexturePage_GetTexture(id);
    return true;
}

// The checks both submit builtins share; the buffer's index or -1.
int32_t SubmitChecks(const char* name, int argc, int expected, RValue* args, int32_t* type) {
    if (argc != expected) {
        Error_Raise("%s: Illegal argument count", name);
        return -1;
    }
    const int32_t index = BufferArg(args, 0);
    CVertexBuffer* vb = VertexBuffer_Get(index);
    if (!vb) {
        Error_Raise("%s: Illegal vertex buffer specified.", name);
        return -1;
    }
    // formatId is -1 until a build has ended or a load has set it, so a buffer that was only
    // created or begun cannot be drawn.
    if (vb->formatId == -1) {
        Error_Raise("%s: Must finish with vertex_end() before submitting.", name);
        return -1;
    }
    *type = ZBGetInt32(args, 1);
    // The range test relies on the primitive constants running without a gap from the point list
    // to the triangle fan. Fans are refused for frozen buffers, whose draw goes straight to the
    // device.
    if (*type < PRIM_POINTLIST || *type > PRIM_TRIANGLEFAN || (*type == PRIM_TRIANGLEFAN && vb->frozen)) {
        Error_Raise("%s: Primitive type error.", name);
        return -1;
    }
    return index;
}

void F_Submit(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The builtin returns -1 whether or not anything was drawn, so scripts cannot read success
    // from it.
    result = RValue_MakeReal(-1);
    int32_t type = 0;
    const int32_t index = SubmitChecks("vertex_submit", argc, 3, args, &type);
    if (index < 0) return;
    CTexture* texture = nullptr;
    if (!SubmitTexture(args, 2, &texture)) return;
    // Start 0 and count -1 mean the whole buffer.
    VertexBuffer_Submit(index, type, texture, 0, -1);
}

void F_SubmitExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(-1);
    int32_t type = 0;
    const int32_t index = SubmitChecks("vertex_submit_ext", argc, 5, args, &type);
    if (index < 0) return;
    // The start is counted in vertices, not bytes. Only a negative start is an error; a negative
    // count means up to the end, and too large a count is cut in VertexBuffer_Submit.
    const int64_t first = ZBGetInt64(args, 3);
    if (first < 0) {
        Error_Raise("vertex_submit_ext: offset cannot be a negative number!");
        return;
    }
    CTexture* texture = nullptr;
    if (!SubmitTexture(args, 2, &texture)) return;
    VertexBuffer_Submit(index, type, texture, first, ZBGetInt64(args, 4));
}

void F_Freeze(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(-1);
    if (argc != 1) {
        Error_Raise("vertex_freeze: Illegal argument count");
        return;
    }
    CVertexBuffer* vb = VertexBuffer_Get(BufferArg(args, 0));
    if (!vb || vb->frozen) {
        Error_Raise("vertex_freeze: Illegal vertex buffer specified.");
        return;
    }
    // An open build is refused because formatId would not yet describe the data being written.
    if (vb->buildingFormatId != -1) {
        Error_Raise("vertex_freeze: must end the vertex builder first");
        return;
    }
    if (vb->vertexCount <= 0 || vb->formatId == -1) {
        Error_Raise("vertex_freeze: can't freeze an empty vertex buffer");
        return;
    }
    // 0 for success, -1 when the device buffer could not be made; in the second case the buffer
    // stays unfrozen and usable.
    result = RValue_MakeReal(VertexBuffer_Freeze(vb));
}

void F_GetNumber(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(0);
    if (argc != 1) {
        Error_Raise("vertex_get_number: Illegal argument count");
        return;
    }
    const CVertexBuffer* vb = VertexBuffer_Get(BufferArg(args, 0));
    if (!vb) {
        Error_Raise("vertex_get_number: specified vertex buffer doesn't exists");
        return;
    }
    // Counts completed vertices only. Freezing leaves the count in place, so it also answers for
    // frozen buffers.
    result = RValue_MakeReal(vb->vertexCount);
}

void F_GetBufferSize(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(-1);
    const CVertexBuffer* vb = argc >= 1 ? VertexBuffer_Get(BufferArg(args, 0)) : nullptr;
    if (!vb) {
        Error_Raise("Vertex Buffer index is out of range");
        return;
    }
    // Reports the allocated capacity, not the bytes written: a new buffer from
    // vertex_create_buffer gives 32768 while it is still empty.
    result = RValue_MakeReal(vb->capacity);
}

void F_Exists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeBool(argc >= 1 && VertexBuffer_Get(BufferArg(args, 0)) != nullptr);
}

void CreateFromBuffer(RValue& result, int argc, RValue* args, bool ext) {
    const char* name = ext ? "vertex_create_buffer_from_buffer_ext" : "vertex_create_buffer_from_buffer";
    // Set first, so that each early return below yields an invalid reference.
    result = BufferRef(-1);
    if (argc != (ext ? 4 : 2)) {
        Error_Raise("%s: Illegal argument count", name);
        return;
    }
    const CBuffer* buffer = Buffer_Get(ZBGetRef(args, 0, REFTAG_BUFFER, true));
    if (!buffer) {
        Error_Raise("%s: specified buffer doesn't exists", name);
        return;
    }
    const VertexFormat* f = VertexFormat_Find(ZBGetRef(args, 1, REFTAG_VERTEX_FORMAT, true));
    if (!f) {
        Error_Raise("%s: specified vertex format doesn't exist", name);
        return;
    }
    // The offset is in bytes and the count in vertices. The short form passes 0 and -1, which
    // loads the whole used part.
    const int64_t offset = ext ? ZBGetInt64(args, 2) : 0;
    const int64_t count = ext ? ZBGetInt64(args, 3) : -1;
    // A buffer without memory counts as having no used bytes, so the load copies nothing from it.
    const uint32_t used = buffer->m_data ? buffer->m_usedSize : 0;
    const int32_t index = VertexBuffer_Create(kMinimumCapacity);
    CVertexBuffer* vb = VertexBuffer_Get(index);
    if (!vb || vb->frozen) {
        Error_Raise("%s: could not create vertex buffer", name);
        return;
    }
    // The load reports no result, so the reference is returned even when it could not store the
    // data; the buffer is then a valid but empty one.
    VertexBuffer_LoadFromBuffer(vb, buffer->m_data, used, f->id, offset, count);
    result = BufferRef(index);
}

void F_CreateFromBuffer(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    CreateFromBuffer(result, argc, args, false);
}
void F_CreateFromBufferExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    CreateFromBuffer(result, argc, args, true);
}

// Ends a buffer after an update that reached `end`.
void EndUpdate(CVertexBuffer* vb, const VertexFormat* f, uint64_t end) {
    vb->writtenMask = 0;
    vb->buildingFormatId = -1;
    // An update can extend the buffer but never shortens it. With stride 20 and five vertices, an
    // update ending at byte 60 changes neither figure, while one ending at 140 moves the cursor to
    // 140 and the count to 7.
    if (end > vb->cursor) vb->cursor = uint32_t(end);
    vb->elementCounter = 0;
    // Rounded down, so a last vertex that is only partly covered is not counted.
    const uint64_t vertices = f->stride ? end / f->stride : 0;
    if (vertices > uint64_t(vb->vertexCount)) vb->vertexCount = int32_t(vertices);
    vb->elementTotal = int32_t(f->elements.size());
}

void F_UpdateFromBuffer(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    const char* p = "vertex_update_buffer_from_buffer";
    if (argc < 3 || argc > 5) {
        Error_Raise("%s: Illegal argument count", p);
        return;
    }
    CVertexBuffer* vb = VertexBuffer_Get(BufferArg(args, 0));
    if (!vb) {
        Error_Raise("%s: Vertex Buffer index is out of range", p);
        return;
    }
    const int64_t dest = ZBGetInt64(args, 1);
    if (dest < 0) {
        Error_Raise("%s: destination offset must be a positive number", p);
        return;
    }
    const CBuffer* buffer = Buffer_Get(ZBGetRef(args, 2, REFTAG_BUFFER, true));
    if (!buffer) {
        Error_Raise("%s: specified buffer doesn't exists", p);
        return;
    }
    const int64_t source = argc >= 4 ? ZBGetInt64(args, 3) : 0;
    if (source < 0) {
        Error_Raise("%s: source offset must be a positive number", p);
        return;
    }
    // A frozen buffer has no CPU block to copy into, so it is refused before any offset is used.
    if (vb->frozen) {
        Error_Raise("%s: cannot update a frozen vertex buffer", p);
        return;
    }
    const VertexFormat* f = VertexFormat_Find(vb->formatId);
    if (!f) {
        Error_Raise("%s: unknown vertex buffer format", p);
        return;
    }
    const int64_t used = buffer->m_data ? int64_t(buffer->m_usedSize) : 0;
    int64_t n = argc >= 5 ? ZBGetInt64(args, 4) : -1;
    if (n < 0) n = used;
    // With 100 bytes used and source offset 40, a negative size first becomes 100 and is then cut
    // to 60. A source offset at or past the end leaves nothing, and the call returns without an
    // error.
    if (n > used - source) n = used - source;
    if (n <= 0) return;
    const uint64_t end = uint64_t(dest) + uint64_t(n);
    // Both ends are tested before the block is resized, so a refused update leaves the buffer as
    // it was. An end at an exact multiple of the stride passes as the start of the next vertex's
    // first element.
    if (!VertexBuffer_FindElementAt(vb, uint64_t(dest))) {
        Error_Raise("%s: destination offset must be aligned to a vertex element", p);
        return;
    }
    if (!VertexBuffer_FindElementAt(vb, end)) {
        Error_Raise("%s: destination size must be aligned to a vertex element", p);
        return;
    }
    // Grows to exactly the end of the update. When the destination lies past the old capacity, the
    // gap reads as zero, because the resize clears the added bytes.
    if (end > vb->capacity && !VertexBuffer_Resize(vb, end)) return;
    // The data pointer is read after the resize, which may have moved the block.
    std::memcpy(vb->data + dest, buffer->m_data + source, size_t(n));
    EndUpdate(vb, f, end);
}

void F_UpdateFromVertex(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    const char* p = "vertex_update_buffer_from_vertex";
    if (argc < 3 || argc > 5) {
        Error_Raise("%s: Illegal argument count", p);
        return;
    }
    const int32_t destIndex = BufferArg(args, 0);
    CVertexBuffer* dest = VertexBuffer_Get(destIndex);
    if (!dest) {
        Error_Raise("%s: destination vertex buffer index is out of range", p);
        return;
    }
    const int64_t destVertex = ZBGetInt64(args, 1);
    if (destVertex < 0) {
        Error_Raise("vertex_update_buffer_from_buffer: destination vertex must be a positive number");
        return;
    }
    const int32_t sourceIndex = BufferArg(args, 2);
    CVertexBuffer* source = VertexBuffer_Get(sourceIndex);
    if (!source) {
        Error_Raise("%s: source vertex buffer index is out of range", p);
        return;
    }
    // The copy below uses memcpy, which requires source and destination not to overlap.
    if (source == dest) {
        Error_Raise("%s: source and destination cannot be the same vertex buffer", p);
        return;
    }
    if (dest->frozen) {
        Error_Raise("%s: destination vertex buffer cannot be frozen", p);
        return;
    }
    if (source->frozen) {
        Error_Raise("%s: source vertex buffer cannot be frozen", p);
        return;
    }
    const VertexFormat* f = VertexFormat_Find(source->formatId);
    if (!f) {
        Error_Raise("%s: unknown source vertex buffer format", p);
        return;
    }
    // A destination without a format yet is accepted and takes over the source's. Two different
    // formats are still accepted when their elements agree one by one in offset, type, usage and
    // bit.
    const VertexFormat* d = VertexFormat_Find(dest->formatId);
    if (d && d != f) {
        bool same = d->elements.size() == f->elements.size();
        for (size_t i = 0; same && i < f->elements.size(); ++i) {
            const VertexFormatElementRecord &a = d->elements[i], &b = f->elements[i];
            same = a.offset == b.offset && a.type == b.type && a.usage == b.usage && a.bit == b.bit;
        }
        if (!same) {
            Error_Raise("%s: source and destination vertex buffers must use the same vertex format", p);
            return;
        }
    }
    const int64_t sourceVertex = argc >= 4 ? ZBGetInt64(args, 3) : 0;
    if (sourceVertex < 0) {
        Error_Raise("vertex_update_buffer_from_buffer: source vertex must be a positive number");
        return;
    }
    const int64_t s = f->stride;
    const int64_t from = sourceVertex * s;
    // A source of ten vertices with stride 20, read from vertex 4, has 120 bytes left. A count of
    // 3 copies 60 bytes, and a count of 9 exceeds the six remaining vertices and copies all 120.
    const int64_t available = int64_t(source->vertexCount) * s - from;
    const int64_t count = argc >= 5 ? ZBGetInt64(args, 4) : -1;
    // In 64 bits, and never more than the source holds.
    const int64_t n = count < 0 || s == 0 || count > available / s ? available : count * s;
    // A start at or past the last vertex gives zero or less and ends the call quietly, before the
    // destination is touched.
    if (n <= 0 || !source->data || uint64_t(from) + uint64_t(n) > source->capacity) return;
    // Destination positions are whole vertices, so unlike the byte-based update no alignment test
    // is needed: 60 bytes placed at vertex 2 with stride 20 end at byte 100.
    const uint64_t end = uint64_t(destVertex) * uint64_t(s) + uint64_t(n);
    if (end > dest->capacity && !VertexBuffer_Resize(dest, end)) return;
    std::memcpy(dest->data + destVertex * s, source->data + from, size_t(n));
    dest->formatId = f->id;
    EndUpdate(dest, f, end);
}

bool VertexBufferInfo(int32_t index, bool* frozen, int32_t* vertexCount, int32_t* stride, bool* hasFormat,
                      const uint8_t** data) {
    const CVertexBuffer* vb = VertexBuffer_Get(index);
    // On false the output parameters are left unwritten, so the caller must look at the result
    // first.
    if (!vb) return false;
    const VertexFormat* f = VertexFormat_Find(vb->formatId);
    *frozen = vb->frozen;
    *vertexCount = vb->vertexCount;
    *stride = f ? int32_t(f->stride) : 0;
    *hasFormat = f != nullptr;
    *data = vb->data;
    return true;
}

}  // namespace

// ---- operations ---------------------------------------------------------------------------------------

CVertexBuffer* VertexBuffer_Get(int32_t index) {
    // Null both for an index outside the table and for an emptied slot. The pointer is only
    // borrowed; it survives growth of the table, which moves the owning pointers but not the
    // buffers, and ends when the buffer is deleted.
    return index >= 0 && size_t(index) < g_VertexBuffers.size() ? g_VertexBuffers[size_t(index)].get() : nullptr;
}

bool VertexBuffer_Resize(CVertexBuffer* vb, uint64_t bytes) {
    // Nothing to do when the size already matches, but a missing block of nonzero size still goes
    // on to be allocated.
    if (bytes == vb->capacity && (vb->data || bytes == 0)) return true;
    // The capacity is a 32-bit field, so larger requests count as failed. Asking for at least one
    // byte avoids a realloc of size zero, whose null result could not be told from a failure.
    void* block = bytes <= 0xFFFFFFFFu ? std::realloc(vb->data, size_t(bytes ? bytes : 1)) : nullptr;
    if (!block) {
        // Reported; the buffer is left empty rather than ending the program.
        Error_Raise("Memory allocation failed: Attempting to allocate %llu bytes\n",
                    static_cast<unsigned long long>(bytes));
        // A failed realloc leaves the old block allocated, so it is freed here. The cursor and
        // counts go to zero with it, so no later write or submit relies on offsets into memory
        // that is gone.
        std::free(vb->data);
        vb->data = nullptr;
        vb->capacity = 0;
        vb->cursor = 0;
        vb->vertexCount = 0;
        vb->writtenMask = 0;
        return false;
    }
    vb->data = static_cast<uint8_t*>(block);
    // Only the added tail is cleared; existing bytes are kept by realloc. Updates that start
    // beyond the old end depend on these zeros.
    if (bytes > vb->capacity) std::memset(vb->data + vb->capacity, 0, size_t(bytes - vb->capacity));
    vb->capacity = uint32_t(bytes);
    return true;
}

int32_t VertexBuffer_Create(uint32_t capacity) {
    // Searches from the start, so the lowest free slot is reused first. The table begins with 32
    // slots and doubles when full: the 33rd live buffer gets index 32 in a table of 64.
    size_t slot = 0;
    while (slot < g_VertexBuffers.size() && g_VertexBuffers[slot]) ++slot;
    if (slot == g_VertexBuffers.size())
        g_VertexBuffers.resize(g_VertexBuffers.empty() ? 32 : g_VertexBuffers.size() * 2);
    auto vb = std::make_unique<CVertexBuffer>();
    // A failed allocation still gives a usable index, to a buffer with capacity 0 that tries to
    // grow again at the first write.
    if (capacity) VertexBuffer_Resize(vb.get(), capacity);
    g_VertexBuffers[slot] = std::move(vb);
    return int32_t(slot);
}

int32_t VertexBuffer_Freeze(CVertexBuffer* vb) {
    auto* chunk = new VertexBufferChunk;
    if (!VertexBuffer_CreateDeviceBuffer(chunk, vb->formatId, uint32_t(vb->vertexCount), 0)) {
        // Creation may fail after the device buffer was made, so it is released separately. The
        // CPU data has not been touched yet, and the vertex buffer goes on as before.
        if (g_GpuDevice && chunk->buffer) g_GpuDevice->ReleaseBuffer(chunk->buffer);
        delete chunk;
        return -1;
    }
    VertexBuffer_UpdateDeviceBuffer(chunk, vb->data, vb->cursor);
    vb->device = chunk;
    vb->frozen = true;
    // From here the device holds the vertices and the CPU copy is gone. The format, count and
    // capacity stay, since submits and the query builtins still read them.
    std::free(vb->data);
    vb->data = nullptr;
    return 0;
}

void VertexBuffer_Submit(int32_t index, int32_t type, CTexture* texture, int64_t first, int64_t count) {
    if (index < 0 || size_t(index) >= g_VertexBuffers.size()) {
        Error_Raise("Vertex Submit being passed an invalid buffer index");
        return;
    }
    CVertexBuffer* vb = g_VertexBuffers[size_t(index)].get();
    if (!vb) {
        Error_Raise("Vertex Submit being passed an invalid buffer index");
        return;
    }
    int64_t n = count < 0 ? vb->vertexCount : count;
    // With ten vertices and start 4, a count of -1 first becomes 10 and is then cut to 6. A start
    // at or beyond the end leaves nothing to draw.
    if (first + n > vb->vertexCount) n = vb->vertexCount - first;
    if (n <= 0) return;
    const VertexFormat* f = VertexFormat_Find(vb->formatId);
    if (!f) {
        Error_Raise("vertex_submit: vertex format invalid");
        return;
    }
    const uint32_t stride = f->stride;
    if (vb->frozen) {
        if (type == PRIM_TRIANGLEFAN || !vb->device || !vb->device->buffer) return;
        // The direct draw bypasses the batch, so earlier batched draws are sent first to keep the
        // drawing order.
        Graphics_FlushBatch();
        // The start is turned into a byte offset: vertex 4 with stride 20 begins at byte 80.
        Graphics_DrawBuffer(type, uint32_t(n), uint32_t(first) * stride, f->id, texture, vb->device);
        return;
    }
    // Both bits of the mask must be present when no shader is set; a current shader lifts the
    // requirement.
    if (!g_Shaders.current && (f->usageMask & 6) != 6) {
        Error_Raise(
            "vertex_submit: vertex format not supported by fixed function emulation (at a minimum you need position "
            "and colour)");
        return;
    }
    // Guards the copies below: the requested vertices must lie entirely inside the block.
    if (!vb->data || stride == 0 || uint64_t(first + n) * stride > vb->capacity) return;
    const uint8_t* from = vb->data + uint64_t(first) * stride;
    const int32_t formatId = f->id;
    // The common case: the vertices are copied into the shared batch, so the buffer may be changed
    // or deleted afterwards without affecting this draw.
    if (uint64_t(n) * stride < kSubmitChunkBytes && n < int64_t(VERTEX_SUBMIT_CHUNK_VERTICES)) {
        void* room = Graphics_AllocBatchVertices(type, texture, formatId, int32_t(n));
        if (room) std::memcpy(room, from, size_t(n) * stride);
        return;
    }
    // Only lists can be split. In strips and fans neighbouring primitives share vertices, and a
    // cut would lose the primitives that cross it.
    if (type != PRIM_POINTLIST && type != PRIM_LINELIST && type != PRIM_TRIANGLELIST) {
        g_DebugOutputChannel.Printf("vertex_submit()::size exceeds maximum allowable size\n");
        return;
    }
    const uint32_t per = type == PRIM_TRIANGLELIST ? 3 : type == PRIM_LINELIST ? 2 : 1;
    uint64_t chunk = kSubmitChunkBytes / stride;
    if (chunk > VERTEX_SUBMIT_CHUNK_VERTICES) chunk = VERTEX_SUBMIT_CHUNK_VERTICES;
    // Each piece must hold whole primitives. With stride 20, 589824 / 20 gives 29491 vertices, and
    // triangles reduce that to 29490, unless the vertex cap is already lower.
    chunk -= chunk % per;
    // A stride too large for even one primitive per piece would otherwise make the loop advance by
    // nothing and never end.
    if (chunk == 0) return;
    for (int64_t sent = 0; sent < n;) {
        const int64_t take = n - sent < int64_t(chunk) ? n - sent : int64_t(chunk);
        void* room = Graphics_AllocBatchVertices(type, texture, formatId, int32_t(take));
        // Pieces already handed to the batch stay there; only the rest is dropped.
        if (!room) return;
        std::memcpy(room, from + uint64_t(sent) * stride, size_t(take) * stride);
        sent += take;
    }
}

void VertexBuffer_LoadFromBuffer(CVertexBuffer* vb, const uint8_t* bytes, uint32_t used, int32_t format, int64_t offset,
                                 int64_t count) {
    const VertexFormat* f = VertexFormat_Find(format);
    if (!f || f->stride == 0) return;
    // In 64 bits: a negative count is "to the end" at any offset, a count
    // beyond the data is cut to what the data holds.
    const bool whole = offset == 0 && count < 0;  // the whole used part, as it is
    // An offset outside the used bytes leaves nothing, so the buffer ends up with no vertices
    // instead of reading out of range.
    const int64_t left = offset >= 0 && offset <= int64_t(used) ? int64_t(used) - offset : 0;
    const int64_t fits = left / int64_t(f->stride);
    if (count < 0 || count > fits) count = fits;
    // With 105 used bytes and stride 20, a whole load keeps all 105 bytes but counts five
    // vertices. From offset 20, 85 bytes remain, which makes four vertices and 80 bytes.
    const uint64_t size = whole ? used : uint64_t(count) * f->stride;
    if (!VertexBuffer_Resize(vb, size)) return;
    if (size && bytes) std::memcpy(vb->data, bytes + offset, size_t(size));
    vb->vertexCount = int32_t(count);
    EndWith(vb, f);
    vb->cursor = uint32_t(size);
}

bool VertexBuffer_FindElementAt(const CVertexBuffer* vb, uint64_t offset) {
    const VertexFormat* f = VertexFormat_Find(vb->formatId);
    if (!f || f->stride == 0) return false;
    // Reduces the offset to a position within one vertex. If a four-byte colour sits at offset 8
    // of a 20-byte vertex, byte 28 gives 8 and is accepted, while byte 30 gives 10, two bytes into
    // the colour, and is not.
    const uint64_t r = offset % f->stride;
    for (const VertexFormatElementRecord& e : f->elements)
        if (e.offset <= r && r < e.offset + VertexType_Size(e.type) && (r - e.offset) % 4 == 0) return true;
    return false;
}

void VertexBuffer_ReleaseDeviceBuffers() {
    for (auto& vb : g_VertexBuffers) {
        if (!vb || !vb->device) continue;
        if (g_GpuDevice && vb->device->buffer) g_GpuDevice->ReleaseBuffer(vb->device->buffer);
        // The chunk stays attached with a null buffer, which VertexBuffer_Submit takes as a reason
        // to draw nothing, and which keeps the destructor from releasing the same device buffer
        // twice.
        vb->device->buffer = nullptr;
        vb->device->size = 0;
    }
}

void VertexBuffer_FreeAll() {
    // Pending draws go out first, then clearing the table runs each buffer's destructor. Indices
    // start from 0 again afterwards.
    Graphics_FlushBatch();
    g_VertexBuffers.clear();
}

// Lets the general buffer code ask about vertex buffers through a function pointer, without
// depending on CVertexBuffer.
void VertexBuffer_InstallHooks() { g_BufferGraphicsHooks.vertexBufferInfo = VertexBufferInfo; }

// The list is built on first use and kept for the life of the program. The row order matters,
// because registration pairs it with a separate list of argument counts. The two spellings of
// colour share the same functions.
const std::vector<VertexWriterForms>& VertexBuffer_WriterForms() {
    static const std::vector<VertexWriterForms> kForms = {
        {"vertex_position", F_Position, F_PositionFast},
        {"vertex_position_3d", F_Position3d, F_Position3dFast},
        {"vertex_colour", F_Colour, F_ColourFast},
        {"vertex_color", F_Colour, F_ColourFast},
        {"vertex_argb", F_Argb, F_ArgbFast},
        {"vertex_texcoord", F_Texcoord, F_TexcoordFast},
        {"vertex_normal", F_Normal, F_NormalFast},
        {"vertex_float1", F_Float1, F_Float1Fast},
        {"vertex_float2", F_Float2, F_Float2Fast},
        {"vertex_float3", F_Float3, F_Float3Fast},
        {"vertex_float4", F_Float4, F_Float4Fast},
        {"vertex_ubyte4", F_Ubyte4, F_Ubyte4Fast},
    };
    return kForms;
}

// Swaps the functions behind the script names between the two forms. A vertex should be written
// wholly in one form, since the checked writers follow writtenMask and the fast ones
// elementCounter.
void VertexBuffer_SetReleaseMode(bool release) {
    for (const VertexWriterForms& w : VertexBuffer_WriterForms())
        Function_Replace(w.name, release ? w.fast : w.checked);
}

void VertexBuffer_RegisterBuiltins() {
    Function_Add("vertex_create_buffer", F_CreateBuffer, 0);
    Function_Add("vertex_create_buffer_ext", F_CreateBufferExt, 1);
    Function_Add("vertex_delete_buffer", F_DeleteBuffer, 1);
    Function_Add("vertex_begin", F_Begin, 2);
    Function_Add("vertex_end", F_End, 1);
    // One count for each row of the writer list, in the same order and with the buffer argument
    // included. A row added there needs its count at the same position here, or the following
    // names get wrong counts and the index runs past the array.
    static const int32_t kArgs[] = {3, 4, 3, 3, 2, 3, 4, 2, 3, 4, 5, 5};
    size_t i = 0;
    for (const VertexWriterForms& w : VertexBuffer_WriterForms()) Function_Add(w.name, w.checked, kArgs[i++]);
    Function_Add("vertex_submit", F_Submit, 3);
    Function_Add("vertex_submit_ext", F_SubmitExt, 5);
    Function_Add("vertex_freeze", F_Freeze, 1);
    Function_Add("vertex_get_number", F_GetNumber, 1);
    Function_Add("vertex_get_buffer_size", F_GetBufferSize, 1);
    Function_Add("vertex_buffer_exists", F_Exists, 1);
    Function_Add("vertex_create_buffer_from_buffer", F_CreateFromBuffer, 2);
    Function_Add("vertex_create_buffer_from_buffer_ext", F_CreateFromBufferExt, 4);
    // The update builtins take three to five arguments and test the count themselves, so they are
    // registered with -1 instead of a fixed number.
    Function_Add("vertex_update_buffer_from_buffer", F_UpdateFromBuffer, -1);
    Function_Add("vertex_update_buffer_from_vertex", F_UpdateFromVertex, -1);
}
