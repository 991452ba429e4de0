/*
 * Turns buffer saves and loads into async requests, singly or gathered into one named group. Queue
 * copies the bytes of a save at once but only pins the buffer of a load, then lets the entry wait
 * in the open group or submits it alone under the group "default". Submit links the request; Run
 * later does its file work, and Process hands the outcome to the completion, which by default
 * drops the pins and builds the event map. The open group and its pending entries are one shared
 * state, and buffers are touched only under the buffer lock.
 */
#include "library/files/BufferAsync.h"

#include <algorithm>
#include <cstring>

#include "core/DebugOutput.h"
#include "core/MemoryManager.h"
#include "io/FileArea.h"
#include "io/FileHost.h"
#include "io/Path.h"
#include "io/buffer/BufferTable.h"
#include "library/ds/DsEventMaps.h"
#include "platform/Directories.h"
#include "platform/Lock.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"

namespace {

// The group being gathered. At most one of the two lists has entries, because Queue refuses a save
// while loads wait and the reverse. With no group open both are empty between calls.
struct GroupState {
    bool open = false;
    std::string name;
    std::vector<BufferAsyncEntry> pendingSaves;  // newest first
    std::vector<BufferAsyncEntry> pendingLoads;
};

// Built on first use and shared by the script builtins, Submit and Reset. It has no lock of its
// own.
GroupState& Group() {
    static GroupState state;
    return state;
}

// A name that ignores the group folder: "X:\" or "X:/", a leading
// separator, or the long-path prefix.
bool IsAbsoluteName(const std::string& name) {
    // The separator is required: "C:\a" counts as absolute, while "C:a" does not and is still
    // placed in the group folder.
    if (name.size() > 2 && name[1] == ':' && (name[2] == '\\' || name[2] == '/')) return true;
    if (!name.empty() && (name[0] == '\\' || name[0] == '/')) return true;
    return name.rfind("\\\\?\\", 0) == 0;
}

void FreeBlock(uint8_t* p) { MEM_FREE(p); }

// Reads the first of the candidate places that holds the file; null when
// none does.
uint8_t* ReadFirst(const std::string& path, const std::string& bare, uint32_t* size) {
    // With group "g" and file "a.dat" the order is g/a.dat in the save area, g/a.dat in the
    // bundle, then a.dat in each. A file that exists but cannot be read falls through to the next
    // place. The caller frees the block with FreeBlock.
    for (const std::string* name : {&path, &bare}) {
        std::string mapped;
        if (File_MapToSaveArea(&mapped, name->c_str()) == 0 && File_IsRegularFile(mapped.c_str())) {
            if (uint8_t* data = File_ReadAll(mapped.c_str(), size)) return data;
        }
        // The mapping's return value is not looked at here, so emptiness is the sign of failure;
        // without the clear, the save path from above could be read again.
        mapped.clear();
        File_MapToBundleArea(&mapped, name->c_str());
        if (!mapped.empty()) {
            if (uint8_t* data = File_ReadAll(mapped.c_str(), size)) return data;
        }
    }
    return nullptr;
}

// Copies file bytes into the buffer the load was queued for. It returns without writing when the
// buffer is gone or replaced, the file is empty or the range does not fit; fileStatus is not
// changed by that.
void LoadInto(const BufferAsyncEntry& e, const uint8_t* data, uint32_t length) {
    PlatformLockGuard guard(Buffer_Lock());
    CBuffer* b = Buffer_Get(e.buffer);
    // Another buffer in the slot is not the one the load was queued for.
    if (!b || !Buffer_Holds(e.buffer, e.identity) || length == 0) return;
    // A negative size takes the whole file, a larger one is cut to the file's length. The sums
    // below are 64-bit, since offset plus count can pass the 32-bit range.
    int64_t count = e.size < 0 ? int64_t(length) : std::min<int64_t>(e.size, length);
    const int64_t dest = std::max(e.offset, 0);
    if (b->m_type == BUFFER_GROW) {
        if (dest + count > int64_t(BUFFER_MAX_SIZE)) return;
        if (dest + count > int64_t(b->m_size)) b->Resize(int32_t(dest + count));
        // The size is checked again because the copy must not run if Resize left the buffer too
        // small.
        if (dest + count > int64_t(b->m_size)) return;
    } else {
        if (b->m_size == 0 || dest >= int64_t(b->m_size)) return;
        // Other buffer types keep their size and the data is cut: 50 bytes for offset 90 of a
        // 100-byte buffer copy only 10.
        count = std::min<int64_t>(count, int64_t(b->m_size) - dest);
    }
    if (count <= 0) return;
    std::memcpy(b->m_data + dest, data, size_t(count));
    b->TouchUsed(uint64_t(dest + count));
}

// The request's work step, run by the async pump. One failed file sets fileStatus to 0 but the
// remaining entries are still tried.
void Run(CAsyncRequest* base) {
    auto* r = static_cast<CBufferAsyncRequest*>(base);
    if (r->state.load() == ASYNC_COMPLETE) return;
    const char sep = Path_PreferredSeparator(kHostPathStyle);
    if (r->isSave) {
        std::string folder;
        if (!r->group.empty()) File_MapToSaveArea(&folder, r->group.c_str());
        for (const BufferAsyncEntry& e : r->entries) {
            // An empty folder means there is no group or its mapping gave nothing; the entry's
            // name is then used as it stands.
            const bool inFolder = !IsAbsoluteName(e.name) && !folder.empty() && !r->noFolder;
            const std::string path = inFolder ? folder + sep + e.name : e.name;
            // A save of no bytes still calls the write, with a null pointer and size 0.
            const void* bytes = e.snapshot.empty() ? nullptr : e.snapshot.data();
            if (!File_WriteAll(path.c_str(), bytes, e.snapshot.size())) r->fileStatus = 0;
        }
    } else {
        for (const BufferAsyncEntry& e : r->entries) {
            const bool inFolder = !IsAbsoluteName(e.name) && !r->group.empty() && !r->noFolder;
            // Unlike a save, the path stays relative here, because ReadFirst maps it to the save
            // area and then to the bundle.
            const std::string path = inFolder ? r->group + "/" + e.name : e.name;
            uint32_t length = 0;
            uint8_t* data = ReadFirst(path, e.name, &length);
            if (!data) {
                r->fileStatus = 0;
                continue;
            }
            LoadInto(e, data, length);
            FreeBlock(data);
        }
    }
    // Stored last, so that fileStatus is final once the request reads as complete.
    r->state.store(ASYNC_COMPLETE);
}

// Used when the submitter gave no completion. Each load entry gives back its pin whether or not
// its file was read, so such entries must have been pinned when they were queued.
int32_t DefaultComplete(CBufferAsyncRequest* r, int32_t* outMap) {
    if (!r->isSave) {
        for (const BufferAsyncEntry& e : r->entries) BufferAsync_ReleaseLoadPin(e.buffer, e.identity);
    }
    *outMap = DsMap_CreateFromArgs(3, "id", double(r->id), nullptr, "status", double(r->fileStatus), nullptr, "error",
                                   double(r->error), nullptr);
    return ASYNC_EVENT_SAVE_LOAD;
}

int32_t Process(CAsyncRequest* base, void*, int32_t* outMap) {
    auto* r = static_cast<CBufferAsyncRequest*>(base);
    // Cleared before the completion runs, so a later Discard cannot free the same user data a
    // second time.
    r->discard = nullptr;  // the completion takes over what the user holds
    return (r->complete ? r->complete : DefaultComplete)(r, outMap);
}

// A request freed with its completion not run (the game ended first).
void Discard(CAsyncRequest* base) {
    auto* r = static_cast<CBufferAsyncRequest*>(base);
    if (r->discard) r->discard(r->user);
    r->discard = nullptr;
}

// The common part of buffer_save_async and buffer_load_async.
int32_t Queue(bool save, int32_t index, const char* name, int32_t offset, int32_t size) {
    GroupState& g = Group();
    // Checked before anything is copied or pinned, so a refusal leaves nothing to undo.
    if (save ? !g.pendingLoads.empty() : !g.pendingSaves.empty()) {
        Error_Raise("mixing async save and loads in the same group");
        return -1;
    }
    BufferAsyncEntry e;
    {
        PlatformLockGuard guard(Buffer_Lock());
        CBuffer* b = Buffer_Get(index);
        if (!b) {
            Error_Raise("Illegal Buffer Index %d", index);
            return -1;
        }
        e.buffer = index;
        e.name = name ? name : "";
        if (save) {
            const int64_t used = b->m_usedSize;
            // The range is clamped to the used bytes. With 10 used, offset 4 and size 20 save 6
            // bytes; offset 50 gives start 10 and an empty snapshot.
            const int64_t start = std::clamp<int64_t>(offset, 0, used);
            int64_t count = size;
            if (size < 0 || start + size > used) count = used - start;
            // Copied under the lock, so script changes made after this call do not reach the file.
            e.snapshot.assign(b->m_data + start, b->m_data + start + count);
            e.size = int32_t(count);
            e.offset = int32_t(start);
        } else {
            // The pin is held until the completion, a refused submit or a reset releases it. The
            // identity lets those steps notice that the slot has since been given to another
            // buffer.
            ++b->m_refCount;
            e.identity = Buffer_Identity(index);
            e.size = size;
            e.offset = offset;
        }
    }
    std::vector<BufferAsyncEntry>& pending = save ? g.pendingSaves : g.pendingLoads;
    pending.insert(pending.begin(), std::move(e));
    // In an open group -1 only means that the entry is waiting; buffer_async_group_end returns the
    // id.
    if (g.open) return -1;
    // Moved out first, because Submit clears both pending lists.
    std::vector<BufferAsyncEntry> entries = std::move(pending);
    return BufferAsync_Submit(save, std::move(entries), "default", nullptr, nullptr, true);
}

void SetReal(RValue& result, double v) {
    RValue_Free(&result);
    result = RValue_MakeReal(v);
}

void F_BufferSaveAsync(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Set first, so that each early return leaves -1 as the result.
    SetReal(result, -1);
    if (argc < 4) return;
    const int32_t index = ZBGetRef(args, 0, REFTAG_BUFFER, false);
    const std::string name = ZBGetString(args, 1);
    SetReal(result, Queue(true, index, name.c_str(), ZBGetInt32(args, 2), ZBGetInt32(args, 3)));
}

void F_BufferLoadAsync(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (argc < 4) return;
    const int32_t index = ZBGetRef(args, 0, REFTAG_BUFFER, false);
    const std::string name = ZBGetString(args, 1);
    SetReal(result, Queue(false, index, name.c_str(), ZBGetInt32(args, 2), ZBGetInt32(args, 3)));
}

void F_BufferAsyncGroupBegin(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    GroupState& g = Group();
    if (g.open) {
        Error_Raise("only one buffer group at a time");
        return;
    }
    const std::string name = argc > 0 ? ZBGetString(args, 0) : "";
    // The name becomes one folder below the save area, so separators are refused. An empty name is
    // accepted and means no folder.
    if (name.find_first_of(" \t\r\n\\/") != std::string::npos) {
        Error_Raise("Group name should not contain whitespace or slash characters.");
        return;
    }
    g.open = true;
    g.name = name;
}

void F_BufferAsyncGroupEnd(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, -1);
    GroupState& g = Group();
    if (!g.open) {
        Error_Raise("no matching buffer_group_begin");
        return;
    }
    if (g.pendingSaves.empty() && g.pendingLoads.empty()) {
        Error_Raise("no content in group to save");
        return;
    }
    const bool loads = !g.pendingLoads.empty();
    // Entries and name are taken out and the group closed before Submit, which may raise an error
    // that does not return here. A new group can then still be opened.
    std::vector<BufferAsyncEntry> entries = std::move(loads ? g.pendingLoads : g.pendingSaves);
    const std::string name = g.name;
    g.open = false;
    g.name.clear();
    SetReal(result, BufferAsync_Submit(!loads, std::move(entries), name.c_str(), nullptr, nullptr, true));
}

