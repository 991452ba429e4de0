/*
 * Loads sprite images in steps, from local files, from skeleton texts with their atlas pages, and
 * from web addresses. A load is a request in the texture loader's sprite list, and
 * ProcessSpriteRequest moves it on by one state per call. Read and decode callbacks find the
 * request again by its id, store their result in it and then set the next state. CompleteAsyncLoad
 * fills the sprite at the end, and the event for scripts is posted one step later. Downloads begun
 * by Sprite_StartDownload make no request: their completion callback fills the sprite directly.
 */
#include "assets/SpriteLoad.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "assets/ImageDecode.h"
#include "assets/SkeletonSpriteHooks.h"
#include "assets/Sprite.h"
#include "assets/SpriteRuntime.h"
#include "assets/TextureLoad.h"
#include "assets/VectorSprite.h"
#include "core/DebugOutput.h"
#include "core/MemoryManager.h"
#include "graphics/RenderTargets.h"
#include "graphics/Texture.h"
#include "graphics/TexturePages.h"
#include "io/FileArea.h"
#include "io/FileReadAsync.h"
#include "library/ds/DsEventMaps.h"
#include "network/Http.h"
#include "platform/Jobs.h"
#include "runtime/Async.h"

namespace {

// Callbacks carry the request's id inside the pointer, not its address. FindRequest simply does
// not find an id whose request has gone, whereas a stale address would still be followed.
void* IdToUser(int32_t id) { return reinterpret_cast<void*>(static_cast<intptr_t>(id)); }
int32_t UserToId(void* user) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(user)); }

// The exchange is atomic and sequentially consistent, so a thread that reads the new state also
// sees the fields written before it. Store the results first and set the state last.
void SetState(SpriteLoadRequest* r, int32_t s) { r->state.exchange(s); }

// In the argument list a key is followed by a number and a string; numeric values pass null for
// the string.
void PostEvent(const char* fileName, int32_t sprite, int32_t httpStatus, int32_t status) {
    const int32_t map =
        DsMap_CreateFromArgs(4, "filename", 0.0, fileName ? fileName : "", "id", double(sprite), nullptr, "http_status",
                             double(httpStatus), nullptr, "status", double(status), nullptr);
    // A negative index means that no map was made, and then no event is posted.
    if (map >= 0) AsyncEvent_PostMap(map, ASYNC_EVENT_IMAGE_LOADED);
}

void PostEvent(const SpriteLoadRequest* r, int32_t status) {
    PostEvent(r->fileName.c_str(), r->spriteIndex, r->httpStatus, status);
}

// `ext` must be given in lower case, since only the name's letters are folded. A name that is
// nothing but the extension does not match: ".json" has n = e = 5 and fails the length test.
bool HasExtension(const char* name, const char* ext) {
    const size_t n = std::strlen(name), e = std::strlen(ext);
    if (n <= e) return false;
    for (size_t i = 0; i < e; ++i)
        if (std::tolower(static_cast<unsigned char>(name[n - e + i])) != ext[i]) return false;
    return true;
}

// Page-read and page-decode records of skeleton loads.
struct PageJob {
    int32_t request;
    int32_t page;
};

// Owns `data` and the PageJob: the bytes go into the request's page slot or are freed, and the job
// is deleted in either case. A failed read leaves the slot null but still counts down, or the
// request would stay in state 3.
void SpriteLoadRequest_OnPageRead(uint8_t* data, uint32_t size, void* user) {
    auto* job = static_cast<PageJob*>(user);
    TextureLoadManager& m = TextureLoadManager_Get();
    SpriteLoadRequest* r = m.FindRequest(job->request);
    if (!r) {
        MEM_FREE(data);
    } else {
        if (data && size > 0 && size <= 0x7FFFFFFFu && size_t(job->page) < r->pageData.size()) {
            r->pageData[size_t(job->page)] = data;
            r->pageSizes[size_t(job->page)] = int32_t(size);
        } else {
            MEM_FREE(data);
        }
        // The last read moves the request on: nothing waits in a loop.
        if (r->pendingReads.fetch_sub(1) == 1) SetState(r, r->prefetch ? SPRITELOAD_DECODE_PAGES : SPRITELOAD_COMPLETE);
    }
    delete job;
}

