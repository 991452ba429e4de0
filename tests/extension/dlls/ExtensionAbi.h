/* What an extension DLL sees of the runtime: the value record of the
 * builtin-signature calls, the slots of the interface table it receives
 * and the decorated export names the runtime looks up. */
#ifndef VORREL_TEST_EXTENSION_ABI_H
#define VORREL_TEST_EXTENSION_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef _WIN32
#define EXT_EXPORT __declspec(dllexport)
#else
#define EXT_EXPORT __attribute__((visibility("default")))
#endif

/* An export under a name C cannot spell (EXT_VISIBLE on its declaration).
 * Windows names carry '@'; ELF gives '@' in a symbol name to versions, so
 * the test host's loader layer looks such a name up with '$' in place of
 * each '@' (EXT_AT). The DLLs are linked with --export-all-symbols, which
 * exports these names too (dllexport cannot spell them). */
#define EXT_NAMED(name) __asm__("\"" name "\"")
#ifdef _WIN32
#define EXT_AT "@"
#define EXT_VISIBLE
#else
#define EXT_AT "$"
#define EXT_VISIBLE __attribute__((visibility("default")))
#endif

typedef struct ExtValue {
    union {
        double real;
        void* ptr;
        int64_t v64;
    } u;
    uint32_t flags;
    uint32_t kind; /* 0 real, 1 string, 13 bool, 6 struct */
} ExtValue;

/* The interface table: 100 eight-byte slots. */
enum {
    EXT_SLOT_PRINT_OUTPUT = 1,
    EXT_SLOT_GET_REAL = 10,
    EXT_SLOT_GET_STRING = 16,
    EXT_SLOT_SET_STRING = 28,
    EXT_SLOT_CREATE_REAL_ARRAY = 29,
    EXT_SLOT_HTTP_GET = 33,
    EXT_SLOT_SPRITE_ADD_LOADED = 36,
    EXT_SLOT_SPRITE_ADD_FREE = 37,
    EXT_SLOT_SPRITE_ADD_REQUEST = 38,
    EXT_SLOT_POST_MAP = 45,
    EXT_SLOT_MAP_CREATE = 47,
    EXT_SLOT_MAP_ADD_REAL = 48,
    EXT_SLOT_MAP_ADD_STRING = 49,
    EXT_SLOT_BASE64_ENCODE = 65,
    EXT_SLOT_STRUCT_CREATE = 75,
    EXT_SLOT_STRUCT_ADD_REAL = 77,
    EXT_SLOT_STRUCT_ADD_STRING = 80,
    EXT_SLOT_STRUCT_GET_KEYS = 92,
    EXT_SLOT_OPTION_REAL = 96,
    EXT_SLOT_ARRAY_LENGTH = 98,
    EXT_SLOT_EXTENSION_VERSION = 99,
    EXT_SLOTS = 100
};

typedef void (*ExtPrintFn)(const char* format, ...);
typedef double (*ExtGetRealFn)(const ExtValue* args, int index);
typedef const char* (*ExtGetStringFn)(const ExtValue* args, int index);
typedef void (*ExtSetStringFn)(ExtValue* value, const char* text);
typedef void (*ExtCreateRealArrayFn)(ExtValue* value, int32_t count, const double* reals);
typedef int32_t (*ExtHttpProcessFn)(void* request, void* user, int32_t* map);
typedef void (*ExtHttpFreeFn)(void* request);
typedef void (*ExtHttpGetFn)(const char* url, ExtHttpProcessFn process, ExtHttpFreeFn free, void* user);
typedef void* (*ExtSpriteAddRequestFn)(int32_t* sprite, int32_t xorigin, int32_t yorigin, int32_t frames,
                                       int32_t flags);
typedef int32_t (*ExtPostMapFn)(int32_t map, int32_t subtype);
typedef int32_t (*ExtMapCreateFn)(int32_t count, ...);
typedef int (*ExtMapAddRealFn)(int32_t map, const char* key, double value);
typedef int (*ExtMapAddStringFn)(int32_t map, const char* key, const char* text);
typedef int (*ExtBase64EncodeFn)(const void* source, int32_t length, char* destination, int32_t size);
typedef void (*ExtStructCreateFn)(ExtValue* value);
typedef void (*ExtStructAddRealFn)(ExtValue* value, const char* name, double real);
typedef void (*ExtStructAddStringFn)(ExtValue* value, const char* name, const char* text);
typedef int32_t (*ExtStructGetKeysFn)(ExtValue* value, const char** names, int32_t* count);
typedef double (*ExtOptionRealFn)(const char* extension, const char* option);
typedef int32_t (*ExtArrayLengthFn)(const ExtValue* value);
typedef const char* (*ExtVersionFn)(const char* extension);

#define EXT_INITIALISE_NAME \
    "?ZBExtensionInitialise" EXT_AT EXT_AT "YAXPEBUZBVorrelInterface" EXT_AT EXT_AT "_K" EXT_AT "Z"
#define EXT_BUILTIN_NAME(name) \
    "?" name EXT_AT EXT_AT "YAXAEAURValue" EXT_AT EXT_AT "PEAVCInstance" EXT_AT EXT_AT "1HPEAU1" EXT_AT EXT_AT "Z"
#define EXT_STDCALL_NAME(name, bytes) "_" name EXT_AT #bytes

/* The async System event's subtype. */
#define EXT_ASYNC_SYSTEM 75

#endif
