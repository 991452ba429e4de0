/*
 * Loads the images of external texture pages, one page or a whole group at a time, through
 * requests that are small state machines. A request runs to its end inside the call, and its
 * creator deletes it, or its first asynchronous step puts it in a list that Update walks once a
 * frame, one state per walk. Reads and decodes on job workers report back through OnFileRead and
 * OnDecoded, which find the request by id under m_lock. A group request starts one request per
 * page and then waits on the group's flags, which finishing pages refresh. Methods call each other
 * with m_lock already held, so the lock has to be re-entrant.
 */
#include "assets/TextureLoad.h"

#include <cstdio>
#include <cstring>

#include "assets/ImageDecode.h"
#include "assets/Sprite.h"
#include "assets/SpriteLoad.h"
#include "assets/TextureImages.h"
#include "core/DebugOutput.h"
#include "core/MemoryManager.h"
#include "gamedata/Textures.h"
#include "graphics/Batch.h"
#include "graphics/RenderTargets.h"
#include "graphics/Texture.h"
#include "graphics/TexturePages.h"
#include "io/FileArea.h"
#include "io/FileReadAsync.h"
#include "io/buffer/Buffer.h"
#include "io/buffer/BufferTable.h"
#include "platform/Jobs.h"
#include "runtime/GraphicsHooks.h"

int32_t g_TextureDebugLevel = 0;

namespace {

// Hands out ids from 0 to INT32_MAX and then starts again at 0, so an id is never negative and -1
// stays free to mean "no request". The callers hold m_lock, which guards the counter.
int32_t NextId(int32_t* counter) {
    const int32_t id = *counter;
    *counter = id == INT32_MAX ? 0 : id + 1;
    return id;
}

// Null for a negative id, one past the table or a slot not in use. The result points into the page
// table, so callers look it up again in each step instead of keeping it on the request.
CTexturePage* PageOf(int32_t id) {
    return id >= 0 && size_t(id) < TexturePages().size() && TexturePages()[size_t(id)].inUse
               ? &TexturePages()[size_t(id)]
               : nullptr;
}

// A page showing a borrowed texture does not count as loaded, so a request for it still reads the
// page's own image.
bool Resident(const CTexturePage* p) { return p && p->texture && !p->borrowed; }

// The exchange is sequentially consistent: what a worker wrote to the request before this call is
// visible to the thread that then loads the new state. Fields are therefore filled in first and
// the state is set last.
void SetState(std::atomic<int32_t>& state, int32_t value) { state.exchange(value); }

// The request id travels to the workers as the callback's user value.
void* IdToUser(int32_t id) { return reinterpret_cast<void*>(static_cast<intptr_t>(id)); }
int32_t UserToId(void* user) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(user)); }

// Clears the fields as well, because a step may free the data early and Release runs this again
// when the request goes.
void FreeData(TextureLoadRequest* r) {
    MEM_FREE(r->data);
    r->data = nullptr;
    r->dataSize = 0;
}

void FreePixels(TextureLoadRequest* r) {
    MEM_FREE(r->pixels);
    r->pixels = nullptr;
}

// Freeing a request of each list once it is done with.
void Release(TextureLoadRequest* r) {
    FreeData(r);
    FreePixels(r);
    delete r;
}
void Release(SpriteLoadRequest* r) {
    SpriteLoadRequest_Free(r);
    delete r;
}
void Release(TextureGroupLoadRequest* r) { delete r; }

// Walks a request list (its lock held by the caller): each request `done`
// says is done with is unlinked and freed.
template <typename T, typename Done>
void ReleaseWhere(RequestList<T>& list, Done done) {
    // The next pointer is read before `done` runs, since Release deletes r. A request appended
    // while the last entry is being handled is left for the next walk.
    for (T* r = list.head; r;) {
        T* next = r->next;
        if (done(r)) {
            list.Unlink(r);
            Release(r);
        }
        r = next;
    }
}

