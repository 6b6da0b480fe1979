// Spectral array pools. Each family (vectors, rows, tables) lives in chunks of
// 8U/B base slots, 8U the largest capacity and B the capacity the manager
// starts at; a base slot is a header and the data of B frequencies (a vector
// keeps room for one value more). At capacity C a slot spans C/B base slots,
// so a chunk holds 8U/C slots whatever the capacity, and the header's share
// of a slot falls as the starting capacity grows. Every slot starts with its
// header (kind word and owner address) just in front of its data, so the pool
// finds both from the data address alone. Doubling the capacity keeps the
// even slots of a chunk where they are (their area grows over the odd
// neighbour's) and moves the odd ones into chunks reserved beforehand.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "utils/records.h"
#include "utils/arrays.h"
#include "utils/utils.h"

namespace {

struct SlotHeader {
    int kind;
    int note;    // a conversion matrix holder's own word (ConversionMatrixNote)
    void *owner; // address of the holder's pointer variable, or null
};
static_assert(sizeof(SlotHeader) == 16, "slot data stays 16-byte aligned");
static_assert(offsetof(SlotHeader, note) == sizeof(SlotHeader) - kConversionMatrixNoteOffset,
              "the note word sits where ConversionMatrixNote reads it");

// Chunk: a link word padded to 16 bytes, then U + 1 cells.
struct Chunk {
    Chunk *next;
    void *pad;
};

struct ReturnNode {
    void *data; // first word: a moved slot rewrites it like a holder's pointer
    ReturnNode *next;
};

struct Family {
    int kind;          // kind word of a fresh slot
    size_t baseBytes;  // header plus data room of a slot at the base capacity
    int baseCapacity;  // the manager's starting capacity B
    bool zeroFill;     // fresh chunks are cleared
    Chunk *first;
    Chunk *last;       // chunk new slots are carved from
    int left;          // unused slots of the last chunk
};

// Data bytes per frequency of each family, and the vectors' spare value.
constexpr size_t kVectorBytes = sizeof(SpectralVector);
constexpr size_t kRowBytes = 4 * sizeof(double);
constexpr size_t kTableBytes = sizeof(double *);

// A base slot: the header, `capacity` frequencies and `spare` bytes, all
// multiples of 16 so every slot's data stays 16-byte aligned.
constexpr size_t BaseSlotBytes(size_t perFrequency, int capacity, size_t spare)
{
    return sizeof(SlotHeader) + perFrequency * (size_t)capacity + spare;
}
static_assert(BaseSlotBytes(kTableBytes, 8, 0) % 16 == 0 && BaseSlotBytes(kVectorBytes, 8, kVectorBytes) % 16 == 0,
              "base slots keep the data 16-byte aligned");

ReturnNode *UnusedReturnNodes = nullptr;
std::vector<ReturnNode *> returnNodeBlocks;

} // namespace

struct ArrayMemoryManager {
    int capacity;
    int count;
    int limit; // U: the largest capacity is 8 U
    Family vectors;
    Family tables;
    Family rows;
    ReturnNode *vectorFree;
    ReturnNode *fullFree;
    ReturnNode *reducedFree;
    ReturnNode *bareFree;
    ReturnNode *rowFree;
};

namespace {

} // namespace

int ReportTooManyFrequencies(int count, int most)
{
    PrintErrorMessages(5, nullptr,
                       "    Too many frequencies/harmonics are needed to analyze this circuit;\n"
                       "    `%d' are needed, and there is currently a maximum of `%d'.  Please\n"
                       "    lower one or more of the attribute values of \"Order\" or \"MaxOrder\"\n"
                       "    on the analysis component.  Alternatively, the \"MaxSpectralSize\"\n"
                       "    parameter on the Options component (you may have to insert one) can be\n"
                       "    increased (the current value is %d), at a cost of potentially greatly\n"
                       "    increased memory usage.\n",
                       count, most, most);
    return 5;
}

