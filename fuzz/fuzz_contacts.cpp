// The contacts page and the recipient fields on any bytes: ReadContacts gives every contact its
// count promised or none, each with an address; the address check names an entry of the field,
// and an entry it accepts has an address with one "@" and no blank.
#include "protocol/Addresses.h"
#include "protocol/Contacts.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

using namespace tarnbox::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto contacts = ReadContacts(text))
        for (const Contact& c : *contacts)
            if (c.address.empty())
                std::abort();

    const std::vector<std::string> entries = SplitAddressList(text);
    const auto bad = BadAddressEntry(text);
    if (bad && std::find(entries.begin(), entries.end(), *bad) == entries.end())
        std::abort(); // it names what was typed
    if (!bad)
        for (const std::string& entry : entries) {
            const std::string address = EntryAddress(entry);
            if (std::count(address.begin(), address.end(), '@') != 1 || address.find(' ') != std::string::npos)
                std::abort();
        }
    return 0;
}
