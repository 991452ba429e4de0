// Lays out the game data file: the FORM container and its chunks, every
// reference an absolute file offset, every multi-byte value little-endian.

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <set>
#include <tuple>
#include <unordered_map>

#include "FontSheet.h"
#include "GameDataBuilder.h"
#include "SdfShaderPrograms.h"
#include "ShaderBlobs.h"
#include "SpriteAtlas.h"
#include "gamedata/EventKinds.h"
#include "gamedata/SkeletonText.h"
#include "vm/VMServices.h"

namespace vorrel::builder {

// Scans the chunks in the order they were written and returns the first one with the tag, or null
// when the file has no such chunk, as happens with the optional ones. The result points into the
// chunks vector, so it stops being valid once that vector grows or the layout is destroyed.
const ChunkInfo* ImageLayout::find(std::string_view tag) const {
    for (const auto& c : chunks)
        if (c.tag == tag) return &c;
    return nullptr;
}

namespace {

// Start of the numbers handed to instances that bring no id of their own; index() also uses it as
// the least value of the highest id, so a game without instances still gets a defined number in
// its header.
constexpr uint32_t kFirstInstanceId = INSTANCE_ID_BASE;
// Written wherever a description names no code, so that "no code" differs from code entry 0.
constexpr int32_t kNoCode = -1;
// Zero bytes that stand before the code index inside an action. Object events and timeline moments
// both build their actions with it, which makes an action 36 bytes: 32 zero bytes and the index.
constexpr size_t kActionCodeOffset = 32;

std::string quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

// Index by name of a list of described things; every one needs a name of its own.
template <typename Desc>
void indexNames(const char* kind, const std::vector<Desc>& list, std::unordered_map<std::string, int32_t>& index) {
    // The position in the list becomes the asset's number in the file, so reordering a list in the
    // description renumbers its assets.
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string& name = list[i].name;
        // An empty name is refused because lookups such as objectIndex and spriteIndex read an
        // empty reference as "none"; an asset with that name could not be told from no asset.
        if (name.empty()) throw BuildError(std::string(kind) + " " + std::to_string(i) + " has no name");
        // emplace leaves an existing entry alone and returns false, which is how a second
        // declaration of one name is noticed.
        if (!index.emplace(name, static_cast<int32_t>(i)).second)
            throw BuildError(std::string(kind) + " " + quoted(name) + " is declared twice");
    }
}

// Tile words in the run-length form rooms store: a control byte with bit 7
// set is followed by one word repeated (control & 0x7F) + 1 times; any other
// control byte by (control & 0x7F) literal words.
void writeTileRuns(ByteWriter& w, const std::vector<uint32_t>& tiles) {
    // Worked example: the words 5 5 5 7 8 8 become 0x82 5, then 0x01 7, then 0x81 8. The 7 stands
    // alone because the literal scan stops in front of the pair of eights. An empty list writes
    // nothing at all.
    size_t i = 0;
    while (i < tiles.size()) {
        // Counts how many equal words start here, stopping at 128 because the control byte holds
        // run - 1 in seven bits: 128 gives 0xFF.
        size_t run = 1;
        while (i + run < tiles.size() && run < 128 && tiles[i + run] == tiles[i]) ++run;
        // A pair already pays for its own control byte: five bytes instead of eight. A single word
        // goes to the literal branch, so a repeat code for one word is not produced here.
        if (run >= 2) {
            w.u8(static_cast<uint8_t>(0x80 | (run - 1)));
            w.u32(tiles[i]);
            i += run;
            continue;
        }
        // Literal words up to the next pair of equal words.
        size_t n = 1;
        while (i + n < tiles.size() && n < 127 && !(i + n + 1 < tiles.size() && tiles[i + n] == tiles[i + n + 1])) ++n;
        // The literal count is stored as it is, not less one, so it ends at 127; 128 would set bit
        // 7 and read as a repeat. The count starts at 1, which guarantees that the outer loop
        // moves forward.
        w.u8(static_cast<uint8_t>(n));
        for (size_t k = 0; k < n; ++k) w.u32(tiles[i + k]);
        i += n;
    }
}

// Writes one file in one pass. The constructor resolves names, ids, layers and texture pages, then
// write() emits the chunks in order. Early chunks leave empty offset words whose positions are
// kept in the slot members, and later chunks fill them in. write() moves the bytes, the layout and
// the streamed files out, so an object serves for a single call. The project, code and pool are
// held by reference and must outlive it.
class ImageWriter {
public:
    ImageWriter(const GameProject& project, CodeModule& code, StringPool& pool)
        : m_p(project), m_code(code), m_pool(pool), m_version(project.header.formatVersion) {
        // Resolving everything up front means the writers can rely on complete maps and tables,
        // and many mistakes in a description are thrown before a byte is written.
        index();
    }

    GameImage write();

private:
    // Fills the name maps, pages, shader list, instance ids, layers and room order that the
    // writers read afterwards.
    void index();
    int32_t codeIndex(const std::string& name, const std::string& where) const;
    int32_t objectIndex(const std::string& name, const std::string& where) const;

    void chunk(const char* tag, const std::function<void()>& body);
    void offsetList(size_t count, const std::function<bool(size_t)>& present, const std::function<void(size_t)>& entry);

    void writeGen8();
    void writeOptn();
    void writeScpt();
    void writeGlob();
    void writeLken();
    void writeFeat();
    void writeObjt();
    void writeObject(const ObjectDesc& o);
    void writeRoomChunk();
    void writeTmln();
    void writeAcrv();
    void writeSeqn();
    void writeSequenceRecord(const SequenceDesc& q);
    void writeSequenceTrack(const SequenceDesc& q, size_t track, int depth);
    void writeEmbeddedCurve(const std::string& name, const std::string& where);
    void writeCurveChannels(const AnimCurveDesc& c);
    int32_t sequenceIndex(const std::string& name, const std::string& where) const;
    int32_t assetRef(const std::string& kind, const std::string& value, const std::string& where) const;
    void writeRoom(const RoomDesc& r, size_t roomIndex);
    void writeLayer(const LayerDesc& layer, const std::vector<uint32_t>& instanceIds);
    void writeStrg();
    void writeRoomOrder();
    void readSounds();
    void readDataFiles(GameImage& image) const;
    void writeSond();
    void writePsem();
    void writePsys();
    void writePath();
    void writeShdr();
    void writeFeds();
    int32_t particleSystemIndex(const std::string& name, const std::string& where) const;
    int32_t assetSpriteIndex(const std::string& name, int32_t index, const std::string& where) const;
    void writeAgrp();
    void writeLang();
    void writeTags();
    void writeExtn();
    void writeAudo(ByteWriter& w, size_t group, uint32_t base);
    void writeSprt();
    void writeSprite(size_t index);
    void writeVectorSprite(const SpriteDesc& s);
    void writeSkeletonSprite(size_t index);
    void writeSpriteHead(const SpriteDesc& s, int32_t width, int32_t height, int32_t left, int32_t right,
                         int32_t bottom, int32_t top);
    void writeBgnd();
    int32_t spriteIndex(const std::string& name, const std::string& where) const;
    void writeTpag();
    void writeTxtr();
    void writeFont();
    int32_t fontIndex(const std::string& name, const std::string& where) const;
    // Texture number of the font page: after the sprite pages.
    int32_t fontPageIndex() const { return int32_t(m_pages.size()); }
    void writeTgin();
    void buildPages();
    bool pageIsExternal(size_t page) const;
    std::string pageFileName(size_t page) const;
    void writeEmbi();
    void writeUilr();
    void writeUINode(const UILayerDesc& l, size_t node);

    const GameProject& m_p;
    CodeModule& m_code;
    StringPool& m_pool;
    uint8_t m_version;
    ByteWriter m_w;
    ImageLayout m_layout;

