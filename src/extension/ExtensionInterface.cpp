/*
 * Supplies the functions through which an extension DLL calls back into the runtime, and writes
 * their addresses into a table by slot number. Many are thin adapters that turn null texts into
 * empty ones, bound sizes or check kinds before they pass the call on. ExtensionInterface_Fill
 * builds the table, and ExtensionInterface_Callbacks hands out four of the same entries
 * separately. Memory and mutexes obtained here go back through the matching slots. The map
 * functions defined here hold the ds lock and the buffer copies the buffer lock, so that an object
 * looked up stays in place while it is used.
 */
#include "extension/ExtensionInterface.h"

#include "core/DebugOutput.h"
#include "core/Hash.h"
#include "core/HashMap.h"
#include "core/MemoryManager.h"
#include "core/Properties.h"
#include "core/RValue.h"
#include "core/ScriptObject.h"
#include "extension/ExtensionPackages.h"
#include "gamedata/GameHeader.h"
#include "gamedata/Scripts.h"
#include "io/FileArea.h"
#include "io/buffer/Buffer.h"
#include "io/buffer/BufferTable.h"
#include "library/ds/Ds.h"
#include "library/ds/DsContainers.h"
#include "library/ds/DsEventMaps.h"
#include "network/Http.h"
#include "platform/Dialog.h"
#include "platform/Directories.h"
#include "platform/Lock.h"
#include "platform/TimeBase.h"
#include "platform/Timing.h"
#include "runtime/Async.h"
#include "runtime/SpriteHooks.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/FrameArena.h"
#include "vm/Function.h"
#include "vm/Values.h"
#include "vm/Variables.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Slot 54: a flag this runtime keeps 0.
uint8_t g_zeroFlag = 0;
constexpr size_t kPathLimit = 1024;

// A DLL's printf-style text, cut to 1 KB.
struct CutText {
    char text[1024];
};
VORREL_PRINTF(2, 0) void FormatCut(CutText* out, const char* fmt, va_list ap) {
    std::vsnprintf(out->text, sizeof out->text, fmt, ap);
}

VORREL_PRINTF(1, 2) void DebugPrintf(const char* fmt, ...) {
    CutText cut;
    va_list ap;
    va_start(ap, fmt);
    FormatCut(&cut, fmt, ap);
    va_end(ap);
    // Passed through "%s" because the finished text may itself hold percent signs, which must not
    // be read as a format a second time.
    g_DebugOutputChannel.Printf("%s", cut.text);
}

// Unlike DebugPrintf this cuts nothing: a first pass measures the text and a second writes it.
// Each pass uses up a va_list, hence the copy. The count excludes the NUL, which lands on the
// string's own terminator; a formatting error gives a negative count and prints an empty text.
VORREL_PRINTF(1, 2) void PrintOutput(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list copy;
    va_copy(copy, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, fmt, ap);
    va_end(ap);
    g_OutputChannel.Printf("%s", text.c_str());
}

int MessageBox(const char* text) {
    Platform_MessageBoxUtf8(text ? text : "");
    return 0;
}

VORREL_PRINTF(1, 2) void RaiseError(const char* fmt, ...) {
    CutText cut;
    va_list ap;
    va_start(ap, fmt);
    FormatCut(&cut, fmt, ap);
    va_end(ap);
    Error_Raise("%s", cut.text);
}

// Sizes come in as signed 32-bit numbers. A negative one would turn into a huge unsigned request,
// -1 into 2^64 - 1, so anything not above zero gives null.
void* Alloc(int32_t size) { return size > 0 ? Mem_AllocReport(static_cast<uint64_t>(size)) : nullptr; }
void* Realloc(void* p, int32_t size) {
    return MemoryManager_Realloc(p, size > 0 ? static_cast<uint64_t>(size) : 0, __FILE__, __LINE__, false);
}
void Free(void* p) { MemoryManager_Free(p); }

void* GetPtr(const RValue* args, int i) {
    if (RValue_GetKind(&args[i]) == VALUE_PTR) return args[i].ptr;
    Error_Raise("%s argument %d incorrect type (%s) expecting a Pointer", Function_CurrentName(), i + 1,
                RValue_KindName(&args[i]));
    return nullptr;
}