// The temporary-location option names a folder writes may go to: only one
// inside the save, temporary or cache area is taken.
void AllowTemporaryLocation(const char* folder) {
    std::string resolved;
    const std::string& save = FileArea_SaveDirectory();
    const bool ok = folder && *folder && !save.empty() && Path_Resolve(save, folder, kHostPathStyle, &resolved);
    bool inside = false;
    if (ok) {
        // An area with an empty path is skipped rather than compared.
        for (const std::string& area : {save, TempDirectory_Path(), CacheDirectory_Get()})
            if (!area.empty() && Path_InDirectory(resolved, area, kHostPathStyle)) inside = true;
    }
    if (!inside) {
        g_DebugOutputChannel.Printf(
            "buffer_async_group_option: temprloc %s is outside the save, temporary and "
            "cache areas and is ignored\n",
            folder ? folder : "");
        return;
    }
    File_AddAllowedPath(AllowedList::Write, resolved.c_str(), true);
}

// Values other than temprloc's are read but not stored. The text options and showdialog return 1;
// the integer options, temprloc and unknown names leave 0.
void F_BufferAsyncGroupOption(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, 0);
    if (argc < 2 || RValue_GetKind(&args[0]) != VALUE_STRING) return;
    const std::string option = RValue_GetStringText(&args[0]);
    static const char* const kTextOptions[] = {"subtitle",        "slottitle",   "ps4_titleid",
                                               "ps4_fingerprint", "ps5_titleid", "ps5_fingerprint"};
    static const char* const kIntOptions[] = {
        "savepadindex",     "saveslotsize",       "vita_outofspace_msg",     "accountindex",
        "ps_create_backup", "ps5_nospace_dialog", "ps5_retrysavewhennospace"};
    for (const char* o : kTextOptions) {
        if (option == o) {
            ZBGetString(args, 1);
            SetReal(result, 1);
            return;
        }
    }
    if (option == "showdialog") {
        ZBGetBool(args, 1);
        SetReal(result, 1);
        return;
    }
    if (option == "temprloc") {
        AllowTemporaryLocation(ZBGetString(args, 1));
        return;
    }
    for (const char* o : kIntOptions) {
        if (option == o) {
            ZBGetInt32(args, 1);
            return;
        }
    }
    g_DebugOutputChannel.Printf("unknown option %s passed to F_BUFFER_Async_Group_Option\n", option.c_str());
}

}  // namespace

