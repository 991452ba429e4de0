// The zip file object that zip_create returns: a list of files to pack and
// the state of its current save. Scripts hold it as a struct value.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/ScriptObject.h"
#include "io/buffer/BufferTable.h"

class CBuffer;

constexpr int32_t OBJECT_KIND_ZIP_FILE = 28;

struct ZipFileEntry {
    std::string pathInArchive;
    std::string sourcePath;
    int32_t extra = 0;        // the optional fourth argument of zip_add_file
    int32_t buffer = -1;      // slot of the loaded source, -1 none
    BufferIdentity identity;  // the buffer made for it
};

class CZipFile : public CScriptObject {
public:
    // A new object with no entries; null when memory runs out.
    static CZipFile* Create(int32_t level);
    ~CZipFile() override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, GCDeferredRelease* list) override;

    int32_t m_saveId = -1;
    int32_t m_level = 0;
    std::atomic<int32_t> m_pendingLoads{0};
    std::atomic<bool> m_saving{false};
    std::string m_outputPath;
    int32_t m_outputBuffer = -1;
    int32_t m_scratchBuffer = -1;
    std::atomic<int32_t> m_status{0};
    std::vector<ZipFileEntry> m_entries;
};

// The zip file object a value holds, or null.
CZipFile* ZipFile_FromValue(const RValue* value);