double AsReal(const RValue* v) { return RValue_GetKind(v) == VALUE_REAL ? v->real : RValue_ToReal(v); }
bool ToBool(const RValue* v) { return RValue_ToBool(v); }
intptr_t ToPtr(const RValue* v) { return RValue_ToPtr(v); }
int64_t ToInt64(const RValue* v) { return RValue_ToInt64(v); }
int32_t ToInt32(const RValue* v) { return RValue_ToInt32(v); }
void Copy(RValue* dst, const RValue* src) { RValue_Copy(dst, src); }
int32_t GetKind(const RValue* v) { return static_cast<int32_t>(RValue_GetKind(v)); }
const char* KindName(const RValue* v) { return RValue_KindName(v); }

// Leaves a valid undefined value behind, so the DLL can go on using the slot and it no longer
// refers to the released content.
void FreeValue(RValue* v) {
    RValue_Free(v);
    v->bits = 0;
    v->flags = 0;
    v->kind = VALUE_UNDEFINED;
}

// The old value is freed before the text is read, so `text` must not point into the string that
// `v` holds.
void SetString(RValue* v, const char* text) {
    RValue_Free(v);
    RValue_InitString(v, text ? text : "");
}

void CreateRealArray(RValue* v, int32_t count, const double* reals) {
    RValue_Free(v);
    Array_CreateFromReals(v, count > 0 && reals ? count : 0, reals);
}

int32_t FindPrefixed(const char* name) { return Script_FindPrefixed(name); }

bool Perform(int32_t index, CInstance* self, CInstance* other, int argc, RValue* result, RValue* args) {
    return Script_Perform(index, self, other, argc, result, args);
}

bool FindFunction(const char* name, int32_t* index) { return Function_Find(name, index); }

int64_t GetTime() { return Timing_GetTime(); }
void Sleep(int64_t micros, bool precise) { Timing_Sleep(micros, precise, 0); }

struct MutexHolder {
    PlatformLock lock;
};
// The DLL sees an opaque pointer that goes back through MutexDestroy, so that new and delete both
// run in the runtime. A failed allocation gives null, which the lock and unlock calls skip.
void* MutexCreate(const char*) { return new (std::nothrow) MutexHolder(); }
void MutexDestroy(void* m) { delete static_cast<MutexHolder*>(m); }
void MutexLock(void* m) {
    if (m) static_cast<MutexHolder*>(m)->lock.Enter();
}
void MutexUnlock(void* m) {
    if (m) static_cast<MutexHolder*>(m)->lock.Leave();
}

int32_t PostMap(int32_t map, int32_t subtype) {
    // Read before the post, so that whatever posting does to the counter can't change the id
    // returned.
    const int32_t id = g_AsyncRequestCounter.load();
    AsyncEvent_PostMap(map, subtype);
    return id;
}

int32_t BufferCreate(int32_t size, int32_t type, int32_t alignment) { return Buffer_Create(size, type, alignment); }

bool SaveFileExists(const char* name) {
    std::string path;
    return File_MapToSaveArea(&path, name) == 0 && File_IsRegularFile(path.c_str());
}

bool Base64Encode(const void* source, int32_t length, char* destination, int32_t size) {
    // Asks for one spare group of four characters beyond the encoded text, which leaves room for a
    // NUL. 10 bytes make 4 groups, so `size` must be at least 20: with 19, q is 4 and 3 < 4
    // refuses it. The 64-bit sum keeps a length near the int32 limit from overflowing.
    const int64_t q = size / 4;
    const int64_t groups = (static_cast<int64_t>(length) + 2) / 3;
    if (q == 0 || q - 1 < groups || length < 0) return false;
    return Base64_Encode(source, static_cast<uint32_t>(length), destination, static_cast<size_t>(size));
}

// Null for anything but a struct, which makes the StructAdd calls below do nothing, without an
// error, on a wrong value.
CScriptObject* StructOf(RValue* v) { return v && RValue_GetKind(v) == VALUE_OBJECT ? v->obj : nullptr; }

