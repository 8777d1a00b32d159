// SmallVector: a vector of trivially copyable values that keeps short runs inline.
#pragma once

#include <algorithm>
#include <cassert>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <span>
#include <type_traits>

namespace kalvorin {

// Words and exponent maps are built and thrown away by the million in the
// relaxation builder; holding the first N elements inside the object means
// that short ones never touch the heap. Only trivially copyable elements are
// allowed, so growing and copying are plain memcpy.
template <class T, std::size_t N>
class SmallVector {
    // grow, append, insert, erase and steal move elements with memcpy and memmove and never run
    // constructors or destructors, so only trivially copyable types can be stored.
    static_assert(std::is_trivially_copyable_v<T>, "SmallVector moves its elements with memcpy");
    // N must be at least one because capacity_ == N marks inline storage and grow starts heap
    // buffers at N + 1.
    static_assert(N > 0);

public:
    using value_type = T;
    using size_type = std::uint32_t;
    using iterator = T*;
    using const_iterator = const T*;

    SmallVector() noexcept = default;

    SmallVector(std::initializer_list<T> init) { assign(init.begin(), init.end()); }

    SmallVector(const T* first, const T* last) { assign(first, last); }

    explicit SmallVector(std::span<const T> values) { assign(values.data(), values.data() + values.size()); }

    SmallVector(const SmallVector& other) { assign(other.begin(), other.end()); }

    // Takes over a heap buffer without copying it; inline elements are copied. Either way other is
    // left empty and inline.
    SmallVector(SmallVector&& other) noexcept { steal(other); }

    SmallVector& operator=(const SmallVector& other) {
        if (this != &other) assign(other.begin(), other.end());
        return *this;
    }

    SmallVector& operator=(SmallVector&& other) noexcept {
        if (this != &other) {
            // Frees this vector's own heap buffer before taking other's storage, so that buffer is
            // not leaked.
            release();
            steal(other);
        }
        return *this;
    }

    ~SmallVector() { release(); }

    // The storage is chosen only by capacity_ == N, so capacity_ must stay in step with the union
    // member in use.
    T* data() noexcept { return is_inline() ? inline_ptr() : heap_; }
    const T* data() const noexcept { return is_inline() ? inline_ptr() : heap_; }
    size_type size() const noexcept { return size_; }
    size_type capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return size_ == 0; }

    iterator begin() noexcept { return data(); }
    iterator end() noexcept { return data() + size_; }
    const_iterator begin() const noexcept { return data(); }
    const_iterator end() const noexcept { return data() + size_; }

    T& operator[](std::size_t i) noexcept {
        assert(i < size_);
        return data()[i];
    }
    const T& operator[](std::size_t i) const noexcept {
        assert(i < size_);
        return data()[i];
    }
    T& front() noexcept { return (*this)[0]; }
    const T& front() const noexcept { return (*this)[0]; }
    T& back() noexcept { return (*this)[size_ - 1]; }
    const T& back() const noexcept { return (*this)[size_ - 1]; }

    operator std::span<const T>() const noexcept { return {data(), size_}; }
    std::span<const T> span() const noexcept { return {data(), size_}; }

    void reserve(std::size_t wanted) {
        if (wanted > capacity_) grow(wanted);
    }

    // Keeps the capacity, so a heap buffer stays allocated for reuse.
    void clear() noexcept { size_ = 0; }

    void push_back(const T& value) {
        // Doubles the capacity. With N = 4 and four elements, grow(8) moves them to a heap buffer
        // of 8.
        if (size_ == capacity_) grow(std::size_t{capacity_} * 2);
        data()[size_++] = value;
    }

    void pop_back() noexcept {
        assert(size_ > 0);
        --size_;
    }

    // Appends [first, last); the range must not alias this vector's storage
    // when a reallocation may happen.
    void append(const T* first, const T* last) {
        const auto count = static_cast<std::size_t>(last - first);
        if (count == 0) return;
        // Grows to at least twice the capacity. With N = 4, size 3 and 10 new elements, max(13, 8)
        // = 13.
        if (size_ + count > capacity_) grow(std::max<std::size_t>(size_ + count, std::size_t{capacity_} * 2));
        std::memcpy(static_cast<void*>(data() + size_), first, count * sizeof(T));
        size_ += static_cast<size_type>(count);
    }
    void append(std::span<const T> values) { append(values.data(), values.data() + values.size()); }

