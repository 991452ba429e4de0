/*
 * Defines the checkpoint hook, initially null, so checkpoints cost one test.
 */
#include "core/GCCheckpoint.h"

void (*g_GCCheckpointWatch)(const char*) = nullptr;
