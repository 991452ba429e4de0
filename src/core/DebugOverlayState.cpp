/*
 * Defines the single shared overlay settings object, starting from its struct's defaults.
 */
#include "core/DebugOverlayState.h"

DebugOverlaySettings g_DebugOverlay;
