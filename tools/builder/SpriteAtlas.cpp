/*
 * Turns sprite descriptions into one packed texture page with boxes and masks. BuildAtlas first
 * gathers the full frames of each sprite from skeleton pages, given pixels, a PNG strip or
 * Generate, and derives box and masks from them. It then assigns every frame a place on the page,
 * and copies pixels only when the page size is known. The PNG helpers use libpng's simplified API
 * on packed 32-bit pixels, whose top byte is alpha; a pixel counts as opaque when that byte is not
 * 0.
 */
#include "SpriteAtlas.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "BuildError.h"

namespace vorrel::builder {

namespace {

constexpr int32_t kPageLimit = 2048;

std::vector<uint32_t> Generate(const SpriteDesc& s, int32_t frame) {
    std::vector<uint32_t> px(size_t(s.width) * size_t(s.height), 0);
    // Each frame is the shape inset by its frame number, so frames differ.
    const float inset = float(frame);
    const float cx = float(s.width) * 0.5f, cy = float(s.height) * 0.5f;
    // A 4-pixel-wide box has radius 2 in frame 0 and covers all columns; in frame 1 the radius is
    // 1, column 0 gives dx -1.5 and falls outside, column 1 gives -0.5 and stays. Once the frame
    // number reaches half the width or height the frame is blank.
    const float rx = cx - inset, ry = cy - inset;
    for (int32_t y = 0; y < s.height; ++y)
        for (int32_t x = 0; x < s.width; ++x) {
            const float dx = (float(x) + 0.5f - cx) / rx, dy = (float(y) + 0.5f - cy) / ry;
            bool in = rx > 0 && ry > 0;
            if (s.shape == "box") in = in && std::fabs(dx) <= 1 && std::fabs(dy) <= 1;
            else if (s.shape == "disc") in = in && dx * dx + dy * dy <= 1;
            else in = in && std::fabs(dx) + std::fabs(dy) <= 1;
            if (in) px[size_t(y) * size_t(s.width) + size_t(x)] = s.colour;
        }
    return px;
}

// Inclusive opaque rectangle; false for a frame without opaque pixels.
bool Opaque(const std::vector<uint32_t>& px, int32_t w, int32_t h, int32_t r[4]) {
    // Starts inside out so that min and max take over the first opaque pixel. A right edge still
    // at -1 means none was found, and the caller then has to replace the rectangle.
    r[0] = w, r[1] = h, r[2] = -1, r[3] = -1;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (px[size_t(y) * size_t(w) + size_t(x)] >> 24) {
                r[0] = std::min(r[0], x), r[1] = std::min(r[1], y);
                r[2] = std::max(r[2], x), r[3] = std::max(r[3], y);
            }
    return r[2] >= 0;
}

}  // namespace

std::vector<uint8_t> EncodePng(const std::vector<uint32_t>& pixels, int32_t width, int32_t height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = uint32_t(width);
    image.height = uint32_t(height);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With a null buffer the call only works out the size needed; the second call below does the
    // writing. A row stride of 0 means rows without padding.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr))
        throw BuildError("the texture page cannot be stored as PNG");
    std::vector<uint8_t> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr))
        throw BuildError("the texture page cannot be stored as PNG");
    out.resize(size);
    return out;
}

bool DecodePngFile(const std::string& path, std::vector<uint32_t>* pixels, int32_t* width, int32_t* height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGBA;
    // Checked before the allocation, as 16384 x 16384 pixels already take 1 GiB. Leaving between
    // begin and finish needs png_image_free; png_image_finish_read frees the image itself.
    if (image.width > 16384 || image.height > 16384) {
        png_image_free(&image);
        return false;
    }
    pixels->assign(size_t(image.width) * image.height, 0);
    if (!png_image_finish_read(&image, nullptr, pixels->data(), 0, nullptr)) return false;
    *width = int32_t(image.width);
    *height = int32_t(image.height);
    return true;
}

std::string ReadTextFile(const std::string& path, const std::string& what) {
    // Binary mode keeps line ends as stored, so a text may contain '\r', which
    // SkeletonAtlas_PageNames strips.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw BuildError(what + ": cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Page names of an atlas text: the first line of the text and each first
// line after an empty one.
std::vector<std::string> SkeletonAtlas_PageNames(const std::string& text) {
    // The lines 'a.png', 'size: 64,64', an empty one and 'b.png' give a.png and b.png. Lines are
    // trimmed first, so one of only blanks also counts as empty.
    std::vector<std::string> names;
    bool first = true;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        size_t lead = 0;
        while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t')) ++lead;
        line.erase(0, lead);
        if (line.empty()) first = true;
        else if (first) names.push_back(line), first = false;
        at = end + 1;
    }
    return names;
}

