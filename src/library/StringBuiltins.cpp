// String builtins for characters, bytes, search and editing. Positions are
// 1-based and count characters; string_byte_at and string_set_byte_at count
// bytes. Positions and counts are worked out in 64 bits.
#include "library/StringBuiltins.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/RValue.h"
#include "core/Utf8.h"
#include "library/StringText.h"
#include "platform/TextCase.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"

namespace {

void SetText(RValue& result, const char* text) { RValue_SetString(&result, text); }

void F_Chr(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Room for the longest UTF-8 character, four bytes, plus a terminator. The zero fill supplies
    // the terminator, so the encoded bytes can be used as a C string.
    char buf[5] = {};
    StringText_Encode(static_cast<uint32_t>(ZBGetInt32(args, 0)), buf);
    SetText(result, buf);
}

void F_AnsiChar(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Only the low 8 bits count and they go in unencoded: 65 and 321 both give "A". Values from
    // 128 to 255 give a single raw byte, not the UTF-8 form that chr writes.
    char buf[2] = {static_cast<char>(ZBGetInt32(args, 0) & 0xFF), 0};
    SetText(result, buf);
}

void F_Ord(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Only the first character matters: "abc" gives 97.
    result = RValue_MakeReal(StringText_Decode(ZBGetString(args, 0)));
}

void F_StringLength(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result = RValue_MakeReal(double(Utf8_Length(ZBGetString(args, 0))));
}

void F_StringByteLength(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result = RValue_MakeReal(double(std::strlen(ZBGetString(args, 0))));
}

// Forward search from cursor p (position pos) inside str.
int64_t SearchForward(const char* sub, const char* str, const char* p, int64_t pos) {
    const size_t subLen = std::strlen(sub);
    const size_t strLen = std::strlen(str);
    // Without this test the unsigned subtraction below would wrap and put last far outside the
    // text.
    if (strLen < subLen) return 0;
    // The last byte at which sub still fits, so memcmp stays inside str. For "lo" in "hello" that
    // is offset 3, where the match is found and 4 is returned. An empty sub matches at once and
    // gives pos.
    const char* last = str + (strLen - subLen);
    while (p <= last) {
        if (std::memcmp(p, sub, subLen) == 0) return pos;
        // Moving by whole characters keeps p and pos in step and lets a match begin only at the
        // start of a character.
        const size_t len = StringText_CharLength(p);
        if (len == 0) break;
        p += len;
        ++pos;
    }
    return 0;
}

// Backward search from cursor p (position pos), the cursor's own position
// included, never before the first byte.
int64_t SearchBackward(const char* sub, const char* str, const char* p, int64_t pos) {
    // The caller must pass p at the start of a character, or on the terminator, and pos as that
    // character's 1-based number.
    const size_t subLen = std::strlen(sub);
    const char* end = p + std::strlen(p);
    for (;;) {
        // Fewer bytes than sub's before the end: no compare (each would
        // read to the end, which makes long texts quadratic).
        if (end - p >= std::ptrdiff_t(subLen) && std::memcmp(p, sub, subLen) == 0) return pos;
        if (p == str) return 0;
        // Steps back one byte, then over continuation bytes to the lead byte, so pos drops once
        // per character. In "aéb" the cursor goes from b, position 3, over both bytes of é to
        // position 2.
        --p;
        while (p > str && (static_cast<unsigned char>(*p) & 0xC0) == 0x80) --p;
        --pos;
    }
}

void F_StringPos(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* sub = ZBGetString(args, 0);
    const char* str = ZBGetString(args, 1);
    result = RValue_MakeReal(double(SearchForward(sub, str, str, 1)));
}

void F_StringPosExt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* sub = ZBGetString(args, 0);
    const char* str = ZBGetString(args, 1);
    const int64_t start = ZBGetInt32(args, 2);
    result = RValue_MakeReal(0);
    // A negative start finds nothing, while 0 and 1 both search from the first character.
    if (start < 0) return;
    int64_t skipped = 0;
    // The position returned counts from the start of the text, not from the cursor. Looking for
    // "b" in "abcabc" from 3 skips two characters and returns 5. Using skipped rather than the
    // requested number keeps the position true when the text ends early.
    const char* p = StringText_Skip(str, std::max<int64_t>(start - 1, 0), &skipped);
    result = RValue_MakeReal(double(SearchForward(sub, str, p, 1 + skipped)));
}

