// The file formats' record: JSON, zip archives, CSV and asynchronous buffer
// saves and loads.
#pragma once

#include "core/Module.h"

extern const Module g_FilesModule;
