/*
 * Builds skeleton sprites from an atlas text and a JSON text, which come from named files, a
 * game-data body or an asynchronous load request. All three routes meet in BuildFromTexts, which
 * creates the atlas first and then reads the skeleton over it. While the atlas is created, the kit
 * calls back into CreatePageTexture, which picks its mode from the renderer object passed along
 * and from the shared g_pageTable. The kit hooks therefore have to be installed before the first
 * load. An asynchronous load goes from LoadAsync to ParseJob, and once the page images are read
 * BindAtlasTextures gives the pages their textures.
 */
#include "skeleton/SkeletonSprite.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "assets/SpriteLoad.h"
#include "assets/TextureImages.h"
#include "assets/TextureLoad.h"
#include "core/DebugOutput.h"
#include "core/MemoryManager.h"
#include "gamedata/GameDataImage.h"
#include "gamedata/SkeletonText.h"
#include "graphics/TexturePages.h"
#include "io/FileArea.h"
#include "platform/Jobs.h"

namespace {

std::string g_lastError;

// The page entries that the atlas of a game-data skeleton takes its pages
// from, in page order (the last entry serves every further page).
struct PageEntryTable {
    // While set, CreatePageTexture hands out entries instead of reading image files. Both
    // synchronous loaders reset the whole table before they build.
    bool active = false;
    std::vector<const TexturePageEntry*> entries;
    size_t position = 0;
};
PageEntryTable g_pageTable;

// The whole file a name means (save area first, then beside the game);
// null when it is nowhere.
uint8_t* ReadNamed(const std::string& name, uint32_t* size) {
    // A file that cannot be found leaves size at 0 as well as returning null. The caller owns the
    // returned block and releases it with MEM_FREE.
    std::string path;
    *size = 0;
    if (!File_FindForReading(name.c_str(), &path)) return nullptr;
    return File_ReadAll(path.c_str(), size);
}

// The kit's atlas-page hook, in one of three modes: a page of an
// asynchronous load is listed in its request; a game-data page takes the
// next page entry; a page of a file load reads and decodes its image now.
void CreatePageTexture(skel::AtlasPage& page, const char* path, void* rendererObject) {
    // This test comes first so that a build on a job worker returns without touching g_pageTable,
    // which the synchronous loaders change. A null path is still listed as an empty string,
    // because BindAtlasTextures pairs image i with page i.
    if (rendererObject) {
        auto* r = static_cast<SpriteLoadRequest*>(rendererObject);
        r->pageFiles.emplace_back(path ? path : "");
        return;
    }
    if (g_pageTable.active) {
        // Without entries the page keeps no renderer object, and its texture id then reads as -1.
        if (g_pageTable.entries.empty()) return;
        const TexturePageEntry* e = g_pageTable.entries[g_pageTable.position];
        // The position stops at the last entry: with two entries, pages 0, 1 and 2 take entries 0,
        // 1 and 1.
        if (g_pageTable.position + 1 < g_pageTable.entries.size()) ++g_pageTable.position;
        page.rendererObject = new SkeletonPageTexture{e, -1, false};
        page.width = e->original_width;
        page.height = e->original_height;
        return;
    }
    uint32_t size = 0;
    uint8_t* block = ReadNamed(path ? path : "", &size);
    if (!block) return;
    // An empty file counts as a failed decode. The block is freed before the id is tested, so both
    // outcomes release it.
    const int32_t id = size > 0 ? TexturePage_CreateFromImage(block, size) : -1;
    MEM_FREE(block);
    if (id < 0) return;
    page.rendererObject = new SkeletonPageTexture{nullptr, id, false};
    if (const CTexturePage* p = TexturePage_Get(id, true)) {
        page.width = p->width;
        page.height = p->height;
    }
}

// Every atlas that goes frees its pages' records and the textures they own:
// a sprite's atlas, and one whose text fails after its first pages. (A
// custom attachment's page borrows its texture and is cleared before its
// atlas goes.)
void DisposePageTexture(skel::AtlasPage& page) {
    if (!page.rendererObject) return;
    auto* t = static_cast<SkeletonPageTexture*>(page.rendererObject);
    // A record made from a page entry has textureId -1, so the game data's own texture is left
    // alone and just the record is deleted.
    if (t->textureId != -1 && !t->borrowed) TexturePage_Free(t->textureId);
    delete t;
    page.rendererObject = nullptr;
}

void* KitAlloc(std::size_t size) { return MemoryHook_Alloc(size); }
void KitFree(void* block) { MemoryHook_Free(block); }

bool g_kitHooksSet = false;

// The steps of an asynchronous load that run on a job worker.
struct AsyncLoad {
    int32_t request;
    std::string atlasPath, jsonPath, directory;
};

// Takes ownership of the job and deletes it at the end. It runs on a worker, or directly inside
// LoadAsync when the job cannot be queued.
void ParseJob(void* user) {
    auto* job = static_cast<AsyncLoad*>(user);
    uint32_t atlasSize = 0, jsonSize = 0;
    uint8_t* atlasText = job->atlasPath.empty() ? nullptr : File_ReadAll(job->atlasPath.c_str(), &atlasSize);
    uint8_t* jsonText = job->jsonPath.empty() ? nullptr : File_ReadAll(job->jsonPath.c_str(), &jsonSize);
    TextureLoadManager& m = TextureLoadManager_Get();
    // The job carries the request's id instead of a pointer. If the lookup finds no such request,
    // the texts are simply released and no state changes.
    SpriteLoadRequest* r = m.FindRequest(job->request);
    if (r) {
        if (!atlasText || !jsonText || atlasSize == 0 || jsonSize == 0) {
            r->state.exchange(SPRITELOAD_NO_DATA);
        } else {
            auto* s = new CSkeletonSprite;
            std::string error;
            r->pageFiles.clear();
            // Passing the request as renderer object makes the page hook list file names, and
            // later lets BindAtlasTextures recognise the atlas as this request's.
            if (s->BuildFromTexts(reinterpret_cast<const char*>(atlasText), atlasSize, job->directory.c_str(), r,
                                  reinterpret_cast<const char*>(jsonText), jsonSize, &error)) {
                // The skeleton is stored before the state moves on, so code that acts on the
                // read-pages state finds it in place.
                r->skeleton = s;
                r->state.exchange(SPRITELOAD_READ_PAGES);
            } else {
                g_OutputChannel.Printf("Error: %s\n", error.c_str());
                delete s;
                // The atlas may have listed pages before the skeleton failed; those names must not
                // stay behind in a request without data.
                r->pageFiles.clear();
                r->state.exchange(SPRITELOAD_NO_DATA);
            }
        }
    }
    MEM_FREE(atlasText);
    MEM_FREE(jsonText);
    delete job;
}

}  // namespace