void F_StringLastPos(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* sub = ZBGetString(args, 0);
    const char* str = ZBGetString(args, 1);
    result = RValue_MakeReal(0);
    const size_t strLen = std::strlen(str);
    // An empty text gives 0 even for an empty sub. Past this line there is at least one byte, so
    // the step to the last byte below is valid.
    if (strLen == 0 || strLen < std::strlen(sub)) return;
    const char* p = str + strLen - 1;
    while (p > str && (static_cast<unsigned char>(*p) & 0xC0) == 0x80) --p;
    // The cursor is on the last character, whose position equals the character count. For "bc" in
    // "abcabc" the search tries 6, then matches at 5.
    result = RValue_MakeReal(double(SearchBackward(sub, str, p, Utf8_Length(str))));
}

void F_StringLastPosExt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* sub = ZBGetString(args, 0);
    const char* str = ZBGetString(args, 1);
    const int64_t start = ZBGetInt32(args, 2);
    result = RValue_MakeReal(0);
    // Unlike string_pos_ext, a start of 0 finds nothing here.
    if (start < 1 || std::strlen(str) < std::strlen(sub)) return;
    int64_t skipped = 0;
    // A match has to begin at or before start but may run past it: "an" in "banana" gives 2 from
    // start 3 and 4 from start 4. A start beyond the text searches back from its end.
    const char* p = StringText_Skip(str, start - 1, &skipped);
    result = RValue_MakeReal(double(SearchBackward(sub, str, p, 1 + skipped)));
}

// The cursor after skipping max(position - 1, 0) characters; *complete is
// false when the text ended before all were skipped.
const char* SkipToPosition(const char* str, int64_t position, bool* complete) {
    // Positions of 1 and below all mean the first character.
    const int64_t n = std::max<int64_t>(position - 1, 0);
    int64_t skipped = 0;
    const char* p = StringText_Skip(str, n, &skipped);
    // For "abc", position 5 asks for four skips and gets three, so this is false. Position 4 is
    // still complete, with the cursor on the terminator.
    if (complete) *complete = skipped == n;
    return p;
}

void F_StringCopy(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* str = ZBGetString(args, 0);
    const int64_t position = ZBGetInt32(args, 1);
    const int64_t count = ZBGetInt32(args, 2);
    const char* p = SkipToPosition(str, position, nullptr);
    // The second skip starts at p and stops at the end of the text, so too large a count takes the
    // rest and a negative one takes nothing. "hello" with position 2 and count 3 gives "ell".
    const char* e = StringText_Skip(p, std::max<int64_t>(count, 0), nullptr);
    SetText(result, std::string(p, e).c_str());
}

void F_StringCharAt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* str = ZBGetString(args, 0);
    const char* p = SkipToPosition(str, ZBGetInt32(args, 1), nullptr);
    // At the end of the text the character length is 0, which makes the result an empty string.
    SetText(result, std::string(p, StringText_CharLength(p)).c_str());
}

void F_StringOrdAt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* str = ZBGetString(args, 0);
    bool complete = false;
    const char* p = SkipToPosition(str, ZBGetInt32(args, 1), &complete);
    result = RValue_MakeReal(complete ? double(StringText_Decode(p)) : -1.0);
}

void F_StringByteAt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* str = ZBGetString(args, 0);
    const int64_t length = int64_t(std::strlen(str));
    // Out-of-range positions are clamped, not refused: 0 and below read the first byte, and
    // position 10 of "abc" reads the last, giving 99. The subtraction is done in 64 bits so the
    // lowest 32-bit value can't overflow.
    int64_t i = std::max<int64_t>(int64_t(ZBGetInt32(args, 1)) - 1, 0);
    result = RValue_MakeReal(0);
    if (length == 0) return;  // no byte to read: 0
    if (i >= length) i = length - 1;
    // The cast keeps bytes above 127 positive where char is signed.
    result = RValue_MakeReal(static_cast<unsigned char>(str[i]));
}