// Stores the pixels but sets no state, since other pages may still be decoding. The change to
// state 6 comes from SpriteLoadRequest_OnPagesDecoded, or from DecodePages itself when there is no
// job manager.
void SpriteLoadRequest_OnPageDecoded(uint32_t* pixels, int32_t width, int32_t height, void* user) {
    auto* job = static_cast<PageJob*>(user);
    SpriteLoadRequest* r = TextureLoadManager_Get().FindRequest(job->request);
    if (r && size_t(job->page) < r->pagePixels.size() && pixels) {
        r->pagePixels[size_t(job->page)] = pixels;
        r->pageWidths[size_t(job->page)] = width;
        r->pageHeights[size_t(job->page)] = height;
    } else {
        MEM_FREE(pixels);
    }
    delete job;
}

// Runs once for the whole set of pages. A request that has gone by then is ignored.
void SpriteLoadRequest_OnPagesDecoded(void* user) {
    TextureLoadManager& m = TextureLoadManager_Get();
    PlatformLockGuard lock(m.Lock());
    if (SpriteLoadRequest* r = m.FindRequest(UserToId(user))) SetState(r, SPRITELOAD_COMPLETE);
}

// One read made now (save area, or a read that could not be started).
void StorePageNow(SpriteLoadRequest* r, int32_t page, const std::string& path) {
    uint32_t size = 0;
    uint8_t* data = File_ReadAll(path.c_str(), &size);
    if (data && size > 0 && size <= 0x7FFFFFFFu) {
        r->pageData[size_t(page)] = data;
        r->pageSizes[size_t(page)] = int32_t(size);
    } else {
        MEM_FREE(data);
    }
    // The old count needs no test here: ReadPages still holds its extra count while this runs, so
    // this cannot be the last one.
    r->pendingReads.fetch_sub(1);
}

// State 2: the skeleton's atlas page files, read in parallel.
void ReadPages(SpriteLoadRequest* r) {
    const int32_t n = int32_t(r->pageFiles.size());
    // The slots are sized before a read starts, because the callbacks check the page number
    // against their size and then write into them.
    r->pageData.assign(size_t(n), nullptr);
    r->pageSizes.assign(size_t(n), 0);
    r->pagePixels.assign(size_t(n), nullptr);
    r->pageWidths.assign(size_t(n), 0);
    r->pageHeights.assign(size_t(n), 0);
    // One extra count held until every read is started, so that the last
    // read to finish (here or on a worker) moves the state.
    r->pendingReads.store(n + 1);
    // State 3 is set before the first read starts. It is one of the states in which
    // SpriteLoadRequest_WorkerBusy reports the request as in use.
    SetState(r, SPRITELOAD_READING_PAGES);
    for (int32_t i = 0; i < n; ++i) {
        const char* name = r->pageFiles[size_t(i)].c_str();
        std::string saved, bundled;
        // A file in the save area takes the place of a bundled one with the same name, and is read
        // on this thread.
        if (File_MapToSaveArea(&saved, name) == 0 && File_IsRegularFile(saved.c_str())) {
            StorePageNow(r, i, saved);
            continue;
        }
        File_MapToBundleArea(&bundled, name);
        if (!bundled.empty() && File_IsRegularFile(bundled.c_str())) {
            auto* job = new PageJob{r->id, i};
            // When the read cannot be started the job is still owned here, so it is deleted and
            // the page is read at once instead.
            if (!File_ReadAllAsync(name, SpriteLoadRequest_OnPageRead, job)) {
                delete job;
                StorePageNow(r, i, bundled);
            }
            continue;
        }
        r->pendingReads.fetch_sub(1);  // a missing page stays empty
    }
    // Drops the extra count. With two pages the count starts at 3: if both reads are done it is 1
    // here and this thread moves the state, otherwise the last page callback does. Without
    // prefetch the pages stay undecoded and the load goes straight to state 6.
    if (r->pendingReads.fetch_sub(1) == 1) SetState(r, r->prefetch ? SPRITELOAD_DECODE_PAGES : SPRITELOAD_COMPLETE);
}