int32_t BufferAsync_QueueSave(int32_t buffer, const char* name, int32_t offset, int32_t size) {
    return Queue(true, buffer, name, offset, size);
}

int32_t BufferAsync_QueueLoad(int32_t buffer, const char* name, int32_t offset, int32_t size) {
    return Queue(false, buffer, name, offset, size);
}

// Undoes the reference Queue added for a load. With an unset identity the slot is not compared,
// and whichever buffer is there is released.
void BufferAsync_ReleaseLoadPin(int32_t buffer, const BufferIdentity& identity) {
    PlatformLockGuard guard(Buffer_Lock());
    if (buffer < 0 || buffer >= g_BufferTableCount) {
        g_DebugOutputChannel.Printf("Attempting to dec buffer ref count on buffer with invalid index %d\n", buffer);
        return;
    }
    CBuffer* b = Buffer_Get(buffer);
    // A buffer that took the slot meanwhile holds no pin of this load.
    if (!b || (identity && !Buffer_Holds(buffer, identity))) {
        g_DebugOutputChannel.Printf("Attempting to dec buffer ref count on buffer that doesn't exist index: %d\n",
                                    buffer);
        return;
    }
    Buffer_ReleaseUse(b);
}

int32_t BufferAsync_Submit(bool isSave, std::vector<BufferAsyncEntry> entries, const char* group,
                           BufferAsyncComplete complete, void* user, bool clearPending, void (*discard)(void* user)) {
    // The pending lists are unlocked, so a caller that passes true must be on the thread that
    // queues entries.
    if (clearPending) {
        Group().pendingSaves.clear();
        Group().pendingLoads.clear();
    }
    if (!isSave) {
        int32_t inBundle = 0;
        // A single load is never refused. With two or more, one name found in the bundle refuses
        // the whole request; the names are checked without the group folder.
        if (entries.size() > 1) {
            for (const BufferAsyncEntry& e : entries) {
                g_DebugOutputChannel.Printf("LOAD: checking file %s\n", e.name.c_str());
                if (File_ExistsInBundle(e.name.c_str())) inBundle = 1;
            }
        }
        g_DebugOutputChannel.Printf("LOAD: numFiles %d, numBundleFiles %d\n", int32_t(entries.size()), inBundle);
        if (inBundle) {
            // The error may be caught by the script and never return here:
            // the group's pins go first.
            for (const BufferAsyncEntry& e : entries) BufferAsync_ReleaseLoadPin(e.buffer, e.identity);
            Error_Raise("Do not mix buffer loads from bundle and savedata in one group.");
            return -1;
        }
    }
    auto* r = new CBufferAsyncRequest();
    r->entries = std::move(entries);
    r->group = group ? group : "";
    r->isSave = isSave;
    // An empty group turns the folder off for both directions in Run.
    r->noFolder = r->group.empty();
    r->user = user;
    r->complete = complete;
    r->discard = discard;
    // Linked and given its work step in one hold of the async lock, so the
    // pump never sees it half made.
    PlatformLockGuard guard(Async_Lock());
    r->Init(nullptr, 0, Process, Discard, nullptr, false);
    r->perFrame = Run;
    return r->id;
}

bool BufferAsync_GroupOpen() { return Group().open; }

// Waiting loads give back their pins before the entries are dropped. Waiting saves hold only
// copied bytes, and requests already submitted are not touched.
void BufferAsync_Reset() {
    for (const BufferAsyncEntry& e : Group().pendingLoads) {
        PlatformLockGuard guard(Buffer_Lock());
        if (CBuffer* b = Buffer_Get(e.buffer); b && Buffer_Holds(e.buffer, e.identity)) Buffer_ReleaseUse(b);
    }
    Group() = GroupState();
}

void BufferAsync_RegisterBuiltins() {
    // The first name stands for all five, so a repeated call adds nothing.
    if (Function_IsRegistered("buffer_save_async")) return;
    Function_Add("buffer_save_async", F_BufferSaveAsync, 4);
    Function_Add("buffer_load_async", F_BufferLoadAsync, 4);
    Function_Add("buffer_async_group_begin", F_BufferAsyncGroupBegin, 1);
    Function_Add("buffer_async_group_end", F_BufferAsyncGroupEnd, 0);
    Function_Add("buffer_async_group_option", F_BufferAsyncGroupOption, 2);
}
