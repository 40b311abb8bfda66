/*
 * Chooses, once per process, between the AVX2 kernels and the baseline loops.
 */
#include "Vectors.h"

#include <cstdlib>
#include <cstring>

namespace qv::simd {

#if QV_X86_KERNELS
bool UseAvx2() {
  static const bool Use = [] {
    const char* Plain = std::getenv("QUORVENAL_PLAIN_KERNELS");
    // Any value other than empty or "0" forces the baseline loops.
    if (Plain && *Plain && std::strcmp(Plain, "0") != 0) return false;
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return Use;
}
#endif

}  // namespace qv::simd
