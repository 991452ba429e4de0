// The zip file object and the zip builtins: zip_unzip, zip_unzip_async,
// zip_create, zip_add_file and zip_save.
//
// The two background pipelines load their inputs with asynchronous buffer
// loads, do the archive work on job workers, write their outputs with
// asynchronous saves and end with exactly one Save-Load event whose map
// holds "id" and "status" (0, or -1 after any failure). Worker failures are
// debug lines, never script errors; work that must run on the main thread
// (ending a pipeline, unpinning an object) is handed back as an async
// request with no files whose completion does it.
#include "library/files/ZipFile.h"

#include <cstring>

#include "core/DebugOutput.h"
#include "core/RootSet.h"
#include "io/FileArea.h"
#include "io/buffer/BufferTable.h"
#include "library/ds/DsEventMaps.h"
#include "library/files/BufferAsync.h"
#include "library/files/FileFormats.h"
#include "library/files/ZipArchive.h"
#include "library/files/ZipLibrary.h"
#include "platform/Jobs.h"
#include "platform/Lock.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"

namespace {

void SetReal(RValue& result, double v) {
    RValue_Free(&result);
    result = RValue_MakeReal(v);
}

void PostResult(int32_t id, int32_t status) {
    const int32_t map = DsMap_CreateFromArgs(2, "id", double(id), nullptr, "status", double(status), nullptr);
    if (map >= 0) AsyncEvent_PostMap(map, ASYNC_EVENT_SAVE_LOAD);
}

// A load entry for a new empty grow buffer, pinned until its completion.
bool MakeLoadEntry(const std::string& path, BufferAsyncEntry* e) {
    const int32_t index = Buffer_Create(0, BUFFER_GROW, 1);
    PlatformLockGuard guard(Buffer_Lock());
    CBuffer* b = Buffer_Get(index);
    if (!b) {
        Error_Raise("Illegal Buffer Index %d", index);
        return false;
    }
    ++b->m_refCount;
    e->buffer = index;
    e->identity = Buffer_Identity(e->buffer);
    e->name = path;
    e->size = -1;
    e->offset = 0;
    return true;
}

// The used bytes of a buffer, read under the buffer lock; false when the
// slot no longer holds that buffer.
bool CopyUsed(int32_t index, const BufferIdentity& identity, std::vector<uint8_t>* out) {
    PlatformLockGuard guard(Buffer_Lock());
    CBuffer* b = Buffer_Get(index);
    if (!b || (identity && !Buffer_Holds(index, identity))) return false;
    out->assign(b->m_data, b->m_data + b->m_usedSize);
    return true;
}

// Lets go of a pipeline's pin and deletes the buffer when nothing else holds
// it (buffer_delete's rule).
void ReleaseAndDelete(int32_t index, const BufferIdentity& identity) {
    PlatformLockGuard guard(Buffer_Lock());
    CBuffer* b = Buffer_Get(index);
    if (!b || !Buffer_Holds(index, identity)) return;
    Buffer_ReleaseUse(b);
    if (b->m_refCount <= 0) Buffer_FreeSlot(index);
}

void ReleasePin(int32_t index, const BufferIdentity& identity) {
    PlatformLockGuard guard(Buffer_Lock());
    if (CBuffer* b = Buffer_Get(index); b && Buffer_Holds(index, identity)) Buffer_ReleaseUse(b);
}

// Runs `complete` on the main thread at the next async pump.
int32_t OnMainThread(BufferAsyncComplete complete, void* user) {
    return BufferAsync_Submit(true, {}, "", complete, user, false);
}

// ---- zip_unzip_async ------------------------------------------------------------

struct UnzipFile {
    std::string outputPath;
    std::vector<uint8_t> bytes;
};

struct UnzipJob {
    int32_t id = -1;
    std::string archivePath;
    std::string destination;       // mapped into the save area; empty when refused
    std::string givenDestination;  // as the script gave it (messages)
    int32_t archiveBuffer = -1;
    BufferIdentity archiveIdentity;
    std::atomic<int32_t> pendingWrites{0};
    std::atomic<int32_t> status{0};
    std::vector<UnzipFile> files;
};

// The last write of the job posts the event and frees it.
void UnzipJob_FinishOne(UnzipJob* job) {
    if (job->pendingWrites.fetch_sub(1) != 1) return;
    PostResult(job->id, job->status.load());
    delete job;
}

// A write dropped unfinished (the game ended first): the last one of the
// job frees it, with no event.
void Zip_DiscardFileWrite(void* user) {
    auto* job = static_cast<UnzipJob*>(user);
    if (job->pendingWrites.fetch_sub(1) == 1) delete job;
}

int32_t Zip_OnFileWritten(CBufferAsyncRequest* r, int32_t*) {
    auto* job = static_cast<UnzipJob*>(r->user);
    if (r->fileStatus == 0) {
        for (const BufferAsyncEntry& e : r->entries)
            g_DebugOutputChannel.Printf("Couldn't write file: %s\n", e.name.c_str());
        job->status.store(-1);
    }
    UnzipJob_FinishOne(job);
    return -1;
}

void Zip_UnzipWorker(void* data) {
    auto* job = static_cast<UnzipJob*>(data);
    std::vector<uint8_t> archiveBytes;
    const bool present = CopyUsed(job->archiveBuffer, job->archiveIdentity, &archiveBytes);
    ReleaseAndDelete(job->archiveBuffer, job->archiveIdentity);
    if (!present) {
        PostResult(job->id, -1);
        delete job;
        return;
    }
    zip* archive = Zip_OpenMemory(archiveBytes.data(), archiveBytes.size());
    archiveBytes.clear();
    archiveBytes.shrink_to_fit();
    if (!archive) {
        g_DebugOutputChannel.Printf("Unable to open %s for decompression\n", job->archivePath.c_str());
        PostResult(job->id, -1);
        delete job;
        return;
    }
    const ZipFunctions* zl = Zip_Library();  // the archive opened: the library is there
    // A refused destination takes no file: every entry with bytes is a
    // failed write, and the pipeline ends with the failure.
    if (job->destination.empty()) {
        Zip_ForEachWrittenEntry(
            archive,
            [](const char* name, void* user) {
                auto* refused = static_cast<UnzipJob*>(user);
                g_DebugOutputChannel.Printf("Couldn't write file: %s/%s\n", refused->givenDestination.c_str(),
                                            name ? name : "");
                refused->status.store(-1);
            },
            job);
        zl->zip_discard(archive);
        PostResult(job->id, job->status.load());
        delete job;
        return;
    }
    const zip_int64_t n = zl->zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        UnzipFile f;
        if (!Zip_EntryOutputPath(job->destination, zl->zip_get_name(archive, zip_uint64_t(i), 0), &f.outputPath)) {
            g_DebugOutputChannel.Printf("UNZIP: Suspicious zip entry file will be ignored: %s\n", f.outputPath.c_str());
            continue;
        }
        if (!Zip_ReadEntry(archive, i, &f.bytes)) {
            // An entry that cannot be read counts as a failed file.
            g_DebugOutputChannel.Printf("UNZIP: Failed to read compressed file entry %s\n", f.outputPath.c_str());
            job->status.store(-1);
            continue;
        }
        if (!f.bytes.empty()) job->files.push_back(std::move(f));
    }
    zl->zip_discard(archive);
    // Nothing to write: the pipeline ends now.
    if (job->files.empty()) {
        PostResult(job->id, job->status.load());
        delete job;
        return;
    }
    // Counted before the first request exists: completions may run while
    // the later requests are being made.
    job->pendingWrites.store(int32_t(job->files.size()));
    std::vector<UnzipFile> files = std::move(job->files);
    for (UnzipFile& f : files) {
        BufferAsyncEntry e;
        e.name = f.outputPath;
        e.size = int32_t(f.bytes.size());
        e.snapshot = std::move(f.bytes);
        e.owner = job;
        std::vector<BufferAsyncEntry> one;
        one.push_back(std::move(e));
        BufferAsync_Submit(true, std::move(one), "", Zip_OnFileWritten, job, false, Zip_DiscardFileWrite);
    }
}

