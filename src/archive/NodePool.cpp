#include "NodePool.h"

#include "HugePages.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

// Address sanitizer builds keep one heap block per node, so that a node used
// after it is freed is still caught.
#if defined(__SANITIZE_ADDRESS__)
#define PELKOR_NODES_ON_THE_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELKOR_NODES_ON_THE_HEAP 1
#endif
#endif

namespace NodePool {

namespace {
// What the tables mapped on their own hold.
std::atomic<std::size_t> mappedTableBytes = 0;
} // namespace

#ifdef PELKOR_NODES_ON_THE_HEAP

void *allocate(std::size_t size)
{
    return ::operator new(size);
}

void release(void *slot) noexcept
{
    ::operator delete(slot);
}

void *allocateText(std::size_t bytes)
{
    return ::operator new(bytes);
}

void releaseText(const void *text) noexcept
{
    ::operator delete(const_cast<void *>(text));
}

void expectNodes(std::size_t) { }

std::size_t bytesHeld()
{
    return 0;
}

bool WordTable::isMapped() const
{
    return false;
}

#else

namespace {

constexpr std::size_t chunkSize = hugePageSize;
constexpr std::size_t slotAlignment = 8;

// What the thread building a tree said to expect, counted down as it
// allocates; the names' average length so far stands for the rest's.
struct Expectation
{
    bool active = false;
    std::size_t nodesLeft = 0;
    std::size_t nodes = 0;
    std::size_t textBytes = 0;
};

thread_local Expectation expectation;

// The head of a chunk, aligned to its size, so that a slot finds its chunk by
// masking its address.
struct Chunk
{
    Chunk *previous = nullptr; // the chunks with freed slots to hand out
    Chunk *next = nullptr;
    bool listed = false;
    void *freed = nullptr; // a list threaded through the freed slots
    std::size_t live = 0;
    std::size_t carved = 0; // slots handed out from the untouched rest
};

struct Pool
{
    std::mutex lock;
    std::size_t slotSize = 0;
    std::size_t slotsPerChunk = 0;
    std::size_t chunks = 0;
    Chunk *current = nullptr; // the chunk slots are carved from
    Chunk *withFreed = nullptr;

    char *slotAt(Chunk *chunk, std::size_t index) const
    {
        return reinterpret_cast<char *>(chunk) + firstSlot() + index * slotSize;
    }
    std::size_t firstSlot() const { return (sizeof(Chunk) + slotSize - 1) / slotSize * slotSize; }

