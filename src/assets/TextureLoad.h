// Dynamic texture pages: the loader that brings the external page files of
// texture groups (and pages of groups scripts add) into texture pages, whole
// groups or page by page, synchronously or as small state machines that the
// frame advances one state at a time while files are read and images
// decoded on the job workers. It also carries the asynchronous sprite loads
// (SpriteLoad.h). Main thread, except the two completion callbacks, which
// take the loader's lock and find their request by id.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/Lock.h"

// First word of a raw texture blob: bytes the device takes as they are, the
// width in bytes 7..9 and the height in bytes 10..12 (24-bit little-endian).
constexpr uint32_t TEXTURE_BLOB_SIGNATURE = 0x5CA1AB13u;

struct SpriteLoadRequest;

// Page request states.
enum TexturePageLoadState : int32_t {
    PAGELOAD_NEW = 0,
    PAGELOAD_READY = 1,
    PAGELOAD_READING = 2,
    PAGELOAD_READ = 3,
    PAGELOAD_DECODING = 4,
    PAGELOAD_CREATE = 5,
    PAGELOAD_DECODED = 6,
    PAGELOAD_FETCH = 7,
    PAGELOAD_LOADED = 8,
    PAGELOAD_CANCELLED = 9,
    PAGELOAD_FINISHED = 10,
    PAGELOAD_NO_PAGE = 11,
    PAGELOAD_NO_DATA = 12,
    PAGELOAD_NOT_DECODED = 13,
};

// Group request states.
enum TextureGroupLoadState : int32_t {
    GROUPLOAD_NEW = 0,
    GROUPLOAD_WAITING = 1,
    GROUPLOAD_DONE = 2,
    GROUPLOAD_CANCELLED = 3,
    GROUPLOAD_FINISHED = 4,
    GROUPLOAD_INVALID = 5,
    GROUPLOAD_PAGE_ERROR = 6,
};

// Decoders a page's data are given.
enum TexturePageDecoder : int32_t {
    PAGEDECODER_NONE = -1,
    PAGEDECODER_PNG = 1,
    PAGEDECODER_COMPACT = 2,
    PAGEDECODER_GIF = 3,
    PAGEDECODER_JPEG = 4,
    PAGEDECODER_BLOB = 5,
};

struct TextureLoadRequest {
    int32_t id = 0;
    int32_t textureId = -1;
    bool fetch = false;
    std::string fileName;
    uint8_t* data = nullptr;  // engine block (MEM_FREE)
    int32_t dataSize = 0;
    uint32_t* pixels = nullptr;  // engine block
    int32_t pixelsWidth = 0, pixelsHeight = 0;
    int32_t decoder = PAGEDECODER_NONE;
    std::atomic<int32_t> state{PAGELOAD_NEW};
    std::atomic<bool> cancelled{false};
    bool hasPage = false;  // the page was found in state 0
    TextureLoadRequest* next = nullptr;
    TextureLoadRequest* previous = nullptr;
};

struct TextureGroupLoadRequest {
    int32_t id = 0;
    int32_t group = -1;
    bool fetch = false;
    std::atomic<int32_t> state{GROUPLOAD_NEW};
    std::atomic<bool> cancelled{false};
    TextureGroupLoadRequest* next = nullptr;
    TextureGroupLoadRequest* previous = nullptr;
};

template <typename T>
struct RequestList {
    T* head = nullptr;
    T* tail = nullptr;
    int32_t count = 0;
    void Append(T* r) {
        r->next = nullptr;
        r->previous = tail;
        (tail ? tail->next : head) = r;
        tail = r;
        ++count;
    }
    void Unlink(T* r) {
        (r->previous ? r->previous->next : head) = r->next;
        (r->next ? r->next->previous : tail) = r->previous;
        r->next = r->previous = nullptr;
        --count;
    }
};

class TextureLoadManager {
public:
    TextureLoadManager() = default;
    ~TextureLoadManager();
    TextureLoadManager(const TextureLoadManager&) = delete;
    TextureLoadManager& operator=(const TextureLoadManager&) = delete;

    // Advances every queued page, sprite and group request by one state.
    void Update();
    // Runs a page request: one step when asynchronous (queueing it in its
    // first step), to its end otherwise. True when it ended loaded or cancelled.
    bool LoadTextureFile(TextureLoadRequest* request, bool asynchronous);
    // Runs a group request likewise; false when the group load failed.
    bool QueueRequest(TextureGroupLoadRequest* request, bool asynchronous);
    bool LoadGroup(int32_t group, bool fetch, bool asynchronous);
    bool UnloadGroup(int32_t group);
    void CancelGroupRequests(int32_t group);
    void CancelGroupRequest(TextureGroupLoadRequest* request);
    TextureLoadRequest* FindPageRequest(int32_t id);
    SpriteLoadRequest* FindRequest(int32_t id);
    // The first queued request of the group (with fetch set when fetch is
    // asked), or -1.
    int32_t FindGroupRequest(int32_t group, bool fetch);
    // A queued page request for the texture with fetch set, or null.
    TextureLoadRequest* FindFetchRequestForTexture(int32_t textureId);

    // A new page or group request with a fresh id.
    TextureLoadRequest* NewPageRequest(int32_t textureId, bool fetch);
    TextureGroupLoadRequest* NewGroupRequest(int32_t group, bool fetch);

    // Completion callbacks (worker threads).
    static void OnFileRead(uint8_t* data, uint32_t size, void* requestId);
    static void OnDecoded(uint32_t* pixels, int32_t width, int32_t height, void* requestId);

    // Sprite requests (SpriteLoad.cpp).
    bool ProcessSpriteRequest(SpriteLoadRequest* request, bool asynchronous);
    int32_t NextSpriteRequestId();

    // Drops every request (game end, tests).
    void Reset();

    PlatformLock& Lock() { return m_lock; }

    RequestList<TextureLoadRequest> m_pages;
    RequestList<SpriteLoadRequest> m_sprites;
    RequestList<TextureGroupLoadRequest> m_groups;
    bool m_autoload = true;
    bool m_async = true;
    bool m_debugMessages = false;
    int32_t m_defaultSprite = -1;

private:
    void StepPage(TextureLoadRequest* r, bool asynchronous);
    bool FindData(TextureLoadRequest* r, bool asynchronous);
    void CreateTexture(TextureLoadRequest* r, bool fromPixels);
    void EndPage(TextureLoadRequest* r);

    PlatformLock m_lock;
    int32_t m_pageCounter = 0;
    int32_t m_groupCounter = 0;
    int32_t m_spriteCounter = 0;
};

// The single loader of the process.
TextureLoadManager& TextureLoadManager_Get();
// A texture group's load state as texturegroup_get_status gives it: 0
// unloaded, 1 loading (a request is queued), 2 loaded, 3 fetched (loaded
// with its device textures); -1 for no such group.
int32_t TextureGroup_GetLoadStatus(int32_t group);
// The external file a page's pixels are read from ("" for an added
// group's page that comes from a buffer).
std::string TexturePage_ExternalFileName(int32_t textureId);
// Texture debug level (texture_debug_messages): above 0 prints each load.
extern int32_t g_TextureDebugLevel;
// Installs the page hooks and the per-frame update.
void TextureLoad_Install();
