/*
 * Decodes JPEG, GIF, PNG and a compact run-and-delta format from blobs in memory into pages of
 * 32-bit RGBA pixels. The same decoders serve direct calls and jobs; a job ends by passing the
 * page, or null, to a callback. Page sizes go through ImageBytes, so one shared side limit governs
 * the formats. libjpeg and libpng leave on fatal errors by longjmp, so whatever must be freed is
 * kept where the set-up point or a destructor can reach it. The direct PNG path keeps its page in
 * a shared reader until PNG_FreeReader, while the other decoders give theirs away.
 */
#include "assets/ImageDecode.h"

// Our allocator first: the image libraries may pull in system headers that
// define macros of the same names.
#include "core/MemoryManager.h"
#include "platform/Jobs.h"

#include <bzlib.h>
#include <gif_lib.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

// libjpeg's header needs size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

#include "core/DebugOutput.h"
#include "graphics/Texture.h"
#include "platform/Thread.h"
#include "vm/Error.h"

namespace {

// Largest side accepted, in pixels. ImageBytes and libpng's own limits both use it, and the setter
// keeps it at 1 or more.
int32_t g_maxDimension = 16384;

// Bytes of a width x height RGBA image, or 0 when either side is not
// positive or exceeds the largest texture.
uint64_t ImageBytes(int64_t width, int64_t height) {
    if (width <= 0 || height <= 0 || width > g_maxDimension || height > g_maxDimension) return 0;
    // Widened before multiplying: 32768 x 32768 x 4 is 4 GiB, which would wrap to 0 in 32 bits.
    return uint64_t(width) * uint64_t(height) * 4;
}

// Zero bytes is how ImageBytes refuses a size, so it yields null without the out-of-memory
// message. A cleared page reads as transparent black, which the decoders rely on for pixels they
// never write.
uint32_t* AllocPixels(uint64_t bytes, bool clear = true) {
    if (bytes == 0) return nullptr;
    auto* p = static_cast<uint32_t*>(MemoryManager_AllocBlock(bytes, __FILE__, __LINE__, clear));
    if (!p) g_DebugOutputChannel.Printf("Image decoding: out of memory for %llu bytes\n", (unsigned long long)bytes);
    return p;
}

// Red goes in the low byte: Pack(0x11, 0x22, 0x33, 0xFF) is 0xFF332211. Nothing is masked, so a
// channel above 255 would spill into the next one.
uint32_t Pack(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }

// ---- JPEG ---------------------------------------------------------------------------------

struct JpegErrorManager {
    // Must stay the first member: libjpeg knows only this part, and JpegErrorExit casts its
    // address back to the whole struct.
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg's fatal errors never return into the decoder: the message is kept
// and the decode unwinds to its set-up point, which frees and reports.
[[noreturn]] void JpegErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    // The jump skips the frames between here and JPEG_Decode without running destructors, so
    // callbacks on that path must not hold anything that needs one.
    std::longjmp(err->jump, 1);
}

// Takes libjpeg's non-fatal messages, such as the warning for a file cut short. It returns, so
// decoding carries on.
void JpegOutputMessage(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    g_DebugOutputChannel.Printf("JPEG: %s\n", text);
}

// Static because the source manager still points at these bytes after JpegSource_Fill has
// returned.
const JOCTET kJpegEnd[2] = {0xFF, JPEG_EOI};

// Nothing to set up or release: JPEG_Decode points the source at the caller's blob before reading
// starts.
void JpegSource_Init(j_decompress_ptr) {}
void JpegSource_Term(j_decompress_ptr) {}

// The whole blob is in the buffer from the start: asking for more means the
// file was cut short. An end marker is supplied (with a warning) so that the
// decoder finishes with what it has.
boolean JpegSource_Fill(j_decompress_ptr cinfo) {
    WARNMS(cinfo, JWRN_JPEG_EOF);
    cinfo->src->next_input_byte = kJpegEnd;
    cinfo->src->bytes_in_buffer = 2;
    // TRUE tells libjpeg that bytes are available; FALSE would suspend the decode to wait for data
    // that cannot come.
    return TRUE;
}

void JpegSource_Skip(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    jpeg_source_mgr* src = cinfo->src;
    // Clamped to what is left: skipping 500 bytes with 120 remaining consumes 120, and the next
    // read then goes to JpegSource_Fill for the end marker.
    const size_t n = std::min<size_t>(size_t(count), src->bytes_in_buffer);
    src->next_input_byte += n;
    src->bytes_in_buffer -= n;
}

// ---- PNG ----------------------------------------------------------------------------------

struct PngBlob {
    const uint8_t* data;
    size_t size;
    // Next byte to read. It never passes size, so size - at in PNG_ReadMemory cannot wrap.
    size_t at;
};

void PNG_ReadMemory(png_structp png, png_bytep out, png_size_t length) {
    auto* blob = static_cast<PngBlob*>(png_get_io_ptr(png));
    // png_error does not return; it jumps to the setjmp in PNGReader::Read, so the copy below runs
    // only when enough bytes remain.
    if (length > blob->size - blob->at) png_error(png, "read past the end of the data");
    std::memcpy(out, blob->data + blob->at, length);
    blob->at += length;
}

// Holds everything one PNG read needs, so that after a libpng jump the destructor can still free
// it. The callers here make a new reader for each read.
struct PNGReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_infop endInfo = nullptr;
    // May be set before ReadImage to supply the page, as the decode job does; Read allocates one
    // only when this is null. A supplied page must fit the image at four bytes per pixel.
    uint32_t* pixels = nullptr;
    // Cleared once the page has been handed to someone else; otherwise the destructor frees it.
    bool ownsPixels = true;
    png_bytep* rows = nullptr;
    int32_t width = -1;
    int32_t height = -1;
    // libpng keeps the address of this member as its read state, so it must live as long as the
    // read structs.
    PngBlob blob{};