// The discard of an unzip job whose archive load or whose worker never ran
// (the game ended first): the job's pin on the archive buffer goes with the
// buffer, which nothing else holds, and the job is freed. It runs on the
// main thread (at the async queue's end, or after the job workers were
// joined); a slot that no longer holds the archive is left alone.
void Zip_DiscardUnzipJob(void* data) {
    auto* job = static_cast<UnzipJob*>(data);
    ReleaseAndDelete(job->archiveBuffer, job->archiveIdentity);
    delete job;
}

int32_t Zip_OnArchiveLoaded(CBufferAsyncRequest* r, int32_t*) {
    auto* job = static_cast<UnzipJob*>(r->user);
    job->id = r->id;
    bool ok = r->fileStatus != 0;
    if (!ok) g_DebugOutputChannel.Printf("Couldn't load zip file: %s\n", job->archivePath.c_str());
    if (ok) {
        PlatformLockGuard guard(Buffer_Lock());
        if (!Buffer_Holds(job->archiveBuffer, job->archiveIdentity)) {
            g_DebugOutputChannel.Printf("Couldn't load zip file: %s, as buffer %d no longer exists\n",
                                        job->archivePath.c_str(), job->archiveBuffer);
            ok = false;
        }
    }
    // The load's pin on the archive buffer passes to the worker.
    JobManager* jobs = JobManager_Get();
    if (ok && jobs && jobs->Submit(Zip_UnzipWorker, job, -1, nullptr, 0, false, Zip_DiscardUnzipJob) >= 0) return -1;
    PostResult(job->id, -1);
    ReleaseAndDelete(job->archiveBuffer, job->archiveIdentity);
    delete job;
    return -1;
}

