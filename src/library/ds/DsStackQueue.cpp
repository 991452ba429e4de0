// ds_stack (last in, first out) and ds_queue (first in, first out).
#include <cstring>

#include "library/ds/DsSupport.h"
#include "library/ds/DsText.h"

namespace {

// Storage grown to n slots, the new slots the number 0.
bool GrowTo(RValue*& values, int32_t& capacity, int64_t n) {
    // Never shrinks; a capacity that already suffices leaves the storage alone.
    if (n <= capacity) return true;
    if (!Ds_Realloc(values, n)) return false;
    capacity = int32_t(n);
    return true;
}

// Storage of exactly n slots holding the number 0 (old contents released).
bool ExactStorage(RValue*& values, int32_t& capacity, int64_t n) {
    // On failure the old pointer and capacity stay as they were. Callers release the old values
    // first, because the memset wipes the slots without freeing them.
    if (!Ds_Realloc(values, n)) return false;
    capacity = int32_t(n);
    if (values) std::memset(values, 0, size_t(n) * sizeof(RValue));
    return true;
}

// Moves the value of a slot into the result, leaving the number 0 behind.
void MoveOut(RValue* slot, RValue& result) {
    // Ownership moves with the plain struct assignment. The slot must then be overwritten, or a
    // later release of the container would free the same value twice.
    RValue_Free(&result);
    result = *slot;
    *slot = RValue_MakeReal(0);
}

// The text's header and count fields, then the batch of values.
bool ReadHeader(MemoryValueStream& s, const char* text, int32_t base, bool legacy, int* encoding) {
    // Accepts base + 1 to base + 3 as header, so a queue text (200 and up) is refused by a stack
    // (100 and up) and the other way round.
    DsText_FromHex(text, s);
    int32_t header = 0;
    if (!s.ReadInt32(&header)) return false;
    *encoding = DsText_Encoding(header, base, legacy);
    return *encoding >= 0;
}

}  // namespace

// ---- DsStack ---------------------------------------------------------------

DsStack::~DsStack() {
    Clear();
    Ds_DetachProxy(proxy);
}

// Values lie bottom to top in slots 0 to count - 1. Storage grows before anything else changes, so
// a failed push leaves the contents as they were.
bool DsStack::Push(const RValue* v) {
    // Grows in steps of 16 slots: the first push makes room for 16, the seventeenth for 32.
    if (count >= capacity && !GrowTo(values, capacity, int64_t(count) + 16)) return false;
    Ds_EnsureProxy(proxy, DS_KIND_STACK, this, v);
    // Opened before the copy so that the value is stored while this container's proxy is the
    // current owner.
    DsOwnerScope owner(proxy);
    RValue_Copy(&values[count], v);
    ++count;
    return true;
}

// Gives the storage back as well, so the next push allocates afresh.
void DsStack::Clear() {
    Ds_ReleaseRange(values, 0, count);
    MEM_FREE(values);
    values = nullptr;
    count = 0;
    capacity = 0;
    Ds_DetachProxy(proxy);
}

void DsStack::Copy(const DsStack& source) {
    // Copying onto itself would release the values before they could be read.
    if (&source == this) return;
    Ds_ReleaseRange(values, 0, count);
    count = 0;
    // The old values are already gone here, so a failure leaves an empty stack.
    if (!ExactStorage(values, capacity, source.capacity)) return;
    Ds_EnsureProxyWhen(proxy, DS_KIND_STACK, this, source.proxy != nullptr);
    DsOwnerScope owner(proxy);
    for (int32_t i = 0; i < source.count; ++i) RValue_Copy(&values[i], &source.values[i]);
    count = source.count;
}

void DsStack::Write(MemoryValueStream& s) const {
    // 103 is base 100 plus 3, which DsText_Encoding reads as the current encoding. A stack holding
    // one real takes 4 + 4 + 4 + 8 = 20 bytes, or 40 hex digits.
    s.WriteInt32(103);
    s.WriteInt32(count);
    for (int32_t i = 0; i < count; ++i) DsText_WriteValue(s, &values[i]);
}

