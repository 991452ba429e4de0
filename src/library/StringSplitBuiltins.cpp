// string_split, string_join, string_concat, the trims, prefix and suffix
// tests and string_foreach.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/GCBarrier.h"
#include "core/MethodCall.h"
#include "core/RValue.h"
#include "core/Utf8.h"
#include "library/StringBuiltins.h"
#include "library/StringText.h"
#include "runtime/Instance.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"

namespace {

bool Given(int argc, int i) { return argc > i; }

// Makes result a new array of the pieces, stamped with the current owner.
void SetPieces(RValue& result, const std::vector<std::string>& pieces) {
    // The pairs borrow pointers into pieces, so that vector has to stay alive and unchanged until
    // Array_CreateFromPairs returns.
    std::vector<RealTextPair> pairs;
    pairs.reserve(pieces.size());
    for (const std::string& p : pieces) pairs.push_back({0.0, p.c_str()});
    if (Array_CreateFromPairs(&result, int64_t(pairs.size()), pairs.data()) && result.arr)
        result.arr->ownerToken = g_CurrentArrayOwner;
}

// Makes result a new array holding a copy of one value.
void SetSingle(RValue& result, const RValue* value) {
    // The array is made with a single 0, which the copy then overwrites. The copy belongs inside
    // the owner scope opened on the array's wrapper: done before it, the value would be stored
    // without that owner in place.
    const double zero = 0;
    if (!Array_CreateFromReals(&result, 1, &zero) || !result.arr) return;
    ValueArray* a = result.arr;
    a->ownerToken = g_CurrentArrayOwner;
    GCOwnerScope owner(a->wrapper);
    RValue_Copy(&a->values[0], value);
}

// Keeps an empty piece unless removeEmpty is set: "a,,b" split at "," gives "a", "" and "b", or
// just "a" and "b" with the flag.
void AddPiece(std::vector<std::string>& pieces, const char* start, size_t count, bool removeEmpty) {
    if (count == 0 && removeEmpty) return;
    pieces.emplace_back(start, count);
}

// q marks where the pending piece starts and p the position being tested; a match closes the piece
// from q up to p and moves both past the delimiter. What follows the last split becomes the final
// piece, so "a,b,c" with a limit of 1 gives "a" and "b,c".
void F_StringSplit(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const char* str = ZBGetString(args, 0);
    const char* delim = ZBGetString(args, 1);
    const bool removeEmpty = Given(argc, 2) && ZBGetBool(args, 2);
    const double max = Given(argc, 3) ? ZBGetReal(args, 3) : 2147483647.0;
    const size_t delimLen = std::strlen(delim);
    // An empty delimiter would match without moving p, so the scan below could not advance. Both
    // cases copy the argument value itself, not the text read from it.
    if ((Given(argc, 3) && max <= 0) || delimLen == 0) {
        SetSingle(result, &args[0]);
        return;
    }
    std::vector<std::string> pieces;
    const size_t strLen = std::strlen(str);
    const char* end = str + strLen;
    const char* q = str;
    const char* p = str;
    double splits = 0;
    // The limit is compared as a double, so 1.5 allows two splits (0 and 1 are both below it). The
    // size test keeps memcmp from reading past the end.
    while (splits < max && p < end && size_t(end - p) >= delimLen) {
        if (std::memcmp(p, delim, delimLen) == 0) {
            AddPiece(pieces, q, size_t(p - q), removeEmpty);
            p += delimLen;
            q = p;
            // A split counts even when its empty piece was dropped: ",,a" with removeEmpty and a
            // limit of 1 gives the single piece ",a".
            splits += 1;
        } else {
            // Moves by whole characters, so a delimiter is not looked for in the middle of one.
            // The length cannot be 0 here because p is before the end.
            p += StringText_CharLength(p);
        }
    }
    // A text that ends in the delimiter leaves an empty tail: "a," gives "a" and "" unless empty
    // pieces are removed.
    AddPiece(pieces, q, size_t(end - q), removeEmpty);
    SetPieces(result, pieces);
}

void F_StringSplitExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Set ahead of the checks, so a failed one leaves an empty array as the result.
    SetPieces(result, {});
    if (argc < 2 || RValue_GetKind(&args[1]) != VALUE_ARRAY || !args[1].arr) {
        Error_Raise("string_split_ext :: argument 1 is not an array");
        return;
    }
    const char* str = ZBGetString(args, 0);
    const bool removeEmpty = Given(argc, 2) && ZBGetBool(args, 2);
    const double max = Given(argc, 3) ? ZBGetReal(args, 3) : 2147483647.0;
    if (Given(argc, 3) && max <= 0) {
        SetSingle(result, &args[0]);
        return;
    }
    const ValueArray* list = args[1].arr;
    // The delimiters are copied once, so the scan does not read the script array again.
    std::vector<std::string> delims;
    delims.reserve(size_t(list->length));
    for (int32_t i = 0; i < list->length; ++i) delims.emplace_back(ZBGetString(list->values, i));

