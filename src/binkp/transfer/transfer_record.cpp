// transfer_record - what the records of files in transit do themselves.
#include "binkp/transfer/transfer_record.h"

// close_stream - close an open list.
int list_record::close_stream()
{
    if (stream == nullptr)
        return 0;
    int rc = std::fclose(stream);
    stream = nullptr;
    return rc;
}
