// The [vector_sprite] section's lines: shapes made of one figure each (a
// rectangle, a circle or a convex polygon) with a solid, gradient or bitmap
// fill and an optional stroke, bitmap characters of one colour, and the
// frames that place shapes (kind 1) or pick one (kind 3).
#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "BuildError.h"
#include "VectorSpriteWriter.h"

namespace vorrel::builder {

namespace {

// Units per pixel in kind-1 sprites: shape points, stroke widths, place translations and the
// bounds key are multiplied by it, so 1.5 pixels become 30.
constexpr float kTwips = 20.0f;

std::vector<std::string> Split(const std::string& text, char by) {
    // Empty parts are dropped, so '1,,2' and '1,2,' both give two parts.
    std::vector<std::string> out;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, by))
        if (!part.empty()) out.push_back(part);
    return out;
}

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

double Number(const std::string& s, const std::string& what) {
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    // The whole text has to be used up, so '12px' is refused. An empty text needs its own test, as
    // strtod then stops at the terminator without an error.
    if (s.empty() || *end != '\0') throw BuildError(what + ": '" + s + "' is not a number");
    return v;
}

uint32_t Colour(const std::string& s, const std::string& what) {
    char* end = nullptr;
    // Base 0 takes the notation from the prefix: 0xFF is hexadecimal, 255 decimal, and a leading 0
    // alone means octal. A text of -1 wraps past 32 bits and is refused.
    const unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    if (s.empty() || *end != '\0' || v > 0xFFFFFFFFull) throw BuildError(what + ": '" + s + "' is not a colour");
    return uint32_t(v);
}

std::vector<float> Numbers(const std::string& s, const std::string& what, size_t least, size_t most) {
    std::vector<float> v;
    for (const std::string& p : Split(s, ',')) v.push_back(float(Number(p, what)));
    if (v.size() < least || v.size() > most)
        throw BuildError(what + " takes " + std::to_string(least) + (least == most ? "" : " or more") +
                         " comma-separated numbers");
    return v;
}

// '0:0xFF000000,255:0xFFFFFFFF' gives two stops. They stay in the written order, and a fraction in
// the ratio is cut off.
std::vector<std::pair<int32_t, uint32_t>> Stops(const std::string& s) {
    std::vector<std::pair<int32_t, uint32_t>> stops;
    for (const std::string& p : Split(s, ',')) {
        const size_t colon = p.find(':');
        if (colon == std::string::npos) throw BuildError("a gradient stop is RATIO:COLOUR");
        stops.emplace_back(int32_t(Number(p.substr(0, colon), "gradient ratio")),
                           Colour(p.substr(colon + 1), "gradient colour"));
    }
    return stops;
}

// The result is ordered min x, max x, min y, max y, the same as the shape and sprite bounds.
// Without a full point, out is left unchanged.
void Bounds(const std::vector<float>& points, float out[4]) {
    if (points.size() < 2) return;
    out[0] = out[1] = points[0];
    out[2] = out[3] = points[1];
    for (size_t i = 0; i + 1 < points.size(); i += 2) {
        out[0] = std::min(out[0], points[i]), out[1] = std::max(out[1], points[i]);
        out[2] = std::min(out[2], points[i + 1]), out[3] = std::max(out[3], points[i + 1]);
    }
}

