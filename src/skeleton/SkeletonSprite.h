// Skeleton sprites: the kit objects that every instance of a kind-2 sprite
// shares (atlas, JSON reader, skeleton data), loaded from a ".json" file and
// the ".atlas" beside it, from the game data, or step by step for an
// asynchronous sprite load; and the engine texture behind each atlas page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kits/skeleton/SkeletonKit.h"

class CInstance;
class CSkeletonInstance;
class CSprite;
struct SpriteLoadRequest;
struct TexturePageEntry;

// The renderer object of an atlas page: a texture page entry of the game
// data, or a texture page of its own (`borrowed`: somebody else's).
struct SkeletonPageTexture {
    const TexturePageEntry* entry = nullptr;
    int32_t textureId = -1;
    bool borrowed = false;
    // A borrowed page's slot serial when it was borrowed: once the page is
    // freed (its sprite deleted) the slot may hold another page, which is
    // never drawn in its place.
    uint32_t serial = 0;
};

class CSkeletonSprite {
public:
    CSkeletonSprite() = default;
    ~CSkeletonSprite();
    CSkeletonSprite(const CSkeletonSprite&) = delete;
    CSkeletonSprite& operator=(const CSkeletonSprite&) = delete;

    // Loads "<dir><base>.atlas" and "<dir><base>.json" for the file name
    // of a ".json" file (as a script names it), each from the save area or
    // else beside the game; the fields stay null when that fails (messages
    // on the console).
    static CSkeletonSprite* LoadFromFile(const char* fileName);
    // Builds the skeleton of a game-data body (from its format version on)
    // over the sprite's page entries. False, with the reason, when the body
    // does not fit in its `size` bytes.
    static bool LoadFromGameData(const uint8_t* body, uint64_t size, const std::vector<TexturePageEntry*>& pages,
                                 CSkeletonSprite** out, std::string* error);
    // The asynchronous load of a sprite load request: the texts are read
    // and parsed on a job worker, which lists the atlas page files in the
    // request and moves it to its page-read state (or the no-data state).
    static bool LoadAsync(SpriteLoadRequest* request);
    // The request's last step: textures for the pages from the page images
    // it read; false when this atlas is not the request's.
    bool BindAtlasTextures(SpriteLoadRequest* request);

    bool Loaded() const { return json && skeletonData && atlas; }
    int32_t GetAtlasPageCount() const;
    int32_t GetAtlasPageTexture(int32_t page) const;
    // The distinct names of the attachments that any skin holds for the
    // slot, in byte order; empty for an unknown slot.
    std::vector<std::string> GetSlotAttachmentNames(const char* slotName) const;

    // Draws an instance's own skeleton posed for `frame` (the instance
    // given; made on first use), or without one the sprite's first
    // animation at that frame; angle in degrees, colour 0xBBGGRR.
    void Draw(CInstance* instance, const CSprite* sprite, float frame, float x, float y, float xscale, float yscale,
              float angle, uint32_t colour, float alpha);
    // Draws the sprite's skeleton with an animation and skin (null: the
    // first animation, the default skin) at a frame, on the instance's own
    // skeleton when one is given, else on a temporary one.
    void DrawAnimation(const char* animation, const char* skin, float frame, float x, float y, float xscale,
                       float yscale, float angle, uint32_t colour, float alpha, CInstance* instance,
                       const CSprite* sprite);
    // The same at a time in seconds, on a temporary skeleton.
    void DrawAtTime(const char* animation, const char* skin, float time, float x, float y, float xscale, float yscale,
                    float angle, uint32_t colour, float alpha);
    // Draws a copy of an instance's skeleton with an animation and skin.
    void DrawInstanceCopy(const CSkeletonInstance& source, const char* animation, const char* skin, float frame,
                          float x, float y, float xscale, float yscale, float angle, uint32_t colour, float alpha);
    // The bounding boxes of the animation (null: the first) at a frame, in
    // lines of the draw colour.
    void DrawCollision(const char* animation, float frame, float x, float y, float xscale, float yscale, float angle,
                       const CSprite* sprite);
    // The region and mesh attachments of a posed skeleton into the batch,
    // rotated by angle (degrees) and placed at (x, y).
    void DrawSkeleton(skel::Skeleton& skeleton, float x, float y, uint32_t colour, float alpha, float angle);

    skel::SkeletonJson* json = nullptr;
    skel::SkeletonData* skeletonData = nullptr;
    skel::Atlas* atlas = nullptr;
    skel::SkeletonClipping* clipper = nullptr;
    bool premultiplied = false;

    // Reads the atlas (pages named after `directory`, `rendererObject` for
    // the page hook) and then the skeleton from their texts; false with the
    // kit's reason.
    bool BuildFromTexts(const char* atlasText, size_t atlasLength, const char* directory, void* rendererObject,
                        const char* jsonText, size_t jsonLength, std::string* error);
};

// Skeleton drawing's blend settings: every slot's own blend mode (off at
// start), and premultiplied-alpha pages switching the normal blend to its
// premultiplied form (on at start).
extern bool g_SkeletonBlendModes;
extern bool g_SkeletonBlendOverride;

// The box and polygons of a bounds object placed at (x, y), in lines of
// the draw colour.
void SkeletonBounds_Draw(const skel::SkeletonBounds& bounds, float x, float y);
// A line of the draw colour: the engine's plain line, or under a game
// shader a line of textured vertices.
void Skeleton_DrawLine(float x1, float y1, float x2, float y2);
// Forgets the shader that skeleton drawing saw last (a new game's shaders
// may reuse its place).
void SkeletonDraw_ForgetShader();

// The page texture of a renderer object: the entry's page, else its own id.
int32_t SkeletonPageTexture_Id(const SkeletonPageTexture* page);

// The split of a file name into directory (with its separator) and base
// name (without the extension).
void SkeletonSprite_SplitName(const char* fileName, std::string* directory, std::string* base);

// The last skeleton error text (kit errors and incomplete game-data skeletons).
const std::string& Skeleton_LastError();
void Skeleton_SetLastError(const std::string& text);

// Points the kit's hooks at the engine (once; later calls change nothing).
void Skeleton_InstallKitHooks();