bool DsStack::Read(const char* text, bool legacy) {
    MemoryValueStream s;
    int encoding = 0;
    if (!ReadHeader(s, text, 100, legacy, &encoding)) return false;
    int32_t n = 0;
    s.ReadInt32(&n);
    DsValueBatch batch;
    // The whole text is parsed into the batch before the stack is touched, so a malformed value or
    // a negative count leaves the old contents in place.
    if (!batch.Read(s, encoding, n)) return false;
    Clear();
    // Past Clear there is no way back: if this fails, the stack stays empty.
    if (!ExactStorage(values, capacity, n)) return false;
    Ds_EnsureProxyWhen(proxy, DS_KIND_STACK, this, batch.AnyTraced());
    DsOwnerScope owner(proxy);
    // The batch keeps its own values and releases them when it goes out of scope.
    for (int32_t i = 0; i < n; ++i) RValue_Copy(&values[i], &batch.Values()[size_t(i)]);
    count = n;
    return true;
}

void DsStack::Mark() const {
    // Slots from count upward are skipped; popped ones hold the number 0.
    for (int32_t i = 0; i < count; ++i) Ds_MarkValue(&values[i]);
}

// ---- DsQueue ---------------------------------------------------------------

DsQueue::~DsQueue() {
    // Unlike the stack's, this Clear keeps the storage block, so it has to be freed separately.
    Clear();
    MEM_FREE(values);
    values = nullptr;
    Ds_DetachProxy(proxy);
}

// count is the index one past the last value, not the number waiting: the live values are slots
// head to count - 1. Dequeued slots at the front are not reused until Dequeue moves the values
// down.
bool DsQueue::Enqueue(const RValue* v) {
    if (count >= capacity && !GrowTo(values, capacity, int64_t(count) + 16)) return false;
    Ds_EnsureProxy(proxy, DS_KIND_QUEUE, this, v);
    DsOwnerScope owner(proxy);
    RValue_Copy(&values[count], v);
    ++count;
    return true;
}

// Returns the slot of the oldest value, or null when the queue is empty. The value still sits in
// the slot, and the caller must move it out before the queue is changed again.
RValue* DsQueue::Dequeue() {
    if (head >= count) return nullptr;
    const int32_t a = head;
    const int32_t h = head + 1;
    head = h;
    // Moving down waits until more than 16 slots are dead and they exceed half of count, so that
    // small queues are not shifted on each call.
    if (h <= 16 || h <= count / 2) return &values[a];
    // The dead front has grown large: move the live values down.
    for (int32_t i = 0; i < count - h; ++i) {
        // Here count < 2h, so the targets end below slot a and the returned value survives. With
        // count 33 and h 17, slots 17 to 32 move to 0 to 15, and slot 16 is the one returned.
        RValue_Free(&values[i]);
        values[i] = values[h + i];
        values[h + i] = RValue_MakeReal(0);
    }
    count -= h;
    head = 0;
    return &values[a];
}

void DsQueue::Clear() {
    // Runs to capacity rather than count, so dead and spare slots are released too.
    for (int32_t i = 0; i < capacity; ++i) {
        RValue_Free(&values[i]);
        values[i] = RValue_MakeUndefined();
    }
    count = 0;
    head = 0;
    // The block stays in values while capacity reads 0, so the next Enqueue goes through GrowTo
    // and reallocates that block to 16 slots.
    capacity = 0;
    Ds_DetachProxy(proxy);
}

