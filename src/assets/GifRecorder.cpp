/*
 * Records surfaces as an animated GIF for the script functions. Opening makes a growing buffer and
 * a giflib writer over it, adding reads a surface back, reduces it to 256 colours and appends it
 * to giflib's image list, and saving writes the whole stream and empties the slot. The script's
 * handle is an index into g_recordings, and freed slots are used again. Closing the giflib file
 * does not free its saved images, so GifLeftovers takes them over in both Finish and Discard.
 */
#include "assets/GifRecorder.h"

#include <gif_lib.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "assets/NeuQuant.h"
#include "core/DebugOutput.h"
#include "core/MemoryManager.h"
#include "graphics/Surfaces.h"
#include "graphics/Texture.h"
#include "graphics/TexturePages.h"
#include "graphics/TextureTransfer.h"
#include "io/buffer/BufferTable.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"

namespace {

constexpr int32_t kPaletteSize = 256;
constexpr int32_t kBufferStartSize = 16384;
constexpr int32_t kMaxScreenSide = 65535;  // the stream keeps sizes in 16 bits
// The quantiser samples with steps of up to 503 pixels.
constexpr int64_t kSmallestQuantisedFrame = 503;
constexpr unsigned char kPackedDisposeToBackground = 0x08;
constexpr unsigned char kPackedTransparent = 0x01;

// Where giflib's output of a recording goes: the recording's buffer as it
// was made, so that a buffer the script deleted (or a later one in its
// slot) is never written into.
struct GifSink {
    int32_t buffer = -1;
    BufferIdentity identity;
    bool discard = false;  // closing without saving: the trailer goes nowhere
    bool failed = false;   // a write found no buffer
};

// giflib keeps a pointer to the sink as its user data, so a recording must stay at one address for
// as long as its file is open.
struct GifRecording {
    GifFileType* file = nullptr;
    GifSink sink;
};

// Null marks a free slot. The vector holds pointers, so growing it does not move the recordings.
std::vector<GifRecording*> g_recordings;

// Releases the old value first, which lets a function set -1 at its start and overwrite it on
// success.
void SetReal(RValue& result, double d) {
    RValue_Free(&result);
    result = RValue_MakeReal(d);
}

int WriteToBuffer(GifFileType* file, const GifByteType* data, int length) {
    GifSink* sink = static_cast<GifSink*>(file->UserData);
    if (!sink || sink->discard || length <= 0) return length;
    if (!Buffer_Holds(sink->buffer, sink->identity)) {
        // giflib is still told that the write succeeded; the failure is remembered here and Finish
        // reports it after the stream is done.
        sink->failed = true;
        return length;
    }
    Buffer_Get(sink->buffer)->WriteBytes(BUFFER_U8, data, length);
    return length;
}

// Reuses the lowest free slot, otherwise doubles the table and returns the first new one: with 4
// slots in use it grows to 8 and returns 4.
int32_t AllocSlot() {
    for (size_t i = 0; i < g_recordings.size(); ++i)
        if (!g_recordings[i]) return int32_t(i);
    const size_t first = g_recordings.size();
    g_recordings.resize(first == 0 ? 1 : first * 2, nullptr);
    return int32_t(first);
}

GifRecording* Lookup(int32_t index) {
    if (index < 0 || size_t(index) >= g_recordings.size()) return nullptr;
    return g_recordings[index];
}

void FixedPalette(GifColorType* colours) {
    for (int32_t i = 0; i < kPaletteSize; ++i) {
        const uint32_t c = Gif_FixedColour(i);
        colours[i].Red = GifByteType(c & 255);
        colours[i].Green = GifByteType((c >> 8) & 255);
        colours[i].Blue = GifByteType((c >> 16) & 255);
    }
}

ColorMapObject* MakeFixedMap() {
    GifColorType colours[kPaletteSize];
    FixedPalette(colours);
    // giflib copies the colours into the map, so the local array may go out of scope.
    return GifMakeMapObject(kPaletteSize, colours);
}

struct MemFreeDeleter {
    void operator()(void* p) const { MEM_FREE(p); }
};

// The frame's raster, local colours and transparent index from the surface
// pixels (RGBA8, sw x sh) seen through the window at (x, y). False (after
// the script error) for a quantised frame that is too small.
bool BuildFrame(const uint8_t* pixels, int32_t sw, int32_t sh, int32_t x, int32_t y, int32_t w, int32_t h,
                int32_t background, bool quantise, std::vector<GifByteType>& raster, GifColorType* colours,
                int32_t* transparent) {
    const size_t count = size_t(w) * size_t(h);
    // Window positions outside the surface keep the background index on the fixed-palette path;
    // the quantised path overwrites the whole raster.
    raster.assign(count, GifByteType(background));
    auto inside = [&](int64_t sx, int64_t sy) { return sx >= 0 && sy >= 0 && sx < sw && sy < sh; };
    // Does no range check, so inside() has to be asked first. Red is in the lowest byte of the
    // word.
    auto word = [&](int64_t sx, int64_t sy) {
        uint32_t p;
        std::memcpy(&p, pixels + (size_t(sy) * size_t(sw) + size_t(sx)) * 4, 4);
        return p;
    };
    if (!quantise) {
        FixedPalette(colours);
        for (int32_t i = 0; i < h; ++i)
            for (int32_t j = 0; j < w; ++j) {
                // Added in 64 bits because x and y come from the script and could overflow an
                // int32 sum.
                const int64_t sx = int64_t(x) + j, sy = int64_t(y) + i;
                if (!inside(sx, sy)) continue;
                const uint32_t p = word(sx, sy);
                // Alpha is ignored. A pixel whose colour falls on the background's index turns
                // transparent as well, because that index is the transparent one.
                raster[size_t(i) * w + j] = GifByteType(Gif_FixedIndex(p & 255, (p >> 8) & 255, (p >> 16) & 255));
            }
        *transparent = background;
        return true;
    }
    // Positions outside the surface stay 0 and reach the quantiser as black.
    std::vector<uint32_t> words(count, 0u);
    for (int32_t i = 0; i < h; ++i)
        for (int32_t j = 0; j < w; ++j) {
            const int64_t sx = int64_t(x) + j, sy = int64_t(y) + i;
            if (inside(sx, sy)) words[size_t(i) * w + j] = word(sx, sy);
        }
    if (int64_t(count) < kSmallestQuantisedFrame) {
        Error_Raise("Gif too small");
        return false;
    }
    auto quantiser = std::make_unique<NeuQuant>(words.data(), int32_t(count));
    quantiser->Quantise();
    for (int k = 0; k < kPaletteSize; ++k) {
        colours[k].Red = GifByteType(quantiser->Red(k));
        colours[k].Green = GifByteType(quantiser->Green(k));
        colours[k].Blue = GifByteType(quantiser->Blue(k));
    }
    for (size_t k = 0; k < count; ++k) {
        const uint32_t p = words[k];
        // The channels go in as blue, green, red, the reverse of the order used for the fixed
        // palette.
        raster[k] = GifByteType(quantiser->Search((p >> 16) & 255, (p >> 8) & 255, p & 255));
    }
    const uint32_t bg = Gif_FixedColour(background);
    const int32_t br = bg & 255, bgreen = (bg >> 8) & 255, bb = (bg >> 16) & 255;
    // Above the largest possible distance, 3 * 255 = 765, so the first colour is always accepted.
    // The strict comparison keeps the lowest index on a tie.
    int32_t best = 1000;
    *transparent = 0;
    for (int k = 0; k < kPaletteSize; ++k) {
        const int32_t d =
            std::abs(colours[k].Red - br) + std::abs(colours[k].Green - bgreen) + std::abs(colours[k].Blue - bb);
        if (d < best) best = d, *transparent = k;
    }
    return true;
}

// Appends a frame that giflib owns from then on (its saved-image list frees
// every piece). False when memory ran out.
bool AppendFrame(GifFileType* file, std::vector<GifByteType>& raster, const GifColorType* colours, int32_t delay,
                 int32_t transparent) {
    ColorMapObject* map = GifMakeMapObject(kPaletteSize, colours);
    // Plain malloc, because the raster is later released with std::free and not with MEM_FREE.
    GifByteType* bits = static_cast<GifByteType*>(std::malloc(raster.size()));
    if (!map || !bits) {
        GifFreeMapObject(map);
        std::free(bits);
        return false;
    }
    std::memcpy(bits, raster.data(), raster.size());
    SavedImage* image = GifMakeSavedImage(file, nullptr);
    if (!image) {
        // Without a saved image nothing else owns the two pieces yet, so they are freed here.
        GifFreeMapObject(map);
        std::free(bits);
        return false;
    }
    image->ImageDesc.Left = 0;
    image->ImageDesc.Top = 0;
    // Each frame covers the whole screen, so the raster must hold SWidth * SHeight indices, the
    // size BuildFrame is given.
    image->ImageDesc.Width = file->SWidth;
    image->ImageDesc.Height = file->SHeight;
    image->ImageDesc.Interlace = false;
    image->ImageDesc.ColorMap = map;
    image->RasterBits = bits;
    unsigned char netscape[] = "NETSCAPE2.0";
    // Sub-block 1 of the NETSCAPE extension with a 16-bit loop count of 0, which means repeat
    // forever.
    unsigned char loop[] = {1, 0, 0};
    // The delay is in hundredths of a second, low byte first: 300 is stored as 44, 1. Bits above
    // the lowest 16 are dropped.
    unsigned char control[] = {GifByteType(kPackedDisposeToBackground | kPackedTransparent), GifByteType(delay & 0xFF),
                               GifByteType((delay >> 8) & 0xFF), GifByteType(transparent)};
    return GifAddExtensionBlock(&image->ExtensionBlockCount, &image->ExtensionBlocks, APPLICATION_EXT_FUNC_CODE, 11,
                                netscape) == GIF_OK &&
           GifAddExtensionBlock(&image->ExtensionBlockCount, &image->ExtensionBlocks, CONTINUE_EXT_FUNC_CODE, 3,
                                loop) == GIF_OK &&
           GifAddExtensionBlock(&image->ExtensionBlockCount, &image->ExtensionBlocks, GRAPHICS_EXT_FUNC_CODE, 4,
                                control) == GIF_OK;
}

// What giflib's writer leaves to the caller when it frees the file: the
// screen's colour map as given (it writes and frees a copy of it) and the
// saved images.
struct GifLeftovers {
    ColorMapObject* screenMap = nullptr;
    SavedImage* images = nullptr;
    int count = 0;
    explicit GifLeftovers(GifFileType* file)
        : screenMap(file->SColorMap), images(file->SavedImages), count(file->ImageCount) {
        // Detached from the file, so that closing it cannot leave the images with two owners.
        file->SavedImages = nullptr;
        file->ImageCount = 0;
    }
    ~GifLeftovers() {
        GifFreeMapObject(screenMap);
        for (int i = 0; i < count; ++i) {
            GifFreeMapObject(images[i].ImageDesc.ColorMap);
            std::free(images[i].RasterBits);
            GifFreeExtensions(&images[i].ExtensionBlockCount, &images[i].ExtensionBlocks);
        }
        std::free(images);
    }
    GifLeftovers(const GifLeftovers&) = delete;
    GifLeftovers& operator=(const GifLeftovers&) = delete;
};

// Closes a recording that is not saved: its trailer goes nowhere.
void Discard(GifRecording* rec) {
    // Set before closing, because EGifCloseFile writes the trailer through WriteToBuffer.
    rec->sink.discard = true;
    {
        GifLeftovers left(rec->file);
        // Closing frees the screen map it holds; the leftovers keep it.
        rec->file->SColorMap = nullptr;
        int error = 0;
        EGifCloseFile(rec->file, &error);
    }
    // The recording goes last, since giflib writes through its sink until the file is closed.
    delete rec;
}

// Writes the whole stream into the recording's buffer and empties its slot;
// the buffer's index, or -1 when giflib failed or the buffer was gone.
int32_t Finish(int32_t index) {
    // The caller must have checked the index with Lookup; neither the range nor a null slot is
    // tested here.
    GifRecording* rec = g_recordings[index];
    // Emptied first, so script code run by the error below cannot reach a recording that is being
    // taken apart.
    g_recordings[index] = nullptr;
    bool written = false;
    {
        // The writer reads the images from the file: hand them back for it.
        GifLeftovers left(rec->file);
        // The leftovers keep their own pointer and free the images at the end of this scope, after
        // the stream has been written.
        rec->file->SavedImages = left.images;
        rec->file->ImageCount = left.count;
        // giflib closes and frees the file once it has written the stream.
        written = EGifSpew(rec->file) == GIF_OK;
    }
    // Copied because the error text and the result need the buffer index after the recording is
    // deleted.
    const GifSink sink = rec->sink;
    delete rec;
    if (sink.failed) Error_Raise("Illegal Buffer Index %d", sink.buffer);
    return written && !sink.failed ? sink.buffer : -1;
}

void F_GifOpen(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (argc < 2) {
        Error_Raise("gif_open: must specify dimensions for gif");
        return;
    }
    const int32_t width = ZBGetInt32(args, 0), height = ZBGetInt32(args, 1);
    if (width < 1 || height < 1 || width > kMaxScreenSide || height > kMaxScreenSide) return;
    int32_t background = 0;
    if (argc >= 3) {
        const uint32_t c = uint32_t(ZBGetInt32(args, 2));
        // The colour is reduced to its palette index at once: pure red, 255, becomes 224.
        background = Gif_FixedIndex(c & 255, (c >> 8) & 255, (c >> 16) & 255);
    }
    const int32_t buffer = Buffer_Create(kBufferStartSize, BUFFER_GROW, 1);
    if (buffer < 0) return;
    auto rec = std::make_unique<GifRecording>();
    rec->sink.buffer = buffer;
    // Taken right after creation, so that a later buffer in the same slot is told apart from this
    // one.
    rec->sink.identity = Buffer_Identity(buffer);
    int error = 0;
    // The sink's address stays good after release() below, which hands over the pointer without
    // moving the object.
    rec->file = EGifOpen(&rec->sink, WriteToBuffer, &error);
    ColorMapObject* map = rec->file ? MakeFixedMap() : nullptr;
    if (!map) {
        // Discard closes the file and deletes the recording, so the unique_ptr has to let go of it
        // first. The buffer is freed separately, after the close.
        if (rec->file) Discard(rec.release());
        Buffer_FreeSlot(buffer);
        return;
    }
    rec->file->SWidth = width;
    rec->file->SHeight = height;
    rec->file->SColorResolution = 8;
    rec->file->SBackGroundColor = background;
    rec->file->AspectByte = 0;
    // From here the map hangs on the file, and GifLeftovers frees it when the recording ends.
    rec->file->SColorMap = map;
    const int32_t slot = AllocSlot();
    g_recordings[slot] = rec.release();
    SetReal(result, slot);
}

void F_GifAddSurface(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    const int32_t index = ZBGetInt32(args, 0);
    const int32_t surface = RValue_GetKind(&args[1]) == VALUE_UNDEFINED ? -1 : ZBGetRef(args, 1, REFTAG_SURFACE, true);
    const int32_t delay = ZBGetInt32(args, 2);
    int32_t x = 0, y = 0;
    // An offset counts only when both x and y are given.
    if (argc >= 5) x = ZBGetInt32(args, 3), y = ZBGetInt32(args, 4);
    // Quantising is the default; an explicit 0 selects the fixed palette.
    const bool quantise = argc >= 6 ? ZBGetInt32(args, 5) != 0 : true;
    GifRecording* rec = Lookup(index);
    CSurface* s = Surface_Find(surface);
    if (!rec || !s) return;
    CTexture* texture = TexturePage_GetTexture(s->colourTexture);
    if (!texture) return;
    if (texture->format != TEXTURE_FORMAT_RGBA8) {
        g_OutputChannel.Printf("gif_add_surface - can't add surface with format %s, must be %s\n",
                               Surface_FormatName(texture->format), Surface_FormatName(TEXTURE_FORMAT_RGBA8));
        return;
    }
    std::unique_ptr<uint8_t, MemFreeDeleter> pixels(
        static_cast<uint8_t*>(Texture_ReadRect(texture, 0, 0, s->width, s->height)));
    if (!pixels) return;
    std::vector<GifByteType> raster;
    GifColorType colours[kPaletteSize];
    int32_t transparent = 0;
    // The window has the recording's size, not the surface's: a smaller surface leaves a border
    // and a larger one is cut off.
    if (!BuildFrame(pixels.get(), s->width, s->height, x, y, rec->file->SWidth, rec->file->SHeight,
                    rec->file->SBackGroundColor, quantise, raster, colours, &transparent))
        return;
    // The script error of a small frame may have run script code: look again.
    if (Lookup(index) != rec) return;
    if (AppendFrame(rec->file, raster, colours, delay, transparent)) SetReal(result, 0);
}

void F_GifSave(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, -1);
    const int32_t index = ZBGetInt32(args, 0);
    // Both arguments are read before Finish, which uses up the recording.
    const char* name = ZBGetString(args, 1);
    if (!Lookup(index)) return;
    const int32_t buffer = Finish(index);
    if (buffer < 0) return;
    CBuffer* b = Buffer_Get(buffer);
    // A name the save area refuses writes nothing: that is not a success.
    const bool saved = b && b->SaveToFile(name, 0, -1);
    // Here the buffer is only a stage on the way to the file, so it is freed whether or not the
    // save worked.
    Buffer_FreeSlot(buffer);
    if (saved) SetReal(result, 0);
}