void F_StringSetByteAt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Edits a copy, so the script's own string argument keeps its text.
    std::string copy = ZBGetString(args, 0);
    const int64_t i = int64_t(ZBGetInt32(args, 1)) - 1;
    const int32_t value = ZBGetInt32(args, 2);
    // No clamping here, unlike string_byte_at. The result is set to the unchanged text before the
    // error is raised.
    if (i < 0 || i >= int64_t(copy.size())) {
        SetText(result, copy.c_str());
        Error_Raise("string_set_byte_at : index beyond end of string");
        return;
    }
    copy[size_t(i)] = static_cast<char>(value & 0xFF);
    SetText(result, copy.c_str());
}

void F_StringDelete(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* str = ZBGetString(args, 0);
    const int64_t position = ZBGetInt32(args, 1);
    const int64_t count = ZBGetInt32(args, 2);
    // Turns a 1-based position into a 0-based index. Negative positions stay as they are and count
    // from the end, -1 being the last character; 0 means the first.
    const int64_t i = position > 0 ? position - 1 : position;
    const int64_t length = Utf8_Length(str);
    // Accepts -length to length - 1. For an empty text no index passes, so s below always names a
    // real character.
    if (i < -length || i >= length) {
        SetText(result, str);
        Error_Warn("string_delete :: index is not within the string bounds.\n");
        return;
    }
    const int64_t s = i >= 0 ? std::min(i, length - 1) : std::max<int64_t>(i + length, 0);
    int64_t first;
    int64_t n;
    // A positive count removes forward from s, cut at the end: "hello" with position -2 and count
    // 5 has s = 3, n = 2 and gives "hel".
    if (count >= 0) {
        n = std::min(count, length - s);
        first = s;
    } else {
        // A negative count removes backward, with s as the last character removed. "hello" with
        // position 4 and count -2 has s = 3, n = 2, first = 2 and gives "heo".
        n = std::min(-count, s + 1);
        first = s - n + 1;
    }
    // first and n count characters; these skips turn them into byte cursors. The result is the
    // text before a joined to the text from b on.
    const char* a = StringText_Skip(str, first, nullptr);
    const char* b = StringText_Skip(a, n, nullptr);
    std::string out(str, a);
    out += b;
    SetText(result, out.c_str());
}

void F_StringInsert(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* sub = ZBGetString(args, 0);
    const char* str = ZBGetString(args, 1);
    // A position past the end appends and one of 1 or below puts sub in front. Inserting "X" into
    // "abc" at 2 gives "aXbc".
    const char* p = SkipToPosition(str, ZBGetInt32(args, 2), nullptr);
    std::string out(str, p);
    out += sub;
    out += p;
    String_SetResult(result, out, "string_insert");
}

// Case mapping of each character up to U+FFFF by the system's case tables;
// the mapped character is written in its own UTF-8 length.
std::string MapCase(const char* str, bool lower) {
    std::string out;
    // Only a starting size, as a mapped character can be longer or shorter in UTF-8 than the one
    // it replaces.
    out.reserve(std::strlen(str));
    for (size_t len; (len = StringText_CharLength(str)) != 0; str += len) {
        uint32_t c = StringText_Decode(str);
        if (c <= 0xFFFF) c = lower ? Platform_LowerCodePoint(c) : Platform_UpperCodePoint(c);
        char buf[4];
        // The encoder fills buf and returns the number of bytes before append runs. That length is
        // passed on, so buf needs no terminator.
        out.append(buf, StringText_Encode(c, buf));
    }
    return out;
}

void F_StringLower(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetText(result, MapCase(ZBGetString(args, 0), true).c_str());
}

void F_StringUpper(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetText(result, MapCase(ZBGetString(args, 0), false).c_str());
}