    // Can be called repeatedly: the pointers are reset, so the destructor finds nothing left after
    // a failed read. Info structs that were never created are passed as null.
    void DestroyStructs() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, endInfo ? &endInfo : nullptr);
        png = nullptr;
        info = endInfo = nullptr;
    }
    ~PNGReader() {
        DestroyStructs();
        MemoryManager_Free(rows);
        if (ownsPixels) MemoryManager_Free(pixels);
    }

    bool ReadHeader(const uint8_t* data, int32_t size) { return Read(data, size, false); }
    bool ReadImage(const uint8_t* data, int32_t size) { return Read(data, size, true); }

private:
    // Checks the signature, reads the header and, if image is set, decodes the pixels as well.
    // With image false it stops once width and height are known and allocates no page.
    bool Read(const uint8_t* data, int32_t size, bool image) {
        static const uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
        if (!data || size < 8 || std::memcmp(data, kSignature, 8) != 0) {
            g_DebugOutputChannel.Printf("Not a PNG\n");
            g_DebugOutputChannel.Printf("ReadPNG :: a PNG error occured\n");
            return false;
        }
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        if (png) info = png_create_info_struct(png);
        if (info) endInfo = png_create_info_struct(png);
        if (!png || !info || !endInfo) {
            DestroyStructs();
            g_DebugOutputChannel.Printf("ReadPNG :: a PNG error occured\n");
            return false;
        }
        // Any png_error below lands here. Only members are touched, since locals changed after
        // setjmp could be stale; the page and the row table are left to the destructor.
        if (setjmp(png_jmpbuf(png))) {
            DestroyStructs();
            g_DebugOutputChannel.Printf("ReadPNG :: a PNG error occured\n");
            return false;
        }
        // Starts at 8 because the signature has already been checked; png_set_sig_bytes below
        // tells libpng not to expect it again.
        blob = PngBlob{data, size_t(size), 8};
        // Makes png_read_info itself fail on oversized images, so even a header-only read reports
        // sizes within the limit.
        png_set_user_limits(png, png_uint_32(g_maxDimension), png_uint_32(g_maxDimension));
        png_set_read_fn(png, &blob, PNG_ReadMemory);
        png_set_sig_bytes(png, 8);
        png_read_info(png, info);
        const int colourType = png_get_color_type(png, info);
        const bool hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
        if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
        // Whatever the file holds must end up as four channels. Types without alpha get a constant
        // 255, so RGB 10,20,30 becomes 10,20,30,255. Grey-alpha and RGBA files already have a
        // fourth channel, and a palette with tRNS gains one below.
        if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_RGB ||
            (colourType == PNG_COLOR_TYPE_PALETTE && !hasTrns))
            png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        if (colourType == PNG_COLOR_TYPE_PALETTE) {
            png_set_palette_to_rgb(png);
            if (hasTrns) png_set_tRNS_to_alpha(png);
        }
        if (image) {
            png_set_strip_16(png);
            png_set_interlace_handling(png);
        }
        width = int32_t(png_get_image_width(png, info));
        height = int32_t(png_get_image_height(png, info));
        // Applies the transformations requested above to the info struct; without this,
        // png_get_rowbytes would report the file's own row layout.
        png_read_update_info(png, info);
        if (!image) return true;

        const uint64_t bytes = ImageBytes(width, height);
        const png_size_t rowBytes = png_get_rowbytes(png, info);
        // The rows are laid out back to back in the page, so each must be exactly four bytes per
        // pixel: 400 for a width of 100. Any other figure would shear the image or overrun the
        // page.
        if (bytes == 0 || rowBytes != png_size_t(width) * 4) png_error(png, "unexpected image size or layout");
        if (!pixels) {
            pixels = AllocPixels(bytes);
            if (!pixels) png_error(png, "out of memory");
        }
        rows = static_cast<png_bytep*>(MemoryManager_AllocBlock(uint64_t(height) * sizeof(png_bytep), __FILE__, __LINE__, false));
        if (!rows) png_error(png, "out of memory");
        // Each entry points into the page itself, so libpng writes the pixels in place and no copy
        // follows.
        for (int32_t i = 0; i < height; ++i) rows[i] = reinterpret_cast<png_bytep>(pixels) + size_t(i) * rowBytes;
        png_read_image(png, rows);
        return true;
    }
};

