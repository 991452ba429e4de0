/* A DLL that keeps the runtime's interface table from its initialiser and
 * calls back through it: output, async events with a ds_map, structs,
 * arrays, options, Base64 and the argument readers. */
#include <stdio.h>
#include <string.h>

#include "ExtensionAbi.h"

static void* g_table[EXT_SLOTS];
static size_t g_tableSize = 0;

#define SLOT(type, slot) ((type)g_table[slot])

EXT_VISIBLE void initialise(const void* table, size_t size) EXT_NAMED(EXT_INITIALISE_NAME);
void initialise(const void* table, size_t size) {
    g_tableSize = size;
    if (size >= sizeof g_table) memcpy(g_table, table, sizeof g_table);
    SLOT(ExtPrintFn, EXT_SLOT_PRINT_OUTPUT)("callback: initialised with %d bytes\n", (int)size);
}

EXT_EXPORT double callback_init(void) {
    SLOT(ExtPrintFn, EXT_SLOT_PRINT_OUTPUT)("callback: init function\n");
    return 1;
}

EXT_EXPORT double callback_final(void) {
    SLOT(ExtPrintFn, EXT_SLOT_PRINT_OUTPUT)("callback: final function\n");
    return 1;
}

/* An async System event whose map holds the value and a text. */
EXT_EXPORT double post_event(double value, const char* text) {
    const int32_t map = SLOT(ExtMapCreateFn, EXT_SLOT_MAP_CREATE)(1, "value", value, (const char*)0);
    SLOT(ExtMapAddStringFn, EXT_SLOT_MAP_ADD_STRING)(map, "text", text ? text : "");
    SLOT(ExtMapAddStringFn, EXT_SLOT_MAP_ADD_STRING)(map, "event_type", "extension");
    SLOT(ExtPostMapFn, EXT_SLOT_POST_MAP)(map, EXT_ASYNC_SYSTEM);
    return map;
}

/* make_point(x, name) -> {x, name} through the struct entries. */
EXT_VISIBLE void make_point(ExtValue* result, void* self, void* other, int argc, ExtValue* args)
    EXT_NAMED(EXT_BUILTIN_NAME("make_point"));
void make_point(ExtValue* result, void* self, void* other, int argc, ExtValue* args) {
    (void)self;
    (void)other;
    if (argc < 2) return;
    SLOT(ExtStructCreateFn, EXT_SLOT_STRUCT_CREATE)(result);
    SLOT(ExtStructAddRealFn, EXT_SLOT_STRUCT_ADD_REAL)(result, "x", SLOT(ExtGetRealFn, EXT_SLOT_GET_REAL)(args, 0));
    SLOT(ExtStructAddStringFn, EXT_SLOT_STRUCT_ADD_STRING)
    (result, "name", SLOT(ExtGetStringFn, EXT_SLOT_GET_STRING)(args, 1));
}

/* struct_keys(struct, room) -> "stored of total: first" through the keys entry. */
EXT_VISIBLE void struct_keys(ExtValue* result, void* self, void* other, int argc, ExtValue* args)
    EXT_NAMED(EXT_BUILTIN_NAME("struct_keys"));
void struct_keys(ExtValue* result, void* self, void* other, int argc, ExtValue* args) {
    const char* names[8] = {0};
    char text[128];
    int32_t count = argc > 1 ? (int32_t)SLOT(ExtGetRealFn, EXT_SLOT_GET_REAL)(args, 1) : 0;
    int32_t total;
    (void)self;
    (void)other;
    if (argc < 2 || count > 8) return;
    total = SLOT(ExtStructGetKeysFn, EXT_SLOT_STRUCT_GET_KEYS)(&args[0], names, &count);
    snprintf(text, sizeof text, "%d of %d", (int)count, (int)total);
    SLOT(ExtSetStringFn, EXT_SLOT_SET_STRING)(result, text);
}

/* make_reals(n) -> [1, 2, ..., n] through the array entry. */
EXT_VISIBLE void make_reals(ExtValue* result, void* self, void* other, int argc, ExtValue* args)
    EXT_NAMED(EXT_BUILTIN_NAME("make_reals"));