Atlas BuildAtlas(const std::vector<SpriteDesc>& sprites) {
    Atlas atlas;
    for (const SpriteDesc& s : sprites) {
        AtlasSprite a;
        // Sources are tried in this order and the first one present is used: skeleton, pixels,
        // image, generated shape. This count matters only to the last two.
        const int32_t frames = std::max(1, s.frames);
        if (s.skeleton) {
            // The atlas's page images, one frame each.
            const std::string text = ReadTextFile(s.skeleton->atlas, "skeleton '" + s.name + "'");
            const size_t slash = s.skeleton->atlas.find_last_of("/\\");
            const std::string dir = slash == std::string::npos ? "" : s.skeleton->atlas.substr(0, slash + 1);
            for (const std::string& page : SkeletonAtlas_PageNames(text)) {
                std::vector<uint32_t> px;
                int32_t w = 0, h = 0;
                if (!DecodePngFile(dir + page, &px, &w, &h))
                    throw BuildError("skeleton '" + s.name + "': cannot read the page image " + dir + page);
                // All frames share the one width and height of AtlasSprite, and pixel indexing
                // depends on it.
                if (!a.frames.empty() && (w != a.width || h != a.height))
                    throw BuildError("skeleton '" + s.name + "': its page images differ in size");
                a.width = w, a.height = h;
                a.frames.push_back(std::move(px));
            }
            if (a.frames.empty()) throw BuildError("skeleton '" + s.name + "': its atlas names no page");
        } else if (!s.pixels.empty()) {
            a.width = s.width, a.height = s.height;
            for (const auto& f : s.pixels) {
                if (f.size() != size_t(s.width) * size_t(s.height))
                    throw BuildError("sprite '" + s.name + "': a frame has the wrong number of pixels");
                a.frames.push_back(f);
            }
        } else if (!s.image.empty()) {
            std::vector<uint32_t> strip;
            int32_t w = 0, h = 0;
            if (!DecodePngFile(s.image, &strip, &w, &h))
                throw BuildError("sprite '" + s.name + "': cannot read the PNG " + s.image);
            // Integer division: a 100-pixel strip of 3 frames gives 33 each and leaves the last
            // column unused; 2 pixels for 3 frames give 0, which is refused.
            a.width = w / frames, a.height = h;
            if (a.width < 1) throw BuildError("sprite '" + s.name + "': the strip is narrower than its frames");
            for (int32_t f = 0; f < frames; ++f) {
                std::vector<uint32_t> px(size_t(a.width) * size_t(h));
                for (int32_t y = 0; y < h; ++y)
                    std::copy_n(&strip[size_t(y) * size_t(w) + size_t(f) * size_t(a.width)], a.width,
                                &px[size_t(y) * size_t(a.width)]);
                a.frames.push_back(std::move(px));
            }
        } else {
            if (s.width < 1 || s.height < 1) throw BuildError("sprite '" + s.name + "' has no size");
            a.width = s.width, a.height = s.height;
            for (int32_t f = 0; f < frames; ++f) a.frames.push_back(Generate(s, f));
        }
        if (a.width > kPageLimit || a.height > kPageLimit)
            throw BuildError("sprite '" + s.name + "' is larger than a texture page");

        // Bounding box: automatic from the opaque pixels of every frame.
        if (s.bboxMode == 2) {
            std::copy_n(s.bbox, 4, a.bbox);
        } else if (s.bboxMode == 1) {
            a.bbox[0] = 0, a.bbox[1] = 0, a.bbox[2] = a.width - 1, a.bbox[3] = a.height - 1;
        } else {
            // The union over the frames, started inside out: {4,4,11,11} and {2,5,9,14} give
            // {2,4,11,14}. A frame without opaque pixels counts as the pixel 0,0 and so pulls the
            // left and top edges to 0.
            int32_t box[4] = {a.width - 1, a.height - 1, 0, 0};
            for (const auto& f : a.frames) {
                int32_t r[4];
                if (!Opaque(f, a.width, a.height, r)) r[0] = r[1] = r[2] = r[3] = 0;
                box[0] = std::min(box[0], r[0]), box[1] = std::min(box[1], r[1]);
                box[2] = std::max(box[2], r[2]), box[3] = std::max(box[3], r[3]);
            }
            std::copy_n(box, 4, a.bbox);
        }
        // Precise masks, one per frame, over the box.
        if (s.maskType == 1 && a.bbox[2] >= a.bbox[0] && a.bbox[3] >= a.bbox[1]) {
            // Rows are padded to whole bytes: a box 9 pixels wide takes (9 + 7) >> 3 = 2 bytes a
            // row.
            const int32_t rowBytes = (a.bbox[2] - a.bbox[0] + 1 + 7) >> 3, rows = a.bbox[3] - a.bbox[1] + 1;
            for (const auto& f : a.frames) {
                std::vector<uint8_t> m(size_t(rowBytes) * size_t(rows), 0);
                for (int32_t k = 0; k < rows; ++k)
                    for (int32_t c = 0; c < a.bbox[2] - a.bbox[0] + 1; ++c) {
                        const int32_t x = a.bbox[0] + c, y = a.bbox[1] + k;
                        // A box given in the description may reach beyond the frame; such pixels
                        // keep a 0 bit.
                        if (x < 0 || y < 0 || x >= a.width || y >= a.height) continue;
                        // The leftmost pixel has the highest bit: column 10 is 0x80 >> 2 = 0x20 in
                        // byte 1 of its row.
                        if (f[size_t(y) * size_t(a.width) + size_t(x)] >> 24)
                            m[size_t(k) * size_t(rowBytes) + size_t(c >> 3)] |= uint8_t(0x80 >> (c & 7));
                    }
                a.masks.insert(a.masks.end(), m.begin(), m.end());
                ++a.maskCount;
            }
        }
        atlas.sprites.push_back(std::move(a));
    }

    // Shelf packing, one pixel of space between frames.
    int32_t x = 0, y = 0, shelf = 0, widest = 0;
    struct Cut {
        size_t sprite, frame;
        int32_t r[4];
    };
    // Cuts wait here until packing has fixed the page width, which is the row stride the copy
    // needs.
    std::vector<Cut> cuts;
    for (size_t si = 0; si < atlas.sprites.size(); ++si) {
        AtlasSprite& a = atlas.sprites[si];
        for (size_t fi = 0; fi < a.frames.size(); ++fi) {
            Cut c{si, fi, {0, 0, a.width - 1, a.height - 1}};
            // A blank frame is trimmed to its top left pixel, so it still has a place on the page.
            if (sprites[si].trim && !Opaque(a.frames[fi], a.width, a.height, c.r))
                c.r[0] = c.r[1] = c.r[2] = c.r[3] = 0;
            const int32_t w = c.r[2] - c.r[0] + 1, h = c.r[3] - c.r[1] + 1;
            // y moves before shelf is reset, since it needs the old row's height: at x 2000 a
            // 100-wide frame starts a new row, and after a 40-high first row y is 41.
            if (x + w > kPageLimit) x = 0, y += shelf + 1, shelf = 0;
            if (y + h > kPageLimit) throw BuildError("the sprites do not fit on one texture page");
            AtlasFrame p;
            p.x = int16_t(x), p.y = int16_t(y), p.w = int16_t(w), p.h = int16_t(h);
            // Where the cut rectangle sat in the full frame, so the trimmed picture can be drawn
            // at its original position.
            p.xOffset = int16_t(c.r[0]), p.yOffset = int16_t(c.r[1]);
            p.cropWidth = int16_t(w), p.cropHeight = int16_t(h);
            p.originalWidth = int16_t(a.width), p.originalHeight = int16_t(a.height);
            a.placed.push_back(p);
            cuts.push_back(c);
            x += w + 1;
            shelf = std::max(shelf, h);
            widest = std::max(widest, x);
        }
    }
    // At least one pixel, also when there are no sprites; png stays empty in that case.
    atlas.pageWidth = std::max(1, widest);
    atlas.pageHeight = std::max(1, y + shelf);
    atlas.page.assign(size_t(atlas.pageWidth) * size_t(atlas.pageHeight), 0);
    for (const Cut& c : cuts) {
        const AtlasSprite& a = atlas.sprites[c.sprite];
        const AtlasFrame& p = a.placed[c.frame];
        for (int32_t row = 0; row < p.h; ++row)
            for (int32_t col = 0; col < p.w; ++col)
                atlas.page[size_t(p.y + row) * size_t(atlas.pageWidth) + size_t(p.x + col)] =
                    a.frames[c.frame][size_t(c.r[1] + row) * size_t(a.width) + size_t(c.r[0] + col)];
    }
    if (!cuts.empty()) atlas.png = EncodePng(atlas.page, atlas.pageWidth, atlas.pageHeight);
    return atlas;
}

}  // namespace vorrel::builder
