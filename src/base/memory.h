#pragma once

namespace parlenza::base {

/**
 * Hands memory that was freed back to the system. Reading a large stored file
 * allocates buffers several times its size; once they are freed the allocator
 * keeps most of their pages for later, which shows as the program's resident
 * size long after start. A no-op where the allocator has no such call.
 */
void releaseFreedMemory();

}  // namespace parlenza::base