// State 4: every page with data decoded under one task token.
void DecodePages(SpriteLoadRequest* r) {
    JobManager* jobs = JobManager_Get();
    // One token is shared by the page decodes, so that a single closing job can follow them.
    const int32_t token = jobs ? jobs->CreateToken() : -1;
    SetState(r, SPRITELOAD_DECODING_PAGES);
    for (size_t i = 0; i < r->pageData.size(); ++i) {
        const uint8_t* d = r->pageData[i];
        const int32_t size = r->pageSizes[i];
        // The signature tests below read four bytes, so shorter data is passed over. Such a page,
        // like one in an unknown format, keeps null pixels and does not fail the load.
        if (!d || size < 4) continue;
        bool (*decode)(const uint8_t*, int32_t, ImageDecodedCallback, void*, int32_t) = nullptr;
        if (d[0] == 0x89 && std::memcmp(d + 1, "PNG", 3) == 0) decode = PNG_DecodeAsync;
        else if (std::memcmp(d, "fioq", 4) == 0 || std::memcmp(d, "2zoq", 4) == 0) decode = QOI_DecodeAsync;
        else if (std::memcmp(d, "GIF8", 4) == 0) decode = GIF_DecodeAsync;
        else if (d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) decode = JPEG_DecodeAsync;
        if (!decode) continue;
        auto* job = new PageJob{r->id, int32_t(i)};
        // A decode that did not start leaves the job with this function, which has to delete it.
        if (!decode(d, size, SpriteLoadRequest_OnPageDecoded, job, token)) delete job;
    }
    if (!jobs) {
        SetState(r, SPRITELOAD_COMPLETE);  // the decodes ran on this thread
        return;
    }
    jobs->ReleaseTaskToken(token);
    // The closing job is submitted with the token, and its callback moves the request to state 6.
    // If it cannot be submitted, nothing else would move the request on, so the load ends in state
    // 14.
    if (jobs->Submit(SpriteLoadRequest_OnPagesDecoded, IdToUser(r->id), -1, &token, 1, false) < 0)
        SetState(r, SPRITELOAD_NOT_DECODED);
}

// The frames of a decoded strip: each frame's entry cropped to its opaque
// pixels, and the bounds over all frames. A frame without an opaque pixel
// gets an empty entry that adds nothing to the bounds.
void CutFrames(SpriteLoadRequest* r, const uint32_t* pixels, int32_t width, int32_t height,
               std::vector<TexturePageEntry*>* entries, float bounds[4]) {
    const int32_t n = std::max(r->frameCount, 1);
    // Integer division: a strip 100 pixels wide with 3 frames gives frames of 33, and the last
    // column belongs to none. CompleteAsyncLoad divides the same way for the sprite's width, and
    // the two must agree.
    const int32_t w = width / n;
    int32_t left = INT32_MAX, right = INT32_MIN, top = INT32_MAX, bottom = INT32_MIN;
    for (int32_t f = 0; f < n; ++f) {
        const int32_t x0 = f * w;
        int32_t minX = INT32_MAX, maxX = INT32_MIN, minY = INT32_MAX, maxY = INT32_MIN;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = x0; x < x0 + w; ++x)
                if (pixels[size_t(y) * size_t(width) + size_t(x)] >> 24) {
                    minX = std::min(minX, x), maxX = std::max(maxX, x);
                    minY = std::min(minY, y), maxY = std::max(maxY, y);
                }
        auto* e = new TexturePageEntry{};
        e->original_width = int16_t(w);
        e->original_height = int16_t(height);
        // No page exists yet. CompleteAsyncLoad writes the page's index here before it registers
        // the entry.
        e->texture = -1;
        if (maxX >= minX) {
            // x is a position in the strip and x_offset one in the frame. In frame 1 of a strip
            // with w = 33, opaque columns 40 to 50 give x = 40, w = 11 and x_offset = 7, and offer
            // 7 and 17 to the bounds, whose edges are inclusive.
            e->x = int16_t(minX), e->y = int16_t(minY);
            e->w = e->crop_width = int16_t(maxX - minX + 1);
            e->h = e->crop_height = int16_t(maxY - minY + 1);
            e->x_offset = int16_t(minX - x0), e->y_offset = int16_t(minY);
            left = std::min(left, minX - x0), right = std::max(right, maxX - x0);
            top = std::min(top, minY), bottom = std::max(bottom, maxY);
        } else {
            // The sizes stay zero. GenerateBitmapDataForFrame takes such an entry as a frame with
            // nothing in it and returns a clear bitmap.
            e->x = int16_t(x0);
        }
        entries->push_back(e);
    }
    // True when no frame had an opaque pixel: left is still INT32_MAX and right INT32_MIN, so the
    // bounds become zeros.
    if (left > right) left = right = top = bottom = 0;
    bounds[0] = float(left), bounds[1] = float(right), bounds[2] = float(top), bounds[3] = float(bottom);
}

}  // namespace

// ---- requests -------------------------------------------------------------------------------

