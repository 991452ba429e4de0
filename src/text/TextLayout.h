// Text layout: UTF-8 text decoded into 32-bit code points and broken into
// lines measured with the current font. Text_BreakLines is the classic
// breaking of the draw and measure builtins; Text_Layout the paragraph
// layout of text elements (wrap, split, collapse, alignment, spacing).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CFont;

struct TextLine {
    TextLine* next = nullptr;
    uint32_t* text = nullptr;  // inside the list's buffer, ended by a 0
    float x = 0, y = 0;
    float extraPerSpace = 0;
    float width = 0;
    bool lastInParagraph = false;
    int32_t wordCount = 0;
};

// Clear keeps the list's storage (its line records, the code points and
// the paragraph ranges) for the next layout: a list kept across layouts of
// texts no longer than before allocates nothing. Release frees it.
struct TextLineList {
    struct Paragraph {
        int32_t start, length;
    };

    TextLineList() = default;
    ~TextLineList() { Release(); }
    TextLineList(const TextLineList&) = delete;
    TextLineList& operator=(const TextLineList&) = delete;

    void Clear();
    void Release();
    TextLine* Append(uint32_t* text, float x, float y, float width, float extraPerSpace, int32_t wordCount);

    TextLine* head = nullptr;
    TextLine* tail = nullptr;
    int32_t count = 0;
    std::vector<uint32_t> buffer;
    std::vector<Paragraph> paragraphs;  // Text_Layout's working ranges
    TextLine* spare = nullptr;          // cleared line records, for reuse
};
void TextLineList_Free(TextLineList* list);

// Decodes a NUL-terminated text leniently: one code point per byte that is
// not a continuation byte; a sequence cut short by the end takes zeros.
void Text_DecodeUtf8(const char* text, std::vector<uint32_t>* out);
// Appends a code point in UTF-8 (one to four bytes).
void Text_AppendUtf8(std::string* out, uint32_t ch);

bool Char_IsBreakSpace(uint32_t ch);

// A float truncated toward zero into 32 bits: NaN gives 0, values beyond the
// range clamp to its ends (spacings and scales come from scripts and files).
int32_t Text_Trunc32(double v);

// The advance of ch after prev with the current font (U+25AF for a missing
// glyph, 0 without one).
int32_t Font_GlyphMetric(int32_t prev, uint32_t ch);
int32_t Font_TextWidth(CFont* font, const uint32_t* text, float spacing);
float Font_RunWidth(const uint32_t* text, int32_t count, float spacing);
int32_t Font_FitChars(const uint32_t* text, int32_t count, int32_t maxWidth, int32_t spacing, float* width);

void Text_BreakLines(const char* text, int32_t maxWidth, TextLineList* list);
void Text_Layout(const char* text, TextLineList* list, int32_t boxWidth, int32_t boxHeight, int32_t align, bool wrap,
                 int32_t breakMode, float letterSpacing, float lineSpacing, float paragraphSpacing, float* outWidth,
                 float* outHeight);