    void list(Chunk *chunk)
    {
        chunk->listed = true;
        chunk->previous = nullptr;
        chunk->next = withFreed;
        if (withFreed)
            withFreed->previous = chunk;
        withFreed = chunk;
    }
    void unlist(Chunk *chunk)
    {
        (chunk->previous ? chunk->previous->next : withFreed) = chunk->next;
        if (chunk->next)
            chunk->next->previous = chunk->previous;
        chunk->listed = false;
    }
};

Pool &pool()
{
    static Pool instance;
    return instance;
}

Chunk *newChunk(bool hugePages)
{
    void *chunk = mapAligned(chunkSize, hugePages);
    if (!chunk)
        throw std::bad_alloc();
    return new (chunk) Chunk;
}

Chunk *chunkOf(void *slot)
{
    return reinterpret_cast<Chunk *>(reinterpret_cast<std::uintptr_t>(slot) & ~(chunkSize - 1));
}

} // namespace

void *allocate(std::size_t size)
{
    Pool &p = pool();
    Expectation &expected = expectation;
    const std::size_t nodesLeft = expected.nodesLeft;
    if (expected.active) {
        ++expected.nodes;
        expected.active = --expected.nodesLeft > 0;
    }
    const std::lock_guard guard(p.lock);
    if (p.slotSize == 0) {
        p.slotSize = (size + slotAlignment - 1) / slotAlignment * slotAlignment;
        p.slotsPerChunk = (chunkSize - p.firstSlot()) / p.slotSize;
    }
    // Freed slots first, so that a tree built after another one closed
    // takes the room that one left.
    if (Chunk *chunk = p.withFreed) {
        void *slot = chunk->freed;
        chunk->freed = *static_cast<void **>(slot);
        if (!chunk->freed)
            p.unlist(chunk);
        ++chunk->live;
        return slot;
    }
    if (!p.current || p.current->carved == p.slotsPerChunk) {
        // Counting this node; nothing left means no expectation. The first
        // chunk holds the roots of trees and small trees; the first touch of
        // a huge page may wait for the system to compact memory, which on a
        // busy machine costs milliseconds before a listing has begun.
        p.current = newChunk(nodesLeft > 0 ? nodesLeft >= p.slotsPerChunk : p.chunks > 0);
        ++p.chunks;
    }
    ++p.current->live;
    return p.slotAt(p.current, p.current->carved++);
}

void release(void *slot) noexcept
{
    if (!slot)
        return;
    Pool &p = pool();
    const std::lock_guard guard(p.lock);
    Chunk *chunk = chunkOf(slot);
    if (--chunk->live == 0 && chunk != p.current) {
        if (chunk->listed)
            p.unlist(chunk);
        unmapAligned(chunk, chunkSize);
        --p.chunks;
        return;
    }
    *static_cast<void **>(slot) = chunk->freed;
    chunk->freed = slot;
    if (!chunk->listed)
        p.list(chunk);
}

namespace {

// The head of a chunk of texts, aligned to a huge page like the node chunks.
struct TextChunk
{
    // One for each text in it, and one while a thread still fills it.
    std::atomic<std::size_t> live = 1;
    std::size_t mappedBytes = 0;
};

constexpr std::size_t textChunkHead = (sizeof(TextChunk) + slotAlignment - 1) / slotAlignment * slotAlignment;
std::atomic<std::size_t> mappedTextBytes = 0;

TextChunk *newTextChunk(std::size_t bytes, bool hugePages)
{
    void *chunk = mapAligned(bytes, hugePages);
    if (!chunk)
        throw std::bad_alloc();
    mappedTextBytes += bytes;
    TextChunk *made = new (chunk) TextChunk;
    made->mappedBytes = bytes;
    return made;
}

void dropTextReference(TextChunk *chunk)
{
    if (chunk->live.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    const std::size_t bytes = chunk->mappedBytes;
    unmapAligned(chunk, bytes);
    mappedTextBytes -= bytes;
}

// The chunk a thread lays its texts in.
struct TextCursor
{
    TextChunk *chunk = nullptr;
    std::size_t used = 0;

    ~TextCursor()
    {
        if (chunk)
            dropTextReference(chunk);
    }
};

thread_local TextCursor textCursor;

} // namespace

void *allocateText(std::size_t bytes)
{
    bytes = (bytes + 1) & ~std::size_t(1);
    // A text longer than a chunk holds gets a chunk of its own; it starts in
    // the first huge page, so it finds its head as any other does.
    if (textChunkHead + bytes > chunkSize) {
        const std::size_t mapped = (textChunkHead + bytes + chunkSize - 1) / chunkSize * chunkSize;
        return reinterpret_cast<char *>(newTextChunk(mapped, true)) + textChunkHead;
    }
    Expectation &expected = expectation;
    if (expected.active)
        expected.textBytes += bytes;
    TextCursor &cursor = textCursor;
    if (!cursor.chunk || cursor.used + bytes > chunkSize) {
        if (cursor.chunk)
            dropTextReference(cursor.chunk);
        // This text and one of the average length for each node still expected.
        const std::size_t perNode = expected.textBytes / std::max<std::size_t>(expected.nodes, 1);
        const bool filled = !expected.active || bytes + expected.nodesLeft * perNode >= chunkSize - textChunkHead;
        cursor.chunk = newTextChunk(chunkSize, filled);
        cursor.used = textChunkHead;
    }
    cursor.chunk->live.fetch_add(1, std::memory_order_relaxed);
    void *text = reinterpret_cast<char *>(cursor.chunk) + cursor.used;
    cursor.used += bytes;
    return text;
}

void releaseText(const void *text) noexcept
{
    if (text)
        dropTextReference(reinterpret_cast<TextChunk *>(reinterpret_cast<std::uintptr_t>(text) & ~(chunkSize - 1)));
}

void expectNodes(std::size_t nodes)
{
    expectation = Expectation {nodes > 0, nodes, 0, 0};
}

std::size_t bytesHeld()
{
    Pool &p = pool();
    const std::lock_guard guard(p.lock);
    return p.chunks * chunkSize + mappedTableBytes + mappedTextBytes;
}

bool WordTable::isMapped() const
{
    // Every size the index takes is a power of two: a mapped table fills
    // whole huge pages.
    const std::size_t bytes = m_size * sizeof(std::uintptr_t);
    return bytes >= hugePageSize && bytes % hugePageSize == 0;
}

#endif

WordTable::WordTable(std::size_t size)
    : m_size(size)
{
    if (size == 0)
        return;
    const std::size_t bytes = size * sizeof(std::uintptr_t);
    void *words = isMapped() ? mapAligned(bytes, true) : std::calloc(size, sizeof(std::uintptr_t));
    if (!words)
        throw std::bad_alloc();
    m_words = static_cast<std::uintptr_t *>(words);
    if (isMapped())
        mappedTableBytes += bytes;
}

WordTable::WordTable(const WordTable &other)
    : WordTable(other.m_size)
{
    if (m_size != 0)
        std::memcpy(m_words, other.m_words, m_size * sizeof(std::uintptr_t));
}

WordTable::WordTable(WordTable &&other) noexcept
    : m_words(std::exchange(other.m_words, nullptr))
    , m_size(std::exchange(other.m_size, 0))
{
}

WordTable &WordTable::operator=(WordTable other) noexcept
{
    std::swap(m_words, other.m_words);
    std::swap(m_size, other.m_size);
    return *this;
}

WordTable::~WordTable()
{
    if (!m_words)
        return;
    if (isMapped()) {
        const std::size_t bytes = m_size * sizeof(std::uintptr_t);
        unmapAligned(m_words, bytes);
        mappedTableBytes -= bytes;
    } else {
        std::free(m_words);
    }
}

} // namespace NodePool
