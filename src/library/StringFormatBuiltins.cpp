// string, @@string@@, string_ext and string_format: values to text,
// template filling and fixed-width numbers.
#include <cstdio>
#include <string>
#include <vector>

#include "core/RValue.h"
#include "library/StringBuiltins.h"
#include "library/TextTemplate.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/Values.h"

namespace {

void F_String(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    String_FromArgs(result, argc, args, true);
}

void F_StringNoEscapes(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    String_FromArgs(result, argc, args, false);
}

void F_StringExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1 || args[0].kind != VALUE_STRING) {
        Error_Raise("string_ext :: argument 0 is not a string");
        return;
    }
    // The array pointer is tested as well as the kind, since its length is read right below.
    if (argc < 2 || RValue_GetKind(&args[1]) != VALUE_ARRAY || !args[1].arr) {
        Error_Raise("string_ext :: argument 1 is not an array");
        return;
    }
    const ValueArray* array = args[1].arr;
    std::vector<std::string> texts;
    texts.reserve(size_t(array->length));
    // Elements needn't be strings in the script's array; each is read through ZBGetString and
    // copied into texts in order.
    for (int32_t i = 0; i < array->length; ++i) texts.emplace_back(ZBGetString(array->values, i));
    String_SetResult(result, Template_Format(RValue_GetStringText(&args[0]), texts, true), "string_ext");
}

void F_StringFormat(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // A string is returned unchanged, and the width and decimals are ignored.
    if (argc >= 1 && args[0].kind == VALUE_STRING) {
        RValue_SetString(&result, RValue_GetStringText(&args[0]));
        return;
    }
    const double value = ZBGetReal(args, 0);
    int32_t width = ZBGetInt32(args, 1);
    int32_t decimals = ZBGetInt32(args, 2);
    if (width < 0) width = 0;
    if (decimals < 0) decimals = 0;
    // The text is cut to 255 characters, so wider fields and longer
    // precisions than that print the same surviving text: they are capped,
    // which also keeps width + decimals + 1 from overflowing.
    constexpr int32_t kCap = 512;
    const int32_t precision = decimals > kCap ? kCap : decimals;
    // The width covers only the part before the point, so the decimals and the point itself are
    // added. Width 5 with 2 decimals makes a field of 8, and 3.14159 comes out as four spaces and
    // "3.14". Without decimals there is no point and the width is used alone.
    int64_t field = decimals > 0 ? int64_t(width) + decimals + 1 : width;
    if (field > kCap) field = kCap;
    char text[256];
    // snprintf cuts the text to fit the buffer and terminates it, so very large numbers lose their
    // last characters.
    std::snprintf(text, sizeof text, "%*.*f", static_cast<int>(field), static_cast<int>(precision), value);
    RValue_SetString(&result, text);
}

}  // namespace

void String_FromArgs(RValue& result, int argc, const RValue* args, bool escapes) {
    if (argc < 1) {
        RValue_SetString(&result, "");
        return;
    }
    // A first argument that isn't a string is converted to text, and further arguments are
    // ignored.
    if (args[0].kind != VALUE_STRING) {
        std::string text;
        text.reserve(256);
        RValue_FormatText(text, &args[0]);
        String_SetResult(result, text, escapes ? "string" : "@@string@@");
        return;
    }
    // A lone string is copied as it is, without going through the template, so placeholders in it
    // stay as written.
    if (argc < 2) {
        RValue_Copy(&result, &args[0]);
        return;
    }
    std::vector<std::string> texts;
    texts.reserve(size_t(argc - 1));
    // Argument 1 becomes the template's text 0, argument 2 its text 1, and so on.
    for (int i = 1; i < argc; ++i) texts.emplace_back(ZBGetString(args, i));
    String_SetResult(result, Template_Format(RValue_GetStringText(&args[0]), texts, escapes),
                     escapes ? "string" : "@@string@@");
}

void String_RegisterFormatBuiltins() {
    // Both take -1 because String_FromArgs handles any number of arguments, including none.
    Function_Add("string", F_String, -1);
    Function_Add("@@string@@", F_StringNoEscapes, -1);
    Function_Add("string_ext", F_StringExt, 2);
    Function_Add("string_format", F_StringFormat, 3);
}