// The reader behind PNG_Decode, with its decoded page; null when nothing is cached. It has no
// lock.
PNGReader* g_sharedPng = nullptr;

// Halves the page in place once for each halving of the global texture scale, stopping when a side
// drops below 2. With scale 4, 100 x 60 becomes 50 x 30, then 25 x 15; scale 3 halves once. The
// allocation keeps its first size, and width and height are updated for the caller.
void HalveByScale(uint32_t* pixels, int32_t* width, int32_t* height) {
    int32_t s = g_TextureGlobalScale.load(std::memory_order_relaxed);
    while (s > 1 && *width >= 2 && *height >= 2) {
        Image_Halve(pixels, *width, *height, *width / 2, *height / 2);
        *width /= 2;
        *height /= 2;
        s /= 2;
    }
}

// ---- GIF ----------------------------------------------------------------------------------

struct GifBlob {
    const uint8_t* data;
    size_t size;
    size_t at;
};

// Gives fully transparent pixels the average colour of their visible neighbours, so that filtering
// at an edge does not mix in an unrelated colour. Alpha stays 0, so a filled pixel never counts as
// a neighbour: the scan order does not matter and colour spreads by one pixel only. Neighbours
// 200,0,0 and 100,50,0 give 150,25,0. With no visible neighbour the pixel is left alone.
void BleedColours(uint32_t* p, int32_t w, int32_t h) {
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint32_t& px = p[int64_t(y) * w + x];
            if (px >> 24) continue;
            uint32_t r = 0, g = 0, b = 0, n = 0;
            for (int32_t ny = std::max(y - 1, 0); ny <= std::min(y + 1, h - 1); ++ny)
                for (int32_t nx = std::max(x - 1, 0); nx <= std::min(x + 1, w - 1); ++nx) {
                    const uint32_t q = p[int64_t(ny) * w + nx];
                    if (!(q >> 24)) continue;
                    r += q & 0xFF;
                    g += (q >> 8) & 0xFF;
                    b += (q >> 16) & 0xFF;
                    ++n;
                }
            if (n) px = Pack(r / n, g / n, b / n, 0);
        }
}

// ---- compact format ---------------------------------------------------------------------

uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Low byte first whatever the machine's byte order. The casts keep a top byte of 128 or more from
// being shifted into the sign of an int.
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Sign-extends an n-bit field.
int32_t Signed(uint32_t v, int bits) { return int32_t(v << (32 - bits)) >> (32 - bits); }

