// Sprite bounding boxes, cull radii and collision masks.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "assets/Sprite.h"
#include "core/MemoryManager.h"
#include "graphics/Device.h"
#include "graphics/Texture.h"
#include "graphics/TextureTransfer.h"
#include "vm/Error.h"

namespace {

// Converting a float outside the int32 range is undefined, so the value is clamped to 2147483520,
// the largest float below 2^31. NaN, the one value unequal to itself, gives 0.
int32_t Trunc(float v) {
    if (!(v == v)) return 0;
    return int32_t(std::clamp(v, -2147483520.0f, 2147483520.0f));
}

// Mask geometry of a box, in 64 bits; 0 for a box of no size.
int64_t RowBytesOf(float left, float right) {
    // Both edges belong to the box, hence the + 1. A box from 0 to 9 is 10 pixels wide and needs
    // (10 + 7) >> 3 = 2 bytes per row.
    const int64_t w = int64_t(Trunc(right - left + 1));
    return w > 0 ? (w + 7) >> 3 : 0;
}
int64_t RowsOf(float top, float bottom) {
    const int64_t h = int64_t(Trunc(bottom - top + 1));
    return h > 0 ? h : 0;
}

// Largest mask a sprite may get: as many bits as the largest texture has pixels.
bool MaskSizeOk(int64_t rowBytes, int64_t rows) {
    // Uses 16384 while the device's limit is not known, which allows 33554432 + 16384 bytes. The
    // added `side` leaves room for one padding byte per row.
    const int64_t side = g_Device.maxTextureSize > 0 ? g_Device.maxTextureSize : 16384;
    return rowBytes * rows <= (side * side) / 8 + side;
}

// Positions outside the bitmap read as clear, so callers may step past its edges.
uint32_t PixelAt(const CRGBABitmap* b, int64_t position) {
    const int64_t count = int64_t(b->width) * b->height;
    return b->pixels && position >= 0 && position < count ? b->pixels[position] : 0;
}

}  // namespace

// The radius reaches from the origin to the farthest corner of the frame, rounded up. A 64 by 32
// sprite with its origin at 32, 16 gets sqrt(1024 + 256) = 35.8, so 36; with the origin at 0, 0 it
// gets 72.
void CSprite::UpdateCullRadius() {
    int32_t best = 0;
    const int32_t xs[2] = {0, m_width}, ys[2] = {0, m_height};
    for (int32_t cx : xs)
        for (int32_t cy : ys) {
            // In doubles: origins far outside the frame square past 64 bits.
            const double dx = double(cx) - m_xOrigin, dy = double(cy) - m_yOrigin;
            const double r = std::ceil(std::sqrt(dx * dx + dy * dy));
            best = std::max(best, r > 2147483520.0 ? 2147483520 : int32_t(r));
        }
    m_cullRadius = best;
}

// The cull radius is renewed in every mode, but a manual box is left as it was set. Opaque pixels
// are measured for transparent bitmap sprites in automatic mode; if no bitmaps can be had there,
// the old box stays.
void CSprite::UpdateBoundingBox() {
    UpdateCullRadius();
    if (m_bboxMode == BBOX_MANUAL) return;
    if (!(m_transparent && m_bboxMode != BBOX_FULLIMAGE)) {
        m_bboxLeft = 0, m_bboxTop = 0, m_bboxRight = float(m_width - 1), m_bboxBottom = float(m_height - 1);
    }
    if (m_numFrames <= 0) {
        m_bboxLeft = m_bboxTop = m_bboxRight = m_bboxBottom = 0;
        return;
    }
    if (m_kind != SPRITE_BITMAP) return;
    if (m_bboxMode != BBOX_AUTOMATIC || !m_transparent) return;
    // Remembers whether the bitmaps were made just for this measurement, so that ones the sprite
    // already had are not freed at the end.
    const bool made = m_bitmaps.empty() && GenerateFrameBitmaps();
    if (!m_bitmaps.empty()) {
        // The box starts turned inside out, with left at the last column and right at 0, so that
        // the frames' bounds can only widen it.
        float l = float(m_width - 1), t = float(m_height - 1), r = 0, b = 0;
        for (CRGBABitmap* bm : m_bitmaps) {
            if (!bm) continue;
            BitmapRect rect;
            bm->GetOpaqueBounds(&rect);
            l = std::min(l, rect.left), t = std::min(t, rect.top);
            r = std::max(r, rect.right), b = std::max(b, rect.bottom);
        }
        m_bboxLeft = l, m_bboxTop = t, m_bboxRight = r, m_bboxBottom = b;
    }
    if (made) FreeFrameBitmaps();
}