namespace {

int CurrentLimit() { return gCircuit && gCircuit->MaxSpectralSize > 0 ? gCircuit->MaxSpectralSize : 64; }

int BaseSlotsPerChunk(const Family &family, int limit) { return 8 * limit / family.baseCapacity; }

size_t ChunkBytes(const Family &family, int limit)
{
    return sizeof(Chunk) + (size_t)BaseSlotsPerChunk(family, limit) * family.baseBytes;
}

// Bytes of one slot at `capacity`, header included.
size_t SlotBytes(const Family &family, int capacity)
{
    return (size_t)(capacity / family.baseCapacity) * family.baseBytes;
}

char *Cells(Chunk *chunk) { return reinterpret_cast<char *>(chunk) + sizeof(Chunk); }

int SlotsPerChunk(const ArrayMemoryManager *m) { return 8 * m->limit / m->capacity; }

SlotHeader *SlotAt(const Family &family, Chunk *chunk, int slot, int capacity)
{
    return reinterpret_cast<SlotHeader *>(Cells(chunk) + (size_t)slot * SlotBytes(family, capacity));
}

void *DataOf(SlotHeader *header) { return header + 1; }

// Bytes from a slot's data to the next slot's header.
size_t SlotRoom(const Family &family, int capacity) { return SlotBytes(family, capacity) - sizeof(SlotHeader); }
SlotHeader *HeaderOf(const void *data) { return const_cast<SlotHeader *>(static_cast<const SlotHeader *>(data) - 1); }

// Owners are pointer variables of several types; the address is written
// through memcpy so that no type is assumed.
void SetOwnerPointer(void *owner, void *value)
{
    if (owner)
        std::memcpy(owner, &value, sizeof value);
}

// Every hand-out clears the holder's note (ConversionMatrixNote).
void HandOut(SlotHeader *header, void *owner)
{
    header->note = 0;
    header->owner = owner;
    SetOwnerPointer(owner, DataOf(header));
}

// Refills the unused return nodes with a block of 100; false without memory.
[[gnu::noinline]] bool RefillReturnNodes()
{
    auto *block = static_cast<ReturnNode *>(std::malloc(100 * sizeof(ReturnNode)));
    if (!block)
        return false;
    returnNodeBlocks.push_back(block);
    for (int i = 0; i < 100; ++i) {
        block[i].data = nullptr;
        block[i].next = i + 1 < 100 ? &block[i + 1] : nullptr;
    }
    UnusedReturnNodes = block;
    return true;
}

// Taking a node and giving it back are a few loads and stores each, done for
// every row a conversion matrix takes or gives back: kept inline, with the
// refill apart.
inline bool CheckOutReturnNode(ReturnNode **node)
{
    if (!UnusedReturnNodes && !RefillReturnNodes())
        return false;
    *node = UnusedReturnNodes;
    UnusedReturnNodes = UnusedReturnNodes->next;
    return true;
}

inline void CheckInReturnNode(ReturnNode *node)
{
    node->data = nullptr;
    node->next = UnusedReturnNodes;
    UnusedReturnNodes = node;
}

void FormatChunk(const Family &family, Chunk *chunk, int limit)
{
    for (int slot = 0, slots = BaseSlotsPerChunk(family, limit); slot < slots; ++slot) {
        auto *header = reinterpret_cast<SlotHeader *>(Cells(chunk) + (size_t)slot * family.baseBytes);
        header->kind = family.kind;
        header->note = 0;
        header->owner = nullptr;
    }
}

Chunk *NewChunk(const Family &family, int limit)
{
    size_t bytes = ChunkBytes(family, limit);
    auto *chunk = static_cast<Chunk *>(family.zeroFill ? std::calloc(1, bytes) : std::malloc(bytes));
    if (!chunk)
        return nullptr;
    chunk->next = nullptr;
    FormatChunk(family, chunk, limit);
    return chunk;
}

// Carves a slot of the family; none and 9 when memory runs out.
[[gnu::noinline]] int CarveSlot(ArrayMemoryManager *m, Family &family, void *owner, int kind)
{
    int slots = SlotsPerChunk(m);
    if (family.left == 0) {
        // Rows first use a chunk reserved behind the last one by a doubling.
        Chunk *chunk = family.last ? family.last->next : family.first;
        if (!chunk) {
            chunk = NewChunk(family, m->limit);
            if (!chunk) {
                SetOwnerPointer(owner, nullptr);
                return 9;
            }
            if (family.last)
                family.last->next = chunk;
            else
                family.first = chunk;
        }
        family.last = chunk;
        family.left = slots;
    }
    SlotHeader *header = SlotAt(family, family.last, slots - family.left, m->capacity);
    --family.left;
    header->kind = kind;
    // A fresh vector starts at zero. Its room spans base slots whose headers
    // (of the fresh chunk or of an earlier layout) lie inside it.
    if (family.zeroFill)
        std::memset(static_cast<void *>(DataOf(header)), 0, SlotRoom(family, m->capacity));
    HandOut(header, owner);
    return 0;
}

// Reuses a returned slot of the family, else carves one.
inline int TakeSlot(ArrayMemoryManager *m, Family &family, ReturnNode **freeList, void *owner, int kind)
{
    if (ReturnNode *node = *freeList) {
        *freeList = node->next;
        SlotHeader *header = HeaderOf(node->data);
        CheckInReturnNode(node);
        HandOut(header, owner);
        return 0;
    }
    return CarveSlot(m, family, owner, kind);
}

inline void GiveBack(void *data, ReturnNode **freeList)
{
    SlotHeader *header = HeaderOf(data);
    ReturnNode *node;
    if (!CheckOutReturnNode(&node)) {
        header->owner = nullptr; // lost to reuse, but never handed out twice
        return;
    }
    node->data = data;
    node->next = *freeList;
    *freeList = node;
    header->owner = &node->data;
}

// Visits every carved slot of a family (all slots of the chunks before the
// last one, the used ones of the last).
template <typename Visit> void ForEachSlot(ArrayMemoryManager *m, Family &family, Visit visit)
{
    int slots = SlotsPerChunk(m);
    for (Chunk *chunk = family.first; chunk; chunk = chunk->next) {
        int used = chunk == family.last ? slots - family.left : slots;
        for (int slot = 0; slot < used; ++slot)
            visit(SlotAt(family, chunk, slot, m->capacity));
        if (chunk == family.last)
            break;
    }
}

int UsedChunkCount(const Family &family)
{
    int count = 0;
    for (Chunk *chunk = family.first; chunk; chunk = chunk->next) {
        ++count;
        if (chunk == family.last)
            break;
    }
    return family.last ? count : 0;
}

void ClearRow(double *row, int capacity) { std::memset(row, 0, sizeof(double) * 4 * (size_t)capacity); }

} // namespace

