// Case mapping on the test host: the C library's wide-character tables of
// the "C.UTF-8" locale, used through a locale object of their own so that
// the process locale stays as it is.
#include "platform/TextCase.h"

#include <clocale>
#include <cwctype>

#include <locale.h>
#include <wctype.h>

namespace {

locale_t CaseLocale() {
    static const locale_t locale = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    }();
    return locale;
}

}  // namespace

void Platform_PrepareCaseMapping() { CaseLocale(); }

uint32_t Platform_LowerCodePoint(uint32_t c) {
    const locale_t l = CaseLocale();
    const auto w = static_cast<wint_t>(c);
    if (!l || !iswupper_l(w, l)) return c;
    return static_cast<uint32_t>(towlower_l(w, l));
}

uint32_t Platform_UpperCodePoint(uint32_t c) {
    const locale_t l = CaseLocale();
    const auto w = static_cast<wint_t>(c);
    if (!l || !iswlower_l(w, l)) return c;
    return static_cast<uint32_t>(towupper_l(w, l));
}
