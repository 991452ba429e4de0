// The PSEM and PSYS readers on hand-made images, their refusals of broken
// chunks, and instantiation of the assets they make.
#include <cstring>

#include "ParticlesTest.h"

#include "core/ScriptObject.h"
#include "gamedata/GameDataImage.h"
#include "particles/ParticleAssets.h"
#include "vm/RefTypes.h"

namespace {

// A file image written word by word; offsets are image offsets. The chunk
// body starts at 8, after a chunk header.
class Image {
public:
    // Eight zero bytes stand in for the chunk header, so the body's first word is at offset 8 and
    // no later offset is 0.
    Image() { Zeros(8); }
    uint32_t Here() const { return static_cast<uint32_t>(bytes.size()); }
    // Appends the value lowest byte first and returns the offset where it starts. Offsets stay
    // valid when the vector grows, which pointers into it would not.
    uint32_t U32(uint32_t v) {
        const uint32_t at = Here();
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return at;
    }
    uint32_t I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
    uint32_t F32(float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        return U32(v);
    }
    uint32_t Zeros(uint32_t n) {
        const uint32_t at = Here();
        bytes.resize(bytes.size() + n);
        return at;
    }
    // Copies the terminating zero too, then pads to a multiple of four so that the next word stays
    // aligned: "stream" takes 7 bytes and is padded to 8.
    uint32_t Text(const char* s) {
        const uint32_t at = Here();
        bytes.insert(bytes.end(), s, s + std::strlen(s) + 1);
        while (bytes.size() % 4) bytes.push_back(0);
        return at;
    }
    // Overwrites four bytes that are already there; it never extends the image, so the space must
    // have been written first.
    void Set(uint32_t at, uint32_t v) { std::memcpy(&bytes[at], &v, 4); }
    void SetF(uint32_t at, float f) { std::memcpy(&bytes[at], &f, 4); }
    std::vector<uint8_t> bytes;
};

// What a test varies in an emitter entry. The region is given as a centre (cx, cy) and a full size
// (w, h), while the loaded asset holds its edges. Each colour carries its alpha in the top byte.
struct EmitterSpec {
    const char* name;
    int32_t mode;
    float number;
    float delay;
    float cx, cy, w, h;
    uint32_t colours[3];
};

// A PSEM chunk of entries (null: an empty entry).
Image PsemImage(const std::vector<const EmitterSpec*>& specs) {
    Image img;
    img.U32(1);
    img.U32(static_cast<uint32_t>(specs.size()));
    // The table starts as zeros at offset 16 and is filled in as entries are written, because an
    // entry's offset is known only after its name has been placed.
    const uint32_t table = img.Zeros(static_cast<uint32_t>(specs.size()) * 4);
    for (size_t i = 0; i < specs.size(); ++i) {
        const EmitterSpec* s = specs[i];
        // The slot keeps offset 0, which the reader takes as an empty entry.
        if (!s) continue;
        const uint32_t name = img.Text(s->name);
        // The entry is 236 zero bytes, of which only the fields set below differ from zero.
        const uint32_t e = img.Zeros(236);
        img.Set(table + static_cast<uint32_t>(i) * 4, e);
        img.Set(e, name);
        img.Set(e + 4, 1);  // enabled
        img.Set(e + 8, static_cast<uint32_t>(s->mode));
        img.SetF(e + 12, s->number);
        img.SetF(e + 20, s->delay);
        img.SetF(e + 24, s->delay);
        img.Set(e + 28, 1);
        img.Set(e + 40, 1);
        img.SetF(e + 52, s->cx), img.SetF(e + 56, s->cy), img.SetF(e + 60, s->w), img.SetF(e + 64, s->h);
        img.Set(e + 72, static_cast<uint32_t>(-1));
        img.Set(e + 76, 1);
        for (int c = 0; c < 3; ++c) img.Set(e + 96 + 4 * static_cast<uint32_t>(c), s->colours[c]);
        // The lifetime: the loading test reads this 50 back as life_min.
        img.SetF(e + 112, 50), img.SetF(e + 116, 50);
        img.SetF(e + 120, 1), img.SetF(e + 124, 1);
        for (uint32_t o = 128; o < 144; o += 4) img.SetF(e + o, 1);
    }
    return img;
}

// A PSYS chunk with one system listing emitter-asset indices.
Image PsysImage(const char* name, const std::vector<int32_t>& emitters, int32_t newToOld) {
    Image img;
    img.U32(1);
    img.U32(1);
    const uint32_t slot = img.Zeros(4);
    const uint32_t text = img.Text(name);
    const uint32_t e = img.Here();
    // The record is the name's offset, the origin (7, 9), the draw-order flag, a zero, the emitter
    // count and then the indices. The tests look for the 7 as xorigin.
    img.U32(text);
    img.I32(7), img.I32(9), img.I32(newToOld), img.I32(0);
    img.I32(static_cast<int32_t>(emitters.size()));
    for (int32_t v : emitters) img.I32(v);
    // The record's position depends on the length of the name, so its table slot is filled in
    // last.
    img.Set(slot, e);
    return img;
}

// Makes the image current, then hands the reader the body without its 8 header bytes, the body's
// size and the image's start, from which the offsets count. The image must outlive whatever the
// reader made from it.
bool Load(bool (*reader)(uint8_t*, uint32_t, uint8_t*), Image& img) {
    GameImage_Set(img.bytes.data(), img.bytes.size());
    return reader(img.bytes.data() + 8, static_cast<uint32_t>(img.bytes.size() - 8), img.bytes.data());
}

// Adds a clean refusal state to the particle fixture and owns the images. The refusal text is
// global, so it is cleared on both sides of a test.
class ParticleAssetsTest : public ParticlesTest {
protected:
    void SetUp() override {
        ParticlesTest::SetUp();
        GameData_ClearRefusal();
    }
    void TearDown() override {
        ParticlesTest::TearDown();
        GameData_ClearRefusal();
        // The image is let go only after the base class has freed the particles; the bytes
        // themselves live on until the fixture is destroyed.
        GameImage_Set(nullptr, 0);
    }
    // Keeps images alive while their names are in use.
    std::vector<Image> images;
};

// The region runs from 100 - 40/2 = 80 to 120 across and from 50 - 20/2 = 40 to 60 down. The three
// alpha bytes are 0x80, 0xFF and 0x00, so a mix-up between the colours would show.
const EmitterSpec kStream{"stream", 0, 2, 0, 100, 50, 40, 20, {0x80112233u, 0xFF445566u, 0x00778899u}};
const EmitterSpec kBurst{"burst", 1, 4, 0, 0, 0, 10, 10, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}};

