/*
 * Extracts zip archives to disk and opens or builds them in memory, making its libzip calls
 * through the function table that Zip_Library returns. Zip_Unzip takes each entry through
 * Zip_EntryOutputPath, which settles where it may land, then Zip_ReadEntry, which inflates it,
 * then the file write, with one sync after the last. Zip_ReadEntry and Zip_ForEachWrittenEntry use
 * the table without a null check, so they need an archive that is already open.
 */
#include "library/files/ZipArchive.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/DebugOutput.h"
#include "io/FileArea.h"
#include "io/FileHost.h"
#include "io/Path.h"
#include "io/buffer/Buffer.h"
#include "library/files/ZipLibrary.h"

namespace {

// Deflate expands at most about 1032:1; with headroom for tiny entries.
constexpr uint64_t kMaxDeflateRatio = 1100;

// Both slashes count on every host, so the ".." in "a\..\b" is found even where a backslash is an
// ordinary file name character.
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

bool Zip_EntryOutputPath(const std::string& destination, const char* name, std::string* out) {
    // The raw join is stored first so that an early refusal still leaves a path to print.
    out->assign(destination);
    out->push_back('/');
    if (name) out->append(name);
    if (!name || destination.empty()) return false;
    if (IsSeparator(name[0]) || std::strchr(name, ':')) return false;
    std::string joined;
    const char* p = name;
    // With destination "/save", the name "a//./b\c.txt" gives the parts a, b and c.txt, and so
    // "/save/a/b/c.txt".
    while (*p) {
        const char* start = p;
        while (*p && !IsSeparator(*p)) ++p;
        const std::string part(start, size_t(p - start));
        if (*p) ++p;
        if (part.empty() || part == ".") continue;
        // A ".." is refused, not cancelled against the part before it, so "a/../b" fails too
        // although it would stay inside.
        if (part == "..") return false;
        if (!joined.empty()) joined.push_back('/');
        joined += part;
    }
    if (joined.empty()) return false;
    out->assign(destination);
    if (!Path_IsSeparator(destination.back(), kHostPathStyle)) out->push_back('/');
    out->append(joined);
    if (out->size() > ZIP_MAX_OUTPUT_PATH) return false;
    // The resolved path serves only this test; the caller gets the joined one. The length
    // comparison refuses an entry that resolves to the destination directory itself.
    std::string resolved;
    return Path_Resolve(destination, out->c_str(), kHostPathStyle, &resolved) &&
           Path_InDirectory(resolved, destination, kHostPathStyle) && resolved.size() > destination.size();
}

bool Zip_ReadEntry(zip* archive, int64_t index, std::vector<uint8_t>* bytes) {
    bytes->clear();
    const ZipFunctions* zl = Zip_Library();  // the archive is open: the library is there
    zip_stat_t st;
    zl->zip_stat_init(&st);
    // The claimed size bounds the read loop below, so an entry without one cannot be read.
    if (zl->zip_stat_index(archive, zip_uint64_t(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return false;
    if (st.size == 0) return true;
    if (st.size > BUFFER_MAX_SIZE) return false;
    // The size the archive claims must be one its compressed bytes can give.
    if ((st.valid & ZIP_STAT_COMP_SIZE) && (st.valid & ZIP_STAT_COMP_METHOD)) {
        if (st.comp_method == ZIP_CM_STORE && st.size != st.comp_size) return false;
        // Ten compressed bytes may claim at most 10 * 1100 + 64 = 11064 bytes.
        if (st.comp_method == ZIP_CM_DEFLATE && st.size > st.comp_size * kMaxDeflateRatio + 64) return false;
    }
    zip_file_t* file = zl->zip_fopen_index(archive, zip_uint64_t(index), 0);
    if (!file) return false;
    // The block grows with the bytes that really arrive, never at once to the
    // size the archive claims.
    constexpr uint64_t kStep = uint64_t(1) << 20;
    uint64_t got = 0;
    bool ok = true;
    // An entry of 2.5 MiB is asked for in steps of 1, 1 and 0.5 MiB.
    while (ok && got < st.size) {
        const uint64_t want = std::min(kStep, st.size - got);
        // Caught here so that a failed allocation still reaches the zip_fclose below.
        try {
            bytes->resize(size_t(got + want));
        } catch (const std::bad_alloc&) {
            ok = false;
            break;
        }
        const zip_int64_t n = zl->zip_fread(file, bytes->data() + got, want);
        if (n < 0) {
            ok = false;
            break;
        }
        if (uint64_t(n) < want) g_DebugOutputChannel.Printf("read underflow detected\n");
        // A short read alone is not a failure, and the loop asks again. Zero bytes before the
        // claimed size is one, and stopping here keeps the loop from spinning forever.
        if (n == 0) ok = false;
        got += uint64_t(n);
        if (got < st.size && uint64_t(n) < want) bytes->resize(size_t(got));
    }
    zl->zip_fclose(file);
    if (!ok) bytes->clear();
    return ok;
}

zip* Zip_OpenMemory(const uint8_t* data, size_t size) {
    const ZipFunctions* zl = Zip_Library();
    if (!zl) return nullptr;
    zip_error_t error;
    zl->zip_error_init(&error);
    // libzip keeps its own copy (freep = 1 on a block it allocated).
    void* copy = nullptr;
    if (size) {
        copy = std::malloc(size);
        if (!copy) return nullptr;
        std::memcpy(copy, data, size);
    }
    // On success the source owns the copy and frees it; on failure the copy is still ours to free.
    zip_source_t* src = zl->zip_source_buffer_create(copy, size, 1, &error);
    if (!src) {
        std::free(copy);
        zl->zip_error_fini(&error);
        return nullptr;
    }
    zip* archive = zl->zip_open_from_source(src, ZIP_RDONLY, &error);
    // A successful open hands the source to the archive; a failed one leaves it with us.
    if (!archive) zl->zip_source_free(src);
    zl->zip_error_fini(&error);
    return archive;
}

bool Zip_BuildInMemory(const std::vector<ZipSourceFile>& files, std::vector<uint8_t>* out) {
    out->clear();
    const ZipFunctions* zl = Zip_Library();
    if (!zl) return false;
    zip_error_t error;
    zl->zip_error_init(&error);
    zip_source_t* target = zl->zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!target) {
        zl->zip_error_fini(&error);
        return false;
    }
    // Closing or discarding the archive drops one reference to the target. This second one keeps
    // the finished bytes readable afterwards.
    zl->zip_source_keep(target);
    zip* archive = zl->zip_open_from_source(target, ZIP_TRUNCATE, &error);
    zl->zip_error_fini(&error);
    if (!archive) {
        // The failed open took no reference, so both go here: the one from creation and the one
        // from the keep.
        zl->zip_source_free(target);
        zl->zip_source_free(target);
        return false;
    }
    for (const ZipSourceFile& f : files) {
        // With a last argument of 0 libzip borrows the bytes, and reads them only in zip_close, so
        // `files` must stay unchanged until then.
        zip_source_t* s = zl->zip_source_buffer(archive, f.bytes.empty() ? nullptr : f.bytes.data(), f.bytes.size(), 0);
        if (!s) continue;
        const zip_int64_t index =
            zl->zip_file_add(archive, f.pathInArchive.c_str(), s, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zl->zip_source_free(s);
            continue;
        }
        zl->zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 9);
    }
    // A failed close leaves the archive open, so it must still be discarded before our own
    // reference goes.
    if (zl->zip_close(archive) != 0) {
        zl->zip_discard(archive);
        zl->zip_source_free(target);
        return false;
    }
    bool ok = false;
    zip_stat_t st;
    zl->zip_stat_init(&st);
    if (zl->zip_source_stat(target, &st) == 0 && zl->zip_source_open(target) == 0) {
        out->resize(size_t(st.size));
        ok = zl->zip_source_read(target, out->data(), st.size) == zip_int64_t(st.size);
        zl->zip_source_close(target);
    }
    zl->zip_source_free(target);
    if (!ok) out->clear();
    return ok;
}

std::string Zip_ResolveArchive(const char* name) {
    std::string saved;
    File_MapToSaveArea(&saved, name);
    if (!saved.empty() && File_IsRegularFile(saved.c_str())) return saved;
    std::string bundled;
    File_MapToBundleArea(&bundled, name);
    if (!bundled.empty() && File_IsRegularFile(bundled.c_str())) return bundled;
    return saved;
}

void Zip_ForEachWrittenEntry(zip* archive, void (*visit)(const char* name, void* user), void* user) {
    const ZipFunctions* zl = Zip_Library();  // the archive is open: the library is there
    const zip_int64_t n = zl->zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zl->zip_stat_init(&st);
        if (zl->zip_stat_index(archive, zip_uint64_t(i), 0, &st) != 0) continue;
        const bool empty = (st.valid & ZIP_STAT_SIZE) && st.size == 0;
        // An entry whose size is unknown counts as holding bytes.
        if (!empty) visit(zl->zip_get_name(archive, zip_uint64_t(i), 0), user);
    }
}

// The result counts entries, not files written: five entries with two refused still return 5.
int64_t Zip_Unzip(const char* archivePath, const char* destination) {
    int error = 0;
    const ZipFunctions* zl = Zip_Library();
    zip* archive = zl && archivePath && *archivePath ? zl->zip_open(archivePath, ZIP_RDONLY, &error) : nullptr;
    if (!archive) {
        g_DebugOutputChannel.Printf("Unable to open %s for decompression\n", archivePath ? archivePath : "");
        return 0;
    }
    const zip_int64_t n = zl->zip_get_num_entries(archive, 0);
    if (n <= 0) {
        zl->zip_close(archive);
        return n < 0 ? 0 : n;
    }
    // A refused destination (empty) takes no file: every entry with bytes
    // is a failed write.
    if (!destination || !*destination) {
        Zip_ForEachWrittenEntry(
            archive,
            [](const char*, void*) {
                g_DebugOutputChannel.Printf("UNZIP: Failed to write compressed file entry :o\n");
            },
            nullptr);
        // The archive was only read, so it is dropped with nothing to write back.
        zl->zip_discard(archive);
        return n;
    }
    // One buffer serves all entries, as Zip_ReadEntry clears it first.
    std::vector<uint8_t> bytes;
    // Each file takes its name whole (written beside it, then renamed); the
    // batch reaches the disk with one sync at the end.
    std::vector<std::string> written;
    for (zip_int64_t i = 0; i < n; ++i) {
        const char* name = zl->zip_get_name(archive, zip_uint64_t(i), 0);
        std::string out;
        if (!Zip_EntryOutputPath(destination, name, &out)) {
            g_DebugOutputChannel.Printf("UNZIP: Suspicious zip entry file will be ignored: %s\n", out.c_str());
            continue;
        }
        if (!Zip_ReadEntry(archive, i, &bytes)) {
            g_DebugOutputChannel.Printf("UNZIP: Failed to read compressed file entry %s\n", out.c_str());
            continue;
        }
        // Directories and empty files end here, so neither is created on disk.
        if (bytes.empty()) continue;
        if (!File_WriteAll(out.c_str(), bytes.data(), bytes.size(), &written))
            g_DebugOutputChannel.Printf("UNZIP: Failed to write compressed file entry :o\n");
    }
    zl->zip_discard(archive);
    FileHost_SyncFiles(written);
    return n;
}
