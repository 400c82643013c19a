#include "extraction_run.h"

// The archive's names are fixed and the tool has no options: arguments are ignored.
int main() {
    return run_extraction();
}
