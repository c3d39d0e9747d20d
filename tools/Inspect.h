#pragma once

#include "JsonLines.h" // JsonString

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

// tarnbox-inspect: shows what the program reads from a saved page, as JSON lines.
namespace tarnbox::tools {

// args without the program name: "threads [FILE]", "conversation [FILE]" or "tokens TYPE [FILE]";
// no FILE or "-" reads the standard input. Rows go to out as they are produced; an error goes to
// err after them. Returns 0, 1 on an error, 2 on a bad command line.
int RunInspect(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

} // namespace tarnbox::tools