void F_StringRepeat(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* str = ZBGetString(args, 0);
    const int64_t count = ZBGetInt32(args, 1);
    const int64_t length = int64_t(std::strlen(str));
    // Also keeps a zero count away from the division below.
    if (count <= 0 || length == 0) {
        SetText(result, "");
        return;
    }
    // Dividing tests the size without forming the product. With a limit of 10 and a count of 3 the
    // quotient is 3: length 3 passes with 9 bytes, length 4 would need 12 and is refused.
    if (length > STRING_MAX_BYTES / count) {
        Error_Raise("string_repeat :: result of %lld bytes is too long for a string",
                    static_cast<long long>(length) * static_cast<long long>(count));
        return;
    }
    std::string out;
    out.reserve(size_t(length * count));
    for (int64_t i = 0; i < count; ++i) out.append(str, size_t(length));
    SetText(result, out.c_str());
}

// Keeps the characters whose first byte is an ASCII letter or digit (the
// only ones the character classes pass in the UTF-8 locale).
std::string Filter(const char* str, bool letters, bool digits) {
    std::string out;
    out.reserve(std::strlen(str));
    for (size_t len; (len = StringText_CharLength(str)) != 0; str += len) {
        const auto b = static_cast<unsigned char>(*str);
        const bool isLetter = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
        const bool isDigit = b >= '0' && b <= '9';
        // From "a1é2" the letters are "a" and the digits "12"; é is dropped in either case because
        // its first byte lies outside ASCII.
        if ((letters && isLetter) || (digits && isDigit)) out.append(str, len);
    }
    return out;
}

void F_StringLetters(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetText(result, Filter(ZBGetString(args, 0), true, false).c_str());
}
void F_StringDigits(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetText(result, Filter(ZBGetString(args, 0), false, true).c_str());
}
void F_StringLettersDigits(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetText(result, Filter(ZBGetString(args, 0), true, true).c_str());
}

void Replace(RValue& result, RValue* args, bool all, const char* name) {
    std::string out;
    // On failure the result is left as it was and the error carries the script name passed in.
    if (!String_Replace(ZBGetString(args, 0), ZBGetString(args, 1), ZBGetString(args, 2), all, &out)) {
        Error_Raise("%s :: result is too long for a string", name);
        return;
    }
    RValue_SetString(&result, out.c_str());
}

void F_StringReplace(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    Replace(result, args, false, "string_replace");
}

void F_StringReplaceAll(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    Replace(result, args, true, "string_replace_all");
}

void F_StringCount(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* sub = ZBGetString(args, 0);
    const char* str = ZBGetString(args, 1);
    // The scan moves one character after a hit, so overlapping matches count: "aa" occurs twice in
    // "aaa". An empty sub matches at each character, giving 3 for "abc".
    const size_t subLen = std::strlen(sub);
    const char* end = str + std::strlen(str);
    int64_t n = 0;
    // Only where sub's bytes still fit before the end: a compare there would
    // fail, and long texts would take quadratic time.
    for (size_t len; end - str >= std::ptrdiff_t(subLen) && (len = StringText_CharLength(str)) != 0; str += len)
        if (std::memcmp(str, sub, subLen) == 0) ++n;
    result = RValue_MakeReal(double(n));
}

void F_StringHashToNewline(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* str = ZBGetString(args, 0);
    std::string out;
    out.reserve(std::strlen(str) + 16);
    bool afterBackslash = false;
    for (size_t len; (len = StringText_CharLength(str)) != 0; str += len) {
        if (*str == '#') {
            if (afterBackslash) {
                // The backslash was already copied in the previous round, so it is taken back and
                // the hash stands alone: a\#b becomes a#b.
                out.pop_back();
                out.push_back('#');
            } else {
                // One byte becomes two, so the text can grow and the result goes through the
                // length check at the end.
                out += "\r\n";
            }
        } else {
            out.append(str, len);
        }
        // Looks only at the character just handled. Two backslashes before a hash therefore lose
        // one, and the hash is still kept.
        afterBackslash = *str == '\\';
    }
    String_SetResult(result, out, "string_hash_to_newline");
}

}  // namespace

