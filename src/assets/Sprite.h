// Sprites: the sprite record with its frames (texture page entries of the
// game data, or bitmaps and pages of its own), origin, bounding box,
// collision masks and nine-slice; the sprite table and the SPRT chunk.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "assets/Bitmap.h"
#include "assets/NineSlice.h"
#include "graphics/GpuState.h"
#include "graphics/TexturePages.h"

class CInstance;
struct SpriteLoadRequest;
struct VectorSpriteData;
class CSkeletonSprite;

enum SpriteKind : int32_t { SPRITE_BITMAP = 0, SPRITE_SWF = 1, SPRITE_SKELETON = 2, SPRITE_SVG = 3 };
enum BBoxMode : int32_t { BBOX_AUTOMATIC = 0, BBOX_FULLIMAGE = 1, BBOX_MANUAL = 2 };
enum MaskKind : int32_t { MASK_PRECISE = 0, MASK_RECTANGULAR = 1, MASK_ELLIPSE = 2, MASK_DIAMOND = 3, MASK_SPINE = 4 };
struct SpriteMask {
    int32_t size = 0;
    uint8_t* bits = nullptr;
};

class CSprite {
public:
    CSprite() = default;
    virtual ~CSprite();
    CSprite(const CSprite&) = delete;
    CSprite& operator=(const CSprite&) = delete;

    void Free();
    // One SPRT record read in place; false for a record outside the image.
    bool LoadFromData(const uint8_t* record, const uint8_t* base, uint64_t imageSize);
    // Attaches a nine-slice (pinning the holder that keeps it alive), or
    // detaches it when given null.
    void SetNineSlice(CNineSlice* nineSlice);

    // ---- frames ------------------------------------------------------------------------
    bool LoadFromImageData(const uint8_t* data, int64_t size, int32_t frames, int32_t maskType, bool removeBack,
                           bool smooth, int32_t xorigin, int32_t yorigin, bool keepAlpha);
    bool LoadFromPixels(const uint32_t* pixels, int32_t width, int32_t height, int32_t frames, int32_t maskType,
                        bool removeBack, bool smooth, int32_t xorigin, int32_t yorigin, bool keepAlpha);
    void LoadStrip(IBitmapFrames* frames, bool removeBack, bool smooth, int32_t count, bool keepAlpha);
    // Frames of a container that holds them one by one (frame 0 gives the size).
    void LoadFrameList(IBitmapFrames* frames, bool removeBack, bool smooth);
    // One frame over a raw texture blob, which stays the caller's: its bytes go
    // to the device as they are. False for a blob too short to hold its size.
    bool LoadFromTextureBlob(const uint8_t* blob, int64_t size, int32_t maskType, int32_t xorigin, int32_t yorigin);
    bool LoadFromDDS(const uint8_t* data, int64_t size, int32_t maskType, int32_t xorigin, int32_t yorigin);
    // An image file (a path already mapped for reading) or a "data:" URL,
    // cut into frames side by side.
    bool LoadFromFile(const char* path, int32_t frames, int32_t maskType, bool removeBack, bool smooth, int32_t xorigin,
                      int32_t yorigin, bool keepAlpha);
    // Copies a bitmap sprite into this one (its own index, name and speed kept).
    void Assign(const CSprite* source);
    // Appends the source's frames (sprite_merge); a sprite of the game data
    // is refused with a script error.
    void Merge(const CSprite* source);
    // One more frame from a captured image (sprite_add_from_surface).
    void AddFromSurface(IBitmap* bitmap, bool removeBack, bool smooth, bool keepAlpha);
    // Each frame's alpha lowered to the brightness of the source's frame
    // (sprite_set_alpha_from_sprite).
    void SetAlphaFromSprite(const CSprite* source);
    // Takes over a finished asynchronous load: one page for the whole strip,
    // one cropped entry per frame. False when the request holds no image.
    bool CompleteAsyncLoad(SpriteLoadRequest* request);
    void CreateFrameTextures(bool compressed, bool dds);
    void FreeFrameTextures();
    void CreateFrameTPEs();
    int64_t GetFrameTexture(int32_t frame) const;
    int32_t WrapFrame(int32_t frame) const;

    // ---- bounding box and masks --------------------------------------------------------------
    void UpdateCullRadius();
    void UpdateBoundingBox();
    void SetManualBBox(float left, float top, float right, float bottom);
    void SetCollisionMask(bool separate, int32_t mode, float left, float top, float right, float bottom,
                          int32_t kind, uint32_t tolerance);
    void GeneratePreciseMasks();
    void FillMask(const SpriteMask* previous, SpriteMask* mask, const CRGBABitmap* frame, int32_t kind,
                  uint32_t tolerance);
    void FreeMasks();
    bool GenerateFrameBitmaps();
    CRGBABitmap* GenerateBitmapDataForFrame(int32_t frame);
    void FreeFrameBitmaps();
    // The mask bytes of a frame (generated or stored), null for none.
    const uint8_t* FrameMask(int32_t frame) const;
    int32_t MaskRowBytes() const;
    int32_t MaskRows() const;