void StructCreate(RValue* v) {
    RValue_Free(v);
    Struct_CreatePlainValue(v);
}
void StructAddBool(RValue* s, const char* name, bool b) {
    if (CScriptObject* o = StructOf(s)) o->SetMemberBool(name, b);
}
void StructAddReal(RValue* s, const char* name, double d) {
    if (CScriptObject* o = StructOf(s)) o->SetMemberReal(name, d);
}
// Stored as a real, which holds every 32-bit integer exactly. Beyond 2^53 a double can't do that
// for 64-bit ones, so StructAddInt64 goes through SetMemberInt64.
void StructAddInt(RValue* s, const char* name, int32_t i) {
    if (CScriptObject* o = StructOf(s)) o->SetMemberReal(name, i);
}
void StructAddInt64(RValue* s, const char* name, int64_t i) {
    if (CScriptObject* o = StructOf(s)) o->SetMemberInt64(name, i);
}
void StructAddValue(RValue* s, const char* name, const RValue* value) {
    if (CScriptObject* o = StructOf(s)) o->SetMemberValue(name, value, 0);
}
void StructAddString(RValue* s, const char* name, const char* text) {
    if (CScriptObject* o = StructOf(s)) o->SetMemberString(name, text ? text : "");
}

RValue* GetStructArg(RValue* args, int i) {
    if (RValue_GetKind(&args[i]) == VALUE_OBJECT) return &args[i];
    Error_Raise("%s argument %d incorrect type (%s) expecting a struct (object)", Function_CurrentName(), i + 1,
                RValue_KindName(&args[i]));
    return nullptr;
}

const char* SaveDirectory() { return FileArea_SaveDirectory().c_str(); }

void GetOptionValue(RValue* result, const char* extension, const char* option) {
    Extension_LookupOptionValue(result, extension, option);
}

const char* GetOptionText(const char* extension, const char* option) {
    RValue value = RValue_MakeUndefined();
    Extension_LookupOptionValue(&value, extension, option);
    const char* text = ZBGetString(&value, 0);  // a frame copy: valid until the frame ends
    RValue_Free(&value);
    return text;
}

double GetOptionReal(const char* extension, const char* option) {
    RValue value = RValue_MakeUndefined();
    Extension_LookupOptionValue(&value, extension, option);
    const uint32_t kind = RValue_GetKind(&value);
    // No conversion is tried: an option held as the text "5" gives 0.0, and so does an undefined
    // one.
    const double d = kind == VALUE_REAL || kind == VALUE_BOOL ? value.real : 0.0;
    RValue_Free(&value);
    return d;
}

int32_t ArrayLength(const RValue* v) {
    if (RValue_GetKind(v) != VALUE_ARRAY || !v->arr) return -1;
    return static_cast<int32_t>(v->arr->length);
}

// The fallback is the text "undefined" and not null. Otherwise the pointer leads into the
// package's own string and holds only as long as that string is unchanged.
const char* ExtensionVersion(const char* name) {
    const CExtensionPackage* p = Extension_Package(Extension_FindPackage(name));
    if (!p || !p->version) return "undefined";
    return p->version->c_str();
}

bool HeaderFlag16() { return g_GameHeader.extensionVisible; }

// HTTP requests whose completion the DLL's own callbacks turn into async
// events.
// They go through the client of the http_* builtins, with its failure
// lines.
void ExtHttpGet(const char* url, AsyncProcessFn process, AsyncFreeFn free, void* user) {
    g_AsyncHttpUsed = true;
    Http_Get(url ? url : "", process, free, user);
}
void ExtHttpPost(const char* url, const char* body, AsyncProcessFn process, AsyncFreeFn free, void* user) {
    g_AsyncHttpUsed = true;
    Http_Post(url ? url : "", body ? body : "", process, free, user);
}
void ExtHttpRequest(const char* url, const char* method, const char* headers, const void* body, AsyncProcessFn process,
                    AsyncFreeFn free, void* user, int32_t bodySize) {
    g_AsyncHttpUsed = true;
    Http_Request(url ? url : "", method, headers, body, process, free, user, Http_ConnectTimeout(), bodySize, false);
}

// A sprite download of the DLL's own: the new empty sprite and the record
// that slot 33 takes as user data with the two callbacks below, which fill
// the sprite and post the Image Loaded event as sprite_add's download does.
void* SpriteAddRequest(int32_t* sprite, int32_t xorigin, int32_t yorigin, int32_t frames, int32_t flags) {
    return g_SpriteHooks.downloadRecord(sprite, xorigin, yorigin, frames, flags);
}
int32_t SpriteAddLoaded(CAsyncRequest* request, void* record, int32_t* outMap) {
    return g_SpriteHooks.downloadLoaded(request, record, outMap);
}
void SpriteAddFree(CAsyncRequest* request) { g_SpriteHooks.downloadFree(request); }