void SpriteLoadRequest_Init(SpriteLoadRequest* r, const char* fileName, int32_t sprite, int32_t frames, int32_t xorigin,
                            int32_t yorigin, bool prefetch) {
    r->spriteIndex = sprite;
    // A negative count becomes 0 here, and the places that divide by the field raise it to 1
    // first.
    r->frameCount = frames < 0 ? 0 : frames;
    r->xOrigin = xorigin, r->yOrigin = yorigin;
    r->prefetch = prefetch;
    r->fileName = fileName ? fileName : "";
    // Local files keep this value, so their event reports 200; a download overwrites it with its
    // own status.
    r->httpStatus = 200;
    r->state.store(SPRITELOAD_NEW);
    r->spriteDeleted = r->completed = false;
    r->id = TextureLoadManager_Get().NextSpriteRequestId();
}

// What is freed depends on `completed`. After a finished load the file data, page data and frame
// entries count as the sprite's and are left alone, while decoded pixels are freed in both cases.
// Pointers and lists are cleared, so a second call frees nothing twice.
void SpriteLoadRequest_Free(SpriteLoadRequest* r) {
    if (r->skeleton) g_SkeletonSpriteHooks.free(static_cast<CSkeletonSprite*>(r->skeleton));
    r->skeleton = nullptr;
    MEM_FREE(r->pixels);
    r->pixels = nullptr;
    if (!r->completed) {
        MEM_FREE(r->data);
        for (TexturePageEntry* e : r->frameEntries) delete e;
    }
    r->data = nullptr;
    r->frameEntries.clear();
    for (uint32_t* p : r->pagePixels) MEM_FREE(p);
    if (!r->completed)
        for (uint8_t* d : r->pageData) MEM_FREE(d);
    r->pagePixels.clear();
    r->pageData.clear();
}

// The request must stay alive while this is true: the page callbacks write through its pointer
// after FindRequest has released the lock.
bool SpriteLoadRequest_WorkerBusy(const SpriteLoadRequest* r) {
    const int32_t s = r->state.load();
    return s == SPRITELOAD_WAITING || s == SPRITELOAD_READING_PAGES || s == SPRITELOAD_DECODING_PAGES;
}

// Takes the lock itself, even when the caller already holds it as Sprite_OnFileRead does, so the
// lock must let the same thread enter twice. Null when no request in the list has the id.
SpriteLoadRequest* TextureLoadManager::FindRequest(int32_t id) {
    PlatformLockGuard lock(m_lock);
    for (SpriteLoadRequest* r = m_sprites.head; r; r = r->next)
        if (r->id == id) return r;
    return nullptr;
}

// The first bytes decide, not the file name's extension: PNG data in a file named .jpg goes to the
// PNG decoder. Data under four bytes matches nothing.
void SpriteLoadRequest_Decode(SpriteLoadRequest* r) {
    const uint8_t* d = r->data;
    const int32_t size = r->dataSize;
    bool (*decode)(const uint8_t*, int32_t, ImageDecodedCallback, void*, int32_t) = nullptr;
    const char* message = nullptr;
    if (d && size >= 4) {
        if (std::memcmp(d, "GIF8", 4) == 0)
            decode = GIF_DecodeAsync, message = "sprite_add_ext() - couldn't decompress GIF\n";
        else if (d[0] == 0x89 && std::memcmp(d + 1, "PNG", 3) == 0)
            decode = PNG_DecodeAsync, message = "sprite_add_ext() - couldn't decompress PNG\n";
        else if (std::memcmp(d, "fioq", 4) == 0 || std::memcmp(d, "2zoq", 4) == 0)
            decode = QOI_DecodeAsync, message = "sprite_add_ext() - couldn't decompress QIOF\n";
        else if (d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF)
            decode = JPEG_DecodeAsync, message = "sprite_add_ext() - couldn't decompress JPEG\n";
    }
    if (!decode) return SetState(r, SPRITELOAD_NOT_DECODED);
    // The message is printed when the decode cannot be started. A decode that starts and then
    // fails is dealt with in Sprite_OnImageDecoded, without a message.
    if (!decode(d, size, Sprite_OnImageDecoded, IdToUser(r->id), -1)) {
        g_OutputChannel.Printf("%s", message);
        SetState(r, SPRITELOAD_NOT_DECODED);
    }
}