// Works in manual mode only. A changed box needs new masks, because a mask's size and first pixel
// follow from the box; the same box returns early and keeps its masks.
void CSprite::SetManualBBox(float left, float top, float right, float bottom) {
    if (m_bboxMode != BBOX_MANUAL) return;
    if (left == m_bboxLeft && top == m_bboxTop && right == m_bboxRight && bottom == m_bboxBottom) return;
    m_bboxLeft = left, m_bboxTop = top, m_bboxRight = right, m_bboxBottom = bottom;
    GeneratePreciseMasks();
}

int32_t CSprite::MaskRowBytes() const { return int32_t(RowBytesOf(m_bboxLeft, m_bboxRight)); }
int32_t CSprite::MaskRows() const { return int32_t(RowsOf(m_bboxTop, m_bboxBottom)); }

// Frees generated masks only. The stored ones in m_dataMasks are not touched, and FrameMask falls
// back to them afterwards.
void CSprite::FreeMasks() {
    if (!m_masksOwned) return;
    for (int32_t i = 0; i < m_numMasks; ++i) delete[] m_masks[i].bits;
    delete[] m_masks;
    m_masks = nullptr;
    m_numMasks = 0;
    m_masksOwned = false;
}

// Generated masks come before stored ones. Frame numbers wrap in both directions: with 4 separate
// masks, frame 5 uses mask 1, and frame -1 gives -1 % 4 = -1, then 3. Null means that there is no
// usable mask.
const uint8_t* CSprite::FrameMask(int32_t frame) const {
    const bool generated = m_numMasks > 0 && m_masks;
    const int32_t count = generated ? m_numMasks : m_numDataMasks;
    if (count <= 0) return nullptr;
    int32_t f = m_separateMasks ? frame % count : 0;
    if (f < 0) f += count;
    if (generated) return m_masks[f].bits;
    if (!m_dataMasks) return nullptr;
    // Stored masks only fit the box they were made for.
    if (int64_t(m_dataMaskBytes) != RowBytesOf(m_bboxLeft, m_bboxRight) * RowsOf(m_bboxTop, m_bboxBottom))
        return nullptr;
    return m_dataMasks + uint64_t(f) * m_dataMaskBytes;
}

// Allocates m_numFrames masks of the current box; false when the box is too big.
static bool AllocMasks(CSprite* s) {
    const int64_t rowBytes = RowBytesOf(s->m_bboxLeft, s->m_bboxRight);
    const int64_t rows = RowsOf(s->m_bboxTop, s->m_bboxBottom);
    // Tested before anything is allocated or narrowed to int32. On failure the sprite is left
    // without masks.
    if (!MaskSizeOk(rowBytes, rows)) return false;
    const int64_t size = rowBytes * rows;
    s->m_numMasks = s->m_numFrames;
    s->m_masks = new SpriteMask[size_t(s->m_numMasks)];
    for (int32_t i = 0; i < s->m_numMasks; ++i) {
        s->m_masks[i].size = int32_t(size);
        // The parentheses clear the block. A box of no size still gets one byte, so `bits` is a
        // valid pointer for FillMask.
        s->m_masks[i].bits = new uint8_t[size_t(size > 0 ? size : 1)]();
    }
    s->m_masksOwned = true;
    return true;
}

