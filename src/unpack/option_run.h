// archive_unpack given any argument: lists, tests or unpacks the entries of
// a pair (the one in the current folder, one named by -a, or one dropped on
// the program), all of them or those its NAME and PATTERN operands pick, as
// unpack_options.h tells. Errors and warnings go to standard error, the
// listing alone to standard output.
#pragma once

// Runs archive_unpack with options and returns the exit status: 0 when
// everything asked for was done, 1 when an entry failed, a pattern matched
// nothing, -k kept a file or -t found a problem, 2 for a usage error.
int run_with_options(int argc, char **argv);
