/*
 * Decodes UTF-8 into a buffer of code points, measures runs with the current font and breaks the
 * text into lines. Lines are not copies: each points into its list's buffer, and the breakers end
 * it by writing a 0 there, so a line lives only until its list is cleared or released.
 * Text_BreakLines yields bare line texts, while Text_Layout splits paragraphs, places words, then
 * aligns the finished lines in a second step. Most of the width helpers read g_CurrentFont, which
 * must be set before the layout starts.
 */
#include "text/TextLayout.h"

#include <cstring>

#include "core/DebugOutput.h"
#include "core/Truncation.h"
#include "text/Font.h"
#include "vm/Error.h"

// ---- line lists ---------------------------------------------------------------------------------
void TextLineList::Clear() {
    // The whole used chain is put in front of the spare one by linking its tail, so the cost
    // doesn't grow with the number of lines.
    if (tail) {
        tail->next = spare;
        spare = head;
    }
    head = tail = nullptr;
    count = 0;
    buffer.clear();
    paragraphs.clear();
}

void TextLineList::Release() {
    // Clear moves the lines in use onto the spare chain, so one loop deletes every record.
    Clear();
    for (TextLine* l = spare; l;) {
        TextLine* next = l->next;
        delete l;
        l = next;
    }
    spare = nullptr;
    // clear() would keep the capacity; swapping with an empty vector gives the memory back.
    std::vector<uint32_t>().swap(buffer);
    std::vector<Paragraph>().swap(paragraphs);
}

// The list owns the returned record. Each field is overwritten, so a reused record carries nothing
// over. Note that width comes before extraPerSpace here but after it in TextLine.
TextLine* TextLineList::Append(uint32_t* text, float x, float y, float width, float extraPerSpace, int32_t wordCount) {
    TextLine* l = spare;
    if (l) {
        spare = l->next;
        *l = TextLine{nullptr, text, x, y, extraPerSpace, width, false, wordCount};
    } else {
        l = new TextLine{nullptr, text, x, y, extraPerSpace, width, false, wordCount};
    }
    if (tail) tail->next = l;
    else head = l;
    tail = l;
    ++count;
    return l;
}

void TextLineList_Free(TextLineList* list) { list->Release(); }

// ---- characters ---------------------------------------------------------------------------------
void Text_DecodeUtf8(const char* text, std::vector<uint32_t>* out) {
    out->clear();
    if (!text) return;
    const auto* s = reinterpret_cast<const uint8_t*>(text);
    size_t n = 0;
    // Counts the bytes that aren't continuation bytes, which fixes the output at n code points
    // plus a terminator even for malformed text. The bytes C3 41 count as two: the first takes
    // both and gives 0xC1, the second finds the end and gives 0.
    for (const uint8_t* p = s; *p; ++p) n += (*p & 0xC0) != 0x80;
    out->reserve(n + 1);
    // A byte past the text's zero is never read: a cut sequence reads zeros.
    auto next = [&s]() -> uint32_t {
        if (*s == 0) return 0;
        return uint32_t(*s++);
    };
    for (size_t i = 0; i < n; ++i) {
        const uint32_t lead = next();
        uint32_t c = 0;
        if (lead < 0x80) {
            c = lead;
        } else if ((lead & 0xF8) == 0xF0) {
            // Separate declarators read the bytes in sequence; calling next() several times inside
            // one expression would leave their order open.
            const uint32_t b1 = next(), b2 = next(), b3 = next();
            c = (lead & 7) << 18 | (b1 & 0x3F) << 12 | (b2 & 0x3F) << 6 | (b3 & 0x3F);
        } else if (lead & 0x20) {
            const uint32_t b1 = next(), b2 = next();
            c = (lead & 0xF) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F);
        } else {
            const uint32_t b1 = next();
            c = (lead & 0x1F) << 6 | (b1 & 0x3F);
        }
        out->push_back(c);
    }
    out->push_back(0);
}

// Surrogates and values past U+10FFFF aren't rejected, and the four-byte form keeps only the low
// 21 bits. As an example, 0xE9 becomes the bytes C3 A9.
void Text_AppendUtf8(std::string* out, uint32_t c) {
    if (c < 0x80) {
        out->push_back(char(c));
    } else if (c < 0x800) {
        out->push_back(char(0xC0 | (c >> 6)));
        out->push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(char(0xE0 | (c >> 12)));
        out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(char(0x80 | (c & 0x3F)));
    } else {
        out->push_back(char(0xF0 | ((c >> 18) & 7)));
        out->push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(char(0x80 | (c & 0x3F)));
    }
}