// Picks the decoder from the first four bytes alone, so a cut-off image still gets a decoder and
// fails later, in the decode. Fewer than four bytes give PAGEDECODER_NONE.
int32_t DecoderOf(const uint8_t* d, int32_t size) {
    if (!d || size < 4) return PAGEDECODER_NONE;
    if (d[0] == 0x89 && d[1] == 'P' && d[2] == 'N' && d[3] == 'G') return PAGEDECODER_PNG;
    if (std::memcmp(d, "fioq", 4) == 0 || std::memcmp(d, "2zoq", 4) == 0) return PAGEDECODER_COMPACT;
    if (std::memcmp(d, "GIF8", 4) == 0) return PAGEDECODER_GIF;
    if (d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return PAGEDECODER_JPEG;
    // Copied rather than cast, as the data need not be aligned for a 32-bit read. The word is
    // taken in the machine's byte order: on a little-endian one a blob starts with the bytes 13 AB
    // A1 5C.
    uint32_t word;
    std::memcpy(&word, d, 4);
    return word == TEXTURE_BLOB_SIGNATURE ? PAGEDECODER_BLOB : PAGEDECODER_NONE;
}

// A whole file of a mapped path; null when it cannot be read.
uint8_t* ReadMapped(const std::string& path, uint32_t* size) {
    *size = 0;
    if (path.empty() || !File_IsRegularFile(path.c_str())) return nullptr;
    uint8_t* data = File_ReadAll(path.c_str(), size);
    // An empty file counts as unreadable. Its block is freed here because the caller sees only
    // null.
    if (data && *size == 0) {
        MEM_FREE(data);
        return nullptr;
    }
    return data;
}

// A read of a path that is already mapped (the files of added groups were
// found in their area when the group was added) on a job worker.
struct MappedRead {
    // Held by value: the job may run after the caller's string is gone.
    std::string path;
    FileReadCallback callback;
    void* user;
};

void MappedReadJob(void* raw) {
    auto* job = static_cast<MappedRead*>(raw);
    uint32_t size = 0;
    uint8_t* data = File_ReadAll(job->path.c_str(), &size);
    // The callback runs on a failed read too, with null and 0. Without that call the request would
    // stay in PAGELOAD_READING, which no step leaves by itself. The callback takes over the block.
    job->callback(data, data ? size : 0, job->user);
    delete job;
}

// False means that no job was queued and that the callback will not come from a worker, so the
// caller has to move the request on itself.
bool ReadMappedAsync(const std::string& path, FileReadCallback callback, void* user) {
    JobManager* jobs = JobManager_Get();
    if (!jobs) return false;
    auto* job = new MappedRead{path, callback, user};
    if (jobs->Submit(MappedReadJob, job, -1, nullptr, 0, false, Job_DeleteData<MappedRead>) < 0) {
        delete job;
        return false;
    }
    return true;
}

TextureLoadManager* g_manager = nullptr;

bool AutoloadHook() { return TextureLoadManager_Get().m_autoload; }

// TexturePage_EnsureLoaded's group and page routes.
void LoadExternalHook(int32_t id, bool synchronous, bool wholeGroup) {
    TextureLoadManager& m = TextureLoadManager_Get();
    // A caller that insists on a synchronous load gets one; otherwise the manager's m_async
    // setting decides.
    const bool asynchronous = synchronous ? false : m.m_async;
    const CTexturePage* p = PageOf(id);
    if (!p) return;
    if (wholeGroup) {
        const int32_t group = p->groupIndex;
        {
            // Only a live request with fetch set makes a new one needless; a cancelled one will
            // not bring the pages in. The lock covers just the walk of the list.
            PlatformLockGuard lock(m.Lock());
            for (TextureGroupLoadRequest* r = m.m_groups.head; r; r = r->next)
                if (r->group == group && r->fetch && !r->cancelled) return;
        }
        TextureGroupLoadRequest* r = m.NewGroupRequest(group, true);
        m.QueueRequest(r, asynchronous);
        // A synchronous request never entered m_groups, so it is still owned here. An asynchronous
        // one now belongs to the list, and Update deletes it once it has finished.
        if (!asynchronous) delete r;
        return;
    }
    // Keeps a page that is asked for again while its load is under way from being queued twice.
    if (m.FindFetchRequestForTexture(id)) return;
    TextureLoadRequest* r = m.NewPageRequest(id, true);
    m.LoadTextureFile(r, asynchronous);
    if (!asynchronous) delete r;
}

void UpdateHook() { TextureLoadManager_Get().Update(); }

}  // namespace

// Made on the first call, without a lock. TextureLoad_Install makes that call before it sets the
// hooks that lead here.
TextureLoadManager& TextureLoadManager_Get() {
    if (!g_manager) g_manager = new TextureLoadManager();
    return *g_manager;
}

int32_t TextureGroup_GetLoadStatus(int32_t group) {
    const CTextureGroup* g = TextureGroup_Get(group);
    if (!g) return -1;
    // The strongest state is tested first, so a loaded group with a fetch still queued reports 2
    // and not 1. Request ids start at 0, hence the test for >= 0 below.
    if (g->fetched) return 3;
    if (g->loaded) return 2;
    return TextureLoadManager_Get().FindGroupRequest(group, false) >= 0 ? 1 : 0;
}