TEST_F(ParticleAssetsTest, EmittersMakeTypesAndRegionsAndEmptyEntriesKeepTheirSlots) {
    images.push_back(PsemImage({&kStream, nullptr, &kBurst}));
    ASSERT_TRUE(Load(PSEM_Load, images.back()));
    EXPECT_EQ(ParticleEmitterAsset_TableSize(), 3);
    EXPECT_EQ(ParticleEmitterAsset_Get(1), nullptr);
    const CParticleEmitter* a = ParticleEmitterAsset_Get(0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->name, "stream");
    EXPECT_FLOAT_EQ(a->xmin, 80);
    EXPECT_FLOAT_EQ(a->xmax, 120);
    EXPECT_FLOAT_EQ(a->ymin, 40);
    EXPECT_FLOAT_EQ(a->ymax, 60);
    // Types are numbered by filled entries, not by slots: the empty slot 1 makes none, so the
    // emitter in slot 2 gets type 1.
    EXPECT_EQ(a->parttype, 0);
    EXPECT_EQ(ParticleEmitterAsset_Get(2)->parttype, 1);
    const CParticleType* t = ParticleType_Get(0);
    EXPECT_EQ(t->color_mode, 2);
    // Alpha is the colour's top byte over 255: 0x80 gives 128/255, 0xFF gives 1 and 0x00 gives 0.
    // The stored colour keeps that byte as well.
    EXPECT_FLOAT_EQ(t->alpha1, 128.0f / 255);
    EXPECT_FLOAT_EQ(t->alpha2, 1);
    EXPECT_FLOAT_EQ(t->alpha3, 0);
    EXPECT_EQ(static_cast<uint32_t>(t->color[0]), 0x80112233u);
    EXPECT_EQ(t->shape, 1);
    EXPECT_EQ(t->life_min, 50);
}