// Takes over `data`, which is either freed on a failing path or kept by the request. Sprite_AddExt
// also calls this directly for the reads it makes itself.
void Sprite_OnFileRead(uint8_t* data, uint32_t size, void* user) {
    TextureLoadManager& m = TextureLoadManager_Get();
    PlatformLockGuard lock(m.Lock());
    SpriteLoadRequest* r = m.FindRequest(UserToId(user));
    if (!r) {
        MEM_FREE(data);
        return;
    }
    // dataSize is a signed 32-bit count, so a file of more than 0x7FFFFFFF bytes is turned down
    // like an empty one.
    if (!data || size == 0 || size > 0x7FFFFFFFu) {
        MEM_FREE(data);
        SetState(r, SPRITELOAD_NO_DATA);
        return;
    }
    r->data = data;
    r->dataSize = int32_t(size);
    SpriteLoadRequest_Decode(r);
}

// ---- downloads ---------------------------------------------------------------------------------

namespace {

// What a download needs when it completes (owned by its HTTP request).
// Extension DLLs hold the record of their own downloads and may read its
// first five fields: their order stays.
struct SpriteHttpContext {
    int32_t sprite;
    int32_t frames;
    int32_t xorigin, yorigin;
    int32_t flags;
    int32_t requestId;  // sprite_add_ext's load request, else -1
};

// The body of a request that ended well, or null (size 0).
const uint8_t* Body(CAsyncRequest* r, int32_t* size) {
    *size = r->sizeDownloaded.load();
    // The transfer must have ended with result 0 and left some bytes. The HTTP status is not
    // looked at here, so an error page with a body passes; the callers test for 200 themselves.
    const bool ok = static_cast<HttpRequest*>(r)->result.load() == 0 && r->buffer && *size > 0;
    if (!ok) *size = 0;
    return ok ? r->buffer : nullptr;
}

const char* UrlOf(CAsyncRequest* r) { return r->name ? r->name : ""; }

}  // namespace

void Sprite_FreeHttpContext(CAsyncRequest* r) {
    delete static_cast<SpriteHttpContext*>(r->payload);
    r->payload = nullptr;
}

// The event's status says whether bytes arrived, not whether they made a sprite: a 404 answer with
// a body gives http_status 404 and status 0. The image is used if the HTTP status is 200 and the
// sprite still exists.
int32_t Sprite_OnHttpLoaded(CAsyncRequest* r, void* payload, int32_t* outMap) {
    const auto* c = static_cast<const SpriteHttpContext*>(payload);
    int32_t size = 0;
    const uint8_t* data = Body(r, &size);
    const int32_t httpStatus = r->status.load();
    *outMap = DsMap_CreateFromArgs(4, "filename", 0.0, UrlOf(r), "id", double(c->sprite), nullptr, "http_status",
                                   double(httpStatus), nullptr, "status", data ? 0.0 : -1.0, nullptr);
    CSprite* s = Sprite_Get(c->sprite);
    if (httpStatus == 200 && data && s) {
        const bool removeBack = (c->flags & SPRITEHTTP_REMOVE_BACK) != 0;
        if (!s->LoadFromImageData(data, size, c->frames, c->flags & SPRITEHTTP_MASK_TYPE, removeBack,
                                  (c->flags & SPRITEHTTP_SMOOTH) != 0, c->xorigin, c->yorigin, !removeBack))
            g_DebugOutputChannel.Printf("Failed to decode data in Sprite_Add %s\n",
                                        Http_UrlForMessages(UrlOf(r)).c_str());
        Sprite_EnterName(c->sprite);
        Sprite_InvalidateInstances(c->sprite);
    }
    return ASYNC_EVENT_IMAGE_LOADED;
}

// Delivers no event itself, hence the -1 results. ProcessSpriteRequest posts it when the load has
// ended.
int32_t Sprite_OnHttpLoadedExt(CAsyncRequest* r, void* payload, int32_t* outMap) {
    *outMap = -1;
    const auto* c = static_cast<const SpriteHttpContext*>(payload);
    TextureLoadManager& m = TextureLoadManager_Get();
    PlatformLockGuard lock(m.Lock());
    SpriteLoadRequest* request = m.FindRequest(c->requestId);
    if (!request) return -1;
    int32_t size = 0;
    const uint8_t* data = Body(r, &size);
    const int32_t httpStatus = r->status.load();
    uint8_t* copy = nullptr;
    // With another HTTP status, no body or a deleted sprite there is no copy, and the request goes
    // to state 13.
    if (httpStatus == 200 && data && Sprite_Get(request->spriteIndex)) {
        // The body stays with the HTTP request, while the load request frees its data with
        // MEM_FREE, so it needs an engine block of its own.
        copy = static_cast<uint8_t*>(MEM_ALLOC(size_t(size)));
        if (copy) std::memcpy(copy, data, size_t(size));
    }
    request->httpStatus = httpStatus;
    if (!copy) {
        SetState(request, SPRITELOAD_NO_DATA);
        return -1;
    }
    request->data = copy;
    request->dataSize = size;
    SpriteLoadRequest_Decode(request);
    return -1;
}

