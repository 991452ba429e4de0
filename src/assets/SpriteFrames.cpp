// Sprite frames made at run time: images decoded into strips of frame
// bitmaps, raw and DDS texture data, and the texture pages and whole-page
// entries each frame gets.
#include <algorithm>
#include <cstring>
#include <string>

#include "assets/ImageDecode.h"
#include "assets/Sprite.h"
#include "assets/TextureLoad.h"
#include "core/DebugOutput.h"
#include "core/Hash.h"
#include "core/MemoryManager.h"
#include "graphics/Texture.h"
#include "io/FileArea.h"

namespace {

// A 32-bit bitmap block holding a copy of the pixels; null when too large.
BitmapBlock* MakeBlock(const uint32_t* pixels, int32_t width, int32_t height) {
    // The product is taken in 64 bits because 65536 x 16384 x 4 is 2^32, which would wrap to 0 in
    // 32 bits and pass the limit below. A negative size gives a meaningless product here, but the
    // next line refuses it before it is used.
    const uint64_t bytes = uint64_t(width) * uint64_t(height) * 4u;
    if (width <= 0 || height <= 0 || bytes > 0x7FFFFFFFu - BITMAP_BLOCK_HEADER) return nullptr;
    auto* block = static_cast<BitmapBlock*>(MEM_ALLOC(bytes + BITMAP_BLOCK_HEADER));
    if (!block) return nullptr;
    BitmapBlockHeader h{};
    h.fileSize = uint32_t(bytes + BITMAP_BLOCK_HEADER);
    h.dataOffset = BITMAP_BLOCK_HEADER;
    h.infoSize = 40;
    h.width = width;
    h.height = height;
    h.planes = 1;
    h.bitCount = 32;
    h.imageSize = uint32_t(bytes);
    std::memcpy(block, &h, sizeof h);
    std::memcpy(block + BITMAP_BLOCK_HEADER, pixels, size_t(bytes));
    return block;
}

// Copies the bytes instead of casting the pointer, since the fields read here need not be aligned.
// The value comes out in the host's byte order, so the constants it is compared with assume a
// little-endian machine.
uint32_t ReadU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

// Brings any frame number into 0 to m_numFrames - 1. The C++ remainder keeps the sign of the
// dividend, hence the correction: with 4 frames, 5 gives 1, while -1 gives -1 and then 3. A sprite
// without frames gives 0, so callers must check the count themselves before indexing.
int32_t CSprite::WrapFrame(int32_t frame) const {
    if (m_numFrames <= 0) return 0;
    int32_t f = frame % m_numFrames;
    return f < 0 ? f + m_numFrames : f;
}

// Chooses the decoder by the leading bytes alone, never by a file name or type. The DDS and
// texture blob branches return early with a single frame, so frames, removeBack, smooth and
// keepAlpha have no effect on them. The other formats are decoded to pixels and go through
// LoadFromPixels.
bool CSprite::LoadFromImageData(const uint8_t* data, int64_t size, int32_t frames, int32_t maskType, bool removeBack,
                                bool smooth, int32_t xorigin, int32_t yorigin, bool keepAlpha) {
    // Four bytes are the least that the signature tests below read, and the upper limit keeps the
    // casts to int32_t exact.
    if (!data || size < 4 || size > 0x7FFFFFFF) return false;
    int32_t w = 0, h = 0;
    uint32_t* pixels = nullptr;
    bool png = false;
    if (data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
        pixels = JPEG_Decode(data, int32_t(size), &w, &h);
    } else if (std::memcmp(data, "GIF8", 4) == 0) {
        pixels = ReadGIF(data, int32_t(size), &w, &h, false);
    } else if (data[0] == 0x89 && std::memcmp(data + 1, "PNG", 3) == 0) {
        pixels = PNG_Decode(data, int32_t(size), &w, &h, false);
        png = true;
    } else if (std::memcmp(data, "DDS ", 4) == 0) {
        return LoadFromDDS(data, size, maskType, xorigin, yorigin);
    } else if (ReadU32(data) == TEXTURE_BLOB_SIGNATURE) {
        return LoadFromTextureBlob(data, size, maskType, xorigin, yorigin);
    } else {
        return false;
    }
    bool ok = false;
    if (pixels) ok = LoadFromPixels(pixels, w, h, frames, maskType, removeBack, smooth, xorigin, yorigin, keepAlpha);
    // PNG pixels are released through the reader, the others with MEM_FREE. Either must wait until
    // LoadFromPixels is done, which works on its own copy of them.
    if (png) PNG_FreeReader();
    else MEM_FREE(pixels);
    return ok;
}

bool CSprite::LoadFromFile(const char* path, int32_t frames, int32_t maskType, bool removeBack, bool smooth,
                           int32_t xorigin, int32_t yorigin, bool keepAlpha) {
    if (!path) return false;
    uint8_t* data = nullptr;
    uint32_t size = 0;
    if (std::strncmp(path, "data:", 5) == 0) {
        // data:[type][;base64],payload
        const char* comma = std::strchr(path, ',');
        if (!comma) return false;
        // For "data:image/png;base64,AAAA" head is "image/png;base64", whose last seven characters
        // select the base64 path. The type is otherwise ignored, because LoadFromImageData goes by
        // the content.
        const std::string head(path + 5, comma);
        const char* payload = comma + 1;
        if (head.size() >= 7 && head.compare(head.size() - 7, 7, ";base64") == 0) {
            // This is only the room to allocate; the size passed on is what Base64_Decode returns.
            const size_t bound = Base64_DecodedSize(payload);
            if (bound == 0 || bound > 0x7FFFFFFFu) return false;
            data = static_cast<uint8_t*>(MEM_ALLOC(bound));
            if (!data) return false;
            size = uint32_t(Base64_Decode(payload, bound, data, false));
        } else {
            size = uint32_t(std::min<size_t>(std::strlen(payload), 0x7FFFFFFF));
            // The extra byte keeps the allocation above zero for an empty payload, which
            // LoadFromImageData then refuses as shorter than four bytes.
            data = static_cast<uint8_t*>(MEM_ALLOC(size + 1));
            if (!data) return false;
            std::memcpy(data, payload, size);
        }
    } else {
        data = File_ReadAll(path, &size);
    }
    // Held so that a decoder's script error (a broken JPEG) frees it too.
    const MemoryBlockPtr<uint8_t> held(data);
    if (!data) return false;
    // A texture blob is borrowed by the sprite's frame during this call, but the frame lets go of
    // it before returning, so held can free the data afterwards.
    return LoadFromImageData(data, size, frames, maskType, removeBack, smooth, xorigin, yorigin, keepAlpha);
}

// Copies the pixels into a bitmap block, cuts it into frames and builds everything that depends on
// them. The caller keeps ownership of pixels. If no block can be made, it returns before Free is
// reached, so the sprite keeps its old contents.
bool CSprite::LoadFromPixels(const uint32_t* pixels, int32_t width, int32_t height, int32_t frames, int32_t maskType,
                             bool removeBack, bool smooth, int32_t xorigin, int32_t yorigin, bool keepAlpha) {
    BitmapBlock* block = pixels ? MakeBlock(pixels, width, height) : nullptr;
    if (!block) return false;
    CSingleBitmapFrames container(block, 1);
    if (container.HasSeparateFrames()) LoadFrameList(&container, removeBack, smooth);
    else LoadStrip(&container, removeBack, smooth, frames, keepAlpha);
    m_bboxMode = BBOX_AUTOMATIC;
    m_preload = true;
    m_maskType = maskType;
    m_xOrigin = xorigin;
    m_yOrigin = yorigin;
    // Pages come before entries, because CreateFrameTPEs copies the page ids out of m_textures.
    // m_preload is already set by now, as CreateFrameTextures reads it.
    CreateFrameTextures(false, false);
    CreateFrameTPEs();
    UpdateBoundingBox();
    GeneratePreciseMasks();
    return true;
}

void CSprite::LoadStrip(IBitmapFrames* frames, bool removeBack, bool smooth, int32_t count, bool keepAlpha) {
    IBitmap* image = frames ? frames->GetFrame(0) : nullptr;
    // The index and name are held across Free and put back, so the sprite keeps its identity
    // whatever Free resets.
    const int32_t index = m_index;
    const char* name = m_name;
    Free();
    m_index = index, m_name = name;
    m_transparent = removeBack;
    m_smooth = smooth;
    m_numFrames = count < 1 ? 1 : count;
    if (!image) {
        g_OutputChannel.Printf("CSprite::LoadStrip :: Unable to load sprite data\n");
        m_numFrames = 0;
        return;
    }
    // The division rounds down: a 100 pixel strip with 3 frames gives frames 33 wide, and the last
    // column belongs to none. A strip with fewer pixels than frames gives a width of 0, which the
    // fits test below catches.
    m_width = image->GetWidth() / m_numFrames;
    m_height = image->GetHeight();
    // With keepAlpha the conversion gets neither removeBack nor smooth, though both stay recorded
    // in the members above.
    CRGBABitmap whole = keepAlpha ? CRGBABitmap::FromBitmap(image, false, false, true)
                                  : CRGBABitmap::FromBitmap(image, removeBack, smooth, false);
    delete image;
    m_bitmaps.assign(size_t(m_numFrames), nullptr);
    for (int32_t i = 0; i < m_numFrames; ++i) {
        // A frame that does not fit still gets an empty bitmap rather than null, because
        // CreateFrameTPEs reads the size of every entry in m_bitmaps.
        const bool fits =
            whole.valid && m_width > 0 && int64_t(i + 1) * m_width <= whole.width && m_height <= whole.height;
        auto* frame = fits ? new CRGBABitmap(m_width, m_height) : new CRGBABitmap();
        if (fits && frame->valid) {
            // Rows are copied singly because the strip's rows are longer than a frame's. In the
            // 100 pixel strip with frames 33 wide, row 1 of frame 2 starts at pixel 100 + 66 =
            // 166.
            for (int32_t row = 0; row < m_height; ++row)
                std::memcpy(frame->pixels + size_t(row) * size_t(m_width),
                            whole.pixels + size_t(row) * size_t(whole.width) + size_t(i) * size_t(m_width),
                            size_t(m_width) * 4);
        }
        m_bitmaps[size_t(i)] = frame;
    }
}

void CSprite::LoadFrameList(IBitmapFrames* frames, bool removeBack, bool smooth) {
    const int32_t index = m_index;
    const char* name = m_name;
    Free();
    m_index = index, m_name = name;
    m_transparent = removeBack;
    m_smooth = smooth;
    const int32_t count = frames ? std::max(frames->GetFrameCount(), 0) : 0;
    m_numFrames = count;
    m_bitmaps.assign(size_t(count), nullptr);
    for (int32_t i = 0; i < count; ++i) {
        IBitmap* image = frames->GetFrame(i);
        // A frame the container cannot give stays an empty, invalid bitmap.
        m_bitmaps[size_t(i)] =
            image ? new CRGBABitmap(CRGBABitmap::FromBitmapOpaque(image, removeBack, smooth)) : new CRGBABitmap();
        // Only frame 0 sets the sprite's size; later frames keep their own sizes in their bitmaps.
        if (i == 0 && image) m_width = image->GetWidth(), m_height = image->GetHeight();
        delete image;
    }
}

bool CSprite::LoadFromTextureBlob(const uint8_t* blob, int64_t size, int32_t maskType, int32_t xorigin,
                                  int32_t yorigin) {
    // The signature and the two sizes must be there.
    if (!blob || size < 13 || size > 0x7FFFFFFF || ReadU32(blob) != TEXTURE_BLOB_SIGNATURE) return false;
    // Both sizes are 24-bit numbers with the low byte first, so bytes 0, 1, 0 mean 256. They
    // cannot come out negative, and zero is refused below.
    const int32_t width = int32_t(blob[7] | (blob[8] << 8) | (blob[9] << 16));
    const int32_t height = int32_t(blob[10] | (blob[11] << 8) | (blob[12] << 16));
    if (width <= 0 || height <= 0) return false;
    const int32_t index = m_index;
    const char* name = m_name;
    Free();
    m_index = index, m_name = name;
    m_numFrames = 1;
    m_width = width;
    m_height = height;
    // The frame lends the caller's bytes to the texture creation and keeps
    // no pixels of its own.
    auto* frame = new CRGBABitmap();
    frame->width = width;
    frame->height = height;
    // This is the length of the whole blob, not width x height x 4; CreateFrameTextures passes it
    // on as the data size.
    frame->byteSize = int32_t(size);
    frame->pixels = reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(blob));
    m_bitmaps.assign(1, frame);
    m_maskType = maskType;
    m_xOrigin = xorigin;
    m_yOrigin = yorigin;
    m_bboxMode = BBOX_AUTOMATIC;
    m_preload = true;
    // Must be set before CreateFrameTextures, which hands it to the page along with the bytes.
    m_textureFormat = TEXTURE_FORMAT_DDS_UNKNOWN;
    CreateFrameTextures(true, false);
    CreateFrameTPEs();
    UpdateBoundingBox();
    GeneratePreciseMasks();
    // The bytes belong to the caller, so the pointer must be gone before returning; otherwise the
    // frame would keep pointing at memory that the caller may free.
    frame->pixels = nullptr;
    return true;
}

