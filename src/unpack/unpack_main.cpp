#include "core/report.h"
#include "extraction_run.h"
#include "option_run.h"
#include "platform/platform.h"

// Without any argument the tool unpacks the pair in the current folder as it
// always has; any argument at all asks for the run with options, so that an
// argument is never ignored (a --help must never unpack over the user's files).
int main(int argc, char **argv) {
    set_report_prefix("archive_unpack");
    // An interrupt removes the file of the entry being copied and what was
    // made ahead for later ones: no file of an unfinished entry is left.
    clean_up_on_interrupt();
    return argc <= 1 ? run_extraction() : run_with_options(argc, argv);
}
