/*
 * Defines the library's module record, with Library_RegisterAll as its registration hook.
 */
#include "library/LibraryModule.h"

#include "library/Registrars.h"

extern const Module g_LibraryModule = {
    .name = "library",
    .registerBuiltins = Library_RegisterAll,
};