    Atlas m_atlas;  // every sprite's frames, placed on its own page
    // Texture pages: the game's own page (sprites without a group), then one
    // page per texture group that has sprites.
    struct Page {
        Atlas atlas;
        // Index into the project's texture groups, or -1 for the game's own page.
        int32_t group = -1;
    };
    // The position here is the texture number that the TPAG items store, so the order must not
    // change once buildPages has filled it.
    std::vector<Page> m_pages;
    // Vector sprites take no part in the packing and keep the initial 0; they have no frames that
    // would use it.
    std::vector<int32_t> m_spritePage;  // per sprite
    std::unordered_map<std::string, int32_t> m_sprites;
    // Filled while SPRT is written and consumed by writeTpag, so SPRT has to come before TPAG.
    std::vector<std::vector<size_t>> m_frameSlots;  // per sprite, per frame: the SPRT word of its TPAG offset
    std::vector<std::pair<size_t, size_t>> m_tilesetImageSlots;  // sprite, BGND word of its frame 0's TPAG offset
    // Image sprite, its frame, the SPRT word of a vector sprite's page entry.
    std::vector<std::tuple<size_t, size_t, size_t>> m_vectorPageSlots;
    std::unordered_map<std::string, int32_t> m_tilesets;
    // Filled by writeTpag for writeEmbi, which needs the finished offsets and therefore runs after
    // it.
    std::vector<std::vector<uint32_t>> m_frameItems;  // per sprite, per frame: its TPAG item's offset
    std::unordered_map<std::string, int32_t> m_objects;
    std::unordered_map<std::string, int32_t> m_rooms;
    std::unordered_map<std::string, int32_t> m_sequences;
    std::unordered_map<std::string, int32_t> m_curves;
    std::vector<std::vector<uint32_t>> m_instanceIds;  // per room, per instance
    std::vector<std::vector<LayerDesc>> m_layers;      // per room, with ids and defaults filled in
    std::vector<std::vector<int>> m_instanceLayer;     // per room, per instance: layer index
    // The header stores this as the last instance id unless the description gives one.
    uint32_t m_highestInstanceId = kFirstInstanceId;
    // Per sound: its file's bytes, its group and its index in the group.
    std::vector<std::vector<uint8_t>> m_soundData;
    std::vector<size_t> m_soundGroup;
    // Has to agree with the order in which writeAudo lists a group's sounds; both follow the
    // declaration order.
    std::vector<uint32_t> m_soundIndex;
    std::vector<std::string> m_groupNames, m_groupFiles;
    // Streamed (kind 100) sounds: their files beside the game, and each
    // sound's name for its file (empty for the others).
    std::vector<std::pair<std::string, std::vector<uint8_t>>> m_streamFiles;
    std::vector<std::string> m_soundStreamName;
    std::vector<int32_t> m_roomOrder;
    // Counts across layers and rooms in the order they are written, so generated ids do not repeat
    // from one room to the next.
    int32_t m_particleElements = 0;  // particle elements written so far (their default ids)
    FontPage m_fontPage;
    std::unordered_map<std::string, int32_t> m_fonts;
    // The game's shaders, then the text shaders a game with distance-field
    // fonts needs and does not list itself.
    std::vector<ShaderDesc> m_shaders;
    // Filled by writeFont and patched by writeTpag, where the sheets come after the sprite frames.
    std::vector<size_t> m_fontTpeSlots;  // per font: the FONT word of its sheet's TPAG offset
};

// The order of the steps matters. The object map must exist before the parent chains are walked,
// and the room map before the room order is resolved. Names are checked ahead of the packing and
// the font rendering, so a duplicate is reported without that work being done first.
void ImageWriter::index() {
    indexNames("object", m_p.objects, m_objects);
    indexNames("sprite", m_p.sprites, m_sprites);
    indexNames("tileset", m_p.tilesets, m_tilesets);
    buildPages();
    indexNames("font", m_p.fonts, m_fonts);
    m_fontPage = BuildFontPage(m_p.fonts);
    m_shaders = m_p.shaders;
    // A font with a spread above 0 needs the three text shaders. They are appended after the
    // game's own shaders, so the numbers of those do not move.
    if (std::any_of(m_p.fonts.begin(), m_p.fonts.end(), [](const FontDesc& f) { return f.sdfSpread > 0; }))
        for (int i = 0; i < 3; ++i) {
            const std::string name = shaderbc::kSdfShaderNames[i];
            // A game that lists a shader under one of these names keeps its own, and the built-in
            // program is not added beside it.
            if (std::none_of(m_shaders.begin(), m_shaders.end(), [&](const ShaderDesc& d) { return d.name == name; })) {
                ShaderDesc d;
                d.name = name;
                d.program = shaderbc::kSdfShaderPrograms[i];
                m_shaders.push_back(d);
            }
        }
    indexNames("room", m_p.rooms, m_rooms);
    indexNames("sequence", m_p.sequences, m_sequences);
    indexNames("animcurve", m_p.animCurves, m_curves);
    // Parent chains must end: the loader walks them without a guard.
    for (size_t i = 0; i < m_p.objects.size(); ++i) {
        // Starting with the object's own name catches an object that is its own parent at the
        // first step. For A with parent B and B with parent A, the set holds A, takes B, then
        // fails on A and the error names A.
        std::set<std::string> seen{m_p.objects[i].name};
        for (std::string p = m_p.objects[i].parent; !p.empty();) {
            auto it = m_objects.find(p);
            if (it == m_objects.end()) break;  // reported when the object is written
            if (!seen.insert(p).second)
                throw BuildError("object " + quoted(m_p.objects[i].name) + " has a parent chain that loops through " +
                                 quoted(p));
            p = m_p.objects[static_cast<size_t>(it->second)].parent;
        }
    }
    // Checked for the whole project before writing, so that writeRoom can write its view list
    // without a limit of its own.
    for (const auto& r : m_p.rooms)
        if (r.views.size() > 8)
            throw BuildError("room " + quoted(r.name) + " has " + std::to_string(r.views.size()) +
                             " views; a room has at most 8");
    // Scripts get a plain uniqueness test and no index map, since the name lookups here do not go
    // through one for them.
    std::set<std::string> scripts;
    for (const auto& s : m_p.scripts)
        if (!scripts.insert(s.name).second) throw BuildError("script " + quoted(s.name) + " is declared twice");

    // Instance ids: explicit ones first, the rest numbered from 100000 in
    // declaration order, skipping ids already taken.
    std::set<uint32_t> used;
    // An instance id of 0 means that the description gave none. The explicit ids of the whole game
    // are collected before any number is handed out; otherwise a generated id in an early room
    // could collide with an explicit one in a later room.
    for (const auto& r : m_p.rooms)
        for (const auto& inst : r.instances)
            if (inst.id != 0 && !used.insert(inst.id).second)
                throw BuildError("instance id " + std::to_string(inst.id) + " is used twice");
    uint32_t next = kFirstInstanceId;
    // The set is ordered, so its last element is the largest explicit id. Explicit ids below the
    // base leave the base as the starting value.
    m_highestInstanceId = used.empty() ? kFirstInstanceId : std::max(kFirstInstanceId, *used.rbegin());
    for (const auto& r : m_p.rooms) {
        std::vector<uint32_t> ids;
        for (const auto& inst : r.instances) {
            uint32_t id = inst.id;
            // With 100001 taken explicitly, two instances without ids get 100000 and 100002. The
            // counter runs on through the rooms, which keeps the ids unique in the whole game.
            if (id == 0) {
                while (used.count(next)) ++next;
                id = next++;
                used.insert(id);
            }
            m_highestInstanceId = std::max(m_highestInstanceId, id);
            ids.push_back(id);
        }
        // Pushed for a room without instances too, so that the outer index stays the room's index.
        m_instanceIds.push_back(std::move(ids));
    }

    // Layers: every instance lands on an instance layer; a room whose
    // instances name none gets one at depth 0. Layer ids are unique in the game.
    std::set<int32_t> layerIds;
    // A negative layer id means that none was given. As with the instances, explicit ids are
    // gathered from every room before the gaps are filled.
    for (const auto& r : m_p.rooms)
        for (const auto& l : r.layers)
            if (l.id >= 0 && !layerIds.insert(l.id).second)
                throw BuildError("layer id " + std::to_string(l.id) + " is used twice");
    int32_t nextLayerId = 0;
    for (const auto& r : m_p.rooms) {
        // Works on a copy, because the description is constant and the room may gain a layer and
        // ids below. writeRoom reads this copy from m_layers, not the layers of the description.
        std::vector<LayerDesc> layers = r.layers;
        std::vector<int> where;
        int firstInstanceLayer = -1;
        // Finds the first layer that can hold instances; instances that name no layer go there. -1
        // means that the room has none so far.
        for (size_t k = 0; k < layers.size(); ++k)
            if (layers[k].type == kLayerInstances && firstInstanceLayer < 0) firstInstanceLayer = static_cast<int>(k);
        for (const auto& inst : r.instances) {
            int l = inst.layer;
            if (l >= static_cast<int>(layers.size()))
                throw BuildError("room " + quoted(r.name) + ": an instance names a layer that does not exist");
            // The instance ids of a layer are written by the instance branch of writeLayer alone,
            // so an instance on another kind of layer would be missing from the room's layers.
            if (l >= 0 && layers[l].type != kLayerInstances)
                throw BuildError("room " + quoted(r.name) + ": instance of " + quoted(inst.object) + " is on layer " +
                                 quoted(layers[l].name) + ", which is not an instance layer");
            if (l < 0) {
                if (firstInstanceLayer < 0) {
                    // Sets just the name and leaves kind and depth to the defaults of LayerDesc.
                    // The layer is added once per room: the first instance without a layer creates
                    // it, and the next one finds firstInstanceLayer already set.
                    LayerDesc def;
                    def.name = "Instances";
                    layers.push_back(def);
                    firstInstanceLayer = static_cast<int>(layers.size() - 1);
                }
                l = firstInstanceLayer;
            }
            where.push_back(l);
        }
        for (auto& l : layers) {
            // Takes the lowest unused number. With explicit ids 0 and 2, the next two layers get 1
            // and 3. The counter is not advanced after use, since the id just added to the set
            // makes the next search step past it.
            if (l.id < 0) {
                while (layerIds.count(nextLayerId)) ++nextLayerId;
                l.id = nextLayerId;
                layerIds.insert(nextLayerId);
            }
        }
        // Both vectors grow by one for each room, so they share the room's index with
        // m_instanceIds.
        m_layers.push_back(std::move(layers));
        m_instanceLayer.push_back(std::move(where));
    }

    // Without a given order the rooms keep their declaration order. A given order is written as it
    // stands: a room it leaves out is not added, though that room still has its entry in the room
    // chunk.
    if (m_p.header.roomOrder.empty()) {
        for (size_t i = 0; i < m_p.rooms.size(); ++i) m_roomOrder.push_back(static_cast<int32_t>(i));
    } else {
        for (const auto& r : m_p.header.roomOrder) {
            auto it = m_rooms.find(r);
            if (it == m_rooms.end()) throw BuildError("the room order names " + quoted(r) + ", which is not a room");
            m_roomOrder.push_back(it->second);
        }
    }
}

// Turns a code name into the index the file stores. An empty name is a valid "no code" and gives
// -1, while a name without an entry is an error. The `where` text tells the user which part of the
// description holds the bad name.
int32_t ImageWriter::codeIndex(const std::string& name, const std::string& where) const {
    if (name.empty()) return kNoCode;
    int32_t i = m_code.codeIndex(name);
    if (i < 0) throw BuildError(where + " names code " + quoted(name) + ", which is not a code entry");
    return i;
}

// Gives -1 for an empty name, as an object may have no parent and a view nothing to follow. A
// caller that needs an object has to test for -1 itself, as writeRoom does for instances.
int32_t ImageWriter::objectIndex(const std::string& name, const std::string& where) const {
    if (name.empty()) return -1;
    auto it = m_objects.find(name);
    if (it == m_objects.end()) throw BuildError(where + " names object " + quoted(name) + ", which is not an object");
    return it->second;
}

// Writes tag, length and body, and records all three in the layout. The length is patched after
// the body and includes the padding, so a reader that adds it to the body offset lands on the next
// header. A body at 16 with 10 bytes of data ends at 26, is padded to 28 and gets length 12. The
// tag must have at least four characters.
void ImageWriter::chunk(const char* tag, const std::function<void()>& body) {
    ChunkInfo info;
    info.tag = tag;
    info.header = m_w.pos32();
    m_w.text(std::string_view(tag, 4));
    size_t lengthAt = m_w.reserve32();
    info.body = m_w.pos32();
    body();
    m_w.align(4);
    info.length = m_w.pos32() - info.body;
    m_w.patch32(lengthAt, info.length);
    m_layout.chunks.push_back(info);
}

// u32 count, then count u32 offsets of the entries that follow (0 for an
// absent entry).
void ImageWriter::offsetList(size_t count, const std::function<bool(size_t)>& present,
                             const std::function<void(size_t)>& entry) {
    // All slots are laid down before the first entry, since an entry's position is known only once
    // those before it are written. Each slot is patched just before its entry, after the
    // alignment, so the callback starts exactly at the offset stored. The slots are local, which
    // lets an entry contain lists of its own.
    m_w.u32(static_cast<uint32_t>(count));
    std::vector<size_t> slots;
    for (size_t i = 0; i < count; ++i) slots.push_back(m_w.reserve32());
    for (size_t i = 0; i < count; ++i) {
        // The slot stays as it was reserved, and the entries after it keep their numbers.
        // writeSeqn depends on this.
        if (!present(i)) continue;
        m_w.align(4);
        m_w.patch32(slots[i], m_w.pos32());
        entry(i);
    }
}

// The order of the chunks carries the dependencies. SPRT, BGND and FONT leave words that TPAG
// fills in, EMBI needs the item offsets TPAG records, and STRG must see every text used before it.
// Moving one of these leaves empty offsets or missing texts.
GameImage ImageWriter::write() {
    // The bytecode's string constants take the first string indices.
    for (const auto& c : m_code.constants()) m_pool.index(c);

    m_w.text("FORM");
    size_t formSizeAt = m_w.reserve32();

    chunk("GEN8", [&] { writeGen8(); });
    if (m_p.options.present) chunk("OPTN", [&] { writeOptn(); });
    chunk("CODE", [&] { m_code.writeCode(m_w, m_pool, m_version); });
    chunk("VARI", [&] { m_code.writeVari(m_w, m_pool, m_version); });
    if (!m_p.extensions.empty()) chunk("EXTN", [&] { writeExtn(); });
    chunk("SPRT", [&] { writeSprt(); });
    if (!m_p.tilesets.empty()) chunk("BGND", [&] { writeBgnd(); });
    if (!m_p.fonts.empty()) chunk("FONT", [&] { writeFont(); });
    chunk("SCPT", [&] { writeScpt(); });
    chunk("FUNC", [&] { m_code.writeFunc(m_w, m_pool, m_version); });
    chunk("GLOB", [&] { writeGlob(); });
    if (!m_p.gameEnd.empty()) chunk("LKEN", [&] { writeLken(); });
    if (!m_p.features.empty()) chunk("FEAT", [&] { writeFeat(); });
    chunk("OBJT", [&] { writeObjt(); });
    chunk("ROOM", [&] { writeRoomChunk(); });
    if (!m_p.timelines.empty()) chunk("TMLN", [&] { writeTmln(); });
    if (!m_p.animCurves.empty()) chunk("ACRV", [&] { writeAcrv(); });
    // Sequences that serve just a sprite are written inside that sprite's record, so a project
    // that has no others gets no SEQN chunk.
    if (std::any_of(m_p.sequences.begin(), m_p.sequences.end(), [](const SequenceDesc& q) { return q.asset; }))
        chunk("SEQN", [&] { writeSeqn(); });
    // The two chunks are written as a pair, even if one list is empty, because the systems refer
    // to their emitters by position in PSEM.
    if (!m_p.emitters.empty() || !m_p.particleSystems.empty()) {
        chunk("PSEM", [&] { writePsem(); });
        chunk("PSYS", [&] { writePsys(); });
    }
    if (!m_p.paths.empty()) chunk("PATH", [&] { writePath(); });
    if (!m_shaders.empty()) chunk("SHDR", [&] { writeShdr(); });
    if (!m_p.effectDefinitions.empty()) chunk("FEDS", [&] { writeFeds(); });
    if (!m_p.sounds.empty() || !m_p.audioGroups.empty()) {
        // Reads the sound files before the three audio chunks, since SOND needs their first bytes
        // to choose a kind and AGRP needs the list of groups. With neither sounds nor groups it is
        // not called, and the loop for further group files then finds nothing to do.
        readSounds();
        chunk("SOND", [&] { writeSond(); });
        chunk("AGRP", [&] { writeAgrp(); });
        // Group 0 lives in the game data file itself; the other groups become files of their own
        // below.
        chunk("AUDO", [&] { writeAudo(m_w, 0, 0); });
    }
    if (!m_p.languages.empty()) chunk("LANG", [&] { writeLang(); });
    // Groups come before the pages: the page reader completes their lists.
    if (!m_p.textureGroups.empty()) chunk("TGIN", [&] { writeTgin(); });
    if (m_p.tags.present) chunk("TAGS", [&] { writeTags(); });
    // Fills in the offsets left open by sprites, vector sprites, tilesets and fonts, all of which
    // are written by now.
    chunk("TPAG", [&] { writeTpag(); });
    chunk("TXTR", [&] { writeTxtr(); });
    if (!m_p.embeddedImages.empty()) chunk("EMBI", [&] { writeEmbi(); });
    if (!m_p.uiLayers.empty()) chunk("UILR", [&] { writeUilr(); });
    // Last, so that it holds every text the chunks before it interned.
    chunk("STRG", [&] { writeStrg(); });

    // The container's size excludes its own tag and size word, hence the 8. It is patched last,
    // when the total is known.
    m_w.patch32(formSizeAt, m_w.pos32() - 8);
    GameImage image;
    // Hands the buffer over. The group files below use writers of their own, since their offsets
    // start from 0 again.
    image.bytes = m_w.take();
    image.layout = std::move(m_layout);
    // Each further audio group gets a file of its own: an 8-byte header
    // (where the game file has its container header), then one AUDO chunk
    // whose offsets count from the file's start.
    for (size_t g = 1; g < m_groupNames.size(); ++g) {
        ByteWriter w;
        w.text("FORM");
        // Holds the place of the size at offset 4, which is patched below. The AUDO tag follows at
        // 8, its length at 12 and its body at 16, so the two sizes are the total less 16 and less
        // 8. A group without sounds has just its count: 20 bytes in total, with sizes 4 and 12.
        w.u32(0);
        w.text("AUDO");
        const size_t sizeAt = w.reserve32();
        writeAudo(w, g, 0);
        w.patch32(sizeAt, static_cast<uint32_t>(w.size() - 16));
        w.patch32(4, static_cast<uint32_t>(w.size() - 8));
        image.groupFiles.emplace_back(m_groupFiles[g], w.take());
    }
    // Streamed sounds travel in the same list as the group files, as both go beside the game data
    // file.
    for (auto& f : m_streamFiles) image.groupFiles.push_back(std::move(f));
    readDataFiles(image);
    for (const SpriteDesc& s : m_p.sprites) {
        if (!s.vector || s.zbs.empty()) continue;
        // Finishes a copy, as writeVectorSprite does, because the project is constant and is read
        // again by the other pass.
        VectorSpriteDesc d = *s.vector;
        VectorSprite_Finish(d);
        if (d.kind != 1) throw BuildError("vector sprite " + quoted(s.name) + ": only kind 1 (swf) has .zbs files");
        image.dataFiles.emplace_back(s.zbs, VectorSprite_WriteSwf(d));
    }
    // The TXTR entry of such a page has offset 0, so its PNG has to be delivered here under the
    // name pageFileName gives.
    for (size_t i = 0; i < m_pages.size(); ++i)
        if (pageIsExternal(i)) image.dataFiles.emplace_back(pageFileName(i), m_pages[i].atlas.png);
    return image;
}

// Sprite records: the common fields, the extended header of the record
// version asked for, the frames' TPAG offsets (patched when TPAG is laid
// out), the stored masks and a nine-slice record after the sprite.
void ImageWriter::writeSprt() {
    // Gives every sprite a slot list, empty to begin with, so writeSprite and writeTpag can index
    // it by sprite number. Vector sprites leave theirs empty.
    m_frameSlots.assign(m_p.sprites.size(), {});
    offsetList(
        m_p.sprites.size(), [](size_t) { return true; }, [&](size_t i) { writeSprite(i); });
}

// Chooses among the three record forms. Vector sprites are sent off before the atlas entry is
// looked up, since they are not packed; skeleton sprites have an atlas entry but a body of their
// own.
void ImageWriter::writeSprite(size_t index) {
    const SpriteDesc& s = m_p.sprites[index];
    if (s.vector) return writeVectorSprite(s);
    if (s.skeleton) return writeSkeletonSprite(index);
    const AtlasSprite& a = m_atlas.sprites[index];
    // The packed box is stored as left, top, right, bottom, while the record wants left, right,
    // bottom, top, hence the order of the indices.
    writeSpriteHead(s, a.width, a.height, a.bbox[0], a.bbox[2], a.bbox[3], a.bbox[1]);
    // Zero can stand for "this record has no such word", because offset 0 of the file is taken by
    // the container tag and no slot can lie there.
    size_t nineSliceAt = 0, sequenceAt = 0;
    if (!s.sequence.empty() && s.recordVersion < 2)
        throw BuildError("sprite " + quoted(s.name) + " has a sequence, which takes record version 2 or above");
    // A negative record version selects the short form, in which the frame count follows the
    // common fields at once. Otherwise a -1 stands where that count would be, which tells a reader
    // that the extended header follows.
    if (s.recordVersion < 0) {
        m_w.u32(static_cast<uint32_t>(a.frames.size()));
    } else {
        m_w.i32(-1);
        m_w.i32(s.recordVersion);
        m_w.i32(0);  // bitmap
        m_w.f32(s.speed);
        m_w.i32(s.speedType);
        if (s.recordVersion > 1) sequenceAt = m_w.reserve32();  // 0: no sequence
        if (s.recordVersion > 2) nineSliceAt = m_w.reserve32();
        m_w.u32(static_cast<uint32_t>(a.frames.size()));
    }
    // One word per frame, patched when writeTpag reaches the same sprite and frame.
    for (size_t f = 0; f < a.frames.size(); ++f) m_frameSlots[index].push_back(m_w.reserve32());
    m_w.u32(static_cast<uint32_t>(a.maskCount));
    m_w.bytes(a.masks);
    // The mask bytes can end at any offset, and what follows is made of 4-byte words that the
    // header points at.
    m_w.align(4);
    // Needs both a slot, which exists from record version 3, and a nine-slice in the description.
    // Otherwise the header word keeps its 0.
    if (nineSliceAt != 0 && s.nineSlice) {
        m_w.patch32(nineSliceAt, m_w.pos32());
        for (int32_t b : s.nineSliceBorders) m_w.i32(b);
        m_w.u32(s.nineSliceEnabled ? 1 : 0);
        for (int32_t m : s.nineSliceModes) m_w.i32(m);
    }
    if (sequenceAt != 0 && !s.sequence.empty()) {
        // The record is written in full inside the sprite. The sequence is found by name, but its
        // number is not stored here.
        const int32_t q = sequenceIndex(s.sequence, "sprite " + quoted(s.name));
        m_w.align(4);
        // The stored offset names the extra word in front of the record, not the record itself, so
        // the patch has to come before that word is written.
        m_w.patch32(sequenceAt, m_w.pos32());
        m_w.u32(0);  // a word the runtime does not read
        writeSequenceRecord(m_p.sequences[size_t(q)]);
    }
}

// The common fields of a sprite record: name, size, box, the flags
// (transparent, not smooth, preload), box mode, mask type and origin.
void ImageWriter::writeSpriteHead(const SpriteDesc& s, int32_t width, int32_t height, int32_t left, int32_t right,
                                  int32_t bottom, int32_t top) {
    // Bottom comes before top, both in the parameters and in the record. The two are plain
    // integers, so a caller that swaps them gets no complaint from the compiler.
    m_w.u32(m_pool.ref(s.name));
    m_w.i32(width);
    m_w.i32(height);
    m_w.i32(left);
    m_w.i32(right);
    m_w.i32(bottom);
    m_w.i32(top);
    m_w.u32(1);  // transparent
    m_w.u32(0);  // smooth
    m_w.u32(1);  // preload
    m_w.i32(s.bboxMode);
    m_w.i32(s.maskType);
    m_w.i32(s.xorigin);
    m_w.i32(s.yorigin);
}

// A skeleton sprite: the common fields (its page size), the extended
// header with kind 2, the TPAG offsets of its atlas pages (its frames,
// patched when TPAG is laid out), then the skeleton body: format version 2,
// a zero word, the lengths of the JSON and atlas texts and of the page data
// (none), and the two texts in their stored form.
void ImageWriter::writeSkeletonSprite(size_t index) {
    const SpriteDesc& s = m_p.sprites[index];
    const AtlasSprite& a = m_atlas.sprites[index];
    const std::string where = "skeleton " + quoted(s.name);
    // The kind that marks a skeleton is part of the extended header, so the short form cannot
    // carry one. The sequence and nine-slice words are written as 0 below, so a description that
    // asks for either is refused and not quietly ignored.
    if (s.recordVersion < 1 || !s.sequence.empty() || s.nineSlice)
        throw BuildError(where + " takes record version 1..3 and no sequence or nine-slice");
    std::string json = ReadTextFile(s.skeleton->json, where);
    std::string atlas = ReadTextFile(s.skeleton->atlas, where);
    // The collision box covers the whole page with inclusive edges: a page 64 wide has left 0 and
    // right 63.
    writeSpriteHead(s, a.width, a.height, 0, a.width - 1, a.height - 1, 0);
    m_w.i32(-1);
    m_w.i32(s.recordVersion);
    m_w.i32(2);  // skeleton
    m_w.f32(s.speed);
    m_w.i32(s.speedType);
    if (s.recordVersion > 1) m_w.u32(0);  // no sequence
    if (s.recordVersion > 2) m_w.u32(0);  // no nine-slice
    m_w.u32(static_cast<uint32_t>(a.frames.size()));
    for (size_t f = 0; f < a.frames.size(); ++f) m_frameSlots[index].push_back(m_w.reserve32());
    m_w.i32(2);  // format version
    m_w.u32(0);
    // The lengths are taken before the texts are changed. This holds because the change works in
    // place on the same buffers and keeps their size.
    m_w.u32(static_cast<uint32_t>(json.size()));
    m_w.u32(static_cast<uint32_t>(atlas.size()));
    m_w.u32(0);  // page data
    // Works on the local copies just read from disk. The texts are stored inside the record by
    // length and do not go through the string pool.
    SkeletonText_Scramble(reinterpret_cast<uint8_t*>(json.data()), json.size());
    SkeletonText_Scramble(reinterpret_cast<uint8_t*>(atlas.data()), atlas.size());
    m_w.bytes(json.data(), json.size());
    m_w.bytes(atlas.data(), atlas.size());
    m_w.align(4);
}

// A vector sprite: the common fields from its bounds (pixels), the
// extended header with its kind, the version word, no page entries, then
// its data.
void ImageWriter::writeVectorSprite(const SpriteDesc& s) {
    // The finishing step changes the description it is given, so it gets a copy; the project has
    // to stay the same for the second pass.
    VectorSpriteDesc d = *s.vector;
    const std::string where = "vector sprite " + quoted(s.name);
    try {
        // An error from here does not say which sprite it concerns, so it is caught and thrown
        // again with the project and the sprite in front.
        VectorSprite_Finish(d);
    } catch (const BuildError& e) {
        throw BuildError(m_p.origin + ": " + where + ": " + e.what());
    }
    if (s.recordVersion < 1 || !s.sequence.empty() || s.nineSlice)
        throw BuildError(where + " takes record version 1..3 and no sequence or nine-slice");
    // Holds left, right, top, bottom, in that order, as the writes below show. It stays all zero
    // for a drawing without shapes.
    float b[4] = {0, 0, 0, 0};
    if (d.kind == 1) {
        // Kind 1 keeps its bounds in twentieths of a pixel, as SWF does: 2000 becomes 100 pixels.
        for (int i = 0; i < 4; ++i) b[i] = d.bounds[i] / 20.0f;
    } else {
        // Takes the union of the shapes' boxes. The first shape sets the box; after that even
        // positions (left, top) keep the smaller value and odd ones (right, bottom) the larger.
        // Shapes spanning 0..10 and 5..30 give 0..30.
        for (size_t k = 0; k < d.shapes.size(); ++k)
            for (int i = 0; i < 4; ++i)
                b[i] = k == 0 ? d.shapes[k].bounds[i]
                              : (i % 2 ? std::max(b[i], d.shapes[k].bounds[i]) : std::min(b[i], d.shapes[k].bounds[i]));
    }
    m_w.u32(m_pool.ref(s.name));
    // The casts drop the fraction, so a width of 10.8 is stored as 10.
    m_w.i32(static_cast<int32_t>(b[1] - b[0]));  // width
    m_w.i32(static_cast<int32_t>(b[3] - b[2]));  // height
    m_w.i32(static_cast<int32_t>(b[0]));         // left
    m_w.i32(static_cast<int32_t>(b[1]));         // right
    m_w.i32(static_cast<int32_t>(b[3]));         // bottom
    m_w.i32(static_cast<int32_t>(b[2]));         // top
    m_w.u32(1);                                  // transparent
    m_w.u32(0);                                  // smooth
    m_w.u32(1);                                  // preload
    m_w.i32(s.bboxMode);
    // The mask type follows from whether the drawing has masks; the sprite's own maskType is not
    // used here.
    m_w.i32(d.masks.empty() ? 0 : 1);
    m_w.i32(s.xorigin);
    m_w.i32(s.yorigin);
    m_w.i32(-1);
    m_w.i32(s.recordVersion);
    m_w.i32(d.kind);
    m_w.f32(s.speed);
    m_w.i32(s.speedType);
    if (s.recordVersion > 1) m_w.u32(0);  // no sequence
    if (s.recordVersion > 2) m_w.u32(0);  // no nine-slice
    // The page entries: the frames of the image sprite it names.
    auto entries = [&] {
        // A drawing that names no image sprite still writes the count, as 0, so the data after it
        // starts where a reader expects.
        if (d.pages.empty()) {
            m_w.u32(0);
            return;
        }
        const int32_t image = spriteIndex(d.pages, where);
        // Only packed sprites have frames with TPAG items, so a vector sprite cannot supply the
        // pages.
        if (m_p.sprites[size_t(image)].vector) throw BuildError(where + ": pages names a vector sprite");
        const size_t frames = m_atlas.sprites[size_t(image)].frames.size();
        m_w.u32(static_cast<uint32_t>(frames));
        // Remembers which frame of which image sprite belongs in each word. writeTpag fills it in
        // when it reaches that frame, and several vector sprites may name the same one.
        for (size_t f = 0; f < frames; ++f) m_vectorPageSlots.emplace_back(size_t(image), f, m_w.reserve32());
    };
    m_w.i32(d.version);
    if (d.kind == 1) {
        // The page entries exist from version 8 on for kind 1, and from version 1 on for the other
        // kind. Lower versions go straight from the version word to the data.
        if (d.version > 7) entries();
        m_w.bytes(VectorSprite_WriteSwf(d));
    } else {
        if (d.version > 0) entries();
        m_w.bytes(VectorSprite_WriteSvg(d));
    }
}

// An empty name means no sprite and gives -1, which tilesets use for a missing image or collision
// sprite. Code that turns the result into an index has to rule out the empty name first.
int32_t ImageWriter::spriteIndex(const std::string& name, const std::string& where) const {
    if (name.empty()) return -1;
    auto it = m_sprites.find(name);
    if (it == m_sprites.end()) throw BuildError(where + " names sprite " + quoted(name) + ", which is not a sprite");
    return it->second;
}

// UI layers: an offset list of layer-root node records. A node record is
// its type (0 root, 1 panel), the offset of its properties record and its
// child list (offsets of panel node records and element records); each
// record follows the list that names it.
void ImageWriter::writeUilr() {
    offsetList(
        m_p.uiLayers.size(), [](size_t) { return true; }, [&](size_t i) { writeUINode(m_p.uiLayers[i], 0); });
}

// Writes a node and, by recursion, the panels below it. Node 0 is the layer's root and has its own
// set of properties; any other index is a panel. The node's fixed part and child slots come first,
// then its properties, then the children.
void ImageWriter::writeUINode(const UILayerDesc& l, size_t index) {
    const UINodeDesc& n = l.nodes[index];
    const std::string where = "UI layer " + l.name;
    auto length = [&](const UILengthDesc& v) {
        m_w.f32(v.value);
        m_w.u32(v.unit);
    };
    auto style = [&](const UIStyleDesc& s) {
        m_w.u32(s.alignItems);
        m_w.u32(s.flexDirection);
        m_w.u32(s.flexWrap);
        m_w.u32(s.alignContent);
        m_w.f32(s.rowGap);
        m_w.f32(s.columnGap);
        for (const UILengthDesc& p : s.padding) length(p);
        m_w.u32(s.justifyContent);
        m_w.u32(s.direction);
    };
    m_w.u32(index == 0 ? 0 : 1);
    // The properties start after a child list of varying length, so their offset is reserved here
    // and patched once the slots are down.
    const size_t propsAt = m_w.reserve32();
    m_w.u32(static_cast<uint32_t>(n.children.size()));
    std::vector<size_t> slots;
    for (size_t c = 0; c < n.children.size(); ++c) slots.push_back(m_w.reserve32());
    m_w.patch32(propsAt, m_w.pos32());
    if (index == 0) {
        m_w.u32(m_pool.ref(l.name));
        m_w.u32(l.display);
        m_w.u32(l.visible ? 1 : 0);
        style(n.style);
    } else {
        m_w.u32(m_pool.optRef(n.name));
        // The fourteen lengths are split: ten go before the clip, position and alignment words,
        // and the last four after them.
        for (int i = 0; i < 10; ++i) length(n.lengths[i]);
        m_w.u32(n.clip ? 1 : 0);
        m_w.u32(n.positionType);
        m_w.u32(n.alignSelf);
        for (int i = 10; i < 14; ++i) length(n.lengths[i]);
        m_w.f32(n.grow);
        m_w.f32(n.shrink);
        style(n.style);
    }
    for (size_t c = 0; c < n.children.size(); ++c) {
        // No alignment is needed before a child, since the records here are made of 4-byte words
        // and one 8-byte gap.
        m_w.patch32(slots[c], m_w.pos32());
        if (n.children[c].panel) {
            writeUINode(l, n.children[c].index);
            continue;
        }
        const UIElementDesc& e = l.elements[n.children[c].index];
        static const char* const kKinds[] = {"object", "sequence", "sprite", "font"};
        // Kinds 3 to 6 select the word from the table, so 5 looks the asset up as a sprite. The
        // asset may be a name or a plain number, and "none" becomes -1.
        const int32_t asset = e.asset == "none" ? -1 : assetRef(kKinds[e.kind - 3], e.asset, where);
        // The layout settings shared by all element kinds, kept in one place because each branch
        // below ends with them.
        auto flex = [&] {
            m_w.u32(e.flexVisible ? 1 : 0);
            m_w.i32(e.anchor);
            m_w.u32(e.stretchWidth ? 1 : 0);
            m_w.u32(e.stretchHeight ? 1 : 0);
            m_w.u32(e.tileH ? 1 : 0);
            m_w.u32(e.tileV ? 1 : 0);
            m_w.u32(e.keepAspect ? 1 : 0);
        };
        m_w.u32(e.kind);
        m_w.zeros(8);  // not read
        // An object element carries an id and two code indices but no name. Its image index is
        // stored as an integer, whereas the last branch stores it as a float.
        if (e.kind == 3) {
            m_w.i32(e.x);
            m_w.i32(e.y);
            m_w.i32(asset);
            m_w.i32(e.id);
            m_w.i32(codeIndex(e.code, where + " (creation code)"));
            m_w.f32(e.scaleX);
            m_w.f32(e.scaleY);
            m_w.f32(e.imageSpeed);
            m_w.i32(static_cast<int32_t>(e.imageIndex));
            m_w.u32(e.colour);
            m_w.f32(e.rotation);
            m_w.i32(codeIndex(e.preCode, where + " (pre-creation code)"));
            flex();
        } else if (e.kind == 6) {
            m_w.u32(m_pool.optRef(e.name));
            m_w.i32(e.x);
            m_w.i32(e.y);
            m_w.i32(asset);
            m_w.f32(e.scaleX);
            m_w.f32(e.scaleY);
            m_w.f32(e.rotation);
            m_w.u32(e.colour);
            m_w.f32(e.originX);
            m_w.f32(e.originY);
            m_w.u32(m_pool.ref(e.text));
            m_w.i32(e.alignment);
            m_w.f32(e.charSpacing);
            m_w.f32(e.lineSpacing);
            m_w.f32(e.paragraphSpacing);
            m_w.f32(e.frameWidth);
            m_w.f32(e.frameHeight);
            m_w.u32(e.wrap ? 1 : 0);
            m_w.u32(e.wrapMode ? 1 : 0);
            m_w.i32(e.textOrigin);
            flex();
        } else {
            // Kinds 4 and 5, sequences and sprites, share this record; what the asset number
            // refers to depends on the kind.
            m_w.u32(m_pool.optRef(e.name));
            m_w.i32(asset);
            m_w.i32(e.x);
            m_w.i32(e.y);
            m_w.f32(e.scaleX);
            m_w.f32(e.scaleY);
            m_w.u32(e.colour);
            m_w.f32(e.imageSpeed);
            m_w.i32(e.speedType);
            m_w.f32(e.imageIndex);
            m_w.f32(e.rotation);
            flex();
        }
    }
}

// Tilesets: name, three flags, the TPAG offset of the image (frame 0 of its
// sprite, patched when TPAG is laid out), the tile block version and, from
// version 2, the tile fields, the frame length and the animation table
// (count x frames tile words; a tile shows itself unless an anim row says
// otherwise).
void ImageWriter::writeBgnd() {
    offsetList(
        m_p.tilesets.size(), [](size_t) { return true; },
        [&](size_t i) {
            const TilesetDesc& t = m_p.tilesets[i];
            const std::string where = "tileset " + quoted(t.name);
            // Both counts are turned into unsigned sizes for the table below, where a negative
            // value would become an enormous one.
            if (t.count < 0 || t.framesPerTile < 0) throw BuildError(where + " has a negative tile or frame count");
            m_w.u32(m_pool.ref(t.name));
            m_w.u32(0);
            m_w.u32(0);
            m_w.u32(1);  // preload
            const int32_t image = spriteIndex(t.image, where);
            const size_t imageAt = m_w.reserve32();
            // A tileset without an image gets no slot entry, and its offset word is left
            // unpatched.
            if (image >= 0) m_tilesetImageSlots.emplace_back(size_t(image), imageAt);
            m_w.i32(t.blockVersion);
            // The record ends here for lower block versions, so the tile fields and the animations
            // of the description are not written for them.
            if (t.blockVersion < 2) return;
            for (int32_t v : {t.tileWidth, t.tileHeight, t.separationX, t.separationY, t.borderX, t.borderY, t.columns,
                              t.framesPerTile, t.count, spriteIndex(t.collisionSprite, where)})
                m_w.i32(v);
            // The 64-bit frame length goes out as two words, the low half first, which matches the
            // little-endian order of the file.
            m_w.u32(static_cast<uint32_t>(static_cast<uint64_t>(t.frameLength)));
            m_w.u32(static_cast<uint32_t>(static_cast<uint64_t>(t.frameLength) >> 32));
            // One row per tile, filled with the tile's own number. With four frames per tile, tile
            // 5 without an animation has the row 5 5 5 5.
            std::vector<uint32_t> table(size_t(t.count) * size_t(t.framesPerTile));
            for (int32_t tile = 0; tile < t.count; ++tile)
                for (int32_t f = 0; f < t.framesPerTile; ++f)
                    table[size_t(tile) * t.framesPerTile + f] = uint32_t(tile);
            for (const auto& [tile, frames] : t.animations) {
                if (tile < 0 || tile >= t.count || frames.size() > size_t(t.framesPerTile))
                    throw BuildError(where + " animates tile " + std::to_string(tile) +
                                     " outside its tiles or with more frames than it has");
                // Replaces the whole row. Frames the animation does not give become 0, so tile 3
                // with the frames 3 and 4 out of four gets 3 4 0 0, not a repetition.
                for (size_t f = 0; f < size_t(t.framesPerTile); ++f)
                    table[size_t(tile) * t.framesPerTile + f] = f < frames.size() ? frames[f] : 0;
            }
            for (uint32_t w : table) m_w.u32(w);
        });
}

// One 22-byte item per sprite frame, on texture 0, then one per font sheet,
// on the font page.
void ImageWriter::writeTpag() {
    // Flattens the frames into one numbered list, sprites in order and each sprite's frames in
    // order. Item numbers below its size are frames, and the rest are font sheets: with 10 frames,
    // item 12 is font 2.
    std::vector<std::pair<size_t, size_t>> frames;
    for (size_t i = 0; i < m_atlas.sprites.size(); ++i)
        for (size_t f = 0; f < m_atlas.sprites[i].placed.size(); ++f) frames.emplace_back(i, f);
    const size_t fonts = m_fontPage.fonts.size();
    offsetList(
        frames.size() + fonts, [](size_t) { return true; },
        [&](size_t k) {
            if (k >= frames.size()) {
                const size_t i = k - frames.size();
                // The current position is the start of this item, already aligned by offsetList,
                // so it can go straight into the font's waiting word.
                if (i < m_fontTpeSlots.size()) m_w.patch32(m_fontTpeSlots[i], m_w.pos32());
                const SheetFont& f = m_fontPage.fonts[i];
                for (int16_t v :
                     {f.x, f.y, f.w, f.h, int16_t(0), int16_t(0), f.w, f.h, f.w, f.h, int16_t(fontPageIndex())})
                    m_w.u16(static_cast<uint16_t>(v));
                return;
            }
            // One frame's item may be wanted by several records: its own sprite, vector sprites
            // that use it as a page, and tilesets. Each waiting word gets this same offset.
            const auto [si, fi] = frames[k];
            if (si < m_frameSlots.size() && fi < m_frameSlots[si].size())
                m_w.patch32(m_frameSlots[si][fi], m_w.pos32());
            // Goes through the whole list without stopping at a match, because more than one
            // vector sprite can refer to the same frame.
            for (const auto& [sprite, frame, slot] : m_vectorPageSlots)
                if (sprite == si && frame == fi) m_w.patch32(slot, m_w.pos32());
            // Tilesets use the first frame of their image sprite, and several tilesets may share
            // that image.
            if (fi == 0)
                for (const auto& [sprite, slot] : m_tilesetImageSlots)
                    if (sprite == si) m_w.patch32(slot, m_w.pos32());
            // Grown on demand. Sprites without frames that were passed over get empty lists, which
            // writeEmbi then reports as having no such frame.
            if (m_frameItems.size() <= si) m_frameItems.resize(si + 1);
            m_frameItems[si].push_back(m_w.pos32());
            const AtlasFrame& p = m_atlas.sprites[si].placed[fi];
            const int16_t page = int16_t(si < m_spritePage.size() ? m_spritePage[si] : 0);
            // Eleven 16-bit values make the 22 bytes: the place on the page, the offset and size
            // of the trimmed part, the untrimmed size and the page number.
            for (int16_t v : {p.x, p.y, p.w, p.h, p.xOffset, p.yOffset, p.cropWidth, p.cropHeight, p.originalWidth,
                              p.originalHeight, page})
                m_w.u16(static_cast<uint16_t>(v));
        });
}

// Embedded images: version 1, a count, then {name, TPAG item offset} pairs.
void ImageWriter::writeEmbi() {
    m_w.u32(1);
    m_w.u32(static_cast<uint32_t>(m_p.embeddedImages.size()));
    for (const EmbeddedImageDesc& e : m_p.embeddedImages) {
        const std::string where = "embedded image " + quoted(e.name);
        auto it = m_sprites.find(e.sprite);
        if (it == m_sprites.end())
            throw BuildError(where + " names sprite " + quoted(e.sprite) + ", which is not a sprite");
        const size_t si = static_cast<size_t>(it->second);
        // A negative frame number turns into a huge unsigned one and fails this test too, so the
        // index used below is in range.
        if (si >= m_frameItems.size() || static_cast<size_t>(e.frame) >= m_frameItems[si].size())
            throw BuildError(where + ": sprite " + quoted(e.sprite) + " has no frame " + std::to_string(e.frame));
        m_w.u32(m_pool.ref(e.name));
        m_w.u32(m_frameItems[si][static_cast<size_t>(e.frame)]);
    }
}

// The pages: a 28-byte entry each (flags, mip levels, data length, width,
// height, index in group, data offset) and its PNG, the font page last; a
// page of a dynamic group has no data here (offset 0): its PNG is a file
// beside the game.
void ImageWriter::writeTxtr() {
    // A project without fonts has no font page and gets no entry for one.
    const bool fontPage = !m_fontPage.png.empty();
    offsetList(
        m_pages.size() + (fontPage ? 1 : 0), [](size_t) { return true; },
        [&](size_t i) {
            // The font page follows the packed pages, so its number equals fontPageIndex(), which
            // the font items in TPAG store.
            const bool font = i >= m_pages.size();
            const std::vector<uint8_t>& png = font ? m_fontPage.png : m_pages[i].atlas.png;
            const bool external = !font && pageIsExternal(i);
            const int32_t group = font ? -1 : m_pages[i].group;
            m_w.u32(group >= 0 && m_p.textureGroups[size_t(group)].scaled ? 1 : 0);
            m_w.u32(0);
            m_w.u32(static_cast<uint32_t>(png.size()));
            m_w.u32(static_cast<uint32_t>(font ? m_fontPage.pageWidth : m_pages[i].atlas.pageWidth));
            m_w.u32(static_cast<uint32_t>(font ? m_fontPage.pageHeight : m_pages[i].atlas.pageHeight));
            m_w.u32(0);  // each group has one page
            // The length and the size of the page are still written, so a reader knows the
            // dimensions before it opens the separate file.
            if (external) {
                m_w.u32(0);
                return;
            }
            // The PNG stands directly after its own entry, not after the whole list. offsetList
            // aligns the next entry behind it, whatever the length of the PNG.
            size_t dataAt = m_w.reserve32();
            m_w.align(4);
            m_w.patch32(dataAt, m_w.pos32());
            m_w.bytes(png);
        });
}

// The game's own page has group -1 and stays in the file; a group's page leaves it when the load
// type is not 0.
bool ImageWriter::pageIsExternal(size_t page) const {
    const int32_t g = m_pages[page].group;
    return g >= 0 && m_p.textureGroups[size_t(g)].loadType != 0;
}

std::string ImageWriter::pageFileName(size_t page) const {
    // Valid only for a page with a group, which write() makes sure of by asking pageIsExternal
    // first. Directory "tex", name "ui" and extension ".png" give "tex/ui_0.png"; the 0 is the
    // page's number in its group.
    const TextureGroupDesc& g = m_p.textureGroups[size_t(m_pages[page].group)];
    return (g.directory.empty() ? std::string() : g.directory + "/") + g.name + "_0" + g.extension;
}

// Sprites without a group share the game's own page; each group with
// sprites gets a page of its own.
void ImageWriter::buildPages() {
    std::unordered_map<std::string, int32_t> groups;
    for (size_t i = 0; i < m_p.textureGroups.size(); ++i) {
        const TextureGroupDesc& g = m_p.textureGroups[i];
        if (!groups.emplace(g.name, int32_t(i)).second)
            throw BuildError(m_p.origin + ": texture group " + quoted(g.name) + " is declared twice");
        // The name and the directory become part of a file name in pageFileName. For that reason
        // ".." and a leading slash are refused in the directory, and separators and colons in the
        // name.
        const bool bad = g.name.empty() || g.directory.find("..") != std::string::npos ||
                         (!g.directory.empty() && (g.directory[0] == '/' || g.directory[0] == '\\')) ||
                         g.name.find_first_of("/\\:") != std::string::npos;
        if (bad)
            throw BuildError(m_p.origin + ": texture group " + quoted(g.name) + " must stay inside the game's folder");
    }
    // -1 marks a sprite that names no group and so belongs to the game's own page.
    std::vector<int32_t> spriteGroup(m_p.sprites.size(), -1);
    for (size_t i = 0; i < m_p.sprites.size(); ++i) {
        const std::string& g = m_p.sprites[i].group;
        if (g.empty()) continue;
        const auto it = groups.find(g);
        if (it == groups.end())
            throw BuildError(m_p.origin + ": sprite " + quoted(m_p.sprites[i].name) + " names unknown texture group " +
                             quoted(g));
        spriteGroup[i] = it->second;
    }
    m_atlas = Atlas{};
    m_atlas.sprites.resize(m_p.sprites.size());
    m_spritePage.assign(m_p.sprites.size(), 0);
    m_pages.clear();
    // Starts at -1, so the game's own page comes first when it has sprites. Groups without packed
    // sprites are skipped, so a page number cannot be worked out from a group number: with sprites
    // in groups 0 and 2 alone, the pages are 0 and 1.
    for (int32_t g = -1; g < int32_t(m_p.textureGroups.size()); ++g) {
        std::vector<SpriteDesc> subset;
        // Keeps the project index of each sprite in the subset, since the atlas numbers its
        // sprites from 0 within the subset.
        std::vector<size_t> members;
        for (size_t i = 0; i < m_p.sprites.size(); ++i)
            // Vector sprites have no frames on a page.
            if (spriteGroup[i] == g && !m_p.sprites[i].vector) subset.push_back(m_p.sprites[i]), members.push_back(i);
        if (subset.empty()) continue;
        Page page;
        page.atlas = BuildAtlas(subset);
        page.group = g;
        // Copies the placements back under the project's sprite numbers. The page is not in
        // m_pages yet, so the current size of that vector is the number it is about to get.
        for (size_t k = 0; k < members.size(); ++k) {
            m_atlas.sprites[members[k]] = page.atlas.sprites[k];
            m_spritePage[members[k]] = int32_t(m_pages.size());
        }
        if (g < 0) {
            m_atlas.pageWidth = page.atlas.pageWidth, m_atlas.pageHeight = page.atlas.pageHeight;
            m_atlas.page = page.atlas.page, m_atlas.png = page.atlas.png;
        }
        m_pages.push_back(std::move(page));
    }
}

// Texture groups: version 1, then per group its name, directory and
// extension, load type and four lists (its pages, sprites, fonts, tilesets).
void ImageWriter::writeTgin() {
    m_w.u32(1);
    offsetList(
        m_p.textureGroups.size(), [](size_t) { return true; },
        [&](size_t i) {
            const TextureGroupDesc& g = m_p.textureGroups[i];
            m_w.u32(m_pool.ref(g.name));
            m_w.u32(m_pool.ref(g.directory));
            m_w.u32(m_pool.ref(g.extension));
            m_w.i32(g.loadType);
            // The four lists have varying lengths, so their offsets are reserved together and
            // patched as each list is written. The font and tileset lists are written empty.
            size_t lists[4];
            for (size_t& l : lists) l = m_w.reserve32();
            std::vector<int32_t> pages, sprites;
            for (size_t p = 0; p < m_pages.size(); ++p)
                if (m_pages[p].group == int32_t(i)) pages.push_back(int32_t(p));
            // Matches on the name the sprite asks for, so a vector sprite in the group is listed
            // although it has no place on the page.
            for (size_t s = 0; s < m_p.sprites.size(); ++s)
                if (m_p.sprites[s].group == g.name) sprites.push_back(int32_t(s));
            const std::vector<int32_t> none;
            const std::vector<int32_t>* values[4] = {&pages, &sprites, &none, &none};
            for (int l = 0; l < 4; ++l) {
                m_w.patch32(lists[l], m_w.pos32());
                m_w.u32(static_cast<uint32_t>(values[l]->size()));
                for (int32_t v : *values[l]) m_w.i32(v);
            }
        });
}

// Font records (the current layout, or the older one without ascender,
// spread and line height), each followed by its glyph records.
void ImageWriter::writeFont() {
    m_fontTpeSlots.assign(m_p.fonts.size(), 0);
    offsetList(
        m_p.fonts.size(), [](size_t) { return true; },
        [&](size_t i) {
            const FontDesc& d = m_p.fonts[i];
            const SheetFont& f = m_fontPage.fonts[i];
            const bool current = d.recordVersion >= 17;
            // The record layout is tied to the format version: both have to be 17 or above, or
            // both below. A mix would put fields where the reader of that format does not look for
            // them.
            if (current != (m_version >= 17))
                throw BuildError("font " + quoted(d.name) + " asks for record version " +
                                 std::to_string(d.recordVersion) + ", which the format version does not use");
            m_w.u32(m_pool.ref(d.name));
            m_w.u32(m_pool.ref(f.faceName));
            // The current layout stores the size as a float; the older one stores an integer and
            // loses the fraction.
            if (current) m_w.f32(d.size);
            else m_w.i32(static_cast<int32_t>(d.size));
            m_w.u32(d.bold ? 1 : 0);
            m_w.u32(d.italic ? 1 : 0);
            // Packs three values into one word: the first character in the low 16 bits, a 1 at bit
            // 16, and antialias + 1 from bit 24. First character 32 with antialias 1 gives
            // 0x02010020.
            m_w.u32(static_cast<uint32_t>(d.first & 0xFFFF) | (1u << 16) |
                    (static_cast<uint32_t>(d.antialias + 1) << 24));
            m_w.i32(d.last);
            // The sheet's TPAG item does not exist yet; writeTpag looks this position up by font
            // number.
            m_fontTpeSlots[i] = m_w.reserve32();
            m_w.f32(1.0f);
            m_w.f32(1.0f);
            if (current) {
                m_w.i32(0);  // ascender offset
                m_w.i32(f.ascender);
                m_w.i32(d.sdfSpread);
                m_w.i32(f.lineHeight);
            }
            m_w.u32(static_cast<uint32_t>(f.glyphs.size()));
            std::vector<size_t> slots;
            for (size_t g = 0; g < f.glyphs.size(); ++g) slots.push_back(m_w.reserve32());
            for (size_t g = 0; g < f.glyphs.size(); ++g) {
                m_w.patch32(slots[g], m_w.pos32());
                const SheetGlyph& gl = f.glyphs[g];
                m_w.u16(gl.ch);
                for (int16_t v : {gl.x, gl.y, gl.w, gl.h, gl.shift, gl.offset, gl.yoffset})
                    m_w.u16(static_cast<uint16_t>(v));
                // With the count, the fixed part of a glyph is 18 bytes and each kerning pair adds
                // 4, so a record without pairs is padded to 20. The padding at the end keeps the
                // next glyph aligned.
                m_w.u16(static_cast<uint16_t>(gl.kerning.size()));
                for (const auto& [other, amount] : gl.kerning) {
                    m_w.u16(static_cast<uint16_t>(other));
                    m_w.u16(static_cast<uint16_t>(amount));
                }
                m_w.align(4);
            }
        });
}

int32_t ImageWriter::fontIndex(const std::string& name, const std::string& where) const {
    if (name.empty()) return -1;
    auto it = m_fonts.find(name);
    if (it == m_fonts.end()) throw BuildError(where + " names font " + quoted(name) + ", which is not a font");
    return it->second;
}

void ImageWriter::writeRoomOrder() {
    m_w.u32(static_cast<uint32_t>(m_roomOrder.size()));
    for (int32_t r : m_roomOrder) m_w.i32(r);
}

// The header's layout moves with the format version: fields added by later
// versions push the room order further back.
void ImageWriter::writeGen8() {
    // Each early return is the end of the chunk for older formats. The room order starts at byte
    // 44 below version 8, at 112 for version 11 and at 128 from version 14 on. The numbers in the
    // margin count from the start of the chunk body, so a field added or widened shifts all that
    // follow.
    const HeaderDesc& h = m_p.header;
    const uint8_t v = m_version;
    m_w.u8(h.debuggerDisabled ? 1 : 0);
    m_w.u8(v);
    m_w.u16(0);
    m_w.u32(m_pool.optRef(h.versionText));
    m_w.u32(m_pool.optRef(h.configName));
    // A given value wins, even if it is lower than the ids in use; otherwise it is the highest id
    // found by index().
    m_w.i32(h.lastInstanceId ? *h.lastInstanceId : static_cast<int32_t>(m_highestInstanceId));
    m_w.i32(h.secondIdCounter);
    m_w.i32(h.gameId);
    m_w.zeros(16);
    m_w.u32(m_pool.optRef(h.projectName));                // 40
    if (v < 8) return writeRoomOrder();                   // 44
    m_w.zeros(16);                                        // 44
    m_w.i32(h.windowWidth);                               // 60
    m_w.i32(h.windowHeight);                              // 64
    m_w.u32(h.flags);                                     // 68
    m_w.u32(0);                                           // 72
    m_w.zeros(16);                                        // 76
    m_w.u64(0);                                           // 92
    if (v < 10) return writeRoomOrder();                  // 100
    m_w.u32(m_pool.optRef(h.displayName));                // 100
    if (v == 10) return writeRoomOrder();                 // 104
    m_w.zeros(8);                                         // 104
    if (v == 11) return writeRoomOrder();                 // 112
    m_w.u32(static_cast<uint32_t>(h.featureMask));        // 112
    m_w.u32(static_cast<uint32_t>(h.featureMask >> 32));  // 116
    if (v == 12) return writeRoomOrder();                 // 120
    m_w.u32(0);                                           // 120
    if (v == 13) return writeRoomOrder();                 // 124
    m_w.u32(h.debuggerPort);                              // 124
    writeRoomOrder();                                     // 128
    // Written from version 14 on only. The position depends on the number of rooms in the order,
    // since that list stands in between.
    m_w.zeros(40);
    m_w.f32(h.gameSpeed);
}

void ImageWriter::writeOptn() {
    const OptionsDesc& o = m_p.options;
    m_w.i32(-1);  // marks the current layout
    m_w.u32(2);   // layout version
    m_w.u64(o.flags);
    m_w.u32(0);
    m_w.u32(o.windowColour);
    m_w.zeros(36);
    m_w.i32(static_cast<int32_t>(o.constants.size()));
    for (const auto& [name, value] : o.constants) {
        m_w.u32(m_pool.ref(name));
        m_w.u32(m_pool.ref(value));
    }
}

void ImageWriter::writeScpt() {
    offsetList(
        m_p.scripts.size(), [](size_t) { return true; },
        [&](size_t i) {
            const ScriptDesc& s = m_p.scripts[i];
            m_w.u32(m_pool.ref(s.name));
            // codeIndex accepts an empty name and returns -1, but a script has to have code. The
            // test also matters for the next word, where -1 would set bit 31 and read as a
            // constructor.
            int32_t code = codeIndex(s.code, "script " + quoted(s.name));
            if (code < 0) throw BuildError("script " + quoted(s.name) + " has no code");
            // Bit 31 of the code index word marks a constructor.
            const bool constructor = s.constructor || m_code.isConstructor(s.code);
            // The mark comes from the description or from the assembled code, whichever says so.
            // Code entry 5 as a constructor is stored as 0x80000005.
            m_w.u32(static_cast<uint32_t>(code) | (constructor ? 0x80000000u : 0u));
        });
}

void ImageWriter::writeGlob() {
    m_w.u32(static_cast<uint32_t>(m_p.globalInit.size()));
    for (const auto& name : m_p.globalInit) m_w.i32(codeIndex(name, "the global initialisation list"));
}

void ImageWriter::writeLken() {
    m_w.u32(static_cast<uint32_t>(m_p.gameEnd.size()));
    for (const auto& name : m_p.gameEnd) m_w.i32(codeIndex(name, "the game end list"));
}

void ImageWriter::writeFeat() {
    m_w.u32(static_cast<uint32_t>(m_p.features.size()));
    for (const auto& name : m_p.features) m_w.u32(m_pool.ref(name));
}

int32_t ImageWriter::particleSystemIndex(const std::string& name, const std::string& where) const {
    // Takes the first system of that name. There is no "none" here, so an empty name that matches
    // nothing is an error as well.
    for (size_t i = 0; i < m_p.particleSystems.size(); ++i)
        if (m_p.particleSystems[i].name == name) return static_cast<int32_t>(i);
    throw BuildError(where + " names particle system " + quoted(name) + ", which is not a particle system");
}

int32_t ImageWriter::assetSpriteIndex(const std::string& name, int32_t index, const std::string& where) const {
    // A name takes precedence; without one the number from the description is used as it is.
    if (name.empty()) return index;
    auto it = m_sprites.find(name);
    if (it == m_sprites.end()) throw BuildError(where + " names sprite " + quoted(name) + ", which is not a sprite");
    return it->second;
}

// Emitter assets: 236-byte entries, the emitter's settings and its particle
// type's.
void ImageWriter::writePsem() {
    m_w.u32(1);
    offsetList(
        m_p.emitters.size(), [](size_t) { return true; },
        [&](size_t i) {
            const EmitterDesc& e = m_p.emitters[i];
            m_w.u32(m_pool.ref(e.name));
            m_w.i32(e.enabled ? 1 : 0);
            m_w.i32(e.mode);
            m_w.f32(e.number);
            m_w.i32(e.relative ? 1 : 0);
            m_w.f32(e.delayMin);
            m_w.f32(e.delayMax);
            m_w.i32(e.delayUnit);
            m_w.f32(e.intervalMin);
            m_w.f32(e.intervalMax);
            m_w.i32(e.intervalUnit);
            m_w.i32(e.distribution);
            m_w.i32(e.regionShape);
            for (float f : {e.cx, e.cy, e.width, e.height}) m_w.f32(f);
            m_w.u32(0);
            m_w.i32(e.sprite);
            m_w.i32(e.shape);
            m_w.f32(e.frame);
            m_w.i32(e.animate ? 1 : 0);
            m_w.i32(e.stretch ? 1 : 0);
            m_w.i32(e.randomFrame ? 1 : 0);
            for (uint32_t c : e.colours) m_w.u32(c);
            m_w.i32(e.additive ? 1 : 0);
            // The order of these values is the record's layout. Several are written twice on
            // purpose: the size range as min, max, min, max, then its increment and wiggle two
            // times each. The sprite above and the death and step types below are numbers in the
            // description, not names.
            for (float f :
                 {e.lifeMin,   e.lifeMax,     e.xscale,        e.yscale,           e.sizeMin,    e.sizeMax,  e.sizeMin,
                  e.sizeMax,   e.sizeIncr,    e.sizeIncr,      e.sizeWiggle,       e.sizeWiggle, e.speedMin, e.speedMax,
                  e.speedIncr, e.speedWiggle, e.gravityAmount, e.gravityDirection, e.dirMin,     e.dirMax,   e.dirIncr,
                  e.dirWiggle, e.angMin,      e.angMax,        e.angIncr,          e.angWiggle})
                m_w.f32(f);
            m_w.i32(e.angRelative ? 1 : 0);
            m_w.i32(e.deathType);
            m_w.i32(e.deathNumber);
            m_w.i32(e.stepType);
            m_w.i32(e.stepNumber);
        });
}

// System assets: name, origin, draw order, global space and the emitters'
// positions in PSEM.
void ImageWriter::writePsys() {
    m_w.u32(1);
    offsetList(
        m_p.particleSystems.size(), [](size_t) { return true; },
        [&](size_t i) {
            const ParticleSystemDesc& p = m_p.particleSystems[i];
            m_w.u32(m_pool.ref(p.name));
            m_w.i32(p.xorigin);
            m_w.i32(p.yorigin);
            m_w.i32(p.newToOld ? 1 : 0);
            m_w.i32(p.globalSpace ? 1 : 0);
            m_w.u32(static_cast<uint32_t>(p.emitters.size()));
            // The loop does not stop at a match, so the last emitter of that name is the one
            // taken.
            for (const std::string& name : p.emitters) {
                int32_t index = -1;
                for (size_t k = 0; k < m_p.emitters.size(); ++k)
                    if (m_p.emitters[k].name == name) index = static_cast<int32_t>(k);
                if (index < 0)
                    throw BuildError("particle system " + quoted(p.name) + " names emitter " + quoted(name) +
                                     ", which is not an emitter");
                m_w.i32(index);
            }
        });
}

// Paths: name, kind, closed, precision, point count and the points (x, y,
// speed).
void ImageWriter::writePath() {
    offsetList(
        m_p.paths.size(), [](size_t) { return true; },
        [&](size_t i) {
            const PathDesc& p = m_p.paths[i];
            m_w.u32(m_pool.ref(p.name));
            m_w.i32(p.kind);
            m_w.u32(p.closed ? 1 : 0);
            m_w.i32(p.precision);
            m_w.u32(static_cast<uint32_t>(p.points.size()));
            for (const PathPointDesc& q : p.points) {
                m_w.f32(q.x);
                m_w.f32(q.y);
                m_w.f32(q.speed);
            }
        });
}

void ImageWriter::writeObjt() {
    offsetList(
        m_p.objects.size(), [](size_t) { return true; },
        [&](size_t i) {
            // offsetList has just aligned and patched the slot, so this position equals the offset
            // stored in the list. The broken variants use it to find the entry.
            m_layout.objectEntries.push_back(m_w.pos32());
            writeObject(m_p.objects[i]);
        });
}

void ImageWriter::writeObject(const ObjectDesc& o) {
    const std::string where = "object " + quoted(o.name);
    m_w.u32(m_pool.ref(o.name));
    // A sprite given by name is resolved here; otherwise the number in the description is written
    // unchanged.
    if (!o.spriteName.empty()) {
        auto it = m_sprites.find(o.spriteName);
        if (it == m_sprites.end())
            throw BuildError(where + " names sprite " + quoted(o.spriteName) + ", which is not a sprite");
        m_w.i32(it->second);
    } else {
        m_w.i32(o.sprite);
    }
    m_w.u32(o.visible ? 1 : 0);
    m_w.u32(o.solid ? 1 : 0);
    m_w.i32(o.depth);
    m_w.u32(o.persistent ? 1 : 0);
    m_w.i32(objectIndex(o.parent, where + " (parent)"));
    m_w.i32(o.mask);
    // The physics block exists from format version 6. Version 9 adds three fields between the
    // point count and the points, so the count is not directly followed by the points there.
    if (m_version >= 6) {
        const PhysicsDesc& ph = o.physics;
        m_w.u32(ph.enabled ? 1 : 0);
        m_w.u32(ph.sensor ? 1 : 0);
        m_w.i32(ph.shape);
        m_w.f32(ph.density);
        m_w.f32(ph.restitution);
        m_w.i32(ph.group);
        m_w.f32(ph.linearDamping);
        m_w.f32(ph.angularDamping);
        m_w.i32(static_cast<int32_t>(ph.points.size()));
        if (m_version >= 9) {
            m_w.f32(ph.friction);
            m_w.u32(ph.awake ? 1 : 0);
            m_w.u32(ph.kinematic ? 1 : 0);
        }
        for (const auto& [x, y] : ph.points) {
            m_w.f32(x);
            m_w.f32(y);
        }
    }

    // Event table: one list per event type; each event record has a single
    // action whose code index sits at byte 32.
    std::vector<std::vector<const EventDesc*>> byType(EVENT_KIND_COUNT);
    // Sorts the events into lists by type and keeps their declared order within each. The pointers
    // refer to the object's own event vector, which stays unchanged while the table is written.
    for (const auto& e : o.events) {
        if (e.type < 0 || e.type >= EVENT_KIND_COUNT)
            throw BuildError(where + ": event type " + std::to_string(e.type) + " is out of range");
        byType[static_cast<size_t>(e.type)].push_back(&e);
    }
    // The outer list has an entry for every event type, and a type without events points at a list
    // with count 0. The position in the list is the event type, so empty types cannot be dropped.
    offsetList(
        byType.size(), [](size_t) { return true; },
        [&](size_t t) {
            const auto& events = byType[t];
            offsetList(
                events.size(), [](size_t) { return true; },
                [&](size_t k) {
                    const EventDesc& e = *events[k];
                    int32_t subtype = e.subtype;
                    // For a collision the subtype is the number of the other object. It is looked
                    // up by name when the description gives one.
                    if (!e.subtypeObject.empty()) subtype = objectIndex(e.subtypeObject, where + " (collision event)");
                    m_layout.eventRecords.push_back(m_w.pos32());
                    m_w.i32(subtype);
                    m_w.u32(1);
                    // An event record at P has its subtype at P, the count 1 at P + 4 and the
                    // action's offset at P + 8. The action begins at P + 12, and its code index
                    // stands at P + 44.
                    size_t actionAt = m_w.reserve32();
                    m_w.patch32(actionAt, m_w.pos32());
                    m_w.zeros(kActionCodeOffset);
                    m_w.i32(
                        codeIndex(e.code, where + " event " + std::to_string(e.type) + ":" + std::to_string(subtype)));
                });
        });
}

// Each timeline: name, moment count, (time, action list offset) pairs, then
// the action lists: a count of 1 and one action whose code index sits at
// byte 32. A moment without code has no list (offset 0).
// One record per shader: name, kind, six unused source words, the vertex and
// pixel blobs (written after the record), no attributes.
void ImageWriter::writeShdr() {
    // The bytes of a shader come from one of three sources: the error text of a shader marked as
    // failed, a pair of bytecode files, or a built-in program chosen by name.
    offsetList(
        m_shaders.size(), [](size_t) { return true; },
        [&](size_t i) {
            const ShaderDesc& d = m_shaders[i];
            const std::string where = m_p.origin + ":" + std::to_string(d.line) + ": shader " + quoted(d.name);
            std::vector<uint8_t> vertex, pixel;
            // The error text, with a closing zero byte, takes the place of the vertex blob. The
            // pixel blob stays empty, and its offset is not filled in.
            if (d.failed) {
                vertex.assign(d.error.begin(), d.error.end());
                vertex.push_back(0);
            } else if (!d.files[0].empty() || !d.files[1].empty()) {
                if (d.files[0].empty() || d.files[1].empty())
                    throw BuildError(where + ": needs both vertex_file and pixel_file");
                std::vector<uint8_t>* blobs[2] = {&vertex, &pixel};
                // Stage 0 is the vertex shader and stage 1 the pixel shader, in the files, the
                // declarations and the blobs alike.
                for (int stage = 0; stage < 2; ++stage) {
                    std::ifstream in(d.files[stage], std::ios::binary);
                    if (!in) throw BuildError(where + ": cannot read " + quoted(d.files[stage]));
                    const std::vector<uint8_t> code((std::istreambuf_iterator<char>(in)),
                                                    std::istreambuf_iterator<char>());
                    shaderbc::ShaderDeclStage st;
                    std::string why;
                    if (!ShaderStage_FromBytecode(code, d.declared[stage], d.hasDeclaration[stage], &st, &why))
                        throw BuildError(where + ": " + quoted(d.files[stage]) + ": " + why);
                    *blobs[stage] = ShaderBlob_Write(st);
                }
            } else if (!ShaderBlobs_Write(d.program, &vertex, &pixel)) {
                throw BuildError(where + ": unknown shader program " + quoted(d.program));
            }
            m_w.u32(m_pool.ref(d.name));
            // Clears bit 31, so the word holds nothing but the kind.
            m_w.u32(static_cast<uint32_t>(d.kind) & 0x7FFFFFFFu);
            m_w.zeros(24);
            const size_t vertexAt = m_w.reserve32(), pixelAt = m_w.reserve32();
            m_w.u32(0);
            // The blobs follow the record and are aligned one by one. An empty one is passed over,
            // so its offset word stays as reserved.
            for (const auto& [blob, at] : {std::pair{&vertex, vertexAt}, std::pair{&pixel, pixelAt}}) {
                if (blob->empty()) continue;
                m_w.align(4);
                m_w.patch32(at, m_w.pos32());
                m_w.bytes(*blob);
            }
        });
}

// A word the loader does not read, then the entries: FX name and JSON text.
void ImageWriter::writeFeds() {
    m_w.u32(0);
    offsetList(
        m_p.effectDefinitions.size(), [](size_t) { return true; },
        [&](size_t i) {
            m_w.u32(m_pool.ref(m_p.effectDefinitions[i].name));
            m_w.u32(m_pool.ref(m_p.effectDefinitions[i].json));
        });
}

void ImageWriter::writeTmln() {
    offsetList(
        m_p.timelines.size(), [](size_t) { return true; },
        [&](size_t i) {
            const TimelineDesc& tl = m_p.timelines[i];
            m_w.u32(m_pool.ref(tl.name));
            m_w.u32(static_cast<uint32_t>(tl.moments.size()));
            std::vector<size_t> lists;
            // The table of times and offsets is completed first and the action lists follow it, so
            // the positions of the offset words are kept for the second loop.
            for (const auto& [time, code] : tl.moments) {
                m_w.i32(time);
                lists.push_back(m_w.reserve32());
            }
            for (size_t j = 0; j < tl.moments.size(); ++j) {
                const std::string& code = tl.moments[j].second;
                if (code.empty()) continue;
                m_w.patch32(lists[j], m_w.pos32());
                // A list at L holds the count 1, the action's offset at L + 4 and the action at L
                // + 8, which puts the code index at L + 40.
                m_w.u32(1);
                const size_t actionAt = m_w.reserve32();
                m_w.patch32(actionAt, m_w.pos32());
                m_w.zeros(kActionCodeOffset);
                m_w.i32(
                    codeIndex(code, "timeline " + quoted(tl.name) + " moment " + std::to_string(tl.moments[j].first)));
            }
        });
}

// A version word, then the curves: name, a zero word, channel count and the
// channel records back to back (name, type, iterations, point count, then
// 24 bytes a point: posx, value and the two handles).
void ImageWriter::writeAcrv() {
    m_w.u32(1);
    offsetList(
        m_p.animCurves.size(), [](size_t) { return true; },
        [&](size_t i) {
            const AnimCurveDesc& c = m_p.animCurves[i];
            m_w.u32(m_pool.ref(c.name));
            m_w.u32(0);
            writeCurveChannels(c);
        });
}

// The channel count and the channel records: name, type, iterations, point
// count, 24 bytes a point.
void ImageWriter::writeCurveChannels(const AnimCurveDesc& c) {
    // Shared by the ACRV chunk and by the curves embedded in sequences, so the two cannot drift
    // apart in layout.
    m_w.u32(static_cast<uint32_t>(c.channels.size()));
    for (const CurveChannelDesc& ch : c.channels) {
        m_w.u32(m_pool.ref(ch.name));
        m_w.i32(ch.type);
        m_w.i32(ch.iterations);
        m_w.u32(static_cast<uint32_t>(ch.points.size()));
        for (const CurvePointDesc& p : ch.points)
            for (const float v : {p.x, p.y, p.inX, p.inY, p.outX, p.outY}) m_w.f32(v);
    }
}

// ---- sequences ----------------------------------------------------------------------------------

namespace {

// Ties the word used in the description to the type name written in the file, which gets "Sq" in
// front, and to the number that selects the keyframe layout in writeSequenceTrack.
struct TrackKind {
    const char* word;
    const char* dataName;
    int32_t type;
};
constexpr TrackKind kTrackKinds[] = {
    {"graphic", "GraphicTrack", 1},
    {"audio", "AudioTrack", 2},
    {"real", "RealTrack", 3},
    {"colour", "ColourTrack", 4},
    {"bool", "BoolTrack", 5},
    {"string", "StringTrack", 6},
    {"sequence", "SequenceTrack", 7},
    {"clipmask", "ClipMaskTrack", 8},
    {"clipmask_mask", "ClipMask_Mask", 9},
    {"clipmask_subject", "ClipMask_Subject", 10},
    {"group", "GroupTrack", 11},
    {"sprite_frames", "SpriteFramesTrack", 13},
    {"instance", "InstanceTrack", 14},
    {"text", "TextTrack", 17},
    {"particle", "ParticleTrack", 18},
    {"audio_effect", "AudioEffectTrack", 19},
};

// Null for an unknown word; the caller accepts that if the track states its own type name.
const TrackKind* trackKind(const std::string& word) {
    for (const TrackKind& k : kTrackKinds)
        if (word == k.word) return &k;
    return nullptr;
}

// Values of key lines, read where the file is written.
int64_t keyInt(const std::string& v, const std::string& where) {
    // Base 0 lets the text choose the notation: "0xFF" is 255 and "010" is octal 8. Anything left
    // over after the number, as in "12a", is refused. The test for an empty text is needed because
    // nothing is left over there either.
    char* end = nullptr;
    const long long n = std::strtoll(v.c_str(), &end, 0);
    if (v.empty() || *end != 0) throw BuildError(where + ": '" + v + "' is not a number");
    return n;
}
// Refuses trailing characters and an empty text in the same way as keyInt.
float keyReal(const std::string& v, const std::string& where) {
    char* end = nullptr;
    const float f = std::strtof(v.c_str(), &end);
    if (v.empty() || *end != 0) throw BuildError(where + ": '" + v + "' is not a number");
    return f;
}
bool keyBool(const std::string& v, const std::string& where) {
    if (v == "true" || v == "yes" || v == "on" || v == "1") return true;
    if (v == "false" || v == "no" || v == "off" || v == "0") return false;
    throw BuildError(where + ": '" + v + "' is not a boolean");
}
// Looks at the first character only. An asset whose name begins with a digit or a minus sign
// therefore cannot be referred to by name through assetRef.
bool isNumber(const std::string& v) {
    return !v.empty() && (std::isdigit(static_cast<unsigned char>(v[0])) || v[0] == '-');
}

}  // namespace

// Unlike spriteIndex and objectIndex, this has no empty case: an empty name is an error, so
// callers test for it first.
int32_t ImageWriter::sequenceIndex(const std::string& name, const std::string& where) const {
    auto it = m_sequences.find(name);
    if (it == m_sequences.end())
        throw BuildError(where + " names sequence " + quoted(name) + ", which is not a sequence");
    return it->second;
}

// An asset named by a key value: a number as it stands, else the asset of
// that kind by name.
int32_t ImageWriter::assetRef(const std::string& kind, const std::string& value, const std::string& where) const {
    // A number is passed on without a check against the list of assets. The default "-1" of many
    // key values takes this way and means no asset.
    if (isNumber(value)) return static_cast<int32_t>(keyInt(value, where));
    if (kind == "sprite") return spriteIndex(value, where);
    if (kind == "object") return objectIndex(value, where);
    if (kind == "system") return particleSystemIndex(value, where);
    if (kind == "sequence") return sequenceIndex(value, where);
    if (kind == "font") return fontIndex(value, where);
    if (kind == "curve") {
        auto it = m_curves.find(value);
        if (it == m_curves.end()) throw BuildError(where + " names curve " + quoted(value) + ", which is not a curve");
        return it->second;
    }
    if (kind == "sound") {
        for (size_t i = 0; i < m_p.sounds.size(); ++i)
            if (m_p.sounds[i].name == value) return static_cast<int32_t>(i);
        throw BuildError(where + " names sound " + quoted(value) + ", which is not a sound");
    }
    throw BuildError(where + ": '" + value + "' is not a number");
}

// An [animcurve] written as an embedded curve record: an unread word, then
// the channels.
void ImageWriter::writeEmbeddedCurve(const std::string& name, const std::string& where) {
    const int32_t c = assetRef("curve", name, where);
    // Here the curve's contents are needed, not just its number, so the range is checked before
    // the list is read.
    if (c < 0 || size_t(c) >= m_p.animCurves.size()) throw BuildError(where + " embeds a curve that does not exist");
    m_w.u32(0);
    writeCurveChannels(m_p.animCurves[size_t(c)]);
}

// SEQN: a version word, then an offset list of sequence records (sprite-only
// sequences leave their slot empty).
void ImageWriter::writeSeqn() {
    m_w.u32(1);
    // The list has a slot for every sequence, including the sprite-only ones, so that a sequence's
    // position matches the number sequenceIndex returns.
    offsetList(
        m_p.sequences.size(), [&](size_t i) { return m_p.sequences[i].asset; },
        [&](size_t i) { writeSequenceRecord(m_p.sequences[i]); });
}

// Used both for the SEQN chunk and for a sequence placed inside a sprite record, so the two forms
// are the same from the name onwards.
void ImageWriter::writeSequenceRecord(const SequenceDesc& q) {
    const std::string where = "sequence " + quoted(q.name);
    m_w.u32(m_pool.ref(q.name));
    m_w.i32(q.loopMode);
    m_w.f32(q.speed);
    m_w.i32(q.speedType);
    m_w.f32(q.length);
    m_w.i32(q.xorigin);
    m_w.i32(q.yorigin);
    m_w.f32(q.volume);
    m_w.u32(q.reserved[0]);
    m_w.u32(q.reserved[1]);
    // Message events and moments: a 20-byte header (key, length 0, stretch,
    // an unread word, channel count), then the channel entries.
    m_w.u32(static_cast<uint32_t>(q.messages.size()));
    for (const SequenceDesc::Message& m : q.messages) {
        for (const float v : {m.frame, 0.0f}) m_w.f32(v);
        m_w.u32(0);
        m_w.u32(0);
        m_w.u32(1);
        m_w.i32(m.channel);
        m_w.u32(static_cast<uint32_t>(m.messages.size()));
        for (const std::string& text : m.messages) m_w.u32(m_pool.ref(text));
    }
    // Tracks are stored flat with the index of their parent. Only those without a parent are
    // written here; writeSequenceTrack reaches the others through their parents.
    std::vector<size_t> top;
    for (size_t i = 0; i < q.tracks.size(); ++i)
        if (q.tracks[i].parent < 0) top.push_back(i);
    m_w.u32(static_cast<uint32_t>(top.size()));
    for (size_t t : top) writeSequenceTrack(q, t, 0);
    m_w.u32(static_cast<uint32_t>(q.events.size()));
    for (const auto& [id, fn] : q.events) {
        m_w.u32(id);
        m_w.u32(fn.empty() ? 0 : m_pool.ref(fn));
    }
    m_w.u32(static_cast<uint32_t>(q.moments.size()));
    for (const SequenceDesc::Moment& m : q.moments) {
        for (const float v : {m.frame, 0.0f}) m_w.f32(v);
        m_w.u32(0);
        m_w.u32(0);
        m_w.u32(1);
        m_w.i32(m.channel);
        // A moment has at most one function: the count is 0 or 1, and the name follows only when
        // it is 1.
        m_w.u32(m.function.empty() ? 0 : 1);
        if (!m.function.empty()) m_w.u32(m_pool.ref(m.function));
    }
}

// A track record: type name, name, kind, traits word, one-shot, the trait
// entries, the embedded curves ("LKAnimCurve" and the curve record), the
// children and the keyframe block of its type.
void ImageWriter::writeSequenceTrack(const SequenceDesc& q, size_t index, int depth) {
    const SequenceTrackDesc& t = q.tracks[index];
    const std::string where = "sequence " + quoted(q.name) + " track " + quoted(t.name);
    const TrackKind* kind = trackKind(t.type);
    // A word outside the table is allowed if the description states the type name itself. Such a
    // track has no known keyframe layout and is treated as type 0 below.
    if (!kind && t.typeName.empty()) throw BuildError(where + " has the unknown type " + quoted(t.type));
    // Depth is bounded by the declaration order (parents come first).
    (void)depth;
    m_w.u32(m_pool.ref(t.typeName.empty() ? std::string("Sq") + kind->dataName : t.typeName));
    m_w.u32(t.hasName ? m_pool.ref(t.name) : 0);
    m_w.i32(t.subType);
    m_w.i32(t.traits);
    m_w.u32(t.oneShot ? 1 : 0);
    m_w.u32(static_cast<uint32_t>(t.traitEntries.size()));
    m_w.u32(static_cast<uint32_t>(t.curves.size()));
    // The children are collected by scanning all tracks for this parent. Their count belongs to
    // the header, but their records come after the trait entries and the curves.
    std::vector<size_t> children;
    for (size_t i = 0; i < q.tracks.size(); ++i)
        if (q.tracks[i].parent == static_cast<int>(index)) children.push_back(i);
    m_w.u32(static_cast<uint32_t>(children.size()));
    for (const auto& [key, id] : t.traitEntries) {
        m_w.u32(key);
        // Only an entry with key 0 is followed by an id; for other keys the key word is the whole
        // entry.
        if (key == 0) m_w.u32(id);
    }
    for (const std::string& c : t.curves) {
        m_w.u32(m_pool.ref("LKAnimCurve"));
        writeEmbeddedCurve(c, where);
    }
    for (size_t c : children) writeSequenceTrack(q, c, depth + 1);
    // Type 0 and the types 8 to 11 (the clip masks and the group) end without a keyframe block.
    // Keys on them are an error, since there would be no place to write them.
    const int32_t type = kind ? kind->type : 0;
    if (type == 0 || (type >= 8 && type <= 11)) {
        if (!t.keys.empty()) throw BuildError(where + " has keys, which its type does not take");
        return;
    }
    // The keyframe block starts 4-aligned; keys with one frame form one keyframe.
    m_w.align(4);
    // Collects keys by frame in the order the frames first appear, without sorting. Keys at frames
    // 0, 10 and 0 form two keyframes: frame 0 with two channels and frame 10 with one. The frames
    // are compared exactly as floats.
    std::vector<std::vector<const SequenceKeyDesc*>> frames;
    for (const SequenceKeyDesc& k : t.keys) {
        auto it = std::find_if(frames.begin(), frames.end(), [&](const auto& f) { return f[0]->frame == k.frame; });
        if (it == frames.end()) frames.push_back({&k});
        else it->push_back(&k);
    }
    m_w.u32(static_cast<uint32_t>(frames.size()));
    for (const auto& f : frames) {
        m_w.f32(f[0]->frame);
        // Length and stretch come from the first key of the group; the values of the other keys at
        // that frame are not written.
        m_w.f32(f[0]->length);
        m_w.u32(f[0]->stretch ? 1 : 0);
        m_w.u32(0);
        m_w.u32(static_cast<uint32_t>(f.size()));
        for (const SequenceKeyDesc* k : f) {
            const std::string at = where + " key at line " + std::to_string(k->line);
            // Looks up a key value by name, taking the first match, and returns the fallback text
            // when the key does not give it. The fallbacks pass through the same conversions as
            // written values.
            auto value = [&](const char* name, const std::string& fallback) {
                for (const auto& [n, v] : k->values)
                    if (n == name) return v;
                return fallback;
            };
            // Checked before any value is used, because a misspelt name would otherwise be ignored
            // and its fallback written in its place.
            for (const auto& [n, v] : k->values) {
                static const std::set<std::string> known = {
                    "sprite", "object", "system", "sequence",  "image",  "value",  "sound", "emitter", "mode", "text",
                    "wrap",   "align",  "font",   "wrap_mode", "origin", "colour", "color", "curve",   "embed"};
                if (!known.count(n)) throw BuildError(at + ": unknown key value '" + n + "'");
            }
            m_w.i32(k->channel);
            std::string embed;
            // Each type has its own payload after the channel number. Types 3, 4 and 19 have no
            // case of their own and share the default branch.
            switch (type) {
            case 1: m_w.i32(assetRef("sprite", value("sprite", "-1"), at)); break;
            case 14: m_w.i32(assetRef("object", value("object", "-1"), at)); break;
            case 18: m_w.i32(assetRef("system", value("system", "-1"), at)); break;
            case 7: m_w.i32(assetRef("sequence", value("sequence", "-1"), at)); break;
            case 13: m_w.i32(static_cast<int32_t>(keyInt(value("image", "0"), at))); break;
            case 5: m_w.u32(keyBool(value("value", "0"), at) ? 1 : 0); break;
            case 6: {
                const std::string v = value("value", "");
                // An empty text is stored as 0 and is not added to the string pool; the text track
                // below does the same.
                m_w.u32(v.empty() ? 0 : m_pool.ref(v));
                break;
            }
            case 2:
                m_w.i32(assetRef("sound", value("sound", "-1"), at));
                m_w.i32(static_cast<int32_t>(keyInt(value("emitter", "-1"), at)));
                m_w.i32(static_cast<int32_t>(keyInt(value("mode", "0"), at)));
                break;
            case 17: {
                const std::string text = value("text", "");
                m_w.u32(text.empty() ? 0 : m_pool.ref(text));
                m_w.u32(keyBool(value("wrap", "0"), at) ? 1 : 0);
                m_w.u32(static_cast<uint32_t>(keyInt(value("align", "0"), at)));
                m_w.i32(assetRef("font", value("font", "-1"), at));
                m_w.i32(static_cast<int32_t>(keyInt(value("wrap_mode", "0"), at)));
                m_w.i32(static_cast<int32_t>(keyInt(value("origin", "0"), at)));
                break;
            }
            default: {  // real, colour, audio effect
                // Both spellings of colour are accepted, with "colour" first. The default
                // 0xFFFFFFFF is read as a 64-bit number and then cut to 32 bits, so it does not
                // overflow.
                if (type == 4)
                    m_w.u32(static_cast<uint32_t>(keyInt(value("colour", value("color", "0xFFFFFFFF")), at)));
                else m_w.f32(keyReal(value("value", "0"), at));
                embed = value("embed", "");
                // The flag says whether a curve record follows. The curve number is written in
                // both cases and is -1 unless given, and the embedded record comes after it.
                m_w.u32(embed.empty() ? 0 : 1);
                m_w.i32(assetRef("curve", value("curve", "-1"), at));
                if (!embed.empty()) writeEmbeddedCurve(embed, at);
                break;
            }
            }
        }
    }
}

void ImageWriter::writeRoomChunk() {
    offsetList(
        m_p.rooms.size(), [](size_t) { return true; },
        [&](size_t i) {
            // Equals the offset stored in the room list, since the entry has just been aligned.
            m_layout.roomEntries.push_back(m_w.pos32());
            writeRoom(m_p.rooms[i], i);
        });
}

void ImageWriter::writeRoom(const RoomDesc& r, size_t roomIndex) {
    const std::string where = "room " + quoted(r.name);
    // These come from index(), where missing ids were filled in, a default layer was added if
    // needed and each instance was given a layer. The lists in the description lack this.
    const auto& ids = m_instanceIds[roomIndex];
    const auto& layers = m_layers[roomIndex];
    const auto& instanceLayer = m_instanceLayer[roomIndex];

    m_w.u32(m_pool.ref(r.name));
    m_w.u32(m_pool.optRef(r.caption));
    m_w.i32(r.width);
    m_w.i32(r.height);
    m_w.i32(r.speed);
    m_w.u32(r.persistent ? 1 : 0);
    m_w.zeros(8);
    m_w.i32(codeIndex(r.creationCode, where + " (creation code)"));
    // Bit 0 enables the views and bit 1 clears the viewport background. Bit 2 works the other way
    // round: it is set when the display buffer is not cleared. The room format version fills the
    // upper 16 bits. Views on, both clears on and version 2 give 0x00020003.
    uint32_t flags = (r.viewsEnabled ? 1u : 0u) | (r.clearViewportBackground ? 2u : 0u) |
                     (r.clearDisplayBuffer ? 0u : 4u) |
                     static_cast<uint32_t>(static_cast<uint16_t>(r.formatVersion)) << 16;
    m_w.u32(flags);
    // The room's lists follow its fixed part, so their offsets are reserved here and patched as
    // each list begins.
    size_t backgroundsAt = m_w.reserve32();
    size_t viewsAt = m_w.reserve32();
    size_t instancesAt = m_w.reserve32();
    size_t tilesAt = m_w.reserve32();
    size_t orderAt = m_w.reserve32();
    m_w.u32(r.physicsWorld ? 1 : 0);
    m_w.zeros(16);
    m_w.f32(r.gravityX);
    m_w.f32(r.gravityY);
    m_w.f32(r.pixelsToMetres);
    size_t layersAt = m_w.reserve32();
    m_w.u32(0);  // no sequence list

    // The list of backgrounds is always empty but still present: the offset points at a count of
    // 0. The tile list below is handled in the same way.
    m_w.patch32(backgroundsAt, m_w.pos32());
    m_w.u32(0);

    m_w.patch32(viewsAt, m_w.pos32());
    offsetList(
        r.views.size(), [](size_t) { return true; },
        [&](size_t i) {
            const ViewDesc& v = r.views[i];
            m_w.u32(v.visible ? 1 : 0);
            for (int32_t x : {v.x, v.y, v.width, v.height, v.portX, v.portY, v.portWidth, v.portHeight, v.borderX,
                              v.borderY, v.speedX, v.speedY})
                m_w.i32(x);
            m_w.i32(objectIndex(v.follow, where + " (view)"));
        });

    m_w.patch32(instancesAt, m_w.pos32());
    offsetList(
        r.instances.size(), [](size_t) { return true; },
        [&](size_t i) {
            const InstanceDesc& inst = r.instances[i];
            // The prefix with file and line is left out when the instance carries no line number,
            // as a project may be put together without a text.
            const std::string line = inst.line > 0 ? m_p.origin + ":" + std::to_string(inst.line) + ": " : "";
            const std::string iw = line + where + " instance " + std::to_string(ids[i]);
            m_w.i32(inst.x);
            m_w.i32(inst.y);
            int32_t obj = objectIndex(inst.object, iw);
            // objectIndex lets an empty name through as -1, which is right for a parent but not
            // for an instance.
            if (obj < 0) throw BuildError(iw + " names no object");
            m_w.i32(obj);
            m_w.u32(ids[i]);
            m_w.i32(codeIndex(inst.code, iw + " (creation code)"));
            m_w.f32(inst.scaleX);
            m_w.f32(inst.scaleY);
            m_w.f32(inst.imageSpeed);
            m_w.i32(inst.imageIndex);
            m_w.u32(inst.colour);
            m_w.f32(inst.rotation);
            m_w.i32(codeIndex(inst.preCode, iw + " (pre-creation code)"));
        });

    m_w.patch32(tilesAt, m_w.pos32());
    m_w.u32(0);

    m_w.patch32(orderAt, m_w.pos32());
    // Repeats the ids in declaration order, the same order as the instance records above.
    m_w.u32(static_cast<uint32_t>(ids.size()));
    for (uint32_t id : ids) m_w.u32(id);

    m_w.patch32(layersAt, m_w.pos32());
    offsetList(
        layers.size(), [](size_t) { return true; },
        [&](size_t k) {
            // Collects the ids that index() assigned to this layer, in declaration order.
            // writeLayer uses them only for layers that hold instances.
            std::vector<uint32_t> onLayer;
            for (size_t i = 0; i < ids.size(); ++i)
                if (instanceLayer[i] == static_cast<int>(k)) onLayer.push_back(ids[i]);
            writeLayer(layers[k], onLayer);
        });
}

void ImageWriter::writeLayer(const LayerDesc& l, const std::vector<uint32_t>& instanceIds) {
    m_w.u32(m_pool.ref(l.name));
    m_w.i32(l.id);
    m_w.i32(l.type);
    m_w.i32(l.depth);
    m_w.f32(l.x);
    m_w.f32(l.y);
    m_w.f32(l.hspeed);
    m_w.f32(l.vspeed);
    m_w.u32(l.visible ? 1 : 0);
    m_w.u32(l.fxEnabled ? 1 : 0);
    // Without an effect both the name and the parameter count are 0, and the parameters are
    // skipped even if the description has some. The count and the loop have to follow the same
    // condition.
    m_w.u32(l.effect.empty() ? 0 : m_pool.ref(l.effect));
    m_w.i32(l.effect.empty() ? 0 : static_cast<int32_t>(l.fxParams.size()));
    if (!l.effect.empty())
        for (const LayerFxParamDesc& p : l.fxParams) {
            m_w.i32(p.kind);
            m_w.u32(m_pool.ref(p.name));
            m_w.u32(m_pool.ref(p.value));
        }
    switch (l.type) {
    case kLayerBackground:
        m_w.u32(l.bgVisible ? 1 : 0);
        m_w.u32(l.bgForeground ? 1 : 0);
        m_w.i32(l.bgSprite);
        m_w.u32(l.bgHTiled ? 1 : 0);
        m_w.u32(l.bgVTiled ? 1 : 0);
        m_w.u32(l.bgStretch ? 1 : 0);
        m_w.u32(l.bgColour);
        m_w.f32(l.bgFirstFrame);
        m_w.f32(l.bgAnimSpeed);
        m_w.i32(l.bgSpeedType);
        break;
    case kLayerInstances:
        m_w.u32(static_cast<uint32_t>(instanceIds.size()));
        for (uint32_t id : instanceIds) m_w.u32(id);
        break;
    case kLayerAssets: {
        // Legacy tiles, sprites, sequences, particle systems, text items.
        std::vector<size_t> slots;
        // Five offsets, one for each kind of element. Each is patched even when its list is empty,
        // so a reader finds a count of 0 there.
        for (int k = 0; k < 5; ++k) slots.push_back(m_w.reserve32());
        const std::string where = "layer " + quoted(l.name);
        for (size_t k = 0; k < slots.size(); ++k) {
            m_w.patch32(slots[k], m_w.pos32());
            if (k == 0) {
                offsetList(
                    l.legacyTiles.size(), [](size_t) { return true; },
                    [&](size_t i) {
                        const LegacyTileDesc& t = l.legacyTiles[i];
                        m_w.i32(t.x);
                        m_w.i32(t.y);
                        m_w.i32(assetSpriteIndex(t.spriteName, t.sprite, where));
                        m_w.i32(t.left);
                        m_w.i32(t.top);
                        m_w.i32(t.width);
                        m_w.i32(t.height);
                        m_w.i32(0);  // two words the runtime does not read
                        m_w.i32(0);
                        m_w.f32(t.xscale);
                        m_w.f32(t.yscale);
                        m_w.u32(t.colour);
                    });
                continue;
            }
            if (k == 1) {
                offsetList(
                    l.sprites.size(), [](size_t) { return true; },
                    [&](size_t i) {
                        const AssetSpriteDesc& e = l.sprites[i];
                        m_w.u32(e.name.empty() ? 0 : m_pool.ref(e.name));
                        m_w.i32(assetSpriteIndex(e.spriteName, e.sprite, where));
                        m_w.i32(e.x);
                        m_w.i32(e.y);
                        m_w.f32(e.xscale);
                        m_w.f32(e.yscale);
                        m_w.u32(e.colour);
                        m_w.f32(e.imageSpeed);
                        m_w.i32(e.speedType);
                        m_w.f32(e.imageIndex);
                        m_w.f32(e.angle);
                    });
                continue;
            }
            if (k == 4) {
                offsetList(
                    l.texts.size(), [](size_t) { return true; },
                    [&](size_t i) {
                        const TextElementDesc& t = l.texts[i];
                        const std::string where = "the text items of layer " + quoted(l.name);
                        m_w.u32(t.name.empty() ? 0 : m_pool.ref(t.name));
                        m_w.i32(t.x);
                        m_w.i32(t.y);
                        m_w.i32(fontIndex(t.font, where));
                        m_w.f32(t.xscale);
                        m_w.f32(t.yscale);
                        m_w.f32(t.angle);
                        m_w.u32(t.colour);
                        m_w.f32(t.xorigin);
                        m_w.f32(t.yorigin);
                        m_w.u32(m_pool.ref(t.text));
                        m_w.i32(t.align);
                        m_w.f32(t.charSpacing);
                        m_w.f32(t.lineSpacing);
                        m_w.f32(t.paragraphSpacing);
                        m_w.f32(t.frameW);
                        m_w.f32(t.frameH);
                        m_w.u32(t.wrap ? 1 : 0);
                        m_w.i32(t.wrapMode);
                        m_w.i32(t.origin);
                    });
                continue;
            }
            if (k == 2) {
                offsetList(
                    l.sequences.size(), [](size_t) { return true; },
                    [&](size_t i) {
                        const SequenceElementDesc& e = l.sequences[i];
                        m_w.u32(e.name.empty() ? 0 : m_pool.ref(e.name));
                        // A name is looked up; without one the number from the description stands.
                        m_w.i32(e.sequenceName.empty() ? e.sequence : sequenceIndex(e.sequenceName, where));
                        m_w.i32(e.x);
                        m_w.i32(e.y);
                        m_w.f32(e.xscale);
                        m_w.f32(e.yscale);
                        m_w.u32(e.colour);
                        m_w.f32(e.speed);
                        m_w.i32(e.speedType);
                        m_w.f32(e.head);
                        m_w.f32(e.angle);
                    });
                continue;
            }
            if (k != 3) {
                m_w.u32(0);
                continue;
            }
            offsetList(
                l.particles.size(), [](size_t) { return true; },
                [&](size_t i) {
                    const ParticleElementDesc& p = l.particles[i];
                    const std::string where = "the particles of layer " + quoted(l.name);
                    m_w.u32(p.name.empty() ? 0 : m_pool.ref(p.name));
                    // The default id counts elements with explicit ids as well. If the first
                    // element of the file has its own id and the second has none, the second gets
                    // 0x800001.
                    m_w.i32(p.id >= 0 ? p.id : 0x800000 + m_particleElements);
                    ++m_particleElements;
                    m_w.i32(particleSystemIndex(p.system, where));
                    m_w.i32(p.x);
                    m_w.i32(p.y);
                    m_w.f32(p.xscale);
                    m_w.f32(p.yscale);
                    m_w.u32(p.colour);
                    m_w.f32(p.angle);
                });
        }
        break;
    }
    case kLayerTilemap: {
        // Checked before the multiplication, since two negative sizes would give a positive
        // product.
        if (l.tilesWide < 0 || l.tilesHigh < 0)
            throw BuildError("layer " + quoted(l.name) + " has a negative tilemap size");
        // Multiplied in 64 bits, so large sizes cannot wrap round. The limit applies before the
        // tile list is resized: 4096 x 4096 is exactly 1 << 24 cells and still passes.
        uint64_t cells = static_cast<uint64_t>(l.tilesWide) * static_cast<uint64_t>(l.tilesHigh);
        if (cells > (1u << 24)) throw BuildError("layer " + quoted(l.name) + " has more than 16M tiles");
        // A layer may leave its tiles out altogether and gets zeros, but a partial list is
        // refused, as the missing cells could be anywhere.
        if (!l.tiles.empty() && l.tiles.size() != cells)
            throw BuildError("layer " + quoted(l.name) + " has " + std::to_string(l.tiles.size()) +
                             " tiles, its size asks for " + std::to_string(cells));
        // Taken at the tileset word, before the sizes, so that the broken variants can reach the
        // width and height from it.
        m_layout.tilemapRecords.push_back(m_w.pos32());
        if (!l.tilesetName.empty()) {
            auto it = m_tilesets.find(l.tilesetName);
            if (it == m_tilesets.end())
                throw BuildError("layer " + quoted(l.name) + " names tileset " + quoted(l.tilesetName) +
                                 ", which is not a tileset");
            m_w.i32(it->second);
        } else {
            m_w.i32(l.tileset);
        }
        m_w.i32(l.tilesWide);
        m_w.i32(l.tilesHigh);
        std::vector<uint32_t> tiles = l.tiles;
        // Only fills an empty list in practice; a list that was given already has the right
        // length.
        tiles.resize(static_cast<size_t>(cells), 0);
        writeTileRuns(m_w, tiles);
        break;
    }
    default: break;  // effect layers and other kinds carry no data
    }
}

void ImageWriter::writeStrg() {
    // The pool has to be complete by now, since the list's count and slots are fixed before the
    // texts are written.
    const auto& texts = m_pool.texts();
    std::vector<uint32_t> offsets;
    offsetList(
        texts.size(), [](size_t) { return true; },
        [&](size_t i) {
            const std::string& t = texts[i];
            if (t.size() > std::numeric_limits<uint32_t>::max() / 2)
                throw BuildError("a text is too long for the string chunk");
            m_w.u32(static_cast<uint32_t>(t.size()));
            // References point at the first character, not at the length word, so this position
            // differs from the one in the chunk's own list. For "abc" at 100 the length is at 100,
            // the text at 104 and its closing zero at 107; the length does not count that zero.
            offsets.push_back(m_w.pos32());
            m_w.text(t);
            m_w.u8(0);
        });
    // The offsets recorded here are what the second pass uses for its references, and what
    // BuildGameImage compares.
    m_layout.strings = texts;
    m_layout.stringOffsets = offsets;
}

}  // namespace

