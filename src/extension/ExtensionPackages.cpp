/*
 * Parses the EXTN chunk into a tree of packages, files, functions and options, and keeps it in one
 * table beside a map from function id to native entry and kind. EXTN_Load builds the whole tree
 * aside and swaps it in only when each record passed its check. It leaves the id map alone, so
 * Extension_Initialize must run after it to fill the map. From then on a call by id goes from
 * Extension_CallById through the map to Extension_CallNative. Pointers returned by the lookups
 * belong to the package table and die when it is replaced or cleared.
 */
#include "extension/ExtensionPackages.h"

#include "core/Hash.h"
#include "core/RValue.h"
#include "core/Random.h"
#include "extension/ExtensionStartup.h"
#include "extension/NativeCalls.h"
#include "gamedata/GameDataImage.h"
#include "vm/ArgReaders.h"

#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace {

// A slot is null where the chunk's offset is 0, so that indices match the chunk's order; walks
// must test for it. Files, functions and options inside a package are never null.
std::vector<std::unique_ptr<CExtensionPackage>> g_packages;
// Highest id accepted by Extension_SetIdEntry and Extension_CallById; an id up to it may still be
// unset.
int32_t g_maxFunctionId = 0;
// The ids the packages use, each with its native entry and kind. The ids
// come from the file and may be anywhere in 0..2^31-1, so they are keys of
// a map, never indices of a table sized by the largest.
struct IdSlot {
    int32_t entry = -1;                   // ExtensionFunctionIndex
    int32_t kind = EXTENSION_KIND_UNSET;  // ExtensionFunctionKind
};
std::unordered_map<int32_t, IdSlot> g_functionIds;

// Bytes each record must have in the image before its fields are read. Lists that trail a record
// are not counted: a function of 3 arguments takes 24 + 3 * 4 = 36 bytes, the last 12 checked in
// Function.
constexpr uint64_t kPackageSize = 24;
constexpr uint64_t kFileSize = 20;
constexpr uint64_t kFunctionSize = 24;
constexpr uint64_t kOptionSize = 12;

// An absent text equals nothing, not even an empty string.
bool Equals(const ExtensionText& text, const char* other) { return text && other && *text == other; }

// The reads of one chunk: every record and list is checked to lie in the
// image, and every text to end inside it.
class ExtnReader {
public:
    explicit ExtnReader(const GameChunk& chunk) : m_r(chunk) {}

    bool Text(uint64_t where, ExtensionText* out, const char* what) {
        const char* text = nullptr;
        if (!m_r.StringAt(where, &text, what)) return false;
        if (text) *out = text;
        else out->reset();
        return true;
    }

    // A count and its offsets at `at` (0: an empty list).
    bool List(uint32_t at, uint32_t* count, uint64_t* array, const char* what) {
        *count = 0;
        *array = 0;
        if (at == 0) return true;
        if (!m_r.InImage(at, 4, what)) return false;
        const uint32_t n = GameImage_U32(at);
        // The sum and the product are taken in 64 bits: a count of 0x40000000 times 4 would wrap
        // to 0 in 32 bits and pass the check.
        if (!m_r.InImage(uint64_t{at} + 4, uint64_t{n} * 4, what)) return false;
        *count = n;
        *array = uint64_t{at} + 4;
        return true;
    }

    // An offset of 0 after success marks an empty slot; callers must test it before reading the
    // record.
    bool Entry(uint64_t array, uint32_t i, uint64_t size, uint32_t* at, const char* what) {
        return m_r.ListEntry(array, i, size, at, what);
    }

    bool Function(uint32_t at, CExtensionFunction* f) {
        if (!Text(at, &f->name, "extension function name")) return false;
        f->id = GameImage_I32(at + 4);
        f->callKind = GameImage_I32(at + 8);
        f->resultType = GameImage_I32(at + 12);
        if (!Text(at + 16, &f->externalName, "extension function external name")) return false;
        const uint32_t k = GameImage_U32(at + 20);
        if (k > INT32_MAX) return m_r.Fail(at + 20, "extension function argument count %u is negative", k);
        // All k type words must lie in the image, though only the first 16 are kept. The count
        // stays k, so with k = 20 Extension_RegisterFunction sees 20 and can refuse the function.
        if (!m_r.InImage(uint64_t{at} + 24, uint64_t{k} * 4, "extension function argument types")) return false;
        f->argumentCount = static_cast<int32_t>(k);
        for (uint32_t i = 0; i < k && i < EXTENSION_MAX_TYPED_ARGUMENTS; ++i)
            f->argumentTypes[i] = GameImage_I32(uint64_t{at} + 24 + uint64_t{i} * 4);
        return true;
    }

