// The game's extension packages: the EXTN chunk's records (packages, their
// files, each file's functions and the packages' options), the per-id
// tables through which scripts call extension functions, and the lookups of
// the interpreter, the extension builtins and the interface table.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CInstance;
struct RValue;

// A text of the chunk: absent (offset 0) or a copy of the stored text.
using ExtensionText = std::optional<std::string>;

constexpr int32_t EXTENSION_MAX_TYPED_ARGUMENTS = 16;
constexpr int32_t EXTENSION_TYPE_STRING = 1;
constexpr int32_t EXTENSION_TYPE_REAL = 2;
constexpr int32_t EXTENSION_CALL_PLAIN = 12;          // any other call kind: stdcall-decorated
constexpr int32_t EXTENSION_FILE_KIND_NO_NATIVE = 5;  // functions never called natively
constexpr int32_t EXTENSION_KIND_NATIVE = 0;
constexpr int32_t EXTENSION_KIND_UNSET = -1;

class CExtensionPackage;

class CExtensionFunction {
public:
    virtual ~CExtensionFunction() = default;
    ExtensionText name;
    ExtensionText externalName;
    int32_t callKind = 0;
    int32_t id = 0;
    int32_t argumentCount = -1;
    int32_t argumentTypes[EXTENSION_MAX_TYPED_ARGUMENTS] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
    int32_t resultType = EXTENSION_TYPE_REAL;
    CExtensionPackage* package = nullptr;  // set by Extension_Initialize
};

class CExtensionFile {
public:
    virtual ~CExtensionFile() = default;
    ExtensionText fileName;
    int32_t kind = 0;
    ExtensionText initFunction;
    ExtensionText finalFunction;
    std::vector<std::unique_ptr<CExtensionFunction>> functions;
};

class CExtensionOption {
public:
    virtual ~CExtensionOption() = default;
    ExtensionText name;
    ExtensionText value;  // Base64 text as stored
    int32_t type = 0;     // 0 bool, 1 real, 2 string
};

class CExtensionPackage {
public:
    virtual ~CExtensionPackage() = default;
    // "temp" and a random number below 999, until the chunk's text replaces it.
    void Reset();
    ExtensionText firstText;
    ExtensionText name;
    ExtensionText version;
    ExtensionText fourthText;
    std::vector<std::unique_ptr<CExtensionFile>> files;
    std::vector<std::unique_ptr<CExtensionOption>> options;
};

// ---- the package table -----------------------------------------------------------

// Replaces the package table with the chunk's packages. Every offset, count
// and text is checked against the image; a bad one refuses the file (EXTN).
bool EXTN_Load(uint8_t* body, uint32_t length, uint8_t* imageStart);
// The chunk reader of the header pre-pass: EXTN_Load, then Extension_Initialize.
bool EXTN_LoadAndInitialize(uint8_t* body, uint32_t length, uint8_t* imageStart);
int32_t Extension_PackageCount();
CExtensionPackage* Extension_Package(int32_t index);  // null for an empty slot or outside
// Drops every package and the per-id tables.
void Extension_ClearPackages();

// ---- lookups --------------------------------------------------------------------

// In one package: the first function (files in order) whose external name,
// or else whose name, equals the text.
CExtensionFunction* Extension_FindFunction(const CExtensionPackage* package, const char* text);
// Own id of the first package's function of that name, or -1.
int32_t Extension_FindFunctionId(const char* name);
int32_t Extension_FindPackage(const char* name);
const char* Extension_GetFunctionName(int32_t id);
// An id's native call; false for an id without a native function.
bool Extension_CallById(CInstance* self, CInstance* other, int32_t id, int argc, RValue* args, RValue* result);
// The typed value of an option (undefined when unknown).
void Extension_GetOptionValue(int32_t package, const char* option, RValue* result);
void Extension_LookupOptionValue(RValue* result, const char* extension, const char* option);

// ---- per-id tables (filled by Extension_Initialize) -----------------------------------

int32_t Extension_MaxFunctionId();
// Ids 0..maxId become valid, every id unset (the table holds only the ids
// that are set, whatever maxId is).
void Extension_ResetIdTables(int32_t maxId);
void Extension_SetIdEntry(int32_t id, int32_t entryIndex, int32_t kind);
int32_t Extension_IdEntry(int32_t id);  // -1 when unset or outside
int32_t Extension_IdKind(int32_t id);   // -1 when unset or outside