uint32_t HashValue(const RValue* v) { return DsMap_KeyHash(v); }
void AssignIndexed(RValue* slot, const RValue* value, CInstance* owner, int32_t index) {
    RValue_AssignIndexed(slot, value, owner, index);
}
bool ArrayElement(RValue* out, RValue* slot, CInstance* owner, int32_t index, bool create, bool grow) {
    return RValue_ArrayElement(out, slot, owner, index, create, grow);
}

// ds_map entries under the ds lock; a map index that names no map does nothing.
bool MapAdd(int32_t map, const char* key, const RValue& value) {
    if (!key) return false;
    // Held from the lookup to the end of the add, so that MapDestroy on another thread, which
    // takes the same lock, can't remove the map in between.
    DsLockGuard lock;
    DsMap* m = DsMap_Get(map);
    if (!m) return false;
    RValue k = RValue_MakeUndefined();
    RValue_InitString(&k, key);
    const bool added = m->Add(&k, &value);
    RValue_Free(&k);
    return added;
}
bool MapAddInt64(int32_t map, const char* key, int64_t value) { return MapAdd(map, key, RValue_MakeInt64(value)); }
// Stored as the real 1.0 or 0.0 and not as a boolean, unlike the struct form, which goes through
// SetMemberBool.
void MapAddBool(int32_t map, const char* key, bool value) { MapAdd(map, key, RValue_MakeReal(value ? 1.0 : 0.0)); }
void MapAddValue(int32_t map, const char* key, const RValue* value) {
    if (value) MapAdd(map, key, *value);
}
void MapDestroy(int32_t map) {
    DsLockGuard lock;
    // An index that names no map is only reported on the debug output; no script error is raised
    // here.
    if (!DsMap_Get(map) || !DsMap_Destroy(map))
        g_DebugOutputChannel.Printf("DestroyDsMap Attempting to destroy map that has already been destroyed %d\n", map);
}

// Buffers under the buffer lock.
bool BufferGetContent(int32_t index, void** data, int32_t* size) {
    PlatformLockGuard guard(Buffer_Lock());
    CBuffer* b = Buffer_Get(index);
    if (!b || !data || !size) return false;
    *data = nullptr;
    *size = 0;
    if (b->m_usedSize == 0) return true;
    *data = Mem_AllocReport(b->m_usedSize);
    if (!*data) return true;
    std::memcpy(*data, b->m_data, b->m_usedSize);
    *size = static_cast<int32_t>(b->m_usedSize);
    return true;
}
int32_t BufferSetContent(int32_t index, int32_t offset, const void* data, int32_t size, bool grow, bool wrap) {
    PlatformLockGuard guard(Buffer_Lock());
    CBuffer* b = Buffer_Get(index);
    if (!b || !data || size < 0) return -1;
    return static_cast<int32_t>(Buffer_CopyIn(b, data, size, 0, size, offset, grow, wrap, false));
}
// Hands out the live object without taking the lock, for BufferPosition and BufferData to read.
// The pointer holds only while the buffer exists, so a DLL must not keep it past a call that could
// free it.
CBuffer* BufferGet(int32_t index) { return Buffer_Get(index); }
int32_t BufferPosition(const CBuffer* b) { return b ? static_cast<int32_t>(b->m_cursor) : 0; }
void* BufferData(const CBuffer* b) { return b ? b->m_data : nullptr; }

// The path mappings write into the DLL's buffer, which the table's form
// gives no size: at most the runtime's path limit (1024 bytes with the NUL).
bool CopyPath(char* out, const std::string& path) {
    if (!out) return false;
    std::snprintf(out, kPathLimit, "%s", path.c_str());
    return true;
}
// The unnamed parameter isn't read but keeps its place, since a DLL passes the name as the third
// argument. `out` stays untouched when the mapping fails.
bool MapBundlePath(char* out, const void*, const char* name) {
    std::string path;
    return File_MapToBundleArea(&path, name) == 0 && CopyPath(out, path);
}
bool MapSavePath(char* out, const void*, const char* name) {
    std::string path;
    return File_MapToSaveArea(&path, name) == 0 && CopyPath(out, path);
}

