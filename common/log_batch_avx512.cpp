#include "common/log_batch_kernel.inc"