TEST_F(ParticleAssetsTest, InstantiationWalksTheListBackwardsAndSkipsMissingEmitters) {
    images.push_back(PsemImage({&kStream, nullptr, &kBurst}));
    ASSERT_TRUE(Load(PSEM_Load, images.back()));
    // Growing the outer vector moves the first image, and a moved byte vector keeps its buffer, so
    // names that point into it stay valid.
    images.push_back(PsysImage("fountain", {2, 0, 1, 99, -3}, 1));
    ASSERT_TRUE(Load(PSYS_Load, images.back()));
    const CParticleSystemAsset* asset = ParticleSystemAsset_Get(0);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(ParticleSystemAsset_Find("fountain"), 0);
    const int32_t s = asset->Instantiate(-1, true, nullptr, -1);
    const CParticleSystem* sys = ParticleSystem_Get(s);
    ASSERT_NE(sys, nullptr);
    // From the back, -3 and 99 lie outside the table and 1 is an empty slot, so only 0 (stream)
    // and then 2 (burst) become emitters.
    ASSERT_EQ(sys->emitters.size(), 2u);
    EXPECT_EQ(sys->emitters[0]->name, "stream");
    EXPECT_EQ(sys->emitters[1]->name, "burst");
    // The asset was written with the flag 1, and the system holds its opposite.
    EXPECT_FALSE(sys->oldtonew);
    EXPECT_EQ(sys->xorigin, 7);
    EXPECT_EQ(sys->emitters[1]->count, 4);  // burst at once, and never again by itself
    EXPECT_EQ(sys->emitters[0]->count, 0);
    ParticleSystem_Update(s);
    EXPECT_EQ(sys->emitters[1]->count, 4);
    EXPECT_EQ(sys->emitters[0]->count, 2);  // the stream has started

    // An asset burst at a point: the regions (from x -5 and 80) move by it; missing slots are passed over.
    const int32_t other = NewSystem();
    Particles_BurstAsset(other, 1000, 0, 0);
    const CParticleSystem* o = ParticleSystem_Get(other);
    ASSERT_GE(o->emitters.size(), 3u);
    int32_t total = 0;
    for (const CParticleEmitter* e : o->emitters) total += e->count;
    // No update runs in between: the streaming emitter gives its 2 particles at once here, next to
    // the 4 of the burst.
    EXPECT_EQ(total, 4 + 2);
    for (const CParticleEmitter* e : o->emitters) {
        for (int32_t i = 0; i < e->count; ++i) EXPECT_GE(e->particles[static_cast<size_t>(i)].x, 995);
    }
}

