#pragma once

#include "core/Module.h"

extern const Module g_ResourceModule;  // asset lookup and tags, object and room resources
