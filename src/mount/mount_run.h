// archive_mount's one run: the command line, the pair, its tree, the names
// not shown, then the mount served until it is unmounted.
#pragma once

int run_mount(int argc, char **argv);