// Masks hold one bit per pixel of the box, row by row, with the leftmost pixel in the top bit:
// column 10 is byte 1, bit 0x80 >> 2 = 0x20. Column 0 is the box's left edge, not the frame's. A
// non-null `previous` is merged in at the end.
void CSprite::FillMask(const SpriteMask* previous, SpriteMask* mask, const CRGBABitmap* frame, int32_t kind,
                       uint32_t tolerance) {
    const float l = m_bboxLeft, t = m_bboxTop, r = m_bboxRight, b = m_bboxBottom;
    const int64_t rowBytes = RowBytesOf(l, r), rows = RowsOf(t, b);
    std::memset(mask->bits, 0, size_t(mask->size));
    if (kind == MASK_PRECISE) {
        // Without a valid bitmap the precise mask stays clear.
        if (frame && frame->valid) {
            for (int64_t k = 0; k < rows; ++k)
                for (int64_t byte = 0; byte < rowBytes; ++byte) {
                    uint8_t bits = 0;
                    for (int p = 0; p < 8; ++p) {
                        // Pixels are counted row after row (rows of m_width
                        // pixels): the padding bits of a row's last byte take
                        // the pixels that follow it. Positions outside the
                        // bitmap are clear.
                        const int64_t at = int64_t(Trunc(l)) + 8 * byte + p + (int64_t(Trunc(t)) + k) * m_width;
                        // The alpha is compared in place, in the top eight bits, so `tolerance`
                        // has to be on that scale too. 0 makes any alpha solid; 0x7F000000 makes
                        // alpha 0x80 and above solid.
                        if ((PixelAt(frame, at) & 0xFF000000u) > tolerance) bits |= uint8_t(0x80 >> p);
                    }
                    mask->bits[k * rowBytes + byte] = bits;
                }
        }
    } else if (kind == MASK_ELLIPSE || kind == MASK_DIAMOND) {
        // The extra half pixel makes the radii reach the outer edges of the border pixels. A box
        // from 0 to 9 has centre 4.5 and radius 5, so its corner pixel gives 0.9 * 0.9 * 2 = 1.62
        // and lies outside the ellipse.
        const float cx = (l + r) * 0.5f, cy = (t + b) * 0.5f, rx = cx - l + 0.5f, ry = cy - t + 0.5f;
        // A box turned inside out can have radii of zero or less, which must not be divided by.
        if (rx > 0 && ry > 0) {
            for (int32_t y = Trunc(t); y <= Trunc(b); ++y)
                for (int32_t x = Trunc(l); x <= Trunc(r); ++x) {
                    const float dx = (float(x) - cx) / rx, dy = (float(y) - cy) / ry;
                    const bool solid = kind == MASK_ELLIPSE ? dx * dx + dy * dy < 1.0f
                                                            : std::fabs(dx) + std::fabs(dy) < 1.0f;
                    if (!solid) continue;
                    // Box edges may be fractions, so column and row are worked out from the real
                    // edge, and the test below keeps each write inside the mask.
                    const int64_t col = Trunc(float(x) - l), row = Trunc(float(y) - t);
                    const int64_t at = rowBytes * row + (col >> 3);
                    if (col >= 0 && at >= 0 && at < mask->size) mask->bits[at] |= uint8_t(0x80 >> (col & 7));
                }
        }
    }
    if (previous && previous->bits)
        for (int32_t i = 0; i < mask->size && i < previous->size; ++i) mask->bits[i] |= previous->bits[i];
}

// The old masks go first, so an early return leaves the sprite with no generated ones. The frame
// bitmaps must already be there: this method does not make them.
void CSprite::GeneratePreciseMasks() {
    FreeMasks();
    if (m_maskType != 1 || !m_transparent || m_kind != SPRITE_BITMAP || m_numFrames <= 0 || m_bitmaps.empty())
        return;
    if (!m_tpes.empty() && !m_ownsTpes) return;
    if (!AllocMasks(this)) return;
    // A pixel with any alpha is solid; positions outside the frame are clear.
    for (int32_t f = 0; f < m_numMasks; ++f)
        FillMask(nullptr, &m_masks[f], size_t(f) < m_bitmaps.size() ? m_bitmaps[size_t(f)] : nullptr, MASK_PRECISE, 0);
}