// Decodes the operation stream; stops at the last pixel or the end of the
// data (pixels not reached stay zero).
void DecodeCompactStream(const uint8_t* s, size_t n, uint32_t* out, uint64_t count) {
    // The running colour, which later operations change by differences. It starts as opaque black,
    // while the table of recent colours starts as transparent black; both starting states are part
    // of what the stream means.
    uint8_t r = 0, g = 0, b = 0, a = 255;
    uint32_t table[64] = {};
    uint64_t at = 0;
    size_t i = 0;
    // Cuts a run off at the end of the page, so an overlong count cannot write past it.
    auto put = [&](uint32_t px, uint64_t times) {
        const uint64_t k = std::min<uint64_t>(times, count - at);
        std::fill(out + at, out + at + k, px);
        at += k;
    };
    // Emits the running colour and remembers it in a slot chosen by its channels: 1,2,3,255 goes
    // to slot 63. Later colours with the same slot replace it. Runs and table look-ups do not need
    // this, as they introduce no new colour.
    auto store = [&] {
        const uint32_t px = Pack(r, g, b, a);
        table[(r ^ g ^ b ^ a) & 63] = px;
        put(px, 1);
    };
    while (at < count && i < n) {
        const uint8_t op = s[i++];
        if ((op & 0xC0) == 0x00) {
            const uint32_t px = table[op & 63];
            // The looked-up colour also becomes the running colour, alpha included, so the next
            // difference is taken from it.
            r = px & 0xFF, g = (px >> 8) & 0xFF, b = (px >> 16) & 0xFF, a = px >> 24;
            put(px, 1);
        } else if ((op & 0xE0) == 0x40) {
            // Short run of 1 to 32 pixels: 0x45 repeats the running colour 6 times.
            put(Pack(r, g, b, a), (op & 0x1F) + 1u);
        } else if ((op & 0xE0) == 0x60) {
            if (i >= n) break;
            // Long run with a 13-bit count, starting at 33 where the short form ends and reaching
            // 8224. Bytes 0x61 0x02 give 258 + 33 = 291 pixels.
            put(Pack(r, g, b, a), ((uint32_t(op & 0x1F) << 8) | s[i++]) + 33u);
        } else if ((op & 0xC0) == 0x80) {
            // Two-bit differences from -2 to 1 in one byte: 0x9C means red +1, green -1, blue
            // unchanged. The casts make sums wrap modulo 256, so 255 + 1 is 0.
            r = uint8_t(r + Signed((op >> 4) & 3, 2));
            g = uint8_t(g + Signed((op >> 2) & 3, 2));
            b = uint8_t(b + Signed(op & 3, 2));
            store();
        } else if ((op & 0xE0) == 0xC0) {
            if (i >= n) break;
            const uint8_t c = s[i++];
            // Red changes by -16 to 15, green and blue by -8 to 7. Bytes 0xDF 0x18 mean red -1,
            // green +1, blue -8.
            r = uint8_t(r + Signed(op & 0x1F, 5));
            g = uint8_t(g + Signed(c >> 4, 4));
            b = uint8_t(b + Signed(c & 0x0F, 4));
            store();
        } else if ((op & 0xF0) == 0xE0) {
            // Twenty bits, the low four of op and then two more bytes, hold four 5-bit
            // differences. Red and blue straddle byte boundaries. A stream that ends inside the
            // operation stops here with the running colour untouched.
            if (n - i < 2) break;
            const uint8_t c1 = s[i++], c2 = s[i++];
            r = uint8_t(r + Signed(uint32_t(op & 0x0F) << 1 | c1 >> 7, 5));
            g = uint8_t(g + Signed((c1 >> 2) & 0x1F, 5));
            b = uint8_t(b + Signed(uint32_t(c1 & 3) << 3 | c2 >> 5, 5));
            a = uint8_t(a + Signed(c2 & 0x1F, 5));
            store();
        } else {
            // The low four bits say which channels follow as whole bytes, and counting them first
            // ensures all are present. 0xF9 is followed by new red and alpha, while green and blue
            // stay; 0xF0 has no extra bytes and repeats the running colour.
            const int k = ((op >> 3) & 1) + ((op >> 2) & 1) + ((op >> 1) & 1) + (op & 1);
            if (n - i < size_t(k)) break;
            if (op & 8) r = s[i++];
            if (op & 4) g = s[i++];
            if (op & 2) b = s[i++];
            if (op & 1) a = s[i++];
            store();
        }
    }
}

// ---- jobs ---------------------------------------------------------------------------------

enum class DecodeKind { Jpeg, Gif, Png, Qoi };

struct ImageDecodeJob {
    DecodeKind kind;
    // Borrowed, not copied: the blob must stay valid until the callback has been called.
    const uint8_t* data;
    int32_t size;
    ImageDecodedCallback callback;
    void* user;
    bool allowScale;
};