// shape ID FILL FIGURE [stroke=COLOUR] [width=W]
void ShapeLine(VectorSpriteDesc& d, const std::vector<std::string>& ws) {
    // Each line adds one group to shape ID, so several lines with one id build a shape of several
    // figures. The settings are only collected at first; matrix, triangles and box are worked out
    // after the loop, so the order of the words is free and a later fill or figure replaces an
    // earlier one.
    if (ws.empty()) throw BuildError("expected 'shape ID fill... figure...'");
    const int32_t id = int32_t(Number(ws[0], "shape id"));
    const float scale = d.kind == 1 ? kTwips : 1.0f;
    VectorGroupDesc g;
    VectorFillDesc fill;
    bool hasFill = false;
    std::vector<float> points;
    uint32_t stroke = 0;
    bool hasStroke = false;
    float width = 1.0f;
    for (size_t i = 1; i < ws.size(); ++i) {
        const size_t eq = ws[i].find('=');
        if (eq == std::string::npos) throw BuildError("shape settings are key=value, not '" + ws[i] + "'");
        const std::string k = ws[i].substr(0, eq), v = ws[i].substr(eq + 1);
        if (k == "solid") {
            fill.type = 1, fill.colour = Colour(v, k), hasFill = true;
        } else if (k == "linear" || k == "radial") {
            fill.type = 2, fill.gradientKind = k == "linear" ? 0 : 1, fill.stops = Stops(v), hasFill = true;
        } else if (k == "bitmap") {
            fill.type = 3, fill.characterId = int32_t(Number(v, k)), hasFill = true;
        } else if (k == "entry") {
            fill.tpeIndex = int32_t(Number(v, k));
        } else if (k == "rect") {
            const std::vector<float> r = Numbers(v, k, 4, 4);
            // Four corners in order around the edge: rect=0,0,10,5 gives (0,0), (10,0), (10,5),
            // (0,5).
            points = {r[0], r[1], r[2], r[1], r[2], r[3], r[0], r[3]};
        } else if (k == "circle") {
            const std::vector<float> c = Numbers(v, k, 3, 4);
            points = VectorTess_Circle(c[0], c[1], c[2], c.size() > 3 ? int32_t(c[3]) : 24);
        } else if (k == "polygon") {
            points = Numbers(v, k, 6, 1u << 16);
            if (points.size() % 2) throw BuildError("polygon takes x,y pairs");
        } else if (k == "stroke") {
            stroke = Colour(v, k), hasStroke = true;
        } else if (k == "width") {
            width = float(Number(v, k));
        } else {
            throw BuildError("unknown shape setting '" + k + "'");
        }
    }
    if (points.empty()) throw BuildError("shape " + std::to_string(id) + " has no figure (rect, circle or polygon)");
    if (fill.tpeIndex >= 0 && (fill.type != 2 || (d.kind == 1 && d.version < 8)))
        throw BuildError("entry= keeps a gradient on a page entry (kind 1: version 8 and up)");
    // Scaled before the boxes are taken, so fill matrix, tessellation and shape bounds all use the
    // same units.
    for (float& p : points) p *= scale;
    // Fill matrices take shape points to the fill's space: the shape's box
    // onto the gradient square -16384..16384, or onto the bitmap's pixels.
    if (fill.type == 2 || fill.type == 3) {
        float b[4];
        Bounds(points, b);
        // The floor keeps the divisions below from dividing by 0 for a flat figure.
        const float w = std::max(b[1] - b[0], 1e-3f), h = std::max(b[3] - b[2], 1e-3f);
        float tw = 32768.0f, th = 32768.0f, left = -16384.0f, top = -16384.0f;
        if (fill.type == 3) {
            const VectorCharacterDesc* bitmap = nullptr;
            // Characters are added line by line, so only bitmaps from earlier lines are found;
            // with a repeated id the last one is used.
            for (const VectorCharacterDesc& c : d.characters)
                if (c.id == fill.characterId && c.type == 2) bitmap = &c;
            if (!bitmap) throw BuildError("bitmap fills name a bitmap declared before the shape");
            tw = float(bitmap->width), th = float(bitmap->height), left = 0, top = 0;
        }
        // Slots 0 and 4 scale, 2 and 5 move. A gradient on a kind-1 figure from x 0 to 100 pixels
        // spans 2000 units: the scale is 32768 / 2000 = 16.384 and the offset -16384, so x 2000
        // maps to 2000 * 16.384 - 16384 = 16384.
        fill.matrix[0] = tw / w, fill.matrix[2] = left - b[0] * tw / w;
        fill.matrix[4] = th / h, fill.matrix[5] = top - b[2] * th / h;
    }
    // Fill 0 is the only entry g.fills can have; -1 stands for no fill. The polygon is tessellated
    // in both cases, and without a fill the fill triangles and edges are thrown away, leaving a
    // group that has just its stroke, if any.
    VectorSubshapeDesc sub = VectorTess_Polygon(points, hasFill ? 0 : -1);
    if (hasFill) g.fills.push_back(fill);
    else sub.fillTriangles.clear(), sub.fillAAEdges.clear(), sub.fillAANormals.clear();
    if (hasStroke) {
        g.lineColours.push_back(stroke);
        VectorTess_Stroke(sub, points, width * scale, true, 0);
    }
    g.subshapes.push_back(std::move(sub));

    // The pointer is taken after the vector has grown, because growth may move its elements. A
    // kind-1 shape is found by id among the type 1 characters; a kind-3 id is the index itself, so
    // giving shape 2 first also creates empty shapes 0 and 1.
    VectorShapeDesc* shape = nullptr;
    if (d.kind == 1) {
        for (VectorCharacterDesc& c : d.characters)
            if (c.id == id && c.type == 1) shape = &c.shape;
        if (!shape) {
            d.characters.emplace_back();
            d.characters.back().id = id;
            shape = &d.characters.back().shape;
        }
    } else {
        if (id < 0) throw BuildError("kind-3 shapes are numbered 0, 1, ...");
        if (size_t(id) >= d.shapes.size()) d.shapes.resize(size_t(id) + 1);
        shape = &d.shapes[size_t(id)];
    }
    float b[4];
    Bounds(points, b);
    // The first group sets the box outright, since merging with the initial values could stretch
    // it to points that are not in the shape. The test must run before the group is added. The box
    // covers the points alone, without the stroke's width.
    if (shape->groups.empty()) std::copy(b, b + 4, shape->bounds);
    shape->bounds[0] = std::min(shape->bounds[0], b[0]), shape->bounds[1] = std::max(shape->bounds[1], b[1]);
    shape->bounds[2] = std::min(shape->bounds[2], b[2]), shape->bounds[3] = std::max(shape->bounds[3], b[3]);
    shape->groups.push_back(std::move(g));
}