// ---- names and errors ----------------------------------------------------------------------------

void SkeletonSprite_SplitName(const char* fileName, std::string* directory, std::string* base) {
    // Splits at the last slash of either kind and at the last dot after it. "spr/hero.v2.json"
    // gives "spr/" and "hero.v2"; in "a.b/hero" the dot lies before the name, so the base is all
    // of "hero". A null name leaves both parts empty.
    directory->clear();
    base->clear();
    if (!fileName) return;
    const std::string name(fileName);
    const size_t slash = name.find_last_of("/\\");
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = name.rfind('.');
    const size_t end = dot != std::string::npos && dot >= start ? dot : name.size();
    if (slash != std::string::npos) *directory = name.substr(0, slash + 1);
    *base = name.substr(start, end - start);
}

const std::string& Skeleton_LastError() { return g_lastError; }
void Skeleton_SetLastError(const std::string& text) { g_lastError = text; }

void Skeleton_InstallKitHooks() {
    if (g_kitHooksSet) return;
    g_kitHooksSet = true;
    skel::Hooks h;
    h.alloc = KitAlloc;
    h.free = KitFree;
    h.createPageTexture = CreatePageTexture;
    h.disposePageTexture = DisposePageTexture;
    skel::SetHooks(h);
}

int32_t SkeletonPageTexture_Id(const SkeletonPageTexture* page) {
    if (!page) return -1;
    // An entry takes precedence over the record's own id, and its texture is read anew on each
    // call, so a change to the entry shows at once.
    return page->entry ? page->entry->texture : page->textureId;
}

// ---- the sprite ------------------------------------------------------------------------------------

CSkeletonSprite::~CSkeletonSprite() {
    // Deletes in reverse order of use: the JSON reader was made over the atlas, and region
    // attachments point at the page records that go with it. The atlas therefore goes last. Parts
    // a failed load never made are null, which delete accepts.
    delete skeletonData;
    delete json;
    delete clipper;
    delete atlas;
}

