// INI text: named sections of named keys with text values, parsed from the
// whole text at once and written back in a normalised form. The one INI
// reader of the engine: the ini_ builtins and options.ini both use it.
// Section and key names compare byte by byte (case-sensitive); sections and
// keys are written back in the order they first appeared, then the ones added
// later in the order they were added.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class IniFile {
public:
    struct Key {
        std::string name;
        std::string value;
        int32_t order = 0;
    };
    struct Section {
        std::string name;
        int32_t order = 0;
        int32_t nextKeyOrder = 0;
        std::map<std::string, Key, std::less<>> keys;
        // The keys in write-back order.
        std::vector<const Key*> OrderedKeys() const;
    };

    IniFile() = default;
    // A nameless INI parsed from text (options.ini, ini_open_from_string).
    static IniFile Parse(std::string_view text);

    // Adds what the text holds to this INI. A UTF-8 byte-order mark is skipped.
    void ParseText(std::string_view text);

    const Section* FindSection(std::string_view name) const;
    const Key* FindKey(std::string_view section, std::string_view key) const;
    // Key of a section (null section or key: null).
    static const std::string* FindKey(const Section* section, std::string_view key);
    // Sets a key's value, creating the section and the key when missing;
    // marks the INI dirty.
    void SetValue(std::string_view section, std::string_view key, std::string_view value);
    // True when something was removed (the INI is then dirty).
    bool DeleteKey(std::string_view section, std::string_view key);
    bool DeleteSection(std::string_view section);
    // The sections in write-back order.
    std::vector<const Section*> Sections() const;
    // The normalised text: "[name]" CR LF, then name="value" CR LF per key.
    std::string BuildText() const;

    // Name the INI is written back under (empty: never written).
    std::string name;
    bool dirty = false;
    // Line breaks passed by the last parse.
    int32_t line = 0;

private:
    Section& AddSection(std::string_view name);
    std::map<std::string, Section, std::less<>> m_sections;
    int32_t m_nextSectionOrder = 0;
};