// Runs one decode, calls the callback exactly once, on failure too, and then deletes the job. The
// callback runs on whichever thread runs this body.
void DecodeJobBody(void* raw) {
    auto* job = static_cast<ImageDecodeJob*>(raw);
    int32_t w = -1, h = -1;
    uint32_t* pixels = nullptr;
    switch (job->kind) {
    case DecodeKind::Jpeg: pixels = JPEG_Decode(job->data, job->size, &w, &h); break;
    case DecodeKind::Gif: pixels = ReadGIF(job->data, job->size, &w, &h, true); break;
    case DecodeKind::Qoi: pixels = QOI_Decode(job->data, job->size, &w, &h); break;
    case DecodeKind::Png: {
        // A private reader: the shared one belongs to the main thread.
        if (!PNG_GetSize(job->data, job->size, &w, &h)) break;
        auto* reader = new PNGReader();
        // The page is allocated from the size just read, and ReadImage then parses the blob again
        // from its start into that page.
        reader->pixels = AllocPixels(ImageBytes(w, h));
        if (reader->pixels && reader->ReadImage(job->data, job->size)) {
            w = reader->width;
            h = reader->height;
            if (job->allowScale) HalveByScale(reader->pixels, &w, &h);
            pixels = reader->pixels;
            // The page now goes to the callback, so the reader deleted below must not free it.
            reader->ownsPixels = false;
        }
        delete reader;
        break;
    }
    }
    // A failed decode may already have set a size, for instance when a PNG's header is good but
    // its pixels are not. The callback sees -1 x -1 with null.
    if (!pixels) w = h = -1;
    job->callback(pixels, w, h, job->user);
    delete job;
}

// Returns false when the request is refused, and the callback is then not called by this code.
// Without a job system the callback has already run by the time this returns true, so the caller
// must have its state ready before submitting.
bool SubmitDecode(DecodeKind kind, const uint8_t* data, int32_t size, ImageDecodedCallback callback, void* user,
                  int32_t group) {
    if (!data || size <= 0 || !callback) return false;
    auto* job = new ImageDecodeJob{kind, data, size, callback, user, true};
    // On a worker of the job system when it runs (in the group when that is
    // a live task token); before it starts, at once on this thread.
    JobManager* jobs = JobManager_Get();
    if (!jobs) {
        DecodeJobBody(job);
        return true;
    }
    const int32_t token = group >= 0 && jobs->TokenExists(group) ? group : -1;
    // A refused job never reaches DecodeJobBody, which would have deleted it, so it is deleted
    // here.
    if (jobs->Submit(DecodeJobBody, job, token, nullptr, 0, false, Job_DeleteData<ImageDecodeJob>) < 0) {
        delete job;
        return false;
    }
    return true;
}

}  // namespace


void ImageDecode_SetMaxDimension(int32_t pixels) { g_maxDimension = std::max(pixels, 1); }
int32_t ImageDecode_MaxDimension() { return g_maxDimension; }

