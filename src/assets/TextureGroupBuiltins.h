// The texture and texture group builtins: readiness, prefetch and flush of
// pages and groups, the lists of a group, loading, unloading and the mode.
#pragma once

void TextureGroups_RegisterBuiltins();
