#pragma once

#include <cstddef>
#include <initializer_list>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarnbox::protocol {

// Reading an element position that an element list does not have: "List index out of bounds (%d)".
// It ends the parse of the whole page; rows and lines delivered before it stay.
class ListIndexError : public std::out_of_range
{
public:
    explicit ListIndexError(std::size_t index);
    std::size_t index() const noexcept { return index_; }

private:
    std::size_t index_;
};

// The element texts of one data-pack entry, in order. Handlers may change it during their call.
// Removed or cleared slots keep their buffers so that one list serves a whole page without
// allocating per element.
class ElementList
{
public:
    ElementList() = default;
    ElementList(std::initializer_list<std::string_view> items);

    std::size_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }

    // Checked access; throws ListIndexError.
    const std::string& at(std::size_t index) const;
    std::string& at(std::size_t index);
    const std::string& operator[](std::size_t index) const { return slots_[index]; }
    std::string& operator[](std::size_t index) { return slots_[index]; }

    void add(std::string_view text)
    {
        if (count_ == slots_.size())
            slots_.emplace_back();
        slots_[count_++].assign(text.data(), text.size());
    }
    // Adds text by swapping buffers: text is left empty (holding a spare buffer).
    void addSwap(std::string& text);
    // Removes count elements from first on; the ones behind close up. Throws ListIndexError.
    void erase(std::size_t first, std::size_t count);
    void clear() noexcept { count_ = 0; }

    const std::string* begin() const noexcept { return slots_.data(); }
    const std::string* end() const noexcept { return slots_.data() + count_; }

    std::vector<std::string> toVector() const { return {begin(), end()}; }

    friend bool operator==(const ElementList& a, const ElementList& b);

private:
    std::vector<std::string> slots_;
    std::size_t count_ = 0;
};

void PrintTo(const ElementList& list, std::ostream* os);

} // namespace tarnbox::protocol