// The order matters: the old masks are freed, the box is settled for the given mode, and only then
// are new masks allocated, as their size comes from the box. Rectangular kinds get no mask.
void CSprite::SetCollisionMask(bool separate, int32_t mode, float left, float top, float right, float bottom,
                               int32_t kind, uint32_t tolerance) {
    if (m_kind != SPRITE_BITMAP) return;
    FreeMasks();
    if (!m_tpes.empty() && !m_ownsTpes) return;
    // Collisions read the kind: a rectangle without mask, else per pixel.
    m_maskType = kind == MASK_RECTANGULAR ? 0 : 1;
    const bool needPixels = mode == BBOX_AUTOMATIC || kind != MASK_RECTANGULAR;
    // Pixels are fetched only if the box or the mask needs them and the sprite has no bitmaps yet.
    // `made` marks them as temporary.
    const bool made = needPixels && m_bitmaps.empty() && GenerateFrameBitmaps();
    m_bboxMode = mode;
    const float W = float(m_width), H = float(m_height);
    if (mode == BBOX_AUTOMATIC) {
        // The start values describe an empty box; maxX still at -1 after the loop means that no
        // pixel passed the tolerance.
        int32_t minX = m_width, minY = m_height, maxX = -1, maxY = -1;
        for (const CRGBABitmap* b : m_bitmaps) {
            if (!b || !b->valid) continue;
            for (int32_t y = 0; y < b->height; ++y)
                for (int32_t x = 0; x < b->width; ++x)
                    if ((b->pixels[int64_t(y) * b->width + x] & 0xFF000000u) > tolerance) {
                        minX = std::min(minX, x), maxX = std::max(maxX, x);
                        minY = std::min(minY, y), maxY = std::max(maxY, y);
                    }
        }
        if (maxX < 0) m_bboxLeft = m_bboxTop = m_bboxRight = m_bboxBottom = 0;
        else m_bboxLeft = float(minX), m_bboxTop = float(minY), m_bboxRight = float(maxX), m_bboxBottom = float(maxY);
        if (m_ownsTpes && !made) {
            for (size_t f = 0; f < m_tpes.size() && f < m_bitmaps.size(); ++f) {
                TexturePageEntry* e = m_tpes[f];
                const CRGBABitmap* b = m_bitmaps[f];
                if (!e || !b) continue;
                BitmapRect rect;
                b->GetOpaqueBounds(&rect);
                // The spot on the page where the frame's own corner would lie. With x = 103 and
                // x_offset = 3 it is 100, and a new left edge of 5 then gives x = 105. It must be
                // taken before the offsets are overwritten.
                const int16_t baseX = int16_t(e->x - e->x_offset), baseY = int16_t(e->y - e->y_offset);
                bool any = false;
                for (int64_t p = 0; b->valid && p < int64_t(b->width) * b->height && !any; ++p)
                    any = (b->pixels[p] >> 24) != 0;
                if (!any) {
                    e->x_offset = e->y_offset = 0;
                    e->crop_width = e->crop_height = 1;
                    continue;
                }
                e->x_offset = int16_t(rect.left), e->y_offset = int16_t(rect.top);
                e->crop_width = e->w = int16_t(rect.right - rect.left + 1);
                e->crop_height = e->h = int16_t(rect.bottom - rect.top + 1);
                e->x = int16_t(baseX + e->x_offset), e->y = int16_t(baseY + e->y_offset);
            }
        }
    } else if (mode == BBOX_FULLIMAGE) {
        m_bboxLeft = 0, m_bboxTop = 0, m_bboxRight = W - 1, m_bboxBottom = H - 1;
    } else if (mode == BBOX_MANUAL) {
        // Ellipses and diamonds may reach beyond the frame. Other kinds are clamped to it: at
        // width 32 a right edge of 40 becomes 31.
        if (kind == MASK_ELLIPSE || kind == MASK_DIAMOND) {
            m_bboxLeft = left, m_bboxTop = top, m_bboxRight = right, m_bboxBottom = bottom;
        } else {
            // std::clamp needs its lower limit not to exceed the upper one, so the upper limit is
            // kept at 0 or more for a sprite of width 0.
            m_bboxLeft = std::clamp(left, 0.0f, std::max(W - 1, 0.0f));
            m_bboxRight = std::clamp(right, 0.0f, std::max(W - 1, 0.0f));
            m_bboxTop = std::clamp(top, 0.0f, std::max(H - 1, 0.0f));
            m_bboxBottom = std::clamp(bottom, 0.0f, std::max(H - 1, 0.0f));
        }
    }
    if (kind != MASK_RECTANGULAR && m_numFrames > 0 && AllocMasks(this)) {
        for (int32_t f = 0; f < m_numMasks; ++f) {
            const CRGBABitmap* b = size_t(f) < m_bitmaps.size() ? m_bitmaps[size_t(f)] : nullptr;
            if (separate || f == 0) FillMask(nullptr, &m_masks[f], b, kind, tolerance);
            else FillMask(&m_masks[0], &m_masks[f], b, kind, tolerance);
        }
    }
    if (made) FreeFrameBitmaps();
}

// After true, the caller has to call FreeFrameBitmaps once it is done, unless the bitmaps are to
// stay with the sprite. Earlier bitmaps are dropped even if the new ones fail.
bool CSprite::GenerateFrameBitmaps() {
    if (m_kind != SPRITE_BITMAP) return false;
    FreeFrameBitmaps();
    for (int32_t f = 0; f < m_numFrames; ++f) {
        CRGBABitmap* b = GenerateBitmapDataForFrame(f);
        if (!b) {
            // All frames or none: a partial list would not match the frames.
            FreeFrameBitmaps();
            return false;
        }
        m_bitmaps.push_back(b);
    }
    return true;
}

