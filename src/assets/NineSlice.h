// The nine-slice of a sprite as a script object ("NineSlice"): border
// widths, the switch and the tile modes, with the six properties scripts
// read and write; and the holder that keeps a sprite's nine-slice alive
// while the sprite refers to it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/ScriptObject.h"

class CSprite;

enum NineSliceTileMode : int32_t {
    NINESLICE_STRETCH = 0,
    NINESLICE_REPEAT = 1,
    NINESLICE_MIRROR = 2,
    NINESLICE_ONCE = 3,
    NINESLICE_HIDDEN = 4
};

// Border widths, the switch and the tile modes of the left, top, right,
// bottom edges and the centre. Collected like any script object; a sprite
// reaches it through its holder.
class CNineSlice;
CNineSlice* NineSlice_Create();

class CNineSlice : public CScriptObject {
public:
    CNineSlice() = default;
    ~CNineSlice() override = default;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, GCDeferredRelease* list) override;

    // Copies borders, switch and tile modes (not the geometry) and marks
    // the geometry to be rebuilt.
    void CopySettings(const CNineSlice& other);

    int32_t m_left = 0, m_top = 0, m_right = 0, m_bottom = 0;
    bool m_enabled = false;
    int32_t m_tileModes[5] = {0, 0, 0, 0, 0};
    bool dirty = true;  // set by whoever changes a border or a tile mode
    // The geometry of the last draw and what it was built for: a tiled one
    // is drawn again while nothing of that changed; the buffer is reused.
    struct Vertex {
        float x, y, u, v;
    };
    std::vector<Vertex> geometry;
    float geometryWidth = 0, geometryHeight = 0, geometryPageWidth = 0, geometryPageHeight = 0;
    int32_t geometrySprite = -1, geometryFrame = -1;

private:
    friend CNineSlice* NineSlice_Create();
};

// NineSlice_Create: a new nine-slice (borders 0, off, all stretch) with its
// class and properties; null when memory runs out.
// Game end: the class prototype goes to the collector; the next creation
// makes a new one.
void NineSlice_ReleaseClass();

// Kept in the root set while its sprite has a nine-slice; marks that
// nine-slice. The sprite clears the back pointer when it lets go.
class CSpriteGCHolder : public CScriptObject {
public:
    static CSpriteGCHolder* Create(CSprite* sprite);
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, GCDeferredRelease* list) override;

    CSprite* m_sprite = nullptr;
};