bool Sprite_StartDownload(const char* url, int32_t sprite, int32_t frames, int32_t xorigin, int32_t yorigin,
                          int32_t flags) {
    // The -1 says that no load request belongs to this download. Once Http_Get has accepted the
    // context, Sprite_FreeHttpContext deletes it; if Http_Get fails, it is deleted here.
    auto* context = new SpriteHttpContext{sprite, frames, xorigin, yorigin, flags, -1};
    g_AsyncHttpUsed = true;
    if (Http_Get(url, Sprite_OnHttpLoaded, Sprite_FreeHttpContext, context)) return true;
    delete context;
    return false;
}

// The caller gets a void pointer and cannot delete the record through it: it has to reach
// Sprite_FreeHttpContext, which knows the type.
void* Sprite_NewDownloadRecord(int32_t* sprite, int32_t xorigin, int32_t yorigin, int32_t frames, int32_t flags) {
    const int32_t index = Sprite_AppendSlot(nullptr);
    Sprite_EnterName(index);
    if (sprite) *sprite = index;
    return new SpriteHttpContext{index, frames, xorigin, yorigin, flags, -1};
}

// Takes over `pixels`. The frame count is read under the lock, the strip is cut without it, and
// the result is stored under it again. The request is looked up a second time because it may have
// gone while the lock was free.
void Sprite_OnImageDecoded(uint32_t* pixels, int32_t width, int32_t height, void* user) {
    TextureLoadManager& m = TextureLoadManager_Get();
    int32_t frames = 0;
    {
        PlatformLockGuard lock(m.Lock());
        SpriteLoadRequest* r = m.FindRequest(UserToId(user));
        if (!r || !pixels || width <= 0 || height <= 0) {
            MEM_FREE(pixels);
            if (r) SetState(r, SPRITELOAD_NOT_DECODED);
            return;
        }
        frames = r->frameCount;
    }
    // The cut runs outside the lock: it reads only the pixels.
    SpriteLoadRequest scratch;
    scratch.frameCount = frames;
    std::vector<TexturePageEntry*> entries;
    float bounds[4];
    // An image narrower than its frame count, such as 3 pixels for 4 frames, would give frames of
    // width 0. No entries are made then, and the load ends in state 14.
    if (width / std::max(frames, 1) > 0) CutFrames(&scratch, pixels, width, height, &entries, bounds);
    PlatformLockGuard lock(m.Lock());
    SpriteLoadRequest* r = m.FindRequest(UserToId(user));
    if (!r || entries.empty()) {
        for (TexturePageEntry* e : entries) delete e;
        MEM_FREE(pixels);
        if (r) SetState(r, SPRITELOAD_NOT_DECODED);
        return;
    }
    r->frameEntries = std::move(entries);
    std::copy(bounds, bounds + 4, r->bounds);
    // The pixels stay: the page is made from them without a second decode.
    r->pixels = pixels;
    r->pixelsWidth = width;
    r->pixelsHeight = height;
    SetState(r, SPRITELOAD_COMPLETE);
}

