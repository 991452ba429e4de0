// ASCII case folding of texts: the letters A to Z match a to z, every other
// byte matches only itself (names of assets, layers, tracks, mapping keys,
// header fields).
#pragma once

// c with A to Z made a to z.
char Ascii_Lower(char c);
// Whether two texts are equal ignoring ASCII case; false when either is null.
bool Ascii_EqualNoCase(const char* a, const char* b);
