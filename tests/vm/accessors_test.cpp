// Native accessor ("Property") members: reads run the getter, writes the
// setter, on the accessor's context or else on the object being accessed.
#include <string>
#include <vector>

#include "VmTestSupport.h"
#include "core/CoreServices.h"
#include "core/ScriptObject.h"
#include "vm/GlobalSave.h"
#include "vm/ValueStream.h"
#include "vm/Values.h"
#include "vm/VariableAccess.h"
#include "vm/Variables.h"
#include "vm/interpreter/ValueAccess.h"

namespace {

// Owns the objects a test makes and the log of accessor calls. The log is static because Getter
// and Setter are plain functions with no fixture to write to, so SetUp empties it before each
// test.
class Accessors : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        CaptureRaisedErrors();
        calls.clear();
    }
    void TearDown() override {
        for (CScriptObject* o : made) {
            // Objects go in creation order, and in the first test proto is made before child.
            // Cutting the link here means child is recycled without a pointer to an object that
            // was already given back.
            o->m_prototype = nullptr;
            // A test may leave an object marked as a shared prototype when an ASSERT returns
            // early, so the kind is put back here too. Property objects keep theirs.
            if (o->m_objectKind != OBJECT_KIND_PROPERTY) o->m_objectKind = OBJECT_KIND_STRUCT;
            CScriptObject::Recycle(o, false);
        }
        made.clear();
        VmTest::TearDown();
    }
    // The result belongs to `made`; a test must not recycle it itself.
    CScriptObject* Struct() {
        made.push_back(CScriptObject::Create(4, VALUE_UNSET, OBJECT_KIND_STRUCT));
        return made.back();
    }
    // A null context makes an accessor that works on whatever object is being read or written.
    // Either function may be null as well.
    CScriptObject* Accessor(void* context, NativeScriptFunction getter, NativeScriptFunction setter) {
        made.push_back(Property_Create(context, getter, setter));
        return made.back();
    }
    // Fills the slot by hand, because a variable write to a slot that already holds an accessor
    // would run its setter instead of replacing it.
    static void Hold(CScriptObject* obj, int32_t id, CScriptObject* accessor) {
        RValue* slot = obj->GetOrCreateMember(id);
        slot->obj = accessor;
        slot->flags = 0;
        slot->kind = VALUE_OBJECT;
    }

    std::vector<CScriptObject*> made;

public:
    // One run of Getter or Setter. `on` is the self it was given, and a get logs 0 as its value.
    struct Call {
        std::string what;
        const void* on;
        int argc;
        double value;
        int64_t index;
    };
    static std::vector<Call> calls;
};

std::vector<Accessors::Call> Accessors::calls;

// Receives the array index as its only argument, read as an integer through v64.
RValue* Getter(CInstance* self, CInstance*, RValue* result, int argc, RValue** args) {
    Accessors::calls.push_back({"get", self, argc, 0, args[0]->v64});
    *result = RValue_MakeReal(42);
    return result;
}

RValue* Setter(CInstance* self, CInstance*, RValue* result, int argc, RValue** args) {
    // The new value comes first here, so the index is one place later than in Getter.
    Accessors::calls.push_back({"set", self, argc, args[0]->real, args[1]->v64});
    return result;
}

TEST_F(Accessors, ReadsAndWritesRunTheGetterAndSetterOnTheRightObject) {
    CScriptObject* context = Struct();
    CScriptObject* bound = Accessor(context, Getter, Setter);
    CScriptObject* unbound = Accessor(nullptr, Getter, Setter);
    CScriptObject* proto = Struct();
    CScriptObject* child = Struct();
    // child has no members of its own, so both ids are found only through the prototype.
    child->m_prototype = proto;
    Hold(proto, 100001, bound);
    Hold(proto, 100002, unbound);
    const int64_t whole = ARRAY_INDEX_WHOLE_VALUE;

    RValue out = RValue_MakeUndefined();
    ASSERT_TRUE(Variable_Instance_Get(child, 100001, ARRAY_INDEX_WHOLE_VALUE, &out, false));
    EXPECT_EQ(out.real, 42);
    // The index 3 must arrive at the getter unchanged; calls[1].index checks it.
    ASSERT_TRUE(Variable_Instance_Get(child, 100002, 3, &out, false));
    EXPECT_EQ(out.real, 42);
    RValue seven = RValue_MakeReal(7);
    EXPECT_TRUE(Variable_Instance_Set(child, 100001, ARRAY_INDEX_WHOLE_VALUE, &seven));
    EXPECT_TRUE(Variable_Instance_Set(child, 100002, ARRAY_INDEX_WHOLE_VALUE, &seven));
    // The writes went through the inherited accessors, not into new members.
    EXPECT_TRUE(!child->m_members || !child->m_members->Find(100001));
    EXPECT_TRUE(!child->m_members || !child->m_members->Find(100002));

    // Stops the test here if a call is missing, since the lines below index calls[0] to calls[3].
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].what, "get");
    EXPECT_EQ(calls[0].on, context);
    EXPECT_EQ(calls[0].index, whole);
    EXPECT_EQ(calls[0].argc, 1);
    EXPECT_EQ(calls[1].on, child);  // no context: the object being read
    EXPECT_EQ(calls[1].index, 3);
    EXPECT_EQ(calls[2].what, "set");
    EXPECT_EQ(calls[2].on, context);
    EXPECT_EQ(calls[2].value, 7);
    EXPECT_EQ(calls[2].index, whole);
    EXPECT_EQ(calls[3].on, child);
    // The core layer's member reads see the value too.
    EXPECT_EQ(child->InternalGetMember(100001)->real, 42);
    EXPECT_TRUE(raised.empty());
    RValue_Free(&out);
}

