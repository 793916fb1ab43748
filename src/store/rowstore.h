#pragma once
// Compact in-memory rows for datasets: every cell's UTF-8 bytes live in one
// arena, each record has a fixed run of 32-bit offsets (the start of each
// cell, with the top bit marking NULL, and the end of the last cell), and the
// visible order of the records is a separate index so that a row can be
// inserted or moved without touching the other records' data.
//
// Cell access is O(1) and allocates nothing; a row costs 4 * (columns + 2)
// bytes besides its text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>

namespace store {

// A growable array of plain values kept with malloc/realloc, so that large
// arrays grow and shrink without copying (the C library moves big blocks by
// remapping pages).
template <class T> class PodBuffer {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    PodBuffer() = default;
    PodBuffer(const PodBuffer &) = delete;
    PodBuffer &operator=(const PodBuffer &) = delete;
    ~PodBuffer() { std::free(data_); }

    T *data() { return data_; }
    const T *data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return cap_; }
    T &operator[](std::size_t i) { return data_[i]; }
    const T &operator[](std::size_t i) const { return data_[i]; }
    T &back() { return data_[size_ - 1]; }

    void reserve(std::size_t n)
    {
        if (n > cap_)
            reallocate(n);
    }
    void clear() { size_ = 0; }
    void resize(std::size_t n)
    {
        reserve(n);
        size_ = n;
    }
    void push_back(T v)
    {
        if (size_ == cap_)
            grow(size_ + 1);
        data_[size_++] = v;
    }
    void append(const T *p, std::size_t n)
    {
        if (size_ + n > cap_)
            grow(size_ + n);
        if (n)
            std::memcpy(data_ + size_, p, n * sizeof(T));
        size_ += n;
    }
    void insert(std::size_t at, T v)
    {
        if (size_ == cap_)
            grow(size_ + 1);
        std::memmove(data_ + at + 1, data_ + at, (size_ - at) * sizeof(T));
        data_[at] = v;
        ++size_;
    }
    void erase(std::size_t at)
    {
        std::memmove(data_ + at, data_ + at + 1, (size_ - at - 1) * sizeof(T));
        --size_;
    }
    void shrinkToFit()
    {
        if (cap_ > size_)
            reallocate(size_);
    }
    void swap(PodBuffer &o)
    {
        std::swap(data_, o.data_);
        std::swap(size_, o.size_);
        std::swap(cap_, o.cap_);
    }

private:
    void grow(std::size_t need)
    {
        std::size_t n = cap_ < 64 ? 64 : cap_ + cap_ / 2;
        reallocate(n < need ? need : n);
    }
    void reallocate(std::size_t n)
    {
        if (n == 0) {
            std::free(data_);
            data_ = nullptr;
            cap_ = 0;
            return;
        }
        void *p = std::realloc(data_, n * sizeof(T));
        if (!p)
            throw std::bad_alloc();
        data_ = static_cast<T *>(p);
        cap_ = n;
    }

    T *data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t cap_ = 0;
};

class RowStore {
public:
    explicit RowStore(int columns);

    int columnCount() const { return cols_; }
    int rowCount() const { return int(order_.size()); }

    std::string_view cell(int row, int column) const
    {
        const std::uint32_t *o = offsetsOf(order_[std::size_t(row)]) + column;
        const std::uint32_t b = o[0] & kOffsetMask, e = o[1] & kOffsetMask;
        return std::string_view(arena_.data() + b, e - b);
    }
    bool isNull(int row, int column) const { return (offsetsOf(order_[std::size_t(row)])[column] & kNullBit) != 0; }

    // A record is built cell by cell, left to right, between beginRecord()
    // and one of the end calls; its cells can be read back while building.
    void beginRecord();
    void addCell(const char *data, std::size_t size);
    void addCell(std::string_view s) { addCell(s.data(), s.size()); }
    void addNull();
    int pendingCount() const { return int(pending_.size()) - 1; }
    std::string_view pendingCell(int column) const;
    // Appends the record as the last row; returns its row number.
    int endRecord();
    // Inserts the record at `row` (0..rowCount()).
    int endRecordAt(int row);
    // Replaces the contents of `row` with the record.
    void endRecordReplacing(int row);

    void moveRow(int from, int to);

    // Stable identity of the record shown at `row` (survives inserts, moves
    // and replacements); records are numbered in the order they were added.
    std::uint32_t recordOf(int row) const { return order_[std::size_t(row)]; }

    void reserve(std::size_t rows, std::size_t bytes);
    // Gives back spare capacity (after a bulk load).
    void shrinkToFit();
    // Bytes held: text arena, offsets and order index (capacities).
    std::size_t memoryUsage() const;

private:
    static constexpr std::uint32_t kNullBit = 0x80000000u;
    static constexpr std::uint32_t kOffsetMask = 0x7fffffffu;

    const std::uint32_t *offsetsOf(std::uint32_t record) const
    {
        return offsets_.data() + std::size_t(record) * stride_;
    }
    std::uint32_t *offsetsOf(std::uint32_t record) { return offsets_.data() + std::size_t(record) * stride_; }
    std::uint32_t commitPending();
    void compactIfWasteful();

    int cols_;
    std::size_t stride_; // cols_ + 1
    PodBuffer<char> arena_;
    PodBuffer<std::uint32_t> offsets_; // stride_ per record
    PodBuffer<std::uint32_t> order_;   // row -> record
    PodBuffer<std::uint32_t> pending_; // offsets of the record being built
    std::size_t pendingStart_ = 0;
    std::size_t waste_ = 0; // arena bytes no record refers to
};

} // namespace store
