/*
 * Names the tool for its report lines before run_mount can make any.
 */
#include "core/report.h"
#include "mount/mount_run.h"

int main(int argc, char **argv) {
    set_report_prefix("archive_mount");
    return run_mount(argc, argv);
}
