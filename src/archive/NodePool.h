#pragma once

#include <cstddef>
#include <cstdint>

// Memory for the entry tree's nodes: fixed-size slots carved from 2 MiB chunks
// that ask for huge pages (but see expectNodes). A tree holds one node per
// entry, and as one heap block each the nodes of a million-entry listing cost
// it a third of its time in the allocator and in page faults of the heap. A
// chunk goes back to the system once its last node is freed. Any thread may
// allocate and free.
namespace NodePool {

// A slot of `size` bytes, aligned to 8; every call must ask for the same size.
void *allocate(std::size_t size);
void release(void *slot) noexcept;
// Room for a node's text of `bytes` bytes, aligned to 2. Texts are laid one
// after another in chunks that each thread fills on its own, without a lock;
// a chunk goes back to the system once its last text is freed. A tree's names
// are about as many as its nodes, and one heap block each would cost them a
// header apiece and an allocator call.
void *allocateText(std::size_t bytes);
void releaseText(const void *text) noexcept;
// Told by the thread about to build a tree of about that many nodes: the
// chunks its nodes and names will fill whole take huge pages, the last ones,
// which they fill only in part, small pages, so that a tree holds little more
// than it uses. Without it, or past it, every chunk but the first takes
// huge pages.
void expectNodes(std::size_t nodes);
// What the chunks and the mapped tables hold, used or not: for measuring the
// tree's memory.
std::size_t bytesHeld();

// A zeroed array of words, for the path index's table. A table of a huge page
// or more is mapped on its own, fresh from the system and so already zero: an
// index that grows by doubling would otherwise fault in and clear each new
// table 4 KiB at a time, which costs a growing listing more than placing its
// nodes again. Smaller tables come from the heap.
class WordTable
{
public:
    WordTable() = default;
    explicit WordTable(std::size_t size);
    WordTable(const WordTable &other);
    WordTable(WordTable &&other) noexcept;
    WordTable &operator=(WordTable other) noexcept;
    ~WordTable();

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    std::uintptr_t &operator[](std::size_t at) { return m_words[at]; }
    std::uintptr_t operator[](std::size_t at) const { return m_words[at]; }
    const std::uintptr_t *begin() const { return m_words; }
    const std::uintptr_t *end() const { return m_words + m_size; }

private:
    bool isMapped() const;

    std::uintptr_t *m_words = nullptr;
    std::size_t m_size = 0;
};

} // namespace NodePool
