// The record of sequences and animation curves.
#pragma once

#include "core/Module.h"

extern const Module g_SequencesModule;

void Sequences_FreeAll();