int InitializeArrayMemoryManager(int count, ArrayMemoryManager **manager)
{
    auto *m = static_cast<ArrayMemoryManager *>(std::calloc(1, sizeof(ArrayMemoryManager)));
    *manager = m;
    if (!m)
        return 9;
    int limit = CurrentLimit();
    if (count > 8 * limit) {
        std::free(m);
        *manager = nullptr;
        return ReportTooManyFrequencies(count, 8 * limit);
    }
    m->limit = limit;
    m->capacity = 8;
    while (m->capacity < count && m->capacity < 8 * m->limit)
        m->capacity *= 2;
    m->count = count;
    int base = m->capacity;
    m->vectors = {kSpectralVectorKind, BaseSlotBytes(kVectorBytes, base, kVectorBytes), base, true, nullptr, nullptr, 0};
    m->tables = {kBareTableKind, BaseSlotBytes(kTableBytes, base, 0), base, false, nullptr, nullptr, 0};
    m->rows = {kConversionRowKind, BaseSlotBytes(kRowBytes, base, 0), base, false, nullptr, nullptr, 0};
    return 0;
}

int GetSpectralVector(SpectralVector **owner, ArrayMemoryManager *m)
{
    return TakeSlot(m, m->vectors, &m->vectorFree, owner, kSpectralVectorKind);
}