bool CSprite::LoadFromDDS(const uint8_t* data, int64_t size, int32_t maskType, int32_t xorigin, int32_t yorigin) {
    // The magic word and the whole 124-byte header must be there.
    if (!data || size < 128 || ReadU32(data) != 0x20534444u) return false;
    // The header must give its own size as 124 and that of its pixel format part as 32, with flags
    // of exactly 4, meaning that a four-character code names the format. Files described by
    // channel masks instead are refused.
    if (ReadU32(data + 4) != 124 || ReadU32(data + 76) != 32 || ReadU32(data + 80) != 4) return false;
    // A stored size of 2^31 or more turns negative in the cast and is refused by the range check
    // below.
    const int32_t height = int32_t(ReadU32(data + 12)), width = int32_t(ReadU32(data + 16));
    const uint32_t code = ReadU32(data + 84);
    int32_t format = 0;
    int64_t start = 128;
    if (code == 0x35545844u) {  // "DXT5"
        format = 5;
    } else if (code == 0xFFFFFFFFu) {
        format = 17;
    } else if (code == 0x30315844u) {  // "DX10"
        if (size < 148 || ReadU32(data + 128) != 98) return false;
        format = 16;
        // The "DX10" code adds 20 bytes of header, so the image data begins at 148 instead of 128.
        start = 148;
    } else {
        return false;
    }
    if (width <= 0 || height <= 0 || width > ImageDecode_MaxDimension() || height > ImageDecode_MaxDimension())
        return false;
    // Block formats: at least one row of 4 x 4 blocks of 16 bytes must follow.
    if (format != 17) {
        // Rounds up to whole blocks: a width of 10 gives (10 + 3) / 4 = 3 blocks, so at least 48
        // bytes must follow the header.
        const int64_t blocksPerRow = (int64_t(width) + 3) / 4;
        if (size - start < (blocksPerRow < 1 ? 1 : blocksPerRow) * 16) return false;
    }
    const int32_t index = m_index;
    const char* name = m_name;
    Free();
    m_index = index, m_name = name;
    m_numFrames = 1;
    auto* frame = new CRGBABitmap();
    frame->width = width;
    frame->height = height;
    frame->byteSize = int32_t(size - start);
    m_bitmaps.assign(1, frame);
    m_maskType = maskType;
    m_xOrigin = xorigin;
    m_yOrigin = yorigin;
    m_bboxMode = BBOX_AUTOMATIC;
    m_preload = true;
    m_textureFormat = format;
    m_width = width;
    m_height = height;
    // The page copies the blocks as they are; the frame keeps no pixels.
    const int32_t id = TexturePage_CreateFromPixels(width, height, data + start, size - start, format, 0x180);
    // Releases the ids still listed in m_textures before the list is overwritten. The new id is
    // not in it yet and so survives.
    FreeFrameTextures();
    m_textures.assign(1, id);
    CreateFrameTPEs();
    UpdateBoundingBox();
    return true;
}