// bitmap ID size=W,H colour=COLOUR: 32-bit pixels of one colour (inline,
// so below version 8); bitmap ID size=W,H entry=N: the bitmap is page
// entry N (version 8 and up).
void BitmapLine(VectorSpriteDesc& d, const std::vector<std::string>& ws) {
    if (d.kind != 1) throw BuildError("bitmap characters belong to kind-1 (swf) sprites");
    if (ws.empty()) throw BuildError("expected 'bitmap ID size=W,H colour=COLOUR'");
    VectorCharacterDesc c;
    c.type = 2;
    c.id = int32_t(Number(ws[0], "bitmap id"));
    c.format = 6;
    uint32_t colour = 0xFFFFFFFFu;
    for (size_t i = 1; i < ws.size(); ++i) {
        const size_t eq = ws[i].find('=');
        // A word without '=' becomes a key with an empty value, which the number and colour
        // parsers refuse.
        const std::string k = ws[i].substr(0, eq), v = eq == std::string::npos ? "" : ws[i].substr(eq + 1);
        if (k == "size") {
            const std::vector<float> s = Numbers(v, k, 2, 2);
            c.width = int32_t(s[0]), c.height = int32_t(s[1]);
        } else if (k == "colour" || k == "color") {
            colour = Colour(v, k);
        } else if (k == "entry") {
            c.tpeIndex = int32_t(Number(v, k));
        } else {
            throw BuildError("unknown bitmap setting '" + k + "'");
        }
    }
    // Both sides have to agree: version 7 with entry= is refused, and so is version 8 without it.
    // A version line therefore has to come before the bitmap.
    if ((c.tpeIndex >= 0) != (d.version >= 8))
        throw BuildError("bitmaps are inline below version 8 and page entries (entry=N) from version 8");
    if (c.width <= 0 || c.height <= 0 || c.width > 4096 || c.height > 4096)
        throw BuildError("a bitmap takes size=W,H of 1..4096");
    // Stored blue, green, red, alpha.
    const uint8_t px[4] = {uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour), uint8_t(colour >> 24)};
    if (c.tpeIndex < 0)
        for (int64_t i = 0; i < int64_t(c.width) * c.height; ++i) c.blobA.insert(c.blobA.end(), px, px + 4);
    d.characters.push_back(std::move(c));
}

// place ID depth=D [clip=D] [matrix=a,b,c,d,tx,ty] [mul=r,g,b,a] [add=r,g,b,a] [hidden]
void PlaceLine(VectorSpriteDesc& d, const std::vector<std::string>& ws) {
    if (d.kind != 1) throw BuildError("place belongs to kind-1 (swf) sprites; kind 3 uses 'frames ='");
    if (d.frames.empty()) throw BuildError("place comes after a 'frame' line");
    if (ws.empty()) throw BuildError("expected 'place ID depth=D ...'");
    const int32_t id = int32_t(Number(ws[0], "character id"));
    VectorObjectDesc o;
    o.character = -1;
    // Objects hold the character's index, not its id. The search does not stop at a match, so the
    // last character declared with the id is taken.
    for (size_t i = 0; i < d.characters.size(); ++i)
        if (d.characters[i].id == id) o.character = int32_t(i);
    if (o.character < 0) throw BuildError("place names character " + std::to_string(id) + ", which is not declared");
    for (size_t i = 1; i < ws.size(); ++i) {
        const size_t eq = ws[i].find('=');
        const std::string k = ws[i].substr(0, eq), v = eq == std::string::npos ? "" : ws[i].substr(eq + 1);
        if (k == "depth") o.depth = int32_t(Number(v, k));
        else if (k == "clip") o.clipDepth = int32_t(Number(v, k));
        else if (k == "hidden") o.drawn = 0;
        else if (k == "matrix") {
            const std::vector<float> m = Numbers(v, k, 6, 6);
            // a, b, c, d, tx, ty as written; tx and ty in pixels.
            o.matrix[0] = m[0], o.matrix[1] = m[1], o.matrix[3] = m[2], o.matrix[4] = m[3];
            // The translation goes to slots 2 and 5: matrix=1,0,0,1,10,5 is stored as
            // 1,0,200,0,1,100.
            o.matrix[2] = m[4] * kTwips, o.matrix[5] = m[5] * kTwips;
        } else if (k == "mul" || k == "add") {
            const std::vector<float> c = Numbers(v, k, 4, 4);
            for (int j = 0; j < 4; ++j) (k == "mul" ? o.mul : o.add)[j] = int32_t(c[size_t(j)]);
        } else {
            throw BuildError("unknown place setting '" + k + "'");
        }
    }
    // The bounds are copied now, so lines that add groups to the shape have to come before the
    // place line.
    const VectorShapeDesc& s = d.characters[size_t(o.character)].shape;
    std::copy(s.bounds, s.bounds + 4, o.bounds);
    d.frames.back().objects.push_back(o);
}

}  // namespace

