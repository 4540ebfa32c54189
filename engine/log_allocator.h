// The allocator of a game's move log. The log is a double-ended queue, which takes its memory
// in blocks of one size; left to the heap, a game would ask for a block every few moves. Here
// the blocks come from slabs that double in size, and a block given back is handed out again,
// so a game that plays on asks the heap only now and then, and one that is taken back and
// replayed not at all. Not part of the interface: it is installed with the public headers only
// because Game's members need it, and may change at any time.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

namespace chess_log {

// Blocks of the size first asked for, from slabs of 4 KB, 8 KB, ... up to 128 KB (at least one
// block each): sized in bytes, so that a standard library with large queue blocks does not make
// a new game's first slab large. One pool belongs to one log (and to the copies of its
// allocator); it is not shared between threads.
class BlockPool {
  public:
    BlockPool() = default;
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;
    ~BlockPool() {
        while (slabs_ != nullptr) {
            Slab* next = slabs_->next;
            ::operator delete(static_cast<void*>(slabs_));
            slabs_ = next;
        }
    }

    // Whether a request of `bytes` is served here: the size of the first request, and none of
    // another size (those go to the heap).
    bool serves(std::size_t bytes) {
        if (blockSize_ == 0) blockSize_ = roundUp(bytes);
        return roundUp(bytes) == blockSize_;
    }
    // A block of the pool's size. Precondition: serves() was true for its size.
    void* take() {
        if (free_ == nullptr) grow();
        Free* block = free_;
        free_ = block->next;
        return block;
    }
    // Gives back a block that take() handed out.
    void give(void* block) noexcept {
        Free* freed = static_cast<Free*>(block);
        freed->next = free_;
        free_ = freed;
    }

  private:
    struct Free {
        Free* next;
    };
    struct alignas(std::max_align_t) Slab {
        Slab* next;
    };
    static constexpr std::size_t kAlign = alignof(std::max_align_t);
    static std::size_t roundUp(std::size_t bytes) {
        const std::size_t size = bytes < sizeof(Free) ? sizeof(Free) : bytes;
        return (size + kAlign - 1) / kAlign * kAlign;
    }
    void grow() {
        const std::size_t blocks = slabBytes_ > blockSize_ ? slabBytes_ / blockSize_ : 1;
        void* memory = ::operator new(sizeof(Slab) + blocks * blockSize_);
        Slab* slab = static_cast<Slab*>(memory);
        slab->next = slabs_;
        slabs_ = slab;
        char* first = reinterpret_cast<char*>(slab + 1);
        for (std::size_t i = blocks; i-- > 0;)
            give(first + i * blockSize_);
        if (slabBytes_ < kLargestSlab) slabBytes_ *= 2;
    }

    static constexpr std::size_t kLargestSlab = 128 * 1024;
    std::size_t blockSize_ = 0;
    std::size_t slabBytes_ = 4096;
    Free* free_ = nullptr;
    Slab* slabs_ = nullptr;
};

// A standard allocator over a BlockPool for the elements of type `Pooled`; what a container
// allocates of other types (a deque's map of block pointers) comes from the heap. Copies share
// the pool, which lives as long as any of them; a container copied from another gets a pool of
// its own, and one moved from another takes its pool along with its memory. Moving an
// allocator copies it, so that it never lacks a pool.
template <typename T, typename Pooled = T>
class PooledAllocator {
  public:
    using value_type = T;
    using propagate_on_container_copy_assignment = std::false_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    using is_always_equal = std::false_type;

    // The pool is made on the first request, so that an empty log costs nothing.
    PooledAllocator() = default;
    // A move copies: the container moved from still frees what it holds through the pool.
    PooledAllocator(const PooledAllocator&) noexcept = default;
    PooledAllocator& operator=(const PooledAllocator&) noexcept = default;
    template <typename U>
    PooledAllocator(const PooledAllocator<U, Pooled>& other) noexcept : pool_(other.pool_) {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        const std::size_t bytes = n * sizeof(T);
        if (kPooled) {
            if (!pool_) pool_ = std::make_shared<BlockPool>();
            if (pool_->serves(bytes)) return static_cast<T*>(pool_->take());
        }
        return static_cast<T*>(::operator new(bytes));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (kPooled && pool_ && pool_->serves(n * sizeof(T)))
            pool_->give(p);
        else
            ::operator delete(static_cast<void*>(p));
    }
    PooledAllocator select_on_container_copy_construction() const { return PooledAllocator(); }

    friend bool operator==(const PooledAllocator& a, const PooledAllocator& b) noexcept {
        return a.pool_ == b.pool_;
    }
    friend bool operator!=(const PooledAllocator& a, const PooledAllocator& b) noexcept {
        return a.pool_ != b.pool_;
    }

  private:
    template <typename U, typename P>
    friend class PooledAllocator;
    static constexpr bool kPooled =
        std::is_same<T, Pooled>::value && alignof(T) <= alignof(std::max_align_t);
    std::shared_ptr<BlockPool> pool_;
};

}  // namespace chess_log
