/*
 * Gives the Windows font folder, ending in a separator.
 */
#include "text/Font.h"

std::string Font_DefaultSystemFolder() { return "c:\\windows\\fonts\\"; }