// Gives each frame its own page, leaving -1 where a frame has no usable pixels. Compressed data is
// passed with its stored byte size and m_textureFormat, other frames as four bytes per pixel. The
// old pages are freed first in every case.
void CSprite::CreateFrameTextures(bool compressed, bool dds) {
    FreeFrameTextures();
    // Entries that the sprite does not own already say where its frames are, so it makes no pages
    // of its own.
    if (!m_tpes.empty() && !m_ownsTpes) return;
    m_textures.assign(size_t(m_numFrames > 0 ? m_numFrames : 0), -1);
    for (size_t i = 0; i < m_textures.size() && i < m_bitmaps.size(); ++i) {
        const CRGBABitmap* b = m_bitmaps[i];
        if (!b) continue;
        if (compressed) {
            // Only the pointer is tested, because LoadFromTextureBlob fills in a frame by hand
            // without setting valid.
            if (b->pixels)
                m_textures[i] = TexturePage_CreateFromPixels(b->width, b->height, b->pixels, b->byteSize,
                                                             m_textureFormat, dds ? 0x180 : 0x80);
        } else if (b->valid && b->pixels) {
            m_textures[i] = TexturePage_CreateFromPixels(b->width, b->height, b->pixels,
                                                         int64_t(b->width) * b->height * 4, 6, 0);
        }
        if (m_preload && m_textures[i] >= 0 && TexturePage_EnsureLoaded(m_textures[i], false, false, false, true))
            TexturePage_Get(m_textures[i], false, true, false, true);
    }
}

