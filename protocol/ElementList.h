#pragma once

#include <cstddef>
#include <initializer_list>
#include <iosfwd>
#include <memory>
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
//
// Each element is a view: the tokenizer hands over texts that stand unchanged in the data text as
// views of it (addView), and everything else is copied into blocks the list owns. clear() keeps
// the blocks, so one list serves a whole page without allocating per element.
class ElementList
{
public:
    ElementList() = default;
    ElementList(std::initializer_list<std::string_view> items);
    ElementList(const ElementList& other);
    ElementList& operator=(const ElementList& other);
    ElementList(ElementList&&) noexcept = default;
    ElementList& operator=(ElementList&&) noexcept = default;

    std::size_t size() const noexcept { return items_.size(); }
    bool empty() const noexcept { return items_.empty(); }

    // Checked access; throws ListIndexError.
    std::string_view at(std::size_t index) const
    {
        if (index >= items_.size())
            throw ListIndexError(index);
        return items_[index];
    }
    std::string_view operator[](std::size_t index) const { return items_[index]; }

    // Adds a copy of text.
    void add(std::string_view text) { items_.push_back(keep(text)); }
    // Adds text itself: it must stay alive and unchanged for as long as the list holds it.
    void addView(std::string_view text) { items_.push_back(text); }
    // Replaces the element at index with a copy of text. Throws ListIndexError.
    void set(std::size_t index, std::string_view text);
    // Joins the elements first..last (both included) with separator into element first; the
    // others are removed. Throws ListIndexError.
    void join(std::size_t first, std::size_t last, char separator);
    // Removes count elements from first on; the ones behind close up. Throws ListIndexError.
    void erase(std::size_t first, std::size_t count);
    void clear() noexcept
    {
        items_.clear();
        block_ = 0;
        used_ = 0;
    }

    const std::string_view* begin() const noexcept { return items_.data(); }
    const std::string_view* end() const noexcept { return items_.data() + items_.size(); }

    std::vector<std::string> toVector() const { return {begin(), end()}; }

    friend bool operator==(const ElementList& a, const ElementList& b);

private:
    // Room for size bytes in the blocks; texts copied there stay put until clear().
    char* room(std::size_t size);
    std::string_view keep(std::string_view text);

    struct Block
    {
        std::unique_ptr<char[]> data;
        std::size_t size = 0;
    };
    std::vector<std::string_view> items_;
    std::vector<Block> blocks_;
    std::size_t block_ = 0; // the block being filled
    std::size_t used_ = 0;  // bytes of it taken
};

void PrintTo(const ElementList& list, std::ostream* os);

} // namespace tarnbox::protocol