uint32_t* JPEG_Decode(const uint8_t* data, int32_t size, int32_t* width, int32_t* height) {
    if (!data || size <= 0) return nullptr;
    jpeg_decompress_struct cinfo;
    JpegErrorManager err;
    std::memset(&cinfo, 0, sizeof cinfo);
    // Must come before jpeg_create_decompress, which can already raise errors. The standard
    // handlers are filled in first, then the two below replace theirs.
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = JpegErrorExit;
    err.pub.output_message = JpegOutputMessage;
    err.message[0] = 0;
    // Everything the decode allocates is reachable from here when libjpeg
    // unwinds to the set-up point.
    uint8_t* volatile row = nullptr;
    uint32_t* volatile result = nullptr;
    jpeg_source_mgr source;
    // row and result are volatile because they change between this setjmp and a longjmp; plain
    // locals could hold stale values here. Both are released before the error is raised.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        MemoryManager_Free(row);
        MemoryManager_Free(result);
        // A script error only where a script can be running; a decode job
        // reports on the debug channel.
        if (Thread_IsMain()) Error_Raise("%s", err.message);
        else g_DebugOutputChannel.Printf("JPEG_Decode: %s\n", err.message);
        return nullptr;
    }
    jpeg_create_decompress(&cinfo);
    source.next_input_byte = data;
    // The caller's blob is the whole input buffer, so it is read without copying and must stay
    // valid for the call.
    source.bytes_in_buffer = size_t(size);
    source.init_source = JpegSource_Init;
    source.fill_input_buffer = JpegSource_Fill;
    source.skip_input_data = JpegSource_Skip;
    source.resync_to_restart = jpeg_resync_to_restart;
    source.term_source = JpegSource_Term;
    cinfo.src = &source;
    int header;
    do {
        header = jpeg_read_header(&cinfo, TRUE);
    } while (header == JPEG_HEADER_TABLES_ONLY);
    if (header == JPEG_SUSPENDED) {
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }
    // Checked before jpeg_start_decompress, so a refused size costs no page. The longjmp reuses
    // the clean-up and reporting above.
    if (ImageBytes(cinfo.image_width, cinfo.image_height) == 0) {
        std::snprintf(err.message, sizeof err.message, "JPEG image of %u x %u is larger than the largest texture",
                      unsigned(cinfo.image_width), unsigned(cinfo.image_height));
        std::longjmp(err.jump, 1);
    }
    // Grey and colour images are converted to RGBA by the library straight
    // into the page; only four-channel (CMYK) data goes through a row buffer.
    const bool direct = cinfo.num_components == 1 || cinfo.num_components == 3;
    // Must lie between jpeg_read_header, which sets the default colour space, and
    // jpeg_start_decompress, which fixes it. This libjpeg-turbo format fills alpha with 255.
    if (direct) cinfo.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    const int32_t w = int32_t(cinfo.output_width), h = int32_t(cinfo.output_height);
    const int comps = cinfo.output_components;
    const uint64_t bytes = ImageBytes(w, h);
    if (!direct)
        row = static_cast<uint8_t*>(
            MemoryManager_AllocBlock(uint64_t(w) * uint64_t(std::max(comps, 1)), __FILE__, __LINE__, false));
    // The converted page is written row by row; what stays unwritten is
    // cleared below, so it needs no clearing first.
    result = AllocPixels(bytes, !direct);
    if ((!direct && !row) || !result) {
        std::snprintf(err.message, sizeof err.message, "out of memory decoding a JPEG image of %d x %d", w, h);
        std::longjmp(err.jump, 1);
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        const int32_t y = int32_t(cinfo.output_scanline);
        uint32_t* out = result + int64_t(y) * w;
        if (direct) {
            JSAMPROW rows[8];
            // Offers up to eight rows at once, fewer near the bottom: with 20 rows and 16 done, 4.
            // The library may deliver fewer than offered, so the loop goes by output_scanline and
            // not by n.
            const int32_t n = std::min<int32_t>(8, h - y);
            for (int32_t i = 0; i < n; ++i) rows[i] = reinterpret_cast<JSAMPROW>(out + int64_t(i) * w);
            if (jpeg_read_scanlines(&cinfo, rows, JDIMENSION(n)) == 0) break;
            continue;
        }
        JSAMPROW rows[1] = {row};
        if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) break;
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* s = row + int64_t(x) * comps;
            // The channels are packed in the order the library delivers them, with no colour
            // conversion here. With any other count the row keeps the zeros of the cleared page.
            if (comps == 4) out[x] = Pack(s[0], s[1], s[2], s[3]);
        }
    }
    // Rows the library did not hand out read as transparent.
    if (direct && cinfo.output_scanline < cinfo.output_height)
        std::memset(result + int64_t(cinfo.output_scanline) * w, 0,
                    size_t(cinfo.output_height - cinfo.output_scanline) * size_t(w) * 4);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    MemoryManager_Free(row);
    *width = w;
    *height = h;
    return result;
}

// All or nothing: a request beyond the end returns 0 and consumes no bytes, which giflib takes as
// a read failure.
int GIF_ReadMemory(GifFileType* file, uint8_t* destination, int count) {
    auto* blob = static_cast<GifBlob*>(file->UserData);
    if (count < 0 || size_t(count) > blob->size - blob->at) return 0;
    std::memcpy(destination, blob->data + blob->at, size_t(count));
    blob->at += size_t(count);
    return count;
}