TEST_F(ParticleAssetsTest, BrokenChunksAreRefused) {
    // Both chunks have their count at 12 and their offset table at 16. With kStream alone the name
    // fills 20 to 27, the entry starts at 28 and the image ends at 264, so the cut-short case
    // points at 164 and leaves 100 of 236 bytes. PsysImage("s", {0, 1}) ends at 56; 12 bytes back
    // is 44, the emitter count in front of the two indices.
    struct Case {
        const char* what;
        bool psys;
        void (*breakIt)(Image& img);
    } cases[] = {
        {"entry count past the chunk", false, [](Image& img) { img.Set(12, 1000000); }},
        {"entry offset past the image", false, [](Image& img) { img.Set(16, 0x7FFFFFF0u); }},
        {"entry cut short by the image end", false,
         [](Image& img) { img.Set(16, static_cast<uint32_t>(img.bytes.size()) - 100); }},
        {"name offset outside the image", false,
         [](Image& img) { img.Set(img.bytes[16] | img.bytes[17] << 8, 0x7FFFFFF0u); }},
        {"negative emitter count", true, [](Image& img) { img.Set(img.bytes.size() - 4 * 2 - 4, 0x80000000u); }},
        {"emitter list past the image", true,
         [](Image& img) { img.Set(static_cast<uint32_t>(img.bytes.size()) - 12, 1000000); }},
    };
    for (const Case& c : cases) {
        GameData_ClearRefusal();
        Image img = c.psys ? PsysImage("s", {0, 1}, 0) : PsemImage({&kStream});
        // The name case reads the entry's offset, 28, back from the low two bytes of its table
        // slot and overwrites the word there, which is the name's offset.
        c.breakIt(img);
        EXPECT_FALSE(Load(c.psys ? PSYS_Load : PSEM_Load, img)) << c.what;
        // The text has to name the chunk too, so a refusal that came from the other reader would
        // not pass.
        const std::string text = GameData_RefusalText();
        EXPECT_NE(text.find("Malformed game data"), std::string::npos) << c.what << ": " << text;
        EXPECT_NE(text.find(c.psys ? "PSYS" : "PSEM"), std::string::npos) << c.what << ": " << text;
    }
}

// A member of a struct value (null when absent).
const RValue* Member(const RValue& v, const char* name) {
    // The result points into the struct, so it must not be used after the struct is freed.
    return RValue_GetKind(&v) == VALUE_OBJECT ? v.obj->FindMember(name) : nullptr;
}
// Reads the number without looking at the kind, so it suits only members stored as a real. An
// absent member gives -999, which fails a comparison instead of crashing.
double Real(const RValue& v, const char* name) {
    const RValue* m = Member(v, name);
    return m ? m->real : -999;
}

TEST_F(ParticleAssetsTest, InfoStructsOfAssetsAndRunningSystems) {
    images.push_back(PsemImage({&kStream, nullptr, &kBurst}));
    ASSERT_TRUE(Load(PSEM_Load, images.back()));
    images.push_back(PsysImage("fountain", {2, 0, 1, 99}, 0));
    ASSERT_TRUE(Load(PSYS_Load, images.back()));

    RValue info = CallValue("particle_get_info", {Num(0)});
    ASSERT_EQ(RValue_GetKind(&info), VALUE_OBJECT);
    EXPECT_STREQ(RValue_GetStringText(Member(info, "name")), "fountain");
    EXPECT_EQ(Real(info, "xorigin"), 7);
    EXPECT_EQ(Member(info, "angle"), nullptr);  // assets have no angle or colour
    EXPECT_EQ(RValue_GetKind(Member(info, "oldtonew")), VALUE_BOOL);
    const RValue* emitters = Member(info, "emitters");
    ASSERT_NE(emitters, nullptr);
    ASSERT_EQ(emitters->arr->length, 2);  // missing and empty slots are left out, from the last to the first
    const RValue& first = emitters->arr->values[0];
    EXPECT_STREQ(RValue_GetStringText(Member(first, "name")), "stream");
    EXPECT_EQ(Ref_Index(Member(first, "ind")), 0);
    EXPECT_STREQ(RValue_GetStringText(Member(emitters->arr->values[1], "name")), "burst");
    const RValue* type = Member(first, "parttype");
    ASSERT_NE(type, nullptr);
    // The colour is reported with its alpha byte and as a positive number, although its top bit is
    // set.
    EXPECT_EQ(Real(*type, "color1"), 0x80112233u);
    EXPECT_FLOAT_EQ(static_cast<float>(Real(*type, "alpha1")), 128.0f / 255);
    EXPECT_EQ(Ref_Tag(Member(*type, "sprite")), REFTAG_SPRITE);
    RValue_Free(&info);

    const auto s =
        static_cast<int32_t>(Call("part_system_create", {RValue_MakeRef(REFTAG_PARTICLE_SYSTEM_RESOURCE, 0)}));
    ASSERT_GE(s, 0);
    Call("part_system_angle", {SystemRef(s), Num(30)});
    // Sets the number of emitter 0, the stream, to 0 while the burst keeps its 4. The info struct
    // below then has no type for the first and a full type struct for the second.
    Call("part_emitter_stream", {SystemRef(s), EmitterRef(0), TypeRef(0), Num(0)});
    RValue sys = CallValue("particle_get_info", {SystemRef(s)});
    EXPECT_EQ(Real(sys, "angle"), 30);
    EXPECT_EQ(Real(sys, "color"), 0xFFFFFF);
    EXPECT_STREQ(RValue_GetStringText(Member(sys, "name")), "fountain");
    const RValue* running = Member(sys, "emitters");
    ASSERT_EQ(running->arr->length, 2);
    EXPECT_EQ(RValue_GetKind(Member(running->arr->values[0], "parttype")), VALUE_UNDEFINED);  // number 0
    EXPECT_EQ(RValue_GetKind(Member(running->arr->values[1], "parttype")), VALUE_OBJECT);
    RValue_Free(&sys);

    EXPECT_EQ(Call("particle_exists", {Num(0)}), 1);
    Call("particle_delete", {Num(0)});
    EXPECT_EQ(Call("particle_exists", {Num(0)}), 0);
    // Checked before the two calls that are meant to fail, so the errors counted below can only be
    // theirs.
    EXPECT_TRUE(raised.empty());
    Call("particle_delete", {Num(0)});
    RValue none = CallValue("part_system_get_info", {SystemRef(777)});
    EXPECT_EQ(RValue_GetKind(&none), VALUE_UNDEFINED);
    ASSERT_EQ(raised.size(), 2u);
    EXPECT_EQ(raised[0], "particle_delete argument 1 invalid reference to (particle_system_resource) - requested 0");
    EXPECT_EQ(raised[1],
              "part_system_get_info argument 1 invalid reference to (particle_system_instance) - requested 777");
}