// Expects a fresh sprite, since it overwrites the pointers without freeing old ones. After a
// failure the parts already made stay in the fields for the destructor.
bool CSkeletonSprite::BuildFromTexts(const char* atlasText, size_t atlasLength, const char* directory,
                                     void* rendererObject, const char* jsonText, size_t jsonLength,
                                     std::string* error) {
    skel::Str reason;
    atlas = skel::Atlas::Create(atlasText, atlasLength, directory, rendererObject, &reason);
    if (!atlas) {
        error->assign(reason.data(), reason.size());
        return false;
    }
    // One premultiplied page is enough to mark the whole sprite as premultiplied.
    for (const auto& page : atlas->pages) premultiplied = premultiplied || page->pma;
    json = new skel::SkeletonJson(atlas);
    skeletonData = json->ReadSkeletonData(jsonText, jsonLength);
    if (!skeletonData) {
        error->assign(json->Error().data(), json->Error().size());
        return false;
    }
    return true;
}

// The extension given is ignored. The result is a new sprite owned by the caller even when loading
// failed, so Loaded() tells whether it can be used.
CSkeletonSprite* CSkeletonSprite::LoadFromFile(const char* fileName) {
    std::string directory, base;
    SkeletonSprite_SplitName(fileName, &directory, &base);
    g_pageTable = PageEntryTable{};
    auto* s = new CSkeletonSprite;
    uint32_t atlasSize = 0, jsonSize = 0;
    uint8_t* atlasText = ReadNamed(directory + base + ".atlas", &atlasSize);
    uint8_t* jsonText = ReadNamed(directory + base + ".json", &jsonSize);
    if (atlasText && jsonText) {
        std::string error;
        const bool ok = s->BuildFromTexts(reinterpret_cast<const char*>(atlasText), atlasSize, directory.c_str(),
                                          nullptr, reinterpret_cast<const char*>(jsonText), jsonSize, &error);
        // The atlas can exist although the skeleton failed, so its first region and page are
        // reported in both cases.
        if (s->atlas && !s->atlas->regions.empty()) {
            const skel::AtlasRegion& r = *s->atlas->regions.front();
            g_OutputChannel.Printf("First region name: %s, x: %d, y: %d\n", r.name.c_str(), r.x, r.y);
        }
        if (s->atlas && !s->atlas->pages.empty()) {
            const skel::AtlasPage& p = *s->atlas->pages.front();
            g_OutputChannel.Printf("First page name: %s, size: %d, %d\n", p.name.c_str(), p.width, p.height);
        }
        if (ok) {
            if (s->skeletonData->defaultSkin)
                g_OutputChannel.Printf("Default skin name: %s\n", s->skeletonData->defaultSkin->name.c_str());
        } else {
            g_OutputChannel.Printf("Error: %s\n", error.c_str());
            Skeleton_SetLastError(error);
        }
    }
    MEM_FREE(atlasText);
    MEM_FREE(jsonText);
    return s;
}

// False means that the body does not fit its size. A kit error still returns true, with a sprite
// whose skeleton is null and the reason kept as the last error.
bool CSkeletonSprite::LoadFromGameData(const uint8_t* body, uint64_t size, const std::vector<TexturePageEntry*>& pages,
                                       CSkeletonSprite** out, std::string* error) {
    *out = nullptr;
    const GameImageView v{body, size};
    if (!v.Has(0, 16)) return *error = "the skeleton header runs past the image", false;
    const uint32_t version = v.U32(0);
    // Held in 64 bits so that the sum of three 32-bit lengths in the range check cannot wrap.
    const uint64_t jsonLength = v.U32(8), atlasLength = v.U32(12);
    uint64_t start = 0, third = 0;
    if (version <= 1) {
        start = 28;
    } else if (version <= 3) {
        if (!v.Has(16, 4)) return *error = "the skeleton header runs past the image", false;
        // The length of a third block after both texts. It takes part in the range check, but the
        // block itself is not read here.
        third = v.U32(16);
        start = 20;
    } else {
        // A format this reader does not know: the sprite gets no skeleton.
        *out = new CSkeletonSprite;
        return true;
    }
    // For version 2 with lengths 1000, 200 and 50, 1250 bytes must follow offset 20; the JSON then
    // starts at 20 and the atlas at 1020.
    if (!v.Has(start, jsonLength + atlasLength + third)) return *error = "the skeleton texts run past the image", false;
    std::string jsonText(reinterpret_cast<const char*>(body + start), size_t(jsonLength));
    std::string atlasText(reinterpret_cast<const char*>(body + start + jsonLength), size_t(atlasLength));
    // Unscrambling works in place, so it is done on copies and the game data stays unchanged.
    SkeletonText_Unscramble(reinterpret_cast<uint8_t*>(jsonText.data()), jsonText.size());
    SkeletonText_Unscramble(reinterpret_cast<uint8_t*>(atlasText.data()), atlasText.size());

    g_pageTable = PageEntryTable{};
    g_pageTable.active = true;
    for (const TexturePageEntry* e : pages)
        if (e) g_pageTable.entries.push_back(e);
    auto* s = new CSkeletonSprite;
    std::string reason;
    if (!s->BuildFromTexts(atlasText.data(), atlasText.size(), "", nullptr, jsonText.data(), jsonText.size(), &reason))
        Skeleton_SetLastError(reason);
    // Dropping the table puts the page hook back into file mode and forgets the entry pointers.
    g_pageTable = PageEntryTable{};
    *out = s;
    return true;
}

