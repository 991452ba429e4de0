// The library's record: the builtin library.
#pragma once

#include "core/Module.h"

extern const Module g_LibraryModule;
