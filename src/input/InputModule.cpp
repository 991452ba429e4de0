/*
 * Ties the input system and its record file to program start-up and exit.
 */
#include "input/InputModule.h"

#include "input/Input.h"
#include "input/InputFile.h"

extern const Module g_InputModule = {
    .name = "input",
    .installHooks = Input_Install,
    .processStart = Input_Init,
    .processEnd = InputFile_Close,
};