// ---- zip_save ------------------------------------------------------------------

void ZipSave_End(CZipFile* z, int32_t status) {
    PostResult(z->m_saveId, status);
    for (ZipFileEntry& e : z->m_entries) ReleasePin(e.buffer, e.identity);
    z->m_saving.store(false);
    GC_RemoveRoot(z);
}

int32_t ZipSave_OnArchiveWritten(CBufferAsyncRequest* r, int32_t*) {
    auto* z = static_cast<CZipFile*>(r->user);
    if (r->fileStatus == 0) {
        g_DebugOutputChannel.Printf("Couldn't write file: %s\n", z->m_outputPath.c_str());
        z->m_status.store(-1);
    }
    ZipSave_End(z, z->m_status.load());
    return -1;
}

int32_t ZipSave_OnFailed(CBufferAsyncRequest* r, int32_t*) {
    ZipSave_End(static_cast<CZipFile*>(r->user), -1);
    return -1;
}

void Zip_BuildArchiveJob(void* data) {
    auto* z = static_cast<CZipFile*>(data);
    std::vector<ZipSourceFile> files;
    for (const ZipFileEntry& e : z->m_entries) {
        ZipSourceFile f;
        f.pathInArchive = e.pathInArchive;
        if (e.buffer >= 0 && CopyUsed(e.buffer, e.identity, &f.bytes)) files.push_back(std::move(f));
    }
    std::vector<uint8_t> archive;
    if (!Zip_BuildInMemory(files, &archive)) {
        g_DebugOutputChannel.Printf("Couldn't finish creation of zip: %s\n", z->m_outputPath.c_str());
        OnMainThread(ZipSave_OnFailed, z);
        return;
    }
    BufferAsyncEntry e;
    e.name = z->m_outputPath;
    e.size = int32_t(archive.size());
    e.snapshot = std::move(archive);
    std::vector<BufferAsyncEntry> one;
    one.push_back(std::move(e));
    BufferAsync_Submit(true, std::move(one), "", ZipSave_OnArchiveWritten, z, false);
}