std::string TexturePage_ExternalFileName(int32_t textureId) {
    const CTexturePage* p = PageOf(textureId);
    if (!p) return std::string();
    char name[260];
    const CTextureGroup* g = TextureGroup_Get(p->groupIndex);
    if (g && g->loadType == TEXTUREGROUP_ADDED) {
        // The position of the texture id in `pages` is also its index in `pageFiles`. A page with
        // no entry there gets an empty name, which FindData takes as the sign to look for a
        // buffer.
        for (size_t i = 0; i < g->pages.size(); ++i)
            if (g->pages[i] == textureId) return i < g->pageFiles.size() ? g->pageFiles[i] : std::string();
        return std::string();
    }
    // With directory "gfx", name "level", extension ".png" and index 2 the result is
    // "gfx/level_2.png", and without a directory "level_2.png". A page outside any group with
    // txtrIndex 7 gives "texture_7.zbtex". Names longer than the array are cut, not overrun.
    if (g) {
        const char* ext = g->extension ? g->extension : "";
        const char* groupName = g->name ? g->name : "";
        if (g->directory && *g->directory)
            std::snprintf(name, sizeof name, "%s/%s_%d%s", g->directory, groupName, p->indexInGroup, ext);
        else std::snprintf(name, sizeof name, "%s_%d%s", groupName, p->indexInGroup, ext);
    } else {
        std::snprintf(name, sizeof name, "texture_%d.zbtex", p->txtrIndex);
    }
    return name;
}

TextureLoadManager::~TextureLoadManager() { Reset(); }

// The request is not in a list yet and belongs to the caller. Its first asynchronous step appends
// it to m_pages; after a synchronous run the caller deletes it.
TextureLoadRequest* TextureLoadManager::NewPageRequest(int32_t textureId, bool fetch) {
    auto* r = new TextureLoadRequest();
    PlatformLockGuard lock(m_lock);
    r->id = NextId(&m_pageCounter);
    r->textureId = textureId;
    r->fetch = fetch;
    return r;
}

TextureGroupLoadRequest* TextureLoadManager::NewGroupRequest(int32_t group, bool fetch) {
    auto* r = new TextureGroupLoadRequest();
    PlatformLockGuard lock(m_lock);
    r->id = NextId(&m_groupCounter);
    r->group = group;
    r->fetch = fetch;
    return r;
}

// Pages, groups and sprites count separately, so equal ids in different lists are unrelated.
int32_t TextureLoadManager::NextSpriteRequestId() {
    PlatformLockGuard lock(m_lock);
    return NextId(&m_spriteCounter);
}

// The lock is released on return. A caller that goes on to use the request while Update might
// release it must hold m_lock around both, as the two callbacks do.
TextureLoadRequest* TextureLoadManager::FindPageRequest(int32_t id) {
    PlatformLockGuard lock(m_lock);
    for (TextureLoadRequest* r = m_pages.head; r; r = r->next)
        if (r->id == id) return r;
    return nullptr;
}

TextureLoadRequest* TextureLoadManager::FindFetchRequestForTexture(int32_t textureId) {
    PlatformLockGuard lock(m_lock);
    for (TextureLoadRequest* r = m_pages.head; r; r = r->next)
        if (r->textureId == textureId && r->fetch && !r->cancelled) return r;
    return nullptr;
}

int32_t TextureLoadManager::FindGroupRequest(int32_t group, bool fetch) {
    PlatformLockGuard lock(m_lock);
    // A cancelled request (the group was unloaded since) no longer counts:
    // it must not refuse a new load.
    for (TextureGroupLoadRequest* r = m_groups.head; r; r = r->next)
        if (r->group == group && (!fetch || r->fetch) && !r->cancelled) return r->id;
    return -1;
}

// ---- page requests ---------------------------------------------------------------------------

