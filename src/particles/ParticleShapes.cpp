// The fourteen built-in particle shapes: 64 x 64 white images with the shape
// in their alpha, made by this code and turned into textures once a device
// exists; and the binding of shapes to entries of the game's EMBI table.
#include "particles/ParticleShapes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "assets/TextureImages.h"
#include "graphics/GpuDevice.h"

namespace {

constexpr int kSize = 64;
// The centre falls on the corner between pixels 31 and 32. Alpha therefore measures from pixel
// centres: column 31 lies at -0.5 and column 32 at +0.5.
constexpr float kCentre = 32.0f;

// The position is the shape number and must agree with the cases in Alpha.
const char* const kShapeNames[PARTICLE_SHAPE_COUNT] = {
    "pt_shape_pixel",     "pt_shape_disk",  "pt_shape_square", "pt_shape_line",  "pt_shape_star",
    "pt_shape_circle",    "pt_shape_ring",  "pt_shape_sphere", "pt_shape_flare", "pt_shape_spark",
    "pt_shape_explosion", "pt_shape_cloud", "pt_shape_smoke",  "pt_shape_snow"};

CTexture* g_textures[PARTICLE_SHAPE_COUNT] = {};
// Kept apart from the pointers so that a texture that failed to load is not tried again on every
// request.
bool g_texturesMade = false;
// Copies the pointers, not the text, so names and page entries must outlive this table.
std::vector<ParticleShapeEntry> g_entries;
// Indices into g_entries, -1 for unbound. Each -1 is spelled out because an omitted initialiser
// would be 0, which means the first entry.
int32_t g_bound[PARTICLE_SHAPE_COUNT] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// A smooth value noise in [0, 1) over a lattice of the given cell size.
float Hash(int x, int y, int salt) {
    // Unsigned arithmetic lets the products wrap without undefined behaviour. The low 16 bits
    // divided by 65536 stay below 1.
    uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u +
                 static_cast<uint32_t>(salt) * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return static_cast<float>((h ^ (h >> 16)) & 0xFFFF) / 65536.0f;
}

// Blends the hashes of the four surrounding lattice corners. The weights flatten out at cell
// borders, so neighbouring cells join without a crease: x = 20 with cell 16 gives gx = 1.25, fx =
// 0.25 and sx = 0.15625.
float Noise(float x, float y, float cell, int salt) {
    const float gx = x / cell, gy = y / cell;
    const int ix = static_cast<int>(std::floor(gx)), iy = static_cast<int>(std::floor(gy));
    const float fx = gx - static_cast<float>(ix), fy = gy - static_cast<float>(iy);
    const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    const float a = Hash(ix, iy, salt), b = Hash(ix + 1, iy, salt);
    const float c = Hash(ix, iy + 1, salt), d = Hash(ix + 1, iy + 1, salt);
    return (a + (b - a) * sx) + ((c + (d - c) * sx) - (a + (b - a) * sx)) * sy;
}

// The weights add up to 1, which keeps the sum in the range of Noise. It uses salt to salt + 2, so
// callers space their salts at least three apart.
float Cloudy(float x, float y, int salt) {
    return 0.5f * Noise(x, y, 16, salt) + 0.3f * Noise(x, y, 8, salt + 1) + 0.2f * Noise(x, y, 4, salt + 2);
}

// Distance from a point to the segment from the centre along an angle.
float ArmDistance(float dx, float dy, float angle, float length) {
    const float ux = std::cos(angle), uy = std::sin(angle);
    // The clamp makes points behind the centre measure to the centre and points past the tip to
    // the tip. For angle 0, (5, 3) gives 3 and (-4, 3) gives 5.
    const float t = std::clamp(dx * ux + dy * uy, 0.0f, length);
    return std::hypot(dx - ux * t, dy - uy * t);
}

// Alpha (0..1) of a shape at the centre of pixel (x, y).
float Alpha(int shape, int x, int y) {
    const float dx = static_cast<float>(x) + 0.5f - kCentre, dy = static_cast<float>(y) + 0.5f - kCentre;
    const float r = std::hypot(dx, dy);
    switch (shape) {
    case 0: {
        // Uses whole pixel distances around pixel (32, 32), giving a 5 x 5 square that fades in
        // two steps.
        const int d = std::max(std::abs(x - 32), std::abs(y - 32));
        return d == 0 ? 1.0f : d == 1 ? 118.0f / 255 : d == 2 ? 26.0f / 255 : 0.0f;
    }
    case 1: return Clamp01((28.0f - r) / 1.5f);
    case 2:
        if (x < 3 || x > 60 || y < 3 || y > 60) return 0;
        return (x == 60 || y == 60) ? 0.5f : 1.0f;
    case 3: {
        if (x < 4 || x > 59) return 0;
        float a = (y >= 29 && y <= 34) ? 1.0f
                  : y == 28            ? 0.6f
                  : y == 27            ? 0.25f
                  : y == 35            ? 0.6f
                  : y == 36            ? 0.3f
                  : y == 37            ? 0.1f
                                       : 0.0f;
        // Tapers both ends: columns 4, 5 and 6 get 0.25, 0.5 and 0.75 of the alpha, column 7 all
        // of it.
        const int end = std::min(x - 4, 59 - x);
        if (end < 3) a *= static_cast<float>(end + 1) / 4.0f;
        return a;
    }
    case 4: {
        // Five points, the first straight up (screen y grows downwards).
        const float theta = std::atan2(-dy, dx) - 1.5707964f;
        const float sector = 2.0f * 3.1415927f / 5.0f;
        float t = std::fmod(std::fabs(theta), sector) / sector;
        t = std::fabs(t - 0.5f) * 2.0f;  // 1 at a point, 0 between two
        // The outline runs from radius 28 at a point to 12 midway between two, and fades inwards
        // over 3 pixels.
        const float edge = 12.0f + 16.0f * t * t;
        return Clamp01((edge - r) / 3.0f) * 222.0f / 255;
    }
    case 5: return Clamp01(1.0f - std::fabs(r - 27.0f) / 1.5f) * 206.0f / 255;
    case 6:
        // Both branches reach 239/255 at r = 29.5, so the rim shows no step.
        if (r > 29.5f) return Clamp01((31.0f - r) / 1.5f) * 239.0f / 255;
        return Clamp01(r / 27.0f) * Clamp01(r / 27.0f) * 239.0f / 255;
    case 7: return Clamp01(1.0f - r / 30.0f) * 239.0f / 255;
    case 8: return r <= 5.0f ? 1.0f : Clamp01(std::exp(-(r - 5.0f) / 9.0f));
    case 9: {
        float a = Clamp01(1.0f - r / 4.0f);
        for (int k = 0; k < 8; ++k) {
            const float len = k % 2 ? 18.0f : 28.0f;
            const float d = ArmDistance(dx, dy, static_cast<float>(k) * 0.7853982f, len);
            // Takes the maximum instead of a sum, so crossing arms do not push alpha above 1. Odd
            // arms, the diagonals, are shorter.
            a = std::max(a, Clamp01(1.0f - d / 0.8f) * Clamp01(1.0f - r / (len + 1.0f)));
        }
        if (r < 28.0f && Hash(x, y, 9) > 0.985f) a = std::max(a, 0.8f);
        return a;
    }
    case 10: {
        // The noise shifts the edge by up to 8 pixels either way; at noise 0.5 it fades from full
        // at radius 25 to nothing at 29.
        const float body = Clamp01((29.0f - r + (Cloudy(x, y, 10) - 0.5f) * 16.0f) / 4.0f);
        return body * Clamp01(0.45f + Cloudy(x, y, 20) * 0.8f);
    }
    case 11: {
        const float body = Clamp01((30.0f - r + (Cloudy(x, y, 30) - 0.5f) * 20.0f) / 6.0f);
        return body * Cloudy(x, y, 40) * 92.0f / 255;
    }
    case 12: return Clamp01(1.0f - (r / 30.0f) * (r / 30.0f)) * 206.0f / 255;
    case 13: {
        if (r < 3.0f) return 1.0f;
        float a = 0;
        for (int k = 0; k < 6; ++k) {
            const float angle = 1.5707964f + static_cast<float>(k) * 1.0471976f;
            a = std::max(a, Clamp01(1.2f - ArmDistance(dx, -dy, angle, 27.0f)));
        }
        return a;
    }
    default: return 0;
    }
}

void PutWord(uint8_t* p, uint32_t v) {
    // Writes the low byte first whatever the host's byte order: 64 becomes 40 00 00 00 in hex.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

const char* ParticleShape_Name(int32_t shape) {
    return shape >= 0 && shape < PARTICLE_SHAPE_COUNT ? kShapeNames[shape] : nullptr;
}

std::vector<uint8_t> ParticleShape_Image(int32_t shape) {
    // A 16-byte header and 64 x 64 x 4 bytes of pixels, 16400 in all.
    std::vector<uint8_t> blob(16 + kSize * kSize * 4);
    std::memcpy(blob.data(), "RAW ", 4);
    PutWord(&blob[4], kSize);
    PutWord(&blob[8], kSize);
    PutWord(&blob[12], 0);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            uint8_t* px = &blob[16 + static_cast<size_t>(y * kSize + x) * 4];
            px[0] = px[1] = px[2] = 255;
            // Alpha has to stay within 0 to 1 for the result to fit a byte. An unknown shape
            // yields 0 throughout, a fully transparent image.
            px[3] = static_cast<uint8_t>(std::lround(Alpha(shape, x, y) * 255.0f));
        }
    }
    return blob;
}