    std::vector<std::string> pieces;
    const char* end = str + std::strlen(str);
    const char* q = str;
    const char* p = str;
    double splits = 0;
    while (splits < max && p < end) {
        bool fitted = false;
        bool matched = false;
        // The first delimiter in list order wins, not the longest: "xaby" split by "a" and "ab"
        // gives "x" and "by", while "ab" listed first gives "x" and "y".
        for (const std::string& d : delims) {
            if (d.empty() || size_t(end - p) < d.size()) continue;
            fitted = true;
            if (std::memcmp(p, d.data(), d.size()) == 0) {
                AddPiece(pieces, q, size_t(p - q), removeEmpty);
                p += d.size();
                q = p;
                splits += 1;
                matched = true;
                break;
            }
        }
        // The rest of the text only shrinks, so once no delimiter fits in it none can fit later.
        // An empty list, or one of empty strings, also ends here and yields the text whole.
        if (!fitted) break;
        if (!matched) p += StringText_CharLength(p);
    }
    AddPiece(pieces, q, size_t(end - q), removeEmpty);
    SetPieces(result, pieces);
}

// Appends text to out unless the result would grow past what a string can
// hold; false (with an error naming the builtin) when it would.
bool Append(std::string& out, const char* text, const char* builtin) {
    const size_t n = std::strlen(text);
    // Both sizes are widened to 64 bits before the sum; a total of exactly STRING_MAX_BYTES still
    // passes. On failure out keeps what it had.
    if (int64_t(out.size()) + int64_t(n) > STRING_MAX_BYTES) {
        Error_Raise("%s :: result is too long for a string", builtin);
        return false;
    }
    out.append(text, n);
    return true;
}

// The offset-and-length rule over n elements: false (after the warning)
// when the offset is out of bounds.
bool ResolveRange(int64_t n, int argc, const RValue* args, int offsetIndex, const char* warning, int64_t* start,
                  int64_t* step, int64_t* count) {
    const double o = Given(argc, offsetIndex) ? ZBGetReal(args, offsetIndex) : 0.0;
    double l = Given(argc, offsetIndex + 1) ? ZBGetReal(args, offsetIndex + 1) : double(n);
    // Offset 0 passes even for an empty array, so the defaults raise no warning there. With n = 5
    // the accepted offsets run from -5 to just below 5, and NaN is refused.
    if (o != 0 && (o < double(-n) || o >= double(n) || std::isnan(o))) {
        Error_Warn("%s", warning);
        return false;
    }
    *start = 0;
    *step = 1;
    *count = 0;
    // Must come before the clamp, which would otherwise use n - 1 = -1 as the last index.
    if (n == 0) return true;
    // A negative offset counts from the end: with n = 5, -2 becomes 3. Fractions are cut only
    // after that addition.
    const double s = std::trunc(o >= 0 ? std::min(o, double(n - 1)) : std::max(o + double(n), 0.0));
    double available;
    // A negative length walks towards index 0, with the start element included. For n = 5, offset
    // -1 and length -3, s is 4, up to 5 elements are available and the indexes visited are 4, 3
    // and 2.
    if (l >= 0) {
        available = double(n) - s;
    } else {
        *step = -1;
        available = s + 1;
        l = -l;
    }
    // std::min returns its first argument when the comparison is false, so a NaN length stays NaN
    // and is turned into a count of 0 below.
    const double c = std::min(l, available);
    *start = int64_t(s);
    *count = std::isnan(c) ? 0 : int64_t(std::trunc(c));
    return true;
}

