// The functions of libzip the archive code calls. The test host opens the
// library on first use (a game that never touches a zip archive never maps
// it, nor the crypto and compression libraries it brings); the Windows and
// fuzz builds link it and take its functions directly.
#pragma once

#include <zip.h>

#define VORREL_ZIP_FUNCTIONS(X) \
    X(zip_close)                \
    X(zip_discard)              \
    X(zip_error_fini)           \
    X(zip_error_init)           \
    X(zip_fclose)               \
    X(zip_file_add)             \
    X(zip_fopen_index)          \
    X(zip_fread)                \
    X(zip_get_name)             \
    X(zip_get_num_entries)      \
    X(zip_open)                 \
    X(zip_open_from_source)     \
    X(zip_set_file_compression) \
    X(zip_source_buffer)        \
    X(zip_source_buffer_create) \
    X(zip_source_close)         \
    X(zip_source_free)          \
    X(zip_source_keep)          \
    X(zip_source_open)          \
    X(zip_source_read)          \
    X(zip_source_stat)          \
    X(zip_stat_index)           \
    X(zip_stat_init)

struct ZipFunctions {
#define VORREL_ZIP_POINTER(name) decltype(&::name) name = nullptr;
    VORREL_ZIP_FUNCTIONS(VORREL_ZIP_POINTER)
#undef VORREL_ZIP_POINTER
};

// Every function, or null when the library cannot be opened or lacks one
// ("Unable to load libzip ..." is printed the first time). Safe to call
// from any thread.
const ZipFunctions* Zip_Library();