GameImage BuildGameImage(const GameProject& project, CodeModule& code) {
    // The first pass sizes the file and places every text; the second writes
    // it with the texts' offsets known. No size depends on an offset.
    StringPool pool;
    // The pool is shared by both passes on purpose: the second asks for the same texts in the same
    // order and finds them under the same numbers. The offsets are not known in this pass, so of
    // its result only the layout and the size are used. Packing and font rendering run in both
    // passes.
    GameImage sizing = ImageWriter(project, code, pool).write();
    const size_t textCount = pool.texts().size();
    // From here on the pool can answer with real offsets.
    pool.setOffsets(sizing.layout.stringOffsets);
    GameImage image = ImageWriter(project, code, pool).write();
    // The references written by the second pass are right only if nothing moved. A text first seen
    // in that pass, or a record whose size depended on an offset, would shift the texts, so either
    // one stops the build.
    if (pool.texts().size() != textCount || image.bytes.size() != sizing.bytes.size() ||
        image.layout.stringOffsets != sizing.layout.stringOffsets)
        throw BuildError("internal error: the file layout changed between the sizing and the writing pass");
    return image;
}

GameImage BuildGameImage(const GameProject& project) {
    // Keeps the assembled code alive for both passes, which use the same module.
    auto code = AssembleProjectCode(project);
    return BuildGameImage(project, *code);
}

}  // namespace vorrel::builder

