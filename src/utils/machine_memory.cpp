/*
 * Reports physical memory in bytes, or 1e12 when sysconf gives no positive answer.
 */
#include <unistd.h>

#include "utils/utils.h"

double machine_memory_bytes()
{
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    return pages > 0 && page > 0 ? static_cast<double>(pages) * static_cast<double>(page) : 1e12;
}