bool TextureLoadManager::FindData(TextureLoadRequest* r, bool asynchronous) {
    // Looks in a buffer of an added group, in a mapped file of such a group, or in the save area
    // and then the bundle. The outcome is left in the state, which is what StepPage goes by. True
    // may mean only that the request has been handed on, not that data were found.
    const CTexturePage* p = PageOf(r->textureId);
    const CTextureGroup* g = p ? TextureGroup_Get(p->groupIndex) : nullptr;
    uint8_t* data = nullptr;
    uint32_t size = 0;
    r->fileName = TexturePage_ExternalFileName(r->textureId);
    if (g && g->loadType == TEXTUREGROUP_ADDED && r->fileName.empty()) {
        // A page whose image lies in a buffer: a copy of its bytes.
        size_t slot = 0;
        while (slot < g->pages.size() && g->pages[slot] != r->textureId) ++slot;
        const CBuffer* b = slot < g->pageBuffers.size() ? g->pageBuffers[slot] : nullptr;
        // Only while its slot still holds the buffer the group took.
        if (b && !Buffer_Holds(g->pageBufferSlots[slot], BufferIdentity{b, g->pageBufferGenerations[slot]}))
            b = nullptr;
        if (b && b->m_usedSize > 0 && b->m_data) {
            // The request frees its data with MEM_FREE and may use them several frames later, when
            // the buffer could have changed or gone, so it cannot simply point into the buffer.
            data = static_cast<uint8_t*>(MEM_ALLOC(b->m_usedSize + 1));
            if (data) {
                std::memcpy(data, b->m_data, b->m_usedSize);
                size = b->m_usedSize;
            }
        }
    } else if (g && g->loadType == TEXTUREGROUP_ADDED) {
        if (asynchronous) {
            // Set before the job is submitted. A fast worker may already have moved the request on
            // when the submit returns, and storing PAGELOAD_READING after that would strand it.
            SetState(r->state, PAGELOAD_READING);
            if (!ReadMappedAsync(r->fileName, &TextureLoadManager::OnFileRead, IdToUser(r->id))) {
                uint32_t now = 0;
                TextureLoadManager::OnFileRead(File_ReadAll(r->fileName.c_str(), &now), now, IdToUser(r->id));
            }
            return true;
        }
        data = ReadMapped(r->fileName, &size);
    } else if (!r->fileName.empty()) {
        std::string saved;
        // Names from the game data or a script never leave the areas: a
        // refused mapping reads nothing.
        if (File_MapToSaveArea(&saved, r->fileName.c_str()) == 0) data = ReadMapped(saved, &size);
        // The save area was tried on this thread even for an asynchronous load; only a file not
        // found there goes to a worker. As above, the state is set before the submit.
        if (!data && asynchronous) {
            SetState(r->state, PAGELOAD_READING);
            if (!File_ReadAllAsync(r->fileName.c_str(), &TextureLoadManager::OnFileRead, IdToUser(r->id))) {
                if (CTexturePage* page = PageOf(r->textureId)) page->loadError = -1;
                SetState(r->state, PAGELOAD_NO_DATA);
            }
            return true;
        }
        // Reached by synchronous loads only, since the asynchronous branch has returned: the
        // bundle is the second choice after the save area.
        if (!data) {
            std::string bundled;
            File_MapToBundleArea(&bundled, r->fileName.c_str());
            data = ReadMapped(bundled, &size);
        }
    }
    if (!data) {
        if (CTexturePage* page = PageOf(r->textureId)) page->loadError = -1;
        SetState(r->state, PAGELOAD_NO_DATA);
        return false;
    }
    // dataSize is a signed 32-bit value: a file of 0x80000000 bytes would turn negative. Such a
    // file is treated like one that could not be read.
    if (size > 0x7FFFFFFFu) {
        MEM_FREE(data);
        if (CTexturePage* page = PageOf(r->textureId)) page->loadError = -1;
        SetState(r->state, PAGELOAD_NO_DATA);
        return false;
    }
    {
        PlatformLockGuard lock(m_lock);
        r->data = data;
        r->dataSize = int32_t(size);
    }
    // Asynchronous loads with fetch go to PAGELOAD_READ, where a worker decodes the image. The
    // others go to PAGELOAD_CREATE and decode on the calling thread. OnFileRead makes the same
    // choice.
    SetState(r->state, asynchronous && r->fetch ? PAGELOAD_READ : PAGELOAD_CREATE);
    return true;
}

// States 5 and 6: the page's texture, from the file's image or, after a
// decode job, from its pixels. Data no decoder recognises leave the page
// failed (load error -1, state 13).
void TextureLoadManager::CreateTexture(TextureLoadRequest* r, bool fromPixels) {
    CTexturePage* p = PageOf(r->textureId);
    // Printed before the decode, so it also appears for data that then fail. The size is given in
    // decimal and hex: 4096 bytes show as 4096(00001000).
    if (g_TextureDebugLevel > 0)
        g_OutputChannel.Printf("Loaded texture - %s - %d(%08x)\n", r->fileName.c_str(), r->dataSize,
                               uint32_t(r->dataSize));
    CTexture* t = nullptr;
    int32_t w = 0, h = 0;
    if (fromPixels && r->pixels && r->pixelsWidth > 0 && r->pixelsHeight > 0) {
        t = Texture_Create(r->pixelsWidth, r->pixelsHeight, TEXTURE_FORMAT_RGBA8, r->pixels, false);
        // w and h become the page's size, which can differ from the texture's. If a 512 by 256 PNG
        // comes back as 256 by 128 pixels, the texture is 256 by 128 and the page stays 512 by
        // 256. Without a readable PNG header the pixel size is used.
        w = r->pixelsWidth, h = r->pixelsHeight;
        // The decode job halved a PNG by the global texture scale: the page
        // keeps the file's size, which the group's entries count in.
        if (r->decoder == PAGEDECODER_PNG && r->data && !PNG_GetSize(r->data, r->dataSize, &w, &h))
            w = r->pixelsWidth, h = r->pixelsHeight;
    } else {
        t = Texture_LoadFromMemory(r->data, r->dataSize, &w, &h, true);
    }
    // The encoded data and the pixels go whether or not a texture came out; none of the states
    // that follow reads them.
    FreeData(r);
    FreePixels(r);
    if (!t || !p) {
        // The page can vanish while its image is being decoded. The new texture then has no owner
        // and is freed here.
        if (t) Texture_Free(t);
        if (p) p->loadError = -1;
        SetState(r->state, PAGELOAD_NOT_DECODED);
        return;
    }
    TexturePage_SetTexture(r->textureId, t, w, h);
    p = PageOf(r->textureId);
    if (p->mipCount != 0) t->mipLimit = int32_t(p->mipCount);
    // Decoded pixels are prepared for the device at once and skip PAGELOAD_FETCH. A texture made
    // from the file's bytes with fetch set is prepared one step later, in that state.
    if (fromPixels && r->fetch) Texture_Prepare(t, -1);
    SetState(r->state, fromPixels || !r->fetch ? PAGELOAD_LOADED : PAGELOAD_FETCH);
}