// Returns true on each path; the outcome is told by the request's state. File names are resolved
// here, before the job starts, so the worker gets finished paths.
bool CSkeletonSprite::LoadAsync(SpriteLoadRequest* r) {
    std::string directory, base;
    SkeletonSprite_SplitName(r->fileName.c_str(), &directory, &base);
    auto* job = new AsyncLoad{r->id, {}, {}, directory};
    File_FindForReading((directory + base + ".atlas").c_str(), &job->atlasPath);
    File_FindForReading((directory + base + ".json").c_str(), &job->jsonPath);
    if (job->atlasPath.empty() || job->jsonPath.empty()) {
        // A text that exists nowhere ends the load at once.
        delete job;
        r->state.exchange(SPRITELOAD_NO_DATA);
        return true;
    }
    JobManager* jobs = JobManager_Get();
    if (!jobs || jobs->Submit(ParseJob, job, -1, nullptr, 0, false, Job_DeleteData<AsyncLoad>) < 0) ParseJob(job);
    return true;
}

bool CSkeletonSprite::BindAtlasTextures(SpriteLoadRequest* r) {
    // Clearing the atlas's renderer object further down makes a second call for the same request
    // stop here.
    if (!atlas || atlas->rendererObject != r) return false;
    for (size_t i = 0; i < atlas->pages.size() && i < r->pageData.size(); ++i) {
        skel::AtlasPage& page = *atlas->pages[i];
        // A page whose image was not read is skipped and stays without a texture, while the others
        // are still bound.
        if (!r->pageData[i] || r->pageSizes[i] <= 0) continue;
        const int32_t id = TexturePage_CreateFromImage(r->pageData[i], r->pageSizes[i]);
        // The texture holds the pixels: the file's bytes are done with.
        MEM_FREE(r->pageData[i]);
        r->pageData[i] = nullptr;
        if (id < 0) continue;
        page.rendererObject = new SkeletonPageTexture{nullptr, id, false};
    }
    atlas->rendererObject = nullptr;
    // Region attachments took their page's record when the skeleton was
    // read, before the pages had textures.
    if (skeletonData)
        for (const auto& skin : skeletonData->skins)
            for (const skel::Skin::Entry& e : skin->entries) {
                if (!e.attachment || e.attachment->type != skel::AttachmentType::Region) continue;
                auto* region = static_cast<skel::RegionAttachment*>(e.attachment);
                // The attachment's path names its atlas region, or its own name when the path is
                // empty. This r is the atlas region and hides the request.
                const skel::AtlasRegion* r =
                    atlas->FindRegion(std::string_view(region->path.empty() ? region->name : region->path));
                if (r && r->page) region->rendererObject = r->page->rendererObject;
            }
    return true;
}

int32_t CSkeletonSprite::GetAtlasPageCount() const { return atlas ? int32_t(atlas->pages.size()) : 0; }

int32_t CSkeletonSprite::GetAtlasPageTexture(int32_t n) const {
    if (!atlas || atlas->pages.empty()) return -1;
    // An index out of range falls back to the first page: with three pages, both -1 and 5 give
    // page 0.
    const size_t i = n <= 0 || size_t(n) >= atlas->pages.size() ? 0 : size_t(n);
    return SkeletonPageTexture_Id(static_cast<const SkeletonPageTexture*>(atlas->pages[i]->rendererObject));
}

std::vector<std::string> CSkeletonSprite::GetSlotAttachmentNames(const char* slotName) const {
    if (!skeletonData || !slotName) return {};
    const skel::SlotData* slot = skeletonData->FindSlot(slotName);
    if (!slot) return {};
    // The set merges a name that several skins hold for the slot and yields the names sorted.
    std::set<std::string> names;
    for (const auto& skin : skeletonData->skins)
        for (const skel::Skin::Entry& e : skin->entries)
            if (e.slotIndex == slot->index) names.emplace(e.name.data(), e.name.size());
    return {names.begin(), names.end()};
}