    // ---- drawing (angles in degrees) ---------------------------------------------------------------------
    // `drawer`: the instance drawing (a skeleton sprite then draws that
    // instance's own skeleton when the sprite is its sprite).
    void Draw(float subimg, float x, float y, float xscale, float yscale, float angle, uint32_t colour, float alpha,
              CInstance* drawer = nullptr);
    // An instance's default drawing (no Draw event): its image index, x, y,
    // scales, angle, blend and alpha; the Simple form for a plain transform.
    void DrawInstance(CInstance* instance);
    void DrawInstanceSimple(CInstance* instance);
    void DrawSimple(float subimg, float x, float y, CInstance* drawer = nullptr);
    void DrawPos(float subimg, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                 float alpha);
    void DrawStretched(float subimg, float x, float y, float width, float height, uint32_t colour, float alpha);
    void DrawPart(float subimg, float left, float top, float width, float height, float x, float y, float xscale,
                  float yscale, uint32_t colour, float alpha);
    void DrawGeneral(float subimg, float left, float top, float width, float height, float x, float y, float xscale,
                     float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
    void DrawTiled(float subimg, float x, float y, float xscale, float yscale, bool htiled, bool vtiled,
                   float regionLeft, float regionTop, float regionWidth, float regionHeight, uint32_t colour,
                   float alpha);

    int32_t m_numMasks = 0;
    SpriteMask* m_masks = nullptr;
    std::vector<CRGBABitmap*> m_bitmaps;
    std::vector<int32_t> m_textures;
    std::vector<TexturePageEntry*> m_tpes;
    const uint8_t* m_dataMasks = nullptr;
    const char* m_name = nullptr;
    CNineSlice* m_nineSlice = nullptr;      // kept alive by m_gcHolder
    CSpriteGCHolder* m_gcHolder = nullptr;  // pinned while m_nineSlice is set
    bool m_hasSequence = false;  // an embedded sequence drives the sprite
    // That sequence (pinned while the sprite keeps it), from the game data or
    // made by a texturegroup_add style.
    CScriptObject* m_sequence = nullptr;
    int32_t m_bboxMode = 0;
    float m_bboxLeft = 0, m_bboxTop = 0, m_bboxRight = 0, m_bboxBottom = 0;
    int32_t m_numFrames = 0;
    int32_t m_width = 1, m_height = 1;
    int32_t m_xOrigin = 0, m_yOrigin = 0;
    int32_t m_cullRadius = 0;
    int32_t m_textureFormat = 0;
    int32_t m_index = 0;
    int32_t m_numDataMasks = 0;
    uint32_t m_dataMaskBytes = 0;  // bytes of the stored masks inside the image
    float m_playbackSpeed = 30.0f;
    int32_t m_playbackSpeedType = 0;
    int32_t m_kind = 0;
    bool m_fromGameData = false;
    int32_t m_maskType = 1;
    bool m_masksOwned = false;
    bool m_transparent = true;
    bool m_smooth = false;
    bool m_preload = true;
    bool m_separateMasks = true;
    bool m_ownsTpes = false;
    // Kinds 1 and 3: the vector data (assets/VectorSprite.h), null otherwise.
    VectorSpriteData* m_vector = nullptr;
    // Kind 2: the skeleton data (assets/SkeletonSpriteHooks.h), owned; null
    // when none could be built.
    CSkeletonSprite* m_skeleton = nullptr;
    // Lets go of the frame entries (frees those the sprite owns).
    void DropOwnedTpes();
};

// The sprite table.
extern std::vector<CSprite*> g_Sprites;
extern std::deque<std::string> g_SpriteNames;  // a deque: names keep their place
extern int32_t g_SpriteDataCount;
// The sprites as the SPRT chunk made them (g_SpriteDataCount slots): a slot
// of the game data that a group added at run time took over gets its
// original back when that group is deleted.
extern std::vector<CSprite*> g_SpriteOriginals;
// Puts the game data's sprite back into a slot below g_SpriteDataCount
// (the sprite that stood there instead is destroyed) and makes its name find
// it again.
void Sprite_RestoreOriginal(int32_t index);
// Sprite names to indices (the first sprite of a name wins in the game data).
extern std::unordered_map<std::string, int32_t> g_SpriteNameMap;
int32_t Sprite_Count();
// The sprite of an index, null for an index outside the table or an empty slot.
CSprite* Sprite_Get(int32_t index);
const char* Sprite_GetName(int32_t index);
int32_t Sprite_Find(const char* name);
// Reads the SPRT chunk into the table; false when the chunk is broken (the
// table is then empty).
bool SPRT_Load(const uint8_t* body, uint32_t length, const uint8_t* imageStart, uint64_t imageSize);
void Sprite_FreeAll();

// Sprite culling switch (gpu_set_sprite_cull): g_SpriteCulling of
// graphics/GpuState.h.
// Whether a sphere may be visible in the current view (world matrix applied).
bool Graphics_SphereInFrustum(float x, float y, float z, float radius, bool useWorld);