// Refreshes the group's flags before the request finishes, which is how a waiting group request
// learns about this page. PAGELOAD_FINISHED is the state in which Update frees the request.
void TextureLoadManager::EndPage(TextureLoadRequest* r) {
    if (r->hasPage)
        if (const CTexturePage* p = PageOf(r->textureId)) TextureGroup_UpdateLoadedState(p->groupIndex);
    SetState(r->state, PAGELOAD_FINISHED);
}

// Handles one state per call. An asynchronous PNG with fetch that a worker reads goes through 0,
// 1, 2, 3, 4, 6, 8, 10; without fetch it goes 0, 1, 2, 5, 8, 10. The same page loaded
// synchronously with fetch goes 0, 1, 5, 7, 8, 10 and never meets a worker state.
void TextureLoadManager::StepPage(TextureLoadRequest* r, bool asynchronous) {
    const int32_t state = r->state.load();
    // Looked up anew in each step, as the page may have been freed since the last frame. Before
    // PAGELOAD_NEW has run, hasPage is false and p is null.
    CTexturePage* p = r->hasPage ? PageOf(r->textureId) : nullptr;
    switch (state) {
    case PAGELOAD_NEW:
        r->hasPage = PageOf(r->textureId) != nullptr;
        SetState(r->state, r->hasPage ? PAGELOAD_READY : PAGELOAD_NO_PAGE);
        // Queued before any read or decode starts, because the callbacks find the request only
        // through m_pages.
        if (asynchronous) {
            PlatformLockGuard lock(m_lock);
            m_pages.Append(r);
        }
        return;
    case PAGELOAD_READY:
        if (r->cancelled) return SetState(r->state, PAGELOAD_CANCELLED);
        if (!p) return SetState(r->state, PAGELOAD_NO_PAGE);
        // The image is already there, so at most the device texture remains to be prepared.
        if (Resident(p)) return SetState(r->state, r->fetch ? PAGELOAD_FETCH : PAGELOAD_LOADED);
        // A new attempt: an earlier failure no longer counts until this one ends.
        p->loadError = 0;
        FindData(r, asynchronous);
        return;
    case PAGELOAD_READING:
    case PAGELOAD_DECODING: return;  // the worker's callback moves the request on
    case PAGELOAD_READ: {
        if (r->cancelled) {
            FreeData(r);
            return SetState(r->state, PAGELOAD_CANCELLED);
        }
        if (!p) return SetState(r->state, PAGELOAD_NO_PAGE);
        // Checked again after the read: another request for the same page may have finished in the
        // meantime, and loading it twice would be wasted work.
        if (Resident(p)) {
            FreeData(r);
            return SetState(r->state, r->fetch ? PAGELOAD_FETCH : PAGELOAD_LOADED);
        }
        if (!r->data) {
            p->loadError = -1;
            return SetState(r->state, PAGELOAD_NO_DATA);
        }
        r->decoder = DecoderOf(r->data, r->dataSize);
        bool (*decode)(const uint8_t*, int32_t, ImageDecodedCallback, void*, int32_t) = nullptr;
        switch (r->decoder) {
        case PAGEDECODER_PNG: decode = PNG_DecodeAsync; break;
        case PAGEDECODER_COMPACT: decode = QOI_DecodeAsync; break;
        case PAGEDECODER_GIF: decode = GIF_DecodeAsync; break;
        case PAGEDECODER_JPEG: decode = JPEG_DecodeAsync; break;
        // Raw blobs need no decoding, so they skip the worker and become a texture in the next
        // step.
        case PAGEDECODER_BLOB: return SetState(r->state, PAGELOAD_CREATE);
        default:
            // Nothing here can read these data.
            FreeData(r);
            p->loadError = -1;
            return SetState(r->state, PAGELOAD_NOT_DECODED);
        }
        // The state is set first: a decode may call back before the submit returns.
        SetState(r->state, PAGELOAD_DECODING);
        bool submitted = false;
        try {
            // The data stay on the request while it is in PAGELOAD_DECODING: no step frees them in
            // that state, and Reset keeps such requests. They are needed afterwards too, as
            // PAGELOAD_DECODED without data ends as a failure.
            submitted = decode(r->data, r->dataSize, &TextureLoadManager::OnDecoded, IdToUser(r->id), -1);
        } catch (...) {
            // No callback can be counted on after a throw, and nothing else would take the request
            // out of PAGELOAD_DECODING.
            SetState(r->state, PAGELOAD_NOT_DECODED);
            throw;
        }
        // A refused job is no failure: the next step decodes the image on this thread instead.
        if (!submitted) SetState(r->state, PAGELOAD_CREATE);
        return;
    }
    case PAGELOAD_CREATE:
        if (r->cancelled) {
            FreeData(r);
            return SetState(r->state, PAGELOAD_CANCELLED);
        }
        if (!p) return SetState(r->state, PAGELOAD_NO_PAGE);
        if (Resident(p)) {
            FreeData(r);
            return SetState(r->state, r->fetch ? PAGELOAD_FETCH : PAGELOAD_LOADED);
        }
        if (!r->data) {
            p->loadError = -1;
            return SetState(r->state, PAGELOAD_NO_DATA);
        }
        return CreateTexture(r, false);
    case PAGELOAD_DECODED:
        if (r->cancelled) {
            FreeData(r);
            FreePixels(r);
            return SetState(r->state, PAGELOAD_CANCELLED);
        }
        if (!p) return SetState(r->state, PAGELOAD_NO_PAGE);
        if (Resident(p)) {
            FreeData(r);
            FreePixels(r);
            return SetState(r->state, PAGELOAD_LOADED);
        }
        if (!r->data) {
            p->loadError = -1;
            return SetState(r->state, PAGELOAD_NO_DATA);
        }
        return CreateTexture(r, true);
    case PAGELOAD_FETCH:
        if (r->cancelled) return SetState(r->state, PAGELOAD_CANCELLED);
        // The page may have been freed since its texture was made; then there is nothing to
        // prepare and the request simply ends.
        if (p && Resident(p)) Texture_Prepare(static_cast<CTexture*>(p->texture), -1);
        return SetState(r->state, PAGELOAD_LOADED);
    case PAGELOAD_NO_DATA:
    case PAGELOAD_NOT_DECODED:
        // Also where a worker's read or decode failed: the page keeps its
        // load error, so that its group ends the load with the failure and
        // draws do not ask for the page again.
        if (p) {
            p->loadError = -1;
            const CTextureGroup* g = TextureGroup_Get(p->groupIndex);
            g_OutputChannel.Printf("Texture page %d of group \"%s\" failed to load: \"%s\" %s\n", r->textureId,
                                   g && g->name ? g->name : "", r->fileName.c_str(),
                                   state == PAGELOAD_NO_DATA ? "could not be read" : "could not be decoded");
        }
        return EndPage(r);
    case PAGELOAD_LOADED:
    case PAGELOAD_CANCELLED:
    case PAGELOAD_NO_PAGE: return EndPage(r);
    default: return;
    }
}