void F_StringJoin(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 2) {
        RValue_SetString(&result, "");
        return;
    }
    // Held as an own copy, since ZBGetString is called again for the values while the delimiter is
    // still needed.
    const std::string delim = ZBGetString(args, 0);
    std::string out;
    for (int i = 1; i < argc; ++i) {
        if (!Append(out, ZBGetString(args, i), "string_join")) return;
        // The delimiter goes between values only, so none follows the last. If either Append
        // fails, result is left as it came.
        if (i + 1 < argc && !Append(out, delim.c_str(), "string_join")) return;
    }
    RValue_SetString(&result, out.c_str());
}

void F_StringJoinExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 2) {
        RValue_SetString(&result, "");
        return;
    }
    if (RValue_GetKind(&args[1]) != VALUE_ARRAY || !args[1].arr) {
        Error_Raise("string_join_ext :: argument 1 is not an array");
        return;
    }
    const ValueArray* a = args[1].arr;
    int64_t s, step, count;
    // Offset and length are arguments 2 and 3. A negative length joins in reverse: "a", "b", "c"
    // with offset -1 and length -3 and the delimiter "," gives "c,b,a".
    if (!ResolveRange(a->length, argc, args, 2, "string_join_ext :: index is not within the array bounds.\n", &s,
                      &step, &count))
        return;
    const std::string delim = ZBGetString(args, 0);
    std::string out;
    for (int64_t k = 0; k < count; ++k) {
        // The count from ResolveRange keeps s + k * step inside the array in both directions, so
        // no index test is needed here.
        if (!Append(out, ZBGetString(a->values, int(s + k * step)), "string_join_ext")) return;
        if (k + 1 < count && !Append(out, delim.c_str(), "string_join_ext")) return;
    }
    RValue_SetString(&result, out.c_str());
}

void F_StringConcat(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) {
        Error_Raise("string_concat :: needs at least 1 argument to operate on");
        return;
    }
    // A lone string is copied as a value, without building a new text or passing through the
    // length check in Append.
    if (argc == 1 && args[0].kind == VALUE_STRING) {
        RValue_Copy(&result, &args[0]);
        return;
    }
    std::string out;
    for (int i = 0; i < argc; ++i)
        if (!Append(out, ZBGetString(args, i), "string_concat")) return;
    RValue_SetString(&result, out.c_str());
}

void F_StringConcatExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1 || RValue_GetKind(&args[0]) != VALUE_ARRAY || !args[0].arr) {
        Error_Raise("string_concat_ext :: argument 0 is not an array");
        return;
    }
    const ValueArray* a = args[0].arr;
    int64_t s, step, count;
    // The same range rule as in string_join_ext, one argument earlier because there is no
    // delimiter.
    if (!ResolveRange(a->length, argc, args, 1, "string_concat_ext :: index is not within the array bounds.\n", &s,
                      &step, &count))
        return;
    std::string out;
    for (int64_t k = 0; k < count; ++k)
        if (!Append(out, ZBGetString(a->values, int(s + k * step)), "string_concat_ext")) return;
    RValue_SetString(&result, out.c_str());
}

// ---- Trimming -----------------------------------------------------------------------------

bool IsSpaceAt(const char* p) { return Utf8_IsSpace(StringText_Decode(p)); }

const char* SkipLeadingSpace(const char* p) {
    for (size_t len; (len = StringText_CharLength(p)) != 0 && IsSpaceAt(p); p += len) {}
    return p;
}

// End of the last character that is not white space.
const char* EndOfContent(const char* p) {
    // Scans forward through the whole text, because a character's length is known only from its
    // first byte. For "a b  " end stops after "b"; a blank text returns p itself, giving an empty
    // range.
    const char* end = p;
    for (size_t len; (len = StringText_CharLength(p)) != 0; p += len)
        if (!IsSpaceAt(p)) end = p + len;
    return end;
}

// The listed substrings of a trim call, empty ones left out (they would
// match everywhere and never let the trim stop); false when an element is
// not a string.
bool TrimList(const ValueArray* list, std::vector<std::string>* out) {
    for (int32_t i = 0; i < list->length; ++i) {
        // On a failure out may already hold earlier elements, so the caller must not use it then.
        if (list->values[i].kind != VALUE_STRING) return false;
        const char* text = RValue_GetStringText(&list->values[i]);
        if (*text) out->emplace_back(text);
    }
    return true;
}