void ReturnSpectralVector(SpectralVector *vector, ArrayMemoryManager *m) { GiveBack(vector, &m->vectorFree); }

size_t GetSpectralVectorSize(const ArrayMemoryManager *m) { return ChunkBytes(m->vectors, m->limit); }

int GetConversionRow(double **owner, ArrayMemoryManager *m)
{
    return TakeSlot(m, m->rows, &m->rowFree, owner, kConversionRowKind);
}

void ReturnConversionRow(double *row, ArrayMemoryManager *m) { GiveBack(row, &m->rowFree); }

size_t GetConversionRowSize(const ArrayMemoryManager *m) { return ChunkBytes(m->rows, m->limit); }

int InflateConversionMatrix(ConversionMatrix *table, ArrayMemoryManager *m)
{
    SlotHeader *header = HeaderOf(table);
    if (header->kind == kFullMatrixKind)
        return 0;
    if (header->kind != kReducedMatrixKind)
        return 10;
    int capacity = m->capacity;
    double *shared = table[0].Row;
    for (int k = capacity - 1; k >= 1; --k) {
        int status = GetConversionRow(&table[k].Row, m);
        if (status != 0) {
            // Undo: the table stays a whole reduced matrix.
            for (int j = k + 1; j < capacity; ++j)
                ReturnConversionRow(table[j].Row, m);
            for (int j = 1; j < capacity; ++j)
                table[j].Row = shared;
            return status;
        }
        ClearRow(table[k].Row, capacity);
    }
    for (int k = capacity - 1; k >= 1; --k) {
        std::memcpy(table[k].Row + 4 * k, shared + 4 * k, 4 * sizeof(double));
        std::memset(shared + 4 * k, 0, 4 * sizeof(double));
    }
    header->kind = kFullMatrixKind;
    return 0;
}

int DeflateConversionMatrix(ConversionMatrix *table, ArrayMemoryManager *m)
{
    SlotHeader *header = HeaderOf(table);
    if (header->kind == kReducedMatrixKind)
        return 0;
    if (header->kind != kFullMatrixKind)
        return 10;
    for (int k = m->capacity - 1; k >= 1; --k) {
        std::memcpy(table[0].Row + 4 * k, table[k].Row + 4 * k, 4 * sizeof(double));
        ReturnConversionRow(table[k].Row, m);
        table[k].Row = table[0].Row;
    }
    header->kind = kReducedMatrixKind;
    return 0;
}

int GetConversionMatrix(ConversionMatrix **owner, int full, ArrayMemoryManager *m)
{
    bool reduced = full == 0 || gHarmonicRelaxation != 0;
    ReturnNode **same = reduced ? &m->reducedFree : &m->fullFree;
    ReturnNode **other = reduced ? &m->fullFree : &m->reducedFree;
    if (*same || *other) {
        ReturnNode **list = *same ? same : other;
        ReturnNode *node = *list;
        *list = node->next;
        auto *table = static_cast<ConversionMatrix *>(node->data);
        CheckInReturnNode(node);
        HandOut(HeaderOf(table), owner);
        if (list == same)
            return 0;
        return reduced ? DeflateConversionMatrix(table, m) : InflateConversionMatrix(table, m);
    }
    int status = TakeSlot(m, m->tables, &m->bareFree, owner, kBareTableKind);
    if (status != 0)
        return status;
    ConversionMatrix *table = nullptr;
    std::memcpy(&table, owner, sizeof table);
    SlotHeader *header = HeaderOf(table);
    int capacity = m->capacity;
    if (reduced) {
        header->kind = kReducedMatrixKind;
        status = GetConversionRow(&table[0].Row, m);
        if (status >= 4) {
            header->kind = kBareTableKind;
            GiveBack(table, &m->bareFree);
            SetOwnerPointer(owner, nullptr);
            return status;
        }
        for (int k = 1; k < capacity; ++k)
            table[k].Row = table[0].Row;
        return 0;
    }
    header->kind = kFullMatrixKind;
    for (int k = capacity - 1; k >= 0; --k) {
        status = GetConversionRow(&table[k].Row, m);
        if (status != 0) {
            // A half-built matrix would hand null rows to its next user:
            // its rows and the table go back, and the holder gets none.
            for (int j = k + 1; j < capacity; ++j)
                ReturnConversionRow(table[j].Row, m);
            header->kind = kBareTableKind;
            GiveBack(table, &m->bareFree);
            SetOwnerPointer(owner, nullptr);
            return status;
        }
    }
    return 0;
}

