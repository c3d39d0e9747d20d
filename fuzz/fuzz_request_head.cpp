// The service's request-head scanner, which decides when a waiting connection has a whole
// request for a worker: any bytes, with the default limits and with small ones that any input
// can reach.
#include "service/Connections.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using tarnbox::service::ConnectionLimits;
    using tarnbox::service::HeadScan;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    ConnectionLimits small;
    small.headBytes = 256;
    small.smallBody = 128;
    for (const ConnectionLimits& limits : {ConnectionLimits{}, small}) {
        const HeadScan scan = tarnbox::service::scanHead(bytes, limits);
        if (scan.state == HeadScan::State::Ready &&
            (scan.headLength < 4 || scan.headLength > size || bytes.substr(scan.headLength - 4, 4) != "\r\n\r\n" ||
             scan.headLength > limits.headBytes + 4))
            std::abort();
        if (scan.state == HeadScan::State::TooLarge && size <= limits.headBytes && scan.headLength == 0)
            std::abort();
    }
    return 0;
}