int32_t ZipSave_OnSourceLoaded(CBufferAsyncRequest* r, int32_t*) {
    auto* z = static_cast<CZipFile*>(r->user);
    for (const BufferAsyncEntry& e : r->entries) {
        if (r->fileStatus == 0) {
            g_DebugOutputChannel.Printf("Couldn't load file: %s to add to zip: %s\n", e.name.c_str(),
                                        z->m_outputPath.c_str());
            z->m_status.store(-1);
        } else if (!Buffer_Holds(e.buffer, e.identity)) {
            g_DebugOutputChannel.Printf("Couldn't load file: %s, as buffer %d no longer exists\n", e.name.c_str(),
                                        e.buffer);
            z->m_status.store(-1);
        }
    }
    if (z->m_pendingLoads.fetch_sub(1) != 1) return -1;
    JobManager* jobs = JobManager_Get();
    if (z->m_status.load() == 0 && jobs && jobs->Submit(Zip_BuildArchiveJob, z, -1, nullptr, 0, false) >= 0) return -1;
    ZipSave_End(z, -1);
    return -1;
}

// Deletes the buffer of every entry (an earlier save's sources).
void DeleteEntryBuffers(CZipFile* z) {
    for (ZipFileEntry& e : z->m_entries) {
        if (e.buffer < 0) continue;
        PlatformLockGuard guard(Buffer_Lock());
        CBuffer* b = Buffer_Get(e.buffer);
        if (b && Buffer_Holds(e.buffer, e.identity) && b->m_refCount <= 0) Buffer_FreeSlot(e.buffer);
        e.buffer = -1;
        e.identity = {};
    }
}

}  // namespace

// ---- the zip file object -----------------------------------------------------------

CZipFile* CZipFile::Create(int32_t level) {
    auto* z = new CZipFile();
    if (!z) return nullptr;
    z->TakeGCSlot();
    z->m_objectKind = OBJECT_KIND_ZIP_FILE;
    z->m_level = level;
    return z;
}

CZipFile::~CZipFile() { DeleteEntryBuffers(this); }

void CZipFile::Free(bool keepMap) {
    CScriptObject::Free(keepMap);
    delete this;
}

void CZipFile::FreeDeferred(bool keepMap, GCDeferredRelease* list) { FreeMembersAndDelete(keepMap, list); }

CZipFile* ZipFile_FromValue(const RValue* v) {
    if (RValue_GetKind(v) != VALUE_OBJECT || !v->obj || v->obj->m_objectKind != OBJECT_KIND_ZIP_FILE) return nullptr;
    return static_cast<CZipFile*>(v->obj);
}

// ---- builtins ------------------------------------------------------------------------

void F_ZipUnzip(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, 0);
    if (argc < 2) return;
    const std::string archive = Zip_ResolveArchive(ZBGetString(args, 0));
    std::string destination;
    File_MapToSaveArea(&destination, ZBGetString(args, 1));
    SetReal(result, double(Zip_Unzip(archive.c_str(), destination.c_str())));
}

void F_ZipUnzipAsync(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (BufferAsync_GroupOpen()) {
        Error_Raise(
            "zip_unzip_async() not supported within buffer_async_group_begin()/buffer_async_group_end() "
            "block");
        return;
    }
    if (argc < 2) return;
    auto* job = new UnzipJob();
    job->archivePath = Zip_ResolveArchive(ZBGetString(args, 0));
    job->givenDestination = ZBGetString(args, 1);
    File_MapToSaveArea(&job->destination, job->givenDestination.c_str());
    BufferAsyncEntry e;
    if (!MakeLoadEntry(job->archivePath, &e)) {
        delete job;
        return;
    }
    job->archiveBuffer = e.buffer;
    job->archiveIdentity = e.identity;
    std::vector<BufferAsyncEntry> one;
    one.push_back(std::move(e));
    const int32_t id =
        BufferAsync_Submit(false, std::move(one), "", Zip_OnArchiveLoaded, job, false, Zip_DiscardUnzipJob);
    if (id < 0) {
        ReleaseAndDelete(job->archiveBuffer, job->archiveIdentity);
        delete job;
    }
    SetReal(result, id);
}

