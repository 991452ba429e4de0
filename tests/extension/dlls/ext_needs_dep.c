/* Needs ext_dep: loads only where the system loader finds it. */
#include "ExtensionAbi.h"

double dependency_value(void);

EXT_EXPORT double through_dependency(void) { return dependency_value() * 6; }
