#include "ascan/scan_kernel.inc"