// In asynchronous use the result is false on each call but the one that finishes the request, so
// false alone does not mean failure.
bool TextureLoadManager::LoadTextureFile(TextureLoadRequest* r, bool asynchronous) {
    if (!r) return false;
    bool ended = false;
    // A synchronous run can loop without waiting because its steps never enter PAGELOAD_READING or
    // PAGELOAD_DECODING, which only a worker's callback ends.
    for (;;) {
        const int32_t before = r->state.load();
        if (before == PAGELOAD_FINISHED) break;
        StepPage(r, asynchronous);
        const int32_t after = r->state.load();
        if (after == PAGELOAD_FINISHED) {
            // PAGELOAD_FINISHED does not tell how the load went, so the state before it decides: a
            // request that came from PAGELOAD_NO_DATA or PAGELOAD_NOT_DECODED gives false.
            ended = (before == PAGELOAD_LOADED || before == PAGELOAD_CANCELLED) && r->hasPage;
            break;
        }
        if (asynchronous) break;
    }
    return ended;
}

// Takes ownership of the block: it is stored on the request or freed. The lock is held from the
// lookup to the last write, so that Update cannot release the request in between.
void TextureLoadManager::OnFileRead(uint8_t* data, uint32_t size, void* user) {
    TextureLoadManager& m = TextureLoadManager_Get();
    PlatformLockGuard lock(m.m_lock);
    TextureLoadRequest* r = m.FindPageRequest(UserToId(user));
    // The request was dropped while the read ran. This is why the worker carries an id and not a
    // pointer.
    if (!r) {
        MEM_FREE(data);
        return;
    }
    // An empty file fails like a missing one. The upper limit keeps the size within the signed
    // dataSize.
    if (data && size > 0 && size <= 0x7FFFFFFFu) {
        r->data = data;
        r->dataSize = int32_t(size);
        SetState(r->state, r->fetch ? PAGELOAD_READ : PAGELOAD_CREATE);
    } else {
        MEM_FREE(data);
        SetState(r->state, PAGELOAD_NO_DATA);
    }
}