bool CSprite::CompleteAsyncLoad(SpriteLoadRequest* r) {
    const int32_t index = m_index;
    const char* name = m_name;
    // Index and name are carried over Free, since the sprite keeps its slot while its content is
    // replaced. A false return after this point leaves the sprite emptied, and the caller sets
    // state 15.
    Free();
    m_index = index, m_name = name;
    if (r->skeleton) {
        if (!g_SkeletonSpriteHooks.completeAsyncLoad(this, r)) return false;
        Sprite_InvalidateInstances(m_index);
        return true;
    }
    if (!r->pixels || r->pixelsWidth <= 0 || r->pixelsHeight <= 0 || r->frameEntries.empty()) return false;
    // r->pixels stays with the request, and SpriteLoadRequest_Free frees it later.
    CTexture* t = Texture_Create(r->pixelsWidth, r->pixelsHeight, TEXTURE_FORMAT_RGBA8, r->pixels, false);
    const int32_t page = TexturePage_CreateFromTexture(t, r->pixelsWidth, r->pixelsHeight);
    if (page < 0) return false;
    if (r->prefetch) Texture_Prepare(t, -1);
    // The page is made from the decoded pixels: the file's bytes are done with.
    MEM_FREE(r->data);
    r->data = nullptr;
    r->dataSize = 0;
    m_transparent = false;
    m_smooth = false;
    m_numFrames = std::max(r->frameCount, 1);
    m_width = r->pixelsWidth / m_numFrames;
    m_height = r->pixelsHeight;
    m_bboxMode = BBOX_AUTOMATIC;
    m_preload = true;
    m_maskType = 0;
    m_xOrigin = r->xOrigin, m_yOrigin = r->yOrigin;
    m_textures.assign(1, page);
    // The entries now belong to the sprite. The request's list is emptied so that
    // SpriteLoadRequest_Free cannot delete them as well.
    m_tpes = std::move(r->frameEntries);
    r->frameEntries.clear();
    for (TexturePageEntry* e : m_tpes) {
        e->texture = int16_t(page);
        TexturePageEntry_Register(e);
    }
    m_ownsTpes = true;
    // Works from the width, height and origin, so those have to be set first.
    UpdateCullRadius();
    // These come from CutFrames, in the order left, right, top, bottom, so the automatic box needs
    // no second pass over the pixels.
    m_bboxLeft = r->bounds[0], m_bboxRight = r->bounds[1], m_bboxTop = r->bounds[2], m_bboxBottom = r->bounds[3];
    Sprite_InvalidateInstances(m_index);
    return true;
}

bool TextureLoadManager::ProcessSpriteRequest(SpriteLoadRequest* r, bool) {
    switch (r->state.load()) {
    case SPRITELOAD_NEW: {
        // The state changes before the request joins the list; a request still in state 0 would be
        // appended a second time by the next call for it.
        SetState(r, SPRITELOAD_WAITING);
        PlatformLockGuard lock(m_lock);
        m_sprites.Append(r);
        return false;
    }
    case SPRITELOAD_READ_PAGES:
        if (r->spriteDeleted) SetState(r, SPRITELOAD_DELETED);
        else if (!r->skeleton || r->pageFiles.empty()) SetState(r, SPRITELOAD_NOT_FOUND);
        else ReadPages(r);
        return false;
    case SPRITELOAD_DECODE_PAGES:
        if (r->spriteDeleted) SetState(r, SPRITELOAD_DELETED);
        else if (!r->skeleton || r->pageFiles.empty()) SetState(r, SPRITELOAD_NOT_FOUND);
        else DecodePages(r);
        return false;
    case SPRITELOAD_COMPLETE: {
        if (r->spriteDeleted) return SetState(r, SPRITELOAD_DELETED), false;
        CSprite* s = Sprite_Get(r->spriteIndex);
        if (!s) return SetState(r, SPRITELOAD_NOT_FOUND), false;
        const bool ok = s->CompleteAsyncLoad(r);
        SetState(r, ok ? SPRITELOAD_LOADED : SPRITELOAD_NOT_COMPLETED);
        return false;
    }
    case SPRITELOAD_LOADED:
        PostEvent(r, SPRITELOAD_STATUS_OK);
        // From here on SpriteLoadRequest_Free leaves the loaded data and the frame entries to the
        // sprite.
        r->completed = true;
        SetState(r, SPRITELOAD_FINISHED);
        return true;
    case SPRITELOAD_DELETED:
        PostEvent(r, SPRITELOAD_STATUS_DELETED);
        SetState(r, SPRITELOAD_FINISHED);
        return true;
    case SPRITELOAD_FAILED: SetState(r, SPRITELOAD_FINISHED); return false;
    case SPRITELOAD_NOT_FOUND:
    case SPRITELOAD_NO_DATA:
    case SPRITELOAD_NOT_DECODED:
    case SPRITELOAD_NOT_COMPLETED: {
        // Indexed by the state's distance from state 12: state 14 gives entry 2,
        // SPRITELOAD_STATUS_NOT_DECODED (-5). The four states must stay consecutive and in this
        // order.
        static const int32_t kStatus[] = {SPRITELOAD_STATUS_NOT_FOUND, SPRITELOAD_STATUS_NO_DATA,
                                          SPRITELOAD_STATUS_NOT_DECODED, SPRITELOAD_STATUS_NOT_COMPLETED};
        PostEvent(r, kStatus[r->state.load() - SPRITELOAD_NOT_FOUND]);
        SetState(r, SPRITELOAD_FAILED);
        return false;
    }
    default: return false;  // waiting for a worker
    }
}

// ---- sprite_add_ext ---------------------------------------------------------------------------

