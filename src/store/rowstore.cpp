/*
 * Holds result rows in three flat buffers: `arena_` keeps every cell's bytes back to back,
 * `offsets_` keeps `stride_` entries per record (each cell's start plus a closing end, a NULL cell
 * flagged on its start entry), and `order_` maps each shown row to a record number. A record is
 * built in `pending_` between `beginRecord()` and one of the `endRecord` calls, with cells added
 * in column order. Replacing a row leaves its old bytes in the arena as waste until a compaction
 * copies the shown rows into a fresh arena.
 */
#include "store/rowstore.h"

#include "store/engine.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace store {

// One entry per column plus one more, so the length of cell c is entry c+1 minus entry c.
RowStore::RowStore(int columns) : cols_(columns), stride_(std::size_t(columns) + 1)
{
    pending_.reserve(stride_);
}

void RowStore::beginRecord()
{
    pending_.clear();
    pendingStart_ = arena_.size();
    pending_.push_back(std::uint32_t(pendingStart_));
}

void RowStore::addCell(const char *data, std::size_t size)
{
    // Offsets are read back through `kOffsetMask`, so the arena must never grow past it.
    if (arena_.size() + size > kOffsetMask)
        throw EngineError(QStringLiteral("Result too large to hold in memory"));
    arena_.append(data, size);
    // The entry for this cell already holds its start; the next entry is its
    // end and the start of the next cell.
    pending_.push_back(std::uint32_t(arena_.size()));
}

void RowStore::addNull()
{
    // With 2 columns and a record starting at offset 10, adding "ab" then a NULL gives entries 10,
    // 12 flagged NULL, 12, so the NULL cell has zero length.
    pending_.back() |= kNullBit;
    pending_.push_back(std::uint32_t(arena_.size()));
}

std::string_view RowStore::pendingCell(int column) const
{
    const std::uint32_t b = pending_[std::size_t(column)] & kOffsetMask;
    const std::uint32_t e = pending_[std::size_t(column) + 1] & kOffsetMask;
    return std::string_view(arena_.data() + b, e - b);
}

std::uint32_t RowStore::commitPending()
{
    // Cells never added are NULL.
    while (pending_.size() < stride_)
        addNull();
    // Records are numbered by their position in `offsets_`, whatever their position in `order_`.
    const std::uint32_t record = std::uint32_t(offsets_.size() / stride_);
    offsets_.append(pending_.data(), pending_.size());
    return record;
}

int RowStore::endRecord()
{
    order_.push_back(commitPending());
    return rowCount() - 1;
}

int RowStore::endRecordAt(int row)
{
    const std::uint32_t record = commitPending();
    order_.insert(std::size_t(row), record);
    return row;
}

void RowStore::endRecordReplacing(int row)
{
    while (pending_.size() < stride_)
        addNull();
    std::uint32_t *o = offsetsOf(order_[std::size_t(row)]);
    // The row keeps its record number; the old bytes stay in the arena unreferenced, and their
    // span is counted as waste.
    waste_ += (o[cols_] & kOffsetMask) - (o[0] & kOffsetMask);
    std::memcpy(o, pending_.data(), stride_ * sizeof(std::uint32_t));
    compactIfWasteful();
}

void RowStore::moveRow(int from, int to)
{
    if (from == to)
        return;
    const std::uint32_t record = order_[std::size_t(from)];
    std::uint32_t *o = order_.data();
    if (from < to)
        std::memmove(o + from, o + from + 1, std::size_t(to - from) * sizeof(std::uint32_t));
    else
        std::memmove(o + to + 1, o + to, std::size_t(from - to) * sizeof(std::uint32_t));
    o[to] = record;
}

void RowStore::compactIfWasteful()
{
    // Compacts only once the waste reaches 1 MiB and half the arena.
    if (waste_ < (1u << 20) || waste_ < arena_.size() / 2)
        return;
    PodBuffer<char> fresh;
    fresh.reserve(arena_.size() - waste_);
    std::vector<bool> live(offsets_.size() / stride_, false);
    for (std::size_t row = 0; row < order_.size(); ++row) {
        const std::uint32_t record = order_[row];
        live[record] = true;
        std::uint32_t *o = offsetsOf(record);
        const std::uint32_t b = o[0] & kOffsetMask, e = o[cols_] & kOffsetMask;
        const std::uint32_t nb = std::uint32_t(fresh.size());
        fresh.append(arena_.data() + b, e - b);
        // Rebases each entry while keeping its NULL flag: a record at 500..520 copied to 40 gets
        // entries 40..60.
        for (std::size_t c = 0; c < stride_; ++c)
            o[c] = ((o[c] & kOffsetMask) - b + nb) | (o[c] & kNullBit);
    }
    // Records that are no longer shown point at nothing.
    for (std::size_t record = 0; record < live.size(); ++record) {
        // Such records get zero-length NULL cells at offset 0, since their bytes were not copied.
        if (!live[record])
            std::fill_n(offsetsOf(std::uint32_t(record)), stride_, kNullBit);
    }
    arena_.swap(fresh);
    waste_ = 0;
}

void RowStore::reserve(std::size_t rows, std::size_t bytes)
{
    offsets_.reserve(rows * stride_);
    order_.reserve(rows);
    arena_.reserve(bytes);
}

void RowStore::shrinkToFit()
{
    arena_.shrinkToFit();
    offsets_.shrinkToFit();
    order_.shrinkToFit();
}

std::size_t RowStore::memoryUsage() const
{
    return sizeof(*this) + arena_.capacity() + offsets_.capacity() * sizeof(std::uint32_t) +
           order_.capacity() * sizeof(std::uint32_t) + pending_.capacity() * sizeof(std::uint32_t);
}

} // namespace store