// The 0 counts as a break too. The no-break spaces U+00A0, U+2007 and U+202F don't, so words
// joined by them stay together.
bool Char_IsBreakSpace(uint32_t c) {
    switch (c) {
    case 0:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 0x20:
    case 0x85:
    case 0x1680:
    case 0x180E:
    case 0x2028:
    case 0x2029:
    case 0x205F:
    case 0x3000: return true;
    default: return (c >= 0x2000 && c <= 0x2006) || (c >= 0x2008 && c <= 0x200D);
    }
}

int32_t Text_Trunc32(double v) {
    const int64_t t = Real_TruncToInt64(v);
    // Clamps while still in 64 bits, so 3000000000 gives 2147483647 instead of wrapping to a
    // negative number.
    return int32_t(t < INT32_MIN ? INT32_MIN : t > INT32_MAX ? INT32_MAX : t);
}

// ---- widths -------------------------------------------------------------------------------------
int32_t Font_GlyphMetric(int32_t prev, uint32_t ch) {
    if (!g_CurrentFont) return 0;
    const FontGlyph* g = g_CurrentFont->FindGlyph(int32_t(ch), false);
    if (!g) return 0;
    // The result is in unscaled font units; callers multiply by scaleX, and pass -1 as prev at the
    // start of a run.
    return g->shift + g->KerningFor(prev);
}

int32_t Font_TextWidth(CFont* font, const uint32_t* text, float spacing) {
    if (!text || !text[0] || !font) return 0;
    CFont* saved = g_CurrentFont;
    // Font_GlyphMetric reads only the global font, so the requested one is swapped in for the loop
    // and put back before returning.
    g_CurrentFont = font;
    int32_t w = 0;
    int32_t prev = -1;
    int32_t result = 0;
    for (const uint32_t* p = text; *p; ++p) {
        // The running width is truncated at every character. Two glyphs of shift 5 without
        // kerning, at scale 1.5 and spacing 0.5, go 7.5 to 7, plus 0.5 to 7, then 14.5 to 14,
        // where Font_RunWidth gives 15.5. The last character gets no spacing.
        const float v = float(Font_GlyphMetric(prev, *p)) * font->scaleX + float(w);
        if (p[1] == 0) {
            result = Text_Trunc32(v);
            break;
        }
        w = Text_Trunc32(float(Text_Trunc32(v)) + spacing);
        prev = int32_t(*p);
    }
    g_CurrentFont = saved;
    return result;
}

float Font_RunWidth(const uint32_t* text, int32_t count, float spacing) {
    if (!text || count <= 0 || !g_CurrentFont) return 0;
    float sum = 0;
    int32_t prev = -1;
    for (int32_t i = 0; i < count && text[i] != 0; ++i) {
        sum += float(Font_GlyphMetric(prev, text[i])) * g_CurrentFont->scaleX;
        // Spacing depends on the next code point, not on count: a word followed by a space
        // includes the spacing after its last letter, while one before a terminator doesn't. So
        // text[count] must be readable.
        if (text[i + 1] != 0) sum += spacing;
        prev = int32_t(text[i]);
    }
    return sum;
}

// Each character counts with its spacing, the last one too. Three glyphs of 10 with spacing 2 in a
// width of 24 reach 12, 24, then 36, so 2 fit and width is 24.
int32_t Font_FitChars(const uint32_t* text, int32_t count, int32_t maxWidth, int32_t spacing, float* width) {
    const float scale = g_CurrentFont ? g_CurrentFont->scaleX : 1.0f;
    float sum = 0;
    int32_t prev = -1;
    for (int32_t i = 0; i < count; ++i) {
        const float step = float(Font_GlyphMetric(prev, text[i])) * scale + float(spacing);
        if (sum + step > float(maxWidth)) {
            // At least one character is taken from a non-empty run even when it is too wide, which
            // keeps the splitting loop in Text_Layout moving forward.
            if (i == 0) {
                *width = step;
                return 1;
            }
            *width = sum;
            return i;
        }
        sum += step;
        prev = int32_t(text[i]);
    }
    *width = sum;
    return count;
}

