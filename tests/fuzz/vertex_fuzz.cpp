// libFuzzer entry: every input is the bytes of a buffer made into a vertex
// buffer (vertex_create_buffer_from_buffer and its _ext form, an update from
// the same bytes) and submitted on the test host's null device. The first
// four bytes pick the vertex format, the primitive kind, the offset and the
// count.
#include <cstdlib>

#include "FuzzSupport.h"
#include "NullGraphics.h"
#include "core/Module.h"
#include "graphics/Shaders.h"
#include "graphics/ShadersModule.h"
#include "graphics/VertexBuffersModule.h"
#include "io/buffer/Buffer.h"
#include "io/buffer/BufferTable.h"
#include "platform/Thread.h"
#include "vm/RefTypes.h"

namespace {

fuzz::Val Ref(uint32_t tag, int32_t index) {
    fuzz::Val v;
    v.v = RValue_MakeRef(tag, index);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::ResetScripts();
    Thread_SetMainMarker();
    fuzz::StartNullGraphics();
    // The device objects the draws made (input layouts of every format) go
    // at exit, as the program's device shutdown releases them, before the
    // leak check.
    std::atexit(ShaderProgram_ReleaseAll);
    // The vertex formats and buffers plug in through their module records.
    for (const Module* m : {&g_ShadersModule, &g_VertexBuffersModule}) {
        if (m->installHooks) m->installHooks();
        if (m->registerBuiltins) m->registerBuiltins();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size > 1 << 16) return 0;
    using fuzz::Call;
    using fuzz::Val;
    // Format: bit 0 3-D position, bits 1-2 colour and texture coordinates,
    // bit 3 a normal, bit 4 a custom four-float element.
    const uint8_t f = data[0];
    Call("vertex_format_begin");
    Call(f & 1 ? "vertex_format_add_position_3d" : "vertex_format_add_position");
    if (f & 2) Call("vertex_format_add_colour");
    if (f & 4) Call("vertex_format_add_texcoord");
    if (f & 8) Call("vertex_format_add_normal");
    if (f & 16) Call("vertex_format_add_custom", {Val(4.0), Val(double(f >> 5))});
    const Val format = Call("vertex_format_end");
    const int32_t slot = Buffer_Create(int32_t(size - 4 ? size - 4 : 1), BUFFER_FIXED, 1);
    if (CBuffer* b = Buffer_Get(slot); b && size > 4) b->WriteBytes(BUFFER_U8, data + 4, int32_t(size - 4));
    const Val buffer = Ref(REFTAG_BUFFER, slot);
    const Val whole = Call("vertex_create_buffer_from_buffer", {buffer, format});
    const Val part = Call("vertex_create_buffer_from_buffer_ext",
                          {buffer, format, Val(double(data[2]) * 4), Val(double(int8_t(data[3])))});
    for (const Val& vb : {whole, part}) {
        Call("vertex_get_number", {vb});
        Call("vertex_submit", {vb, Val(double(data[1] % 7)), Val(-1.0)});
        Call("vertex_update_buffer_from_buffer", {vb, Val(double(data[2])), buffer});
        Call("vertex_submit", {vb, Val(double(data[1] % 7)), Val(-1.0)});
        Call("vertex_delete_buffer", {vb});
    }
    Graphics_FlushBatch();
    NullDevice_Get().ClearRecords();
    Buffer_FreeSlot(slot);
    Call("vertex_format_delete", {format});
    return 0;
}