void CSprite::FreeFrameTextures() {
    for (int32_t& id : m_textures)
        if (id >= 0) {
            TexturePage_Free(id);
            // Clearing the id makes a second call harmless. The list keeps its length.
            id = -1;
        }
}

// Makes one entry per bitmap, covering the whole page, and registers it. Entries the sprite does
// not own are left alone. The page id is copied, so the entries must be made again whenever
// CreateFrameTextures has replaced the pages.
void CSprite::CreateFrameTPEs() {
    if (!m_tpes.empty() && !m_ownsTpes) return;
    DropOwnedTpes();
    m_tpes.assign(m_bitmaps.size(), nullptr);
    for (size_t i = 0; i < m_bitmaps.size(); ++i) {
        auto* e = new TexturePageEntry{};
        const int16_t w = int16_t(m_bitmaps[i]->width), h = int16_t(m_bitmaps[i]->height);
        e->w = e->crop_width = e->original_width = w;
        e->h = e->crop_height = e->original_height = h;
        e->texture = int16_t(i < m_textures.size() ? m_textures[i] : -1);
        m_tpes[i] = e;
        TexturePageEntry_Register(e);
    }
    m_ownsTpes = true;
}

// Gives the frame's entry as a value when the sprite has entries, else the bare page id, and -1
// when there is nothing to give. Frame numbers out of range wrap around, so frame 5 of 4 gives
// frame 1.
int64_t CSprite::GetFrameTexture(int32_t frame) const {
    if (m_kind == SPRITE_SWF || m_kind == SPRITE_SVG || m_numFrames <= 0) return -1;
    const size_t i = size_t(WrapFrame(frame));
    if (!m_tpes.empty()) return i < m_tpes.size() ? TextureValue_FromEntry(m_tpes[i]) : -1;
    return i < m_textures.size() ? m_textures[i] : -1;
}