    // The final function's name is stored before the init function's, so the offsets 4 and 8 must
    // not be swapped.
    bool File(uint32_t at, CExtensionFile* file) {
        if (!Text(at, &file->fileName, "extension file name")) return false;
        if (!Text(at + 4, &file->finalFunction, "extension final function")) return false;
        if (!Text(at + 8, &file->initFunction, "extension init function")) return false;
        file->kind = GameImage_I32(at + 12);
        const uint32_t n = GameImage_U32(at + 16);
        if (!m_r.InImage(uint64_t{at} + 20, uint64_t{n} * 4, "extension function list")) return false;
        // Sized only after the offset list was found to lie in the image, so a corrupt count
        // cannot ask for a huge allocation.
        file->functions.resize(n);
        for (uint32_t i = 0; i < n; ++i) {
            file->functions[i] = std::make_unique<CExtensionFunction>();
            uint32_t f = 0;
            if (!Entry(uint64_t{at} + 20, i, kFunctionSize, &f, "extension function")) return false;
            if (f && !Function(f, file->functions[i].get())) return false;
        }
        return true;
    }

    bool Package(uint32_t at, CExtensionPackage* p) {
        if (!Text(at, &p->firstText, "extension package origin") || !Text(at + 4, &p->name, "extension package name") ||
            !Text(at + 8, &p->version, "extension package version") ||
            !Text(at + 12, &p->fourthText, "extension package text"))
            return false;
        uint32_t n = 0;
        uint64_t array = 0;
        if (!List(GameImage_U32(at + 16), &n, &array, "extension file list")) return false;
        p->files.resize(n);
        for (uint32_t i = 0; i < n; ++i) {
            p->files[i] = std::make_unique<CExtensionFile>();
            uint32_t f = 0;
            if (!Entry(array, i, kFileSize, &f, "extension file")) return false;
            if (f && !File(f, p->files[i].get())) return false;
        }
        if (!List(GameImage_U32(at + 20), &n, &array, "extension option list")) return false;
        p->options.resize(n);
        for (uint32_t i = 0; i < n; ++i) {
            p->options[i] = std::make_unique<CExtensionOption>();
            CExtensionOption* o = p->options[i].get();
            uint32_t e = 0;
            if (!Entry(array, i, kOptionSize, &e, "extension option")) return false;
            if (!e) continue;
            if (!Text(e, &o->name, "extension option name") || !Text(e + 4, &o->value, "extension option value"))
                return false;
            o->type = GameImage_I32(e + 8);
        }
        return true;
    }

    bool Packages(std::vector<std::unique_ptr<CExtensionPackage>>* out) {
        uint32_t n = 0;
        uint64_t array = 0;
        if (!m_r.OffsetList(m_r.Body(), &n, &array, "extension package list")) return false;
        out->resize(n);
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t at = 0;
            if (!Entry(array, i, kPackageSize, &at, "extension package")) return false;
            if (!at) continue;
            auto p = std::make_unique<CExtensionPackage>();
            // Draws one number from Random_Next for each package present, although Package then
            // replaces firstText, even by an absent text.
            p->Reset();
            if (!Package(at, p.get())) return false;
            (*out)[i] = std::move(p);
        }
        return true;
    }

private:
    ChunkReader m_r;
};

}  // namespace

void CExtensionPackage::Reset() {
    firstText = "temp" + std::to_string(Random_Next() % 999);
    name.reset();
    version.reset();
    fourthText.reset();
    files.clear();
    options.clear();
}

// ---- the package table -----------------------------------------------------------

bool EXTN_Load(uint8_t* body, uint32_t length, uint8_t*) {
    const GameChunk chunk = GameChunk_Of("EXTN", body, length);
    std::vector<std::unique_ptr<CExtensionPackage>> packages;
    ExtnReader reader(chunk);
    // On failure the local table is dropped and the previous packages stay in use.
    if (!reader.Packages(&packages)) return false;
    g_packages = std::move(packages);
    return true;
}

bool EXTN_LoadAndInitialize(uint8_t* body, uint32_t length, uint8_t* imageStart) {
    if (!EXTN_Load(body, length, imageStart)) return false;
    Extension_Initialize();
    return true;
}

int32_t Extension_PackageCount() { return static_cast<int32_t>(g_packages.size()); }

CExtensionPackage* Extension_Package(int32_t index) {
    if (index < 0 || index >= Extension_PackageCount()) return nullptr;
    return g_packages[static_cast<size_t>(index)].get();
}

void Extension_ClearPackages() {
    std::vector<std::unique_ptr<CExtensionPackage>>().swap(g_packages);
    // The id map goes too, because its ids came from the dropped packages.
    Extension_ResetIdTables(0);
}

// ---- lookups --------------------------------------------------------------------

