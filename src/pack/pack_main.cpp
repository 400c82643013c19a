// archive_pack: reads the command line and runs the pack.
#include "core/report.h"
#include "pack_options.h"
#include "pack_run.h"
#include "platform/platform.h"

int main(int argc, char **argv) {
    // Past a file-size limit or into a closed pipe a write then fails, and is
    // reported, instead of a signal ending the run with temporaries left.
    prepare_process();
    clean_up_on_interrupt();
    set_report_prefix("archive_pack");
    pack_options chosen;
    int status = parse_pack_options(argc, argv, chosen);
    return status >= 0 ? status : run_pack(chosen);
}