TEST_F(ParticleAssetsTest, ParticleAddRoundTripAndRollback) {
    images.push_back(PsemImage({&kStream, nullptr, &kBurst}));
    ASSERT_TRUE(Load(PSEM_Load, images.back()));
    images.push_back(PsysImage("fountain", {2, 0}, 1));
    ASSERT_TRUE(Load(PSYS_Load, images.back()));
    const int32_t typesBefore = ParticleType_Count();

    RValue info = CallValue("particle_get_info", {Num(0)});
    RValue copy;
    // CallValue frees its arguments, and info is compared with the new asset further down, so a
    // copy is passed.
    RValue_InitCopy(&copy, &info);
    RValue added = CallValue("particle_add", {copy});
    ASSERT_EQ(RValue_GetKind(&added), VALUE_REF);
    ASSERT_EQ(Ref_Index(&added), 1);
    EXPECT_EQ(ParticleType_Count(), typesBefore + 2);  // a new type per emitter
    RValue again = CallValue("particle_get_info", {Num(1)});
    // The name is not taken over: the source struct says "fountain", the added asset has an empty
    // name.
    EXPECT_STREQ(RValue_GetStringText(Member(again, "name")), "");
    EXPECT_EQ(RValue_GetKind(Member(again, "oldtonew")), VALUE_BOOL);
    EXPECT_EQ(Member(again, "oldtonew")->real, Member(info, "oldtonew")->real);
    const ValueArray* before = Member(info, "emitters")->arr;
    const ValueArray* after = Member(again, "emitters")->arr;
    ASSERT_EQ(after->length, 2);
    for (int32_t k = 0; k < 2; ++k) {
        // particle_add adds them first to last; the info lists them last to first.
        const RValue& a = before->values[k];
        // The source lists stream, burst. Added in that order and listed from the back, they come
        // out as burst, stream, so entry 0 is compared with entry 1 and the other way round.
        const RValue& b = after->values[1 - k];
        EXPECT_STREQ(RValue_GetStringText(Member(a, "name")), RValue_GetStringText(Member(b, "name")));
        for (const char* m : {"mode", "number", "xmin", "xmax", "ymin", "ymax", "delay_unit"})
            EXPECT_EQ(Real(a, m), Real(b, m)) << m;
        const RValue* ta = Member(a, "parttype");
        const RValue* tb = Member(b, "parttype");
        // A parttype given as a struct makes a type of its own with equal values; it does not
        // share the one its "ind" names.
        EXPECT_NE(Ref_Index(Member(*ta, "ind")), Ref_Index(Member(*tb, "ind")));
        EXPECT_EQ(Real(*tb, "color_mode"), 2);
        for (const char* m : {"color1", "color2", "color3", "alpha1", "alpha2", "alpha3", "life_min", "shape"})
            EXPECT_EQ(Real(*ta, m), Real(*tb, m)) << m;
    }
    EXPECT_TRUE(raised.empty());

    // A bad value in the second emitter frees the first emitter's record and
    // type and the asset; the next asset takes the following index.
    const int32_t emitterSlots = ParticleEmitterAsset_TableSize();
    const int32_t types = ParticleType_Count();
    RValue broken = CallValue("particle_get_info", {Num(0)});
    RValue two = Num(2);
    // The second emitter is the one spoiled, so the first has already been made when the error
    // comes and has to be undone.
    RValue* second = &Member(broken, "emitters")->arr->values[1];
    second->obj->SetMemberValue("mode", &two, RVALUE_FLAGS_DEFAULT);
    RValue refused = CallValue("particle_add", {broken});
    EXPECT_EQ(RValue_GetKind(&refused), VALUE_UNDEFINED);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0],
              "particle_add emitters[1].mode invalid value (2) needs to be a valid particle emitter mode constant");
    EXPECT_EQ(ParticleType_Count(), types);
    EXPECT_EQ(ParticleSystemAsset_Get(2), nullptr);
    int32_t filled = 0;
    // Counts filled slots rather than comparing table sizes, because a freed record may leave an
    // empty slot behind.
    for (int32_t i = 0; i < ParticleEmitterAsset_TableSize(); ++i) filled += ParticleEmitterAsset_Get(i) != nullptr;
    EXPECT_EQ(filled, emitterSlots);  // the refused record is gone again

    // Wrong kinds: an int32 origin, a parttype that is neither a reference nor a struct.
    struct Case {
        const char* member;
        RValue value;
        bool inEmitter;
        std::string message;
    } cases[] = {
        {"xorigin", RValue_MakeInt32(3), false, "particle_add xorigin invalid type (int32) needs to be a number"},
        {"parttype", Num(5), true,
         "particle_add emitters[0].parttype invalid type (number) needs to be a particle type ref or a struct"},
    };
    for (Case& c : cases) {
        raised.clear();
        // Each case needs a fresh struct, since the last one was altered and then freed by
        // CallValue.
        RValue v = CallValue("particle_get_info", {Num(0)});
        CScriptObject* target = c.inEmitter ? Member(v, "emitters")->arr->values[0].obj : v.obj;
        target->SetMemberValue(c.member, &c.value, RVALUE_FLAGS_DEFAULT);
        RValue r = CallValue("particle_add", {v});
        EXPECT_EQ(RValue_GetKind(&r), VALUE_UNDEFINED) << c.member;
        ASSERT_EQ(raised.size(), 1u) << c.member;
        EXPECT_EQ(raised[0], c.message);
    }
    raised.clear();
    // A running system without emitters gives a struct with an empty list.
    const auto system = static_cast<int32_t>(Call("part_system_create", {}));
    RValue ok = CallValue("particle_add", {CallValue("part_system_get_info", {SystemRef(system)})});
    // Index 0 is the loaded asset and 1 the round trip; the bad mode used up 2 and the two wrong
    // kinds 3 and 4, which leaves 5.
    EXPECT_EQ(Ref_Index(&ok), 5);  // the refused three kept their indices
    RValue okInfo = CallValue("particle_get_info", {Num(5)});
    EXPECT_EQ(Member(okInfo, "emitters")->arr->length, 0);
    EXPECT_TRUE(raised.empty());
    RValue_Free(&okInfo);
    RValue_Free(&info);
    RValue_Free(&again);
}

}  // namespace