TEST_F(Accessors, MissingPartsReportOrDoNothing) {
    CScriptObject* prototypeContext = Struct();
    // The last three cases share this context. Two of them still report an error, so a missing
    // getter or setter is noticed before the context's kind is looked at.
    prototypeContext->m_objectKind = OBJECT_KIND_SHARED_PROTOTYPE;
    struct Case {
        const char* what;
        void* context;
        NativeScriptFunction getter;
        NativeScriptFunction setter;
        bool write;
        const char* error;  // "" when nothing is reported
        size_t calls;
    };
    const Case cases[] = {
        {"no context and no self", nullptr, Getter, Setter, false, "Dynamically bound property called with NULL self", 0},
        {"no getter", prototypeContext, nullptr, Setter, false, "Unable to get property", 0},
        {"no setter", prototypeContext, Getter, nullptr, true, "Unable to set property", 0},
        {"root prototype as context", prototypeContext, Getter, Setter, false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both logs are cleared per case, so the counts below belong to one access only.
        raised.clear();
        calls.clear();
        CScriptObject* accessor = Accessor(c.context, c.getter, c.setter);
        RValue out = RValue_MakeUndefined();
        RValue one = RValue_MakeReal(1);
        if (c.write) {
            Property_Set(accessor, &one, nullptr, ARRAY_INDEX_WHOLE_VALUE);
        } else {
            Property_Get(&out, accessor, nullptr, ARRAY_INDEX_WHOLE_VALUE);
            // Holds for the reported failures as well as for the silent one.
            EXPECT_EQ(RValue_GetKind(&out), VALUE_UNDEFINED);
        }
        EXPECT_EQ(calls.size(), c.calls);
        if (*c.error) {
            ASSERT_EQ(raised.size(), 1u);
            EXPECT_EQ(raised[0], c.error);
        } else {
            EXPECT_TRUE(raised.empty());
        }
    }
    prototypeContext->m_objectKind = OBJECT_KIND_STRUCT;
}

CScriptObject* g_global = nullptr;
CScriptObject* Global() { return g_global; }
// Constant, so the save and the load get the same answer.
int32_t CheckWord() { return 42; }

TEST_F(Accessors, LoadingASaveWritesAnAccessorGlobalThroughItsSetter) {
    g_global = Struct();
    g_VMGameDataHooks.globalStruct = Global;
    g_VMGameDataHooks.variableCheckWord = CheckWord;
    const int32_t volume = Variable_FindOrAddId("volume");
    *g_global->GetOrCreateMember(volume) = RValue_MakeReal(0.5);
    MemoryValueStream stream;
    ASSERT_TRUE(Variable_Global_Save(stream));

    // The accessor goes in only after the save, so the stream holds the plain 0.5 and not the
    // getter's 42.
    CScriptObject* accessor = Accessor(g_global, Getter, Setter);
    Hold(g_global, volume, accessor);
    // Without this the load would start reading where the save stopped writing.
    stream.Rewind();
    ASSERT_TRUE(Variable_Global_Load(stream, false));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].what, "set");
    EXPECT_EQ(calls[0].value, 0.5);
    EXPECT_EQ(calls[0].index, int64_t{ARRAY_INDEX_WHOLE_VALUE});
    // The setter stores nothing, so finding the accessor still in the slot shows that the load did
    // not overwrite it with 0.5.
    EXPECT_EQ(g_global->GetOrCreateMember(volume)->obj, accessor);
    g_global = nullptr;
}

}  // namespace