void TextureLoadManager::OnDecoded(uint32_t* pixels, int32_t width, int32_t height, void* user) {
    TextureLoadManager& m = TextureLoadManager_Get();
    PlatformLockGuard lock(m.m_lock);
    TextureLoadRequest* r = m.FindPageRequest(UserToId(user));
    if (!r) {
        MEM_FREE(pixels);
        return;
    }
    // The encoded data are left on the request; Release frees them once the failure has been
    // reported.
    if (!pixels || width <= 0 || height <= 0) {
        MEM_FREE(pixels);
        SetState(r->state, PAGELOAD_NOT_DECODED);
        return;
    }
    r->pixels = pixels;
    r->pixelsWidth = width;
    r->pixelsHeight = height;
    SetState(r->state, PAGELOAD_DECODED);
}

// ---- group requests ---------------------------------------------------------------------------

bool TextureLoadManager::QueueRequest(TextureGroupLoadRequest* r, bool asynchronous) {
    // False from an asynchronous call can also mean "still running", which is why LoadGroup does
    // not pass it on.
    if (!r) return false;
    for (;;) {
        const int32_t state = r->state.load();
        CTextureGroup* g = TextureGroup_Get(r->group);
        switch (state) {
        case GROUPLOAD_NEW:
            if (!g) {
                SetState(r->state, GROUPLOAD_INVALID);
                break;
            }
            for (size_t i = 0; i < g->pages.size(); ++i) {
                const int32_t id = g->pages[i];
                // Entries that name no slot of the page table are skipped and get no request.
                if (id < 0 || id >= TexturePage_SlotCount()) continue;
                TextureLoadRequest* page = NewPageRequest(id, r->fetch);
                // A synchronous call loads the page completely here; an asynchronous one only
                // takes its first step, which queues it.
                LoadTextureFile(page, asynchronous);
                if (!asynchronous) delete page;
                // Looked up again after each page, since the load may have changed the groups. If
                // the group is gone, the waiting state below turns the request invalid.
                g = TextureGroup_Get(r->group);
                if (!g) break;
            }
            SetState(r->state, GROUPLOAD_WAITING);
            if (asynchronous) {
                PlatformLockGuard lock(m_lock);
                m_groups.Append(r);
                return false;
            }
            break;
        case GROUPLOAD_WAITING:
            // The flags are worked out afresh before they are judged. Cancellation is tested
            // first, so a group unloaded during its load ends as cancelled even if its pages
            // failed.
            TextureGroup_UpdateLoadedState(r->group);
            g = TextureGroup_Get(r->group);
            if (r->cancelled) SetState(r->state, GROUPLOAD_CANCELLED);
            else if (!g) SetState(r->state, GROUPLOAD_INVALID);
            else if (g->pageError) SetState(r->state, GROUPLOAD_PAGE_ERROR);
            else if (g->loaded && (!r->fetch || g->fetched)) SetState(r->state, GROUPLOAD_DONE);
            else if (!asynchronous)
                SetState(r->state, GROUPLOAD_PAGE_ERROR);  // every page has ended: one yielded nothing
            else return false;
            // The outcome is reached in one frame and GROUPLOAD_FINISHED in the next, as an
            // asynchronous request moves one state per update.
            if (asynchronous) return false;
            break;
        case GROUPLOAD_DONE:
        case GROUPLOAD_CANCELLED: SetState(r->state, GROUPLOAD_FINISHED); return true;
        case GROUPLOAD_INVALID:
        case GROUPLOAD_PAGE_ERROR: SetState(r->state, GROUPLOAD_FINISHED); return false;
        default: return false;
        }
    }
}

bool TextureLoadManager::LoadGroup(int32_t group, bool fetch, bool asynchronous) {
    CTextureGroup* g = TextureGroup_Get(group);
    if (!g) {
        g_OutputChannel.Printf("TextureLoadManager::LoadGroup(): Texture group with index %d not found\n", group);
        return false;
    }
    if (g->loadType == TEXTUREGROUP_DEFAULT) {
        g_OutputChannel.Printf(
            "TextureLoadManager::LoadGroup(): Only dynamic groups can be loaded with "
            "texturegroup_load() - \"%s\" is of type Default\n",
            g->name ? g->name : "");
        return true;
    }
    // A loaded group still goes on when fetch is asked and it is not fetched yet. Its resident
    // pages then skip the read and go from PAGELOAD_READY straight to PAGELOAD_FETCH.
    if (g->loaded && (!fetch || g->fetched)) return true;
    // A queued load without fetch does not satisfy a fetch, so a second request may run beside it;
    // the resident checks in StepPage keep the pages from being loaded again. False here means
    // "already on its way".
    if (FindGroupRequest(group, fetch) >= 0) return false;
    TextureGroupLoadRequest* r = NewGroupRequest(group, fetch);
    if (asynchronous) {
        // True tells the caller that the load was queued, not that the pages are there.
        QueueRequest(r, true);  // queued: the frames carry it on
        return true;
    }
    QueueRequest(r, false);
    delete r;
    g = TextureGroup_Get(group);
    return g && g->loaded && (!fetch || g->fetched);
}