CExtensionFunction* Extension_FindFunction(const CExtensionPackage* package, const char* text) {
    if (!package || !text) return nullptr;
    // Both names are tried on one function before the next, so an earlier function matching by
    // name wins over a later one matching by external name.
    for (const auto& file : package->files)
        for (const auto& f : file->functions)
            if (Equals(f->externalName, text) || Equals(f->name, text)) return f.get();
    return nullptr;
}

int32_t Extension_FindFunctionId(const char* name) {
    for (const auto& p : g_packages) {
        const CExtensionFunction* f = Extension_FindFunction(p.get(), name);
        // A negative id sends the search on to the next package, not to another function of this
        // one.
        if (f && f->id >= 0) return f->id;
    }
    return -1;
}

int32_t Extension_FindPackage(const char* name) {
    for (size_t i = 0; i < g_packages.size(); ++i)
        if (g_packages[i] && Equals(g_packages[i]->name, name)) return static_cast<int32_t>(i);
    return -1;
}

const char* Extension_GetFunctionName(int32_t id) {
    for (const auto& p : g_packages) {
        if (!p) continue;
        for (const auto& file : p->files) {
            for (const auto& f : file->functions) {
                if (f->id != id) continue;
                if (f->name && !f->name->empty()) return f->name->c_str();
                // Leaves only this file's functions: an id whose function has no name may still
                // find one in a later file or package.
                break;
            }
        }
    }
    return nullptr;
}

bool Extension_CallById(CInstance* self, CInstance* other, int32_t id, int argc, RValue* args, RValue* result) {
    if (id < 0 || id > g_maxFunctionId) return false;
    // A true return says that the call was handed on, not that a function ran, since the entry of
    // a native id may be -1.
    if (Extension_IdKind(id) != EXTENSION_KIND_NATIVE) return false;
    Extension_CallNative(self, other, Extension_IdEntry(id), argc, args, result);
    return true;
}

// The result is released first, so it must hold a valid value on entry. It stays undefined for an
// unknown package, option or type.
void Extension_GetOptionValue(int32_t package, const char* option, RValue* result) {
    RValue_Free(result);
    *result = RValue_MakeUndefined();
    const CExtensionPackage* p = Extension_Package(package);
    if (!p) return;
    const CExtensionOption* found = nullptr;
    for (const auto& o : p->options)
        if (Equals(o->name, option)) {
            found = o.get();
            break;
        }
    if (!found) return;
    const std::string& text = found->value ? *found->value : std::string();
    // Four Base64 characters give three bytes, and the zero-filled spare bytes end the text: the 8
    // characters VHJ1ZQ== get 3 * 8 / 4 + 4 = 10 bytes for the 4 of True.
    std::vector<uint8_t> decoded(3 * text.size() / 4 + 4, 0);
    Base64_Decode(text.c_str(), decoded.size(), decoded.data(), true);
    const char* value = reinterpret_cast<const char*>(decoded.data());
    switch (found->type) {
    case 0: *result = RValue_MakeBool(std::strcmp(value, "True") == 0); break;
    // The trip through float drops precision: 0.1 comes back as about 0.1000000015.
    case 1: *result = RValue_MakeReal(static_cast<double>(static_cast<float>(std::atof(value)))); break;
    case 2: RValue_InitString(result, value); break;
    default: break;
    }
}

void Extension_LookupOptionValue(RValue* result, const char* extension, const char* option) {
    RValue names[2];
    RValue_InitString(&names[0], extension ? extension : "");
    RValue_InitString(&names[1], option ? option : "");
    Extension_GetOptionValue(Extension_FindPackage(ZBGetString(names, 0)), ZBGetString(names, 1), result);
    RValue_Free(&names[0]);
    RValue_Free(&names[1]);
}

// ---- per-id tables -----------------------------------------------------------------

int32_t Extension_MaxFunctionId() { return g_maxFunctionId; }

// Runs before the ids are set, since Extension_SetIdEntry drops an id above the maximum. A
// negative maximum becomes 0.
void Extension_ResetIdTables(int32_t maxId) {
    g_maxFunctionId = maxId < 0 ? 0 : maxId;
    std::unordered_map<int32_t, IdSlot>().swap(g_functionIds);
}

void Extension_SetIdEntry(int32_t id, int32_t entryIndex, int32_t kind) {
    if (id < 0 || id > g_maxFunctionId) return;
    // Two functions sharing an id do not coexist: the one set last wins.
    g_functionIds[id] = IdSlot{entryIndex, kind};
}

int32_t Extension_IdEntry(int32_t id) {
    // A find, unlike the index operator, adds no slot for an unknown id.
    const auto it = g_functionIds.find(id);
    return it == g_functionIds.end() ? -1 : it->second.entry;
}

int32_t Extension_IdKind(int32_t id) {
    const auto it = g_functionIds.find(id);
    return it == g_functionIds.end() ? EXTENSION_KIND_UNSET : it->second.kind;
}
