// The ds_map_secure_* builtins over the engine's JSON conversions of maps.
#include <json-c/json.h>

#include "core/MemoryManager.h"
#include "io/FileArea.h"
#include "io/buffer/Buffer.h"
#include "io/buffer/BufferTable.h"
#include "library/ds/DsSecureMaps.h"
#include "library/ds/DsSupport.h"
#include "library/files/Json.h"

namespace {

// Frees the old result before overwriting it, so the load builtins can set -1 first and call this
// again with the real index.
void SetMapRef(RValue& result, int32_t index) {
    RValue_Free(&result);
    result = RValue_MakeRef(REFTAG_DS_MAP, index);
}

// The saved text of a map argument; false after the handle error.
bool SavedTextOf(const RValue* args, std::string* saved) {
    // The lock covers only the walk over the map. Encoding works on the copied text after the lock
    // is released.
    std::string json;
    {
        DsLockGuard lock;
        DsMap* map = Ds_Arg(g_DsMaps, args, 0, REFTAG_DS_MAP);
        if (!map) return false;
        json_object* tree = Json_FromMap(map);
        const char* text = json_object_to_json_string_ext(tree, JSON_C_TO_STRING_SPACED);
        json = text ? text : "";
        // The text belongs to the tree, so it has to be copied into json before this drops the
        // tree.
        json_object_put(tree);
    }
    *saved = SecureSave_Encode(json);
    return true;
}

// The decoded JSON is a separate copy, so the caller may free or move past its bytes as soon as
// this returns.
int32_t LoadSaved(const uint8_t* bytes, uint64_t size) {
    std::string json;
    if (!SecureSave_Decode(bytes, size, &json)) return -1;
    return Json_DecodeToMap(json.c_str());
}

void F_DsMapSecureSave(DS_BUILTIN_ARGS) {
    RValue_Free(&result);
    result = RValue_MakeReal(0);
    std::string saved;
    if (!SavedTextOf(args, &saved)) return;
    File_WriteAll(ZBGetString(args, 1), saved.data(), saved.size());
}

void F_DsMapSecureSaveBuffer(DS_BUILTIN_ARGS) {
    RValue_Free(&result);
    // Stays -1 when the map handle or the buffer index is bad; otherwise it is replaced by what
    // the buffer write returns.
    result = RValue_MakeReal(-1);
    std::string saved;
    if (!SavedTextOf(args, &saved)) return;
    const int32_t index = ZBGetInt32(args, 1);
    CBuffer* buffer = Buffer_Get(index);
    if (!buffer) {
        Error_Raise("Illegal Buffer Index %d", index);
        return;
    }
    RValue text;
    RValue_InitString(&text, saved.c_str());
    text.flags = 0;
    result = RValue_MakeReal(buffer->Write(BUFFER_TEXT, &text));
    RValue_Free(&text);
}

void F_DsMapSecureLoad(DS_BUILTIN_ARGS) {
    SetMapRef(result, -1);
    std::string path;
    if (File_MapToSaveArea(&path, ZBGetString(args, 0)) != 0) return;
    uint32_t size = 0;
    uint8_t* block = File_ReadAll(path.c_str(), &size);
    if (!block) return;
    const int32_t index = LoadSaved(block, size);
    MEM_FREE(block);
    SetMapRef(result, index);
}

void F_DsMapSecureLoadBuffer(DS_BUILTIN_ARGS) {
    SetMapRef(result, -1);
    const int32_t index = ZBGetRef(args, 0, REFTAG_BUFFER, true);
    CBuffer* buffer = Buffer_Get(index);
    if (!buffer) return;
    // The text runs from the cursor to the end of the buffer.
    const uint64_t cursor = buffer->m_cursor;
    // Also keeps the unsigned subtraction below from wrapping. With size 100 and cursor 30 it
    // gives 70 bytes, fewer than the 80 of a tag, so LoadSaved returns -1.
    if (cursor >= buffer->m_size) return;
    const uint64_t size = uint64_t(buffer->m_size) - cursor;
    const int32_t map = LoadSaved(buffer->m_data + cursor, size);
    // The rest of the buffer counts as consumed even when decoding failed.
    buffer->m_cursor = buffer->m_size;
    SetMapRef(result, map);
}

}  // namespace

void DsSecureMaps_RegisterBuiltins() {
    // The handlers index args without checking argc, so each count must cover the highest argument
    // its handler reads.
    Function_Add("ds_map_secure_save", F_DsMapSecureSave, 2);
    Function_Add("ds_map_secure_load", F_DsMapSecureLoad, 1);
    Function_Add("ds_map_secure_load_buffer", F_DsMapSecureLoadBuffer, 1);
    Function_Add("ds_map_secure_save_buffer", F_DsMapSecureSaveBuffer, 2);
}