void ParticleShapes_LoadTextures() {
    // Without a device the flag stays false, so a later call can still make the textures.
    if (g_texturesMade || !g_GpuDevice || !g_GpuDevice->HasDevice()) return;
    g_texturesMade = true;
    for (int32_t k = 0; k < PARTICLE_SHAPE_COUNT; ++k) {
        const std::vector<uint8_t> blob = ParticleShape_Image(k);
        int32_t w = 0, h = 0;
        g_textures[k] = Texture_LoadFromMemory(blob.data(), static_cast<int64_t>(blob.size()), &w, &h, false);
    }
}

CTexture* ParticleShape_Texture(int32_t shape) {
    if (shape < 0 || shape >= PARTICLE_SHAPE_COUNT) return nullptr;
    ParticleShapes_LoadTextures();
    return g_textures[shape];
}

void ParticleShapes_SetEntries(std::vector<ParticleShapeEntry> entries) {
    g_entries = std::move(entries);
    // The bound indices refer to the old table, so they must be rebuilt whenever it is replaced.
    ParticleShapes_Init();
}

void ParticleShapes_Init() {
    for (int32_t k = 0; k < PARTICLE_SHAPE_COUNT; ++k) {
        g_bound[k] = -1;
        // The loop stops at the first match, so table order decides between several candidates.
        // Entries without a name are skipped, and the comparison is case-sensitive.
        for (size_t i = 0; i < g_entries.size() && g_bound[k] < 0; ++i) {
            if (g_entries[i].name && std::strstr(g_entries[i].name, kShapeNames[k]))
                g_bound[k] = static_cast<int32_t>(i);
        }
    }
}

TexturePageEntry* ParticleShape_BoundEntry(int32_t shape) {
    if (shape < 0 || shape >= PARTICLE_SHAPE_COUNT || g_bound[shape] < 0) return nullptr;
    return g_entries[static_cast<size_t>(g_bound[shape])].entry;
}

void ParticleShapes_ForgetTextures() {
    // The device owns them: after it is gone they are made again.
    for (CTexture*& t : g_textures) t = nullptr;
    // Lets the next ParticleShape_Texture call build the set again on a new device.
    g_texturesMade = false;
}
