#include "ProcessHardening.h"

#include <sys/prctl.h>

namespace tarnbox::core {

bool ForbidCoreDumps() noexcept
{
    return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
}

} // namespace tarnbox::core
