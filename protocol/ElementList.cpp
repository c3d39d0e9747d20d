/*
 * Keeps the element texts of an entry as views, with copied texts packed into blocks the list
 * owns. Copies go through keep and room, which fill the blocks front to back; the bytes of
 * replaced or erased elements are reused only after clear.
 */
#include "ElementList.h"

#include <algorithm>
#include <cstring>
#include <ostream>

namespace tarnbox::protocol {

namespace {
constexpr std::size_t kBlockSize = 16 * 1024;
}

ListIndexError::ListIndexError(std::size_t index)
    : std::out_of_range("List index out of bounds (" + std::to_string(index) + ")"), index_(index)
{}

ElementList::ElementList(std::initializer_list<std::string_view> items)
{
    for (const auto item : items)
        add(item);
}

ElementList::ElementList(const ElementList& other)
{
    *this = other;
}

ElementList& ElementList::operator=(const ElementList& other)
{
    // Without this, clear() would empty the source of a self-assignment.
    if (this == &other)
        return *this;
    clear();
    items_.reserve(other.size());
    // add copies, so this list owns its texts even where other only holds views.
    for (const auto item : other)
        add(item);
    return *this;
}

char* ElementList::room(std::size_t size)
{
    // A block with too little left is passed over: with 16000 of 16384 bytes used, a request for
    // 500 moves on.
    while (block_ < blocks_.size() && blocks_[block_].size - used_ < size) {
        ++block_;
        used_ = 0;
    }
    if (block_ == blocks_.size()) {
        // A longer text gets a block of its own size. Growing blocks_ moves only the pointers, so
        // earlier views stay valid.
        const std::size_t blockSize = std::max(kBlockSize, size);
        blocks_.push_back(Block{std::make_unique_for_overwrite<char[]>(blockSize), blockSize});
        used_ = 0;
    }
    char* at = blocks_[block_].data.get() + used_;
    used_ += size;
    return at;
}

std::string_view ElementList::keep(std::string_view text)
{
    if (text.empty())
        return {};
    char* at = room(text.size());
    std::memcpy(at, text.data(), text.size());
    return {at, text.size()};
}

void ElementList::set(std::size_t index, std::string_view text)
{
    if (index >= items_.size())
        throw ListIndexError(index);
    items_[index] = keep(text);
}

void ElementList::join(std::size_t first, std::size_t last, char separator)
{
    if (last >= items_.size())
        throw ListIndexError(last);
    if (first >= last)
        return;
    // One separator between neighbours: joining "ab", "" and "cde" takes 2 + 5 = 7 bytes.
    std::size_t size = last - first;
    for (std::size_t i = first; i <= last; ++i)
        size += items_[i].size();
    char* const start = room(size);
    char* at = start;
    for (std::size_t i = first; i <= last; ++i) {
        if (i != first)
            *at++ = separator;
        // An empty element may have a null data pointer, which memcpy must not be given.
        if (!items_[i].empty())
            std::memcpy(at, items_[i].data(), items_[i].size());
        at += items_[i].size();
    }
    items_[first] = std::string_view(start, size);
    erase(first + 1, last - first);
}

void ElementList::erase(std::size_t first, std::size_t count)
{
    if (count == 0)
        return;
    if (first >= items_.size())
        throw ListIndexError(first);
    // Subtracting avoids a wrap in first + count. With 5 elements, first 3 and count 4, 4 > 2
    // throws for index 6.
    if (count > items_.size() - first)
        throw ListIndexError(first + count - 1);
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(first),
                 items_.begin() + static_cast<std::ptrdiff_t>(first + count));
}

bool operator==(const ElementList& a, const ElementList& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

void PrintTo(const ElementList& list, std::ostream* os)
{
    *os << '{';
    for (std::size_t i = 0; i < list.size(); ++i)
        *os << (i ? ", \"" : "\"") << list[i] << '"';
    *os << '}';
}

} // namespace tarnbox::protocol
