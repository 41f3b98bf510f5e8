// The writer's log writes gathered into few system calls. Internal to the
// store.
#pragma once

namespace ostrel::store {

// The name of a file layer over SQLite's default one, for the writer's
// connection ("vfs=" in its URI). SQLite writes each page of a commit to the
// log in two calls (its frame header, then the page), a sixth of the cost of
// storing a batch of mail; the layer keeps the consecutive writes of a log
// and hands them on in pieces of 96 KiB, always before the commit's last
// write returns, before any read, size, sync or truncation of the log and
// before it is closed. So a commit is in the operating system's hands when
// it returns, as before. Registered on first use.
const char* GatheredLogVFS();

}  // namespace ostrel::store
