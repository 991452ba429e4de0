// Asynchronous sprite loads (sprite_add_ext): one request per load in the
// texture loader's sprite list, advanced one state per frame; the file read
// and the decode run on the job workers and report into the request by id;
// the end of a load reaches scripts as an Image Loaded event (60) with
// "filename", "id", "http_status" and "status".
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct TexturePageEntry;

enum SpriteLoadState : int32_t {
    SPRITELOAD_NEW = 0,
    SPRITELOAD_WAITING = 1,
    SPRITELOAD_READ_PAGES = 2,
    SPRITELOAD_READING_PAGES = 3,
    SPRITELOAD_DECODE_PAGES = 4,
    SPRITELOAD_DECODING_PAGES = 5,
    SPRITELOAD_COMPLETE = 6,
    SPRITELOAD_LOADED = 7,
    SPRITELOAD_DELETED = 8,
    SPRITELOAD_FAILED = 10,
    SPRITELOAD_FINISHED = 11,
    SPRITELOAD_NOT_FOUND = 12,
    SPRITELOAD_NO_DATA = 13,
    SPRITELOAD_NOT_DECODED = 14,
    SPRITELOAD_NOT_COMPLETED = 15,
};

// Status values of the Image Loaded event.
enum SpriteLoadStatus : int32_t {
    SPRITELOAD_STATUS_OK = 0,
    SPRITELOAD_STATUS_NO_HTTP_DATA = -1,
    SPRITELOAD_STATUS_DELETED = -2,
    SPRITELOAD_STATUS_NOT_FOUND = -3,
    SPRITELOAD_STATUS_NO_DATA = -4,
    SPRITELOAD_STATUS_NOT_DECODED = -5,
    SPRITELOAD_STATUS_NOT_COMPLETED = -6,
};

struct SpriteLoadRequest {
    int32_t id = 0;
    int32_t spriteIndex = -1;
    int32_t frameCount = 0;
    int32_t xOrigin = 0, yOrigin = 0;
    bool prefetch = false;
    std::string fileName;
    uint8_t* data = nullptr;  // engine block
    int32_t dataSize = 0;
    uint32_t* pixels = nullptr;  // engine block
    int32_t pixelsWidth = 0, pixelsHeight = 0;
    int32_t httpStatus = 200;
    std::vector<TexturePageEntry*> frameEntries;
    float bounds[4] = {0, 0, 0, 0};  // left, right, top, bottom over all frames
    // Skeleton loads: the skeleton data the skeleton loader builds (opaque
    // here) and its atlas page files, their data and decoded pixels.
    void* skeleton = nullptr;
    std::vector<std::string> pageFiles;
    std::vector<uint8_t*> pageData;
    std::vector<int32_t> pageSizes;
    std::vector<uint32_t*> pagePixels;
    std::vector<int32_t> pageWidths, pageHeights;
    std::atomic<int32_t> pendingReads{0};
    int32_t pageToken = -1;
    std::atomic<int32_t> state{SPRITELOAD_NEW};
    bool spriteDeleted = false;
    bool completed = false;
    SpriteLoadRequest* next = nullptr;
    SpriteLoadRequest* previous = nullptr;
};

// Fills a new request (state 0, a fresh id).
void SpriteLoadRequest_Init(SpriteLoadRequest* r, const char* fileName, int32_t sprite, int32_t frames, int32_t xorigin,
                            int32_t yorigin, bool prefetch);
// Frees what the request still owns (not the request itself).
void SpriteLoadRequest_Free(SpriteLoadRequest* r);
// Whether a worker may still write into the request (states 1, 3 and 5).
bool SpriteLoadRequest_WorkerBusy(const SpriteLoadRequest* r);
// Decodes the request's data on a job worker by their first bytes; no
// decoder or no job: state 14.
void SpriteLoadRequest_Decode(SpriteLoadRequest* r);

// sprite_add_ext: a new empty sprite filled by a load over the next frames;
// -1 (after an event with status -3 or -4) when the file is missing or the
// load cannot start.
int32_t Sprite_AddExt(const char* name, int32_t frames, int32_t xorigin, int32_t yorigin, bool prefetch);
// Marks every request of the sprite as deleted (sprite_delete).
void SpriteLoad_SpriteDeleted(int32_t sprite);

// Downloads of sprite_add and sprite_replace ("http://" and "https://"
// names): the sprite exists (empty) at once and is filled from the
// downloaded image when the request completes in the async pump, which
// then delivers an Image Loaded event. `flags`: bit 0 mask type, bit 1
// remove background, bit 2 smooth, bit 3 started by sprite_replace. False
// when no request could be made.
bool Sprite_StartDownload(const char* url, int32_t sprite, int32_t frames, int32_t xorigin, int32_t yorigin,
                          int32_t flags);
enum SpriteHttpFlags : int32_t {
    SPRITEHTTP_MASK_TYPE = 1,
    SPRITEHTTP_REMOVE_BACK = 2,
    SPRITEHTTP_SMOOTH = 4,
    SPRITEHTTP_REPLACE = 8,
};

// A download that native code starts itself (with Http_Get and the two
// callbacks below): a new empty sprite, its index through `sprite`, and the
// record sprite_add's download keeps, whose first five int32 are the sprite,
// the frame count, the origin and the flags.
void* Sprite_NewDownloadRecord(int32_t* sprite, int32_t xorigin, int32_t yorigin, int32_t frames, int32_t flags);

// Completion callbacks of downloads (main thread, async pump) and the
// free callback of their context.
class CAsyncRequest;
int32_t Sprite_OnHttpLoaded(CAsyncRequest* request, void* context, int32_t* outMap);
int32_t Sprite_OnHttpLoadedExt(CAsyncRequest* request, void* context, int32_t* outMap);
void Sprite_FreeHttpContext(CAsyncRequest* request);

// Completion callbacks (job workers).
void Sprite_OnFileRead(uint8_t* data, uint32_t size, void* requestId);
void Sprite_OnImageDecoded(uint32_t* pixels, int32_t width, int32_t height, void* requestId);
