// progress_line - the console progress of a transfer.
#include "binkp/transfer/progress_line.h"

#include <cstdio>

#include "config/config_record.h"

// show_percents - name and percentage, on one line of the console.
void show_percents(const transfer_record &f, long position, config_record *config)
{
    if (!config->percents || f.size == 0)
        return;
    std::printf("%-20.20s %3.0f%%\r", f.netname.c_str(),
                100.0 * static_cast<double>(position) / static_cast<double>(f.size));
    std::fflush(stdout);
}