// Returns the number of bytes to cut. After a match the list is tried again from its first entry:
// "ababcx" with "ab" and "c" cuts 2, 4, then 5 bytes. Entries must not be empty, or the loop would
// never end.
size_t TrimStartLength(const char* text, size_t length, const std::vector<std::string>& list) {
    size_t cut = 0;
    for (bool again = true; again;) {
        again = false;
        for (const std::string& s : list) {
            if (length - cut >= s.size() && std::memcmp(text + cut, s.data(), s.size()) == 0) {
                cut += s.size();
                again = true;
                break;
            }
        }
    }
    return cut;
}

// Works back from the end and returns the length to keep, not the length cut: "file.txt.txt" with
// ".txt" goes from 12 to 8 to 4.
size_t TrimEndLength(const char* text, size_t length, const std::vector<std::string>& list) {
    size_t mark = length;
    for (bool again = true; again;) {
        again = false;
        for (const std::string& s : list) {
            if (mark >= s.size() && std::memcmp(text + mark - s.size(), s.data(), s.size()) == 0) {
                mark -= s.size();
                again = true;
                break;
            }
        }
    }
    return mark;
}

enum class TrimSide { Start, End, Both };

void Trim(RValue& result, int argc, RValue* args, TrimSide side, const char* name, const char* countError) {
    if (argc < 1 || argc > 2) {
        Error_Raise("%s", countError);
        return;
    }
    const char* str = ZBGetString(args, 0);
    if (argc == 1) {
        // The end is searched from the trimmed start, so a blank text gives start == end and never
        // an end before the start.
        const char* start = side == TrimSide::End ? str : SkipLeadingSpace(str);
        const char* end = side == TrimSide::Start ? start + std::strlen(start) : EndOfContent(start);
        RValue_SetString(&result, std::string(start, end).c_str());
        return;
    }
    if (RValue_GetKind(&args[1]) != VALUE_ARRAY) {
        Error_Raise("%s :: argument %d is not an array", name, 1);
        return;
    }
    if (!args[1].arr) return;
    std::vector<std::string> list;
    if (!TrimList(args[1].arr, &list)) {
        Error_Raise("%s :: argument1 should be an array of strings", name);
        return;
    }
    const size_t length = std::strlen(str);
    const size_t cut = side == TrimSide::End ? 0 : TrimStartLength(str, length, list);
    // The end is trimmed on what the start cut left over, so the two cuts cannot overlap: "aaa"
    // with "aa" loses its first two bytes and keeps "a".
    const size_t keep = side == TrimSide::Start ? length - cut : TrimEndLength(str + cut, length - cut, list);
    RValue_SetString(&result, std::string(str + cut, keep).c_str());
}

void F_StringTrimStart(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Trim(result, argc, args, TrimSide::Start, "string_trim_start",
         "string_trim_start:: function expects either 1 or 2 arguments");
}
void F_StringTrimEnd(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Trim(result, argc, args, TrimSide::End, "string_trim_end",
         "string_trim_end :: function expects either 1 or 2 arguments");
}
void F_StringTrim(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Trim(result, argc, args, TrimSide::Both, "string_trim", "string_trim :: function expects either 1 or 2 arguments");
}

void F_StringStartsWith(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const std::string str = ZBGetString(args, 0);
    const char* affix = ZBGetString(args, 1);
    const size_t n = std::strlen(affix);
    // Compares bytes, case included. The size test comes first to keep memcmp inside str; an empty
    // affix matches any text.
    result = RValue_MakeBool(str.size() >= n && std::memcmp(str.data(), affix, n) == 0);
}

void F_StringEndsWith(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const std::string str = ZBGetString(args, 0);
    const char* affix = ZBGetString(args, 1);
    const size_t n = std::strlen(affix);
    // For "cat.png" and ".png" the comparison starts at byte 7 - 4 = 3.
    result = RValue_MakeBool(str.size() >= n && std::memcmp(str.data() + str.size() - n, affix, n) == 0);
}

// ---- Iteration ----------------------------------------------------------------------------

