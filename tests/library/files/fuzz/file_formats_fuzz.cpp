// libFuzzer targets for the file-format readers, one per build definition:
// JSON text into values and ds maps (and back to text; the collector runs
// after each input), CSV text into a grid, and zip archives in memory (entry
// names through the destination rule, every entry read; nothing is
// written).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/DebugOutput.h"

#if defined(FILE_FORMATS_FUZZ_json)
#include "JsonFuzzInput.h"
#include "platform/Thread.h"
#include "vm/ObjectModelBuiltins.h"
#include "vm/VMInit.h"
#include "vm/Variables.h"
#elif defined(FILE_FORMATS_FUZZ_csv)
#include "library/ds/Ds.h"
#include "library/files/Csv.h"
#elif defined(FILE_FORMATS_FUZZ_zip)
#include <zip.h>

#include "library/files/ZipArchive.h"
#endif

namespace {

void Quiet() {
    static bool done = [] {
        g_DebugOutputSinks.standardOutputSuppressed = true;
        return true;
    }();
    (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Quiet();
    const std::string text(reinterpret_cast<const char*>(data), size);
#if defined(FILE_FORMATS_FUZZ_json)
    static bool ready = [] {
        VM_InstallCoreServices();
        Thread_SetMainMarker();
        Variable_InitTables(0, 0);
        ObjectModel_InstallHooks();
        Json_InstallHooks();
        return true;
    }();
    (void)ready;
    JsonFuzz_RunOne(text);
#elif defined(FILE_FORMATS_FUZZ_csv)
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    Csv_GridFromText(copy.data(), size);
    Ds_DestroyAll();
#elif defined(FILE_FORMATS_FUZZ_zip)
    zip* archive = Zip_OpenMemory(data, size);
    if (!archive) return 0;
    const zip_int64_t n = zip_get_num_entries(archive, 0);
    std::vector<uint8_t> bytes;
    for (zip_int64_t i = 0; i < n && i < 64; ++i) {
        std::string out;
        Zip_EntryOutputPath("/dest", zip_get_name(archive, zip_uint64_t(i), 0), &out);
        Zip_ReadEntry(archive, i, &bytes);
    }
    zip_discard(archive);
#endif
    return 0;
}
