// Compiled with contraction on, so that each multiply-add below becomes one
// fused instruction: the code the fused multiply-add check must reject
// (tests/fma/probe_check.cmake); with contraction off, the code it accepts. Every form
// a compiler fuses into: the four sign forms in single and double precision,
// an operand from memory (s390x has a form for it), vectors of each
// precision (vector instructions wherever the target has them) and, on POWER,
// binary128.
typedef float vf __attribute__((vector_size(16)));
typedef double vd __attribute__((vector_size(16)));

#define WS_PROBE(T, name)                                                    \
  [[gnu::noinline]] T name##_add(T a, T b, T c) { return a * b + c; }        \
  [[gnu::noinline]] T name##_sub(T a, T b, T c) { return a * b - c; }        \
  [[gnu::noinline]] T name##_neg_add(T a, T b, T c) { return -(a * b) + c; } \
  [[gnu::noinline]] T name##_neg_sub(T a, T b, T c) { return -(a * b) - c; } \
  [[gnu::noinline]] T name##_mem(const T* p, T b, T c) { return p[1] * b + c; }

WS_PROBE(float, f)
WS_PROBE(double, d)
WS_PROBE(vf, vf)
WS_PROBE(vd, vd)
#if defined(__powerpc__) && defined(__FLOAT128_HARDWARE__)
// POWER9 and later fuse binary128 in VSX registers (xsmaddqp).
WS_PROBE(__float128, q)
#endif