// The buffer lives on and its index goes to the script, whereas gif_save frees it. The recording
// is closed even when the result is -1.
void F_GifSaveBuffer(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, -1);
    const int32_t index = ZBGetInt32(args, 0);
    if (!Lookup(index)) return;
    SetReal(result, Finish(index));
}

}  // namespace

// Packs three bits of red, three of green and two of blue: (255, 128, 64) gives 7 * 32 + 4 * 4 + 1
// = 241.
int32_t Gif_FixedIndex(int32_t red, int32_t green, int32_t blue) {
    return ((red & 255) >> 5) * 32 + ((green & 255) >> 5) * 4 + ((blue & 255) >> 6);
}

// Gives the middle of the index's colour cell, so it maps back to the same index: 241 becomes
// (239, 143, 95), which Gif_FixedIndex turns into 241 again.
uint32_t Gif_FixedColour(int32_t index) {
    const int32_t r = (index >> 5) & 7, g = (index >> 2) & 7, b = index & 3;
    const uint32_t red = uint32_t((r + 0.5) * 255 / 8), green = uint32_t((g + 0.5) * 255 / 8),
                   blue = uint32_t((b + 0.5) * 255 / 4);
    return red | green << 8 | blue << 16;
}

// Counts empty slots too, so it is the upper bound for handles and not the number of open
// recordings.
int32_t GifRecorder_SlotCount() { return int32_t(g_recordings.size()); }

bool GifRecorder_IsOpen(int32_t recording) { return Lookup(recording) != nullptr; }

void GifRecorder_FreeAll() {
    // Taken by reference so that each slot itself is set to null once its recording is gone.
    for (GifRecording*& rec : g_recordings) {
        if (rec) Discard(rec);
        rec = nullptr;
    }
    g_recordings.clear();
}

void Gif_RegisterBuiltins() {
    // Registered with -1 because the function looks at argc for its optional arguments, as
    // gif_add_surface does; the two save functions read a fixed number.
    Function_Add("gif_open", F_GifOpen, -1);
    Function_Add("gif_add_surface", F_GifAddSurface, -1);
    Function_Add("gif_save", F_GifSave, 2);
    Function_Add("gif_save_buffer", F_GifSaveBuffer, 1);
}
