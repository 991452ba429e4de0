// libFuzzer entry: every input is a game data file.
#include "FuzzLoad.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gdfuzz::LoadArbitrary(data, size);
    return 0;
}