// Takes one line of the section: assignments set a key, other lines add a shape, bitmap, frame or
// placed object. The shape, bitmap and place code uses kind and version at once, so those keys
// have to come first. Call VectorSprite_Finish after the last line, for the checks that need the
// whole sprite.
void VectorSprite_ParseLine(VectorSpriteDesc& d, const std::string& key, const std::string& rest, bool assignment) {
    if (assignment) {
        if (key == "kind") {
            if (rest == "swf") d.kind = 1;
            else if (rest == "svg") d.kind = 3;
            else throw BuildError("kind is swf or svg");
            if (d.kind == 3 && d.version > 4) d.version = 4;
        } else if (key == "version") {
            d.version = int32_t(Number(rest, key));
        } else if (key == "frames") {
            if (d.kind != 3) throw BuildError("'frames =' lists the shapes of a kind-3 (svg) sprite's frames");
            d.frameShapes.clear();
            for (const std::string& w : Words(rest)) d.frameShapes.push_back(int32_t(Number(w, key)));
        } else if (key == "pages") {
            if (d.kind == 1 && d.version < 8) throw BuildError("kind-1 page entries need version 8 and up");
            d.pages = rest;
        } else if (key == "bounds") {
            const std::vector<std::string> ws = Words(rest);
            if (ws.size() != 4) throw BuildError("bounds takes min x, max x, min y, max y");
            // Given in pixels and stored in twentieths, the unit of kind-1 shape bounds.
            for (int i = 0; i < 4; ++i) d.bounds[i] = float(Number(ws[size_t(i)], key)) * kTwips;
        } else {
            throw BuildError("unknown vector sprite key '" + key + "'");
        }
        return;
    }
    const std::vector<std::string> ws = Words(rest);
    if (key == "shape") ShapeLine(d, ws);
    else if (key == "bitmap") BitmapLine(d, ws);
    else if (key == "frame") d.frames.emplace_back();
    else if (key == "place") PlaceLine(d, ws);
    else throw BuildError("expected a key, 'shape', 'bitmap', 'frame' or 'place' line, not '" + key + "'");
}

void VectorSprite_Finish(VectorSpriteDesc& d) {
    if (d.kind == 3) {
        if (d.shapes.empty()) throw BuildError("a kind-3 (svg) sprite needs a shape");
        // Without a frames line the sprite has one frame, showing shape 0.
        if (d.frameShapes.empty()) d.frameShapes = {0};
        // Checked here rather than while parsing, since a frames line may come before the shapes
        // it names.
        for (int32_t f : d.frameShapes)
            if (f < 0 || size_t(f) >= d.shapes.size())
                throw BuildError("frame shape " + std::to_string(f) + " is not a shape");
        return;
    }
    // Four zeros count as not given, and the box is then the union of the shapes: even slots take
    // the minimum, odd ones the maximum. 0,200,0,100 and -40,60,20,300 give -40,200,0,300.
    if (d.bounds[0] == 0 && d.bounds[1] == 0 && d.bounds[2] == 0 && d.bounds[3] == 0) {
        // The first shape is copied, as merging it with the zeros would force 0 into the box.
        bool first = true;
        for (const VectorCharacterDesc& c : d.characters) {
            if (c.type != 1) continue;
            for (int i = 0; i < 4; ++i)
                d.bounds[i] = first ? c.shape.bounds[i]
                                    : (i % 2 ? std::max(d.bounds[i], c.shape.bounds[i])
                                             : std::min(d.bounds[i], c.shape.bounds[i]));
            first = false;
        }
    }
    if (d.frames.empty()) throw BuildError("a kind-1 (swf) sprite needs a 'frame' line");
}

}  // namespace vorrel::builder