// The allowed-path lists: a DLL (native code already) may widen the areas
// the game's file builtins reach.
void AllowDirectory(AllowedList list, const char* path) {
    if (path && !File_IsPathAllowed(list, path)) File_AddAllowedPath(list, path, true);
}
void AllowFile(AllowedList list, const char* path) {
    if (path && !File_IsPathAllowed(list, path)) File_AddAllowedPath(list, path, false);
}
void AllowReadDirectory(const char* path) { AllowDirectory(AllowedList::Read, path); }
void AllowReadFile(const char* path) { AllowFile(AllowedList::Read, path); }
void AllowWriteDirectory(const char* path) { AllowDirectory(AllowedList::Write, path); }
void AllowWriteFile(const char* path) { AllowFile(AllowedList::Write, path); }
bool ReadAllowed(const char* path) { return path && File_IsPathAllowed(AllowedList::Read, path); }
bool WriteAllowed(const char* path) { return path && File_IsPathAllowed(AllowedList::Write, path); }
void AddReadPath(const char* path, bool prefix) {
    if (path) File_AddAllowedPath(AllowedList::Read, path, prefix);
}
bool FileExists(const char* path) { return path && File_IsRegularFile(path); }

RValue* StructGetMember(RValue* s, const char* name) {
    CScriptObject* o = StructOf(s);
    return o && name && o->m_members ? o->FindMember(name) : nullptr;
}

// `count` brings in the room in `names` and takes out the number stored, while the result is the
// map's full count. With 5 members and room for 3, three names are stored, `count` becomes 3 and 5
// is returned, so the DLL can call again with enough room. A null `count` means no room and only
// asks for the total.
int32_t StructGetKeys(RValue* s, const char** names, int32_t* count) {
    CScriptObject* o = StructOf(s);
    const int32_t room = count ? *count : 0;
    int32_t stored = 0;
    MemberMap* map = o ? o->m_members : nullptr;
    if (map) {
        // Walks the hash slots, so the names come in slot order and not in the order the members
        // were added.
        for (int32_t i = 0; i < map->Capacity() && stored < room; ++i) {
            const auto& e = map->SlotAt(i);
            if (e.hash <= 0 || !e.value) continue;
            if (names) names[stored] = Variable_GetName(e.key);
            ++stored;
        }
    }
    if (count) *count = stored;
    return map ? static_cast<int32_t>(map->Count()) : 0;
}

// Erases the signature, so the compiler can't compare a function with what DLLs expect of its
// slot: a changed parameter list still builds and then breaks the call.
template <typename F>
void* Slot(F f) {
    return reinterpret_cast<void*>(f);
}

}  // namespace