    void assign(const T* first, const T* last) {
        size_ = 0;
        append(first, last);
    }

    // Inserts before position; shifts the tail.
    void insert(const_iterator position, const T& value) {
        const auto at = static_cast<std::size_t>(position - begin());
        // value may refer to an element of this vector, and grow frees the old storage. Copying it
        // first keeps it readable.
        const T copy = value;
        if (size_ == capacity_) grow(std::size_t{capacity_} * 2);
        T* base = data();
        // The source and destination overlap, so memmove is needed. at == size_ moves nothing and
        // appends.
        std::memmove(static_cast<void*>(base + at + 1), base + at, (size_ - at) * sizeof(T));
        base[at] = copy;
        ++size_;
    }

    void erase(const_iterator position) noexcept {
        const auto at = static_cast<std::size_t>(position - begin());
        T* base = data();
        // position must point at an existing element. At the end, size_ - at - 1 is zero and
        // nothing is shifted.
        std::memmove(static_cast<void*>(base + at), base + at + 1, (size_ - at - 1) * sizeof(T));
        --size_;
    }

    // Shortens to count elements (count <= size()).
    void truncate(std::size_t count) noexcept {
        assert(count <= size_);
        size_ = static_cast<size_type>(count);
    }

    friend bool operator==(const SmallVector& a, const SmallVector& b) {
        return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin());
    }

    // Compares element by element, so a shorter vector that is a prefix of the other orders first.
    friend auto operator<=>(const SmallVector& a, const SmallVector& b)
        requires std::three_way_comparable<T>
    {
        return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    bool is_inline() const noexcept { return capacity_ == N; }
    // The inline bytes hold T objects written by memcpy, and launder gives a pointer usable for
    // reading them as T.
    T* inline_ptr() noexcept { return std::launder(reinterpret_cast<T*>(inline_)); }
    const T* inline_ptr() const noexcept { return std::launder(reinterpret_cast<const T*>(inline_)); }

    void grow(std::size_t wanted) {
        // Capacities above N always live on the heap, so capacity_ == N
        // alone tells which storage is in use.
        const std::size_t new_capacity = std::max<std::size_t>(wanted, N + 1);
        // Raw malloc is enough because the elements need no construction. If it throws, the vector
        // is left untouched.
        T* fresh = static_cast<T*>(std::malloc(new_capacity * sizeof(T)));
        if (fresh == nullptr) throw std::bad_alloc();
        // Copies out of the current storage before release frees it, so this order must not
        // change.
        std::memcpy(static_cast<void*>(fresh), data(), std::size_t{size_} * sizeof(T));
        release();
        heap_ = fresh;
        capacity_ = static_cast<size_type>(new_capacity);
    }

    // Resets capacity_ to N so the object reads as inline afterwards. size_ is left as it is for
    // the caller to set.
    void release() noexcept {
        if (!is_inline()) std::free(heap_);
        capacity_ = N;
    }

    void steal(SmallVector& other) noexcept {
        size_ = other.size_;
        if (other.is_inline()) {
            capacity_ = N;
            std::memcpy(inline_, other.inline_, std::size_t{size_} * sizeof(T));
        } else {
            heap_ = other.heap_;
            capacity_ = other.capacity_;
            // Marking other as inline keeps its destructor from freeing the buffer that now
            // belongs to this vector.
            other.capacity_ = N;
        }
        other.size_ = 0;
    }

    size_type size_ = 0;
    // Starting at N marks a new vector as using inline storage.
    size_type capacity_ = N;
    // Only one member is live at a time. heap_ is meaningful only while capacity_ != N, and the
    // inline bytes only while capacity_ == N.
    union {
        alignas(T) unsigned char inline_[N * sizeof(T)];
        T* heap_;
    };
};

}  // namespace kalvorin
