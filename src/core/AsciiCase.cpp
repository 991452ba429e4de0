/*
 * Compares texts by folding only A to Z, so the C locale has no influence.
 */
#include "core/AsciiCase.h"

char Ascii_Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool Ascii_EqualNoCase(const char* a, const char* b) {
    if (!a || !b) return false;
    for (; *a && *b; ++a, ++b)
        if (Ascii_Lower(*a) != Ascii_Lower(*b)) return false;
    // At least one text has ended, so a mere prefix compares unequal.
    return *a == *b;
}