int ReturnConversionMatrix(ConversionMatrix *table, ArrayMemoryManager *m)
{
    switch (HeaderOf(table)->kind) {
    case kFullMatrixKind:
        GiveBack(table, &m->fullFree);
        return 0;
    case kReducedMatrixKind:
        GiveBack(table, &m->reducedFree);
        return 0;
    case kBareTableKind:
        GiveBack(table, &m->bareFree);
        return 0;
    default:
        return 10;
    }
}

size_t GetConversionMatrixSize(int full, ArrayMemoryManager *m)
{
    size_t row = GetConversionRowSize(m);
    if (!full)
        return row;
    return row * (size_t)(m->capacity / SlotsPerChunk(m) + 1);
}

int ReportNumOfFreqsAllocated(const ArrayMemoryManager *m) { return m ? m->capacity : 0; }

int SpectralArrayCount(const ArrayMemoryManager *m) { return m ? m->count : 0; }

void SpectralArrayChunkCounts(const ArrayMemoryManager *m, int *vectors, int *rows, int *tables)
{
    auto count = [](const Family &family) {
        int chunks = 0;
        for (Chunk *chunk = family.first; chunk; chunk = chunk->next)
            ++chunks;
        return chunks;
    };
    *vectors = count(m->vectors);
    *rows = count(m->rows);
    *tables = count(m->tables);
}

int SpectralSlotKind(const void *data) { return HeaderOf(data)->kind; }

