// branch_block - the argument block a branched function receives.
//
// Both process models hand the function its own heap copy of the caller's
// block, so the caller may reuse or drop its block at once.  Offers
// copy_branch_block; an allocation failure is logged ("malloc failed",
// level 1) and reported as false.
#include "daemon/process_model.h"

#include <cstdlib>
#include <cstring>

#include "tools/log.h"

// copy_branch_block - malloc and fill the copy; false without one.
bool copy_branch_block(const void *block, std::size_t size, void *&copy)
{
    copy = nullptr;
    if (size == 0)
        return true;
    copy = std::malloc(size);
    if (copy == nullptr) {
        log_msg(1, "malloc failed");
        return false;
    }
    std::memcpy(copy, block, size);
    return true;
}
