/* A library another test DLL depends on; the tests leave it out of the
 * game's folder to see a load fail for a missing dependency. */
#include "ExtensionAbi.h"

EXT_EXPORT double dependency_value(void) { return 7; }