namespace {

void ClearSpectralVectorTails(ArrayMemoryManager *m, int from, int to)
{
    ForEachSlot(m, m->vectors, [&](SlotHeader *header) {
        auto *values = static_cast<SpectralVector *>(DataOf(header));
        std::memset(static_cast<void *>(values + from), 0, sizeof(SpectralVector) * (size_t)(to - from));
    });
}

void FreeChunks(std::vector<Chunk *> &chunks)
{
    for (Chunk *chunk : chunks)
        std::free(chunk);
    chunks.clear();
}

bool Reserve(const Family &family, int limit, int count, std::vector<Chunk *> *reserved)
{
    for (int i = 0; i < count; ++i) {
        Chunk *chunk = NewChunk(family, limit);
        if (!chunk) {
            HandleOutOfMemoryError(unsigned(ChunkBytes(family, limit) * (count - i)), 9, nullptr);
            return false;
        }
        reserved->push_back(chunk);
    }
    return true;
}

// Lays a family out for capacity 2C: evens stay, odds move to the chunk
// inserted behind each full chunk, and those of the last chunk first into its
// own free new slots, then into chunks appended behind it. `move` copies a
// slot's contents (its data area as it was at capacity C) to its new place.
template <typename Move>
void ExpandFamily(ArrayMemoryManager *m, Family &family, std::vector<Chunk *> &reserved, Move move)
{
    int oldCapacity = m->capacity, newCapacity = 2 * oldCapacity;
    int oldSlots = 8 * m->limit / oldCapacity, newSlots = oldSlots / 2;
    // Chunks already reserved behind the last one (rows) join the new ones.
    std::vector<Chunk *> spare;
    Chunk *behind = family.last ? family.last->next : family.first;
    for (Chunk *chunk = behind; chunk; chunk = chunk->next)
        spare.push_back(chunk);
    spare.insert(spare.end(), reserved.begin(), reserved.end());
    reserved.clear();
    size_t nextSpare = 0;

    Chunk *newLast = nullptr;
    int newLeft = 0;
    std::vector<Chunk *> order;
    for (Chunk *chunk = family.last ? family.first : nullptr; chunk;) {
        Chunk *following = chunk == family.last ? nullptr : chunk->next;
        bool isLast = chunk == family.last;
        int used = isLast ? oldSlots - family.left : oldSlots;
        order.push_back(chunk);
        // Destinations of the odd slots, in order.
        Chunk *target = chunk;
        int targetSlot = isLast ? (used + 1) / 2 : newSlots;
        int lastUsedInChunk = isLast ? (used + 1) / 2 : newSlots;
        newLast = chunk;
        newLeft = newSlots - lastUsedInChunk;
        for (int odd = 1; odd < used; odd += 2) {
            if (targetSlot == newSlots) {
                target = spare[nextSpare++];
                order.push_back(target);
                targetSlot = 0;
            }
            SlotHeader *from = SlotAt(family, chunk, odd, oldCapacity);
            SlotHeader *to = SlotAt(family, target, targetSlot, newCapacity);
            to->kind = from->kind;
            to->note = from->note;
            to->owner = from->owner;
            move(from, to);
            SetOwnerPointer(to->owner, DataOf(to));
            ++targetSlot;
            newLast = target;
            newLeft = newSlots - targetSlot;
        }
        chunk = following;
    }
    // Relink: the laid-out chunks, then the unused reserves for later hand-outs.
    std::vector<Chunk *> rest(spare.begin() + nextSpare, spare.end());
    order.insert(order.end(), rest.begin(), rest.end());
    for (size_t i = 0; i < order.size(); ++i)
        order[i]->next = i + 1 < order.size() ? order[i + 1] : nullptr;
    family.first = order.empty() ? nullptr : order.front();
    family.last = newLast;
    family.left = newLast ? newLeft : 0;
    // Empty headers on the unused new slots of the last chunk and on every
    // chunk behind it.
    if (newLast) {
        for (int slot = newSlots - newLeft; slot < newSlots; ++slot)
            *SlotAt(family, newLast, slot, newCapacity) = SlotHeader{family.kind, 0, nullptr};
    }
    for (Chunk *chunk : rest)
        FormatChunk(family, chunk, m->limit);
}

// Doubles the capacity. False when the reservation failed (reported, nothing
// changed); *status is that of getting the rows of full tables.
bool Double(ArrayMemoryManager *m, int *status)
{
    *status = 0;
    int slots = SlotsPerChunk(m);
    auto needed = [&](const Family &family) {
        int chunks = UsedChunkCount(family);
        if (chunks == 0)
            return 0;
        return 2 * family.left >= slots ? chunks - 1 : chunks;
    };
    std::vector<Chunk *> vectorReserve, tableReserve, rowReserve;
    int rowChunks = UsedChunkCount(m->rows), rowCount = 0;
    for (int quarter = 1; quarter <= 3 && rowChunks > 0; ++quarter)
        rowCount += 4 * m->rows.left >= quarter * slots ? rowChunks - 1 : rowChunks;
    bool reserved = Reserve(m->vectors, m->limit, needed(m->vectors), &vectorReserve) &&
                    Reserve(m->tables, m->limit, needed(m->tables), &tableReserve) &&
                    Reserve(m->rows, m->limit, rowCount, &rowReserve);
    if (!reserved) {
        FreeChunks(vectorReserve);
        FreeChunks(tableReserve);
        FreeChunks(rowReserve);
        return false;
    }
    int oldCapacity = m->capacity, count = m->count;
    ExpandFamily(m, m->vectors, vectorReserve, [&](SlotHeader *from, SlotHeader *to) {
        std::memset(DataOf(to), 0, SlotRoom(m->vectors, 2 * oldCapacity));
        std::memcpy(DataOf(to), DataOf(from), sizeof(SpectralVector) * (size_t)count);
        // The old place becomes the tail of an even neighbour: clear it,
        // header included, so that tail stays zero.
        std::memset(static_cast<void *>(from), 0, SlotBytes(m->vectors, oldCapacity));
    });
    // A row keeps its blocks (a holder may keep other data in it too).
    ExpandFamily(m, m->rows, rowReserve, [&](SlotHeader *from, SlotHeader *to) {
        std::memcpy(DataOf(to), DataOf(from), SlotRoom(m->rows, oldCapacity));
    });
    ExpandFamily(m, m->tables, tableReserve, [&](SlotHeader *from, SlotHeader *to) {
        auto *source = static_cast<ConversionMatrix *>(DataOf(from));
        auto *table = static_cast<ConversionMatrix *>(DataOf(to));
        std::memcpy(table, source, sizeof(ConversionMatrix) * (size_t)oldCapacity);
        if (to->kind == kFullMatrixKind)
            for (int k = 0; k < oldCapacity; ++k)
                HeaderOf(table[k].Row)->owner = &table[k].Row;
        else if (to->kind == kReducedMatrixKind)
            HeaderOf(table[0].Row)->owner = &table[0].Row;
    });
    FreeChunks(vectorReserve);
    FreeChunks(tableReserve);
    m->capacity = 2 * oldCapacity;
    // Complete every table for the new capacity: a reduced one repeats its
    // shared row over all cells (the row may have moved, so the old cells are
    // refreshed too); a full one gets rows for the new cells.
    auto complete = [&](SlotHeader *header) {
        auto *table = static_cast<ConversionMatrix *>(DataOf(header));
        if (header->kind == kReducedMatrixKind) {
            for (int k = 1; k < m->capacity; ++k)
                table[k].Row = table[0].Row;
        } else if (header->kind == kFullMatrixKind) {
            for (int k = m->capacity - 1; k >= oldCapacity && *status == 0; --k)
                *status = GetConversionRow(&table[k].Row, m);
        }
    };
    ForEachSlot(m, m->tables, complete);
    return true;
}

} // namespace