// Returns the first image of the file on a page the size of the whole screen, though giflib
// decodes every image on the way. When it returns null, width and height have not been written.
uint32_t* ReadGIF(const uint8_t* data, int32_t size, int32_t* width, int32_t* height, bool bleed) {
    if (!data || size < 6 || std::memcmp(data, "GIF", 3) != 0) return nullptr;
    GifBlob blob{data, size_t(size), 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&blob, GIF_ReadMemory, &error);
    if (!gif) return nullptr;
    if (DGifSlurp(gif) != GIF_OK) {
        DGifCloseFile(gif, &error);
        g_OutputChannel.Printf("ReadGIF :: a GIF error occured\n");
        return nullptr;
    }
    const int32_t w = gif->SWidth, h = gif->SHeight;
    const uint64_t bytes = ImageBytes(w, h);
    uint32_t* pixels = AllocPixels(bytes);
    if (!pixels) {
        DGifCloseFile(gif, &error);
        return nullptr;
    }
    *width = w;
    *height = h;
    // A file without images still counts as a success and gives a fully transparent page.
    if (gif->ImageCount < 1) {
        DGifCloseFile(gif, &error);
        return pixels;
    }
    const SavedImage& image = gif->SavedImages[0];
    // -1 matches no raster value, so without a transparent index each drawn pixel is opaque.
    int transparent = -1;
    for (int i = 0; i < image.ExtensionBlockCount; ++i) {
        const ExtensionBlock& e = image.ExtensionBlocks[i];
        // Bit 0 of the first byte says whether a transparent index is given, and the fourth byte
        // holds it. The cast keeps indexes of 128 and above positive where the byte type is
        // signed.
        if (e.Function == GRAPHICS_EXT_FUNC_CODE && e.ByteCount == 4 && (e.Bytes[0] & 1)) transparent = uint8_t(e.Bytes[3]);
    }
    // The image's own colour map takes precedence over the screen's.
    const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    if (!map || !image.RasterBits) {
        DGifCloseFile(gif, &error);
        return pixels;
    }
    // The first image lies at its own place on the screen, clipped to it;
    // indexes past the colour map are transparent.
    const GifImageDesc& d = image.ImageDesc;
    for (int32_t y = 0; y < d.Height; ++y) {
        const int64_t sy = int64_t(d.Top) + y;
        if (sy < 0 || sy >= h) continue;
        for (int32_t x = 0; x < d.Width; ++x) {
            const int64_t sx = int64_t(d.Left) + x;
            // An image 30 wide placed at 10 on a screen 32 wide keeps its columns 0 to 21. The
            // raster is still indexed by the image's width, so clipping does not shift later rows.
            if (sx < 0 || sx >= w) continue;
            const int v = image.RasterBits[int64_t(y) * d.Width + x];
            if (v >= map->ColorCount) continue;
            const GifColorType& c = map->Colors[v];
            pixels[sy * w + sx] = Pack(c.Red, c.Green, c.Blue, v == transparent ? 0 : 255);
        }
    }
    if (bleed) BleedColours(pixels, w, h);
    // Comes last because image, map and d all point into memory owned by gif.
    DGifCloseFile(gif, &error);
    return pixels;
}

bool PNG_GetSize(const uint8_t* data, int32_t size, int32_t* width, int32_t* height) {
    PNGReader reader;
    if (!reader.ReadHeader(data, size)) {
        *width = *height = -1;
        return false;
    }
    *width = reader.width;
    *height = reader.height;
    return true;
}

// Decodes only when the shared reader is empty. Until PNG_FreeReader is called, later calls return
// the same page and ignore data, size and allowScale, so free the reader before decoding another
// image. The page belongs to the reader, and the caller must not free it.
uint32_t* PNG_Decode(const uint8_t* data, int32_t size, int32_t* width, int32_t* height, bool allowScale) {
    if (!g_sharedPng) {
        g_sharedPng = new PNGReader();
        if (!g_sharedPng->ReadImage(data, size)) {
            delete g_sharedPng;
            g_sharedPng = nullptr;
            *width = *height = -1;
            return nullptr;
        }
        if (allowScale) HalveByScale(g_sharedPng->pixels, &g_sharedPng->width, &g_sharedPng->height);
    }
    *width = g_sharedPng->width;
    *height = g_sharedPng->height;
    return g_sharedPng->pixels;
}

// Frees the cached page too, so pointers returned by PNG_Decode are invalid afterwards.
void PNG_FreeReader() {
    delete g_sharedPng;
    g_sharedPng = nullptr;
}