// ---- classic breaking ---------------------------------------------------------------------------
namespace {

bool IsLineEnd(uint32_t c) { return c == 13 || c == 10; }
uint32_t OtherEnd(uint32_t c) { return c == 13 ? 10 : 13; }

// Without a current font every character is 0 wide, so under a positive limit only CR and LF end a
// line.
int32_t KernedShift(int32_t prev, uint32_t ch) {
    return g_CurrentFont ? g_CurrentFont->GetKernedShift(prev, int32_t(ch)) : 0;
}

}  // namespace

void Text_BreakLines(const char* text, int32_t maxWidth, TextLineList* list) {
    if (!text) return;
    // A negative width means no limit: lines then end only at CR or LF and nothing is measured.
    const int32_t limit = maxWidth < 0 ? 10000000 : maxWidth;
    const bool noLimit = limit == 10000000;
    list->Clear();
    Text_DecodeUtf8(text, &list->buffer);
    uint32_t* buf = list->buffer.data();
    const int32_t n = int32_t(list->buffer.size()) - 1;
    if (n <= 0) return;
    int32_t lineStart = 0, pos = 0;
    uint32_t lastBreak = 0;  // the CR or LF that ended the line before
    while (lineStart < n) {
        // CR LF or LF CR is one break, so the second half is skipped. Clearing lastBreak lets a
        // further break count again: "a", CR, LF, LF, "b" gives "a", an empty line and "b".
        if (lastBreak && buf[lineStart] == OtherEnd(lastBreak)) {
            lastBreak = 0;
            pos = ++lineStart;
            continue;
        }
        lastBreak = 0;
        if (noLimit) {
            while (pos < n && !IsLineEnd(buf[pos])) ++pos;
            if (pos < n) lastBreak = buf[pos];
            buf[pos] = 0;
            list->Append(buf + lineStart, 0, 0, 0, 0, 0);
            lineStart = pos = pos + 1;
            continue;
        }
        int32_t width = 0;
        int32_t prev = -1;
        // Leading spaces use up width and stay in the line; kerning restarts at the first
        // character after them.
        while (pos < n && width < limit && buf[pos] == 32) {
            width += KernedShift(prev, 32);
            prev = 32;
            ++pos;
        }
        prev = -1;
        while (pos < n && width < limit && !IsLineEnd(buf[pos])) {
            width += KernedShift(prev, buf[pos]);
            prev = int32_t(buf[pos]);
            ++pos;
        }
        // Steps back over the character that crossed the limit; one that lands exactly on it
        // stays.
        if (width > limit) --pos;
        if (pos < n && IsLineEnd(buf[pos])) {
            lastBreak = buf[pos];
            buf[pos] = 0;
            list->Append(buf + lineStart, 0, 0, 0, 0, 0);
            lineStart = pos = pos + 1;
            continue;
        }
        // Not even one character fits, so going on would never advance. Lines already appended
        // stay in the list and the rest of the text is dropped.
        if (pos == lineStart) {
            g_OutputChannel.Printf("string \"%s\" with width %d - unable to fit\ncallstack - %s\n", text, limit,
                                   Debug_BuildCallstack().c_str());
            return;
        }
        // The limit fell inside a word. With room for 8 characters, "hello world" stops at the
        // "r", walks back to the space at 5 and goes on from 6. If there is no earlier break, the
        // line runs on to the end of the word and exceeds the limit.
        if (pos < n && !Char_IsBreakSpace(buf[pos])) {
            int32_t i = pos - 1;
            while (i > lineStart && !Char_IsBreakSpace(buf[i])) --i;
            if (i > lineStart) {
                pos = i;
            } else {
                while (pos < n && !Char_IsBreakSpace(buf[pos])) ++pos;
            }
        }
        int32_t cut = pos;
        while (cut > lineStart && Char_IsBreakSpace(buf[cut - 1])) --cut;
        // Must be read before buf[pos] is zeroed, or the other half of a CR LF pair would give an
        // extra empty line.
        if (pos < n && IsLineEnd(buf[pos])) lastBreak = buf[pos];
        buf[cut] = 0;
        buf[pos] = 0;
        list->Append(buf + lineStart, 0, 0, 0, 0, 0);
        lineStart = pos = pos + 1;
    }
}