namespace vorrel::builder {

// Data files keep to the game's folder: a name is relative, without ".."
// or a drive, so the builder never writes outside the output's folder.
void ImageWriter::readDataFiles(GameImage& image) const {
    // Keeps the path of the description up to and including its last separator: "game/main.txt"
    // gives "game/". Without a separator the folder is empty and sources are opened relative to
    // the working directory.
    const size_t slash = m_p.origin.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? std::string() : m_p.origin.substr(0, slash + 1);
    for (const DataFileDesc& d : m_p.dataFiles) {
        const std::string where = m_p.origin + ":" + std::to_string(d.line) + ": datafile " + quoted(d.name);
        if (d.name.empty()) throw BuildError(where + ": 'name = PATH' is missing");
        // The empty name was ruled out one line earlier, so the first character can be read.
        bool bad = d.name[0] == '/' || d.name[0] == '\\' || d.name.find(':') != std::string::npos;
        size_t start = 0;
        // Checks the name part by part, with either slash as separator. "a/../b" fails on "..",
        // "a//b" on an empty part. The loop also runs when start equals the length, which makes
        // the trailing slash of "a/" show up as an empty last part.
        while (!bad && start <= d.name.size()) {
            size_t end = d.name.find_first_of("/\\", start);
            if (end == std::string::npos) end = d.name.size();
            const std::string part = d.name.substr(start, end - start);
            bad = part.empty() || part == "..";
            start = end + 1;
        }
        if (bad) throw BuildError(where + ": the name must be a relative path inside the game's folder");
        // Text given in the description is the content unless a source file is named, in which
        // case the file replaces it.
        std::vector<uint8_t> bytes(d.text.begin(), d.text.end());
        if (!d.source.empty()) {
            // A source starting with a slash is used as it is; others are taken from the
            // description's folder. The rules above concern the name written, not the source.
            const std::string path = d.source[0] == '/' ? d.source : folder + d.source;
            std::ifstream in(path, std::ios::binary);
            if (!in) throw BuildError(where + ": cannot read " + path);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        image.dataFiles.emplace_back(d.name, std::move(bytes));
    }
}

void ImageWriter::readSounds() {
    for (const AudioGroupDesc& g : m_p.audioGroups) {
        m_groupNames.push_back(g.name);
        // A group without a file name gets its own name with ".dat" added: "music" gives
        // "music.dat".
        m_groupFiles.push_back(g.file.empty() ? g.name + ".dat" : g.file);
    }
    // There has to be a group 0, since sounds without a group go there and its data is stored in
    // the game data file.
    if (m_groupNames.empty()) {
        m_groupNames.push_back("audiogroup_default");
        m_groupFiles.push_back("audiogroup_default.dat");
    }
    // Sound files are named relative to the description's folder.
    const size_t slash = m_p.origin.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? std::string() : m_p.origin.substr(0, slash + 1);
    // Running count of sounds in each group, from which every sound gets its index within the
    // group.
    std::vector<uint32_t> perGroup(m_groupNames.size(), 0);
    for (const SoundDesc& d : m_p.sounds) {
        const std::string where = "sound " + quoted(d.name);
        size_t group = 0;
        if (!d.group.empty()) {
            auto it = std::find(m_groupNames.begin(), m_groupNames.end(), d.group);
            if (it == m_groupNames.end())
                throw BuildError(m_p.origin + ":" + std::to_string(d.line) + ": " + where + " names no audio group " +
                                 quoted(d.group));
            group = static_cast<size_t>(it - m_groupNames.begin());
        }
        std::vector<uint8_t> bytes;
        if (!d.file.empty()) {
            // A path with a leading slash or a colon is taken as absolute; others are relative to
            // the description.
            const std::string path = !d.file.empty() && (d.file[0] == '/' || d.file.find(':') != std::string::npos)
                                         ? d.file
                                         : folder + d.file;
            std::ifstream in(path, std::ios::binary);
            if (!in)
                throw BuildError(m_p.origin + ":" + std::to_string(d.line) + ": " + where + ": cannot read " + path);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        if (d.kind == 100) {
            // Streamed: the file goes beside the game under its own name and
            // is read from there while it plays; the group keeps no data.
            const size_t cut = d.file.find_last_of("/\\");
            const std::string base = cut == std::string::npos ? d.file : d.file.substr(cut + 1);
            // Covers both a missing file and a path that ends in a separator, as neither leaves a
            // name to store.
            if (base.empty())
                throw BuildError(m_p.origin + ":" + std::to_string(d.line) + ": " + where +
                                 ": a streamed sound needs a file");
            m_streamFiles.emplace_back(base, std::move(bytes));
            m_soundStreamName.push_back(base);
            // A moved-from vector has no guaranteed contents. Clearing it makes sure that
            // writeAudo sees a sound without data.
            bytes.clear();
        } else {
            m_soundStreamName.emplace_back();
        }
        m_soundData.push_back(std::move(bytes));
        m_soundGroup.push_back(group);
        // Streamed sounds use up an index as well, so the positions stay in step with writeAudo,
        // which lists them with an empty offset.
        m_soundIndex.push_back(perGroup[group]++);
    }
}

static bool IsOgg(const std::vector<uint8_t>& b) {
    // Ogg data starts with the four characters "OggS". The length is tested first, as a sound may
    // have no data at all.
    return b.size() >= 4 && b[0] == 'O' && b[1] == 'g' && b[2] == 'g' && b[3] == 'S';
}

void ImageWriter::writeSond() {
    offsetList(
        m_p.sounds.size(), [](size_t) { return true; },
        [&](size_t i) {
            const SoundDesc& d = m_p.sounds[i];
            // A kind given in the description wins. Otherwise the data decides: 103 for Ogg and
            // 101 for the rest, which includes a sound without a file.
            const int32_t kind = d.kind >= 0 ? d.kind : IsOgg(m_soundData[i]) ? 103 : 101;
            m_w.u32(m_pool.ref(d.name));
            m_w.i32(kind);
            m_w.u32(0);
            // Only a streamed sound refers to a file, by the bare name under which it was put
            // beside the game. Other sounds are found through the group and the index below.
            m_w.u32(kind == 100 ? m_pool.ref(m_soundStreamName[i].empty() ? d.file : m_soundStreamName[i]) : 0);
            m_w.u32(0);
            m_w.f32(d.volume);
            m_w.f32(d.pitch);
            m_w.i32(static_cast<int32_t>(m_soundGroup[i]));
            m_w.i32(static_cast<int32_t>(m_soundIndex[i]));
            m_w.f32(d.length);
        });
}

// The language table: a word the runtime does not read (1), the language
// count, the entry count, the entry names, then per language its two names
// and one text per entry (0: none).
void ImageWriter::writeLang() {
    // Collects the entry names of all languages in the order they first appear. With a and b in
    // one language and b and c in the next, the columns are a, b, c, and the second language has 0
    // for a.
    std::vector<std::string> entries;
    for (const LanguageDesc& l : m_p.languages)
        for (const auto& [entry, text] : l.texts)
            if (std::find(entries.begin(), entries.end(), entry) == entries.end()) entries.push_back(entry);
    m_w.u32(1);
    m_w.u32(static_cast<uint32_t>(m_p.languages.size()));
    m_w.u32(static_cast<uint32_t>(entries.size()));
    for (const std::string& entry : entries) m_w.u32(m_pool.ref(entry));
    for (const LanguageDesc& l : m_p.languages) {
        m_w.u32(m_pool.ref(l.name));
        m_w.u32(l.code.empty() ? 0 : m_pool.ref(l.code));
        for (const std::string& entry : entries) {
            // Stays 0 when the language lacks the entry, so that every language writes the same
            // number of words.
            uint32_t ref = 0;
            for (const auto& [name, text] : l.texts)
                if (name == entry) ref = m_pool.ref(text);
            m_w.u32(ref);
        }
    }
}

// Version, the tag list, then one entry per tagged asset: its key (kind <<
// 24 | index) and its tags, each a reference to the same text as in the list.
void ImageWriter::writeTags() {
    const TagsDesc& d = m_p.tags;
    std::vector<std::string> tags;
    // Adds a tag once, at its first appearance. A plain search keeps that order, which a sorted
    // set would lose.
    auto add = [&](const std::string& t) {
        if (std::find(tags.begin(), tags.end(), t) == tags.end()) tags.push_back(t);
    };
    for (const TagEntryDesc& e : d.entries)
        for (const std::string& t : e.tags) add(t);
    // Tags that no asset uses still go into the list, after those that are used.
    for (const std::string& t : d.extraTags) add(t);
    // Finds an asset's position by name in any of the project's lists; the list is a generic
    // parameter since their element types differ.
    auto indexOf = [&](const TagEntryDesc& e, auto& list) -> int32_t {
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].name == e.asset) return static_cast<int32_t>(i);
        return -1;
    };
    m_w.u32(d.version);
    m_w.u32(static_cast<uint32_t>(tags.size()));
    for (const std::string& t : tags) m_w.u32(m_pool.ref(t));
    offsetList(
        d.entries.size(), [](size_t) { return true; },
        [&](size_t k) {
            const TagEntryDesc& e = d.entries[k];
            int32_t kind = -1;
            int32_t index = -1;
            static const char* const kKinds[] = {
                "object",   "sprite",    "sound",           "room",    "path",   "script", "font", "timeline", "shader",
                "sequence", "animcurve", "particle_system", "tilemap", "tileset"};
            // The position of the word in the table is the kind's number. A kind that is not in
            // the table is read as a number.
            for (int32_t i = 0; i < 14; ++i)
                if (e.kind == kKinds[i]) kind = i;
            if (kind < 0) kind = std::atoi(e.kind.c_str());
            // "#12" gives the index directly. Only the six kinds tested below can be looked up by
            // name; for the others the "#" form is the way to give an index.
            if (!e.asset.empty() && e.asset[0] == '#') index = std::atoi(e.asset.c_str() + 1);
            else if (kind == 0) index = indexOf(e, m_p.objects);
            else if (kind == 1) index = indexOf(e, m_p.sprites);
            else if (kind == 2) index = indexOf(e, m_p.sounds);
            else if (kind == 3) index = indexOf(e, m_p.rooms);
            else if (kind == 5) index = indexOf(e, m_p.scripts);
            else if (kind == 11) index = indexOf(e, m_p.particleSystems);
            if (index < 0)
                throw BuildError(m_p.origin + ":" + std::to_string(e.line) + ": no " + e.kind + " named '" + e.asset +
                                 "' to tag");
            // The kind takes the top eight bits and the index the lower 24: sprite 5 is stored as
            // 0x01000005.
            m_w.u32((static_cast<uint32_t>(kind) << 24) | (static_cast<uint32_t>(index) & 0xFFFFFFu));
            m_w.u32(static_cast<uint32_t>(e.tags.size()));
            for (const std::string& t : e.tags) m_w.u32(m_pool.ref(t));
        });
}

namespace {

// Standard Base64, three bytes to four characters, with "=" for the missing ones. "Ma" gives
// "TWE=", and an empty text gives an empty text.
std::string Base64(const std::string& data) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < data.size(); i += 3) {
        // The cast to an unsigned byte matters where char is signed: a byte above 127 would
        // otherwise spread its sign over the higher bits.
        uint32_t n = static_cast<uint8_t>(data[i]) << 16;
        if (i + 1 < data.size()) n |= static_cast<uint8_t>(data[i + 1]) << 8;
        if (i + 2 < data.size()) n |= static_cast<uint8_t>(data[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < data.size() ? kAlphabet[(n >> 6) & 63] : '=';
        out += i + 2 < data.size() ? kAlphabet[n & 63] : '=';
    }
    return out;
}

}  // namespace

// Packages: an offset list; each package four texts (origin, name, version,
// a fourth), then the offsets of its file list and option list. A file: its
// name, final and init function (0 when none), kind and an offset list of
// functions (name, id, call kind, result type, external name, argument
// count and types). An option: name, Base64 value, type.
void ImageWriter::writeExtn() {
    // Stores 0 for an empty text and adds nothing to the pool, so a missing function name can be
    // told from a given one.
    auto textRef = [&](const std::string& t) -> uint32_t { return t.empty() ? 0 : m_pool.ref(t); };
    offsetList(
        m_p.extensions.size(), [](size_t) { return true; },
        [&](size_t k) {
            const ExtensionDesc& e = m_p.extensions[k];
            m_w.u32(textRef(e.origin));
            m_w.u32(m_pool.ref(e.name));
            m_w.u32(m_pool.ref(e.version));
            m_w.u32(0);
            // The file list contains lists of functions and has no fixed size, so the option
            // list's offset is patched only after the files are complete.
            const size_t filesAt = m_w.reserve32();
            const size_t optionsAt = m_w.reserve32();
            m_w.patch32(filesAt, m_w.pos32());
            offsetList(
                e.files.size(), [](size_t) { return true; },
                [&](size_t fi) {
                    const ExtensionFileDesc& f = e.files[fi];
                    m_w.u32(m_pool.ref(f.name));
                    m_w.u32(textRef(f.finalFunction));
                    m_w.u32(textRef(f.initFunction));
                    m_w.u32(static_cast<uint32_t>(f.kind));
                    offsetList(
                        f.functions.size(), [](size_t) { return true; },
                        [&](size_t i) {
                            const ExtensionFunctionDesc& fn = f.functions[i];
                            m_w.u32(m_pool.ref(fn.name));
                            m_w.u32(static_cast<uint32_t>(fn.id));
                            m_w.u32(static_cast<uint32_t>(fn.callKind));
                            m_w.u32(static_cast<uint32_t>(fn.resultType));
                            m_w.u32(m_pool.ref(fn.externalName));
                            // The count comes from the list itself, so it always matches the
                            // number of type words after it.
                            m_w.u32(static_cast<uint32_t>(fn.argumentTypes.size()));
                            for (int32_t t : fn.argumentTypes) m_w.u32(static_cast<uint32_t>(t));
                        });
                });
            m_w.patch32(optionsAt, m_w.pos32());
            offsetList(
                e.options.size(), [](size_t) { return true; },
                [&](size_t i) {
                    const ExtensionOptionDesc& o = e.options[i];
                    m_w.u32(m_pool.ref(o.name));
                    m_w.u32(m_pool.ref(Base64(o.value)));
                    m_w.u32(static_cast<uint32_t>(o.type));
                });
        });
}

void ImageWriter::writeAgrp() {
    // The position in this list is the group number that SOND stores. readSounds has filled both
    // vectors by now, including the default group.
    offsetList(
        m_groupNames.size(), [](size_t) { return true; },
        [&](size_t g) {
            m_w.u32(m_pool.ref(m_groupNames[g]));
            m_w.u32(m_pool.ref(m_groupFiles[g]));
        });
}

// The audio data of one group: a count, one offset per sound of the group
// (0 for a sound without data) and per sound its length word and bytes.
void ImageWriter::writeAudo(ByteWriter& w, size_t group, uint32_t) {
    // Collects the group's sounds in declaration order, which is how readSounds counted
    // m_soundIndex. If one of the two orders changed, sounds would play each other's data.
    std::vector<size_t> members;
    for (size_t i = 0; i < m_p.sounds.size(); ++i)
        if (m_soundGroup[i] == group) members.push_back(i);
    w.u32(static_cast<uint32_t>(members.size()));
    std::vector<size_t> slots;
    for (size_t k = 0; k < members.size(); ++k) slots.push_back(w.reserve32());
    for (size_t k = 0; k < members.size(); ++k) {
        const std::vector<uint8_t>& data = m_soundData[members[k]];
        // A streamed sound or one without a file keeps its place in the list, so that the later
        // sounds keep their index.
        if (data.empty()) continue;
        w.align(4);
        // The position is that of the writer passed in: the game data file for group 0, the
        // group's own file for the others. Offsets therefore count from the start of the file that
        // holds them, and they point at the length word in front of the bytes.
        w.patch32(slots[k], w.pos32());
        w.u32(static_cast<uint32_t>(data.size()));
        w.bytes(data);
    }
}

}  // namespace vorrel::builder