int32_t Sprite_AddExt(const char* name, int32_t frames, int32_t xorigin, int32_t yorigin, bool prefetch) {
    if (!name) return -1;
    // The slot is taken first, so that its index can go into the request. The ways out below
    // either keep it and enter its name, or hand it back with Sprite_GiveUpSlot.
    const int32_t index = Sprite_AppendSlot(nullptr);
    if (frames == 0) frames = 1;
    TextureLoadManager& m = TextureLoadManager_Get();
    if (std::strncmp(name, "http://", 7) == 0 || std::strncmp(name, "https://", 8) == 0) {
        auto* r = new SpriteLoadRequest();
        SpriteLoadRequest_Init(r, name, index, frames, xorigin, yorigin, prefetch);
        const int32_t id = r->id;
        // Puts the request into the list before the download starts, because the completion
        // callback looks it up there by id.
        m.ProcessSpriteRequest(r, true);
        auto* context = new SpriteHttpContext{index, frames, xorigin, yorigin, 0, id};
        g_AsyncHttpUsed = true;
        if (!Http_Get(name, Sprite_OnHttpLoadedExt, Sprite_FreeHttpContext, context)) {
            // No request could be made: the download failed (no data).
            delete context;
            // The request is already in the list, so it is not deleted here. State 13 lets
            // ProcessSpriteRequest post the failure, and the caller still gets the sprite's index,
            // unlike for a missing file.
            PlatformLockGuard lock(m.Lock());
            r->httpStatus = 0;
            SetState(r, SPRITELOAD_NO_DATA);
        }
        Sprite_EnterName(index);
        return index;
    }
    std::string saved, bundled;
    const bool inSave = File_MapToSaveArea(&saved, name) == 0 && File_IsRegularFile(saved.c_str());
    File_MapToBundleArea(&bundled, name);
    // The bundle counts only when the save area has no such file.
    const bool inBundle = !inSave && !bundled.empty() && File_IsRegularFile(bundled.c_str());
    int32_t status = SPRITELOAD_STATUS_NOT_FOUND;
    bool started = false;
    if ((inSave || inBundle) && HasExtension(name, ".zbs")) {
        // Vector sprite files load at once; only a failure posts an event.
        status = SPRITELOAD_STATUS_NO_DATA;
        started = VectorSprite_LoadSwfFile(g_Sprites[size_t(index)], name, xorigin, yorigin);
    } else if (inSave || inBundle) {
        status = SPRITELOAD_STATUS_NO_DATA;
        auto* r = new SpriteLoadRequest();
        SpriteLoadRequest_Init(r, name, index, frames, xorigin, yorigin, prefetch);
        const int32_t id = r->id;
        m.ProcessSpriteRequest(r, true);
        started = true;
        if (HasExtension(name, ".json")) {
            // The skeleton loader reads and parses the texts on a worker and
            // lists the atlas pages; a load that cannot start has no data.
            if (!g_SkeletonSpriteHooks.loadAsync(r)) {
                PlatformLockGuard lock(m.Lock());
                SetState(r, SPRITELOAD_NO_DATA);
            }
        } else if (inSave) {
            uint32_t size = 0;
            uint8_t* data = File_ReadAll(saved.c_str(), &size);
            // The save-area file is read on this thread and then takes the same path as an
            // asynchronous read. Null data ends in state 13.
            Sprite_OnFileRead(data, size, IdToUser(id));
        } else if (!File_ReadAllAsync(name, Sprite_OnFileRead, IdToUser(id))) {
            uint32_t size = 0;
            uint8_t* data = File_ReadAll(bundled.c_str(), &size);
            Sprite_OnFileRead(data, size, IdToUser(id));
        }
    }
    if (!started) {
        // No request exists on this path, so the event is posted right away, with id -1 and HTTP
        // status 0.
        PostEvent(name, -1, 0, status);
        Sprite_GiveUpSlot(index);
        return -1;
    }
    Sprite_EnterName(index);
    return index;
}

// Sets a flag and frees nothing, as a worker may be busy with the request. ProcessSpriteRequest
// turns the flag into state 8 when it meets the request in state 2, 4 or 6; a load that fails
// before that posts its own failure status.
void SpriteLoad_SpriteDeleted(int32_t sprite) {
    TextureLoadManager& m = TextureLoadManager_Get();
    PlatformLockGuard lock(m.Lock());
    for (SpriteLoadRequest* r = m.m_sprites.head; r; r = r->next)
        if (r->spriteIndex == sprite) r->spriteDeleted = true;
}
