#include "library/LibraryModule.h"

#include "library/Registrars.h"

extern const Module g_LibraryModule = {
    .name = "library",
    .builtinGroup = "library",
    .registerBuiltins = Library_RegisterAll,
};
