// process_title - title changes; these platforms keep no settable title.
#include "tools/process_title.h"

// process_title_init - nothing to prepare.
void process_title_init(int, char **, char **, std::uint32_t) {}

// process_title_set - nothing to set.
void process_title_set(const char *, ...) {}