void make_reals(ExtValue* result, void* self, void* other, int argc, ExtValue* args) {
    double reals[8];
    int n = argc > 0 ? (int)SLOT(ExtGetRealFn, EXT_SLOT_GET_REAL)(args, 0) : 0;
    int i;
    (void)self;
    (void)other;
    if (n > 8) n = 8;
    for (i = 0; i < n; ++i) reals[i] = i + 1;
    SLOT(ExtCreateRealArrayFn, EXT_SLOT_CREATE_REAL_ARRAY)(result, n, reals);
}

/* The length of an array argument (-1 for anything else). */
EXT_VISIBLE void length_of(ExtValue* result, void* self, void* other, int argc, ExtValue* args)
    EXT_NAMED(EXT_BUILTIN_NAME("length_of"));
void length_of(ExtValue* result, void* self, void* other, int argc, ExtValue* args) {
    (void)self;
    (void)other;
    result->u.real = argc > 0 ? SLOT(ExtArrayLengthFn, EXT_SLOT_ARRAY_LENGTH)(&args[0]) : -2;
    result->flags = 0;
    result->kind = 0;
}

/* download_sprite(url, frames, remove back, smooth, x origin, y origin):
 * the sprite download sprite_add makes, started by the DLL through the
 * sprite-add record and its callbacks; the new sprite's index. */
EXT_VISIBLE void download_sprite(ExtValue* result, void* self, void* other, int argc, ExtValue* args)
    EXT_NAMED(EXT_BUILTIN_NAME("download_sprite"));
void download_sprite(ExtValue* result, void* self, void* other, int argc, ExtValue* args) {
    ExtGetRealFn real = SLOT(ExtGetRealFn, EXT_SLOT_GET_REAL);
    int32_t sprite = -2, frames, xorigin, yorigin, flags;
    const int32_t* record;
    (void)self;
    (void)other;
    if (argc < 6) return;
    frames = (int32_t)real(args, 1);
    flags = (real(args, 2) > 0 ? 2 : 0) | (real(args, 3) > 0 ? 4 : 0);
    xorigin = (int32_t)real(args, 4);
    yorigin = (int32_t)real(args, 5);
    record = (const int32_t*)SLOT(ExtSpriteAddRequestFn, EXT_SLOT_SPRITE_ADD_REQUEST)(&sprite, xorigin, yorigin, frames,
                                                                                      flags);
    /* The record: sprite, frames, x origin, y origin, flags. */
    SLOT(ExtPrintFn, EXT_SLOT_PRINT_OUTPUT)
    ("callback: download record %d %d %d %d %d (sprite %d)\n", (int)record[0], (int)record[1], (int)record[2],
     (int)record[3], (int)record[4], (int)sprite);
    SLOT(ExtHttpGetFn, EXT_SLOT_HTTP_GET)
    (SLOT(ExtGetStringFn, EXT_SLOT_GET_STRING)(args, 0), SLOT(ExtHttpProcessFn, EXT_SLOT_SPRITE_ADD_LOADED),
     SLOT(ExtHttpFreeFn, EXT_SLOT_SPRITE_ADD_FREE), (void*)record);
    result->u.real = sprite;
    result->flags = 0;
    result->kind = 0;
}

EXT_EXPORT double option_real(const char* extension, const char* option) {
    return SLOT(ExtOptionRealFn, EXT_SLOT_OPTION_REAL)(extension, option);
}

EXT_EXPORT const char* version_of(const char* extension) {
    return SLOT(ExtVersionFn, EXT_SLOT_EXTENSION_VERSION)(extension);
}

/* Base64 of a text into a destination of `size` bytes: "" when refused. */
static char g_encoded[256];
EXT_EXPORT const char* encode(const char* text, double size) {
    g_encoded[0] = 0;
    if ((int)size > (int)sizeof g_encoded) return "(too big)";
    if (!SLOT(ExtBase64EncodeFn, EXT_SLOT_BASE64_ENCODE)(text, (int32_t)strlen(text), g_encoded, (int32_t)size))
        return "(refused)";
    return g_encoded;
}

EXT_EXPORT double table_size(void) { return (double)g_tableSize; }