void F_ZipCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    int32_t level = 0;
    if (argc > 0) {
        level = ZBGetInt32(args, 0);
        if (level < 0 || level > 9) {
            g_DebugOutputChannel.Printf(
                "zip_create() - compression level must be between 0 and 9 but specified "
                "value was %d - reverting to default\n",
                level);
            level = 0;
        }
    }
    CZipFile* z = CZipFile::Create(level);
    if (!z) return;
    RValue_Free(&result);
    result.obj = z;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

void F_ZipAddFile(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (argc < 3) {
        Error_Raise("zip_add_file() - wrong number of arguments passed to function");
        return;
    }
    CZipFile* z = ZipFile_FromValue(&args[0]);
    if (!z) {
        Error_Raise("zip_add_file() - first argument should be zip file object");
        return;
    }
    if (RValue_GetKind(&args[1]) != VALUE_STRING) {
        Error_Raise("zip_add_file() - second argument should be path to destination location in zip file");
        return;
    }
    if (RValue_GetKind(&args[2]) != VALUE_STRING) {
        Error_Raise("zip_add_file() - third argument should be path to source file");
        return;
    }
    if (z->m_saving.load()) {
        Error_Raise("zip_add_file() - can't add new file as specified zip file is currently being saved");
        return;
    }
    ZipFileEntry e;
    e.pathInArchive = RValue_GetStringText(&args[1]);
    e.sourcePath = RValue_GetStringText(&args[2]);
    e.extra = argc > 3 ? ZBGetInt32(args, 3) : 0;
    z->m_entries.push_back(std::move(e));
    SetReal(result, 0);
}

void F_ZipSave(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (BufferAsync_GroupOpen()) {
        Error_Raise("zip_save() not supported within buffer_async_group_begin()/buffer_async_group_end() block");
        return;
    }
    if (argc != 2) {
        Error_Raise("zip_save() - wrong number of arguments passed to function");
        return;
    }
    CZipFile* z = ZipFile_FromValue(&args[0]);
    if (!z) {
        Error_Raise("zip_save() - first argument should be zip file object");
        return;
    }
    if (RValue_GetKind(&args[1]) != VALUE_STRING) {
        Error_Raise("zip_save() - second argument should be output path");
        return;
    }
    if (z->m_saving.exchange(true)) {
        Error_Raise("zip_save() - can't trigger save as a save of the specified zip file is currently in progress");
        return;
    }
    GC_AddRoot(z);
    z->m_outputPath = RValue_GetStringText(&args[1]);
    z->m_status.store(0);
    z->m_saveId = -1;
    DeleteEntryBuffers(z);
    // Counted before any load can complete.
    z->m_pendingLoads.store(int32_t(z->m_entries.size()) + 1);
    for (ZipFileEntry& entry : z->m_entries) {
        BufferAsyncEntry e;
        if (!MakeLoadEntry(entry.sourcePath, &e)) {
            z->m_pendingLoads.fetch_sub(1);
            continue;
        }
        entry.buffer = e.buffer;
        entry.identity = e.identity;
        std::vector<BufferAsyncEntry> one;
        one.push_back(std::move(e));
        const int32_t id = BufferAsync_Submit(false, std::move(one), "", ZipSave_OnSourceLoaded, z, false);
        if (id < 0) {
            z->m_pendingLoads.fetch_sub(1);
            continue;
        }
        if (z->m_saveId < 0) z->m_saveId = id;
    }
    // The count's own extra unit: no load can end the save before here.
    if (z->m_pendingLoads.fetch_sub(1) == 1) {
        // No load started: nothing is pending and no event is posted.
        for (ZipFileEntry& e : z->m_entries) ReleasePin(e.buffer, e.identity);
        z->m_saving.store(false);
        GC_RemoveRoot(z);
        return;
    }
    SetReal(result, z->m_saveId);
}
