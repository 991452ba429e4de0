// The loader's record: the interpreter's start and the image's release.
#pragma once

#include "core/Module.h"

extern const Module g_GameDataModule;