bool TextureLoadManager::UnloadGroup(int32_t group) {
    CTextureGroup* g = TextureGroup_Get(group);
    if (!g) {
        g_OutputChannel.Printf("TextureLoadManager::UnloadGroup(): Texture group with index %d not found\n", group);
        return false;
    }
    if (g->loadType == TEXTUREGROUP_DEFAULT) {
        g_OutputChannel.Printf("TextureLoadManager::UnloadGroup(): Texture group %s is in WAD and can't be unloaded\n",
                               g->name ? g->name : "");
        return false;
    }
    // Done first, so that requests still in the lists do not bring back the pages freed below.
    CancelGroupRequests(group);
    // Draws already batched may use these textures, so they are sent off before the textures go.
    Graphics_FlushBatch();
    // A copy, so that the loop does not depend on the group's own list while pages are being
    // freed.
    const std::vector<int32_t> pages = g->pages;
    for (int32_t id : pages) {
        const CTexturePage* p = PageOf(id);
        if (!p) continue;
        // Added groups own the listed pages directly. For other groups the page's txtrIndex goes
        // through the remap table: with txtrIndex 3 and remap[3] equal to 12, page 12 is freed.
        if (g->loadType == TEXTUREGROUP_ADDED) {
            TexturePage_Free(id);
        } else {
            const std::vector<int32_t>& remap = Texture_Remap();
            if (p->txtrIndex >= 0 && size_t(p->txtrIndex) < remap.size()) TexturePage_Free(remap[size_t(p->txtrIndex)]);
        }
    }
    TextureGroup_UpdateLoadedState(group);
    return true;
}

// Only sets flags; the requests stay queued until Update has stepped them to their end. Page
// requests are matched by texture id, so one started for a single page of the group is cancelled
// too.
void TextureLoadManager::CancelGroupRequest(TextureGroupLoadRequest* request) {
    PlatformLockGuard lock(m_lock);
    request->cancelled = true;
    const CTextureGroup* g = TextureGroup_Get(request->group);
    if (!g) return;
    for (int32_t id : g->pages)
        for (TextureLoadRequest* r = m_pages.head; r; r = r->next)
            if (r->textureId == id) r->cancelled = true;
}

void TextureLoadManager::CancelGroupRequests(int32_t group) {
    PlatformLockGuard lock(m_lock);
    for (TextureGroupLoadRequest* r = m_groups.head; r; r = r->next)
        if (r->group == group) CancelGroupRequest(r);
}

// ---- the frame's update -----------------------------------------------------------------------

void TextureLoadManager::Update() {
    // Each list under the lock of its own pass: workers wait for it once per list.
    {
        // Pages go first, so a group request in the last pass sees the pages that finished in this
        // same update. The lock is held while the steps run, so a worker's callback may wait for a
        // decode done here.
        PlatformLockGuard lock(m_lock);
        ReleaseWhere(m_pages, [this](TextureLoadRequest* r) {
            LoadTextureFile(r, true);
            return r->state.load() == PAGELOAD_FINISHED;
        });
    }
    {
        PlatformLockGuard lock(m_lock);
        ReleaseWhere(m_sprites, [this](SpriteLoadRequest* r) {
            ProcessSpriteRequest(r, true);
            return r->state.load() == SPRITELOAD_FINISHED;
        });
    }
    {
        PlatformLockGuard lock(m_lock);
        ReleaseWhere(m_groups, [this](TextureGroupLoadRequest* r) {
            QueueRequest(r, true);
            return r->state.load() == GROUPLOAD_FINISHED;
        });
    }
}

void TextureLoadManager::Reset() {
    PlatformLockGuard lock(m_lock);
    // Requests whose read or decode is still running stay: their workers
    // find them by id. Everything else goes.
    ReleaseWhere(m_pages, [](TextureLoadRequest* r) {
        // A kept request is marked cancelled; once its callback has arrived, later updates free
        // its data and release it.
        const int32_t s = r->state.load();
        if (s != PAGELOAD_READING && s != PAGELOAD_DECODING) return true;
        r->cancelled = true;
        return false;
    });
    ReleaseWhere(m_sprites, [](SpriteLoadRequest* r) {
        if (!SpriteLoadRequest_WorkerBusy(r)) return true;
        r->spriteDeleted = true;
        return false;
    });
    // Group requests have no worker of their own to come back to them, so all can go at once.
    ReleaseWhere(m_groups, [](TextureGroupLoadRequest*) { return true; });
    // The settings return to their initial values, but the id counters do not: a restart at 0
    // could give a new request the id of one whose worker is still running.
    m_autoload = true;
    m_async = true;
    m_debugMessages = false;
    m_defaultSprite = -1;
}

void TextureLoad_Install() {
    TextureLoadManager_Get();
    g_TexturePageHooks.autoload = AutoloadHook;
    g_TexturePageHooks.loadExternal = LoadExternalHook;
    g_GraphicsHooks.textureLoadUpdate = UpdateHook;
}