// Reads the frame's rectangle back from its texture page and puts it at its offset in a clear
// bitmap of the whole frame. The caller owns the result; null means that the frame could not be
// read.
CRGBABitmap* CSprite::GenerateBitmapDataForFrame(int32_t frame) {
    if (m_kind != SPRITE_BITMAP || frame < 0 || frame >= m_numFrames || size_t(frame) >= m_tpes.size()) return nullptr;
    const TexturePageEntry* e = m_tpes[size_t(frame)];
    if (!e) return nullptr;
    CTexturePage* page = TexturePage_Get(e->texture, false, true, true, true);
    if (!page || page->borrowed || !page->texture) return nullptr;
    auto* texture = static_cast<CTexture*>(page->texture);
    // The pixels are handled as 32-bit words below, so other texture formats raise an error.
    if (texture->format != TEXTURE_FORMAT_RGBA8) {
        Error_Raise("GenerateBitmapDataForFrame() - can't use texture with format %s, must be %s",
                    Surface_FormatName(texture->format), "surface_rgba8unorm");
        return nullptr;
    }
    const int32_t w = e->w, h = e->h, tw = e->crop_width, th = e->crop_height;
    const int32_t side = g_Device.maxTextureSize > 0 ? g_Device.maxTextureSize : 16384;
    if (w == 0 && h == 0 && tw == 0 && th == 0 && e->original_width > 0 && e->original_height > 0 &&
        e->original_width <= side && e->original_height <= side) {
        // A frame cut to nothing (it has no opaque pixel) is a clear frame.
        auto* clear = new CRGBABitmap(e->original_width, e->original_height);
        if (!clear->valid) {
            delete clear;
            return nullptr;
        }
        std::fill(clear->pixels, clear->pixels + size_t(clear->width) * size_t(clear->height), 0u);
        return clear;
    }
    if (w <= 0 || h <= 0 || tw <= 0 || th <= 0) return nullptr;
    // The entry's rectangle must lie on its page.
    if (e->x < 0 || e->y < 0 || int64_t(e->x) + w > texture->width || int64_t(e->y) + h > texture->height)
        return nullptr;
    auto* pixels = static_cast<uint32_t*>(Texture_ReadRect(texture, e->x, e->y, w, h));
    if (!pixels) return nullptr;
    // Copying the block and freeing it at once means that the early returns below have nothing to
    // release.
    std::vector<uint32_t> read(pixels, pixels + size_t(w) * size_t(h));
    MEM_FREE(pixels);
    const float sx = float(tw) / float(w), sy = float(th) / float(h);
    // Never smaller than the cropped image, so the placement below can always move that image
    // fully inside.
    const int32_t BW = std::max(tw, Trunc(e->original_width * sx)), BH = std::max(th, Trunc(e->original_height * sy));
    // A frame larger than any texture (a broken entry) gives no bitmap.
    if (BW > side || BH > side) return nullptr;
    auto* out = new CRGBABitmap(BW, BH);
    if (!out->valid) {
        delete out;
        return nullptr;
    }
    std::fill(out->pixels, out->pixels + size_t(BW) * size_t(BH), 0u);
    int32_t X0 = Trunc(e->x_offset * sx), Y0 = Trunc(e->y_offset * sy);
    // Moves the image back when it would stick out: with BW = 40, tw = 30 and an offset of 15, X0
    // becomes 10.
    if (X0 + tw > BW) X0 = BW - tw;
    if (Y0 + th > BH) Y0 = BH - th;
    // A negative offset (a broken entry) places the image at the edge.
    X0 = std::max(X0, 0), Y0 = std::max(Y0, 0);
    for (int32_t y = 0; y < th; ++y)
        for (int32_t x = 0; x < tw; ++x) {
            // Takes the nearest source pixel when the sizes differ: with w = 32 and tw = 64, sx is
            // 2 and column 5 reads source column 2. The std::min keeps rounding from stepping past
            // the last row or column.
            const int32_t srcY = std::min(h - 1, tw == w && th == h ? y : Trunc(float(y) / sy));
            const int32_t srcX = std::min(w - 1, tw == w && th == h ? x : Trunc(float(x) / sx));
            out->pixels[size_t(Y0 + y) * BW + size_t(X0 + x)] = read[size_t(srcY) * w + size_t(srcX)];
        }
    return out;
}

// Null entries do no harm, since delete ignores them.
void CSprite::FreeFrameBitmaps() {
    for (CRGBABitmap* b : m_bitmaps) delete b;
    m_bitmaps.clear();
}