void DsQueue::Copy(const DsQueue& source) {
    if (&source == this) return;
    // Every value held before goes, spare slots included.
    const int32_t oldSlots = capacity;
    for (int32_t i = 0; i < oldSlots; ++i) {
        RValue_Free(&values[i]);
        values[i] = RValue_MakeReal(0);
    }
    count = 0;
    head = 0;
    if (!Ds_Realloc(values, source.capacity)) {
        capacity = 0;
        return;
    }
    capacity = source.capacity;
    if (values) std::memset(values, 0, size_t(capacity) * sizeof(RValue));
    Ds_EnsureProxyWhen(proxy, DS_KIND_QUEUE, this, source.proxy != nullptr);
    DsOwnerScope owner(proxy);
    // Slots keep their positions, dead front and spare ones included, which is why head and count
    // can be taken over unchanged.
    for (int32_t i = 0; i < capacity; ++i) RValue_Copy(&values[i], &source.values[i]);
    count = source.count;
    head = source.head;
}

// Writes header, count, head, capacity and then every slot. After three enqueues and one dequeue
// on a new queue the fields are 203, 3, 1, 16, followed by 16 values.
void DsQueue::Write(MemoryValueStream& s) const {
    s.WriteInt32(203);
    s.WriteInt32(count);
    s.WriteInt32(head);
    s.WriteInt32(capacity);
    for (int32_t i = 0; i < capacity; ++i) DsText_WriteValue(s, &values[i]);
}

bool DsQueue::Read(const char* text, bool legacy) {
    MemoryValueStream s;
    int encoding = 0;
    if (!ReadHeader(s, text, 200, legacy, &encoding)) return false;
    int32_t newCount = 0, newHead = 0, n = 0;
    s.ReadInt32(&newCount);
    s.ReadInt32(&newHead);
    s.ReadInt32(&n);
    // A text that breaks 0 <= head <= count <= slots is refused.
    if (newHead < 0 || newHead > newCount || newCount > n) return false;
    DsValueBatch batch;
    if (!batch.Read(s, encoding, n)) return false;
    // Reached only once the batch has parsed completely, so a refused text leaves the queue as it
    // was.
    Clear();
    if (!Ds_Realloc(values, n)) return false;
    capacity = n;
    if (values) std::memset(values, 0, size_t(n) * sizeof(RValue));
    Ds_EnsureProxyWhen(proxy, DS_KIND_QUEUE, this, batch.AnyTraced());
    DsOwnerScope owner(proxy);
    for (int32_t i = 0; i < n; ++i) RValue_Copy(&values[i], &batch.Values()[size_t(i)]);
    count = newCount;
    head = newHead;
    return true;
}

void DsQueue::Mark() const {
    // Starts at head, so values in the dead front are not kept alive by this queue.
    for (int32_t i = head; i < count; ++i) Ds_MarkValue(&values[i]);
}

// ---- builtins --------------------------------------------------------------