// DLLs find functions by position alone, so an entry can't move to another index without breaking
// them. Clearing first means that a slot left unassigned would read as null and not as a stray
// address.
void ExtensionInterface_Fill(ZBVorrelInterface* t) {
    for (void*& s : t->slots) s = nullptr;
    void** s = t->slots;
    s[0] = Slot(&DebugPrintf);
    s[1] = Slot(&PrintOutput);
    s[2] = Slot(&MessageBox);
    s[3] = Slot(&RaiseError);
    s[4] = Slot(&Alloc);
    s[5] = Slot(&Realloc);
    s[6] = Slot(&Free);
    s[7] = Slot(&String_Duplicate);
    s[8] = Slot(&ZBGetBool);
    s[9] = Slot(&ZBGetFloat);
    s[10] = Slot(&ZBGetReal);
    s[11] = Slot(&ZBGetInt32);
    s[12] = Slot(&ZBGetUint32);
    s[13] = Slot(&ZBGetInt64);
    s[14] = Slot(&GetPtr);
    s[15] = Slot(&ZBGetPtrOrInt);
    s[16] = Slot(&ZBGetString);
    s[17] = Slot(&ToBool);
    s[18] = Slot(&AsReal);
    s[19] = Slot(&ToPtr);
    s[20] = Slot(&ToInt64);
    s[21] = Slot(&ToInt32);
    s[22] = Slot(&HashValue);
    s[23] = Slot(&AssignIndexed);
    s[24] = Slot(&ArrayElement);
    s[25] = Slot(&Copy);
    s[26] = Slot(&GetKind);
    s[27] = Slot(&FreeValue);
    s[28] = Slot(&SetString);
    s[29] = Slot(&CreateRealArray);
    s[30] = Slot(&FindPrefixed);
    s[31] = Slot(&Perform);
    s[32] = Slot(&FindFunction);
    s[33] = Slot(&ExtHttpGet);
    s[34] = Slot(&ExtHttpPost);
    s[35] = Slot(&ExtHttpRequest);
    s[36] = Slot(&SpriteAddLoaded);
    s[37] = Slot(&SpriteAddFree);
    s[38] = Slot(&SpriteAddRequest);
    s[39] = Slot(&GetTime);
    s[40] = Slot(&Sleep);
    s[41] = Slot(&MutexCreate);
    s[42] = Slot(&MutexDestroy);
    s[43] = Slot(&MutexLock);
    s[44] = Slot(&MutexUnlock);
    s[45] = Slot(&PostMap);
    s[46] = Slot(&AsyncEvent_PostMapWithBuffer);
    s[47] = Slot(&DsMap_CreateFromArgs);
    s[48] = Slot(&DsMap_AddRealUnchecked);
    s[49] = Slot(&DsMap_AddStringUnchecked);
    s[50] = Slot(&MapAddInt64);
    s[51] = Slot(&BufferGetContent);
    s[52] = Slot(&BufferSetContent);
    s[53] = Slot(&BufferCreate);
    // This slot and the next hold addresses of data and not of functions; a DLL reads through
    // them.
    s[54] = &g_zeroFlag;
    s[55] = &g_AsyncRequestCounter;
    s[56] = Slot(&ExtDs_CreateList);
    s[57] = Slot(&ExtDs_MapAddList);
    s[58] = Slot(&ExtDs_ListAddMap);
    s[59] = Slot(&ExtDs_ClearMap);
    s[60] = Slot(&ExtDs_ClearList);
    s[61] = Slot(&File_ExistsInBundle);
    s[62] = Slot(&MapBundlePath);
    s[63] = Slot(&SaveFileExists);
    s[64] = Slot(&MapSavePath);
    s[65] = Slot(&Base64Encode);
    s[66] = Slot(&ExtDs_ListAddInt64);
    s[67] = Slot(&AllowReadDirectory);
    s[68] = Slot(&AllowReadFile);
    s[69] = Slot(&AllowWriteDirectory);
    s[70] = Slot(&AllowWriteFile);
    s[71] = Slot(&KindName);
    s[72] = Slot(&MapAddBool);
    s[73] = Slot(&MapAddValue);
    s[74] = Slot(&MapDestroy);
    s[75] = Slot(&StructCreate);
    s[76] = Slot(&StructAddBool);
    s[77] = Slot(&StructAddReal);
    s[78] = Slot(&StructAddInt);
    s[79] = Slot(&StructAddValue);
    s[80] = Slot(&StructAddString);
    s[81] = Slot(&ReadAllowed);
    s[82] = Slot(&WriteAllowed);
    s[83] = Slot(&AddReadPath);
    s[84] = Slot(&FileExists);
    s[85] = Slot(&BufferGet);
    s[86] = Slot(&BufferPosition);
    s[87] = Slot(&BufferData);
    s[88] = Slot(&SaveDirectory);
    // Leads to the same function as slot 78, so an integer added through either becomes a real.
    s[89] = Slot(&StructAddInt);
    s[90] = Slot(&StructAddInt64);
    s[91] = Slot(&StructGetMember);
    s[92] = Slot(&StructGetKeys);
    s[93] = Slot(&GetStructArg);
    s[94] = Slot(&GetOptionValue);
    s[95] = Slot(&GetOptionText);
    s[96] = Slot(&GetOptionReal);
    s[97] = Slot(&HeaderFlag16);
    s[98] = Slot(&ArrayLength);
    s[99] = Slot(&ExtensionVersion);
}

// The same functions as slots 45, 47, 48 and 49, listed in the field order of ExtensionCallbacks,
// which the braces rely on.
ExtensionCallbacks ExtensionInterface_Callbacks() {
    return ExtensionCallbacks{Slot(&PostMap), Slot(&DsMap_CreateFromArgs), Slot(&DsMap_AddRealUnchecked),
                              Slot(&DsMap_AddStringUnchecked)};
}
