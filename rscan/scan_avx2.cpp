#include "rscan/scan_kernel.inc"
