#include "io/PngWrite.h"

#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <string>

#include "core/DebugOutput.h"
#include "io/FileArea.h"
#include "io/buffer/Buffer.h"
#include "io/buffer/BufferTable.h"
#include "vm/Error.h"

namespace {

// Where the encoded bytes go while libpng runs: always a growable block of
// our own, so a failure half-way leaves the file or buffer untouched.
struct PngSink {
    CBuffer* bytes = nullptr;
    bool full = false;  // the block could not take more bytes
};

void PngWrite_ToMemory(png_structp png, png_bytep data, png_size_t length) {
    PngSink* sink = png ? static_cast<PngSink*>(png_get_io_ptr(png)) : nullptr;
    if (!sink || !sink->bytes) return;
    if (length > BUFFER_MAX_SIZE ||
        sink->bytes->WriteBytes(BUFFER_U8, data, static_cast<int32_t>(length)) != BUFFER_OK) {
        sink->full = true;
        png_error(png, "out of room");
    }
}

void PngWrite_Flush(png_structp) {}

// libpng's own error handler prints to stderr and jumps back; warnings are
// dropped (the image is written as given, nothing is worth a line).
void PngWrite_Warning(png_structp, png_const_charp) {}

// The guarded steps. Only plain data lives in this frame, so libpng's jump
// back on an error skips no destructor. Returns the failed step's message,
// or null when the image was written.
const char* EncodeSteps(png_structp png, png_infop info, PngSink* sink, const uint32_t* pixels, int32_t width,
                        int32_t height, png_bytep* rows) {
    const char* volatile step = "[write_png_file] Error during init_io\n";
    if (setjmp(png_jmpbuf(png))) return step;
    png_set_write_fn(png, sink, PngWrite_ToMemory, PngWrite_Flush);
    step = "[write_png_file] Error during writing header\n";
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    step = "[write_png_file] Error during writing bytes";
    const size_t stride = size_t(width) * 4;
    for (int32_t i = 0; i < height; ++i)
        rows[i] = const_cast<png_bytep>(reinterpret_cast<const uint8_t*>(pixels) + size_t(i) * stride);
    png_write_image(png, rows);
    step = "[write_png_file] Error during end of write";
    png_write_end(png, info);
    return nullptr;
}

// Encodes the image into `out` (appended at its cursor); false after the
// step's message.
bool EncodePng(CBuffer* out, const uint32_t* pixels, int32_t width, int32_t height) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, PngWrite_Warning);
    if (!png) {
        g_OutputChannel.Printf("[write_png_file] png_create_write_struct failed\n");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        g_OutputChannel.Printf("[write_png_file] png_create_info_struct failed\n");
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    PngSink sink;
    sink.bytes = out;
    png_bytep* rows = nullptr;
    const char* failed = nullptr;
    if (!pixels || width <= 0 || height <= 0) {
        failed = "[write_png_file] Error during writing header\n";
    } else {
        rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * size_t(height)));
        failed = rows ? EncodeSteps(png, info, &sink, pixels, width, height, rows)
                      : "[write_png_file] Error during writing bytes";
    }
    if (failed) g_OutputChannel.Printf("%s", failed);
    std::free(rows);
    png_destroy_write_struct(&png, &info);
    return failed == nullptr;
}

}  // namespace

bool write_png_file(const char* name, const uint32_t* pixels, int32_t width, int32_t height, int32_t bufferIndex) {
    if (name) {
        std::string mapped;
        if (File_MapToSaveArea(&mapped, name) != 0 || mapped.empty()) return false;
        MemFile* file = MemFile_Open(name, "wb");
        if (!file) return false;
        const bool encoded = EncodePng(file->buffer, pixels, width, height);
        // A failed image never reaches the disk: the old file stays.
        if (!encoded) file->writeBack = false;
        const bool saved = MemFile_Close(file);
        return encoded && saved;
    }
    CBuffer encoded(0, BUFFER_GROW, 1);
    if (!EncodePng(&encoded, pixels, width, height)) return false;
    CBuffer* target = Buffer_Get(bufferIndex);
    if (!target) {
        Error_Raise("Illegal Buffer Index %d", bufferIndex);
        return false;
    }
    // All of the image or nothing: a fixed or full buffer refuses the write.
    return target->WriteBytes(BUFFER_U8, encoded.m_data, static_cast<int32_t>(encoded.m_usedSize)) == BUFFER_OK;
}
