// Which stored names may be used as paths under the current folder.
#pragma once

// A name may not lead out of the current folder: it must not start with '/'
// and no '/'-separated component may be "..". "./a", "a/./b" and "a//b" pass.
bool is_safe_path(const char *name);