// Shrinks by averaging a 2 x 2 block at each target pixel's source position, in 16.16 fixed point.
// From width 5 to 2 the step is 2.5, so the targets average columns 0-1 and 2-3. It works in place
// as long as neither side grows: a write then never lands on a source pixel still to be read.
void Image_Halve(uint32_t* p, int32_t sw, int32_t sh, int32_t dw, int32_t dh) {
    if (!p || dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
    const int64_t stepX = int64_t(sw) * 65536 / dw, stepY = int64_t(sh) * 65536 / dh;
    for (int32_t j = 0; j < dh; ++j) {
        const int64_t cy = (j * stepY) >> 16, cy1 = std::min<int64_t>(cy + 1, sh - 1);
        for (int32_t i = 0; i < dw; ++i) {
            const int64_t cx = (i * stepX) >> 16, cx1 = std::min<int64_t>(cx + 1, sw - 1);
            // At the last row or column the second sample repeats the first, so a one-pixel side
            // stays within the page.
            const uint32_t q[4] = {p[cy * sw + cx], p[cy * sw + cx1], p[cy1 * sw + cx], p[cy1 * sw + cx1]};
            uint32_t out = 0;
            for (int c = 0; c < 4; ++c) {
                const uint32_t sum = ((q[0] >> (8 * c)) & 0xFF) + ((q[1] >> (8 * c)) & 0xFF) +
                                     ((q[2] >> (8 * c)) & 0xFF) + ((q[3] >> (8 * c)) & 0xFF);
                // Each channel, alpha included, is averaged separately and rounded down: 255, 255,
                // 255 and 254 give 254.
                out |= (sum / 4) << (8 * c);
            }
            p[int64_t(j) * dw + i] = out;
        }
    }
}

// Reads a 12-byte header with the sides at offsets 4 and 6, then the operation stream. In the
// packed form the bytes after the header are bzip2 data that expand to a complete plain file, with
// a header of its own.
uint32_t* QOI_Decode(const uint8_t* data, int32_t size, int32_t* width, int32_t* height) {
    if (!data || size < 12) return nullptr;
    const bool plain = std::memcmp(data, "fioq", 4) == 0, packed = std::memcmp(data, "2zoq", 4) == 0;
    if (!plain && !packed) return nullptr;
    const int32_t w = U16(data + 4), h = U16(data + 6);
    const uint64_t bytes = ImageBytes(w, h);
    uint32_t* pixels = AllocPixels(bytes);
    if (!pixels) return nullptr;
    const uint8_t* image = data;
    uint64_t imageSize = uint64_t(size);
    char* inflated = nullptr;
    if (packed) {
        // The stated length is bounded by what any image of this size can
        // take: a header and at most five bytes per pixel.
        const uint64_t stated = U32(data + 8);
        // For 2 x 2 pixels the limit is 12 + 20 = 32 bytes. The check comes before the allocation,
        // so a false length cannot demand a huge buffer.
        const uint64_t bound = 12 + uint64_t(w) * uint64_t(h) * 5;
        if (stated < 12 || stated > bound) {
            MemoryManager_Free(pixels);
            return nullptr;
        }
        inflated = static_cast<char*>(MemoryManager_AllocBlock(stated, __FILE__, __LINE__, true));
        // Holds the buffer's capacity going in and the number of bytes really produced coming out;
        // the latter becomes imageSize.
        unsigned int outLength = unsigned(stated);
        if (!inflated || BZ2_bzBuffToBuffDecompress(inflated, &outLength, const_cast<char*>(reinterpret_cast<const char*>(data + 12)),
                                                    unsigned(size - 12), 0, 0) != BZ_OK) {
            MemoryManager_Free(inflated);
            MemoryManager_Free(pixels);
            return nullptr;
        }
        image = reinterpret_cast<const uint8_t*>(inflated);
        imageSize = outLength;
    }
    // Covers both forms. The inner sides need only be non-zero, because the page size and the
    // pixel count come from the outer header.
    if (imageSize < 12 || std::memcmp(image, "fioq", 4) != 0 || U16(image + 4) == 0 || U16(image + 6) == 0) {
        MemoryManager_Free(inflated);
        MemoryManager_Free(pixels);
        return nullptr;
    }
    // A stream that ends early is still a success: the page was cleared, so the remaining pixels
    // are transparent.
    DecodeCompactStream(image + 12, size_t(imageSize - 12), pixels, uint64_t(w) * uint64_t(h));
    MemoryManager_Free(inflated);
    *width = w;
    *height = h;
    return pixels;
}

bool JPEG_DecodeAsync(const uint8_t* data, int32_t size, ImageDecodedCallback callback, void* user, int32_t group) {
    return SubmitDecode(DecodeKind::Jpeg, data, size, callback, user, group);
}
bool GIF_DecodeAsync(const uint8_t* data, int32_t size, ImageDecodedCallback callback, void* user, int32_t group) {
    return SubmitDecode(DecodeKind::Gif, data, size, callback, user, group);
}
// Unlike the other formats, a PNG decoded by a job is also halved to the global texture scale, so
// the callback may get a smaller size than PNG_GetSize reports.
bool PNG_DecodeAsync(const uint8_t* data, int32_t size, ImageDecodedCallback callback, void* user, int32_t group) {
    return SubmitDecode(DecodeKind::Png, data, size, callback, user, group);
}
bool QOI_DecodeAsync(const uint8_t* data, int32_t size, ImageDecodedCallback callback, void* user, int32_t group) {
    return SubmitDecode(DecodeKind::Qoi, data, size, callback, user, group);
}