// ---- paragraph layout ---------------------------------------------------------------------------
void Text_Layout(const char* text, TextLineList* list, int32_t boxWidth, int32_t boxHeight, int32_t align, bool wrap,
                 int32_t breakMode, float letterSpacing, float lineSpacing, float paragraphSpacing, float* outWidth,
                 float* outHeight) {
    if (!text) return;
    list->Clear();
    Text_DecodeUtf8(text, &list->buffer);
    const int32_t n = int32_t(list->buffer.size()) - 1;
    const bool splitting = wrap && breakMode == 1;
    // Splitting inserts terminators: room for one after every code point.
    list->buffer.resize(splitting ? size_t(2 * n + 1) : size_t(n + 1), 0);
    // Taken after the last resize: the lines keep pointers into this storage, so the buffer must
    // not grow from here on.
    uint32_t* buf = list->buffer.data();
    int32_t used = n + 1;  // code points in use, terminator included

    CFont* font = g_CurrentFont;
    const float H = font ? float(font->lineHeight) : 0.0f;
    float spaceW = 0;
    if (font) {
        if (const FontGlyph* g = font->FindGlyph(32, false)) spaceW = float(g->shift) * font->scaleX;
    }
    const float gap = spaceW + letterSpacing;
    float y = 0, maxW = 0;

    std::vector<TextLineList::Paragraph>& paragraphs = list->paragraphs;
    int32_t pStart = 0;
    for (int32_t i = 0; i < n;) {
        const uint32_t c = buf[i];
        if (IsLineEnd(c)) {
            buf[i] = 0;
            // Empty paragraphs are kept with length 0, but a break at the very end of the text
            // starts no new one: "a", LF gives a single paragraph.
            paragraphs.push_back({pStart, i - pStart});
            if (i + 1 < n && buf[i + 1] == OtherEnd(c)) {
                buf[i + 1] = 0;
                ++i;
            }
            pStart = ++i;
        } else {
            ++i;
        }
    }
    if (pStart < n) paragraphs.push_back({pStart, n - pStart});

    // Appends at the current y and moves y down a line. Every line adds lineSpacing, so the totals
    // below take the last one off again.
    auto endLine = [&](int32_t lineStart, float width, int32_t words) {
        list->Append(buf + lineStart, 0, y, width, 0, words);
        if (width > maxW) maxW = width;
        y += H + lineSpacing;
    };

    if (!wrap) {
        for (size_t p = 0; p < paragraphs.size(); ++p) {
            const float w = float(Font_TextWidth(font, buf + paragraphs[p].start, letterSpacing));
            TextLine* l = list->Append(buf + paragraphs[p].start, 0, y, w, 0, 0);
            if (w > maxW) maxW = w;
            y += H + lineSpacing;
            if (p + 1 == paragraphs.size()) {
                l->lastInParagraph = true;
                y += paragraphSpacing;
            }
        }
    } else {
        for (size_t p = 0; p < paragraphs.size(); ++p) {
            const int32_t start = paragraphs[p].start;
            // Evaluated afresh each time because splitting lengthens the paragraph and collapsing
            // spaces shortens it. The start is fixed by now, as only earlier paragraphs could
            // still move it.
            auto paraEnd = [&]() { return start + paragraphs[p].length; };
            int32_t s = start;
            while (s < paraEnd() && buf[s] == 32) ++s;
            // A paragraph of spaces, or an empty one, makes no line but still takes up its height.
            if (s >= paraEnd()) {
                y += H + lineSpacing + paragraphSpacing;
                continue;
            }
            const int32_t linesBefore = list->count;
            int32_t lineStart = s, words = 0, prevEnd = s, scan = s;
            float lineW = 0;
            while (scan < paraEnd()) {
                int32_t end = scan;
                while (end < paraEnd() && buf[end] != 32) ++end;
                int32_t R = end - scan;
                const float S = Font_RunWidth(buf + scan, R, letterSpacing);
                const float candidate = lineW + S + (words > 0 ? spaceW : 0);
                int32_t after = end;
                if (candidate <= float(boxWidth)) {
                    // The word's width already includes the spacing after its last letter, so gap
                    // adds the space and the space's own spacing. The sum then matches
                    // Font_RunWidth over the whole line.
                    lineW += S + (words > 0 ? gap : 0);
                    ++words;
                    prevEnd = end;
                } else if (S > float(boxWidth) && breakMode == 1) {
                    if (words > 0) {
                        buf[prevEnd] = 0;
                        endLine(lineStart, lineW, words);
                    }
                    int32_t pieceStart = scan;
                    float pieceW = 0;
                    for (;;) {
                        const int32_t k =
                            Font_FitChars(buf + pieceStart, R, boxWidth, Text_Trunc32(letterSpacing), &pieceW);
                        R -= k;
                        if (R <= 0) break;
                        const int32_t at = pieceStart + k;
                        // Opens a slot for a terminator by moving everything in use, final 0
                        // included, one place right. Finished lines lie before this point, so
                        // their pointers hold, but this paragraph's length, the later starts and
                        // end must all grow by one. "abcdef" cut in twos becomes "ab", 0, "cd", 0,
                        // "ef", and its length goes from 6 to 8.
                        std::memmove(buf + at + 1, buf + at, size_t(used - at) * sizeof(uint32_t));
                        buf[at] = 0;
                        ++used;
                        ++paragraphs[p].length;
                        for (size_t q = p + 1; q < paragraphs.size(); ++q) ++paragraphs[q].start;
                        ++end;
                        endLine(pieceStart, pieceW, 1);
                        pieceStart = at + 1;
                    }
                    // The last piece stays open as the current line, so the next word may still
                    // join it.
                    lineStart = pieceStart;
                    lineW = pieceW;
                    words = 1;
                    prevEnd = end;
                    after = end;
                } else if (words > 0) {
                    // Overwrites the space after the last word that fitted, so the line ends
                    // without it, and the current word opens the next line.
                    buf[prevEnd] = 0;
                    endLine(lineStart, lineW, words);
                    lineStart = scan;
                    lineW = S;
                    words = 1;
                    prevEnd = end;
                } else {
                    // An overlong word that may not be split gets a line to itself and sticks out
                    // of the box.
                    list->Append(buf + lineStart, 0, y, S, 0, 1);
                    buf[end] = 0;
                    after = end + 1;
                    lineStart = after;
                    lineW = 0;
                    words = 0;
                    y += H + lineSpacing;
                }
                int32_t spaces = 0;
                while (after + spaces < paraEnd() && buf[after + spaces] == 32) ++spaces;
                // Runs of spaces shrink to one: "a", four spaces, "b" goes from length 6 to 3.
                // Only this paragraph's tail moves, so later starts stay valid, and a new 0 closes
                // the shortened text.
                if (spaces >= 2) {
                    const int32_t removed = spaces - 1;
                    const int32_t tail = paraEnd() - (after + spaces);
                    std::memmove(buf + after + 1, buf + after + spaces, size_t(tail) * sizeof(uint32_t));
                    paragraphs[p].length -= removed;
                    buf[paraEnd()] = 0;
                    scan = after + 1;
                } else {
                    scan = after + spaces;
                }
            }
            if (lineStart < paraEnd()) {
                // The last line is measured again over all that remains, so a space left at the
                // paragraph's end counts in its width.
                const float w = Font_RunWidth(buf + lineStart, paraEnd() - lineStart, letterSpacing);
                endLine(lineStart, w, words);
            }
            if (list->count > linesBefore) list->tail->lastInParagraph = true;
            y += paragraphSpacing;
        }
        const float total = y - lineSpacing - paragraphSpacing;
        const float freeSpace = float(boxHeight) - total;
        // The bits above the low byte choose the vertical place: 0x102 is centred vertically and
        // right-aligned. With a box height of 100 and a total of 40, centring moves the lines down
        // by 30 and bottom alignment by 60.
        const int32_t valign = align >> 8;
        const float dy = valign == 1 ? freeSpace * 0.5f : valign == 2 ? freeSpace : 0.0f;
        if (dy != 0)
            for (TextLine* l = list->head; l; l = l->next) l->y += dy;
    }
    const int32_t halign = align & 0xFF;
    if (halign != 0) {
        // Unwrapped text is aligned to its own widest line, as no box limits it.
        const float ref = wrap ? float(boxWidth) : maxW;
        for (TextLine* l = list->head; l; l = l->next) {
            // Justifying shares the free width among the gaps between words: 12 left over with 4
            // words adds 4 per space. A paragraph's last line stays as it is, and the word count
            // test prevents a division by zero.
            const float d = ref - l->width;
            if (halign == 1) l->x = d * 0.5f;
            else if (halign == 2) l->x = d;
            else if (halign == 3 && !l->lastInParagraph && l->wordCount > 1)
                l->extraPerSpace = d / float(l->wordCount - 1);
        }
    }
    if (outWidth) *outWidth = maxW;
    if (outHeight) *outHeight = y - lineSpacing - paragraphSpacing;
}
