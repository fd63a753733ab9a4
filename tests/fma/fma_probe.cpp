// Built with contraction on, so that the multiply-add below becomes one fused
// instruction: the binary the fused multiply-add check must reject.
[[gnu::noinline]] float muladd(float a, float b, float c) { return a * b + c; }

int main(int argc, char**) {
  volatile float a = static_cast<float>(argc);
  return static_cast<int>(muladd(a, a, a));
}
