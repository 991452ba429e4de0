// Hooks, colours and the atlas text reader.
#include <cstdlib>
#include <cstring>
#include <new>

#include "kits/skeleton/SkeletonKit.h"

namespace skel {

namespace {
// A null member means the hook is not set; the code below tests each hook for that before calling
// it.
Hooks g_hooks;
}

// Replaces the whole set at once. Alloc and Free look at the hooks at the time of their own call,
// so alloc and free must be set as a matching pair and stay unchanged while blocks are still out.
void SetHooks(const Hooks& hooks) { g_hooks = hooks; }
const Hooks& GetHooks() { return g_hooks; }

// Never returns null: a failed request throws std::bad_alloc. A size of zero asks for one byte,
// because malloc(0) may answer null and would then look like a failure.
void* Alloc(std::size_t size) {
    void* p = g_hooks.alloc ? g_hooks.alloc(size ? size : 1) : std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

// Null is dropped first, so the free hook never receives it.
void Free(void* block) {
    if (!block) return;
    if (g_hooks.free) g_hooks.free(block);
    else std::free(block);
}

void Color::Clamp() {
    // A value of 1.5 becomes 1 and -0.2 becomes 0; NaN fails both comparisons and stays NaN.
    auto c = [](double& v) { v = v < 0 ? 0 : (v > 1 ? 1 : v); };
    c(r), c(g), c(b), c(a);
}

namespace {

// The carriage return goes too, so that text with CRLF line ends reads like text with LF. The
// result is a view into the same characters, and it is empty when s holds only blanks.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// "key: v1, v2, ..." into key and up to four values; false without ':'.
bool ReadEntry(std::string_view line, std::string_view& key, std::string_view values[4], int& count) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    key = Trim(line.substr(0, colon));
    std::string_view rest = line.substr(colon + 1);
    count = 0;
    // At least one value is stored, so callers may read values[0] without looking at count: "key:"
    // gives count 1 and an empty value. Anything after the fourth comma is dropped.
    while (count < 4) {
        std::size_t comma = rest.find(',');
        values[count++] = Trim(rest.substr(0, comma));
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
    }
    return true;
}

bool ToInt(std::string_view s, int& out) {
    // The buffer has 16 bytes, one of them for the terminator strtol needs, since a view does not
    // end in one.
    if (s.empty() || s.size() > 15) return false;
    char buffer[16];
    std::memcpy(buffer, s.data(), s.size());
    buffer[s.size()] = 0;
    char* stop = nullptr;
    long v = std::strtol(buffer, &stop, 10);
    // The whole text must be used up, so "12px" is refused. The range check also catches the
    // limits strtol returns on overflow, and it makes the cast to int lossless. On failure out
    // keeps its old value.
    if (stop != buffer + s.size() || v < -1000000000L || v > 1000000000L) return false;
    out = static_cast<int>(v);
    return true;
}

AtlasFilter Filter(std::string_view s) {
    if (s == "Linear") return AtlasFilter::Linear;
    // Compares only the first six characters, so a longer name such as "MipMapLinearLinear" lands
    // here as well.
    if (s.substr(0, 6) == "MipMap") return AtlasFilter::MipMap;
    return AtlasFilter::Nearest;
}

// Turns the pixel rectangle into texture coordinates. It needs the final size and rotation of the
// region and the page size, so Create runs it after all lines are read.
void FinishRegion(AtlasRegion& r) {
    const AtlasPage& page = *r.page;
    // A page without a size divides by 1, which avoids a division by zero and leaves the
    // coordinates in pixels.
    double pw = page.width > 0 ? page.width : 1, ph = page.height > 0 ? page.height : 1;
    r.u = static_cast<float>(r.x / pw);
    r.v = static_cast<float>(r.y / ph);
    // A region turned by 90 degrees covers height across and width down on the page. With x 10,
    // width 20, height 40 and a page width of 100, u is 0.1 and u2 is (10 + 40) / 100 = 0.5.
    if (r.degrees == 90) {
        r.u2 = static_cast<float>((r.x + r.height) / pw);
        r.v2 = static_cast<float>((r.y + r.width) / ph);
    } else {
        r.u2 = static_cast<float>((r.x + r.width) / pw);
        r.v2 = static_cast<float>((r.y + r.height) / ph);
    }
}

}  // namespace

// Reads line by line with two pieces of state, the current page and the current region. A blank
// line ends both, so the next filled line must be a page name; inside a page, a line without ':'
// starts a region and a line with ':' describes the current one. Returns null on failure, with a
// reason if error is given.
Atlas* Atlas::Create(const char* text, std::size_t length, const char* dir, void* rendererObject, Str* error) {
    Own<Atlas> atlas(new Atlas());
    atlas->rendererObject = rendererObject;
    auto fail = [&](const char* what, int lineNumber) -> Atlas* {
        if (error) {
            char buffer[96];
            std::snprintf(buffer, sizeof buffer, "Atlas: %s (line %d)", what, lineNumber);
            *error = buffer;
        }
        return nullptr;
    };
    std::string_view all(text ? text : "", text ? length : 0);
    AtlasPage* page = nullptr;
    AtlasRegion* region = nullptr;
    bool regionSizeSet = false, regionOrigSet = false;
    int lineNumber = 0;
    std::size_t pos = 0;
    // Runs when a region ends, not when its size is read, because an original size may still
    // follow. Without one, the packed size stands in for it.
    auto endRegion = [&]() {
        if (!region) return;
        if (!regionOrigSet) {
            region->originalWidth = region->width;
            region->originalHeight = region->height;
        }
        region = nullptr;
    };
    // The position all.size() is still a valid, empty last line; all.size() + 1 marks the end.
    // Empty text therefore gives an atlas without pages, not an error.
    while (pos <= all.size()) {
        std::size_t nl = all.find('\n', pos);
        std::string_view raw = all.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? all.size() + 1 : nl + 1;
        ++lineNumber;
        std::string_view line = Trim(raw);
        if (line.empty()) {
            endRegion();
            page = nullptr;
            continue;
        }
        std::string_view key, values[4];
        int count = 0;
        bool entry = ReadEntry(line, key, values, count);
        if (!page) {
            if (entry) return fail("expected a page name", lineNumber);
            atlas->pages.push_back(Make<AtlasPage>());
            page = atlas->pages.back().get();
            page->name.assign(line.data(), line.size());
            page->atlas = atlas.get();
            // Page entries follow until the first region name.
            while (pos <= all.size()) {
                std::size_t nl2 = all.find('\n', pos);
                std::string_view raw2 =
                    all.substr(pos, nl2 == std::string_view::npos ? std::string_view::npos : nl2 - pos);
                std::string_view line2 = Trim(raw2);
                // Leaves pos where it is, so the outer loop reads this line again as a region name
                // or as the blank line that closes the page.
                if (line2.empty() || !ReadEntry(line2, key, values, count)) break;
                pos = nl2 == std::string_view::npos ? all.size() + 1 : nl2 + 1;
                ++lineNumber;
                if (key == "size" && count >= 2) {
                    if (!ToInt(values[0], page->width) || !ToInt(values[1], page->height) || page->width < 0 ||
                        page->height < 0)
                        return fail("bad page size", lineNumber);
                } else if (key == "format") {
                    page->format.assign(values[0].data(), values[0].size());
                } else if (key == "filter" && count >= 2) {
                    page->minFilter = Filter(values[0]);
                    page->magFilter = Filter(values[1]);
                } else if (key == "repeat") {
                    page->repeatX = values[0].find('x') != std::string_view::npos;
                    page->repeatY = values[0].find('y') != std::string_view::npos;
                } else if (key == "pma") {
                    page->pma = values[0] == "true";
                }
            }
            // Directory and page name are joined as they are, so dir must bring its own separator:
            // "img/" and "a.png" give "img/a.png".
            Str path(dir ? dir : "");
            path.append(page->name);
            // Called only after the page entries are read, so the hook sees the size, filters and
            // repeat flags of the page.
            if (g_hooks.createPageTexture) g_hooks.createPageTexture(*page, path.c_str(), rendererObject);
            continue;
        }
        if (!entry) {
            endRegion();
            atlas->regions.push_back(Make<AtlasRegion>());
            region = atlas->regions.back().get();
            region->name.assign(line.data(), line.size());
            region->page = page;
            regionSizeSet = regionOrigSet = false;
            continue;
        }
        if (!region) return fail("region entry before a region name", lineNumber);
        // Values that are not numbers count as 0 here; rotate and index go back to the text in
        // values[0]. An entry with too few values matches no branch below and is ignored.
        int n[4] = {};
        for (int i = 0; i < count; ++i)
            if (!ToInt(values[i], n[i])) n[i] = 0;
        auto need = [&](int k) { return count >= k; };
        if (key == "xy" && need(2)) {
            region->x = n[0], region->y = n[1];
        } else if (key == "size" && need(2)) {
            region->width = n[0], region->height = n[1];
            regionSizeSet = true;
        } else if (key == "bounds" && need(4)) {
            region->x = n[0], region->y = n[1], region->width = n[2], region->height = n[3];
            regionSizeSet = true;
        } else if (key == "offset" && need(2)) {
            region->offsetX = n[0], region->offsetY = n[1];
        } else if (key == "orig" && need(2)) {
            region->originalWidth = n[0], region->originalHeight = n[1];
            regionOrigSet = true;
        } else if (key == "offsets" && need(4)) {
            region->offsetX = n[0], region->offsetY = n[1];
            region->originalWidth = n[2], region->originalHeight = n[3];
            regionOrigSet = true;
        } else if (key == "rotate") {
            if (values[0] == "true") region->degrees = 90;
            else if (values[0] == "false") region->degrees = 0;
            else if (!ToInt(values[0], region->degrees)) region->degrees = 0;
        } else if (key == "index") {
            if (!ToInt(values[0], region->index)) region->index = -1;
        }
        // Tested after each entry, so the message carries the number of the line that brought in
        // the negative size.
        if (region->width < 0 || region->height < 0 || region->originalWidth < 0 || region->originalHeight < 0)
            return fail("negative region size", lineNumber);
        (void)regionSizeSet;
    }
    // The text may end without a blank line, so the last region is closed here.
    endRegion();
    for (auto& r : atlas->regions) FinishRegion(*r);
    return atlas.release();
}

// Takes over finished parts. Neither the texture hook nor FinishRegion runs here, so texture
// coordinates and page links must already be filled in; only the link from page to atlas is set.
Atlas* Atlas::FromParts(Vec<Own<AtlasPage>> pages, Vec<Own<AtlasRegion>> regions, void* rendererObject) {
    Atlas* atlas = new Atlas();
    atlas->pages = std::move(pages);
    atlas->regions = std::move(regions);
    atlas->rendererObject = rendererObject;
    for (auto& p : atlas->pages) p->atlas = atlas;
    return atlas;
}

Atlas::~Atlas() {
    // Members are destroyed after the destructor body, so the pages are still alive when the hook
    // sees them.
    if (g_hooks.disposePageTexture)
        for (auto& page : pages) g_hooks.disposePageTexture(*page);
}

// A linear, case-sensitive search: of several regions with one name the first is returned, and
// null if there is none. The atlas keeps ownership of the result.
AtlasRegion* Atlas::FindRegion(std::string_view name) const {
    for (auto& r : regions)
        if (std::string_view(r->name.data(), r->name.size()) == name) return r.get();
    return nullptr;
}

}  // namespace skel