namespace {

DsStack* StackArg(const RValue* args, int i) { return Ds_Arg(g_DsStacks, args, i, REFTAG_DS_STACK); }
DsQueue* QueueArg(const RValue* args, int i) { return Ds_Arg(g_DsQueues, args, i, REFTAG_DS_QUEUE); }

using StackBuiltins = DsCommonBuiltins<DsStack, g_DsStacks, REFTAG_DS_STACK, false>;

void F_StackCreate(DS_BUILTIN_ARGS) { result = Ds_AdoptHandle(g_DsStacks, REFTAG_DS_STACK, new DsStack()); }

void F_StackPush(DS_BUILTIN_ARGS) {
    if (argc < 1) return;
    DsStack* s = StackArg(args, 0);
    if (!s) return;
    // Pushes from left to right, so the last argument ends on top. A failed push stops the loop,
    // and the values pushed before it stay.
    for (int i = 1; i < argc; ++i)
        if (!s->Push(&args[i])) return;
}

void F_StackPop(DS_BUILTIN_ARGS) {
    if (argc < 1) return;
    DsStack* s = StackArg(args, 0);
    if (!s || s->count == 0) return;
    // Lowered first, so count is now the index of the old top: with 3 values, slot 2. An empty
    // stack never gets here and leaves result untouched.
    --s->count;
    MoveOut(&s->values[s->count], result);
}

void F_StackTop(DS_BUILTIN_ARGS) {
    if (argc < 1) return;
    DsStack* s = StackArg(args, 0);
    if (!s || s->count == 0) return;
    // Copies instead of moving, since the value stays on the stack.
    RValue_Copy(&result, &s->values[s->count - 1]);
}

using QueueBuiltins = DsCommonBuiltins<DsQueue, g_DsQueues, REFTAG_DS_QUEUE, false>;

void F_QueueCreate(DS_BUILTIN_ARGS) { result = Ds_AdoptHandle(g_DsQueues, REFTAG_DS_QUEUE, new DsQueue()); }

void F_QueueEnqueue(DS_BUILTIN_ARGS) {
    if (argc < 1) return;
    DsQueue* q = QueueArg(args, 0);
    if (!q) return;
    for (int i = 1; i < argc; ++i)
        if (!q->Enqueue(&args[i])) return;
}

void F_QueueDequeue(DS_BUILTIN_ARGS) {
    if (argc < 1) return;
    DsQueue* q = QueueArg(args, 0);
    if (!q) return;
    // The slot is emptied at once, before another queue operation can reuse it.
    if (RValue* slot = q->Dequeue()) MoveOut(slot, result);
}

void F_QueueHead(DS_BUILTIN_ARGS) {
    if (argc < 1) return;
    DsQueue* q = QueueArg(args, 0);
    if (q && q->head < q->count) RValue_Copy(&result, &q->values[q->head]);
}

void F_QueueTail(DS_BUILTIN_ARGS) {
    if (argc < 1) return;
    DsQueue* q = QueueArg(args, 0);
    // The head test matters here too: in a drained queue, slot count - 1 belongs to a value
    // already dequeued.
    if (q && q->head < q->count) RValue_Copy(&result, &q->values[q->count - 1]);
}

}  // namespace

void Ds_RegisterStackBuiltins() {
    Function_Add("ds_stack_create", F_StackCreate, 0);
    Function_Add("ds_stack_destroy", StackBuiltins::Destroy, 1);
    Function_Add("ds_stack_clear", StackBuiltins::Clear, 1);
    Function_Add("ds_stack_copy", StackBuiltins::Copy, 2);
    Function_Add("ds_stack_size", StackBuiltins::Size, 1);
    Function_Add("ds_stack_empty", StackBuiltins::Empty, 1);
    // Push takes a varying number of values and loops over argc, hence -1 instead of a fixed
    // count.
    Function_Add("ds_stack_push", F_StackPush, -1);
    Function_Add("ds_stack_pop", F_StackPop, 1);
    Function_Add("ds_stack_top", F_StackTop, 1);
    Function_Add("ds_stack_write", StackBuiltins::Write, 1);
    Function_Add("ds_stack_read", StackBuiltins::Read, 2);
}

void Ds_RegisterQueueBuiltins() {
    Function_Add("ds_queue_create", F_QueueCreate, 0);
    Function_Add("ds_queue_destroy", QueueBuiltins::Destroy, 1);
    Function_Add("ds_queue_clear", QueueBuiltins::Clear, 1);
    Function_Add("ds_queue_copy", QueueBuiltins::Copy, 2);
    Function_Add("ds_queue_size", QueueBuiltins::Size, 1);
    Function_Add("ds_queue_empty", QueueBuiltins::Empty, 1);
    Function_Add("ds_queue_enqueue", F_QueueEnqueue, -1);
    Function_Add("ds_queue_dequeue", F_QueueDequeue, 1);
    Function_Add("ds_queue_head", F_QueueHead, 1);
    Function_Add("ds_queue_tail", F_QueueTail, 1);
    Function_Add("ds_queue_write", QueueBuiltins::Write, 1);
    Function_Add("ds_queue_read", QueueBuiltins::Read, 2);
}
