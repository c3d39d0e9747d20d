#include "ElementList.h"

#include <algorithm>
#include <ostream>

namespace tarnbox::protocol {

ListIndexError::ListIndexError(std::size_t index)
    : std::out_of_range("List index out of bounds (" + std::to_string(index) + ")"), index_(index)
{}

ElementList::ElementList(std::initializer_list<std::string_view> items)
{
    for (const auto item : items)
        add(item);
}

const std::string& ElementList::at(std::size_t index) const
{
    if (index >= count_)
        throw ListIndexError(index);
    return slots_[index];
}

std::string& ElementList::at(std::size_t index)
{
    if (index >= count_)
        throw ListIndexError(index);
    return slots_[index];
}

void ElementList::addSwap(std::string& text)
{
    if (count_ == slots_.size())
        slots_.emplace_back();
    slots_[count_].swap(text);
    ++count_;
    text.clear();
}

void ElementList::erase(std::size_t first, std::size_t count)
{
    if (count == 0)
        return;
    if (first >= count_)
        throw ListIndexError(first);
    if (count > count_ - first)
        throw ListIndexError(first + count - 1);
    // Rotate the removed slots behind the live ones so that their buffers are kept.
    std::rotate(slots_.begin() + static_cast<std::ptrdiff_t>(first),
                slots_.begin() + static_cast<std::ptrdiff_t>(first + count),
                slots_.begin() + static_cast<std::ptrdiff_t>(count_));
    count_ -= count;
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
