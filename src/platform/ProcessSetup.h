#pragma once

// What the program sets once at start, before any thread exists.
namespace ProcessSetup {

// Archive names and comments are converted as UTF-8 text by the archive
// library, whatever language the person runs the program in; and the time
// zone is looked up once rather than at every time conversion (with TZ unset
// the C library examines /etc/localtime on each call, thousands of times per
// listing). Freed memory is kept for reuse rather than returned at once (see
// the allocator thresholds). No other process of the same person may read the
// process's memory.
void prepare();

} // namespace ProcessSetup
