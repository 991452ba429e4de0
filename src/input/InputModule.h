#pragma once

#include "core/Module.h"

extern const Module g_InputModule;  // keyboard, mouse and pads