bool String_SetResult(RValue& result, const std::string& text, const char* builtin) {
    // The limit is in bytes, not characters, and a text of exactly that size is accepted.
    if (int64_t(text.size()) > STRING_MAX_BYTES) {
        Error_Raise("%s :: result of %llu bytes is too long for a string", builtin,
                    static_cast<unsigned long long>(text.size()));
        return false;
    }
    RValue_SetString(&result, text.c_str());
    return true;
}

bool String_Replace(const char* source, const char* search, const char* replacement, bool all, std::string* out) {
    // Cleared before the inputs are read, so none of the three texts may point into *out.
    out->clear();
    const size_t searchLen = std::strlen(search);
    if (searchLen == 0) {
        *out = source;
        return true;
    }
    const size_t replacementLen = std::strlen(replacement);
    const char* end = source + std::strlen(source);
    out->reserve(256);
    // pending marks the start of source text not yet copied. Unmatched text is appended in one run
    // when a match or the end is reached.
    const char* pending = source;
    const char* p = source;
    while (*p && size_t(end - p) >= searchLen) {
        // The first byte is compared first to avoid most memcmp calls. The size tested below is
        // what the result would have if this match were replaced and the rest of the source kept.
        if (*p == *search && std::memcmp(p, search, searchLen) == 0) {
            // The result never grows past what a string can hold.
            if (int64_t(out->size()) + (p - pending) + int64_t(replacementLen) + (end - p - int64_t(searchLen)) >
                STRING_MAX_BYTES) {
                out->clear();
                return false;
            }
            out->append(pending, p);
            out->append(replacement, replacementLen);
            // Continues after the match, so matches don't overlap and replacement text isn't
            // searched: replacing "aa" with "b" in "aaa" gives "ba".
            p += searchLen;
            pending = p;
            if (!all) break;
            continue;
        }
        p += StringText_CharLength(p);
    }
    // Adds what follows the last match, or the whole source when nothing matched.
    out->append(pending, end);
    return true;
}

// These functions read their arguments by index without looking at argc, so each count here must
// cover the highest index its function uses.
void String_RegisterTextBuiltins() {
    Function_Add("chr", F_Chr, 1);
    Function_Add("ansi_char", F_AnsiChar, 1);
    Function_Add("ord", F_Ord, 1);
    Function_Add("string_length", F_StringLength, 1);
    Function_Add("string_byte_length", F_StringByteLength, 1);
    Function_Add("string_pos", F_StringPos, 2);
    Function_Add("string_pos_ext", F_StringPosExt, 3);
    Function_Add("string_last_pos", F_StringLastPos, 2);
    Function_Add("string_last_pos_ext", F_StringLastPosExt, 3);
    Function_Add("string_copy", F_StringCopy, 3);
    Function_Add("string_char_at", F_StringCharAt, 2);
    Function_Add("string_ord_at", F_StringOrdAt, 2);
    Function_Add("string_byte_at", F_StringByteAt, 2);
    Function_Add("string_set_byte_at", F_StringSetByteAt, 3);
    Function_Add("string_delete", F_StringDelete, 3);
    Function_Add("string_insert", F_StringInsert, 3);
    Function_Add("string_lower", F_StringLower, 1);
    Function_Add("string_upper", F_StringUpper, 1);
    Function_Add("string_repeat", F_StringRepeat, 2);
    Function_Add("string_letters", F_StringLetters, 1);
    Function_Add("string_digits", F_StringDigits, 1);
    Function_Add("string_lettersdigits", F_StringLettersDigits, 1);
    Function_Add("string_replace", F_StringReplace, 3);
    Function_Add("string_replace_all", F_StringReplaceAll, 3);
    Function_Add("string_count", F_StringCount, 2);
    Function_Add("string_hash_to_newline", F_StringHashToNewline, 1);
}

void Library_RegisterStringBuiltins() {
    // string_length stands for all three groups, so they are registered together or not at all.
    if (Function_IsRegistered("string_length")) return;
    String_RegisterTextBuiltins();
    String_RegisterFormatBuiltins();
    String_RegisterSplitBuiltins();
}
