#include "NodePool.h"

#include "HugePages.h"

#include <cstdint>
#include <mutex>
#include <new>
#include <sys/mman.h>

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

#ifdef PELKOR_NODES_ON_THE_HEAP

void *allocate(std::size_t size)
{
    return ::operator new(size);
}

void release(void *slot) noexcept
{
    ::operator delete(slot);
}

std::size_t bytesHeld()
{
    return 0;
}

#else

namespace {

constexpr std::size_t chunkSize = 2 << 20;
constexpr std::size_t slotAlignment = 8;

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

Chunk *newChunk()
{
    // Twice the size, cut down to one aligned chunk.
    void *mapped = ::mmap(nullptr, 2 * chunkSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + chunkSize - 1) & ~(chunkSize - 1);
    if (aligned > start)
        ::munmap(mapped, aligned - start);
    if (const std::uintptr_t end = start + 2 * chunkSize; end > aligned + chunkSize)
        ::munmap(reinterpret_cast<void *>(aligned + chunkSize), end - aligned - chunkSize);
    adviseHugePages(reinterpret_cast<void *>(aligned), chunkSize);
    return new (reinterpret_cast<void *>(aligned)) Chunk;
}

Chunk *chunkOf(void *slot)
{
    return reinterpret_cast<Chunk *>(reinterpret_cast<std::uintptr_t>(slot) & ~(chunkSize - 1));
}

} // namespace

void *allocate(std::size_t size)
{
    Pool &p = pool();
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
        p.current = newChunk();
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
        ::munmap(chunk, chunkSize);
        --p.chunks;
        return;
    }
    *static_cast<void **>(slot) = chunk->freed;
    chunk->freed = slot;
    if (!chunk->listed)
        p.list(chunk);
}

std::size_t bytesHeld()
{
    Pool &p = pool();
    const std::lock_guard guard(p.lock);
    return p.chunks * chunkSize;
}

#endif

} // namespace NodePool
