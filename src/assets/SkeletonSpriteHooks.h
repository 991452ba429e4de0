#pragma once
// The skeletal-animation subsystem's services to sprites: it stands above
// this layer and fills the table by field name at start-up. A skeleton
// sprite (kind 2) holds its data as an opaque CSkeletonSprite.

#include <cstdint>
#include <string>

class CSkeletonSprite;
class CInstance;
class CSprite;
class CScriptObject;
struct SpriteLoadRequest;

// A shape put to an instance's collision skeleton, in room coordinates: a
// point (x1, y1), a rectangle (x1, y1)-(x2, y2) with x1 <= x2 and y1 <= y2,
// a line, or the ellipse inscribed in a rectangle.
enum class SkeletonShapeKind { Point, Rectangle, Line, Ellipse };
struct SkeletonShape {
    SkeletonShapeKind kind = SkeletonShapeKind::Point;
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// A room pixel test of another instance's precise mask (the caller's
// context; true where its mask is set).
using SkeletonMaskPixel = bool (*)(const void* context, int32_t x, int32_t y);

struct SkeletonSpriteHooks {
    // Builds the skeleton data of a game-data skeleton body (`body` points at
    // its format version, `size` bytes of the image from there on) over the
    // sprite's page entries (`name`: the record's) into *out (null, or data the kit could not read,
    // which the hook reports). False, with the reason, when the body does not
    // fit in the image. Default: false ("no skeleton reader").
    bool (*loadFromGameData)(CSprite* sprite, const char* name, const uint8_t* body, uint64_t size,
                             CSkeletonSprite** out, std::string* error);
    // Makes the sprite a skeleton sprite from the atlas and skeleton texts
    // beside a ".json" file name (as the script gave it); false, the sprite
    // unchanged, when either is missing or unreadable. Default: false.
    bool (*loadFromFile)(CSprite* sprite, const char* name, int32_t xorigin, int32_t yorigin);
    // Starts an asynchronous load into the request: the texts are read and
    // parsed on the job workers, the atlas page files listed in the request,
    // and the request moved to its page-read state (or a failed one).
    // False when no load could start. Default: false.
    bool (*loadAsync)(SpriteLoadRequest* request);
    // The request's last step: gives the atlas pages textures from the page
    // images the request read and makes the sprite a skeleton sprite with
    // the request's skeleton; false when the request holds none. Default:
    // false.
    bool (*completeAsyncLoad)(CSprite* sprite, SpriteLoadRequest* request);
    // Frees a skeleton sprite (and a request's unfinished one). Default: nothing.
    void (*free)(CSkeletonSprite* skeleton);
    // The number of atlas pages; 0 without atlas. Default: 0.
    int32_t (*pageCount)(const CSkeletonSprite* skeleton);
    // The texture id of an atlas page (a page past the last one or below 1
    // gives the first page's); -1 for none. Default: -1.
    int32_t (*pageTexture)(const CSkeletonSprite* skeleton, int32_t page);
    // Draws a skeleton sprite: the instance's own skeleton when an instance
    // whose sprite it is is given (posed for `frame`), else the sprite's
    // first animation at that frame; angle in degrees, colour 0xBBGGRR.
    // Default: nothing drawn.
    void (*draw)(CSprite* sprite, CInstance* instance, float frame, float x, float y, float xscale, float yscale,
                 float angle, uint32_t colour, float alpha);
    // The collision box of an instance whose mask is a skeleton's (its mask
    // sprite's skeleton, or its own sprite's when it has no mask sprite and
    // the sprite's mask kind is 3), posed for its frame: 1 with the box of
    // its bounding-box attachments in room coordinates (left, top, right,
    // bottom), 0 when it has none, -1 when its mask is not a skeleton's.
    // Default: -1.
    int32_t (*boundsBox)(CInstance* instance, float box[4]);
    // Whether the instance collides by a skeleton's bounding boxes: its
    // mask sprite's skeleton, or without mask sprite its own when its
    // sprite's mask kind is 3. Default: false.
    bool (*usesSkeletonCollision)(CInstance* instance);
    // Poses that collision skeleton for the instance's frame, scale and
    // angle; true when the pose changed. Default: false.
    bool (*poseCollision)(CInstance* instance);
    // Poses it and tests a shape against its bounding-box polygons (touching
    // or inside). Default: false.
    bool (*collideShape)(CInstance* instance, const SkeletonShape& shape);
    // Poses it and tests the room pixels of the overlap of its polygons' box
    // with `box` (left, top, right, bottom) that `pixel` accepts against its
    // polygons. Default: false.
    bool (*collideMask)(CInstance* instance, const float box[4], SkeletonMaskPixel pixel, const void* context);
    // Poses both collision skeletons and tests their polygons against each
    // other (crossing or one inside the other). Default: false.
    bool (*collideSkeletons)(CInstance* a, CInstance* b);
    // Writes the skeleton keys of sprite_get_info (num_atlas to slots).
    // Default: nothing.
    void (*writeInfo)(const CSkeletonSprite* skeleton, CScriptObject* info);
};
extern SkeletonSpriteHooks g_SkeletonSpriteHooks;
void SkeletonSpriteHooks_Reset();
