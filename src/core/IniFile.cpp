/*
 * Turns INI text into sections and keys held in maps, edits them, and writes them back as text.
 * ParseText drives an IniReader, whose single position moves forward through the text: ReadSection
 * yields a header, then ReadKey is called until it refuses and the next header is tried. Parsing
 * and SetValue both create sections through AddSection, which hands out rising order numbers. The
 * maps sort by name, so Sections and OrderedKeys sort by those numbers to restore the order of
 * appearance for BuildText.
 */
#include "core/IniFile.h"

#include <algorithm>

namespace {

// Line breaks count as space, so skipping can run onto later lines; ReadKey compares line counts
// to notice that.
bool IsSpace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
bool IsCommentStart(char c) { return c == '#' || c == ';'; }

// The reading position over one text.
struct IniReader {
    std::string_view text;
    size_t pos = 0;
    int32_t line = 0;

    bool AtEnd() const { return pos >= text.size(); }
    // Needs !AtEnd(): there is no bounds check here.
    char At() const { return text[pos]; }

    // Consumes one line break at pos (CR LF counts as one).
    void SkipLineBreak() {
        if (AtEnd()) return;
        if (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ++pos;
        ++pos;
    }

    void SkipSpaceAndComments() {
        while (!AtEnd()) {
            const char c = At();
            // In CR LF the CR is passed uncounted and the LF counts, so the pair adds one line.
            if (IsSpace(c)) {
                // A lone CR ends a line as LF does.
                if (c == '\n' || (c == '\r' && (pos + 1 >= text.size() || text[pos + 1] != '\n'))) ++line;
                ++pos;
            } else if (IsCommentStart(c)) {
                while (!AtEnd() && At() != '\r' && At() != '\n') ++pos;
                SkipLineBreak();
                ++line;
            } else {
                return;
            }
        }
    }

    // A section header's name; false when there is none (the reader then
    // stands at the end or past the '[').
    bool ReadSection(std::string* name) {
        SkipSpaceAndComments();
        if (AtEnd()) return false;
        if (At() != '[') {
            // Anything before the next '[' is skipped, whatever it holds.
            const size_t open = text.find('[', pos);
            if (open == std::string_view::npos) {
                pos = text.size();
                return false;
            }
            pos = open;
        }
        // The name is taken untrimmed, so "[ a ]" is named " a ". Reading resumes right after the
        // ']', so in "[a] x=1" the key x belongs to a.
        const size_t close = text.find(']', pos + 1);
        if (close == std::string_view::npos) {
            pos = text.size();
            return false;
        }
        name->assign(text.substr(pos + 1, close - pos - 1));
        pos = close + 1;
        return true;
    }

    // A key and its value; false when there is none here.
    bool ReadKey(std::string* name, std::string* value) {
        SkipSpaceAndComments();
        if (AtEnd() || At() == '[') return false;
        const size_t eq = text.find('=', pos);
        if (eq == std::string_view::npos) {
            pos = text.size();
            return false;
        }
        // Trims back from the '=' over blanks and comment signs: "speed ;= 5" gives the name
        // "speed".
        size_t end = eq;
        while (end > pos && (IsSpace(text[end - 1]) || IsCommentStart(text[end - 1]))) --end;
        // A name running across lines passes their breaks.
        for (size_t i = pos; i < eq; ++i)
            if (text[i] == '\n') ++line;
        name->assign(text.substr(pos, end - pos));
        pos = eq + 1;
        const int32_t before = line;
        SkipSpaceAndComments();
        // For "a=" followed by a line "b=1", the skip has already reached b: a is dropped and the
        // next call reads b. An "a=" that ends the text passes this test and gets an empty value.
        if (line != before) return false;  // nothing on the key's own line
        // Inside quotes, comment signs and outer blanks belong to the value. It ends at the same
        // quote character or at the line's end, and whatever follows a closing quote on that line
        // is ignored: a="x;y" z gives x;y.
        if (!AtEnd() && (At() == '"' || At() == '\'')) {
            const char quote = At();
            const size_t start = ++pos;
            while (!AtEnd() && At() != quote && At() != '\r' && At() != '\n') ++pos;
            value->assign(text.substr(start, pos - start));
            if (!AtEnd() && At() == quote) {
                while (!AtEnd() && At() != '\r' && At() != '\n') ++pos;
            }
            return true;
        }
        const size_t start = pos;
        while (!AtEnd() && At() != '\r' && At() != '\n' && !IsCommentStart(At())) ++pos;
        // Unquoted values stop at a comment sign and lose trailing blanks, while inner ones stay:
        // "a = 1 2 ; note" gives "1 2".
        size_t stop = pos;
        while (stop > start && (text[stop - 1] == ' ' || text[stop - 1] == '\t')) --stop;
        value->assign(text.substr(start, stop - start));
        return true;
    }
};

}  // namespace

// The pointers lead into the map's nodes, so each holds until its key is erased; adding other keys
// does not move it.
std::vector<const IniFile::Key*> IniFile::Section::OrderedKeys() const {
    std::vector<const Key*> out;
    out.reserve(keys.size());
    for (const auto& [n, k] : keys) out.push_back(&k);
    std::sort(out.begin(), out.end(), [](const Key* a, const Key* b) { return a->order < b->order; });
    return out;
}

IniFile IniFile::Parse(std::string_view text) {
    IniFile ini;
    ini.ParseText(text);
    return ini;
}

// Returns the existing section or a new one with the next order number. Map nodes stay put, so
// ParseText can keep its pointer while more sections are added.
IniFile::Section& IniFile::AddSection(std::string_view name) {
    auto it = m_sections.find(name);
    if (it != m_sections.end()) return it->second;
    Section& s = m_sections[std::string(name)];
    s.name.assign(name);
    s.order = m_nextSectionOrder++;
    return s;
}

void IniFile::ParseText(std::string_view text) {
    IniReader r;
    r.text = text;
    if (text.size() > 2 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
        static_cast<unsigned char>(text[2]) == 0xBF) {
        r.pos = 3;
    }
    std::string name, value;
    // Everything before the first header is ignored, keys included. A
    // repeated header continues the section of that name.
    Section* current = r.ReadSection(&name) ? &AddSection(name) : nullptr;
    // Each round moves the reader on: a refused key has either passed its '=', reached the end, or
    // stopped at a '[' that ReadSection then consumes.
    while (!r.AtEnd()) {
        if (r.ReadKey(&name, &value)) {
            if (!current) continue;
            // This also holds for keys stored before this parse, so parsing more text into a
            // filled INI adds keys but never replaces values. SetValue does replace them.
            if (current->keys.find(name) != current->keys.end()) continue;  // the first one wins
            Key& k = current->keys[name];
            k.name = name;
            k.value = value;
            k.order = current->nextKeyOrder++;
        } else if (!r.AtEnd() && r.At() == '[') {
            // A header without its ']' puts the reader at the end of the text, which ends the
            // loop.
            current = r.ReadSection(&name) ? &AddSection(name) : nullptr;
        }
    }
    line = r.line;
}

const IniFile::Section* IniFile::FindSection(std::string_view name) const {
    auto it = m_sections.find(name);
    return it == m_sections.end() ? nullptr : &it->second;
}

// Yields the value itself, whereas the other overload yields the whole Key.
const std::string* IniFile::FindKey(const Section* section, std::string_view key) {
    if (!section) return nullptr;
    auto it = section->keys.find(key);
    return it == section->keys.end() ? nullptr : &it->second.value;
}

const IniFile::Key* IniFile::FindKey(std::string_view section, std::string_view key) const {
    const Section* s = FindSection(section);
    if (!s) return nullptr;
    auto it = s->keys.find(key);
    return it == s->keys.end() ? nullptr : &it->second;
}

void IniFile::SetValue(std::string_view section, std::string_view key, std::string_view value) {
    // Set even when the new value equals the old one.
    dirty = true;
    Section& s = AddSection(section);
    auto it = s.keys.find(key);
    if (it == s.keys.end()) {
        Key& k = s.keys[std::string(key)];
        k.name.assign(key);
        // Numbers are not reused, so a key deleted and set again moves to the end of its section.
        k.order = s.nextKeyOrder++;
        k.value.assign(value);
        return;
    }
    it->second.value.assign(value);
}

bool IniFile::DeleteKey(std::string_view section, std::string_view key) {
    auto s = m_sections.find(section);
    if (s == m_sections.end()) return false;
    auto k = s->second.keys.find(key);
    if (k == s->second.keys.end()) return false;
    // The section remains even when this was its last key, and BuildText still writes its header.
    s->second.keys.erase(k);
    dirty = true;
    return true;
}

bool IniFile::DeleteSection(std::string_view section) {
    auto s = m_sections.find(section);
    if (s == m_sections.end()) return false;
    m_sections.erase(s);
    dirty = true;
    return true;
}

std::vector<const IniFile::Section*> IniFile::Sections() const {
    std::vector<const Section*> out;
    out.reserve(m_sections.size());
    for (const auto& [n, s] : m_sections) out.push_back(&s);
    std::sort(out.begin(), out.end(), [](const Section* a, const Section* b) { return a->order < b->order; });
    return out;
}

// Comments and the original spacing are not stored, so they do not reappear. The dirty flag is
// left as it is.
std::string IniFile::BuildText() const {
    std::string text;
    for (const Section* s : Sections()) {
        text += '[';
        text += s->name;
        text += "]\r\n";
        for (const Key* k : s->OrderedKeys()) {
            text += k->name;
            text += "=\"";
            text += k->value;
            text += "\"\r\n";
        }
    }
    return text;
}
