/* The extension example's DLL: adds two numbers, joins two texts and posts
 * an async System event through the runtime's interface table, which the
 * runtime hands to the initialiser when it loads the DLL. Built by the
 * project: a shared object beside the test host's game, a MinGW DLL for
 * Vorrel.exe. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#ifdef _WIN32
#define EXPORT __declspec(dllexport)
#define AT "@"
/* The initialiser's name (no dllexport can spell it) is exported by the
 * link, with --export-all-symbols. */
#define VISIBLE
#else
#define EXPORT __attribute__((visibility("default")))
/* ELF gives '@' to symbol versions: the test host looks '@' up as '$'. */
#define AT "$"
#define VISIBLE __attribute__((visibility("default")))
#endif

/* Slots of the interface table (100 pointers) this DLL uses. */
enum { SLOT_PRINT = 1, SLOT_POST_MAP = 45, SLOT_MAP_CREATE = 47, SLOT_MAP_ADD_STRING = 49, SLOT_COUNT = 100 };
typedef void (*PrintFn)(const char* format, ...);
typedef int (*PostMapFn)(int map, int subtype);
typedef int (*MapCreateFn)(int count, ...);
typedef int (*MapAddStringFn)(int map, const char* key, const char* text);
enum { ASYNC_SYSTEM = 75 };

static void* g_table[SLOT_COUNT];

#define INITIALISE_NAME "?ZBExtensionInitialise" AT AT "YAXPEBUZBVorrelInterface" AT AT "_K" AT "Z"
VISIBLE void adder_initialise(const void* table, size_t size) __asm__("\"" INITIALISE_NAME "\"");
void adder_initialise(const void* table, size_t size) {
    if (size < sizeof g_table) return;
    memcpy(g_table, table, sizeof g_table);
    ((PrintFn)g_table[SLOT_PRINT])("adder: loaded, %d entries\n", (int)(size / sizeof(void*)));
}

EXPORT double add_numbers(double a, double b) { return a + b; }

static char g_joined[512];
EXPORT const char* join_strings(const char* a, const char* b) {
    snprintf(g_joined, sizeof g_joined, "%s%s", a ? a : "", b ? b : "");
    return g_joined;
}

/* An async System event whose ds_map holds "value" and "message". */
EXPORT double post_event(double value, const char* message) {
    if (!g_table[SLOT_POST_MAP]) return -1;
    const int map = ((MapCreateFn)g_table[SLOT_MAP_CREATE])(1, "value", value, (const char*)0);
    ((MapAddStringFn)g_table[SLOT_MAP_ADD_STRING])(map, "message", message ? message : "");
    ((MapAddStringFn)g_table[SLOT_MAP_ADD_STRING])(map, "event_type", "adder");
    ((PostMapFn)g_table[SLOT_POST_MAP])(map, ASYNC_SYSTEM);
    return map;
}