void F_StringForeach(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    if (argc < 2) return;
    // The character pointers collected below point into this copy, so it has to live until the
    // last callback has returned.
    const std::string str = ZBGetString(args, 0);
    RValue* callback = ZBGetCallable(args, 1, self, other);
    if (!callback) return;
    const RValue method = *callback;  // the frame arena keeps the value alive
    double p = Given(argc, 2) ? ZBGetReal(args, 2) : 1.0;
    // Script positions start at 1, so 3 becomes index 2, while 0 and 1 both mean the first
    // character. Negative positions are kept and count from the end.
    if (p > 0) p -= 1;
    const int64_t length = Utf8_Length(str.c_str());
    if (length == 0) {
        if (Given(argc, 2)) Error_Warn("string_foreach :: index is not within the string bounds - empty string.\n");
        return;
    }
    // Written as a negated range test so that NaN fails it too.
    if (!(p >= double(-length) && p < double(length))) {
        Error_Warn("string_foreach :: index is not within the string bounds.\n");
        return;
    }
    double l = Given(argc, 3) ? ZBGetReal(args, 3) : double(length);
    const double sd = std::trunc(p >= 0 ? std::min(p, double(length - 1)) : std::max(p + double(length), 0.0));
    const int64_t s = int64_t(sd);
    const bool backward = l < 0;
    if (backward) l = -l;
    // The start character counts in both directions. For "abcde" with position 4 and length -2, s
    // is 3, 4 characters are available and n is 2.
    const double available = backward ? double(s + 1) : double(length - s);
    const double c = std::min(l, available);
    const int64_t n = std::isnan(c) ? 0 : int64_t(std::trunc(c));
    if (n <= 0) return;

    // Character starts of the run, first to last in call order.
    std::vector<const char*> starts;
    starts.reserve(size_t(n));
    const char* text = str.c_str();
    if (!backward) {
        const char* q = StringText_Skip(text, s, nullptr);
        for (int64_t i = 0; i < n; ++i) {
            starts.push_back(q);
            q += StringText_CharLength(q);
        }
    } else {
        // Characters can only be walked forward, so the run is collected from its lowest index and
        // then reversed: with s = 3 and n = 2 it starts at index 2, collects "c", "d" and ends as
        // "d", "c".
        const char* q = StringText_Skip(text, s - n + 1, nullptr);
        for (int64_t i = 0; i < n; ++i) {
            starts.push_back(q);
            q += StringText_CharLength(q);
        }
        std::reverse(starts.begin(), starts.end());
    }
    // One result slot and argument pair reused for every call, released
    // also when a script exception leaves through the callback.
    struct CallSlots {
        RValue out = RValue_MakeUndefined();
        RValue args[2] = {RValue_MakeUndefined(), RValue_MakeUndefined()};
        ~CallSlots() {
            RValue_Free(&out);
            RValue_Free(&args[0]);
        }
    } slots;
    for (int64_t i = 0; i < n; ++i) {
        RValue_SetString(&slots.args[0], std::string(starts[size_t(i)], StringText_CharLength(starts[size_t(i)])).c_str());
        slots.args[0].flags = 0;
        // Passes the position counted from 1, as the script gave it; it falls when walking
        // backward: "d" comes with 4, then "c" with 3.
        slots.args[1] = RValue_MakeReal(double(backward ? s + 1 - i : s + 1 + i));
        const int32_t rc = Method_InvokeValue(self, other, &slots.out, &method, 2, slots.args);
        // The callback's return value is dropped, and freeing it here leaves the slot empty for
        // the next call.
        RValue_Free(&slots.out);
        slots.out = RValue_MakeUndefined();
        if (rc == METHOD_EXCEPTION_PENDING) break;
    }
}

}  // namespace

void String_RegisterSplitBuiltins() {
    Function_Add("string_split", F_StringSplit, -1);
    Function_Add("string_split_ext", F_StringSplitExt, -1);
    Function_Add("string_join", F_StringJoin, -1);
    Function_Add("string_join_ext", F_StringJoinExt, -1);
    Function_Add("string_concat", F_StringConcat, -1);
    Function_Add("string_concat_ext", F_StringConcatExt, -1);
    Function_Add("string_trim_start", F_StringTrimStart, 1);
    Function_Add("string_trim_end", F_StringTrimEnd, 1);
    Function_Add("string_trim", F_StringTrim, 1);
    // The prefix and suffix tests read arguments 0 and 1 without looking at argc, which matches
    // the 2 registered here.
    Function_Add("string_starts_with", F_StringStartsWith, 2);
    Function_Add("string_ends_with", F_StringEndsWith, 2);
    Function_Add("string_foreach", F_StringForeach, -1);
}