int EnlargeSpectralArrays(int count, int *capacity, ArrayMemoryManager *m)
{
    if (m->capacity >= count) {
        if (count < m->count)
            ClearSpectralVectorTails(m, count, m->count);
        *capacity = m->capacity;
        m->count = count;
        return 0;
    }
    int status = 0;
    while (m->capacity < count) {
        if (count > 8 * m->limit) {
            *capacity = m->capacity;
            return ReportTooManyFrequencies(count, 8 * m->limit);
        }
        if (!Double(m, &status)) {
            *capacity = m->capacity; // the caller sees the shortfall
            return 0;
        }
        if (status != 0)
            break;
    }
    *capacity = m->capacity;
    m->count = count < m->capacity ? count : m->capacity;
    return status;
}

void DestroySpectralArrays(ArrayMemoryManager *m)
{
    if (!m)
        return;
    auto clearOwner = [](SlotHeader *header) { SetOwnerPointer(header->owner, nullptr); };
    ForEachSlot(m, m->vectors, clearOwner);
    ForEachSlot(m, m->tables, clearOwner);
    for (ReturnNode **list : {&m->vectorFree, &m->fullFree, &m->reducedFree, &m->bareFree, &m->rowFree})
        while (*list) {
            ReturnNode *node = *list;
            *list = node->next;
            CheckInReturnNode(node);
        }
    for (Family *family : {&m->vectors, &m->tables, &m->rows})
        for (Chunk *chunk = family->first; chunk;) {
            Chunk *next = chunk->next;
            std::free(chunk);
            chunk = next;
        }
    std::free(m);
}

void reinit_arrays()
{
    for (ReturnNode *block : returnNodeBlocks)
        std::free(block);
    returnNodeBlocks.clear();
    UnusedReturnNodes = nullptr;
}
